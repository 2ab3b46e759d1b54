// The compilation of a nodelist into its index.
//
// The nodelist is read once from the top (nodelist_lines, nodelist_text.h),
// while its CRC is taken on a thread of its own and the records are
// written on another, so a large list's check and the system's work of
// taking the index cost the compilation little of its time.
// A running address context, the zone, net, node, point and hub, starts
// from the configured address mask and is updated by the keyword and the
// number of every line; each line that names a system is written as a
// record holding the context and the line's offset.  Lines that name none
// (empty lines, comments starting with ';') are skipped, malformed ones
// after a message:
//   "incorrect nodelist line %ld: Short line" (no comma, or no number),
//   "incorrect nodelist line %d: Bad keyword \"%s\"",
//   "incorrect nodelist line %ld: Bad number \"%s\"",
//   "incorrect nodelist line %ld: Bad boss address \"%s\"".
// A number above 32767 is a bad number.  A "Zone" line with number Z is
// Z:Z/0, and the systems after it, up to a "Region" or "Host" line, are in
// net Z.  In a point list of the Boss form, the lines
// after a "Boss" line list that boss's points, written as ordinary, "Pvt",
// "Hold" or "Down" lines.
#ifndef NORVEL_NODELIST_COMPILE_H
#define NORVEL_NODELIST_COMPILE_H

#include "norvel/nodelist_index.h"
#include "norvel/u_ftn.h"

// Compiles the nodelist of `handle` (opened in write mode) into its new
// index, starting from the zone, net, node and point of `mask`: the header
// for the nodelist's state at the start, then the records.  A weekly list
// whose first line states another CRC than its lines give draws "CRC
// mismatch in nodelist \"%s\": the first line gives %05u, computed %05u";
// its index is written all the same, as a segment edited here keeps the
// CRC it came with.  A list that another program writes while it is read
// (its size, modification or change time differ after the last line, or
// the reading took other than the size it had) draws "nodelist \"%s\"
// changed while it was read; its index was not replaced".  Returns the number of records written, or -1 after a
// message, when the handle's new index is given up (nodelist_dropindex()).
// The handle stays open; nodelist_close() puts a complete index in place.
// A null handle, stream or mask aborts.  Without `report`, malformed lines
// and a CRC mismatch are passed over in silence; failures are still said.
[[nodiscard]] long nodelist_makeindex(nodelist_handle *handle, const ftn_addr *mask,
                                      bool report = true);

// Opens the nodelist at `nodelist_path` to be read, through its index at
// `index_path` when that is up to date, else through records compiled from
// its text into memory, starting from `mask` as nodelist_makeindex() does,
// in silence about its malformed lines (nodelist_openreading(),
// nodelist_index.h).  Nothing is written beside the nodelist.  Returns a
// handle that reads as one of mode 0, or null after a message when the
// nodelist cannot be opened or read.
[[nodiscard]] nodelist_handle *nodelist_openreadable(const char *nodelist_path,
                                                     const char *index_path, const ftn_addr *mask);

#endif  // NORVEL_NODELIST_COMPILE_H
