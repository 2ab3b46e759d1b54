// The address table: many lookups in one process.
#include "norvel/nodelist_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "norvel/logger.h"
#include "norvel/nodelist_lookup.h"
#include "norvel/nodelist_name.h"
#include "norvel/nodelist_walk.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist_table"

namespace {

// One nodelist of a table: its name (a file name, or a wildcard name:
// nodelist_name.h) and the addresses it is read for, the table's own copy.
struct table_source {
  std::string filename;
  ftn_addr mask;
};

}  // namespace

namespace {

constexpr char kEndOfFile = '\x1A';
constexpr std::int32_t kFieldMax = 0xffff;

// What tells whether the file at a path is still the one a table loaded.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  nlink_t links = 0;
  timespec mtime{};
  timespec ctime{};
};

bool same_time(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator==(const file_identity &a, const file_identity &b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.links == b.links &&
         same_time(a.mtime, b.mtime) && same_time(a.ctime, b.ctime);
}

file_identity identity_of(const struct stat &status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_nlink, status.st_mtim,
          status.st_ctim};
}

// The identity of the file open as `stream`; false when fstat() fails.
bool stream_identity(std::FILE *stream, file_identity *identity) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0) return false;
  *identity = identity_of(status);
  return true;
}

// Whether `path` still names the file of `identity` (`follow`: through a
// symbolic link).
bool still_there(const char *path, bool follow, const file_identity &identity) {
  struct stat status {};
  const int result = follow ? stat(path, &status) : lstat(path, &status);
  return result == 0 && identity_of(status) == identity;
}

// The zone, net, node and point of an address as one key, as a record's
// fields give it; false when a field lies outside the 16 bits of a record.
bool address_key(ftn_addr address, std::uint64_t *key) {
  const std::array<std::int32_t, 4> fields{address.zone, address.net, address.node,
                                           address.point};
  std::uint64_t value = 0;
  for (const std::int32_t field : fields) {
    if (field < 0 || field > kFieldMax) return false;
    value = value << 16 | static_cast<std::uint64_t>(field);
  }
  *key = value;
  return true;
}

std::uint64_t record_key(const index_record &record) {
  const auto field = [](int value) { return static_cast<std::uint64_t>(value & kFieldMax); };
  return field(record.zone) << 48 | field(record.net) << 32 | field(record.node) << 16 |
         field(record.point);
}

// The first record of each address of one index: an open-addressing table
// of the keys with the hub and offset of their record, probed linearly, at
// most three quarters full.  A million records scatter over 32 MiB, so
// that nearly every insertion misses the cache: they are added a batch at
// a time, each batch's slots fetched ahead before any is written.
class record_map {
 public:
  // Makes room for the keys of `records` records, the most that may be
  // added, dropping what it held.
  void reset(std::size_t records) {
    std::size_t slots = 16;
    while (slots - slots / 4 < records) slots *= 2;
    // Memory from calloc() is zero as the system hands it out, so a large
    // table costs no pass of its own to clear it.
    slots_.reset(static_cast<slot *>(mem_calloc(slots, sizeof(slot))));
    size_ = slots;
    shift_ = 64 - std::countr_zero(slots);
    count_ = 0;
    pending_ = 0;
  }

  // Frees the table.
  void clear() {
    slots_.reset();
    size_ = count_ = pending_ = 0;
  }

  // Adds `record` unless its address has one already: the first one wins.
  // What is added is found once finish() has been called.
  void add(const index_record &record) {
    batch_[pending_++] = {record_key(record), static_cast<std::uint32_t>(record.offset),
                          static_cast<std::uint16_t>(record.hub), true};
    if (pending_ == batch_.size()) finish();
  }

  // Adds what add() has gathered.
  void finish() {
    for (std::size_t i = 0; i < pending_; ++i) __builtin_prefetch(&slots_[home_of(batch_[i].key)], 1);
    for (std::size_t i = 0; i < pending_; ++i) insert(batch_[i]);
    pending_ = 0;
  }

