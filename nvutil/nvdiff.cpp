// nvdiff: brings last week's nodelist up to date with the week's difference
// files (NODEDIFF), packed or not, and writes the new list beside it.
//
//   nvdiff [-hv] [-o FILE] NODELIST NODEDIFF...
//
// The difference files are applied in the order in which they chain, each
// step checked by the CRC its new first line names; those that do not
// chain are left alone.  The new list is written whole or not at all.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "norvel/logger.h"
#include "norvel/nodediff.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"
#include "norvel/u_packed.h"

namespace {

// Exit statuses.
constexpr int kUpToDate = 0;  // the list was brought up to date, or nothing applied
constexpr int kUsage = 1;
constexpr int kRefused = 2;   // a step was refused, or an input could not be read or written

constexpr char kSynopsis[] = "usage: nvdiff [-hv] [-o FILE] NODELIST NODEDIFF...\n";

void usage() {
  show_usage("nodelist difference applier",
             "%s"
             "\n"
             "options:\n"
             "  -h                show this help message\n"
             "  -o FILE           write the new list to FILE\n"
             "  -v                name each step and the new list on standard output\n"
             "\n"
             "exit status:\n"
             "  0                 the list is up to date (also when nothing applied)\n"
             "  1                 usage error\n"
             "  2                 a step was refused, or a file could not be read or written\n"
             "\n",
             kSynopsis);
}

struct options {
  bool verbose = false;
  const char *output = nullptr;
  const char *list = nullptr;
  std::vector<const char *> diffs;
};

// Parses the command line.  Returns -1 to go on, else the exit status.
int parse_options(int argc, char **argv, options *opt) {
  opterr = 0;
  for (int c; (c = getopt(argc, argv, "hvo:")) != -1;) {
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
      default:
        if (optopt == 'o')
          log_write("option -o needs a file name");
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

// A difference file read whole, with its first line.
struct diff_file {
  packed_file file;
  std::string_view first;
  bool applied = false;
};

// Reads every difference file.  Returns false after a message.
bool read_diffs(const options &opt, std::vector<diff_file> *diffs) {
  diffs->resize(opt.diffs.size());
  for (std::size_t i = 0; i < opt.diffs.size(); ++i) {
    diff_file &d = (*diffs)[i];
    if (packed_readfile(opt.diffs[i], &d.file) != 0) return false;
    if (nodediff_firstline({d.file.name.c_str(), d.file.data}, &d.first) != 0) return false;
  }
  return true;
}

// The first difference file not yet applied whose first line is `first`.
diff_file *next_step(std::vector<diff_file> *diffs, std::string_view first) {
  for (diff_file &d : *diffs)
    if (!d.applied && d.first == first) return &d;
  return nullptr;
}

// True when `target` names the same file as one of the inputs, which the
// new list must not replace.
bool is_input(const std::string &target, const options &opt) {
  struct stat out{};
  if (stat(target.c_str(), &out) != 0) return false;
  std::vector<const char *> inputs(opt.diffs);
  inputs.push_back(opt.list);
  for (const char *in : inputs) {
    struct stat st{};
    if (stat(in, &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) return true;
  }
  return false;
}

// Makes `*result` point to `*held` alone, its pieces joined there, so that
// the inputs it pointed into may go.
void join(nodediff_result *result, std::string *held) {
  std::string text = nodediff_text(*result);  // before `*held`, which it may point into, goes
  *held = std::move(text);
  result->pieces = {*held};
  result->converted.clear();
  result->first = std::string_view(*held).substr(0, result->first.size());
}

// Applies the difference files that chain, in turn: first the one that
// applies to `list`, then the one that applies to what that gave, and so on.
// `*current` holds the last step's result, which may point into `*held`.
// Returns the number of steps taken; `*refused` tells whether the chain
// ended at a refused step.
int apply_chain(const options &opt, const packed_file &list, std::vector<diff_file> *diffs,
                nodediff_result *current, std::string *held, bool *refused) {
  std::string name = list.name;
  std::string_view text = list.data, first;
  if (nodediff_firstline({name.c_str(), text}, &first) != 0) {
    *refused = true;
    return 0;
  }
  int steps = 0;
  for (diff_file *step; (step = next_step(diffs, first)) != nullptr; ++steps) {
    step->applied = true;
    if (steps > 0) {  // the step reads the list the last one gave
      join(current, held);
      text = *held;
      name = "the list of day " + std::to_string(current->day);
    }
    nodediff_result next;
    if (nodediff_apply({name.c_str(), text}, {step->file.name.c_str(), step->file.data}, &next) != 0) {
      *refused = true;
      break;
    }
    if (opt.verbose)
      std::printf("applied %s: day %03d, %ld lines (%ld added, %ld copied, %ld deleted)\n",
                  step->file.name.c_str(), next.day, next.lines, next.added, next.copied,
                  next.deleted);
    *current = std::move(next);
    first = current->first;
  }
  return steps;
}

// The whole run after the options.  Returns the exit status.
int run(const options &opt) {
  packed_file list;
  if (packed_readfile(opt.list, &list) != 0) return kRefused;
  std::vector<diff_file> diffs;
  if (!read_diffs(opt, &diffs)) return kRefused;

  nodediff_result current;
  std::string held;
  bool refused = false;
  const int steps = apply_chain(opt, list, &diffs, &current, &held, &refused);
  const int status = refused ? kRefused : kUpToDate;
  if (opt.verbose)
    for (const diff_file &d : diffs)
      if (!d.applied) std::printf("left alone %s: it does not chain\n", d.file.name.c_str());
  if (steps == 0) {
    if (opt.verbose && !refused)
      std::printf("nothing applies to %s; nothing written\n", list.name.c_str());
    return status;
  }

  // The list the last good step gave, whole or not at all.
  const std::string target = opt.output ? opt.output : nodediff_newname(opt.list, current.day);
  if (is_input(target, opt)) {
    log_write("the new list \"%s\" would replace an input; name another with -o", target.c_str());
    return kRefused;
  }
  current.pieces.push_back("\x1A");  // the end byte of a published list
  if (file_replace(target.c_str(), current.pieces.data(), current.pieces.size()) != 0)
    return kRefused;
  if (opt.verbose) std::printf("wrote %s, day number %03d\n", target.c_str(), current.day);
  return status;
}

// The inputs are mapped into memory: one that another program cuts short
// while it is read raises SIGBUS when the lost part is touched.  Nothing is
// written by then but a temporary file; the run ends with its message.
void input_cut_short(int) {
  constexpr char kMessage[] = "nvdiff: an input file was cut short while it was read\n";
  (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(kRefused);
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  log_setstderrname("nvdiff");
  // A file-size limit makes the write fail with its message instead of
  // killing the run with the temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGBUS, input_cut_short);

  options opt;
  const int parsed = parse_options(argc, argv, &opt);
  if (parsed >= 0) return parsed;
  int status = run(opt);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    log_write_errno("cannot write to standard output");
    status = kRefused;
  }
  return status;
}
