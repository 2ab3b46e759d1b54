// The list in use of a series of weekly lists, by CRC, date and file time.
#include "norvel/nodelist_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <tuple>

#include "norvel/logger.h"
#include "norvel/nodelist_index.h"
#include "norvel/nodelist_text.h"
#include "norvel/u_crc.h"
#include "norvel/u_file.h"
#include "norvel/u_packed.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist_choice"

namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Days since 1970-01-01 of the civil date (proleptic Gregorian).
long days_from_civil(long year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// The civil date of `days` since 1970-01-01 as "March 27, 1998".
std::string date_text(long days) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const long year = static_cast<long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return std::string(kMonths[month - 1]) + " " + std::to_string(day) + ", " + std::to_string(year);
}

// The decimal digits at the front of `*text`, at most `most`, cut off it.
std::optional<unsigned> take_number(std::string_view *text, std::size_t most) {
  std::size_t n = 0;
  unsigned value = 0;
  while (n < text->size() && n < most && std::isdigit(static_cast<unsigned char>((*text)[n]))) {
    value = value * 10 + static_cast<unsigned>((*text)[n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  text->remove_prefix(n);
  return value;
}

void skip_blanks(std::string_view *text) {
  while (!text->empty() && text->front() == ' ') text->remove_prefix(1);
}

// A weekly list's day number, or nothing.
std::optional<int> line_day(std::string_view line) {
  int day = 0;
  unsigned crc = 0;
  if (crc_parseheader(line, &day, &crc) != 0) return std::nullopt;
  return day;
}

// One match of the wildcard name, as far as the choice reads it.
struct match {
  std::size_t at = 0;      // its position among the names
  std::string path;
  std::string index_path;
  struct timespec mtime {};
  const char *archive = nullptr;  // its kind when it is an archive
  std::string first;              // its first line, without its line end
  std::optional<long> date;
  std::optional<unsigned> stated;  // the CRC its first line gives
  long rank_day = 0;               // its date, or the day of its file time
};

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

// Opens the match at `path` without following a link, a regular file only,
// and reads its first bytes.  Returns the descriptor, or -1 when it is
// passed over (after a message, but for a file that went away).
int open_match(const char *path, const std::string &name, match *m) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      log_write("nodelist \"%s\" is a symbolic link; passed over", string_escape_text(name.c_str()));
    } else if (errno != ENOENT) {
      log_write_errno("cannot open nodelist \"%s\"", string_escape_text(name.c_str()));
    }
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  m->mtime = status.st_mtim;
  std::array<char, NODELIST_PIECE_SIZE + 2> head{};
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got < 0) {
    log_write_errno("cannot read nodelist \"%s\"", string_escape_text(name.c_str()));
    close(fd);
    return -1;
  }
  const std::string_view bytes(head.data(), static_cast<std::size_t>(got));
  m->archive = packed_kind(bytes);
  const std::size_t end = bytes.find('\n');
  if (!m->archive && end != std::string_view::npos) {
    m->first = std::string(bytes.substr(0, end));
    if (!m->first.empty() && m->first.back() == '\r') m->first.pop_back();
    int day = 0;
    unsigned crc = 0;
    if (crc_parseheader(m->first, &day, &crc) == 0) m->stated = crc;
    m->date = nodelist_linedate(m->first);
  }
  m->rank_day = m->date ? *m->date : static_cast<long>(m->mtime.tv_sec / 86400);
  return fd;
}

// Newer first: the later date, then the later file time, then the name
// that sorts last.
bool newer(const match &a, const match &b, const std::vector<std::string> &names) {
  return std::tie(a.rank_day, a.mtime.tv_sec, a.mtime.tv_nsec, names[a.at]) >
         std::tie(b.rank_day, b.mtime.tv_sec, b.mtime.tv_nsec, names[b.at]);
}

bool written_after(const struct timespec &a, const struct timespec &b) {
  return std::tie(a.tv_sec, a.tv_nsec) > std::tie(b.tv_sec, b.tv_nsec);
}

// The CRC of the list open at `fd`, read by the nodelist's line rule.
// Nothing after a message when it cannot be read.
std::optional<unsigned> computed_crc(int fd, const char *path) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE *stream = copy < 0 ? nullptr : file_open_fd(copy, "rb");
  if (!stream) {
    log_write_errno("cannot read nodelist \"%s\"", string_escape_text(path));
    return std::nullopt;
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(stream, file_close);
  crc_nodelist crc;
  nodelist_lines lines(stream, path, 0, &crc);
  std::string_view line;
  long offset = 0;
  while (lines.next(&line, &offset)) {
  }
  if (lines.failed()) return std::nullopt;
  return crc.value();
}

}  // namespace

std::optional<long> nodelist_linedate(std::string_view line) {
  const std::size_t cut = line.find("Day number");
  if (cut != std::string_view::npos) line = line.substr(0, cut);
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (at > 0 && std::isalpha(static_cast<unsigned char>(line[at - 1]))) continue;
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
      std::string_view rest = line.substr(at);
      if (rest.size() < kMonths[m].size() ||
          strncasecmp(rest.data(), kMonths[m].data(), kMonths[m].size()) != 0)
        continue;
      rest.remove_prefix(kMonths[m].size());
      if (rest.empty() || rest.front() != ' ') continue;
      skip_blanks(&rest);
      const std::optional<unsigned> day = take_number(&rest, 2);
      if (!day || *day < 1 || *day > 31) continue;
      if (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
      skip_blanks(&rest);
      const std::string_view before = rest;
      const std::optional<unsigned> year = take_number(&rest, 4);
      if (!year || before.size() - rest.size() != 4) continue;
      return days_from_civil(*year, static_cast<unsigned>(m + 1), *day);
    }
  }
  return std::nullopt;
}

