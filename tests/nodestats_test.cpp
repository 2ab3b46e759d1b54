// The statistics of a nodelist: the address context of its lines, the
// counts per zone, region, net, keyword, flag and protocol, the lines that
// do not parse, the first line's date, the report, the trend and JSON;
// and, with NV_NODELISTS, the counts of a real list against a count made
// here from its raw lines.
#include "norvel/nodestats.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "norvel/logger.h"
#include "norvel/nodelist_scan.h"
#include "tests/testutil.h"

namespace {

// Writes `text` to a file named `name` in a fresh folder and takes its
// statistics; keeps the messages in `err`.
class NodestatsTest : public ::testing::Test {
 protected:
  void SetUp() override { log_setstderrname("nvreport"); }
  void TearDown() override { log_setstderrname(nullptr); }

  int read(const std::string &text, const std::string &name = "nodelist.001") {
    const std::string path = dir.file(name);
    testutil::write_file(path, text);
    testing::internal::CaptureStderr();
    const int rc = nodestats_readfile(path.c_str(), &stats);
    err = testing::internal::GetCapturedStderr();
    return rc;
  }

  std::string report(charset_converter *text = nullptr) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&buffer, &size);
    EXPECT_EQ(nodestats_write(out, stats, text), 0);
    std::fclose(out);
    std::string result(buffer, size);
    std::free(buffer);
    return result;
  }

  testutil::TempDir dir;
  nodestats stats;
  std::string err;
};

const char kList[] =
    ";A Testnet Nodelist for Friday, January 3, 1997 -- Day number 003 : 12345\r\n"
    ";S a comment\r\n"
    "Zone,2,Zone_Two,Here,ZC,-Unpublished-,300,CM,IBN:zc.example.net\r\n"
    ",1,Zone_Node,Here,Sysop,1-2-3,9600,CM,IBN,IBN:24555,INA:one.example.org\r\n"
    "Region,20,Region_Twenty,There,RC,-Unpublished-,9600,CM,ITN:rc.example.net,U,ENC,MY:abc\r\n"
    ",2,Independent,There,Sysop,1-2-3,9600,UISDNC,V34\r\n"
    "Host,201,Net_201,City,NC,1-2-3,9600,CM\r\n"
    "Hub,100,Hub_100,City,Hub,1-2-3,9600,CM,IBN:hub.example.net:24554,ITN:hub.example.net\r\n"
    ",101,Node,City,Sysop,1-2-3,9600,MO\r\n"
    "Down,102,Down_Node,City,Sysop,1-2-3,9600,MO,MO\r\n"
    "Point,1,Point_One,City,Sysop,1-2-3,9600\r\n"
    "Hold,103,Hold_Node,City,Sysop,1-2-3,9600,\r\n"
    "Pvt,104,Private,City,Sysop,-Unpublished-,9600,IBN\r\n"
    "Bad,105,Nope,City,Sysop,1-2-3,9600\r\n"
    ",99999,Too_Big,City,Sysop,1-2-3,9600\r\n"
    ",106,Few,City\r\n"
    ",107,Bad_Speed,City,Sysop,1-2-3,fast,CM\r\n"
    "Host\r\n"
    "Region,21,Region_21,There,RC,1-2-3,9600\r\n"
    "Host,211,Net_211,City,NC,1-2-3,9600,CM\r\n"
    "Zone,3,Zone_Three,Far,ZC,1-2-3,9600,CM\r\n"
    ",1,Zone_3_Node,Far,Sysop,1-2-3,9600\r\n";

