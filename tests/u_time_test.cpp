#include "norvel/u_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/logger.h"
#include "tests/testutil.h"

namespace {

using testutil::ScopedZone;

constexpr const char *kGreenwich = "UTC0";
constexpr const char *kEast3 = "EAST-3";  // POSIX zones count west as positive
constexpr const char *kWest3 = "WEST+3";

constexpr std::time_t kNewYear2024 = 1704067200;    // 2024-01-01 00:00:00 GMT, a Monday
constexpr std::time_t kFriday = 1704459845;         // 2024-01-05 13:04:05 GMT
constexpr std::time_t kNewYear2025 = 1735689600;    // 2025-01-01 00:00:00 GMT
constexpr std::time_t kLastSecond1999 = 946684799;  // 1999-12-31 23:59:59 GMT
constexpr std::time_t kMidsummer2024 = 1719835200;  // 2024-07-01 12:00:00 GMT

enum { SUN, MON, TUE, WED, THU, FRI, SAT };  // tm_wday

std::tm at(int wday, int hour, int minute) {
  std::tm tm{};
  tm.tm_wday = wday;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return tm;
}

using interval = std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::int64_t>;

std::vector<interval> intervals_of(const timevec &vec) {
  std::vector<interval> out;
  for (int i = 0; i < vec.count; ++i) {
    const timevec_interval &iv = vec.intervals[static_cast<std::size_t>(i)];
    out.emplace_back(iv.first_day, iv.last_day, iv.start, iv.end);
  }
  return out;
}

timevec parsed(const char *list) {
  timevec vec;
  EXPECT_EQ(timevec_parse(&vec, list), 0) << list;
  return vec;
}

std::string vector_text(const timevec &vec) {
  char buf[TIMEVEC_STRING_SIZE];
  return timevec_string(buf, &vec);
}

std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

constexpr const char *kAssertion =
    "assertion failed: file: norvel/u_time, line: [0-9]+, function: ";

}  // namespace

// ---- timers ------------------------------------------------------------------

TEST(TimeTimers, SetExpireAndElapse) {
  const std::time_t before = std::time(nullptr);
  std::time_t timer = 0;
  EXPECT_EQ(time_settimer(timer, 3600), 0);
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(timer, before + 3600);
  EXPECT_LE(timer, after + 3600);
  EXPECT_EQ(time_expired(timer), 0);

  EXPECT_EQ(time_settimer(timer, 0), 0);
  EXPECT_EQ(time_expired(timer), 1) << "a timer expires at its moment";
  EXPECT_EQ(time_expired(before - 1), 1);
  EXPECT_EQ(time_expired(0), 0) << "an unset timer never expires";
  EXPECT_EQ(time_expired(-5), 0);

  const int elapsed = time_elapsed(before - 100);
  EXPECT_GE(elapsed, 100);
  EXPECT_LE(elapsed, 100 + (std::time(nullptr) - before));
  EXPECT_EQ(time_elapsed(0), 0);
  EXPECT_EQ(time_elapsed(-100), 0);
  EXPECT_EQ(time_elapsed(after + 3600), 0) << "a moment in the future";
}

// ---- text forms ----------------------------------------------------------------

