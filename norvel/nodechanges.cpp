// The changes between two nodelists, by address.
#include "norvel/nodechanges.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string_view>

#include "norvel/logger.h"
#include "norvel/nodelist_index.h"
#include "norvel/nodelist_scan.h"
#include "norvel/nodelist_text.h"
#include "norvel/nodeout.h"
#include "norvel/u_file.h"
#include "norvel/u_output.h"
#include "norvel/u_string.h"
#include "norvel/u_worker.h"

#define NV_MODULE "norvel/nodechanges"

namespace {

constexpr std::array<const char *, 3> kKindNames = {"added", "removed", "changed"};
constexpr std::array<const char *, NODECHANGE_FIELDS> kFieldNames = {
    "keyword", "name", "location", "sysop", "phone", "speed", "flags"};
static_assert(static_cast<std::size_t>(nodechange_field::flags) + 1 == kFieldNames.size());
static_assert(static_cast<std::size_t>(nodechange_kind::changed) + 1 == kKindNames.size());

// A system's address as one number that sorts as the addresses do: each
// component is 0 to 32767.
using address_key = std::uint64_t;

address_key key_of(const nodelist_scanline &line) {
  const auto part = [](std::int32_t value) { return static_cast<std::uint64_t>(value) & 0xffff; };
  const nodelist_address &at = line.address;
  return part(at.zone) << 48 | part(at.net) << 32 | part(at.node) << 16 | part(at.point);
}

std::int32_t zone_of(address_key key) { return static_cast<std::int32_t>(key >> 48); }

// A system of a list: its address and the offset of its line.
struct listed_system {
  address_key key;
  long offset;
};

// A change: its address and the offsets of its lines in the two lists
// (-1 where it has none).
struct change_entry {
  address_key key;
  long old_offset;
  long new_offset;
};

struct stream_closer {
  void operator()(std::FILE *stream) const { file_close(stream); }
};
using stream_ptr = std::unique_ptr<std::FILE, stream_closer>;

// One of the two lists, open from the comparison on.
struct open_list {
  std::string path;
  stream_ptr stream;
  struct stat status {};  // at the comparison
  nodestats header;
};

// Whether two lines of the same system say the same: the same keyword
// and fields after the number (a line without flags and one that ends in
// an empty flags field say the same).
bool same_line(std::string_view a, std::string_view b) {
  if (a == b) return true;
  nodelist_fields fa, fb;
  (void)nodelist_splitfields(a, &fa);
  (void)nodelist_splitfields(b, &fb);
  return fa.keyword == fb.keyword && fa.name == fb.name && fa.location == fb.location &&
         fa.sysop == fb.sysop && fa.phone == fb.phone && fa.speed == fb.speed && fa.flags == fb.flags;
}

// A system's line as a change shows it.
nodechange_system system_of(std::string_view text) {
  nodelist_fields fields;
  (void)nodelist_splitfields(text, &fields);
  nodechange_system system;
  const int code = nodelist_findkeyword(fields.keyword);
  system.fields = {code == NL_KEYWORD_UNKNOWN ? std::string(fields.keyword) : nodestats_keywordname(code),
                   std::string(fields.name),
                   std::string(fields.location),
                   std::string(fields.sysop),
                   std::string(fields.phone),
                   std::string(fields.speed),
                   std::string(fields.flags)};
  return system;
}

// Whether the list's file is still the one compared: same file, size and
// modification time.  False after a message when not.
bool unchanged(const open_list &list) {
  struct stat now {};
  if (fstat(fileno(list.stream.get()), &now) != 0) {
    log_write_errno("cannot read nodelist \"%s\"", string_escape_text(list.path.c_str()));
    return false;
  }
  const bool same = now.st_dev == list.status.st_dev && now.st_ino == list.status.st_ino &&
                    now.st_size == list.status.st_size &&
                    now.st_mtim.tv_sec == list.status.st_mtim.tv_sec &&
                    now.st_mtim.tv_nsec == list.status.st_mtim.tv_nsec;
  if (!same) log_write("nodelist \"%s\" changed while it was read", string_escape_text(list.path.c_str()));
  return same;
}

// Opens `path` into `*list`.  False after a message.
bool open_into(const char *path, open_list *list) {
  list->path = path;
  list->stream.reset(nodelist_opentext(path));
  if (!list->stream) return false;
  if (fstat(fileno(list->stream.get()), &list->status) != 0) {
    log_write_errno("cannot read nodelist \"%s\"", string_escape_text(path));
    return false;
  }
  list->header.name = file_basename(path);
  return true;
}

// The reading of one list's systems, in its order, on a thread of its
// own: a read error is kept for the thread that reports it.
struct systems_read {
  open_list *list;
  std::vector<listed_system> systems;
  int error = 0;
};

void read_systems(void *job, std::size_t) {
  auto &read = *static_cast<systems_read *>(job);
  nodelist_lines lines(read.list->stream.get(), read.list->path.c_str(), 0, nullptr);
  lines.limit(LONG_MAX, true);
  nodelist_context context;
  nodelist_scanline line;
  std::string_view piece;
  bool first = true;
  while (lines.next(&piece, &line.offset)) {
    nodelist_readpiece(piece, &line, false);
    context.place(&line);
    if (first) nodestats_header(line.text, &read.list->header);
    first = false;
    if (line.kind == nodelist_linekind::system) read.systems.push_back({key_of(line), line.offset});
  }
  read.error = lines.error();
}

// The changes read in blocks of this many, their lines read in file order.
constexpr std::size_t kVisitBlock = 4096;

}  // namespace