TEST_F(NodestatsTest, CountsSystemsPerZoneRegionNetAndKeyword) {
  ASSERT_EQ(read(std::string(kList) + "\x1a"), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(stats.name, "nodelist.001");
  EXPECT_EQ(stats.day, 3);
  EXPECT_EQ(stats.crc, 12345);
  EXPECT_EQ(stats.date, "Friday, January 3, 1997");
  EXPECT_EQ(stats.lines, 22);
  EXPECT_EQ(stats.comments, 2);
  // Every line but the comments and the three refused ones names a system,
  // the two whose fields do not parse too.
  EXPECT_EQ(stats.systems, 17);
  EXPECT_EQ(stats.points, 1);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_ZONE], 2);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_REGION], 2);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_HOST], 2);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_HUB], 1);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_PVT], 1);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_HOLD], 1);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_DOWN], 1);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_POINT], 1);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_NODE], 6);

  EXPECT_EQ(stats.zones, (std::map<std::int32_t, long>{{2, 15}, {3, 2}}));
  // The zone's own systems lie in no region; a region ends at the next
  // Region or Zone line.
  EXPECT_EQ(stats.regions, (std::map<nodestats_pair, long>{{{2, 20}, 11}, {{2, 21}, 2}}));
  EXPECT_EQ(stats.nets, (std::map<nodestats_pair, long>{
                            {{2, 2}, 2}, {{2, 20}, 2}, {{2, 201}, 9}, {{2, 21}, 1}, {{2, 211}, 1}, {{3, 3}, 2}}));
  EXPECT_EQ(stats.bosses, (std::map<nodestats_boss, long>{{{2, 201, 102}, 1}}));

  EXPECT_EQ(stats.refused[static_cast<std::size_t>(nodelist_refusal::bad_keyword)], 1);
  EXPECT_EQ(stats.refused[static_cast<std::size_t>(nodelist_refusal::bad_number)], 1);
  EXPECT_EQ(stats.refused[static_cast<std::size_t>(nodelist_refusal::short_line)], 1);
  EXPECT_EQ(stats.refused[static_cast<std::size_t>(nodelist_refusal::few_fields)], 1);
  EXPECT_EQ(stats.refused[static_cast<std::size_t>(nodelist_refusal::bad_speed)], 1);
}

// A write that fails is told by its errno, taken as it failed, by both
// writers; the stream is unbuffered so that the writers' own writes fail.
TEST_F(NodestatsTest, WritersTellTheErrorOfTheWriteThatFailed) {
  if (!testutil::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  ASSERT_EQ(read(kList), 0) << err;
  std::FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
  EXPECT_EQ(nodestats_write(full, stats, nullptr), ENOSPC);
  EXPECT_EQ(nodestats_writetrend(full, {stats, stats}), ENOSPC);
  std::fclose(full);
}

TEST_F(NodestatsTest, CountsFlagsUserFlagsAndProtocolsOnceASystem) {
  ASSERT_EQ(read(kList), 0) << err;
  // IBN, IBN:24555 on one line count once; MO,MO once; the empty flag of a
  // trailing comma never; the flags of a line whose speed does not parse
  // not at all.
  EXPECT_EQ(stats.flags.at("IBN"), 4);
  EXPECT_EQ(stats.flags.at("MO"), 2);
  EXPECT_EQ(stats.flags.at("CM"), 7);
  EXPECT_EQ(stats.flags.at("INA"), 1);
  EXPECT_EQ(stats.flags.at("U"), 2);
  EXPECT_EQ(stats.flags.count(""), 0U);
  EXPECT_EQ(stats.flags.count("ENC"), 0U);
  EXPECT_EQ(stats.user_flags, (std::map<std::string, long>{{"ENC", 1}, {"MY", 1}, {"ISDNC", 1}}));
  // The zone coordinator, the zone's node (two binkp ports), the regional
  // coordinator and the hub; the Pvt node's bare IBN has no host.
  EXPECT_EQ(stats.internet, 4);
  EXPECT_EQ(stats.protocols, (std::map<std::string, long>{{"binkp", 3}, {"telnet", 2}}));
}

TEST_F(NodestatsTest, PointsOfABossList) {
  ASSERT_EQ(read("Boss,2:5020/42\r\nPvt,1,P,C,S,-,300\r\n,2,P,C,S,-,300\r\n;\r\n"
                 "Boss,2:5020/43\r\n,1,P,C,S,-,300\r\nBoss,nonsense\r\n"),
            0);
  EXPECT_EQ(stats.systems, 3);
  EXPECT_EQ(stats.points, 3);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_BOSS], 2);
  EXPECT_EQ(stats.bosses, (std::map<nodestats_boss, long>{{{2, 5020, 42}, 2}, {{2, 5020, 43}, 1}}));
  EXPECT_EQ(stats.nets, (std::map<nodestats_pair, long>{{{2, 5020}, 3}}));
  EXPECT_EQ(stats.refused[static_cast<std::size_t>(nodelist_refusal::bad_boss)], 1);
  EXPECT_EQ(stats.day, -1);
  EXPECT_EQ(stats.date, "");
}

