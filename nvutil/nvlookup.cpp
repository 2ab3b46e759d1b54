// nvlookup: looks systems up in the configured nodelists, with the same code
// the mailer uses, and prints what their nodelist lines say.  An address may
// hold wildcards and then lists every system it covers; -s narrows the
// systems to those whose name, location or sysop match a mask.  The
// addresses come from the command line, or one a line from standard input
// ("-").  -i lists how to reach each system over the internet.
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/logger.h"
#include "norvel/nodelist_conf.h"
#include "norvel/nodelist_keyword.h"
#include "norvel/nodelist_name.h"
#include "norvel/nodelist_region.h"
#include "norvel/nodelist_one.h"
#include "norvel/nodelist_table.h"
#include "norvel/nodelist_walk.h"
#include "norvel/nodeout.h"
#include "norvel/u_charset.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "norvel/u_output.h"
#include "norvel/u_string.h"

namespace {

// Exit statuses.
constexpr int kAllFound = 0;
constexpr int kSomeMissing = 1;  // an argument found no system or did not parse
constexpr int kCannotRun = 2;    // usage error, unreadable configuration, output lost

// The usage text; the form options and their lines follow the table of
// the output forms (nodeout.h).
std::string usage_text() {
  const std::string forms = nodeout_synopsis();
  return "usage: nvlookup " + forms + " [-C charset] [-n nodelist] [-s pattern] address...\n"
         "       nvlookup " + forms + " [-C charset] [-n nodelist] -s pattern\n"
         "       nvlookup [options] -\n"
         "\n"
         "options:\n" +
         nodeout_optionhelp() +
         "  -C charset        the character set of the nodelists, e.g. CP866\n"
         "  -n nodelist       read this nodelist file instead of the configured\n"
         "                    ones, through its index when that is up to date\n"
         "  -s pattern        only systems whose name, location or sysop match\n"
         "                    the pattern as a whole ('*' any text, '?' one\n"
         "                    character, case ignored): -s '*petrov*' finds\n"
         "                    Ivan Petrov, -s petrov does not\n"
         "  -h                show this help message\n"
         "  -                 read the addresses from standard input, one a line\n"
         "  --                end the options\n"
         "\n"
         "An address with wildcards, such as 2:5020/*, lists every system it covers.\n"
         "Options may follow the addresses.\n"
         "\n";
}

// What the options asked for.
struct request {
  nodeout_form form = nodeout_form::block;
  bool header = false;
  const char *charset = nullptr;
  const char *nodelist = nullptr;  // -n: the one nodelist to read
  const char *pattern = nullptr;
  std::vector<const char *> operands;
};

// The state of one run: what was asked, the nodelists it reads, those whose index was
// looked at, the text converter, the pattern matched by characters and the
// time that decides "online".
struct lookup_run {
  request asked;
  nodelist_set lists;
  std::set<std::size_t> index_checked;  // of lists.lists, for the advice to run nvindex
  // For the domain of a system shown: the list that each nodelist of
  // `lists` opened in the walk under way (opened_list()).
  std::map<std::size_t, std::string> opened;
  charset_converter text;
  charset_pattern by_characters;  // the pattern, with -C
  std::tm now{};
  bool have_now = false;
  // The lookups of single addresses: the first goes through the indexes,
  // the others through a table of them, loaded at the second.
  long single_lookups = 0;
  std::optional<nodelist_table> table;
  // Standard output, with the error of its first write that failed.
  output_stream output{stdout};
  // The regions of the lists read, by the nodelist of `lists` and the list
  // it opened, each read once a run.
  std::map<std::pair<std::size_t, std::string>, nodelist_regionmap> regions;
  // The regions of the list that gave the last system, and its region:
  // a walk takes many systems from one list, many from one net.
  std::size_t last_source = SIZE_MAX;
  std::string last_list;
  const nodelist_regionmap *last_regions = nullptr;
  std::pair<int, int> last_net{-1, -1};
  int last_region = 0;
  // The nodelist named by -n, opened at the first address asked for alone
  // and kept for the others (null when its open failed).
  struct handle_closer {
    void operator()(nodelist_handle *handle) const { nodelist_close(handle); }
  };
  std::unique_ptr<nodelist_handle, handle_closer> one;
  bool one_opened = false;
};

// Holds standard error on /dev/null for its lifetime: the library's
// messages about a nodelist that the walk has already reported once.
class quiet_stderr {
 public:
  quiet_stderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~quiet_stderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  quiet_stderr(const quiet_stderr &) = delete;
  quiet_stderr &operator=(const quiet_stderr &) = delete;

