// The statistics and the week's changes of the web lookup.
#include "norvel/web_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvel/nodechanges.h"
#include "norvel/nodelist_index.h"
#include "norvel/nodelist_name.h"
#include "norvel/nodeout.h"
#include "norvel/nodestats.h"
#include "norvel/u_json.h"
#include "norvel/web_request.h"

namespace {

// What tells whether a file is still the one read.
struct file_key {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;

  bool operator==(const file_key &) const = default;
};

// The key of the file at `path`; false when it cannot be looked at.
bool key_of(const std::string &path, file_key *key) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return false;
  *key = {status.st_dev,         status.st_ino,          status.st_size,
          status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_ctim.tv_sec,
          status.st_ctim.tv_nsec};
  return true;
}

struct cached_stats {
  file_key key;
  nodestats stats;
};

struct cached_changes {
  file_key old_key, new_key;
  std::unique_ptr<nodechanges> changes;
};

// One chart of a page: what the page's script hands to Chart.js.
struct chart {
  chart(std::string chart_id, std::string chart_type, std::string chart_title)
      : id(std::move(chart_id)), type(std::move(chart_type)), title(std::move(chart_title)) {}

  std::string id, type, title;
  bool horizontal = false;
  std::vector<std::string> labels;
  std::vector<std::pair<std::string, std::vector<long>>> series;
};

void append_number(std::string *out, long value) { *out += std::to_string(value); }

// The charts as the JSON block the script reads: [{"id", "type",
// "horizontal", "labels": [...], "datasets": [{"label", "values"}]}].
std::string charts_json(const std::vector<chart> &charts) {
  std::string out = "[";
  for (const chart &c : charts) {
    if (out.size() > 1) out += ",\n";
    out += "{\"id\":";
    json_append_string(&out, c.id, true);
    out += ",\"type\":";
    json_append_string(&out, c.type, true);
    out += c.horizontal ? ",\"horizontal\":true" : ",\"horizontal\":false";
    out += ",\"labels\":[";
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      if (i > 0) out += ',';
      json_append_string(&out, c.labels[i], true);
    }
    out += "],\"datasets\":[";
    for (std::size_t s = 0; s < c.series.size(); ++s) {
      if (s > 0) out += ',';
      out += "{\"label\":";
      json_append_string(&out, c.series[s].first, true);
      out += ",\"values\":[";
      for (std::size_t i = 0; i < c.series[s].second.size(); ++i) {
        if (i > 0) out += ',';
        append_number(&out, c.series[s].second[i]);
      }
      out += "]}";
    }
    out += "]}";
  }
  return out + "]";
}

// A figure with the canvas of `c`, its table beside it for those without
// scripts.
void append_canvas(std::string *out, const chart &c) {
  *out += "<figure class=\"chart\"><div class=\"canvas\"><canvas id=\"";
  web_html_escape(out, c.id);
  *out += "\" role=\"img\" aria-label=\"";
  web_html_escape(out, c.title);
  *out += "\"></canvas></div><figcaption>";
  web_html_escape(out, c.title);
  *out += "</figcaption></figure>\n";
}

// A table of two columns, a name and a count, with the heading `title`.
void append_counts(std::string *out, std::string_view title, std::string_view name_column,
                   const std::vector<std::pair<std::string, long>> &rows) {
  if (rows.empty()) return;
  *out += "<h3>";
  web_html_escape(out, title);
  *out += "</h3>\n<table class=\"counts\"><thead><tr><th>";
  web_html_escape(out, name_column);
  *out += "</th><th class=\"num\">Systems</th></tr></thead><tbody>\n";
  for (const auto &[name, count] : rows) {
    *out += "<tr><td>";
    web_html_escape(out, name);
    *out += "</td><td class=\"num\">" + std::to_string(count) + "</td></tr>\n";
  }
  *out += "</tbody></table>\n";
}

// The name of a week in a trend: its day number, else its file name.
std::string week_name(const nodestats &week) {
  return week.day >= 0 ? nodestats_daytext(week.day) : week.name;
}

