// Time strings and work-time intervals.
//
// A moment argument of 0 means the present moment.  Broken-down times are
// local time, as localtime() gives them; the check functions read only their
// weekday, hour and minute.
//
// Two ways of saying when something may happen:
//  - a range text, tested on the spot by time_check():  an optional day
//    prefix followed by "hh:mm-hh:mm", such as "Mon08:00-17:00", "Wk",
//    "22:00-06:00";
//  - a time vector (timevec), a parsed set of day and minute intervals: the
//    work and file-request times of overrides and the online times of nodes.
//
// Day prefixes, compared without regard to case, the first match winning:
// "Sun" "Mon" "Tue" "Wed" "Thu" "Fri" "Sat" (that day), "Any" (every day),
// "Wk" (Monday to Friday), "We" (Saturday and Sunday; "Wed" is Wednesday).
// Without a prefix a range applies to every day.  The range is read as
// "%2d:%2d-%2d:%2d": at most two digits per number, white space before a
// number skipped, the numbers not checked.  A range whose end is not after
// its start runs across midnight; equal ends in a range text mean the whole
// day.
#ifndef NORVEL_U_TIME_H
#define NORVEL_U_TIME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

// ---- timers and moments ---------------------------------------------------

// Sets `timer` to now plus `seconds`.  Returns 0.
int time_settimer(std::time_t &timer, int seconds);

// 1 when `timer` is set (greater than 0) and now is at or past it, else 0.
[[nodiscard]] int time_expired(std::time_t timer);

// Seconds from `moment` to now when `moment` is greater than 0 and lies in
// the past (at most INT_MAX), else 0.
[[nodiscard]] int time_elapsed(std::time_t moment);

// ---- text forms -------------------------------------------------------------
// Each returns `buf`.

// strftime() of `moment` in local time with `format`, into `size` bytes.
// When that yields nothing (the text does not fit, or is empty), `buf`
// holds "invalid format", cut to `size`.
char *time_string_format(char *buf, std::size_t size, const char *format, std::time_t moment);

// The ctime() text of `moment` without its newline, e.g.
// "Fri Jan  5 13:04:05 2024", cut to `size`.
char *time_string_ctime(char *buf, std::size_t size, std::time_t moment);

// The log time stamp of `moment` in local time, "Jan 05 13:04:05".
// `size` must be more than 16.
char *time_string_nv_log(char *buf, std::size_t size, std::time_t moment);

// The FidoNet message header date of `moment` in local time,
// "05 Jan 24  13:04:05" (two-digit year).  `buf` holds at least 20 bytes.
char *time_string_msgdate(char *buf, std::time_t moment);

// The local zone offset as sign and four digits: "+0500" five hours west
// of Greenwich, "-0300" three hours east, "-0000" at Greenwich (the sign
// is '+' only for a positive time_gmtoffset()).  `buf` holds at least 6
// bytes.
char *time_string_gmtoffset(char *buf);

// A duration of `seconds`: "mm:ss" below an hour, "hh:mm:ss" from an hour
// on, with the hours shown as 99 above 359999 seconds.  Negative values
// give each field with its own sign ("-1:-1" for -61), cut to the buffer.
// `buf` holds at least 9 bytes.
char *time_string_duration(char *buf, int seconds);

// An age of `seconds` in words: "error" below 0, "up-to-date" at 0, then
// "1 second", "%d seconds", "1 minute", "%d minutes", "1 hour", "%d hours",
// "1 day", "%d days" (up to 998) and "%d years" (of 366 days), every
// quotient truncated.  `buf` holds at least 11 bytes.
char *time_string_elapsed(char *buf, int seconds);

// ---- zone offset --------------------------------------------------------------

// Minutes to add to the local time of the present moment to get GMT (GMT
// minus local): -180 three hours east of Greenwich, 300 five hours west.
[[nodiscard]] long time_gmtoffset();

// As time_gmtoffset() at `moment` (0: the present moment).
[[nodiscard]] long time_gmtoffset_at(std::time_t moment);

// ---- range texts -------------------------------------------------------------

