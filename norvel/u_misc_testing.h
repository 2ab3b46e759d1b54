// For tests only: the call behind mem_alloc() and mem_realloc(), which a
// test replaces to count what is asked for, or to play a system that runs
// out of memory.  Programs never include this header.
#ifndef NORVEL_U_MISC_TESTING_H
#define NORVEL_U_MISC_TESTING_H

#include <cstddef>

// An allocation call with the contract of realloc(): `mem` null allocates
// afresh.  realloc() unless replaced.
using mem_reallocator = void *(*)(void *mem, std::size_t size);

// Installs `call` (null restores realloc).  Returns the call in use before.
mem_reallocator mem_set_reallocator(mem_reallocator call);

#endif  // NORVEL_U_MISC_TESTING_H
