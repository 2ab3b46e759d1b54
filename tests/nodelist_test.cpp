// Tests of the nodelist index file: keywords, paths, opening and validating,
// the header and record bytes, write failures, and closing.
#include "norvel/nodelist.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "norvel/logger.h"
#include "norvel/u_misc.h"
#include "testutil.h"

namespace {

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

// Every test logs into a file of its own directory and reads it back.
class NodelistTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(log_open(dir_.file("log").c_str(), nullptr, nullptr), 0); }
  void TearDown() override {
    if (log_isopen()) log_close();
  }

  // The log's lines so far with their time stamp and pid removed; the
  // errno detail lines are kept as they are.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    const std::string text = read_file(dir_.file("log"));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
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
    const std::string path = dir_.file(name);
    write_file(path, content);
    set_mtime(path, mtime);
    return path;
  }

  static void set_mtime(const std::string &path, long mtime) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  TempDir dir_;
};

std::string header_bytes(std::uint32_t mtime, std::uint32_t size) {
  std::string bytes(NODELIST_HEADER_SIZE, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(mtime >> (8 * i));
    bytes[4 + i] = static_cast<char>(size >> (8 * i));
  }
  return bytes;
}

std::string record_bytes(std::vector<std::uint16_t> numbers, std::uint32_t offset) {
  std::string bytes;
  for (const std::uint16_t n : numbers) {
    bytes += static_cast<char>(n & 0xff);
    bytes += static_cast<char>(n >> 8);
  }
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(offset >> (8 * i));
  return bytes;
}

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
    EXPECT_EQ(nodelist_findkeyword(std::string_view(c.text)), c.code);
  }
  int rows = 0;
  for (const nodelist_keyword *row = nodelist_keywords; row->name; ++row) {
    EXPECT_EQ(nodelist_findkeyword(row->name), row->code);
    ++rows;
  }
  EXPECT_EQ(rows, 10);
}

TEST_F(NodelistTest, MakesPathsOrRefusesThem) {
  const std::string dir = "/var/spool/nodelist/";
  // A nodelist path of 250 characters leaves room for ".index"; one more
  // would cut the index path, which could then name the nodelist itself.
  const std::string fits(250 - dir.size(), 'n');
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
    char nodelist_path[NODELIST_PATH_SIZE] = "unset";
    char index_path[NODELIST_PATH_SIZE] = "unset";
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

TEST_F(NodelistTest, RefusedPathOpensNoFile) {
  const std::string name(260, 'n');
  EXPECT_EQ(nodelist_open(directory().c_str(), name.c_str(), 1), nullptr);
  EXPECT_EQ(nodelist_open(nullptr, "relative.ndl", 0), nullptr);
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("is longer than 256 characters"), std::string::npos);
  EXPECT_NE(lines[1].find("is a relative path"), std::string::npos);
}

