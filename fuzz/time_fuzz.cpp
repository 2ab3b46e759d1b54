// Fuzz target of the time strings: the range-text checks and the
// formatters.  The input's last bytes give a moment (any 64-bit time), a
// number of seconds, a buffer size and a local time of day; the rest is a
// list of range texts, a NUL byte and a strftime() format.  Every text is
// written into a heap buffer of exactly the size the formatter is given,
// so that a write past it is seen, and must end inside it.  A list of one
// range must give what the range gives alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "norvel/u_time.h"

namespace {

// A formatter's buffer of exactly `size` bytes.
class exact_buffer {
 public:
  explicit exact_buffer(std::size_t size) : size_(size), bytes_(std::make_unique<char[]>(size)) {}
  char *get() const { return bytes_.get(); }
  // True when the text written ends inside the buffer.
  bool terminated() const { return strnlen(bytes_.get(), size_) < size_; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto moment = static_cast<std::time_t>(input.ConsumeIntegral<std::int64_t>());
  const int seconds = input.ConsumeIntegral<int>();
  const std::size_t buffer_size = input.ConsumeIntegralInRange<std::size_t>(1, 64);
  std::tm now{};
  now.tm_wday = input.ConsumeIntegralInRange(0, 6);
  now.tm_hour = input.ConsumeIntegralInRange(0, 23);
  now.tm_min = input.ConsumeIntegralInRange(0, 59);
  const std::vector<char> rest = input.ConsumeRemainingBytes<char>();
  const auto [list_bytes, format_bytes] = fuzz::split_at_nul({rest.data(), rest.size()});
  const auto list = fuzz::c_text(list_bytes);
  const auto format = fuzz::c_text(format_bytes);

  const int listed = time_checkintervals(list.get(), &now);
  FUZZ_CHECK(listed >= -1 && listed <= 1);
  if (std::strchr(list.get(), ',') == nullptr) FUZZ_CHECK(listed == time_check(list.get(), &now));

  const exact_buffer formatted(buffer_size);
  time_string_format(formatted.get(), buffer_size, format.get(), moment);
  FUZZ_CHECK(formatted.terminated());
  const exact_buffer ctime_text(buffer_size);
  time_string_ctime(ctime_text.get(), buffer_size, moment);
  FUZZ_CHECK(ctime_text.terminated());
  const exact_buffer stamp(17 + buffer_size % 8);
  time_string_nv_log(stamp.get(), 17 + buffer_size % 8, moment);
  FUZZ_CHECK(stamp.terminated());
  const exact_buffer msgdate(20);
  time_string_msgdate(msgdate.get(), moment);
  FUZZ_CHECK(msgdate.terminated());
  const exact_buffer offset(6);
  time_string_gmtoffset(offset.get());
  FUZZ_CHECK(offset.terminated());
  const exact_buffer duration(9);
  time_string_duration(duration.get(), seconds);
  FUZZ_CHECK(duration.terminated());
  const exact_buffer elapsed(11);
  time_string_elapsed(elapsed.get(), seconds);
  FUZZ_CHECK(elapsed.terminated());
  (void)time_gmtoffset_at(moment);
  return 0;
}
