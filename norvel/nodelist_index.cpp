// The index file of a nodelist and its handle.
#include "norvel/nodelist_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "norvel/logger.h"
#include "norvel/nodelist_index_testing.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"
#include "norvel/u_worker.h"

#define NV_MODULE "norvel/nodelist"

namespace {

constexpr std::size_t kMaxPath = NODELIST_PATH_SIZE - 1;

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

}  // namespace

class index_writeback;

struct nodelist_handle {
  std::FILE *index_stream;     // of a handle for writing, the new index
  std::FILE *nodelist_stream;  // always read-only
  char index_path[NODELIST_PATH_SIZE];
  char nodelist_path[NODELIST_PATH_SIZE];
  char *index_buffer;  // in write mode, the records not yet written, else null
  // For writing: the new index's path (empty for a handle that reads), and
  // what decides whether it replaces the index when the handle is closed.
  char temp_path[NODELIST_TEMP_PATH_SIZE];
  bool header_written;  // a header was written
  bool write_failed;    // some write failed, or its writer gave it up
  std::size_t index_buffered;  // the bytes in index_buffer
  // In write mode, what writes the buffered records to the new index in
  // the background, and owns index_buffer; else null.
  index_writeback *writeback;
  // Of a handle whose records are kept in memory (nodelist_openreading()):
  // true, and the records written so far (open_memstream()), which the
  // index stream reads once nodelist_readmemory() has been called.
  bool in_memory;
  char *memory;
  std::size_t memory_size;
};

// The writes of a new index.  A compilation writes a million small records
// in a row; they are gathered in buffers larger than a stream's default,
// which saves most of the system calls, and each full buffer is written
// on a thread of its own (u_worker.h) while the next one fills, so that
// the system's work of taking the writes runs beside the compilation.
// The disk writes start once a good part of the index waits in memory, so
// that they run while the list is read and the sync at the end finds
// little left to do.
class index_writeback {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  explicit index_writeback(std::FILE *stream) : stream_(stream) {
    for (auto &buffer : buffers_) buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  }

  // The buffer to fill next, of kBufferSize bytes, once its last write has
  // been made.
  char *buffer() {
    worker_.wait(tickets_[next_]);
    return buffers_[next_].get();
  }

  // Writes the first `size` bytes of the buffer that buffer() gave, in the
  // background.
  void write(std::size_t size) {
    sizes_[next_] = size;
    tickets_[next_] = worker_.post(&index_writeback::run, this, next_);
    next_ = (next_ + 1) % kBuffers;
  }

  // Waits for every write posted.
  void finish() { worker_.drain(); }