TEST(TimeStrings, StampsFollowTheLocalZone) {
  struct Case {
    const char *zone;
    std::time_t moment;
    const char *nv_log;
    const char *msgdate;
    const char *ctime;
  };
  const Case cases[] = {
      {kGreenwich, kFriday, "Jan 05 13:04:05", "05 Jan 24  13:04:05", "Fri Jan  5 13:04:05 2024"},
      {kEast3, kFriday, "Jan 05 16:04:05", "05 Jan 24  16:04:05", "Fri Jan  5 16:04:05 2024"},
      {kWest3, kNewYear2024 + 3600, "Dec 31 22:00:00", "31 Dec 23  22:00:00",
       "Sun Dec 31 22:00:00 2023"},
      {kGreenwich, kLastSecond1999, "Dec 31 23:59:59", "31 Dec 99  23:59:59",
       "Fri Dec 31 23:59:59 1999"},
      {kGreenwich, kLastSecond1999 + 1, "Jan 01 00:00:00", "01 Jan 00  00:00:00",
       "Sat Jan  1 00:00:00 2000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.moment));
    const ScopedZone zone(c.zone);
    char stamp[17];
    EXPECT_STREQ(time_string_nv_log(stamp, sizeof stamp, c.moment), c.nv_log);
    char msgdate[20];
    EXPECT_STREQ(time_string_msgdate(msgdate, c.moment), c.msgdate);
    char ctime[40];
    EXPECT_STREQ(time_string_ctime(ctime, sizeof ctime, c.moment), c.ctime);
  }
}

// A zone set in the environment after the start, with no tzset() call of
// the program's own, takes effect in every text and in the offset.
TEST(TimeStrings, FollowAZoneSetWhileRunning) {
  const ScopedZone zone(kGreenwich);
  char stamp[17], ctime[40], hour[8];
  EXPECT_STREQ(time_string_nv_log(stamp, sizeof stamp, kFriday), "Jan 05 13:04:05");
  setenv("TZ", kEast3, 1);
  EXPECT_STREQ(time_string_nv_log(stamp, sizeof stamp, kFriday), "Jan 05 16:04:05");
  EXPECT_STREQ(time_string_ctime(ctime, sizeof ctime, kFriday), "Fri Jan  5 16:04:05 2024");
  EXPECT_STREQ(time_string_format(hour, sizeof hour, "%H", kFriday), "16");
  setenv("TZ", kWest3, 1);
  EXPECT_EQ(time_gmtoffset_at(kFriday), 180);
}

TEST(TimeStrings, CtimeIsCutToTheBuffer) {
  const ScopedZone zone(kGreenwich);
  char buf[4];
  EXPECT_STREQ(time_string_ctime(buf, sizeof buf, kFriday), "Fri");
}

TEST(TimeStrings, FormatFallsBackToInvalidFormat) {
  struct Case {
    const char *format;
    std::size_t size;
    const char *expected;
  };
  const Case cases[] = {
      {"%Y-%m-%d %H:%M", 64, "2024-01-05 13:04"},
      {"%Y-%m-%d", 11, "2024-01-05"},
      {"%Y-%m-%d", 10, "invalid f"},  // does not fit: the fallback, cut to the size
      {"", 64, "invalid format"},     // an empty text
  };
  const ScopedZone zone(kGreenwich);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " in " + std::to_string(c.size));
    char buf[64];
    EXPECT_STREQ(time_string_format(buf, c.size, c.format, kFriday), c.expected);
  }
  char untouched[] = "abc";
  EXPECT_STREQ(time_string_format(untouched, 0, "%Y", kFriday), "abc") << "no room at all";
}

TEST(TimeStrings, Duration) {
  struct Case {
    int seconds;
    const char *expected;
  };
  const Case cases[] = {
      {0, "00:00"},          {59, "00:59"},         {61, "01:01"},        {3599, "59:59"},
      {3600, "01:00:00"},    {3661, "01:01:01"},    {359999, "99:59:59"}, {360000, "99:00:00"},
      {363661, "99:01:01"},  {INT_MAX, "99:14:07"}, {-61, "-1:-1"},       {-3600, "-1:00:00"},
      {INT_MIN, "-596523:"},  // cut to the 9 bytes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seconds);
    char buf[32];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_STREQ(time_string_duration(buf, c.seconds), c.expected);
    EXPECT_EQ(std::string(buf + 9, sizeof buf - 9), std::string(sizeof buf - 9, 'X'))
        << "written past 9 bytes";
  }
}

TEST(TimeStrings, Elapsed) {
  struct Case {
    int seconds;
    const char *expected;
  };
  const Case cases[] = {
      {INT_MIN, "error"}, {-1, "error"},          {0, "up-to-date"},     {1, "1 second"},
      {2, "2 seconds"},   {59, "59 seconds"},     {60, "1 minute"},      {119, "1 minute"},
      {120, "2 minutes"}, {3599, "59 minutes"},   {3600, "1 hour"},      {7199, "1 hour"},
      {7200, "2 hours"},  {86399, "23 hours"},    {86400, "1 day"},      {172799, "1 day"},
      {172800, "2 days"}, {86313599, "998 days"}, {86313600, "2 years"}, {INT_MAX, "67 years"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seconds);
    char buf[11];
    EXPECT_STREQ(time_string_elapsed(buf, c.seconds), c.expected);
  }
}

TEST(TimeStringsDeathTest, LogStampNeedsMoreThan16Bytes) {
  char buf[16];
  EXPECT_DEATH(time_string_nv_log(buf, sizeof buf, kFriday),
               std::string(kAssertion) + "time_string_nv_log");
}

// ---- zone offset --------------------------------------------------------------

