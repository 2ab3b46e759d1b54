// The index file of a nodelist and the handle that pairs an open nodelist
// with its open index.
//
// A nodelist's index lives beside it as "<nodelist>.index": a 16-byte header
// (the nodelist's modification time and size, low 32 bits each, then eight
// zero bytes) and one 14-byte record per listed system, in line order:
// zone, net, node, point and hub (16 bits each) and the byte offset of the
// system's line (32 bits), all little-endian and packed.
//
// An index is never written in place.  A handle opened for writing writes a
// new file beside the nodelist, which replaces "<nodelist>.index" whole
// when the handle is closed (see nodelist_close()), so a reader sees the
// old index or the new one, complete, and the writer never waits for it.
#ifndef NORVEL_NODELIST_INDEX_H
#define NORVEL_NODELIST_INDEX_H

#include <cstddef>
#include <cstdio>

#include "norvel/nodelist_file.h"
#include "norvel/nodelist_set.h"

inline constexpr int NODELIST_HEADER_SIZE = 16;
inline constexpr int NODELIST_RECORD_SIZE = 14;

// One index record in memory; also the running context of a compilation.
struct index_record {
  int zone;
  int net;
  int node;
  int point;
  int hub;
  long offset;  // byte offset of the system's line in the nodelist
};

// An open nodelist paired with its open index, or with the records of an
// index made in memory from its text (nodelist_openone(), nodelist_one.h).
// Owned by whoever opened it and released only by nodelist_close(); what
// it holds is read through the functions below.
struct nodelist_handle;

// What an index header records of its nodelist, in full width.
struct nodelist_stamp {
  long mtime;  // modification time, seconds since the epoch
  long size;   // size in bytes
};

// Opens the nodelist `name` (see nodelist_makepaths()) under a shared lock
// and its index: mode 0 opens the index for reading under a shared lock and
// checks its header against the nodelist; mode 1 creates the new index
// beside the nodelist, under a lock of its own for as long as it is
// written, and refuses, before creating anything, a nodelist of 4 GiB or
// more, which the index's 32-bit size and offsets cannot describe.  Any
// other mode aborts.  The nodelist, and the index in mode 0, must be regular
// files (a FIFO or a device is refused, never waited for); in mode 1 what
// stands at the index path must be a regular file or a symbolic link,
// which the new index will replace, never write through, and, when `guard`
// is given, it must be no nodelist that the set guards, by path or by
// being the same file (nodelist_isconfigured()).  Returns a new handle, or
// null after a message (no file left open, no new index left behind).
[[nodiscard]] nodelist_handle *nodelist_open(const char *directory, const char *name, int mode,
                                             const nodelist_set *guard = nullptr);

// Removes the new indexes of the nodelist at `nodelist_path` that builds
// left behind when they were killed: a build holds the lock on its new
// index for as long as it writes it, so one whose lock can be had is a dead
// build's.  Links and what is not a regular file are left alone; a file
// that cannot be removed draws "cannot remove unfinished nodelist index
// \"%s\"" with the error text.
void nodelist_removeunfinished(const char *nodelist_path);

// True, after the message "nodelist index \"%s\" is the configured nodelist
// \"%s\"", when `index_path` is the path of a nodelist that `set` guards
// (nodelist_set::guarded), or names the same file as one: writing or
// removing the index there would destroy that nodelist.
[[nodiscard]] bool nodelist_isconfigured(const nodelist_set &set, const char *index_path);

// As nodelist_open(), for the paths that nodelist_makepaths() built, so that
// a caller that opens one nodelist more than once builds its paths once.
// A null path, a path longer than 256 characters or another mode aborts.
[[nodiscard]] nodelist_handle *nodelist_openpaths(const char *nodelist_path,
                                                  const char *index_path, int mode,
                                                  const nodelist_set *guard = nullptr);

// As nodelist_openpaths(), for a nodelist that a wildcard name found among
// the regular files of its directory: a symbolic link that stands at its
// path by the time it is opened is refused with "nodelist \"%s\" is a
// symbolic link", never followed, so that a link put in place of the match
// after it was found points the run at no other file.
[[nodiscard]] nodelist_handle *nodelist_openmatch(const char *nodelist_path,
                                                  const char *index_path, int mode,
                                                  const nodelist_set *guard = nullptr);

