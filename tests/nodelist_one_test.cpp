// Tests of one nodelist named on the command line, read without any
// configuration: through its index when that is up to date, else straight
// from its text, never writing beside it.
#include "norvel/nodelist_one.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvel/nodelist_lookup.h"
#include "norvel/nodelist_walk.h"
#include "tests/conf_testing.h"
#include "tests/nodelist_testing.h"
#include "tests/testutil.h"

namespace {

using nodelist_testing::address_of;
using nodelist_testing::touch_back;
using nodelist_testing::write_indexed;
using testutil::names_in;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

constexpr char kSegment[] =
    ";S A segment\r\n"
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM\r\n"
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495-000-0000,9600,CM,XA\r\n"
    ",1,First,Moscow,First_Sysop,-Unpublished-,300,XCM,CM\r\n"
    "Bad,2,Bad_Keyword\r\n"
    ",3,Third\r\n";

// No configuration is read here: the fixture only opens a log to read the
// messages from.
class NodelistOneTest : public conf_testing::ConfTest {
 protected:
  // Every system of `set` as "address keyword-name parsed", in walk order.
  static std::vector<std::string> walk(const nodelist_set &set, const char *mask = "*:*/*.*") {
    std::vector<std::string> seen;
    (void)nodelist_walk(set, nodelist_testing::mask_of(mask),
                        [&](const node_record &node, const char *, bool parsed) {
                          char address[FTN_ADDRSTR_SIZE];
                          seen.push_back(std::string(ftn_addrstr(address, node.address)) + " " +
                                         nodelist_keywordname(node.keyword) +
                                         (parsed ? "" : " unparsed"));
                          return true;
                        });
    return seen;
  }

  TempDir dir_;
};

// Without an index the list is read from its text, as the compiler reads
// it, in silence about its malformed lines and without writing anything.
TEST_F(NodelistOneTest, ReadsTheTextWhenThereIsNoIndex) {
  const std::string list = dir_.file("SEGMENT.003");
  write_file(list, kSegment);
  const nodelist_set set = nodelist_oneset(list.c_str());
  const std::vector<std::string> all = {"2:2/0 Zone", "2:5020/0 Host", "2:5020/1 ",
                                        "2:5020/3  unparsed"};
  EXPECT_EQ(walk(set), all);
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"invalid nodelist string for address 2:5020/3"});
  EXPECT_EQ(walk(set, "2:5020/1"), std::vector<std::string>{"2:5020/1 "});
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"SEGMENT.003"});

  node_record node{};
  ASSERT_EQ(nodelist_lookup(set, &node, address_of("2:5020/1")), 0);
  EXPECT_STREQ(node.sysop, "First Sysop");
  EXPECT_EQ(nodelist_checkflag(node.flags, "CM"), 0);
  EXPECT_EQ(nodelist_lookup(set, &node, address_of("2:5020/2")), -1);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{});

  nodelist_handle *handle = nodelist_openone(list.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(nodelist_inmemory(handle));
  index_record record{};
  ASSERT_EQ(nodelist_findindex(handle, &record, address_of("2:5020/3")), 0);
  char line[NODELIST_LINE_SIZE];
  ASSERT_EQ(nodelist_getstr(handle, record.offset, line, sizeof line), 0);
  EXPECT_STREQ(line, ",3,Third");
  EXPECT_EQ(nodelist_close(handle), 0);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"SEGMENT.003"});
}

// An index that is up to date is read; a stale or damaged one is passed
// over in silence for the text, and left as it was.
TEST_F(NodelistOneTest, UsesTheIndexOnlyWhileItIsUpToDate) {
  // An index of records that no reading of the text gives: the walk shows
  // which of the two it read.
  write_indexed(dir_, "net.ndl", {"Zone,2,Z,L,S,P,300,", ",1,One,L,S,P,300,"},
                {{9, 9, 1, 0, 0, 1}});
  const std::string list = dir_.file("net.ndl");
  const nodelist_set set = nodelist_oneset(list.c_str());
  EXPECT_EQ(walk(set), std::vector<std::string>{"9:9/1 "});
  nodelist_handle *handle = nodelist_openone(list.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(nodelist_inmemory(handle));
  EXPECT_EQ(nodelist_close(handle), 0);

  const std::string index = read_file(list + ".index");
  touch_back(list);
  EXPECT_EQ(walk(set), (std::vector<std::string>{"2:2/0 Zone", "2:2/1 "}));
  write_file(list + ".index", index.substr(0, index.size() - 1));  // damaged, and stale
  EXPECT_EQ(walk(set), (std::vector<std::string>{"2:2/0 Zone", "2:2/1 "}));
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{});
  EXPECT_EQ(read_file(list + ".index"), index.substr(0, index.size() - 1));
}

// The mask gives a segment without a Zone line its first zone and net; a
// list that cannot be opened is said once and gives no system.
TEST_F(NodelistOneTest, MaskAndFailures) {
  const std::string list = dir_.file("points");
  write_file(list, "Boss,2:5020/101\r\nPoint,7,Pointy,L,S,P,300,\r\n,5,X,L,S,P,300,\r\n");
  EXPECT_EQ(walk(nodelist_oneset(list.c_str())),
            (std::vector<std::string>{"2:5020/101.7 Point", "2:5020/101.5 "}));
  write_file(list, ",5,X,L,S,P,300,\r\n");
  EXPECT_EQ(walk(nodelist_oneset(list.c_str(), nodelist_testing::mask_of("2:5020/*"))),
            std::vector<std::string>{"2:5020/5 "});

  const std::string missing = dir_.file("missing");
  EXPECT_EQ(walk(nodelist_oneset(missing.c_str())), std::vector<std::string>{});
  EXPECT_EQ(nodelist_openone(missing.c_str()), nullptr);
  const std::vector<std::string> messages = new_log_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "cannot open nodelist \"" + missing + "\"");
  EXPECT_EQ(messages[1], messages[0]);
  EXPECT_EQ(walk(nodelist_oneset(dir_.path().c_str())), std::vector<std::string>{});
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"nodelist \"" + dir_.path() + "\" is not a regular file"});
}

}  // namespace
