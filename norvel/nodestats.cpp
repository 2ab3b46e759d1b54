// The statistics of a nodelist, taken in one pass over its text.
#include "norvel/nodestats.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <cinttypes>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "norvel/logger.h"
#include "norvel/node_inet.h"
#include "norvel/nodelist_flags.h"
#include "norvel/nodelist_index.h"
#include "norvel/nodeout.h"
#include "norvel/u_crc.h"
#include "norvel/u_file.h"
#include "norvel/u_ftn.h"
#include "norvel/u_output.h"
#include "norvel/u_string.h"
#include "norvel/u_worker.h"

#define NV_MODULE "norvel/nodestats"

namespace {

// The most names one count keeps apart; the names that first appear after
// them are counted together as kOtherNames, so that a list of ever new
// flag names cannot take memory without bound.
constexpr std::size_t kMaxNames = 10000;
constexpr const char *kOtherNames = "(others)";

// Counts systems per name (of a flag, a user flag or a protocol), each
// system once per name, through a table searched by the name's hash: a
// list has many flags a line and few names.
class name_counter {
 public:
  // Counts `name` for the system numbered `system`, unless it was counted
  // for that system already.
  void count(std::string_view name, long system) {
    if (used_ * 2 >= slots_.size()) grow();
    const std::uint64_t key = key_of(name);
    slot &s = find(name, key);
    if (!s.used) {
      if (names_ >= kMaxNames) {
        if (name != kOtherNames) count(kOtherNames, system);
        return;
      }
      s.used = true;
      s.name = name;
      s.key = key;
      ++used_;
      ++names_;
    }
    if (s.last == system) return;
    s.last = system;
    ++s.count;
  }

  // Adds the counts to `*into`.
  void add_to(std::map<std::string, long> *into) const {
    for (const slot &s : slots_) {
      if (s.used) (*into)[s.name] += s.count;
    }
  }

 private:
  struct slot {
    std::string name;
    std::uint64_t key = 0;  // key_of(name)
    long count = 0;
    long last = -1;  // the last system counted
    bool used = false;
  };

  // A name's first eight bytes and its length in one word: most flag
  // names are that short, and are then told apart by the word alone.
  static std::uint64_t key_of(std::string_view name) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data(), std::min<std::size_t>(name.size(), 7));
    return word ^ (std::uint64_t{name.size()} << 56);
  }

  slot &find(std::string_view name, std::uint64_t key) {
    const std::size_t mask = slots_.size() - 1;
    const auto hash = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 40);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const slot &s = slots_[i];
      if (!s.used || (s.key == key && (name.size() < 8 || s.name == name))) return slots_[i];
    }
  }

  void grow() {
    std::vector<slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (slot &s : old) {
      if (s.used) find(s.name, s.key) = std::move(s);
    }
  }

  std::vector<slot> slots_ = std::vector<slot>(64);
  std::size_t used_ = 0;
  std::size_t names_ = 0;
};

// A count kept for the last key asked, so that the many lines of one zone,
// region or net reach their count without a search of the map.
template <typename Key>
class cached_count {
 public:
  explicit cached_count(std::map<Key, long> *counts) : counts_(counts) {}

  void add(const Key &key, long count = 1) {
    if (!count_ || key != key_) {
      key_ = key;
      count_ = &(*counts_)[key];
    }
    *count_ += count;
  }

 private:
  std::map<Key, long> *counts_;
  Key key_{};
  long *count_ = nullptr;
};

// The date that a weekly list's first line names: the text after "for "
// and before " -- Day number" (";A FidoNet Nodelist for Friday, January 3,
// 1997 -- Day number 003 : 02616"), or "".
std::string header_date(std::string_view first) {
  const std::size_t day = first.rfind("Day number");
  if (day == std::string_view::npos) return "";
  std::string_view before = first.substr(0, day);
  while (!before.empty() && (before.back() == ' ' || before.back() == '-')) before.remove_suffix(1);
  const std::size_t for_at = before.rfind(" for ");
  if (for_at == std::string_view::npos) return "";
  return std::string(before.substr(for_at + 5));
}

// The user flag that a flag of "U" and letters glued together writes
// ("UISDNC" the flag ISDNC), or "".
std::string_view glued_user_flag(std::string_view name) {
  if (name.size() < 2 || name.front() != 'U') return {};
  for (const char c : name.substr(1)) {
    if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return {};
  }
  return name.substr(1);
}

