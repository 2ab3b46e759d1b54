// The reading of a web request's method and target into a route, its
// parameters, or the status that refuses it.
#include "norvel/web_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct routed {
  const char *method;
  std::string target;
  int status;
  web_route route;
  const char *address = "";
  const char *query = "";
  const char *mask = "";
  long page = 1;
  const char *file = "";
};

TEST(WebRequest, RoutesAndRefusals) {
  const routed rows[] = {
      {"GET", "/", 0, web_route::home},
      {"HEAD", "/", 0, web_route::home},
      {"GET", "/?q=2:5020/*", 0, web_route::home, "", "2:5020/*"},
      {"GET", "/?q=%2Apetrov%2A&mask=2%3A5020%2F%2A&page=3", 0, web_route::home, "", "*petrov*",
       "2:5020/*", 3},
      {"GET", "/?q=Ivan+Petrov&q=second&x=1&&=", 0, web_route::home, "", "Ivan Petrov"},
      {"GET", "/?q", 0, web_route::home},
      {"GET", "/node/2:5020/545", 0, web_route::node, "2:5020/545"},
      {"GET", "/node/2%3A5020%2F545.1@fidonet", 0, web_route::node, "2:5020/545.1@fidonet"},
      {"GET", "/node/a+b", 0, web_route::node, "a+b"},  // '+' is a blank in a query only
      {"GET", "/api/node/545", 0, web_route::api_node, "545"},
      {"GET", "/api/search?q=x&page=100000", 0, web_route::api_search, "", "x", "", 100000},
      {"GET", "/stats", 0, web_route::stats},
      {"GET", "/changes", 0, web_route::changes},
      {"GET", "/api/stats", 0, web_route::api_stats},
      {"GET", "/api/changes", 0, web_route::api_changes},
      {"GET", "/static/chart.min.js", 0, web_route::static_file, "", "", "", 1, "chart.min.js"},
      {"GET", "/static/..%2F..%2Fetc%2Fpasswd", 0, web_route::static_file, "", "", "", 1,
       "../../etc/passwd"},
      // Refused.
      {"POST", "/", 405, web_route::none},
      {"get", "/", 405, web_route::none},
      {"PUT", "/node/1", 405, web_route::none},
      {"", "/", 405, web_route::none},
      {"GET", "", 400, web_route::none},
      {"GET", "node/1", 400, web_route::none},
      {"GET", "http://host/", 400, web_route::none},
      {"GET", "/node/a b", 400, web_route::none},
      {"GET", "/node/\x01", 400, web_route::none},
      {"GET", "/node/\xc3\xa9", 400, web_route::none},
      {"GET", "/node/%", 400, web_route::none},
      {"GET", "/node/%4", 400, web_route::none},
      {"GET", "/node/%zz", 400, web_route::none},
      {"GET", "/node/%00", 400, web_route::none},
      {"GET", "/?q=%00", 400, web_route::none},
      {"GET", "/?q=%4", 400, web_route::none},
      {"GET", "/?page=0", 400, web_route::none},
      {"GET", "/?page=-1", 400, web_route::none},
      {"GET", "/?page=100001", 400, web_route::none},
      {"GET", "/?page=2x", 400, web_route::none},
      {"GET", "/?page=99999999999999999999999", 400, web_route::none},
      {"GET", "/?page=", 400, web_route::none},
      {"GET", "/node/", 404, web_route::none},
      {"GET", "/api/node/", 404, web_route::none},
      {"GET", "/static/", 404, web_route::none},
      {"GET", "/nodes", 404, web_route::none},
      {"GET", "//", 404, web_route::none},
      {"GET", "/stats/", 404, web_route::none},
      {"GET", "/%2F", 404, web_route::none},
      {"GET", "/" + std::string(WEB_TARGET_MAX - 1, 'a'), 404, web_route::none},
      {"GET", "/" + std::string(WEB_TARGET_MAX, 'a'), 414, web_route::none},
      {"POST", "/" + std::string(WEB_TARGET_MAX, 'a'), 405, web_route::none},
  };
  for (const routed &r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + r.target.substr(0, 60));
    const web_request request = web_parse(r.method, r.target);
    EXPECT_EQ(r.status, request.status);
    EXPECT_EQ(r.route, request.route);
    EXPECT_EQ(r.address, request.address);
    EXPECT_EQ(r.query, request.query);
    EXPECT_EQ(r.mask, request.mask);
    EXPECT_EQ(r.page, request.page);
    EXPECT_EQ(r.file, request.file);
    EXPECT_EQ(std::string(r.method) == "HEAD", request.head);
    EXPECT_EQ(request.status == 400, !request.why.empty());
  }
}

// What web_encode() writes reads back through web_decode() as it was, in
// a path and in a query, and holds nothing that a target may not.
TEST(WebRequest, EncodeReadsBack) {
  std::string every;
  for (int byte = 1; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
  for (const std::string &text :
       {std::string("2:5020/545.1@fidonet"), std::string("*petrov* & co+x=1?#%"), every}) {
    const std::string encoded = web_encode(text);
    for (const char c : encoded) {
      EXPECT_TRUE(c > 0x20 && c < 0x7f && c != '+' && c != '&' && c != '=' && c != '#' &&
                  c != '?')
          << c;
    }
    std::string decoded;
    ASSERT_TRUE(web_decode(encoded, true, &decoded));
    EXPECT_EQ(text, decoded);
    ASSERT_TRUE(web_decode(encoded, false, &decoded));
    EXPECT_EQ(text, decoded);
    const web_request request = web_parse("GET", "/api/search?q=" + encoded);
    EXPECT_EQ(text, request.query);
  }
  EXPECT_EQ("2:5020/545", web_encode("2:5020/545"));
  std::string out;
  EXPECT_TRUE(web_decode("a+b%2Bc", true, &out));
  EXPECT_EQ("a b+c", out);
  EXPECT_TRUE(web_decode("a+b", false, &out));
  EXPECT_EQ("a+b", out);
}

}  // namespace
