// The answers of the web lookup and the HTML of its pages: the escape of
// every text that goes into a page, the frame that every page shares
// (head, the search box, the navigation) and the answers of failures.  The
// pages are UTF-8 and load nothing but the server's own style sheet and
// scripts.
#ifndef NORVEL_WEB_HTML_H
#define NORVEL_WEB_HTML_H

#include <string>
#include <string_view>

// The content types of the answers.
inline constexpr const char *WEB_TYPE_HTML = "text/html; charset=utf-8";
inline constexpr const char *WEB_TYPE_JSON = "application/json";

// One answer.
struct web_answer {
  int status = 200;
  const char *type = WEB_TYPE_HTML;
  std::string body;
  std::string link;     // the Link header's value, or empty
  bool cached = false;  // a static file, which a client may keep
};

// The answer of status `status` with `message`: a page of its own, or for
// `json` the object {"error": message}.
[[nodiscard]] web_answer web_failure(int status, std::string_view message, bool json);

// Appends `text` (UTF-8) to `out` for an HTML element or a quoted
// attribute value: '&', '<', '>', '"' and '\'' as character references,
// every C0 control byte and DEL as the visible text "\xNN".
void web_html_escape(std::string *out, std::string_view text);

// As web_html_escape(), returning the text.
[[nodiscard]] std::string web_html(std::string_view text);

// Appends the start of a page titled `title` (escaped here) up to its main
// content: the document head, the navigation and a search box that holds
// `query` (as the user typed it).
void web_html_open(std::string *out, std::string_view title, std::string_view query = "");

// Appends the end of the page that web_html_open() began; with `charts`,
// the body ends by loading Chart.js and the script that draws the page's
// charts.
void web_html_close(std::string *out, bool charts = false);

// Appends a page of its own for the status `status`: its title and
// `message` (escaped here).
void web_html_error(std::string *out, int status, std::string_view message);

// The reason phrase of an HTTP status the server answers with, such as
// "Not Found"; "Error" for another.
[[nodiscard]] const char *web_status_text(int status);

#endif  // NORVEL_WEB_HTML_H
