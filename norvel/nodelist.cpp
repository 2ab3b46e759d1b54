// Nodelists and their index files: the index file and its handle, then
// the lookup of a system's line through the index.
#include "norvel/nodelist.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "norvel/conf_get.h"
#include "norvel/logger.h"
#include "norvel/nodelist_name.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist"

// ---- index file ----------------------------------------------------------

constexpr nodelist_keyword nodelist_keywords[] = {
    {"", NL_KEYWORD_NODE},      {"Zone", NL_KEYWORD_ZONE}, {"Region", NL_KEYWORD_REGION},
    {"Host", NL_KEYWORD_HOST},  {"Hub", NL_KEYWORD_HUB},   {"Pvt", NL_KEYWORD_PVT},
    {"Hold", NL_KEYWORD_HOLD},  {"Down", NL_KEYWORD_DOWN}, {"Boss", NL_KEYWORD_BOSS},
    {"Point", NL_KEYWORD_POINT}, {nullptr, NL_KEYWORD_UNKNOWN},
};

namespace {

constexpr std::size_t kKeywordCount = std::size(nodelist_keywords) - 1;

constexpr bool keywords_in_code_order() {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    if (!nodelist_keywords[i].name || nodelist_keywords[i].code != static_cast<int>(i)) {
      return false;
    }
  }
  return nodelist_keywords[kKeywordCount].name == nullptr;
}
static_assert(keywords_in_code_order());

// The names as views, so that a lookup compares lengths before bytes.
constexpr auto kKeywordNames = [] {
  std::array<std::string_view, kKeywordCount> names{};
  for (std::size_t i = 0; i < kKeywordCount; ++i) names[i] = nodelist_keywords[i].name;
  return names;
}();

}  // namespace

int nodelist_findkeyword(std::string_view text) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    if (kKeywordNames[i] == text) return nodelist_keywords[i].code;
  }
  return NL_KEYWORD_UNKNOWN;
}

int nodelist_findkeyword(const char *text) {
  NV_ASSERT(text != nullptr);
  return nodelist_findkeyword(std::string_view(text));
}