// A line that moves the address context, or a run of ordinary, "Pvt",
// "Hold" and "Down" lines between two such lines, which all lie in the
// same zone, region and net (and are all points or all nodes).
struct context_event {
  enum class type : std::uint8_t { system, run, boss } what;
  int keyword;         // of a system: Zone, Region, Host, Hub or Point
  std::int32_t value;  // its number; of a run, the last line's
  long count;          // the systems of a run
  std::int32_t boss_zone, boss_net, boss_node;
};

// The count of one part of a list, read from `start` up to `end` on a
// thread of its own: everything that does not depend on the lines before
// the part, and the lines that move the address context, in order, for
// the counts that do.
class stats_part {
 public:
  // Reads the part and counts it.  A read error is kept in `error`.
  void read();
  // Adds the part's counts to `*stats`, and places its systems after the
  // parts before it in `*context`.
  void add_to(nodestats *stats, nodelist_context *context) const;

  std::FILE *stream = nullptr;
  const char *path = nullptr;
  long start = 0, end = LONG_MAX;
  bool first = false;  // the part holds the list's first line
  int error = 0;

 private:
  void add(const nodelist_scanline &line);
  bool add_flags(std::string_view flags);
  void add_endpoints(const nodelist_scanline &line);
  void end_run();

  nodestats counts_;  // what needs no context
  name_counter flags_, user_flags_, protocols_;
  std::vector<context_event> events_;
  long run_ = 0;  // the lines of the run not yet in events_
  std::int32_t run_last_ = 0;
};

void stats_part::read() {
  if (std::fseek(stream, start, SEEK_SET) != 0) {
    error = errno;
    return;
  }
  nodelist_lines lines(stream, path, start, nullptr);
  lines.limit(end, true);
  nodelist_scanline line;
  std::string_view piece;
  long number = first ? 1 : 2;
  while (lines.next(&piece, &line.offset)) {
    nodelist_readpiece(piece, &line);
    if (number == 1) nodestats_header(line.text, &counts_);
    number = 2;
    add(line);
  }
  end_run();
  error = lines.error();
}

void stats_part::end_run() {
  if (run_ == 0) return;
  events_.push_back({context_event::type::run, NL_KEYWORD_NODE, run_last_, run_, 0, 0, 0});
  run_ = 0;
}

void stats_part::add(const nodelist_scanline &line) {
  nodestats &stats = counts_;
  ++stats.lines;
  if (line.kind == nodelist_linekind::none) {
    // A "Boss" line names no system, but is counted with the keywords.
    if (line.keyword == NL_KEYWORD_BOSS) {
      ++stats.keywords[NL_KEYWORD_BOSS];
      end_run();
      events_.push_back({context_event::type::boss, NL_KEYWORD_BOSS, 0, 0, line.boss_zone, line.boss_net,
                         line.boss_node});
    } else {
      ++stats.comments;
    }
    return;
  }
  if (line.reason != nodelist_refusal::none) ++stats.refused[static_cast<std::size_t>(line.reason)];
  if (line.kind == nodelist_linekind::refused) return;

  ++stats.systems;
  ++stats.keywords[static_cast<std::size_t>(line.keyword)];
  switch (line.keyword) {
    case NL_KEYWORD_NODE:
    case NL_KEYWORD_PVT:
    case NL_KEYWORD_HOLD:
    case NL_KEYWORD_DOWN:
      ++run_;
      run_last_ = line.value;
      break;
    default:
      end_run();
      events_.push_back({context_event::type::system, line.keyword, line.value, 1, 0, 0, 0});
      break;
  }
  if (!line.parsed) return;
  if (add_flags(line.fields.flags)) add_endpoints(line);
}

// Counts the flags of a system.  Returns whether one is a protocol flag,
// without which the system has no endpoint.
bool stats_part::add_flags(std::string_view flags) {
  const long system = counts_.systems;
  bool user = false;  // after a "U" flag
  bool protocol = false;
  for (const std::string_view flag : nodelist_flags(flags)) {
    const std::string_view name = nodelist_flagname(flag);
    if (name.empty()) continue;
    protocol = protocol || node_inet_isprotocol(name);
    if (name == "U") {
      flags_.count(name, system);
      user = true;
    } else if (user) {
      user_flags_.count(name, system);
    } else if (const std::string_view glued = glued_user_flag(name); !glued.empty()) {
      flags_.count("U", system);
      user_flags_.count(glued, system);
    } else {
      flags_.count(name, system);
    }
  }
  return protocol;
}

