// The lookup of systems through the nodelists' indexes.
#include "norvel/nodelist_lookup.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "norvel/logger.h"
#include "norvel/nodelist_compile.h"
#include "norvel/nodelist_name.h"
#include "norvel/nodelist_text.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist"

namespace {

constexpr long kFirstRecordOffset = NODELIST_HEADER_SIZE;
constexpr std::size_t kBatchBytes = NODELIST_FIND_BATCH * NODELIST_RECORD_SIZE;
constexpr std::size_t kKeyBytes = 8;  // zone, net, node and point
constexpr long kFieldMax = 0xffff;

// What a scan looks for in the first eight bytes of a record (zone, net,
// node and point): `tested` holds all bits of the fields the mask names and
// the top bit of each wildcard field, `wanted` the values the mask names
// (wildcard fields 0, as an address never sets their top bit).  Kept as
// byte patterns, so that one 64-bit load, mask and compare of a record
// tests all four fields on any host.
struct record_filter {
  std::uint64_t tested = 0;
  std::uint64_t wanted = 0;
};

std::uint64_t load64(const unsigned char *bytes) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The filter of `mask`, or false when no record can match it.
bool make_filter(ftn_addr mask, record_filter *filter) {
  const std::array<std::int32_t, 4> fields{mask.zone, mask.net, mask.node, mask.point};
  std::array<unsigned char, kKeyBytes> tested{}, wanted{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == FTN_WILDCARD) {
      buf_put16(tested.data() + 2 * i, 0x8000);
      continue;
    }
    if (fields[i] < 0 || fields[i] > kFieldMax) return false;
    buf_put16(tested.data() + 2 * i, static_cast<int>(kFieldMax));
    buf_put16(wanted.data() + 2 * i, fields[i]);
  }
  filter->tested = load64(tested.data());
  filter->wanted = load64(wanted.data());
  return true;
}

bool has_wildcard(ftn_addr mask) {
  return mask.zone == FTN_WILDCARD || mask.net == FTN_WILDCARD || mask.node == FTN_WILDCARD ||
         mask.point == FTN_WILDCARD;
}

// An address asked for holds no wildcard: a negative field matches nothing.
bool has_negative(ftn_addr address) {
  return address.zone < 0 || address.net < 0 || address.node < 0 || address.point < 0;
}

// The four fields of a record as one number, to tell systems apart.
std::uint64_t system_key(const index_record &record) {
  const auto field = [](int value) { return static_cast<std::uint64_t>(value & 0xffff); };
  return field(record.zone) << 48 | field(record.net) << 32 | field(record.node) << 16 |
         field(record.point);
}

// The systems a walk has handed out.  A walk over a whole list remembers a
// million of them; std::unordered_set, with a node allocated per key,
// would cost the walk a third of its time, so the set is an open-addressing
// table of the keys themselves, probed linearly, at most half full.
class system_set {
 public:
  // Adds `key`; false when it was there already.
  bool insert(std::uint64_t key) {
    if (key == kEmpty) return !std::exchange(has_empty_key_, true);
    if (2 * (count_ + 1) > slots_.size()) grow();
    std::uint64_t &slot = slots_[slot_of(key)];
    if (slot == key) return false;
    slot = key;
    ++count_;
    return true;
  }

