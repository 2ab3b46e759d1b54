// JSON texts.
#include "norvel/u_json.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The bytes that a JSON string cannot hold as they are.
bool needs_escape(unsigned char c, bool for_html) {
  if (c < 0x20 || c == '"' || c == '\\') return true;
  return for_html && (c == '<' || c == '>' || c == '&');
}

}  // namespace

void json_append_string(std::string *out, std::string_view text, bool for_html) {
  out->push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c, for_html)) continue;
    out->append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        *out += "\\u00";
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xf]);
    }
  }
  out->append(text.data() + plain, text.size() - plain);
  out->push_back('"');
}
