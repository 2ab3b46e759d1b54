// The changes between two nodelists: pairing by address, the fields that
// differ, repeated addresses, the report as coordinators post it, JSON,
// lists changed under the reader; and, with NV_NODELISTS, the changes of
// real weeks against the lines that a difference file touches.
#include "norvel/nodechanges.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "norvel/logger.h"
#include "tests/testutil.h"

namespace {

// One change as the tests compare it: kind, address and the fields that
// differ.
using seen_change = std::tuple<std::string, std::string, std::string>;

std::string capture(std::FILE **out, char **buffer, std::size_t *size) {
  std::fclose(*out);
  std::string text(*buffer, *size);
  std::free(*buffer);
  return text;
}

class NodechangesTest : public ::testing::Test {
 protected:
  void SetUp() override { log_setstderrname("nvreport"); }
  void TearDown() override { log_setstderrname(nullptr); }

  // Writes the two lists and compares them; keeps the messages in `err`.
  int compare(const std::string &old_text, const std::string &new_text) {
    testutil::write_file(dir.file("old.001"), old_text);
    testutil::write_file(dir.file("new.008"), new_text);
    testing::internal::CaptureStderr();
    const int rc = changes.compare(dir.file("old.001").c_str(), dir.file("new.008").c_str());
    err = testing::internal::GetCapturedStderr();
    return rc;
  }

  // Every change, in the order the visits give them.
  std::vector<seen_change> all() {
    std::vector<seen_change> seen;
    for (const nodechange_kind kind : {nodechange_kind::added, nodechange_kind::removed, nodechange_kind::changed}) {
      EXPECT_EQ(changes.visit(kind, [&](const nodechange &change) {
        std::string fields;
        for (std::size_t f = 0; f < NODECHANGE_FIELDS; ++f) {
          if (!change.differs[f]) continue;
          if (!fields.empty()) fields += ',';
          fields += nodechange_fieldname(static_cast<nodechange_field>(f));
        }
        seen.emplace_back(nodechange_kindname(kind), change.address(), fields);
        return true;
      }), 0);
    }
    return seen;
  }

  std::string report(charset_converter *text = nullptr) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&buffer, &size);
    EXPECT_EQ(nodechanges_write(out, changes, text), 0);
    return capture(&out, &buffer, &size);
  }

  std::string json() {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&buffer, &size);
    EXPECT_EQ(nodechanges_writejson(out, changes, nullptr), 0);
    return capture(&out, &buffer, &size);
  }

  testutil::TempDir dir;
  nodechanges changes;
  std::string err;
};

const char kOld[] =
    ";A Testnet Nodelist for Friday, January 1, 2027 -- Day number 001 : 00000\r\n"
    "Zone,2,Zone_Two,Here,ZC,-Unpublished-,300,CM\r\n"
    "Host,201,Net_201,City,NC,1-2-3,9600,CM\r\n"
    ",1,Stays,City,Sysop,1-2-3,9600,CM\r\n"
    ",2,Goes,City,Sysop,1-2-3,9600,CM\r\n"
    ",3,Flags_Change,City,Sysop,1-2-3,9600,CM\r\n"
    ",4,Goes_Down,City,Sysop,1-2-3,9600,CM\r\n"
    "Host,202,Net_202,City,NC,1-2-3,9600,CM\r\n"
    ",1,Moves_Down_The_List,Town,Sysop,1-2-3,9600,CM\r\n"
    ",2,Everything,Old_Town,Old_Sysop,1-1-1,300,XA\r\n";

const std::string kNewZone2 =
    ";A Testnet Nodelist for Friday, January 8, 2027 -- Day number 008 : 00000\n"
    "Zone,2,Zone_Two,Here,ZC,-Unpublished-,300,CM\n"
    "Host,202,Net_202,City,NC,1-2-3,9600,CM\n"
    "Pvt,2,Everything_New,New_Town,New_Sysop,-Unpublished-,9600,CM,IBN\n"
    ",1,Moves_Down_The_List,Town,Sysop,1-2-3,9600,CM\n"
    "Host,201,Net_201,City,NC,1-2-3,9600,CM\n"
    ",1,Stays,City,Sysop,1-2-3,9600,CM\n"
    ",5,Comes,City,Sysop,1-2-3,9600,CM\n"
    ",3,Flags_Change,City,Sysop,1-2-3,9600,CM,IBN\n"
    "Down,4,Goes_Down,City,Sysop,1-2-3,9600,CM\n";
