// The timed run of a program, for the whole-process benchmarks.
#ifndef NORVEL_BENCH_BENCH_PROCESS_H
#define NORVEL_BENCH_BENCH_PROCESS_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace bench {

// Runs a program to its end with standard output discarded (or written
// to `output`), standard input read from `input` when that is not empty,
// `extra_env` added to the environment, and returns its time in seconds;
// exits the benchmark when it fails.
inline double run(const std::vector<std::string> &args,
                  const std::vector<std::string> &extra_env = {}, const std::string &input = "",
                  const std::string &output = "/dev/null") {
  std::vector<std::string> env_text(extra_env);
  for (char **e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char *> argv, envp;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto &e : env_text) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);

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

// Runs a program under `probe` (rss_probe), which writes its peak resident
// set in KiB to `out`, and returns that figure; exits the benchmark when
// there is none.
inline double peak_rss_kib(const std::string &probe, const std::string &out,
                           const std::vector<std::string> &args,
                           const std::vector<std::string> &extra_env = {}) {
  std::vector<std::string> probed{probe, out};
  probed.insert(probed.end(), args.begin(), args.end());
  run(probed, extra_env);
  std::FILE *in = std::fopen(out.c_str(), "r");
  long kib = 0;
  if (!in || std::fscanf(in, "%ld", &kib) != 1) {
    std::fprintf(stderr, "no figure from rss_probe\n");
    std::exit(1);
  }
  std::fclose(in);
  return static_cast<double>(kib);
}

// Writes the configuration `config` that names the nodelist `name` of the
// directory `directory` under the mask 2:5020/*, with its log there too.
inline void write_config(const std::string &config, const std::string &directory, const std::string &name) {
  std::FILE *conf = std::fopen(config.c_str(), "w");
  if (!conf) {
    std::perror(config.c_str());
    std::exit(1);
  }
  std::fprintf(conf, "nodelist_directory %s/\nlog_file %s/nv-log\nnodelist %s 2:5020/*\n", directory.c_str(),
               directory.c_str(), name.c_str());
  std::fclose(conf);
}

}  // namespace bench

#endif  // NORVEL_BENCH_BENCH_PROCESS_H