 private:
  int saved_ = -1;
};

// The list that the nodelist `i` of the run's set reads: its name, or of a
// wildcard name the newest list whose index is valid, as the walk opens
// it (nodelist_openlatest()); "" when none opens.  Found once a walk for
// each, without the messages, which the walk has written already.
const std::string &opened_list(lookup_run &run, std::size_t i) {
  const auto [at, added] = run.opened.try_emplace(i);
  if (!added) return at->second;
  const char *name = run.lists.lists[i].name;
  if (!nodelist_iswildcard(name)) {
    at->second = name;
  } else {
    const quiet_stderr quiet;
    if (nodelist_handle *handle = nodelist_openlatest(run.lists.directory, name, &at->second)) {
      nodelist_close(handle);
    }
  }
  return at->second;
}

// The nodelist of the run's set that gave `address` from the list
// `nodelist` (its name as configured, or the list a wildcard name stands
// for): the first whose mask covers the address and that read that list,
// as the walk takes them; none when none is found.  A wildcard name that
// matches `nodelist` but read another list gave no system from it.
std::optional<std::size_t> source_of(lookup_run &run, const char *nodelist, ftn_addr address) {
  for (std::size_t i = 0; i < run.lists.lists.size(); ++i) {
    const nodelist_source &source = run.lists.lists[i];
    if (ftn_addrcomp_mask(address, source.mask) != 0 || !ftn_samedomain(address, source.mask)) {
      continue;
    }
    if (opened_list(run, i) == nodelist) return i;
  }
  return std::nullopt;
}

// The region of the net of `address`, which the nodelist `i` of the run's
// set gave from the list `nodelist`, or 0 for none.  Each list's regions
// are read once a run, without the messages, which the walk has written
// already.
int list_region(lookup_run &run, std::size_t i, const char *nodelist, const ftn_addr &address) {
  if (i != run.last_source || run.last_list != nodelist || !run.last_regions) {
    const auto [at, added] = run.regions.try_emplace({i, nodelist});
    if (added) {
      const quiet_stderr quiet;
      std::string opened;
      if (nodelist_handle *handle = nodelist_opensource(run.lists, run.lists.lists[i], &opened)) {
        if (opened == nodelist) (void)nodelist_readregions(handle, &at->second);
        nodelist_close(handle);
      }
    }
    run.last_source = i;
    run.last_list = nodelist;
    run.last_regions = &at->second;
    run.last_net = {-1, -1};
  }
  const std::pair<int, int> net{address.zone, address.net};
  if (net != run.last_net) {
    run.last_net = net;
    run.last_region = nodelist_regionof(*run.last_regions, net.first, net.second);
  }
  return run.last_region;
}

// Sets what `context` tells of the list that gave `address` from the
// list `nodelist` (see source_of()), as the form shows it: the domain of
// its mask (JSON; "" when the list is not found) and the region of the
// system's net (block and JSON).  A zone's coordinator is in no region,
// also where a Region line of the zone's number makes zone:zone a
// region's own net.
void describe_source(lookup_run &run, const node_record &node, const char *nodelist,
                     nodeout_context *context) {
  const bool json = run.asked.form == nodeout_form::json;
  if (!json && run.asked.form != nodeout_form::block) return;
  const std::optional<std::size_t> i = source_of(run, nodelist, node.address);
  if (json) context->domain = i ? run.lists.lists[*i].mask.domain : "";
  if (i && node.keyword != NL_KEYWORD_ZONE) {
    context->region = list_region(run, *i, nodelist, node.address);
  }
}

// True when `mask` names one system: it holds no wildcard.
bool is_single(const ftn_addr &mask) {
  return mask.zone != FTN_WILDCARD && mask.net != FTN_WILDCARD && mask.node != FTN_WILDCARD &&
         mask.point != FTN_WILDCARD;
}

// Looks the system of `address` up in the one nodelist named by -n, as a
// walk of the address would, and hands it to `print`.  The list is opened
// once a run: read from its text, it would be compiled again for each
// address.  Returns true when the system was found.
template <typename Print>
bool lookup_in_one(lookup_run &run, const ftn_addr &address, const Print &print) {
  const nodelist_source &source = run.lists.lists.front();
  if (!ftn_samedomain(address, source.mask) || ftn_addrcomp_mask(address, source.mask) != 0) {
    return false;
  }
  if (!run.one_opened) {
    run.one_opened = true;
    run.one.reset(nodelist_openone(source.name, source.mask));
  }
  if (!run.one) return false;
  std::array<char, NODELIST_LINE_SIZE> line{};
  if (nodelist_findline(run.one.get(), address, line.data(), line.size(), nullptr) != 0) return false;
  node_record node{};
  nodelist_initnode(&node, address);
  node_linefields whole;
  const bool parsed = nodelist_parsefound(&node, line.data(), line.size(), &whole) == 0;
  if (!parsed) nodelist_reportline(&node);
  (void)print(node, source.name, parsed, whole);
  return true;
}

// Lists the systems of one address or mask (`typed` as the user wrote it,
// null for a search of every system), narrowed by the pattern when there
// is one.  Returns true when it found at least one.
bool show(lookup_run &run, const ftn_addr &mask, const char *typed) {
  charset_converter *text = run.text.is_open() ? &run.text : nullptr;
  const std::tm *now = run.have_now ? &run.now : nullptr;
  // Output that cannot be written ends the walk; main() reports it.
  const auto print = [&](const node_record &node, const char *nodelist, bool parsed,
                         const node_linefields &line) {
    nodeout_context context;
    context.parsed = parsed;
    context.line = &line;
    context.query = typed;
    describe_source(run, node, nodelist, &context);
    const int error = run.output.note(nodeout_write(stdout, run.asked.form, node, nodelist, now, text, context));
    return error == 0 && std::ferror(stdout) == 0;
  };
  if (!run.asked.pattern && run.lists.read_text && is_single(mask)) {
    return lookup_in_one(run, mask, print);
  }
  // The table reads indexes only: a nodelist named by -n, which may be
  // read from its text, is looked up in its own way (lookup_in_one()).
  const bool by_table =
      !run.asked.pattern && !run.lists.read_text && is_single(mask) && run.single_lookups++ > 0;
  // A walk opens the lists anew; the table keeps those it loaded.
  if (!by_table) run.opened.clear();
  long found = 0;
  if (by_table) {
    if (!run.table) run.table.emplace(run.lists);
    node_record node{};
    nodelist_found where{};
    node_linefields line;
    if (run.table->lookup(&node, mask, &where, &line) != 0) return false;
    (void)print(node, where.nodelist.c_str(), where.parsed, line);
    found = 1;
  } else if (!run.asked.pattern) {
    found = nodelist_walk(run.lists, mask, print);
  } else if (run.by_characters.is_open()) {
    found = nodelist_searchby(
        run.lists, mask, [&](const char *field) { return run.by_characters.matches(field); }, print);
  } else {
    found = nodelist_search(run.lists, mask, run.asked.pattern, print);
  }
  return found > 0;
}

// True when the nodelist `source` of `lists` is there, a regular file, but
// has no index that a lookup can use: missing, or stale.
bool needs_nvindex(const nodelist_set &lists, const nodelist_source &source) {
  const char *directory = lists.directory;
  const quiet_stderr quiet;
  std::string name = source.name;
  if (nodelist_iswildcard(source.name)) {
    std::vector<std::string> names;
    if (nodelist_matches(directory, source.name, &names) != 0) return false;
    nodelist_handle *handle = nodelist_openlatest(directory, source.name);
    if (handle) {
      nodelist_close(handle);
      return false;
    }
    name = names.front();
  }
  char nodelist_path[NODELIST_PATH_SIZE], index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(directory, name.c_str(), nodelist_path, index_path) != 0) return false;
  struct stat list {}, index {};
  if (stat(nodelist_path, &list) != 0 || !S_ISREG(list.st_mode)) return false;
  if (lstat(index_path, &index) == 0 && !S_ISREG(index.st_mode)) return false;
  nodelist_handle *handle = nodelist_openpaths(nodelist_path, index_path, 0);
  if (!handle) return true;
  nodelist_close(handle);
  return false;
}

