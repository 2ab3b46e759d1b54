#include "norvel/nodelist.h"

#include <gtest/gtest.h>

// ---- index file ----------------------------------------------------------


// ---- lookup --------------------------------------------------------------

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "norvel/conf_get.h"
#include "norvel/conf_proc.h"
#include "norvel/u_ftn.h"
#include "norvel/u_string.h"
#include "norvel/u_time.h"
#include "tests/conf_testing.h"
#include "tests/testutil.h"

namespace {

// Sets TZ for the life of the object and restores it afterwards.
class ScopedZone {
 public:
  explicit ScopedZone(const char *zone) {
    if (const char *old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone &) = delete;
  ScopedZone &operator=(const ScopedZone &) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

// Zones without summer time, so that no test depends on the date.
constexpr const char *kGreenwich = "UTC0";
constexpr const char *kEast3 = "EAT-3";  // three hours east: time_gmtoffset() -180
constexpr const char *kWest3 = "BRT3";   // three hours west: 180

ftn_addr address_of(const char *text) {
  ftn_addr address{};
  EXPECT_EQ(0, ftn_addrparse(&address, text, false)) << text;
  return address;
}

std::string worktime_text(const timevec &vec) {
  char text[TIMEVEC_STRING_SIZE];
  return timevec_string(text, &vec);
}

// One index record to write: an address, its hub and the line it points at.
struct listed_line {
  int zone, net, node, point, hub;
  std::size_t line;
};

// Writes a nodelist of `lines` (each ended by `eol`) and an index whose
// header matches it, holding `records` in the given order.
void write_indexed(const testutil::TempDir &dir, const std::string &name,
                   const std::vector<std::string> &lines, const std::vector<listed_line> &records,
                   const std::string &eol = "\n") {
  std::string text;
  std::vector<long> offsets;
  for (const std::string &line : lines) {
    offsets.push_back(static_cast<long>(text.size()));
    text += line + eol;
  }
  testutil::write_file(dir.file(name), text);
  nodelist_handle *handle = nodelist_open((dir.path() + "/").c_str(), name.c_str(), 1);
  ASSERT_NE(nullptr, handle);
  ASSERT_EQ(0, nodelist_createheader(handle));
  for (const listed_line &r : records) {
    const index_record record{r.zone, r.net, r.node, r.point, r.hub, offsets.at(r.line)};
    ASSERT_EQ(0, nodelist_putindex(handle, &record));
  }
  EXPECT_EQ(0, nodelist_close(handle));
}

// Moves the nodelist's modification time, so that its index is stale.
void touch_back(const std::string &path) {
  std::filesystem::last_write_time(path,
                                   std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

class LookupTest : public conf_testing::ConfTest {
 protected:
  void configure(const char *keyword, const std::string &value) {
    ASSERT_EQ(0, conf_proc(keyword, nullptr, value.c_str())) << keyword << " " << value;
  }
  void configure_directory() { configure("nodelist_directory", dir_.path()); }

  nodelist_handle *open_index(const std::string &name) {
    return nodelist_open((dir_.path() + "/").c_str(), name.c_str(), 0);
  }

  testutil::TempDir dir_;
  ScopedZone zone_{kGreenwich};
};

TEST(NodelistCheckflag, FirstOccurrenceAsWholeFlag) {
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
      {"ICM,CM", "CM", 1},   // the first occurrence is inside a longer flag
      {"XCM,CM", "CM", 1},
      {"CMX", "CM", 1},      // a longer flag is no "CM", also at the end
      {"XA,CMR", "CM", 1},
      {"CMR,CM", "CM", 1},
      {"V34,TBC", "TBC", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.flags) + " / " + r.flag);
    EXPECT_EQ(r.result, nodelist_checkflag(r.flags, r.flag));
  }
}

TEST(NodelistTxyflag, LettersZonesAndWrapping) {
  struct row {
    const char *zone;
    const char *text;
    int result;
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
    ScopedZone zone(r.zone);
    node_record node{};
    nodelist_initnode(&node, address_of("2:5020/1"));
    EXPECT_EQ(r.result, nodelist_txyflag(&node, r.text));
    EXPECT_EQ(r.worktime, worktime_text(node.worktime));
  }
}

TEST(NodelistInitnode, Defaults) {
  node_record node;
  std::memset(static_cast<void *>(&node), 0x5a, sizeof node);
  const ftn_addr address = address_of("1:2/3.4@fidonet");
  nodelist_initnode(&node, address);
  EXPECT_EQ(0, ftn_addrcomp(address, node.address));
  EXPECT_STREQ("fidonet", node.address.domain);
  EXPECT_EQ(0, node.keyword);
  EXPECT_FALSE(node.listed);
  for (const char *text : {node.name, node.location, node.sysop, node.phone}) {
    EXPECT_STREQ("<none>", text);
  }
  EXPECT_EQ(0, node.speed);
  EXPECT_STREQ("", node.flags);
  EXPECT_FALSE(timevec_isset(&node.worktime));
}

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
       "TAA,TBC", "02:30-03:30", "invalid nodelist Txy flag in \"TAA,TBC\""},
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,T1B", 0, 0, "S", "L", "O", "P", 9600, "T1B",
       "02:30-03:30", "invalid nodelist Txy flag in \"T1B\""},
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600,TBCD,ICM,CM", 0, 0, "S", "L", "O", "P", 9600,
       "TBCD,ICM,CM", "02:30-03:30", nullptr},
      {kEast3, "2:5020/1", ",1,S,L,O,P,9600,", 0, 0, "S", "L", "O", "P", 9600, "",
       "05:30-06:30", nullptr},
      {kWest3, "1:2/3", ",3,S,L,O,P,9600,", 0, 0, "S", "L", "O", "P", 9600, "", "06:00-07:00",
       nullptr},
      // Zones 3 to 6 have their own hours; others and points have none.
      {kGreenwich, "3:1/1", ",1,S,L,O,P,0,", 0, 0, "S", "L", "O", "P", 0, "", "18:00-19:00",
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
      // Malformed lines.
      {kGreenwich, "2:5020/1", ",1,S,L,O,P,9600", -1, 0, "<none>", "<none>", "<none>",
       "<none>", 0, "", "", nullptr},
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

TEST_F(LookupTest, FindindexFirstMatchAcrossBatches) {
  // Every record is 2:5020/n with the line n; the targets below sit at the
  // edges of the scan's batches, and duplicates follow them.
  const std::size_t total = 3 * NODELIST_FIND_BATCH + 5;
  std::vector<std::string> lines;
  std::vector<listed_line> records;
  for (std::size_t n = 0; n < total; ++n) {
    lines.push_back("," + std::to_string(n) + ",S,L,O,P,0,");
    records.push_back({2, 5020, static_cast<int>(n), 0, 7, n});
  }
  records.push_back({2, 5020, 5, 0, 7, 0});  // a later duplicate of 2:5020/5
  records.push_back({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 1});
  write_indexed(dir_, "big.ndl", lines, records);
  std::string index = testutil::read_file(dir_.file("big.ndl.index"));
  index += std::string("\x02\x00\xff\xff\x01\x00\x00\x00\x00\x00", 10);  // a piece of a record
  testutil::write_file(dir_.file("big.ndl.index"), index);

  nodelist_handle *handle = open_index("big.ndl");
  ASSERT_NE(nullptr, handle);
  const auto offset_of = [&](std::size_t line) {
    long offset = 0;
    for (std::size_t i = 0; i < line; ++i) offset += static_cast<long>(lines[i].size() + 1);
    return offset;
  };
  for (const std::size_t n : {std::size_t{0}, std::size_t{5}, NODELIST_FIND_BATCH - 1,
                              NODELIST_FIND_BATCH, 2 * NODELIST_FIND_BATCH, total - 1}) {
    SCOPED_TRACE(n);
    ftn_addr address = address_of("2:5020/0");
    address.node = static_cast<int>(n);
    index_record record{};
    ASSERT_EQ(0, nodelist_findindex(handle, &record, address));
    EXPECT_EQ(2, record.zone);
    EXPECT_EQ(5020, record.net);
    EXPECT_EQ(static_cast<int>(n), record.node);
    EXPECT_EQ(0, record.point);
    EXPECT_EQ(7, record.hub);
    EXPECT_EQ(offset_of(n), record.offset);
  }

  // Fields are unsigned 16-bit numbers; nothing outside them matches.
  index_record record{};
  ftn_addr high = address_of("2:5020/1");
  high.zone = high.net = high.node = high.point = 0xffff;
  ASSERT_EQ(0, nodelist_findindex(handle, &record, high));
  EXPECT_EQ(0xffff, record.hub);
  EXPECT_EQ(offset_of(1), record.offset);
  struct miss {
    int zone, net, node, point;
  } const misses[] = {
      {2, 5020, static_cast<int>(total), 0},  // not listed
      {2, 5020, 1, 1},
      {2, 5020, -1, 0},                       // a wildcard
      {-1, -1, -1, -1},
      {2, 5020 + 0x10000, 1, 0},              // the low 16 bits would match
      {2, 5020, 0x10000 + 1, 0},
      {2, 0xffff, 1, 0},                      // only in the piece at the end
  };
  for (const miss &m : misses) {
    SCOPED_TRACE(std::to_string(m.zone) + ":" + std::to_string(m.net) + "/" +
                 std::to_string(m.node) + "." + std::to_string(m.point));
    ftn_addr address = address_of("2:5020/1");
    address.zone = m.zone;
    address.net = m.net;
    address.node = m.node;
    address.point = m.point;
    EXPECT_EQ(-1, nodelist_findindex(handle, &record, address));
  }
  EXPECT_EQ(0, nodelist_close(handle));
}

TEST_F(LookupTest, FindindexEmptyIndex) {
  write_indexed(dir_, "empty.ndl", {",1,S,L,O,P,0,"}, {});
  nodelist_handle *handle = open_index("empty.ndl");
  ASSERT_NE(nullptr, handle);
  index_record record{};
  EXPECT_EQ(-1, nodelist_findindex(handle, &record, address_of("2:5020/1")));
  EXPECT_EQ(0, nodelist_close(handle));
}

// A read error is reported, not taken for the end of the index.
TEST_F(LookupTest, FindindexReadError) {
  nodelist_handle handle{};
  handle.index_stream = std::fopen(dir_.path().c_str(), "r");  // reading a directory fails
  ASSERT_NE(nullptr, handle.index_stream);
  strnxcpy(handle.index_path, dir_.path().c_str(), sizeof handle.index_path);
  index_record record{};
  EXPECT_EQ(-1, nodelist_findindex(&handle, &record, address_of("2:5020/1")));
  EXPECT_EQ(std::vector<std::string>{"cannot read nodelist index \"" + dir_.path() + "\""},
            new_log_messages());
  std::fclose(handle.index_stream);
}

TEST_F(LookupTest, Getstr) {
  const std::string long_line = ",9," + std::string(600, 'x');
  write_indexed(dir_, "lines.ndl", {",1,One", "", ",2,Two", long_line}, {}, "\r\n");
  nodelist_handle *handle = open_index("lines.ndl");
  ASSERT_NE(nullptr, handle);
  const long size = static_cast<long>(std::filesystem::file_size(dir_.file("lines.ndl")));
  struct row {
    long offset;
    std::size_t size;
    int result;
    std::string text;
  } const rows[] = {
      {0, 512, 0, ",1,One"},
      {3, 512, 0, "One"},
      {8, 512, 0, ""},
      {10, 512, 0, ",2,Two"},
      {10, 7, 0, ",2,Two"},
      {10, 4, 0, ",2,"},
      {10, 1, 0, ""},
      {18, 512, 0, long_line.substr(0, 511)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.offset) + " " + std::to_string(r.size));
    std::vector<char> buffer(r.size, '#');
    EXPECT_EQ(r.result, nodelist_getstr(handle, r.offset, buffer.data(), buffer.size()));
    EXPECT_EQ(r.text, buffer.data());
  }
  EXPECT_TRUE(new_log_messages().empty());

  char buffer[NODELIST_LINE_SIZE];
  EXPECT_EQ(-1, nodelist_getstr(handle, size, buffer, sizeof buffer));
  EXPECT_EQ(-1, nodelist_getstr(handle, -5, buffer, sizeof buffer));
  const std::string path = dir_.file("lines.ndl");
  const std::vector<std::string> expected{
      "no line at offset " + std::to_string(size) + " of nodelist \"" + path + "\"",
      "cannot seek to offset -5 of nodelist \"" + path + "\""};
  EXPECT_EQ(expected, new_log_messages());
  EXPECT_EQ(0, nodelist_close(handle));
}

