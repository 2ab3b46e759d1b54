// Fuzz target of the changes between two lists and of their statistics:
// the input is the old list, a NUL byte and the new list, each written to
// a file of its own.  The changes must be those of a model made here from
// each list's systems (nodelist_scan): an address's k-th line in one list
// paired with its k-th in the other, the unpaired ones added or removed,
// a pair changed when its keyword or a field after its number differs.
// Each kind is visited in address order, a change shows a field that
// differs, the counts are the visits', and the report keeps to 79 columns
// and its JSON parses; the statistics count every system once, in a zone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "norvel/nodechanges.h"
#include "norvel/nodelist_scan.h"
#include "norvel/nodestats.h"

namespace {

using address = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

// What a line says past its number: its keyword and the seven fields
// after it, a missing one empty, the last the rest of the line.
std::string content(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; fields.size() < 8;) {
    const std::size_t comma = fields.size() == 7 ? std::string_view::npos : text.find(',', start);
    fields.push_back(start > text.size() ? std::string_view() : text.substr(start, comma - start));
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
  }
  std::string said(fields[0]);
  for (std::size_t i = 2; i < fields.size(); ++i) said += '\n' + std::string(fields[i]);
  return said;
}

// The systems of the list at `path`, by address, each address's lines in
// order.
std::map<address, std::vector<std::string>> systems_of(const std::string &path) {
  std::map<address, std::vector<std::string>> systems;
  std::FILE *stream = std::fopen(path.c_str(), "r");
  FUZZ_CHECK(stream != nullptr);
  nodelist_scan scan(stream, path.c_str(), 0);
  nodelist_scanline line;
  while (scan.next(&line)) {
    if (line.kind != nodelist_linekind::system) continue;
    const nodelist_address &at = line.address;
    systems[{at.zone, at.net, at.node, at.point}].push_back(content(line.text));
  }
  FUZZ_CHECK(!scan.failed());
  std::fclose(stream);
  return systems;
}

std::string address_text(const address &at) {
  nodechange change;
  std::tie(change.zone, change.net, change.node, change.point) = at;
  return change.address();
}

// The changes the model gives, "kind address" each, in the order of the
// visits.
std::vector<std::string> model(const std::string &old_path, const std::string &new_path) {
  const auto old_systems = systems_of(old_path), new_systems = systems_of(new_path);
  std::vector<std::string> added, removed, changed;
  for (const auto &[at, lines] : new_systems) {
    const auto old = old_systems.find(at);
    const std::size_t paired = old == old_systems.end() ? 0 : std::min(old->second.size(), lines.size());
    for (std::size_t i = paired; i < lines.size(); ++i) added.push_back("added " + address_text(at));
    for (std::size_t i = 0; i < paired; ++i) {
      if (old->second[i] != lines[i]) changed.push_back("changed " + address_text(at));
    }
  }
  for (const auto &[at, lines] : old_systems) {
    const auto now = new_systems.find(at);
    const std::size_t paired = now == new_systems.end() ? 0 : std::min(now->second.size(), lines.size());
    for (std::size_t i = paired; i < lines.size(); ++i) removed.push_back("removed " + address_text(at));
  }
  std::vector<std::string> all = added;
  all.insert(all.end(), removed.begin(), removed.end());
  all.insert(all.end(), changed.begin(), changed.end());
  return all;
}

std::string written(const nodechanges &changes, bool json) {
  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&buffer, &size);
  FUZZ_CHECK(out != nullptr);
  const int rc = json ? nodechanges_writejson(out, changes, nullptr) : nodechanges_write(out, changes, nullptr);
  FUZZ_CHECK(rc == 0);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

void check_stats(const std::string &path) {
  nodestats stats;
  FUZZ_CHECK(nodestats_readfile(path.c_str(), &stats) == 0);
  long systems = 0;
  for (const auto &[at, lines] : systems_of(path)) systems += static_cast<long>(lines.size());
  FUZZ_CHECK(stats.systems == systems);
  long in_zones = 0, in_nets = 0;
  for (const auto &entry : stats.zones) in_zones += entry.second;
  for (const auto &entry : stats.nets) in_nets += entry.second;
  FUZZ_CHECK(in_zones == systems && in_nets == systems);
  FUZZ_CHECK(stats.internet <= systems && stats.points <= systems);
  (void)nlohmann::json::parse(nodestats_json(stats, nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto [old_text, new_text] = fuzz::split_at_nul(fuzz::as_text(data, size));
  const std::string old_path = fuzz::temp_path("old.001"), new_path = fuzz::temp_path("new.008");
  fuzz::write_file(old_path, old_text);
  fuzz::write_file(new_path, new_text);

  nodechanges changes;
  FUZZ_CHECK(changes.compare(old_path.c_str(), new_path.c_str()) == 0);
  std::vector<std::string> visited;
  nodechange_counts counts;
  for (const nodechange_kind kind : {nodechange_kind::added, nodechange_kind::removed, nodechange_kind::changed}) {
    address last{-1, -1, -1, -1};
    FUZZ_CHECK(changes.visit(kind, [&](const nodechange &change) {
      const address at{change.zone, change.net, change.node, change.point};
      FUZZ_CHECK(!(at < last));
      last = at;
      if (kind == nodechange_kind::changed) {
        bool any = false;
        for (const bool differs : change.differs) any = any || differs;
        FUZZ_CHECK(any);
      }
      visited.push_back(std::string(nodechange_kindname(kind)) + " " + change.address());
      ++(kind == nodechange_kind::added ? counts.added : kind == nodechange_kind::removed ? counts.removed : counts.changed);
      return true;
    }) == 0);
  }
  FUZZ_CHECK(visited == model(old_path, new_path));
  FUZZ_CHECK(counts.added == changes.total().added && counts.removed == changes.total().removed &&
             counts.changed == changes.total().changed);

  std::istringstream report(written(changes, false));
  for (std::string line; std::getline(report, line);) FUZZ_CHECK(line.size() <= 79);
  const auto json = nlohmann::json::parse(written(changes, true));
  FUZZ_CHECK(json.size() == visited.size());

  check_stats(old_path);
  check_stats(new_path);
  return 0;
}
