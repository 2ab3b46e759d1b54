// nvdiff: brings last week's nodelist up to date with the week's difference
// files (NODEDIFF), packed or not, and writes the new list beside it.
//
//   nvdiff [-hv] [-d DIRECTORY] [-o FILE] NODELIST NODEDIFF...
//
// Names may hold the wildcards '*' and '?' (quoted, for nvdiff to resolve):
// the list is then the newest match, as nvindex takes a wildcard name, and
// the difference files every regular file that matches.  The difference
// files are applied in the order in which they chain, each step checked by
// the CRC its new first line names; those that do not chain, or chain but
// do not fit, are passed over.  The new list is written whole or not at all.
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "norvel/conf_get.h"
#include "norvel/logger.h"
#include "norvel/nodediff.h"
#include "norvel/nodelist_choice.h"
#include "norvel/nodelist_name.h"
#include "norvel/u_crc.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"
#include "norvel/u_output.h"
#include "norvel/u_packed.h"
#include "norvel/u_string.h"

namespace {

// Exit statuses.
constexpr int kUpToDate = 0;  // the list was brought up to date, or nothing applied
constexpr int kUsage = 1;
constexpr int kRefused = 2;   // a step was refused, or an input could not be read or written

constexpr char kSynopsis[] = "usage: nvdiff [-hv] [-d DIRECTORY] [-o FILE] NODELIST NODEDIFF...\n";

void usage() {
  show_usage("nodelist difference applier",
             "%s"
             "\n"
             "options:\n"
             "  -d DIRECTORY      take relative NODELIST and NODEDIFF names in DIRECTORY\n"
             "  -h                show this help message\n"
             "  -o FILE           write the new list to FILE\n"
             "  -v                name each step and the new list on standard output\n"
             "\n"
             "exit status:\n"
             "  0                 the list is up to date (also when nothing applied)\n"
             "  1                 usage error\n"
             "  2                 a file could not be read, did not fit, or could not be written,\n"
             "                    or a list or week was passed over or is missing (said)\n"
             "\n",
             kSynopsis);
}

struct options {
  bool verbose = false;
  const char *output = nullptr;
  std::string directory;  // with -d, ending in '/'; else empty
  const char *list = nullptr;
  std::vector<const char *> diffs;
};

// Parses the command line.  Returns -1 to go on, else the exit status.
int parse_options(int argc, char **argv, options *opt) {
  opterr = 0;
  for (int c; (c = getopt(argc, argv, "hvd:o:")) != -1;) {
    switch (c) {
      case 'h':
        usage();
        return kUpToDate;
      case 'v':
        opt->verbose = true;
        break;
      case 'o':
        opt->output = optarg;
        break;
      case 'd':
        opt->directory = optarg;
        if (opt->directory.empty()) opt->directory = ".";
        if (opt->directory.back() != '/') opt->directory += '/';
        break;
      default:
        if (optopt == 'o')
          log_write("option -o needs a file name");
        else if (optopt == 'd')
          log_write("option -d needs a directory");
        else
          log_write("unknown option -%c", optopt);
        std::fputs(kSynopsis, stderr);
        return kUsage;
    }
  }
  if (argc - optind < 2) {
    log_write(argc - optind == 0 ? "no nodelist named" : "no difference file named");
    std::fputs(kSynopsis, stderr);
    return kUsage;
  }
  opt->list = argv[optind];
  for (int i = optind + 1; i < argc; ++i) opt->diffs.push_back(argv[i]);
  return -1;
}

// The bytes of a difference file's first line that are read before it is
// known to chain: its longest line, its line end and one byte more.
constexpr std::size_t kHeadSize = NODEDIFF_MAXLINE + 3;

// Where the messages go; the quiet tries below send standard error to
// /dev/null for a while.
int message_fd = STDERR_FILENO;

// Standard output, for -v, with the errno of its first write that failed:
// the files read and written after it would change errno before the end
// reports it.
output_stream output(stdout);

// For its lifetime, sends standard error to /dev/null: a difference file
// that may prove a stale duplicate is tried without its messages.
class quiet_stderr {
 public:
  quiet_stderr() {
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && message_fd >= 0) {
      (void)dup2(null, STDERR_FILENO);
      quiet_ = true;
    }
    if (null >= 0) close(null);
  }
  ~quiet_stderr() {
    std::fflush(stderr);
    if (quiet_) (void)dup2(message_fd, STDERR_FILENO);
  }
  quiet_stderr(const quiet_stderr &) = delete;
  quiet_stderr &operator=(const quiet_stderr &) = delete;

