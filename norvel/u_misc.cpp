// Miscellaneous helpers: allocation, byte order, usage, masks.
#include "norvel/u_misc.h"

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


// ---- usage ---------------------------------------------------------------


// ---- masks ---------------------------------------------------------------

