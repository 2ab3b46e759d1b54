// Reading a file whole, unpacked through libarchive when it comes packed.
#include "norvel/u_packed.h"
#include "norvel/u_packed_testing.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "norvel/logger.h"
#include "norvel/u_file.h"
#include "norvel/u_string.h"

namespace {

// libarchive is loaded the first time a file is opened as an archive, not
// with the program: with the libraries it brings (libxml2, ICU, the
// compressors) it costs a program about 2 MiB of resident memory and 1 ms
// of relocations at start, which the compilation of a plain list and most
// lookups never use.  Its interface has kept this name since 3.0.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000);
constexpr const char *kLibarchive = "libarchive.so.13";

#define NV_ARCHIVE_CALLS(X)                                                                       \
  X(archive_read_new) X(archive_read_free) X(archive_read_open_memory)                            \
  X(archive_read_next_header) X(archive_read_data) X(archive_error_string) X(archive_format)     \
  X(archive_filter_code) X(archive_entry_filetype) X(archive_entry_pathname)                      \
  X(archive_read_support_format_7zip) X(archive_read_support_format_ar)                           \
  X(archive_read_support_format_cab) X(archive_read_support_format_cpio)                          \
  X(archive_read_support_format_iso9660) X(archive_read_support_format_lha)                       \
  X(archive_read_support_format_rar) X(archive_read_support_format_rar5)                          \
  X(archive_read_support_format_tar) X(archive_read_support_format_xar)                           \
  X(archive_read_support_format_zip) X(archive_read_support_format_empty)                         \
  X(archive_read_support_format_raw) X(archive_read_support_filter_gzip)                          \
  X(archive_read_support_filter_bzip2) X(archive_read_support_filter_xz)                          \
  X(archive_read_support_filter_lzma) X(archive_read_support_filter_lzip)                         \
  X(archive_read_support_filter_zstd) X(archive_read_support_filter_lz4)                          \
  X(archive_read_support_filter_compress)

// The functions of libarchive this module calls, with the types its header
// gives them.
struct archive_calls {
#define NV_ARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
  NV_ARCHIVE_CALLS(NV_ARCHIVE_MEMBER)
#undef NV_ARCHIVE_MEMBER
  std::string error;  // why libarchive could not be loaded; empty once it is
};

// Sets `*call` to the function `name` of the loaded library `lib`, or
// `*error` when it has none.
template <typename F>
void load_call(void *lib, const char *name, F *call, std::string *error) {
  *call = reinterpret_cast<F>(dlsym(lib, name));
  if (!*call && error->empty()) *error = std::string(kLibarchive) + ": no function " + name;
}

// libarchive's functions, loaded on the first call (once a process, from
// any thread); `error` says why they are missing.  The library stays
// loaded until the process ends.
const archive_calls &la() {
  static const archive_calls calls = [] {
    archive_calls c;
    void *lib = dlopen(kLibarchive, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char *why = dlerror();
      c.error = why ? why : kLibarchive;
      return c;
    }
#define NV_ARCHIVE_LOAD(name) load_call(lib, #name, &c.name, &c.error);
    NV_ARCHIVE_CALLS(NV_ARCHIVE_LOAD)
#undef NV_ARCHIVE_LOAD
    return c;
  }();
  return calls;
}
#undef NV_ARCHIVE_CALLS

using support_call = int (*)(struct archive *);
using support_member = support_call archive_calls::*;

// The archive formats tried.  mtree and WARC are left out: both are text
// formats, and a nodelist is no archive.  raw takes a compressed single
// file; an uncompressed file that only raw accepts is taken as it stands.
constexpr std::array<support_member, 13> kFormats = {
    &archive_calls::archive_read_support_format_7zip,    &archive_calls::archive_read_support_format_ar,
    &archive_calls::archive_read_support_format_cab,     &archive_calls::archive_read_support_format_cpio,
    &archive_calls::archive_read_support_format_iso9660, &archive_calls::archive_read_support_format_lha,
    &archive_calls::archive_read_support_format_rar,     &archive_calls::archive_read_support_format_rar5,
    &archive_calls::archive_read_support_format_tar,     &archive_calls::archive_read_support_format_xar,
    &archive_calls::archive_read_support_format_zip,     &archive_calls::archive_read_support_format_empty,
    &archive_calls::archive_read_support_format_raw,
};

// The compressions tried: those libarchive unpacks itself.  The others of
// archive_read_support_filter_all() would start an outside program on a
// file that arrived from the network.
constexpr std::array<support_member, 8> kFilters = {
    &archive_calls::archive_read_support_filter_gzip, &archive_calls::archive_read_support_filter_bzip2,
    &archive_calls::archive_read_support_filter_xz,   &archive_calls::archive_read_support_filter_lzma,
    &archive_calls::archive_read_support_filter_lzip, &archive_calls::archive_read_support_filter_zstd,
    &archive_calls::archive_read_support_filter_lz4,  &archive_calls::archive_read_support_filter_compress,
};

// The bound in force; tests lower it (norvel/u_packed_testing.h).
std::size_t max_size = PACKED_MAXSIZE;

// `text` in the form messages show it: "\xNN" for what cannot be shown.
std::string shown(std::string_view text) {
  const std::string copy(text);
  return string_escape_text(copy.c_str());
}

// Writes the message for `name` (as messages show it) grown past the bound.
void report_too_large(const char *name, const char *what) {
  char size[16];
  log_write("\"%s\" is larger than %s%s", name, string_size_text(size, max_size), what);
}

// libarchive's text for its last error.
const char *error_text(struct archive *a) {
  const char *text = la().archive_error_string(a);
  return text ? text : "unknown error";
}

struct archive_free {
  void operator()(struct archive *a) const { la().archive_read_free(a); }
};
using archive_ptr = std::unique_ptr<struct archive, archive_free>;

// The archive formats libarchive cannot read that networks have shipped
// their lists in, by their signature.  Returns the format's name or null.
const char *unreadable_format(std::string_view data) {
  if (data.size() < 2) return nullptr;
  const auto b0 = static_cast<unsigned char>(data[0]), b1 = static_cast<unsigned char>(data[1]);
  if (b0 == 0x60 && b1 == 0xEA) return "ARJ";
  // ARC: the marker byte 0x1A, the first member's method (1 to 31), then
  // its name of up to 12 characters ending in NUL, which no text holds.
  if (b0 == 0x1A && b1 >= 0x01 && b1 <= 0x1F &&
      data.substr(2, 13).find('\0') != std::string_view::npos)
    return "ARC";
  return nullptr;
}

}  // namespace

