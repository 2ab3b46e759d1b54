// nvzone: writes the configured nodelists as a DNS zone, an RFC 1035 master
// file in which every system reachable over the internet has its FTN
// address as a host name (f545.n5020.z2.DOMAIN), so that DNS servers such
// as NSD, Knot or BIND serve the nodelist.  The zone goes to standard output
// or replaces a file whole.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/dns_zone.h"
#include "norvel/logger.h"
#include "norvel/nodelist.h"
#include "norvel/nodelist_conf.h"
#include "norvel/nodelist_one.h"
#include "norvel/nodelist_walk.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

namespace {

// Exit statuses.
constexpr int kWritten = 0;
constexpr int kNothingListed = 1;  // no system found: the zone is not written
constexpr int kCannotRun = 2;      // usage error, unreadable configuration, output lost

constexpr char kUsage[] =
    "usage: nvzone -d domain --ns name[=address]... [-n nodelist] [-o file]\n"
    "              [--ttl seconds] [--serial number]\n"
    "\n"
    "options:\n"
    "  -d domain          the zone's domain: 2:5020/545 is f545.n5020.z2.domain\n"
    "  --ns name[=address]\n"
    "                     a name server of the zone, the first the primary; one\n"
    "                     inside the zone needs its address (IPv4 or IPv6)\n"
    "  -n nodelist        read this nodelist file instead of the configured\n"
    "                     nodelists, through its index when it is up to date\n"
    "  -o file            replace the file by the zone, instead of writing it to\n"
    "                     standard output\n"
    "  --ttl seconds      the TTL of every record (3600)\n"
    "  --serial number    the serial of the SOA (the nodelists' date as\n"
    "                     YYYYMMDD00)\n"
    "  -h, --help         show this help message\n"
    "\n";

// What the options asked for.
struct request {
  dnszone_config zone;
  bool serial_given = false;
  const char *nodelist = nullptr;  // -n: the one nodelist to read
  const char *output = nullptr;
};

void usage_error() { std::fputs(kUsage, stderr); }

// `text` as a decimal number of at most `most`, or nothing.
std::optional<std::uint32_t> number_of(const char *text, std::uint32_t most) {
  std::uint64_t value = 0;
  const char *end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, value);
  if (result.ec != std::errc() || result.ptr != end || *text == '\0' || value > most) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Reads the options into `asked`.  Returns false after a message or the
// usage text for a usage error, true otherwise (`help` set for -h).
bool parse_options(int argc, char **argv, request *asked, bool *help) {
  enum { kNs = 256, kTtl, kSerial };
  static const option kLong[] = {
      {"ns", required_argument, nullptr, kNs},
      {"ttl", required_argument, nullptr, kTtl},
      {"serial", required_argument, nullptr, kSerial},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  bool domain_given = false;
  for (int option; (option = getopt_long(argc, argv, ":d:n:o:h", kLong, nullptr)) != -1;) {
    switch (option) {
      case 'd':
        asked->zone.domain = optarg;
        domain_given = true;
        break;
      case 'n': asked->nodelist = optarg; break;
      case 'o': asked->output = optarg; break;
      case 'h': *help = true; return true;
      case kNs: {
        dnszone_server server;
        if (dnszone_parseserver(optarg, &server) != 0) return false;
        asked->zone.servers.push_back(std::move(server));
        break;
      }
      case kTtl: {
        const auto ttl = number_of(optarg, DNSZONE_TTL_MAX);
        if (!ttl) {
          log_write("TTL \"%s\" is no number of seconds from 0 to %lu", string_escape_text(optarg),
                    static_cast<unsigned long>(DNSZONE_TTL_MAX));
          return false;
        }
        asked->zone.ttl = *ttl;
        break;
      }
      case kSerial: {
        const auto serial = number_of(optarg, 4294967295u);
        if (!serial) {
          log_write("serial \"%s\" is no number from 0 to 4294967295", string_escape_text(optarg));
          return false;
        }
        asked->zone.serial = *serial;
        asked->serial_given = true;
        break;
      }
      case ':':
        if (optopt == 0 || optopt >= kNs) {  // a long option
          log_write("option '%s' requires an argument", string_escape_text(argv[optind - 1]));
        } else {
          log_write("option requires an argument -- '%c'", optopt);
        }
        usage_error();
        return false;
      default: {
        if (optopt == 0) {
          log_write("unrecognized option '%s'", string_escape_text(argv[optind - 1]));
        } else {
          const char text[2] = {static_cast<char>(optopt), '\0'};
          log_write("invalid option -- '%s'", string_escape_text(text));
        }
        usage_error();
        return false;
      }
    }
  }
  if (optind < argc) {
    log_write("unexpected argument \"%s\"", string_escape_text(argv[optind]));
    usage_error();
    return false;
  }
  if (!domain_given) {
    usage_error();
    return false;
  }
  return dnszone_check(&asked->zone) == 0;
}

// The serial of the nodelists of `lists` in use (each list that a walk
// reads): the newest date that their first lines name, else the newest
// day (UTC) on which one was modified, else today's.  The lists are only
// looked at: the walk that follows opens them again and reports what
// fails.
std::uint32_t lists_serial(const nodelist_set &lists) {
  const log_silence quiet;
  std::optional<std::uint32_t> named;
  std::time_t modified = 0;
  for (const nodelist_source &source : lists.lists) {
    std::string opened;
    nodelist_handle *handle = nodelist_opensource(lists, source, &opened);
    if (!handle) continue;
    char line[NODELIST_LINE_SIZE];
    if (nodelist_getstr(handle, 0, line, sizeof line) == 0) {
      if (const auto serial = dnszone_headerserial(line)) named = std::max(named.value_or(0), *serial);
    }
    nodelist_stamp stamp{};
    if (nodelist_getstamp(handle, &stamp) == 0) modified = std::max<std::time_t>(modified, stamp.mtime);
    nodelist_close(handle);
  }
  if (named) return *named;
  if (modified == 0) modified = std::time(nullptr);
  std::tm day{};
  if (!gmtime_r(&modified, &day)) return 0;
  return dnszone_dateserial(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}

// How one run went.
struct outcome {
  long systems = 0;  // visited by the walk
  long left_out = 0;
  int sink_error = 0;  // the errno of the write that failed, or 0
};

// Writes the zone of every configured system through `out`.  Returns 0
// when it was written whole, -1 when the sink failed (the caller reports
// it), -2 after a message when no system was found.
int write_zone(const request &asked, const nodelist_set &lists, const dnszone_writer::sink &out,
               outcome *result) {
  dnszone_writer writer(asked.zone, out);
  if (writer.begin() != 0) return -1;
  bool failed = false;
  const nodelist_systemvisitor add = [&](const node_record &node, const char *, bool,
                                        const node_linefields &line) {
    const node_endpoints endpoints = node_inet_fields(line.name, line.flags);
    failed = writer.add(node.address, endpoints) == dnszone_writer::added::failed;
    return !failed;
  };
  result->systems = nodelist_walk(lists, FTN_ANY_ADDRESS, add);
  result->left_out = writer.left_out();
  if (failed || writer.finish() != 0) return -1;
  if (result->systems == 0) {
    log_write("no system found in the nodelists; the zone is not written");
    return -2;
  }
  return 0;
}

// Writes the zone to standard output, or replaces the file named by -o.
// Returns the exit status.
int run(const request &asked, const nodelist_set &lists) {
  outcome result;
  const auto sink_to = [&result](int fd) {
    return [&result, fd](std::string_view text) {
      if (file_write_pieces(fd, &text, 1) == 0) return true;
      result.sink_error = errno;
      return false;
    };
  };
  int written = 0;
  if (asked.output) {
    const int replaced = file_replace_with(asked.output, [&](int fd) {
      written = write_zone(asked, lists, sink_to(fd), &result);
      // A failure that is no failed write was reported where it happened.
      if (written == -1 && result.sink_error == 0) return -2;
      errno = result.sink_error;
      return written;
    });
    if (replaced != 0 && written == 0) written = -1;  // the replacement itself failed
  } else {
    written = write_zone(asked, lists, sink_to(STDOUT_FILENO), &result);
    if (written == -1 && result.sink_error != 0) log_write_error(result.sink_error, "cannot write to standard output");
  }
  if (result.left_out > 0) {
    log_write("%ld %s left out of the zone: a host of %s cannot be written in it", result.left_out,
              result.left_out == 1 ? "system" : "systems", result.left_out == 1 ? "its" : "theirs");
  }
  return written == 0 ? kWritten : written == -2 ? kNothingListed : kCannotRun;
}

}  // namespace

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  // The messages belong to whoever runs it, from a terminal or from cron.
  log_tostderr("nvzone");

  request asked;
  bool help = false;
  if (!parse_options(argc, argv, &asked, &help)) return kCannotRun;
  if (help) {
    show_usage("nodelist DNS zone", "%s", kUsage);
    return kWritten;
  }
  // A nodelist named on the command line is read without the configuration.
  nodelist_set lists;
  if (!nodelist_toolset(asked.nodelist, nullptr, &lists)) return kCannotRun;
  if (!asked.serial_given) asked.zone.serial = lists_serial(lists);
  int status = run(asked, lists);
  conf_deinit();
  if (debug_isopen()) debug_close();
  if (log_failed()) status = kCannotRun;
  return status;
}
