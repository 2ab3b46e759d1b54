// nvlookup: looks systems up in the configured nodelists, with the same code
// the mailer uses, and prints what their nodelist lines say.  The addresses
// come from the command line, or one a line from standard input ("-").
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/logger.h"
#include "norvel/nodelist.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"
#include "norvel/u_time.h"

#define NV_MODULE "nvutil/nvlookup"

namespace {


// Exit statuses.
constexpr int kAllFound = 0;
constexpr int kSomeMissing = 1;  // an address was not listed or did not parse
constexpr int kCannotRun = 2;    // usage error, unreadable configuration, output lost

void usage() {
  show_usage("nodelist lookup",
             "usage: nvlookup [-h] address...\n"
             "       nvlookup [-h] -\n"
             "\n"
             "options:\n"
             "  -h                show this help message\n"
             "  -                 read the addresses from standard input, one a line\n"
             "\n");
}

// The text of a nodelist keyword code: "-" for an ordinary node, "unknown"
// for a keyword that is not in the table.
const char *keyword_text(int code) {
  if (code == NL_KEYWORD_NODE) return "-";
  for (const nodelist_keyword *row = nodelist_keywords; row->name; ++row) {
    if (row->code == code) return row->name;
  }
  return "unknown";
}

// Whether the system takes calls now: "yes" within its online times, "no"
// outside them, and never while its line marks it Down or Hold.
const char *online_text(const node_record &node) {
  if (node.keyword == NL_KEYWORD_DOWN) return "no (Down)";
  if (node.keyword == NL_KEYWORD_HOLD) return "no (Hold)";
  const std::time_t now = std::time(nullptr);
  const std::tm *local = std::localtime(&now);
  return local && timevec_isnow(&node.worktime, local) == 1 ? "yes" : "no";
}

void print_node(const node_record &node) {
  char address[FTN_ADDRSTR_SIZE];
  char worktime[TIMEVEC_STRING_SIZE];
  timevec_string(worktime, &node.worktime);
  std::printf(
      "address: %s\n"
      "keyword: %s\n"
      "name: %s\n"
      "location: %s\n"
      "sysop: %s\n"
      "phone: %s\n"
      "speed: %ld\n"
      "flags: %s\n"
      "worktime: %s\n"
      "online: %s\n"
      "\n",
      ftn_addrstr(address, node.address), keyword_text(node.keyword), node.name, node.location,
      node.sysop, node.phone, node.speed, node.flags, worktime, online_text(node));
}

// Looks one address text up and prints its block.  Returns true when the
// system is listed.
bool lookup(const char *text) {
  ftn_addr address{};
  if (ftn_addrparse(&address, text, false) != 0) {
    log_write("cannot parse address \"%s\"", string_escape_text(text));
    return false;
  }
  node_record node{};
  if (nodelist_lookup(&node, address) != 0) {
    log_write("%s: not listed", string_escape_text(text));
    return false;
  }
  print_node(node);
  return true;
}

// Looks up every address of standard input, one a line; blanks around an
// address and blank lines are passed over.  Returns true when every one is
// listed.
bool lookup_stdin() {
  bool all = true;
  char *line = nullptr;
  std::size_t capacity = 0;
  while (getline(&line, &capacity, stdin) != -1) {
    string_trimboth(line);
    if (*line && !lookup(line)) all = false;
  }
  if (std::ferror(stdin)) {
    log_write_errno("cannot read addresses from standard input");
    all = false;
  }
  std::free(line);
  return all;
}

}  // namespace

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");

  // Options come first; a lone "-" is an operand.
#ifdef __GLIBC__
  constexpr char kOptions[] = "+h";
#else
  constexpr char kOptions[] = "h";
#endif
  for (int option; (option = getopt(argc, argv, kOptions)) != -1;) {
    usage();
    return option == 'h' ? kAllFound : kCannotRun;
  }
  if (optind >= argc) {
    usage();
    return kCannotRun;
  }

  if (conf_readconf(conf_getconfigpath(), 0) != 0) return kCannotRun;
  // A $logfile line of the configuration opens the log while it is read;
  // this program's messages belong on standard error all the same.
  if (log_isopen()) log_close();

  bool all = true;
  for (int i = optind; i < argc; ++i) {
    const bool found = std::strcmp(argv[i], "-") == 0 ? lookup_stdin() : lookup(argv[i]);
    if (!found) all = false;
  }

  int status = all ? kAllFound : kSomeMissing;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    log_write_errno("cannot write to standard output");
    status = kCannotRun;
  }
  conf_deinit();
  if (debug_isopen()) debug_close();
  return status;
}