// Opens the nodelist at `nodelist_path` to be read, with its index at
// `index_path` when that is up to date, else without one.  As
// nodelist_openpaths() in mode 0, but an index that is missing, no regular
// file, unreadable, stale or damaged is passed over in silence: the handle
// then keeps the records of an index in memory instead
// (nodelist_inmemory()), for nodelist_makeindex() to write and, after
// nodelist_readmemory(), the lookup to read.  Nothing is ever written
// beside the nodelist.  Returns a new handle, or null after a message when
// the nodelist cannot be opened or is too large for an index.  Paths as
// for nodelist_openpaths().
[[nodiscard]] nodelist_handle *nodelist_openreading(const char *nodelist_path,
                                                    const char *index_path);

// True when the handle's records are kept in memory (nodelist_openreading()).
[[nodiscard]] bool nodelist_inmemory(const nodelist_handle *handle);

// Makes the records written to the memory of a handle that keeps them
// there readable as an index is read from its file.  Returns 0, or -1 when
// they are no complete index (the writer has said why) or cannot be read
// (after "cannot read nodelist \"%s\"").  The handle may then only be
// closed.
[[nodiscard]] int nodelist_readmemory(nodelist_handle *handle);

// Opens the nodelist at `path` for reading its text alone, without an
// index, under a shared lock, as nodelist_openpaths() opens it: only a
// regular file is taken, a symbolic link followed.  Returns the stream (the
// caller closes it with file_close()), or null after one message: "cannot
// open nodelist \"%s\"" (with the error text) or "nodelist \"%s\" is not a
// regular file".
[[nodiscard]] std::FILE *nodelist_opentext(const char *path);

// Reads the header from the index stream (at offset 0) and compares it with
// the nodelist's modification time and size, and checks that the index
// holds whole records after it (16 + 14 x N bytes; else "nodelist index
// \"%s\" is damaged: its %ld bytes are no header and whole records").
// Returns 0 when all holds, -1 after a message otherwise.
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

// Appends `record` at the index stream's position (of a handle opened for
// writing, through a buffer of its own, written out in large blocks).
// Returns 0, or -1 after "error writing nodelist index file".  A null
// handle or stream aborts.
[[nodiscard]] int nodelist_putindex(nodelist_handle *handle, const index_record *record);

// Writes out every record put so far and waits until they are written.
// Returns 0, or -1 after "error writing nodelist index file" (for these
// records or any before).
[[nodiscard]] int nodelist_flushindex(nodelist_handle *handle);

// Flushes the index stream and syncs the index file to disk, so that what
// was written survives a crash.  Returns 0, or -1 after a message.
[[nodiscard]] int nodelist_syncindex(nodelist_handle *handle);

// Gives up the new index of a handle opened for writing: nodelist_close()
// then removes it and leaves the index as it was.  A handle that reads is
// left alone.
void nodelist_dropindex(nodelist_handle *handle);

// The nodelist's stream (read-only) and its path, as the handle opened it.
[[nodiscard]] std::FILE *nodelist_textstream(const nodelist_handle *handle);
[[nodiscard]] const char *nodelist_textpath(const nodelist_handle *handle);

// The index's stream and its path, as the handle opened it.  Of a handle
// for writing, the stream is that of the new index; of a handle whose
// records were made in memory, a stream over them, and the path is the
// index's that was not used.
[[nodiscard]] std::FILE *nodelist_indexstream(const nodelist_handle *handle);
[[nodiscard]] const char *nodelist_indexpath(const nodelist_handle *handle);

// Closes both files and frees the handle.  Of a handle opened for writing,
// the new index replaces "<nodelist>.index" when a header was written and
// no write failed (nodelist_dropindex() counts as one): it is flushed and
// synced, renamed over the index path (a file, hard link or symbolic link
// there is replaced, not written through) and the directory is synced.
// Otherwise it is removed and the index stays as it was.  Returns 0, or 1
// when closing the index, or replacing it, failed (after a message).  A
// null handle or stream aborts.
int nodelist_close(nodelist_handle *handle);

#endif  // NORVEL_NODELIST_INDEX_H
