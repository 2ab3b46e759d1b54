// nvreport end to end: the program runs as its own process on nodelists
// written by the tests (and, with NV_NODELISTS, on the real ones): the
// statistics of configured lists and of one file, the changes, the trend,
// JSON, the character set, the messages and the exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/testutil.h"

namespace {

using testutil::shell_quoted;
using testutil::write_file;
using outcome = testutil::program_result;

const char kWeek1[] =
    ";A Testnet Nodelist for Friday, January 1, 2027 -- Day number 001 : 00000\r\n"
    "Zone,2,Zone_Two,Here,ZC,-Unpublished-,300,CM,IBN:zc.example.net\r\n"
    "Host,5020,Moscow_Net,Moscow,NC,7-495-000-0000,9600,CM\r\n"
    ",1,Station_One,Moscow,Ivan_Petrov,7-495-000-0001,9600,CM\r\n"
    "Down,2,Station_Two,Moscow,Sysop,7-495-000-0002,9600,XA\r\n";
const char kWeek2[] =
    ";A Testnet Nodelist for Friday, January 8, 2027 -- Day number 008 : 00000\r\n"
    "Zone,2,Zone_Two,Here,ZC,-Unpublished-,300,CM,IBN:zc.example.net\r\n"
    "Host,5020,Moscow_Net,Moscow,NC,7-495-000-0000,9600,CM\r\n"
    ",1,Station_One,Moscow,Ivan_Petrov,7-495-000-0001,9600,CM,IBN\r\n"
    ",3,Station_Three,Moscow,Sysop,7-495-000-0003,9600,CM\r\n";

// A line of a statistics report: a name and its count in their columns.
std::string row(const std::string &name, long count, const std::string &after = "") {
  char text[128];
  std::snprintf(text, sizeof text, "\n  %-24s %8ld%s\n", name.c_str(), count, after.c_str());
  return text;
}

class NvreportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("list.001"), kWeek1);
    write_file(dir_.file("list.008"), kWeek2);
    write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") + "\nnodelist_directory " +
                                             dir_.path() + "/\nnodelist list.* 2:*/*\n");
  }

  // Runs nvreport in the test's folder with `args` under the locale
  // `locale`, NVCONFIG naming the test's configuration.
  outcome run(const std::string &args, const char *locale = "C", const std::string &out = "") {
    return testutil::run_program(dir_.path(), std::string("env NVCONFIG=norvel.conf LC_ALL=") + locale +
                                                  " " NV_BIN_DIR "/nvreport " + args, out);
  }

  testutil::TempDir dir_;
};

TEST_F(NvreportTest, StatisticsOfTheConfiguredListInUseAndOfOneFile) {
  // The wildcard name stands for the newest list.
  ASSERT_EQ(0, std::system(("touch -d '2027-01-01' " + dir_.file("list.001")).c_str()));
  const outcome configured = run("");
  EXPECT_EQ(configured.status, 0) << configured.err;
  EXPECT_EQ(configured.err, "");
  EXPECT_EQ(configured.out.substr(0, configured.out.find('\n')), "list.008: Friday, January 8, 2027, day 008");
  EXPECT_NE(configured.out.find(row("systems", 4)), std::string::npos) << configured.out;

  const outcome one = run("-n list.001");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.substr(0, one.out.find('\n')), "list.001: Friday, January 1, 2027, day 001");
  EXPECT_NE(one.out.find(row("Down", 1)), std::string::npos) << one.out;
  EXPECT_NE(one.out.find(row("systems", 1, "  25.0%")), std::string::npos) << one.out;

  const outcome json = run("-j -n list.001");
  EXPECT_EQ(json.status, 0);
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["systems"], 4);
  EXPECT_EQ(object["nets"][1], (nlohmann::json{{"zone", 2}, {"net", 5020}, {"systems", 3}}));
}

// A segment without a Zone line lies where its configured mask says, as
// its index does; named with -n it has no mask.
TEST_F(NvreportTest, ConfiguredSegmentStartsFromItsMask) {
  write_file(dir_.file("seg.ndl"), ",1,A,L,S,P,300,CM\n,2,B,L,S,P,300,CM\n");
  write_file(dir_.file("norvel.conf"), "nodelist_directory " + dir_.path() + "/\nnodelist seg.ndl 2:5020/*\n");
  const outcome configured = run("-j");
  EXPECT_EQ(configured.status, 0) << configured.err;
  const auto object = nlohmann::json::parse(configured.out);
  EXPECT_EQ(object["zones"], nlohmann::json::parse(R"([{"zone": 2, "systems": 2}])"));
  EXPECT_EQ(object["nets"], nlohmann::json::parse(R"([{"zone": 2, "net": 5020, "systems": 2}])"));
  const auto named = nlohmann::json::parse(run("-j -n seg.ndl").out);
  EXPECT_EQ(named["zones"], nlohmann::json::parse(R"([{"zone": 0, "systems": 2}])"));
}

TEST_F(NvreportTest, ChangesAsTextAndJson) {
  const outcome text = run("-c list.001 list.008");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "Changes from list.001 (day 001) to list.008 (day 008): 1 added, 1 removed, 1 \n"
            "    changed\n"
            "\n"
            "Added\n"
            "  2:5020/3        Station Three, Moscow, Sysop\n"
            "\n"
            "Removed\n"
            "  2:5020/2        Station Two, Moscow, Sysop\n"
            "\n"
            "Changed\n"
            "  2:5020/1        Station One, Moscow, Ivan Petrov\n"
            "    flags: CM -> CM,IBN\n");
  const outcome json = run("-j -c list.001 list.008");
  EXPECT_EQ(json.status, 0) << json.err;
  const auto array = nlohmann::json::parse(json.out);
  ASSERT_TRUE(array.is_array());
  ASSERT_EQ(array.size(), 3U);
  EXPECT_EQ(array[2]["fields"][0]["new"], "CM,IBN");
}

