// Character sets of nodelist texts.  A nodelist is a file of bytes in the
// character set of its makers (CP866 for the Cyrillic of zone 2, CP437 for
// most of the rest); the tools show its texts in the locale's character
// set, and JSON needs UTF-8.  The conversions are iconv's.
#ifndef NORVEL_U_CHARSET_H
#define NORVEL_U_CHARSET_H

#include <iconv.h>

#include <string>
#include <string_view>

// The character set of the locale in effect (nl_langinfo(CODESET)), such
// as "UTF-8" or "ANSI_X3.4-1968"; set the locale first.
[[nodiscard]] const char *charset_locale();

// One conversion of text from one character set to another.  Closed when
// the object ends; not copied.
class charset_converter {
 public:
  charset_converter() = default;
  ~charset_converter();
  charset_converter(const charset_converter &) = delete;
  charset_converter &operator=(const charset_converter &) = delete;

  // Opens the conversion from `from` to `to`, any names iconv knows (such
  // as "CP866", "UTF-8"; "//TRANSLIT" after `to` writes a character that
  // set lacks as the nearest it has).  Returns 0, or -1 without a message
  // when iconv cannot convert between them; the caller names the sets.
  [[nodiscard]] int open(const char *from, const char *to);

  // True once open() has succeeded.
  [[nodiscard]] bool is_open() const { return open_; }

  // `text` converted; the converter must be open.  A byte that cannot be
  // converted (not valid in the source set, or a character the target set
  // lacks) becomes `fallback`'s conversion of that byte alone when one is
  // given and converts it, else '?', and the conversion goes on after it.
  [[nodiscard]] std::string convert(std::string_view text, charset_converter *fallback = nullptr);

 private:
  iconv_t cd_{};
  bool open_ = false;
};

// `text` as valid UTF-8: what is valid UTF-8 is kept, and every other byte
// becomes the character that CP437, the character set of the first
// nodelists, gives it (0xE9 becomes U+0398).
[[nodiscard]] std::string charset_utf8_or_cp437(std::string_view text);

#endif  // NORVEL_U_CHARSET_H