  // True when `key` has been added.
  bool contains(std::uint64_t key) const {
    if (key == kEmpty) return has_empty_key_;
    return !slots_.empty() && slots_[slot_of(key)] == key;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  // The slot that holds `key`, or the empty slot where it belongs.
  std::size_t slot_of(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    // Fibonacci hashing spreads keys that differ in their low bits only.
    std::size_t at = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
    while (slots_[at] != kEmpty && slots_[at] != key) at = (at + 1) & mask;
    return at;
  }

  void grow() {
    std::vector<std::uint64_t> old(std::max<std::size_t>(64, 2 * slots_.size()), kEmpty);
    old.swap(slots_);
    for (const std::uint64_t key : old) {
      if (key != kEmpty) slots_[slot_of(key)] = key;
    }
  }

  std::vector<std::uint64_t> slots_;  // a power of two of them, or none
  std::size_t count_ = 0;
  bool has_empty_key_ = false;
};

// The scan of nodelist_scanindex() through `batch` (kBatchBytes): calls
// `visit` for each record that matches `mask`, in file order, until it
// returns false.  Returns 0, or -1 after a message.
template <typename Visit>
int scan_filtered(nodelist_handle *handle, record_filter filter, unsigned char *batch,
                  Visit visit) {
  std::FILE *index = nodelist_indexstream(handle);
  if (std::fseek(index, kFirstRecordOffset, SEEK_SET) != 0) {
    log_write_errno("cannot seek to the records of nodelist index \"%s\"",
                    string_escape_text(nodelist_indexpath(handle)));
    return -1;
  }
  // The scan is linear; large batches keep it at the speed of memory.
  for (;;) {
    const std::size_t count = std::fread(batch, NODELIST_RECORD_SIZE, NODELIST_FIND_BATCH, index);
    // Taken before the records read are visited, which may set errno.
    const int error = count < NODELIST_FIND_BATCH && std::ferror(index) ? (errno != 0 ? errno : EIO) : 0;
    const unsigned char *const end = batch + count * NODELIST_RECORD_SIZE;
    for (const unsigned char *at = batch; at != end; at += NODELIST_RECORD_SIZE) {
      const std::uint64_t fields = load64(at);
      if ((fields & filter.tested) != filter.wanted) continue;
      const index_record record{buf_get16(at),     buf_get16(at + 2), buf_get16(at + 4),
                                buf_get16(at + 6), buf_get16(at + 8),
                                static_cast<long>(buf_get32(at + 10))};
      if (!visit(record)) return 0;
    }
    if (error != 0) {
      log_write_error(error, "cannot read nodelist index \"%s\"", string_escape_text(nodelist_indexpath(handle)));
      return -1;
    }
    if (count < NODELIST_FIND_BATCH) break;
  }
  return 0;
}

// As scan_filtered(), for the records that match `mask`.
template <typename Visit>
int scan_records(nodelist_handle *handle, ftn_addr mask, unsigned char *batch, Visit visit) {
  record_filter filter;
  if (!make_filter(mask, &filter)) return 0;
  return scan_filtered(handle, filter, batch, visit);
}

// The batch of the scans that visit no other scan: it lives as long as the
// process, so that a lookup allocates nothing.  Like the logger's state, it
// is used from one thread.
unsigned char *lookup_batch() {
  static std::array<unsigned char, kBatchBytes> batch;
  return batch.data();
}

// The size of the handle's nodelist, or -1 after a message.
long nodelist_size(const nodelist_handle *handle) {
  nodelist_stamp stamp{};
  return nodelist_getstamp(handle, &stamp) == 0 ? stamp.size : -1;
}

// Whether the record at `offset` of the handle's index may be used: a line
// of its nodelist begins there, as `at_start` tells (nodelist_atlinestart()).
// False when it is not so, after the message that the index is damaged
// when `report` is set (the read's own, at_start -1, is written already).
bool usable_record(const nodelist_handle *handle, long offset, long size, int at_start,
                   bool report = true) {
  if (at_start == 0) return true;
  if (at_start > 0 && report) {
    const char *index = string_escape_text(nodelist_indexpath(handle));
    const char *nodelist = string_escape_text(nodelist_textpath(handle));
    if (offset >= size) {
      log_write("nodelist index \"%s\" is damaged: a record points at offset %ld, past the end "
                "of \"%s\"", index, offset, nodelist);
    } else {
      log_write("nodelist index \"%s\" is damaged: a record points at offset %ld, which begins "
                "no line of \"%s\"", index, offset, nodelist);
    }
  }
  return false;
}

}  // namespace

nodelist_handle *nodelist_opensource(const nodelist_set &set, const nodelist_source &source,
                                     std::string *name) {
  if (!set.read_text) return nodelist_openlatest(set.directory, source.name, name);
  char path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(set.directory, source.name, path, index_path) != 0) return nullptr;
  *name = source.name;
  return nodelist_openreadable(path, index_path, &source.mask);
}