namespace {

constexpr char kIndexSuffix[] = ".index";
constexpr std::size_t kIndexSuffixLength = sizeof kIndexSuffix - 1;
constexpr std::size_t kMaxPath = NODELIST_PATH_SIZE - 1;

// A compilation writes a million small records in a row; a buffer larger
// than the stream's default saves most of the system calls.
constexpr std::size_t kIndexBufferSize = 64 * 1024;

// The index stores the nodelist's size and every line's offset in 32 bits.
constexpr long kMaxIndexedSize = 0xffff'ffffL;

// The low 32 bits of `value`, as the index stores them.
int low32(long value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

// Writes one item of `size` bytes to `stream`.  A handle's streams belong
// to its owner alone, so where the C library offers a write that skips the
// stream's lock, records are written with it.
bool write_item(const void *item, std::size_t size, std::FILE *stream) {
#if defined(__GLIBC__)
  return fwrite_unlocked(item, size, 1, stream) == 1;
#else
  return std::fwrite(item, size, 1, stream) == 1;
#endif
}

// How the failures of opening one of a handle's two files are told.
struct file_role {
  const char *cannot_open;  // with the system's error text
  const char *not_regular;
  const char *link;
};
constexpr file_role kNodelistFile{"cannot open nodelist \"%s\"",
                                  "nodelist \"%s\" is not a regular file",
                                  "nodelist \"%s\" is a symbolic link"};
constexpr file_role kIndexFile{"cannot open nodelist index \"%s\"",
                               "nodelist index \"%s\" is not a regular file",
                               "nodelist index \"%s\" is a symbolic link"};

bool is_regular(std::FILE *stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

// Opens a nodelist or an index (`role`) with the stream `mode`.  Only a
// regular file is taken, so that a FIFO or a device never stalls the run;
// for writing, a symbolic link is not followed, so that whoever may write
// the nodelist directory cannot point the index at another file.  Returns
// the stream, or null after one message.
std::FILE *open_regular(const file_role &role, const char *path, const char *mode) {
  const bool writing = mode[0] != 'r';
  std::FILE *stream = writing ? file_open_nofollow(path, mode) : file_open(path, mode);
  if (stream && is_regular(stream)) return stream;
  if (stream) {
    file_close(stream);
    log_write(role.not_regular, path);
    return nullptr;
  }
  // Tell the sysop what stands there, where that is why the open failed.
  const int error = errno;
  struct stat status {};
  if (lstat(path, &status) == 0) {
    if (S_ISLNK(status.st_mode) && writing) {
      log_write(role.link, path);
      return nullptr;
    }
    if (!S_ISLNK(status.st_mode) && !S_ISREG(status.st_mode)) {
      log_write(role.not_regular, path);
      return nullptr;
    }
  }
  errno = error;
  log_write_errno(role.cannot_open, path);
  return nullptr;
}

}  // namespace

bool nodelist_isconfigured(const char *index_path) {
  NV_ASSERT(index_path != nullptr);
  const char *directory = conf_get_string(CF_NODELIST_DIRECTORY);
  struct stat index {};
  const bool index_exists = lstat(index_path, &index) == 0;
  for (const cval_entry *entry = conf_table[CF_NODELIST].values; entry; entry = entry->next) {
    const char *name = entry->value.nodelist.filename;
    if (name[0] != '/' && !directory) continue;
    const std::string path = name[0] == '/' ? std::string(name) : std::string(directory) + name;
    struct stat nodelist {};
    const bool same = path == index_path ||
                      (index_exists && stat(path.c_str(), &nodelist) == 0 &&
                       nodelist.st_dev == index.st_dev && nodelist.st_ino == index.st_ino);
    if (same) {
      log_write("nodelist index \"%s\" is the configured nodelist \"%s\"", index_path, name);
      return true;
    }
  }
  return false;
}

int nodelist_makepaths(const char *directory, const char *name, char *nodelist_path,
                       char *index_path) {
  NV_ASSERT(name != nullptr && nodelist_path != nullptr && index_path != nullptr);
  const bool absolute = name[0] == '/';
  if (!absolute && !directory) {
    log_write("nodelist \"%s\" is a relative path and nodelist_directory is not set", name);
    return -1;
  }
  const char *prefix = absolute ? "" : directory;
  const std::size_t length = std::strlen(prefix) + std::strlen(name);
  // A cut path would name another file; a cut index path could even name
  // the nodelist itself, which opening the index for writing would empty.
  if (length > kMaxPath) {
    log_write("nodelist path \"%s%s\" is longer than %zu characters", prefix, name, kMaxPath);
    return -1;
  }
  if (length + kIndexSuffixLength > kMaxPath) {
    log_write("nodelist index path \"%s%s%s\" is longer than %zu characters", prefix, name,
              kIndexSuffix, kMaxPath);
    return -1;
  }
  strnxcpy(nodelist_path, prefix, NODELIST_PATH_SIZE);
  strnxcat(nodelist_path, name, NODELIST_PATH_SIZE);
  strnxcpy(index_path, nodelist_path, NODELIST_PATH_SIZE);
  strnxcat(index_path, kIndexSuffix, NODELIST_PATH_SIZE);
  return 0;
}

namespace {

// True when the index can describe the nodelist of `handle`, whose stream
// is open; false after a message when the nodelist is too large for it (an
// index of such a nodelist would never match it, and its offsets would
// point at the wrong lines).
bool indexable(const nodelist_handle &handle) {
  nodelist_stamp stamp{};
  if (nodelist_getstamp(&handle, &stamp) != 0) return false;
  if (stamp.size <= kMaxIndexedSize) return true;
  log_write("nodelist \"%s\" is too large to be indexed (%ld bytes, at most %ld)",
            handle.nodelist_path, stamp.size, kMaxIndexedSize);
  return false;
}

}  // namespace

nodelist_handle *nodelist_open(const char *directory, const char *name, int mode) {
  NV_ASSERT(mode == 0 || mode == 1);
  char nodelist_path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(directory, name, nodelist_path, index_path) != 0) return nullptr;
  return nodelist_openpaths(nodelist_path, index_path, mode);
}

nodelist_handle *nodelist_openpaths(const char *nodelist_path, const char *index_path, int mode) {
  NV_ASSERT(nodelist_path != nullptr && std::strlen(nodelist_path) <= kMaxPath);
  NV_ASSERT(index_path != nullptr && std::strlen(index_path) <= kMaxPath);
  NV_ASSERT(mode == 0 || mode == 1);
  const char *stream_mode = mode == 0 ? "r" : "w";

  nodelist_handle handle{};
  strnxcpy(handle.nodelist_path, nodelist_path, sizeof handle.nodelist_path);
  strnxcpy(handle.index_path, index_path, sizeof handle.index_path);
  debug_write(D_NODELIST, "nodelist_open: nodelist name = \"%s\"", handle.nodelist_path);
  debug_write(D_NODELIST, "nodelist_open: nodelist index = \"%s\"", handle.index_path);
  debug_write(D_NODELIST, "nodelist_open: open mode = \"%s\"", stream_mode);

  if (mode == 1 && nodelist_isconfigured(handle.index_path)) return nullptr;
  handle.nodelist_stream = open_regular(kNodelistFile, handle.nodelist_path, "r");
  if (!handle.nodelist_stream) return nullptr;
  if (mode == 1 && !indexable(handle)) {
    file_close(handle.nodelist_stream);
    return nullptr;
  }
  handle.index_stream = open_regular(kIndexFile, handle.index_path, stream_mode);
  if (!handle.index_stream) {
    file_close(handle.nodelist_stream);
    return nullptr;
  }
  if (mode == 0 && nodelist_checkheader(&handle) != 0) {
    file_close(handle.index_stream);
    file_close(handle.nodelist_stream);
    return nullptr;
  }
  if (mode == 1) {
    handle.index_buffer = static_cast<char *>(mem_alloc(kIndexBufferSize));
    std::setvbuf(handle.index_stream, handle.index_buffer, _IOFBF, kIndexBufferSize);
  }
  return static_cast<nodelist_handle *>(mem_dup(&handle, sizeof handle));
}

int nodelist_getstamp(const nodelist_handle *handle, nodelist_stamp *stamp) {
  NV_ASSERT(handle != nullptr && handle->nodelist_stream != nullptr && stamp != nullptr);
  struct stat status {};
  if (fstat(fileno(handle->nodelist_stream), &status) != 0) {
    log_write_errno("cannot stat nodelist \"%s\"", handle->nodelist_path);
    return -1;
  }
  stamp->mtime = status.st_mtime;
  stamp->size = status.st_size;
  return 0;
}

int nodelist_checkheader(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  std::array<unsigned char, NODELIST_HEADER_SIZE> header{};
  if (std::fread(header.data(), header.size(), 1, handle->index_stream) != 1) {
    // An index shorter than its header is no error of the system's: its
    // errno would be left over from some earlier call.
    if (std::ferror(handle->index_stream)) {
      log_write_errno("cannot read header from nodelist index \"%s\"", handle->index_path);
    } else {
      log_write("cannot read header from nodelist index \"%s\"", handle->index_path);
    }
    return -1;
  }
  nodelist_stamp stamp{};
  if (nodelist_getstamp(handle, &stamp) != 0) return -1;

  // The header holds the low 32 bits; they are compared with the full
  // values, so a nodelist beyond 32 bits of time or size never matches.
  const long stored_mtime = buf_get32(&header[0]);
  const long stored_size = buf_get32(&header[4]);
  if (stored_mtime != stamp.mtime) {
    log_write("invalid nodelist index: incorrect nodelist date %ld (expected %ld)", stamp.mtime,
              stored_mtime);
    return -1;
  }
  if (stored_size != stamp.size) {
    log_write("invalid nodelist index: incorrect nodelist size %ld (expected %ld)", stamp.size,
              stored_size);
    return -1;
  }
  return 0;
}

int nodelist_writeheader(nodelist_handle *handle, const nodelist_stamp *stamp) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr && stamp != nullptr);
  std::array<unsigned char, NODELIST_HEADER_SIZE> header{};
  buf_put32(&header[0], low32(stamp->mtime));
  buf_put32(&header[4], low32(stamp->size));
  if (std::fseek(handle->index_stream, 0, SEEK_SET) != 0) {
    log_write_errno("cannot seek to zero offset of index");
    return -1;
  }
  if (std::fwrite(header.data(), header.size(), 1, handle->index_stream) != 1 ||
      std::fflush(handle->index_stream) != 0) {
    log_write_errno("cannot write nodelist index header");
    return -1;
  }
  return 0;
}

