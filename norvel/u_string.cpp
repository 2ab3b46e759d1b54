// Memory and string helpers.
#include "norvel/u_string.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <system_error>

#include "norvel/logger.h"
#include "norvel/u_misc.h"

#define NV_MODULE "norvel/u_string"

namespace {

// Character classes of the current locale on plain (signed) characters: a
// byte of 0x80 or above is never white space, a letter or case-mapped.
bool is_space(char c) { return c >= 0 && std::isspace(c); }
bool is_lower(char c) { return c >= 0 && std::isalpha(c) && std::islower(c); }
bool is_upper(char c) { return c >= 0 && std::isalpha(c) && std::isupper(c); }
char to_lower(char c) { return c >= 0 ? static_cast<char>(std::tolower(c)) : c; }
char to_upper(char c) { return c >= 0 ? static_cast<char>(std::toupper(c)) : c; }

// The first byte value that is not a character of its own in the current
// locale: 128 where characters may take several bytes (UTF-8), else 256.
unsigned single_byte_limit() { return MB_CUR_MAX > 1 ? 0x80 : 0x100; }


constexpr char kHexDigits[] = "0123456789abcdef";

// The number of bytes among `len` at `bytes` that need escaping.
std::size_t count_escaped(const unsigned char *bytes, std::size_t len) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (!string_is_plain_byte(bytes[i])) ++count;
  }
  return count;
}

// Writes `b` as "\xNN" at `out`; returns the position after it.
char *put_escaped(char *out, unsigned char b) {
  *out++ = '\\';
  *out++ = 'x';
  *out++ = kHexDigits[b >> 4];
  *out++ = kHexDigits[b & 0xf];
  return out;
}

// Writes the escaped form of `len` bytes at `out` and terminates it.
void escape_into(char *out, const unsigned char *bytes, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    if (string_is_plain_byte(bytes[i])) {
      *out++ = static_cast<char>(bytes[i]);
    } else {
      out = put_escaped(out, bytes[i]);
    }
  }
  *out = '\0';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- allocation ------------------------------------------------------------

char *string_dup(const char *str) {
  if (!str) return nullptr;
  const std::size_t size = std::strlen(str) + 1;
  auto *copy = static_cast<char *>(mem_alloc(size));
  std::memcpy(copy, str, size);
  return copy;
}

// ---- bounded copies --------------------------------------------------------

char *strnxcpy(char *dst, const char *src, std::size_t size) {
  NV_ASSERT(dst != nullptr);
  NV_ASSERT(src != nullptr);
  NV_ASSERT(size >= 1);
  const std::size_t room = size - 1;
  const std::size_t len = strnlen(src, room);
  std::memmove(dst, src, len);
  std::memset(dst + len, '\0', size - len);
  return dst;
}

char *strnxcat(char *dst, const char *src, std::size_t size) {
  NV_ASSERT(dst != nullptr);
  NV_ASSERT(src != nullptr);
  NV_ASSERT(size >= 1);
  // A destination already filled to the end (or not terminated within the
  // buffer) gets its last byte terminated and nothing appended.
  const std::size_t used = strnlen(dst, size - 1);
  const std::size_t room = size - 1 - used;
  const std::size_t len = strnlen(src, room);
  std::memmove(dst + used, src, len);
  std::memset(dst + used + len, '\0', size - used - len);
  return dst + used;
}

// ---- tokenising and trimming ------------------------------------------------

char *string_token(char *str, char **saveptr, const char *sep, int quote) {
  NV_ASSERT(saveptr != nullptr);
  char *p = str ? str : *saveptr;
  if (!p) return nullptr;

  const bool white = !sep || !*sep;
  auto is_sep = [white, sep](char c) {
    return white ? is_space(c) : c != '\0' && std::strchr(sep, c) != nullptr;
  };

  while (*p && is_sep(*p)) ++p;
  if (!*p) {
    *saveptr = nullptr;
    return nullptr;
  }

  if (quote && *p == '"') {
    char *token = p + 1;
    char *close = std::strchr(token, '"');
    if (close) {
      *close = '\0';
      *saveptr = close + 1;
    } else {
      *saveptr = nullptr;
    }
    return token;
  }

  char *token = p;
  while (*p && !is_sep(*p)) ++p;
  if (*p) {
    *p = '\0';
    *saveptr = p + 1;
  } else {
    *saveptr = nullptr;
  }
  return token;
}

char *string_chomp(char *str) {
  NV_ASSERT(str != nullptr);
  std::size_t len = std::strlen(str);
  if (len > 0 && str[len - 1] == '\n') str[--len] = '\0';
  if (len > 0 && str[len - 1] == '\r') str[--len] = '\0';
  return str;
}