namespace {

// Opens, in the set's order, each of its nodelists whose address mask
// overlaps `mask` and whose domain agrees with its (ftn_samedomain()), as
// nodelist_opensource() opens it, and calls `use(handle, name, both)` with the name
// of the list opened and the overlap of the two masks, then closes it;
// ends when `use` returns false.  Nodelists that cannot be opened are
// passed over after their messages.
template <typename Use>
void for_each_nodelist(const nodelist_set &set, ftn_addr mask, Use use) {
  for (const nodelist_source &source : set.lists) {
    ftn_addr both{};
    if (!ftn_samedomain(mask, source.mask) || !ftn_maskoverlap(mask, source.mask, &both)) {
      continue;
    }
    std::string name;
    nodelist_handle *handle = nodelist_opensource(set, source, &name);
    if (!handle) continue;
    const bool more = use(handle, name.c_str(), both);
    nodelist_close(handle);
    if (!more) return;
  }
}

}  // namespace

int nodelist_scanindex(nodelist_handle *handle, ftn_addr mask,
                       const nodelist_recordvisitor &visit) {
  NV_ASSERT(handle != nullptr && nodelist_indexstream(handle) != nullptr);
  // A batch of its own: the visitor may look a system up, which scans an
  // index through the process's batch.
  const auto batch = std::make_unique_for_overwrite<unsigned char[]>(kBatchBytes);
  return scan_records(handle, mask, batch.get(), visit);
}

int nodelist_eachrecord(nodelist_handle *handle, const nodelist_recordvisitor &visit) {
  NV_ASSERT(handle != nullptr && nodelist_indexstream(handle) != nullptr);
  const auto batch = std::make_unique_for_overwrite<unsigned char[]>(kBatchBytes);
  return scan_filtered(handle, record_filter{}, batch.get(), visit);
}

int nodelist_findindex(nodelist_handle *handle, index_record *record, ftn_addr address) {
  NV_ASSERT(handle != nullptr && nodelist_indexstream(handle) != nullptr && record != nullptr);
  if (has_negative(address)) return -1;
  bool found = false;
  const int result = scan_records(handle, address, lookup_batch(), [&](const index_record &match) {
    *record = match;
    found = true;
    return false;
  });
  return result == 0 && found ? 0 : -1;
}

int nodelist_getstr(nodelist_handle *handle, long offset, char *buffer, std::size_t size) {
  NV_ASSERT(handle != nullptr && nodelist_textstream(handle) != nullptr);
  NV_ASSERT(buffer != nullptr && size >= 1);
  return nodelist_readline(nodelist_textstream(handle), nodelist_textpath(handle), offset, buffer, size);
}

nodelist_handle *nodelist_openlatest(const char *directory, const char *name,
                                     std::string *opened) {
  std::vector<std::string> names;
  if (nodelist_matches(directory, name, &names) != 0) return nullptr;
  return nodelist_opennewest(directory, name, names, opened);
}

nodelist_handle *nodelist_opennewest(const char *directory, const char *name,
                                     std::vector<std::string> names, std::string *opened) {
  NV_ASSERT(!names.empty());
  // A match of a wildcard name is never read through a symbolic link.
  const auto open = [wildcard = nodelist_iswildcard(name)](const char *path, const char *index_path,
                                                           int mode) {
    return wildcard ? nodelist_openmatch(path, index_path, mode) : nodelist_openpaths(path, index_path, mode);
  };
  // A list without an index file is passed over in silence: an older one
  // is left for the compiler to remove, and the newest one has not been
  // compiled yet, which is what going on through an older list is for.
  // When no list can be opened, the newest one's failure is reported.
  bool newest_unindexed = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    char path[NODELIST_PATH_SIZE];
    char index_path[NODELIST_PATH_SIZE];
    if (nodelist_makepaths(directory, names[i].c_str(), path, index_path) != 0) continue;
    struct stat status {};
    if (stat(index_path, &status) != 0 && errno == ENOENT) {
      newest_unindexed = newest_unindexed || i == 0;
      continue;
    }
    if (nodelist_handle *handle = open(path, index_path, 0)) {
      if (opened) *opened = std::move(names[i]);
      return handle;
    }
  }
  if (!newest_unindexed) return nullptr;
  char path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(directory, names.front().c_str(), path, index_path) != 0) return nullptr;
  nodelist_handle *handle = open(path, index_path, 0);
  if (handle && opened) *opened = std::move(names.front());
  return handle;
}