int nodelist_createheader(nodelist_handle *handle) {
  nodelist_stamp stamp{};
  if (nodelist_getstamp(handle, &stamp) != 0) return -1;
  return nodelist_writeheader(handle, &stamp);
}

int nodelist_putindex(nodelist_handle *handle, const index_record *record) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  NV_ASSERT(record != nullptr);
  std::array<unsigned char, NODELIST_RECORD_SIZE> bytes{};
  buf_put16(&bytes[0], record->zone);
  buf_put16(&bytes[2], record->net);
  buf_put16(&bytes[4], record->node);
  buf_put16(&bytes[6], record->point);
  buf_put16(&bytes[8], record->hub);
  buf_put32(&bytes[10], low32(record->offset));
  if (!write_item(bytes.data(), bytes.size(), handle->index_stream)) {
    log_write_errno("error writing nodelist index file \"%s\"", handle->index_path);
    return -1;
  }
  return 0;
}

int nodelist_syncindex(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  if (std::fflush(handle->index_stream) != 0 || fsync(fileno(handle->index_stream)) != 0) {
    log_write_errno("cannot sync nodelist index \"%s\"", handle->index_path);
    return -1;
  }
  return 0;
}

int nodelist_close(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->nodelist_stream != nullptr &&
            handle->index_stream != nullptr);
  int result = 0;
  if (file_close(handle->nodelist_stream) != 0) {
    log_write_errno("cannot close nodelist \"%s\"", handle->nodelist_path);
  }
  if (file_close(handle->index_stream) != 0) {
    log_write_errno("cannot close nodelist index \"%s\"", handle->index_path);
    result = 1;
  }
  std::free(handle->index_buffer);  // only once its stream is closed
  std::free(handle);
  return result;
}

