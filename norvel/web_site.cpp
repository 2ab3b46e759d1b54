// The answers of the web lookup.
#include "norvel/web_site.h"

#include <array>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvel/logger.h"
#include "norvel/node_inet.h"
#include "norvel/nodelist_lookup.h"
#include "norvel/nodelist_name.h"
#include "norvel/nodelist_region.h"
#include "norvel/nodelist_walk.h"
#include "norvel/u_misc.h"
#include "norvel/nodeout.h"
#include "norvel/u_ftn.h"
#include "norvel/u_json.h"
#include "norvel/u_string.h"
#include "norvel/u_time.h"
#include "norvel/web_html.h"

#define NV_MODULE "norvel/web_site"

namespace {

// ---- the fixed table of static files ------------------------------------

constexpr char kStyle[] = R"css(:root { color-scheme: light dark; --line: #8884; --muted: #888; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 72rem; padding: 0.5rem 1rem 2rem;
       font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
header { display: flex; flex-wrap: wrap; gap: 0.5rem 1.5rem; align-items: center;
         border-bottom: 1px solid var(--line); padding-bottom: 0.5rem; }
nav a { margin-right: 1rem; }
form { display: flex; flex: 1 1 20rem; gap: 0.5rem; }
input[type=search] { flex: 1; min-width: 0; font: inherit; padding: 0.35rem 0.5rem; }
button { font: inherit; padding: 0.35rem 0.9rem; }
h1 { font-size: 1.4rem; margin: 1rem 0 0.5rem; overflow-wrap: anywhere; }
h2 { font-size: 1.15rem; margin: 1.5rem 0 0.5rem; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; vertical-align: top; padding: 0.3rem 0.5rem;
         border-bottom: 1px solid var(--line); overflow-wrap: anywhere; }
table.fields th { width: 10rem; font-weight: 600; }
table.results td:first-child { white-space: nowrap; overflow-wrap: normal; }
td.num, th.num { text-align: right; }
.message { color: var(--muted); }
.pages { margin: 1rem 0; display: flex; gap: 1.5rem; }
.charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(20rem, 1fr)); gap: 1rem; }
.chart { margin: 0; }
.chart .canvas { position: relative; height: 18rem; }
.chart figcaption { text-align: center; color: var(--muted); }
section.list { margin-top: 1.5rem; }
table.counts { width: auto; min-width: 20rem; }
@media (max-width: 40rem) {
  table.results .sysop, table.results .location { display: none; }
  table.fields th { width: 6.5rem; }
}
)css";

// Draws the charts of a page from its JSON block with Chart.js, without
// animation, and marks each canvas with the number of pixels it painted.
constexpr char kScript[] = R"js((function () {
  'use strict';
  var block = document.getElementById('nvweb-charts');
  if (!block || typeof Chart === 'undefined') return;
  var palette = ['#3366cc', '#dc3912', '#ff9900', '#109618', '#990099', '#0099c6',
                 '#dd4477', '#66aa00', '#b82e2e', '#316395', '#994499', '#22aa99'];
  JSON.parse(block.textContent).forEach(function (chart) {
    var canvas = document.getElementById(chart.id);
    if (!canvas) return;
    var round = chart.type === 'doughnut';
    var datasets = chart.datasets.map(function (set, i) {
      var color = palette[i % palette.length];
      return {
        label: set.label,
        data: set.values,
        backgroundColor: round ? palette : color,
        borderColor: round ? '#ffffff' : color,
        borderWidth: round ? 1 : 2
      };
    });
    new Chart(canvas, {
      type: chart.type,
      data: { labels: chart.labels, datasets: datasets },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        indexAxis: chart.horizontal ? 'y' : 'x',
        scales: round ? {} : { x: { beginAtZero: true }, y: { beginAtZero: true } },
        plugins: { legend: { display: round || datasets.length > 1 } }
      }
    });
    var pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    var painted = 0;
    for (var i = 3; i < pixels.length; i += 4) {
      if (pixels[i] !== 0) painted++;
    }
    canvas.setAttribute('data-painted', String(painted));
  });
})();
)js";

struct static_table {
  std::mutex lock;  // guards the setting of Chart.js, before any reader
  std::string chartjs;
  std::vector<web_file> files{
      {"nvweb.css", "text/css; charset=utf-8", kStyle},
      {"nvweb.js", "text/javascript; charset=utf-8", kScript},
  };
};

static_table &statics() {
  static static_table table;
  return table;
}

// ---- texts ------------------------------------------------------------------

