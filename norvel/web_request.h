// The requests of the web lookup: a request's method and target (the path
// and query of its first line, as the client sent them) read into what it
// asks for, or into the status that refuses it.  Pure: no file, no
// configuration, no state.
//
// The routes:
//   /                       the search page; ?q=...&mask=...&page=N
//   /node/ADDRESS           one system's page
//   /stats, /changes        the statistics, the week's changes
//   /api/node/ADDRESS       one system as a JSON object
//   /api/search             ?q=...&mask=...&page=N, an array of them
//   /api/stats, /api/changes
//   /static/NAME            a file of the server's fixed table
//
// The path is compared after its percent-escapes are decoded; a query's
// names and values are decoded too, '+' read as a blank.  Names that no
// route takes are passed over; of a name given twice, the first counts.
#ifndef NORVEL_WEB_REQUEST_H
#define NORVEL_WEB_REQUEST_H

#include <cstddef>
#include <string>
#include <string_view>

// The longest request target taken, in bytes; a longer one is refused with
// 414.
inline constexpr std::size_t WEB_TARGET_MAX = 2048;
// The highest page number of a search.
inline constexpr long WEB_PAGE_MAX = 100000;

enum class web_route {
  none,         // refused: see the status
  home,         // "/"
  node,         // "/node/ADDRESS"
  stats,        // "/stats"
  changes,      // "/changes"
  api_node,     // "/api/node/ADDRESS"
  api_search,   // "/api/search"
  api_stats,    // "/api/stats"
  api_changes,  // "/api/changes"
  static_file,  // "/static/NAME"
};

// What a request asks for.  `status` is 0 for a request to answer, else
// the HTTP status that refuses it (400 a target that cannot be read, 404
// no such route, 405 a method other than GET and HEAD, 414 a target
// longer than WEB_TARGET_MAX) and `route` is none.
struct web_request {
  int status = 0;
  web_route route = web_route::none;
  bool head = false;     // HEAD: the answer without its body
  std::string address;   // node, api_node: the address as written, decoded
  std::string query;     // q: an address, a mask or a name pattern
  std::string mask;      // mask: the addresses a name search covers
  long page = 1;         // page: 1 to WEB_PAGE_MAX
  std::string file;      // static_file: the name after "/static/"
  std::string why;       // the reason of a 400, for the answer's text
};

// Reads a request of `method` (as sent, case counts) for `target`.
[[nodiscard]] web_request web_parse(std::string_view method, std::string_view target);

// Decodes the percent-escapes of `text` into `*out` (a '+' as a blank
// when `plus_is_blank`).  Returns false for an escape that is not '%' and
// two hex digits, or one that gives a NUL byte.
[[nodiscard]] bool web_decode(std::string_view text, bool plus_is_blank, std::string *out);

// `text` with every byte but ASCII letters, digits and "-._~:/@*!," written
// as %XX: a path's segment or a query's value that reads back through
// web_decode() as `text`.
[[nodiscard]] std::string web_encode(std::string_view text);

#endif  // NORVEL_WEB_REQUEST_H