  // The error of the first write that failed so far, or 0; the writes
  // after it are not made.
  [[nodiscard]] int error() const { return error_.load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t kBuffers = 4;
  static_assert(kBuffers <= background_worker::kQueueSize);

  // The job of writing buffer `index`.
  static void run(void *writeback, std::size_t index) {
    auto *self = static_cast<index_writeback *>(writeback);
    if (self->error() != 0) return;
    if (!write_item(self->buffers_[index].get(), self->sizes_[index], self->stream_)) {
      self->error_.store(errno != 0 ? errno : EIO, std::memory_order_release);
      return;
    }
    self->unsent_ += self->sizes_[index];
#ifdef __linux__
    // Only a hint: a failure shows at the sync.
    constexpr std::size_t kWritebackStep = 1024 * 1024;
    if (self->unsent_ < kWritebackStep) return;
    (void)sync_file_range(fileno(self->stream_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    self->unsent_ = 0;
  }

  std::FILE *stream_;
  std::array<std::unique_ptr<char[]>, kBuffers> buffers_;
  std::array<std::size_t, kBuffers> sizes_{};
  std::array<std::uint64_t, kBuffers> tickets_{};
  std::size_t next_ = 0;
  std::atomic<int> error_{0};
  std::size_t unsent_ = 0;  // of the writing thread: written since the disk writes began
  background_worker worker_;  // last: it ends before the buffers go
};

namespace {

// How the failures of opening one of a handle's two files are told.
struct file_role {
  const char *cannot_open;  // with the system's error text
  const char *not_regular;
  const char *link;
  const char *foreign_link;  // a link not followed (file_open_following())
};
constexpr file_role kNodelistFile{
    "cannot open nodelist \"%s\"", "nodelist \"%s\" is not a regular file",
    "nodelist \"%s\" is a symbolic link",
    "nodelist \"%s\" is a symbolic link that belongs to neither you nor its file's owner; not followed"};
constexpr file_role kIndexFile{
    "cannot open nodelist index \"%s\"", "nodelist index \"%s\" is not a regular file",
    "nodelist index \"%s\" is a symbolic link",
    "nodelist index \"%s\" is a symbolic link that belongs to neither you nor its file's owner; not followed"};

bool is_regular(std::FILE *stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

// Opens a nodelist or an index (`role`) with the stream `mode`.  Only a
// regular file is taken, so that a FIFO or a device never stalls the run;
// for writing, or when `follow` is false, a symbolic link is not followed,
// so that whoever may write the nodelist directory cannot point the run at
// another file; a link that is followed must be the user's own or its
// file's owner's.  Returns the stream, or null after one message.
std::FILE *open_regular(const file_role &role, const char *path, const char *mode,
                        bool follow = true) {
  const bool nofollow = mode[0] != 'r' || !follow;
  std::FILE *stream = nullptr;
  if (nofollow) {
    stream = file_open_nofollow(path, mode);
  } else if (const int fd = file_open_following(path); fd == -2 || fd == -3) {
    log_write(fd == -2 ? role.foreign_link : role.not_regular, string_escape_text(path));
    return nullptr;
  } else if (fd >= 0) {
    stream = file_open_fd(fd, mode);
  }
  if (stream && is_regular(stream)) return stream;
  if (stream) {
    file_close(stream);
    log_write(role.not_regular, string_escape_text(path));
    return nullptr;
  }
  // Tell the sysop what stands there, where that is why the open failed.
  const int error = errno;
  struct stat status {};
  if (lstat(path, &status) == 0) {
    if (S_ISLNK(status.st_mode) && nofollow) {
      log_write(role.link, string_escape_text(path));
      return nullptr;
    }
    if (!S_ISLNK(status.st_mode) && !S_ISREG(status.st_mode)) {
      log_write(role.not_regular, string_escape_text(path));
      return nullptr;
    }
  }
  log_write_error(error, role.cannot_open, string_escape_text(path));
  return nullptr;
}

}  // namespace

std::FILE *nodelist_opentext(const char *path) {
  NV_ASSERT(path != nullptr);
  return open_regular(kNodelistFile, path, "r");
}

bool nodelist_isconfigured(const nodelist_set &set, const char *index_path) {
  NV_ASSERT(index_path != nullptr);
  const char *directory = set.directory;
  struct stat index {};
  const bool index_exists = lstat(index_path, &index) == 0;
  for (const char *name : set.guarded) {
    if (name[0] != '/' && !directory) continue;
    const std::string path = name[0] == '/' ? std::string(name) : std::string(directory) + name;
    struct stat nodelist {};
    const bool same = path == index_path ||
                      (index_exists && stat(path.c_str(), &nodelist) == 0 &&
                       nodelist.st_dev == index.st_dev && nodelist.st_ino == index.st_ino);
    if (same) {
      log_write("nodelist index \"%s\" is the configured nodelist \"%s\"", string_escape_text(index_path),
                string_escape_text(name));
      return true;
    }
  }
  return false;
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
            string_escape_text(handle.nodelist_path), stamp.size, kMaxIndexedSize);
  return false;
}

}  // namespace

nodelist_handle *nodelist_open(const char *directory, const char *name, int mode,
                               const nodelist_set *guard) {
  NV_ASSERT(mode == 0 || mode == 1);
  char nodelist_path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(directory, name, nodelist_path, index_path) != 0) return nullptr;
  return nodelist_openpaths(nodelist_path, index_path, mode, guard);
}

namespace {

// The directory part of `path` (up to and with its last '/'), and the name
// after it.
std::string_view directory_of(const char *path) {
  return std::string_view(path, static_cast<std::size_t>(file_basename(path) - path));
}

struct dir_closer {
  void operator()(DIR *dir) const { closedir(dir); }
};

// The permission bits of the new index: those of the index it replaces
// when that is a regular file (so that whoever could read it still can),
// else those a new file gets under the umask.
mode_t new_index_mode(const struct stat *old) {
  if (old) return old->st_mode & 0666;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Creates the new index of `handle` beside its index path, locked for as
// long as it is open, and opens its stream.  `old` is what stands at the
// index path, when a regular file.  Returns false after a message.
bool create_new_index(nodelist_handle *handle, const struct stat *old) {
  const std::string path =
      nodelist_tempindexname(handle->index_path, file_basename(handle->nodelist_path));
  NV_ASSERT(path.size() < sizeof handle->temp_path);
  // A run that cleans up the folder may take the file for a dead build's
  // in the moment before it is locked; then another name is made.
  int error = 0;  // of the last attempt, taken where it failed
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string name = path;
    const int fd = mkostemps(name.data(), static_cast<int>(NODELIST_INDEX_SUFFIX.size()), O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      break;
    }
    struct stat created {}, named {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &created) != 0 ||
        lstat(name.c_str(), &named) != 0) {
      error = errno;
      close(fd);
      continue;
    }
    if (created.st_ino != named.st_ino || created.st_dev != named.st_dev) {
      error = EEXIST;  // another file took the name
      close(fd);
      continue;
    }
    // Only root may give the file away; anyone else's new index stays its own.
    if (old && fchown(fd, old->st_uid, old->st_gid) != 0) errno = 0;
    (void)fchmod(fd, new_index_mode(old));
    handle->index_stream = fdopen(fd, "w");
    if (!handle->index_stream) {
      error = errno;
      unlink(name.c_str());
      close(fd);
      break;
    }
    strnxcpy(handle->temp_path, name.c_str(), sizeof handle->temp_path);
    return true;
  }
  log_write_error(error, kIndexFile.cannot_open, string_escape_text(handle->index_path));
  return false;
}

// Opens the new index of `handle` for writing: what stands at the index
// path must be a regular file or a symbolic link, which the new index will
// replace, or nothing.  Returns false after a message.
bool open_for_writing(nodelist_handle *handle) {
  struct stat status {};
  const bool exists = lstat(handle->index_path, &status) == 0;
  if (!exists && errno != ENOENT) {
    log_write_errno(kIndexFile.cannot_open, string_escape_text(handle->index_path));
    return false;
  }
  if (exists && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
    log_write(kIndexFile.not_regular, string_escape_text(handle->index_path));
    return false;
  }
  if (!create_new_index(handle, exists && S_ISREG(status.st_mode) ? &status : nullptr)) {
    return false;
  }
  // The records are gathered in buffers of the handle's own and written in
  // whole blocks; the stream needs none of its own.
  std::setvbuf(handle->index_stream, nullptr, _IONBF, 0);
  handle->writeback = std::make_unique<index_writeback>(handle->index_stream).release();
  handle->index_buffer = handle->writeback->buffer();
  return true;
}

}  // namespace