// The endpoints come from the line's whole fields; a piece of a longer
// line may have its last flag cut.
void stats_part::add_endpoints(const nodelist_scanline &line) {
  const std::string_view flags = line.cut ? node_inet_wholeflags(line.fields.flags) : line.fields.flags;
  const node_endpoints endpoints = node_inet_fields(line.fields.name, flags);
  if (endpoints.count == 0) return;
  ++counts_.internet;
  for (const node_endpoint &endpoint : endpoints) protocols_.count(endpoint.protocol, counts_.systems);
}

void stats_part::add_to(nodestats *stats, nodelist_context *context) const {
  const nodestats &own = counts_;
  if (first) {
    stats->first_line = own.first_line;
    stats->date = own.date;
    stats->day = own.day;
    stats->crc = own.crc;
  }
  stats->lines += own.lines;
  stats->comments += own.comments;
  stats->systems += own.systems;
  stats->internet += own.internet;
  for (std::size_t i = 0; i < own.keywords.size(); ++i) stats->keywords[i] += own.keywords[i];
  for (std::size_t i = 0; i < own.refused.size(); ++i) stats->refused[i] += own.refused[i];
  flags_.add_to(&stats->flags);
  user_flags_.add_to(&stats->user_flags);
  protocols_.add_to(&stats->protocols);

  // The counts by address, the lines placed in order.
  cached_count<std::int32_t> zones(&stats->zones);
  cached_count<nodestats_pair> regions(&stats->regions);
  cached_count<nodestats_pair> nets(&stats->nets);
  for (const context_event &event : events_) {
    if (event.what == context_event::type::boss) {
      context->place_boss(event.boss_zone, event.boss_net, event.boss_node);
      continue;
    }
    const nodelist_address at = context->place_system(event.keyword, event.value);
    zones.add(at.zone, event.count);
    if (at.region != 0) regions.add({at.zone, at.region}, event.count);
    nets.add({at.zone, at.net}, event.count);
    if (at.is_point) {
      stats->points += event.count;
      stats->bosses[{at.boss_zone, at.boss_net, at.boss_node}] += event.count;
    }
  }
}

// A list is read in parts of about this many bytes, on up to this many
// threads at once; each part's lines that move the context are kept until
// the parts before it are counted, so that the memory a list takes stays
// the same however long it is.
constexpr long kPartSize = 4L << 20;
constexpr long kMostWorkers = 8;

// The processors this process may run on.
long processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// The offset of the first line that begins after `at` in `fd`, within a
// block's reach, or -1.
long line_start_after(int fd, long at) {
  char block[64 * 1024];
  const ssize_t got = pread(fd, block, sizeof block, at);
  if (got <= 0) return -1;
  const void *lf = std::memchr(block, '\n', static_cast<std::size_t>(got));
  if (!lf) return -1;
  return at + 1 + static_cast<long>(static_cast<const char *>(lf) - block);
}

// Where the parts of the `size` bytes of `fd` from `offset` on begin: at
// `offset`, then at the first line start after every further kPartSize
// bytes.
std::vector<long> part_starts(int fd, long offset, long size) {
  std::vector<long> starts{offset};
  for (long at = offset + kPartSize; at < size; at += kPartSize) {
    const long start = line_start_after(fd, at);
    if (start > starts.back() && start < size) starts.push_back(start);
  }
  return starts;
}

struct stream_closer {
  void operator()(std::FILE *stream) const { file_close(stream); }
};

// The parts of a list as the workers take them, one after another, each
// part as soon as a worker is free; the parts read are counted in order,
// and no worker reads more than `window` parts ahead of the counting.
struct part_queue {
  std::vector<std::unique_ptr<stats_part>> parts;
  std::vector<std::FILE *> streams;  // a worker's own
  std::size_t window = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next part to read
  std::size_t counted = 0;  // the parts counted
  std::vector<bool> read;   // by part
};

// A worker's job: reads parts through the worker's stream while any are
// left.
void read_parts(void *queue, std::size_t worker) {
  auto &q = *static_cast<part_queue *>(queue);
  std::unique_lock<std::mutex> lock(q.mutex);
  for (;;) {
    q.changed.wait(lock, [&q] { return q.next == q.parts.size() || q.next < q.counted + q.window; });
    if (q.next == q.parts.size()) return;
    const std::size_t i = q.next++;
    lock.unlock();
    q.parts[i]->stream = q.streams[worker];
    q.parts[i]->read();
    lock.lock();
    q.read[i] = true;
    q.changed.notify_all();
  }
}

