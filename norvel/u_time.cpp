// Time strings and work-time intervals.
#include "norvel/u_time.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "norvel/logger.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/u_time"

namespace {

// Month abbreviations of the text stamps, fixed rather than the locale's.
constexpr std::array<const char *, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::time_t moment_or_now(std::time_t moment) { return moment ? moment : std::time(nullptr); }

// Breaks `t` down into local time.  Unlike localtime(), localtime_r() need
// not read TZ on every call, so the zone is read afresh here: a TZ set after
// the start takes effect at once.  False when `t` cannot be broken down.
bool break_down_local(std::time_t t, std::tm *tm) {
  tzset();
  return localtime_r(&t, tm) != nullptr;
}

// The local time of `moment`; all fields 0 when it cannot be broken down.
std::tm local_time(std::time_t moment) {
  std::tm tm{};
  if (!break_down_local(moment_or_now(moment), &tm)) tm = std::tm{};
  return tm;
}

// Formats into `size` bytes of `buf`, cutting what does not fit.
__attribute__((format(printf, 3, 4))) void format_cut(char *buf, std::size_t size,
                                                      const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, size, format, args);
  va_end(args);
}

const char *month_name(const std::tm &tm) { return kMonths[static_cast<unsigned>(tm.tm_mon) % 12]; }

// ---- day prefixes and ranges ----

// The time vector's day (0 = Monday) of each tm_wday (0 = Sunday).
constexpr std::array<std::uint32_t, 7> kVectorDay = {6, 0, 1, 2, 3, 4, 5};

struct day_prefix {
  std::string_view text;
  std::uint32_t first_day;  // vector days, 0 = Monday
  std::uint32_t last_day;
};

// Tried in this order, the first match winning.
constexpr std::array<day_prefix, 10> kDayPrefixes = {{
    {"Sun", 6, 6},
    {"Mon", 0, 0},
    {"Tue", 1, 1},
    {"Wed", 2, 2},
    {"Thu", 3, 3},
    {"Fri", 4, 4},
    {"Sat", 5, 5},
    {"Any", 0, 6},
    {"Wk", 0, 4},
    {"We", 5, 6},
}};

// A range text without a prefix applies to every day.
constexpr day_prefix kNoPrefix = {"", 0, 6};

// True when no prefix is hidden behind an earlier one that begins it.
constexpr bool every_prefix_reachable() {
  for (std::size_t i = 0; i < kDayPrefixes.size(); ++i)
    for (std::size_t j = i + 1; j < kDayPrefixes.size(); ++j)
      if (kDayPrefixes[j].text.starts_with(kDayPrefixes[i].text)) return false;
  return true;
}
static_assert(every_prefix_reachable(), "a day prefix is shadowed by an earlier one");
static_assert(std::all_of(kDayPrefixes.begin(), kDayPrefixes.end(), [](const day_prefix &p) {
  return !p.text.empty() && p.first_day <= p.last_day && p.last_day <= 6;
}));

const day_prefix &find_day_prefix(const char *text) {
  for (const day_prefix &prefix : kDayPrefixes)
    if (strncasecmp(text, prefix.text.data(), prefix.text.size()) == 0) return prefix;
  return kNoPrefix;
}

// True when the tm_wday `wday` is one of the prefix's days.  A weekday
// outside 0 to 6 is no particular day: only an every-day prefix holds it.
bool prefix_holds_weekday(const day_prefix &prefix, int wday) {
  if (wday < 0 || wday > 6) return prefix.first_day == 0 && prefix.last_day == 6;
  const std::uint32_t day = kVectorDay[static_cast<std::size_t>(wday)];
  return prefix.first_day <= day && day <= prefix.last_day;
}

// The range "hh:mm-hh:mm" of a range text.
struct clock_range {
  int start_hour = 0;
  int start_minute = 0;
  int end_hour = 0;
  int end_minute = 0;

  std::int64_t start() const { return start_hour * 60 + start_minute; }
  std::int64_t end() const { return end_hour * 60 + end_minute; }
};

