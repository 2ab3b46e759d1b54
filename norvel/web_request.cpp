// The requests of the web lookup.
#include "norvel/web_request.h"

#include <array>
#include <charconv>
#include <string_view>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The routes whose path is fixed.
struct fixed_route {
  std::string_view path;
  web_route route;
};
constexpr std::array<fixed_route, 6> kFixedRoutes{{
    {"/", web_route::home},
    {"/stats", web_route::stats},
    {"/changes", web_route::changes},
    {"/api/search", web_route::api_search},
    {"/api/stats", web_route::api_stats},
    {"/api/changes", web_route::api_changes},
}};

// The routes whose path is a prefix and a rest that must not be empty.
struct prefix_route {
  std::string_view prefix;
  web_route route;
  std::string web_request::*rest;
};
constexpr std::array<prefix_route, 3> kPrefixRoutes{{
    {"/node/", web_route::node, &web_request::address},
    {"/api/node/", web_route::api_node, &web_request::address},
    {"/static/", web_route::static_file, &web_request::file},
}};

web_request refused(int status, const char *why = "") {
  web_request request;
  request.status = status;
  request.why = why;
  return request;
}

// Reads the page number; false for anything but 1 to WEB_PAGE_MAX in
// decimal digits.
bool read_page(std::string_view text, long *page) {
  long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
  if (value < 1 || value > WEB_PAGE_MAX) return false;
  *page = value;
  return true;
}

// Reads the query `text` into `request`.  Returns false after setting the
// reason when a part cannot be decoded or the page is not a number.
bool read_query(std::string_view text, web_request *request) {
  bool seen_q = false, seen_mask = false, seen_page = false;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    std::string name, value;
    if (!web_decode(pair.substr(0, equals), true, &name) ||
        (equals != std::string_view::npos && !web_decode(pair.substr(equals + 1), true, &value))) {
      request->why = "bad escape in query";
      return false;
    }
    if (name == "q" && !seen_q) {
      request->query = std::move(value);
      seen_q = true;
    } else if (name == "mask" && !seen_mask) {
      request->mask = std::move(value);
      seen_mask = true;
    } else if (name == "page" && !seen_page) {
      if (!read_page(value, &request->page)) {
        request->why = "page must be a number from 1";
        return false;
      }
      seen_page = true;
    }
  }
  return true;
}

// Finds the route of the decoded `path`.
bool route_path(const std::string &path, web_request *request) {
  for (const fixed_route &row : kFixedRoutes) {
    if (path == row.path) {
      request->route = row.route;
      return true;
    }
  }
  for (const prefix_route &row : kPrefixRoutes) {
    if (path.size() > row.prefix.size() && path.compare(0, row.prefix.size(), row.prefix) == 0) {
      request->route = row.route;
      request->*row.rest = path.substr(row.prefix.size());
      return true;
    }
  }
  return false;
}

}  // namespace

bool web_decode(std::string_view text, bool plus_is_blank, std::string *out) {
  out->clear();
  out->reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_blank) {
      out->push_back(' ');
    } else if (c != '%') {
      out->push_back(c);
    } else {
      if (i + 2 >= text.size()) return false;
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
      out->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
  }
  return true;
}

std::string web_encode(std::string_view text) {
  constexpr std::string_view kKept = "-._~:/@*!,";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || kKept.find(c) != std::string_view::npos;
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

web_request web_parse(std::string_view method, std::string_view target) {
  if (method != "GET" && method != "HEAD") return refused(405);
  if (target.size() > WEB_TARGET_MAX) return refused(414);
  if (target.empty() || target.front() != '/') return refused(400, "the target is not a path");
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return refused(400, "the target holds a byte it may not");
  }
  web_request request;
  request.head = method == "HEAD";
  const std::size_t question = target.find('?');
  std::string path;
  if (!web_decode(target.substr(0, question), false, &path)) {
    return refused(400, "bad escape in path");
  }
  if (!route_path(path, &request)) return refused(404);
  if (question != std::string_view::npos && !read_query(target.substr(question + 1), &request)) {
    return refused(400, request.why.c_str());
  }
  return request;
}
