// Tests of the search of an index for an address and by a mask, of the
// reading of a nodelist line, of the lookup through the configured
// nodelists (a weekly list named by a wildcard among them), and of the walk
// of the systems under a mask.
#include "norvel/nodelist_lookup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "norvel/nodelist_index_testing.h"
#include "norvel/u_ftn.h"
#include "norvel/u_string.h"
#include "tests/nodelist_testing.h"
#include "tests/testutil.h"

namespace {

using nodelist_testing::address_of;
using nodelist_testing::listed_line;
using nodelist_testing::LookupTest;
using nodelist_testing::mask_of;
using nodelist_testing::record_bytes;
using nodelist_testing::record_text;
using nodelist_testing::touch_back;
using nodelist_testing::worktime_text;
using nodelist_testing::write_indexed;

TEST_F(LookupTest, FindindexFirstMatchAcrossBatches) {
  // Every record is 2:5020/n with the line n; the targets below sit at the
  // edges of the scan's batches, and duplicates follow them.
  const std::size_t total = 3 * NODELIST_FIND_BATCH + 5;
  std::vector<std::string> lines;
  std::vector<listed_line> records;
  for (std::size_t n = 0; n < total; ++n) {
    lines.push_back(std::string(",").append(std::to_string(n)).append(",S,L,O,P,0,"));
    records.push_back({2, 5020, static_cast<int>(n), 0, 7, n});
  }
  records.push_back({2, 5020, 5, 0, 7, 0});  // a later duplicate of 2:5020/5
  records.push_back({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 1});
  write_indexed(dir_, "big.ndl", lines, records);
  nodelist_handle *handle = open_index("big.ndl");
  ASSERT_NE(nullptr, handle);
  // A piece of a record that appears after the index was opened, which
  // its check could not see.
  std::ofstream(dir_.file("big.ndl.index"), std::ios::binary | std::ios::app)
      << std::string("\x02\x00\xff\xff\x01\x00\x00\x00\x00\x00", 10);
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
  std::FILE *directory = std::fopen(dir_.path().c_str(), "r");  // reading a directory fails
  ASSERT_NE(nullptr, directory);
  nodelist_handle *handle =
      nodelist_handleon(directory, std::fopen("/dev/null", "r"), dir_.path().c_str(), "/dev/null");
  index_record record{};
  EXPECT_EQ(-1, nodelist_findindex(handle, &record, address_of("2:5020/1")));
  EXPECT_EQ(std::vector<std::string>{"cannot read nodelist index \"" + dir_.path() + "\""},
            new_log_messages());
  EXPECT_EQ(nodelist_close(handle), 0);
}

// An index stream that gives `bytes`, then fails its next read with EIO.
struct failing_index {
  std::string bytes;
  std::size_t at = 0;

