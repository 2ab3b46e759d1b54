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
#include "norvel/nodelist_name.h"
#include "norvel/u_crc.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"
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
             "  2                 a file could not be read, did not fit, or could not be written\n"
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

// The list to bring up to date: `opt.list`, or the newest list that it
// matches.  Returns 0 with its path, or -1 after a message.
int resolve_list(const options &opt, std::string *path) {
  if (!nodelist_iswildcard(opt.list)) {
    *path = in_directory(opt, opt.list);
    return 0;
  }
  std::vector<std::string> names;
  const std::string directory = opt.directory.empty() ? "./" : opt.directory;
  if (nodelist_matches(directory.c_str(), opt.list, &names) != 0) return -1;
  *path = in_directory(opt, names.front());
  return 0;
}

// Adds to `*paths` the regular files that the wildcard name `pattern`
// matches in its directory, ignoring case; names beginning with '.' only
// for a pattern that does too.  A symbolic link is passed over with a
// message.  Returns 0, or -1 after a message.
int add_matches(const std::string &pattern, std::vector<std::string> *paths) {
  const std::size_t cut = pattern.rfind('/') + 1;
  const std::string folder = pattern.substr(0, cut), mask = pattern.substr(cut);
  const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.empty() ? "." : folder.c_str()),
                                                  closedir);
  if (!dir) {
    log_write_errno("cannot read directory \"%s\"", shown(folder.empty() ? "." : folder).c_str());
    return -1;
  }
  int rc = 0;
  while (const dirent *entry = readdir(dir.get())) {
    const std::string_view file(entry->d_name);
    if ((file.starts_with('.') && !mask.starts_with('.')) || strcasemask(entry->d_name, mask.c_str()) != 0)
      continue;
    struct stat st{};
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      log_write("\"%s\" is a symbolic link; passed over", shown(folder + entry->d_name).c_str());
      rc = -1;
    } else if (S_ISREG(st.st_mode)) {
      paths->push_back(folder + entry->d_name);
    }
  }
  return rc;
}

// A difference file: where it is, and its first line once read.
struct candidate {
  std::string path;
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
// their paths, the list itself left out, with their first lines read.
// Returns them; `*failed` is set after a message for every name that
// could not be resolved and every file whose first line could not be read,
// which is passed over.
std::vector<candidate> find_diffs(const options &opt, const std::string &list_path, bool *failed) {
  std::vector<std::string> paths;
  for (const char *name : opt.diffs) {
    const std::string path = in_directory(opt, name);
    if (!nodelist_iswildcard(name))
      paths.push_back(path);
    else if (add_matches(path, &paths) != 0)
      *failed = true;
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  struct stat list{};
  const bool have_list = stat(list_path.c_str(), &list) == 0;
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<candidate> diffs;
  for (const std::string &path : paths) {
    struct stat st{};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && ((have_list && same_file(st, list)) || !seen.insert({st.st_dev, st.st_ino}).second))
      continue;
    packed_file head;
    std::string_view first;
    if (packed_readhead(path.c_str(), kHeadSize, &head) != 0 ||
        nodediff_firstline({head.name.c_str(), head.data}, &first) != 0) {
      *failed = true;
      continue;
    }
    diffs.push_back({path, head.name, std::string(first)});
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
};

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

// Makes the last step's result the text of the next: its pieces joined
// into the state's own store, which the result then points into (its first
// line a piece of its own), so that the inputs it pointed into may go.
void join(chain_state *state) {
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
    std::printf("applied %s: day %03d, %ld lines (%ld added, %ld copied, %ld deleted)\n",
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
  }
  // A file that cannot be read whole is a bad one, named at once.
  for (candidate *c : chained) {
    c->tried = true;
    packed_file file;
    if (packed_readfile(c->path.c_str(), &file) != 0) {
      c->bad = *failed = true;
      continue;
    }
    // A lone candidate that is no stale duplicate is tried with its
    // messages at once, so that it is not read twice.
    const bool quiet = chained.size() > 1 || gives_its_own_first_line(file.data);
    nodediff_result result;
    if (try_step(*state, file, quiet, &result) == 0) return take_step(opt, *c, state, &file, &result);
    if (!quiet) c->bad = *failed = true;
  }
  // None fits.  A stale duplicate is passed over; the others are read
  // again, this time with their messages.
  for (candidate *c : chained) {
    if (c->bad) continue;
    packed_file file;
    if (packed_readfile(c->path.c_str(), &file) != 0) {
      *failed = true;
      continue;
    }
    if (gives_its_own_first_line(file.data)) {
      if (opt.verbose) std::printf("passed over %s: it made the list it chains onto\n", c->name.c_str());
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

// The whole run after the options.  Returns the exit status.
int run(const options &opt) {
  std::string list_path;
  if (resolve_list(opt, &list_path) != 0) return kRefused;
  bool failed = false;
  std::vector<candidate> diffs = find_diffs(opt, list_path, &failed);
  if (diffs.empty()) {
    if (opt.verbose && !failed) std::printf("no difference file; nothing written\n");
    return failed ? kRefused : kUpToDate;
  }

  chain_state state;
  if (packed_readfile(list_path.c_str(), &state.list) != 0) return kRefused;
  state.name = state.list.name;
  state.text = state.list.data;
  while (step(opt, &diffs, &state, &failed)) {
  }
  const int status = failed ? kRefused : kUpToDate;
  if (opt.verbose)
    for (const candidate &d : diffs)
      if (!d.tried) std::printf("left alone %s: it does not chain\n", d.name.c_str());
  if (state.steps == 0) {
    if (opt.verbose && !failed)
      std::printf("nothing applies to %s; nothing written\n", state.name.c_str());
    return status;
  }

  // The list the last good step gave, whole or not at all, as it was checked.
  const nodediff_result &current = state.current;
  const std::string target = opt.output ? opt.output : nodediff_newname(list_path, current.day);
  if (is_input(target, list_path, diffs)) {
    log_write("the new list \"%s\" would replace an input; name another with -o", shown(target).c_str());
    return kRefused;
  }
  if (file_replace_with(target.c_str(), [&](int fd) { return write_checked(fd, current.pieces, current.crc); }) != 0)
    return kRefused;
  if (opt.verbose) std::printf("wrote %s, day number %03d\n", shown(target).c_str(), current.day);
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    log_write_errno("cannot write to standard output");
    status = kRefused;
  }
  return status;
}
