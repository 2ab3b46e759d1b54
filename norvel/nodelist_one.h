// One nodelist named on the command line, read without a configuration:
// what a tool's "-n FILE" opens in place of the configured nodelists.
//
// The list is the file FILE itself (a relative name is taken from the
// current directory; no wildcard is expanded).  Its index, "FILE.index"
// beside it, is used when it is up to date: its header matches the list's
// time and size and it holds whole records.  Otherwise the list is read
// straight from its text, compiled into memory by the same rules as the
// compiler's, in silence about its malformed lines and its CRC; nothing is
// ever written beside it, an index least of all.  Either way the systems
// are those the compiler would index, in the order of the list, each with
// its address.
//
// Two ways to read it:
//
//   - by the walks of nodelist_walk.h and the lookups of nodelist_lookup.h,
//     on the set that nodelist_oneset() makes:
//
//       const nodelist_set set = nodelist_oneset(file);
//       nodelist_walk(set, FTN_ANY_ADDRESS, [&](const node_record &node,
//                                                const char *nodelist, bool parsed) {
//         for (std::string_view flag : nodelist_flags(node.flags)) ...
//         nodelist_keywordname(node.keyword) ...
//         return true;  // false ends the walk
//       });
//
//     A system's line that does not parse draws "invalid nodelist string
//     for address %s" and is visited with `parsed` false.  A list that
//     cannot be opened is reported ("cannot open nodelist \"%s\"" with the
//     system's error text, "nodelist \"%s\" is not a regular file", ...)
//     and gives no system.
//
//   - by its records and lines, through the handle of nodelist_openone():
//     nodelist_scanindex() and nodelist_findindex() (nodelist_lookup.h)
//     give the records that a mask covers, nodelist_getstr() a record's
//     line, nodelist_parsestr() (nodelist_node.h) its fields; close it with
//     nodelist_close().
//
// The list's address mask is FTN_ANY_ADDRESS unless the caller gives
// another: a list's "Zone" lines set its systems' zones, so a whole list
// needs none; a segment that starts without one (a net's or a point list)
// takes its first zone, net and node from the mask, as a configured
// `nodelist` line's mask gives them.
#ifndef NORVEL_NODELIST_ONE_H
#define NORVEL_NODELIST_ONE_H

#include "norvel/nodelist_index.h"
#include "norvel/nodelist_set.h"
#include "norvel/u_ftn.h"

// The set that holds only the nodelist at `path`, under `mask`, read
// through its index or its text (nodelist_set::read_text); nothing in it is
// guarded, as nothing is written.  `path` is not copied: it must outlive
// the set, as an argument of main() does.
[[nodiscard]] nodelist_set nodelist_oneset(const char *path, ftn_addr mask = FTN_ANY_ADDRESS);

// Opens the nodelist at `path` (see above) to be read under `mask`.
// Returns a handle as of nodelist_open() in mode 0, or null after a message
// when the list cannot be opened, read or named (a path of more than 256
// characters, or whose index path would be).
[[nodiscard]] nodelist_handle *nodelist_openone(const char *path,
                                                ftn_addr mask = FTN_ANY_ADDRESS);

#endif  // NORVEL_NODELIST_ONE_H
