// The answers of the web lookup, in process: the time limit of a search,
// the lists' character set, and the refusal of an unknown one.
#include "norvel/web_site.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "norvel/nodelist_conf.h"
#include "norvel/web_request.h"
#include "tests/nodelist_testing.h"

namespace {

using nodelist_testing::write_indexed;

class WebSiteTest : public nodelist_testing::LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    configure_directory();
    configure("nodelist", "net.ndl 2:5020/*");
    // "Москва" and "Иван_Петров" in CP866.
    write_indexed(dir_, "net.ndl",
                  {"Host,5020,Moscow_Net,\x8c\xae\xe1\xaa\xa2\xa0,Host_Sysop,-Unpublished-,300,CM",
                   ",1,Station,\x8c\xae\xe1\xaa\xa2\xa0,\x88\xa2\xa0\xad_\x8f\xa5\xe2\xe0\xae\xa2,"
                   "-Unpublished-,300,CM"},
                  {{2, 5020, 0, 0, 0, 0}, {2, 5020, 1, 0, 0, 1}});
  }

  web_answer ask(web_site &site, const std::string &target) {
    const web_request request = web_parse("GET", target);
    EXPECT_EQ(0, request.status) << target;
    return site.answer(request, nullptr);
  }
};

// A search that outlasts its limit ends with 503 and a message; a
// system's lookup has no walk to outlast.
TEST_F(WebSiteTest, SearchesEndAtTheirTimeLimit) {
  web_site site;
  ASSERT_EQ(0, site.open(nodelist_configured(), nullptr, std::chrono::milliseconds(0)));
  for (const char *target : {"/?q=*station*", "/?q=2:5020/*", "/api/search?q=*"}) {
    SCOPED_TRACE(target);
    const web_answer answer = ask(site, target);
    EXPECT_EQ(503, answer.status);
    EXPECT_NE(std::string::npos, answer.body.find("the search took longer than 0 ms"));
  }
  EXPECT_EQ(200, ask(site, "/api/node/2:5020/1").status);

  web_site patient;
  ASSERT_EQ(0, patient.open(nodelist_configured(), nullptr, std::chrono::seconds(30)));
  EXPECT_EQ(200, ask(patient, "/?q=*station*").status);
}

// With the lists' character set, every text reaches the page and the JSON
// in UTF-8, and a pattern typed in UTF-8 matches by characters, case
// ignored; without it, the bytes are read as CP437.
TEST_F(WebSiteTest, TextsInTheListsCharacterSet) {
  web_site site;
  ASSERT_EQ(0, site.open(nodelist_configured(), "CP866", std::chrono::seconds(30)));
  const web_answer page = ask(site, "/node/2:5020/1");
  EXPECT_NE(std::string::npos, page.body.find("<td>\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0</td>"));
  const nlohmann::json node = nlohmann::json::parse(ask(site, "/api/node/2:5020/1").body);
  EXPECT_EQ("\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2",
            node["sysop"]);
  // "*петров*" in lower case finds "Иван Петров".
  const nlohmann::json found = nlohmann::json::parse(
      ask(site, "/api/search?q=*" + web_encode("\xd0\xbf\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2") +
                    "*")
          .body);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("2:5020/1", found[0]["address"]);

  web_site raw;
  ASSERT_EQ(0, raw.open(nodelist_configured(), nullptr, std::chrono::seconds(30)));
  const nlohmann::json cp437 = nlohmann::json::parse(ask(raw, "/api/node/2:5020/1").body);
  // 8C AE E1 AA A2 A0: E1 AA A2 is valid UTF-8 (U+1AA2) and kept, the
  // other bytes read as CP437.
  EXPECT_EQ("\xc3\xae\xc2\xab\xe1\xaa\xa2\xc3\xa1", cp437["location"]);
  EXPECT_NE(node["location"], cp437["location"]);
}

TEST_F(WebSiteTest, UnknownCharacterSet) {
  web_site site;
  EXPECT_EQ(-1, site.open(nodelist_configured(), "NO-SUCH-SET", std::chrono::seconds(1)));
  EXPECT_EQ(std::vector<std::string>{"unknown character set \"NO-SUCH-SET\""}, new_log_messages());
}

}  // namespace
