// Shared helpers for the tests: a scoped temporary directory and its
// listing, whole-file reading and writing, a scoped time zone, running a
// shell command, the one starter of built programs that every end-to-end
// test uses (run_program()), child processes that are waited for a bounded
// time, and a watch on the process's open descriptors.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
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

// fork() after every stdio stream of this process is flushed, so that
// nothing still buffered here is written a second time by the child: a
// child's exit may flush its copy of the buffers (under valgrind even
// _exit() does).
inline pid_t fork_flushed() {
  std::fflush(nullptr);
  return fork();
}

// How many times slower than a plain build this process runs: 10 under
// valgrind (its preload library is in LD_PRELOAD, also for the programs a
// test starts), 5 under the address sanitizer, else 1.  The bounds that
// tell a hung run from a slow one are scaled by it.
inline int slowdown() {
  const char *preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, "vgpreload")) return 10;
#if defined(__SANITIZE_ADDRESS__)
  return 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return 5;
#endif
#endif
  return 1;
}

// Waits for the child `pid` and returns how it ended: its exit status, or
// 128 + the signal that ended it.  Nothing when it has not ended within
// `limit` (times slowdown()); it is then killed.  For what must never
// wait, so that a fault shows as a failure instead of a hung suite.
inline std::optional<int> wait_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit * slowdown();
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

// Waits until the child `pid` has the file named `name` (its last path
// component) mapped into its memory, and stops it with SIGSTOP there: it
// has then read the file's state and not yet ended.  Returns true when it
// is stopped, false when it ended first (it is left to be waited for).
// The test sends it SIGCONT.
inline bool stop_once_mapped(pid_t pid, const std::string &name) {
  const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
  const std::string mapped = "/" + name + "\n";
  for (;;) {
    if (read_file(maps).find(mapped) != std::string::npos) break;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
      return false;
  }
  kill(pid, SIGSTOP);
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) == 0 &&
         info.si_code == CLD_STOPPED;
}

// ---- starting a built program ---------------------------------------------
// The one way the end-to-end tests start a program of the build (or any
// other) and collect how it ended, its standard output and its standard
// error.

// What to start, and with what around it.
struct program_call {
  // The program: a path, or a name of the build's programs (NV_BIN_DIR).
  std::string program;
  // Its arguments as words, or, when `shell_args` is set, as a text that
  // /bin/sh reads as the rest of the command line (quotes, redirections).
  std::vector<std::string> args;
  std::string shell_args;
  bool shell = false;
  // Its working directory ("" for this process's), and the variables set
  // for it (a value) or taken away (nothing).
  std::string dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Its standard input, and the files its standard output and error go to
  // (required); the output is read back unless `keep_out` is false, as for
  // a device.
  std::string in = "/dev/null";
  std::string out;
  std::string err;
  bool keep_out = true;
  // Its standard error goes where its standard output first goes, so that
  // `out` holds both in the order written (`err` is then not used), or is
  // appended to `err` instead of replacing it.
  bool err_with_out = false;
  bool append_err = false;
  // Runs in the child before the program starts.
  std::function<void()> in_child;
  // How long it may run before it is killed.
  std::chrono::milliseconds limit = std::chrono::minutes(2);
};

// How a program ended: its exit status, 128 + the signal that ended it, or
// -1 when it did not end in time (it was killed); what it wrote.
struct program_result {
  int status = -1;
  std::string out;
  std::string err;
};

// The path of `program`: itself when it holds a '/', else the build's.
inline std::string program_path(const std::string &program) {
#ifdef NV_BIN_DIR
  if (program.find('/') == std::string::npos) return std::string(NV_BIN_DIR) + "/" + program;
#endif
  return program;
}

// Starts `call`.  Returns the child's process id.
inline pid_t start_program(const program_call &call) {
  const std::string path = program_path(call.program);
  std::vector<std::string> words;
  if (call.shell) {
    words = {"/bin/sh", "-c", "exec " + shell_quoted(path) + " " + call.shell_args};
  } else {
    words.push_back(path);
    words.insert(words.end(), call.args.begin(), call.args.end());
  }
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork_flushed();
  if (pid != 0) return pid;
  if (!call.dir.empty() && chdir(call.dir.c_str()) != 0) _exit(126);
  const int in = open(call.in.c_str(), O_RDONLY);
  const int out = open(call.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = call.err_with_out
                      ? out
                      : open(call.err.c_str(), O_WRONLY | O_CREAT | (call.append_err ? O_APPEND : O_TRUNC),
                             0644);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    _exit(126);
  }
  for (const int fd : {in, out, err}) {
    if (fd > 2) close(fd);
  }
  for (const auto &[name, value] : call.env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  if (call.in_child) call.in_child();
  execv(argv[0], argv.data());
  _exit(127);
}

// Waits for the program `pid` that `call` started (see program_result).
inline program_result finish_program(pid_t pid, const program_call &call) {
  program_result result;
  result.status = wait_within(pid, call.limit).value_or(-1);
  if (call.keep_out) result.out = read_file(call.out);
  if (!call.err_with_out) result.err = read_file(call.err);
  return result;
}

// Starts `call` and waits for it.
inline program_result run_program(const program_call &call) {
  return finish_program(start_program(call), call);
}

// As run_program(), with the program's standard output and error
// together, as run_shell() collects a command's.
inline shell_result run_together(program_call call) {
  const TempDir output;
  call.out = output.file("output");
  call.keep_out = true;
  call.err_with_out = true;
  const program_result ended = run_program(call);
  return {ended.status, ended.out};
}

// A call of the program `program` (see program_path()) with the shell text
// `args`, NVCONFIG naming `config` when it is not empty, in `dir` when it
// is not empty.
inline program_call shell_call(const std::string &program, const std::string &args,
                               const std::string &config = "", const std::string &dir = "") {
  program_call call;
  call.program = program;
  call.shell = true;
  call.shell_args = args;
  if (!config.empty()) call.env = {{"NVCONFIG", config}};
  call.dir = dir;
  return call;
}

// As run_program(), for the shell command line `command` (a program and
// what follows it) run in `dir`, with its output into `out_path` (read
// back when it is empty: then into a file of the folder) and its standard
// error into a file of the folder.
inline program_result run_program(const std::string &dir, const std::string &command,
                                  const std::string &out_path = "") {
  program_call call;
  call.program = "/bin/sh";
  call.args = {"-c", command};
  call.dir = dir;
  call.out = out_path.empty() ? dir + "/.stdout" : out_path;
  call.err = dir + "/.stderr";
  call.keep_out = out_path.empty();
  return run_program(call);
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
