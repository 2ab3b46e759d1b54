// Tests of the forms in which a node record is written: block, line and
// JSON, with and without a character set.
#include "norvel/nodeout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "norvel/u_string.h"
#include "norvel/u_time.h"
#include "tests/nodelist_testing.h"

namespace {

using nodelist_testing::address_of;

// What nodeout_write() writes for `node`.
std::string written(nodeout_form form, const node_record &node, const std::tm *now,
                    charset_converter *text = nullptr, const char *nodelist = "net.ndl") {
  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&buffer, &size);
  if (!out) return "open_memstream failed";
  nodeout_write(out, form, node, nodelist, now, text);
  std::fclose(out);
  std::string result(buffer, size);
  std::free(buffer);
  return result;
}

// A hub of net 2:5020 online from 01:00 to 02:00 and on Mondays from
// 10:00 to 12:00, its texts in CP866.
node_record cp866_hub() {
  node_record node{};
  nodelist_initnode(&node, address_of("2:5020/100"));
  node.keyword = NL_KEYWORD_HUB;
  node.listed = true;
  strnxcpy(node.name, "\x91\xe2\xa0\xad\xe6\xa8\xef", sizeof node.name);  // Станция
  strnxcpy(node.location, "Moscow", sizeof node.location);
  strnxcpy(node.sysop, "\x88\xa2\xa0\xad", sizeof node.sysop);  // Иван
  strnxcpy(node.phone, "7-495-000-0100", sizeof node.phone);
  node.speed = 33600;
  strnxcpy(node.flags, "V34,TBC", sizeof node.flags);
  timevec_add(&node.worktime, 0, 6, 60, 120);
  timevec_add(&node.worktime, 0, 0, 600, 720);
  return node;
}

// Moments of the first week of 2024, which began on a Monday, as the
// broken-down times nodeout_write() reads (the zone does not matter).
constexpr std::time_t kWednesday0130 = 1704245400;
constexpr std::time_t kMonday1100 = 1704106800;
constexpr std::time_t kTuesday1100 = 1704193200;

std::tm at(std::time_t moment) {
  std::tm tm{};
  gmtime_r(&moment, &tm);
  return tm;
}

TEST(Nodeout, Block) {
  const node_record node = cp866_hub();
  const std::tm night = at(kWednesday0130);
  EXPECT_EQ(
      "address: 2:5020/100\nkeyword: Hub\nname: \x91\xe2\xa0\xad\xe6\xa8\xef\nlocation: Moscow\n"
      "sysop: \x88\xa2\xa0\xad\nphone: 7-495-000-0100\nspeed: 33600\nflags: V34,TBC\n"
      "worktime: 01:00-02:00,0.10:00-12:00\nonline: yes\n\n",
      written(nodeout_form::block, node, &night));

  // Online is decided by the time given.
  const std::tm monday = at(kMonday1100), tuesday = at(kTuesday1100);
  EXPECT_NE(std::string::npos, written(nodeout_form::block, node, &monday).find("\nonline: yes\n"));
  EXPECT_NE(std::string::npos, written(nodeout_form::block, node, &tuesday).find("\nonline: no\n"));
  EXPECT_NE(std::string::npos, written(nodeout_form::block, node, nullptr).find("\nonline: no\n"));

  // A Down or Hold system takes no calls within its online times either.
  node_record down = node;
  down.keyword = NL_KEYWORD_DOWN;
  EXPECT_NE(std::string::npos,
            written(nodeout_form::block, down, &night).find("\nonline: no (Down)\n"));
  EXPECT_FALSE(nlohmann::json::parse(written(nodeout_form::json, down, &night))["online"]);
  down.keyword = NL_KEYWORD_HOLD;
  EXPECT_NE(std::string::npos,
            written(nodeout_form::block, down, &night).find("\nonline: no (Hold)\n"));
  EXPECT_FALSE(nlohmann::json::parse(written(nodeout_form::json, down, &night))["online"]);
}

