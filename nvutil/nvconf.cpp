// nvconf: checks the suite's configuration and shows the values in force.
// It reads the file as every program of the suite does; -t only reports
// what the reading found, the other forms print values in the file's own
// syntax, so that what they print reads back to the same values.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/conf_show.h"
#include "norvel/logger.h"
#include "norvel/u_misc.h"
#include "norvel/u_output.h"
#include "norvel/u_string.h"

namespace {

// Exit statuses.
constexpr int kClean = 0;
constexpr int kWarned = 1;     // the configuration drew warnings
constexpr int kCannotRun = 2;  // usage error, unknown keyword, unreadable configuration, output lost

constexpr char kUsage[] =
    "usage: nvconf [-c file] -t\n"
    "       nvconf [-c file] [-n] [-s] [keyword ...]\n"
    "\n"
    "options:\n"
    "  -c file           read this configuration file instead of $NVCONFIG or\n"
    "                    " NV_DEFAULT_CONFIG_FILE "\n"
    "  -t                check the configuration: its warnings on standard\n"
    "                    error; exit 0 when clean, 1 with warnings, 2 when\n"
    "                    it cannot be read\n"
    "  -n                only the keywords that have a value of their own\n"
    "  -s                show passwords, which are otherwise shown as ********;\n"
    "                    refused unless the file is unreadable by group and\n"
    "                    others\n"
    "  -h                show this help message\n"
    "\n"
    "Without -t, prints the values of the keywords named, or of every\n"
    "keyword, one line per value as the file would write it.\n"
    "\n";

// The help that -h asks for, on standard output.
void usage() { show_usage("configuration check", "%s", kUsage); }

// The usage text after a usage error, on standard error, where it cannot
// be taken for output.
void usage_error() { std::fputs(kUsage, stderr); }

struct request {
  const char *path = nullptr;  // -c
  bool check = false;          // -t
  bool own_only = false;       // -n
  bool secrets = false;        // -s
};

// Reads the options into `asked`.  Returns false after a message or the
// usage text for a usage error, true otherwise (`help` set for -h).
bool parse_options(int argc, char **argv, request *asked, bool *help) {
#ifdef __GLIBC__
  constexpr char kOptions[] = "+:c:tnsh";
#else
  constexpr char kOptions[] = ":c:tnsh";
#endif
  opterr = 0;
  for (int option; (option = getopt(argc, argv, kOptions)) != -1;) {
    switch (option) {
      case 'c': asked->path = optarg; break;
      case 't': asked->check = true; break;
      case 'n': asked->own_only = true; break;
      case 's': asked->secrets = true; break;
      case 'h': *help = true; return true;
      default:
        show_option_error(option, optopt);
        usage_error();
        return false;
    }
  }
  if (asked->check && (asked->own_only || asked->secrets || optind < argc)) {
    log_write("-t takes no keyword and no -n or -s");
    return false;
  }
  return true;
}

// The rows of the keywords named by `names`, in their order.  Returns false
// after one message for each name that is no keyword.
bool find_keywords(char **names, int count, std::vector<unsigned int> *rows) {
  bool all = true;
  for (int i = 0; i < count; ++i) {
    unsigned int row = 0;
    while (row < CF_COUNT && std::strcmp(conf_table[row].name, names[i]) != 0) ++row;
    if (row == CF_COUNT) {
      log_write("unknown keyword \"%s\"", string_escape_text(names[i]));
      all = false;
    } else {
      rows->push_back(row);
    }
  }
  return all;
}

// Every keyword's row, by name.
std::vector<unsigned int> every_keyword() {
  std::vector<unsigned int> rows(CF_COUNT);
  for (unsigned int i = 0; i < CF_COUNT; ++i) rows[i] = i;
  std::sort(rows.begin(), rows.end(), [](unsigned int a, unsigned int b) {
    return std::strcmp(conf_table[a].name, conf_table[b].name) < 0;
  });
  return rows;
}

// True when passwords may be shown: the file cannot be read by group or
// others, so showing them tells nobody what the file does not.  Writes the
// reason when not.
bool secrets_allowed(const char *path) {
  struct stat status {};
  if (stat(path, &status) != 0) {
    log_write_errno("can't open config file \"%s\"", string_escape_text(path));
    return false;
  }
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    log_write("-s refused: config file \"%s\" can be read by group or others", string_escape_text(path));
    return false;
  }
  return true;
}

// Prints the lines of `rows`.  Returns false when the output is lost.
bool show(const std::vector<unsigned int> &rows, const request &asked) {
  const conf_secrets secrets = asked.secrets ? conf_secrets::shown : conf_secrets::masked;
  output_stream out(stdout);
  for (unsigned int row : rows) {
    if (out.write(conf_show_keyword(row, secrets, !asked.own_only)) != 0) break;
  }
  if (const int lost = out.finish(); lost != 0) {
    log_write_error(lost, "cannot write to standard output");
    return false;
  }
  return true;
}

// Warns of what would stop the programs that the reading cannot see: a
// nodelist directory that is not there, a log that the user who runs the
// check could not open, a nodelist directory given twice.  Returns the
// number of warnings.
unsigned int check_surroundings() {
  unsigned int warnings = 0;
  const cval_entry *first = conf_first(CF_NODELIST_DIRECTORY);
  if (first) {
    const char *directory = first->value.path;
    struct stat status {};
    int error = 0;
    if (stat(directory, &status) != 0) {
      error = errno;
    } else if (!S_ISDIR(status.st_mode)) {
      error = ENOTDIR;
    } else if (access(directory, R_OK | X_OK) != 0) {
      error = errno;
    }
    if (error != 0) {
      log_write_error(error, "can't use nodelist directory \"%s\"", string_escape_text(directory));
      ++warnings;
    }
    int given = 0;
    for (const cval_entry *entry = first; entry; entry = conf_next(entry)) ++given;
    if (given > 1) {
      log_write("nodelist_directory is given %d times; the first, \"%s\", counts", given,
                string_escape_text(directory));
      ++warnings;
    }
  }
  const char *log = conf_get_logname(1);
  if (log && log_canopen(log) != 0) {
    log_write_errno("can't open log file \"%s\"", string_escape_text(log));
    ++warnings;
  }
  return warnings;
}

int run(const request &asked, char **names, int count) {
  const char *path = asked.path ? asked.path : conf_getconfigpath();
  std::vector<unsigned int> rows;
  if (!find_keywords(names, count, &rows)) return kCannotRun;
  if (asked.secrets && !secrets_allowed(path)) return kCannotRun;
  if (conf_readconf(path, 0) != 0) return kCannotRun;
  if (asked.check) return conf_readconf_warnings() + check_surroundings() == 0 ? kClean : kWarned;
  const int status = conf_readconf_warnings() == 0 ? kClean : kWarned;
  if (count == 0) rows = every_keyword();
  return show(rows, asked) ? status : kCannotRun;
}

}  // namespace

// Values that carry a condition are shown with it; none is selected.
bool expr_check(const cval_entry * /*entry*/) { return false; }

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");

  // Every message, a $logfile line of the configuration notwithstanding,
  // belongs to the person at the terminal.
  log_tostderr("nvconf");

  request asked;
  bool help = false;
  if (!parse_options(argc, argv, &asked, &help)) return kCannotRun;
  // The check says where a program would fail to open its log.
  if (asked.check) log_tostderr("nvconf", true);
  if (help) {
    usage();
    return kClean;
  }
  const int status = run(asked, argv + optind, argc - optind);
  conf_deinit();
  if (debug_isopen()) debug_close();
  return status;
}