// The scan reads its lines as the text reader does: a NUL byte ends a
// line's text, a line of more than 1023 bytes is read as pieces, and the
// end-of-file mark is no line.
TEST_F(NodestatsTest, LinesAsTheReaderCutsThem) {
  std::string text = "Zone,1,Z,L,S,P,300\n,1,N";
  text += '\0';
  text += ",ignored,after,the,nul\n,2," + std::string(1100, 'x') + "\n\x1a\x1a\r\n";
  ASSERT_EQ(read(text), 0);
  EXPECT_EQ(stats.lines, 4);
  // ",1,N" has too few fields; the long line's first piece too; its second
  // piece is no system.
  EXPECT_EQ(stats.systems, 3);
  EXPECT_EQ(stats.refused[static_cast<std::size_t>(nodelist_refusal::few_fields)], 2);
  EXPECT_EQ(stats.refused[static_cast<std::size_t>(nodelist_refusal::short_line)], 1);
}

TEST_F(NodestatsTest, UnreadableListsSayWhy) {
  nodestats none;
  testing::internal::CaptureStderr();
  EXPECT_EQ(nodestats_readfile(dir.file("missing").c_str(), &none), -1);
  EXPECT_EQ(nodestats_readfile(dir.path().c_str(), &none), -1);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("nvreport: cannot open nodelist \"" + dir.file("missing") + "\": " +
                          std::strerror(ENOENT)),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("nodelist \"" + dir.path() + "\" is not a regular file"), std::string::npos)
      << messages;
}