// ---- the report ------------------------------------------------------------

constexpr int kNameColumn = 24;

void write_heading(output_stream &out, const char *heading) { out.printf("\n%s\n", heading); }

void write_row(output_stream &out, const std::string &name, long count) {
  out.printf("  %-*s %8ld\n", kNameColumn, name.c_str(), count);
}

std::string zone_net(const nodestats_pair &key) {
  return std::to_string(key.first) + ":" + std::to_string(key.second);
}

std::string boss_text(const nodestats_boss &boss) {
  return std::to_string(boss[0]) + ":" + std::to_string(boss[1]) + "/" + std::to_string(boss[2]);
}

// The share `part` of `whole` in percent, with one decimal.
std::string percent(long part, long whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

// A section of names and counts; nothing when `counts` is empty.
template <typename Map, typename Name>
void write_section(output_stream &out, const char *heading, const Map &counts, Name name) {
  if (counts.empty()) return;
  write_heading(out, heading);
  for (const auto &[key, count] : counts) write_row(out, name(key), count);
}

// The list's name as a report shows it.
std::string shown_name(const nodestats &stats) { return string_escape_text(stats.name.c_str()); }

}  // namespace

const char *nodestats_keywordname(int code) {
  if (code == NL_KEYWORD_NODE) return "node";
  const char *name = nodelist_keywordname(code);
  return name ? name : "unknown";
}

std::string nodestats_daytext(int day) {
  char text[32];
  std::snprintf(text, sizeof text, "day %03d", day);
  return text;
}

void nodestats_header(std::string_view first, nodestats *stats) {
  stats->first_line = first;
  int day = 0;
  unsigned crc = 0;
  if (crc_parseheader(first, &day, &crc) != 0) return;
  stats->day = day;
  stats->crc = crc;
  stats->date = header_date(first);
}

int nodestats_read(std::FILE *stream, const char *path, long offset, nodestats *stats, const ftn_addr *start) {
  NV_ASSERT(stream != nullptr && path != nullptr && stats != nullptr);
  *stats = nodestats{};
  stats->name = file_basename(path);
  struct stat status {};
  const int fd = fileno(stream);
  const long size = fstat(fd, &status) == 0 ? static_cast<long>(status.st_size) : 0;
  const std::vector<long> starts = part_starts(fd, offset, size);

  part_queue queue;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    auto part = std::make_unique<stats_part>();
    part->path = path;
    part->start = starts[i];
    part->end = i + 1 < starts.size() ? starts[i + 1] : LONG_MAX;
    part->first = i == 0;
    queue.parts.push_back(std::move(part));
  }
  queue.read.assign(starts.size(), false);

  // A stream of the same file for each worker: `stream` for the first.
  // Where a worker has no thread of its own, the parts are read here.
  std::vector<std::unique_ptr<std::FILE, stream_closer>> own;
  std::vector<std::unique_ptr<background_worker>> workers;
  const auto wanted = static_cast<std::size_t>(std::min(kMostWorkers, processors()));
  queue.streams.push_back(stream);
  while (queue.streams.size() < std::min(wanted, starts.size())) {
    std::unique_ptr<std::FILE, stream_closer> more(file_open(path, "r"));
    struct stat same {};
    if (!more || fstat(fileno(more.get()), &same) != 0 || same.st_dev != status.st_dev ||
        same.st_ino != status.st_ino) {
      break;
    }
    queue.streams.push_back(more.get());
    own.push_back(std::move(more));
  }
  queue.window = 2 * queue.streams.size();
  if (queue.streams.size() > 1) {
    for (std::size_t i = 0; i < queue.streams.size(); ++i) {
      workers.push_back(std::make_unique<background_worker>());
      if (!workers.back()->threaded()) {
        workers.clear();
        break;
      }
      (void)workers.back()->post(read_parts, &queue, i);
    }
  }

  // The parts counted in order, each as soon as it is read.
  nodelist_context context = start ? nodelist_context(start->zone, start->net, start->node, start->point)
                                   : nodelist_context();
  int error = 0;
  for (std::size_t i = 0; i < queue.parts.size(); ++i) {
    if (workers.empty()) {
      queue.parts[i]->stream = stream;
      queue.parts[i]->read();
    } else {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.changed.wait(lock, [&queue, i] { return queue.read[i]; });
    }
    if (error == 0) error = queue.parts[i]->error;
    if (error == 0) queue.parts[i]->add_to(stats, &context);
    queue.parts[i].reset();
    const std::lock_guard<std::mutex> lock(queue.mutex);
    queue.counted = i + 1;
    queue.changed.notify_all();
  }
  workers.clear();
  if (error != 0) {
    log_write_error(error, "cannot read nodelist \"%s\"", string_escape_text(path));
    *stats = nodestats{};
    return -1;
  }
  return 0;
}

