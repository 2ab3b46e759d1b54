// nvindex: the nodelist compiler.  For every nodelist that the configuration
// names it confirms the index beside it, or compiles the index anew when it
// is missing, stale or forced (-f).
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/logger.h"
#include "norvel/nodelist_choice.h"
#include "norvel/nodelist_compile.h"
#include "norvel/nodelist_conf.h"
#include "norvel/nodelist_index.h"
#include "norvel/nodelist_name.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

#define NV_MODULE "nvutil/nvindex"

namespace {

// Exit statuses.
constexpr int kSuccess = 0;
constexpr int kCannotRun = 1;      // usage error, unreadable configuration, no log
constexpr int kSomeNotIndexed = 2; // a nodelist was neither confirmed nor rebuilt

// What became of one configured nodelist.  Only the first two leave an index
// that the mailer can trust; anything else that goes wrong on the way (its
// message is in the log) leaves it failed.
enum class outcome { up_to_date, rebuilt, failed };

// What is known of a list's index before it is opened: nothing, that it is
// current, or that it is not (its message written).
enum class known { nothing, current, stale };

// Confirms the index of the nodelist `name`, or rebuilds it when it is
// missing, stale or `force` is set.  Adds the records of a compilation to
// `*total`.  A nodelist that a wildcard name `matched` is never read
// through a symbolic link.  No index is written over a nodelist of
// `configured`.
outcome index_file(const nodelist_set &configured, const char *name, const ftn_addr &mask,
                   bool force, bool matched, known index, long *total) {
  const char *directory = configured.directory;
  const auto open = [&](const char *path, const char *index_path, int mode) {
    return matched ? nodelist_openmatch(path, index_path, mode, &configured)
                   : nodelist_openpaths(path, index_path, mode, &configured);
  };
  char nodelist_path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  // The paths are built once for both opens; a nodelist whose paths
  // cannot be built is refused with one message.
  if (nodelist_makepaths(directory, name, nodelist_path, index_path) != 0) return outcome::failed;
  nodelist_removeunfinished(nodelist_path);
  if (!matched) {
    if (const char *kind = nodelist_archivekind(nodelist_path)) {
      log_alert("nodelist \"%s\" is a %s archive: the weekly step unpacks it", string_escape_text(name), kind);
      return outcome::failed;
    }
  }

  if (!force && index != known::stale) {
    nodelist_handle *handle = index == known::current ? nullptr : open(nodelist_path, index_path, 0);
    if (handle) nodelist_close(handle);
    if (handle || index == known::current) {
      log_write("nodelist \"%s\" is up to date", string_escape_text(name));
      return outcome::up_to_date;
    }
  }
  log_write("rebuilding index for nodelist \"%s\"", string_escape_text(name));
  nodelist_handle *handle = open(nodelist_path, index_path, 1);
  if (!handle) return outcome::failed;
  // The new index takes the old one's place as the handle is closed, only
  // when it is complete; a failed build leaves the old index as it was.
  const long count = nodelist_makeindex(handle, &mask);
  const bool closed = nodelist_close(handle) == 0;
  if (count > 0) *total += count;
  return count >= 0 && closed ? outcome::rebuilt : outcome::failed;
}

// What a run found besides the lists it could not index.
struct trouble {
  long said = 0;       // lists that were said on standard error as well
  long unchecked = 0;  // lists indexed although they fail their CRC (said)
};

// Indexes the nodelist that a `nodelist` value names: its file, or of a
// wildcard name the list in use (nodelist_choose()); once that has a valid
// index, the indexes of the other matches are removed, so that the
// lookups, which read the newest list with a valid index, follow it.
outcome index_nodelist(const nodelist_set &configured, const nodelist_source &nodelist,
                       bool force, long *total, trouble *trouble) {
  const char *directory = configured.directory;
  std::vector<std::string> names;
  if (nodelist_matches(directory, nodelist.name, &names) != 0) return outcome::failed;
  if (!nodelist_iswildcard(nodelist.name)) {
    return index_file(configured, names.front().c_str(), nodelist.mask, force, false,
                      known::nothing, total);
  }
  // An index that is current was written by a compilation that checked
  // the list's CRC: the choice need not take it again.
  std::set<std::string> current, stale;
  const auto trusted = [&](const std::string &name, const char *path, const char *index_path) {
    struct stat status {};
    if (force || lstat(index_path, &status) != 0) return false;
    nodelist_handle *handle = nodelist_openmatch(path, index_path, 0);
    (handle ? current : stale).insert(name);
    if (handle) nodelist_close(handle);
    return handle != nullptr;
  };
  std::vector<std::string> packed;
  nodelist_choice choice;
  if (nodelist_packedmatches(directory, nodelist.name, &packed) != 0 ||
      nodelist_choose(directory, names, packed, trusted, true, &choice) != 0) {
    return outcome::failed;
  }
  const std::string &use = names[choice.in_use];
  const known index = current.contains(use) ? known::current : stale.contains(use) ? known::stale : known::nothing;
  const outcome result =
      index_file(configured, use.c_str(), nodelist.mask, force, true, index, total);
  if (choice.said) ++trouble->said;
  if (result == outcome::failed) return result;
  if (choice.none_checks && result == outcome::rebuilt) {
    log_alert("nodelist \"%s\" fails its CRC and no other match checks; it is indexed as it is",
              string_escape_text(use.c_str()));
    ++trouble->unchecked;
  }
  // The matches are newest first by file time: those before the list in
  // use were passed over.
  bool passed_over = true;
  for (const std::string &other : names) {
    if (other == use) {
      passed_over = false;
      continue;
    }
    (void)nodelist_removeindex(configured, other.c_str(), passed_over);
  }
  return result;
}

// Prints the banner and the usage text.
void usage() {
  show_usage("nodelist compiler",
             "usage: nvindex [-fh]\n"
             "\n"
             "options:\n"
             "  -f                force nodelist compiling\n"
             "  -h                show this help message\n"
             "\n"
             "exit status:\n"
             "  0                 every nodelist is indexed and up to date\n"
             "  1                 usage error, unreadable configuration or no log\n"
             "  2                 some nodelist could not be indexed, or a weekly list was\n"
             "                    passed over (see the log)\n"
             "\n"
             "files:\n"
             "  %s\n"
             "                    configuration, unless NVCONFIG names another\n"
             "  %s\n"
             "                    log, unless the configuration names another\n"
             "  %s\n"
             "                    debug output, unless the configuration names another\n"
             "\n",
             NV_DEFAULT_CONFIG_FILE, NV_DEFAULT_LOG_FILE, NV_DEFAULT_DEBUG_FILE);
}

}  // namespace

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  // A file-size limit then makes a write fail with EFBIG, which fails that
  // one nodelist, instead of ending the whole run.
  std::signal(SIGXFSZ, SIG_IGN);

  // Options are taken in the order given and the first operand ends them,
  // also where getopt() would otherwise move operands behind the options.
