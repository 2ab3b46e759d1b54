// Miscellaneous helpers: allocation, byte order, usage, masks.
#include "norvel/u_misc.h"

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "norvel/build_info.h"
#include "norvel/logger.h"
#include "norvel/u_misc_testing.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/u_misc"

// ---- allocation ----------------------------------------------------------
// Sizes are written unsigned, so even an absurd request shows as the number
// that was asked for.

namespace {

void *system_realloc(void *mem, std::size_t size) { return std::realloc(mem, size); }

mem_reallocator reallocate = system_realloc;

}  // namespace

mem_reallocator mem_set_reallocator(mem_reallocator call) {
  const mem_reallocator previous = reallocate;
  reallocate = call ? call : system_realloc;
  return previous;
}

void *mem_alloc(std::size_t size) {
  if (size == 0) {
    log_write("requested to allocate %zu bytes", size);
    size = 1;
  }
  void *mem = reallocate(nullptr, size);
  if (!mem) {
    log_write("failed to allocate %zu bytes -> abort", size);
    std::abort();
  }
  return mem;
}

void *mem_realloc(void *mem, std::size_t size) {
  if (size == 0) {
    log_write("requested to reallocate %zu bytes", size);
    std::free(mem);
    return nullptr;
  }
  void *grown = reallocate(mem, size);
  if (!grown) {
    log_write("failed to reallocate %zu bytes -> abort", size);
    std::abort();
  }
  return grown;
}

void *mem_calloc(std::size_t count, std::size_t size) {
  void *mem = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (!mem) {
    log_write("failed to allocate %zu bytes -> abort", count * size);
    std::abort();
  }
  return mem;
}

void *mem_dup(const void *block, std::size_t size) {
  void *copy = mem_alloc(size);
  if (size > 0) std::memcpy(copy, block, size);
  return copy;
}

void mem_pagefree::operator()(char *pages) const { std::free(pages); }

mem_pages mem_allocpages(std::size_t size) {
  const std::size_t whole = (size + MEM_PAGE_SIZE - 1) / MEM_PAGE_SIZE * MEM_PAGE_SIZE;
  void *mem = whole == 0 ? nullptr : std::aligned_alloc(MEM_PAGE_SIZE, whole);
  if (!mem) {
    log_write("failed to allocate %zu bytes -> abort", size);
    std::abort();
  }
  return mem_pages(static_cast<char *>(mem));
}

// ---- byte order ----------------------------------------------------------
// Written byte by byte, least significant first, so the index file is the
// same on every host.

void buf_put32(unsigned char *at, int value) {
  const auto v = static_cast<std::uint32_t>(value);
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
  at[2] = static_cast<unsigned char>(v >> 16);
  at[3] = static_cast<unsigned char>(v >> 24);
}