  // The record of `key` into `*record`; false when there is none.
  bool find(std::uint64_t key, index_record *record) const {
    if (size_ == 0) return false;
    const slot &at = slots_[slot_of(key)];
    if (!at.used) return false;
    *record = {static_cast<int>(key >> 48 & kFieldMax), static_cast<int>(key >> 32 & kFieldMax),
               static_cast<int>(key >> 16 & kFieldMax), static_cast<int>(key & kFieldMax),
               at.hub, static_cast<long>(at.offset)};
    return true;
  }

  [[nodiscard]] std::size_t size() const { return count_; }

 private:
  struct slot {
    std::uint64_t key;
    std::uint32_t offset;
    std::uint16_t hub;
    bool used;
  };
  static_assert(sizeof(slot) == 16);
  struct free_slots {
    void operator()(slot *slots) const { std::free(slots); }
  };

  // Where the probe for `key` begins: Fibonacci hashing, whose high bits
  // mix every field.
  std::size_t home_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift_);
  }

  // The slot that holds `key`, or the free one where it belongs.
  std::size_t slot_of(std::uint64_t key) const {
    std::size_t at = home_of(key);
    while (slots_[at].used && slots_[at].key != key) at = (at + 1) & (size_ - 1);
    return at;
  }

  void insert(const slot &entry) {
    slot &at = slots_[slot_of(entry.key)];
    if (at.used) return;
    at = entry;
    ++count_;
  }

  std::unique_ptr<slot[], free_slots> slots_;
  std::size_t size_ = 0;  // a power of two of slots, or none
  int shift_ = 64;
  std::size_t count_ = 0;
  std::array<slot, 32> batch_{};
  std::size_t pending_ = 0;
};

struct handle_closer {
  void operator()(nodelist_handle *handle) const { (void)nodelist_close(handle); }
};

// Whether none of the first `count` of `names` has an index file, so that
// nodelist_opennewest() passes over all of them without a message.
bool newer_unindexed(const char *directory, const std::vector<std::string> &names,
                     std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    char path[NODELIST_PATH_SIZE];
    char index_path[NODELIST_PATH_SIZE];
    if (nodelist_makepaths(directory, names[i].c_str(), path, index_path) != 0) return false;
    struct stat status {};
    if (stat(index_path, &status) == 0 || errno != ENOENT) return false;
  }
  return true;
}

// Tells a caller that asked where the system was found.
void set_found(nodelist_found *found, const std::string &nodelist, const index_record &record) {
  if (!found) return;
  found->nodelist = nodelist;
  found->record = record;
}

}  // namespace

// One nodelist of a table, and what was loaded of it.
struct nodelist_table::list {
  explicit list(table_source from)
      : source(std::move(from)), wildcard(nodelist_iswildcard(source.filename.c_str())) {}

  // Makes the table of this nodelist the one of the files that an exact
  // lookup would open now: keeps it while they are the files it was
  // loaded from, else opens the nodelist again and loads it when it opens.
  // Returns false when it does not open (after the messages of the open).
  // A list whose files were looked at less than `recheck` ago is taken as
  // it is.
  bool ready(const char *directory, long *loads, std::chrono::milliseconds recheck);

  // Reads the line of the record at `offset` into `buffer` (`size`
  // bytes) with one read that takes the byte before it too, which tells
  // whether a line begins there.  Returns false when that read cannot tell
  // what nodelist_findline() would give: the byte before is no line feed
  // (a damaged record, or a piece of a long line), the line reaches into
  // the end-of-file mark, the read fails or comes short, or the buffer is
  // larger than one read takes.
  bool read_line(long offset, char *buffer, std::size_t size) const;

  // Whether the loaded files are still those an open would give, with
  // `names` the matches of a wildcard name.
  bool current(const char *directory, const std::vector<std::string> &names) const;
  // Opens the nodelist again; false after the open's messages.
  bool reload(const char *directory, const std::vector<std::string> &names, long *loads);
  void drop() {
    handle.reset();
    records.clear();
  }

