// Tests of the walk of an address mask as node records and of the search
// by name, location and sysop.
#include "norvel/nodelist_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvel/u_string.h"
#include "tests/nodelist_testing.h"

namespace {

using nodelist_testing::LookupTest;
using nodelist_testing::mask_of;
using nodelist_testing::worktime_text;
using nodelist_testing::write_indexed;

// One net with a line that does not parse and a point, under 2:5020/*.*.
class WalkTest : public LookupTest {
 protected:
  // The tests below take their expected names, counts and log messages from this nodelist, so a
  // changed line or record here changes the results they list.
  void SetUp() override {
    LookupTest::SetUp();
    configure_directory();
    // Each record ends with the zero-based position of its line in the list, which write_indexed()
    // turns into a byte offset. The point's line stands at position 4, after node 3, but its
    // record says node 1, point 1. Node 2 has too few fields and node 6 has the speed "3x00", so
    // neither parses; node 5 has seven fields and no flags, and does.
    write_indexed(dir_, "net.ndl",
                  {"Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495,9600,CM",
                   ",1,Ivan_Station,Moscow,Ivan_Petrov,7-495-1,33600,XA,TBC", ",2,Bad",
                   ",3,Other,Saint_Petersburg,Petr_Ivanov,7-812,300,",
                   "Point,1,Pt,Moscow,Pt_Sysop,-Unpublished-,0,",
                   ",5,No_Flags,Tver,Flagless_Sysop,7-482,300",
                   ",6,Twin,Tula,Twin_Sysop,7-487-1,3x00,CM", ",7,Twin,Tula,Twin_Sysop,7-487-2,300,CM"},
                  {{2, 5020, 0, 0, 0, 0},
                   {2, 5020, 1, 0, 0, 1},
                   {2, 5020, 2, 0, 0, 2},
                   {2, 5020, 3, 0, 0, 3},
                   {2, 5020, 1, 1, 0, 4},
                   {2, 5020, 5, 0, 0, 5},
                   {2, 5020, 6, 0, 0, 6},
                   {2, 5020, 7, 0, 0, 7}});
    // The file name must be the one written above, and the mask ends in ".*" so that points are
    // covered too. Emptying the log afterwards leaves each test only the messages of its own
    // walks.
    configure("nodelist", "net.ndl 2:5020/*.*");
    (void)new_log_messages();
  }

