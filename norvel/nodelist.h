// Nodelists and their index files: the index file and the handle that pairs
// a nodelist with it, then the lookup of a system's line through the index.
#ifndef NORVEL_NODELIST_H
#define NORVEL_NODELIST_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>

#include "norvel/u_ftn.h"
#include "norvel/u_time.h"

// ---- index file ----------------------------------------------------------
// A nodelist's index lives beside it as "<nodelist>.index": a 16-byte header
// (the nodelist's modification time and size, low 32 bits each, then eight
// zero bytes) and one 14-byte record per listed system, in line order:
// zone, net, node, point and hub (16 bits each) and the byte offset of the
// system's line (32 bits), all little-endian and packed.

inline constexpr int NODELIST_HEADER_SIZE = 16;
inline constexpr int NODELIST_RECORD_SIZE = 14;
// A path buffer: 256 characters and the terminator.
inline constexpr int NODELIST_PATH_SIZE = 257;

// The codes of the nodelist keywords, as nodelist_findkeyword() returns them.
enum : int {
  NL_KEYWORD_UNKNOWN = -1,
  NL_KEYWORD_NODE = 0,  // the empty keyword: an ordinary node
  NL_KEYWORD_ZONE = 1,
  NL_KEYWORD_REGION = 2,
  NL_KEYWORD_HOST = 3,
  NL_KEYWORD_HUB = 4,
  NL_KEYWORD_PVT = 5,
  NL_KEYWORD_HOLD = 6,
  NL_KEYWORD_DOWN = 7,
  NL_KEYWORD_BOSS = 8,
  NL_KEYWORD_POINT = 9,
};

struct nodelist_keyword {
  const char *name;
  int code;
};

// The keywords of nodelist lines with their codes, in code order; a row
// with a null name ends the table.
extern const nodelist_keyword nodelist_keywords[];

// The code of the keyword `text` (exact, case-sensitive, whole text; the
// empty text is an ordinary node, 0), or NL_KEYWORD_UNKNOWN (-1).
[[nodiscard]] int nodelist_findkeyword(const char *text);
[[nodiscard]] int nodelist_findkeyword(std::string_view text);

// One index record in memory; also the running context of a compilation.
struct index_record {
  int zone;
  int net;
  int node;
  int point;
  int hub;
  long offset;  // byte offset of the system's line in the nodelist
};

// An open nodelist paired with its open index.  Owned by whoever opened it
// and released only by nodelist_close().
struct nodelist_handle {
  std::FILE *index_stream;
  std::FILE *nodelist_stream;  // always read-only
  char index_path[NODELIST_PATH_SIZE];
  char nodelist_path[NODELIST_PATH_SIZE];
  char *index_buffer;  // the index stream's buffer in write mode, else null
};

// What an index header records of its nodelist, in full width.
struct nodelist_stamp {
  long mtime;  // modification time, seconds since the epoch
  long size;   // size in bytes
};

// Builds the nodelist's path (`name` when it begins with '/', else
// `directory` followed directly by `name`) and the index path (the
// nodelist's path and ".index") into buffers of NODELIST_PATH_SIZE bytes.
// Returns 0, or -1 after a message when `name` is relative and there is no
// directory, or when either path would be longer than 256 characters.
[[nodiscard]] int nodelist_makepaths(const char *directory, const char *name,
                                     char *nodelist_path, char *index_path);

// Opens the nodelist `name` (see nodelist_makepaths()) under a shared lock
// and its index: mode 0 opens the index for reading under a shared lock and
// checks its header against the nodelist; mode 1 creates or empties the
// index under an exclusive lock, and refuses, before touching the index, a
// nodelist of 4 GiB or more, which the index's 32-bit size and offsets
// cannot describe.  Any other mode aborts.  Both must be regular files (a
// FIFO or a device is refused, never waited for); in mode 1 the index must
// be no symbolic link, nor a nodelist of the configuration, by path or by
// being the same file.  Returns a new handle, or null after a message (no
// file left open).
[[nodiscard]] nodelist_handle *nodelist_open(const char *directory, const char *name, int mode);

// True, after the message "nodelist index \"%s\" is the configured nodelist
// \"%s\"", when `index_path` is the path of a nodelist line of the
// configuration (conditional or not), or names the same file as one:
// writing or removing the index there would destroy that nodelist.
[[nodiscard]] bool nodelist_isconfigured(const char *index_path);

// As nodelist_open(), for the paths that nodelist_makepaths() built, so that
// a caller that opens one nodelist more than once builds its paths once.
// A null path, a path longer than 256 characters or another mode aborts.
[[nodiscard]] nodelist_handle *nodelist_openpaths(const char *nodelist_path,
                                                  const char *index_path, int mode);

// Reads the header from the index stream (at offset 0) and compares it with
// the nodelist's modification time and size.  Returns 0 when it matches,
// -1 after a message otherwise.
[[nodiscard]] int nodelist_checkheader(nodelist_handle *handle);

// The nodelist's current modification time and size (fstat of its stream).
// Returns 0, or -1 after "cannot stat nodelist".
[[nodiscard]] int nodelist_getstamp(const nodelist_handle *handle, nodelist_stamp *stamp);

