// HTML of the web lookup's pages: the escape of every text that goes into
// a page, and the frame that every page shares (head, the search box, the
// navigation).  The pages are UTF-8 and load nothing but the server's own
// style sheet and scripts.
#ifndef NORVEL_WEB_HTML_H
#define NORVEL_WEB_HTML_H

#include <string>
#include <string_view>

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

// Appends the end of the page that web_html_open() began; `scripts`, when
// not empty, is the name of a static file loaded as a script at the end
// of the body.
void web_html_close(std::string *out, std::string_view script = "");

// Appends a page of its own for the status `status`: its title and
// `message` (escaped here).
void web_html_error(std::string *out, int status, std::string_view message);

// The reason phrase of an HTTP status the server answers with, such as
// "Not Found"; "Error" for another.
[[nodiscard]] const char *web_status_text(int status);

#endif  // NORVEL_WEB_HTML_H
