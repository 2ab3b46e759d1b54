// A system's nodelist line parsed: the node record with its fields and
// online times, and the parse of one line into it.
#ifndef NORVEL_NODELIST_NODE_H
#define NORVEL_NODELIST_NODE_H

#include <cstddef>
#include <string_view>

#include "norvel/nodelist_flags.h"
#include "norvel/nodelist_keyword.h"
#include "norvel/u_ftn.h"
#include "norvel/u_time.h"

// Sizes of the node record's text fields: 48 or 120 characters and the
// terminator.
inline constexpr std::size_t NODE_TEXT_SIZE = 49;
inline constexpr std::size_t NODE_FLAGS_SIZE = 121;
// A system's parsed nodelist line with its online times.  A plain value;
// its owner provides it and frees nothing in it.
struct node_record {
  ftn_addr address;                // the address asked for
  int keyword;                     // code in nodelist_keywords, -1 when unknown
  bool listed;                     // the system's line was found
  char name[NODE_TEXT_SIZE];       // '_' written as ' '
  char location[NODE_TEXT_SIZE];   // '_' written as ' '
  char sysop[NODE_TEXT_SIZE];      // '_' written as ' '
  char phone[NODE_TEXT_SIZE];      // as in the line
  long speed;
  char flags[NODE_FLAGS_SIZE];     // as in the line, may be empty
  timevec worktime;                // online times, in local time
  int hub;                         // the hub of the system's index record, 0 for none or
                                   // where no record was at hand
};

// The fields of a system's line that the record keeps cut, whole, as the
// line writes them (underscores and all): views into the line.
struct node_linefields {
  std::string_view name;
  std::string_view flags;
};

// Sets `node` to the defaults for `address`: keyword 0, not listed, the
// texts "<none>", speed 0, no flags, no online times.
void nodelist_initnode(node_record *node, ftn_addr address);

// Parses one nodelist line, cut in place, into `node`, whose address must be
// set: eight comma-separated fields (keyword, number, name, location, sysop,
// phone, speed, flags; a line of a system without flags ends after the
// speed), number and speed decimal digits, the keyword from
// nodelist_keywords and, unless the zone is 0, the number equal to the
// address field the keyword names (the point, for an ordinary, "Pvt", "Hold"
// or "Down" line when the address is a point's: a point list of the Boss
// form writes its points so).  The online times come from "CM" (all week),
// else from the first Txy flag and, for a node of zones 1 to 6, the zone
// mail hour.  `whole`, when not null, is set to the line's name and flags
// fields, whole, as far as the parse got to them (else empty).  A Txy flag
// that gives no online times draws "invalid nodelist Txy flag in \"%s\"
// for %s" (the flags and the address), with " in nodelist \"%s\"" when
// `nodelist` names the line's list.  Returns 0, or -1 when the line does
// not parse.
[[nodiscard]] int nodelist_parsestr(node_record *node, char *line,
                                    node_linefields *whole = nullptr,
                                    const char *nodelist = nullptr);

// Reads the two letters at `text` as a Txy range of GMT hours ('A'-'X' on
// the hour, 'a'-'x' at half past) and adds it, moved to local time, to the
// node's online times on every day.  Returns 0, or -1 for a letter outside
// those or equal start and end.
[[nodiscard]] int nodelist_txyflag(node_record *node, const char *text);

#endif  // NORVEL_NODELIST_NODE_H
