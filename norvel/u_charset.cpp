// Character sets of nodelist texts.
#include "norvel/u_charset.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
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

bool charset_converter::run(std::string_view text, std::string *out, charset_converter *fallback,
                            std::string_view replacement, bool exact) {
  NV_ASSERT(open_ && out != nullptr);
  out->clear();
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
    out->append(chunk.data(), static_cast<std::size_t>(to - chunk.data()));
    if (result != kFailed || error == E2BIG) continue;
    // An invalid or unconvertible byte, or an incomplete sequence at the
    // end: replace the byte and go on after it.
    if (exact) return false;
    if (fallback) {
      *out += fallback->convert(std::string_view(in, 1), nullptr, replacement);
    } else {
      *out += replacement;
    }
    ++in;
    --in_left;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  // Whatever a stateful target set needs to end in its initial state.
  char *to = chunk.data();
  std::size_t to_left = chunk.size();
  if (iconv(cd_, nullptr, nullptr, &to, &to_left) == kFailed) return !exact;
  out->append(chunk.data(), static_cast<std::size_t>(to - chunk.data()));
  return true;
}

std::string charset_converter::convert(std::string_view text, charset_converter *fallback,
                                       std::string_view replacement) {
  std::string out;
  (void)run(text, &out, fallback, replacement, false);
  return out;
}

bool charset_converter::convert_exact(std::string_view text, std::string *out) {
  return run(text, out, nullptr, "", true);
}

namespace {

// The characters of CP437's bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
static_assert(std::all_of(kCp437High.begin(), kCp437High.end(),
                          [](char16_t c) { return c >= 0xA0 && (c < 0xD800 || c > 0xDFFF); }));

// Appends the UTF-8 form of a character of the Basic Multilingual Plane.
void put_utf8(std::string *out, char16_t c) {
  if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  }
  out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `text` (non-empty,
// its first byte 0x80 or above), or 0 when it does not begin with one: no
// overlong form, no surrogate, nothing above U+10FFFF.
std::size_t utf8_sequence(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(at(i))) return 0;
  }
  return length;
}

}  // namespace

void charset_append_utf8_or_cp437(std::string *out, std::string_view text) {
  NV_ASSERT(out != nullptr);
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, the most of every list, are copied whole.
    std::size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
    out->append(text.data() + i, end - i);
    i = end;
    if (i == text.size()) break;
    const std::size_t length = utf8_sequence(text.substr(i));
    if (length > 0) {
      out->append(text.data() + i, length);
      i += length;
    } else {
      put_utf8(out, kCp437High[static_cast<unsigned char>(text[i]) - 0x80]);
      ++i;
    }
  }
}

std::string charset_utf8_or_cp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  charset_append_utf8_or_cp437(&out, text);
  return out;
}

// ---- patterns ---------------------------------------------------------------

namespace {

// Characters of the texts as UTF-32 in this machine's order.
constexpr char kWide[] = "UTF-32LE";
// What a byte that is not valid in the texts' set becomes: no character.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;
constexpr std::string_view kNoCharacterBytes("\xff\xff\xff\xff", 4);

// The case folding of every letter, from a UTF-8 locale whatever the
// program's locale is; the program's own locale when the system has none.
char32_t fold(char32_t c) {
  static const locale_t utf8 = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  if (c == kNoCharacter) return c;
  const auto wide = static_cast<wint_t>(c);
  return static_cast<char32_t>(utf8 ? towlower_l(wide, utf8) : towlower(wide));
}

// The characters of `bytes`, UTF-32LE.
void decode_wide(std::string_view bytes, std::u32string *out) {
  out->clear();
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k])); };
    out->push_back(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
  }
}

}  // namespace

int charset_pattern::open(std::string_view pattern, const char *pattern_set, const char *text_set) {
  NV_ASSERT(pattern_set != nullptr && text_set != nullptr && !ready_);
  charset_converter to_text;
  if (to_text.open(pattern_set, text_set) != 0 || to_wide_.open(text_set, kWide) != 0) return -2;
  std::string in_text_set;
  if (!to_text.convert_exact(pattern, &in_text_set)) return -1;
  std::string wide_bytes;
  if (!to_wide_.convert_exact(in_text_set, &wide_bytes)) return -1;
  std::u32string characters;
  decode_wide(wide_bytes, &characters);
  pattern_.clear();
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const char32_t c = characters[i];
    if (c == U'*') {
      if (pattern_.empty() || pattern_.back().kind != token::STAR) pattern_.push_back({token::STAR, 0});
    } else if (c == U'?') {
      pattern_.push_back({token::ANY, 0});
    } else if (c == U'\\' && i + 1 < characters.size()) {
      pattern_.push_back({token::CHAR, fold(characters[++i])});
    } else {
      pattern_.push_back({token::CHAR, fold(c)});
    }
  }
  ready_ = true;
  return 0;
}

bool charset_pattern::matches(std::string_view text) {
  NV_ASSERT(ready_);
  decode_wide(to_wide_.convert(text, nullptr, kNoCharacterBytes), &text_);
  // Star matching that remembers only the last star passed, as the byte
  // masks do: the work is bounded by text length times pattern length.
  std::size_t n = 0, m = 0;
  std::size_t star_m = std::string::npos, star_n = 0;
  while (n < text_.size()) {
    if (m < pattern_.size()) {
      const token &t = pattern_[m];
      if (t.kind == token::STAR) {
        star_m = ++m;
        star_n = n;
        continue;
      }
      if (t.kind == token::ANY || t.folded == fold(text_[n])) {
        ++m;
        ++n;
        continue;
      }
    }
    if (star_m == std::string::npos) return false;
    m = star_m;
    n = ++star_n;
  }
  while (m < pattern_.size() && pattern_[m].kind == token::STAR) ++m;
  return m == pattern_.size();
}
