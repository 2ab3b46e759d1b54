// Files and directories: locked opening and closing, path and name helpers.
#include "norvel/u_file.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "norvel/logger.h"
#include "norvel/u_file_testing.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/u_file"

namespace {

// The retry rule for a lock another process holds.
constexpr int kLockAttempts = 50;
constexpr useconds_t kLockPauseMicros = 200;

// Longest path file_mkdirs() works on.
constexpr std::size_t kMaxPath = 256;

constexpr char kTmpTemplate[] = "/tmp/norvel-XXXXXX";

int fcntl_setlk(int fd, struct flock *request) { return fcntl(fd, F_SETLK, request); }

file_lockcall lock_call = fcntl_setlk;

int lock_request(std::FILE *stream, short type) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // to the end, however far the file grows
  return lock_call(fileno(stream), &request) == 0 ? 0 : -1;
}

// True when a failed lock call means the file system has no record locks,
// as opposed to a lock held by someone else.
bool locks_unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL;
}

// Closes a stream that is given up, keeping the errno that explains why.
void discard(std::FILE *stream) {
  const int saved = errno;
  std::fclose(stream);
  errno = saved;
}

// The open(2) flags of the stream `mode`, as fopen() takes them, except
// that a "w" mode does not empty the file: that is done once the lock is
// held.
int open_flags(const char *mode) {
  bool update = false;
  int extra = 0;
  for (const char *m = mode + 1; *m && *m != ','; ++m) {
    switch (*m) {
      case '+': update = true; break;
      case 'x': extra |= O_EXCL; break;
      case 'e': extra |= O_CLOEXEC; break;
      default: break;
    }
  }
  if (mode[0] == 'r') return (update ? O_RDWR : O_RDONLY) | (extra & O_CLOEXEC);
  const int append = mode[0] == 'a' ? O_APPEND : 0;
  return (update ? O_RDWR : O_WRONLY) | O_CREAT | append | extra;
}

// Opens `path` as fopen(`mode`) would, with the further open(2) flags
// `extra`, without emptying a "w" mode file.  The open itself never waits:
// a FIFO without a writer, or a terminal line waiting for its carrier, is
// opened at once, for the caller to take or refuse; reads and writes on the
// stream then wait as usual.
std::FILE *open_stream(const char *path, const char *mode, int extra) {
  const int fd = open(path, open_flags(mode) | extra | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  const int status = fcntl(fd, F_GETFL);
  const char *stream_mode = mode[0] == 'r' ? "r" : mode[0] == 'a' ? "a" : "w";
  const char *update_mode = mode[0] == 'r' ? "r+" : mode[0] == 'a' ? "a+" : "w+";
  std::FILE *stream = nullptr;
  if (status != -1 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != -1) {
    stream = fdopen(fd, (status & O_ACCMODE) == O_RDWR ? update_mode : stream_mode);
  }
  if (!stream) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

// Empties the file under a "w" mode stream, as the open itself would have.
// Only regular files are cut; devices and pipes ignore truncation.
int truncate_stream(std::FILE *stream) {
  const int fd = fileno(stream);
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return 0;
  return ftruncate(fd, 0);
}

// The file-name character class, by byte value.
constexpr bool is_namechar(unsigned char ch) {
  if (ch >= 128) return true;
  if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) return true;
  return std::string_view("!#$&+,-.^_~\"@").find(static_cast<char>(ch)) != std::string_view::npos;
}

constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> table{};
  for (unsigned ch = 0; ch < table.size(); ++ch) table[ch] = is_namechar(static_cast<unsigned char>(ch));
  return table;
}();

static_assert(kNameChars['a'] && kNameChars['Z'] && kNameChars['0'] && kNameChars['~']);
static_assert(kNameChars['"'] && kNameChars['@'] && kNameChars[128] && kNameChars[255]);
static_assert(!kNameChars[' '] && !kNameChars['/'] && !kNameChars['\\'] && !kNameChars['%']);
static_assert(!kNameChars['*'] && !kNameChars['?'] && !kNameChars[':'] && !kNameChars[127]);
static_assert(!kNameChars['\''] && !kNameChars['`'] && !kNameChars['|'] && !kNameChars[0]);

