// Tests of the parsing of a system's nodelist line into a node record:
// the defaults, the Txy flags, the search for a flag, and whole lines.
#include "norvel/nodelist_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "norvel/u_ftn.h"
#include "norvel/u_time.h"
#include "tests/conf_testing.h"
#include "tests/nodelist_testing.h"
#include "tests/testutil.h"

namespace {

using nodelist_testing::address_of;
using nodelist_testing::kEast3;
using nodelist_testing::kGreenwich;
using nodelist_testing::kWest3;
using nodelist_testing::worktime_text;
using testutil::ScopedZone;

TEST(NodelistCheckflag, AnyOccurrenceAsWholeFlag) {
  struct row {
    const char *flags;
    const char *flag;
    int result;
  } const rows[] = {
      {"CM", "CM", 0},
      {"CM,XA", "CM", 0},
      {"XA,CM", "CM", 0},
      {"MO,CM,V34", "CM", 0},
      {"", "CM", 1},
      {"XA,MO", "CM", 1},
      {"ICM", "CM", 1},
      {"ICM,CM", "CM", 0},   // the first occurrence is inside a longer flag, the next whole
      {"XCM,CM", "CM", 0},
      {"CMX", "CM", 1},      // a longer flag is no "CM", also at the end
      {"XA,CMR", "CM", 1},
      {"CMR,CM", "CM", 0},
      {"CMR,XCM", "CM", 1},
      {"XA,,CM,", "CM", 0},  // empty flags are passed over
      {"V34,TBC", "TBC", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.flags) + " / " + r.flag);
    EXPECT_EQ(r.result, nodelist_checkflag(r.flags, r.flag));
  }
}

// A letter is an hour of Greenwich time counted from A = 00:00, and lower case adds half an hour,
// so "cd" is 02:30-03:30. The result is kept in local time and wraps at midnight: "Ua" is
// 20:00-00:30, which three hours east becomes 23:00-03:30, and "AB" three hours west starts at
// 21:00 of the day before. Equal letters, anything beyond X and a text of fewer than two letters
// are refused.
TEST(NodelistTxyflag, LettersZonesAndWrapping) {
  struct row {
    const char *zone;
    const char *text;
    int result;
    // Empty for the refused texts: a failed call must leave the record without any work time.
    const char *worktime;
  } const rows[] = {
      {kGreenwich, "JK", 0, "09:00-10:00"},
      {kGreenwich, "cd", 0, "02:30-03:30"},
      {kGreenwich, "Ax", 0, "00:00-23:30"},
      {kGreenwich, "XA", 0, "23:00-00:00"},  // across midnight, stored as it is
      {kGreenwich, "AA", -1, ""},
      {kGreenwich, "1B", -1, ""},
      {kGreenwich, "AY", -1, ""},
      {kGreenwich, "A", -1, ""},
      {kGreenwich, "", -1, ""},
      {kEast3, "cd", 0, "05:30-06:30"},
      {kEast3, "VX", 0, "00:00-02:00"},  // 21:00 GMT is 24:00 local, which is 00:00
      {kEast3, "Ua", 0, "23:00-03:30"},
      {kWest3, "JK", 0, "06:00-07:00"},
      {kWest3, "AB", 0, "21:00-22:00"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.zone) + " " + r.text);
    // The zone must be in force before the flag is converted, and it is set anew for each row
    // because the expected hours depend on it.
    ScopedZone zone(r.zone);
    node_record node{};
    // The call under test adds to an existing record, so the record first gets its defaults, among
    // them an unset work time.
    nodelist_initnode(&node, address_of("2:5020/1"));
    EXPECT_EQ(r.result, nodelist_txyflag(&node, r.text));
    EXPECT_EQ(r.worktime, worktime_text(node.worktime));
  }
}

TEST(NodelistInitnode, Defaults) {
  node_record node;
  // Filling the record with a nonzero byte makes a field that the initialization forgets show up;
  // in zeroed memory the checks for 0 and for empty flags would pass by luck.
  std::memset(static_cast<void *>(&node), 0x5a, sizeof node);
  const ftn_addr address = address_of("1:2/3.4@fidonet");
  nodelist_initnode(&node, address);
  EXPECT_EQ(0, ftn_addrcomp(address, node.address));
  // The domain is compared as text in its own right, so this check does not rest on what the
  // address comparison covers.
  EXPECT_STREQ("fidonet", node.address.domain);
  // 0 is also the number of an empty keyword field, so it does not tell a fresh record from one
  // parsed from an ordinary ",1,..." line.
  EXPECT_EQ(0, node.keyword);
  EXPECT_FALSE(node.listed);
  for (const char *text : {node.name, node.location, node.sysop, node.phone}) {
    EXPECT_STREQ("<none>", text);
  }
  EXPECT_EQ(0, node.speed);
  EXPECT_STREQ("", node.flags);
  EXPECT_FALSE(timevec_isset(&node.worktime));
}

// The fixture supplies new_log_messages(), which the rows need to tell a line parsed in silence
// from one parsed with a warning.
class NodelistParsestr : public conf_testing::ConfTest {};