ftn_addr everything() {
  ftn_addr all{};
  all.zone = all.net = all.node = all.point = FTN_WILDCARD;
  return all;
}

std::string address_text(const ftn_addr &address) {
  char text[FTN_ADDRSTR_SIZE];
  ftn_addr plain = address;
  plain.inetform = false;
  return ftn_addrstr(text, plain);
}

// The link to a system's page.
std::string node_link(const ftn_addr &address) {
  return "/node/" + web_encode(address_text(address));
}

// One system that a walk found, with its name and flags as its line
// writes them, whole, for its endpoints.
struct found_system {
  node_record node;
  std::string nodelist;
  bool parsed;
  std::string name, flags;

  found_system(const node_record &record, const char *list, bool line_parsed,
               const node_linefields &line)
      : node(record), nodelist(list ? list : ""), parsed(line_parsed), name(line.name),
        flags(line.flags) {}

  [[nodiscard]] node_linefields line() const { return {name, flags}; }

  // The context of the JSON form; `line` must live while it is used.
  // `typed` is the address or mask the user asked for, or null.
  [[nodiscard]] nodeout_context context(const node_linefields &fields, const char *typed,
                                        const char *domain, int region) const {
    nodeout_context known;
    known.parsed = parsed;
    known.query = typed;
    known.line = &fields;
    known.domain = domain;
    known.region = region;
    return known;
  }
};

// What tells whether a list or its index is still the file read: its
// device, inode, size and modification time; all 0 when it is not there.
std::array<long long, 5> state_of(const char *path) {
  struct stat status {};
  if (stat(path, &status) != 0) return {};
  return {static_cast<long long>(status.st_dev), static_cast<long long>(status.st_ino),
          static_cast<long long>(status.st_size), static_cast<long long>(status.st_mtim.tv_sec),
          static_cast<long long>(status.st_mtim.tv_nsec)};
}

// What a search walks: the addresses, and a pattern of the names (empty:
// every system the mask covers).
struct search_plan {
  ftn_addr mask;
  std::string pattern;
};

// The query's page `page` with its other parts as in `request`.
std::string page_target(const char *path, const web_request &request, long page) {
  std::string target = path;
  target += "?q=" + web_encode(request.query);
  if (!request.mask.empty()) target += "&mask=" + web_encode(request.mask);
  return target + "&page=" + std::to_string(page);
}

// Reads an address written by a user: `wildcards` for a mask.  False for a
// text that is no address, or one whose number is above the largest.
bool read_address(const std::string &text, bool wildcards, ftn_addr *address) {
  return !text.empty() && ftn_addrparse(address, text.c_str(), wildcards) == 0 &&
         !ftn_addrclamped(text.c_str(), *address);
}

// The hint for a pattern without a star, which only matches a whole text.
std::string star_hint(const std::string &pattern) {
  if (pattern.find('*') != std::string::npos) return "";
  return " (a pattern matches a whole name, location or sysop: try \"*" + pattern + "*\")";
}

void append_row(std::string *out, const char *name, std::string_view value) {
  *out += "<tr><th>";
  *out += name;
  *out += "</th><td>";
  web_html_escape(out, value);
  *out += "</td></tr>\n";
}

}  // namespace

const char *web_site::domain_of(const std::string &nodelist, const ftn_addr &address) {
  for (const nodelist_source &source : lists_.lists) {
    if (ftn_addrcomp_mask(address, source.mask) != 0) continue;
    const bool names = nodelist == source.name ||
                       (nodelist_iswildcard(source.name) &&
                        strcasemask(nodelist.c_str(), source.name) == 0);
    if (names) return source.mask.domain;
  }
  return nullptr;
}

int web_site::region_of(const std::string &nodelist, const ftn_addr &address) {
  char list_path[NODELIST_PATH_SIZE], index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(lists_.directory, nodelist.c_str(), list_path, index_path) != 0) return 0;
  const std::array<long long, 5> list = state_of(list_path), index = state_of(index_path);
  const auto known = origins_.find(nodelist);
  if (known != origins_.end() && known->second.list == list && known->second.index == index) {
    return nodelist_regionof(known->second.regions, address.zone, address.net);
  }
  list_origin fresh{list, index, {}};
  ftn_addr mask = FTN_ANY_ADDRESS;
  for (const nodelist_source &source : lists_.lists) {
    if (nodelist == source.name) mask = source.mask;
  }
  // The list itself, not the newest of a wildcard name: the region is the
  // one of the list that gave the system.
  const nodelist_source named{nodelist.c_str(), mask};
  std::string opened;
  if (nodelist_handle *handle = nodelist_opensource(lists_, named, &opened)) {
    (void)nodelist_readregions(handle, &fresh.regions);
    nodelist_close(handle);
  }
  const int region = nodelist_regionof(fresh.regions, address.zone, address.net);
  origins_[nodelist] = std::move(fresh);
  return region;
}

