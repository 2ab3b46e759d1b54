// Shared helpers for the tests: a scoped temporary directory and its
// listing, whole-file reading and writing, a scoped time zone, running a
// shell command, child processes that are waited for a bounded time, and a
// watch on the process's open descriptors.
#ifndef NORVEL_TESTS_TESTUTIL_H
#define NORVEL_TESTS_TESTUTIL_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/norvel-test-XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file, or "" when it cannot be read.
inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the content of a file.
inline void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The names in `dir`, sorted.
inline std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// True when the file exists.
inline bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

// Sets the local zone (a POSIX TZ text) for the life of the object and
// restores the one before.
class ScopedZone {
 public:
  explicit ScopedZone(const char *zone) {
    if (const char *old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone &) = delete;
  ScopedZone &operator=(const ScopedZone &) = delete;

 private:
  std::optional<std::string> saved_;
};

// `text` as one word of a shell command.
inline std::string shell_quoted(const std::string &text) {
  std::string quoted = "'";
  for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

struct shell_result {
  int status;          // the exit status, or -1 when the command did not exit
  std::string output;  // standard output and standard error together
};

// Runs `command` with /bin/sh and collects what it writes.
inline shell_result run_shell(const std::string &command) {
  shell_result result{-1, ""};
  std::FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// What a program run by run_program() did.
struct program_result {
  int status;       // the exit status, or -1 when the program did not exit
  std::string out;  // its standard output, unless it went elsewhere
  std::string err;  // its standard error
};

// Runs `command` with /bin/sh in the folder `dir`, killed after a minute,
// with standard input from /dev/null, standard output into `out_path`
// (read back when it is empty: then into a file of the folder) and
// standard error into a file of the folder.
inline program_result run_program(const std::string &dir, const std::string &command,
                                  const std::string &out_path = "") {
  const std::string out = out_path.empty() ? dir + "/.stdout" : out_path, err = dir + "/.stderr";
  const std::string line = "cd " + shell_quoted(dir) + " && timeout -s KILL 60 " + command +
                           " </dev/null >" + shell_quoted(out) + " 2>" + shell_quoted(err);
  const int status = std::system(line.c_str());
  program_result result{-1, "", read_file(err)};
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (out_path.empty()) result.out = read_file(out);
  return result;
}

// fork() after every stdio stream of this process is flushed, so that
// nothing still buffered here is written a second time by the child: a
// child's exit may flush its copy of the buffers (under valgrind even
// _exit() does).
inline pid_t fork_flushed() {
  std::fflush(nullptr);
  return fork();
}

// Waits for the child `pid` and returns how it ended: its exit status, or
// 128 + the signal that ended it.  Nothing when it has not ended within
// `limit`; it is then killed.  For what must never wait, so that a fault
// shows as a failure instead of a hung suite.
inline std::optional<int> wait_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a child process and returns how the child ended (body's
// result as its exit status), or nothing when it has not ended within
// `limit` (see wait_within()).
inline std::optional<int> run_in_child(const std::function<int()> &body,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const pid_t pid = fork_flushed();
  if (pid < 0) return std::nullopt;
  if (pid == 0) _exit(body());
  return wait_within(pid, limit);
}

// How many descriptors the process has open.  Every open takes the lowest
// free number, so the numbers below 1024 hold all that a test opens.
inline int open_descriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++count;
  }
  return count;
}

// Another process that holds a whole-file write lock on `path` for the
// holder's lifetime, as a program writing the file does.
class lock_holder {
 public:
  explicit lock_holder(const std::string &path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork_flushed();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    char byte = 0;
    held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    close(ready[1]);
  }
  ~lock_holder() { release(); }
  lock_holder(const lock_holder &) = delete;
  lock_holder &operator=(const lock_holder &) = delete;

  // True when the lock is held.
  bool held() const { return held_; }

  // Ends the holding process, and with it the lock.
  void release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace testutil

#endif  // NORVEL_TESTS_TESTUTIL_H