TEST_F(NodelistParsestr, Lines) {
  const std::string long48(48, 'n');
  const std::string long120(120, 'f');
  const std::string name60 = long48 + "xxxxxxxxxxxx";
  const std::string flags130 = long120 + "gggggggggg";
  struct row {
    const char *zone;
    const char *address;
    std::string line;
    int result;
    int keyword;
    std::string name, location, sysop, phone;
    long speed;
    std::string flags, worktime;
    const char *message;  // the warning expected, or null
  } const rows[] = {
      {kGreenwich, "2:5020/1", ",1,My_Station,Moscow,John_Doe,7-495_000,33600,CM,XA", 0, 0,
       "My Station", "Moscow", "John Doe", "7-495_000", 33600, "CM,XA", "00:00-24:00", nullptr},
      // The zone mail hour of zone 2, with and without a Txy flag.
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,", 0, 0, "S", "L", "O", "P", 9600, "",
       "02:30-03:30", nullptr},
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,V34,TBC,U_X", 0, 0, "S", "L", "O", "P", 9600,
       "V34,TBC,U_X", "01:00-02:00,02:30-03:30", nullptr},
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,TBC,TJK", 0, 0, "S", "L", "O", "P", 9600,
       "TBC,TJK", "01:00-02:00,02:30-03:30", nullptr},
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,TAA,TBC", 0, 0, "S", "L", "O", "P", 9600,
       "TAA,TBC", "02:30-03:30", "invalid nodelist Txy flag in \"TAA,TBC\" for 2:5020/1"},
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,T1B", 0, 0, "S", "L", "O", "P", 9600, "T1B",
       "02:30-03:30", "invalid nodelist Txy flag in \"T1B\" for 2:5020/1"},
      // A four-character T flag is no Txy flag, and ICM is no CM; the CM
      // after it is, though its text appears first inside ICM.
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,TBCD,ICM,CM", 0, 0, "S", "L", "O", "P", 9600,
       "TBCD,ICM,CM", "00:00-24:00", nullptr},
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,TBCD,ICM", 0, 0, "S", "L", "O", "P", 9600,
       "TBCD,ICM", "02:30-03:30", nullptr},
      // A two-character T flag at the end is no Txy flag.
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,V34,Tx", 0, 0, "S", "L", "O", "P", 9600,
       "V34,Tx", "02:30-03:30", nullptr},
      {kEast3, "2:5020/1", ",1,S,L,O,P,9600,", 0, 0, "S", "L", "O", "P", 9600, "",
       "05:30-06:30", nullptr},
      {kWest3, "1:2/3", ",3,S,L,O,P,9600,", 0, 0, "S", "L", "O", "P", 9600, "", "06:00-07:00",
       nullptr},
      // Zones 3 to 6 have their own hours; others and points have none.
      {kGreenwich, "3:1/1", ",1,S,L,O,P,0,", 0, 0, "S", "L", "O", "P", 0, "", "18:00-19:00",
       nullptr},
      {kGreenwich, "4:1/1", ",1,S,L,O,P,0,", 0, 0, "S", "L", "O", "P", 0, "", "08:00-09:00",
       nullptr},
      {kGreenwich, "5:1/1", ",1,S,L,O,P,0,", 0, 0, "S", "L", "O", "P", 0, "", "01:00-02:00",
       nullptr},
      {kGreenwich, "6:1/1", ",1,S,L,O,P,0,", 0, 0, "S", "L", "O", "P", 0, "", "20:00-21:00",
       nullptr},
      {kGreenwich, "7:1/1", ",1,S,L,O,P,0,", 0, 0, "S", "L", "O", "P", 0, "", "", nullptr},
      {kGreenwich, "2:5020/1.7", "Point,7,S,L,O,P,0,", 0, 9, "S", "L", "O", "P", 0, "", "",
       nullptr},
      {kGreenwich, "2:5020/1.7", "Point,7,S,L,O,P,0,TBC", 0, 9, "S", "L", "O", "P", 0, "TBC",
       "01:00-02:00", nullptr},
      // The number is compared with the field the keyword names.
      {kGreenwich, "2:0/0", "Zone,2,S,L,O,P,0,CM", 0, 1, "S", "L", "O", "P", 0, "CM",
       "00:00-24:00", nullptr},
      {kGreenwich, "2:50/0", "Region,50,S,L,O,P,0,CM", 0, 2, "S", "L", "O", "P", 0, "CM",
       "00:00-24:00", nullptr},
      {kGreenwich, "2:5020/0", "Host,5020,S,L,O,P,0,CM", 0, 3, "S", "L", "O", "P", 0, "CM",
       "00:00-24:00", nullptr},
      {kGreenwich, "2:5020/100", "Hub,100,S,L,O,P,0,CM", 0, 4, "S", "L", "O", "P", 0, "CM",
       "00:00-24:00", nullptr},
      {kGreenwich, "2:5020/5", "Down,5,S,L,O,P,0,CM", 0, 7, "S", "L", "O", "P", 0, "CM",
       "00:00-24:00", nullptr},
      {kGreenwich, "2:5020/2", ",1,S,L,O,P,0,CM", -1, 0, "<none>", "<none>", "<none>", "<none>",
       0, "", "", nullptr},
      {kGreenwich, "3:5020/0", "Zone,2,S,L,O,P,0,CM", -1, 1, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      {kGreenwich, "2:5020/1.8", "Point,7,S,L,O,P,0,CM", -1, 9, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      {kGreenwich, "2:5020/1", ",4294967297,S,L,O,P,0,CM", -1, 0, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      // With zone 0 the number is not compared.
      {kGreenwich, "0:5020/2", ",1,S,L,O,P,0,", 0, 0, "S", "L", "O", "P", 0, "", "", nullptr},
      {kGreenwich, "2:5020/0", ",,S,L,O,P,,", 0, 0, "S", "L", "O", "P", 0, "", "02:30-03:30",
       nullptr},
      // A system without flags: seven fields, no comma after the speed.
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600", 0, 0, "S", "L", "O", "P", 9600, "",
       "02:30-03:30", nullptr},
      {kGreenwich, "1:154/700", "Pvt,700,Some_BBS,Town_WI,Jane_Roe,-Unpublished-,300", 0, 5,
       "Some BBS", "Town WI", "Jane Roe", "-Unpublished-", 300, "", "09:00-10:00", nullptr},
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,96O0", -1, 0, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      // A point of a Boss-form point list: its number is the point's.
      {kGreenwich, "2:4800/42.1", "Pvt,1,Desk_Point,Warsaw,Jan_Kowalski,-Unpublished-,300", 0,
       5, "Desk Point", "Warsaw", "Jan Kowalski", "-Unpublished-", 300, "", "", nullptr},
      {kGreenwich, "2:5020/1.2", ",2,S,L,O,P,0,CM", 0, 0, "S", "L", "O", "P", 0, "CM",
       "00:00-24:00", nullptr},
      {kGreenwich, "2:5020/1.3", "Hold,3,S,L,O,P,0,", 0, 6, "S", "L", "O", "P", 0, "", "",
       nullptr},
      {kGreenwich, "2:5020/1.4", "Down,4,S,L,O,P,0,", 0, 7, "S", "L", "O", "P", 0, "", "",
       nullptr},
      {kGreenwich, "2:4800/42.2", "Pvt,1,S,L,O,P,300", -1, 5, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      {kGreenwich, "2:4800/1.5", "Pvt,1,S,L,O,P,300", -1, 5, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      {kGreenwich, "2:4800/42", "Pvt,1,S,L,O,P,300", -1, 5, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      {kGreenwich, "2:5020/100.1", "Hub,100,S,L,O,P,0,CM", 0, 4, "S", "L", "O", "P", 0, "CM",
       "00:00-24:00", nullptr},
      // Malformed lines.
      {kGreenwich, "2:5020/1", ",1,S,L,O,P", -1, 0, "<none>", "<none>", "<none>", "<none>", 0,
       "", "", nullptr},
      {kGreenwich, "2:5020/1", ",1", -1, 0, "<none>", "<none>", "<none>", "<none>", 0, "", "",
       nullptr},
      {kGreenwich, "2:5020/1", "", -1, 0, "<none>", "<none>", "<none>", "<none>", 0, "", "",
       nullptr},
      {kGreenwich, "2:5020/1", ",1a,S,L,O,P,9600,", -1, 0, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      {kGreenwich, "2:5020/1", ",-1,S,L,O,P,9600,", -1, 0, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,96O0,", -1, 0, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      {kGreenwich, "2:5020/1", "zone,1,S,L,O,P,0,", -1, -1, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      {kGreenwich, "2:5020/1", " ,1,S,L,O,P,0,", -1, -1, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
      // Long fields are cut; commas in the flags field stay.
      {kGreenwich, "2:5020/1", ",1," + name60 + "," + name60 + "," + name60 + "," + name60 +
                                   ",0," + flags130,
       0, 0, long48, long48, long48, long48, 0, long120, "02:30-03:30", nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.zone) + " " + r.address + " " + r.line);
    ScopedZone zone(r.zone);
    node_record node{};
    nodelist_initnode(&node, address_of(r.address));
    std::string line = r.line;
    EXPECT_EQ(r.result, nodelist_parsestr(&node, line.data()));
    EXPECT_EQ(r.keyword, node.keyword);
    EXPECT_EQ(r.name, node.name);
    EXPECT_EQ(r.location, node.location);
    EXPECT_EQ(r.sysop, node.sysop);
    EXPECT_EQ(r.phone, node.phone);
    EXPECT_EQ(r.speed, node.speed);
    EXPECT_EQ(r.flags, node.flags);
    EXPECT_EQ(r.worktime, worktime_text(node.worktime));
    const std::vector<std::string> messages = new_log_messages();
    if (r.message) {
      EXPECT_EQ(std::vector<std::string>{r.message}, messages);
    } else {
      EXPECT_TRUE(messages.empty()) << messages.front();
    }
  }
}

}  // namespace