  static ssize_t read(void *cookie, char *to, std::size_t size) {
    auto *self = static_cast<failing_index *>(cookie);
    if (self->at >= self->bytes.size()) {
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min(size, self->bytes.size() - self->at);
    std::memcpy(to, self->bytes.data() + self->at, n);
    self->at += n;
    return static_cast<ssize_t>(n);
  }
  static int seek(void *cookie, off64_t *offset, int whence) {
    auto *self = static_cast<failing_index *>(cookie);
    if (whence != SEEK_SET || *offset < 0) return -1;
    self->at = static_cast<std::size_t>(*offset);
    return 0;
  }
};

// A read that fails after some records is told with the read's error, not
// with what the visits of the records read before it left in errno.
TEST_F(LookupTest, ScanReadErrorIsThatOfTheRead) {
  failing_index source{nodelist_testing::header_bytes(0, 0) + record_bytes({2, 5020, 1, 0, 0}, 0) +
                       record_bytes({2, 5020, 2, 0, 0}, 0)};
  const cookie_io_functions_t io{&failing_index::read, nullptr, &failing_index::seek, nullptr};
  std::FILE *index = fopencookie(&source, "r", io);
  ASSERT_NE(nullptr, index);
  nodelist_handle *handle = nodelist_handleon(index, std::fopen("/dev/null", "r"), "failing.index", "/dev/null");
  int visited = 0;
  EXPECT_EQ(-1, nodelist_eachrecord(handle, [&](const index_record &) {
              ++visited;
              errno = ENOENT;  // what a caller's work on the record may leave
              return true;
            }));
  EXPECT_EQ(2, visited);
  EXPECT_EQ(std::vector<std::string>{"cannot read nodelist index \"failing.index\""}, new_log_messages());
  const std::string log = testutil::read_file(log_path());
  EXPECT_NE(std::string::npos, log.find("\tmessage: \"" + std::string(std::strerror(EIO)) + "\" : errno = " +
                                        std::to_string(EIO)))
      << log;
  EXPECT_EQ(nodelist_close(handle), 0);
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
      {10, 2, 0, ","},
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

// The end-of-file mark is no line: a last line that runs into it ends
// there, for the exact lookup as for the line read at an offset, and a
// record at the mark finds no line, not an empty one.  Each read is bounded
// in a child first, so that one that never ends fails the test.
TEST_F(LookupTest, LinesEndAtTheEndOfFileMark) {
  configure_directory();
  // "last.ndl": the mark right after the last line, at offset 42; "ended.ndl":
  // after its line end, at offset 8.
  write_indexed(dir_, "last.ndl", {";A list\r\n", ",1,Last,Moscow,Sysop,1-1-1,300,CM", "\x1a"},
                {{2, 5020, 1, 0, 0, 1}}, "");
  write_indexed(dir_, "ended.ndl", {",1,One\r\n", "\x1a\x1a\r\n"}, {}, "");
  configure("nodelist", "last.ndl 2:5020/*");
  (void)new_log_messages();

  const std::optional<int> flags_cm = testutil::run_in_child([] {
    node_record node{};
    return nodelist_lookup(&node, address_of("2:5020/1")) == 0 && std::string(node.flags) == "CM";
  }, std::chrono::seconds(5));
  ASSERT_EQ(flags_cm, 1);
  node_record node{};
  ASSERT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_STREQ("CM", node.flags);
  EXPECT_STREQ("Last", node.name);

  struct row {
    const char *nodelist;
    long offset;
    std::size_t size;
    int result;
    std::string text;
  } const rows[] = {
      {"last.ndl", 9, NODELIST_LINE_SIZE, 0, ",1,Last,Moscow,Sysop,1-1-1,300,CM"},
      {"last.ndl", 39, NODELIST_LINE_SIZE, 0, ",CM"},
      {"last.ndl", 9, 2, 0, ","},
      {"last.ndl", 42, NODELIST_LINE_SIZE, -1, ""},
      {"ended.ndl", 0, NODELIST_LINE_SIZE, 0, ",1,One"},
      {"ended.ndl", 8, NODELIST_LINE_SIZE, -1, ""},
      {"ended.ndl", 8, 2, -1, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.nodelist) + " " + std::to_string(r.offset) + " " + std::to_string(r.size));
    nodelist_handle *handle = open_index(r.nodelist);
    ASSERT_NE(nullptr, handle);
    const std::optional<int> ended = testutil::run_in_child([&] {
      std::vector<char> buffer(r.size, '#');
      return nodelist_getstr(handle, r.offset, buffer.data(), buffer.size()) == r.result ? 1 : 0;
    }, std::chrono::seconds(5));
    EXPECT_EQ(ended, 1);
    std::vector<char> buffer(r.size, '#');
    buffer.back() = '\0';
    EXPECT_EQ(r.result, nodelist_getstr(handle, r.offset, buffer.data(), buffer.size()));
    if (r.result == 0) {
      EXPECT_EQ(r.text, buffer.data());
    }
    (void)new_log_messages();  // the child's too
    EXPECT_EQ(0, nodelist_close(handle));
  }
  nodelist_handle *handle = open_index("ended.ndl");
  ASSERT_NE(nullptr, handle);
  char buffer[NODELIST_LINE_SIZE];
  EXPECT_EQ(-1, nodelist_getstr(handle, 8, buffer, sizeof buffer));
  EXPECT_EQ(std::vector<std::string>{"no line at offset 8 of nodelist \"" + dir_.file("ended.ndl") + "\""},
            new_log_messages());
  EXPECT_EQ(0, nodelist_close(handle));
}

TEST(NodelistLookupDeathTest, Preconditions) {
  const std::string regex = "assertion failed: file: norvel/nodelist, line: [0-9]+, function: ";
  char buffer[8];
  index_record record{};
  nodelist_handle *empty = nodelist_handleon(nullptr, nullptr, "", "");
  EXPECT_DEATH((void)nodelist_getstr(nullptr, 0, buffer, sizeof buffer),
               regex + "nodelist_getstr");
  EXPECT_DEATH((void)nodelist_getstr(empty, 0, buffer, sizeof buffer),
               regex + "nodelist_getstr");
  EXPECT_DEATH((void)nodelist_findindex(nullptr, &record, ftn_addr{}),
               regex + "nodelist_findindex");
  nodelist_freehandle(empty);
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

  // Points the record of 2:5020/1 in net.ndl past the end of the nodelist;
  // returns the nodelist's size.
  long point_past_end() {
    const long size = static_cast<long>(std::filesystem::file_size(dir_.file("net.ndl")));
    point_at(size);
    return size;
  }

  // Points net.ndl's record of 2:5020/1 (and, with `both`, that of
  // 2:5020/0 too) at `offset`.
  void point_at(long offset, bool both = false) {
    const std::string path = dir_.file("net.ndl");
    std::string index = testutil::read_file(path + ".index");
    index.replace(NODELIST_HEADER_SIZE + NODELIST_RECORD_SIZE, NODELIST_RECORD_SIZE,
                  record_bytes({2, 5020, 1, 0, 0}, static_cast<std::uint32_t>(offset)));
    if (both) {
      index.replace(NODELIST_HEADER_SIZE, NODELIST_RECORD_SIZE,
                    record_bytes({2, 5020, 0, 0, 0}, static_cast<std::uint32_t>(offset)));
    }
    testutil::write_file(path + ".index", index);
  }

  // The message for a damaged record of net.ndl at `offset`.
  std::string damaged(long offset) const {
    const std::string path = dir_.file("net.ndl");
    const long size = static_cast<long>(std::filesystem::file_size(path));
    return "nodelist index \"" + path + ".index\" is damaged: a record points at offset " +
           std::to_string(offset) +
           (offset >= size ? ", past the end of \"" : ", which begins no line of \"") + path + "\"";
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

// An address with a wildcard, or another negative field, is no system:
// the exact lookup answers nothing, whatever the index holds.
TEST_F(LookupConfigured, AddressWithAWildcardIsNoSystem) {
  ftn_addr below = address_of("2:5020/1");
  below.net = -2;
  for (const ftn_addr &address : {mask_of("2:5020/1.*"), mask_of("2:5020/*"), mask_of("2:*/1"),
                                  mask_of("*:5020/1"), below}) {
    char text[FTN_ADDRSTR_SIZE];
    SCOPED_TRACE(ftn_addrstr(text, address));
    char buffer[NODELIST_LINE_SIZE] = "";
    EXPECT_EQ(-1, nodelist_lookupstr(buffer, sizeof buffer, address));
    node_record node{};
    EXPECT_EQ(-1, nodelist_lookup(&node, address));
    EXPECT_FALSE(node.listed);
  }
  EXPECT_TRUE(new_log_messages().empty());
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

// A record that points past the end of its nodelist is passed over for the
// next nodelist that holds the address.
TEST_F(LookupConfigured, LineThatCannotBeReadIsSkipped) {
  const std::string path = dir_.file("net.ndl");
  const long size = point_past_end();

  char buffer[NODELIST_LINE_SIZE] = "";
  EXPECT_EQ(0, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
  EXPECT_STREQ(",1,Zone_One,L,O,P,2400,CM", buffer);
  EXPECT_EQ(std::vector<std::string>{"nodelist index \"" + path + ".index\" is damaged: a record "
                                     "points at offset " + std::to_string(size) +
                                     ", past the end of \"" + path + "\""},
            new_log_messages());
}

// A record that points into a line, or past the end, is damaged: the
// lookup says so and goes on to the next nodelist that holds the address.
TEST_F(LookupConfigured, DamagedRecordIsSkipped) {
  // net.ndl is "Host,5020,Net,L,O,P,0,CM\n,1,Net_One,L,O,P,9600,XA\n".
  const long size = static_cast<long>(std::filesystem::file_size(dir_.file("net.ndl")));
  for (const long offset : {3L, 24L, 26L, size - 1, size, size + 1000, 0xffffffffL}) {
    SCOPED_TRACE(offset);
    point_at(offset);
    char buffer[NODELIST_LINE_SIZE] = "";
    EXPECT_EQ(0, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
    EXPECT_STREQ(",1,Zone_One,L,O,P,2400,CM", buffer);
    EXPECT_EQ(std::vector<std::string>{damaged(offset)}, new_log_messages());
  }
  // The start of another line is no damage that the index can show.
  point_at(0);
  node_record node{};
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_STREQ("Net", node.name);
  EXPECT_TRUE(new_log_messages().empty());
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

// A weekly list named by a wildcard: the lookup reads the newest list
// whose index is valid, the previous week's until the new one is compiled.
TEST_F(LookupTest, WeeklyListFollowsTheNewestCompiledList) {
  configure_directory();
  const long dec27 = 851'644'800, jan03 = 852'249'600;
  write_indexed(dir_, "NODELIST.362", {";A old", ",1,Old_One,L,O,P,9600,"}, {{2, 5020, 1, 0, 0, 1}},
                "\r\n", dec27);
  testutil::write_file(dir_.file("NODELIST.003"), ";A new\r\n,1,New_One,L,O,P,9600,\r\n");
  const struct timespec times[2] = {{jan03, 0}, {jan03, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("NODELIST.003").c_str(), times, 0), 0);
  testutil::write_file(dir_.file("NODELIST.Z03"), "packed");
  configure("nodelist", "NODELIST.* 2:*/*");
  (void)new_log_messages();

  node_record node{};
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_STREQ("Old One", node.name);
  EXPECT_TRUE(new_log_messages().empty());  // that is what the older list is for

  write_indexed(dir_, "NODELIST.003", {";A new", ",1,New_One,L,O,P,9600,"}, {{2, 5020, 1, 0, 0, 1}},
                "\r\n", jan03);
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_STREQ("New One", node.name);
  EXPECT_TRUE(new_log_messages().empty());
}

// A newest list whose index cannot be opened, for another reason than
// that there is none (here a loop of symbolic links), is reported; the
// lookup goes on through the older list.
TEST_F(LookupTest, NewestIndexThatCannotBeOpenedIsReported) {
  configure_directory();
  const long dec27 = 851'644'800, jan03 = 852'249'600;
  write_indexed(dir_, "NODELIST.362", {";A old", ",1,Old_One,L,O,P,9600,"}, {{2, 5020, 1, 0, 0, 1}},
                "\r\n", dec27);
  testutil::write_file(dir_.file("NODELIST.003"), ";A new\r\n,1,New_One,L,O,P,9600,\r\n");
  const struct timespec times[2] = {{jan03, 0}, {jan03, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("NODELIST.003").c_str(), times, 0), 0);
  const std::string loop = dir_.file("NODELIST.003.index");
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  configure("nodelist", "NODELIST.??? 2:*/*");
  (void)new_log_messages();

  node_record node{};
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_STREQ("Old One", node.name);
  const std::vector<std::string> messages = new_log_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ("cannot open nodelist index \"" + loop + "\"", messages[0]);
}

TEST_F(LookupTest, NoNodelistConfigured) {
  char buffer[NODELIST_LINE_SIZE] = "";
  EXPECT_EQ(-1, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
  EXPECT_TRUE(new_log_messages().empty());
}


TEST_F(LookupTest, ScanindexByMask) {
  // Offsets stand for the records' order; 0xFFFF is what the index holds
  // for a wildcard of its configured mask.
  write_indexed(dir_, "scan.ndl", {",1,S,L,O,P,0,"},
                {{2, 5020, 1, 0, 0, 0}, {2, 5020, 1, 3, 0, 0}, {2, 5021, 1, 0, 0, 0},
                 {1, 5020, 1, 0, 0, 0}, {2, 0xffff, 7, 0, 0, 0}, {2, 5020, 2, 0, 0, 0},
                 {2, 5020, 1, 0, 0, 0}, {0x8000, 5020, 1, 0, 0, 0}});
  // Make every record's offset its position, to see the order.
  std::string index = testutil::read_file(dir_.file("scan.ndl.index"));
  for (std::size_t i = 0; i < 8; ++i) {
    index[NODELIST_HEADER_SIZE + i * NODELIST_RECORD_SIZE + 10] = static_cast<char>(i);
  }
  testutil::write_file(dir_.file("scan.ndl.index"), index);
  nodelist_handle *handle = open_index("scan.ndl");
  ASSERT_NE(nullptr, handle);

  struct row {
    ftn_addr mask;
    std::vector<std::string> found;
  };
  ftn_addr high = mask_of("2:*/7");
  high.net = 0xffff;
  ftn_addr beyond = mask_of("2:5020/1");
  beyond.net = 5020 + 0x10000;
  ftn_addr below = mask_of("2:5020/1");
  below.node = -2;
  const row rows[] = {
      {mask_of("*:*/*.*"),
       {"2:5020/1.0@0", "2:5020/1.3@1", "2:5021/1.0@2", "1:5020/1.0@3", "2:5020/2.0@5",
        "2:5020/1.0@6"}},
      {mask_of("2:5020/*"), {"2:5020/1.0@0", "2:5020/2.0@5", "2:5020/1.0@6"}},
      {mask_of("2:5020/1.*"), {"2:5020/1.0@0", "2:5020/1.3@1", "2:5020/1.0@6"}},
      {mask_of("*:5020/1"), {"2:5020/1.0@0", "1:5020/1.0@3", "2:5020/1.0@6"}},
      {mask_of("2:*/1"), {"2:5020/1.0@0", "2:5021/1.0@2", "2:5020/1.0@6"}},
      {mask_of("2:5020/2"), {"2:5020/2.0@5"}},
      {mask_of("2:*/7"), {}},  // a wildcard covers addresses, not 0xFFFF
      {high, {"2:65535/7.0@4"}},
      {beyond, {}},
      {below, {}},
  };
  for (const row &r : rows) {
    char text[FTN_ADDRSTR_SIZE];
    SCOPED_TRACE(ftn_addrstr(text, r.mask));
    std::vector<std::string> found;
    EXPECT_EQ(0, nodelist_scanindex(handle, r.mask, [&](const index_record &record) {
                found.push_back(record_text(record));
                return true;
              }));
    EXPECT_EQ(r.found, found);
  }

  // The visitor ends the scan.
  std::vector<std::string> first;
  EXPECT_EQ(0, nodelist_scanindex(handle, mask_of("2:5020/*.*"), [&](const index_record &record) {
              first.push_back(record_text(record));
              return first.size() < 2;
            }));
  EXPECT_EQ((std::vector<std::string>{"2:5020/1.0@0", "2:5020/1.3@1"}), first);
  EXPECT_TRUE(new_log_messages().empty());
  EXPECT_EQ(0, nodelist_close(handle));
}

// One visit of a walk: the nodelist, the record's address and the line.
struct walked {
  std::string nodelist;
  std::string address;
  std::string line;
  bool operator==(const walked &) const = default;
};

std::ostream &operator<<(std::ostream &out, const walked &w) {
  return out << w.nodelist << " " << w.address << " \"" << w.line << "\"";
}

class WalkConfigured : public LookupConfigured {
 protected:
  // The systems a walk over `mask` visits, until `limit` of them.
  std::vector<walked> walk(const char *mask, std::size_t limit = 100) {
    std::vector<walked> visits;
    char buffer[NODELIST_LINE_SIZE] = "";
    const long count = nodelist_walkstr(mask_of(mask), buffer, sizeof buffer,
                                        [&](const char *nodelist, const index_record &record) {
                                          const std::string address = record_text(record);
                                          visits.push_back(
                                              {nodelist, address.substr(0, address.find('@')),
                                               buffer});
                                          return visits.size() < limit;
                                        });
    EXPECT_EQ(static_cast<long>(visits.size()), count);
    return visits;
  }
};

TEST_F(WalkConfigured, EachSystemOnceInConfigurationAndNodelistOrder) {
  const std::vector<walked> net_systems{{"net.ndl", "2:5020/0.0", "Host,5020,Net,L,O,P,0,CM"},
                                        {"net.ndl", "2:5020/1.0", ",1,Net_One,L,O,P,9600,XA"}};
  std::vector<walked> nodes = net_systems;
  nodes.push_back({"zone.ndl", "2:5020/2.0", ",2,Two,L,O,P,300,"});
  nodes.push_back({"zone.ndl", "2:5020/4.0", ",4,Bad"});
  nodes.push_back({"zone.ndl", "2:5020/8.0", ",9,Wrong,L,O,P,0,"});
  std::vector<walked> everything = nodes;
  everything.insert(everything.begin() + 3, {"zone.ndl", "2:5020/2.3", "Point,3,Pt,L,O,P,0,"});
  everything.push_back({"zone.ndl", "2:100/1.0", ",1,Zone_One,L,O,P,2400,CM"});

  EXPECT_EQ(nodes, walk("2:5020/*"));
  EXPECT_EQ(everything, walk("2:*/*.*"));
  EXPECT_EQ((std::vector<walked>{{"zone.ndl", "2:100/1.0", ",1,Zone_One,L,O,P,2400,CM"}}),
            walk("2:100/*"));
  EXPECT_EQ((std::vector<walked>{{"zone.ndl", "2:5020/2.0", ",2,Two,L,O,P,300,"},
                                  {"zone.ndl", "2:5020/2.3", "Point,3,Pt,L,O,P,0,"}}),
            walk("2:5020/2.*"));
  EXPECT_EQ(net_systems, walk("2:5020/*", 2));  // the visitor ends the walk
  EXPECT_TRUE(new_log_messages().empty());

  // Only a nodelist whose mask overlaps the walk's is opened.
  EXPECT_TRUE(walk("1:*/*").empty());
  EXPECT_EQ(std::vector<std::string>{"cannot open nodelist \"" + dir_.file("missing.ndl") + "\""},
            new_log_messages());
}

// A mask without wildcards names one system: the walk ends with it and
// opens no further nodelist.
TEST_F(WalkConfigured, ExactAddressEndsTheWalk) {
  touch_back(dir_.file("zone.ndl"));
  EXPECT_EQ((std::vector<walked>{{"net.ndl", "2:5020/1.0", ",1,Net_One,L,O,P,9600,XA"}}),
            walk("2:5020/1"));
  EXPECT_TRUE(new_log_messages().empty());
  EXPECT_TRUE(walk("2:5020/2").empty());
  EXPECT_EQ(1u, new_log_messages().size());  // zone.ndl's date
}

// A line that cannot be read leaves its system to the next nodelist that
// holds it; a stale index leaves all of them.
// The walk checks every record it uses; a damaged index is named once.
TEST_F(WalkConfigured, DamagedRecordsAreSkipped) {
  const std::vector<walked> net_host{{"net.ndl", "2:5020/0.0", "Host,5020,Net,L,O,P,0,CM"}};
  const std::vector<walked> zone{{"zone.ndl", "2:5020/1.0", ",1,Zone_One,L,O,P,2400,CM"},
                                 {"zone.ndl", "2:5020/2.0", ",2,Two,L,O,P,300,"}};
  std::vector<walked> one_bad = net_host;
  one_bad.insert(one_bad.end(), zone.begin(), zone.end());
  std::vector<walked> three_of_zone = zone;
  three_of_zone.push_back({"zone.ndl", "2:5020/4.0", ",4,Bad"});
  const struct {
    long offset;
    bool both;
    std::vector<walked> visits;
  } cases[] = {
      {3, false, one_bad},
      {30, false, one_bad},
      {1000, false, one_bad},
      {3, true, three_of_zone},  // two damaged records, one message
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.offset);
    point_at(c.offset, c.both);
    EXPECT_EQ(c.visits, walk("2:5020/*", 3));
    EXPECT_EQ(std::vector<std::string>{damaged(c.offset)}, new_log_messages());
  }
}

// Damaged records among sound ones, one pointing into a line and one at
// the end-of-file mark: each sound record is shown with its own line, and
// a damaged one hides no other system, not even one whose fields differ
// from another's only across their boundaries (2:5020/1 and 2:5020/0.256).
TEST_F(LookupTest, WalkShowsEverySoundRecordBesideDamagedOnes) {
  configure_directory();
  write_indexed(dir_, "mixed.ndl", {",1,A,L,O,P,0,CM", ",2,B,L,O,P,0,XA", "\x1a"},
                {{2, 5020, 1, 0, 0, 0}, {2, 5020, 3, 0, 0, 0}, {2, 5020, 2, 0, 0, 1}, {2, 5020, 4, 0, 0, 2},
                 {2, 5020, 0, 256, 0, 1}},
                "\r\n");
  configure("nodelist", "mixed.ndl 2:5020/*.*");
  // The record of 2:5020/3 points into the first line.
  const std::string path = dir_.file("mixed.ndl");
  std::string index = testutil::read_file(path + ".index");
  index.replace(NODELIST_HEADER_SIZE + NODELIST_RECORD_SIZE, NODELIST_RECORD_SIZE,
                record_bytes({2, 5020, 3, 0, 0}, 3));
  testutil::write_file(path + ".index", index);
  (void)new_log_messages();

  std::vector<std::string> visits;
  char buffer[NODELIST_LINE_SIZE] = "";
  const long count = nodelist_walkstr(mask_of("2:5020/*.*"), buffer, sizeof buffer,
                                      [&](const char *, const index_record &record) {
                                        visits.push_back(record_text(record) + " " + buffer);
                                        return true;
                                      });
  EXPECT_EQ(3, count);
  EXPECT_EQ((std::vector<std::string>{"2:5020/1.0@0 ,1,A,L,O,P,0,CM", "2:5020/2.0@17 ,2,B,L,O,P,0,XA",
                                      "2:5020/0.256@17 ,2,B,L,O,P,0,XA"}),
            visits);
  EXPECT_EQ((std::vector<std::string>{
                "nodelist index \"" + path + ".index\" is damaged: a record points at offset 3, "
                "which begins no line of \"" + path + "\"",
                "no line at offset 34 of nodelist \"" + path + "\""}),
            new_log_messages());
}

// An address whose first record is damaged and whose later ones are
// sound: the exact lookup, as the mailer makes it, and the walk, as
// nvlookup makes it, take the same record, the first usable one.
TEST_F(LookupTest, ExactLookupAndWalkTakeTheFirstUsableRecord) {
  configure_directory();
  write_indexed(dir_, "twice.ndl", {",1,First,L,O,P,0,CM", ",1,Second,L,O,P,0,XA", ",1,Third,L,O,P,0,XA"},
                {{2, 5020, 1, 0, 0, 0}, {2, 5020, 1, 0, 0, 1}, {2, 5020, 1, 0, 0, 2}}, "\r\n");
  configure("nodelist", "twice.ndl 2:5020/*");
  const std::string path = dir_.file("twice.ndl");
  std::string index = testutil::read_file(path + ".index");
  index.replace(NODELIST_HEADER_SIZE, NODELIST_RECORD_SIZE, record_bytes({2, 5020, 1, 0, 0}, 5));  // into a line
  testutil::write_file(path + ".index", index);
  (void)new_log_messages();

  char exact[NODELIST_LINE_SIZE] = "";
  ASSERT_EQ(0, nodelist_lookupstr(exact, sizeof exact, address_of("2:5020/1")));
  std::string walked;
  char buffer[NODELIST_LINE_SIZE] = "";
  EXPECT_EQ(1, nodelist_walkstr(mask_of("2:5020/1"), buffer, sizeof buffer, [&](const char *, const index_record &) {
              walked = buffer;
              return true;
            }));
  EXPECT_STREQ(",1,Second,L,O,P,0,XA", exact);
  EXPECT_EQ(walked, exact);
  node_record node{};
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_STREQ("Second", node.name);
}

TEST_F(WalkConfigured, UnreadableLineAndStaleIndex) {
  const std::string path = dir_.file("net.ndl");
  const long size = point_past_end();
  const std::vector<walked> expected{{"net.ndl", "2:5020/0.0", "Host,5020,Net,L,O,P,0,CM"},
                                     {"zone.ndl", "2:5020/1.0", ",1,Zone_One,L,O,P,2400,CM"},
                                     {"zone.ndl", "2:5020/2.0", ",2,Two,L,O,P,300,"}};
  EXPECT_EQ(expected, walk("2:5020/*", 3));
  EXPECT_EQ(std::vector<std::string>{"nodelist index \"" + path + ".index\" is damaged: a record "
                                     "points at offset " + std::to_string(size) +
                                     ", past the end of \"" + path + "\""},
            new_log_messages());

  touch_back(path);
  EXPECT_EQ((std::vector<walked>{{"zone.ndl", "2:5020/1.0", ",1,Zone_One,L,O,P,2400,CM"}}),
            walk("2:5020/*", 1));
  const std::vector<std::string> messages = new_log_messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_TRUE(messages[0].starts_with("invalid nodelist index: incorrect nodelist date "));
}

// The line of node `node` in the walk below.
std::string node_line(int node) {
  std::string line(",");
  line += std::to_string(node);
  line += ",S,L,O,P,0,";
  return line;
}

// Thousands of systems, each listed twice: the walk hands out every one
// once, from its first record, in the order of the index.
TEST_F(LookupTest, WalkHandsOutEachOfManySystemsOnce) {
  configure_directory();
  constexpr int kSystems = 5000;
  std::vector<std::string> lines;
  std::vector<listed_line> records;
  for (int n = 0; n < kSystems; ++n) {
    lines.push_back(node_line(n % 1000));
    records.push_back({2 + n % 3, 1 + n / 1000, n % 1000, n % 2, 0, static_cast<std::size_t>(n)});
  }
  for (int n = kSystems - 1; n >= 0; --n) {
    records.push_back({2 + n % 3, 1 + n / 1000, n % 1000, n % 2, 0, 0});
  }
  records.push_back({0xffff, 0xffff, 0xffff, 0xffff, 0, 1});
  records.push_back({0xffff, 0xffff, 0xffff, 0xffff, 0, 0});
  write_indexed(dir_, "many.ndl", lines, records);
  configure("nodelist", "many.ndl *:*/*.*");

  int visited = 0;
  char buffer[NODELIST_LINE_SIZE];
  const long count = nodelist_walkstr(mask_of("*:*/*.*"), buffer, sizeof buffer,
                                      [&](const char *, const index_record &record) {
                                        const int n = visited++;
                                        EXPECT_EQ(2 + n % 3, record.zone);
                                        EXPECT_EQ(1 + n / 1000, record.net);
                                        EXPECT_EQ(n % 1000, record.node);
                                        EXPECT_EQ(n % 2, record.point);
                                        EXPECT_EQ(node_line(n % 1000), std::string(buffer));
                                        return true;
                                      });
  EXPECT_EQ(kSystems, count);
  EXPECT_EQ(kSystems, visited);

  // The one address whose fields are all 0xFFFF, named exactly, is one
  // system too.
  ftn_addr high = mask_of("1:1/1.1");
  high.zone = high.net = high.node = high.point = 0xffff;
  std::vector<std::string> found;
  EXPECT_EQ(1, nodelist_walkstr(high, buffer, sizeof buffer,
                                [&](const char *, const index_record &record) {
                                  found.push_back(record_text(record) + " " + buffer);
                                  return true;
                                }));
  EXPECT_EQ(std::vector<std::string>{"65535:65535/65535.65535@14 ,1,S,L,O,P,0,"}, found);
}


}  // namespace