void buf_put16(unsigned char *at, int value) {
  const auto v = static_cast<std::uint32_t>(value);
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

std::uint32_t buf_get32(const unsigned char *at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint16_t buf_get16(const unsigned char *at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// ---- usage ---------------------------------------------------------------

namespace {

// The program ident: suite name, version and the system the program was
// built for, from the build.
constexpr char kProgramIdent[] = NV_PROGRAM_IDENT;
constexpr char kCopyright[] = "Copyright (c) the norvel developers";
constexpr char kBugReport[] = "Please report bugs to the norvel developers.";
constexpr char kNoUsage[] = "Sorry, no usage information available\n";

}  // namespace

void show_option_error(int option, int optopt) {
  if (option == ':') {
    log_write("option requires an argument -- '%c'", optopt);
    return;
  }
  const char text[2] = {static_cast<char>(optopt), '\0'};
  log_write("invalid option -- '%s'", string_escape_text(text));
}

void show_usage(const char *title, const char *format, ...) {
  if (title) {
    std::printf("%s %s %s\n\n", kProgramIdent, title, kCopyright);
  } else {
    std::printf("%s %s\n\n", kProgramIdent, kCopyright);
  }
  if (format) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
  } else {
    std::puts(kNoUsage);
  }
  std::puts(kBugReport);
  std::fflush(stdout);
}

// ---- masks ---------------------------------------------------------------

namespace {

// Case folding of mask matching: the locale's upper case for 7-bit
// characters, bytes from 0x80 up as they are.  A search runs the matcher
// over fields of a whole nodelist, where a call of toupper() per character
// costs more than the rest of the match; the GNU C library hands out the
// locale's table behind toupper(), which a match fetches once and reads.
class mask_fold {
 public:
  unsigned char operator()(char ch) const {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) return byte;
#if defined(__GLIBC__)
    return static_cast<unsigned char>(upper_[byte]);
#else
    return static_cast<unsigned char>(std::toupper(byte));
#endif
  }

 private:
#if defined(__GLIBC__)
  const std::int32_t *upper_ = *__ctype_toupper_loc();
#endif
};

// One element of a mask: a run of stars, '?', or a character that must be
// matched (ordinary, escaped, or a lone '\' ending the mask).
struct mask_token {
  enum kind_t { STAR, ANY, CHAR } kind;
  unsigned char folded;  // the character of a CHAR token
  std::size_t length;    // mask bytes it spans
};

mask_token mask_token_at(std::string_view mask, std::size_t at, const mask_fold &fold) {
  switch (mask[at]) {
    case '*': {
      const std::size_t end = mask.find_first_not_of('*', at);
      return {mask_token::STAR, 0, (end == std::string_view::npos ? mask.size() : end) - at};
    }
    case '?':
      return {mask_token::ANY, 0, 1};
    case '\\':
      if (at + 1 < mask.size()) return {mask_token::CHAR, fold(mask[at + 1]), 2};
      // A '\' ending the mask stands for itself; as nothing follows it in
      // the mask, it can only match the name's last character.
      return {mask_token::CHAR, '\\', 1};
    default:
      return {mask_token::CHAR, fold(mask[at]), 1};
  }
}

bool mask_token_matches(const mask_token &token, char ch, const mask_fold &fold) {
  return token.kind == mask_token::ANY || token.folded == fold(ch);
}

// Star matching that remembers only the last star passed: on a mismatch
// the characters since that star are given to it one more at a time.  An
// earlier star never needs to take more, because any way of matching the
// later part of the mask from a later position is also open to the last
// star.  The work is bounded by name length times mask length.
bool mask_match(std::string_view name, std::string_view mask) {
  const mask_fold fold;
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t star_m = std::string_view::npos;  // mask position after the last star
  std::size_t star_n = 0;                       // name position that star took up to

  while (n < name.size()) {
    if (m < mask.size()) {
      const mask_token token = mask_token_at(mask, m, fold);
      if (token.kind == mask_token::STAR) {
        m += token.length;
        star_m = m;
        star_n = n;
        continue;
      }
      if (mask_token_matches(token, name[n], fold)) {
        m += token.length;
        ++n;
        continue;
      }
    }
    if (star_m == std::string_view::npos) return false;
    m = star_m;
    n = ++star_n;
  }
  return mask.find_first_not_of('*', m) == std::string_view::npos;
}

struct mask_macro {
  const char *name;
  const char *masks;
};

constexpr std::array<mask_macro, 4> mask_macros = {{
    {"netmail", "*.pkt *.out *.cut *.hut *.dut *.iut"},
    {"arcmail", "*.su? *.mo? *.tu? *.we? *.th? *.fr? *.sa?"},
    {"ticfile", "*.tic"},
    {"archive", "*.tgz *.bz2 *.zip *.rar *.arj *.lha *.ha"},
}};

const mask_macro *find_mask_macro(const char *name) {
  for (const auto &macro : mask_macros)
    if (strcasecmp(macro.name, name) == 0) return &macro;
  return nullptr;
}

}  // namespace

int strcasemask(const char *name, const char *mask) {
  NV_ASSERT(name);
  NV_ASSERT(mask);
  return mask_match(name, mask) ? 0 : 1;
}

int checkmasks(const char *masks, const char *name) {
  NV_ASSERT(masks);
  NV_ASSERT(name);
  std::string list(masks);
  char *save = nullptr;
  int result = 1;
  for (char *item = string_token(list.data(), &save, nullptr, 1); item;
       item = string_token(nullptr, &save, nullptr, 1)) {
    // The escapes take the shared rotating buffers, which a caller may
    // still hold: only a line that is written takes them.
    if (debug_wants(D_INFO)) {
      debug_write(D_INFO, "checkmasks: checking \"%s\" in \"%s\"", string_escape_text(name),
                  string_escape_text(item));
    }
    const bool negated = *item == '!';
    const char *mask = negated ? item + 1 : item;
    int tested;
    if (*mask == '%') {
      const mask_macro *macro = find_mask_macro(mask + 1);
      if (!macro) continue;
      tested = checkmasks(macro->masks, name);
    } else {
      tested = strcasemask(name, mask);
    }
    if (tested == 0) return negated ? 1 : 0;
    if (negated) result = 0;
  }
  return result;
}
