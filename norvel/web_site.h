// The answers of the web lookup: for a request read by web_parse(), the
// status, the type and the body, from the address table and the walks of
// a set of nodelists (nodelist_table.h, nodelist_walk.h), and from their
// statistics and changes (web_report.h).
//
// Pages are HTML in UTF-8, the API's answers JSON: a system is the object
// of the JSON form of nodeout.h, a search an array of them.  A search or a
// net lists at most WEB_PAGE_SYSTEMS systems a page; when there are more,
// the page links to the next one, and the API's answer names it in a Link
// header.  A search that takes longer than its time limit ends with 503.
//
// Not thread-safe: the library's lookups share state, so a server calls
// answer() from one thread at a time; static files need no lookup and are
// answered by web_static_file() from any thread.
#ifndef NORVEL_WEB_SITE_H
#define NORVEL_WEB_SITE_H

#include <array>
#include <chrono>
#include <map>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "norvel/nodelist_region.h"
#include "norvel/nodelist_set.h"
#include "norvel/nodelist_table.h"

#include "norvel/u_charset.h"
#include "norvel/web_html.h"
#include "norvel/web_report.h"
#include "norvel/web_request.h"

// How long a system's answer may come from an index that nvindex has just
// replaced (the table looks at the files once this interval).
inline constexpr std::chrono::milliseconds WEB_RECHECK{1000};

// Systems on one page of a search.
inline constexpr long WEB_PAGE_SYSTEMS = 500;

// A file of the server's fixed table: its name under /static/, its type
// and its bytes.
struct web_file {
  std::string_view name;
  const char *type;
  std::string_view body;
};

// The file of the fixed table named `name`, or null.  The table holds the
// pages' style sheet and script, and Chart.js once web_site_setchartjs()
// gave it.
[[nodiscard]] const web_file *web_static_file(std::string_view name);

// Puts `script`, the text of Chart.js, into the fixed table as
// "chart.min.js"; call it before the server starts.
void web_site_setchartjs(std::string script);

class web_site {
 public:
  // Prepares the answers from the nodelists of `lists` (the configured
  // ones, nodelist_configured(), or one named on the command line,
  // nodelist_oneset(); its names must outlive the site), whose texts are in
  // `charset` (null: bytes that are not valid UTF-8 are read as CP437),
  // with searches that end after `limit`.  A system is looked up in the
  // address table of the lists (nodelist_table.h), which follows a rebuilt
  // index within WEB_RECHECK; of a list read from its text, by a walk.
  // Returns 0, or -1 after "unknown character set \"%s\"".
  [[nodiscard]] int open(const nodelist_set &lists, const char *charset,
                         std::chrono::milliseconds limit);

  // The answer to `request` (status 0) at local time `now` (null: no
  // system is online).
  [[nodiscard]] web_answer answer(const web_request &request, const std::tm *now);

 private:
  // The regions of one list, with the states of the list and its index
  // (device, inode, size, modification time) they were read from.
  struct list_origin {
    std::array<long long, 5> list{}, index{};
    nodelist_regionmap regions;
  };
  // The domain of the mask of the set's first nodelist that covers
  // `address` and names the list `nodelist` (its name, or a wildcard name
  // that matches it), or null; and the region of the address's net in that
  // list, read once until the list or its index changes.
  const char *domain_of(const std::string &nodelist, const ftn_addr &address);
  int region_of(const std::string &nodelist, const ftn_addr &address);

  web_answer node_page(const web_request &request, const std::tm *now, bool json);
  web_answer search(const web_request &request, const std::tm *now, bool json);

  charset_converter text_;
  nodelist_set lists_;
  std::optional<nodelist_table> table_;
  web_reports reports_;
  std::map<std::string, list_origin> origins_;  // by the list's name
  std::string charset_;
  std::chrono::milliseconds limit_{3000};
};

#endif  // NORVEL_WEB_SITE_H
