#include "norvel/u_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "norvel/u_file_testing.h"
#include "tests/testutil.h"

namespace {

using testutil::TempDir;

// ---- lock call doubles ------------------------------------------------------

// Counts the lock calls made (unlocks apart) and lets them through, or
// fails them with a chosen errno.
int lock_calls = 0;
int lock_fail_errno = 0;

int counting_lockcall(int fd, struct flock *request) {
  if (request->l_type != F_UNLCK) ++lock_calls;
  if (lock_fail_errno != 0 && request->l_type != F_UNLCK) {
    errno = lock_fail_errno;
    return -1;
  }
  return fcntl(fd, F_SETLK, request);
}

// Installs the counting lock call for the lifetime of the object.
class CountedLocks {
 public:
  explicit CountedLocks(int fail_errno = 0) {
    lock_calls = 0;
    lock_fail_errno = fail_errno;
    previous_ = file_set_lockcall(counting_lockcall);
  }
  ~CountedLocks() {
    file_set_lockcall(previous_);
    lock_fail_errno = 0;
  }
  CountedLocks(const CountedLocks &) = delete;
  CountedLocks &operator=(const CountedLocks &) = delete;

 private:
  file_lockcall previous_;
};

// ---- a second process holding a lock ---------------------------------------

// A child process that takes a lock and keeps it until the object goes
// away: by opening `path` with file_open(`mode`) and keeping the stream,
// or by running `take`, which says whether it got its lock.
class LockHolder {
 public:
  LockHolder(const std::string &path, const char *mode)
      : LockHolder([&path, mode] { return file_open(path.c_str(), mode) != nullptr; }) {}

  explicit LockHolder(const std::function<bool()> &take) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    pid_ = testutil::fork_flushed();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const char status = take() ? '1' : '0';
      if (write(ready[1], &status, 1) != 1) _exit(2);
      char byte;
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(0);  // the system drops the lock with the process
    }
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char status = '0';
    opened_ = read(ready[0], &status, 1) == 1 && status == '1';
    close(ready[0]);
  }
  ~LockHolder() {
    close(release_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;

  bool opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool opened_ = false;
};

// The result of a file_open() in a child process: whether it opened and
// what it read.
struct child_open {
  bool opened;
  std::string content;
};

child_open open_in_child(const std::string &path, const char *mode) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  const pid_t pid = testutil::fork_flushed();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(out[0]);
    std::FILE *stream = file_open(path.c_str(), mode);
    std::string text = stream ? "1" : "0";
    if (stream) {
      char buf[256];
      const std::size_t got = std::fread(buf, 1, sizeof buf, stream);
      text.append(buf, got);
      file_close(stream);
    }
    const bool sent = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(sent ? 0 : 2);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (text.empty()) return {false, "child failed"};
  return {text[0] == '1', text.substr(1)};
}

constexpr const char *kIndexBytes = "header and records";

// ---- file_open: locks between processes ------------------------------------

TEST(FileOpenLocks, BesideAnotherProcessLock) {
  struct row {
    const char *held;     // mode of the other process's open
    const char *wanted;   // mode of this process's open
    bool opens;
    int attempts;         // lock calls this process makes
  };
  const row rows[] = {
      {"r", "r", true, 1},     // shared beside shared: at once
      {"r", "r+", true, 1},    // 'r+' locks shared too
      {"r", "w", false, 51},   // exclusive beside shared: one try and 50 retries
      {"r", "a", false, 51},
      {"a", "r", false, 51},   // shared beside exclusive
      {"a", "w", false, 51},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.held) + " held, " + r.wanted + " wanted");
    TempDir dir;
    const std::string path = dir.file("net.index");
    testutil::write_file(path, kIndexBytes);
    LockHolder holder(path, r.held);
    ASSERT_TRUE(holder.opened());

    CountedLocks counted;
    const int descriptors = testutil::open_descriptors();
    errno = 0;
    std::FILE *stream = file_open(path.c_str(), r.wanted);
    const int open_errno = errno;
    EXPECT_EQ(stream != nullptr, r.opens);
    EXPECT_EQ(lock_calls, r.attempts);
    if (stream) {
      EXPECT_EQ(file_close(stream), 0);
    } else {
      // The caller sees why: the errno of the last lock attempt.
      EXPECT_TRUE(open_errno == EAGAIN || open_errno == EACCES) << std::strerror(open_errno);
    }
    // Opened and closed, or given up: no descriptor stays open.
    EXPECT_EQ(testutil::open_descriptors(), descriptors);
    // Whoever could not get the lock left the bytes alone.
    EXPECT_EQ(testutil::read_file(path), kIndexBytes);
  }
}

