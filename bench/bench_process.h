// What the whole-process benchmarks share: a scratch directory and the
// timed run of a program.
#ifndef NORVEL_BENCH_BENCH_PROCESS_H
#define NORVEL_BENCH_BENCH_PROCESS_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace bench {

// A scratch directory under $TMPDIR (or /tmp), removed at exit.
inline const std::string &work_dir() {
  // The name is also kept where the exit handler finds it after the
  // string has been destroyed.
  static char removed_at_exit[4096];
  static const std::string dir = [] {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/norvel-bench-XXXXXX";
    if (templ.size() >= sizeof removed_at_exit || !mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    templ.copy(removed_at_exit, templ.size());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed_at_exit, ec);
    });
    return templ;
  }();
  return dir;
}

// Runs a program to its end with standard output discarded, `extra_env`
// added to the environment, and returns its time in seconds; exits the
// benchmark when it fails.
inline double run(const std::vector<std::string> &args,
                  const std::vector<std::string> &extra_env = {}) {
  std::vector<std::string> env_text(extra_env);
  for (char **e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char *> argv, envp;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto &e : env_text) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto stop = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace bench

#endif  // NORVEL_BENCH_BENCH_PROCESS_H