const char *packed_kind(std::string_view head) {
  if (const char *format = unreadable_format(head)) return format;
  struct signature {
    std::string_view bytes;
    const char *kind;
  };
  using namespace std::string_view_literals;
  static constexpr std::array<signature, 8> kSignatures{{
      {"PK\x03\x04"sv, "ZIP"},
      {"PK\x05\x06"sv, "ZIP"},
      {"PK\x07\x08"sv, "ZIP"},
      {"Rar!\x1A\x07"sv, "RAR"},
      {"7z\xBC\xAF\x27\x1C"sv, "7-Zip"},
      {"\x1F\x8B"sv, "gzip"},
      {"BZh"sv, "bzip2"},
      {"\xFD" "7zXZ\x00"sv, "xz"},
  }};
  for (const signature &s : kSignatures) {
    if (head.starts_with(s.bytes)) return s.kind;
  }
  // LHA: a header size and sum, then the method, such as "-lh5-".
  const std::string_view method = head.substr(std::min<std::size_t>(2, head.size()), 5);
  if (method.size() == 5 && (method.starts_with("-lh") || method.starts_with("-lz")) && method[4] == '-')
    return "LHA";
  return nullptr;
}

namespace {

// Maps the file open at `fd` into `*file`, `fd` left open; the stream
// that holds its lock stays with `file`.  Returns 0, or -1 after a message.
int map_plain(int fd, packed_file *file) {
  const char *name = file->name.c_str();
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    log_write_errno("cannot read \"%s\"", name);
    return -1;
  }
  // A FIFO or a device would never end.
  if (!S_ISREG(st.st_mode)) {
    log_write("\"%s\" is not a regular file", name);
    return -1;
  }
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE *in = copy < 0 ? nullptr : file_open_fd(copy, "rb");
  if (!in) {
    log_write_errno("cannot open \"%s\"", name);
    return -1;
  }
  file->stream.reset(in);
  if (fstat(fd, &st) != 0) {
    log_write_errno("cannot read \"%s\"", name);
    return -1;
  }
  file->state = file_stateof(st);
  if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
    report_too_large(name, "");
    return -1;
  }
  if (st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    void *at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      log_write_errno("cannot read \"%s\"", name);
      return -1;
    }
    file->mapped = std::unique_ptr<char, packed_file::unmap>(static_cast<char *>(at), {size});
    file->data = std::string_view(file->mapped.get(), size);
  }
  return 0;
}