TEST(NodelistLookupDeathTest, Preconditions) {
  const std::string regex = "assertion failed: file: norvel/nodelist, line: [0-9]+, function: ";
  char buffer[8];
  index_record record{};
  nodelist_handle empty{};
  EXPECT_DEATH((void)nodelist_getstr(nullptr, 0, buffer, sizeof buffer),
               regex + "nodelist_getstr");
  EXPECT_DEATH((void)nodelist_getstr(&empty, 0, buffer, sizeof buffer),
               regex + "nodelist_getstr");
  EXPECT_DEATH((void)nodelist_findindex(nullptr, &record, ftn_addr{}),
               regex + "nodelist_findindex");
}

// Two nodelists under masks 2:5020/* and 2:*/*, both holding 2:5020/1 in
// lines of their own, and a third under 1:*/* that does not exist.
class LookupConfigured : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    configure_directory();
    write_indexed(dir_, "net.ndl", {"Host,5020,Net,L,O,P,0,CM", ",1,Net_One,L,O,P,9600,XA"},
                  {{2, 5020, 0, 0, 0, 0}, {2, 5020, 1, 0, 0, 1}});
    write_indexed(dir_, "zone.ndl",
                  {",1,Zone_One,L,O,P,2400,CM", ",2,Two,L,O,P,300,", "Point,3,Pt,L,O,P,0,",
                   ",4,Bad", ",9,Wrong,L,O,P,0,"},
                  {{2, 5020, 1, 0, 0, 0}, {2, 5020, 2, 0, 0, 1}, {2, 5020, 2, 3, 0, 2},
                   {2, 5020, 4, 0, 0, 3}, {2, 5020, 8, 0, 0, 4}, {2, 100, 1, 0, 0, 0}});
    configure("nodelist", "missing.ndl 1:*/*");
    configure("nodelist", "net.ndl 2:5020/*");
    configure("nodelist", "zone.ndl 2:*/*.*");
    (void)new_log_messages();
  }
};