char *string_trimright(char *str) {
  NV_ASSERT(str != nullptr);
  std::size_t len = std::strlen(str);
  while (len > 0 && is_space(str[len - 1])) str[--len] = '\0';
  return str;
}

char *string_trimleft(char *str) {
  NV_ASSERT(str != nullptr);
  std::size_t skip = 0;
  while (is_space(str[skip])) ++skip;
  if (skip > 0) std::memmove(str, str + skip, std::strlen(str + skip) + 1);
  return str;
}

char *string_trimboth(char *str) {
  NV_ASSERT(str != nullptr);
  return string_trimright(string_trimleft(str));
}

char *string_toupper(char *str) {
  NV_ASSERT(str != nullptr);
  for (char *p = str; *p; ++p) *p = to_upper(*p);
  return str;
}

char *string_tolower(char *str) {
  NV_ASSERT(str != nullptr);
  for (char *p = str; *p; ++p) *p = to_lower(*p);
  return str;
}

int string_isupper(const char *str) {
  NV_ASSERT(str != nullptr);
  for (const char *p = str; *p; ++p) {
    if (is_lower(*p)) return 0;
  }
  return 1;
}

int string_islower(const char *str) {
  NV_ASSERT(str != nullptr);
  for (const char *p = str; *p; ++p) {
    if (is_upper(*p)) return 0;
  }
  return 1;
}

// ---- searching, splitting and replacing -------------------------------------

char *string_find_nocase(const char *text, const char *pattern) {
  const std::size_t text_len = std::strlen(text);
  const std::size_t pattern_len = std::strlen(pattern);
  if (text_len == 0 || pattern_len > text_len) return nullptr;
  for (std::size_t at = 0; at + pattern_len <= text_len; ++at) {
    if (strncasecmp(text + at, pattern, pattern_len) == 0) return const_cast<char *>(text + at);
  }
  return nullptr;
}

char *string_findchar_nocase(const char *str, int ch) {
  // Like strchr(), the character is taken as a char, so a byte above 0x7f
  // is found whether the caller passes it signed or unsigned.
  const char wanted = to_lower(static_cast<char>(ch));
  if (wanted == '\0') return nullptr;
  for (const char *p = str; *p; ++p) {
    if (to_lower(*p) == wanted) return const_cast<char *>(p);
  }
  return nullptr;
}

char *string_replace_char(char *str, int oldch, int newch) {
  const char from = static_cast<char>(oldch);
  const char to = static_cast<char>(newch);
  const std::size_t len = std::strlen(str);
  for (std::size_t i = 0; i < len; ++i) {
    if (str[i] == from) str[i] = to;
  }
  return str;
}

int string_split_char(char **fields, int n, char *str, int sep) {
  if (n < 1) return 0;  // no room for even the first field
  fields[0] = str;
  if (!*str || n < 2) return 1;
  const char separator = static_cast<char>(sep);
  int count = 1;
  for (char *p = str; *p && count < n; ++p) {
    if (*p == separator) {
      *p = '\0';
      fields[count++] = p + 1;
    }
  }
  return count;
}

int string_split_args(char **args, int n, char *str) {
  int count = 0;
  if (n < 1) return count;  // no room for an argument
  char *p = str;
  for (;;) {
    while (is_space(*p)) ++p;
    if (!*p) return count;

    char *end;
    if (*p == '"') {
      if (!p[1]) return count;  // a lone quote at the end is no argument
      args[count++] = p + 1;
      end = std::strchr(p + 1, '"');
      if (!end) return count;
    } else {
      args[count++] = p;
      end = p;
      while (*end && !is_space(*end)) ++end;
      if (!*end) return count;
    }
    if (count >= n) return count;  // the last argument keeps the rest
    *end = '\0';
    p = end + 1;
  }
}

char *string_replace_all(const char *str, const char *find, const char *repl) {
  if (!str) return nullptr;
  char *copy = string_dup(str);
  const std::size_t find_len = std::strlen(find);
  std::size_t len = std::strlen(copy);
  if (find_len == 0 || len == 0) return copy;

  const std::size_t repl_len = std::strlen(repl);
  std::size_t capacity = len + 1;
  std::size_t at = 0;
  while (at + find_len <= len) {
    if (std::memcmp(copy + at, find, find_len) != 0) {
      ++at;
      continue;
    }
    const std::size_t new_len = len - find_len + repl_len;
    if (new_len + 1 > capacity) {
      capacity = new_len + 1;
      copy = static_cast<char *>(mem_realloc(copy, capacity));
    }
    // Move the tail (with its terminator) to close or open the gap.
    std::memmove(copy + at + repl_len, copy + at + find_len, len - at - find_len + 1);
    std::memcpy(copy + at, repl, repl_len);
    len = new_len;
    at += repl_len;
  }
  return copy;
}