long nodelist_walkstr(const nodelist_set &set, ftn_addr mask, char *buffer, std::size_t size,
                      const nodelist_linevisitor &visit) {
  const bool one_system = !has_wildcard(mask);
  system_set seen;
  long visited = 0;
  for_each_nodelist(set, mask, [&](nodelist_handle *handle, const char *nodelist, ftn_addr both) {
    nodelist_linecache lines(nodelist_textstream(handle), nodelist_textpath(handle));
    const long length = nodelist_size(handle);
    if (length < 0) return true;
    bool more = true;
    bool damaged = false;  // reported: one message for each index
    (void)nodelist_scanindex(handle, both, [&](const index_record &record) {
      const std::uint64_t key = system_key(record);
      if (seen.contains(key)) return true;
      // A damaged record leaves its system to the next nodelist, as an
      // exact lookup would.
      const int at_start = lines.atlinestart(record.offset, length);
      if (!usable_record(handle, record.offset, length, at_start, !damaged)) {
        damaged = damaged || at_start > 0;
        return true;
      }
      if (lines.get(record.offset, buffer, size) != 0) return true;
      seen.insert(key);
      ++visited;
      more = visit(nodelist, record) && !one_system;
      return more;
    });
    return more;
  });
  return visited;
}

int nodelist_findline(nodelist_handle *handle, ftn_addr address, char *buffer, std::size_t size,
                      index_record *record) {
  NV_ASSERT(handle != nullptr && nodelist_indexstream(handle) != nullptr);
  NV_ASSERT(nodelist_textstream(handle) != nullptr && buffer != nullptr && size >= 1);
  if (has_negative(address)) return -1;
  long length = -1;  // the nodelist's size, once a record is found
  bool found = false;
  bool damaged = false;  // reported: one message for the index
  const int result = scan_records(handle, address, lookup_batch(), [&](const index_record &match) {
    if (length < 0 && (length = nodelist_size(handle)) < 0) return false;
    const int at_start = nodelist_atlinestart(nodelist_textstream(handle), nodelist_textpath(handle),
                                              match.offset, length);
    if (!usable_record(handle, match.offset, length, at_start, !damaged)) {
      damaged = damaged || at_start > 0;
      return true;
    }
    if (nodelist_getstr(handle, match.offset, buffer, size) != 0) return true;
    if (record) *record = match;
    found = true;
    return false;
  });
  return result == 0 && found ? 0 : -1;
}

int nodelist_lookupstr(const nodelist_set &set, char *buffer, std::size_t size, ftn_addr address) {
  if (has_negative(address)) return -1;
  bool found = false;
  for_each_nodelist(set, address, [&](nodelist_handle *handle, const char *, ftn_addr) {
    found = nodelist_findline(handle, address, buffer, size, nullptr) == 0;
    return !found;
  });
  return found ? 0 : -1;
}

void nodelist_reportline(const node_record *node) {
  char text[FTN_ADDRSTR_SIZE];
  log_write("invalid nodelist string for address %s", ftn_addrstr(text, node->address));
}

int nodelist_lookup(const nodelist_set &set, node_record *node, ftn_addr address) {
  nodelist_initnode(node, address);
  std::array<char, NODELIST_LINE_SIZE> line{};
  if (nodelist_lookupstr(set, line.data(), line.size(), address) != 0) return -1;
  node->listed = true;
  if (nodelist_parsestr(node, line.data()) != 0) nodelist_reportline(node);
  return 0;
}
