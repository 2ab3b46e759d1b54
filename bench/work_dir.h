// The benchmarks' scratch directory.
#ifndef NORVEL_BENCH_WORK_DIR_H
#define NORVEL_BENCH_WORK_DIR_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace bench {

// A directory made under $TMPDIR (or /tmp) that is removed with its
// contents when the object is destroyed.
class scratch_dir {
 public:
  scratch_dir() {
    const char *base = std::getenv("TMPDIR");
    path_ = std::string(base && *base ? base : "/tmp") + "/norvel-bench-XXXXXX";
    if (!mkdtemp(path_.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
  }
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The benchmark's scratch directory, made on the first call and removed at
// exit.
inline const std::string &work_dir() {
  static const scratch_dir dir;
  return dir.path();
}

}  // namespace bench

#endif  // NORVEL_BENCH_WORK_DIR_H
