// Files and directories: the suite's one way to open a file, under a
// whole-file advisory record lock, and small path and file-name helpers.
//
// Programs of the suite that share a file take turns on it through these
// locks: shared for reading, exclusive for writing.  A lock that another
// process holds is waited for a bounded time (50 attempts, 200 microseconds
// apart, about 10 milliseconds), then the open fails.  The locks are
// advisory: a program that does not use file_open() is not stopped.
#ifndef NORVEL_U_FILE_H
#define NORVEL_U_FILE_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// Opens `path` with the stream `mode` ("r", "w", "a", with the usual "+",
// "b", "x" and "e" additions) and locks the whole file: shared when the
// mode begins with 'r', exclusive when it begins with 'a' or 'w'.  A mode
// beginning with 'w' takes the lock before it empties the file, so a file
// whose lock cannot be had keeps its bytes; only a regular file is emptied.
// The open never waits for a FIFO's other end or a device: a FIFO without a
// writer opens at once for reading (and reads as empty), and for writing
// fails with ENXIO.  On a file system without record locks the stream is
// returned unlocked.  Returns the stream, or null when the file cannot be
// opened or the lock stays taken (errno tells why; the caller reports it).
// A null path or mode, or a mode not beginning with 'a', 'r' or 'w', is an
// assertion failure.
[[nodiscard]] std::FILE *file_open(const char *path, const char *mode);

// As file_open(), but a symbolic link as the last part of `path` is not
// followed: the open fails with ELOOP, and the file the link names is
// neither locked nor emptied.  Links in the directories along the path are
// followed.
[[nodiscard]] std::FILE *file_open_nofollow(const char *path, const char *mode);

// As file_open(), for the descriptor `fd` already open with an access that
// `mode` allows; the stream then owns it (on failure too: it is closed).
[[nodiscard]] std::FILE *file_open_fd(int fd, const char *mode);

// Writes out what is buffered, releases the lock and closes `stream` (not
// null).  Returns 0, or EOF when writing out or closing failed.
int file_close(std::FILE *stream);

// One attempt at a whole-file lock on `stream`, exclusive or shared.
// Returns 0, or -1 with errno from the lock call.
[[nodiscard]] int file_lock(std::FILE *stream, bool exclusive);

// As file_lock(), with up to 50 attempts and a pause of 200 microseconds
// after each failed one.  Returns 0, or -1 when every attempt failed.
[[nodiscard]] int file_lock_wait(std::FILE *stream, bool exclusive);

// Releases the whole-file lock on `stream`.  Returns 0 or -1.
int file_unlock(std::FILE *stream);

// 1 when `path` exists and is a directory, else 0.
[[nodiscard]] int file_isdir(const char *path);

// 1 when `path` exists and is a regular file, else 0.
[[nodiscard]] int file_isreg(const char *path);

// What a file's status tells of its bytes: which file it is, its size, and
// its modification and change times to the nanosecond.  A write in place
// changes the size or the modification time, and also a write that puts
// the modification time back afterwards changes the change time, which no
// program can set.
struct file_state {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};

  bool operator==(const file_state &other) const;
};

// The state that `status` describes.
[[nodiscard]] file_state file_stateof(const struct stat &status);

// True when the file open at `fd` still has the state `before`: nothing
// wrote it since `before` was taken.  False also when fstat() fails.
[[nodiscard]] bool file_unchanged(int fd, const file_state &before);

// Creates every missing directory along `path` (at most 256 characters),
// giving each new one the permission bits `mode` exactly; directories that
// already exist are left untouched.  A trailing '/' is allowed.  Returns 0,
// or -1 when a directory cannot be made (the ones made so far stay), when
// something else than a directory stands in the way (ENOTDIR), or when the
// path is too long (ENAMETOOLONG; nothing is made).
[[nodiscard]] int file_mkdirs(const char *path, mode_t mode);

// The part of `path` after its last '/' (empty when it ends in '/'), or
// the whole path when it has none.  Points into `path`.
[[nodiscard]] const char *file_basename(const char *path);
[[nodiscard]] char *file_basename(char *path);