// ---- lookup --------------------------------------------------------------

namespace {

constexpr long kFirstRecordOffset = NODELIST_HEADER_SIZE;
constexpr std::size_t kBatchBytes = NODELIST_FIND_BATCH * NODELIST_RECORD_SIZE;
constexpr std::size_t kKeyBytes = 8;  // zone, net, node and point
constexpr int kLineFields = 8;
constexpr long kFieldMax = 0xffff;
constexpr const char *kNoText = "<none>";
constexpr std::int64_t kMinutesPerDay = 1440;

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

// One component of the overlap of two masks, or false when they name
// different values.
bool overlap_component(std::int32_t a, std::int32_t b, std::int32_t *both) {
  if (a != FTN_WILDCARD && b != FTN_WILDCARD && a != b) return false;
  *both = a == FTN_WILDCARD ? b : a;
  return true;
}

// The mask of the addresses that match both `a` and `b` (with the form
// and domain of `a`), or false when no address does.
bool overlap(ftn_addr a, ftn_addr b, ftn_addr *both) {
  *both = a;
  return overlap_component(a.zone, b.zone, &both->zone) &&
         overlap_component(a.net, b.net, &both->net) &&
         overlap_component(a.node, b.node, &both->node) &&
         overlap_component(a.point, b.point, &both->point);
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

// The value of a text of decimal digits (the empty text gives 0), held at
// INT_MAX when it is larger, so that a long number never passes for a small
// one.
int digits_value(std::string_view digits) {
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) return INT_MAX;
  return value;
}

bool all_digits(const char *text) { return text[std::strspn(text, "0123456789")] == '\0'; }

// The address field that a line's number names, by the line's keyword.
// Under a "Boss" line a point is written as an ordinary, "Pvt", "Hold" or
// "Down" line, whose number is then the point's.
std::int32_t numbered_field(const ftn_addr &address, int keyword) {
  switch (keyword) {
    case NL_KEYWORD_ZONE:
      return address.zone;
    case NL_KEYWORD_REGION:
    case NL_KEYWORD_HOST:
      return address.net;
    case NL_KEYWORD_POINT:
      return address.point;
    case NL_KEYWORD_NODE:
    case NL_KEYWORD_PVT:
    case NL_KEYWORD_HOLD:
    case NL_KEYWORD_DOWN:
      return address.point != 0 ? address.point : address.node;
    default:
      return address.node;
  }
}

// The minute of the day of one Txy letter, or -1.
std::int64_t txy_minute(char letter) {
  if (letter >= 'A' && letter <= 'X') return 60 * (letter - 'A');
  if (letter >= 'a' && letter <= 'x') return 60 * (letter - 'a') + 30;
  return -1;
}

// A minute moved by the zone offset, back into the day.
std::int64_t into_day(std::int64_t minute) {
  if (minute > kMinutesPerDay) return minute - kMinutesPerDay;
  if (minute < 0) return minute + kMinutesPerDay;
  if (minute == kMinutesPerDay) return 0;
  return minute;
}

// The zone mail hours of zones 1 to 6, as Txy letters.
constexpr std::array<const char *, 7> kZoneMailHour{nullptr, "JK", "cd", "ST", "IJ", "BC", "UV"};
static_assert(std::all_of(kZoneMailHour.begin() + 1, kZoneMailHour.end(),
                          [](const char *hours) { return std::string_view(hours).size() == 2; }));

// The first flag of the form Txy (a 'T' and two characters, then a ',' or
// the end), or null.
const char *first_txy_flag(const char *flags) {
  for (const char *flag = flags;; ++flag) {
    if (flag[0] == 'T' && flag[1] && flag[2] && (flag[3] == ',' || flag[3] == '\0')) return flag;
    flag = std::strchr(flag, ',');
    if (!flag) return nullptr;
  }
}

// Lines of a nodelist read at given offsets through one block of the file
// at a time.  A walk reads the lines of its systems in file order; through
// the stream, each line would cost a seek, which the C library makes a
// system call, and a walk over a whole list would spend most of its time
// there.  The results and messages are those of nodelist_getstr().
class line_reader {
 public:
  explicit line_reader(nodelist_handle *handle) : handle_(handle) {}