#ifdef __GLIBC__
  constexpr char kOptions[] = "+hf";
#else
  constexpr char kOptions[] = "hf";
#endif
  bool force = false;
  for (int option; (option = getopt(argc, argv, kOptions)) != -1;) {
    if (option == 'f') {
      force = true;
      continue;
    }
    usage();
    return option == 'h' ? kSuccess : kCannotRun;
  }

  if (conf_readconf(conf_getconfigpath(), 0) != 0) return kCannotRun;
  if (log_open(conf_get_logname(1), nullptr, nullptr) != 0) {
    log_write("can't continue without logging");
    return kCannotRun;
  }
  // What the log and standard error both get reads as the program's own.
  log_setstderrname("nvindex");
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  // The rate comes from the time measured finer than the second it shows.
  const auto start = std::chrono::steady_clock::now();

  const nodelist_set configured = nodelist_configured();
  long total = 0;
  long nodelists = 0;
  long failed = 0;
  trouble trouble;
  for (const nodelist_source &source : configured.lists) {
    ++nodelists;
    if (index_nodelist(configured, source, force, &total, &trouble) == outcome::failed) ++failed;
  }

  if (total > 0) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double seconds = elapsed.count();
    const long rate = seconds > 0 ? static_cast<long>(static_cast<double>(total) / seconds) : total;
    log_write("processed %ld nodes in %ld second(s) (%ld node/sec)", total,
              static_cast<long>(seconds), rate);
  }

  conf_deinit();
  if (log_isopen()) log_close();
  if (debug_isopen()) debug_close();
  // A log that lost lines was said on standard error when it happened, and
  // so was a list passed over.
  if (failed == 0) {
    return log_failed() || trouble.said > 0 || trouble.unchecked > 0 ? kSomeNotIndexed : kSuccess;
  }
  std::fprintf(stderr, "nvindex: %ld of %ld nodelists could not be indexed; see %s\n", failed,
               nodelists, string_escape_text(log_getname()));
  return kSomeNotIndexed;
}