const char *nodechange_kindname(nodechange_kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

const char *nodechange_fieldname(nodechange_field field) {
  return kFieldNames[static_cast<std::size_t>(field)];
}

std::string nodechange::address() const {
  std::string text = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  if (point != 0) text += "." + std::to_string(point);
  return text;
}

struct nodechanges::state {
  open_list old_list, new_list;
  std::array<std::vector<change_entry>, 3> changes;  // by kind
  nodechange_counts total;
  std::map<std::int32_t, nodechange_counts> zones;

  bool pair(const std::vector<listed_system> &systems, const std::vector<listed_system> &new_systems);
  bool read_lines(const open_list &list, std::vector<std::pair<long, std::string *>> *wanted) const;
};

// Pairs the systems of the new list with the old list's and compares the
// lines of each pair.  The lists of two weeks hold their systems mostly in
// the same order, so the old system after the last one paired is tried
// first; the others are found through the old systems sorted by address.
bool nodechanges::state::pair(const std::vector<listed_system> &systems,
                              const std::vector<listed_system> &new_systems) {
  std::vector<std::uint32_t> by_address(systems.size());
  std::iota(by_address.begin(), by_address.end(), 0U);
  std::stable_sort(by_address.begin(), by_address.end(),
                   [&systems](std::uint32_t a, std::uint32_t b) { return systems[a].key < systems[b].key; });
  // Where each old system stands in that order.  The lines of an address
  // are paired in order, so its paired ones always come first there: the
  // system after the last one paired is the address's next only when the
  // one before it in that order is paired or another address's.
  std::vector<std::uint32_t> rank(systems.size());
  for (std::uint32_t r = 0; r < by_address.size(); ++r) rank[by_address[r]] = r;
  std::vector<bool> paired(systems.size());
  const auto find_old = [&](address_key key, std::size_t next) -> std::size_t {
    if (next < systems.size() && systems[next].key == key && !paired[next]) {
      const std::uint32_t r = rank[next];
      if (r == 0 || systems[by_address[r - 1]].key != key || paired[by_address[r - 1]]) return next;
    }
    auto at = std::lower_bound(by_address.begin(), by_address.end(), key,
                               [&systems](std::uint32_t i, address_key k) { return systems[i].key < k; });
    for (; at != by_address.end() && systems[*at].key == key; ++at) {
      if (!paired[*at]) return *at;
    }
    return systems.size();
  };

  nodelist_linecache old_lines(old_list.stream.get(), old_list.path.c_str());
  nodelist_linecache new_lines(new_list.stream.get(), new_list.path.c_str());
  std::size_t next = 0;
  char old_text[NODELIST_PIECE_SIZE + 1], new_text[NODELIST_PIECE_SIZE + 1];
  for (const listed_system &system : new_systems) {
    const std::size_t at = find_old(system.key, next);
    if (at == systems.size()) {
      changes[0].push_back({system.key, -1, system.offset});
      continue;
    }
    paired[at] = true;
    next = at + 1;
    if (old_lines.get(systems[at].offset, old_text, sizeof old_text) != 0 ||
        new_lines.get(system.offset, new_text, sizeof new_text) != 0) {
      return false;
    }
    if (!same_line(old_text, new_text)) changes[2].push_back({system.key, systems[at].offset, system.offset});
  }
  for (const std::uint32_t i : by_address) {
    if (!paired[i]) changes[1].push_back({systems[i].key, systems[i].offset, -1});
  }
  for (std::size_t kind : {0, 2}) {
    std::stable_sort(changes[kind].begin(), changes[kind].end(),
                     [](const change_entry &a, const change_entry &b) { return a.key < b.key; });
  }
  return true;
}

// Reads the lines at the offsets of `wanted` from `list` into the strings
// they point to, in the order of the offsets.
bool nodechanges::state::read_lines(const open_list &list,
                                    std::vector<std::pair<long, std::string *>> *wanted) const {
  std::sort(wanted->begin(), wanted->end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  nodelist_linecache lines(list.stream.get(), list.path.c_str());
  char text[NODELIST_PIECE_SIZE + 1];
  for (const auto &[offset, into] : *wanted) {
    if (lines.get(offset, text, sizeof text) != 0) return false;
    *into = text;
  }
  return true;
}

nodechanges::nodechanges() : state_(std::make_unique<state>()) {}
nodechanges::~nodechanges() = default;

int nodechanges::compare(const char *old_path, const char *new_path) {
  NV_ASSERT(old_path != nullptr && new_path != nullptr);
  state_ = std::make_unique<state>();
  state &s = *state_;
  if (!open_into(old_path, &s.old_list) || !open_into(new_path, &s.new_list)) return -1;
  // The old list is read on a worker's thread while the new one is read
  // here.
  systems_read old_read{&s.old_list, {}}, new_read{&s.new_list, {}};
  {
    background_worker worker;
    (void)worker.post(read_systems, &old_read, 0);
    read_systems(&new_read, 0);
  }
  for (const systems_read *read : {&old_read, &new_read}) {
    if (read->error != 0) {
      log_write_error(read->error, "cannot read nodelist \"%s\"", string_escape_text(read->list->path.c_str()));
      return -1;
    }
  }
  if (!s.pair(old_read.systems, new_read.systems)) return -1;
  const auto count = [&s](const std::vector<change_entry> &entries, long nodechange_counts::*field) {
    for (const change_entry &entry : entries) {
      ++(s.total.*field);
      ++(s.zones[zone_of(entry.key)].*field);
    }
  };
  count(s.changes[0], &nodechange_counts::added);
  count(s.changes[1], &nodechange_counts::removed);
  count(s.changes[2], &nodechange_counts::changed);
  return 0;
}

const nodestats &nodechanges::old_list() const { return state_->old_list.header; }
const nodestats &nodechanges::new_list() const { return state_->new_list.header; }
const nodechange_counts &nodechanges::total() const { return state_->total; }
const std::map<std::int32_t, nodechange_counts> &nodechanges::zones() const { return state_->zones; }

int nodechanges::visit(nodechange_kind kind, const nodechange_visitor &visitor) const {
  const state &s = *state_;
  const std::vector<change_entry> &entries = s.changes[static_cast<std::size_t>(kind)];
  if (entries.empty()) return 0;
  const bool uses_old = kind != nodechange_kind::added, uses_new = kind != nodechange_kind::removed;
  if ((uses_old && !unchanged(s.old_list)) || (uses_new && !unchanged(s.new_list))) return -1;
  for (std::size_t start = 0; start < entries.size(); start += kVisitBlock) {
    const std::size_t end = std::min(entries.size(), start + kVisitBlock);
    std::vector<std::string> old_texts(end - start), new_texts(end - start);
    std::vector<std::pair<long, std::string *>> old_wanted, new_wanted;
    for (std::size_t i = start; i < end; ++i) {
      if (entries[i].old_offset >= 0) old_wanted.emplace_back(entries[i].old_offset, &old_texts[i - start]);
      if (entries[i].new_offset >= 0) new_wanted.emplace_back(entries[i].new_offset, &new_texts[i - start]);
    }
    if (!s.read_lines(s.old_list, &old_wanted) || !s.read_lines(s.new_list, &new_wanted)) return -1;
    for (std::size_t i = start; i < end; ++i) {
      const address_key key = entries[i].key;
      nodechange change;
      change.kind = kind;
      change.zone = zone_of(key);
      change.net = static_cast<std::int32_t>(key >> 32 & 0xffff);
      change.node = static_cast<std::int32_t>(key >> 16 & 0xffff);
      change.point = static_cast<std::int32_t>(key & 0xffff);
      if (uses_old) change.old_system = system_of(old_texts[i - start]);
      if (uses_new) change.new_system = system_of(new_texts[i - start]);
      if (kind == nodechange_kind::changed) {
        for (std::size_t f = 0; f < NODECHANGE_FIELDS; ++f) {
          change.differs[f] = change.old_system.fields[f] != change.new_system.fields[f];
        }
      }
      if (!visitor(change)) return 0;
    }
  }
  return 0;
}

// ---- the report ------------------------------------------------------------

namespace {

constexpr std::size_t kWidth = 79;

// The columns that `text` takes: its bytes, or its characters when it is
// UTF-8.
std::size_t columns(std::string_view text, bool utf8) {
  if (!utf8) return text.size();
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// `text` cut to at most `width` columns, a character never split.
std::string cut(std::string text, std::size_t width, bool utf8) {
  if (columns(text, utf8) <= width) return text;
  std::size_t taken = 0, at = 0;
  for (; at < text.size(); ++at) {
    const bool starts = !utf8 || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (starts && taken++ == width) break;
  }
  text.resize(at);
  return text;
}

// Writes `text` in lines of at most kWidth columns, the first after
// `indent` blanks and the others after `more` blanks, broken after a comma
// or at a blank where it can be, else at the width.
void write_wrapped(output_stream &out, std::string_view text, std::size_t indent, std::size_t more, bool utf8) {
  std::size_t lead = indent;
  while (!text.empty()) {
    const std::size_t room = kWidth - lead;
    std::size_t take = text.size();
    if (columns(text, utf8) > room) {
      // The longest prefix within the room, in bytes.
      std::size_t bytes = 0, cols = 0;
      while (bytes < text.size()) {
        std::size_t next = bytes + 1;
        if (utf8) {
          while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        }
        if (++cols > room) break;
        bytes = next;
      }
      take = bytes;
      for (std::size_t i = bytes; i > 0; --i) {
        if (text[i - 1] == ',' || text[i - 1] == ' ') {
          take = i;
          break;
        }
      }
      if (take == 0) take = std::max<std::size_t>(bytes, 1);
    }
    out.printf("%*s%.*s\n", static_cast<int>(lead), "", static_cast<int>(take), text.data());
    text.remove_prefix(take);
    lead = more;
  }
}

// A field as a report or JSON shows it: converted, control bytes escaped;
// a name, location or sysop with its underscores as blanks.
std::string shown_field(const nodechange_system &system, nodechange_field field, nodeout_form form,
                        charset_converter *text) {
  std::string value = system[field];
  if (field == nodechange_field::name || field == nodechange_field::location ||
      field == nodechange_field::sysop) {
    std::replace(value.begin(), value.end(), '_', ' ');
  }
  return nodeout_text(value, form, text);
}

std::string list_title(const nodestats &list) {
  std::string title = string_escape_text(list.name.c_str());
  if (list.day >= 0) title += " (" + nodestats_daytext(list.day) + ")";
  return title;
}

std::string counts_text(const nodechange_counts &counts) {
  return std::to_string(counts.added) + " added, " + std::to_string(counts.removed) + " removed, " +
         std::to_string(counts.changed) + " changed";
}

constexpr std::array<const char *, 3> kSections = {"Added", "Removed", "Changed"};

nlohmann::ordered_json system_json(const nodechange_system &system, charset_converter *text) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (std::size_t f = 0; f < NODECHANGE_FIELDS; ++f) {
    object[kFieldNames[f]] = shown_field(system, static_cast<nodechange_field>(f), nodeout_form::json, text);
  }
  return object;
}

nlohmann::ordered_json list_json(const nodestats &list, charset_converter *text) {
  using json = nlohmann::ordered_json;
  return {{"nodelist", charset_utf8_or_cp437(list.name)},
          {"date", list.date.empty() ? json(nullptr) : json(nodeout_text(list.date, nodeout_form::json, text))},
          {"day", list.day < 0 ? json(nullptr) : json(list.day)}};
}

}  // namespace

int nodechanges_write(std::FILE *stream, const nodechanges &changes, charset_converter *text,
                      int *write_error) {
  output_stream out(stream);
  // Each return tells the errno of the first write that failed.
  const auto done = [&](int rc) {
    if (write_error) *write_error = out.error();
    return rc;
  };
  const bool utf8 = text != nullptr && std::strcmp(charset_locale(), "UTF-8") == 0;
  const std::string summary = "Changes from " + list_title(changes.old_list()) + " to " +
                              list_title(changes.new_list()) + ": " + counts_text(changes.total());
  write_wrapped(out, summary, 0, 4, false);
  if (changes.zones().size() > 1) {
    for (const auto &[zone, counts] : changes.zones()) {
      out.printf("  zone %d: %s\n", zone, counts_text(counts).c_str());
    }
  }
  for (std::size_t k = 0; k < kSections.size(); ++k) {
    const auto kind = static_cast<nodechange_kind>(k);
    bool first = true;
    const int rc = changes.visit(kind, [&](const nodechange &change) {
      if (first) out.printf("\n%s\n", kSections[k]);
      first = false;
      const nodechange_system &system = kind == nodechange_kind::removed ? change.old_system : change.new_system;
      std::string address = change.address();
      address.resize(std::max<std::size_t>(address.size(), 15), ' ');
      const auto field = [&](nodechange_field f) { return shown_field(system, f, nodeout_form::line, text); };
      const std::string line = "  " + address + " " + field(nodechange_field::name) + ", " +
                               field(nodechange_field::location) + ", " + field(nodechange_field::sysop);
      out.printf("%s\n", cut(line, kWidth, utf8).c_str());
      if (kind != nodechange_kind::changed) return std::ferror(stream) == 0;
      for (std::size_t f = 0; f < NODECHANGE_FIELDS; ++f) {
        if (!change.differs[f]) continue;
        const auto which = static_cast<nodechange_field>(f);
        const auto value = [&](const nodechange_system &s) {
          std::string shown = shown_field(s, which, nodeout_form::line, text);
          return shown.empty() ? std::string("(none)") : shown;
        };
        const std::string diff = std::string(kFieldNames[f]) + ": " + value(change.old_system) + " -> " +
                                 value(change.new_system);
        write_wrapped(out, diff, 4, 8, utf8);
      }
      return std::ferror(stream) == 0;
    });
    if (rc != 0) return done(-1);
  }
  return done(0);
}

int nodechanges_writejson(std::FILE *stream, const nodechanges &changes, charset_converter *text,
                          int *write_error) {
  using json = nlohmann::ordered_json;
  output_stream out(stream);
  const auto done = [&](int rc) {
    if (write_error) *write_error = out.error();
    return rc;
  };
  bool first = true;
  out.write("[");
  for (std::size_t k = 0; k < kSections.size(); ++k) {
    const auto kind = static_cast<nodechange_kind>(k);
    const int rc = changes.visit(kind, [&](const nodechange &change) {
      json object = {{"change", kKindNames[k]}, {"address", change.address()}};
      if (kind == nodechange_kind::added) object["system"] = system_json(change.new_system, text);
      if (kind == nodechange_kind::removed) object["system"] = system_json(change.old_system, text);
      if (kind == nodechange_kind::changed) {
        object["old"] = system_json(change.old_system, text);
        object["new"] = system_json(change.new_system, text);
        json fields = json::array();
        for (std::size_t f = 0; f < NODECHANGE_FIELDS; ++f) {
          if (!change.differs[f]) continue;
          const auto which = static_cast<nodechange_field>(f);
          fields.push_back({{"field", kFieldNames[f]},
                            {"old", shown_field(change.old_system, which, nodeout_form::json, text)},
                            {"new", shown_field(change.new_system, which, nodeout_form::json, text)}});
        }
        object["fields"] = fields;
      }
      out.printf("%s\n%s", first ? "" : ",", object.dump().c_str());
      first = false;
      return std::ferror(stream) == 0;
    });
    if (rc != 0) return done(-1);
  }
  out.write(first ? "]\n" : "\n]\n");
  return done(0);
}

std::string nodechanges_summaryjson(const nodechanges &changes, charset_converter *text) {
  using json = nlohmann::ordered_json;
  const nodechange_counts &total = changes.total();
  json zones = json::array();
  for (const auto &[zone, counts] : changes.zones()) {
    zones.push_back({{"zone", zone}, {"added", counts.added}, {"removed", counts.removed}, {"changed", counts.changed}});
  }
  json object = {{"old", list_json(changes.old_list(), text)},
                 {"new", list_json(changes.new_list(), text)},
                 {"added", total.added},
                 {"removed", total.removed},
                 {"changed", total.changed},
                 {"zones", zones}};
  return object.dump();
}
