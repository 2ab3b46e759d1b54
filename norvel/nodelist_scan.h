// The systems of a nodelist's text in one pass from the top: each line
// with the address it gives, its keyword, its eight fields and, for a line
// that does not parse, why.
//
// The lines are those of the text reader (nodelist_lines, nodelist_text.h):
// a line longer than 1023 bytes is read as pieces, each a line of its own,
// and a NUL byte ends a line's text.  The address of each line follows the
// compiler's context (nodelist_compile.h): a "Zone" line with number Z is
// Z:Z/0 and the systems after it, up to a "Region" or "Host" line, are in
// net Z; a "Region" or "Host" line with number N is zone:N/0 and begins net
// N; a "Hub" or an ordinary, "Pvt", "Hold" or "Down" line is node N of the
// net; a "Point" line is point N of the node above it; after a "Boss" line
// the ordinary, "Pvt", "Hold" and "Down" lines are points of the boss,
// until a "Zone", "Region", "Host" or "Hub" line.  A line that names a
// system is one the index records; its fields after the number parse when
// the line has at least seven fields and a speed of decimal digits.
//
// Nothing here writes a message but the reader's own ("cannot read
// nodelist \"%s\""): a line that does not parse is handed out with its
// reason, for the caller to count or report.
#ifndef NORVEL_NODELIST_SCAN_H
#define NORVEL_NODELIST_SCAN_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "norvel/nodelist_text.h"

// What one line is.
enum class nodelist_linekind {
  none,     // empty, or a comment (';')
  system,   // names a system
  refused,  // does not parse; the reason says why
};

// Why a line does not parse.  The first four refuse the line (it names no
// system, and the index has no record of it); the last two refuse only the
// fields after its number (the line names a system all the same).
enum class nodelist_refusal {
  none,
  short_line,     // no comma after the keyword, or no number
  bad_keyword,    // a keyword that is not in nodelist_keywords
  bad_number,     // a number that is not 0 to 32767 in decimal digits
  bad_boss,       // a "Boss" line whose address does not parse
  few_fields,     // fewer than seven fields
  bad_speed,      // a speed that is not decimal digits
};

inline constexpr std::size_t NODELIST_REFUSALS = 7;

// The reason's name as reports show it: "short line", "bad keyword", "bad
// number", "bad boss address", "too few fields", "bad speed" ("" for none).
[[nodiscard]] const char *nodelist_refusalname(nodelist_refusal reason);

// The fields of a system's line, views into the line: empty where the line
// has fewer fields.  Flags is the rest of the line after the seventh comma.
struct nodelist_fields {
  std::string_view keyword, number, name, location, sysop, phone, speed, flags;
};

// Where a system lies: its address, the number of the region it lies in
// (that of the last "Region" line since the last "Zone" line, 0 for none),
// and whether it is a point, of the node `boss_*` gives.
struct nodelist_address {
  std::int32_t zone = 0, net = 0, node = 0, point = 0;
  std::int32_t region = 0;
  bool is_point = false;
  std::int32_t boss_zone = 0, boss_net = 0, boss_node = 0;
};

// One line of the text as the scan gives it; its views are valid until the
// next call of nodelist_scan::next().
struct nodelist_scanline {
  long number = 0;            // from 1
  long offset = 0;            // of its first byte
  std::string_view text;      // without its line end, cut at a NUL byte
  bool cut = false;           // a piece of a longer line, not its last
  nodelist_linekind kind = nodelist_linekind::none;
  nodelist_refusal reason = nodelist_refusal::none;
  // The keyword code (nodelist_keyword.h) of a system or of a "Boss" line
  // (whose kind is none), and the number of a system (0 to 32767).
  int keyword = 0;
  std::int32_t value = 0;
  std::int32_t boss_zone = 0, boss_net = 0, boss_node = 0;  // of a "Boss" line
  // Where a system lies; set by nodelist_context::place().
  nodelist_address address;
  // The fields, when the line names a system; `parsed` tells whether those
  // after the number parse (reason few_fields or bad_speed when not).
  nodelist_fields fields;
  bool parsed = false;
};

// Reads the line `piece`, as the text reader hands it out (with its line
// end), into `*line`: its text, kind, reason, keyword, number and fields;
// everything but its number, offset and address, which depend on the lines
// before it.  Without `all_fields`, only the keyword and the number are
// read, as the index reads a line: the other fields stay empty, and the
// line's reason is none unless it is refused.
void nodelist_readpiece(std::string_view piece, nodelist_scanline *line, bool all_fields = true);

// The address context of a list's lines, moved on line by line.
class nodelist_context {
 public:
  // A context that starts from zone:net/node.point, as a list's index does
  // from the address mask of its configuration (a point list of one net
  // starts from that net); 0:0/0 unless given.
  nodelist_context() = default;
  nodelist_context(std::int32_t zone, std::int32_t net, std::int32_t node, std::int32_t point)
      : zone_(zone), net_(net), node_(node), point_(point) {}

  // Places the system or "Boss" line `*line` (read by nodelist_readpiece())
  // after the lines placed before it: sets its address, and moves the
  // context on.  Other lines are left as they are.
  void place(nodelist_scanline *line);

  // As place(), for a system with keyword code `keyword` and number
  // `value`: returns its address.
  nodelist_address place_system(int keyword, std::int32_t value);

  // As place(), for a "Boss" line of the node `zone`:`net`/`node`.
  void place_boss(std::int32_t zone, std::int32_t net, std::int32_t node);

 private:
  std::int32_t zone_ = 0, net_ = 0, node_ = 0, point_ = 0, region_ = 0;
  bool under_boss_ = false;
};

// The lines of one nodelist text in order, each with what it gives.
class nodelist_scan {
 public:
  // Reads `stream` (named `path` in messages), a regular file, from its
  // current position `offset`, as nodelist_lines() does; `crc`, when not
  // null, is fed the text.
  // Without `all_fields`, the lines are read as nodelist_readpiece() reads
  // them without.
  nodelist_scan(std::FILE *stream, const char *path, long offset, crc_nodelist *crc = nullptr,
                bool all_fields = true)
      : lines_(stream, path, offset, crc), all_fields_(all_fields) {}

  // The next line into `*line`, placed.  False at the end of the text, and
  // after a read error (its message written); failed() tells them apart.
  bool next(nodelist_scanline *line);

  [[nodiscard]] bool failed() const { return lines_.failed(); }

 private:
  nodelist_lines lines_;
  bool all_fields_;
  long number_ = 0;
  nodelist_context context_;
};

// Splits a system's line `text` (without its line end) into its fields.
// Returns the number of fields the line has, at most eight (the flags keep
// the rest of the line).
int nodelist_splitfields(std::string_view text, nodelist_fields *fields);

// Whether the fields after the number of a line that `count` fields
// `fields` split into parse: at least seven, the speed decimal digits
// (or empty).  Returns none, few_fields or bad_speed.
[[nodiscard]] nodelist_refusal nodelist_checkfields(const nodelist_fields &fields, int count);

#endif  // NORVEL_NODELIST_SCAN_H
