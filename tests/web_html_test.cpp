// The HTML of the web pages: the escape of texts, the frame of a page, and
// the JSON string writer that the pages and the API share.
#include "norvel/web_html.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "norvel/u_json.h"

namespace {

TEST(WebHtml, Escapes) {
  struct row {
    std::string text, html;
  };
  const row rows[] = {
      {"plain text", "plain text"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"\"a\" & b", "&quot;a&quot; &amp; b"},
      {"&amp;", "&amp;amp;"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x01\x1b[31m\x7f\t\n", "\\x01\\x1b[31m\\x7f\\x09\\x0a"},
      {"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.html);
    EXPECT_EQ(r.html, web_html(r.text));
    std::string appended = "x";
    web_html_escape(&appended, r.text);
    EXPECT_EQ("x" + r.html, appended);
  }
}

TEST(WebHtml, PageFrame) {
  std::string page;
  web_html_open(&page, "<T>", "\"><script>");
  web_html_close(&page, true);
  EXPECT_EQ(0u, page.find("<!DOCTYPE html>\n"));
  EXPECT_NE(std::string::npos, page.find("<title>&lt;T&gt;</title>"));
  EXPECT_NE(std::string::npos, page.find("value=\"&quot;&gt;&lt;script&gt;\""));
  EXPECT_NE(std::string::npos, page.find("<meta charset=\"utf-8\">"));
  EXPECT_NE(std::string::npos, page.find("<script src=\"/static/chart.min.js\"></script>\n"
                                       "<script src=\"/static/nvweb.js\"></script>\n</body>"));
  std::string plain;
  web_html_close(&plain);
  EXPECT_EQ("</main>\n</body>\n</html>\n", plain);
  // Nothing but the server's own files.
  EXPECT_EQ(std::string::npos, page.find("http"));

  std::string error;
  web_html_error(&error, 404, "2:5020/9: <not> listed");
  EXPECT_NE(std::string::npos, error.find("<h1>404 Not Found</h1>"));
  EXPECT_NE(std::string::npos, error.find("2:5020/9: &lt;not&gt; listed"));
  EXPECT_EQ(std::string::npos, error.find("<script"));
  EXPECT_STREQ("URI Too Long", web_status_text(414));
  EXPECT_STREQ("Error", web_status_text(299));
}

TEST(Json, Strings) {
  struct row {
    std::string text, json, for_html;
  };
  const row rows[] = {
      {"plain", "\"plain\"", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t\x01\x1f", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\"", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\""},
      {"</script>&", "\"</script>&\"", "\"\\u003c/script\\u003e\\u0026\""},
      {"\xc3\xa9", "\"\xc3\xa9\"", "\"\xc3\xa9\""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.json);
    std::string json, html;
    json_append_string(&json, r.text);
    json_append_string(&html, r.text, true);
    EXPECT_EQ(r.json, json);
    EXPECT_EQ(r.for_html, html);
    EXPECT_EQ(r.text, nlohmann::json::parse(json).get<std::string>());
    EXPECT_EQ(r.text, nlohmann::json::parse(html).get<std::string>());
  }
}

}  // namespace