void nodelist_removeunfinished(const char *nodelist_path) {
  NV_ASSERT(nodelist_path != nullptr);
  const std::string folder(directory_of(nodelist_path));
  const std::string_view base = file_basename(nodelist_path);
  const std::unique_ptr<DIR, dir_closer> dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return;  // the new index cannot be made there either, and says so
  while (const dirent *entry = readdir(dir.get())) {
    if (!nodelist_istempindexname(entry->d_name, base)) continue;
    const int fd = openat(dirfd(dir.get()), entry->d_name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    const bool dead = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (dead && unlinkat(dirfd(dir.get()), entry->d_name, 0) != 0) {
      log_write_errno("cannot remove unfinished nodelist index \"%s%s\"",
                      string_escape_text(folder.c_str()), string_escape_text(entry->d_name));
    }
    close(fd);
  }
}

namespace {

// nodelist_openpaths() and nodelist_openmatch(): `follow` tells whether a
// symbolic link at the nodelist's path is followed.
nodelist_handle *open_paths(const char *nodelist_path, const char *index_path, int mode,
                            bool follow, const nodelist_set *guard) {
  const char *stream_mode = mode == 0 ? "r" : "w";

  nodelist_handle handle{};
  strnxcpy(handle.nodelist_path, nodelist_path, sizeof handle.nodelist_path);
  strnxcpy(handle.index_path, index_path, sizeof handle.index_path);
  debug_write(D_NODELIST, "nodelist_open: nodelist name = \"%s\"", handle.nodelist_path);
  debug_write(D_NODELIST, "nodelist_open: nodelist index = \"%s\"", handle.index_path);
  debug_write(D_NODELIST, "nodelist_open: open mode = \"%s\"", stream_mode);

  if (mode == 1 && guard && nodelist_isconfigured(*guard, handle.index_path)) return nullptr;
  handle.nodelist_stream = open_regular(kNodelistFile, handle.nodelist_path, "r", follow);
  if (!handle.nodelist_stream) return nullptr;
  if (mode == 1) {
    if (!indexable(handle) || !open_for_writing(&handle)) {
      file_close(handle.nodelist_stream);
      return nullptr;
    }
    return static_cast<nodelist_handle *>(mem_dup(&handle, sizeof handle));
  }
  handle.index_stream = open_regular(kIndexFile, handle.index_path, stream_mode);
  if (!handle.index_stream) {
    file_close(handle.nodelist_stream);
    return nullptr;
  }
  if (nodelist_checkheader(&handle) != 0) {
    file_close(handle.index_stream);
    file_close(handle.nodelist_stream);
    return nullptr;
  }
  return static_cast<nodelist_handle *>(mem_dup(&handle, sizeof handle));
}

}  // namespace

nodelist_handle *nodelist_openpaths(const char *nodelist_path, const char *index_path, int mode,
                                    const nodelist_set *guard) {
  NV_ASSERT(nodelist_path != nullptr && std::strlen(nodelist_path) <= kMaxPath);
  NV_ASSERT(index_path != nullptr && std::strlen(index_path) <= kMaxPath);
  NV_ASSERT(mode == 0 || mode == 1);
  return open_paths(nodelist_path, index_path, mode, true, guard);
}

nodelist_handle *nodelist_openmatch(const char *nodelist_path, const char *index_path, int mode,
                                    const nodelist_set *guard) {
  NV_ASSERT(nodelist_path != nullptr && std::strlen(nodelist_path) <= kMaxPath);
  NV_ASSERT(index_path != nullptr && std::strlen(index_path) <= kMaxPath);
  NV_ASSERT(mode == 0 || mode == 1);
  return open_paths(nodelist_path, index_path, mode, false, guard);
}

int nodelist_getstamp(const nodelist_handle *handle, nodelist_stamp *stamp) {
  NV_ASSERT(handle != nullptr && handle->nodelist_stream != nullptr && stamp != nullptr);
  struct stat status {};
  if (fstat(fileno(handle->nodelist_stream), &status) != 0) {
    log_write_errno("cannot stat nodelist \"%s\"", string_escape_text(handle->nodelist_path));
    return -1;
  }
  stamp->mtime = status.st_mtime;
  stamp->size = status.st_size;
  return 0;
}

namespace {

// nodelist_checkheader(), its messages written only when `report` is set.
int check_header(nodelist_handle *handle, bool report) {
  std::array<unsigned char, NODELIST_HEADER_SIZE> header{};
  if (std::fread(header.data(), header.size(), 1, handle->index_stream) != 1) {
    // An index shorter than its header is no error of the system's: its
    // errno would be left over from some earlier call.
    if (!report) return -1;
    if (std::ferror(handle->index_stream)) {
      log_write_errno("cannot read header from nodelist index \"%s\"",
                      string_escape_text(handle->index_path));
    } else {
      log_write("cannot read header from nodelist index \"%s\"", string_escape_text(handle->index_path));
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
    if (report) {
      log_write("invalid nodelist index: incorrect nodelist date %ld (expected %ld)", stamp.mtime,
                stored_mtime);
    }
    return -1;
  }
  if (stored_size != stamp.size) {
    if (report) {
      log_write("invalid nodelist index: incorrect nodelist size %ld (expected %ld)", stamp.size,
                stored_size);
    }
    return -1;
  }
  // A build writes the header and whole records: any other length is an
  // index cut short or grown by something else.
  struct stat status {};
  if (fstat(fileno(handle->index_stream), &status) != 0) {
    if (report) {
      log_write_errno("cannot stat nodelist index \"%s\"", string_escape_text(handle->index_path));
    }
    return -1;
  }
  if ((status.st_size - NODELIST_HEADER_SIZE) % NODELIST_RECORD_SIZE != 0) {
    if (report) {
      log_write("nodelist index \"%s\" is damaged: its %ld bytes are no header and whole records",
                string_escape_text(handle->index_path), static_cast<long>(status.st_size));
    }
    return -1;
  }
  return 0;
}

}  // namespace

int nodelist_checkheader(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  return check_header(handle, true);
}

nodelist_handle *nodelist_openreading(const char *nodelist_path, const char *index_path) {
  NV_ASSERT(nodelist_path != nullptr && std::strlen(nodelist_path) <= kMaxPath);
  NV_ASSERT(index_path != nullptr && std::strlen(index_path) <= kMaxPath);
  nodelist_handle handle{};
  strnxcpy(handle.nodelist_path, nodelist_path, sizeof handle.nodelist_path);
  strnxcpy(handle.index_path, index_path, sizeof handle.index_path);
  handle.nodelist_stream = open_regular(kNodelistFile, handle.nodelist_path, "r");
  if (!handle.nodelist_stream) return nullptr;
  // The index is used when it is there and up to date; else it is no
  // concern of whoever reads the list, and nothing is said of it.
  if (std::FILE *index = file_open(handle.index_path, "r")) {
    handle.index_stream = index;
    if (is_regular(index) && check_header(&handle, false) == 0) {
      return static_cast<nodelist_handle *>(mem_dup(&handle, sizeof handle));
    }
    file_close(index);
    handle.index_stream = nullptr;
  }
  if (!indexable(handle)) {
    file_close(handle.nodelist_stream);
    return nullptr;
  }
  // The stream keeps the buffer's address and size where it was given
  // them, so it is given those of the handle it belongs to.
  handle.in_memory = true;
  auto *kept = static_cast<nodelist_handle *>(mem_dup(&handle, sizeof handle));
  kept->index_stream = open_memstream(&kept->memory, &kept->memory_size);
  if (!kept->index_stream) {
    log_write_errno("cannot read nodelist \"%s\"", string_escape_text(kept->nodelist_path));
    file_close(kept->nodelist_stream);
    std::free(kept);
    return nullptr;
  }
  return kept;
}

bool nodelist_inmemory(const nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr);
  return handle->in_memory;
}

int nodelist_readmemory(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->in_memory && handle->index_stream != nullptr);
  // The buffer is complete, and the handle's, once its stream is closed.
  const bool written = std::fclose(handle->index_stream) == 0;
  const int error = errno;
  handle->index_stream = nullptr;
  if (!written || handle->write_failed || !handle->header_written) {
    if (!written) {
      log_write_error(error, "cannot read nodelist \"%s\"", string_escape_text(handle->nodelist_path));
    }
    return -1;
  }
  handle->index_stream = fmemopen(handle->memory, handle->memory_size, "r");
  if (!handle->index_stream) {
    log_write_errno("cannot read nodelist \"%s\"", string_escape_text(handle->nodelist_path));
    return -1;
  }
  return 0;
}