// Tests the local time `tm` against one range text.  Returns 0 when the
// time lies in the range (a bare day prefix covers the whole day), 1 when
// it does not (also for an empty text), -1 when the range cannot be read.
// Writes the debug trace "checktime: is ..." at level Info.  Both
// arguments must not be null.
[[nodiscard]] int time_check(const char *text, const std::tm *tm);

// Tests `tm` against a comma-separated list of range texts, empty items
// skipped, in order.  Returns the first result of time_check() that is
// not 1: 0 at the first range that holds the time, -1 at an unreadable
// range before any match; 1 when no range holds it.  Both arguments must
// not be null.
[[nodiscard]] int time_checkintervals(const char *list, const std::tm *tm);

// ---- time vectors ------------------------------------------------------------

// The most intervals a time vector holds.
inline constexpr int TIMEVEC_MAX = 10;

// The buffer size timevec_string() needs for a full vector.
inline constexpr std::size_t TIMEVEC_STRING_SIZE = 16 * TIMEVEC_MAX + 1;

// One interval: the days first_day to last_day (0 = Monday ... 6 = Sunday,
// last_day not below first_day), on each of them the minutes of the day
// start to end, both ends included.  When end is not after start the
// interval runs across midnight: on each of its days it covers start to
// the end of the day and the start of the day to end; start equal to end
// thus covers the whole days.
struct timevec_interval {
  std::uint32_t first_day = 0;
  std::uint32_t last_day = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// A set of up to TIMEVEC_MAX intervals, in the order they were added.  A
// count of 0 means the vector is unset.  Holds no pointers; copy it by
// value.
struct timevec {
  std::int32_t count = 0;
  std::array<timevec_interval, TIMEVEC_MAX> intervals{};
};

// Adds the interval (first_day, last_day, start, end) unless an interval
// with the same start and end already covers those days.  Returns 0 when
// added or already covered, -1 when the vector is full.
int timevec_add(timevec *vec, std::uint32_t first_day, std::uint32_t last_day, std::int64_t start,
                std::int64_t end);

// Parses one item, a day prefix (none: every day) and a range, and adds it
// by the rule of timevec_add().  A bare day, an unreadable range and a
// range with equal ends are invalid.  Returns 0 when the item is valid
// (added, covered, or dropped because the vector is full), -1 when not.
[[nodiscard]] int timevec_parse_item(timevec *vec, const char *text);

// Parses every item of a comma-separated list (empty items skipped) into
// `vec`, adding to what it holds.  Returns 0 when every item was valid, -1
// when at least one was not; the valid ones are added all the same.
[[nodiscard]] int timevec_parse(timevec *vec, const char *list);

// The day prefix that timevec_parse_item() reads as the days `first_day`
// to `last_day` (0 = Monday): "" for the whole week, which needs none, and
// also "" for a range that no prefix names.
[[nodiscard]] std::string_view timevec_dayprefix(std::uint32_t first_day, std::uint32_t last_day);

// Tests the local time `tm` against the intervals.  Returns 0 when one of
// them holds it, 1 when none does (also for an unset vector), -1 after the
// warning "timevec_check: error 'tm->tm_wday' is out of range" when the
// weekday is not 0 to 6.
[[nodiscard]] int timevec_check(const timevec *vec, const std::tm *tm);

// 1 when timevec_check() gives 0, else 0.
[[nodiscard]] int timevec_isnow(const timevec *vec, const std::tm *tm);

// Writes the intervals as a display text, each followed by a comma but the
// last: "hh:mm-hh:mm" for every day, "d.hh:mm-hh:mm" for one day,
// "d.hh:mm-d.hh:mm" for a day range, with the vector's own day numbers
// (0 = Monday).  'Wk09:00-18:00,Sat10:00-14:00' is written as
// "0.09:00-4.18:00,5.10:00-14:00".  Writes at most 16 x count + 1 bytes
// (TIMEVEC_STRING_SIZE for a full vector), cutting a text that intervals
// with numbers out of the day's range would make longer.  Returns `buf`.
char *timevec_string(char *buf, const timevec *vec);

// True when the vector holds at least one interval.
[[nodiscard]] bool timevec_isset(const timevec *vec);

#endif  // NORVEL_U_TIME_H
