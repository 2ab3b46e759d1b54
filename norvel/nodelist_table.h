// The address table: the lookup of many systems in one process.
//
// An exact lookup (nodelist_lookupstr(), nodelist_lookup.h) opens every
// nodelist that may hold the address and reads its index from the start,
// which a process that looks up thousands of systems pays each time.  A
// nodelist_table loads each index once, when a lookup first needs it, into
// a table keyed by address that keeps the index's first record of each
// address, and answers every lookup from the table and one read of the
// system's line.
//
// Its answers are those of the exact lookup, byte for byte:
//
// - the nodelists are tried in the order given, each only when its mask
//   covers the address and their domains agree (ftn_samedomain()), and of
//   a wildcard name the list that
//   nodelist_openlatest() opens;
// - of each, the first usable record of the address: one that begins a
//   line of the nodelist whose line can be read (nodelist_findline()).  A
//   first record that is not usable leaves the address to the exact search
//   of that index, with its messages;
// - a nodelist that cannot be opened, whose index is stale or damaged, is
//   tried again at each lookup that reaches it, with the same messages as
//   the exact lookup writes, and is loaded as soon as it opens.
//
// Before each answer from a loaded nodelist, the table checks that the
// index path still names the index it loaded and that the nodelist it
// reads is unchanged (device, inode, size, links, modification and change
// times; the nodelist through its open file, which shows a change of its
// bytes, a rename, a removal or a replacement, or through its path where
// that is a symbolic link; of a wildcard name, also that the newer matches
// still have no index), and otherwise opens the nodelist again and reloads
// the table when either file is another: a rebuild of the index, or a new
// list, is seen by the next lookup.
//
// A loaded nodelist stays open, under its shared lock, until it is
// reloaded or the table goes.  The table of a nodelist of N records takes
// about 16 bytes for each of up to 4N/3 rounded up to a power of two:
// 32 MiB for a million records.  An index with more records than its
// nodelist has bytes, which no compilation writes, is not loaded: its
// lookups search it as the exact lookup does, so that what the table
// takes stays bounded by the size of the nodelists.  A table is used from
// one thread.
#ifndef NORVEL_NODELIST_TABLE_H
#define NORVEL_NODELIST_TABLE_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "norvel/nodelist_index.h"
#include "norvel/nodelist_node.h"
#include "norvel/nodelist_set.h"
#include "norvel/u_ftn.h"


// Where a table lookup found its system.
struct nodelist_found {
  std::string nodelist;  // the list's name, as nodelist_openlatest() gives it
  index_record record;   // the record used
  bool parsed;           // of nodelist_table::lookup(): the line parsed
};

class nodelist_table {
 public:
  // A table of the nodelists of `set` (nodelist_set.h), tried in its
  // order; their names and its directory are copied.  A set that reads
  // text is read through the indexes alone, as the configuration's is.
  // Opens nothing yet.
  explicit nodelist_table(const nodelist_set &set);
  ~nodelist_table();
  nodelist_table(nodelist_table &&) noexcept;
  nodelist_table &operator=(nodelist_table &&) noexcept;
  nodelist_table(const nodelist_table &) = delete;
  nodelist_table &operator=(const nodelist_table &) = delete;

  // As nodelist_lookupstr(buffer, size, address): the line of `address`
  // into `buffer` (`size` bytes, at least 1), and into `*found`, when not
  // null, the list and record it came from.  Returns 0 when found, -1
  // when no nodelist holds it.
  [[nodiscard]] int lookupstr(char *buffer, std::size_t size, ftn_addr address,
                              nodelist_found *found = nullptr);

  // As nodelist_lookup(node, address): the line parsed into `node`, with
  // "invalid nodelist string for address %s" for a line that does not
  // parse, and into `*whole`, when not null, the line's whole name and
  // flags as a walk hands them out (nodelist_parsefound(),
  // nodelist_walk.h), valid until the next lookup.  Returns 0 when the line
  // was found, -1 when it was not.
  [[nodiscard]] int lookup(node_record *node, ftn_addr address, nodelist_found *found = nullptr,
                           node_linefields *whole = nullptr);

  // Lets a lookup answer from a loaded nodelist without looking at its
  // files again when it looked less than `interval` ago (0, the default:
  // at every lookup).  For a server whose lists may be rebuilt back to
  // back: a reload, which reads a whole index, then happens at most once an
  // interval, and the answers follow a replaced index within it, from the
  // files loaded before until then.
  void set_recheck(std::chrono::milliseconds interval) { recheck_ = interval; }

  // How many times an index has been read into the table, and how many
  // addresses the loaded tables hold: what a lookup has cost so far.
  [[nodiscard]] long loads() const { return loads_; }
  [[nodiscard]] std::size_t addresses() const;

 private:
  struct list;
  std::string directory_;
  bool has_directory_;
  std::vector<std::unique_ptr<list>> lists_;
  long loads_ = 0;
  std::chrono::milliseconds recheck_{0};
  std::unique_ptr<char[]> line_;  // the line of the last lookup()
};

#endif  // NORVEL_NODELIST_TABLE_H