TEST_F(LookupConfigured, FirstMatchingNodelistWins) {
  struct row {
    const char *address;
    int result;
    const char *line;
  } const rows[] = {
      {"2:5020/1", 0, ",1,Net_One,L,O,P,9600,XA"},
      {"2:5020/0", 0, "Host,5020,Net,L,O,P,0,CM"},
      {"2:5020/2", 0, ",2,Two,L,O,P,300,"},   // not in net.ndl
      {"2:5020/2.3", 0, "Point,3,Pt,L,O,P,0,"},  // net.ndl's mask covers no point
      {"2:100/1", 0, ",1,Zone_One,L,O,P,2400,CM"},
      {"2:5020/3", -1, ""},
      {"1:1/1", -1, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.address);
    char buffer[NODELIST_LINE_SIZE] = "";
    EXPECT_EQ(r.result, nodelist_lookupstr(buffer, sizeof buffer, address_of(r.address)));
    if (r.result == 0) {
      EXPECT_STREQ(r.line, buffer);
    }
    const std::vector<std::string> messages = new_log_messages();
    if (std::string(r.address) == "1:1/1") {
      // Only this address opens the nodelist that does not exist.
      ASSERT_EQ(1u, messages.size());
      EXPECT_EQ("cannot open nodelist \"" + dir_.file("missing.ndl") + "\"", messages[0]);
    } else {
      EXPECT_TRUE(messages.empty()) << messages.front();
    }
  }
}

