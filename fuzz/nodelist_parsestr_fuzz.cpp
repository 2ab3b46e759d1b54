// Fuzz target of the node-line parser.  The input's last bytes give the
// address asked for (zone 0 sometimes, so that the number is not compared);
// the rest is the nodelist line.  A line that parses must leave every text
// field terminated in its size, no '_' in the name, location and sysop, a
// keyword from the table and online times in the day; a line that does not
// must leave the record at its defaults.  The local zone is half an hour
// off GMT, so that the Txy flags and zone mail hours are moved.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "norvel/nodelist.h"
#include "norvel/u_ftn.h"
#include "norvel/u_time.h"

namespace {

bool terminated(const char *text, std::size_t size) { return strnlen(text, size) < size; }

bool is_online_time(const timevec &vec) {
  if (vec.count < 0 || vec.count > TIMEVEC_MAX) return false;
  for (int i = 0; i < vec.count; ++i) {
    const timevec_interval &interval = vec.intervals[static_cast<std::size_t>(i)];
    if (interval.first_day > interval.last_day || interval.last_day > 6) return false;
    if (interval.start < 0 || interval.start > 1440 || interval.end < 0 || interval.end > 1440) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  ftn_addr address{};
  address.zone = input.ConsumeIntegralInRange<std::int32_t>(0, 7);
  address.net = input.ConsumeIntegralInRange<std::int32_t>(0, FTN_COMPONENT_MAX);
  address.node = input.ConsumeIntegralInRange<std::int32_t>(0, FTN_COMPONENT_MAX);
  address.point = input.ConsumeBool() ? 0 : input.ConsumeIntegralInRange<std::int32_t>(0, 99);
  std::tm moment{};
  moment.tm_wday = input.ConsumeIntegralInRange(0, 6);
  moment.tm_hour = input.ConsumeIntegralInRange(0, 23);
  const std::vector<char> rest = input.ConsumeRemainingBytes<char>();
  const auto line = fuzz::c_text({rest.data(), rest.size()});

  node_record node;
  nodelist_initnode(&node, address);
  const int result = nodelist_parsestr(&node, line.get());
  FUZZ_CHECK(result == 0 || result == -1);
  FUZZ_CHECK(ftn_addrcomp(node.address, address) == 0);
  FUZZ_CHECK(terminated(node.name, sizeof node.name) &&
             terminated(node.location, sizeof node.location) &&
             terminated(node.sysop, sizeof node.sysop) &&
             terminated(node.phone, sizeof node.phone) &&
             terminated(node.flags, sizeof node.flags));

  if (result != 0) {
    for (const char *text : {node.name, node.location, node.sysop, node.phone}) {
      FUZZ_CHECK(std::strcmp(text, "<none>") == 0);
    }
    FUZZ_CHECK(node.flags[0] == '\0' && !timevec_isset(&node.worktime));
    return 0;
  }
  FUZZ_CHECK(node.keyword >= NL_KEYWORD_NODE && node.keyword <= NL_KEYWORD_POINT);
  FUZZ_CHECK(node.speed >= 0);
  for (const char *text : {node.name, node.location, node.sysop}) {
    FUZZ_CHECK(std::strchr(text, '_') == nullptr);
  }
  FUZZ_CHECK(is_online_time(node.worktime));
  const bool cm = nodelist_checkflag(node.flags, "CM") == 0;
  FUZZ_CHECK(!cm || (node.worktime.count == 1 && node.worktime.intervals[0].start == 0 &&
                     node.worktime.intervals[0].end == 1440));

  const int online = timevec_check(&node.worktime, &moment);
  FUZZ_CHECK(online == 0 || online == 1);
  FUZZ_CHECK(!cm || online == 0);
  return 0;
}
