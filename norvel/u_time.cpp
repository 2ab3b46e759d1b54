// Time strings and work-time intervals.
#include "norvel/u_time.h"

#include <array>
#include <cstdio>

#include "norvel/logger.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/u_time"

namespace {

// Month abbreviations of the text stamps, fixed rather than the locale's.
constexpr std::array<const char *, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::time_t moment_or_now(std::time_t moment) { return moment ? moment : std::time(nullptr); }

}  // namespace

char *time_string_ctime(char *buf, std::size_t size, std::time_t moment) {
  const std::time_t t = moment_or_now(moment);
  char text[64];  // ctime_r needs at least 26 bytes
  if (!ctime_r(&t, text)) text[0] = '\0';
  strnxcpy(buf, text, size);
  string_chomp(buf);
  return buf;
}

char *time_string_nv_log(char *buf, std::size_t size, std::time_t moment) {
  NV_ASSERT(size > 16);
  const std::time_t t = moment_or_now(moment);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::snprintf(buf, size, "%3s %02d %02d:%02d:%02d", kMonths[static_cast<unsigned>(tm.tm_mon) % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
