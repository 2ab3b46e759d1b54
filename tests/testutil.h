// Shared helpers for the tests: a scoped temporary directory, whole-file
// reading and writing, and running a shell command.
#ifndef NORVEL_TESTS_TESTUTIL_H
#define NORVEL_TESTS_TESTUTIL_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

// True when the file exists.
inline bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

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

}  // namespace testutil

#endif  // NORVEL_TESTS_TESTUTIL_H