// Says, once a run for each, which of the configured nodelists that `mask`
// reaches has a missing or stale index, so that the lookup passed it over,
// and what to do about it.  A nodelist named by -n is read without an
// index when it has none that is up to date, and needs no advice.
void advise_nvindex(lookup_run &run, const ftn_addr &mask) {
  if (run.lists.read_text) return;
  for (std::size_t i = 0; i < run.lists.lists.size(); ++i) {
    const nodelist_source &source = run.lists.lists[i];
    if (!ftn_samedomain(mask, source.mask) || !ftn_maskoverlap(mask, source.mask) ||
        !run.index_checked.insert(i).second) {
      continue;
    }
    if (needs_nvindex(run.lists, source)) {
      log_write("nodelist \"%s\" has no valid index and was not read: run nvindex",
                string_escape_text(source.name));
    }
  }
}

// The reminder for a pattern without a star, which can only match a
// whole field.
std::string star_hint(const char *pattern) {
  if (std::strchr(pattern, '*')) return "";
  return std::string(" (a pattern matches a whole name, location or sysop: try \"*") +
         string_escape_text(pattern) + "*\")";
}

// Looks one argument up.  Returns true when it found at least one system.
bool lookup(lookup_run &run, const char *text) {
  ftn_addr mask{};
  if (ftn_addrparse_exact(&mask, text, true) != 0) {
    log_write("cannot parse address \"%s\"", string_escape_text(text));
    return false;
  }
  const bool found = show(run, mask, text);
  advise_nvindex(run, mask);
  if (found) return true;
  if (run.asked.pattern) {
    log_write("%s: no system matches \"%s\"%s", string_escape_text(text),
              string_escape_text(run.asked.pattern), star_hint(run.asked.pattern).c_str());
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
  int read_error = 0;  // taken as the read failed: the lookups set errno too
  while (!std::ferror(stdout)) {
    errno = 0;
    if (getline(&line, &capacity, stdin) == -1) {
      if (std::ferror(stdin)) read_error = errno != 0 ? errno : EIO;
      break;
    }
    string_trimboth(line);
    if (*line && !lookup(run, line)) all = false;
  }
  if (read_error != 0) {
    log_write_error(read_error, "cannot read addresses from standard input");
    all = false;
  }
  std::free(line);
  return all;
}

// Searches every listed system for the pattern.  Returns true when one
// matched.
bool search_all(lookup_run &run) {
  const bool found = show(run, FTN_ANY_ADDRESS, nullptr);
  advise_nvindex(run, FTN_ANY_ADDRESS);
  if (found) return true;
  log_write("no system matches \"%s\"%s", string_escape_text(run.asked.pattern),
            star_hint(run.asked.pattern).c_str());
  return false;
}

// The usage text after a usage error, on standard error, where it cannot
// be taken for output.
void usage_error() { std::fputs(usage_text().c_str(), stderr); }

// Reads the options into `asked`, wherever they stand among the operands
// ("--" ends them; a lone "-" is an operand).  Returns false after a
// message or the usage text for a usage error, true otherwise (`help` set
// for -h).
bool parse_options(int argc, char **argv, request *asked, bool *help) {
  // getopt() is told to stop at the first operand; the loop takes the
  // operand and goes on.  The messages are this program's own, in the
  // form of all the others.
#ifdef __GLIBC__
  std::string options = "+:";
#else
  std::string options = ":";
#endif
  for (const nodeout_formrow &row : nodeout_forms) {
    if (row.option != '\0') options += row.option;
  }
  options += "HC:n:s:h";
  opterr = 0;
  std::string forms;  // the form options given, in order
  while (optind < argc) {
    const int before = optind;
    const int option = getopt(argc, argv, options.c_str());
    if (option == -1) {
      if (optind == before + 1 && std::strcmp(argv[before], "--") == 0) {
        for (int i = optind; i < argc; ++i) asked->operands.push_back(argv[i]);
        break;
      }
      if (optind >= argc) break;
      asked->operands.push_back(argv[optind++]);
      continue;
    }
    if (nodeout_formbyoption(option)) {
      if (forms.find(static_cast<char>(option)) == std::string::npos) {
        forms += static_cast<char>(option);
      }
      continue;
    }
    switch (option) {
      case 'H': asked->header = true; break;
      case 'C': asked->charset = optarg; break;
      case 'n': asked->nodelist = optarg; break;
      case 's': asked->pattern = optarg; break;
      case 'h': *help = true; return true;
      default:
        show_option_error(option, optopt);
        usage_error();
        return false;
    }
  }
  if (forms.size() > 1) {
    log_write("-%c and -%c exclude each other", forms[0], forms[1]);
    return false;
  }
  const nodeout_formrow &form = forms.empty() ? nodeout_forms.front() : *nodeout_formbyoption(forms[0]);
  if (asked->header && !form.header) {
    // The forms that take it.
    std::string with;
    for (const nodeout_formrow &row : nodeout_forms) {
      if (row.header) with += std::string(with.empty() ? "-" : " or -") + row.option;
    }
    log_write("-H goes with %s", with.c_str());
    return false;
  }
  if (asked->operands.empty() && !asked->pattern) {
    usage_error();
    return false;
  }
  asked->form = form.form;
  return true;
}

// Prepares the text conversions for the nodelists' character set: the
// output's, and the pattern's, matched by characters.  Returns 0; 1 after
// a message when the pattern holds a character that the nodelists' set
// lacks, so that it matches nothing; 2 after a message when the set is
// unknown.
int prepare_charset(lookup_run &run) {
  if (!run.asked.charset) return 0;
  if (nodeout_opencharset(&run.text, run.asked.form, run.asked.charset) != 0) return 2;
  if (!run.asked.pattern) return 0;
  const std::string pattern = nodelist_searchtext(run.asked.pattern);
  switch (run.by_characters.open(pattern, charset_locale(), run.asked.charset)) {
    case 0:
      return 0;
    case -1:
      log_write("pattern \"%s\" cannot be converted to %s: it matches nothing",
                string_escape_text(run.asked.pattern), string_escape_text(run.asked.charset));
      return 1;
    default:
      log_write("unknown character set \"%s\"", string_escape_text(run.asked.charset));
      return 2;
  }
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
    show_usage("nodelist lookup", "%s", usage_text().c_str());
    return kAllFound;
  }
  // A nodelist named on the command line is read without the configuration.
  if (!nodelist_toolset(run.asked.nodelist, nullptr, &run.lists)) return kCannotRun;
  if (const int unusable = prepare_charset(run); unusable != 0) {
    conf_deinit();
    return unusable == 1 ? kSomeMissing : kCannotRun;
  }
  const std::time_t now = std::time(nullptr);
  run.have_now = localtime_r(&now, &run.now) != nullptr;

  if (run.asked.header) run.output.note(nodeout_header(stdout));
  bool all = true;
  if (run.asked.operands.empty()) all = search_all(run);
  // Once the output is lost, nothing more is looked up.
  for (const char *operand : run.asked.operands) {
    if (std::ferror(stdout)) break;
    const bool found = std::strcmp(operand, "-") == 0 ? lookup_stdin(run) : lookup(run, operand);
    if (!found) all = false;
  }

  int status = all ? kAllFound : kSomeMissing;
  // The error told is that of the write that failed first, taken as it
  // failed: a call after it may have set errno to anything.
  if (const int lost = run.output.finish(); lost != 0) {
    log_write_error(lost, "cannot write to standard output");
    status = kCannotRun;
  }
  conf_deinit();
  if (debug_isopen()) debug_close();
  // A debug file that lost lines was said on standard error.
  if (log_failed()) status = kCannotRun;
  return status;
}
