// Weekly lists and difference files for the tests: lists whose first line
// names their day number and the CRC of the lines after it, and one week's
// change that uses every command.
#ifndef NORVEL_TESTS_WEEKLY_TESTING_H
#define NORVEL_TESTS_WEEKLY_TESTING_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "norvel/u_crc.h"

namespace testutil {

using lines = std::vector<std::string>;

// The first line of a weekly list of day `day` that names the CRC `crc`.
inline std::string weekly_header(int day, unsigned crc) {
  char text[96];
  std::snprintf(text, sizeof text, ";A Test Nodelist for Friday -- Day number %03d : %05u", day, crc);
  return text;
}

// The CRC of a list whose lines after the first are `body`.
inline std::uint16_t weekly_crc(const lines &body) {
  std::uint16_t crc = 0;
  for (const std::string &l : body) crc = crc16_line(crc, l.data(), l.size());
  return crc;
}

// A weekly list of day `day`: its first line, then `body`.
inline lines weekly(int day, const lines &body) {
  lines all{weekly_header(day, weekly_crc(body))};
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

// True when `text` is a nodelist difference file: its first line is the
// old list's, its next lines are commands such as "D20" and "A3".
inline bool is_nodediff(std::string_view text) {
  const std::size_t second = text.find('\n') + 1;
  return second < text.size() && std::string_view("ACD").find(text[second]) != std::string_view::npos &&
         second + 1 < text.size() && text[second + 1] >= '0' && text[second + 1] <= '9';
}

// `prefix` followed by the decimal `n`: a command such as "C12".  Built by
// appending, since g++ 12 warns falsely (-Wrestrict) about "C" + string.
inline std::string numbered(std::string_view prefix, long n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

// The lines joined, each followed by `eol`.
inline std::string joined(const lines &all, std::string_view eol = "\r\n") {
  std::string out;
  for (const std::string &l : all) (out += l) += eol;
  return out;
}

// One week's change, day 1 to day 8: every command used.
inline const lines kWeekOldBody = {
    ",1,One,City,Sysop,1-1,9600,CM", ",2,Two,City,Sysop,1-2,9600,CM",
    ",3,Three,City,Sysop,1-3,9600,CM", ",4,Four,City,Sysop,1-4,9600,CM", ";S end of the list"};
inline const lines kWeekNewBody = {
    ",1,One,City,Sysop,1-1,9600,CM", ",3,Three,City,Sysop,1-3,9600,XA",
    ",4,Four,City,Sysop,1-4,9600,CM", ",5,Five,City,Sysop,1-5,9600,CM", ";S end of the list"};
inline const lines kWeekOld = weekly(1, kWeekOldBody);
inline const lines kWeekNew = weekly(8, kWeekNewBody);
inline const lines kWeekDiff = {kWeekOld[0], "A1", kWeekNew[0], "D1", "C1", "D2", "A1",
                                kWeekNew[2], "C1", "A1", kWeekNew[4], "C1"};

}  // namespace testutil

#endif  // NORVEL_TESTS_WEEKLY_TESTING_H
