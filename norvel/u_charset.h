// Character sets of nodelist texts.  A nodelist is a file of bytes in the
// character set of its makers (CP866 for the Cyrillic of zone 2, CP437 for
// most of the rest); the tools show its texts in the locale's character
// set, and JSON needs UTF-8.  The conversions are iconv's.
#ifndef NORVEL_U_CHARSET_H
#define NORVEL_U_CHARSET_H

#include <iconv.h>

#include <string>
#include <string_view>
#include <vector>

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
  // given and converts it, else `replacement`, and the conversion goes on
  // after it.
  [[nodiscard]] std::string convert(std::string_view text, charset_converter *fallback = nullptr,
                                    std::string_view replacement = "?");

  // `text` converted into `*out` when every byte of it converts; the
  // converter must be open.  Returns false, `*out` undefined, when a byte is
  // not valid in the source set or the target set lacks its character.
  [[nodiscard]] bool convert_exact(std::string_view text, std::string *out);

 private:
  // Converts `text` into `*out`.  A byte that cannot be converted ends an
  // `exact` run with false; otherwise it is replaced as convert() says.
  bool run(std::string_view text, std::string *out, charset_converter *fallback,
           std::string_view replacement, bool exact);

  iconv_t cd_{};
  bool open_ = false;
};

// `text` as valid UTF-8: what is valid UTF-8 is kept, and every other byte
// becomes the character that CP437, the character set of the first
// nodelists, gives it (0xE9 becomes U+0398).
[[nodiscard]] std::string charset_utf8_or_cp437(std::string_view text);

// As charset_utf8_or_cp437(), appending to `out`.
void charset_append_utf8_or_cp437(std::string *out, std::string_view text);

// A wildcard pattern ('*' any characters, '?' one character, '\' takes the
// next character as it is) matched against texts character by character,
// case ignored for every letter that has a case, whatever the locale.
class charset_pattern {
 public:
  // Reads `pattern`, written in `pattern_set`, for texts in `text_set`.
  // Returns 0; -1 when a character of the pattern is not valid in
  // `pattern_set` or `text_set` lacks it, so that no text can hold it; -2
  // when iconv cannot convert between the sets.  No message.
  [[nodiscard]] int open(std::string_view pattern, const char *pattern_set, const char *text_set);

  // True once open() has succeeded.
  [[nodiscard]] bool is_open() const { return to_wide_.is_open() && ready_; }

  // True when the whole of `text`, in the texts' set, matches.  A byte
  // that is not valid there is a character that only a wildcard matches.
  [[nodiscard]] bool matches(std::string_view text);

 private:
  struct token {
    enum kind_t { STAR, ANY, CHAR } kind;
    char32_t folded;  // the character of a CHAR token, case folded
  };

  charset_converter to_wide_;
  std::vector<token> pattern_;
  std::u32string text_;  // the text being matched, reused
  bool ready_ = false;
};

#endif  // NORVEL_U_CHARSET_H