// A new, empty temporary file made from "/tmp/norvel-XXXXXX", created
// exclusively and readable by its owner only, so that nobody can slip a
// file or link of their own under the name.  Returns its path in memory
// the caller frees; the caller also removes the file.  Null when no file
// could be made.
[[nodiscard]] char *file_tmpname();

// 1 when `ch` may stand in a file name: letters, digits, the punctuation
// ! " # $ & + , - . @ ^ _ ~ and every byte from 128 up; else 0.
[[nodiscard]] int file_is_namechar(unsigned char ch);

// Replaces, in place, every byte of `name` that may not stand in a file
// name by '_'.  Returns `name`.
char *file_sanitize_name(char *name);

// Writes the lower-case 8.3 short form of `name` into `dst` (at least 13
// bytes): a known long suffix shortened (".tar.gz" ".tar.bz2" ".html"
// ".desc"), blanks, controls, '?' and '*' as '_', one extension of 1 to 3
// characters kept after the last dot (other dots as '_'), and a long base
// cut to its first 5 and last 2 characters around a '~'.  Returns `dst`.
char *file_dosname(char *dst, const char *name);

// Replaces the file at `path` by the `count` pieces at `pieces`, written in
// order, so that the name only ever names the old file or the whole new
// one: the bytes go to a new temporary file beside it (".NAME.XXXXXX", with
// the permission bits a new file gets under the umask), which is synced and
// renamed over `path`; the directory is then synced.  Something at `path`
// that is not a regular file (a device, a FIFO, a directory, a symbolic
// link) is refused: "\"%s\" is not a regular file; not replaced".
//
// The temporary file is locked (exclusive record lock) from its creation
// until it has its final name.  A run that is killed part-way leaves it
// behind unlocked; the next replacement of `path` removes every such
// leftover of `path` (file_replace_leftovers()).  Returns 0, or -1 after one
// message with the errno text (the temporary file removed, `path` as it
// was; a failed sync of the directory leaves the new file in place).
// Names in messages are escaped (string_escape_text()).
[[nodiscard]] int file_replace(const char *path, const std::string_view *pieces, std::size_t count);

// What writes the new file's bytes for file_replace_with(): called once
// with the temporary file's descriptor.  Returns 0, -1 with errno set
// (file_replace_with() then reports the failed write), or -2 after its own
// message (the replacement is given up without another).
using file_writer = std::function<int(int fd)>;

// As file_replace(), with the bytes written by `write`.
[[nodiscard]] int file_replace_with(const char *path, const file_writer &write);

// Writes the `count` pieces at `pieces` to `fd` in order (writev(), short
// writes and EINTR taken care of).  Returns 0, or -1 with errno set.
[[nodiscard]] int file_write_pieces(int fd, const std::string_view *pieces, std::size_t count);

// Removes the temporary files that killed runs of file_replace() left
// beside `path`: regular files named ".NAME.XXXXXX" (NAME the last part of
// `path`, six letters or digits after it) whose lock nobody holds.  Links
// and files being written are left alone.  Returns the number removed.
int file_replace_leftovers(const char *path);

// As file_replace_leftovers(), for every name NAME of the directory
// `folder` (a path ending in '/', or "" for the current directory) that
// `wanted` accepts, whether or not a file of that name is there: a killed
// run that wrote a file that never got its name leaves its temporary file
// all the same.  Returns the number removed.
int file_replace_leftovers_of(const std::string &folder,
                              const std::function<bool(const char *name)> &wanted);

// Opens `path` for reading without waiting for a FIFO or a device
// (O_RDONLY | O_NONBLOCK | O_CLOEXEC), following a symbolic link as its last
// part only when the link belongs to the user that the program runs as or
// to the owner of the file it names, as a kernel that protects symbolic
// links in shared directories follows them: a link that someone else put
// in the way is not followed.  Nothing is opened that is not known to be a
// regular file first.  Returns the descriptor, -1 with errno set when the
// open fails, -2 (errno EPERM) for a link not followed, or -3 for what is
// no regular file (a directory, a FIFO, a device), which is not opened.
[[nodiscard]] int file_open_following(const char *path);

#endif  // NORVEL_U_FILE_H
