// Tests of the forms in which a node record is written: block, line and
// JSON, with and without a character set.
#include "norvel/nodeout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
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
  node.hub = 100;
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
      "address: 2:5020/100\nhub: 100\nregion: none\nkeyword: Hub\nname: \x91\xe2\xa0\xad\xe6\xa8\xef\nlocation: Moscow\n"
      "sysop: \x88\xa2\xa0\xad\nphone: 7-495-000-0100\nspeed: 33600\nflags: V34,TBC\n"
      "internet: none\nworktime: 01:00-02:00,0.10:00-12:00\nonline: yes\n\n",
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
  EXPECT_EQ("2:5020/100\t-\t\x91\xe2\xa0\xad\xe6\xa8\xef\tTab here\\x0d\\x0a\t\x88\xa2\xa0\xad\t"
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
      "address": "2:5020/100", "keyword": "Hub", "listed": true, "parsed": true,
      "hub": 100, "region": null, "name": "\u00e6\u282d\u00b5\u00bf\u2229", "location": "Moscow", "sysop": "\u00ea\u00f3\u00e1\u00a1",
      "phone": "7-495-000-0100", "speed": 33600, "flags": "V34,TBC", "internet": [],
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

// What a nodelist holds never reaches a terminal as control bytes: block
// and line write each C0 byte but tab, and DEL, as "\xNN"; the line form
// writes a tab as a blank, the block keeps it.
TEST(Nodeout, ControlBytesAreEscapedForTerminals) {
  struct row {
    const char *text;
    const char *block;
    const char *line;
  } const rows[] = {
      {"plain", "plain", "plain"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"a\tb", "a\tb", "a b"},
      {"\x01\x1f\x7f\x80", "\\x01\\x1f\\x7f\x80", "\\x01\\x1f\\x7f\x80"},
      {"cr\rlf\n", "cr\\x0dlf\\x0a", "cr\\x0dlf\\x0a"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    node_record node = cp866_hub();
    strnxcpy(node.sysop, r.text, sizeof node.sysop);
    EXPECT_NE(std::string::npos,
              written(nodeout_form::block, node, nullptr).find(std::string("\nsysop: ") + r.block + "\n"));
    EXPECT_NE(std::string::npos,
              written(nodeout_form::line, node, nullptr).find(std::string("\t") + r.line + "\t7-495"));
    // JSON escapes them its own way.
    EXPECT_EQ(charset_utf8_or_cp437(r.text),
              nlohmann::json::parse(written(nodeout_form::json, node, nullptr))["sysop"]);
  }
}

TEST(Nodeout, InternetEndpoints) {
  node_record node = cp866_hub();
  strnxcpy(node.flags, "CM,INA:n5020.ru,IBN,ITN,IBN:[2001:db8::7]:2030,IFC:1.2.3.4", sizeof node.flags);
  EXPECT_NE(std::string::npos,
            written(nodeout_form::block, node, nullptr)
                .find("\nflags: CM,INA:n5020.ru,IBN,ITN,IBN:[2001:db8::7]:2030,IFC:1.2.3.4\n"
                      "internet: binkp n5020.ru:24554, telnet n5020.ru:23, "
                      "binkp [2001:db8::7]:2030, ifcico 1.2.3.4:60179\n"));
  EXPECT_EQ("2:5020/100\tbinkp\tn5020.ru\t24554\n"
            "2:5020/100\ttelnet\tn5020.ru\t23\n"
            "2:5020/100\tbinkp\t2001:db8::7\t2030\n"
            "2:5020/100\tifcico\t1.2.3.4\t60179\n",
            written(nodeout_form::internet, node, nullptr));
  EXPECT_EQ(nlohmann::json::parse(R"([{"protocol":"binkp","host":"n5020.ru","port":24554},
                                      {"protocol":"telnet","host":"n5020.ru","port":23},
                                      {"protocol":"binkp","host":"2001:db8::7","port":2030},
                                      {"protocol":"ifcico","host":"1.2.3.4","port":60179}])"),
            nlohmann::json::parse(written(nodeout_form::json, node, nullptr))["internet"]);

  // A system without endpoints: nothing in the internet form.
  EXPECT_EQ("", written(nodeout_form::internet, cp866_hub(), nullptr));
}

// What the caller knows beyond the record: a line that did not parse, the
// text that was typed, the domain of the system's nodelist.
TEST(Nodeout, Context) {
  node_record node = cp866_hub();
  const auto json_of = [&](const node_record &n, const nodeout_context &context) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&buffer, &size);
    nodeout_write(out, nodeout_form::json, n, "net.ndl", nullptr, nullptr, context);
    std::fclose(out);
    const nlohmann::json json = nlohmann::json::parse(std::string(buffer, size));
    std::free(buffer);
    return json;
  };
  nodeout_context unparsed;
  unparsed.parsed = false;
  EXPECT_FALSE(json_of(node, unparsed)["parsed"]);
  // The region the caller found; the hub is the record's, 0 for none.
  nodeout_context in_region;
  in_region.region = 50;
  EXPECT_EQ(50, json_of(node, in_region)["region"]);
  node_record hubless = node;
  hubless.hub = 0;
  EXPECT_TRUE(json_of(hubless, in_region)["hub"].is_null());
  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&buffer, &size);
  nodeout_write(out, nodeout_form::block, node, "net.ndl", nullptr, nullptr, unparsed);
  std::fclose(out);
  EXPECT_EQ(0u, std::string(buffer, size).find("address: 2:5020/100\nparsed: no\nhub: 100\nregion: none\nkeyword: Hub\n"));
  std::free(buffer);

  struct row {
    const char *address;  // the record's, in the form it was read
    const char *query;
    const char *domain;
    const char *json_address;
    bool has_query;
  } const rows[] = {
      {"2:5020/100", "2:5020/100", "", "2:5020/100", false},
      {"f100.n5020.z2", "f100.n5020.z2", "", "2:5020/100", true},
      {"2:5020/100@fidonet", "2:5020/100@fidonet", "", "2:5020/100", true},
      {"2:5020/100", "2:5020/*", "fidonet", "2:5020/100@fidonet", true},
      {"2:5020/100@fidonet", "2:5020/100@fidonet", "fidonet", "2:5020/100@fidonet", false},
      {"2:5020/100.0", nullptr, nullptr, "2:5020/100", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.address);
    node.address = address_of(r.address);
    nodeout_context context;
    context.query = r.query;
    context.domain = r.domain;
    const nlohmann::json json = json_of(node, context);
    EXPECT_EQ(r.json_address, json["address"]);
    EXPECT_EQ(r.has_query, json.contains("query"));
    if (r.has_query) {
      EXPECT_EQ(r.query, json["query"]);
    }
  }
}

