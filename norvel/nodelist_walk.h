// Listing many systems at once: every system of a set of nodelists
// (nodelist_set.h) that an address mask covers, as node records, and the
// search of those systems by name, location or sysop.  The set of the
// configuration is nodelist_configured() (nodelist_conf.h), which also
// offers these functions for it; that of one nodelist named on the command
// line is nodelist_oneset() (nodelist_one.h).
//
// Both walk the indexes (nodelist_walkstr() in nodelist_lookup.h), so
// every system found carries its address, only listed systems are seen,
// and each is seen once, from the first nodelist that holds it, in the
// set's order and then in the order of its nodelist.
#ifndef NORVEL_NODELIST_WALK_H
#define NORVEL_NODELIST_WALK_H

#include <cstddef>
#include <functional>
#include <string>

#include "norvel/nodelist_lookup.h"
#include "norvel/nodelist_node.h"
#include "norvel/nodelist_set.h"
#include "norvel/u_ftn.h"

// Called for each system found, with its record, the file name of its
// nodelist as the set names it and whether its line parsed; returns false to end
// the walk.
using nodelist_nodevisitor =
    std::function<bool(const node_record &node, const char *nodelist, bool parsed)>;

// As nodelist_nodevisitor, with the system's name and flags as its line
// writes them, whole (node_linefields), for what the record keeps cut:
// the endpoints (node_inet_fields()).  The views live while the visitor
// runs.  Of a line longer than the walk reads (NODELIST_LINE_SIZE), the
// flags end before the item the cut reached.
using nodelist_systemvisitor =
    std::function<bool(const node_record &node, const char *nodelist, bool parsed,
                       const node_linefields &line)>;

// Tells whether one text of a system (its name, location or sysop, with
// underscores as spaces) matches what a search looks for.
using nodelist_textmatcher = std::function<bool(const char *text)>;

// Parses the `line` of a listed system, read into a buffer of `size`
// bytes, into `node` (at the defaults of the system's address) as a walk
// hands it out: `listed` set, `*whole` the line's whole name and flags (of
// a line that filled the buffer, and so may go on past it, the flags but
// the last).  `nodelist`, when not null, names the list in the parse's
// messages.  Returns nodelist_parsestr()'s result.
[[nodiscard]] int nodelist_parsefound(node_record *node, char *line, std::size_t size,
                                      node_linefields *whole, const char *nodelist = nullptr);

// Visits every listed system that `mask` covers, its line parsed into a
// node record whose address is `mask` with the system's zone, net, node
// and point (so it keeps the mask's form and domain).  A line that does
// not parse draws "invalid nodelist string for address %s" and is visited
// with the fields as far as the parser got, as an exact lookup gives it.
// A mask without wildcards ends the walk at its one system.  Returns the
// number of systems visited.
long nodelist_walk(const nodelist_set &set, ftn_addr mask, const nodelist_nodevisitor &visit);
long nodelist_walk(const nodelist_set &set, ftn_addr mask, const nodelist_systemvisitor &visit);

// 0 when the name, the location or the sysop of `node` matches the
// wildcard mask `pattern` as a whole (strcasemask(): '*', '?', '\',
// case ignored), 1 otherwise.  An underscore in the pattern stands for a
// space, as it does in the record's texts.
[[nodiscard]] int nodelist_matchname(const node_record *node, const char *pattern);

// `pattern` as the record's texts are written: each underscore a space.
[[nodiscard]] std::string nodelist_searchtext(const char *pattern);

// Visits, as nodelist_walk() does, the systems that `mask` covers whose
// line parses and that nodelist_matchname() accepts for `pattern`; lines
// that do not parse name nobody and are passed over without a message, and
// the walk goes on after them.  Returns the number of systems visited.
long nodelist_search(const nodelist_set &set, ftn_addr mask, const char *pattern,
                     const nodelist_nodevisitor &visit);
long nodelist_search(const nodelist_set &set, ftn_addr mask, const char *pattern,
                     const nodelist_systemvisitor &visit);

// As nodelist_search(), for the systems whose name, location or sysop
// `matches` accepts.
long nodelist_searchby(const nodelist_set &set, ftn_addr mask, const nodelist_textmatcher &matches,
                       const nodelist_nodevisitor &visit);
long nodelist_searchby(const nodelist_set &set, ftn_addr mask, const nodelist_textmatcher &matches,
                       const nodelist_systemvisitor &visit);

#endif  // NORVEL_NODELIST_WALK_H
