// Miscellaneous helpers of the suite: checked allocation, byte-order
// routines of the index format, the usage printer of the utilities, and
// wildcard masks with mask lists.
#ifndef NORVEL_U_MISC_H
#define NORVEL_U_MISC_H

#include <cstddef>
#include <cstdint>
#include <memory>

// ---- allocation ----------------------------------------------------------
// None of these returns a failure: running out of memory writes
// "failed to allocate %ld bytes -> abort" (or "reallocate") and aborts.

// New memory of `size` bytes; size 0 is logged and allocates 1 byte.
[[nodiscard]] void *mem_alloc(std::size_t size);

// Resizes `mem` (null allocates afresh).  Size 0 is logged, frees `mem`
// and returns null.
[[nodiscard]] void *mem_realloc(void *mem, std::size_t size);

// New memory of `count` items of `size` bytes each (at least one byte),
// all zero: large blocks come zero from the system, so that nothing is
// cleared by a pass of its own.  Free it with free().
[[nodiscard]] void *mem_calloc(std::size_t count, std::size_t size);

// New memory holding a copy of `size` bytes of `block` (size 0 allocates
// one byte and copies nothing).
[[nodiscard]] void *mem_dup(const void *block, std::size_t size);

// The size of a page of memory and of a file's pages in the page cache.
inline constexpr std::size_t MEM_PAGE_SIZE = 4096;

struct mem_pagefree {
  void operator()(char *pages) const;
};
using mem_pages = std::unique_ptr<char[], mem_pagefree>;

// New memory of `size` bytes, rounded up to whole pages, that begins at a
// page boundary: a file read into it, or written from it, at a place that
// lies as far into a page as in the file, is copied by the system at full
// speed (a copy whose destination runs a little ahead of its source within
// a page stalls on every load, several times slower over a large file).
[[nodiscard]] mem_pages mem_allocpages(std::size_t size);

// ---- byte order ----------------------------------------------------------
// Index fields are stored little-endian at the given byte position.

// Stores the low 32 bits of `value` at `at`.
void buf_put32(unsigned char *at, int value);

// Stores the low 16 bits of `value` at `at`.
void buf_put16(unsigned char *at, int value);

// Loads an unsigned 32-bit value from `at`.
[[nodiscard]] std::uint32_t buf_get32(const unsigned char *at);

// Loads an unsigned 16-bit value from `at`.
[[nodiscard]] std::uint16_t buf_get16(const unsigned char *at);

// ---- usage ---------------------------------------------------------------

// Prints a utility's banner and usage text to standard output: the
// headline with the program ident, `title` (may be null) and the copyright
// line, the usage text formatted from `format` (null prints a stock
// sentence), and the bug-report line.
void show_usage(const char *title, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes the message of a usage error that getopt() returned as `option`
// (with opterr 0 and a leading ':' in its option string) for the option
// character `optopt`: "option requires an argument -- 'c'" for ':', else
// "invalid option -- 'x'".
void show_option_error(int option, int optopt);

// ---- masks ---------------------------------------------------------------

// Matches `name` against the wildcard `mask` ('*', '?', '\' escapes),
// ignoring case, in time bounded by the product of the two lengths however
// many stars the mask holds.  Returns 0 on a match, 1 otherwise.
[[nodiscard]] int strcasemask(const char *name, const char *mask);

// Matches `name` against a white-space separated list of masks, with
// quoted items, '!' negation and '%macro' items.  Returns 0 when the list
// accepts the name, 1 when it does not.
[[nodiscard]] int checkmasks(const char *masks, const char *name);

#endif  // NORVEL_U_MISC_H