TEST(TimeZone, OffsetOfThePresentMoment) {
  struct Case {
    const char *zone;
    long minutes;
    const char *text;
  };
  const Case cases[] = {
      {kEast3, -180, "-0300"},    {kWest3, 180, "+0300"},      {kGreenwich, 0, "-0000"},
      {"EST+5", 300, "+0500"},    {"IST-5:30", -330, "-0530"}, {"NPT-5:45", -345, "-0545"},
      {"NST+3:30", 210, "+0330"}, {"LINT-14", -840, "-1400"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zone);
    const ScopedZone zone(c.zone);
    EXPECT_EQ(time_gmtoffset(), c.minutes);
    char buf[6];
    EXPECT_STREQ(time_string_gmtoffset(buf), c.text);
  }
}

TEST(TimeZone, OffsetAcrossDayAndYearEnds) {
  struct Case {
    const char *what;
    const char *zone;
    std::time_t moment;
    long minutes;
  };
  const Case cases[] = {
      {"local already in 2024", "CET-1", kNewYear2024 - 1800, -60},
      {"local still in 2023", "WEST+1", kNewYear2024 + 1800, 60},
      {"local already in 2025 after a leap year", kEast3, kNewYear2025 - 7200, -180},
      {"local still on 2024-12-31, day 366", kWest3, kNewYear2025 + 3600, 180},
      {"local on the next day", kEast3, kNewYear2024 + 4 * 86400 + 22 * 3600, -180},
      {"local on the next day, fourteen hours east", "LINT-14", kFriday, -840},
      {"summer time", "CET-1CEST,M3.5.0,M10.5.0/3", kMidsummer2024, -120},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedZone zone(c.zone);
    EXPECT_EQ(time_gmtoffset_at(c.moment), c.minutes);
  }
}

// ---- range texts -------------------------------------------------------------

TEST(TimeCheck, RangeTexts) {
  struct Case {
    const char *text;
    std::tm tm;
    int expected;
  };
  const Case cases[] = {
      {"Mon08:00-17:00", at(MON, 17, 0), 0},  // both ends belong to the range
      {"Mon08:00-17:00", at(MON, 8, 0), 0},
      {"Mon08:00-17:00", at(MON, 17, 1), 1},
      {"Mon08:00-17:00", at(MON, 7, 59), 1},
      {"Mon08:00-17:00", at(TUE, 10, 0), 1},
      {"22:00-06:00", at(WED, 23, 30), 0},
      {"22:00-06:00", at(WED, 5, 0), 0},
      {"22:00-06:00", at(WED, 12, 0), 1},
      {"10:00-10:00", at(SAT, 3, 17), 0},  // equal ends: the whole day
      {"Wk", at(SUN, 12, 0), 1},
      {"Wk", at(SAT, 12, 0), 1},
      {"Wk", at(FRI, 12, 0), 0},
      {"wk09:00-18:00", at(MON, 9, 0), 0},
      {"We", at(SUN, 0, 0), 0},
      {"We", at(SAT, 23, 59), 0},
      {"We", at(MON, 12, 0), 1},
      {"Wed", at(WED, 12, 0), 0},  // "Wed" before "We"
      {"Wed", at(SAT, 12, 0), 1},
      {"Mon", at(MON, 0, 0), 0},
      {"Mon", at(MON, 23, 59), 0},
      {"SUN", at(SUN, 12, 0), 0},
      {"sat10:00-14:00", at(SAT, 14, 0), 0},
      {"Thu 9:5-9:10", at(THU, 9, 7), 0},  // one digit, white space skipped
      {"Any", at(TUE, 4, 0), 0},
      {"Any22:00-23:00", at(SUN, 22, 30), 0},
      {"", at(MON, 12, 0), 1},
      {"Xyz", at(MON, 12, 0), -1},
      {"Mon8", at(MON, 12, 0), -1},
      {"Mon08:00-1700", at(MON, 12, 0), -1},
      {"Weekend", at(SAT, 12, 0), -1},     // "We" and an unreadable range
      {"Mon garbage", at(TUE, 12, 0), 1},  // another day: the range is not read
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on day " + std::to_string(c.tm.tm_wday) + " at " +
                 std::to_string(c.tm.tm_hour) + ":" + std::to_string(c.tm.tm_min));
    EXPECT_EQ(time_check(c.text, &c.tm), c.expected);
  }
}

