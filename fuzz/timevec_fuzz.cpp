// Fuzz target of the work-time lists: timevec_parse(), its text form and
// its check.  The input's last bytes give a weekday (some out of range) and
// a time of day; the rest is a list of items such as 'Wk09:00-18:00'.  The
// vector must hold at most its ten intervals with days in the week, equal
// what parsing the items one by one gives, be written within 16 bytes an
// interval into a buffer of exactly that size, and be checked with a
// result that agrees with timevec_isnow().
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "norvel/u_time.h"

namespace {

bool same_vector(const timevec &a, const timevec &b) {
  if (a.count != b.count) return false;
  for (std::size_t i = 0; i < static_cast<std::size_t>(a.count); ++i) {
    const timevec_interval &x = a.intervals[i];
    const timevec_interval &y = b.intervals[i];
    if (x.first_day != y.first_day || x.last_day != y.last_day || x.start != y.start ||
        x.end != y.end) {
      return false;
    }
  }
  return true;
}

// Parses the items of `list` one by one, as the list's rule says.
int parse_by_items(timevec *vec, const char *list) {
  int result = 0;
  std::string items(list);
  for (std::size_t start = 0; start <= items.size();) {
    std::size_t end = items.find(',', start);
    if (end == std::string::npos) end = items.size();
    if (end > start && timevec_parse_item(vec, items.substr(start, end - start).c_str()) != 0) {
      result = -1;
    }
    start = end + 1;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::tm now{};
  now.tm_wday = input.ConsumeIntegralInRange(-1, 7);
  now.tm_hour = input.ConsumeIntegralInRange(0, 23);
  now.tm_min = input.ConsumeIntegralInRange(0, 59);
  const std::vector<char> rest = input.ConsumeRemainingBytes<char>();
  const auto list = fuzz::c_text({rest.data(), rest.size()});

  timevec vec;
  const int result = timevec_parse(&vec, list.get());
  FUZZ_CHECK(result == 0 || result == -1);
  FUZZ_CHECK(vec.count >= 0 && vec.count <= TIMEVEC_MAX);
  for (std::size_t i = 0; i < static_cast<std::size_t>(vec.count); ++i) {
    FUZZ_CHECK(vec.intervals[i].first_day <= vec.intervals[i].last_day &&
               vec.intervals[i].last_day <= 6);
  }
  FUZZ_CHECK(timevec_isset(&vec) == (vec.count > 0));

  timevec by_items;
  FUZZ_CHECK(parse_by_items(&by_items, list.get()) == result);
  FUZZ_CHECK(same_vector(vec, by_items));

  const std::size_t text_size = 16 * static_cast<std::size_t>(vec.count) + 1;
  const auto text = std::make_unique<char[]>(text_size);
  timevec_string(text.get(), &vec);
  FUZZ_CHECK(strnlen(text.get(), text_size) < text_size);

  const int checked = timevec_check(&vec, &now);
  FUZZ_CHECK(now.tm_wday >= 0 && now.tm_wday <= 6 ? checked == 0 || checked == 1 : checked == -1);
  FUZZ_CHECK(timevec_isnow(&vec, &now) == (checked == 0 ? 1 : 0));
  FUZZ_CHECK(vec.count > 0 || checked != 0);
  return 0;
}