const std::string kNewZone3 = "Zone,3,Zone_Three,Far,ZC,1-2-3,9600,CM\n";
const std::string kNew = kNewZone2 + kNewZone3;

TEST_F(NodechangesTest, PairsSystemsByAddressWhateverTheirOrder) {
  ASSERT_EQ(compare(std::string(kOld) + "\x1a", kNew), 0) << err;
  EXPECT_EQ(err, "");
  // Line ends and the lines' order are no change; the fields are.
  EXPECT_EQ(all(), (std::vector<seen_change>{
                       {"added", "2:201/5", ""},
                       {"added", "3:3/0", ""},
                       {"removed", "2:201/2", ""},
                       {"changed", "2:201/3", "flags"},
                       {"changed", "2:201/4", "keyword"},
                       {"changed", "2:202/2", "keyword,name,location,sysop,phone,speed,flags"},
                   }));
  EXPECT_EQ(changes.total().added, 2);
  EXPECT_EQ(changes.total().removed, 1);
  EXPECT_EQ(changes.total().changed, 3);
  ASSERT_EQ(changes.zones().size(), 2U);
  EXPECT_EQ(changes.zones().at(2).added, 1);
  EXPECT_EQ(changes.zones().at(2).changed, 3);
  EXPECT_EQ(changes.zones().at(3).added, 1);
  EXPECT_EQ(changes.old_list().day, 1);
  EXPECT_EQ(changes.new_list().date, "Friday, January 8, 2027");
}