// The share of `part` in `whole`, in percent with one decimal.
std::string percent(long part, long whole) {
  if (whole <= 0) return "0.0%";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// A system's field of a change as people read it: converted to UTF-8, the
// underscores of names, locations and sysops as blanks.
std::string change_text(const nodechange_system &system, nodechange_field field,
                        charset_converter *text) {
  std::string value = system[field];
  if (field == nodechange_field::name || field == nodechange_field::location ||
      field == nodechange_field::sysop) {
    std::replace(value.begin(), value.end(), '_', ' ');
  }
  return nodeout_utf8(value.c_str(), text);
}

// The link to the page of the system at `address` ("z:n/f[.p]").
std::string node_href(const std::string &address) { return "/node/" + web_encode(address); }

}  // namespace

struct web_reports::state {
  // A configured nodelist: its name as configured, whether it is a
  // wildcard name.
  struct source {
    std::string filename;
    bool wildcard;
    ftn_addr mask;  // where the list's addresses start
  };
  const char *directory = nullptr;  // as nodelist_set holds it
  std::vector<source> sources;
  std::map<std::string, cached_stats> stats;      // by path
  std::map<std::string, cached_changes> changes;  // by the newer list's path

  // The paths of the lists `entry` stands for, newest first; empty after
  // the message of a name that stands for none.
  std::vector<std::string> weeks(const source &entry) const;

  // The statistics of the list at `path`, its addresses starting from
  // `start`, read again when the file changed; null after the reader's
  // message.
  const nodestats *stats_of(const std::string &path, const ftn_addr &start);

  // The changes from `older` to `newer`; null after the message.
  const nodechanges *changes_of(const std::string &older, const std::string &newer);
};

std::vector<std::string> web_reports::state::weeks(const source &entry) const {
  std::vector<std::string> names, paths;
  if (!entry.wildcard) {
    names.push_back(entry.filename);
  } else if (nodelist_matches(directory, entry.filename.c_str(), &names) != 0) {
    return paths;
  }
  for (const std::string &name : names) {
    char nodelist_path[NODELIST_PATH_SIZE], index_path[NODELIST_PATH_SIZE];
    if (nodelist_makepaths(directory, name.c_str(), nodelist_path, index_path) == 0) {
      paths.emplace_back(nodelist_path);
    }
  }
  return paths;
}

const nodestats *web_reports::state::stats_of(const std::string &path, const ftn_addr &start) {
  file_key key;
  if (!key_of(path, &key)) key = {};
  const auto found = stats.find(path);
  if (found != stats.end() && found->second.key == key && key.inode != 0) return &found->second.stats;
  cached_stats fresh;
  fresh.key = key;
  if (nodestats_readfile(path.c_str(), &fresh.stats, &start) != 0) {
    stats.erase(path);
    return nullptr;
  }
  return &(stats[path] = std::move(fresh)).stats;
}

const nodechanges *web_reports::state::changes_of(const std::string &older,
                                                  const std::string &newer) {
  file_key old_key, new_key;
  if (!key_of(older, &old_key)) old_key = {};
  if (!key_of(newer, &new_key)) new_key = {};
  const auto found = changes.find(newer);
  if (found != changes.end() && found->second.old_key == old_key &&
      found->second.new_key == new_key && old_key.inode != 0 && new_key.inode != 0) {
    return found->second.changes.get();
  }
  cached_changes fresh{old_key, new_key, std::make_unique<nodechanges>()};
  if (fresh.changes->compare(older.c_str(), newer.c_str()) != 0) {
    changes.erase(newer);
    return nullptr;
  }
  return (changes[newer] = std::move(fresh)).changes.get();
}

web_reports::web_reports() : state_(std::make_unique<state>()) {}
web_reports::~web_reports() = default;

void web_reports::configure(const nodelist_set &lists) {
  state_->directory = lists.directory;
  state_->sources.clear();
  for (const nodelist_source &source : lists.lists) {
    state_->sources.push_back({source.name, nodelist_iswildcard(source.name), source.mask});
  }
}

