// Miscellaneous helpers: allocation, byte order, usage, masks.
#include "norvel/u_misc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norvel/logger.h"

#define NV_MODULE "norvel/u_misc"

// ---- allocation ----------------------------------------------------------

void *mem_alloc(std::size_t size) {
  if (size == 0) {
    log_write("requested to allocate %ld bytes", 0L);
    size = 1;
  }
  void *mem = std::malloc(size);
  if (!mem) {
    log_write("failed to allocate %ld bytes -> abort", static_cast<long>(size));
    std::abort();
  }
  return mem;
}

void *mem_realloc(void *mem, std::size_t size) {
  if (size == 0) {
    log_write("requested to reallocate %ld bytes", 0L);
    std::free(mem);
    return nullptr;
  }
  void *grown = std::realloc(mem, size);
  if (!grown) {
    log_write("failed to reallocate %ld bytes -> abort", static_cast<long>(size));
    std::abort();
  }
  return grown;
}

void *mem_dup(const void *block, std::size_t size) {
  void *copy = mem_alloc(size);
  if (size > 0) std::memcpy(copy, block, size);
  return copy;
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

#if defined(__FreeBSD__)
#include <sys/param.h>  // __FreeBSD_version
#endif

namespace {

// The system the suite was built for, the last part of the program ident:
// the system's name in lower case, with its release where the compiler
// knows it ("freebsd15.1", "linux").
void built_for(char *buf, std::size_t size) {
#if defined(__FreeBSD__) && defined(__FreeBSD_version)
  std::snprintf(buf, size, "freebsd%d.%d", __FreeBSD_version / 100000,
                __FreeBSD_version / 1000 % 100);
#elif defined(__FreeBSD__)
  std::snprintf(buf, size, "freebsd%d", __FreeBSD__);
#elif defined(__linux__)
  std::snprintf(buf, size, "linux");
#elif defined(__APPLE__)
  std::snprintf(buf, size, "darwin");
#else
  std::snprintf(buf, size, "unix");
#endif
}

constexpr char kSuiteVersion[] = "norvel 0.22.8.rel7";
constexpr char kCopyright[] = "Copyright (c) the norvel developers";
constexpr char kBugReport[] = "Please report bugs to the norvel developers.";
constexpr char kNoUsage[] = "Sorry, no usage information available\n";

}  // namespace

void show_usage(const char *title, const char *format, ...) {
  char system[32];
  built_for(system, sizeof system);
  if (title) {
    std::printf("%s/%s %s %s\n\n", kSuiteVersion, system, title, kCopyright);
  } else {
    std::printf("%s/%s %s\n\n", kSuiteVersion, system, kCopyright);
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

