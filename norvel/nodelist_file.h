// How the files of a nodelist are named: the one place that knows the
// index's suffix, the names of the new indexes a compilation writes, the
// day number that ends a weekly list's name and which names of a directory
// a wildcard name may stand for.  Names only: nothing here opens a file or
// writes a message, but for nodelist_makepaths().
//
//   NODELIST.362                 a weekly list: its extension a day number
//   NODELIST.362.index           its index, beside it
//   .NODELIST.362.Ab3x9Q.index   a new index being written (six letters or
//                                digits), which replaces the index whole
#ifndef NORVEL_NODELIST_FILE_H
#define NORVEL_NODELIST_FILE_H

#include <cstddef>
#include <string>
#include <string_view>

// A path buffer: 256 characters and the terminator.
inline constexpr int NODELIST_PATH_SIZE = 257;
// The new index is written under the index's name with a dot in front and
// ".XXXXXX" (six letters or digits) before its ".index"; this buffer holds
// that name for the longest index path.
inline constexpr int NODELIST_TEMP_PATH_SIZE = NODELIST_PATH_SIZE + 16;

// What a nodelist's path is followed by to name its index.
inline constexpr std::string_view NODELIST_INDEX_SUFFIX = ".index";

// Builds the nodelist's path (`name` when it begins with '/', else
// `directory` followed directly by `name`) and the index path (the
// nodelist's path and ".index") into buffers of NODELIST_PATH_SIZE bytes.
// Returns 0, or -1 after a message when `name` is relative and there is no
// directory, or when either path would be longer than 256 characters.
[[nodiscard]] int nodelist_makepaths(const char *directory, const char *name,
                                     char *nodelist_path, char *index_path);

// True when the file name `file` names an index: it ends in ".index".
// That holds for the new indexes of a compilation too.
[[nodiscard]] bool nodelist_isindexname(std::string_view file);

// The template from which the new index of the nodelist whose index path
// is `index_path` is made: the index's directory, a dot, the nodelist's
// file name `base`, ".XXXXXX.index".  The six X are replaced by
// mkostemps(), which keeps NODELIST_INDEX_SUFFIX after them.
[[nodiscard]] std::string nodelist_tempindexname(std::string_view index_path, std::string_view base);

// True when `file`, a name in a nodelist's directory, is a new index of the
// nodelist named `base` there, as nodelist_tempindexname() makes them with
// six letters or digits in place of the X.
[[nodiscard]] bool nodelist_istempindexname(std::string_view file, std::string_view base);

// True when the extension of `file` (after its last '.') is exactly three
// digits: the day of the year, as weekly lists are named.
[[nodiscard]] bool nodelist_hasdayextension(std::string_view file);

// The day number that the extension of `file` names (nodelist_hasdayextension():
// NODELIST.093 and NODEDIFF.093 are of day 93), or -1 when it has none.
[[nodiscard]] int nodelist_dayofname(std::string_view file);

// True when the extension of `file` is a letter and two digits, as a week's
// packed full list is named (NODELIST.Z16 holds NODELIST.016); packed
// difference files are named so too.
[[nodiscard]] bool nodelist_haspackeddayextension(std::string_view file);

// `listpath` with its extension, when its file name has one, replaced by
// the day `day` in three digits (".003"); a dot that begins the file name
// or lies in a directory starts no extension, and a name without one gains
// the day.
[[nodiscard]] std::string nodelist_dayname(std::string_view listpath, int day);

// True when the last component of `name` (after its last '/') holds '*'
// or '?'.
[[nodiscard]] bool nodelist_iswildcard(const char *name);

// True when the directory entry `file` may stand for the wildcard `pattern`
// by its name alone: it matches the pattern, ignoring case (strcasemask()),
// and names no index.  Of the names that may, those with a day extension
// (nodelist_hasdayextension()) are preferred to all others when there are
// any (see nodelist_matches(), nodelist_name.h).
[[nodiscard]] bool nodelist_maymatch(const char *file, const char *pattern);

#endif  // NORVEL_NODELIST_FILE_H