// Reads the data of the archive's current entry into `*out`, its first
// `limit` bytes at most.  Returns 0, or -1 after a message.
int read_member(struct archive *a, const char *name, std::size_t limit, std::string *out) {
  char block[1 << 16];
  while (out->size() < limit) {
    const std::size_t want = std::min(sizeof block, limit - out->size());
    const la_ssize_t n = la().archive_read_data(a, block, want);
    if (n == 0) return 0;
    if (n < 0) {
      log_write("cannot unpack \"%s\": %s", name, error_text(a));
      return -1;
    }
    if (out->size() + static_cast<std::size_t>(n) > max_size) {
      report_too_large(name, " unpacked");
      return -1;
    }
    out->append(block, static_cast<std::size_t>(n));
  }
  return 0;
}

// A reader of the formats and compressions above on `bytes`, or null after
// a message.
archive_ptr open_archive(const char *name, std::string_view bytes) {
  if (!la().error.empty()) {
    log_write("cannot unpack \"%s\": %s", name, string_escape_text(la().error.c_str()));
    return nullptr;
  }
  archive_ptr a(la().archive_read_new());
  if (!a) {
    log_write("cannot unpack \"%s\": out of memory", name);
    return nullptr;
  }
  for (support_member call : kFormats) (void)(la().*call)(a.get());
  for (support_member call : kFilters) (void)(la().*call)(a.get());
  if (la().archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    log_write("cannot unpack \"%s\": %s", name, error_text(a.get()));
    return nullptr;
  }
  return a;
}

// Unpacks the one file of the archive `a` of `path`, whose first header
// read gave `rc` and `entry`: its first `limit` bytes at most.  Returns 0,
// or -1 after a message.
int unpack(struct archive *a, const char *path, int rc, struct archive_entry *entry,
           std::size_t limit, packed_file *file, std::string *unpacked) {
  const bool raw = la().archive_format(a) == ARCHIVE_FORMAT_RAW;
  const std::string archive_name = shown(path);
  int files = 0;
  for (; rc == ARCHIVE_OK || rc == ARCHIVE_WARN; rc = la().archive_read_next_header(a, &entry)) {
    if (la().archive_entry_filetype(entry) == AE_IFDIR) continue;
    const char *member = la().archive_entry_pathname(entry);
    if (++files > 1) {
      log_write("\"%s\" holds more than one file (\"%s\" and \"%s\"); expected one",
                archive_name.c_str(), shown(file->member).c_str(), shown(member ? member : "").c_str());
      return -1;
    }
    // A compressed single file has no member name of its own.
    file->member = raw || !member ? "" : member;
    file->name = file->member.empty() ? archive_name : shown(std::string(path) + "(" + file->member + ")");
    if (read_member(a, file->name.c_str(), limit, unpacked) != 0) return -1;
    // A compressed single file has no second member; the rest of it need
    // not be unpacked to find that out.
    if (raw && unpacked->size() >= limit) return 0;
  }
  if (rc != ARCHIVE_EOF) {
    log_write("cannot unpack \"%s\": %s", archive_name.c_str(), error_text(a));
    return -1;
  }
  if (files == 0) {
    log_write("\"%s\" is an archive that holds no file", archive_name.c_str());
    return -1;
  }
  return 0;
}