// Online times at minutes that are not whole hours, as Txy flags give them
// in zones with a :45 offset.
TEST(Nodeout, JsonWorktimeMinutes) {
  node_record node = cp866_hub();
  node.worktime = timevec{};
  timevec_add(&node.worktime, 0, 6, 14 * 60 + 45, 23 * 60 + 59);
  timevec_add(&node.worktime, 5, 6, 5, 1440);
  EXPECT_EQ(nlohmann::json::parse(R"([{"first_day":0,"last_day":6,"start":"14:45","end":"23:59"},
                                      {"first_day":5,"last_day":6,"start":"00:05","end":"24:00"}])"),
            nlohmann::json::parse(written(nodeout_form::json, node, nullptr))["worktime"]);
}

// Every byte value in every text gives a line that a JSON reader takes, and
// the very text that nlohmann::json writes for the same values.
TEST(Nodeout, JsonOfEveryByte) {
  node_record node = cp866_hub();
  std::string bytes;
  for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  for (std::size_t at = 0; at < bytes.size(); at += NODE_TEXT_SIZE - 1) {
    const std::string piece = bytes.substr(at, NODE_TEXT_SIZE - 1);
    SCOPED_TRACE(at);
    strnxcpy(node.name, piece.c_str(), sizeof node.name);
    const std::string line = written(nodeout_form::json, node, nullptr);
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(charset_utf8_or_cp437(piece), json["name"]);
    EXPECT_EQ(json.dump() + "\n", line);
  }
}

class NodeoutCharsetTest : public conf_testing::ConfTest {};

TEST_F(NodeoutCharsetTest, UnknownCharacterSet) {
  charset_converter text;
  EXPECT_EQ(-1, nodeout_opencharset(&text, nodeout_form::json, "NO-SUCH-SET"));
  EXPECT_FALSE(text.is_open());
  EXPECT_EQ(std::vector<std::string>{"unknown character set \"NO-SUCH-SET\""}, new_log_messages());
}

}  // namespace

namespace {

// The table of forms: every form has one row, the options and the usage
// lines come from it, and a failed write gives its errno back.
TEST(NodeoutForms, TheTableDrivesOptionsAndUsage) {
  for (const nodeout_form form :
       {nodeout_form::block, nodeout_form::line, nodeout_form::json, nodeout_form::internet}) {
    const nodeout_formrow &row = nodeout_formrowof(form);
    EXPECT_EQ(row.form, form);
    if (row.option != '\0') {
      EXPECT_EQ(nodeout_formbyoption(row.option), &row);
    }
  }
  EXPECT_EQ(nodeout_forms.front().form, nodeout_form::block);
  EXPECT_EQ(nodeout_formbyoption('\0'), nullptr);
  EXPECT_EQ(nodeout_formbyoption('H'), nullptr);
  EXPECT_EQ(nodeout_formbyoption('1')->form, nodeout_form::line);
  EXPECT_TRUE(nodeout_formbyoption('1')->header);
  EXPECT_TRUE(nodeout_formbyoption('j')->utf8);
  EXPECT_EQ(nodeout_synopsis(), "[-1 [-H] | -i | -j]");
  // Each option's line gives its help from the 21st column on, and each
  // further line of a help stands in that column too; -H follows its form.
  std::string expected;
  for (const nodeout_formrow &row : nodeout_forms) {
    if (row.option == '\0') continue;
    std::string help = row.help;
    for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 21)) {
      help.insert(at + 1, 20, ' ');
    }
    expected += std::string("  -") + row.option + std::string(16, ' ') + help + "\n";
    if (row.header) {
      expected += std::string("  -H") + std::string(16, ' ') + "with -" + row.option +
                  ", a first line that names the fields\n";
    }
  }
  EXPECT_EQ(nodeout_optionhelp(), expected);
}

TEST(NodeoutForms, AFailedWriteGivesItsErrno) {
  std::FILE *full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full on this system";
  std::setvbuf(full, nullptr, _IONBF, 0);
  node_record node = cp866_hub();
  strnxcpy(node.flags, "IBN:n5020.ru", sizeof node.flags);
  for (const nodeout_formrow &row : nodeout_forms) {
    SCOPED_TRACE(row.option);
    std::clearerr(full);
    errno = 0;
    EXPECT_EQ(nodeout_write(full, row.form, node, "net.ndl", nullptr, nullptr), ENOSPC);
  }
  std::clearerr(full);
  EXPECT_EQ(nodeout_header(full), ENOSPC);
  // A system without endpoints writes nothing in the internet form.
  EXPECT_EQ(nodeout_write(full, nodeout_form::internet, cp866_hub(), "net.ndl", nullptr, nullptr), 0);
  std::fclose(full);
}

}  // namespace