const web_file *web_static_file(std::string_view name) {
  static_table &table = statics();
  for (const web_file &file : table.files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

void web_site_setchartjs(std::string script) {
  static_table &table = statics();
  const std::lock_guard<std::mutex> hold(table.lock);
  table.chartjs = std::move(script);
  for (web_file &file : table.files) {
    if (file.name == "chart.min.js") {
      file.body = table.chartjs;
      return;
    }
  }
  table.files.push_back({"chart.min.js", "text/javascript; charset=utf-8", table.chartjs});
}

int web_site::open(const nodelist_set &lists, const char *charset,
                   std::chrono::milliseconds limit) {
  limit_ = limit;
  lists_ = lists;
  // The table reads indexes only; a list read from its text is walked.
  table_.reset();
  if (!lists_.read_text) {
    table_.emplace(lists_);
    // Under back-to-back rebuilds, a table that reloaded at every change
    // would read whole indexes instead of answering: it looks at the
    // files once a second.
    table_->set_recheck(WEB_RECHECK);
  }
  reports_.configure(lists_);
  if (!charset) return 0;
  if (text_.open(charset, "UTF-8") != 0) {
    log_write("unknown character set \"%s\"", string_escape_text(charset));
    return -1;
  }
  charset_ = charset;
  return 0;
}

web_answer web_site::answer(const web_request &request, const std::tm *now) {
  NV_ASSERT(request.status == 0);
  switch (request.route) {
    case web_route::home:
      return search(request, now, false);
    case web_route::api_search:
      return search(request, now, true);
    case web_route::node:
      return node_page(request, now, false);
    case web_route::api_node:
      return node_page(request, now, true);
    case web_route::static_file:
      if (const web_file *file = web_static_file(request.file)) {
        web_answer answer;
        answer.type = file->type;
        answer.body = file->body;
        answer.cached = true;
        return answer;
      }
      return web_failure(404, "no such file", false);
    case web_route::stats:
    case web_route::api_stats:
      return reports_.stats(request.route == web_route::api_stats,
                            text_.is_open() ? &text_ : nullptr);
    case web_route::changes:
    case web_route::api_changes:
      return reports_.changes(request.route == web_route::api_changes, request.page,
                              text_.is_open() ? &text_ : nullptr);
    case web_route::none:
      break;
  }
  return web_failure(404, "no such page", false);
}

web_answer web_site::node_page(const web_request &request, const std::tm *now, bool json) {
  ftn_addr address{};
  if (!read_address(request.address, false, &address)) {
    return web_failure(400, "cannot parse address \"" + request.address + "\"", json);
  }
  const std::string shown = address_text(address);
  std::optional<found_system> kept;
  if (table_) {
    node_record record{};
    nodelist_found where{};
    node_linefields whole;
    if (table_->lookup(&record, address, &where, &whole) == 0) {
      kept.emplace(record, where.nodelist.c_str(), where.parsed, whole);
    }
  } else {
    const nodelist_systemvisitor keep = [&](const node_record &node, const char *nodelist,
                                            bool parsed, const node_linefields &line) {
      kept.emplace(node, nodelist, parsed, line);
      return false;
    };
    nodelist_walk(lists_, address, keep);
  }
  if (!kept) return web_failure(404, shown + ": not listed", json);
  const found_system &found = *kept;
  const node_linefields line = found.line();
  charset_converter *text = text_.is_open() ? &text_ : nullptr;

  web_answer answer;
  if (json) {
    answer.type = WEB_TYPE_JSON;
    nodeout_appendjson(&answer.body, found.node, found.nodelist.c_str(), now, text,
                       found.context(line, request.address.c_str(),
                                     domain_of(found.nodelist, found.node.address),
                                     region_of(found.nodelist, found.node.address)));
    answer.body += '\n';
    return answer;
  }
  const node_record &node = found.node;
  const std::string name = nodeout_utf8(node.name, text);
  std::string &out = answer.body;
  web_html_open(&out, shown + " " + name);
  out += "<h1>";
  web_html_escape(&out, shown);
  out += " &middot; ";
  web_html_escape(&out, name);
  out += "</h1>\n";
  if (!found.parsed) out += "<p class=\"message\">The system's line does not parse.</p>\n";
  out += "<table class=\"fields\">\n";
  append_row(&out, "Keyword", nodeout_keywordtext(node.keyword));
  out += "<tr><th>Hub</th><td>";
  if (node.hub > 0) {
    ftn_addr hub = address;
    hub.node = node.hub;
    hub.point = 0;
    hub.domain[0] = '\0';
    out += "<a href=\"" + node_link(hub) + "\">";
    web_html_escape(&out, address_text(hub));
    out += "</a>";
  } else {
    out += "none";
  }
  out += "</td></tr>\n";
  const int region = region_of(found.nodelist, address);
  append_row(&out, "Region", region > 0 ? std::to_string(address.zone) + ":" + std::to_string(region)
                                        : std::string("none"));
  append_row(&out, "Name", name);
  append_row(&out, "Location", nodeout_utf8(node.location, text));
  append_row(&out, "Sysop", nodeout_utf8(node.sysop, text));
  append_row(&out, "Phone", nodeout_utf8(node.phone, text));
  append_row(&out, "Speed", std::to_string(node.speed));
  append_row(&out, "Flags", nodeout_utf8(node.flags, text));
  char worktime[TIMEVEC_STRING_SIZE];
  timevec_string(worktime, &node.worktime);
  append_row(&out, "Worktime", *worktime ? worktime : "none");
  append_row(&out, "Online now", nodeout_onlinetext(node, now));
  out += "<tr><th>Internet</th><td>";
  const node_endpoints endpoints = node_inet_fields(line.name, line.flags);
  if (endpoints.count == 0) out += "none";
  for (const node_endpoint &endpoint : endpoints) {
    if (&endpoint != endpoints.begin()) out += "<br>";
    web_html_escape(&out, endpoint.protocol);
    out += ' ';
    const bool ipv6 = endpoint.host.find(':') != std::string_view::npos;
    std::string host_port = ipv6 ? "[" + std::string(endpoint.host) + "]" : std::string(endpoint.host);
    host_port += ":" + std::to_string(endpoint.port);
    web_html_escape(&out, host_port);
  }
  out += "</td></tr>\n";
  append_row(&out, "Nodelist", nodeout_utf8(found.nodelist.c_str(), nullptr));
  ftn_addr net = address;
  net.node = FTN_WILDCARD;
  net.point = 0;
  net.inetform = false;
  net.domain[0] = '\0';
  char net_mask[FTN_ADDRSTR_SIZE];
  ftn_addrstr(net_mask, net);
  out += "<tr><th>Net</th><td><a href=\"/?q=" + web_encode(net_mask) + "\">";
  web_html_escape(&out, std::to_string(address.zone) + ":" + std::to_string(address.net));
  out += " &middot; every system</a></td></tr>\n</table>\n";
  out += "<p><a href=\"/api/node/" + web_encode(shown) + "\">JSON</a></p>\n";
  web_html_close(&out);
  return answer;
}

web_answer web_site::search(const web_request &request, const std::tm *now, bool json) {
  if (request.query.empty() && request.mask.empty()) {
    if (json) return web_failure(400, "give q, mask or both", true);
    web_answer answer;
    web_html_open(&answer.body, "Nodelist");
    answer.body +=
        "<h1>Nodelist</h1>\n"
        "<p class=\"message\">Search by address (2:5020/545), by mask (2:5020/*) or by the "
        "name, location or sysop (*petrov*: a pattern matches a whole text, '*' any text, "
        "'?' one character).</p>\n";
    web_html_close(&answer.body);
    return answer;
  }
  search_plan plan{everything(), ""};
  // The address or mask asked for, which the JSON shows as nvlookup -j
  // shows its argument.
  const char *typed = nullptr;
  if (!request.mask.empty()) {
    typed = request.mask.c_str();
    if (!read_address(request.mask, true, &plan.mask)) {
      return web_failure(400, "cannot parse address \"" + request.mask + "\"", json);
    }
    plan.pattern = request.query;
  } else if (read_address(request.query, true, &plan.mask)) {
    typed = request.query.c_str();
  } else {
    plan.mask = everything();
    plan.pattern = request.query;
  }

  // Systems before the page are counted, not kept.
  const long skip = (request.page - 1) * WEB_PAGE_SYSTEMS;
  long seen = 0;
  bool more = false, late = false;
  std::vector<found_system> systems;
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  const nodelist_systemvisitor visit = [&](const node_record &node, const char *nodelist,
                                           bool parsed, const node_linefields &line) {
    if (std::chrono::steady_clock::now() > deadline) {
      late = true;
      return false;
    }
    if (seen++ < skip) return true;
    if (static_cast<long>(systems.size()) == WEB_PAGE_SYSTEMS) {
      more = true;
      return false;
    }
    systems.emplace_back(node, nodelist, parsed, line);
    return true;
  };
  if (plan.pattern.empty()) {
    nodelist_walk(lists_, plan.mask, visit);
  } else if (text_.is_open()) {
    charset_pattern by_characters;
    const int opened =
        by_characters.open(nodelist_searchtext(plan.pattern.c_str()), "UTF-8", charset_.c_str());
    // A pattern with a character that the lists' set lacks matches nothing.
    if (opened == 0) {
      nodelist_searchby(
          lists_, plan.mask, [&](const char *field) { return by_characters.matches(field); }, visit);
    }
  } else {
    nodelist_search(lists_, plan.mask, plan.pattern.c_str(), visit);
  }
  if (late) {
    return web_failure(503, "the search took longer than " + std::to_string(limit_.count()) +
                            " ms: narrow it by a mask", json);
  }

  charset_converter *text = text_.is_open() ? &text_ : nullptr;
  web_answer answer;
  if (more) {
    answer.link = "<" + page_target(json ? "/api/search" : "/", request, request.page + 1) +
                  ">; rel=\"next\"";
  }
  if (json) {
    answer.type = WEB_TYPE_JSON;
    answer.body = "[";
    for (const found_system &found : systems) {
      if (answer.body.size() > 1) answer.body += ",\n";
      const node_linefields line = found.line();
      nodeout_appendjson(&answer.body, found.node, found.nodelist.c_str(), now, text,
                         found.context(line, typed, domain_of(found.nodelist, found.node.address),
                                       region_of(found.nodelist, found.node.address)));
    }
    answer.body += "]\n";
    return answer;
  }

  std::string &out = answer.body;
  const std::string title = request.mask.empty() ? request.query
                            : request.query.empty() ? request.mask
                                                    : request.query + " in " + request.mask;
  web_html_open(&out, title, request.query);
  out += "<h1>";
  web_html_escape(&out, title);
  out += "</h1>\n";
  if (systems.empty()) {
    out += "<p class=\"message\">";
    if (request.page > 1) {
      web_html_escape(&out, "no more systems");
    } else if (plan.pattern.empty()) {
      web_html_escape(&out, title + ": not listed");
    } else {
      web_html_escape(&out, "no system matches \"" + plan.pattern + "\"" + star_hint(plan.pattern));
      if (!star_hint(plan.pattern).empty()) {
        web_request wider = request;
        wider.query = "*" + plan.pattern + "*";
        wider.mask = request.mask;
        out += " <a href=\"";
        web_html_escape(&out, page_target("/", wider, 1));
        out += "\">Search ";
        web_html_escape(&out, wider.query);
        out += "</a>";
      }
    }
    out += "</p>\n";
  } else {
    out += "<p class=\"message\">Systems " + std::to_string(skip + 1) + " to " +
           std::to_string(skip + static_cast<long>(systems.size())) + "</p>\n";
    out +=
        "<table class=\"results\">\n<thead><tr><th>Address</th><th>Keyword</th><th>Name</th>"
        "<th class=\"location\">Location</th><th class=\"sysop\">Sysop</th><th>Online</th>"
        "</tr></thead>\n<tbody>\n";
    for (const found_system &found : systems) {
      const node_record &node = found.node;
      out += "<tr><td><a href=\"" + node_link(node.address) + "\">";
      web_html_escape(&out, address_text(node.address));
      out += "</a></td><td>";
      web_html_escape(&out, nodeout_keywordtext(node.keyword));
      out += "</td><td>";
      web_html_escape(&out, nodeout_utf8(node.name, text));
      out += "</td><td class=\"location\">";
      web_html_escape(&out, nodeout_utf8(node.location, text));
      out += "</td><td class=\"sysop\">";
      web_html_escape(&out, nodeout_utf8(node.sysop, text));
      out += "</td><td>";
      web_html_escape(&out, nodeout_onlinetext(node, now));
      out += "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  out += "<p class=\"pages\">";
  if (request.page > 1) {
    out += "<a rel=\"prev\" href=\"";
    web_html_escape(&out, page_target("/", request, request.page - 1));
    out += "\">Previous page</a>";
  }
  if (more) {
    out += "<a rel=\"next\" href=\"";
    web_html_escape(&out, page_target("/", request, request.page + 1));
    out += "\">Next page</a>";
  }
  out += "</p>\n";
  web_html_close(&out);
  return answer;
}