  // As nodelist_getstr(handle, offset, buffer, size).
  int get(long offset, char *buffer, std::size_t size) {
    if (size > kBlockSize) return nodelist_getstr(handle_, offset, buffer, size);
    const std::size_t most = size - 1;
    if (!holds_line(offset, most) && !fill(offset)) return -1;
    const char *line = block_.get() + (offset - start_);
    const std::size_t left = static_cast<std::size_t>(end_ - offset);
    std::size_t length = std::min(left, most);
    if (const void *eol = std::memchr(line, '\n', length)) {
      length = static_cast<std::size_t>(static_cast<const char *>(eol) - line) + 1;
    }
    std::memcpy(buffer, line, length);
    buffer[length] = '\0';
    string_chomp(buffer);
    return 0;
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // True when the block holds what fgets() would read at `offset`: the
  // line up to its end, `most` characters of it, or the rest of the file.
  bool holds_line(long offset, std::size_t most) const {
    if (!block_ || offset < start_ || offset >= end_) return false;
    const std::size_t left = static_cast<std::size_t>(end_ - offset);
    return left >= most || at_end_ || std::memchr(block_.get() + (offset - start_), '\n', left);
  }

  // Reads the block that begins at `offset`.  False after a message when
  // there is no line there.
  bool fill(long offset) {
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
    start_ = end_ = 0;
    std::FILE *nodelist = handle_->nodelist_stream;
    if (std::fseek(nodelist, offset, SEEK_SET) != 0) {
      log_write_errno("cannot seek to offset %ld of nodelist \"%s\"", offset,
                      handle_->nodelist_path);
      return false;
    }
    const std::size_t got = std::fread(block_.get(), 1, kBlockSize, nodelist);
    if (got == 0) {
      if (std::ferror(nodelist)) {
        log_write_errno("cannot read line at offset %ld of nodelist \"%s\"", offset,
                        handle_->nodelist_path);
      } else {
        log_write("no line at offset %ld of nodelist \"%s\"", offset, handle_->nodelist_path);
      }
      return false;
    }
    start_ = offset;
    end_ = offset + static_cast<long>(got);
    at_end_ = got < kBlockSize;
    return true;
  }

  nodelist_handle *handle_;
  std::unique_ptr<char[]> block_;
  long start_ = 0;
  long end_ = 0;
  bool at_end_ = false;
};

// The scan of nodelist_scanindex() through `batch` (kBatchBytes): calls
// `visit` for each record that matches `mask`, in file order, until it
// returns false.  Returns 0, or -1 after a message.
template <typename Visit>
int scan_records(nodelist_handle *handle, ftn_addr mask, unsigned char *batch, Visit visit) {
  record_filter filter;
  if (!make_filter(mask, &filter)) return 0;
  std::FILE *index = handle->index_stream;
  if (std::fseek(index, kFirstRecordOffset, SEEK_SET) != 0) {
    log_write_errno("cannot seek to the records of nodelist index \"%s\"", handle->index_path);
    return -1;
  }
  // The scan is linear; large batches keep it at the speed of memory.
  for (;;) {
    const std::size_t count = std::fread(batch, NODELIST_RECORD_SIZE, NODELIST_FIND_BATCH, index);
    const unsigned char *const end = batch + count * NODELIST_RECORD_SIZE;
    for (const unsigned char *at = batch; at != end; at += NODELIST_RECORD_SIZE) {
      const std::uint64_t fields = load64(at);
      if ((fields & filter.tested) != filter.wanted) continue;
      const index_record record{buf_get16(at),     buf_get16(at + 2), buf_get16(at + 4),
                                buf_get16(at + 6), buf_get16(at + 8),
                                static_cast<long>(buf_get32(at + 10))};
      if (!visit(record)) return 0;
    }
    if (count < NODELIST_FIND_BATCH) break;
  }
  if (std::ferror(index)) {
    log_write_errno("cannot read nodelist index \"%s\"", handle->index_path);
    return -1;
  }
  return 0;
}

// Opens, in configuration order, each configured nodelist whose address
// mask overlaps `mask` (of a wildcard name the newest list with a valid
// index) and calls `use(handle, name, both)` with the name of the list
// opened and the overlap of the two masks, then closes it; ends when `use`
// returns false.  Nodelists that cannot be opened are passed over after
// their messages.
template <typename Use>
void for_each_nodelist(ftn_addr mask, Use use) {
  const char *directory = conf_get_string(CF_NODELIST_DIRECTORY);
  for (const cval_entry *entry = conf_first(CF_NODELIST); entry; entry = conf_next(entry)) {
    const cval_nodelist &nodelist = entry->value.nodelist;
    ftn_addr both{};
    if (!overlap(mask, nodelist.mask, &both)) continue;
    std::string name;
    nodelist_handle *handle = nodelist_openlatest(directory, nodelist.filename, &name);
    if (!handle) continue;
    const bool more = use(handle, name.c_str(), both);
    nodelist_close(handle);
    if (!more) return;
  }
}

}  // namespace

int nodelist_scanindex(nodelist_handle *handle, ftn_addr mask,
                       const nodelist_recordvisitor &visit) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  // A batch of its own: the visitor may look a system up, which scans an
  // index through the process's batch.
  const auto batch = std::make_unique_for_overwrite<unsigned char[]>(kBatchBytes);
  return scan_records(handle, mask, batch.get(), visit);
}