// Writes and flushes the header for `stamp` at offset 0 of the index; the
// stream then stands at offset 16, where the first record goes.  A stamp
// of zeros makes a header that matches no non-empty nodelist.  Returns 0,
// or -1 after a message.
[[nodiscard]] int nodelist_writeheader(nodelist_handle *handle, const nodelist_stamp *stamp);

// Writes the header for the nodelist's current modification time and size
// (nodelist_getstamp(), then nodelist_writeheader()).  Returns 0 or -1.
[[nodiscard]] int nodelist_createheader(nodelist_handle *handle);

// Appends `record` at the index stream's position.  Returns 0, or -1 after
// "error writing nodelist index file".  A null handle or stream aborts.
[[nodiscard]] int nodelist_putindex(nodelist_handle *handle, const index_record *record);

// Flushes the index stream and syncs the index file to disk, so that what
// was written survives a crash.  Returns 0, or -1 after a message.
[[nodiscard]] int nodelist_syncindex(nodelist_handle *handle);

// Closes both files and frees the handle.  Returns 0, or 1 when closing
// the index failed.  A null handle or stream aborts.
int nodelist_close(nodelist_handle *handle);

// ---- lookup --------------------------------------------------------------
// Finding a system's line by its FTN address: the configured nodelists are
// tried in configuration order, each only when its address mask covers the
// address and its index still matches it (of a wildcard name, the newest
// list whose index is valid: nodelist_openlatest()); the first index record
// with the address wins, and the line it points at is parsed into a
// node_record.  Nothing stays open between calls and nothing is cached.

// Sizes of the node record's text fields: 48 or 120 characters and the
// terminator.
inline constexpr std::size_t NODE_TEXT_SIZE = 49;
inline constexpr std::size_t NODE_FLAGS_SIZE = 121;
// The line buffer of nodelist_lookup(): at most 511 characters of a line.
inline constexpr std::size_t NODELIST_LINE_SIZE = 512;
// How many index records nodelist_findindex() reads at once.
inline constexpr std::size_t NODELIST_FIND_BATCH = 4096;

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
};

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

// Called for each system that a walk finds, with the nodelist's file name
// as configured (of a wildcard name, the list that was read) and the
// system's index record; returns false to end the walk.
using nodelist_linevisitor =
    std::function<bool(const char *nodelist, const index_record &record)>;

// Walks the configured nodelists whose address masks overlap `mask`, in
// configuration order, and in each the index records that match both its
// mask and `mask` (nodelist_scanindex()), in file order.  Each system is
// visited once: the first nodelist whose index holds it and whose line at
// the record can be read gives it, as for an exact lookup.  While `visit`
// runs, `buffer` (`size` bytes, at least 1) holds the system's line as
// nodelist_getstr() reads it.  The walk ends when `visit` returns false,
// or once the one system is found when `mask` has no wildcard.  Nodelists
// that cannot be opened or whose index is stale, and lines that cannot be
// read, are skipped after their messages.  Returns the number of systems
// visited.
long nodelist_walkstr(ftn_addr mask, char *buffer, std::size_t size,
                      const nodelist_linevisitor &visit);

// Finds the line of `address` in the configured nodelists (see above) and
// leaves it in `buffer` (`size` bytes).  Returns 0 when found, -1 when no
// nodelist holds it.  Nodelists that cannot be opened or whose index is
// stale are skipped after their message.
[[nodiscard]] int nodelist_lookupstr(char *buffer, std::size_t size, ftn_addr address);

// Sets `node` to the defaults for `address`: keyword 0, not listed, the
// texts "<none>", speed 0, no flags, no online times.
void nodelist_initnode(node_record *node, ftn_addr address);

// Looks `address` up and parses its line into `node`.  Returns 0 when the
// line was found (`listed` is set; a line that does not parse draws "invalid
// nodelist string for address %s" and leaves the fields as far as the parser
// got), -1 when it was not (`node` keeps its defaults).
[[nodiscard]] int nodelist_lookup(node_record *node, ftn_addr address);

// Parses one nodelist line, cut in place, into `node`, whose address must be
// set: eight comma-separated fields (keyword, number, name, location, sysop,
// phone, speed, flags; a line of a system without flags ends after the
// speed), number and speed decimal digits, the keyword from
// nodelist_keywords and, unless the zone is 0, the number equal to the
// address field the keyword names (the point, for an ordinary, "Pvt", "Hold"
// or "Down" line when the address is a point's: a point list of the Boss
// form writes its points so).  The online times come from "CM" (all week),
// else from the first Txy flag and, for a node of zones 1 to 6, the zone
// mail hour.  Returns 0, or -1 when the line does not parse.
[[nodiscard]] int nodelist_parsestr(node_record *node, char *line);

// Reads the two letters at `text` as a Txy range of GMT hours ('A'-'X' on
// the hour, 'a'-'x' at half past) and adds it, moved to local time, to the
// node's online times on every day.  Returns 0, or -1 for a letter outside
// those or equal start and end.
[[nodiscard]] int nodelist_txyflag(node_record *node, const char *text);

// 0 when the first occurrence of `flag` in the comma-separated `flags` is a
// whole flag (it begins the text or follows a ',', and ends the text or
// precedes a ','), 1 otherwise.  Only the first occurrence is examined.
[[nodiscard]] int nodelist_checkflag(const char *flags, const char *flag);

#endif  // NORVEL_NODELIST_H
