// For tests only: the bound on what packed_readfile() reads, which a test
// lowers to reach it with small files.  Programs never include this header.
#ifndef NORVEL_U_PACKED_TESTING_H
#define NORVEL_U_PACKED_TESTING_H

#include <cstddef>

// Sets the largest file or unpacked member that packed_readfile() reads
// (PACKED_MAXSIZE until changed).  Returns the bound in force before.
std::size_t packed_set_maxsize(std::size_t size);

#endif  // NORVEL_U_PACKED_TESTING_H