// Long suffixes and their short forms; the first one found is replaced.
struct suffix_row {
  std::string_view pattern;
  std::string_view replacement;
};

constexpr std::array<suffix_row, 4> kDosSuffixes = {{
    {".tar.gz", ".tgz"},
    {".tar.bz2", ".tbz"},
    {".html", ".htm"},
    {".desc", ".dsc"},
}};

static_assert([] {
  for (const auto &row : kDosSuffixes)
    if (row.replacement.size() > 4 || row.replacement.size() >= row.pattern.size()) return false;
  return true;
}());

void shorten_suffix(std::string &name) {
  for (const auto &row : kDosSuffixes) {
    const auto at = name.find(row.pattern);
    if (at == std::string::npos) continue;
    name.replace(at, row.pattern.size(), row.replacement);
    return;
  }
}

// Maps the characters a short name can't hold to '_' and keeps the last
// dot with 1 to 3 characters after it as the extension dot.  Returns the
// length of the extension (0 for none).
std::size_t dosify_characters(std::string &name) {
  std::size_t ext = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    const auto ch = static_cast<unsigned char>(name[i]);
    if (ch < 33 || ch == '?' || ch == '*') {
      name[i] = '_';
    } else if (ch == '.') {
      const std::size_t after = name.size() - 1 - i;
      if (ext == 0 && after >= 1 && after <= 3)
        ext = after;
      else
        name[i] = '_';
    }
  }
  return ext;
}

// Locks a freshly opened stream by the retry rule.  A file system without
// record locks lets the stream pass unlocked.
int lock_for_open(std::FILE *stream, bool exclusive) {
  if (file_lock(stream, exclusive) == 0) return 0;
  if (locks_unsupported(errno)) return 0;
  return file_lock_wait(stream, exclusive);
}

}  // namespace

file_lockcall file_set_lockcall(file_lockcall call) {
  const file_lockcall previous = lock_call;
  lock_call = call ? call : fcntl_setlk;
  return previous;
}

namespace {

// A path and a stream mode that begins with 'a', 'r' or 'w'.
bool valid_open(const char *path, const char *mode) {
  return path && mode && (mode[0] == 'a' || mode[0] == 'r' || mode[0] == 'w');
}

// file_open() with the further open(2) flags `extra`.
std::FILE *open_locked(const char *path, const char *mode, int extra) {
  std::FILE *stream = open_stream(path, mode, extra);
  if (!stream) return nullptr;

  if (lock_for_open(stream, mode[0] != 'r') != 0) {
    discard(stream);
    return nullptr;
  }
  if (mode[0] == 'w' && truncate_stream(stream) != 0) {
    discard(stream);
    return nullptr;
  }
  return stream;
}

}  // namespace

std::FILE *file_open(const char *path, const char *mode) {
  NV_ASSERT(valid_open(path, mode));
  return open_locked(path, mode, 0);
}

std::FILE *file_open_fd(int fd, const char *mode) {
  NV_ASSERT(mode && (mode[0] == 'a' || mode[0] == 'r' || mode[0] == 'w'));
  std::FILE *stream = fdopen(fd, mode);
  if (!stream) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  if (lock_for_open(stream, mode[0] != 'r') != 0) {
    discard(stream);
    return nullptr;
  }
  return stream;
}

std::FILE *file_open_nofollow(const char *path, const char *mode) {
  NV_ASSERT(valid_open(path, mode));
  std::FILE *stream = open_locked(path, mode, O_NOFOLLOW);
  // Some systems tell a refused link by EMLINK.
  if (!stream && errno == EMLINK) errno = ELOOP;
  return stream;
}

int file_close(std::FILE *stream) {
  NV_ASSERT(stream);
  // Buffered bytes go out while the lock still holds, so that nobody who
  // takes the lock next sees a half-written file.
  const int flushed = std::fflush(stream);
  (void)file_unlock(stream);
  const int closed = std::fclose(stream);
  return flushed == 0 && closed == 0 ? 0 : EOF;
}