TEST(FileOpenLocks, CloseReleasesTheLockForOthers) {
  TempDir dir;
  const std::string path = dir.file("net.index");
  std::FILE *stream = file_open(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  std::fputs("fresh index", stream);

  // While this process writes, another one can't read.
  EXPECT_FALSE(open_in_child(path, "r").opened);

  ASSERT_EQ(file_close(stream), 0);
  const child_open after = open_in_child(path, "r");
  EXPECT_TRUE(after.opened);
  EXPECT_EQ(after.content, "fresh index");
}

// What the file held when the lock was released.
std::string content_at_unlock;
std::string unlock_watch_path;

int watching_lockcall(int fd, struct flock *request) {
  if (request->l_type == F_UNLCK) content_at_unlock = testutil::read_file(unlock_watch_path);
  return fcntl(fd, F_SETLK, request);
}

TEST(FileOpenLocks, CloseWritesEverythingOutBeforeUnlocking) {
  TempDir dir;
  unlock_watch_path = dir.file("net.index");
  content_at_unlock.clear();
  std::FILE *stream = file_open(unlock_watch_path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  std::fputs("every record", stream);  // still in the stream's buffer

  const file_lockcall previous = file_set_lockcall(watching_lockcall);
  const int closed = file_close(stream);
  file_set_lockcall(previous);

  EXPECT_EQ(closed, 0);
  EXPECT_EQ(content_at_unlock, "every record");
}

// ---- file_open: modes, missing files, file systems without locks -----------

TEST(FileOpen, MissingFileForReadingFailsWithoutRetrying) {
  TempDir dir;
  CountedLocks counted;
  errno = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(file_open(dir.file("missing").c_str(), "r"), nullptr);
  const int open_errno = errno;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports it";
  EXPECT_EQ(open_errno, ENOENT);
  EXPECT_EQ(lock_calls, 0);
}

TEST(FileOpen, ModesWriteAsTheStreamModesDo) {
  struct row {
    const char *mode;
    bool exists;
    const char *result;  // content after writing "xy"; null: the open fails
  };
  const row rows[] = {
      {"w", true, "xy"},     {"w", false, "xy"},  {"wb", true, "xy"},
      {"w+", true, "xy"},    {"wx", false, "xy"}, {"wx", true, nullptr},
      {"a", true, "oldxy"},  {"a", false, "xy"},  {"r+", true, "xyd"},
      {"r", false, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.mode) + (r.exists ? " on an existing file" : " on a new file"));
    TempDir dir;
    const std::string path = dir.file("f");
    if (r.exists) testutil::write_file(path, "old");
    std::FILE *stream = file_open(path.c_str(), r.mode);
    if (!r.result) {
      EXPECT_EQ(stream, nullptr);
      continue;
    }
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::fputs("xy", stream), 1);
    EXPECT_EQ(file_close(stream), 0);
    EXPECT_EQ(testutil::read_file(path), r.result);
  }
}

TEST(FileOpen, ReadWriteTruncatingModeReadsBack) {
  TempDir dir;
  const std::string path = dir.file("f");
  testutil::write_file(path, "old content");
  std::FILE *stream = file_open(path.c_str(), "w+");
  ASSERT_NE(stream, nullptr);
  std::fputs("new", stream);
  std::rewind(stream);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, stream), 3u);
  EXPECT_STREQ(buf, "new");
  EXPECT_EQ(file_close(stream), 0);
}

