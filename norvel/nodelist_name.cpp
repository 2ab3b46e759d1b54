// Configured nodelist names: fixed names, and wildcard names that stand for
// the newest of a directory's weekly lists.
#include "norvel/nodelist_name.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

#include "norvel/logger.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"

#define NV_MODULE "norvel/nodelist_name"

namespace {

constexpr std::string_view kIndexSuffix = ".index";

// A weekly list's extension: exactly three digits, the day of the year.
bool has_day_extension(std::string_view file) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = file.substr(dot + 1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return extension.size() == 3 && std::all_of(extension.begin(), extension.end(), digit);
}

struct candidate {
  std::string file;
  struct timespec mtime;
  bool dated;
};

// Newest first: the later modification time, then the name that sorts last.
bool newer(const candidate &a, const candidate &b) {
  return std::tie(a.mtime.tv_sec, a.mtime.tv_nsec, a.file) >
         std::tie(b.mtime.tv_sec, b.mtime.tv_nsec, b.file);
}

struct dir_closer {
  void operator()(DIR *dir) const { closedir(dir); }
};

}  // namespace

bool nodelist_iswildcard(const char *name) {
  NV_ASSERT(name != nullptr);
  return std::strpbrk(file_basename(name), "*?") != nullptr;
}

int nodelist_matches(const char *directory, const char *name, std::vector<std::string> *names) {
  NV_ASSERT(name != nullptr && names != nullptr);
  names->clear();
  if (!nodelist_iswildcard(name)) {
    names->emplace_back(name);
    return 0;
  }
  char path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(directory, name, path, index_path) != 0) return -1;
  const char *pattern = file_basename(path);
  const std::string folder(path, static_cast<std::size_t>(pattern - path));
  const std::string_view prefix(name, static_cast<std::size_t>(file_basename(name) - name));

  const std::unique_ptr<DIR, dir_closer> dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) {
    log_write_errno("cannot read nodelist directory \"%s\"", folder.c_str());
    return -1;
  }
  std::vector<candidate> found;
  for (;;) {
    errno = 0;
    const dirent *entry = readdir(dir.get());
    if (!entry) break;
    const std::string_view file(entry->d_name);
    if (file.ends_with(kIndexSuffix) || strcasemask(entry->d_name, pattern) != 0) continue;
    struct stat status {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    found.push_back({std::string(file), status.st_mtim, has_day_extension(file)});
  }
  if (errno != 0) {
    log_write_errno("cannot read nodelist directory \"%s\"", folder.c_str());
    return -1;
  }

  if (std::any_of(found.begin(), found.end(), [](const candidate &c) { return c.dated; })) {
    std::erase_if(found, [](const candidate &c) { return !c.dated; });
  }
  if (found.empty()) {
    log_write("no nodelist matches \"%s\" in \"%s\"", pattern, folder.c_str());
    return -1;
  }
  std::sort(found.begin(), found.end(), newer);
  for (const candidate &c : found) names->push_back(std::string(prefix) + c.file);
  return 0;
}

int nodelist_removeindex(const char *directory, const char *name) {
  char path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(directory, name, path, index_path) != 0) return -1;
  // Only what nvindex writes is removed: a regular file, never a link or a
  // nodelist of the configuration.
  struct stat status {};
  if (lstat(index_path, &status) != 0) {
    if (errno == ENOENT) return 0;
    log_write_errno("cannot remove nodelist index \"%s\"", index_path);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    log_write("nodelist index \"%s\" is not a regular file; not removed", index_path);
    return -1;
  }
  if (nodelist_isconfigured(index_path)) return -1;
  if (unlink(index_path) != 0) {
    log_write_errno("cannot remove nodelist index \"%s\"", index_path);
    return -1;
  }
  log_write("removed index \"%s\" of older nodelist \"%s\"", index_path, name);
  return 0;
}