// A write that fails is told by its errno, taken as it failed, by both
// writers; the stream is unbuffered so that the writers' own writes fail.
// A lost output is no read error.
TEST_F(NodechangesTest, WritersTellTheErrorOfTheWriteThatFailed) {
  if (!testutil::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  ASSERT_EQ(compare(kOld, kNew), 0) << err;
  std::FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
  int lost = 0;
  EXPECT_EQ(nodechanges_write(full, changes, nullptr, &lost), 0);
  EXPECT_EQ(lost, ENOSPC);
  lost = 0;
  EXPECT_EQ(nodechanges_writejson(full, changes, nullptr, &lost), 0);
  EXPECT_EQ(lost, ENOSPC);
  std::fclose(full);
}

TEST_F(NodechangesTest, ChangeCarriesBothLinesFields) {
  ASSERT_EQ(compare(kOld, kNew), 0);
  int visited = 0;
  ASSERT_EQ(changes.visit(nodechange_kind::changed, [&](const nodechange &change) {
    if (change.address() != "2:202/2") return true;
    ++visited;
    EXPECT_EQ(change.old_system[nodechange_field::keyword], "node");
    EXPECT_EQ(change.new_system[nodechange_field::keyword], "Pvt");
    EXPECT_EQ(change.old_system[nodechange_field::name], "Everything");
    EXPECT_EQ(change.new_system[nodechange_field::sysop], "New_Sysop");
    EXPECT_EQ(change.old_system[nodechange_field::speed], "300");
    EXPECT_EQ(change.new_system[nodechange_field::flags], "CM,IBN");
    return true;
  }), 0);
  EXPECT_EQ(visited, 1);
  // A visitor that says stop is asked no more.
  int asked = 0;
  ASSERT_EQ(changes.visit(nodechange_kind::changed, [&](const nodechange &) { return ++asked < 1; }), 0);
  EXPECT_EQ(asked, 1);
}

// An address named twice pairs its lines in order: the second Zone-and-
// Region number of one list with the second of the other.
TEST_F(NodechangesTest, RepeatedAddressesPairInOrder) {
  const std::string head = "Zone,7,Z,L,S,P,300,CM\nRegion,7,R,L,S,P,300,CM\n";
  ASSERT_EQ(compare(head + ",1,N,L,S,P,300\n", "Zone,7,Z,L,S,P,300,CM\nRegion,7,R,L,S,P,300,XA\n"), 0);
  EXPECT_EQ(all(), (std::vector<seen_change>{{"removed", "7:7/1", ""}, {"changed", "7:7/0", "flags"}}));
  ASSERT_EQ(compare(head, "Zone,7,Z,L,S,P,300,CM\n"), 0);
  EXPECT_EQ(all(), (std::vector<seen_change>{{"removed", "7:7/0", ""}}));
  // Even where the line after the last one paired is the address's second.
  ASSERT_EQ(compare("Pvt,1,A,L,S,P,300\n,2,X,L,S,P,300\n,1,B,L,S,P,300\n", ",2,X,L,S,P,300\n,1,B,L,S,P,300\n"), 0);
  EXPECT_EQ(all(), (std::vector<seen_change>{{"removed", "0:0/1", ""}, {"changed", "0:0/1", "keyword,name"}}));
  // A line without flags and one with an empty flags field say the same.
  ASSERT_EQ(compare(",1,A,L,S,P,300\n", ",1,A,L,S,P,300,\n"), 0);
  EXPECT_EQ(all(), (std::vector<seen_change>{}));
}

TEST_F(NodechangesTest, PointsOfBossListsByTheirAddress) {
  ASSERT_EQ(compare("Boss,2:5020/42\nPvt,1,P,C,S,-,300\n,2,Q,C,S,-,300\n",
                    "Boss,2:5020/42\n,2,Q,C,S,-,300\nBoss,2:5020/43\nPvt,1,P,C,S,-,300\n"),
            0);
  EXPECT_EQ(all(), (std::vector<seen_change>{{"added", "2:5020/43.1", ""}, {"removed", "2:5020/42.1", ""}}));
}

// The new list with `lines` after the last system of its net 202.
std::string with_net_202_lines(const std::string &lines) {
  std::string text = kNew;
  const std::string last = ",1,Moves_Down_The_List,Town,Sysop,1-2-3,9600,CM\n";
  return text.insert(text.find(last) + last.size(), lines);
}

TEST_F(NodechangesTest, ReportAsCoordinatorsPostIt) {
  const std::string long_flags = "CM,XA,IBN:a-very-long-host-name.example.net:24555,ITN:another-long-host.example.org,U,ENC";
  ASSERT_EQ(compare(std::string(kOld) + ",3,Long,L,S,P,300,CM\r\n",
                    with_net_202_lines(",3,Long,L,S,P,300," + long_flags + "\n,4," + std::string(60, 'n') +
                                       ",Somewhere_Far,A_Sysop,P,300\n")),
            0);
  EXPECT_EQ(report(),
            "Changes from old.001 (day 001) to new.008 (day 008): 3 added, 1 removed, 4 \n"
            "    changed\n"
            "  zone 2: 2 added, 1 removed, 4 changed\n"
            "  zone 3: 1 added, 0 removed, 0 changed\n"
            "\n"
            "Added\n"
            "  2:201/5         Comes, City, Sysop\n"
            "  2:202/4         " + std::string(60, 'n') + ",\n"
            "  3:3/0           Zone Three, Far, ZC\n"
            "\n"
            "Removed\n"
            "  2:201/2         Goes, City, Sysop\n"
            "\n"
            "Changed\n"
            "  2:201/3         Flags Change, City, Sysop\n"
            "    flags: CM -> CM,IBN\n"
            "  2:201/4         Goes Down, City, Sysop\n"
            "    keyword: node -> Down\n"
            "  2:202/2         Everything New, New Town, New Sysop\n"
            "    keyword: node -> Pvt\n"
            "    name: Everything -> Everything New\n"
            "    location: Old Town -> New Town\n"
            "    sysop: Old Sysop -> New Sysop\n"
            "    phone: 1-1-1 -> -Unpublished-\n"
            "    speed: 300 -> 9600\n"
            "    flags: XA -> CM,IBN\n"
            "  2:202/3         Long, L, S\n"
            "    flags: CM -> CM,XA,IBN:a-very-long-host-name.example.net:24555,\n"
            "        ITN:another-long-host.example.org,U,ENC\n");
  std::istringstream lines(report());
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79U) << line;
}