 private:
  bool quiet_ = false;
};

// A name in printable form, for messages and -v.
std::string shown(const std::string &name) { return string_escape_text(name.c_str()); }

// `name` taken in the directory of -d, unless it is absolute.
std::string in_directory(const options &opt, const std::string &name) {
  return name.starts_with('/') ? name : opt.directory + name;
}

// A descriptor owned: closed when this goes.
class owned_fd {
 public:
  owned_fd() = default;
  explicit owned_fd(int fd) : fd_(fd) {}
  owned_fd(owned_fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  owned_fd &operator=(owned_fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~owned_fd() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens the fixed name `path`, a link followed only as
// file_open_following() follows it.  Returns the descriptor, or -1 after a
// message.
int open_fixed(const std::string &path) {
  const int fd = file_open_following(path.c_str());
  if (fd == -2) {
    log_write("\"%s\" is a symbolic link that belongs to neither you nor its file's owner; not followed",
              shown(path).c_str());
  } else if (fd == -3) {
    log_write("\"%s\" is not a regular file", shown(path).c_str());
  } else if (fd < 0) {
    const int error = errno;  // before the name is made printable
    log_write_error(error, "cannot open \"%s\"", shown(path).c_str());
  }
  return fd < 0 ? -1 : fd;
}

// Opens `name` of the directory open at `dirfd` (the path `folder`), a
// wildcard match: never through a symbolic link, never waiting for a FIFO
// or a device.  Returns the descriptor of a regular file; -1 for anything
// else, after a message for a link or a file that cannot be opened.
int open_match(int dirfd, const std::string &folder, const char *name) {
  const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;  // before the name is made printable
    if (error == ELOOP)
      log_write("\"%s\" is a symbolic link; passed over", shown(folder + name).c_str());
    else if (error != ENOENT)
      log_write_error(error, "cannot open \"%s\"", shown(folder + name).c_str());
    return -1;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The directory part of `path`, up to its last '/', and the rest.
std::pair<std::string, std::string> split_path(const std::string &path) {
  const std::size_t cut = path.rfind('/') + 1;
  return {path.substr(0, cut), path.substr(cut)};
}

// The list to bring up to date and what was found on the way.
struct chosen_list {
  std::string path;
  owned_fd fd;
  bool said = false;  // a match was said, or the week's packed list failed
};

// Unpacks the week's packed full list `archive` (a name as the wildcard
// matches give it, in `directory`) beside it, under the name of its one
// member, which must be a list that the pattern `mask` matches.  Returns 0,
// or -1 after a message.
int unpack_week(const options &opt, const std::string &archive, const std::string &mask) {
  const std::string path = in_directory(opt, archive);
  const int fd = open_match(AT_FDCWD, "", path.c_str());
  if (fd < 0) return -1;
  const owned_fd holder(fd);
  packed_file file;
  if (packed_readfd(fd, path.c_str(), &file) != 0) return -1;
  const std::string member = split_path(file.member).second;
  if (file.member.empty() || strcasemask(member.c_str(), mask.c_str()) != 0 ||
      nodelist_dayofname(member) < 0) {
    log_write("\"%s\" holds \"%s\", which is no weekly list of \"%s\"", shown(path).c_str(),
              shown(file.member).c_str(), shown(mask).c_str());
    return -1;
  }
  const std::string target = split_path(path).first + member;
  const std::string_view bytes = file.data;
  if (file_replace(target.c_str(), &bytes, 1) != 0) return -1;
  if (opt.verbose) output.printf("unpacked %s from %s\n", shown(target).c_str(), file.name.c_str());
  return 0;
}

// The list in use among the matches of the wildcard name `opt.list`
// (nodelist_choose()), its week's packed full list unpacked first when that
// is newer than every list.  Returns 0 with its path, or -1 after a message.
int choose_list(const options &opt, chosen_list *list) {
  const std::string directory = opt.directory.empty() ? "./" : opt.directory;
  const std::string mask = split_path(opt.list).second;
  for (int round = 0;; ++round) {
    std::vector<std::string> names, packed;
    nodelist_choice choice;
    if (nodelist_matches(directory.c_str(), opt.list, &names) != 0 ||
        nodelist_packedmatches(directory.c_str(), opt.list, &packed) != 0)
      return -1;
    const int rc = nodelist_choose(directory.c_str(), names, packed, nullptr, false, &choice);
    if (rc < 0) return -1;
    // The week's packed list, newer than every list or the only one there.
    if (!choice.archive.empty() && round == 0) {
      if (unpack_week(opt, choice.archive, mask) == 0) continue;
      if (rc > 0) return -1;
      list->said = true;
    }
    if (rc > 0) return -1;
    list->said = list->said || choice.said;
    list->path = in_directory(opt, names[choice.in_use]);
    const int fd = open_match(AT_FDCWD, "", list->path.c_str());
    if (fd < 0) return -1;
    list->fd = owned_fd(fd);
    return 0;
  }
}

// The list to bring up to date: `opt.list`, or the list in use among its
// matches.  Returns 0, or -1 after a message.
int resolve_list(const options &opt, chosen_list *list) {
  if (nodelist_iswildcard(opt.list)) return choose_list(opt, list);
  list->path = in_directory(opt, opt.list);
  const int fd = open_fixed(list->path);
  if (fd < 0) return -1;
  list->fd = owned_fd(fd);
  return 0;
}

// A file to read: its path and its descriptor.
struct found_file {
  std::string path;
  owned_fd fd;
};

// Adds to `*found` the regular files that the wildcard name `pattern`
// matches in its directory, ignoring case; names beginning with '.' only
// for a pattern that does too.  Each is opened as it is found
// (open_match()), so that what is read is what was found.  A symbolic link
// is passed over with a message.  Returns 0, or -1 after a message.
int add_matches(const std::string &pattern, std::vector<found_file> *found) {
  const auto [folder, mask] = split_path(pattern);
  const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.empty() ? "." : folder.c_str()),
                                                  closedir);
  if (!dir) {
    const int error = errno;  // before the name is made printable
    log_write_error(error, "cannot read directory \"%s\"", shown(folder.empty() ? "." : folder).c_str());
    return -1;
  }
  int rc = 0;
  for (;;) {
    const dirent *entry = readdir(dir.get());
    if (!entry) break;
    const std::string_view file(entry->d_name);
    if ((file.starts_with('.') && !mask.starts_with('.')) || strcasemask(entry->d_name, mask.c_str()) != 0)
      continue;
    struct stat st{};
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    const int fd = open_match(dirfd(dir.get()), folder, entry->d_name);
    if (fd < 0) {
      rc = -1;
      continue;
    }
    found->push_back({folder + entry->d_name, owned_fd(fd)});
  }
  return rc;
}

// A difference file: where it is, and its first line once read.
struct candidate {
  std::string path;
  owned_fd fd;
  std::string name;    // for messages
  std::string first;   // its first line
  bool tried = false;
  bool bad = false;  // it could not be read whole, or was refused with its messages
};

// True when `a` and `b` name the same file.
bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The difference files that `opt.diffs` name, each once, in the order of
// their paths, the list itself (of status `list`) left out, with their
// first lines read.  Returns them; `*failed` is set after a message for
// every name that could not be resolved and every file whose first line
// could not be read, which is passed over.
std::vector<candidate> find_diffs(const options &opt, const struct stat &list, bool *failed) {
  std::vector<found_file> found;
  for (const char *name : opt.diffs) {
    const std::string path = in_directory(opt, name);
    if (nodelist_iswildcard(name)) {
      if (add_matches(path, &found) != 0) *failed = true;
      continue;
    }
    const int fd = open_fixed(path);
    if (fd < 0) {
      *failed = true;
      continue;
    }
    found.push_back({path, owned_fd(fd)});
  }
  std::sort(found.begin(), found.end(),
            [](const found_file &a, const found_file &b) { return a.path < b.path; });

  std::set<std::pair<dev_t, ino_t>> seen{{list.st_dev, list.st_ino}};
  std::vector<candidate> diffs;
  for (found_file &f : found) {
    struct stat st{};
    if (fstat(f.fd.get(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) continue;
    packed_file head;
    std::string_view first;
    if (packed_readheadfd(f.fd.get(), f.path.c_str(), kHeadSize, &head) != 0 ||
        nodediff_firstline({head.name.c_str(), head.data}, &first) != 0) {
      *failed = true;
      continue;
    }
    diffs.push_back({f.path, std::move(f.fd), head.name, std::string(first)});
  }
  return diffs;
}

// The text a step applies to: the list, or the list the last step gave,
// with the difference file that the last step's result points into.
struct chain_state {
  packed_file list;
  std::string held;        // the last step's list, joined, after the first step
  packed_file diff;        // the last step's difference file
  nodediff_result current;  // the last step's result
  std::string name;        // the text's name for messages
  std::string_view text;
  int steps = 0;
  int name_day = -1;       // the day number that the list's file name has, or -1
  int first_day = -1;      // the day number that the list's first line names, or -1
  bool changed = false;    // an input changed while it was read (said)
};

// True, after a message, when a file that was read changed since its
// reading began: what was read of it is no one state of it.
bool changed_while_read(const packed_file &file) {
  if (!file.stream || packed_unchanged(file)) return false;
  log_write("\"%s\" changed while it was read; nothing written", file.name.c_str());
  return true;
}

// changed_while_read() for the inputs that the last step's result points
// into, recorded in the state.  Returns true when one changed.
bool inputs_changed(chain_state *state) {
  state->changed = state->changed || changed_while_read(state->list) || changed_while_read(state->diff);
  return state->changed;
}

// True when the list that `state` stands at already carries the day of the
// difference file `c` by its file name: by the day number of its own name
// or of its first line.  A difference file named without a day carries
// none to compare, and counts as carried.
bool carries_day(const chain_state &state, const candidate &c) {
  const int day = nodelist_dayofname(file_basename(c.path.c_str()));
  if (day < 0) return true;
  if (state.steps > 0) return state.current.day == day;
  return state.name_day == day || state.first_day == day;
}

// Applies `file` to the state's text into `*result`, its messages sent to
// /dev/null when `quiet`.  Returns 0 or -1.
int try_step(const chain_state &state, const packed_file &file, bool quiet, nodediff_result *result) {
  std::unique_ptr<quiet_stderr> guard;
  if (quiet) guard = std::make_unique<quiet_stderr>();
  return nodediff_apply({state.name.c_str(), state.text}, {file.name.c_str(), file.data}, result);
}

// Cuts the next line, without its end, off the front of `*text`.
std::string_view cut_line(std::string_view *text) {
  const std::size_t end = std::min(text->find('\n'), text->size());
  std::string_view line = text->substr(0, end);
  text->remove_prefix(std::min(end + 1, text->size()));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// True when the difference file `diff` would give the new list the first
// line it starts with, the old list's: it is the one that made a list
// which repeats its predecessor's first line, and it chains onto that
// list again.  Its first command copies the old first line, or adds the
// same line.
bool gives_its_own_first_line(std::string_view diff) {
  const std::string_view first = cut_line(&diff), command = cut_line(&diff);
  if (command.size() < 2 || command[1] < '1' || command[1] > '9') return false;
  return command[0] == 'C' || (command[0] == 'A' && cut_line(&diff) == first);
}

// True when the difference file `c` (its bytes `diff`) is a stale
// duplicate: it gives its own first line, and the list it chains onto
// already carries its day, as the list that it made does.  Applied to a
// list of an earlier day, such a file is a week's change like any other,
// which its result's CRC decides.
bool stale_duplicate(const chain_state &state, const candidate &c, std::string_view diff) {
  return gives_its_own_first_line(diff) && carries_day(state, c);
}

// Makes the last step's result the text of the next: its pieces joined
// into the state's own store, which the result then points into (its first
// line a piece of its own), so that the inputs it pointed into may go.
void join(chain_state *state) {
  if (inputs_changed(state)) return;
  std::string text = nodediff_text(state->current);  // before `held`, which it may point into, goes
  state->held = std::move(text);
  const std::string_view held = state->held;
  const std::size_t first = state->current.first.size();
  state->current.pieces = {held.substr(0, first + 2), held.substr(first + 2)};
  state->current.converted.clear();
  state->current.first = held.substr(0, first);
  state->diff = packed_file{};
  state->list = packed_file{};
  state->text = held;
}

// Makes `result`, which `c` read into `*file` gave, the last step's.
// Returns true.
bool take_step(const options &opt, const candidate &c, chain_state *state, packed_file *file,
               nodediff_result *result) {
  if (opt.verbose)
    output.printf("applied %s: day %03d, %ld lines (%ld added, %ld copied, %ld deleted)\n",
                c.name.c_str(), result->day, result->lines, result->added, result->copied,
                result->deleted);
  state->diff = std::move(*file);
  state->current = std::move(*result);
  ++state->steps;
  return true;
}

// One step: the difference files whose first line is the text's, tried in
// the order of their paths; the first that fits is taken.  One that cannot
// be read is named and sets `*failed`.  Those that do not fit are passed
// over; when none fits, the ones that are no stale duplicate are tried
// again with their messages, and `*failed` is set.  Returns true when a
// step was taken.
bool step(const options &opt, std::vector<candidate> *diffs, chain_state *state, bool *failed) {
  std::string_view first = state->current.first;
  if (state->steps == 0 && nodediff_firstline({state->name.c_str(), state->text}, &first) != 0) {
    *failed = true;
    return false;
  }
  std::vector<candidate *> chained;
  for (candidate &c : *diffs)
    if (!c.tried && c.first == first) chained.push_back(&c);
  if (chained.empty()) return false;
  if (state->steps > 0) {
    state->name = "the list of day " + std::to_string(state->current.day);
    join(state);
    if (state->changed) return false;
  }
  // A file that cannot be read whole is a bad one, named at once.
  for (candidate *c : chained) {
    c->tried = true;
    packed_file file;
    if (packed_readfd(c->fd.get(), c->path.c_str(), &file) != 0) {
      c->bad = *failed = true;
      continue;
    }
    // A lone candidate that is no stale duplicate is tried with its
    // messages at once, so that it is not read twice.
    const bool quiet = chained.size() > 1 || stale_duplicate(*state, *c, file.data);
    nodediff_result result;
    if (try_step(*state, file, quiet, &result) == 0) return take_step(opt, *c, state, &file, &result);
    if (!quiet) c->bad = *failed = true;
  }
  // None fits.  A stale duplicate is passed over; the others are read
  // again, this time with their messages.
  for (candidate *c : chained) {
    if (c->bad) continue;
    packed_file file;
    if (packed_readfd(c->fd.get(), c->path.c_str(), &file) != 0) {
      *failed = true;
      continue;
    }
    if (stale_duplicate(*state, *c, file.data)) {
      if (opt.verbose) output.printf("passed over %s: it made the list it chains onto\n", c->name.c_str());
      continue;
    }
    // An input that changed since the first try may fit now.
    nodediff_result result;
    if (try_step(*state, file, false, &result) == 0) return take_step(opt, *c, state, &file, &result);
    *failed = true;
  }
  return false;
}

// Copies `pieces` through a buffer to `fd`, the CRC taken over the
// buffer's bytes after the first piece (the first line), and appends the
// end byte.  Returns 0, -1 with errno set, or -2 after a message when the
// CRC is not `crc`: an input changed between the check and the write.
int write_checked(int fd, const std::vector<std::string_view> &pieces, unsigned crc) {
  std::vector<char> buffer(std::size_t{1} << 20);
  std::size_t filled = 0;
  std::uint16_t computed = 0;
  const auto flush = [&] {
    const std::string_view bytes(buffer.data(), filled);
    filled = 0;
    return file_write_pieces(fd, &bytes, 1);
  };
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    while (!piece.empty()) {
      const std::size_t n = std::min(piece.size(), buffer.size() - filled);
      std::copy_n(piece.data(), n, buffer.data() + filled);
      if (i > 0) computed = crc16_update(computed, buffer.data() + filled, n);
      filled += n;
      piece.remove_prefix(n);
      if (filled == buffer.size() && flush() != 0) return -1;
    }
  }
  if (computed != crc) {
    log_write("an input changed while it was read: the new list's CRC is %05u, its first line gives %05u",
              static_cast<unsigned>(computed), crc);
    return -2;
  }
  buffer[filled++] = '\x1A';  // the end byte of a published list
  return flush();
}

// True when `target` names the same file as one of the inputs, which the
// new list must not replace.
bool is_input(const std::string &target, const std::string &list, const std::vector<candidate> &diffs) {
  struct stat out{};
  if (stat(target.c_str(), &out) != 0) return false;
  std::vector<std::string> inputs{list};
  for (const candidate &c : diffs) inputs.push_back(c.path);
  for (const std::string &in : inputs) {
    struct stat st{};
    if (stat(in.c_str(), &st) == 0 && same_file(st, out)) return true;
  }
  return false;
}

// The day number that the first line `line` names, or -1.
int day_of(std::string_view line) {
  int day = -1;
  unsigned crc = 0;
  return crc_parseheader(line, &day, &crc) == 0 ? day : -1;
}

// Says each difference file of `diffs` that did not chain but applies to a
// later week than the list `name` (its first line `first`) : the week
// between them never arrived.  Returns true when one was said.
bool missing_weeks(const std::vector<candidate> &diffs, const std::string &name, std::string_view first) {
  bool said = false;
  for (const candidate &d : diffs) {
    if (d.tried || nodelist_weekafter(d.first, first) != 1) continue;
    const int applies = day_of(d.first), is = day_of(first);
    if (applies < 0 || is < 0) continue;
    log_write("\"%s\" applies to day %03d, but \"%s\" is day %03d: a week is missing", d.name.c_str(),
              applies, shown(name).c_str(), is);
    said = true;
  }
  return said;
}

// Removes what killed runs left of the lists that the wildcard name
// `opt.list` matches, also of a list that never got its name.
void remove_leftovers(const options &opt) {
  if (!nodelist_iswildcard(opt.list)) return;
  // Named, not bound: a lambda cannot capture a structured binding before
  // clang 16.
  const std::pair<std::string, std::string> parts = split_path(in_directory(opt, opt.list));
  const std::string &folder = parts.first, &mask = parts.second;
  (void)file_replace_leftovers_of(folder, [&mask](const char *name) {
    return strcasemask(name, mask.c_str()) == 0;
  });
}

// The whole run after the options.  Returns the exit status.
int run(const options &opt) {
  remove_leftovers(opt);
  chosen_list list;
  if (resolve_list(opt, &list) != 0) return kRefused;
  bool failed = list.said;
  chain_state state;
  const std::string &list_path = list.path;
  struct stat list_status{};
  if (fstat(list.fd.get(), &list_status) != 0) {
    const int error = errno;  // before the name is made printable
    log_write_error(error, "cannot read \"%s\"", shown(list_path).c_str());
    return kRefused;
  }
  std::vector<candidate> diffs = find_diffs(opt, list_status, &failed);
  if (diffs.empty()) {
    if (opt.verbose && !failed) output.printf("no difference file; nothing written\n");
    return failed ? kRefused : kUpToDate;
  }

  if (packed_readfd(list.fd.get(), list_path.c_str(), &state.list) != 0) return kRefused;
  state.name = state.list.name;
  state.text = state.list.data;
  state.name_day = nodelist_dayofname(file_basename(list_path.c_str()));
  std::string_view list_first;
  {
    quiet_stderr quiet;  // a first line refused is said by the first step
    if (nodediff_firstline({state.name.c_str(), state.text}, &list_first) == 0) state.first_day = day_of(list_first);
  }
  while (step(opt, &diffs, &state, &failed)) {
  }
  if (state.changed) return kRefused;
  if (opt.verbose)
    for (const candidate &d : diffs)
      if (!d.tried) output.printf("left alone %s: it does not chain\n", d.name.c_str());
  const std::string target =
      state.steps == 0 ? "" : opt.output ? opt.output : nodediff_newname(list_path, state.current.day);
  if (missing_weeks(diffs, state.steps == 0 ? list_path : target,
                    state.steps == 0 ? list_first : state.current.first))
    failed = true;
  const int status = failed ? kRefused : kUpToDate;
  if (state.steps == 0) {
    if (opt.verbose && !failed)
      output.printf("nothing applies to %s; nothing written\n", state.name.c_str());
    return status;
  }

  // The list the last good step gave, whole or not at all, as it was checked.
  const nodediff_result &current = state.current;
  if (is_input(target, list_path, diffs)) {
    log_write("the new list \"%s\" would replace an input; name another with -o", shown(target).c_str());
    return kRefused;
  }
  const auto write = [&](int fd) {
    const int rc = write_checked(fd, current.pieces, current.crc);
    // The inputs the pieces point into are as they were when read.
    return rc == 0 && inputs_changed(&state) ? -2 : rc;
  };
  if (file_replace_with(target.c_str(), write) != 0) return kRefused;
  if (opt.verbose) output.printf("wrote %s, day number %03d\n", shown(target).c_str(), current.day);
  return status;
}

// The inputs are mapped into memory: one that another program cuts short
// while it is read raises SIGBUS when the lost part is touched.  Nothing is
// written by then but a temporary file; the run ends with its message.
void input_cut_short(int) {
  constexpr char kMessage[] = "nvdiff: an input file was cut short while it was read\n";
  (void)!write(message_fd, kMessage, sizeof kMessage - 1);
  _exit(kRefused);
}

}  // namespace

// No condition expression of the configuration is true here.
bool expr_check(const cval_entry * /*entry*/) { return false; }

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  log_setstderrname("nvdiff");
  // A file-size limit makes the write fail with its message instead of
  // killing the run with the temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGBUS, input_cut_short);

  // Kept for the messages while standard error is sent to /dev/null.
  message_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

  options opt;
  const int parsed = parse_options(argc, argv, &opt);
  if (parsed >= 0) return parsed;
  int status;
  try {
    status = run(opt);
  } catch (const std::bad_alloc &) {
    log_write("out of memory");
    status = kRefused;
  }
  if (const int lost = output.finish(); lost != 0) {
    log_write_error(lost, "cannot write to standard output");
    status = kRefused;
  }
  return status;
}
