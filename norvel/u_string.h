// Memory and string helpers: bounded copies into fixed buffers, in-place
// tokenising, trimming and case mapping, splitting, and printable forms of
// arbitrary text for log lines.
//
// Strings are NUL-terminated byte strings.  Functions that work in place
// return their argument; functions that return new memory return a block
// from mem_alloc()/mem_realloc() which the caller releases with free().
#ifndef NORVEL_U_STRING_H
#define NORVEL_U_STRING_H

#include <cstddef>
#include <cstdint>

// New copy of `str` (null gives null).
[[nodiscard]] char *string_dup(const char *str);

// Copies at most size - 1 characters of `src` into `dst` (size bytes),
// NUL-filling the rest; the result is always terminated.  Returns `dst`.
char *strnxcpy(char *dst, const char *src, std::size_t size);

// Appends at most size - strlen(dst) - 1 characters of `src` to `dst`
// (size bytes); always terminated.  Returns the start of the appended text.
char *strnxcat(char *dst, const char *src, std::size_t size);

// Re-entrant tokenizer.  Starts with `str`, continues with null; `*saveptr`
// keeps the position.  Separators are the characters of `sep`, or white
// space when `sep` is null or empty.  With `quote` non-zero a token may be
// written in double quotes.  Returns the next token, or null at the end.
char *string_token(char *str, char **saveptr, const char *sep, int quote);

// Removes one trailing "\n", then one trailing "\r".  Returns `str`.
char *string_chomp(char *str);

// Removes trailing white space.  Returns `str`.
char *string_trimright(char *str);

// Removes leading white space.  Returns `str`.
char *string_trimleft(char *str);

// Removes leading and trailing white space.  Returns `str`.
char *string_trimboth(char *str);

// Maps every character to upper case.  Returns `str`.
char *string_toupper(char *str);

// Maps every character to lower case.  Returns `str`.
char *string_tolower(char *str);

// 1 when `str` holds no lower-case letter, else 0.
[[nodiscard]] int string_isupper(const char *str);

// 1 when `str` holds no upper-case letter, else 0.
[[nodiscard]] int string_islower(const char *str);

// Case-insensitive substring search.  Returns the first match or null.
[[nodiscard]] char *string_find_nocase(const char *text, const char *pattern);

// Case-insensitive character search.  Returns the first match or null.
[[nodiscard]] char *string_findchar_nocase(const char *str, int ch);

// Replaces every `oldch` by `newch` in place.  Returns `str`.
char *string_replace_char(char *str, int oldch, int newch);

// Splits `str` in place at `sep` into at most `n` fields; the last field
// keeps the rest.  Returns the number of fields: at least 1, or 0 when `n`
// is less than 1 (nothing is stored).
int string_split_char(char **fields, int n, char *str, int sep);

// Splits `str` in place into at most `n` white-space separated arguments,
// with double-quoted arguments; the last one keeps the rest.  Returns the
// number of arguments (0 for a blank text, or when `n` is less than 1).
int string_split_args(char **args, int n, char *str);

// New copy of `str` with every `find` replaced by `repl`, left to right
// without overlap.  Null gives null.
[[nodiscard]] char *string_replace_all(const char *str, const char *find, const char *repl);

// 1 when a log line can carry byte `b` as it is (a printable single-byte
// character of the locale, no control character); 0 when the printable
// forms below write it as "\xNN".
[[nodiscard]] int string_is_plain_byte(unsigned char b);

// New text of `len` bytes with every unprintable byte written as "\xNN".
[[nodiscard]] char *string_escape_bytes(const void *bytes, std::size_t len);

// Printable form of `str`: the argument itself when nothing needs escaping,
// else one of five rotating buffers (valid until five later escapes).
// Null gives "(null)".  The caller does not free the result.
[[nodiscard]] const char *string_escape_text(const char *str);

// Writes `size` as short text ("1023b", "1.5K", "999M", "1.0G") into
// `buf` (at least 15 bytes).  Returns `buf`.
char *string_size_text(char *buf, std::uint64_t size);

// Writes 2 x count lower-case hex digits of `bytes` and a terminator.
// Returns `buf`.
char *string_bytes_to_hex(char *buf, const unsigned char *bytes, int count);

// Decodes hex digit pairs of `hex` into `buf`.  Returns the number of bytes,
// or 0 for an empty, odd-length or non-hex text.
[[nodiscard]] int string_hex_to_bytes(unsigned char *buf, const char *hex);

// 1 when `str` is empty or only white space, else 0.
[[nodiscard]] int string_is_blank(const char *str);

#endif  // NORVEL_U_STRING_H