int nodelist_findindex(nodelist_handle *handle, index_record *record, ftn_addr address) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr && record != nullptr);
  if (has_negative(address)) return -1;
  // The batch lives as long as the process, so that a lookup allocates
  // nothing; like the logger's state, it is used from one thread, and no
  // scan runs inside this one.
  static std::array<unsigned char, kBatchBytes> batch;
  bool found = false;
  const int result = scan_records(handle, address, batch.data(), [&](const index_record &match) {
    *record = match;
    found = true;
    return false;
  });
  return result == 0 && found ? 0 : -1;
}

int nodelist_getstr(nodelist_handle *handle, long offset, char *buffer, std::size_t size) {
  NV_ASSERT(handle != nullptr && handle->nodelist_stream != nullptr);
  NV_ASSERT(buffer != nullptr && size >= 1);
  std::FILE *nodelist = handle->nodelist_stream;
  if (std::fseek(nodelist, offset, SEEK_SET) != 0) {
    log_write_errno("cannot seek to offset %ld of nodelist \"%s\"", offset,
                    handle->nodelist_path);
    return -1;
  }
  const int limit = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  if (!std::fgets(buffer, limit, nodelist)) {
    if (std::ferror(nodelist)) {
      log_write_errno("cannot read line at offset %ld of nodelist \"%s\"", offset,
                      handle->nodelist_path);
    } else {
      log_write("no line at offset %ld of nodelist \"%s\"", offset, handle->nodelist_path);
    }
    return -1;
  }
  string_chomp(buffer);
  return 0;
}