  table_source source;
  bool wildcard;
  std::unique_ptr<nodelist_handle, handle_closer> handle;  // null until loaded
  std::string opened;        // the list's name, as nodelist_openlatest() gave it
  std::size_t position = 0;  // of a wildcard name, its place among the matches
  // Of a wildcard name: the matches newer than the one opened had no
  // index file, so that while they have none, the same one opens without
  // a message.
  bool quiet_choice = false;
  file_identity nodelist_id;
  file_identity index_id;
  bool through_link = false;  // the nodelist's path is a symbolic link
  std::chrono::steady_clock::time_point checked{};  // when ready() last looked
  long size = 0;  // the nodelist's
  // False for an index with more records than its nodelist has bytes,
  // which is damaged and may be of any size: its lookups search it as the
  // exact lookup does, so that memory stays bounded.
  bool tabled = false;
  record_map records;
};

bool nodelist_table::list::ready(const char *directory, long *loads,
                                 std::chrono::milliseconds recheck) {
  const auto now = std::chrono::steady_clock::now();
  if (handle && recheck.count() > 0 && now - checked < recheck) return true;
  checked = now;
  std::vector<std::string> names;
  // Of a wildcard name, the directory is read (or its kept read used)
  // once a lookup, as the exact lookup does.
  if (wildcard && nodelist_matches(directory, source.filename.c_str(), &names) != 0) {
    drop();
    return false;
  }
  if (handle && current(directory, names)) return true;
  return reload(directory, names, loads);
}

bool nodelist_table::list::current(const char *directory,
                                   const std::vector<std::string> &names) const {
  if (wildcard) {
    if (!quiet_choice || position >= names.size() || names[position] != opened ||
        !newer_unindexed(directory, names, position)) {
      return false;
    }
  }
  // The nodelist read is checked through its open file: a change of its
  // bytes, a rename (which sets its change time), a link more or less,
  // its removal or its replacement (no link left) all show there.  Only
  // where a symbolic link led to it is its path followed again.
  file_identity now;
  const bool same_list = through_link
                             ? still_there(nodelist_textpath(handle.get()), true, nodelist_id)
                             : stream_identity(nodelist_textstream(handle.get()), &now) && now == nodelist_id;
  return same_list && still_there(nodelist_indexpath(handle.get()), true, index_id);
}

bool nodelist_table::list::reload(const char *directory, const std::vector<std::string> &names,
                                  long *loads) {
  std::string name;
  nodelist_handle *fresh =
      wildcard ? nodelist_opennewest(directory, source.filename.c_str(), names, &name)
               : nodelist_openlatest(directory, source.filename.c_str(), &name);
  if (!fresh) {
    drop();
    return false;
  }
  std::unique_ptr<nodelist_handle, handle_closer> guard(fresh);
  position = 0;
  quiet_choice = false;
  if (wildcard) {
    position = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    quiet_choice = position < names.size() && newer_unindexed(directory, names, position);
  }
  const bool same_name = name == opened;
  opened = std::move(name);
  file_identity list_id, index_file_id;
  for (const auto &[stream, path, id] : {std::tuple(nodelist_textstream(fresh), nodelist_textpath(fresh), &list_id),
                                         std::tuple(nodelist_indexstream(fresh), nodelist_indexpath(fresh), &index_file_id)}) {
    if (!stream_identity(stream, id)) {
      log_write_errno("cannot stat \"%s\"", string_escape_text(path));
      drop();
      return false;
    }
  }
  struct stat status {};
  through_link = lstat(nodelist_textpath(fresh), &status) != 0 || S_ISLNK(status.st_mode);
  // The same files as before: the table stays.
  if (handle && same_name && list_id == nodelist_id && index_file_id == index_id) {
    handle = std::move(guard);
    return true;
  }
  drop();
  nodelist_id = list_id;
  index_id = index_file_id;

  size = static_cast<long>(list_id.size);
  const long count = (static_cast<long>(index_file_id.size) - NODELIST_HEADER_SIZE) /
                     NODELIST_RECORD_SIZE;
  tabled = count <= size;
  handle = std::move(guard);
  if (!tabled) return true;
  ++*loads;
  records.reset(static_cast<std::size_t>(std::max(0L, count)));
  long added = 0;
  const int read = nodelist_eachrecord(handle.get(), [&](const index_record &record) {
    // An index that grew since it was opened is read no further than its
    // size then: the next lookup sees the change and loads it again.
    if (added++ >= count) return false;
    records.add(record);
    return true;
  });
  records.finish();
  if (read != 0) {
    drop();
    return false;
  }
  return true;
}