TEST(FileOpen, TruncatingModeOnADeviceOpens) {
  std::FILE *stream = file_open("/dev/null", "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(file_close(stream), 0);
}

// A FIFO that nobody writes to (or reads from) does not hold the open up:
// for reading it opens at once and reads as empty, for writing the open
// fails at once.
TEST(FileOpen, NeverWaitsForTheOtherEndOfAFifo) {
  TempDir dir;
  const std::string fifo = dir.file("net.ndl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const std::optional<int> read_end = testutil::run_in_child([&] {
    std::FILE *stream = file_open(fifo.c_str(), "r");
    if (!stream) return 1;
    const int ch = std::fgetc(stream);
    file_close(stream);
    return ch == EOF ? 0 : 2;
  });
  ASSERT_TRUE(read_end.has_value()) << "the open for reading waited for a writer";
  EXPECT_EQ(*read_end, 0);

  const std::optional<int> write_end = testutil::run_in_child([&] {
    errno = 0;
    std::FILE *stream = file_open(fifo.c_str(), "w");
    if (stream) {
      file_close(stream);
      return 1;
    }
    return errno == ENXIO ? 0 : 2;
  });
  ASSERT_TRUE(write_end.has_value()) << "the open for writing waited for a reader";
  EXPECT_EQ(*write_end, 0);
}