int nodestats_readfile(const char *path, nodestats *stats, const ftn_addr *start) {
  NV_ASSERT(path != nullptr && stats != nullptr);
  std::FILE *stream = nodelist_opentext(path);
  if (!stream) return -1;
  const int rc = nodestats_read(stream, path, 0, stats, start);
  file_close(stream);
  return rc;
}

int nodestats_write(std::FILE *stream, const nodestats &stats, charset_converter *text) {
  output_stream out(stream);
  const auto field = [text](std::string_view value) {
    return nodeout_text(value, nodeout_form::line, text);
  };
  std::string title = shown_name(stats);
  if (!stats.date.empty()) title += ": " + field(stats.date);
  if (stats.day >= 0) title += ", " + nodestats_daytext(stats.day);
  out.printf("%s\n", title.c_str());
  write_row(out, "lines", stats.lines);
  write_row(out, "comments", stats.comments);
  write_row(out, "systems", stats.systems);
  if (stats.points > 0) write_row(out, "points", stats.points);

  write_heading(out, "Keywords");
  for (std::size_t code = 0; code < stats.keywords.size(); ++code) {
    const bool always = code <= NL_KEYWORD_DOWN;
    if (always || stats.keywords[code] > 0) {
      write_row(out, nodestats_keywordname(static_cast<int>(code)), stats.keywords[code]);
    }
  }
  write_section(out, "Zones", stats.zones, [](std::int32_t zone) { return std::to_string(zone); });
  write_section(out, "Regions", stats.regions, zone_net);
  write_section(out, "Nets", stats.nets, zone_net);
  write_section(out, "Points per boss", stats.bosses, boss_text);

  write_heading(out, "Internet");
  out.printf("  %-*s %8ld  %s\n", kNameColumn, "systems", stats.internet,
               percent(stats.internet, stats.systems).c_str());
  for (const auto &[protocol, count] : stats.protocols) write_row(out, protocol, count);
  write_section(out, "Flags", stats.flags, field);
  write_section(out, "User flags", stats.user_flags, field);

  bool any_refused = false;
  for (std::size_t i = 1; i < stats.refused.size(); ++i) any_refused |= stats.refused[i] > 0;
  if (any_refused) {
    write_heading(out, "Lines that do not parse");
    for (std::size_t i = 1; i < stats.refused.size(); ++i) {
      if (stats.refused[i] > 0) {
        write_row(out, nodelist_refusalname(static_cast<nodelist_refusal>(i)), stats.refused[i]);
      }
    }
  }
  return out.error();
}

