// For tests only: the status call with which a wildcard name's matches are
// examined, which a test replaces to count the names examined, and the
// count of directory reads and the reads kept.  Programs never include this header.
#ifndef NORVEL_NODELIST_NAME_TESTING_H
#define NORVEL_NODELIST_NAME_TESTING_H

#include <cstddef>

struct stat;

// A status call: fstatat(dirfd, name, status, AT_SYMLINK_NOFOLLOW) unless
// replaced.
using nodelist_statcall = int (*)(int dirfd, const char *name, struct stat *status);

// Installs `call` (null restores fstatat).  Returns the call in use before.
nodelist_statcall nodelist_set_statcall(nodelist_statcall call);

// How many times the process has read a directory for a wildcard name.
std::size_t nodelist_directoryreads();

// Drops the directory reads kept so far, as a new process starts.
void nodelist_forgetscans();

#endif  // NORVEL_NODELIST_NAME_TESTING_H