  // "address name (nodelist)" of each system visited.
  static std::string seen(const node_record &node, const char *nodelist) {
    char text[FTN_ADDRSTR_SIZE];
    return std::string(ftn_addrstr(text, node.address)) + " " + node.name + " (" + nodelist + ")";
  }
};

// The mask has no point part, so the walk covers seven of the eight records and leaves out
// 2:5020/1.1. Its domain turns up in the visited addresses and in the log.
TEST_F(WalkTest, WalkParsesEverySystemItCovers) {
  std::vector<std::string> systems;
  std::vector<node_record> nodes;
  std::vector<bool> parsed;
  // The visitor copies each record and returns true to go on. Its last argument tells whether the
  // line parsed.
  const long count = nodelist_walk(mask_of("2:5020/*@fidonet"), [&](const node_record &node,
                                                                    const char *nodelist, bool ok) {
    systems.push_back(seen(node, nodelist));
    nodes.push_back(node);
    parsed.push_back(ok);
    return true;
  });
  EXPECT_EQ(7, count);
  // The false entries are nodes 2 and 6: there is no node 4, so node 6 is the sixth system
  // visited. Both still count towards the seven.
  EXPECT_EQ((std::vector<bool>{true, true, false, true, true, false, true}), parsed);
  const std::vector<std::string> expected{
      "2:5020/0@fidonet Moscow Net (net.ndl)", "2:5020/1@fidonet Ivan Station (net.ndl)",
      "2:5020/2@fidonet <none> (net.ndl)", "2:5020/3@fidonet Other (net.ndl)",
      "2:5020/5@fidonet No Flags (net.ndl)", "2:5020/6@fidonet <none> (net.ndl)",
      "2:5020/7@fidonet Twin (net.ndl)"};
  EXPECT_EQ(expected, systems);
  EXPECT_EQ((std::vector<std::string>{"invalid nodelist string for address 2:5020/2@fidonet",
                                      "invalid nodelist string for address 2:5020/6@fidonet"}),
            new_log_messages());

  // Each record is what the exact lookup gives, but for the mask's domain.
  ASSERT_EQ(7u, nodes.size());
  node_record exact{};
  ASSERT_EQ(0, nodelist_lookup(&exact, nodes[1].address));
  EXPECT_TRUE(nodes[1].listed);
  EXPECT_EQ(exact.keyword, nodes[1].keyword);
  EXPECT_STREQ(exact.sysop, nodes[1].sysop);
  EXPECT_STREQ(exact.flags, nodes[1].flags);
  EXPECT_EQ(33600, nodes[1].speed);
  // TBC gives the first window, its letters counting hours from A at midnight: B is 01:00 and C is
  // 02:00. The fixture's Greenwich zone keeps the text free of any shift.
  EXPECT_EQ("01:00-02:00,02:30-03:30", worktime_text(nodes[1].worktime));
  // A system is listed even when its line does not parse, so this field cannot stand in for the
  // visitor's last argument.
  EXPECT_TRUE(nodes[2].listed);

  // The visitor ends the walk.
  EXPECT_EQ(1, nodelist_walk(mask_of("2:5020/*.*"),
                             [](const node_record &, const char *, bool) { return false; }));
}

// Zero means a match. A pattern must cover a whole field, so "Ivan" fails on "Ivan Station" while
// "*station" fits; case is ignored and an underscore equals a space.
TEST_F(WalkTest, Matchname) {
  node_record node{};
  nodelist_initnode(&node, mask_of("2:5020/1"));
  strnxcpy(node.name, "Ivan Station", sizeof node.name);
  strnxcpy(node.location, "Saint Petersburg", sizeof node.location);
  strnxcpy(node.sysop, "Petr Ivanov", sizeof node.sysop);
  struct row {
    const char *pattern;
    int result;
  } const rows[] = {
      {"Ivan Station", 0},  {"IVAN STATION", 0},     {"ivan_station", 0}, {"*station", 0},
      {"saint*", 0},        {"*_petersburg", 0},     {"Petr?Ivanov", 0},  {"*ivan*", 0},
      {"*", 0},             {"Ivan", 1},             {"Station", 1},      {"Moscow", 1},
      {"", 1},              {"*7-495*", 1},  // the phone is not searched
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(r.result, nodelist_matchname(&node, r.pattern));
  }
}

TEST_F(WalkTest, SearchVisitsOnlyMatchingSystemsThatParse) {
  struct row {
    const char *mask;
    const char *pattern;
    std::vector<std::string> found;
  } const rows[] = {
      {"2:5020/*.*", "*ivan*",
       {"2:5020/1 Ivan Station (net.ndl)", "2:5020/3 Other (net.ndl)"}},
      {"2:5020/*.*", "moscow",
       {"2:5020/0 Moscow Net (net.ndl)", "2:5020/1 Ivan Station (net.ndl)",
        "2:5020/1.1 Pt (net.ndl)"}},
      {"2:5020/1.*", "moscow", {"2:5020/1 Ivan Station (net.ndl)", "2:5020/1.1 Pt (net.ndl)"}},
      {"2:5020/3", "*", {"2:5020/3 Other (net.ndl)"}},
      {"2:5020/*", "flagless*", {"2:5020/5 No Flags (net.ndl)"}},  // a line of seven fields
      {"2:5020/*.*", "<none>", {}},  // the line that does not parse names nobody
      {"2:5020/*.*", "nobody", {}},
      // A matching line that does not parse comes first: the search goes on.
      {"2:5020/*", "twin", {"2:5020/7 Twin (net.ndl)"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.mask) + " " + r.pattern);
    std::vector<std::string> found;
    const long count =
        nodelist_search(mask_of(r.mask), r.pattern, [&](const node_record &node, const char *nl, bool) {
          found.push_back(seen(node, nl));
          return true;
        });
    EXPECT_EQ(static_cast<long>(r.found.size()), count);
    EXPECT_EQ(r.found, found);
    // Unlike the walk, the search logs nothing about a line that does not parse, even in the
    // "twin" row, where node 6 matches.
    EXPECT_TRUE(new_log_messages().empty());
  }
  // Three systems match, but the one at which the visitor returns false is counted and ends the
  // search.
  EXPECT_EQ(1, nodelist_search(mask_of("2:5020/*.*"), "moscow",
                               [](const node_record &, const char *, bool) { return false; }));
}

TEST(NodelistWalkDeathTest, Preconditions) {
  const std::string regex = "assertion failed: file: norvel/nodelist_walk, line: [0-9]+, function: ";
  node_record node{};
  EXPECT_DEATH((void)nodelist_matchname(&node, nullptr), regex + "nodelist_matchname");
  EXPECT_DEATH((void)nodelist_matchname(nullptr, "x"), regex + "nodelist_matchname");
  EXPECT_DEATH((void)nodelist_search(ftn_addr{}, nullptr, nodelist_nodevisitor{}), regex + "nodelist_search");
}

}  // namespace
