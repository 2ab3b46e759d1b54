// The changes between two nodelists, by address: the systems added, those
// removed, and those whose line changed, with the fields that differ.
//
// The systems of each list are the lines that name one (nodelist_scan.h),
// each by its address.  A system listed in both is changed when its
// keyword or any field after its number differs, byte for byte (keyword,
// name, location, sysop, phone, speed, flags; a missing field is an empty
// one).  An address that a list
// names more than once (a "Zone" and a "Region" line of the same number)
// pairs its first line in one list with its first in the other, its
// second with its second, and so on.
//
// Memory stays within a few words a system: the comparison keeps the
// address and line offset of each system of the old list, and of each
// change; the fields of a change are read again from the two lists when
// the changes are visited, in blocks, so that the lists are never held
// whole.  The lists are kept open from the comparison to the end of the
// object; one that another program rewrites in place meanwhile is refused
// at the visit.
//
// The texts of a nodelist are bytes in its makers' character set: the
// report writes them as they are, or converted when given a converter
// (nodeout_opencharset()), every control byte as "\xNN"; names, locations
// and sysops with their underscores as blanks.  JSON is UTF-8 as nodeout
// writes it.
#ifndef NORVEL_NODECHANGES_H
#define NORVEL_NODECHANGES_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "norvel/nodestats.h"
#include "norvel/u_charset.h"

enum class nodechange_kind { added, removed, changed };

// The fields a change compares, in the order of a line.
enum class nodechange_field { keyword, name, location, sysop, phone, speed, flags };
inline constexpr std::size_t NODECHANGE_FIELDS = 7;

// "added", "removed", "changed".
[[nodiscard]] const char *nodechange_kindname(nodechange_kind kind);
// "keyword", "name", "location", "sysop", "phone", "speed", "flags".
[[nodiscard]] const char *nodechange_fieldname(nodechange_field field);

// A system's line as a change shows it: its keyword's name as the reports
// write it (nodestats_keywordname()) and its fields as the line writes them
// (underscores kept), empty where the line has fewer fields.
struct nodechange_system {
  std::array<std::string, NODECHANGE_FIELDS> fields;

  [[nodiscard]] const std::string &operator[](nodechange_field f) const {
    return fields[static_cast<std::size_t>(f)];
  }
};

// One change: its kind, the system's address, its line in the old list
// (removed, changed) and in the new one (added, changed), and for a change
// which fields differ.
struct nodechange {
  nodechange_kind kind = nodechange_kind::added;
  std::int32_t zone = 0, net = 0, node = 0, point = 0;
  nodechange_system old_system, new_system;
  std::array<bool, NODECHANGE_FIELDS> differs{};

  // The address, "zone:net/node" and ".point" when it is not 0.
  [[nodiscard]] std::string address() const;
};

// The number of changes of each kind.
struct nodechange_counts {
  long added = 0, removed = 0, changed = 0;
};

// Called for each change visited; returns false to end the visit.
using nodechange_visitor = std::function<bool(const nodechange &change)>;

// The changes from one list to another.
class nodechanges {
 public:
  nodechanges();
  ~nodechanges();
  nodechanges(const nodechanges &) = delete;
  nodechanges &operator=(const nodechanges &) = delete;

  // Compares the nodelist at `old_path` with the one at `new_path`
  // (opened by nodelist_opentext()), each read once.  Returns 0, or -1
  // after one message when either cannot be opened or read.
  [[nodiscard]] int compare(const char *old_path, const char *new_path);

  // What the two lists' first lines say, and their names (nodestats's
  // name, first_line, date and day; the counts are not taken).
  [[nodiscard]] const nodestats &old_list() const;
  [[nodiscard]] const nodestats &new_list() const;

  // The number of changes of each kind, in all and per zone.
  [[nodiscard]] const nodechange_counts &total() const;
  [[nodiscard]] const std::map<std::int32_t, nodechange_counts> &zones() const;

  // Visits the changes of `kind` in address order (a repeated address in
  // the order of its lines), their systems' fields read again from the
  // lists.  Returns 0, or -1 after one message when a list cannot be read
  // again or was changed since the comparison.
  [[nodiscard]] int visit(nodechange_kind kind, const nodechange_visitor &visitor) const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// Writes the report of `changes` as coordinators post it, in lines of at
// most 79 columns: the summary line ("Changes from OLD to NEW: 3 added, 2
// removed, 5 changed", each list named by its file name and day number),
// a line per zone, then the sections "Added", "Removed" and "Changed" in
// address order, each system on one line (address, name, location, sysop)
// and under a changed one a line "field: old -> new" for each field that
// differs, longer texts wrapped after commas.  An empty section is left
// out.  `text` converts the lists' texts, or null.  Returns 0, or -1 after
// the message of visit(); write errors are left in the stream's error flag,
// and `*write_error` (when not null) is set to the errno of the first write
// that failed, taken as it failed, or 0.
[[nodiscard]] int nodechanges_write(std::FILE *out, const nodechanges &changes,
                                    charset_converter *text, int *write_error = nullptr);

// Writes the changes as a JSON array, one change a line:
//   [{"change": "added", "address": "z:n/f", "system": SYSTEM},
//    {"change": "removed", "address": ..., "system": SYSTEM},
//    {"change": "changed", "address": ..., "old": SYSTEM, "new": SYSTEM,
//     "fields": [{"field": "flags", "old": text, "new": text}, ...]}]
// with SYSTEM {"keyword", "name", "location", "sysop", "phone", "speed",
// "flags"} as texts (names, locations and sysops with underscores as
// blanks), the added first, then the removed and the changed, each in
// address order.  `text` converts to UTF-8, or null.  Returns as
// nodechanges_write().
[[nodiscard]] int nodechanges_writejson(std::FILE *out, const nodechanges &changes,
                                        charset_converter *text, int *write_error = nullptr);

// The summary as one JSON object, for pages that draw the counts:
//   {"old": LIST, "new": LIST, "added": n, "removed": n, "changed": n,
//    "zones": [{"zone": z, "added": n, "removed": n, "changed": n}, ...]}
// with LIST {"nodelist", "date", "day"} as in nodestats_json().
[[nodiscard]] std::string nodechanges_summaryjson(const nodechanges &changes,
                                                  charset_converter *text);

#endif  // NORVEL_NODECHANGES_H