// A weekday outside 0 to 6 is no particular day: no day prefix holds it
// but "Any", and a text without a prefix is checked by its range alone.
TEST(TimeCheck, ImpossibleWeekdays) {
  struct Case {
    const char *text;
    int expected;
  };
  const Case cases[] = {
      {"Sun", 1}, {"Mon", 1}, {"Sat", 1},  {"Wk", 1},
      {"We", 1},  {"Wk09:00-18:00", 1},    {"Any", 0},
      {"Any10:00-12:00", 0},  {"10:00-12:00", 0}, {"12:00-13:00", 1},
  };
  for (const int wday : {-1, 7, 100, INT_MIN, INT_MAX}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.text) + " on day " + std::to_string(wday));
      const std::tm tm = at(wday, 11, 0);
      EXPECT_EQ(time_check(c.text, &tm), c.expected);
    }
  }
}

TEST(TimeCheck, Lists) {
  struct Case {
    const char *list;
    std::tm tm;
    int expected;
  };
  const Case cases[] = {
      {"Sat,Mon09:00-10:00", at(MON, 9, 30), 0},
      {"Sat,Mon09:00-10:00", at(MON, 10, 30), 1},
      {"Sun,bad", at(MON, 12, 0), -1},
      {"Mon,bad", at(MON, 12, 0), 0},  // an earlier match wins
      {"bad,Mon", at(MON, 12, 0), -1},
      {",,", at(MON, 12, 0), 1},
      {"", at(MON, 12, 0), 1},
      {",Tue,,Wed,", at(WED, 1, 0), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(time_checkintervals(c.list, &c.tm), c.expected);
  }
}

class TimeCheckTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    debug_setfilename(debug_file_.c_str());
    debug_setlevel(D_INFO);
  }
  void TearDown() override {
    if (debug_isopen()) (void)debug_close();
    debug_setlevel(0);
    debug_setfilename(NV_DEFAULT_DEBUG_FILE);  // not left inside the removed directory
  }
  testutil::TempDir dir_;
  const std::string debug_file_ = dir_.file("debug");
};

