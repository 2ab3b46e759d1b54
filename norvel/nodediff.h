// Weekly difference files (NODEDIFF): reading one and applying it to the
// list it was made from.
//
// A difference file's first line is the first line of the list it applies
// to.  Then come commands, each on a line of its own:
//   Ann   add the nn lines of the difference file that follow the command
//   Cnn   copy the next nn lines of the old list
//   Dnn   delete (skip) the next nn lines of the old list
// The commands walk the old list from its first line to its last; every
// old line is copied or deleted.  The first line they produce is the new
// list's first line, which names the new day number and the CRC of the
// lines after it (norvel/u_crc.h); the new list is taken only when that CRC
// is the one computed.
//
// Both files are read by the line rule of nodelist text (nodelist_text.h):
// a line ends in CR LF or LF; the end-of-file mark (the 0x1A bytes that end
// the file, and any CR or LF after them) is no line; the last line may lack
// its end.  A line that holds a NUL byte, or more than 1023 bytes without
// its end, is refused.  Every refusal writes one message through
// log_write(), naming the file and, where there is one, the line:
// "NODEDIFF.003: line 17: unknown command "X4"".
#ifndef NORVEL_NODEDIFF_H
#define NORVEL_NODEDIFF_H

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The longest line either file may hold, without its line end.
inline constexpr std::size_t NODEDIFF_MAXLINE = 1023;

// A list or difference file: its name for messages and its bytes.
struct nodediff_input {
  const char *name;
  std::string_view text;
};

// What applying a difference file gives.  The new list is kept as pieces
// in order, most of them runs of lines of the two inputs, so that a week's
// list is written without being copied whole first: the pieces point into
// the list's and the difference file's texts, which must outlive the
// result, and into the result's own store of the lines that lacked CR LF.
struct nodediff_result {
  std::vector<std::string_view> pieces;  // the new list, every line followed by CR LF
  std::deque<std::string> converted;     // the lines that came without CR LF, with it
  std::string_view first;                // its first line, without its end
  int day = 0;                           // the day number its first line names
  unsigned crc = 0;                      // its CRC, the one its first line names
  long lines = 0;                        // lines of the new list
  long added = 0;                        // lines the A commands added
  long copied = 0;                       // old lines the C commands copied
  long deleted = 0;                      // old lines the D commands deleted
};

// The first line of `in`, without its line end, pointing into its text.
// Returns 0, or -1 after a message when the file is empty or its first line
// is refused.
[[nodiscard]] int nodediff_firstline(const nodediff_input &in, std::string_view *line);

// Applies the difference file `diff` to the list `list`.  Returns 0 with the
// new list in `*result`, or -1 after one message (with `*result` emptied)
// when the difference file's first line is not the list's, a line of either
// file is refused, a command is unknown or its count is no number, a count
// runs past the end of the old list or of the difference file, the commands
// end before the old list does, the new list is empty or its first line
// names no day number and CRC, or the CRC is not the one it names.
[[nodiscard]] int nodediff_apply(const nodediff_input &list, const nodediff_input &diff,
                                 nodediff_result *result);

// The new list's text: the pieces of `result` joined.
[[nodiscard]] std::string nodediff_text(const nodediff_result &result);

// The name of the new list of day `day` beside the list at `listpath`: the
// list's name with its extension (or, when it has none, an appended one)
// replaced by the day number in three digits, "NODELIST.362" with day 3
// giving "NODELIST.003" (nodelist_dayname(), nodelist_file.h).
[[nodiscard]] std::string nodediff_newname(std::string_view listpath, int day);

#endif  // NORVEL_NODEDIFF_H