// Reads the range at `text`.  False unless all four numbers are there.
bool scan_range(const char *text, clock_range &range) {
  return std::sscanf(text, "%2d:%2d-%2d:%2d", &range.start_hour, &range.start_minute,
                     &range.end_hour, &range.end_minute) == 4;
}

// True when the minute `now` lies in start..end, both included; an end not
// after the start wraps past midnight.
bool range_holds(std::int64_t start, std::int64_t end, std::int64_t now) {
  if (end > start) return start <= now && now <= end;
  return now >= start || now <= end;
}

std::int64_t minute_of_day(const std::tm &tm) {
  return static_cast<std::int64_t>(tm.tm_hour) * 60 + tm.tm_min;
}

// Calls `visit` with each non-empty item of the comma-separated `list` in
// turn, as long as it returns true.
template <typename Visit>
void for_each_item(const char *list, Visit visit) {
  std::string items(list);
  std::size_t pos = 0;
  while (pos < items.size()) {
    const std::size_t comma = std::min(items.find(',', pos), items.size());
    if (comma > pos) {
      if (comma < items.size()) items[comma] = '\0';
      if (!visit(items.c_str() + pos)) return;
    }
    pos = comma + 1;
  }
}

// The intervals in use (a count out of range is clamped).
std::span<const timevec_interval> in_use(const timevec &vec) {
  const auto used = static_cast<std::size_t>(std::clamp(vec.count, 0, TIMEVEC_MAX));
  return {vec.intervals.data(), used};
}

// ---- ages ----

struct age_text {
  int below;           // the row holds the seconds below this
  const char *format;  // with seconds / divisor
  int divisor;
};

constexpr std::array<age_text, 10> kAgeTexts = {{
    {0, "error", 1},
    {1, "up-to-date", 1},
    {2, "1 second", 1},
    {60, "%d seconds", 1},
    {120, "1 minute", 1},
    {3600, "%d minutes", 60},
    {7200, "1 hour", 1},
    {86400, "%d hours", 3600},
    {172800, "1 day", 1},
    {86313600, "%d days", 86400},  // up to 998 days
}};
// From 86313600 seconds on: years of 366 days.
constexpr age_text kAgeYears = {INT_MAX, "%d years", 31622400};

static_assert(std::is_sorted(kAgeTexts.begin(), kAgeTexts.end(),
                             [](const age_text &a, const age_text &b) {
                               return a.below < b.below;
                             }));
static_assert((kAgeTexts.back().below - 1) / kAgeTexts.back().divisor == 998);

}  // namespace

// ---- timers and moments ---------------------------------------------------

int time_settimer(std::time_t &timer, int seconds) {
  timer = std::time(nullptr) + seconds;
  return 0;
}

int time_expired(std::time_t timer) { return timer > 0 && std::time(nullptr) >= timer ? 1 : 0; }

int time_elapsed(std::time_t moment) {
  if (moment <= 0) return 0;
  const std::time_t now = std::time(nullptr);
  if (moment >= now) return 0;
  return static_cast<int>(std::min<std::time_t>(now - moment, INT_MAX));
}

// ---- text forms -------------------------------------------------------------

char *time_string_format(char *buf, std::size_t size, const char *format, std::time_t moment) {
  if (size == 0) return buf;
  std::tm tm{};
  if (!break_down_local(moment_or_now(moment), &tm) || std::strftime(buf, size, format, &tm) == 0)
    strnxcpy(buf, "invalid format", size);
  return buf;
}

char *time_string_ctime(char *buf, std::size_t size, std::time_t moment) {
  const std::time_t t = moment_or_now(moment);
  char text[64];  // ctime_r needs at least 26 bytes
  tzset();         // as break_down_local()
  if (!ctime_r(&t, text)) text[0] = '\0';
  strnxcpy(buf, text, size);
  string_chomp(buf);
  return buf;
}