namespace {

nlohmann::ordered_json stats_object(const nodestats &stats, charset_converter *text) {
  const auto field = [text](std::string_view value) {
    return nodeout_text(value, nodeout_form::json, text);
  };
  using json = nlohmann::ordered_json;
  json object;
  object["nodelist"] = charset_utf8_or_cp437(stats.name);
  object["first_line"] = field(stats.first_line);
  object["date"] = stats.date.empty() ? json(nullptr) : json(field(stats.date));
  object["day"] = stats.day < 0 ? json(nullptr) : json(stats.day);
  object["crc"] = stats.crc < 0 ? json(nullptr) : json(stats.crc);
  object["lines"] = stats.lines;
  object["comments"] = stats.comments;
  object["systems"] = stats.systems;
  object["points"] = stats.points;
  json keywords = json::object();
  for (std::size_t code = 1; code < stats.keywords.size(); ++code) {
    keywords[nodestats_keywordname(static_cast<int>(code))] = stats.keywords[code];
  }
  keywords["node"] = stats.keywords[NL_KEYWORD_NODE];
  object["keywords"] = keywords;
  json zones = json::array();
  for (const auto &[zone, count] : stats.zones) zones.push_back({{"zone", zone}, {"systems", count}});
  object["zones"] = zones;
  json regions = json::array();
  for (const auto &[key, count] : stats.regions) {
    regions.push_back({{"zone", key.first}, {"region", key.second}, {"systems", count}});
  }
  object["regions"] = regions;
  json nets = json::array();
  for (const auto &[key, count] : stats.nets) {
    nets.push_back({{"zone", key.first}, {"net", key.second}, {"systems", count}});
  }
  object["nets"] = nets;
  json bosses = json::array();
  for (const auto &[boss, count] : stats.bosses) bosses.push_back({{"boss", boss_text(boss)}, {"points", count}});
  object["bosses"] = bosses;
  const auto names = [&field](const std::map<std::string, long> &counts) {
    json map = json::object();
    for (const auto &[name, count] : counts) map[field(name)] = count;
    return map;
  };
  object["flags"] = names(stats.flags);
  object["user_flags"] = names(stats.user_flags);
  object["internet"] = {{"systems", stats.internet}, {"protocols", names(stats.protocols)}};
  json refused = json::object();
  for (std::size_t i = 1; i < stats.refused.size(); ++i) {
    if (stats.refused[i] > 0) refused[nodelist_refusalname(static_cast<nodelist_refusal>(i))] = stats.refused[i];
  }
  object["refused"] = refused;
  return object;
}

// The sort key of a week: year, month and day of its date, or -1.
long date_key(const nodestats &stats) {
  static constexpr const char *kMonths[] = {"January", "February", "March",     "April",
                                            "May",     "June",     "July",      "August",
                                            "September", "October", "November", "December"};
  const std::string &date = stats.date;
  for (std::size_t m = 0; m < 12; ++m) {
    const std::size_t at = date.find(kMonths[m]);
    if (at == std::string::npos) continue;
    int day = 0, year = 0;
    if (std::sscanf(date.c_str() + at + std::strlen(kMonths[m]), " %d, %d", &day, &year) != 2) return -1;
    if (day < 1 || day > 31 || year < 0 || year > 99999) return -1;
    return (static_cast<long>(year) * 100 + static_cast<long>(m) + 1) * 100 + day;
  }
  return -1;
}

}  // namespace

std::string nodestats_json(const nodestats &stats, charset_converter *text) {
  return stats_object(stats, text).dump();
}

std::string nodestats_trendjson(const std::vector<nodestats> &weeks, charset_converter *text) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const nodestats &week : weeks) array.push_back(stats_object(week, text));
  return array.dump();
}

void nodestats_sortweeks(std::vector<nodestats> *weeks) {
  std::stable_sort(weeks->begin(), weeks->end(), [](const nodestats &a, const nodestats &b) {
    const long ka = date_key(a), kb = date_key(b);
    if (ka < 0 || kb < 0) return ka >= 0 && kb < 0;
    return ka < kb;
  });
}

int nodestats_writetrend(std::FILE *stream, const std::vector<nodestats> &weeks) {
  output_stream out(stream);
  std::vector<std::string> heads;
  std::size_t width = 10;
  for (const nodestats &week : weeks) {
    heads.push_back(week.day >= 0 ? nodestats_daytext(week.day) : shown_name(week));
    width = std::max(width, heads.back().size() + 1);
  }
  const auto row = [&](const std::string &name, const std::vector<std::string> &cells) {
    std::string line = "  " + name;
    line.resize(std::max<std::size_t>(line.size(), kNameColumn), ' ');
    for (const std::string &cell : cells) {
      line += std::string(width > cell.size() ? width - cell.size() : 1, ' ') + cell;
    }
    out.printf("%s\n", line.c_str());
  };
  const auto counts = [&](const std::string &name, auto count_of) {
    std::vector<std::string> cells;
    for (const nodestats &week : weeks) cells.push_back(std::to_string(count_of(week)));
    row(name, cells);
  };
  row("", heads);
  counts("systems", [](const nodestats &w) { return w.systems; });
  std::map<std::int32_t, bool> zones;
  for (const nodestats &week : weeks) {
    for (const auto &entry : week.zones) zones[entry.first] = true;
  }
  for (const auto &entry : zones) {
    const std::int32_t zone = entry.first;
    counts("zone " + std::to_string(zone), [zone](const nodestats &w) {
      const auto found = w.zones.find(zone);
      return found == w.zones.end() ? 0L : found->second;
    });
  }
  counts("Down", [](const nodestats &w) { return w.keywords[NL_KEYWORD_DOWN]; });
  counts("Hold", [](const nodestats &w) { return w.keywords[NL_KEYWORD_HOLD]; });
  counts("internet", [](const nodestats &w) { return w.internet; });
  std::vector<std::string> shares;
  for (const nodestats &week : weeks) shares.push_back(percent(week.internet, week.systems));
  row("internet share", shares);
  return out.error();
}
