// nvreport: the statistics of nodelists and the changes between two weeks'
// lists, as coordinators post them, or as JSON for programs.
//
//   nvreport [-j] [-C charset]                  every configured nodelist in use
//   nvreport [-j] [-C charset] -n FILE          one nodelist file
//   nvreport [-j] [-C charset] -c OLD NEW       the changes from OLD to NEW
//   nvreport [-j] [-C charset] -t FILE...       several weeks side by side
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/logger.h"
#include "norvel/nodechanges.h"
#include "norvel/nodelist_conf.h"
#include "norvel/nodelist_name.h"
#include "norvel/nodeout.h"
#include "norvel/nodestats.h"
#include "norvel/u_misc.h"
#include "norvel/u_output.h"
#include "norvel/u_string.h"

namespace {

// Exit statuses.
constexpr int kDone = 0;
constexpr int kUnreadable = 1;  // a nodelist or the configuration could not be read
constexpr int kUsage = 2;       // usage error, or the output lost

// Standard output, with the errno of its first write that failed: the
// lists read after it would change errno before the end reports it.
output_stream out(stdout);

constexpr char kUsageText[] =
    "usage: nvreport [-j] [-C charset]\n"
    "       nvreport [-j] [-C charset] -n FILE\n"
    "       nvreport [-j] [-C charset] -c OLD NEW\n"
    "       nvreport [-j] [-C charset] -t FILE...\n"
    "\n"
    "options:\n"
    "  (none)            the statistics of every configured nodelist in use\n"
    "  -n FILE           the statistics of the nodelist FILE\n"
    "  -c OLD NEW        the systems added, removed and changed from OLD to NEW\n"
    "  -t FILE...        the statistics of several weeks side by side, in date\n"
    "                    order\n"
    "  -j                JSON: one object, or an array of the changes or weeks\n"
    "  -C charset        the character set of the nodelists, e.g. CP866\n"
    "  -h                show this help message\n"
    "\n";

enum class mode { configured, one, changes, trend };

struct request {
  mode what = mode::configured;
  bool json = false;
  const char *charset = nullptr;
  std::vector<const char *> files;
};

void usage_error() { std::fputs(kUsageText, stderr); }

// Reads the options into `asked`.  Returns false after a message or the
// usage text for a usage error; true otherwise (`help` set for -h).
bool parse_options(int argc, char **argv, request *asked, bool *help) {
  opterr = 0;
  std::string modes;
  for (int c; (c = getopt(argc, argv, ":nctjC:h")) != -1;) {
    switch (c) {
      case 'n':
      case 'c':
      case 't':
        if (modes.find(static_cast<char>(c)) == std::string::npos) modes += static_cast<char>(c);
        break;
      case 'j': asked->json = true; break;
      case 'C': asked->charset = optarg; break;
      case 'h': *help = true; return true;
      default:
        show_option_error(c, optopt);
        usage_error();
        return false;
    }
  }
  if (modes.size() > 1) {
    log_write("-%c and -%c exclude each other", modes[0], modes[1]);
    return false;
  }
  for (int i = optind; i < argc; ++i) asked->files.push_back(argv[i]);
  const std::size_t count = asked->files.size();
  const char chosen = modes.empty() ? '\0' : modes[0];
  const bool fits = chosen == 'n' ? count == 1 : chosen == 'c' ? count == 2 : chosen == 't' ? count >= 1 : count == 0;
  if (!fits) {
    usage_error();
    return false;
  }
  asked->what = chosen == 'n'   ? mode::one
                : chosen == 'c' ? mode::changes
                : chosen == 't' ? mode::trend
                                : mode::configured;
  return true;
}

// A nodelist to report on: its path, and where its addresses start (the
// configured mask), or none.
struct list_in_use {
  std::string path;
  ftn_addr start{};
  bool has_start = false;
};

// The configured nodelists in use: each `nodelist` line's file, or the
// newest that its wildcard name matches, with its mask.  Returns 0, or -1
// after a message for a name that gives none (the others are kept).
int configured_lists(std::vector<list_in_use> *lists) {
  const nodelist_set set = nodelist_configured();
  int rc = 0;
  for (const nodelist_source &source : set.lists) {
    std::string name = source.name;
    if (nodelist_iswildcard(name.c_str())) {
      std::vector<std::string> names;
      if (nodelist_matches(set.directory, name.c_str(), &names) != 0) {
        rc = -1;
        continue;
      }
      name = names.front();
    }
    char nodelist_path[NODELIST_PATH_SIZE], index_path[NODELIST_PATH_SIZE];
    if (nodelist_makepaths(set.directory, name.c_str(), nodelist_path, index_path) != 0) {
      rc = -1;
      continue;
    }
    lists->push_back({nodelist_path, source.mask, true});
  }
  if (lists->empty() && rc == 0) {
    log_write("no nodelist is configured");
    rc = -1;
  }
  return rc;
}

// The statistics of each of `lists`, one report or object after another.
// Returns the exit status.
int show_stats(const request &asked, const std::vector<list_in_use> &lists, charset_converter *text) {
  int status = kDone;
  bool first = true;
  for (const list_in_use &list : lists) {
    nodestats stats;
    if (nodestats_readfile(list.path.c_str(), &stats, list.has_start ? &list.start : nullptr) != 0) {
      status = kUnreadable;
      continue;
    }
    if (asked.json) {
      out.printf("%s\n", nodestats_json(stats, text).c_str());
    } else {
      if (!first) out.write("\n");
      out.note(nodestats_write(stdout, stats, text));
    }
    first = false;
  }
  return status;
}

int show_trend(const request &asked, charset_converter *text) {
  std::vector<nodestats> weeks;
  int status = kDone;
  for (const char *path : asked.files) {
    nodestats stats;
    if (nodestats_readfile(path, &stats) != 0) {
      status = kUnreadable;
      continue;
    }
    weeks.push_back(std::move(stats));
  }
  nodestats_sortweeks(&weeks);
  if (weeks.empty()) return status;
  if (asked.json) {
    out.printf("%s\n", nodestats_trendjson(weeks, text).c_str());
  } else {
    out.note(nodestats_writetrend(stdout, weeks));
  }
  return status;
}

int show_changes(const request &asked, charset_converter *text) {
  nodechanges changes;
  if (changes.compare(asked.files[0], asked.files[1]) != 0) return kUnreadable;
  int write_error = 0;
  const int rc = asked.json ? nodechanges_writejson(stdout, changes, text, &write_error)
                            : nodechanges_write(stdout, changes, text, &write_error);
  out.note(write_error);
  return rc == 0 ? kDone : kUnreadable;
}

int run(const request &asked) {
  charset_converter converter;
  if (asked.charset && nodeout_opencharset(&converter, asked.json ? nodeout_form::json : nodeout_form::line,
                                           asked.charset) != 0) {
    return kUsage;
  }
  charset_converter *text = converter.is_open() ? &converter : nullptr;
  switch (asked.what) {
    case mode::configured: {
      if (conf_readconf(conf_getconfigpath(), 0) != 0) return kUnreadable;
      std::vector<list_in_use> lists;
      const int found = configured_lists(&lists);
      const int status = show_stats(asked, lists, text);
      conf_deinit();
      return found != 0 ? kUnreadable : status;
    }
    case mode::one:
      return show_stats(asked, {{asked.files[0]}}, text);
    case mode::changes:
      return show_changes(asked, text);
    case mode::trend:
      return show_trend(asked, text);
  }
  return kDone;
}

}  // namespace

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  // Every message, a $logfile line of the configuration notwithstanding,
  // belongs to the person at the terminal.
  log_tostderr("nvreport");

  request asked;
  bool help = false;
  if (!parse_options(argc, argv, &asked, &help)) return kUsage;
  if (help) {
    show_usage("nodelist statistics and changes", "%s", kUsageText);
    return kDone;
  }
  int status;
  try {
    status = run(asked);
  } catch (const std::bad_alloc &) {
    log_write("out of memory");
    status = kUnreadable;
  }
  if (const int lost = out.finish(); lost != 0) {
    log_write_error(lost, "cannot write to standard output");
    status = kUsage;
  }
  if (debug_isopen()) debug_close();
  if (log_failed()) status = kUsage;
  return status;
}