// packed_readfile() and packed_readhead(): at most `limit` bytes of a
// packed file's member.  Returns 0 or -1 after a message.
int read_packed(int fd, const char *path, std::size_t limit, packed_file *file) {
  *file = packed_file{};
  file->name = shown(path);
  if (map_plain(fd, file) != 0) {
    *file = packed_file{};
    return -1;
  }
  if (const char *format = unreadable_format(file->data)) {
    log_write("\"%s\" is an %s archive, which cannot be unpacked here; unpack it first",
              file->name.c_str(), format);
    *file = packed_file{};
    return -1;
  }
  if (file->data.empty()) return 0;

  auto unpacked = std::make_unique<std::string>();
  {
    const archive_ptr a = open_archive(file->name.c_str(), file->data);
    if (!a) {
      *file = packed_file{};
      return -1;
    }
    struct archive_entry *entry = nullptr;
    const int rc = la().archive_read_next_header(a.get(), &entry);
    // Only raw took it, and nothing was uncompressed: a file as it stands.
    if (la().archive_format(a.get()) == ARCHIVE_FORMAT_RAW &&
        la().archive_filter_code(a.get(), 0) == ARCHIVE_FILTER_NONE)
      return 0;
    if (unpack(a.get(), path, rc, entry, limit, file, unpacked.get()) != 0) {
      *file = packed_file{};
      return -1;
    }
  }
  // The reader is gone: the packed bytes are no longer needed.
  file->head = unpacked->size() >= limit;
  file->unpacked = std::move(unpacked);
  file->data = *file->unpacked;
  file->mapped.reset();
  return 0;
}

// read_packed(), with running out of memory as a message, of the file open
// at `fd`, or when it is -1 of the file at `path`.
int read_packed_bounded(int fd, const char *path, std::size_t limit, packed_file *file) {
  int own = -1;
  if (fd < 0) {
    own = fd = file_open_following(path);
    if (fd == -2 || fd == -3) {
      log_write(fd == -2 ? "\"%s\" is a symbolic link that belongs to neither you nor its file's owner; not followed"
                         : "\"%s\" is not a regular file",
                string_escape_text(path));
      return -1;
    }
    if (fd < 0) {
      log_write_errno("cannot open \"%s\"", string_escape_text(path));
      return -1;
    }
  }
  int rc = -1;
  try {
    rc = read_packed(fd, path, limit, file);
  } catch (const std::bad_alloc &) {
    *file = packed_file{};
    log_write("cannot read \"%s\": out of memory", string_escape_text(path));
  }
  if (own >= 0) close(own);
  return rc;
}

// packed_readhead(): a file taken as it stands is mapped whole; only what
// was unpacked is cut.
int read_head(int fd, const char *path, std::size_t size, packed_file *file) {
  const int rc = read_packed_bounded(fd, path, size, file);
  if (rc == 0 && !file->unpacked) file->head = false;
  return rc;
}

}  // namespace

void packed_file::unmap::operator()(char *at) const { munmap(at, size); }

void packed_file::close_stream::operator()(std::FILE *stream) const { (void)file_close(stream); }

int packed_readfile(const char *path, packed_file *file) {
  return read_packed_bounded(-1, path, std::numeric_limits<std::size_t>::max(), file);
}

int packed_readhead(const char *path, std::size_t size, packed_file *file) {
  return read_head(-1, path, size, file);
}

int packed_readfd(int fd, const char *path, packed_file *file) {
  return read_packed_bounded(fd, path, std::numeric_limits<std::size_t>::max(), file);
}

int packed_readheadfd(int fd, const char *path, std::size_t size, packed_file *file) {
  return read_head(fd, path, size, file);
}

bool packed_unchanged(const packed_file &file) {
  return file.stream && file_unchanged(fileno(file.stream.get()), file.state);
}

std::size_t packed_set_maxsize(std::size_t size) {
  const std::size_t before = max_size;
  max_size = size;
  return before;
}
