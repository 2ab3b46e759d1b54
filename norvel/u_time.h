// Time strings and work-time intervals.
//
// A moment argument of 0 means the present moment.  Broken-down times are
// local time, as localtime() gives them.
#ifndef NORVEL_U_TIME_H
#define NORVEL_U_TIME_H

#include <cstddef>
#include <ctime>

// The ctime() text of `moment` without its newline, e.g.
// "Fri Jan  5 13:04:05 2024", cut to `size`.  Returns `buf`.
char *time_string_ctime(char *buf, std::size_t size, std::time_t moment);

// The log time stamp of `moment` in local time, "Jan 05 13:04:05".
// `size` must be more than 16.  Returns `buf`.
char *time_string_nv_log(char *buf, std::size_t size, std::time_t moment);

#endif  // NORVEL_U_TIME_H
