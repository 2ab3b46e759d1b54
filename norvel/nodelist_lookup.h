// The lookup of systems through the nodelists' indexes: the scan of one
// index, the line of one system, and the walks over the configured
// nodelists.
#ifndef NORVEL_NODELIST_LOOKUP_H
#define NORVEL_NODELIST_LOOKUP_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "norvel/nodelist_index.h"
#include "norvel/nodelist_node.h"
#include "norvel/nodelist_set.h"
#include "norvel/u_ftn.h"

// Finding a system's line by its FTN address: the nodelists of a set
// (nodelist_set.h) are tried in its order, each only when its address mask
// covers the address, their domains agree (ftn_samedomain(): the same, case
// ignored, where both have one) and its index still matches it (of a
// wildcard name, the newest list whose index is valid:
// nodelist_openlatest()), or, of a set that reads text, through the records
// of its text when its index does not (nodelist_openreadable(),
// nodelist_compile.h); the first usable index record with the address
// wins, and the line it points at is parsed into a node_record.  Nothing
// stays open between calls and nothing is cached: a process that looks up
// many systems keeps a nodelist_table (nodelist_table.h), which answers the
// same.  The set of the configuration is nodelist_configured()
// (nodelist_conf.h), which also offers these functions for it.

// The line buffer of nodelist_lookup(): at most 511 characters of a line.
inline constexpr std::size_t NODELIST_LINE_SIZE = 512;
// How many index records nodelist_findindex() reads at once.
inline constexpr std::size_t NODELIST_FIND_BATCH = 4096;

// Called for each index record that a scan finds; returns false to end
// the scan.
using nodelist_recordvisitor = std::function<bool(const index_record &record)>;

// Calls `visit` for every record in the index of `handle` (opened in mode
// 0) whose zone, net, node and point match `mask`, in file order, until
// `visit` returns false.  A mask component of -1 (the wildcard) matches
// every address component, 0 to 32767, and no field above that (such as
// the 0xFFFF an index holds for a wildcard of its configured mask); any
// other component matches a field of the same value only, so one below -1
// or above 65535 matches nothing.  A piece of a record at the end of the
// file is never examined.  Returns 0, or -1 after a message when the index
// cannot be read.
[[nodiscard]] int nodelist_scanindex(nodelist_handle *handle, ftn_addr mask,
                                     const nodelist_recordvisitor &visit);

// Calls `visit` for every record in the index of `handle` (opened in mode
// 0), whatever its fields, in file order, until `visit` returns false.  A
// piece of a record at the end of the file is never examined.  Returns 0,
// or -1 after a message when the index cannot be read.
[[nodiscard]] int nodelist_eachrecord(nodelist_handle *handle,
                                      const nodelist_recordvisitor &visit);

// Searches the index of `handle` (opened in mode 0) for the first record
// whose zone, net, node and point equal the address's; the hub is not
// compared.  An address field below 0 or above 65535 matches nothing, and a
// piece of a record at the end of the file is never examined.  Returns 0
// with `record` filled, or -1 when no record matches or the index cannot
// be read.
[[nodiscard]] int nodelist_findindex(nodelist_handle *handle, index_record *record,
                                     ftn_addr address);

// Reads the nodelist line that begins at byte `offset` into `buffer` (at
// most size - 1 characters, as fgets() reads them; size at least 1) and
// removes its line end.  Returns 0, or -1 after a message when the line
// cannot be read there.
[[nodiscard]] int nodelist_getstr(nodelist_handle *handle, long offset, char *buffer,
                                  std::size_t size);

// Finds, in the index of `handle` (opened in mode 0), the first usable
// record whose zone, net, node and point equal the address's, and reads
// its line into `buffer` (`size` bytes, at least 1) as nodelist_getstr()
// does; `*record`, when not null, is set to it.  A record is usable when a
// line of the nodelist begins at its offset (a damaged one is passed over
// as nodelist_walkstr() passes it, with its message for the first one of
// the index) and that line can be read.  Returns 0, or -1 when no record
// is usable or the index cannot be read (after its message).
[[nodiscard]] int nodelist_findline(nodelist_handle *handle, ftn_addr address, char *buffer,
                                    std::size_t size, index_record *record);