namespace {

// Reports the failed write of the index of `handle`, whose error is
// `error`.  Returns false.
bool write_error(nodelist_handle *handle, int error) {
  log_write_error(error, "error writing nodelist index file \"%s\"", string_escape_text(handle->index_path));
  handle->write_failed = true;
  return false;
}

// Writes out the records buffered in the handle, in the background, unless
// a write failed before.  False after "error writing nodelist index file
// \"%s\"", for a write before.  Only a handle with a writeback buffers
// records.
bool write_buffered(nodelist_handle *handle) {
  if (handle->index_buffered == 0) return true;
  const std::size_t size = handle->index_buffered;
  handle->index_buffered = 0;
  index_writeback *writeback = handle->writeback;
  if (const int error = writeback->error()) return write_error(handle, error);
  writeback->write(size);
  handle->index_buffer = writeback->buffer();
  return true;
}

// write_buffered(), then waits for every write of the handle.  False after
// the message of a failed one.
bool write_all(nodelist_handle *handle) {
  if (!write_buffered(handle)) return false;
  index_writeback *writeback = handle->writeback;
  if (!writeback) return true;
  writeback->finish();
  if (const int error = writeback->error()) return write_error(handle, error);
  return true;
}

// `value`'s low 16 or 32 bits at `at`, little-endian, as buf_put16() and
// buf_put32() store them; here, where a compilation stores millions.
void put_le(unsigned char *at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

int nodelist_writeheader(nodelist_handle *handle, const nodelist_stamp *stamp) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr && stamp != nullptr);
  if (!write_all(handle)) return -1;
  std::array<unsigned char, NODELIST_HEADER_SIZE> header{};
  buf_put32(&header[0], low32(stamp->mtime));
  buf_put32(&header[4], low32(stamp->size));
  if (std::fseek(handle->index_stream, 0, SEEK_SET) != 0) {
    log_write_errno("cannot seek to zero offset of index");
    handle->write_failed = true;
    return -1;
  }
  if (std::fwrite(header.data(), header.size(), 1, handle->index_stream) != 1 ||
      std::fflush(handle->index_stream) != 0) {
    log_write_errno("cannot write nodelist index header");
    handle->write_failed = true;
    return -1;
  }
  handle->header_written = true;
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
  std::array<unsigned char, NODELIST_RECORD_SIZE> own;
  unsigned char *bytes = own.data();
  if (handle->index_buffer) {
    if (handle->index_buffered + NODELIST_RECORD_SIZE > index_writeback::kBufferSize &&
        !write_buffered(handle)) {
      return -1;
    }
    // Encoded where it goes, so that no copy of it is read back at once.
    bytes = reinterpret_cast<unsigned char *>(handle->index_buffer) + handle->index_buffered;
  }
  put_le(&bytes[0], static_cast<std::uint32_t>(record->zone), 2);
  put_le(&bytes[2], static_cast<std::uint32_t>(record->net), 2);
  put_le(&bytes[4], static_cast<std::uint32_t>(record->node), 2);
  put_le(&bytes[6], static_cast<std::uint32_t>(record->point), 2);
  put_le(&bytes[8], static_cast<std::uint32_t>(record->hub), 2);
  put_le(&bytes[10], static_cast<std::uint32_t>(record->offset), 4);
  if (handle->index_buffer) {
    handle->index_buffered += NODELIST_RECORD_SIZE;
    return 0;
  }
  if (!write_item(bytes, NODELIST_RECORD_SIZE, handle->index_stream)) {
    (void)write_error(handle, errno);
    return -1;
  }
  return 0;
}

