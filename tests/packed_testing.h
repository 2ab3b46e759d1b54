// Test seam of norvel/u_packed: the bound on what is read.
#ifndef NORVEL_TESTS_PACKED_TESTING_H
#define NORVEL_TESTS_PACKED_TESTING_H

#include <cstddef>

// Sets the largest file or unpacked member that packed_readfile() reads
// (PACKED_MAXSIZE until changed).  Returns the bound in force before.
std::size_t packed_set_maxsize(std::size_t size);

#endif  // NORVEL_TESTS_PACKED_TESTING_H