TEST_F(NodechangesTest, ReportEscapesControlBytesAndShowsEmptyFields) {
  ASSERT_EQ(compare(",1,Name,L,S,P,300\n", ",1,Na\x1b[2Jme,L,S,P,300,CM\n"), 0);
  const std::string text = report();
  EXPECT_NE(text.find("    name: Name -> Na\\x1b[2Jme\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    flags: (none) -> CM\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(NodechangesTest, JsonArrayOfChangesAndSummary) {
  ASSERT_EQ(compare(kOld, kNew + ",1,\xe9t\xe9,L,S,P,300\n"), 0);
  const auto array = nlohmann::json::parse(json());
  ASSERT_TRUE(array.is_array());
  ASSERT_EQ(array.size(), 7U);
  EXPECT_EQ(array[0]["change"], "added");
  EXPECT_EQ(array[0]["address"], "2:201/5");
  EXPECT_EQ(array[0]["system"]["name"], "Comes");
  EXPECT_EQ(array[2]["system"]["name"], "\xce\x98t\xce\x98");
  EXPECT_EQ(array[3]["change"], "removed");
  const auto &changed = array[6];
  EXPECT_EQ(changed["change"], "changed");
  EXPECT_EQ(changed["address"], "2:202/2");
  EXPECT_EQ(changed["old"]["location"], "Old Town");
  EXPECT_EQ(changed["new"]["keyword"], "Pvt");
  ASSERT_EQ(changed["fields"].size(), 7U);
  EXPECT_EQ(changed["fields"][6], (nlohmann::json{{"field", "flags"}, {"old", "XA"}, {"new", "CM,IBN"}}));

  const auto summary = nlohmann::json::parse(nodechanges_summaryjson(changes, nullptr));
  EXPECT_EQ(summary["old"]["day"], 1);
  EXPECT_EQ(summary["new"]["nodelist"], "new.008");
  EXPECT_EQ(summary["added"], 3);
  EXPECT_EQ(summary["zones"][1], (nlohmann::json{{"zone", 3}, {"added", 2}, {"removed", 0}, {"changed", 0}}));

  ASSERT_EQ(compare(kOld, kOld), 0);
  EXPECT_EQ(json(), "[]\n");
}

TEST_F(NodechangesTest, ListRewrittenBeforeTheVisitIsRefused) {
  ASSERT_EQ(compare(kOld, kNew), 0);
  // In place, as a careless writer would: the file the comparison read.
  std::FILE *rewrite = std::fopen(dir.file("new.008").c_str(), "a");
  ASSERT_NE(rewrite, nullptr);
  std::fputs(",9,Late,L,S,P,300\n", rewrite);
  std::fclose(rewrite);
  testing::internal::CaptureStderr();
  EXPECT_EQ(changes.visit(nodechange_kind::added, [](const nodechange &) { return true; }), -1);
  // The removed systems come from the old list alone, which is unchanged.
  EXPECT_EQ(changes.visit(nodechange_kind::removed, [](const nodechange &) { return true; }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "nvreport: nodelist \"" + dir.file("new.008") + "\" changed while it was read\n");
}

TEST_F(NodechangesTest, UnreadableListIsSaidOnce) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(changes.compare(dir.file("none").c_str(), dir.file("none").c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "nvreport: cannot open nodelist \"" + dir.file("none") + "\": " + std::strerror(ENOENT) + "\n");
}

// ---- real lists ----------------------------------------------------------------

std::string real_lists() {
  const char *dir = std::getenv("NV_NODELISTS");
  return dir && *dir ? dir : "";
}

// A list's lines, without their ends and the end-of-file mark, from 1.
std::vector<std::string> list_lines(const std::string &path) {
  std::vector<std::string> lines{""};
  std::istringstream in(testutil::read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "\x1a") continue;
    lines.push_back(line);
  }
  return lines;
}

// The address of each line of a list without points, by the keywords
// alone ("" for a comment): the model of this test, not the library's.
std::vector<std::string> addresses(const std::vector<std::string> &lines) {
  std::vector<std::string> result(lines.size());
  int zone = 0, net = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (line.empty() || line[0] == ';') continue;
    const std::size_t comma = line.find(',');
    const std::string keyword = line.substr(0, comma);
    const int number = std::stoi(line.substr(comma + 1));
    int node = number;
    if (keyword == "Zone") zone = net = number, node = 0;
    if (keyword == "Region" || keyword == "Host") net = number, node = 0;
    result[i] = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  }
  return result;
}

// What a system's line says past its number.
std::string content(const std::string &line) {
  const std::size_t first = line.find(',');
  return line.substr(0, first) + line.substr(line.find(',', first + 1));
}

// The lines of the old list that a difference deletes and those of the
// new list that it adds, by line number.
struct touched_lines {
  std::set<std::size_t> deleted, added;
};

// From a published difference file: its A, C and D commands walk the old
// list from its first line.
touched_lines from_nodediff(const std::string &path) {
  const std::vector<std::string> diff = list_lines(path);
  touched_lines touched;
  std::size_t old_at = 1, new_at = 1;
  for (std::size_t i = 2; i < diff.size(); ++i) {
    const char command = diff[i][0];
    const std::size_t count = std::stoul(diff[i].substr(1));
    if (command == 'C') old_at += count, new_at += count;
    if (command == 'D') {
      for (std::size_t n = 0; n < count; ++n) touched.deleted.insert(old_at++);
    }
    if (command == 'A') {
      for (std::size_t n = 0; n < count; ++n) touched.added.insert(new_at++);
      i += count;
    }
  }
  return touched;
}

// From `diff -n` (the RCS form: "dL N" deletes N old lines from line L,
// "aL N" adds the N lines that follow after old line L).
touched_lines from_rcs_diff(const std::string &old_path, const std::string &new_path) {
  const testutil::shell_result result =
      testutil::run_shell("diff -n --strip-trailing-cr " + testutil::shell_quoted(old_path) + " " +
                          testutil::shell_quoted(new_path));
  touched_lines touched;
  std::istringstream in(result.output);
  long added_before = 0;
  for (std::string command; std::getline(in, command);) {
    const std::size_t blank = command.find(' ');
    const std::size_t at = std::stoul(command.substr(1, blank - 1));
    const std::size_t count = std::stoul(command.substr(blank + 1));
    if (command[0] == 'd') {
      for (std::size_t n = 0; n < count; ++n) touched.deleted.insert(at + n);
      continue;
    }
    long kept = static_cast<long>(at);
    for (const std::size_t gone : touched.deleted) kept -= gone <= at ? 1 : 0;
    for (std::size_t n = 0; n < count; ++n) {
      touched.added.insert(static_cast<std::size_t>(kept + added_before) + 1 + n);
      std::string skipped;
      std::getline(in, skipped);
    }
    added_before += static_cast<long>(count);
  }
  return touched;
}

// The changes that the touched lines give, each "kind address": an
// address whose lines only went is removed, one whose lines only came is
// added, one that has a touched line in both lists is changed when what
// the line says differs.  Untouched lines change nothing.
std::set<std::string> expected_changes(const std::string &old_path, const std::string &new_path,
                                       const touched_lines &touched) {
  const std::vector<std::string> old_lines = list_lines(old_path), new_lines = list_lines(new_path);
  const std::vector<std::string> old_at = addresses(old_lines), new_at = addresses(new_lines);
  std::map<std::string, std::string> old_by, new_by;
  for (std::size_t i = 1; i < old_lines.size(); ++i) {
    if (!old_at[i].empty()) old_by[old_at[i]] = content(old_lines[i]);
  }
  for (std::size_t i = 1; i < new_lines.size(); ++i) {
    if (!new_at[i].empty()) new_by[new_at[i]] = content(new_lines[i]);
  }
  std::set<std::string> touched_addresses;
  // A line past the list's lines is its end-of-file mark, which the line
  // diff sees as a line.
  for (const std::size_t i : touched.deleted) {
    if (i < old_at.size()) touched_addresses.insert(old_at[i]);
  }
  for (const std::size_t i : touched.added) {
    if (i < new_at.size()) touched_addresses.insert(new_at[i]);
  }
  touched_addresses.erase("");
  std::set<std::string> expected;
  for (const std::string &address : touched_addresses) {
    const bool in_old = old_by.count(address) != 0, in_new = new_by.count(address) != 0;
    if (!in_new) expected.insert("removed " + address);
    if (!in_old) expected.insert("added " + address);
    if (in_old && in_new && old_by[address] != new_by[address]) expected.insert("changed " + address);
  }
  return expected;
}

std::set<std::string> computed_changes(const std::string &old_path, const std::string &new_path) {
  nodechanges changes;
  EXPECT_EQ(changes.compare(old_path.c_str(), new_path.c_str()), 0);
  std::set<std::string> computed;
  for (const nodechange_kind kind : {nodechange_kind::added, nodechange_kind::removed, nodechange_kind::changed}) {
    EXPECT_EQ(changes.visit(kind, [&](const nodechange &change) {
      computed.insert(std::string(nodechange_kindname(kind)) + " " + change.address());
      return true;
    }), 0);
  }
  return computed;
}

TEST(NodechangesRealData, FidonetWeekAgreesWithItsNodediff) {
  const std::string dir = real_lists();
  if (dir.empty()) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  const std::string old_path = dir + "/fidonet/nodelist.362", new_path = dir + "/fidonet/nodelist.003";
  const std::set<std::string> expected = expected_changes(old_path, new_path, from_nodediff(dir + "/fidonet/nodediff.003"));
  EXPECT_EQ(computed_changes(old_path, new_path), expected);
  EXPECT_EQ(expected.size(), 49U + 165U + 303U);
}

TEST(NodechangesRealData, TqwnetWeekAgreesWithItsNodediff) {
  const std::string dir = real_lists();
  if (dir.empty()) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  const std::string old_path = dir + "/tqwnet/tqwnet.226", new_path = dir + "/tqwnet/tqwnet.233";
  const std::set<std::string> expected = expected_changes(old_path, new_path, from_nodediff(dir + "/tqwnet/tqwnet.d33"));
  EXPECT_EQ(computed_changes(old_path, new_path), expected);
  EXPECT_TRUE(expected.count("added 1337:3/236")) << testing::PrintToString(expected);
}

TEST(NodechangesRealData, Region65WeeksAgreeWithALineDiff) {
  const std::string dir = real_lists();
  if (dir.empty()) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  if (testutil::run_shell("diff --version").status != 0) GTEST_SKIP() << "no diff program";
  const std::vector<std::string> weeks = {"016", "023", "030", "086", "093", "099"};
  std::size_t changed_pairs = 0;
  for (std::size_t i = 0; i + 1 < weeks.size(); ++i) {
    const std::string old_path = dir + "/cfido-region65/NODELIST." + weeks[i];
    const std::string new_path = dir + "/cfido-region65/NODELIST." + weeks[i + 1];
    const std::set<std::string> expected = expected_changes(old_path, new_path, from_rcs_diff(old_path, new_path));
    EXPECT_EQ(computed_changes(old_path, new_path), expected) << weeks[i] << " to " << weeks[i + 1];
    changed_pairs += expected.empty() ? 0 : 1;
  }
  EXPECT_EQ(changed_pairs, weeks.size() - 1);
}

}  // namespace
