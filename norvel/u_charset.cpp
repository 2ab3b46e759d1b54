// Character sets of nodelist texts.
#include "norvel/u_charset.h"

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "norvel/logger.h"

#define NV_MODULE "norvel/u_charset"

namespace {

const iconv_t kNotOpen = reinterpret_cast<iconv_t>(-1);
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

}  // namespace

const char *charset_locale() { return nl_langinfo(CODESET); }

charset_converter::~charset_converter() {
  if (open_) iconv_close(cd_);
}

int charset_converter::open(const char *from, const char *to) {
  NV_ASSERT(from != nullptr && to != nullptr && !open_);
  const iconv_t cd = iconv_open(to, from);
  if (cd == kNotOpen) return -1;
  cd_ = cd;
  open_ = true;
  return 0;
}

std::string charset_converter::convert(std::string_view text, charset_converter *fallback) {
  NV_ASSERT(open_);
  std::string out;
  // Room for twice the text at a time; what does not fit takes more rounds.
  std::string chunk(std::max<std::size_t>(2 * text.size(), 64), '\0');
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  char *in = const_cast<char *>(text.data());     // iconv() does not write through it
  std::size_t in_left = text.size();
  while (in_left > 0) {
    char *to = chunk.data();
    std::size_t to_left = chunk.size();
    const std::size_t result = iconv(cd_, &in, &in_left, &to, &to_left);
    const int error = errno;
    out.append(chunk.data(), static_cast<std::size_t>(to - chunk.data()));
    if (result != kFailed || error == E2BIG) continue;
    // An invalid or unconvertible byte, or an incomplete sequence at the
    // end: replace the byte and go on after it.
    out += fallback ? fallback->convert(std::string_view(in, 1)) : "?";
    ++in;
    --in_left;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  // Whatever a stateful target set needs to end in its initial state.
  char *to = chunk.data();
  std::size_t to_left = chunk.size();
  if (iconv(cd_, nullptr, nullptr, &to, &to_left) != kFailed) {
    out.append(chunk.data(), static_cast<std::size_t>(to - chunk.data()));
  }
  return out;
}

std::string charset_utf8_or_cp437(std::string_view text) {
  // The C library's UTF-8 decoder passes code points above U+10FFFF when
  // it writes UTF-8 again, but not when it writes UTF-16: the text goes
  // through UTF-16 and back, which keeps what is valid byte for byte.
  // UTF-8 and UTF-16 are built into the C library; CP437 comes with its
  // conversion modules, which a small system may lack.
  static charset_converter to_utf16, cp437, to_utf8;
  static const bool ready = [] {
    if (to_utf16.open("UTF-8", "UTF-16LE") != 0 || to_utf8.open("UTF-16LE", "UTF-8") != 0) {
      return false;
    }
    if (cp437.open("CP437", "UTF-16LE") != 0) {
      log_write("cannot convert from CP437: bytes that are not UTF-8 are written as '?'");
    }
    return true;
  }();
  if (!ready) return std::string(text);
  return to_utf8.convert(to_utf16.convert(text, cp437.is_open() ? &cp437 : nullptr));
}