TEST_F(NodestatsTest, ReportHasItsSectionsAndEscapesControlBytes) {
  ASSERT_EQ(read(std::string(kList) + ",9,X,Y,Z,P,300,BAD\x1b[31m\r\n"), 0);
  const std::string text = report();
  EXPECT_EQ(text.substr(0, text.find('\n')), "nodelist.001: Friday, January 3, 1997, day 003");
  for (const char *heading : {"\nKeywords\n", "\nZones\n", "\nRegions\n", "\nNets\n", "\nPoints per boss\n",
                              "\nInternet\n", "\nFlags\n", "\nUser flags\n", "\nLines that do not parse\n"}) {
    EXPECT_NE(text.find(heading), std::string::npos) << heading;
  }
  EXPECT_NE(text.find("\n  2:201/102                       1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  systems                         4  22.2%\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  bad speed                       1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("BAD\\x1b[31m"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(NodestatsTest, JsonHoldsEveryCount) {
  ASSERT_EQ(read(std::string(kList) + ",9,X,Y,Z,P,300,\xe9t\xe9\r\n"), 0);
  const auto json = nlohmann::json::parse(nodestats_json(stats, nullptr));
  EXPECT_EQ(json["nodelist"], "nodelist.001");
  EXPECT_EQ(json["day"], 3);
  EXPECT_EQ(json["date"], "Friday, January 3, 1997");
  EXPECT_EQ(json["systems"], 18);
  EXPECT_EQ(json["keywords"]["Down"], 1);
  EXPECT_EQ(json["keywords"]["node"], 7);
  EXPECT_EQ(json["zones"][0], (nlohmann::json{{"zone", 2}, {"systems", 15}}));
  EXPECT_EQ(json["regions"][1], (nlohmann::json{{"zone", 2}, {"region", 21}, {"systems", 2}}));
  EXPECT_EQ(json["nets"].size(), 6U);
  EXPECT_EQ(json["bosses"][0], (nlohmann::json{{"boss", "2:201/102"}, {"points", 1}}));
  EXPECT_EQ(json["internet"]["systems"], 4);
  EXPECT_EQ(json["internet"]["protocols"]["telnet"], 2);
  EXPECT_EQ(json["user_flags"]["ISDNC"], 1);
  // A byte that is no UTF-8 is read as CP437 reads it.
  EXPECT_EQ(json["flags"]["\xce\x98t\xce\x98"], 1);
  EXPECT_EQ(json["refused"]["bad keyword"], 1);
  EXPECT_FALSE(json["refused"].contains("bad boss address"));

  ASSERT_EQ(read("no header\n"), 0);
  const auto bare = nlohmann::json::parse(nodestats_json(stats, nullptr));
  EXPECT_TRUE(bare["day"].is_null());
  EXPECT_TRUE(bare["date"].is_null());
  EXPECT_EQ(bare["refused"]["short line"], 1);
}

nodestats week(const std::string &name, const std::string &date, int day, long systems, long internet) {
  nodestats stats;
  stats.name = name;
  stats.date = date;
  stats.day = day;
  stats.systems = systems;
  stats.internet = internet;
  stats.zones = {{1, systems}};
  return stats;
}

TEST(NodestatsTrend, WeeksInDateOrderSideBySide) {
  std::vector<nodestats> weeks = {week("b", "Friday, January 3, 1997", 3, 10, 5),
                                  week("x", "", -1, 1, 0),
                                  week("a", "Friday, December 27, 1996", 362, 8, 2)};
  nodestats_sortweeks(&weeks);
  ASSERT_EQ(weeks.size(), 3U);
  EXPECT_EQ(weeks[0].name, "a");
  EXPECT_EQ(weeks[1].name, "b");
  EXPECT_EQ(weeks[2].name, "x");

  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&buffer, &size);
  EXPECT_EQ(nodestats_writetrend(out, weeks), 0);
  std::fclose(out);
  const std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text,
            "                           day 362   day 003         x\n"
            "  systems                        8        10         1\n"
            "  zone 1                         8        10         1\n"
            "  Down                           0         0         0\n"
            "  Hold                           0         0         0\n"
            "  internet                       2         5         0\n"
            "  internet share             25.0%     50.0%      0.0%\n");
  const auto json = nlohmann::json::parse(nodestats_trendjson(weeks, nullptr));
  ASSERT_TRUE(json.is_array());
  EXPECT_EQ(json[1]["day"], 3);
}

// ---- real lists --------------------------------------------------------------

std::string real_lists() {
  const char *dir = std::getenv("NV_NODELISTS");
  return dir && *dir ? dir : "";
}

// The systems per zone of NODELIST.299, counted here from its raw lines:
// every line that is no comment names a system, in the zone of the last
// Zone line above it.
TEST(NodestatsRealData, ZonesOfNodelist299AgreeWithARawCount) {
  const std::string dir = real_lists();
  if (dir.empty()) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  const std::string path = dir + "/fidonet-2024/NODELIST.299";
  std::map<std::int32_t, long> expected;
  std::map<std::string, long> keywords;
  std::istringstream in(testutil::read_file(path));
  std::int32_t zone = 0;
  long systems = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == ';' || line[0] == '\x1a') continue;
    const std::string keyword = line.substr(0, line.find(','));
    if (keyword == "Zone") zone = std::stoi(line.substr(5));
    ++expected[zone];
    ++keywords[keyword];
    ++systems;
  }
  nodestats stats;
  ASSERT_EQ(nodestats_readfile(path.c_str(), &stats), 0);
  EXPECT_EQ(stats.zones, expected);
  EXPECT_EQ(stats.systems, systems);
  EXPECT_EQ(stats.systems, 1216);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_DOWN], keywords["Down"]);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_HOLD], keywords["Hold"]);
  EXPECT_EQ(stats.keywords[NL_KEYWORD_NODE], keywords[""]);
  EXPECT_EQ(stats.day, 299);
  EXPECT_EQ(stats.date, "Friday, October 25, 2024");
  long refused = 0;
  for (const long count : stats.refused) refused += count;
  EXPECT_EQ(refused, 0);
}

}  // namespace

