// nvlookup: looks systems up in the configured nodelists, with the same code
// the mailer uses, and prints what their nodelist lines say.  An address may
// hold wildcards and then lists every system it covers; -s narrows the
// systems to those whose name, location or sysop match a mask.  The
// addresses come from the command line, or one a line from standard input
// ("-").
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/logger.h"
#include "norvel/nodelist_walk.h"
#include "norvel/nodeout.h"
#include "norvel/u_charset.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

namespace {

// Exit statuses.
constexpr int kAllFound = 0;
constexpr int kSomeMissing = 1;  // an argument found no system or did not parse
constexpr int kCannotRun = 2;    // usage error, unreadable configuration, output lost

void usage() {
  show_usage("nodelist lookup",
             "usage: nvlookup [-1 [-H] | -j] [-C charset] [-s pattern] address...\n"
             "       nvlookup [-1 [-H] | -j] [-C charset] -s pattern\n"
             "       nvlookup [options] -\n"
             "\n"
             "options:\n"
             "  -1                one line per system, the fields separated by tabs\n"
             "  -H                with -1, a first line that names the fields\n"
             "  -j                one JSON object per system and line\n"
             "  -C charset        the character set of the nodelists, e.g. CP866\n"
             "  -s pattern        only systems whose name, location or sysop match\n"
             "                    the pattern ('*' and '?', case ignored)\n"
             "  -h                show this help message\n"
             "  -                 read the addresses from standard input, one a line\n"
             "\n"
             "An address with wildcards, such as 2:5020/*, lists every system it covers.\n"
             "\n");
}

// What the options asked for.
struct request {
  nodeout_form form = nodeout_form::block;
  bool header = false;
  const char *charset = nullptr;
  const char *pattern = nullptr;
};

// The state of one run: what was asked, the pattern in the nodelists'
// character set, the text converter and the time that decides "online".
struct lookup_run {
  request asked;
  std::string pattern;
  charset_converter text;
  std::tm now{};
  bool have_now = false;
};

// Lists the systems of one address or mask, narrowed by the pattern when
// there is one.  Returns true when it found at least one.
bool show(lookup_run &run, const ftn_addr &mask) {
  charset_converter *text = run.text.is_open() ? &run.text : nullptr;
  const std::tm *now = run.have_now ? &run.now : nullptr;
  // Output that cannot be written ends the walk; main() reports it.
  const auto print = [&](const node_record &node, const char *nodelist) {
    nodeout_write(stdout, run.asked.form, node, nodelist, now, text);
    return std::ferror(stdout) == 0;
  };
  const long found = run.asked.pattern ? nodelist_search(mask, run.pattern.c_str(), print)
                                       : nodelist_walk(mask, print);
  return found > 0;
}

// Looks one argument up.  Returns true when it found at least one system.
bool lookup(lookup_run &run, const char *text) {
  ftn_addr mask{};
  if (ftn_addrparse(&mask, text, true) != 0) {
    log_write("cannot parse address \"%s\"", string_escape_text(text));
    return false;
  }
  if (show(run, mask)) return true;
  if (run.asked.pattern) {
    log_write("%s: no system matches \"%s\"", string_escape_text(text),
              string_escape_text(run.asked.pattern));
  } else {
    log_write("%s: not listed", string_escape_text(text));
  }
  return false;
}

// Looks up every address of standard input, one a line; blanks around an
// address and blank lines are passed over.  Returns true when every one
// found a system.
bool lookup_stdin(lookup_run &run) {
  bool all = true;
  char *line = nullptr;
  std::size_t capacity = 0;
  while (!std::ferror(stdout) && getline(&line, &capacity, stdin) != -1) {
    string_trimboth(line);
    if (*line && !lookup(run, line)) all = false;
  }
  if (std::ferror(stdin)) {
    log_write_errno("cannot read addresses from standard input");
    all = false;
  }
  std::free(line);
  return all;
}

// Searches every listed system for the pattern.  Returns true when one
// matched.
bool search_all(lookup_run &run) {
  ftn_addr everything{};
  everything.zone = everything.net = everything.node = everything.point = FTN_WILDCARD;
  if (show(run, everything)) return true;
  log_write("no system matches \"%s\"", string_escape_text(run.asked.pattern));
  return false;
}

// Reads the options into `asked`.  Returns false after a message or the
// usage text for a usage error, true otherwise (`help` set for -h).
bool parse_options(int argc, char **argv, request *asked, bool *help) {
  // Options come first; a lone "-" is an operand.  The messages are this
  // program's own, in the form of all the others.
#ifdef __GLIBC__
  constexpr char kOptions[] = "+:1HjC:s:h";
#else
  constexpr char kOptions[] = ":1HjC:s:h";
#endif
  opterr = 0;
  bool line = false, json = false;
  for (int option; (option = getopt(argc, argv, kOptions)) != -1;) {
    switch (option) {
      case '1': line = true; break;
      case 'H': asked->header = true; break;
      case 'j': json = true; break;
      case 'C': asked->charset = optarg; break;
      case 's': asked->pattern = optarg; break;
      case 'h': *help = true; return true;
      case ':':
        log_write("option requires an argument -- '%c'", optopt);
        usage();
        return false;
      default: {
        const char text[2] = {static_cast<char>(optopt), '\0'};
        log_write("invalid option -- '%s'", string_escape_text(text));
        usage();
        return false;
      }
    }
  }
  if (line && json) {
    log_write("-1 and -j exclude each other");
    return false;
  }
  if (asked->header && !line) {
    log_write("-H goes with -1");
    return false;
  }
  if (optind == argc && !asked->pattern) {
    usage();
    return false;
  }
  asked->form = line ? nodeout_form::line : json ? nodeout_form::json : nodeout_form::block;
  return true;
}

// Prepares the text conversions for the nodelists' character set: the
// output's, and the pattern's into the nodelists' set.  Returns false
// after a message when the set is unknown.
bool prepare_charset(lookup_run &run) {
  if (run.asked.pattern) run.pattern = run.asked.pattern;
  if (!run.asked.charset) return true;
  if (nodeout_opencharset(&run.text, run.asked.form, run.asked.charset) != 0) return false;
  if (run.asked.pattern) {
    charset_converter to_nodelist;
    if (to_nodelist.open(charset_locale(), run.asked.charset) == 0) {
      run.pattern = to_nodelist.convert(run.asked.pattern);
    }
  }
  return true;
}

}  // namespace

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");

  // Every message, a $logfile line of the configuration notwithstanding,
  // belongs to the person at the terminal.
  log_tostderr("nvlookup");

  lookup_run run;
  bool help = false;
  if (!parse_options(argc, argv, &run.asked, &help)) return kCannotRun;
  if (help) {
    usage();
    return kAllFound;
  }
  if (conf_readconf(conf_getconfigpath(), 0) != 0) return kCannotRun;
  if (!prepare_charset(run)) {
    conf_deinit();
    return kCannotRun;
  }
  const std::time_t now = std::time(nullptr);
  run.have_now = localtime_r(&now, &run.now) != nullptr;

  if (run.asked.header) nodeout_header(stdout);
  bool all = true;
  if (optind == argc) all = search_all(run);
  // Once the output is lost, nothing more is looked up.
  for (int i = optind; i < argc && !std::ferror(stdout); ++i) {
    const bool found = std::strcmp(argv[i], "-") == 0 ? lookup_stdin(run) : lookup(run, argv[i]);
    if (!found) all = false;
  }

  int status = all ? kAllFound : kSomeMissing;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    log_write_errno("cannot write to standard output");
    status = kCannotRun;
  }
  conf_deinit();
  if (debug_isopen()) debug_close();
  // A debug file that lost lines was said on standard error.
  if (log_failed()) status = kCannotRun;
  return status;
}