char *time_string_nv_log(char *buf, std::size_t size, std::time_t moment) {
  NV_ASSERT(size > 16);
  const std::tm tm = local_time(moment);
  format_cut(buf, size, "%3s %02d %02d:%02d:%02d", month_name(tm), tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
  return buf;
}

char *time_string_msgdate(char *buf, std::time_t moment) {
  const std::tm tm = local_time(moment);
  const int year = tm.tm_year >= 100 ? tm.tm_year % 100 : tm.tm_year;
  format_cut(buf, 20, "%02d %3s %02d  %02d:%02d:%02d", tm.tm_mday, month_name(tm), year, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
  return buf;
}

char *time_string_gmtoffset(char *buf) {
  const long offset = time_gmtoffset();
  const long magnitude = offset < 0 ? -offset : offset;
  format_cut(buf, 6, "%c%02ld%02ld", offset > 0 ? '+' : '-', magnitude / 60, magnitude % 60);
  return buf;
}

char *time_string_duration(char *buf, int seconds) {
  constexpr std::size_t kSize = 9;
  if (seconds > -3600 && seconds < 3600) {
    format_cut(buf, kSize, "%02d:%02d", seconds / 60, seconds % 60);
    return buf;
  }
  const int hours = seconds > 359999 ? 99 : seconds / 3600;
  format_cut(buf, kSize, "%02d:%02d:%02d", hours, seconds / 60 % 60, seconds % 60);
  return buf;
}

char *time_string_elapsed(char *buf, int seconds) {
  constexpr std::size_t kSize = 11;
  const age_text *row = &kAgeYears;
  for (const age_text &candidate : kAgeTexts) {
    if (seconds < candidate.below) {
      row = &candidate;
      break;
    }
  }
  format_cut(buf, kSize, row->format, seconds / row->divisor);
  return buf;
}

// ---- zone offset --------------------------------------------------------------

long time_gmtoffset() { return time_gmtoffset_at(0); }

long time_gmtoffset_at(std::time_t moment) {
  const std::time_t t = moment_or_now(moment);
  std::tm local{};
  std::tm gmt{};
  if (!break_down_local(t, &local) || !gmtime_r(&t, &gmt)) return 0;
  // The days differ by one at most, except across New Year, where the day
  // of the year jumps back to 0.
  const int days = gmt.tm_yday - local.tm_yday;
  const long day_hours = days >= 2 ? -24 : days <= -2 ? 24 : 24L * days;
  return (day_hours + gmt.tm_hour - local.tm_hour) * 60 + gmt.tm_min - local.tm_min;
}

// ---- range texts -------------------------------------------------------------

int time_check(const char *text, const std::tm *tm) {
  NV_ASSERT(text);
  NV_ASSERT(tm);
  if (!*text) return 1;
  const day_prefix &prefix = find_day_prefix(text);
  if (!prefix_holds_weekday(prefix, tm->tm_wday)) return 1;
  const char *range_text = text + prefix.text.size();
  if (!*range_text) return 0;  // a bare day prefix: the whole day

  clock_range range;
  if (!scan_range(range_text, range)) return -1;
  const bool holds = range_holds(range.start(), range.end(), minute_of_day(*tm));
  debug_write(D_INFO, "checktime: is %02d:%02d between %02d:%02d and %02d:%02d? %s!", tm->tm_hour,
              tm->tm_min, range.start_hour, range.start_minute, range.end_hour, range.end_minute,
              holds ? "Yes" : "No");
  return holds ? 0 : 1;
}

int time_checkintervals(const char *list, const std::tm *tm) {
  NV_ASSERT(list);
  NV_ASSERT(tm);
  int result = 1;
  for_each_item(list, [&](const char *item) {
    result = time_check(item, tm);
    return result == 1;
  });
  return result;
}

// ---- time vectors ------------------------------------------------------------

int timevec_add(timevec *vec, std::uint32_t first_day, std::uint32_t last_day, std::int64_t start,
                std::int64_t end) {
  const std::span<const timevec_interval> intervals = in_use(*vec);
  for (const timevec_interval &interval : intervals) {
    if (interval.first_day <= first_day && interval.last_day >= last_day &&
        interval.start == start && interval.end == end)
      return 0;
  }
  const std::size_t used = intervals.size();
  if (used >= static_cast<std::size_t>(TIMEVEC_MAX)) return -1;
  vec->intervals[used] = {first_day, last_day, start, end};
  vec->count = static_cast<std::int32_t>(used + 1);
  return 0;
}

int timevec_parse_item(timevec *vec, const char *text) {
  const day_prefix &prefix = find_day_prefix(text);
  clock_range range;
  if (!scan_range(text + prefix.text.size(), range)) return -1;
  if (range.start() == range.end()) return -1;
  // A full vector drops the item; the item itself was valid.
  (void)timevec_add(vec, prefix.first_day, prefix.last_day, range.start(), range.end());
  return 0;
}

int timevec_parse(timevec *vec, const char *list) {
  int result = 0;
  for_each_item(list, [&](const char *item) {
    if (timevec_parse_item(vec, item) != 0) result = -1;
    return true;
  });
  return result;
}

int timevec_check(const timevec *vec, const std::tm *tm) {
  if (tm->tm_wday < 0 || tm->tm_wday > 6) {
    log_write("timevec_check: error 'tm->tm_wday' is out of range");
    return -1;
  }
  if (!timevec_isset(vec)) return 1;
  const std::uint32_t day = kVectorDay[static_cast<std::size_t>(tm->tm_wday)];
  const std::int64_t now = minute_of_day(*tm);
  for (const timevec_interval &interval : in_use(*vec)) {
    if (interval.first_day <= day && day <= interval.last_day &&
        range_holds(interval.start, interval.end, now))
      return 0;
  }
  return 1;
}

int timevec_isnow(const timevec *vec, const std::tm *tm) {
  return timevec_check(vec, tm) == 0 ? 1 : 0;
}

char *timevec_string(char *buf, const timevec *vec) {
  const std::span<const timevec_interval> intervals = in_use(*vec);
  std::string text;
  for (const timevec_interval &interval : intervals) {
    const auto start_hour = static_cast<long long>(interval.start / 60);
    const auto start_minute = static_cast<long long>(interval.start % 60);
    const auto end_hour = static_cast<long long>(interval.end / 60);
    const auto end_minute = static_cast<long long>(interval.end % 60);
    char item[128];  // room for any numbers
    if (interval.first_day == 0 && interval.last_day == 6)
      std::snprintf(item, sizeof item, "%02lld:%02lld-%02lld:%02lld,", start_hour, start_minute,
                    end_hour, end_minute);
    else if (interval.first_day == interval.last_day)
      std::snprintf(item, sizeof item, "%u.%02lld:%02lld-%02lld:%02lld,", interval.first_day,
                    start_hour, start_minute, end_hour, end_minute);
    else
      std::snprintf(item, sizeof item, "%u.%02lld:%02lld-%u.%02lld:%02lld,", interval.first_day,
                    start_hour, start_minute, interval.last_day, end_hour, end_minute);
    text += item;
  }
  if (!text.empty()) text.pop_back();  // the final comma

  // 16 characters hold any interval within the day's minutes and the week's
  // days; longer numbers are cut rather than run past the caller's buffer.
  const std::size_t room = 16 * intervals.size();
  const std::size_t length = std::min(text.size(), room);
  std::memcpy(buf, text.data(), length);
  buf[length] = '\0';
  return buf;
}

bool timevec_isset(const timevec *vec) { return vec->count != 0; }

std::string_view timevec_dayprefix(std::uint32_t first_day, std::uint32_t last_day) {
  if (first_day == kNoPrefix.first_day && last_day == kNoPrefix.last_day) return kNoPrefix.text;
  for (const day_prefix &prefix : kDayPrefixes)
    if (prefix.first_day == first_day && prefix.last_day == last_day) return prefix.text;
  return {};
}