web_answer web_reports::stats(bool json, charset_converter *text) {
  web_answer answer;
  std::string api = "[";
  std::string &out = answer.body;
  std::vector<chart> charts;
  if (!json) {
    web_html_open(&out, "Statistics");
    out += "<h1>Statistics</h1>\n";
  }
  for (const state::source &entry : state_->sources) {
    const std::vector<std::string> weeks = state_->weeks(entry);
    if (weeks.empty()) continue;
    const nodestats *newest = state_->stats_of(weeks.front(), entry.mask);
    if (!newest) continue;
    if (json) {
      if (api.size() > 1) api += ",\n";
      api += nodestats_json(*newest, text);
      continue;
    }
    const nodestats &list = *newest;
    const std::string prefix = "list" + std::to_string(charts.size()) + "-";
    out += "<section class=\"list\">\n<h2>";
    web_html_escape(&out, nodeout_utf8(list.name.c_str(), nullptr));
    if (!list.date.empty()) {
      out += " &middot; ";
      web_html_escape(&out, nodeout_utf8(list.date.c_str(), text));
    }
    if (list.day >= 0) {
      out += " &middot; ";
      web_html_escape(&out, nodestats_daytext(list.day));
    }
    out += "</h2>\n<table class=\"fields\">\n";
    const auto row = [&](const char *name, const std::string &value) {
      out += "<tr><th>";
      out += name;
      out += "</th><td>";
      web_html_escape(&out, value);
      out += "</td></tr>\n";
    };
    row("Systems", std::to_string(list.systems));
    row("Points", std::to_string(list.points));
    row("Reached over the internet",
        std::to_string(list.internet) + " (" + percent(list.internet, list.systems) + ")");
    row("Down", std::to_string(list.keywords[NL_KEYWORD_DOWN]));
    row("Hold", std::to_string(list.keywords[NL_KEYWORD_HOLD]));
    long refused = 0;
    for (const long count : list.refused) refused += count;
    row("Lines that do not parse", std::to_string(refused));
    out += "</table>\n";

    // The figures of the charts, and their tables.
    chart zones{prefix + "zones", "bar", "Systems per zone"};
    std::vector<std::pair<std::string, long>> zone_rows;
    std::vector<long> zone_counts;
    for (const auto &[zone, count] : list.zones) {
      zones.labels.push_back("Zone " + std::to_string(zone));
      zone_counts.push_back(count);
      zone_rows.emplace_back(std::to_string(zone), count);
    }
    zones.series.emplace_back("Systems", std::move(zone_counts));

    std::vector<std::pair<std::string, long>> flag_rows(list.flags.begin(), list.flags.end());
    std::stable_sort(flag_rows.begin(), flag_rows.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    if (flag_rows.size() > WEB_TOP_FLAGS) flag_rows.resize(WEB_TOP_FLAGS);
    chart flags{prefix + "flags", "bar", "Most common flags"};
    flags.horizontal = true;
    std::vector<long> flag_counts;
    for (auto &[name, count] : flag_rows) {
      name = nodeout_utf8(name.c_str(), text);
      flags.labels.push_back(name);
      flag_counts.push_back(count);
    }
    flags.series.emplace_back("Systems", std::move(flag_counts));

    chart internet{prefix + "internet", "doughnut", "Internet by protocol"};
    std::vector<std::pair<std::string, long>> protocol_rows(list.protocols.begin(),
                                                            list.protocols.end());
    std::vector<long> protocol_counts;
    for (const auto &[name, count] : protocol_rows) {
      internet.labels.push_back(name);
      protocol_counts.push_back(count);
    }
    internet.labels.push_back("no internet");
    protocol_counts.push_back(list.systems - list.internet);
    internet.series.emplace_back("Systems", std::move(protocol_counts));

    // The trend of the newest weeks, in date order.
    std::vector<nodestats> trend;
    for (std::size_t i = 0; i < weeks.size() && i < WEB_TREND_WEEKS; ++i) {
      if (const nodestats *week = state_->stats_of(weeks[i], entry.mask)) trend.push_back(*week);
    }
    nodestats_sortweeks(&trend);
    chart weekly{prefix + "trend", "line", "Systems week by week"};
    std::vector<long> systems, reached;
    for (const nodestats &week : trend) {
      weekly.labels.push_back(week_name(week));
      systems.push_back(week.systems);
      reached.push_back(week.internet);
    }
    weekly.series.emplace_back("Systems", std::move(systems));
    weekly.series.emplace_back("Over the internet", std::move(reached));

    out += "<div class=\"charts\">\n";
    for (const chart *c : {&zones, &flags, &internet, &weekly}) append_canvas(&out, *c);
    out += "</div>\n";
    append_counts(&out, "Systems per zone", "Zone", zone_rows);
    std::vector<std::pair<std::string, long>> keyword_rows;
    for (std::size_t code = 0; code < list.keywords.size(); ++code) {
      if (list.keywords[code] == 0 || code == NL_KEYWORD_BOSS) continue;
      keyword_rows.emplace_back(nodestats_keywordname(static_cast<int>(code)), list.keywords[code]);
    }
    append_counts(&out, "Keywords", "Keyword", keyword_rows);
    append_counts(&out, "Most common flags", "Flag", flag_rows);
    protocol_rows.emplace_back("no internet", list.systems - list.internet);
    append_counts(&out, "Internet by protocol", "Protocol", protocol_rows);
    out +=
        "<h3>Trend</h3>\n<table class=\"counts\"><thead><tr><th>Week</th><th>Date</th>"
        "<th class=\"num\">Systems</th><th class=\"num\">Down</th><th class=\"num\">Hold</th>"
        "<th class=\"num\">Internet</th><th class=\"num\">Share</th></tr></thead><tbody>\n";
    for (const nodestats &week : trend) {
      out += "<tr><td>";
      web_html_escape(&out, nodeout_utf8(week_name(week).c_str(), nullptr));
      out += "</td><td>";
      web_html_escape(&out, nodeout_utf8(week.date.c_str(), text));
      out += "</td><td class=\"num\">" + std::to_string(week.systems) + "</td><td class=\"num\">" +
             std::to_string(week.keywords[NL_KEYWORD_DOWN]) + "</td><td class=\"num\">" +
             std::to_string(week.keywords[NL_KEYWORD_HOLD]) + "</td><td class=\"num\">" +
             std::to_string(week.internet) + "</td><td class=\"num\">" +
             percent(week.internet, week.systems) + "</td></tr>\n";
    }
    out += "</tbody></table>\n</section>\n";
    for (chart *c : {&zones, &flags, &internet, &weekly}) charts.push_back(std::move(*c));
  }
  if (json) {
    answer.type = WEB_TYPE_JSON;
    answer.body = api + "]\n";
    return answer;
  }
  if (charts.empty()) out += "<p class=\"message\">No nodelist could be read.</p>\n";
  out += "<script type=\"application/json\" id=\"nvweb-charts\">" + charts_json(charts) +
         "</script>\n";
  web_html_close(&out, !charts.empty());
  return answer;
}

web_answer web_reports::changes(bool json, long page, charset_converter *text) {
  web_answer answer;
  std::string api;
  std::string &out = answer.body;
  if (!json) {
    web_html_open(&out, "Changes");
    out += "<h1>Changes</h1>\n";
  }
  bool more = false, any = false;
  for (const state::source &entry : state_->sources) {
    if (!entry.wildcard) continue;
    const std::vector<std::string> weeks = state_->weeks(entry);
    if (weeks.size() < 2) continue;
    const nodechanges *changes = state_->changes_of(weeks[1], weeks[0]);
    if (!changes) continue;
    any = true;
    if (json) {
      char *buffer = nullptr;
      std::size_t size = 0;
      std::FILE *memory = open_memstream(&buffer, &size);
      if (!memory) continue;
      const int written = nodechanges_writejson(memory, *changes, text);
      std::fclose(memory);
      std::string array(buffer, size);
      std::free(buffer);
      if (written != 0) continue;
      // The arrays of several lines, as one.
      const std::size_t open = array.find('['), close = array.rfind(']');
      if (open == std::string::npos || close == std::string::npos || close <= open) continue;
      const std::string items = array.substr(open + 1, close - open - 1);
      if (items.find_first_not_of(" \n") == std::string::npos) continue;
      if (!api.empty()) api += ",\n";
      api += items;
      continue;
    }
    const nodestats &old_list = changes->old_list(), &new_list = changes->new_list();
    const nodechange_counts &total = changes->total();
    out += "<section class=\"list\">\n<h2>";
    web_html_escape(&out, nodeout_utf8((old_list.name + " (" + week_name(old_list) + ") to " +
                                        new_list.name + " (" + week_name(new_list) + ")")
                                           .c_str(),
                                       nullptr));
    out += "</h2>\n<p>" + std::to_string(total.added) + " added, " +
           std::to_string(total.removed) + " removed, " + std::to_string(total.changed) +
           " changed</p>\n";
    if (!changes->zones().empty()) {
      out +=
          "<table class=\"counts\"><thead><tr><th>Zone</th><th class=\"num\">Added</th>"
          "<th class=\"num\">Removed</th><th class=\"num\">Changed</th></tr></thead><tbody>\n";
      for (const auto &[zone, counts] : changes->zones()) {
        out += "<tr><td>" + std::to_string(zone) + "</td><td class=\"num\">" +
               std::to_string(counts.added) + "</td><td class=\"num\">" +
               std::to_string(counts.removed) + "</td><td class=\"num\">" +
               std::to_string(counts.changed) + "</td></tr>\n";
      }
      out += "</tbody></table>\n";
    }
    for (const nodechange_kind kind :
         {nodechange_kind::added, nodechange_kind::removed, nodechange_kind::changed}) {
      const long skip = (page - 1) * WEB_PAGE_CHANGES;
      long seen = 0, shown = 0;
      std::string rows;
      const int visited = changes->visit(kind, [&](const nodechange &change) {
        if (seen++ < skip) return true;
        if (shown == WEB_PAGE_CHANGES) {
          more = true;
          return false;
        }
        ++shown;
        const nodechange_system &system =
            kind == nodechange_kind::removed ? change.old_system : change.new_system;
        const std::string address = change.address();
        rows += "<tr><td>";
        if (kind == nodechange_kind::removed) {
          web_html_escape(&rows, address);
        } else {
          rows += "<a href=\"" + node_href(address) + "\">";
          web_html_escape(&rows, address);
          rows += "</a>";
        }
        rows += "</td><td>";
        web_html_escape(&rows, change_text(system, nodechange_field::name, text));
        rows += "</td><td>";
        if (kind == nodechange_kind::changed) {
          for (std::size_t f = 0; f < NODECHANGE_FIELDS; ++f) {
            if (!change.differs[f]) continue;
            const auto field = static_cast<nodechange_field>(f);
            rows += "<div>";
            web_html_escape(&rows, std::string(nodechange_fieldname(field)) + ": " +
                                       change_text(change.old_system, field, text) + " \u2192 " +
                                       change_text(change.new_system, field, text));
            rows += "</div>";
          }
        } else {
          web_html_escape(&rows, change_text(system, nodechange_field::location, text) + ", " +
                                     change_text(system, nodechange_field::sysop, text));
        }
        rows += "</td></tr>\n";
        return true;
      });
      if (visited != 0 || shown == 0) continue;
      const char *title = kind == nodechange_kind::added     ? "Added"
                          : kind == nodechange_kind::removed ? "Removed"
                                                             : "Changed";
      out += "<h3>";
      out += title;
      out += "</h3>\n<table class=\"results\"><thead><tr><th>Address</th><th>Name</th><th>";
      out += kind == nodechange_kind::changed ? "What changed" : "Location, sysop";
      out += "</th></tr></thead><tbody>\n" + rows + "</tbody></table>\n";
    }
    out += "</section>\n";
  }
  if (json) {
    answer.type = WEB_TYPE_JSON;
    answer.body = "[" + api + "]\n";
    return answer;
  }
  if (!any) {
    out += "<p class=\"message\">No configured nodelist has two weeks' lists to compare.</p>\n";
  }
  out += "<p class=\"pages\">";
  if (page > 1) {
    out += "<a rel=\"prev\" href=\"/changes?page=" + std::to_string(page - 1) + "\">Previous page</a>";
  }
  if (more) {
    out += "<a rel=\"next\" href=\"/changes?page=" + std::to_string(page + 1) + "\">Next page</a>";
  }
  out += "</p>\n";
  web_html_close(&out);
  return answer;
}