TEST_F(TimeCheckTrace, WritesOneLinePerRangeTested) {
  const std::tm late = at(MON, 17, 1);
  const std::tm night = at(MON, 23, 30);
  EXPECT_EQ(time_check("Mon08:00-17:00", &late), 1);
  EXPECT_EQ(time_check("22:00-06:00", &night), 0);
  EXPECT_EQ(time_check("Mon", &late), 0);  // no range, no trace
  EXPECT_EQ(time_check("bad", &late), -1);
  EXPECT_EQ(time_check("Tue08:00-17:00", &late), 1);
  ASSERT_TRUE(debug_isopen());
  ASSERT_EQ(debug_close(), 0);

  const std::string text = testutil::read_file(debug_file_);
  EXPECT_NE(text.find(" checktime: is 17:01 between 08:00 and 17:00? No!\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" checktime: is 23:30 between 22:00 and 06:00? Yes!\n"), std::string::npos)
      << text;
  EXPECT_EQ(count_of(text, "checktime:"), 2u) << text;
}

TEST(TimeCheckDeathTest, NullArgumentsAbort) {
  const std::tm tm = at(MON, 12, 0);
  EXPECT_DEATH((void)time_check(nullptr, &tm), std::string(kAssertion) + "time_check");
  EXPECT_DEATH((void)time_check("Mon", nullptr), std::string(kAssertion) + "time_check");
  EXPECT_DEATH((void)time_checkintervals(nullptr, &tm),
               std::string(kAssertion) + "time_checkintervals");
  EXPECT_DEATH((void)time_checkintervals(",,", nullptr),
               std::string(kAssertion) + "time_checkintervals");
}

// ---- time vectors ------------------------------------------------------------

TEST(TimeVector, ParseItem) {
  struct Case {
    const char *text;
    int expected;
    std::vector<interval> intervals;
  };
  const Case cases[] = {
      {"mon 09:00-10:00", 0, {{0, 0, 540, 600}}},
      {"Sun09:00-10:00", 0, {{6, 6, 540, 600}}},
      {"Wk09:00-18:00", 0, {{0, 4, 540, 1080}}},
      {"We10:00-14:00", 0, {{5, 6, 600, 840}}},
      {"WED10:00-14:00", 0, {{2, 2, 600, 840}}},
      {"Any00:00-23:59", 0, {{0, 6, 0, 1439}}},
      {"22:00-06:00", 0, {{0, 6, 1320, 360}}},  // across midnight, kept as written
      {"Fri 9:5-10:7", 0, {{4, 4, 545, 607}}},
      {"Sat10:00-14:00 and more", 0, {{5, 5, 600, 840}}},  // text after the range is ignored
      {"99:99-00:00", 0, {{0, 6, 6039, 0}}},               // numbers are not checked
      {"Mon", -1, {}},                                     // a bare day needs a range here
      {"10:00-10:00", -1, {}},
      {"Tue12:30-12:30", -1, {}},
      {"", -1, {}},
      {"Xyz09:00-10:00", -1, {}},
      {"Weekend09:00-10:00", -1, {}},
      {"09:00-1800", -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    timevec vec;
    EXPECT_EQ(timevec_parse_item(&vec, c.text), c.expected);
    EXPECT_EQ(intervals_of(vec), c.intervals);
    EXPECT_EQ(timevec_isset(&vec), !c.intervals.empty());
  }
}

TEST(TimeVector, ParseListAndShowIt) {
  const timevec vec = parsed("Wk09:00-18:00,Sat10:00-14:00");
  EXPECT_EQ(intervals_of(vec), (std::vector<interval>{{0, 4, 540, 1080}, {5, 5, 600, 840}}));
  EXPECT_EQ(vector_text(vec), "0.09:00-4.18:00,5.10:00-14:00");
}

TEST(TimeVector, ParseTriesEveryItemAndAddsToTheVector) {
  timevec vec;
  EXPECT_EQ(timevec_parse(&vec, ",Mon09:00-10:00,,bad,Tue09:00-10:00,"), -1);
  EXPECT_EQ(intervals_of(vec), (std::vector<interval>{{0, 0, 540, 600}, {1, 1, 540, 600}}));

  EXPECT_EQ(timevec_parse(&vec, "Wed09:00-10:00"), 0);
  EXPECT_EQ(vec.count, 3) << "earlier intervals stay";
  EXPECT_EQ(timevec_parse(&vec, ",,"), 0);
  EXPECT_EQ(vec.count, 3);
}

TEST(TimeVector, CoveredIntervalsAreNotAdded) {
  struct Case {
    const char *list;
    int count;
  };
  const Case cases[] = {
      {"Any09:00-18:00,Mon09:00-18:00", 1},  {"Mon09:00-18:00,Any09:00-18:00", 2},
      {"Wk09:00-18:00,Fri09:00-18:00", 1},   {"We10:00-12:00,Sun10:00-12:00", 1},
      {"Mon09:00-18:00,mon 09:00-18:00", 1}, {"Mon09:00-18:00,Mon09:00-17:00", 2},  // other times
      {"Wk09:00-18:00,We09:00-18:00", 2},                                           // other days
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(parsed(c.list).count, c.count);
  }
}

TEST(TimeVector, HoldsAtMostTenIntervals) {
  std::string list;
  for (int minute = 1; minute <= 11; ++minute)
    list += "Mon00:00-00:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ",";
  timevec vec = parsed(list.c_str());  // the eleventh item is dropped
  ASSERT_EQ(vec.count, TIMEVEC_MAX);
  EXPECT_EQ(vec.intervals.back().end, 10);

  EXPECT_EQ(timevec_add(&vec, 2, 2, 0, 60), -1);
  EXPECT_EQ(timevec_add(&vec, 0, 0, 0, 5), 0) << "already covered";
  EXPECT_EQ(timevec_parse_item(&vec, "Tue01:00-02:00"), 0);
  EXPECT_EQ(timevec_parse_item(&vec, "Tue"), -1);
  EXPECT_EQ(vec.count, TIMEVEC_MAX);
}

TEST(TimeVector, CheckMapsWeekdaysAndWrapsPastMidnight) {
  const timevec vec = parsed("Fri22:00-02:00,Wk09:00-18:00,Sun12:00-12:30");
  struct Case {
    std::tm tm;
    int expected;
  };
  const Case cases[] = {
      {at(FRI, 23, 0), 0}, {at(FRI, 22, 0), 0}, {at(FRI, 1, 0), 0},  // the wrap, on Friday
      {at(FRI, 2, 1), 1},  {at(SAT, 1, 0), 1},  {at(THU, 23, 0), 1},  {at(MON, 9, 0), 0},
      {at(MON, 18, 0), 0}, {at(MON, 18, 1), 1}, {at(MON, 8, 59), 1},  {at(FRI, 12, 0), 0},
      {at(SAT, 12, 0), 1}, {at(SUN, 12, 0), 0}, {at(SUN, 12, 30), 0}, {at(SUN, 12, 31), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("day " + std::to_string(c.tm.tm_wday) + " at " + std::to_string(c.tm.tm_hour) +
                 ":" + std::to_string(c.tm.tm_min));
    EXPECT_EQ(timevec_check(&vec, &c.tm), c.expected);
    EXPECT_EQ(timevec_isnow(&vec, &c.tm), c.expected == 0 ? 1 : 0);
  }
}

TEST(TimeVector, IntervalsAddedDirectly) {
  timevec always;
  ASSERT_EQ(timevec_add(&always, 0, 6, 0, 1440), 0);
  timevec wednesday;
  ASSERT_EQ(timevec_add(&wednesday, 2, 2, 600, 600), 0);  // equal ends: whole days
  for (int wday = SUN; wday <= SAT; ++wday) {
    for (int minute = 0; minute < 1440; ++minute) {
      const std::tm tm = at(wday, minute / 60, minute % 60);
      ASSERT_EQ(timevec_check(&always, &tm), 0) << wday << " " << minute;
      ASSERT_EQ(timevec_check(&wednesday, &tm), wday == WED ? 0 : 1) << wday << " " << minute;
    }
  }
}

TEST(TimeVector, UnsetVectorAndImpossibleWeekdays) {
  const timevec unset;
  const std::tm monday = at(MON, 12, 0);
  EXPECT_FALSE(timevec_isset(&unset));
  EXPECT_EQ(timevec_check(&unset, &monday), 1);
  EXPECT_EQ(timevec_isnow(&unset, &monday), 0);

  const timevec always = parsed("00:00-23:59");
  for (const timevec *vec : {&unset, &always}) {
    for (const int wday : {-1, 7}) {
      SCOPED_TRACE(wday);
      const std::tm tm = at(wday, 12, 0);
      testing::internal::CaptureStderr();
      EXPECT_EQ(timevec_check(vec, &tm), -1);
      EXPECT_EQ(timevec_isnow(vec, &tm), 0);
      const std::string out = testing::internal::GetCapturedStderr();
      EXPECT_EQ(count_of(out, " timevec_check: error 'tm->tm_wday' is out of range\n"), 2u) << out;
      EXPECT_EQ(count_of(out, "\n"), 2u) << "a plain warning, one line a call: " << out;
    }
  }
}

TEST(TimeVector, String) {
  struct Case {
    std::vector<interval> intervals;
    const char *expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{{0, 6, 0, 1440}}, "00:00-24:00"},
      {{{3, 3, 480, 570}}, "3.08:00-09:30"},
      {{{5, 6, 1320, 360}}, "5.22:00-6.06:00"},
      {{{0, 4, 540, 1080}, {5, 5, 600, 840}, {0, 6, 1320, 360}},
       "0.09:00-4.18:00,5.10:00-14:00,22:00-06:00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    timevec vec;
    for (const auto &[first, last, start, end] : c.intervals)
      ASSERT_EQ(timevec_add(&vec, first, last, start, end), 0);
    EXPECT_EQ(vector_text(vec), c.expected);
  }
}

TEST(TimeVector, StringStaysWithinSixteenBytesPerInterval) {
  struct Case {
    const char *what;
    std::uint32_t first_day, last_day;
    std::int64_t start, end;  // the end is lowered by one for each further interval
    bool cut;                 // the text of such an interval is longer than 16 characters
  };
  const Case cases[] = {
      {"the longest within the week and 100 hours", 5, 6, 5999, 5999, false},
      {"negative minutes", 5, 6, -119, -50, true},
      {"numbers out of range", 7, 4000000000u, INT64_MAX, INT64_MIN + 9, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int count = 1; count <= TIMEVEC_MAX; ++count) {
      timevec vec;
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(timevec_add(&vec, c.first_day, c.last_day, c.start, c.end - i), 0);
      char buf[TIMEVEC_STRING_SIZE + 32];
      std::memset(buf, 'X', sizeof buf);
      const std::size_t room = 16 * static_cast<std::size_t>(count) + 1;
      timevec_string(buf, &vec);
      EXPECT_EQ(std::strlen(buf), c.cut ? room - 1 : room - 2) << buf;
      EXPECT_EQ(std::string(buf + room, sizeof buf - room), std::string(sizeof buf - room, 'X'))
          << "written past " << room << " bytes for " << count << " intervals";
    }
  }
}
