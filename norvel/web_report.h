// The statistics and the week's changes of the web lookup: /stats and
// /changes for people, /api/stats and /api/changes for programs, from the
// statistics and changes of nodestats.h and nodechanges.h.
//
// The lists reported on are those of a set of nodelists: of each, its
// file, or of a wildcard name the lists it stands for, newest first
// (nodelist_matches()).  The statistics are those of each line's
// newest list, with the trend over its newest WEB_TREND_WEEKS lists; the
// changes those from the second newest list of each wildcard line to the
// newest.  What a list gave is kept until the file changes (another
// device, inode, size or time), so that a page costs the reading of a list
// only after the list was replaced.
//
// The pages show every figure as a table; the charts are drawn by the
// server's script from a JSON block of the page, with Chart.js.
//
// Not thread-safe: called from one thread at a time, as web_site is.
#ifndef NORVEL_WEB_REPORT_H
#define NORVEL_WEB_REPORT_H

#include <memory>
#include <string>
#include <vector>

#include "norvel/nodelist_set.h"
#include "norvel/u_charset.h"
#include "norvel/u_ftn.h"
#include "norvel/web_html.h"

// The most weeks of a trend.
inline constexpr std::size_t WEB_TREND_WEEKS = 26;
// The most flags a statistics page lists.
inline constexpr std::size_t WEB_TOP_FLAGS = 20;
// The most changes of each kind on one page of /changes.
inline constexpr long WEB_PAGE_CHANGES = 500;

class web_reports {
 public:
  web_reports();
  ~web_reports();
  web_reports(const web_reports &) = delete;
  web_reports &operator=(const web_reports &) = delete;

  // Takes the nodelists of `lists` (nodelist_set.h) as the lists to
  // report on.
  void configure(const nodelist_set &lists);

  // /stats (`json` false) or /api/stats: an array of the statistics
  // objects of the lists in use (nodestats_json()).  `text` converts the
  // lists' texts to UTF-8, or null.
  [[nodiscard]] web_answer stats(bool json, charset_converter *text);

  // /changes (`json` false; page `page` of each kind) or /api/changes: an
  // array of the changes (nodechanges_writejson()) of every wildcard line
  // with two lists.
  [[nodiscard]] web_answer changes(bool json, long page, charset_converter *text);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

#endif  // NORVEL_WEB_REPORT_H
