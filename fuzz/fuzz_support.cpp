// Helpers shared by the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "norvel/logger.h"

namespace fuzz {

namespace {

constexpr char kNullDevice[] = "/dev/null";

bool opens_confined = false;

// A folder made by mkdtemp(), removed with its contents when the object
// goes away (at exit, for the one below).
struct scoped_folder {
  std::string path;
  ~scoped_folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// True when a path component of `path` is "..".
bool climbs_up(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

using fopen_call = std::FILE *(*)(const char *, const char *);

// The system's fopen() or fopen64() (`which`) for `path`, unless the guard
// refuses the path: null with errno EACCES then.
std::FILE *guarded_open(const char *which, fopen_call *real, const char *path, const char *mode) {
  if (!*real) *real = reinterpret_cast<fopen_call>(dlsym(RTLD_NEXT, which));
  if (opens_confined && std::strcmp(path, kNullDevice) != 0 &&
      (path[0] == '/' || climbs_up(path))) {
    errno = EACCES;
    return nullptr;
  }
  return (*real)(path, mode);
}

}  // namespace

void check_failed(const char *condition, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

std::unique_ptr<char[]> c_text(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  auto text = std::make_unique<char[]>(bytes.size() + 1);
  bytes.copy(text.get(), bytes.size());
  return text;
}

std::pair<std::string_view, std::string_view> split_at_nul(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos) return {bytes, {}};
  return {bytes.substr(0, nul), bytes.substr(nul + 1)};
}

void quiet_log() {
  if (log_reopen(kNullDevice, nullptr, nullptr) != 0) std::abort();
  if (debug_isopen()) (void)debug_close();
  debug_setlevel(0);
  debug_setfilename("nv-debug");
}

const std::string &temp_folder() {
  static const scoped_folder folder{[] {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/norvel-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return templ;
  }()};
  return folder.path;
}

std::string temp_path(std::string_view name) {
  std::string path = temp_folder();
  path += '/';
  path += name;
  return path;
}

void clear_temp_folder(std::string_view keep) {
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(temp_folder(), ec)) {
    if (entry.path().filename() != keep) std::filesystem::remove_all(entry.path(), ec);
  }
}

void write_file(const std::string &path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) std::abort();
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

confined_opens::confined_opens() : home_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (home_ < 0 || chdir(temp_folder().c_str()) != 0) {
    std::perror("confined_opens");
    std::abort();
  }
  opens_confined = true;
}

confined_opens::~confined_opens() {
  opens_confined = false;
  if (fchdir(home_) != 0) std::abort();
  close(home_);
}

}  // namespace fuzz

// The guard sits in front of the C library's fopen(): these definitions in
// the program take the place of the library's (and of the sanitizer's
// interception of them) and call the library's once the path is mapped.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  setenv("TZ", "NST+3:30", 1);
  tzset();
  fuzz::quiet_log();
  return 0;
}

extern "C" std::FILE *fopen(const char *path, const char *mode) {
  static fuzz::fopen_call real = nullptr;
  return fuzz::guarded_open("fopen", &real, path, mode);
}

extern "C" std::FILE *fopen64(const char *path, const char *mode) {
  static fuzz::fopen_call real = nullptr;
  return fuzz::guarded_open("fopen64", &real, path, mode);
}