int nodelist_weekafter(std::string_view later, std::string_view earlier) {
  const std::optional<long> a = nodelist_linedate(later), b = nodelist_linedate(earlier);
  if (a && b) return *a > *b ? 1 : 0;
  const std::optional<int> x = line_day(later), y = line_day(earlier);
  if (!x || !y) return -1;
  // Within half a year either way: day 003 comes after day 362.
  const int ahead = ((*x - *y) % 366 + 366) % 366;
  return ahead > 0 && ahead < 183 ? 1 : 0;
}

const char *nodelist_archivekind(const char *path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const fd_closer closer{fd};
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  std::array<char, 16> head{};
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got <= 0) return nullptr;
  return packed_kind(std::string_view(head.data(), static_cast<std::size_t>(got)));
}

int nodelist_choose(const char *directory, const std::vector<std::string> &matches,
                    const std::vector<std::string> &packed, const nodelist_trusted &trusted,
                    bool say_archives, nodelist_choice *choice) {
  NV_ASSERT(choice != nullptr);
  *choice = nodelist_choice{};
  // The matches, then the packed names that are not among them.
  std::vector<std::string> names = matches;
  for (const std::string &name : packed) {
    if (std::find(matches.begin(), matches.end(), name) == matches.end()) names.push_back(name);
  }
  std::vector<match> lists, archives;
  std::vector<int> fds;  // of `lists`, in their order until sorted
  struct all_closer {
    std::vector<int> fds;
    ~all_closer() {
      for (const int fd : fds) close(fd);
    }
  } open_files;
  for (std::size_t i = 0; i < names.size(); ++i) {
    char path[NODELIST_PATH_SIZE];
    char index_path[NODELIST_PATH_SIZE];
    if (nodelist_makepaths(directory, names[i].c_str(), path, index_path) != 0) continue;
    match m;
    m.at = i;
    m.path = path;
    m.index_path = index_path;
    const int fd = open_match(path, names[i], &m);
    if (fd < 0) continue;
    open_files.fds.push_back(fd);
    if (m.archive) {
      archives.push_back(std::move(m));
    } else if (i < matches.size()) {
      lists.push_back(std::move(m));
      fds.push_back(fd);
    }
  }
  const auto by_time = [](const match &a, const match &b) { return written_after(a.mtime, b.mtime); };
  std::sort(archives.begin(), archives.end(), by_time);
  if (lists.empty()) {
    if (!archives.empty() && !say_archives) {
      choice->archive = names[archives.front().at];
      choice->archive_kind = archives.front().archive;
      return 1;
    }
    if (archives.empty()) {
      log_write("no nodelist among the matches of \"%s\" can be read",
                string_escape_text(names.empty() ? "" : names.front().c_str()));
    } else {
      log_alert("nodelist \"%s\" is a %s archive: the weekly step unpacks it",
                string_escape_text(names[archives.front().at].c_str()), archives.front().archive);
    }
    return -1;
  }

  std::vector<std::size_t> order(lists.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return newer(lists[a], lists[b], names); });

  // The newest list that checks; those before it fail their CRC.
  std::vector<std::pair<std::size_t, unsigned>> failing;  // list, computed CRC
  std::optional<std::size_t> in_use;
  for (const std::size_t i : order) {
    const match &m = lists[i];
    if (!m.stated || (trusted && trusted(names[m.at], m.path.c_str(), m.index_path.c_str()))) {
      in_use = i;
      break;
    }
    const std::optional<unsigned> crc = computed_crc(fds[i], m.path.c_str());
    if (crc && *crc == *m.stated) {
      in_use = i;
      break;
    }
    if (crc) failing.emplace_back(i, *crc);
  }
  if (!in_use) {
    choice->none_checks = true;
    in_use = order.front();
    failing.clear();
  }
  const match &used = lists[*in_use];
  choice->in_use = used.at;
  const char *used_name = names[used.at].c_str();
  for (const auto &[i, crc] : failing) {
    log_alert("nodelist \"%s\" fails its CRC (its first line gives %05u, computed %05u); \"%s\" stays in use",
              string_escape_text(names[lists[i].at].c_str()), *lists[i].stated, crc,
              string_escape_text(used_name));
    choice->said = true;
  }
  // A week that arrives again: written after the list in use, of an
  // earlier date.
  for (const match &m : lists) {
    if (m.date && used.date && *m.date < *used.date && written_after(m.mtime, used.mtime)) {
      log_alert("nodelist \"%s\" is of %s, older than \"%s\" of %s in use; passed over",
                string_escape_text(names[m.at].c_str()), date_text(*m.date).c_str(),
                string_escape_text(used_name), date_text(*used.date).c_str());
      choice->said = true;
    }
  }
  // The newest archive, unless a list at least as new is there.
  const auto newest_list = std::max_element(lists.begin(), lists.end(), [&](const match &a, const match &b) {
    return written_after(b.mtime, a.mtime);
  });
  if (!archives.empty() && written_after(archives.front().mtime, newest_list->mtime)) {
    choice->archive = names[archives.front().at];
    choice->archive_kind = archives.front().archive;
    if (say_archives) {
      log_alert("nodelist \"%s\" is a %s archive: the weekly step unpacks it",
                string_escape_text(names[archives.front().at].c_str()), archives.front().archive);
      choice->said = true;
    }
  }
  return 0;
}