namespace {

// A list of some megabytes, read in parts on several threads, counts as
// one pass over it from the top does: the zones, regions, nets and bosses
// that the lines before a part's start decide, and the lines that a part's
// edge may cut (a line longer than a piece, a NUL byte).
TEST_F(NodestatsTest, PartsOfALargeListCountAsOnePass) {
  std::string text = ";A Testnet Nodelist for Friday, January 3, 1997 -- Day number 003 : 12345\n";
  for (int zone = 1; zone <= 3; ++zone) {
    text += "Zone," + std::to_string(zone) + ",Z,L,S,P,300,CM\n";
    for (int region = 1; region <= 4; ++region) {
      text += "Region," + std::to_string(zone * 10 + region) + ",R,L,S,P,300,IBN:r.example.net\n";
      for (int net = 0; net < 40; ++net) {
        text += "Host," + std::to_string(zone * 1000 + region * 100 + net) + ",H,L,S,P,300,CM\n";
        for (int node = 1; node <= 120; ++node) {
          const std::string number = std::to_string(node);
          text += (node % 7 == 0 ? "Down," : node % 5 == 0 ? "Pvt," : ",") + number + ",N_" + number +
                  ",L,S,P,9600,CM,XA,IBN:n" + number + ".example.org,U,ENC\n";
          if (node % 50 == 0) text += "Point,1,P,L,S,P,300\n,9" + std::string(1500, 'x') + "\n";
          if (node % 60 == 0) text += std::string(",1,A\0B,C,D,E,300\n", 17);
        }
      }
    }
  }
  text += "Boss,2:5020/42\n,1,P,L,S,P,300\nPvt,2,P,L,S,P,300\n\x1a";
  ASSERT_GT(text.size(), 4U << 20);
  ASSERT_EQ(read(text), 0) << err;

  nodestats expected;
  std::FILE *stream = std::fopen(dir.file("nodelist.001").c_str(), "r");
  ASSERT_NE(stream, nullptr);
  nodelist_scan scan(stream, "nodelist.001", 0);
  nodelist_scanline line;
  while (scan.next(&line)) {
    ++expected.lines;
    if (line.kind != nodelist_linekind::system) continue;
    ++expected.systems;
    const nodelist_address &at = line.address;
    ++expected.zones[at.zone];
    if (at.region != 0) ++expected.regions[{at.zone, at.region}];
    ++expected.nets[{at.zone, at.net}];
    if (at.is_point) ++expected.bosses[{at.boss_zone, at.boss_net, at.boss_node}];
  }
  std::fclose(stream);
  EXPECT_EQ(stats.lines, expected.lines);
  EXPECT_EQ(stats.systems, expected.systems);
  EXPECT_EQ(stats.zones, expected.zones);
  EXPECT_EQ(stats.regions, expected.regions);
  EXPECT_EQ(stats.nets, expected.nets);
  EXPECT_EQ(stats.bosses, expected.bosses);
  EXPECT_EQ(stats.day, 3);
  EXPECT_EQ(stats.bosses.at({2, 5020, 42}), 2);
  // Every node and region has IBN; a node ENC too.
  constexpr long kNodes = 3 * 4 * 40 * 120;
  EXPECT_EQ(stats.flags.at("IBN"), kNodes + 3 * 4);
  EXPECT_EQ(stats.user_flags.at("ENC"), kNodes);
  EXPECT_EQ(stats.internet, kNodes + 3 * 4);
}

}  // namespace