// ---- text for logs ----------------------------------------------------------

char *string_escape_bytes(const void *bytes, std::size_t len) {
  const auto *in = static_cast<const unsigned char *>(bytes);
  const std::size_t escaped = count_escaped(in, len);
  auto *out = static_cast<char *>(mem_alloc(len + 3 * escaped + 1));
  escape_into(out, in, len);
  return out;
}

namespace {

// The rotating buffers of string_escape_text(): five slots used in turn.
// A slot keeps its block and grows it when a longer text needs it, so a
// result stays readable (with later content) even after its slot is reused.
// The blocks live until the process ends.
struct EscapeSlots {
  static constexpr std::size_t kCount = 5;
  std::array<char *, kCount> text{};
  std::array<std::size_t, kCount> capacity{};
  std::size_t next = 0;
};

EscapeSlots &escape_slots() {
  static EscapeSlots slots;
  return slots;
}

}  // namespace

const char *string_escape_text(const char *str) {
  if (!str) return "(null)";
  const auto *in = reinterpret_cast<const unsigned char *>(str);
  const std::size_t len = std::strlen(str);
  const std::size_t escaped = count_escaped(in, len);
  if (escaped == 0) return str;

  EscapeSlots &slots = escape_slots();
  if (slots.next >= EscapeSlots::kCount) slots.next = 0;
  const std::size_t slot = slots.next++;
  const std::size_t need = len + 3 * escaped + 1;
  if (slots.capacity[slot] < need) {
    std::free(slots.text[slot]);
    slots.text[slot] = static_cast<char *>(mem_alloc(need));
    slots.capacity[slot] = need;
  }
  escape_into(slots.text[slot], in, len);
  return slots.text[slot];
}

char *string_size_text(char *buf, std::uint64_t size) {
  constexpr std::uint64_t K = 1024;
  constexpr std::uint64_t M = 1048576;
  constexpr std::uint64_t G = 1073741824;

  // The numbers are written by std::to_chars, which ignores the locale, so
  // the decimal separator is always a point.  The longest text is 14
  // characters ("17179869184.0G").
  constexpr std::size_t kRoom = 14;
  char *const end = buf + kRoom;
  std::to_chars_result done{};
  char unit;
  if (size < K) {
    done = std::to_chars(buf, end, size);
    unit = 'b';
  } else if (size < 100 * K) {
    done = std::to_chars(buf, end, static_cast<double>(size) / K, std::chars_format::fixed, 1);
    unit = 'K';
  } else if (size < 1000 * K) {
    done = std::to_chars(buf, end, size / K);
    unit = 'K';
  } else if (size < 100 * M) {
    done = std::to_chars(buf, end, static_cast<double>(size) / M, std::chars_format::fixed, 1);
    unit = 'M';
  } else if (size < 1000 * M) {
    done = std::to_chars(buf, end, size / M);
    unit = 'M';
  } else {
    done = std::to_chars(buf, end, static_cast<double>(size) / G, std::chars_format::fixed, 1);
    unit = 'G';
  }
  char *p = done.ec == std::errc{} ? done.ptr : buf;
  *p++ = unit;
  *p = '\0';
  return buf;
}

char *string_bytes_to_hex(char *buf, const unsigned char *bytes, int count) {
  char *out = buf;
  for (int i = 0; i < count; ++i) {
    *out++ = kHexDigits[bytes[i] >> 4];
    *out++ = kHexDigits[bytes[i] & 0xf];
  }
  *out = '\0';
  return buf;
}

int string_hex_to_bytes(unsigned char *buf, const char *hex) {
  int count = 0;
  for (const char *p = hex; *p; p += 2) {
    const int high = hex_value(p[0]);
    const int low = hex_value(p[1]);  // the terminator of an odd text fails here
    if (high < 0 || low < 0) return 0;
    buf[count++] = static_cast<unsigned char>(high << 4 | low);
  }
  return count;
}

int string_is_blank(const char *str) {
  for (const char *p = str; *p; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p))) return 0;
  }
  return 1;
}

int string_is_plain_byte(unsigned char b) {
  return b < single_byte_limit() && std::isprint(b) && !std::iscntrl(b);
}