TEST_F(NvreportTest, TrendInDateOrder) {
  const outcome text = run("-t list.008 list.001");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "                           day 001   day 008\n"
            "  systems                        4         4\n"
            "  zone 2                         4         4\n"
            "  Down                           1         0\n"
            "  Hold                           0         0\n"
            "  internet                       1         1\n"
            "  internet share             25.0%     25.0%\n");
  const auto array = nlohmann::json::parse(run("-j -t list.008 list.001").out);
  ASSERT_EQ(array.size(), 2U);
  EXPECT_EQ(array[0]["day"], 1);
  EXPECT_EQ(array[1]["day"], 8);
}

TEST_F(NvreportTest, TextsInTheLocalesCharacterSetWithC) {
  write_file(dir_.file("cyr.001"), ",1,\x91\xe2\xa0\xad\xe6\xa8\xef,\x8c\xae\xe1\xaa\xa2\xa0,S,P,300,CM\n");
  write_file(dir_.file("cyr.008"), ",1,\x91\xe2\xa0\xad\xe6\xa8\xef,\x8c\xae\xe1\xaa\xa2\xa0,S,P,300,XA\n");
  const outcome converted = run("-C CP866 -c cyr.001 cyr.008", "C.UTF-8");
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_NE(converted.out.find("  0:0/1           Станция, Москва, S\n"), std::string::npos) << converted.out;
  // Without -C the bytes are the list's.
  const outcome raw = run("-c cyr.001 cyr.008", "C.UTF-8");
  EXPECT_NE(raw.out.find("\x91\xe2\xa0\xad\xe6\xa8\xef, \x8c\xae"), std::string::npos);
  const auto json = nlohmann::json::parse(run("-j -C CP866 -c cyr.001 cyr.008", "C.UTF-8").out);
  EXPECT_EQ(json[0]["old"]["location"], "Москва");
}

TEST_F(NvreportTest, FailuresAreSaidOnceWithTheirStatus) {
  const struct {
    const char *args;
    int status;
    std::string err;  // a line the messages hold
  } cases[] = {
      {"-n missing.001", 1, "nvreport: cannot open nodelist \"missing.001\": " + std::string(std::strerror(ENOENT))},
      {"-c list.001 missing.001", 1, "nvreport: cannot open nodelist \"missing.001\""},
      {"-t list.001 missing.001", 1, "nvreport: cannot open nodelist \"missing.001\""},
      {"-n .", 1, "nvreport: nodelist \".\" is not a regular file"},
      {"-n", 2, "usage: nvreport"},
      {"-C", 2, "nvreport: option requires an argument -- 'C'"},
      {"-x", 2, "nvreport: invalid option -- 'x'"},
      {"-n list.001 -c list.001 list.008", 2, "nvreport: -n and -c exclude each other"},
      {"-c list.001", 2, "usage: nvreport"},
      {"list.001", 2, "usage: nvreport"},
      {"-C NO-SUCH-SET -n list.001", 2, "nvreport: unknown character set \"NO-SUCH-SET\""},
  };
  for (const auto &c : cases) {
    const outcome result = run(c.args);
    EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.args << "\n" << result.err;
  }
  // A missing list of several: the others are still shown.
  const outcome some = run("-t list.001 missing.001");
  EXPECT_NE(some.out.find("day 001"), std::string::npos);
  // A lost output is no success.
  const outcome full = run("-n list.001", "C", "/dev/full");
  EXPECT_EQ(full.status, 2);
  EXPECT_NE(full.err.find("nvreport: cannot write to standard output: " + std::string(std::strerror(ENOSPC))),
            std::string::npos)
      << full.err;
  // Help is output, and no failure.
  const outcome help = run("-h");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: nvreport"), std::string::npos);
}

TEST_F(NvreportTest, ConfigurationThatNamesNoListOrCannotBeRead) {
  write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") + "\n");
  const outcome none = run("");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "nvreport: no nodelist is configured\n");
  write_file(dir_.file("norvel.conf"), "nodelist_directory " + dir_.path() + "/\nnodelist gone.* 2:*/*\n");
  const outcome gone = run("");
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("no nodelist matches \"gone.*\""), std::string::npos) << gone.err;
}

// ---- real lists ----------------------------------------------------------------

TEST(NvreportRealData, WeeksOfRegion65AsCoordinatorsPostThem) {
  const char *dir = std::getenv("NV_NODELISTS");
  if (!dir || !*dir) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  const std::string region = std::string(dir) + "/cfido-region65/";
  testutil::program_call report = testutil::shell_call(
      "nvreport", "-c " + shell_quoted(region + "NODELIST.016") + " " + shell_quoted(region + "NODELIST.023"));
  report.env = {{"LC_ALL", "C"}};
  const auto result = testutil::run_together(report);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.substr(0, result.output.find('\n')),
            "Changes from NODELIST.016 (day 016) to NODELIST.023 (day 023): 4 added, 3 ");
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79U) << line;
  report.shell_args = "-t " + shell_quoted(region) + "NODELIST.*";
  const auto trend = testutil::run_together(report);
  EXPECT_EQ(trend.status, 0) << trend.output;
  EXPECT_EQ(trend.output.substr(0, trend.output.find('\n')),
            "                           day 016   day 023   day 030   day 086   day 086   day 099");
}

}  // namespace
