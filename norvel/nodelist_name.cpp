// Configured nodelist names: fixed names, and wildcard names that stand for
// the newest of a directory's weekly lists.
#include "norvel/nodelist_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

#include "norvel/logger.h"
#include "norvel/nodelist_name_testing.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist_name"

namespace {

struct candidate {
  std::string file;
  struct timespec mtime;
};

// Newest first: the later modification time, then the name that sorts last.
bool newer(const candidate &a, const candidate &b) {
  return std::tie(a.mtime.tv_sec, a.mtime.tv_nsec, a.file) >
         std::tie(b.mtime.tv_sec, b.mtime.tv_nsec, b.file);
}

struct dir_closer {
  void operator()(DIR *dir) const { closedir(dir); }
};

int lstat_at(int dirfd, const char *name, struct stat *status) {
  return fstatat(dirfd, name, status, AT_SYMLINK_NOFOLLOW);
}

nodelist_statcall statcall = lstat_at;

// The names of the directory `dir` that may stand for `pattern`, by their
// names alone: those that match it, never an index, and when any of them
// has a day number for its extension, only those.  Returns 0, or an errno
// value when the directory cannot be read.
int match_names(DIR *dir, const char *pattern, std::vector<std::string> *names) {
  bool dated = false;
  for (;;) {
    errno = 0;
    const dirent *entry = readdir(dir);
    if (!entry) break;
    if (!nodelist_maymatch(entry->d_name, pattern)) continue;
    const std::string_view file(entry->d_name);
    const bool day = nodelist_hasdayextension(file);
    if (dated && !day) continue;
    if (day && !dated) {
      names->clear();
      dated = true;
    }
    names->emplace_back(file);
  }
  return errno;
}

// What a directory's time stamps and identity were when it was read: a
// name added, removed or renamed in it changes its modification time.
struct directory_state {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  struct timespec ctime {};

  bool operator==(const directory_state &other) const {
    return dev == other.dev && ino == other.ino && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec && ctime.tv_sec == other.ctime.tv_sec &&
           ctime.tv_nsec == other.ctime.tv_nsec;
  }
};

// The names that one read of a directory gave for a wildcard name
// (match_names()), kept for the later calls of the process, so that a
// program that looks up many systems reads the directory once.  Each call
// still examines the names, so that a list rewritten in place counts by its
// new time.
struct directory_scan {
  std::string folder;
  std::string pattern;
  directory_state state;
  std::vector<std::string> names;
  bool links_reported = false;  // its symbolic links have been named in the log
};

// A few scans are kept, the oldest dropped first.
constexpr std::size_t kKeptScans = 8;

// A read is kept only when the directory has not changed for this many
// seconds: a change later in the same tick of a coarse clock, or within the
// two seconds that some file systems store, would leave the time as it was.
constexpr time_t kSettledSeconds = 2;

std::vector<directory_scan> &kept_scans() {
  static std::vector<directory_scan> scans;
  return scans;
}

std::size_t directory_reads = 0;

struct fd_closer {
  int fd;
  ~fd_closer() { close(fd); }
};

// The names of the directory open at `fd` (the path `folder`) that may
// stand for `pattern`: a kept scan of it while it is as it was, else a
// fresh read into `*fresh`, kept when the directory has settled.  Sets
// `*scan` to the one to use.  Returns 0, or an errno value when the
// directory cannot be read.
int scan_directory(int fd, const std::string &folder, const char *pattern, directory_scan *fresh,
                   directory_scan **scan) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return errno;
  const directory_state state{status.st_dev, status.st_ino, status.st_mtim, status.st_ctim};
  std::vector<directory_scan> &scans = kept_scans();
  const auto same = std::find_if(scans.begin(), scans.end(), [&](const directory_scan &kept) {
    return kept.folder == folder && kept.pattern == pattern;
  });
  if (same != scans.end() && same->state == state) {
    *scan = &*same;
    return 0;
  }
  if (same != scans.end()) scans.erase(same);

  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  const std::unique_ptr<DIR, dir_closer> dir(fdopendir(copy));
  if (!dir) {
    const int error = errno;
    close(copy);
    return error;
  }
  const time_t now = time(nullptr);
  ++directory_reads;
  if (const int error = match_names(dir.get(), pattern, &fresh->names); error != 0) return error;
  fresh->folder = folder;
  fresh->pattern = pattern;
  fresh->state = state;
  *scan = fresh;
  if (state.mtime.tv_sec + kSettledSeconds > now) return 0;
  if (scans.size() >= kKeptScans) scans.erase(scans.begin());
  scans.push_back(std::move(*fresh));
  *scan = &scans.back();
  return 0;
}