int nodelist_flushindex(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  return write_all(handle) ? 0 : -1;
}

int nodelist_syncindex(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  if (!write_all(handle)) return -1;
  if (std::fflush(handle->index_stream) != 0 || fsync(fileno(handle->index_stream)) != 0) {
    log_write_errno("cannot sync nodelist index \"%s\"", string_escape_text(handle->index_path));
    handle->write_failed = true;
    return -1;
  }
  return 0;
}

void nodelist_dropindex(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr);
  handle->write_failed = true;
}

namespace {

// Syncs the directory that holds `path`, so that a rename in it survives a
// crash.  Returns false after a message.
bool sync_directory(const char *path) {
  const std::string folder(directory_of(path));
  const char *name = folder.empty() ? "." : folder.c_str();
  const int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    log_write_errno("cannot sync nodelist directory \"%s\"", string_escape_text(name));
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

// Puts the new index of `handle` in place of its index: synced, renamed
// over the index path, the directory synced.  Returns false after a
// message; the new index is then still at its own path, unless the rename
// was done and only the directory's sync failed.
bool replace_index(nodelist_handle *handle, bool *renamed) {
  if (nodelist_syncindex(handle) != 0) return false;
  if (rename(handle->temp_path, handle->index_path) != 0) {
    log_write_errno("cannot replace nodelist index \"%s\"", string_escape_text(handle->index_path));
    return false;
  }
  *renamed = true;
  return sync_directory(handle->index_path);
}

}  // namespace

std::FILE *nodelist_textstream(const nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr);
  return handle->nodelist_stream;
}