int file_lock(std::FILE *stream, bool exclusive) {
  NV_ASSERT(stream);
  return lock_request(stream, exclusive ? F_WRLCK : F_RDLCK);
}

int file_lock_wait(std::FILE *stream, bool exclusive) {
  NV_ASSERT(stream);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (file_lock(stream, exclusive) == 0) return 0;
    const int saved = errno;
    usleep(kLockPauseMicros);
    errno = saved;
  }
  return -1;
}

int file_unlock(std::FILE *stream) {
  NV_ASSERT(stream);
  return lock_request(stream, F_UNLCK);
}

int file_isdir(const char *path) {
  NV_ASSERT(path);
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

bool file_state::operator==(const file_state &other) const {
  return dev == other.dev && ino == other.ino && size == other.size &&
         mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec &&
         ctime.tv_sec == other.ctime.tv_sec && ctime.tv_nsec == other.ctime.tv_nsec;
}

file_state file_stateof(const struct stat &status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool file_unchanged(int fd, const file_state &before) {
  struct stat now {};
  return fstat(fd, &now) == 0 && file_stateof(now) == before;
}

int file_isreg(const char *path) {
  NV_ASSERT(path);
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int file_mkdirs(const char *path, mode_t mode) {
  NV_ASSERT(path);
  // A cut path would make directories nobody asked for and report success.
  if (std::strlen(path) > kMaxPath) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::array<char, kMaxPath + 1> buf{};
  strnxcpy(buf.data(), path, buf.size());

  for (char *p = buf.data();; ++p) {
    if (*p != '/' && *p != '\0') continue;
    const char saved = *p;
    *p = '\0';
    // The empty prefix before the first '/' of an absolute path is the root.
    if (buf[0] != '\0' && !file_isdir(buf.data())) {
      if (mkdir(buf.data(), mode) != 0) {
        if (errno != EEXIST) return -1;
        // Something else than a directory stands here: no directory can
        // be made along the path, and its permissions are left alone.
        if (!file_isdir(buf.data())) {
          errno = ENOTDIR;
          return -1;
        }
        // Else a directory someone else made in between.
      }
      (void)chmod(buf.data(), mode);
    }
    *p = saved;
    if (saved == '\0' || p[1] == '\0') return 0;
  }
}

const char *file_basename(const char *path) {
  NV_ASSERT(path);
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char *file_basename(char *path) {
  return const_cast<char *>(file_basename(static_cast<const char *>(path)));
}

char *file_tmpname() {
  std::array<char, sizeof kTmpTemplate> name{};
  std::memcpy(name.data(), kTmpTemplate, sizeof kTmpTemplate);
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  close(fd);
  return string_dup(name.data());
}

int file_is_namechar(unsigned char ch) { return kNameChars[ch] ? 1 : 0; }

char *file_sanitize_name(char *name) {
  NV_ASSERT(name);
  for (char *p = name; *p; ++p)
    if (!kNameChars[static_cast<unsigned char>(*p)]) *p = '_';
  return name;
}

char *file_dosname(char *dst, const char *name) {
  NV_ASSERT(dst);
  NV_ASSERT(name);
  std::string copy(name);
  shorten_suffix(copy);
  const std::size_t ext = dosify_characters(copy);
  const std::size_t len = copy.size();

  std::string result;
  if (ext > 0) {
    const std::size_t dot = len - ext - 1;
    if (dot <= 8)
      result = copy;
    else
      result = copy.substr(0, 5) + '~' + copy.substr(dot - 2);
  } else {
    if (len <= 8)
      result = copy;
    else
      result = copy.substr(0, 5) + '~' + copy.substr(len - 2);
  }
  std::memcpy(dst, result.c_str(), result.size() + 1);
  return string_tolower(dst);
}

// ---- replacing a file ------------------------------------------------------

namespace {

// Where the system can be told to write a file's pages out while more are
// written, the final sync has less left to wait for.
constexpr off_t kWriteBehind = off_t{8} << 20;

void start_writeback(int fd, off_t from, off_t size) {
#ifdef SYNC_FILE_RANGE_WRITE
  (void)sync_file_range(fd, from, size, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)from, (void)size;
#endif
}

}  // namespace

// In batches of as many pieces as one writev() takes.
int file_write_pieces(int fd, const std::string_view *pieces, std::size_t count) {
  std::vector<struct iovec> batch;
  std::size_t next = 0;  // the first piece not in a batch yet
  off_t written = 0, flushed = 0;
  while (next < count || !batch.empty()) {
    while (batch.size() < IOV_MAX && next < count) {
      const std::string_view piece = pieces[next++];
      if (!piece.empty()) batch.push_back({const_cast<char *>(piece.data()), piece.size()});
    }
    if (batch.empty()) break;
    ssize_t n = writev(fd, batch.data(), static_cast<int>(batch.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    written += n;
    if (written - flushed >= kWriteBehind) {
      start_writeback(fd, flushed, written - flushed);
      flushed = written;
    }
    // Drop what was written; a short write leaves the rest of a piece.
    std::size_t done = 0;
    while (done < batch.size() && static_cast<std::size_t>(n) >= batch[done].iov_len)
      n -= static_cast<ssize_t>(batch[done++].iov_len);
    batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(done));
    if (!batch.empty()) {
      batch.front().iov_base = static_cast<char *>(batch.front().iov_base) + n;
      batch.front().iov_len -= static_cast<std::size_t>(n);
    }
  }
  return 0;
}

namespace {

// Syncs the directory `dir`.  Returns 0, or -1 with errno set.  A file
// system that cannot sync a directory (EINVAL) counts as done.
int sync_directory(const std::string &dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
  const int err = errno;
  close(fd);
  errno = err;
  return rc;
}

// The parts of a path to replace: its directory (for opendir() and the
// sync) and the prefix of its temporary files, ".NAME.".
struct replace_names {
  std::string dir;
  std::string folder;  // the path up to and with its last '/'; empty without one
  std::string temp_prefix;
};

replace_names names_of(const char *path) {
  const std::string whole(path);
  const std::size_t cut = whole.rfind('/') + 1;  // where the name begins; 0 without a '/'
  std::string hidden(1, '.');
  hidden.append(whole, cut, std::string::npos).push_back('.');
  return {cut == 0 ? "." : cut == 1 ? "/" : whole.substr(0, cut - 1), whole.substr(0, cut), hidden};
}

// True when `name` is `prefix` followed by the six letters and digits that
// mkstemp() puts in.
bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// A whole-file write lock on `fd`, one attempt.  Returns 0 or -1.
int lock_fd(int fd) {
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  return lock_call(fd, &request) == 0 ? 0 : -1;
}

// Removes the leftover `name` in the open directory `dir` when it is a
// regular file that nobody holds locked.  Returns 1 when removed.
int remove_leftover(DIR *dir, const char *name) {
  const int fd = openat(dirfd(dir), name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat opened {}, named {};
  int removed = 0;
  // The lock is free: no run writes the file.  The name must still be the
  // file that was locked, not one a run has just renamed into place.
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lock_fd(fd) == 0 &&
      fstatat(dirfd(dir), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
      unlinkat(dirfd(dir), name, 0) == 0)
    removed = 1;
  close(fd);
  return removed;
}

}  // namespace

int file_replace_leftovers_of(const std::string &folder,
                              const std::function<bool(const char *name)> &wanted) {
  DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> found;
  while (const dirent *entry = readdir(dir)) {
    // ".NAME.XXXXXX"
    const std::string_view file(entry->d_name);
    if (file.size() < 9 || file.front() != '.' || file[file.size() - 7] != '.') continue;
    const std::string name(file.substr(1, file.size() - 8));
    if (is_temp_name(file, "." + name + ".") && wanted(name.c_str())) found.emplace_back(file);
  }
  int removed = 0;
  for (const std::string &name : found) removed += remove_leftover(dir, name.c_str());
  closedir(dir);
  return removed;
}

int file_open_following(const char *path) {
  NV_ASSERT(path);
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  struct stat link {};
  if (lstat(path, &link) != 0) return -1;
  if (!S_ISLNK(link.st_mode)) {
    if (!S_ISREG(link.st_mode)) return -3;
    return open(path, kFlags | O_NOFOLLOW);
  }
  struct stat target {};
  if (stat(path, &target) != 0) return -1;
  if (link.st_uid != geteuid() && link.st_uid != target.st_uid) {
    errno = EPERM;
    return -2;
  }
  if (!S_ISREG(target.st_mode)) return -3;
  const int fd = open(path, kFlags);
  if (fd < 0) return -1;
  // What was opened is the file looked at, through the link looked at.
  struct stat opened {};
  struct stat again {};
  if (fstat(fd, &opened) == 0 && opened.st_dev == target.st_dev && opened.st_ino == target.st_ino &&
      lstat(path, &again) == 0 && again.st_dev == link.st_dev && again.st_ino == link.st_ino) {
    return fd;
  }
  close(fd);
  errno = EPERM;
  return -2;
}

int file_replace_leftovers(const char *path) {
  NV_ASSERT(path);
  const replace_names names = names_of(path);
  DIR *dir = opendir(names.dir.c_str());
  if (!dir) return 0;
  std::vector<std::string> found;
  while (const dirent *entry = readdir(dir))
    if (is_temp_name(entry->d_name, names.temp_prefix)) found.emplace_back(entry->d_name);
  int removed = 0;
  for (const std::string &name : found) removed += remove_leftover(dir, name.c_str());
  closedir(dir);
  return removed;
}

int file_replace(const char *path, const std::string_view *pieces, std::size_t count) {
  NV_ASSERT(pieces || count == 0);
  return file_replace_with(path, [&](int fd) { return file_write_pieces(fd, pieces, count); });
}

int file_replace_with(const char *path, const file_writer &write) {
  NV_ASSERT(path);
  const char *shown = string_escape_text(path);
  struct stat target {};
  if (lstat(path, &target) == 0 && !S_ISREG(target.st_mode)) {
    log_write("\"%s\" is not a regular file; not replaced", shown);
    return -1;
  }
  (void)file_replace_leftovers(path);
  const replace_names names = names_of(path);
  std::string temp = names.folder + names.temp_prefix + "XXXXXX";

  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    log_write_errno("cannot create a temporary file beside \"%s\"", shown);
    return -1;
  }
  // The lock tells the next run that this file is being written.  On a
  // file system without record locks the file goes unlocked.
  if (lock_fd(fd) != 0 && !locks_unsupported(errno)) {
    log_write_errno("cannot lock \"%s\"", string_escape_text(temp.c_str()));
    close(fd);
    unlink(temp.c_str());
    return -1;
  }
  // mkstemp() makes the file for its owner alone; give it the bits a new
  // file gets, as the file written in place would have.
  const mode_t mask = umask(0);
  umask(mask);
  int rc = fchmod(fd, 0666 & ~mask);
  if (rc == 0) rc = write(fd);
  if (rc == 0) rc = fsync(fd);
  if (rc != 0) {
    if (rc != -2) log_write_errno("cannot write \"%s\"", shown);
    close(fd);
    unlink(temp.c_str());
    return -1;
  }
  // Renamed while still locked, so that no other run takes it for a
  // leftover before it has its final name.
  if (rename(temp.c_str(), path) != 0) {
    log_write_errno("cannot rename \"%s\" to \"%s\"", string_escape_text(temp.c_str()), shown);
    close(fd);
    unlink(temp.c_str());
    return -1;
  }
  if (close(fd) != 0) {
    log_write_errno("cannot write \"%s\"", shown);
    return -1;
  }
  if (sync_directory(names.dir) != 0) {
    log_write_errno("cannot sync the directory of \"%s\"", shown);
    return -1;
  }
  return 0;
}
