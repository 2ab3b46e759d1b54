// How the files of a nodelist are named.
#include "norvel/nodelist_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "norvel/logger.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist"

namespace {

constexpr std::size_t kMaxPath = NODELIST_PATH_SIZE - 1;
constexpr std::string_view kTempMarks = "XXXXXX";

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int nodelist_makepaths(const char *directory, const char *name, char *nodelist_path,
                       char *index_path) {
  NV_ASSERT(name != nullptr && nodelist_path != nullptr && index_path != nullptr);
  const bool absolute = name[0] == '/';
  if (!absolute && !directory) {
    log_write("nodelist \"%s\" is a relative path and nodelist_directory is not set",
              string_escape_text(name));
    return -1;
  }
  const char *prefix = absolute ? "" : directory;
  const std::size_t length = std::strlen(prefix) + std::strlen(name);
  // A cut path would name another file; a cut index path could even name
  // the nodelist itself, which opening the index for writing would empty.
  if (length > kMaxPath) {
    log_write("nodelist path \"%s%s\" is longer than %zu characters", string_escape_text(prefix),
              string_escape_text(name), kMaxPath);
    return -1;
  }
  const std::string suffix(NODELIST_INDEX_SUFFIX);
  if (length + suffix.size() > kMaxPath) {
    log_write("nodelist index path \"%s%s%s\" is longer than %zu characters", string_escape_text(prefix),
              string_escape_text(name), suffix.c_str(), kMaxPath);
    return -1;
  }
  strnxcpy(nodelist_path, prefix, NODELIST_PATH_SIZE);
  strnxcat(nodelist_path, name, NODELIST_PATH_SIZE);
  strnxcpy(index_path, nodelist_path, NODELIST_PATH_SIZE);
  strnxcat(index_path, suffix.c_str(), NODELIST_PATH_SIZE);
  return 0;
}

bool nodelist_isindexname(std::string_view file) { return file.ends_with(NODELIST_INDEX_SUFFIX); }

std::string nodelist_tempindexname(std::string_view index_path, std::string_view base) {
  const std::size_t slash = index_path.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : index_path.substr(0, slash + 1);
  std::string name;
  name.reserve(folder.size() + base.size() + kTempMarks.size() + NODELIST_INDEX_SUFFIX.size() + 2);
  name.append(folder).append(".").append(base).append(".").append(kTempMarks);
  name.append(NODELIST_INDEX_SUFFIX);
  return name;
}

bool nodelist_istempindexname(std::string_view file, std::string_view base) {
  if (file.size() != 1 + base.size() + 1 + kTempMarks.size() + NODELIST_INDEX_SUFFIX.size()) {
    return false;
  }
  if (file.front() != '.' || file.substr(1, base.size()) != base) return false;
  file.remove_prefix(1 + base.size());
  if (file.front() != '.' || !file.ends_with(NODELIST_INDEX_SUFFIX)) return false;
  const std::string_view marks = file.substr(1, kTempMarks.size());
  return std::all_of(marks.begin(), marks.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

bool nodelist_hasdayextension(std::string_view file) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = file.substr(dot + 1);
  return extension.size() == 3 && std::all_of(extension.begin(), extension.end(), is_digit);
}

int nodelist_dayofname(std::string_view file) {
  if (!nodelist_hasdayextension(file)) return -1;
  const std::string_view digits = file.substr(file.size() - 3);
  return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

bool nodelist_haspackeddayextension(std::string_view file) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = file.substr(dot + 1);
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return extension.size() == 3 && letter(extension[0]) && is_digit(extension[1]) && is_digit(extension[2]);
}

std::string nodelist_dayname(std::string_view listpath, int day) {
  const std::size_t slash = listpath.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = listpath.rfind('.');
  // A dot in a directory name, or one that begins the name, starts no
  // extension.
  if (dot == std::string_view::npos || dot <= base) dot = listpath.size();
  char ext[16];
  std::snprintf(ext, sizeof ext, ".%03d", day);
  return std::string(listpath.substr(0, dot)) + ext;
}

bool nodelist_iswildcard(const char *name) {
  NV_ASSERT(name != nullptr);
  return std::strpbrk(file_basename(name), "*?") != nullptr;
}

bool nodelist_maymatch(const char *file, const char *pattern) {
  NV_ASSERT(file != nullptr && pattern != nullptr);
  return !nodelist_isindexname(file) && strcasemask(file, pattern) == 0;
}