// Called for each system that a walk finds, with the nodelist's file name
// as the set names it (of a wildcard name, the list that was read) and the
// system's index record; returns false to end the walk.
using nodelist_linevisitor =
    std::function<bool(const char *nodelist, const index_record &record)>;

// Walks the nodelists of `set` whose address masks overlap `mask` and
// whose domains agree with its (ftn_samedomain()), in the set's order,
// and in each the index records that match both its mask and `mask`
// (nodelist_scanindex()), in file order.  Each system is
// visited once: the first nodelist whose index holds it and whose line at
// the record can be read gives it, as for an exact lookup.  A record whose
// offset is at or past its nodelist's end, or begins no line there
// (nodelist_atlinestart()), is damaged: it is passed over, after "nodelist
// index \"%s\" is damaged: a record points at offset %ld, past the end of
// \"%s\"" or "..., which begins no line of \"%s\"" for the first such
// record of each index.  While `visit`
// runs, `buffer` (`size` bytes, at least 1) holds the system's line as
// nodelist_getstr() reads it.  The walk ends when `visit` returns false,
// or once the one system is found when `mask` has no wildcard.  Nodelists
// that cannot be opened or whose index is stale, and lines that cannot be
// read, are skipped after their messages.  Returns the number of systems
// visited.
long nodelist_walkstr(const nodelist_set &set, ftn_addr mask, char *buffer, std::size_t size,
                      const nodelist_linevisitor &visit);

// Finds the line of `address` in the nodelists of `set` (see above),
// of each the first usable record (nodelist_findline()), and leaves it in
// `buffer` (`size` bytes).  Returns 0 when found, -1 when no nodelist
// holds it.  Nodelists that cannot be opened or whose index is stale are
// skipped after their message, and so is one whose records of the address
// are all damaged (see nodelist_walkstr()).
[[nodiscard]] int nodelist_lookupstr(const nodelist_set &set, char *buffer, std::size_t size,
                                     ftn_addr address);

// Opens the nodelist `source` of `set` to be read, as the lookups and
// walks open it: of a set that reads text, the named file through its
// index or its text (nodelist_openreadable()); else the named file, or of
// a wildcard name the newest list with a valid index
// (nodelist_openlatest()).  Sets `*name` to the name of the list opened.
// Returns null after the messages when none can be opened.
[[nodiscard]] nodelist_handle *nodelist_opensource(const nodelist_set &set,
                                                   const nodelist_source &source,
                                                   std::string *name);

// Opens in mode 0 (nodelist_open()) the newest of the nodelists that `name`
// stands for (nodelist_matches(), nodelist_name.h) whose index is valid,
// and sets `*opened`, when not null, to its name (as nodelist_matches()
// gives it).  A list without an index file is passed over without a
// message: an older one's the compiler removes, and the newest one's is
// not compiled yet, so the lookup goes on through an older list; only when
// no list can be opened is the newest one's missing index reported.
// Returns the handle, or null after the messages of the lists tried.
[[nodiscard]] nodelist_handle *nodelist_openlatest(const char *directory, const char *name,
                                                   std::string *opened = nullptr);

// As nodelist_openlatest(), for the `names` (at least one) that
// nodelist_matches() gave for `name`, so that a caller that has them
// already reads the directory once.
[[nodiscard]] nodelist_handle *nodelist_opennewest(const char *directory, const char *name,
                                                   std::vector<std::string> names,
                                                   std::string *opened = nullptr);

// Writes "invalid nodelist string for address %s" for the system of
// `node`, whose line was found but does not parse.
void nodelist_reportline(const node_record *node);

// Looks `address` up in `set` and parses its line into `node`.  Returns 0 when the
// line was found (`listed` is set; a line that does not parse draws "invalid
// nodelist string for address %s" and leaves the fields as far as the parser
// got), -1 when it was not (`node` keeps its defaults).
[[nodiscard]] int nodelist_lookup(const nodelist_set &set, node_record *node, ftn_addr address);

#endif  // NORVEL_NODELIST_LOOKUP_H