// A wildcard name's matches in `folder` (a directory path, "" for the
// current one, that ends in '/'), newest first, into `*found`: the regular
// files among the names that match_names() gives; a symbolic link is passed
// over, and named in the log once for each read of the directory unless
// `quiet`.  Returns 0, or an errno value when the directory cannot be read.
int find_matches(const std::string &folder, const char *pattern, bool quiet,
                 std::vector<candidate> *found) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const fd_closer closer{fd};
  directory_scan fresh;
  directory_scan *scan = nullptr;
  if (const int error = scan_directory(fd, folder, pattern, &fresh, &scan); error != 0) {
    return error;
  }
  const bool report = !quiet && !scan->links_reported;
  for (const std::string &file : scan->names) {
    struct stat status {};
    if (statcall(fd, file.c_str(), &status) != 0) continue;
    if (S_ISLNK(status.st_mode) && report) {
      log_write("nodelist \"%s\" is a symbolic link; passed over",
                string_escape_text((folder + file).c_str()));
    }
    if (S_ISREG(status.st_mode)) found->push_back({file, status.st_mtim});
  }
  if (report) scan->links_reported = true;
  std::sort(found->begin(), found->end(), newer);
  return 0;
}

// The path of the nodelist `name` in `directory`, as nodelist_makepaths()
// builds it but without its bound and its messages; "" when `name` is
// relative and there is no directory.
std::string nodelist_path(const char *directory, const char *name) {
  if (name[0] == '/') return name;
  return directory ? std::string(directory) + name : std::string();
}

// The nodelist that the configured `name` stands for in `directory`: the
// name itself, or of a wildcard name the newest match; "" when a wildcard
// name matches nothing.  Writes no message.
std::string configured_nodelist(const char *directory, const char *name) {
  if (!nodelist_iswildcard(name)) return name;
  const std::string path = nodelist_path(directory, name);
  if (path.empty()) return "";
  const std::size_t base = static_cast<std::size_t>(file_basename(path.c_str()) - path.c_str());
  std::vector<candidate> found;
  if (find_matches(path.substr(0, base), path.c_str() + base, true, &found) != 0 || found.empty()) {
    return "";
  }
  return std::string(name, static_cast<std::size_t>(file_basename(name) - name)) + found.front().file;
}

// True when the index at `index_path`, a regular file of status `index`,
// belongs to a nodelist of `set`, or, unless `fixed_only`, to the newest
// match of a wildcard name of it: another list of the run still reads it.
bool index_in_use(const nodelist_set &set, const char *index_path, const struct stat &index,
                  bool fixed_only) {
  const char *directory = set.directory;
  for (const nodelist_source &source : set.lists) {
    if (fixed_only && nodelist_iswildcard(source.name)) continue;
    const std::string nodelist = configured_nodelist(directory, source.name);
    const std::string list = nodelist.empty() ? "" : nodelist_path(directory, nodelist.c_str());
    if (list.empty()) continue;
    const std::string path = list + std::string(NODELIST_INDEX_SUFFIX);
    struct stat other {};
    if (path == index_path || (lstat(path.c_str(), &other) == 0 && other.st_dev == index.st_dev &&
                               other.st_ino == index.st_ino)) {
      return true;
    }
  }
  return false;
}

// A wildcard name taken apart: the directory its matches are in (a path
// ending in '/', or "" for the current one), the pattern of its last
// component, and the part of the name before that, which each match's name
// is given.
struct wildcard_parts {
  std::string folder;
  std::string pattern;
  std::string prefix;
};

