// The list in use of a series of weekly lists, and what a weekly list's
// first line tells of its week:
//   ";A FidoNet Nodelist for Friday, March 27, 1998 -- Day number 086 : 43182"
// names the date of its issue, its day number and the CRC of the lines
// after it (u_crc.h).
//
// Of the matches of a wildcard name (nodelist_matches(), nodelist_name.h),
// the list in use is the newest whose CRC checks: of two lists, the newer
// is the one of the later date, and between lists of the same date the one
// written last (by file time, then by name).  A list whose first line names
// no date counts by the day of its file time; one that states no CRC is
// taken as it stands.  So a list cut short in transfer, or an older week
// that arrives again, never takes the place of a good one.  nvindex and
// nvdiff choose by this one rule; the lookups follow nvindex's choice,
// since only the list in use keeps an index.
//
// A match that is an archive or a compressed file (packed_kind(), by its
// first bytes) is never taken for a list: it is the packed full list of a
// week, which the weekly step unpacks beside it.
#ifndef NORVEL_NODELIST_CHOICE_H
#define NORVEL_NODELIST_CHOICE_H

#include <ctime>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The date that a weekly list's first line names ("for Friday, March 27,
// 1998 --": an English month's name, the day and the year, the weekday
// left out), as days since 1970-01-01.  Nothing when the line names none.
[[nodiscard]] std::optional<long> nodelist_linedate(std::string_view line);

// Whether the week whose first line is `later` comes after the week whose
// first line is `earlier`: by their dates when both name one, else by
// their day numbers, a day in the first half-year after one in the second
// counting as the next year's.  1 when it comes after, 0 when it is the
// same week or an earlier one, -1 when either line names neither.
[[nodiscard]] int nodelist_weekafter(std::string_view later, std::string_view earlier);

// What the choice of the list in use found among the matches.
struct nodelist_choice {
  std::size_t in_use = 0;           // the position of the list in use among the names
  bool none_checks = false;         // the list in use fails its CRC too: no match passes
  bool said = false;                // a match was said (a run that says one fails)
  std::string archive;                // the newest archive, written after every list
  const char *archive_kind = nullptr;  // its kind (packed_kind())
};

// Tells whether the list `name` (at `path`, its index at `index_path`) has
// an index that is current,
// which a compilation wrote when it checked the list's CRC, so that the CRC
// need not be taken again.
using nodelist_trusted =
    std::function<bool(const std::string &name, const char *path, const char *index_path)>;

// Chooses the list in use among `names`, the matches of one wildcard name
// in `directory` as nodelist_matches() gives them (their paths made by
// nodelist_makepaths()); `packed`, the names that a week's packed list may
// have (nodelist_packedmatches()), count only when they are archives.  Each
// is opened without following a symbolic link
// and read only when it is a regular file.  `trusted`, when set, spares the
// CRC of a list it answers true for.
//
// Says, on standard error and in the log (log_alert()), setting `said`:
//   - each match newer than the list in use that fails its CRC: "nodelist
//     \"%s\" fails its CRC (its first line gives %05u, computed %05u);
//     \"%s\" stays in use";
//   - each match written after the list in use whose date is older, a week
//     arriving again: "nodelist \"%s\" is of %s, older than \"%s\" of %s
//     in use; passed over";
//   - when `say_archives`, the newest archive written after every list (or
//     when there is no list), "nodelist \"%s\" is a %s archive: the
//     weekly step unpacks it"; an archive with a list at least as new by its
//     file time is passed over in silence.
// When no match passes its CRC, the newest is the list in use, with
// `none_checks` set and nothing said here.  Returns 0; 1 when the matches
// are only archives and not `say_archives`, with `archive` set and nothing
// said; or -1 after a message when no match is a list (only archives, said
// as above, or none can be read).
[[nodiscard]] int nodelist_choose(const char *directory, const std::vector<std::string> &names,
                                  const std::vector<std::string> &packed,
                                  const nodelist_trusted &trusted, bool say_archives,
                                  nodelist_choice *choice);

// The kind of archive (packed_kind()) that the file at `path` is, or null
// when it is none or cannot be read (which its opener then says).  A
// symbolic link there is followed.
[[nodiscard]] const char *nodelist_archivekind(const char *path);

#endif  // NORVEL_NODELIST_CHOICE_H
