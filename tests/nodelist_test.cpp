// Tests of the nodelist index file (keywords, paths, opening and validating,
// the header and record bytes, write failures, and closing), then of the
// lookup through the index and the parsing of node lines, and last of the
// preconditions of every function.
#include "norvel/nodelist.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/conf_proc.h"
#include "norvel/logger.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"
#include "norvel/u_time.h"
#include "tests/conf_testing.h"
#include "tests/nodelist_testing.h"
#include "tests/testutil.h"

// ---- index file ----------------------------------------------------------

namespace {

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

// Every test logs into a file of its own directory and reads it back.
class NodelistTest : public ::testing::Test {
 protected:
  // An ASSERT that fails in SetUp keeps the test body from running, so no test goes on without a
  // log to read back.
  void SetUp() override { ASSERT_EQ(log_open(dir_.file("log").c_str(), nullptr, nullptr), 0); }
  void TearDown() override {
    // A SetUp that failed leaves no open log, and TearDown runs all the same, so the log is closed
    // only when it is open.
    if (log_isopen()) log_close();
  }

  // The log's lines so far with their time stamp and pid removed; the
  // errno detail lines are kept as they are.
  std::vector<std::string> log_lines() const {
    // Works on the whole log file each time, so the result grows through a test. A test with
    // several rows takes the count before a call and compares only the lines after it.
    std::vector<std::string> lines;
    const std::string text = read_file(dir_.file("log"));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // A last line without its newline runs to the end of the text. The step to end + 1 then puts
      // start past the size, which ends the loop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // The prefix goes up to the first "] ", and the two characters of that mark are dropped with
      // it. The tab test keeps an errno detail line whole even if its text holds "] ". An empty
      // line is no problem for line[0]: a std::string gives '\0' at its own size.
      if (const std::size_t pid_end = line.find("] "); line[0] != '\t' && pid_end != std::string::npos) {
        line = line.substr(pid_end + 2);
      }
      lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  // The directory with its trailing '/', as the configuration stores it.
  std::string directory() const { return dir_.path() + "/"; }

  // Writes a nodelist and sets its modification time.
  std::string make_nodelist(const std::string &name, const std::string &content,
                            long mtime = 1'700'000'000) const {
    // Takes a name within the test's directory and returns the full path. The default time is the
    // one most tests repeat in the index headers they expect, so changing it here changes those
    // expectations too.
    const std::string path = dir_.file(name);
    write_file(path, content);
    // The time has to be set after the content, since writing the file gives it the current time
    // and the header check compares the exact second.
    set_mtime(path, mtime);
    return path;
  }

  // Sets the access time and the modification time alike, with no nanoseconds. The ASSERT needs a
  // function that returns void; when it fails it leaves this helper, while the calling test goes
  // on with a failure recorded.
  static void set_mtime(const std::string &path, long mtime) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Holds the nodelists, the indexes and the log of one test. A test that lists the directory must
  // therefore expect "log" among its files.
  TempDir dir_;
};

// A test of its own directory with a configuration store, emptied after it.
using ConfiguredNodelistTest = conf_testing::ConfTest;

// Builds the expected header independently of the code under test: the nodelist's time in bytes 0
// to 3, its size in bytes 4 to 7, both with the low byte first, and zeros in the rest. Time
// 1700000000 is 0x6553F100 and gives 00 F1 53 65; size 28 gives 1C 00 00 00.
std::string header_bytes(std::uint32_t mtime, std::uint32_t size) {
  std::string bytes(NODELIST_HEADER_SIZE, '\0');
  for (int i = 0; i < 4; ++i) {
    // The shift brings byte i down to the low eight bits and the cast keeps just those, so the
    // result does not depend on the byte order of the machine.
    bytes[i] = static_cast<char>(mtime >> (8 * i));
    bytes[4 + i] = static_cast<char>(size >> (8 * i));
  }
  return bytes;
}

// Builds one expected record: the numbers given, two bytes each, then the offset in four, low byte
// first throughout. Callers pass five numbers (zone, net, node, point, hub), which makes 10 + 4 =
// 14 bytes. Net 5020 is 0x139C and becomes 9C 13.
std::string record_bytes(std::vector<std::uint16_t> numbers, std::uint32_t offset) {
  std::string bytes;
  for (const std::uint16_t n : numbers) {
    bytes += static_cast<char>(n & 0xff);
    bytes += static_cast<char>(n >> 8);
  }
  // The offset begins at byte 10 of a record when five numbers come before it; the scan test below
  // patches that byte directly.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(offset >> (8 * i));
  return bytes;
}

// The match is exact in case and length: "zone", "Zone " and "Poin" all give -1. The empty keyword
// is a real entry with code 0, because the line of an ordinary node starts with its comma.
TEST(NodelistKeywordTest, FindsExactlyTheTableKeywords) {
  const struct {
    const char *text;
    int code;
  } cases[] = {
      {"", 0},      {"Zone", 1},  {"Region", 2}, {"Host", 3},   {"Hub", 4},
      {"Pvt", 5},   {"Hold", 6},  {"Down", 7},   {"Boss", 8},   {"Point", 9},
      {"zone", -1}, {"ZONE", -1}, {" Zone", -1}, {"Zone ", -1}, {"Hub\r", -1},
      {"Poin", -1}, {"Points", -1}, {"X", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nodelist_findkeyword(c.text), c.code);
    // The lookup has an overload for a C string and one for a string_view; both must give the same
    // code for the same text.
    EXPECT_EQ(nodelist_findkeyword(std::string_view(c.text)), c.code);
  }
  int rows = 0;
  // The table ends at a row whose name is null. The row of the empty keyword has a name, "", so it
  // does not end the loop.
  for (const nodelist_keyword *row = nodelist_keywords; row->name; ++row) {
    EXPECT_EQ(nodelist_findkeyword(row->name), row->code);
    ++rows;
  }
  // Ten rows for the codes 0 to 9. A keyword added to the table fails here until the cases above
  // cover it.
  EXPECT_EQ(rows, 10);
}

TEST_F(NodelistTest, MakesPathsOrRefusesThem) {
  const std::string dir = "/var/spool/nodelist/";
  // A nodelist path of 250 characters leaves room for ".index"; one more
  // would cut the index path, which could then name the nodelist itself.
  const std::string fits(250 - dir.size(), 'n');
  // An empty nodelist_path marks a row that must be refused with the given message. The directory
  // has 20 characters, so `fits` has 230: with ".index" the path is 250 + 6 = 256, the longest
  // allowed. One more gives an index path of 257; seven more give a nodelist path of 257, and then
  // the nodelist is the one named.
  const struct {
    const char *label;
    const char *directory;
    std::string name;
    std::string nodelist_path;  // empty when refused
    std::string message;
  } cases[] = {
      {"relative", "/var/spool/nodelist/", "net5020.ndl", "/var/spool/nodelist/net5020.ndl", ""},
      {"absolute ignores the directory", "/var/spool/nodelist/", "/srv/pnt5020.ndl",
       "/srv/pnt5020.ndl", ""},
      {"absolute without a directory", nullptr, "/srv/pnt5020.ndl", "/srv/pnt5020.ndl", ""},
      {"no separator is added", "/var/spool", "x.ndl", "/var/spoolx.ndl", ""},
      {"relative without a directory", nullptr, "net5020.ndl", "",
       "nodelist \"net5020.ndl\" is a relative path and nodelist_directory is not set"},
      {"longest path", "/var/spool/nodelist/", fits, dir + fits, ""},
      {"index path too long", "/var/spool/nodelist/", fits + "x", "",
       "nodelist index path \"" + dir + fits + "x.index\" is longer than 256 characters"},
      {"nodelist path too long", "/var/spool/nodelist/", fits + "1234567", "",
       "nodelist path \"" + dir + fits + "1234567\" is longer than 256 characters"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // Filled beforehand, so that a call which returns 0 without writing a path is noticed: "unset"
    // equals no expected path.
    char nodelist_path[NODELIST_PATH_SIZE] = "unset";
    char index_path[NODELIST_PATH_SIZE] = "unset";
    // The log keeps the lines of the earlier rows, so each row is judged by how many lines it
    // adds: one when refused, none when accepted.
    const std::size_t lines_before = log_lines().size();
    const int result = nodelist_makepaths(c.directory, c.name.c_str(), nodelist_path, index_path);
    const std::vector<std::string> lines = log_lines();
    if (c.nodelist_path.empty()) {
      EXPECT_EQ(result, -1);
      ASSERT_EQ(lines.size(), lines_before + 1);
      EXPECT_EQ(lines.back(), c.message);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(lines.size(), lines_before);
      EXPECT_EQ(nodelist_path, c.nodelist_path);
      EXPECT_EQ(index_path, c.nodelist_path + ".index");
    }
  }
}

// Both refusals come from building the paths: the first name makes a path that is too long, the
// second has no directory to stand in. Mode 1 and mode 0 are each used once.
TEST_F(NodelistTest, RefusedPathOpensNoFile) {
  const std::string name(260, 'n');
  EXPECT_EQ(nodelist_open(directory().c_str(), name.c_str(), 1), nullptr);
  EXPECT_EQ(nodelist_open(nullptr, "relative.ndl", 0), nullptr);
  const std::vector<std::string> lines = log_lines();
  // Exactly two lines, one for each call. An attempt to open the missing files after the refusal
  // would have logged a "cannot open" line as well.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("is longer than 256 characters"), std::string::npos);
  EXPECT_NE(lines[1].find("is a relative path"), std::string::npos);
}

// Compares the index with bytes put together by hand, so that a change of the file format shows
// even when writing and reading change together.
TEST_F(NodelistTest, WritesHeaderAndRecordsByteForByte) {
  const std::string content = ",1,Station,City,Sysop,7-495-000-0000,9600,CM\r\n";
  // A time other than the helper's default shows that the header takes its time from this file.
  const std::string path = make_nodelist("net5020.ndl", content, 1'700'000'123);
  nodelist_handle *handle = nodelist_open(directory().c_str(), "net5020.ndl", 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(std::string(handle->nodelist_path), path);
  EXPECT_EQ(std::string(handle->index_path), path + ".index");
  EXPECT_EQ(nodelist_createheader(handle), 0);
  // The first record is an ordinary node. The 46 in the second equals the length of the nodelist,
  // so putindex stores an offset as given without holding it against the nodelist. In the third,
  // 65536 keeps its low 16 bits, 0, and 0x100000005 keeps its low 32 bits, 5.
  const index_record records[] = {
      {2, 5020, 1, 0, 0, 0},
      {-1, -1, -1, 7, 100, 46},              // mask wildcards become 0xFFFF
      {32767, 65535, 65536, 1, 2, 0x1'0000'0005L},  // low 16 and low 32 bits
  };
  for (const index_record &r : records) EXPECT_EQ(nodelist_putindex(handle, &r), 0);
  // The index appears under its own name with the close, so its bytes can be read only after this.
  EXPECT_EQ(nodelist_close(handle), 0);

  const std::string expected = header_bytes(1'700'000'123, static_cast<std::uint32_t>(content.size())) +
                               record_bytes({2, 5020, 1, 0, 0}, 0) +
                               record_bytes({0xffff, 0xffff, 0xffff, 7, 100}, 46) +
                               record_bytes({32767, 65535, 0, 1, 2}, 5);
  EXPECT_EQ(read_file(path + ".index"), expected);
  // A header of 16 bytes and three records of 14 make 58. This pins the sizes themselves, which a
  // comparison through the constants alone would not.
  EXPECT_EQ(expected.size(), 16u + 14u * 3);
  EXPECT_TRUE(log_lines().empty());
}

// A header is valid when the nodelist's full time and size equal the 32-bit values stored, and
// what follows it is a whole number of records. Each row writes both files afresh, opens the index
// for reading, and expects either a handle or a single message.
TEST_F(NodelistTest, ValidatesTheHeaderAgainstTheNodelist) {
  const std::string name = "net5020.ndl";
  const std::string content = "Zone,2,Europe,x,y,z,9600,CM\n";
  const long mtime = 1'700'000'000;
  // The content has 28 bytes, the number that the size message expects. The header has 16 and a
  // record 14, so the damaged rows have 16 + 5 = 21 and 16 + 14 + 5 = 35 bytes.
  const std::string header = header_bytes(mtime, static_cast<std::uint32_t>(content.size()));
  const std::string records = record_bytes({1, 2, 3, 4, 5}, 6);
  // In the row "time beyond 32 bits" the nodelist's time is 2^32 + 5 and the header holds 5. The
  // low 32 bits agree, so the row passes only if the whole time is compared and not a shortened
  // copy of it.
  const struct {
    const char *label;
    std::string index;   // written as the index file
    long nodelist_mtime;  // the nodelist's time at validation
    std::string nodelist; // the nodelist's content at validation
    std::string message;  // empty when valid
  } cases[] = {
      {"matching", header + records, mtime, content, ""},
      {"header only", header, mtime, content, ""},
      {"a piece of a record", header + records.substr(0, 5), mtime, content,
       "nodelist index \"" + dir_.file(name) + ".index\" is damaged: its 21 bytes are no header "
       "and whole records"},
      {"a record and a piece", header + records + records.substr(0, 5), mtime, content,
       "nodelist index \"" + dir_.file(name) + ".index\" is damaged: its 35 bytes are no header "
       "and whole records"},
      {"reserved bytes are not read", header.substr(0, 8) + "garbage!" + records, mtime, content, ""},
      {"touched nodelist", header, mtime + 60, content,
       "invalid nodelist index: incorrect nodelist date 1700000060 (expected 1700000000)"},
      {"same time, other size", header, mtime, content + ";\n",
       "invalid nodelist index: incorrect nodelist size 30 (expected 28)"},
      {"time beyond 32 bits", header_bytes(5, static_cast<std::uint32_t>(content.size())),
       (1L << 32) + 5, content,
       "invalid nodelist index: incorrect nodelist date 4294967301 (expected 5)"},
      {"empty index", "", mtime, content,
       "cannot read header from nodelist index \"" + dir_.file(name) + ".index\""},
      {"short index", header.substr(0, 15), mtime, content,
       "cannot read header from nodelist index \"" + dir_.file(name) + ".index\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir_.file(name) + ".index", c.index);
    // Rewriting the nodelist would give it the current time; the helper sets the row's time
    // afterwards.
    make_nodelist(name, c.nodelist, c.nodelist_mtime);
    const std::size_t lines_before = log_lines().size();
    // A failed open that logged errno without a failed system call behind it would add a "No such
    // file or directory" detail line, which the exact comparison below would catch.
    errno = ENOENT;  // as an earlier call may leave it
    nodelist_handle *handle = nodelist_open(directory().c_str(), name.c_str(), 0);
    const std::vector<std::string> lines = log_lines();
    if (c.message.empty()) {
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(nodelist_close(handle), 0);
      EXPECT_EQ(lines.size(), lines_before);
    } else {
      EXPECT_EQ(handle, nullptr);
      // One plain line: no system error is shown where there was none.
      ASSERT_GE(lines.size(), lines_before);
      // Compares the added lines as a whole list, so an extra line fails as much as a wrong one.
      EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()),
                std::vector<std::string>{c.message});
    }
    EXPECT_EQ(read_file(dir_.file(name) + ".index"), c.index);  // read mode changes nothing
  }
}

// A header that cannot be read for an error of the system's shows it.
TEST_F(NodelistTest, HeaderReadErrorShowsTheSystemsError) {
  // A process's own memory reads as a regular file whose first page is not
  // mapped: it opens, but cannot be read.
  struct stat status {};
  // The test depends on a system that shows this file as a regular one. Elsewhere the open would
  // be refused for another reason, so the test is skipped and does not fail.
  if (stat("/proc/self/mem", &status) != 0 || !S_ISREG(status.st_mode)) {
    GTEST_SKIP() << "no /proc/self/mem to fail a read";
  }
  make_nodelist("n.ndl", ",1\n");
  // The index is a symbolic link here, which read mode follows, so the open succeeds and the
  // failure comes from the read of the header.
  ASSERT_EQ(symlink("/proc/self/mem", dir_.file("n.ndl.index").c_str()), 0);
  EXPECT_EQ(nodelist_open(directory().c_str(), "n.ndl", 0), nullptr);
  // The second line is the errno detail. It differs from the short index in the test above, where
  // the read merely ends too early and one plain line is logged.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "cannot read header from nodelist index \"" + dir_.file("n.ndl.index") + "\"",
                             "\tmessage: \"Input/output error\" : errno = 5"}));
}

// A match of a wildcard name is opened without following a link, so that
// a link put in its place after the directory was read is not read; a
// nodelist the configuration names may be a link.
TEST_F(NodelistTest, MatchIsNeverReadThroughALink) {
  // The link's target is a good nodelist in the same directory, so the refusal can only be due to
  // the link.
  make_nodelist("real.ndl", ",1\n");
  ASSERT_EQ(symlink("real.ndl", dir_.file("NODELIST.003").c_str()), 0);
  char path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  // Builds the two paths once and gives the same ones to both ways of opening, which leaves the
  // function called as the single difference.
  ASSERT_EQ(nodelist_makepaths(directory().c_str(), "NODELIST.003", path, index_path), 0);
  EXPECT_EQ(nodelist_openmatch(path, index_path, 0), nullptr);
  EXPECT_EQ(nodelist_openmatch(path, index_path, 1), nullptr);
  const std::string refused = "nodelist \"" + std::string(path) + "\" is a symbolic link";
  EXPECT_EQ(log_lines(), (std::vector<std::string>{refused, refused}));
  // The refused call in write mode must not have left an index behind either.
  EXPECT_EQ(std::filesystem::exists(index_path), false);
  // nodelist_openpaths follows the link that nodelist_openmatch refused. Write mode is used
  // because no index exists for reading.
  nodelist_handle *handle = nodelist_openpaths(path, index_path, 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(nodelist_close(handle), 0);
}

// The header says 10 and the nodelist has 2^32 + 10 bytes. The low 32 bits are equal, so a
// comparison of shortened sizes would take the index for valid.
TEST_F(NodelistTest, SizeBeyond32BitsNeverValidates) {
  const std::string path = make_nodelist("huge.ndl", "");
  ASSERT_EQ(truncate(path.c_str(), (1L << 32) + 10), 0);  // sparse
  // Changing the size also changes the modification time. It is set back to the header's time so
  // that the size is what fails.
  set_mtime(path, 1'700'000'000);
  write_file(path + ".index", header_bytes(1'700'000'000, 10));
  EXPECT_EQ(nodelist_open(directory().c_str(), "huge.ndl", 0), nullptr);
  EXPECT_EQ(log_lines().at(0), "invalid nodelist index: incorrect nodelist size 4294967306 (expected 10)");
}

// The index holds the nodelist's size and offsets in 32 bits: a larger
// nodelist is refused before its index is touched.
TEST_F(NodelistTest, WriteModeRefusesNodelistsBeyond32Bits) {
  // Tests both sides of the limit: 2^32 bytes is refused, 2^32 - 1 is the largest size that four
  // bytes hold and is accepted.
  const std::string path = make_nodelist("big.ndl", "");
  const std::string index = path + ".index";
  ASSERT_EQ(truncate(path.c_str(), 1L << 32), 0);  // sparse
  // Not a valid index, just bytes to recognise: they must still be there after the refusal.
  write_file(index, "old index");
  EXPECT_EQ(nodelist_open(directory().c_str(), "big.ndl", 1), nullptr);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"nodelist \"" + path +
                                                   "\" is too large to be indexed (4294967296 bytes, at "
                                                   "most 4294967295)"}));
  EXPECT_EQ(read_file(index), "old index");

  // The same file, one byte shorter, now fits. The file is sparse, so neither size takes the disk
  // space it names.
  ASSERT_EQ(truncate(path.c_str(), (1L << 32) - 1), 0);
  nodelist_handle *handle = nodelist_open(directory().c_str(), "big.ndl", 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(nodelist_createheader(handle), 0);
  EXPECT_EQ(nodelist_close(handle), 0);
  const std::string built = read_file(index);
  EXPECT_EQ(built.size(), 16u);
  // Bytes 4 to 7 hold the size, and 4294967295 is FF FF FF FF.
  EXPECT_EQ(built.substr(4, 4), std::string(4, '\xff'));
  // Still the one line of the refusal: the second open, the header and the close logged nothing.
  EXPECT_EQ(log_lines().size(), 1u);
}

// The nodelist is opened before the index. A missing nodelist is therefore the file named in
// either mode, and the index is named only when the nodelist is there.
TEST_F(NodelistTest, ReportsFilesThatCannotBeOpened) {
  make_nodelist("present.ndl", "\n");
  EXPECT_EQ(nodelist_open(directory().c_str(), "missing.ndl", 0), nullptr);
  EXPECT_EQ(nodelist_open(directory().c_str(), "missing.ndl", 1), nullptr);
  EXPECT_EQ(nodelist_open(directory().c_str(), "present.ndl", 0), nullptr);
  // Write mode on a missing nodelist must not create an index for it.
  EXPECT_FALSE(testutil::file_exists(dir_.file("missing.ndl.index")));
  const std::string missing = dir_.file("missing.ndl");
  const std::string errno_line = "\tmessage: \"No such file or directory\" : errno = 2";
  const std::vector<std::string> expected = {
      "cannot open nodelist \"" + missing + "\"", errno_line,
      "cannot open nodelist \"" + missing + "\"", errno_line,
      "cannot open nodelist index \"" + dir_.file("present.ndl") + ".index\"", errno_line,
  };
  EXPECT_EQ(log_lines(), expected);
}

// A nodelist or an index that is not a regular file is refused with one
// message, in either mode, and the open never waits: a FIFO would hold it
// until someone wrote to it or read from it.
TEST_F(NodelistTest, RefusesWhatIsNotARegularFile) {
  // The odd file is made in three ways. The link to a FIFO covers a nodelist opened through a
  // symbolic link: what counts is the file behind the link.
  enum class kind { fifo, directory, link_to_fifo };
  struct row {
    const char *label;
    bool index;  // the index is the odd file, else the nodelist
    kind odd;
  };
  const row rows[] = {
      {"a FIFO as the nodelist", false, kind::fifo},
      {"a directory as the nodelist", false, kind::directory},
      {"a link to a FIFO as the nodelist", false, kind::link_to_fifo},
      {"a FIFO as the index", true, kind::fifo},
      {"a directory as the index", true, kind::directory},
  };
  // Numbers the nodelists "1.ndl", "2.ndl" and so on, a new name for each row and mode, because
  // the FIFO or directory of the round before is still there and mkfifo or mkdir would fail on it.
  int n = 0;
  for (const row &r : rows) {
    for (const int mode : {0, 1}) {
      SCOPED_TRACE(std::string(r.label) + ", mode " + std::to_string(mode));
      const std::string name = std::to_string(++n) + ".ndl";
      const std::string odd = dir_.file(r.index ? name + ".index" : name);
      // When the index is the odd file, the nodelist has to be good, or the open would end at the
      // nodelist and never reach the index.
      if (r.index) make_nodelist(name, ",1\n");
      switch (r.odd) {
        case kind::fifo: ASSERT_EQ(mkfifo(odd.c_str(), 0600), 0); break;
        case kind::directory: ASSERT_EQ(mkdir(odd.c_str(), 0700), 0); break;
        case kind::link_to_fifo:
          ASSERT_EQ(mkfifo((odd + ".fifo").c_str(), 0600), 0);
          ASSERT_EQ(symlink((odd + ".fifo").c_str(), odd.c_str()), 0);
          break;
      }
      const std::size_t before = log_lines().size();
      // Runs in a child process, so that an open which waits on the FIFO holds up the child and
      // not the whole test program. No value means that the child did not finish; otherwise the
      // value is 1 for a handle and 0 for a refusal.
      const std::optional<int> opened = testutil::run_in_child([&] {
        nodelist_handle *handle = nodelist_open(directory().c_str(), name.c_str(), mode);
        if (handle) nodelist_close(handle);
        return handle ? 1 : 0;
      });
      ASSERT_TRUE(opened.has_value()) << "the open waited";
      EXPECT_EQ(*opened, 0);
      const std::vector<std::string> lines = log_lines();
      // The child logs into the same file, which is why the parent can read its message here. The
      // list must hold that one line and no errno detail.
      EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                std::vector<std::string>{(r.index ? "nodelist index \"" : "nodelist \"") + odd +
                                         "\" is not a regular file"});
      if (!r.index) {
        // With an odd nodelist, the index must not be created, not even in write mode.
        EXPECT_FALSE(testutil::file_exists(odd + ".index"));
      }
    }
  }
}

// An index is never written through a link: with "net.ndl.index ->
// victim", or the index a hard link of another file, that file would be
// overwritten.  The new index replaces the link.  Reading an index may go
// through a symbolic link.
TEST_F(NodelistTest, IndexReplacesALinkAndNeverWritesThroughIt) {
  // The content is 3 bytes, which is the size expected in the headers below.
  make_nodelist("net.ndl", ",1\n", 1'700'000'000);
  const std::string index = dir_.file("net.ndl.index");
  write_file(dir_.file("victim"), "precious");
  // symlink and link take the same arguments in the same order, target first and new name second,
  // so one column can hold either.
  const struct {
    const char *what;
    int (*make)(const char *, const char *);
  } rows[] = {{"symbolic link", symlink}, {"hard link", link}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // Removes the index that the round before left, since neither kind of link can be made over an
    // existing name. On the first round there is nothing to remove and the result is ignored.
    std::remove(index.c_str());
    ASSERT_EQ(r.make(dir_.file("victim").c_str(), index.c_str()), 0);
    nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(nodelist_createheader(handle), 0);
    EXPECT_EQ(nodelist_close(handle), 0);
    // The content is the proof for both kinds of link: a write through either would have changed
    // this file.
    EXPECT_EQ(read_file(dir_.file("victim")), "precious");
    struct stat status {};
    // lstat describes the name itself; stat would follow a symbolic link that was still there and
    // report a regular file.
    ASSERT_EQ(lstat(index.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // A hard link left in place would show two names for the file. One means that the index is now
    // a file of its own.
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(read_file(index), header_bytes(1'700'000'000, 3));
  }
  EXPECT_TRUE(log_lines().empty());

  ASSERT_EQ(unlink(index.c_str()), 0);
  // The target "new" is taken relative to the link's directory, and it may be missing while the
  // link is made; it is written on the next line.
  ASSERT_EQ(symlink("new", index.c_str()), 0);
  write_file(dir_.file("new"), header_bytes(1'700'000'000, 3));
  nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(nodelist_close(handle), 0);
}

// An index is never written over a nodelist of the configuration: with the
// nodelists "a" and "a.index" configured, the index of "a" would destroy
// the nodelist "a.index".  Paths are compared as they are built, and files
// that exist by what they are, so that another name for the same file is
// refused too.  Every nodelist line counts, conditional or not.
TEST_F(ConfiguredNodelistTest, IndexOverAConfiguredNodelistIsRefused) {
  // The nodelists live in a directory of their own, apart from the fixture's.
  TempDir lists;
  const std::string dir = lists.path() + "/";
  // "a", "a.index", "c" and "e" exist from the start, so the row for "a" has a real nodelist that
  // its index could destroy.
  for (const char *name : {"a", "a.index", "c", "e"}) write_file(lists.file(name), ",1\n");
  // Gives the file "c" the second name "d.index". The index path of "d" then differs from each
  // configured path as text and is still a configured nodelist, which only a comparison of the
  // files themselves can show.
  ASSERT_EQ(link(lists.file("c").c_str(), lists.file("d.index").c_str()), 0);
  for (const char *line : {"a 2:5020/*", "a.index 2:5020/*", "c 2:5020/*", "f.index 2:5020/*"}) {
    ASSERT_EQ(conf_proc("nodelist", nullptr, line), 0);
  }
  // The same kind of line under a condition. It has to count although the condition need not hold
  // now, since the nodelist it names may be used at another time.
  ASSERT_EQ(conf_proc("nodelist", "never", "b.index 2:5020/*"), 0);
  ASSERT_EQ(conf_proc("nodelist_directory", nullptr, lists.path().c_str()), 0);
  // Write mode opens the nodelist first, so "b", "d" and "f" have to exist for their index paths
  // to be looked at.
  for (const char *name : {"b", "d", "f"}) write_file(lists.file(name), ",1\n");
  (void)new_log_messages();

  const struct {
    const char *name;
    const char *configured;  // the nodelist its index would overwrite, or null
  } rows[] = {
      {"a", "a.index"},  // a nodelist that exists
      {"b", "b.index"},  // named only under a condition, and not there
      {"d", "c"},        // the same file under another name
      {"f", "f.index"},  // not there yet
      {"e", nullptr},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    nodelist_handle *handle = nodelist_open(dir.c_str(), r.name, 1);
    const std::string index = lists.file(std::string(r.name) + ".index");
    // The row "e" is the counterpart: its index is no configured nodelist, so write mode must give
    // a handle without a message.
    if (!r.configured) {
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(nodelist_close(handle), 0);
      EXPECT_TRUE(new_log_messages().empty());
      continue;
    }
    EXPECT_EQ(handle, nullptr);
    // Names both files, the index that was to be written and the nodelist as the configuration
    // spells it. For "d" these are "d.index" and "c".
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"nodelist index \"" + index +
                                                           "\" is the configured nodelist \"" +
                                                           r.configured + "\""});
  }
  // The files that exist keep their content, and those that do not exist are not created by the
  // refused calls.
  EXPECT_EQ(read_file(lists.file("a.index")), ",1\n");
  EXPECT_EQ(read_file(lists.file("c")), ",1\n");
  EXPECT_FALSE(testutil::file_exists(lists.file("b.index")));
  EXPECT_FALSE(testutil::file_exists(lists.file("f.index")));
}

TEST_F(NodelistTest, TracesTheOpenAtTheNodelistLevel) {
  make_nodelist("net.ndl", ",1\n");
  // The debug file name and level are state of the whole program, not of the fixture. They are set
  // here and put back below, or later tests would write into this directory after it is gone.
  debug_setfilename(dir_.file("debug").c_str());
  debug_setlevel(D_NODELIST);
  nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(nodelist_close(handle), 0);
  EXPECT_EQ(nodelist_open(directory().c_str(), "net.ndl", 0), nullptr);  // empty index
  // Turns tracing off before the file is read, closes the file if the calls opened it, and
  // restores the default name.
  debug_setlevel(0);
  if (debug_isopen()) (void)debug_close();
  debug_setfilename(NV_DEFAULT_DEBUG_FILE);

  const std::string debug = read_file(dir_.file("debug"));
  const std::string path = dir_.file("net.ndl");
  // Each expression asks for three lines directly after one another. "[^\n]*" stands for whatever
  // comes before the text of a line and cannot run over a line end, so a line in between would
  // break the match. The two differ in the open mode.
  for (const std::string &line : {
           " nodelist_open: nodelist name = \"" + path + "\"\n" +  //
               "[^\n]* nodelist_open: nodelist index = \"" + path + ".index\"\n" +
               "[^\n]* nodelist_open: open mode = \"w\"\n",
           " nodelist_open: nodelist name = \"" + path + "\"\n" +
               "[^\n]* nodelist_open: nodelist index = \"" + path + ".index\"\n" +
               "[^\n]* nodelist_open: open mode = \"r\"\n",
       }) {
    EXPECT_TRUE(std::regex_search(debug, std::regex(line))) << debug;
  }
}

// A handle for writing leaves the index as it is until it is closed; then
// a new index with its header written replaces it, and one given up or
// without a header is removed, the old index kept.  No other file is left.
TEST_F(NodelistTest, WriteModeReplacesTheIndexOnlyWhenComplete) {
  make_nodelist("net.ndl", ",1\n", 1'700'000'000);
  // A hundred bytes that are no valid index, so that the old file can be told from anything the
  // code writes.
  const std::string old_index(100, 'x');
  // The index is replaced when a header was written and the handle was not given up. Each of the
  // first two rows breaks one of these conditions.
  const struct {
    const char *what;
    bool header;
    bool drop;
    bool replaced;
  } rows[] = {
      {"no header", false, false, false},
      {"given up", true, true, false},
      {"complete", true, false, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // Puts the old index back for each row, since the last row replaces it and the order of rows
    // should not matter.
    write_file(dir_.file("net.ndl.index"), old_index);
    nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
    ASSERT_NE(handle, nullptr);
    if (r.header) {
      EXPECT_EQ(nodelist_createheader(handle), 0);
    }
    const index_record record{2, 5020, 1, 0, 0, 0};
    EXPECT_EQ(nodelist_putindex(handle, &record), 0);
    // Read while the handle is still open: neither the header nor the record may show in the index
    // before the close.
    EXPECT_EQ(read_file(dir_.file("net.ndl.index")), old_index);
    if (r.drop) nodelist_dropindex(handle);
    // Giving up an index is a normal end, so the close returns 0 for each row.
    EXPECT_EQ(nodelist_close(handle), 0);
    EXPECT_EQ(read_file(dir_.file("net.ndl.index")),
              r.replaced ? header_bytes(1'700'000'000, 3) + record_bytes({2, 5020, 1, 0, 0}, 0)
                         : old_index);
    // Lists the directory to find a temporary file that was left behind, whatever its name.
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
      files.push_back(entry.path().filename().string());
    }
    // The order in which a directory is read is not defined, so the names are sorted before they
    // are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"log", "net.ndl", "net.ndl.index"}));
  }
  EXPECT_TRUE(log_lines().empty());
}

// A header of zeros counts as written, so the close puts the index in place. It fails validation
// later because its time and size fit no nodelist that has content.
TEST_F(NodelistTest, UnfinishedHeaderMatchesNoNonEmptyNodelist) {
  make_nodelist("net.ndl", ",1\n");
  nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
  ASSERT_NE(handle, nullptr);
  // Written in place of the nodelist's real stamp, so that the records can be stored and synced
  // under a header that does not validate yet.
  const nodelist_stamp zero{};
  EXPECT_EQ(nodelist_writeheader(handle, &zero), 0);
  const index_record record{2, 5020, 1, 0, 0, 0};
  EXPECT_EQ(nodelist_putindex(handle, &record), 0);
  // Succeeds on an ordinary file; the test of failed writes below has the counterpart on a pipe.
  EXPECT_EQ(nodelist_syncindex(handle), 0);
  EXPECT_EQ(nodelist_close(handle), 0);
  EXPECT_EQ(read_file(dir_.file("net.ndl.index")),
            header_bytes(0, 0) + record_bytes({2, 5020, 1, 0, 0}, 0));
  EXPECT_EQ(nodelist_open(directory().c_str(), "net.ndl", 0), nullptr);
  // Both values are wrong, time 0 against 1700000000 and size 0 against 3. The message is about
  // the date, so the time is compared first.
  EXPECT_EQ(log_lines().at(0),
            "invalid nodelist index: incorrect nodelist date 1700000000 (expected 0)");
}

// A handle whose index stream is `index`, for driving the write failures.
nodelist_handle *handle_on(std::FILE *index, std::FILE *nodelist) {
  // Starts from zeros, so a field not set here is null or 0. The two paths serve the messages; the
  // streams passed in need not belong to those files.
  nodelist_handle handle{};
  handle.index_stream = index;
  handle.nodelist_stream = nodelist;
  snprintf(handle.index_path, sizeof handle.index_path, "%s", "/dev/full");
  snprintf(handle.nodelist_path, sizeof handle.nodelist_path, "%s", "/dev/null");
  // The functions are given a copy made by mem_dup, not this local variable, whose life ends with
  // the return. The tests end each such handle with nodelist_close.
  return static_cast<nodelist_handle *>(mem_dup(&handle, sizeof handle));
}

// Uses two streams that fail in different places: /dev/full accepts the open and fails each write
// for lack of space, while a pipe cannot be positioned or synced.
TEST_F(NodelistTest, ReportsFailedWrites) {
  std::FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Without a buffer the write reaches the device inside the call under test. With one, putindex
  // could seem to succeed and the error would come up later. It must be set before the stream is
  // used.
  std::setvbuf(full, nullptr, _IONBF, 0);
  // createheader takes the stamp from the nodelist stream and asserts that there is one, so the
  // handle needs a stream that can be queried.
  nodelist_handle *handle = handle_on(full, std::fopen("/dev/null", "r"));
  const index_record record{2, 5020, 1, 0, 0, 0};
  EXPECT_EQ(nodelist_putindex(handle, &record), -1);
  EXPECT_EQ(nodelist_createheader(handle), -1);
  // The failures were reported where they happened; the close itself still returns 0.
  EXPECT_EQ(nodelist_close(handle), 0);

  // createheader moves to the start of the index before it writes, and this step fails on a pipe.
  // The sync fails too, with "Invalid argument", since a pipe has nothing to sync.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  std::FILE *pipe_stream = fdopen(pipe_ends[1], "w");
  handle = handle_on(pipe_stream, std::fopen("/dev/null", "r"));
  EXPECT_EQ(nodelist_createheader(handle), -1);
  EXPECT_EQ(nodelist_syncindex(handle), -1);
  EXPECT_EQ(nodelist_close(handle), 0);
  // The write end belongs to the stream made by fdopen. The read end has no stream and is closed
  // here by its number.
  close(pipe_ends[0]);

  const std::string enospc = "\tmessage: \"No space left on device\" : errno = 28";
  const std::string espipe = "\tmessage: \"Illegal seek\" : errno = 29";
  const std::string einval = "\tmessage: \"Invalid argument\" : errno = 22";
  // The messages in the order of the calls, each with its errno detail. The sync message names
  // "/dev/full" although the stream is a pipe, because the text comes from the handle's
  // index_path.
  const std::vector<std::string> expected = {
      "error writing nodelist index file \"/dev/full\"", enospc,
      "cannot write nodelist index header", enospc,
      "cannot seek to zero offset of index", espipe,
      "cannot sync nodelist index \"/dev/full\"", einval,
  };
  EXPECT_EQ(log_lines(), expected);
}

// No fixture: a death test's child would leave a fixture's directory behind.
TEST(NodelistDeathTest, AssertsItsPreconditions) {
  // In this style the child starts the test program again and runs just this test up to the
  // statement, which does not depend on what other threads were doing at the time of a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string prefix = "assertion failed: file: norvel/nodelist, line: [0-9]+, function: ";
  // The mode has to be 0 or 1, and the values on either side of that range must abort. The
  // directory does not exist, so nothing could be opened even if the check let the call pass.
  EXPECT_DEATH((void)nodelist_open("/nonexistent/", "x.ndl", 2), prefix + "nodelist_open");
  EXPECT_DEATH((void)nodelist_open("/nonexistent/", "x.ndl", -1), prefix + "nodelist_open");
  const index_record record{};
  EXPECT_DEATH((void)nodelist_putindex(nullptr, &record), prefix + "nodelist_putindex");
  // A handle of zeros has no streams, which stands for a caller that uses a handle without having
  // opened it.
  nodelist_handle no_index{};
  EXPECT_DEATH((void)nodelist_putindex(&no_index, &record), prefix + "nodelist_putindex");
  EXPECT_DEATH(nodelist_close(nullptr), prefix + "nodelist_close");
  EXPECT_DEATH(nodelist_close(&no_index), prefix + "nodelist_close");
}

}  // namespace

// ---- lookup --------------------------------------------------------------

namespace {

using nodelist_testing::address_of;
using nodelist_testing::kEast3;
using nodelist_testing::kGreenwich;
using nodelist_testing::kWest3;
using nodelist_testing::listed_line;
using nodelist_testing::LookupTest;
using nodelist_testing::mask_of;
using nodelist_testing::record_text;
using nodelist_testing::touch_back;
using nodelist_testing::worktime_text;
using nodelist_testing::write_indexed;
using testutil::ScopedZone;

// The result is 0 when the flag is there and 1 when it is not, the reverse of a truth value. Only
// the first place where the text occurs is judged: in "ICM,CM" that is inside "ICM", so the answer
// is 1 although "CM" follows.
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

// The first letter is the start and the second the end, in GMT: a capital is a full hour counted
// from A = 00:00, a small letter is half an hour later. So "JK" is 09:00-10:00 and "cd" is
// 02:30-03:30. The result is stored in local time.
TEST(NodelistTxyflag, LettersZonesAndWrapping) {
  // Equal letters, a character outside A to X in either case, and a missing letter give -1 and
  // leave the work time empty.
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
    // Sets the time zone for one row. Three hours east, "Ua" (20:00 to 00:30 GMT) becomes
    // 23:00-03:30; three hours west, "AB" (00:00 to 01:00) goes back over midnight to 21:00-22:00.
    ScopedZone zone(r.zone);
    node_record node{};
    // The record has to be initialised first, so that a refused flag can be seen to leave the work
    // time as it was: empty.
    nodelist_initnode(&node, address_of("2:5020/1"));
    EXPECT_EQ(r.result, nodelist_txyflag(&node, r.text));
    EXPECT_EQ(r.worktime, worktime_text(node.worktime));
  }
}

// These defaults matter beyond this test: a lookup that finds no line, or a line that does not
// parse, leaves them for the caller to see.
TEST(NodelistInitnode, Defaults) {
  node_record node;
  // Fills the record with a byte that is neither 0 nor text, so that a default which initnode
  // fails to set cannot be right by chance.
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
  // No work time is set at first. Parsing adds the hours, so a record that was never parsed has
  // none.
  EXPECT_FALSE(timevec_isset(&node.worktime));
}

class NodelistParsestr : public conf_testing::ConfTest {};

// One table for the whole parser: which fields are stored, which number is checked, and how the
// work time comes about. A failed parse must leave the text fields, speed and flags at their
// defaults.
TEST_F(NodelistParsestr, Lines) {
  // The lengths are the limits of the fields: 48 characters for the four names and 120 for the
  // flags. The longer strings exceed them by 12 and 10, and the last row expects exactly the
  // shorter ones back.
  const std::string long48(48, 'n');
  const std::string long120(120, 'f');
  const std::string name60 = long48 + "xxxxxxxxxxxx";
  const std::string flags130 = long120 + "gggggggggg";
  struct row {
    const char *zone;
    const char *address;
    std::string line;
    // The line must carry the number of the node's address. Which part is compared depends on the
    // keyword: the zone for "Zone", the net for "Region" and "Host", otherwise the node or, for a
    // point, mostly the point number. ",4294967297" must fail for node 1, though its low 32 bits
    // are 1.
    int result;
    // The keyword is stored before the number is compared, so a refused line may still show it:
    // "Zone,2" under the address 3:5020/0 gives -1 with keyword 1. An unknown keyword leaves -1
    // here.
    int keyword;
    std::string name, location, sysop, phone;
    long speed;
    // With "CM" the work time is the whole day. Otherwise it joins the hours of a Txy flag with
    // the mail hour of the zone, in local time: zone 2 with "TBC" gives 01:00-02:00 and
    // 02:30-03:30. A point gets no mail hour. "TBCD,ICM,CM" has neither a Txy flag nor, by the
    // rule of the first occurrence, "CM".
    std::string flags, worktime;
    // A bad Txy flag such as "TAA" is a warning and no failure: the result is 0, the other fields
    // are stored and the mail hour still counts. A line that is refused logs nothing here;
    // nodelist_lookup reports it.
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
    // The address comes first, because the parser checks the line against it and takes the zone
    // for the mail hour from it.
    nodelist_initnode(&node, address_of(r.address));
    // The parser takes a writable string, so it gets a copy and the row stays as it is for the
    // messages.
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
    // Fetches the messages for each row, also when none is expected, so that one row's warning is
    // not counted against the next.
    const std::vector<std::string> messages = new_log_messages();
    if (r.message) {
      EXPECT_EQ(std::vector<std::string>{r.message}, messages);
    } else {
      // messages.front() is evaluated only when the expectation fails, and then the list is not
      // empty.
      EXPECT_TRUE(messages.empty()) << messages.front();
    }
  }
}

TEST_F(LookupTest, FindindexFirstMatchAcrossBatches) {
  // Every record is 2:5020/n with the line n; the targets below sit at the
  // edges of the scan's batches, and duplicates follow them.
  const std::size_t total = 3 * NODELIST_FIND_BATCH + 5;
  // Line n holds node n, so the text, the record and the offset of each node are all known from n.
  // The five records beyond three full batches make the last batch a partial one.
  std::vector<std::string> lines;
  std::vector<listed_line> records;
  for (std::size_t n = 0; n < total; ++n) {
    lines.push_back(std::string(",").append(std::to_string(n)).append(",S,L,O,P,0,"));
    // The last member is the number of a line; write_indexed turns it into the byte offset of that
    // line.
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
  // The first record, one inside the first batch that has a later duplicate, the last of a batch,
  // the first of the two batches after it, and the last of the partial batch. A slip of one at a
  // batch edge would miss one of these or return its neighbour. Going back to node 0 after a
  // search also shows that each call starts from the beginning.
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
    // The hub is carried along in the record but plays no part in the match, as the address has no
    // such field.
    EXPECT_EQ(7, record.hub);
    EXPECT_EQ(offset_of(n), record.offset);
  }

  // Fields are unsigned 16-bit numbers; nothing outside them matches.
  index_record record{};
  ftn_addr high = address_of("2:5020/1");
  // Set field by field, since here the value is a plain number and not a wildcard.
  high.zone = high.net = high.node = high.point = 0xffff;
  ASSERT_EQ(0, nodelist_findindex(handle, &record, high));
  EXPECT_EQ(0xffff, record.hub);
  EXPECT_EQ(offset_of(1), record.offset);
  // Each row must return -1. A value of 5020 + 65536 would match if it were cut to 16 bits, and -1
  // would match the record of 0xFFFF if it were stored in 16 bits; both have to be rejected before
  // the comparison. The last row names the ten bytes appended above, which lack their offset and
  // so are no record.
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

// An index of a header alone is valid. The search then ends at once with -1, the same answer as
// for an address that is not listed.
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
  // The handle is made by hand, since nodelist_open refuses a directory. The search needs just the
  // index stream, and the path for its message.
  nodelist_handle handle{};
  handle.index_stream = std::fopen(dir_.path().c_str(), "r");  // reading a directory fails
  ASSERT_NE(nullptr, handle.index_stream);
  strnxcpy(handle.index_path, dir_.path().c_str(), sizeof handle.index_path);
  index_record record{};
  EXPECT_EQ(-1, nodelist_findindex(&handle, &record, address_of("2:5020/1")));
  EXPECT_EQ(std::vector<std::string>{"cannot read nodelist index \"" + dir_.path() + "\""},
            new_log_messages());
  // Closed directly: the handle is a local variable and has no nodelist stream, which
  // nodelist_close asserts.
  std::fclose(handle.index_stream);
}

// Checks that the line end is removed, that the text is cut to the buffer with its terminating
// zero, and that a bad offset is reported.
TEST_F(LookupTest, Getstr) {
  const std::string long_line = ",9," + std::string(600, 'x');
  // With "\r\n" after each line, the lines begin at 0, 8, 10 and 18: six characters and two bytes,
  // nothing and two bytes, then six and two again.
  write_indexed(dir_, "lines.ndl", {",1,One", "", ",2,Two", long_line}, {}, "\r\n");
  nodelist_handle *handle = open_index("lines.ndl");
  ASSERT_NE(nullptr, handle);
  const long size = static_cast<long>(std::filesystem::file_size(dir_.file("lines.ndl")));
  // The size includes the terminating zero: 7 bytes hold ",2,Two" whole, 4 hold ",2," and 1 holds
  // the empty string. A cut is no error. Offset 3 lies inside a line and is read from there, so
  // nodelist_getstr does not check that a line begins at the offset.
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
    // A buffer of exactly the size passed, filled with '#', so that a missing terminator or
    // leftover filler shows in the comparison.
    std::vector<char> buffer(r.size, '#');
    EXPECT_EQ(r.result, nodelist_getstr(handle, r.offset, buffer.data(), buffer.size()));
    EXPECT_EQ(r.text, buffer.data());
  }
  EXPECT_TRUE(new_log_messages().empty());

  char buffer[NODELIST_LINE_SIZE];
  // The size of the nodelist is the first offset without a line. It can be sought but nothing can
  // be read there, while a negative offset already fails in the seek; hence the two different
  // messages.
  EXPECT_EQ(-1, nodelist_getstr(handle, size, buffer, sizeof buffer));
  EXPECT_EQ(-1, nodelist_getstr(handle, -5, buffer, sizeof buffer));
  const std::string path = dir_.file("lines.ndl");
  const std::vector<std::string> expected{
      "no line at offset " + std::to_string(size) + " of nodelist \"" + path + "\"",
      "cannot seek to offset -5 of nodelist \"" + path + "\""};
  EXPECT_EQ(expected, new_log_messages());
  EXPECT_EQ(0, nodelist_close(handle));
}

// A null handle and a handle without streams are refused by an assertion, not by a return of -1,
// which is kept for failures that can happen in use.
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
    // The base fixture comes first, since the configuration and the directory used below are its
    // work.
    LookupTest::SetUp();
    configure_directory();
    // The first line has 24 characters and a newline, so the line of 2:5020/1 begins at offset 25.
    // The tests of damaged records count from these positions.
    write_indexed(dir_, "net.ndl", {"Host,5020,Net,L,O,P,0,CM", ",1,Net_One,L,O,P,9600,XA"},
                  {{2, 5020, 0, 0, 0, 0}, {2, 5020, 1, 0, 0, 1}});
    // Holds 2:5020/1 a second time, for fallback from net.ndl, and some records made for failure:
    // 2:5020/4 has a line cut short, 2:5020/8 leads to a line numbered 9, and 2:100/1 shares the
    // line of 2:5020/1.
    write_indexed(dir_, "zone.ndl",
                  {",1,Zone_One,L,O,P,2400,CM", ",2,Two,L,O,P,300,", "Point,3,Pt,L,O,P,0,",
                   ",4,Bad", ",9,Wrong,L,O,P,0,"},
                  {{2, 5020, 1, 0, 0, 0}, {2, 5020, 2, 0, 0, 1}, {2, 5020, 2, 3, 0, 2},
                   {2, 5020, 4, 0, 0, 3}, {2, 5020, 8, 0, 0, 4}, {2, 100, 1, 0, 0, 0}});
    // The order of these three lines is the order in which the lookup tries the nodelists, so
    // net.ndl comes before zone.ndl where both cover an address.
    configure("nodelist", "missing.ndl 1:*/*");
    configure("nodelist", "net.ndl 2:5020/*");
    configure("nodelist", "zone.ndl 2:*/*.*");
    (void)new_log_messages();
  }

  // Points the record of 2:5020/1 in net.ndl past the end of the nodelist;
  // returns the nodelist's size.
  long point_past_end() {
    // The size is the first offset after the last byte, the smallest one that is past the end.
    const long size = static_cast<long>(std::filesystem::file_size(dir_.file("net.ndl")));
    point_at(size);
    return size;
  }

  // Points net.ndl's record of 2:5020/1 (and, with `both`, that of
  // 2:5020/0 too) at `offset`.
  void point_at(long offset, bool both = false) {
    const std::string path = dir_.file("net.ndl");
    // Replaces the record within the bytes of the index by one of the same length. Header and
    // length stay as they were, so the index still validates and the damage shows only when the
    // record is used.
    std::string index = testutil::read_file(path + ".index");
    // The record of 2:5020/1 is the second, so it starts after the header and one record, at 16 +
    // 14 = 30.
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
    // Builds the expected text from the present size of the nodelist: an offset equal to the size
    // or greater is past the end, a smaller one is said to begin no line.
    const std::string path = dir_.file("net.ndl");
    const long size = static_cast<long>(std::filesystem::file_size(path));
    return "nodelist index \"" + path + ".index\" is damaged: a record points at offset " +
           std::to_string(offset) +
           (offset >= size ? ", past the end of \"" : ", which begins no line of \"") + path + "\"";
  }
};

TEST_F(LookupConfigured, FirstMatchingNodelistWins) {
  // A nodelist is asked when its mask covers the address. The point 2:5020/2.3 therefore goes
  // straight to zone.ndl, while 2:5020/2 is first looked for in net.ndl without success.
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
    // The buffer is compared only after a success; for a miss nothing is said here about its
    // content.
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

// A nodelist whose time no longer fits its index is passed over with a message, and the next one
// that covers the address answers.
TEST_F(LookupConfigured, StaleIndexIsSkipped) {
  touch_back(dir_.file("net.ndl"));
  char buffer[NODELIST_LINE_SIZE] = "";
  EXPECT_EQ(0, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
  EXPECT_STREQ(",1,Zone_One,L,O,P,2400,CM", buffer);
  const std::vector<std::string> messages = new_log_messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_TRUE(messages[0].starts_with("invalid nodelist index: incorrect nodelist date "))
      << messages[0];

  // With both indexes out of date nothing is left to answer, and the lookup returns -1. net.ndl is
  // tried and reported again, as nothing is remembered from the call before.
  touch_back(dir_.file("zone.ndl"));
  EXPECT_EQ(-1, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
  EXPECT_EQ(2u, new_log_messages().size());  // the date messages of both
}

// A record that points past the end of its nodelist is passed over for the
// next nodelist that holds the address.
TEST_F(LookupConfigured, LineThatCannotBeReadIsSkipped) {
  const std::string path = dir_.file("net.ndl");
  // Takes the offset before the lookup, as the message has to name it.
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
  // The nodelist has 50 bytes and its lines begin at 0 and 25. Offset 3 is inside the first line,
  // 24 is its newline, 26 is one past the start of the second, 49 is the last newline, 50 and 1050
  // are past the end, and 0xFFFFFFFF is the largest offset a record can hold.
  for (const long offset : {3L, 24L, 26L, size - 1, size, size + 1000, 0xffffffffL}) {
    SCOPED_TRACE(offset);
    point_at(offset);
    char buffer[NODELIST_LINE_SIZE] = "";
    // Returns 0 in spite of the damage, because zone.ndl holds the address too.
    EXPECT_EQ(0, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
    EXPECT_STREQ(",1,Zone_One,L,O,P,2400,CM", buffer);
    EXPECT_EQ(std::vector<std::string>{damaged(offset)}, new_log_messages());
  }
  // The start of another line is no damage that the index can show.
  point_at(0);
  node_record node{};
  // The record now leads to the Host line. Its number 5020 is compared with the net, which is 5020
  // for this address as well, so the line parses and the lookup returns the host's name.
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_STREQ("Net", node.name);
  EXPECT_TRUE(new_log_messages().empty());
}

// Three outcomes follow one another on the same record, which shows that each lookup starts from
// the defaults and keeps nothing of the one before.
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
  // After a miss `listed` is false again, though the lookups before had set it. The address with
  // its domain stays in the record.
  EXPECT_FALSE(node.listed);
  EXPECT_STREQ("<none>", node.name);
  EXPECT_STREQ("fidonet", node.address.domain);
  EXPECT_TRUE(new_log_messages().empty());
}

// The lookup reads at most 511 characters of a line.
TEST_F(LookupTest, LongLines) {
  configure_directory();
  // 3 + 490 + 11 = 504 characters, below the limit, so the flags at the end are read in full.
  const std::string fits = ",1," + std::string(490, 'n') + ",L,O,P,0,CM";  // 504 characters
  // The name ends after 3 + 505 = 508 characters. The first 511 end with ",L,", so the fields for
  // the sysop, phone and speed are lost and the line counts as malformed.
  const std::string cut = ",2," + std::string(505, 'n') + ",L,O,P,0,CM";   // 8th field past 511
  write_indexed(dir_, "long.ndl", {fits, cut}, {{2, 5020, 1, 0, 0, 0}, {2, 5020, 2, 0, 0, 1}});
  configure("nodelist", "long.ndl 2:5020/*");
  (void)new_log_messages();

  node_record node{};
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  // The name of 490 characters is cut to its field of 48 and this is no error, unlike the loss of
  // whole fields in the second line.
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
  // The times are 604,800 seconds apart, one week.
  const long dec27 = 851'644'800, jan03 = 852'249'600;
  write_indexed(dir_, "NODELIST.362", {";A old", ",1,Old_One,L,O,P,9600,"}, {{2, 5020, 1, 0, 0, 1}},
                "\r\n", dec27);
  // Written without an index, as a new list is before it is compiled. Its time is set below to
  // make it the newest.
  testutil::write_file(dir_.file("NODELIST.003"), ";A new\r\n,1,New_One,L,O,P,9600,\r\n");
  const struct timespec times[2] = {{jan03, 0}, {jan03, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("NODELIST.003").c_str(), times, 0), 0);
  // This name matches the wildcard as well but is no plain list. It must neither be chosen nor
  // cause a message.
  testutil::write_file(dir_.file("NODELIST.Z03"), "packed");
  configure("nodelist", "NODELIST.* 2:*/*");
  (void)new_log_messages();

  node_record node{};
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  // The newest list has no valid index yet, so the lookup falls back to the one before it.
  EXPECT_STREQ("Old One", node.name);
  EXPECT_TRUE(new_log_messages().empty());  // that is what the older list is for

  // Writes the new list again together with its index and the same time. The next lookup then
  // changes to it without any change to the configuration.
  write_indexed(dir_, "NODELIST.003", {";A new", ",1,New_One,L,O,P,9600,"}, {{2, 5020, 1, 0, 0, 1}},
                "\r\n", jan03);
  EXPECT_EQ(0, nodelist_lookup(&node, address_of("2:5020/1")));
  EXPECT_STREQ("New One", node.name);
  EXPECT_TRUE(new_log_messages().empty());
}

// Without a nodelist line there is nothing to search, which is an ordinary miss and not worth a
// message.
TEST_F(LookupTest, NoNodelistConfigured) {
  char buffer[NODELIST_LINE_SIZE] = "";
  EXPECT_EQ(-1, nodelist_lookupstr(buffer, sizeof buffer, address_of("2:5020/1")));
  EXPECT_TRUE(new_log_messages().empty());
}

}  // namespace

namespace {

TEST_F(LookupTest, ScanindexByMask) {
  // Offsets stand for the records' order; 0xFFFF is what the index holds
  // for a wildcard of its configured mask.
  write_indexed(dir_, "scan.ndl", {",1,S,L,O,P,0,"},
                {{2, 5020, 1, 0, 0, 0}, {2, 5020, 1, 3, 0, 0}, {2, 5021, 1, 0, 0, 0},
                 {1, 5020, 1, 0, 0, 0}, {2, 0xffff, 7, 0, 0, 0}, {2, 5020, 2, 0, 0, 0},
                 {2, 5020, 1, 0, 0, 0}, {0x8000, 5020, 1, 0, 0, 0}});
  // Make every record's offset its position, to see the order.
  std::string index = testutil::read_file(dir_.file("scan.ndl.index"));
  // Byte 10 is the low byte of the offset, after five numbers of two bytes. The records get the
  // offsets 0 to 7, which appear after the "@" in the text compared below. The scan reads no
  // lines, so the offsets need not lead to any.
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
  // 5020 + 65536 has the low 16 bits of 5020. It must match nothing, or the scan would be
  // comparing shortened numbers.
  ftn_addr beyond = mask_of("2:5020/1");
  beyond.net = 5020 + 0x10000;
  ftn_addr below = mask_of("2:5020/1");
  // A negative number other than the wildcard's -1. It is neither a wildcard nor a possible field
  // value, so nothing matches.
  below.node = -2;
  // The expected records keep the order of the index, and duplicates are given out each time:
  // 2:5020/1 appears at 0 and at 6. Joining duplicates is left to the walk. Positions 4 and 7,
  // with the values 0xFFFF and 0x8000, are not covered by the wildcard.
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
    // The scan returns 0 also when no record matches; it tells of a completed scan, not of a find.
    // The visitor returns true to go on.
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
              // Gives false with the second record, which is therefore still visited and is the
              // last. Ending early is no failure, so the result stays 0.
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
  // Lets whole lists of visits be compared with EXPECT_EQ; the operator below prints them when
  // they differ.
  bool operator==(const walked &) const = default;
};

// Stands in the same namespace as the type, where GoogleTest finds it for its failure messages.
std::ostream &operator<<(std::ostream &out, const walked &w) {
  return out << w.nodelist << " " << w.address << " \"" << w.line << "\"";
}

class WalkConfigured : public LookupConfigured {
 protected:
  // The systems a walk over `mask` visits, until `limit` of them.
  std::vector<walked> walk(const char *mask, std::size_t limit = 100) {
    // The default limit is well above the number of systems in the fixture, so such a walk ends by
    // itself.
    std::vector<walked> visits;
    char buffer[NODELIST_LINE_SIZE] = "";
    const long count = nodelist_walkstr(mask_of(mask), buffer, sizeof buffer,
                                        [&](const char *nodelist, const index_record &record) {
                                          // Cuts the "@" and the offset from the text, since the
                                          // tests name systems and not positions.
                                          const std::string address = record_text(record);
                                          // The line is copied out of the buffer during the visit,
                                          // because the walk uses the same buffer for the next
                                          // system.
                                          visits.push_back(
                                              {nodelist, address.substr(0, address.find('@')),
                                               buffer});
                                          // Turns false once the limit is reached. The visit that
                                          // ends the walk has been made and is counted.
                                          return visits.size() < limit;
                                        });
    // The walk returns the number of visits, so it must agree with what the visitor collected,
    // also when the visitor ended it early.
    EXPECT_EQ(static_cast<long>(visits.size()), count);
    return visits;
  }
};

TEST_F(WalkConfigured, EachSystemOnceInConfigurationAndNodelistOrder) {
  // A system held by both nodelists comes from the first one configured. That is why 2:5020/1
  // appears with the line of net.ndl and is missing from the entries of zone.ndl below.
  const std::vector<walked> net_systems{{"net.ndl", "2:5020/0.0", "Host,5020,Net,L,O,P,0,CM"},
                                        {"net.ndl", "2:5020/1.0", ",1,Net_One,L,O,P,9600,XA"}};
  std::vector<walked> nodes = net_systems;
  nodes.push_back({"zone.ndl", "2:5020/2.0", ",2,Two,L,O,P,300,"});
  // The walk hands out lines as they are: one that is cut short or has the wrong number is not
  // left out, since parsing is up to the caller.
  nodes.push_back({"zone.ndl", "2:5020/4.0", ",4,Bad"});
  nodes.push_back({"zone.ndl", "2:5020/8.0", ",9,Wrong,L,O,P,0,"});
  std::vector<walked> everything = nodes;
  // The point stands after 2:5020/2, at position 3, as in the index. It appears only in the walk
  // whose mask covers points.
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
  // Makes zone.ndl a witness: opening it would log a message about its date. No message therefore
  // means that the walk did not get as far.
  touch_back(dir_.file("zone.ndl"));
  EXPECT_EQ((std::vector<walked>{{"net.ndl", "2:5020/1.0", ",1,Net_One,L,O,P,9600,XA"}}),
            walk("2:5020/1"));
  EXPECT_TRUE(new_log_messages().empty());
  // This system is not in net.ndl, so the walk has to go on to zone.ndl and meets the stale index.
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
  // With one bad record in net.ndl, the host still comes from there and 2:5020/1 comes from
  // zone.ndl. A system whose line could not be used must not be marked as visited, or the second
  // nodelist would skip it.
  std::vector<walked> one_bad = net_host;
  one_bad.insert(one_bad.end(), zone.begin(), zone.end());
  std::vector<walked> three_of_zone = zone;
  three_of_zone.push_back({"zone.ndl", "2:5020/4.0", ",4,Bad"});
  // Offset 3 is inside the first line, 30 inside the second, which begins at 25, and 1000 is past
  // the end of the 50 bytes.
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
    // The limit of three visits cuts each walk short, so the expected lists hold just the first
    // systems.
    EXPECT_EQ(c.visits, walk("2:5020/*", 3));
    // The last row damages two records with the same offset. A single message shows that the walk
    // reports an index once and not for each bad record.
    EXPECT_EQ(std::vector<std::string>{damaged(c.offset)}, new_log_messages());
  }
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

  // Now the index as a whole is refused. The damaged record in it is not reached, so the one
  // message is about the date, and the first visit already comes from zone.ndl.
  touch_back(path);
  EXPECT_EQ((std::vector<walked>{{"zone.ndl", "2:5020/1.0", ",1,Zone_One,L,O,P,2400,CM"}}),
            walk("2:5020/*", 1));
  const std::vector<std::string> messages = new_log_messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_TRUE(messages[0].starts_with("invalid nodelist index: incorrect nodelist date "));
}

// The line of node `node` in the walk below.
std::string node_line(int node) {
  // Used both to write the nodelist and to check the visits, so the two cannot drift apart.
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
  // The net and the node together give n back, so the 5000 addresses differ. For n = 3001 the zone
  // is 2 + 1 = 3, the net 4, the node 1 and the point 1.
  for (int n = 0; n < kSystems; ++n) {
    lines.push_back(node_line(n % 1000));
    records.push_back({2 + n % 3, 1 + n / 1000, n % 1000, n % 2, 0, static_cast<std::size_t>(n)});
  }
  for (int n = kSystems - 1; n >= 0; --n) {
    records.push_back({2 + n % 3, 1 + n / 1000, n % 1000, n % 2, 0, 0});
  }
  // Two records with 0xFFFF in each field of the address. The walk over wildcards must leave them
  // out, as the visit count shows; the exact walk at the end uses them as a pair of duplicates.
  records.push_back({0xffff, 0xffff, 0xffff, 0xffff, 0, 1});
  records.push_back({0xffff, 0xffff, 0xffff, 0xffff, 0, 0});
  write_indexed(dir_, "many.ndl", lines, records);
  configure("nodelist", "many.ndl *:*/*.*");

  int visited = 0;
  char buffer[NODELIST_LINE_SIZE];
  const long count = nodelist_walkstr(mask_of("*:*/*.*"), buffer, sizeof buffer,
                                      [&](const char *, const index_record &record) {
                                        // The number of the visit is also the n of the system
                                        // expected. One system left out, repeated or out of order
                                        // shifts the rest and fails the comparisons that follow.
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
  // Set by number, so that the fields are the largest values and not wildcards.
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

// ---- preconditions -------------------------------------------------------

namespace {

// Every pointer argument that must not be null, null in turn, and every
// stream a function needs missing from its handle: the assertion message
// names the function that checks it, and the program aborts.
TEST(NodelistDeathTest, NullPointerArguments) {
  // In this style the child is a plain fork that runs the statement at once, with the handles
  // opened below at hand. With this many rows it is also much quicker than starting the program
  // again for each.
  GTEST_FLAG_SET(death_test_style, "fast");
  if (log_isopen()) log_close();  // the message goes to standard error
  nodelist_testing::PartialHandles handles;
  // Without the streams the rows would abort in a different check or not at all, so there is no
  // point in going on.
  ASSERT_TRUE(handles.opened());
  nodelist_handle &both = handles.both;
  nodelist_handle &no_index = handles.no_index;
  nodelist_handle &no_nodelist = handles.no_nodelist;
  char path[NODELIST_PATH_SIZE] = "/x.ndl";
  // The string has NODELIST_PATH_SIZE characters, which leaves no room for the terminating zero in
  // an array of that size. nodelist_openpaths requires that its caller has already kept to the
  // limit.
  const std::string too_long = "/" + std::string(NODELIST_PATH_SIZE - 1, 'x');
  char text[8] = "";
  const index_record record{};
  index_record found{};
  nodelist_stamp stamp{};
  node_record node{};
  const ftn_addr address{};

  struct row {
    // Not always the function that is called: nodelist_open passes a null name to
    // nodelist_makepaths, nodelist_createheader passes a null handle to nodelist_getstamp, and
    // nodelist_lookup passes a null record to nodelist_initnode.
    const char *function;  // the one whose assertion fires
    // Holds the call back until the child process runs it; made directly in the table, it would
    // abort the test itself.
    std::function<void()> call;
  };
  // Each row breaks one precondition and keeps the other arguments acceptable, so that the check
  // meant is the one that fires. The cast in the first row selects the overload for a C string. A
  // path may serve for two arguments, as the call does not get past its checks.
  const row rows[] = {
      {"nodelist_findkeyword", [] { (void)nodelist_findkeyword(static_cast<const char *>(nullptr)); }},
      {"nodelist_makepaths", [&] { (void)nodelist_makepaths("/", nullptr, path, path); }},
      {"nodelist_makepaths", [&] { (void)nodelist_makepaths("/", "x.ndl", nullptr, path); }},
      {"nodelist_makepaths", [&] { (void)nodelist_makepaths("/", "x.ndl", path, nullptr); }},
      {"nodelist_makepaths", [] { (void)nodelist_open("/", nullptr, 0); }},
      {"nodelist_openpaths", [&] { (void)nodelist_openpaths(nullptr, path, 0); }},
      {"nodelist_openpaths", [&] { (void)nodelist_openpaths(path, nullptr, 0); }},
      {"nodelist_openpaths", [&] { (void)nodelist_openpaths(too_long.c_str(), path, 0); }},
      {"nodelist_openpaths", [&] { (void)nodelist_openpaths(path, too_long.c_str(), 1); }},
      {"nodelist_openpaths", [&] { (void)nodelist_openpaths(path, path, 2); }},
      {"nodelist_checkheader", [] { (void)nodelist_checkheader(nullptr); }},
      {"nodelist_checkheader", [&] { (void)nodelist_checkheader(&no_index); }},
      {"nodelist_getstamp", [&] { (void)nodelist_getstamp(nullptr, &stamp); }},
      {"nodelist_getstamp", [&] { (void)nodelist_getstamp(&no_nodelist, &stamp); }},
      {"nodelist_getstamp", [&] { (void)nodelist_getstamp(&both, nullptr); }},
      {"nodelist_writeheader", [&] { (void)nodelist_writeheader(nullptr, &stamp); }},
      {"nodelist_writeheader", [&] { (void)nodelist_writeheader(&no_index, &stamp); }},
      {"nodelist_writeheader", [&] { (void)nodelist_writeheader(&both, nullptr); }},
      {"nodelist_getstamp", [] { (void)nodelist_createheader(nullptr); }},
      {"nodelist_putindex", [&] { (void)nodelist_putindex(nullptr, &record); }},
      {"nodelist_putindex", [&] { (void)nodelist_putindex(&no_index, &record); }},
      {"nodelist_putindex", [&] { (void)nodelist_putindex(&both, nullptr); }},
      {"nodelist_syncindex", [] { (void)nodelist_syncindex(nullptr); }},
      {"nodelist_syncindex", [&] { (void)nodelist_syncindex(&no_index); }},
      {"nodelist_close", [] { (void)nodelist_close(nullptr); }},
      {"nodelist_close", [&] { (void)nodelist_close(&no_index); }},
      {"nodelist_close", [&] { (void)nodelist_close(&no_nodelist); }},
      {"nodelist_findindex", [&] { (void)nodelist_findindex(nullptr, &found, address); }},
      {"nodelist_findindex", [&] { (void)nodelist_findindex(&no_index, &found, address); }},
      {"nodelist_findindex", [&] { (void)nodelist_findindex(&both, nullptr, address); }},
      {"nodelist_scanindex", [&] { (void)nodelist_scanindex(nullptr, address, {}); }},
      {"nodelist_scanindex", [&] { (void)nodelist_scanindex(&no_index, address, {}); }},
      {"nodelist_getstr", [&] { (void)nodelist_getstr(nullptr, 0, text, sizeof text); }},
      {"nodelist_getstr", [&] { (void)nodelist_getstr(&no_nodelist, 0, text, sizeof text); }},
      {"nodelist_getstr", [&] { (void)nodelist_getstr(&both, 0, nullptr, sizeof text); }},
      {"nodelist_getstr", [&] { (void)nodelist_getstr(&both, 0, text, 0); }},
      {"nodelist_initnode", [&] { nodelist_initnode(nullptr, address); }},
      {"nodelist_initnode", [&] { (void)nodelist_lookup(nullptr, address); }},
      {"nodelist_parsestr", [&] { (void)nodelist_parsestr(nullptr, text); }},
      {"nodelist_parsestr", [&] { (void)nodelist_parsestr(&node, nullptr); }},
      {"nodelist_txyflag", [&] { (void)nodelist_txyflag(nullptr, "AB"); }},
      {"nodelist_txyflag", [&] { (void)nodelist_txyflag(&node, nullptr); }},
      {"nodelist_checkflag", [] { (void)nodelist_checkflag(nullptr, "CM"); }},
      {"nodelist_checkflag", [] { (void)nodelist_checkflag("CM", nullptr); }},
  };
  const std::string prefix = "assertion failed: file: norvel/nodelist, line: [0-9]+, function: ";
  for (const row &r : rows) {
    SCOPED_TRACE(r.function);
    // The newline ends the function's name in the message. Without it a row that expects
    // "nodelist_open" would also accept "nodelist_openpaths".
    EXPECT_DEATH(r.call(), prefix + r.function + "\n");
  }
}

}  // namespace