TEST_F(LookupConfigured, StaleIndexIsSkipped) {
  touch_back(dir_.file("net.ndl"));
  char buffer[NODELIST_LINE_SIZE] = "";
  EXPECT_EQ(0, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
  EXPECT_STREQ(",1,Zone_One,L,O,P,2400,CM", buffer);
  const std::vector<std::string> messages = new_log_messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_TRUE(messages[0].starts_with("invalid nodelist index: incorrect nodelist date "))
      << messages[0];

  touch_back(dir_.file("zone.ndl"));
  EXPECT_EQ(-1, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
  EXPECT_EQ(2u, new_log_messages().size());  // the date messages of both
}

TEST_F(LookupConfigured, Lookup) {
  node_record node{};
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_TRUE(node.listed);
  EXPECT_EQ(0, node.keyword);
  EXPECT_STREQ("Net One", node.name);
  EXPECT_EQ(9600, node.speed);
  EXPECT_STREQ("XA", node.flags);
  EXPECT_EQ("02:30-03:30", worktime_text(node.worktime));
  EXPECT_TRUE(new_log_messages().empty());

  // Listed, but the line does not parse: its number is not the node's, or
  // it is cut short.
  for (const char *address : {"2:5020/8", "2:5020/4"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(0, nodelist_lookup(&node, address_of(address)));
    EXPECT_TRUE(node.listed);
    EXPECT_STREQ("<none>", node.name);
    EXPECT_EQ(std::vector<std::string>{std::string("invalid nodelist string for address ") +
                                       address},
              new_log_messages());
  }

  // Not listed: the record keeps its defaults.
  EXPECT_EQ(-1, nodelist_lookup(&node, address_of("2:5020/3@fidonet")));
  EXPECT_FALSE(node.listed);
  EXPECT_STREQ("<none>", node.name);
  EXPECT_STREQ("fidonet", node.address.domain);
  EXPECT_TRUE(new_log_messages().empty());
}

// The lookup reads at most 511 characters of a line.
TEST_F(LookupTest, LongLines) {
  configure_directory();
  const std::string fits = ",1," + std::string(490, 'n') + ",L,O,P,0,CM";  // 504 characters
  const std::string cut = ",2," + std::string(505, 'n') + ",L,O,P,0,CM";   // 8th field past 511
  write_indexed(dir_, "long.ndl", {fits, cut}, {{2, 5020, 1, 0, 0, 0}, {2, 5020, 2, 0, 0, 1}});
  configure("nodelist", "long.ndl 2:5020/*");
  (void)new_log_messages();

  node_record node{};
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_EQ(std::string(48, 'n'), node.name);
  EXPECT_STREQ("CM", node.flags);
  EXPECT_TRUE(new_log_messages().empty());

  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/2")));
  EXPECT_STREQ("<none>", node.name);
  EXPECT_EQ(std::vector<std::string>{"invalid nodelist string for address 2:5020/2"},
            new_log_messages());
}

TEST_F(LookupTest, NoNodelistConfigured) {
  char buffer[NODELIST_LINE_SIZE] = "";
  EXPECT_EQ(-1, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
  EXPECT_TRUE(new_log_messages().empty());
}

}  // namespace