// Takes the wildcard name `name` in `directory` apart.  Returns 0, or -1
// after a message when its paths cannot be made (nodelist_makepaths()).
int split_wildcard(const char *directory, const char *name, wildcard_parts *parts) {
  char path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(directory, name, path, index_path) != 0) return -1;
  const char *pattern = file_basename(path);
  parts->folder.assign(path, static_cast<std::size_t>(pattern - path));
  parts->pattern = pattern;
  parts->prefix.assign(name, static_cast<std::size_t>(file_basename(name) - name));
  return 0;
}

}  // namespace

std::size_t nodelist_directoryreads() { return directory_reads; }

void nodelist_forgetscans() { kept_scans().clear(); }

nodelist_statcall nodelist_set_statcall(nodelist_statcall call) {
  const nodelist_statcall before = statcall;
  statcall = call ? call : lstat_at;
  return before;
}

int nodelist_matches(const char *directory, const char *name, std::vector<std::string> *names) {
  NV_ASSERT(name != nullptr && names != nullptr);
  names->clear();
  if (!nodelist_iswildcard(name)) {
    names->emplace_back(name);
    return 0;
  }
  wildcard_parts parts;
  if (split_wildcard(directory, name, &parts) != 0) return -1;
  const std::string &folder = parts.folder;
  const char *pattern = parts.pattern.c_str();
  const std::string &prefix = parts.prefix;

  std::vector<candidate> found;
  if (const int error = find_matches(folder, pattern, false, &found); error != 0) {
    log_write_error(error, "cannot read nodelist directory \"%s\"", string_escape_text(folder.c_str()));
    return -1;
  }
  if (found.empty()) {
    log_write("no nodelist matches \"%s\" in \"%s\"", string_escape_text(pattern),
              string_escape_text(folder.c_str()));
    return -1;
  }
  for (const candidate &c : found) names->push_back(std::string(prefix) + c.file);
  return 0;
}

int nodelist_packedmatches(const char *directory, const char *name, std::vector<std::string> *names) {
  NV_ASSERT(name != nullptr && names != nullptr);
  names->clear();
  if (!nodelist_iswildcard(name)) return 0;
  wildcard_parts parts;
  if (split_wildcard(directory, name, &parts) != 0) return -1;
  const std::string &folder = parts.folder;
  const char *pattern = parts.pattern.c_str();
  const std::string &prefix = parts.prefix;
  const std::unique_ptr<DIR, dir_closer> dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) {
    log_write_errno("cannot read nodelist directory \"%s\"", string_escape_text(folder.c_str()));
    return -1;
  }
  std::vector<candidate> found;
  while (const dirent *entry = readdir(dir.get())) {
    const std::string_view file(entry->d_name);
    if (!nodelist_haspackeddayextension(file) || strcasemask(entry->d_name, pattern) != 0) continue;
    struct stat status {};
    if (statcall(dirfd(dir.get()), entry->d_name, &status) == 0 && S_ISREG(status.st_mode)) {
      found.push_back({std::string(file), status.st_mtim});
    }
  }
  std::sort(found.begin(), found.end(), newer);
  for (const candidate &c : found) names->push_back(std::string(prefix) + c.file);
  return 0;
}

int nodelist_removeindex(const nodelist_set &set, const char *name, bool passed_over) {
  const char *directory = set.directory;
  char path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(directory, name, path, index_path) != 0) return -1;
  const char *shown = string_escape_text(index_path);
  // Only what nvindex writes is removed: a regular file, never a link or a
  // nodelist of the configuration.
  struct stat status {};
  if (lstat(index_path, &status) != 0) {
    if (errno == ENOENT) return 0;
    log_write_errno("cannot remove nodelist index \"%s\"", shown);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    log_write("nodelist index \"%s\" is not a regular file; not removed", shown);
    return -1;
  }
  if (nodelist_isconfigured(set, index_path)) return -1;
  if (index_in_use(set, index_path, status, passed_over)) return 0;
  if (unlink(index_path) != 0) {
    log_write_errno("cannot remove nodelist index \"%s\"", shown);
    return -1;
  }
  log_write("removed index \"%s\" of older nodelist \"%s\"", shown, string_escape_text(name));
  return 0;
}
