// For tests only: the status call with which a wildcard name's matches are
// examined, which a test replaces to count the names examined.  Programs
// never include this header.
#ifndef NORVEL_NODELIST_NAME_TESTING_H
#define NORVEL_NODELIST_NAME_TESTING_H

struct stat;

// A status call: fstatat(dirfd, name, status, AT_SYMLINK_NOFOLLOW) unless
// replaced.
using nodelist_statcall = int (*)(int dirfd, const char *name, struct stat *status);

// Installs `call` (null restores fstatat).  Returns the call in use before.
nodelist_statcall nodelist_set_statcall(nodelist_statcall call);

#endif  // NORVEL_NODELIST_NAME_TESTING_H