const char *nodelist_textpath(const nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr);
  return handle->nodelist_path;
}

std::FILE *nodelist_indexstream(const nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr);
  return handle->index_stream;
}

const char *nodelist_indexpath(const nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr);
  return handle->index_path;
}

nodelist_handle *nodelist_handleon(std::FILE *index, std::FILE *nodelist, const char *index_path,
                                   const char *nodelist_path) {
  nodelist_handle handle{};
  handle.index_stream = index;
  handle.nodelist_stream = nodelist;
  strnxcpy(handle.index_path, index_path, sizeof handle.index_path);
  strnxcpy(handle.nodelist_path, nodelist_path, sizeof handle.nodelist_path);
  return static_cast<nodelist_handle *>(mem_dup(&handle, sizeof handle));
}

void nodelist_freehandle(nodelist_handle *handle) { std::free(handle); }

int nodelist_close(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->nodelist_stream != nullptr &&
            (handle->index_stream != nullptr || handle->in_memory));
  if (handle->in_memory) {
    // Nothing of it was ever a file.
    if (file_close(handle->nodelist_stream) != 0) {
      log_write_errno("cannot close nodelist \"%s\"", string_escape_text(handle->nodelist_path));
    }
    if (handle->index_stream) std::fclose(handle->index_stream);
    std::free(handle->memory);
    std::free(handle);
    return 0;
  }
  int result = 0;
  if (file_close(handle->nodelist_stream) != 0) {
    log_write_errno("cannot close nodelist \"%s\"", string_escape_text(handle->nodelist_path));
  }
  // A new index replaces the old one only when it is complete; the lock
  // that tells it from a dead build's goes with its stream, after that.
  bool renamed = false;
  if (handle->temp_path[0] != '\0' && handle->header_written && !handle->write_failed &&
      !replace_index(handle, &renamed)) {
    result = 1;
  }
  // The writes still under way end before the stream they write to.
  std::unique_ptr<index_writeback>(handle->writeback).reset();
  if (file_close(handle->index_stream) != 0) {
    log_write_errno("cannot close nodelist index \"%s\"", string_escape_text(handle->index_path));
    result = 1;
  }
  if (handle->temp_path[0] != '\0' && !renamed) unlink(handle->temp_path);
  std::free(handle);
  return result;
}