bool nodelist_table::list::read_line(long offset, char *buffer, std::size_t size_wanted) const {
  if (offset < 0 || offset >= size) return false;
  const std::size_t most = size_wanted - 1;
  std::array<char, NODELIST_LINE_SIZE + 1> bytes;
  const std::size_t before = offset == 0 ? 0 : 1;
  if (most == 0 || before + most > bytes.size()) return false;
  const long start = offset - static_cast<long>(before);
  const ssize_t got = pread(fileno(nodelist_textstream(handle.get())), bytes.data(), before + most, start);
  if (got <= static_cast<ssize_t>(before)) return false;
  if (before == 1 && bytes[0] != '\n') return false;
  const char *line = bytes.data() + before;
  const std::size_t have = static_cast<std::size_t>(got) - before;
  std::size_t length = have;
  if (const void *eol = std::memchr(line, '\n', have)) {
    length = static_cast<std::size_t>(static_cast<const char *>(eol) - line) + 1;
  } else if (have < most && start + got < size) {
    return false;  // short of the file's end: the stream's read tells why
  }
  if (std::memchr(line, kEndOfFile, length)) return false;
  std::memcpy(buffer, line, length);
  buffer[length] = '\0';
  string_chomp(buffer);
  return true;
}

nodelist_table::nodelist_table(const nodelist_set &set)
    : directory_(set.directory ? set.directory : ""), has_directory_(set.directory != nullptr) {
  for (const nodelist_source &source : set.lists) {
    lists_.push_back(std::make_unique<list>(table_source{source.name, source.mask}));
  }
}

nodelist_table::~nodelist_table() = default;
nodelist_table::nodelist_table(nodelist_table &&) noexcept = default;
nodelist_table &nodelist_table::operator=(nodelist_table &&) noexcept = default;

int nodelist_table::lookupstr(char *buffer, std::size_t size, ftn_addr address,
                              nodelist_found *found) {
  NV_ASSERT(buffer != nullptr && size >= 1);
  if (address.zone < 0 || address.net < 0 || address.node < 0 || address.point < 0) return -1;
  std::uint64_t key = 0;
  const bool keyed = address_key(address, &key);
  const char *directory = has_directory_ ? directory_.c_str() : nullptr;
  for (const std::unique_ptr<list> &each : lists_) {
    list &l = *each;
    if (ftn_addrcomp_mask(address, l.source.mask) != 0 || !ftn_samedomain(address, l.source.mask)) {
      continue;
    }
    // Opened whatever the address, as the exact lookup opens it.
    if (!l.ready(directory, &loads_, recheck_) || !keyed) continue;
    index_record record{};
    if (l.tabled) {
      if (!l.records.find(key, &record)) continue;
      if (l.read_line(record.offset, buffer, size)) {
        set_found(found, l.opened, record);
        return 0;
      }
    }
    if (nodelist_findline(l.handle.get(), address, buffer, size, &record) != 0) continue;
    set_found(found, l.opened, record);
    return 0;
  }
  return -1;
}

int nodelist_table::lookup(node_record *node, ftn_addr address, nodelist_found *found,
                           node_linefields *whole) {
  NV_ASSERT(node != nullptr);
  nodelist_initnode(node, address);
  if (!line_) line_ = std::make_unique<char[]>(NODELIST_LINE_SIZE);
  nodelist_found here;
  if (!found) found = &here;
  if (lookupstr(line_.get(), NODELIST_LINE_SIZE, address, found) != 0) return -1;
  node->hub = found->record.hub;
  node_linefields fields;
  const bool parsed = nodelist_parsefound(node, line_.get(), NODELIST_LINE_SIZE,
                                          whole ? whole : &fields, found->nodelist.c_str()) == 0;
  if (!parsed) nodelist_reportline(node);
  if (found) found->parsed = parsed;
  return 0;
}

std::size_t nodelist_table::addresses() const {
  std::size_t count = 0;
  for (const std::unique_ptr<list> &l : lists_) count += l->records.size();
  return count;
}