long nodelist_walkstr(ftn_addr mask, char *buffer, std::size_t size,
                      const nodelist_linevisitor &visit) {
  const bool one_system = !has_wildcard(mask);
  system_set seen;
  long visited = 0;
  for_each_nodelist(mask, [&](nodelist_handle *handle, const char *nodelist, ftn_addr both) {
    line_reader lines(handle);
    bool more = true;
    (void)nodelist_scanindex(handle, both, [&](const index_record &record) {
      const std::uint64_t key = system_key(record);
      if (seen.contains(key) || lines.get(record.offset, buffer, size) != 0) return true;
      seen.insert(key);
      ++visited;
      more = visit(nodelist, record) && !one_system;
      return more;
    });
    return more;
  });
  return visited;
}

int nodelist_lookupstr(char *buffer, std::size_t size, ftn_addr address) {
  if (has_negative(address)) return -1;
  bool found = false;
  for_each_nodelist(address, [&](nodelist_handle *handle, const char *, ftn_addr) {
    index_record record{};
    found = nodelist_findindex(handle, &record, address) == 0 &&
            nodelist_getstr(handle, record.offset, buffer, size) == 0;
    return !found;
  });
  return found ? 0 : -1;
}

void nodelist_initnode(node_record *node, ftn_addr address) {
  NV_ASSERT(node != nullptr);
  *node = node_record{};
  node->address = address;
  strnxcpy(node->name, kNoText, sizeof node->name);
  strnxcpy(node->location, kNoText, sizeof node->location);
  strnxcpy(node->sysop, kNoText, sizeof node->sysop);
  strnxcpy(node->phone, kNoText, sizeof node->phone);
}

