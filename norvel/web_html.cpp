// HTML of the web lookup's pages.
#include "norvel/web_html.h"

#include <array>

#include "norvel/u_json.h"

namespace {

struct status_row {
  int status;
  const char *text;
};
constexpr std::array<status_row, 10> kStatuses{{
    {200, "OK"},
    {400, "Bad Request"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {503, "Service Unavailable"},
    {408, "Request Timeout"},
}};

}  // namespace

void web_html_escape(std::string *out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&#39;"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          *out += "\\x";
          out->push_back(kHex[byte >> 4]);
          out->push_back(kHex[byte & 0xf]);
        } else {
          out->push_back(c);
        }
    }
  }
}

std::string web_html(std::string_view text) {
  std::string out;
  web_html_escape(&out, text);
  return out;
}

void web_html_open(std::string *out, std::string_view title, std::string_view query) {
  *out +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>";
  web_html_escape(out, title);
  *out +=
      "</title>\n"
      "<link rel=\"stylesheet\" href=\"/static/nvweb.css\">\n"
      "</head>\n"
      "<body>\n"
      "<header>\n"
      "<nav><a href=\"/\">Search</a> <a href=\"/stats\">Statistics</a> "
      "<a href=\"/changes\">Changes</a></nav>\n"
      "<form action=\"/\" method=\"get\" role=\"search\">\n"
      "<input type=\"search\" name=\"q\" id=\"q\" value=\"";
  web_html_escape(out, query);
  *out +=
      "\" placeholder=\"2:5020/545, 2:5020/*, *petrov*\" aria-label=\"Address, mask or name\">\n"
      "<button type=\"submit\">Search</button>\n"
      "</form>\n"
      "</header>\n"
      "<main>\n";
}

void web_html_close(std::string *out, bool charts) {
  *out += "</main>\n";
  if (charts) {
    *out +=
        "<script src=\"/static/chart.min.js\"></script>\n"
        "<script src=\"/static/nvweb.js\"></script>\n";
  }
  *out += "</body>\n</html>\n";
}

void web_html_error(std::string *out, int status, std::string_view message) {
  const std::string title = std::to_string(status) + " " + web_status_text(status);
  web_html_open(out, title);
  *out += "<h1>";
  web_html_escape(out, title);
  *out += "</h1>\n<p class=\"message\">";
  web_html_escape(out, message);
  *out += "</p>\n";
  web_html_close(out);
}

web_answer web_failure(int status, std::string_view message, bool json) {
  web_answer answer;
  answer.status = status;
  if (json) {
    answer.type = WEB_TYPE_JSON;
    answer.body = "{\"error\":";
    json_append_string(&answer.body, message);
    answer.body += "}\n";
  } else {
    web_html_error(&answer.body, status, message);
  }
  return answer;
}

const char *web_status_text(int status) {
  for (const status_row &row : kStatuses) {
    if (row.status == status) return row.text;
  }
  return "Error";
}
