// For tests only: the record-lock call behind file_lock() and
// file_unlock(), which a test replaces to play a file system without record
// locks or a lock that never comes free, or to count the attempts.  Programs
// never include this header.
#ifndef NORVEL_U_FILE_TESTING_H
#define NORVEL_U_FILE_TESTING_H

struct flock;

// A lock call: fcntl(fd, F_SETLK, request) unless replaced.
using file_lockcall = int (*)(int fd, struct flock *request);

// Installs `call` (null restores fcntl).  Returns the call in use before.
file_lockcall file_set_lockcall(file_lockcall call);

#endif  // NORVEL_U_FILE_TESTING_H