TEST(Nodeout, LineAndHeader) {
  node_record node = cp866_hub();
  EXPECT_EQ("2:5020/100\tHub\t\x91\xe2\xa0\xad\xe6\xa8\xef\tMoscow\t\x88\xa2\xa0\xad\t"
            "7-495-000-0100\t33600\tV34,TBC\n",
            written(nodeout_form::line, node, nullptr));
  node.keyword = NL_KEYWORD_NODE;
  strnxcpy(node.location, "Tab\there\r\n", sizeof node.location);
  EXPECT_EQ("2:5020/100\t-\t\x91\xe2\xa0\xad\xe6\xa8\xef\tTab here  \t\x88\xa2\xa0\xad\t"
            "7-495-000-0100\t33600\tV34,TBC\n",
            written(nodeout_form::line, node, nullptr));

  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&buffer, &size);
  ASSERT_NE(nullptr, out);
  nodeout_header(out);
  std::fclose(out);
  EXPECT_EQ("address\tkeyword\tname\tlocation\tsysop\tphone\tspeed\tflags\n",
            std::string(buffer, size));
  std::free(buffer);
}

TEST(Nodeout, Json) {
  node_record node = cp866_hub();
  const std::tm night = at(kWednesday0130);
  const std::string line = written(nodeout_form::json, node, &night);
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(line);
  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
      "address": "2:5020/100", "keyword": "Hub", "listed": true,
      "name": "\u00e6\u282d\u00b5\u00bf\u2229", "location": "Moscow", "sysop": "\u00ea\u00f3\u00e1\u00a1",
      "phone": "7-495-000-0100", "speed": 33600, "flags": "V34,TBC",
      "worktime": [{"first_day": 0, "last_day": 6, "start": "01:00", "end": "02:00"},
                   {"first_day": 0, "last_day": 0, "start": "10:00", "end": "12:00"}],
      "online": true, "nodelist": "net.ndl"})");
  EXPECT_EQ(expected, json);
  EXPECT_EQ(expected.dump() + "\n", line);  // the fields in this order, on one line

  // The keyword is the table's name, null when it is not in the table.
  node.keyword = NL_KEYWORD_NODE;
  EXPECT_EQ("", nlohmann::json::parse(written(nodeout_form::json, node, &night))["keyword"]);
  node.keyword = NL_KEYWORD_UNKNOWN;
  EXPECT_TRUE(nlohmann::json::parse(written(nodeout_form::json, node, &night))["keyword"].is_null());
  // A nodelist name that is not UTF-8 is made so.
  EXPECT_EQ("\u00e9.ndl", nlohmann::json::parse(written(nodeout_form::json, node, &night, nullptr,
                                                        "\x82.ndl"))["nodelist"]);
}

TEST(Nodeout, CharacterSets) {
  const node_record node = cp866_hub();
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  struct row {
    const char *locale;
    nodeout_form form;
    std::string contains;
  } const rows[] = {
      {"C.UTF-8", nodeout_form::block, "\nname: Станция\n"},
      {"C", nodeout_form::block, "\nname: Stancziya\n"},
      {"C.UTF-8", nodeout_form::line, "\tСтанция\tMoscow\tИван\t"},
      {"C", nodeout_form::line, "\tStancziya\tMoscow\tIvan\t"},
      {"C", nodeout_form::json, "\"name\":\"Станция\""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.locale);
    ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, r.locale));
    charset_converter text;
    ASSERT_EQ(0, nodeout_opencharset(&text, r.form, "CP866"));
    const std::string out = written(r.form, node, nullptr, &text);
    EXPECT_NE(std::string::npos, out.find(r.contains)) << out;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

class NodeoutCharsetTest : public conf_testing::ConfTest {};

TEST_F(NodeoutCharsetTest, UnknownCharacterSet) {
  charset_converter text;
  EXPECT_EQ(-1, nodeout_opencharset(&text, nodeout_form::json, "NO-SUCH-SET"));
  EXPECT_FALSE(text.is_open());
  EXPECT_EQ(std::vector<std::string>{"unknown character set \"NO-SUCH-SET\""}, new_log_messages());
}

}  // namespace
