// Helpers shared by the fuzz targets: texts cut from the input in buffers of
// their exact size, a quiet log, a private temporary folder, and a guard
// that keeps every file an input names inside that folder.
//
// Every target starts the same way (LLVMFuzzerInitialize() is defined
// here): the log goes to /dev/null (see quiet_log()) and the local time
// zone is half an hour off GMT, "NST+3:30", so that whatever moves times
// between GMT and local time works on minutes that are not whole hours.
#ifndef NORVEL_FUZZ_FUZZ_SUPPORT_H
#define NORVEL_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The entry points that libFuzzer calls: the target's test of one input
// (0, or -1 for an input not to keep), and the set-up before the first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace fuzz {

// Reports a property of the surface that an input broke, on standard error
// with the condition and its place, and aborts, which the fuzzer takes for
// a crash and keeps the input of.
[[noreturn]] void check_failed(const char *condition, const char *file, int line);

// A NUL-terminated copy of `bytes` up to its first NUL byte, in a heap
// block of exactly that length plus one, so that AddressSanitizer sees a
// read past the terminator.
std::unique_ptr<char[]> c_text(std::string_view bytes);

// `bytes` cut at its first NUL byte: the part before it, and the rest after
// it (empty when there is none).
std::pair<std::string_view, std::string_view> split_at_nul(std::string_view bytes);

// The input as a string_view.
inline std::string_view as_text(const std::uint8_t *data, std::size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

// Sends the log to /dev/null, so that messages cost little and show nothing,
// and forgets a debug file and level that an input set.  Called before the
// first input and after every input that may move the log.
void quiet_log();

// The target's temporary folder, made on first use under $TMPDIR (or /tmp)
// and removed with its contents when the target exits.
const std::string &temp_folder();

// The path of `name` inside the temporary folder.
std::string temp_path(std::string_view name);

// Removes every file of the temporary folder but `keep`.
void clear_temp_folder(std::string_view keep = {});

// Replaces the content of `path` with `bytes`; aborts when it cannot.
void write_file(const std::string &path, std::string_view bytes);

// The whole content of `path`, or "" when it cannot be read.
std::string read_file(const std::string &path);

// While an object lives, the working directory is the temporary folder and
// fopen() refuses, with EACCES, every path that is absolute (but
// "/dev/null") or climbs out with "..": an input may name any file, and
// none outside the folder is read, made or written.  A crash meanwhile
// writes its input under an -artifact_prefix that is relative to the
// folder; fuzz/run gives an absolute one.
class confined_opens {
 public:
  confined_opens();
  ~confined_opens();
  confined_opens(const confined_opens &) = delete;
  confined_opens &operator=(const confined_opens &) = delete;

 private:
  int home_;  // the working directory before
};

}  // namespace fuzz

// Checks a property of the surface under test (see check_failed()).
#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::fuzz::check_failed(#condition, __FILE__, __LINE__))

#endif  // NORVEL_FUZZ_FUZZ_SUPPORT_H