TEST_F(NodelistTest, WritesHeaderAndRecordsByteForByte) {
  const std::string content = ",1,Station,City,Sysop,7-495-000-0000,9600,CM\r\n";
  const std::string path = make_nodelist("net5020.ndl", content, 1'700'000'123);
  nodelist_handle *handle = nodelist_open(directory().c_str(), "net5020.ndl", 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(std::string(handle->nodelist_path), path);
  EXPECT_EQ(std::string(handle->index_path), path + ".index");
  EXPECT_EQ(nodelist_createheader(handle), 0);
  const index_record records[] = {
      {2, 5020, 1, 0, 0, 0},
      {-1, -1, -1, 7, 100, 46},              // mask wildcards become 0xFFFF
      {32767, 65535, 65536, 1, 2, 0x1'0000'0005L},  // low 16 and low 32 bits
  };
  for (const index_record &r : records) EXPECT_EQ(nodelist_putindex(handle, &r), 0);
  EXPECT_EQ(nodelist_close(handle), 0);

  const std::string expected = header_bytes(1'700'000'123, static_cast<std::uint32_t>(content.size())) +
                               record_bytes({2, 5020, 1, 0, 0}, 0) +
                               record_bytes({0xffff, 0xffff, 0xffff, 7, 100}, 46) +
                               record_bytes({32767, 65535, 0, 1, 2}, 5);
  EXPECT_EQ(read_file(path + ".index"), expected);
  EXPECT_EQ(expected.size(), 16u + 14u * 3);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(NodelistTest, ValidatesTheHeaderAgainstTheNodelist) {
  const std::string name = "net5020.ndl";
  const std::string content = "Zone,2,Europe,x,y,z,9600,CM\n";
  const long mtime = 1'700'000'000;
  const std::string header = header_bytes(mtime, static_cast<std::uint32_t>(content.size()));
  const std::string records = record_bytes({1, 2, 3, 4, 5}, 6);
  const struct {
    const char *label;
    std::string index;   // written as the index file
    long nodelist_mtime;  // the nodelist's time at validation
    std::string nodelist; // the nodelist's content at validation
    std::string message;  // empty when valid
  } cases[] = {
      {"matching", header + records, mtime, content, ""},
      {"header only", header, mtime, content, ""},
      {"damaged records still validate", header + records.substr(0, 5), mtime, content, ""},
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
    make_nodelist(name, c.nodelist, c.nodelist_mtime);
    const std::size_t lines_before = log_lines().size();
    nodelist_handle *handle = nodelist_open(directory().c_str(), name.c_str(), 0);
    const std::vector<std::string> lines = log_lines();
    if (c.message.empty()) {
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(nodelist_close(handle), 0);
      EXPECT_EQ(lines.size(), lines_before);
    } else {
      EXPECT_EQ(handle, nullptr);
      ASSERT_GT(lines.size(), lines_before);
      EXPECT_EQ(lines[lines_before], c.message);
    }
    EXPECT_EQ(read_file(dir_.file(name) + ".index"), c.index);  // read mode changes nothing
  }
}

TEST_F(NodelistTest, SizeBeyond32BitsNeverValidates) {
  const std::string path = make_nodelist("huge.ndl", "");
  ASSERT_EQ(truncate(path.c_str(), (1L << 32) + 10), 0);  // sparse
  set_mtime(path, 1'700'000'000);
  write_file(path + ".index", header_bytes(1'700'000'000, 10));
  EXPECT_EQ(nodelist_open(directory().c_str(), "huge.ndl", 0), nullptr);
  EXPECT_EQ(log_lines().at(0), "invalid nodelist index: incorrect nodelist size 4294967306 (expected 10)");
}

TEST_F(NodelistTest, ReportsFilesThatCannotBeOpened) {
  make_nodelist("present.ndl", "\n");
  EXPECT_EQ(nodelist_open(directory().c_str(), "missing.ndl", 0), nullptr);
  EXPECT_EQ(nodelist_open(directory().c_str(), "missing.ndl", 1), nullptr);
  EXPECT_EQ(nodelist_open(directory().c_str(), "present.ndl", 0), nullptr);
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

TEST_F(NodelistTest, TracesTheOpenAtTheNodelistLevel) {
  make_nodelist("net.ndl", ",1\n");
  debug_setfilename(dir_.file("debug").c_str());
  debug_setlevel(D_NODELIST);
  nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(nodelist_close(handle), 0);
  EXPECT_EQ(nodelist_open(directory().c_str(), "net.ndl", 0), nullptr);  // empty index
  debug_setlevel(0);
  if (debug_isopen()) (void)debug_close();
  debug_setfilename("/var/log/norvel/nv-debug");

  const std::string debug = read_file(dir_.file("debug"));
  const std::string path = dir_.file("net.ndl");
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

TEST_F(NodelistTest, WriteModeEmptiesTheIndex) {
  make_nodelist("net.ndl", ",1\n");
  write_file(dir_.file("net.ndl.index"), std::string(100, 'x'));
  nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(read_file(dir_.file("net.ndl.index")), "");
  EXPECT_EQ(nodelist_close(handle), 0);
}

TEST_F(NodelistTest, UnfinishedHeaderMatchesNoNonEmptyNodelist) {
  make_nodelist("net.ndl", ",1\n");
  nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
  ASSERT_NE(handle, nullptr);
  const nodelist_stamp zero{};
  EXPECT_EQ(nodelist_writeheader(handle, &zero), 0);
  const index_record record{2, 5020, 1, 0, 0, 0};
  EXPECT_EQ(nodelist_putindex(handle, &record), 0);
  EXPECT_EQ(nodelist_syncindex(handle), 0);
  EXPECT_EQ(nodelist_close(handle), 0);
  EXPECT_EQ(read_file(dir_.file("net.ndl.index")),
            header_bytes(0, 0) + record_bytes({2, 5020, 1, 0, 0}, 0));
  EXPECT_EQ(nodelist_open(directory().c_str(), "net.ndl", 0), nullptr);
  EXPECT_EQ(log_lines().at(0),
            "invalid nodelist index: incorrect nodelist date 1700000000 (expected 0)");
}

// A handle whose index stream is `index`, for driving the write failures.
nodelist_handle *handle_on(std::FILE *index, std::FILE *nodelist) {
  nodelist_handle handle{};
  handle.index_stream = index;
  handle.nodelist_stream = nodelist;
  snprintf(handle.index_path, sizeof handle.index_path, "%s", "/dev/full");
  snprintf(handle.nodelist_path, sizeof handle.nodelist_path, "%s", "/dev/null");
  return static_cast<nodelist_handle *>(mem_dup(&handle, sizeof handle));
}

TEST_F(NodelistTest, ReportsFailedWrites) {
  std::FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  nodelist_handle *handle = handle_on(full, std::fopen("/dev/null", "r"));
  const index_record record{2, 5020, 1, 0, 0, 0};
  EXPECT_EQ(nodelist_putindex(handle, &record), -1);
  EXPECT_EQ(nodelist_createheader(handle), -1);
  EXPECT_EQ(nodelist_close(handle), 0);

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  std::FILE *pipe_stream = fdopen(pipe_ends[1], "w");
  handle = handle_on(pipe_stream, std::fopen("/dev/null", "r"));
  EXPECT_EQ(nodelist_createheader(handle), -1);
  EXPECT_EQ(nodelist_syncindex(handle), -1);
  EXPECT_EQ(nodelist_close(handle), 0);
  close(pipe_ends[0]);

  const std::string enospc = "\tmessage: \"No space left on device\" : errno = 28";
  const std::string espipe = "\tmessage: \"Illegal seek\" : errno = 29";
  const std::string einval = "\tmessage: \"Invalid argument\" : errno = 22";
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
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string prefix = "assertion failed: file: norvel/nodelist, line: [0-9]+, function: ";
  EXPECT_DEATH((void)nodelist_open("/nonexistent/", "x.ndl", 2), prefix + "nodelist_open");
  EXPECT_DEATH((void)nodelist_open("/nonexistent/", "x.ndl", -1), prefix + "nodelist_open");
  const index_record record{};
  EXPECT_DEATH((void)nodelist_putindex(nullptr, &record), prefix + "nodelist_putindex");
  nodelist_handle no_index{};
  EXPECT_DEATH((void)nodelist_putindex(&no_index, &record), prefix + "nodelist_putindex");
  EXPECT_DEATH(nodelist_close(nullptr), prefix + "nodelist_close");
  EXPECT_DEATH(nodelist_close(&no_index), prefix + "nodelist_close");
}

}  // namespace