int nodelist_lookup(node_record *node, ftn_addr address) {
  nodelist_initnode(node, address);
  std::array<char, NODELIST_LINE_SIZE> line{};
  if (nodelist_lookupstr(line.data(), line.size(), address) != 0) return -1;
  node->listed = true;
  if (nodelist_parsestr(node, line.data()) != 0) {
    char text[FTN_ADDRSTR_SIZE];
    log_write("invalid nodelist string for address %s", ftn_addrstr(text, node->address));
  }
  return 0;
}

int nodelist_parsestr(node_record *node, char *line) {
  NV_ASSERT(node != nullptr && line != nullptr);
  std::array<char *, kLineFields> field{};
  const int count = string_split_char(field.data(), kLineFields, line, ',');
  if (count < kLineFields - 1) return -1;
  // A system without flags has no comma after its speed.
  if (count == kLineFields - 1) field[kLineFields - 1] = field[6] + std::strlen(field[6]);
  const char *keyword = field[0];
  const char *number = field[1];
  const char *speed = field[6];
  if (!all_digits(number) || !all_digits(speed)) return -1;

  node->keyword = nodelist_findkeyword(keyword);
  if (node->keyword == NL_KEYWORD_UNKNOWN) return -1;
  if (node->address.zone != 0 &&
      digits_value(number) != numbered_field(node->address, node->keyword)) {
    return -1;
  }

  strnxcpy(node->name, field[2], sizeof node->name);
  strnxcpy(node->location, field[3], sizeof node->location);
  strnxcpy(node->sysop, field[4], sizeof node->sysop);
  strnxcpy(node->phone, field[5], sizeof node->phone);
  strnxcpy(node->flags, field[7], sizeof node->flags);
  node->speed = digits_value(speed);
  string_replace_char(node->name, '_', ' ');
  string_replace_char(node->location, '_', ' ');
  string_replace_char(node->sysop, '_', ' ');

  if (nodelist_checkflag(node->flags, "CM") == 0) {
    timevec_add(&node->worktime, 0, 6, 0, kMinutesPerDay);
    return 0;
  }
  if (const char *txy = first_txy_flag(node->flags)) {
    if (nodelist_txyflag(node, txy + 1) != 0) {
      log_write("invalid nodelist Txy flag in \"%s\"", string_escape_text(node->flags));
    }
  }
  const std::int32_t zone = node->address.zone;
  if (node->address.point == 0 && zone >= 1 && zone < static_cast<int>(kZoneMailHour.size())) {
    (void)nodelist_txyflag(node, kZoneMailHour[static_cast<std::size_t>(zone)]);
  }
  return 0;
}

int nodelist_txyflag(node_record *node, const char *text) {
  NV_ASSERT(node != nullptr && text != nullptr);
  std::int64_t start = txy_minute(text[0]);
  std::int64_t end = start < 0 ? -1 : txy_minute(text[1]);
  if (start < 0 || end < 0 || start == end) return -1;
  // The flag's hours are GMT; the online times are local.
  const long offset = time_gmtoffset();
  if (offset != 0) {
    start = into_day(start - offset);
    end = into_day(end - offset);
  }
  timevec_add(&node->worktime, 0, 6, start, end);
  return 0;
}

int nodelist_checkflag(const char *flags, const char *flag) {
  NV_ASSERT(flags != nullptr && flag != nullptr);
  const char *found = std::strstr(flags, flag);
  if (!found) return 1;
  if (found != flags && found[-1] != ',') return 1;
  const char after = found[std::strlen(flag)];
  return after == ',' || after == '\0' ? 0 : 1;
}

