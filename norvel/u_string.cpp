// Memory and string helpers.
#include "norvel/u_string.h"

#include <cctype>
#include <cstring>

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