// file_open_nofollow() refuses a symbolic link at the end of the path, and
// leaves the file it names alone; links further up the path are followed.
TEST(FileOpenNofollow, RefusesALinkAtTheEndOfThePath) {
  struct row {
    const char *label;
    const char *path;  // in the directory below
    const char *mode;
    bool opens;
  };
  const row rows[] = {
      {"a link to a file, for writing", "link", "w", false},
      {"a link to a file, for appending", "link", "a", false},
      {"a link to a file, for reading", "link", "r", false},
      {"a link to nothing, for writing", "dangling", "w", false},
      {"a regular file", "victim", "w", true},
      {"a file in a linked directory", "linked/f", "w", true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    TempDir dir;
    testutil::write_file(dir.file("victim"), "precious");
    ASSERT_EQ(symlink("victim", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("nothing", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real", dir.file("linked").c_str()), 0);

    errno = 0;
    std::FILE *stream = file_open_nofollow(dir.file(r.path).c_str(), r.mode);
    const int open_errno = errno;
    EXPECT_EQ(stream != nullptr, r.opens);
    if (stream) {
      EXPECT_EQ(file_close(stream), 0);
      continue;
    }
    EXPECT_EQ(open_errno, ELOOP) << std::strerror(open_errno);
    EXPECT_EQ(testutil::read_file(dir.file("victim")), "precious");
    EXPECT_FALSE(testutil::file_exists(dir.file("nothing")));
  }
  // file_open() itself follows the link.
  TempDir dir;
  testutil::write_file(dir.file("victim"), "precious");
  ASSERT_EQ(symlink("victim", dir.file("link").c_str()), 0);
  std::FILE *stream = file_open(dir.file("link").c_str(), "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(file_close(stream), 0);
}

// Bytes that cannot be written out make the close fail, even when they
// were only in the stream's buffer until then.
TEST(FileClose, ReportsABufferedWriteThatFails) {
  if (!testutil::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  std::FILE *stream = file_open("/dev/full", "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_GE(std::fputs("every record", stream), 0);  // buffered, not yet written
  errno = 0;
  EXPECT_EQ(file_close(stream), EOF);
  EXPECT_EQ(errno, ENOSPC);
}

TEST(FileOpen, ByHowTheLockCallFails) {
  struct row {
    int lock_errno;
    const char *mode;
    bool opens;
    int attempts;
    const char *result;  // the file's content afterwards
  };
  const row rows[] = {
      // No record locks on this file system: used unlocked, at once.
      {EOPNOTSUPP, "r", true, 1, "old"},
      {EOPNOTSUPP, "w", true, 1, ""},
      {EINVAL, "a", true, 1, "old"},
      {EINVAL, "w", true, 1, ""},
      // Held by someone: retried, then given up with the bytes untouched.
      {EAGAIN, "w", false, 51, "old"},
      {EACCES, "r", false, 51, "old"},
      {ENOLCK, "w", false, 51, "old"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(std::strerror(r.lock_errno)) + ", mode " + r.mode);
    TempDir dir;
    const std::string path = dir.file("f");
    testutil::write_file(path, "old");
    CountedLocks counted(r.lock_errno);
    const int descriptors = testutil::open_descriptors();
    errno = 0;
    testing::internal::CaptureStderr();
    std::FILE *stream = file_open(path.c_str(), r.mode);
    const int open_errno = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "silent: the caller reports it";
    EXPECT_EQ(stream != nullptr, r.opens);
    EXPECT_EQ(lock_calls, r.attempts);
    if (stream) {
      EXPECT_EQ(file_close(stream), 0);
    } else {
      EXPECT_EQ(open_errno, r.lock_errno);
    }
    // Opened and closed, or given up: no descriptor stays open.
    EXPECT_EQ(testutil::open_descriptors(), descriptors);
    EXPECT_EQ(testutil::read_file(path), r.result);
  }
}

TEST(FileLock, WaitGivesUpAfterFiftyAttempts) {
  TempDir dir;
  const std::string path = dir.file("f");
  testutil::write_file(path, "x");
  std::FILE *stream = std::fopen(path.c_str(), "r");
  ASSERT_NE(stream, nullptr);
  {
    CountedLocks counted(EAGAIN);
    EXPECT_EQ(file_lock_wait(stream, false), -1);
    EXPECT_EQ(lock_calls, 50);
  }
  {
    CountedLocks counted;
    EXPECT_EQ(file_lock_wait(stream, false), 0);
    EXPECT_EQ(lock_calls, 1);
  }
  EXPECT_EQ(file_unlock(stream), 0);
  std::fclose(stream);
}

// The moments of the lock attempts, each of which fails as a held lock does.
std::vector<std::chrono::steady_clock::time_point> attempt_times;

int timed_refusing_lockcall(int /*fd*/, struct flock *request) {
  if (request->l_type == F_UNLCK) return 0;
  attempt_times.push_back(std::chrono::steady_clock::now());
  errno = EAGAIN;
  return -1;
}

// The retries give the holder time to let go: after the first attempt,
// each of the 50 retries waits at least 200 microseconds after the one
// before, and the last one's failure is waited out too.
TEST(FileLock, RetriesArePausedApart) {
  TempDir dir;
  const std::string path = dir.file("f");
  testutil::write_file(path, "x");
  attempt_times.clear();
  const file_lockcall previous = file_set_lockcall(timed_refusing_lockcall);
  std::FILE *stream = file_open(path.c_str(), "r");
  const auto returned = std::chrono::steady_clock::now();
  file_set_lockcall(previous);
  EXPECT_EQ(stream, nullptr);
  ASSERT_EQ(attempt_times.size(), 51u);
  attempt_times.push_back(returned);
  for (std::size_t i = 2; i < attempt_times.size(); ++i) {
    EXPECT_GE(attempt_times[i] - attempt_times[i - 1], std::chrono::microseconds(200)) << i;
  }
}

// The lock covers the whole file, also bytes beyond its present end: a
// lock another process holds there keeps an open from taking its own.
TEST(FileLock, CoversTheFileBeyondItsEnd) {
  TempDir dir;
  const std::string path = dir.file("net.index");
  testutil::write_file(path, kIndexBytes);
  LockHolder holder([&path] {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock far {};
    far.l_type = F_WRLCK;
    far.l_whence = SEEK_SET;
    far.l_start = 1 << 20;
    far.l_len = 1;
    return fd >= 0 && fcntl(fd, F_SETLK, &far) == 0;
  });
  ASSERT_TRUE(holder.opened());
  std::FILE *stream = file_open(path.c_str(), "r");
  EXPECT_EQ(stream, nullptr);
  if (stream) file_close(stream);
}

TEST(FileOpenDeathTest, BadArguments) {
  const std::string regex = "assertion failed: file: norvel/u_file, line: [0-9]+, function: ";
  EXPECT_DEATH((void)file_open(nullptr, "r"), regex + "file_open");
  EXPECT_DEATH((void)file_open("/dev/null", nullptr), regex + "file_open");
  EXPECT_DEATH((void)file_open("/dev/null", "x"), regex + "file_open");
  EXPECT_DEATH((void)file_open("/dev/null", ""), regex + "file_open");
  EXPECT_DEATH((void)file_open_nofollow("/dev/null", "x"), regex + "file_open_nofollow");
  EXPECT_DEATH(file_close(nullptr), regex + "file_close");
}

// ---- directories and file tests ---------------------------------------------

mode_t mode_of(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(FileIs, DirectoriesAndRegularFiles) {
  TempDir dir;
  testutil::write_file(dir.file("file"), "x");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("link").c_str()), 0);
  struct row {
    std::string path;
    int isdir;
    int isreg;
  };
  const row rows[] = {
      {dir.file("file"), 0, 1},
      {dir.file("sub"), 1, 0},
      {dir.file("link"), 1, 0},  // a link counts as what it points to
      {dir.file("missing"), 0, 0},
      {"", 0, 0},
      {"/dev/null", 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(file_isdir(r.path.c_str()), r.isdir);
    EXPECT_EQ(file_isreg(r.path.c_str()), r.isreg);
  }
}

TEST(FileMkdirs, CreatesEveryMissingDirectory) {
  TempDir dir;
  const mode_t old_umask = umask(022);
  struct row {
    std::string path;
    std::vector<std::string> made;
  };
  const row rows[] = {
      {dir.file("a/b/c/"), {"a", "a/b", "a/b/c"}},
      {dir.file("x/y"), {"x", "x/y"}},
      {dir.file("x/y/z"), {"x/y/z"}},
      {dir.file("p//q"), {"p", "p/q"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(file_mkdirs(r.path.c_str(), 0770), 0);
    // New directories get the mode exactly, whatever the umask.
    for (const std::string &made : r.made) EXPECT_EQ(mode_of(dir.file(made)), 0770u) << made;
  }
  umask(old_umask);
  EXPECT_EQ(file_mkdirs("", 0755), 0);
  EXPECT_EQ(file_mkdirs("/", 0755), 0);
}

TEST(FileMkdirs, LeavesWhatExistsAlone) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("kept").c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.file("kept").c_str(), 0700), 0);
  const mode_t dir_mode = mode_of(dir.path());
  EXPECT_EQ(file_mkdirs(dir.file("kept/new").c_str(), 0755), 0);
  EXPECT_EQ(mode_of(dir.file("kept")), 0700u);
  EXPECT_EQ(mode_of(dir.file("kept/new")), 0755u);
  EXPECT_EQ(mode_of(dir.path()), dir_mode);
}

TEST(FileMkdirs, FailsBelowARegularFile) {
  TempDir dir;
  testutil::write_file(dir.file("plain"), "x");
  ASSERT_EQ(chmod(dir.file("plain").c_str(), 0600), 0);
  EXPECT_EQ(file_mkdirs(dir.file("plain/sub").c_str(), 0755), -1);
  EXPECT_EQ(file_isreg(dir.file("plain").c_str()), 1);
  EXPECT_EQ(mode_of(dir.file("plain")), 0600u);  // not given the directories' mode
  // Nor is a regular file where the last directory should be a success.
  errno = 0;
  EXPECT_EQ(file_mkdirs(dir.file("plain").c_str(), 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(file_mkdirs(dir.file("plain/").c_str(), 0755), -1);
}

TEST(FileMkdirs, PathLengthLimit) {
  TempDir dir;
  // Fill up to exactly 256 characters with components below NAME_MAX.
  std::string path = dir.path();
  while (path.size() + 51 <= 256) path += "/" + std::string(50, 'd');
  path += '/';
  path.append(256 - path.size(), 'e');
  ASSERT_EQ(path.size(), 256u);
  EXPECT_EQ(file_mkdirs(path.c_str(), 0755), 0);
  EXPECT_EQ(file_isdir(path.c_str()), 1);

  // One more character: refused, rather than making the cut path.
  const std::string longer = dir.file(std::string(50, 'f')) + path.substr(dir.path().size());
  ASSERT_GT(longer.size(), 256u);
  errno = 0;
  EXPECT_EQ(file_mkdirs(longer.c_str(), 0755), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_FALSE(testutil::file_exists(dir.file(std::string(50, 'f'))));
}

// ---- names -------------------------------------------------------------------

TEST(FileBasename, PointsAfterTheLastSlash) {
  struct row {
    const char *path;
    std::size_t offset;
  };
  const row rows[] = {
      {"/a/b/c.txt", 5}, {"c.txt", 0}, {"/a/b/", 5}, {"", 0}, {"/", 1}, {"a//b", 3},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(file_basename(r.path), r.path + r.offset);
  }
  char writable[] = "dir/name";
  char *base = file_basename(writable);
  EXPECT_EQ(base, writable + 4);
}

TEST(FileTmpname, MakesAFreshPrivateFile) {
  char *first = file_tmpname();
  char *second = file_tmpname();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (const char *name : {first, second}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::strlen(name), std::strlen("/tmp/norvel-XXXXXX"));
    EXPECT_EQ(std::strncmp(name, "/tmp/norvel-", 12), 0);
    EXPECT_STRNE(name + 12, "XXXXXX");
    EXPECT_EQ(file_isreg(name), 1);
    EXPECT_EQ(mode_of(name), 0600u);
    EXPECT_EQ(testutil::read_file(name), "");
  }
  EXPECT_STRNE(first, second);
  unlink(first);
  unlink(second);
  std::free(first);
  std::free(second);
}

TEST(FileIsNamechar, TheClass) {
  const std::string in = "AZaz09!\"#$&+,-.@^_~\x80\xe9\xff";
  const std::string out = std::string("\x01\t\n\x1f %'()*/:;<=>?[\\]`{|}\x7f") + '\0';
  for (char ch : in) EXPECT_EQ(file_is_namechar(static_cast<unsigned char>(ch)), 1) << int(ch);
  for (char ch : out) EXPECT_EQ(file_is_namechar(static_cast<unsigned char>(ch)), 0) << int(ch);
  int members = 0;
  for (int ch = 0; ch < 256; ++ch) members += file_is_namechar(static_cast<unsigned char>(ch));
  EXPECT_EQ(members, 26 + 26 + 10 + 13 + 128);
}

TEST(FileSanitizeName, ReplacesWhatCannotStandInAName) {
  struct row {
    const char *name;
    const char *result;
  };
  const row rows[] = {
      {"a b:c", "a_b_c"},
      {"../etc/passwd", ".._etc_passwd"},
      {"x\\y*z?\t", "x_y_z__"},
      {"ok-name_1.txt", "ok-name_1.txt"},
      {"caf\xe9", "caf\xe9"},
      {"", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string name = r.name;
    EXPECT_EQ(file_sanitize_name(name.data()), name.data());
    EXPECT_EQ(name, r.result);
  }
}

TEST(FileDosname, ShortNames) {
  struct row {
    const char *name;
    const char *result;
  };
  const row rows[] = {
      {"index.html", "index.htm"},
      {"archive-2019.tar.bz2", "archi~19.tbz"},
      {"My File.TXT", "my_file.txt"},
      {"averylongname", "avery~me"},
      {"a.b.c", "a_b.c"},
      {"name.", "name_"},
      {"verylongname.text", "veryl~xt"},
      {"", ""},
      {"README", "readme"},
      {"12345678", "12345678"},
      {"123456789", "12345~89"},
      {"12345678.abc", "12345678.abc"},
      {"123456789.abc", "12345~89.abc"},
      {"notes.desc", "notes.dsc"},
      {"src.tar.gz", "src.tgz"},
      {"x.tar.gz.html", "x_tgz~ml"},  // one replacement, the first row found
      {"a*b?c.t t", "a_b_c.t_t"},
      {"dir/f.c", "dir/f.c"},
      {".profile", "_profile"},
      {".ab", ".ab"},
      {"longfilename.c", "longf~me.c"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    char dst[13];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(file_dosname(dst, r.name), dst);
    EXPECT_STREQ(dst, r.result);
  }
}

// The state of a file tells a write in place, also one that puts the
// modification time back, and a file replaced under the same name.
TEST(FileState, TellsEveryWrite) {
  TempDir dir;
  const std::string path = dir.file("list");
  testutil::write_file(path, "one\n");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  const file_state before = file_stateof(status);
  EXPECT_TRUE(file_unchanged(fd, before));
  testutil::write_file(path, "one\n");  // the same bytes again
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(file_unchanged(fd, before));
  close(fd);
  EXPECT_FALSE(file_unchanged(-1, before));
}

// A link is followed only when it is the user's own or its file's owner's;
// no link is followed where none was when the call began.
TEST(FileOpenFollowing, LinksOfOtherUsers) {
  TempDir dir;
  testutil::write_file(dir.file("list"), "text");
  ASSERT_EQ(symlink("list", dir.file("link").c_str()), 0);
  int fd = file_open_following(dir.file("list").c_str());
  EXPECT_GE(fd, 0);
  close(fd);
  fd = file_open_following(dir.file("link").c_str());
  EXPECT_GE(fd, 0);
  close(fd);
  errno = 0;
  EXPECT_EQ(file_open_following(dir.file("missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // A FIFO without a writer, and a link to it: never opened, so never
  // waited for.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", dir.file("fifo-link").c_str()), 0);
  EXPECT_EQ(file_open_following(dir.file("fifo").c_str()), -3);
  EXPECT_EQ(file_open_following(dir.file("fifo-link").c_str()), -3);
  EXPECT_EQ(file_open_following(dir.path().c_str()), -3);
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
  ASSERT_EQ(lchown(dir.file("link").c_str(), 65534, 65534), 0);
  errno = 0;
  EXPECT_EQ(file_open_following(dir.file("link").c_str()), -2);
  EXPECT_EQ(errno, EPERM);
  ASSERT_EQ(chown(dir.file("list").c_str(), 65534, 65534), 0);  // now its file's owner's
  fd = file_open_following(dir.file("link").c_str());
  EXPECT_GE(fd, 0);
  close(fd);
}

// The leftovers of every name a test accepts go, those of other names and
// files still being written stay.
TEST(FileReplace, LeftoversOfNamesThatMatch) {
  TempDir dir;
  for (const char *name : {".NODELIST.093.dead01", ".NODELIST.099.dead02", ".OTHER.001.dead03",
                           ".NODELIST.093.short", "NODELIST.093.dead04"}) {
    testutil::write_file(dir.file(name), "x");
  }
  const int removed = file_replace_leftovers_of(dir.path() + "/", [](const char *name) {
    return std::string_view(name).starts_with("NODELIST.");
  });
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(testutil::names_in(dir.path()),
            (std::vector<std::string>{".NODELIST.093.short", ".OTHER.001.dead03", "NODELIST.093.dead04"}));
}

}  // namespace

// ---- file_replace -------------------------------------------------------------

using testutil::names_in;

TEST(FileReplace, WritesANewFileWithTheUmasksBits) {
  TempDir dir;
  const std::string path = dir.file("NODELIST.003");
  const mode_t old_mask = umask(027);
  const std::string_view pieces[] = {"new", "\r\n", "", "\x1A"};
  EXPECT_EQ(file_replace(path.c_str(), pieces, 4), 0);
  umask(old_mask);
  EXPECT_EQ(testutil::read_file(path), "new\r\n\x1A");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"NODELIST.003"});
}

// A reader that opened the old file keeps reading it whole.
TEST(FileReplace, ReplacesTheOldFileByRenaming) {
  TempDir dir;
  const std::string path = dir.file("list");
  testutil::write_file(path, "old");
  std::FILE *reader = std::fopen(path.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  const std::string_view newer = "newer";
  EXPECT_EQ(file_replace(path.c_str(), &newer, 1), 0);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, reader), 3u);
  std::fclose(reader);
  EXPECT_STREQ(buf, "old");
  EXPECT_EQ(testutil::read_file(path), "newer");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"list"});
}

// A write that fails leaves the old file and no temporary file, with one
// message and its errno line.
TEST(FileReplace, FailuresLeaveTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("list");
  testutil::write_file(path, "old");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);

  // A file-size limit: the write fails with EFBIG (in a child, which
  // alone takes the limit).
  const auto ended = testutil::run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(1000, 'x');
    const std::string_view piece = big;
    const int fd = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    return file_replace(path.c_str(), &piece, 1) == -1 ? 0 : 1;
  });
  EXPECT_EQ(ended, 0);
  const std::string err = testutil::read_file(dir.file("err"));
  EXPECT_NE(err.find("cannot write \"" + path + "\"\n\tmessage: \"" + std::strerror(EFBIG) +
                     "\" : errno = " + std::to_string(EFBIG) + "\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(testutil::read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"err", "list", "sub"}));

  // A directory at the name, and a directory that is not there.
  testing::internal::CaptureStderr();
  const std::string_view x = "x";
  EXPECT_EQ(file_replace(dir.file("sub").c_str(), &x, 1), -1);
  EXPECT_EQ(file_replace(dir.file("none/list").c_str(), &x, 1), -1);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("\"" + dir.file("sub") + "\" is not a regular file; not replaced\n"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("cannot create a temporary file beside \"" + dir.file("none/list") + "\""),
            std::string::npos)
      << messages;
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"err", "list", "sub"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("sub")));
}

TEST(FileReplace, RelativeNameAndEmptyContent) {
  TempDir dir;
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(file_replace("empty", nullptr, 0), 0);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(testutil::file_exists(dir.file("empty")));
  EXPECT_EQ(testutil::read_file(dir.file("empty")), "");
}

// More pieces than one writev() takes, empty ones among them, of every
// size up to a page: all of them, in order.
TEST(FileReplace, ManyPieces) {
  TempDir dir;
  std::vector<std::string> store;
  for (int i = 0; i < 5000; ++i) store.push_back(std::string(static_cast<std::size_t>(i * 7 % 4099), static_cast<char>('a' + i % 26)));
  std::vector<std::string_view> pieces(store.begin(), store.end());
  std::string want;
  for (const std::string &s : store) want += s;
  const std::string path = dir.file("many");
  EXPECT_EQ(file_replace(path.c_str(), pieces.data(), pieces.size()), 0);
  EXPECT_TRUE(testutil::read_file(path) == want);
}

// Leftovers of killed runs beside the file go; a file that a live run
// holds locked, a link, a directory and the names of other files stay.
TEST(FileReplace, RemovesTheLeftoversOfKilledRuns) {
  TempDir dir;
  const std::string path = dir.file("NODELIST.008");
  for (const char *name : {".NODELIST.008.a1B2c3", ".NODELIST.008.zzzzzz", ".NODELIST.008.live01",
                           ".NODELIST.008.short", ".NODELIST.008.a1B2c3d", ".NODELIST.015.a1B2c3",
                           "NODELIST.008.a1B2c3", ".NODELIST.008.a-B2c3"})
    testutil::write_file(dir.file(name), "left");
  ASSERT_EQ(symlink("NODELIST.015.a1B2c3", dir.file(".NODELIST.008.link01").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file(".NODELIST.008.dir001").c_str(), 0755), 0);
  testutil::lock_holder live(dir.file(".NODELIST.008.live01"));
  ASSERT_TRUE(live.held());
  const std::string_view piece = "new";
  EXPECT_EQ(file_replace(path.c_str(), &piece, 1), 0);
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".NODELIST.008.a-B2c3", ".NODELIST.008.a1B2c3d", ".NODELIST.008.dir001",
                                      ".NODELIST.008.link01", ".NODELIST.008.live01", ".NODELIST.008.short",
                                      ".NODELIST.015.a1B2c3", "NODELIST.008", "NODELIST.008.a1B2c3"}));
  EXPECT_EQ(testutil::read_file(path), "new");
  // The holder has gone: its file is a leftover now.
  live.release();
  EXPECT_EQ(file_replace_leftovers(path.c_str()), 1);
  EXPECT_FALSE(testutil::file_exists(dir.file(".NODELIST.008.live01")));
}

// While the new file is written, its temporary file is locked, so that
// another run does not take it for a leftover.
TEST(FileReplace, TemporaryFileIsLockedWhileWritten) {
  TempDir dir;
  const std::string path = dir.file("list");
  std::optional<int> other_saw;  // what another process found when it tried the lock
  const int rc = file_replace_with(path.c_str(), [&](int fd) {
    const std::string_view piece = "written";
    other_saw = testutil::run_in_child([&] { return file_replace_leftovers(path.c_str()); });
    return file_write_pieces(fd, &piece, 1);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(other_saw, 0);
  EXPECT_EQ(testutil::read_file(path), "written");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"list"});
}

// A writer that gives up after its own message: no other message, the old
// file as it was, no temporary file.
TEST(FileReplace, WriterThatGivesUp) {
  TempDir dir;
  const std::string path = dir.file("list");
  testutil::write_file(path, "old");
  testing::internal::CaptureStderr();
  EXPECT_EQ(file_replace_with(path.c_str(), [](int) { return -2; }), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testutil::read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"list"});
}
