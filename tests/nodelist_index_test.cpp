// Tests of the nodelist index file: paths, opening and validating, the
// header and record bytes, write failures and closing, and the
// preconditions of every function that takes a nodelist handle.
#include "norvel/nodelist_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_proc.h"
#include "norvel/logger.h"
#include "norvel/nodelist_conf.h"
#include "norvel/nodelist_index_testing.h"
#include "norvel/nodelist_keyword.h"
#include "norvel/nodelist_lookup.h"
#include "norvel/nodelist_node.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "tests/conf_testing.h"
#include "tests/nodelist_testing.h"
#include "tests/testutil.h"

namespace {

using nodelist_testing::header_bytes;
using nodelist_testing::record_bytes;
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

// A test of its own directory with a configuration store, emptied after it.
using ConfiguredNodelistTest = conf_testing::ConfTest;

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
  EXPECT_EQ(std::string(nodelist_textpath(handle)), path);
  EXPECT_EQ(std::string(nodelist_indexpath(handle)), path + ".index");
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
    make_nodelist(name, c.nodelist, c.nodelist_mtime);
    const std::size_t lines_before = log_lines().size();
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
  if (stat("/proc/self/mem", &status) != 0 || !S_ISREG(status.st_mode)) {
    GTEST_SKIP() << "no /proc/self/mem to fail a read";
  }
  make_nodelist("n.ndl", ",1\n");
  ASSERT_EQ(symlink("/proc/self/mem", dir_.file("n.ndl.index").c_str()), 0);
  EXPECT_EQ(nodelist_open(directory().c_str(), "n.ndl", 0), nullptr);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "cannot read header from nodelist index \"" + dir_.file("n.ndl.index") + "\"",
                             "\tmessage: \"Input/output error\" : errno = 5"}));
}

// A match of a wildcard name is opened without following a link, so that
// a link put in its place after the directory was read is not read; a
// nodelist the configuration names may be a link.
TEST_F(NodelistTest, MatchIsNeverReadThroughALink) {
  make_nodelist("real.ndl", ",1\n");
  ASSERT_EQ(symlink("real.ndl", dir_.file("NODELIST.003").c_str()), 0);
  char path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  ASSERT_EQ(nodelist_makepaths(directory().c_str(), "NODELIST.003", path, index_path), 0);
  EXPECT_EQ(nodelist_openmatch(path, index_path, 0), nullptr);
  EXPECT_EQ(nodelist_openmatch(path, index_path, 1), nullptr);
  const std::string refused = "nodelist \"" + std::string(path) + "\" is a symbolic link";
  EXPECT_EQ(log_lines(), (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(std::filesystem::exists(index_path), false);
  nodelist_handle *handle = nodelist_openpaths(path, index_path, 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(nodelist_close(handle), 0);
}

TEST_F(NodelistTest, SizeBeyond32BitsNeverValidates) {
  const std::string path = make_nodelist("huge.ndl", "");
  ASSERT_EQ(truncate(path.c_str(), (1L << 32) + 10), 0);  // sparse
  set_mtime(path, 1'700'000'000);
  write_file(path + ".index", header_bytes(1'700'000'000, 10));
  EXPECT_EQ(nodelist_open(directory().c_str(), "huge.ndl", 0), nullptr);
  EXPECT_EQ(log_lines().at(0), "invalid nodelist index: incorrect nodelist size 4294967306 (expected 10)");
}

// The index holds the nodelist's size and offsets in 32 bits: a larger
// nodelist is refused before its index is touched.
TEST_F(NodelistTest, WriteModeRefusesNodelistsBeyond32Bits) {
  const std::string path = make_nodelist("big.ndl", "");
  const std::string index = path + ".index";
  ASSERT_EQ(truncate(path.c_str(), 1L << 32), 0);  // sparse
  write_file(index, "old index");
  EXPECT_EQ(nodelist_open(directory().c_str(), "big.ndl", 1), nullptr);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"nodelist \"" + path +
                                                   "\" is too large to be indexed (4294967296 bytes, at "
                                                   "most 4294967295)"}));
  EXPECT_EQ(read_file(index), "old index");

  ASSERT_EQ(truncate(path.c_str(), (1L << 32) - 1), 0);
  nodelist_handle *handle = nodelist_open(directory().c_str(), "big.ndl", 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(nodelist_createheader(handle), 0);
  EXPECT_EQ(nodelist_close(handle), 0);
  const std::string built = read_file(index);
  EXPECT_EQ(built.size(), 16u);
  EXPECT_EQ(built.substr(4, 4), std::string(4, '\xff'));
  EXPECT_EQ(log_lines().size(), 1u);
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

// A nodelist or an index that is not a regular file is refused with one
// message, in either mode, and the open never waits: a FIFO would hold it
// until someone wrote to it or read from it.
TEST_F(NodelistTest, RefusesWhatIsNotARegularFile) {
  enum class kind { fifo, directory, link_to_fifo, socket };
  struct row {
    const char *label;
    bool index;  // the index is the odd file, else the nodelist
    kind odd;
  };
  const row rows[] = {
      {"a FIFO as the nodelist", false, kind::fifo},
      {"a directory as the nodelist", false, kind::directory},
      {"a link to a FIFO as the nodelist", false, kind::link_to_fifo},
      {"a Unix socket as the nodelist", false, kind::socket},
      {"a FIFO as the index", true, kind::fifo},
      {"a directory as the index", true, kind::directory},
  };
  int n = 0;
  for (const row &r : rows) {
    for (const int mode : {0, 1}) {
      SCOPED_TRACE(std::string(r.label) + ", mode " + std::to_string(mode));
      const std::string name = std::to_string(++n) + ".ndl";
      const std::string odd = dir_.file(r.index ? name + ".index" : name);
      if (r.index) make_nodelist(name, ",1\n");
      switch (r.odd) {
        case kind::fifo: ASSERT_EQ(mkfifo(odd.c_str(), 0600), 0); break;
        case kind::directory: ASSERT_EQ(mkdir(odd.c_str(), 0700), 0); break;
        case kind::link_to_fifo:
          ASSERT_EQ(mkfifo((odd + ".fifo").c_str(), 0600), 0);
          ASSERT_EQ(symlink((odd + ".fifo").c_str(), odd.c_str()), 0);
          break;
        case kind::socket: {
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          ASSERT_LT(odd.size(), sizeof address.sun_path);
          odd.copy(address.sun_path, odd.size());
          const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
          ASSERT_GE(fd, 0);
          EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
          close(fd);
          break;
        }
      }
      const std::size_t before = log_lines().size();
      const std::optional<int> opened = testutil::run_in_child([&] {
        nodelist_handle *handle = nodelist_open(directory().c_str(), name.c_str(), mode);
        if (handle) nodelist_close(handle);
        return handle ? 1 : 0;
      });
      ASSERT_TRUE(opened.has_value()) << "the open waited";
      EXPECT_EQ(*opened, 0);
      const std::vector<std::string> lines = log_lines();
      EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                std::vector<std::string>{(r.index ? "nodelist index \"" : "nodelist \"") + odd +
                                         "\" is not a regular file"});
      if (!r.index) {
        EXPECT_FALSE(testutil::file_exists(odd + ".index"));
      }
    }
  }
}

// The new index keeps the permissions of the index it replaces, and one
// that replaces no index file (none, or a symbolic link) gets those of a
// new file under the umask, never those of the link.
TEST_F(NodelistTest, NewIndexKeepsTheOldModeOrTakesTheUmask) {
  make_nodelist("net.ndl", ",1\n");
  const std::string index = dir_.file("net.ndl.index");
  enum class before { none, file, link };
  const struct {
    const char *label;
    mode_t mask;
    before old;
    mode_t old_mode;
    mode_t mode;
  } rows[] = {
      {"no index, umask 022", 022, before::none, 0, 0644},
      {"no index, umask 077", 077, before::none, 0, 0600},
      {"an index of 0644, umask 077", 077, before::file, 0644, 0644},
      {"an index of 0600, umask 022", 022, before::file, 0600, 0600},
      {"a symbolic link, umask 022", 022, before::link, 0, 0644},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    std::remove(index.c_str());
    if (r.old == before::file) {
      write_file(index, "old");
      ASSERT_EQ(chmod(index.c_str(), r.old_mode), 0);
    } else if (r.old == before::link) {
      write_file(dir_.file("target"), "old");
      ASSERT_EQ(chmod(dir_.file("target").c_str(), 0600), 0);
      ASSERT_EQ(symlink(dir_.file("target").c_str(), index.c_str()), 0);
    }
    const mode_t saved = umask(r.mask);
    nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
    umask(saved);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(nodelist_createheader(handle), 0);
    EXPECT_EQ(nodelist_close(handle), 0);
    struct stat status {};
    ASSERT_EQ(lstat(index.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, r.mode);
  }
  EXPECT_TRUE(log_lines().empty());
}

// The cleanup of dead builds removes only the new indexes of its own
// nodelist: "." name "." six letters or digits ".index", unlocked.
TEST_F(NodelistTest, CleanupRemovesOnlyDeadBuildsOfItsNodelist) {
  const std::string nodelist = make_nodelist("NODELIST", ",1\n");
  const struct {
    const char *name;
    bool lock;
    bool removed;
  } rows[] = {
      {".NODELIST.abc123.index", false, true},
      {".NODELIST.A1b2C3.index", false, true},
      {".NODELIST.abc124.index", true, false},
      {".NODELIST.backup1.index", false, false},
      {".NODELIST.abc12.index", false, false},
      {".POINTLST.abc123.index", false, false},
      {".NODELIST.abcdef.indey", false, false},
      {".NODELIST.ab-d_f.index", false, false},
      {"NODELIST.abc123.index", false, false},
      {".NODELISTX.abc12.index", false, false},
  };
  std::vector<int> locks;
  for (const auto &r : rows) {
    write_file(dir_.file(r.name), "unfinished");
    if (r.lock) {
      const int fd = open(dir_.file(r.name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      locks.push_back(fd);
    }
  }
  nodelist_removeunfinished(nodelist.c_str());
  for (const int fd : locks) close(fd);
  for (const auto &r : rows) {
    EXPECT_EQ(testutil::file_exists(dir_.file(r.name)), !r.removed) << r.name;
  }
  EXPECT_TRUE(log_lines().empty());
}

// An index is never written through a link: with "net.ndl.index ->
// victim", or the index a hard link of another file, that file would be
// overwritten.  The new index replaces the link.  Reading an index may go
// through a symbolic link.
TEST_F(NodelistTest, IndexReplacesALinkAndNeverWritesThroughIt) {
  make_nodelist("net.ndl", ",1\n", 1'700'000'000);
  const std::string index = dir_.file("net.ndl.index");
  write_file(dir_.file("victim"), "precious");
  const struct {
    const char *what;
    int (*make)(const char *, const char *);
  } rows[] = {{"symbolic link", symlink}, {"hard link", link}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::remove(index.c_str());
    ASSERT_EQ(r.make(dir_.file("victim").c_str(), index.c_str()), 0);
    nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(nodelist_createheader(handle), 0);
    EXPECT_EQ(nodelist_close(handle), 0);
    EXPECT_EQ(read_file(dir_.file("victim")), "precious");
    struct stat status {};
    ASSERT_EQ(lstat(index.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(read_file(index), header_bytes(1'700'000'000, 3));
  }
  EXPECT_TRUE(log_lines().empty());

  ASSERT_EQ(unlink(index.c_str()), 0);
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
  TempDir lists;
  const std::string dir = lists.path() + "/";
  for (const char *name : {"a", "a.index", "c", "e"}) write_file(lists.file(name), ",1\n");
  ASSERT_EQ(link(lists.file("c").c_str(), lists.file("d.index").c_str()), 0);
  for (const char *line : {"a 2:5020/*", "a.index 2:5020/*", "c 2:5020/*", "f.index 2:5020/*"}) {
    ASSERT_EQ(conf_proc("nodelist", nullptr, line), 0);
  }
  ASSERT_EQ(conf_proc("nodelist", "never", "b.index 2:5020/*"), 0);
  ASSERT_EQ(conf_proc("nodelist_directory", nullptr, lists.path().c_str()), 0);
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
  const nodelist_set configured = nodelist_configured();
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    nodelist_handle *handle = nodelist_open(dir.c_str(), r.name, 1, &configured);
    const std::string index = lists.file(std::string(r.name) + ".index");
    if (!r.configured) {
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(nodelist_close(handle), 0);
      EXPECT_TRUE(new_log_messages().empty());
      continue;
    }
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"nodelist index \"" + index +
                                                           "\" is the configured nodelist \"" +
                                                           r.configured + "\""});
  }
  EXPECT_EQ(read_file(lists.file("a.index")), ",1\n");
  EXPECT_EQ(read_file(lists.file("c")), ",1\n");
  EXPECT_FALSE(testutil::file_exists(lists.file("b.index")));
  EXPECT_FALSE(testutil::file_exists(lists.file("f.index")));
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
  debug_setfilename(NV_DEFAULT_DEBUG_FILE);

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

// A handle for writing leaves the index as it is until it is closed; then
// a new index with its header written replaces it, and one given up or
// without a header is removed, the old index kept.  No other file is left.
TEST_F(NodelistTest, WriteModeReplacesTheIndexOnlyWhenComplete) {
  make_nodelist("net.ndl", ",1\n", 1'700'000'000);
  const std::string old_index(100, 'x');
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
    write_file(dir_.file("net.ndl.index"), old_index);
    nodelist_handle *handle = nodelist_open(directory().c_str(), "net.ndl", 1);
    ASSERT_NE(handle, nullptr);
    if (r.header) {
      EXPECT_EQ(nodelist_createheader(handle), 0);
    }
    const index_record record{2, 5020, 1, 0, 0, 0};
    EXPECT_EQ(nodelist_putindex(handle, &record), 0);
    EXPECT_EQ(read_file(dir_.file("net.ndl.index")), old_index);
    if (r.drop) nodelist_dropindex(handle);
    EXPECT_EQ(nodelist_close(handle), 0);
    EXPECT_EQ(read_file(dir_.file("net.ndl.index")),
              r.replaced ? header_bytes(1'700'000'000, 3) + record_bytes({2, 5020, 1, 0, 0}, 0)
                         : old_index);
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
      files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"log", "net.ndl", "net.ndl.index"}));
  }
  EXPECT_TRUE(log_lines().empty());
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
  return nodelist_handleon(index, nodelist, "/dev/full", "/dev/null");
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

  const auto detail = [](int error) {
    return "\tmessage: \"" + std::string(std::strerror(error)) + "\" : errno = " + std::to_string(error);
  };
  const std::string enospc = detail(ENOSPC), espipe = detail(ESPIPE), einval = detail(EINVAL);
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
  nodelist_handle *no_index = nodelist_handleon(nullptr, nullptr, "", "");
  EXPECT_DEATH((void)nodelist_putindex(no_index, &record), prefix + "nodelist_putindex");
  EXPECT_DEATH(nodelist_close(nullptr), prefix + "nodelist_close");
  EXPECT_DEATH(nodelist_close(no_index), prefix + "nodelist_close");
  nodelist_freehandle(no_index);
}


// Every pointer argument that must not be null, null in turn, and every
// stream a function needs missing from its handle: the assertion message
// names the function that checks it, and the program aborts.
TEST(NodelistDeathTest, NullPointerArguments) {
  GTEST_FLAG_SET(death_test_style, "fast");
  if (log_isopen()) log_close();  // the message goes to standard error
  nodelist_testing::PartialHandles handles;
  ASSERT_TRUE(handles.opened());
  nodelist_handle *both = handles.both;
  nodelist_handle *no_index = handles.no_index;
  nodelist_handle *no_nodelist = handles.no_nodelist;
  char path[NODELIST_PATH_SIZE] = "/x.ndl";
  const std::string too_long = "/" + std::string(NODELIST_PATH_SIZE - 1, 'x');
  char text[8] = "";
  const index_record record{};
  index_record found{};
  nodelist_stamp stamp{};
  node_record node{};
  const ftn_addr address{};

  struct row {
    const char *function;  // the one whose assertion fires
    std::function<void()> call;
  };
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
      {"nodelist_checkheader", [&] { (void)nodelist_checkheader(no_index); }},
      {"nodelist_getstamp", [&] { (void)nodelist_getstamp(nullptr, &stamp); }},
      {"nodelist_getstamp", [&] { (void)nodelist_getstamp(no_nodelist, &stamp); }},
      {"nodelist_getstamp", [&] { (void)nodelist_getstamp(both, nullptr); }},
      {"nodelist_writeheader", [&] { (void)nodelist_writeheader(nullptr, &stamp); }},
      {"nodelist_writeheader", [&] { (void)nodelist_writeheader(no_index, &stamp); }},
      {"nodelist_writeheader", [&] { (void)nodelist_writeheader(both, nullptr); }},
      {"nodelist_getstamp", [] { (void)nodelist_createheader(nullptr); }},
      {"nodelist_putindex", [&] { (void)nodelist_putindex(nullptr, &record); }},
      {"nodelist_putindex", [&] { (void)nodelist_putindex(no_index, &record); }},
      {"nodelist_putindex", [&] { (void)nodelist_putindex(both, nullptr); }},
      {"nodelist_flushindex", [] { (void)nodelist_flushindex(nullptr); }},
      {"nodelist_flushindex", [&] { (void)nodelist_flushindex(no_index); }},
      {"nodelist_syncindex", [] { (void)nodelist_syncindex(nullptr); }},
      {"nodelist_syncindex", [&] { (void)nodelist_syncindex(no_index); }},
      {"nodelist_close", [] { (void)nodelist_close(nullptr); }},
      {"nodelist_close", [&] { (void)nodelist_close(no_index); }},
      {"nodelist_close", [&] { (void)nodelist_close(no_nodelist); }},
      {"nodelist_findindex", [&] { (void)nodelist_findindex(nullptr, &found, address); }},
      {"nodelist_findindex", [&] { (void)nodelist_findindex(no_index, &found, address); }},
      {"nodelist_findindex", [&] { (void)nodelist_findindex(both, nullptr, address); }},
      {"nodelist_scanindex", [&] { (void)nodelist_scanindex(nullptr, address, {}); }},
      {"nodelist_scanindex", [&] { (void)nodelist_scanindex(no_index, address, {}); }},
      {"nodelist_getstr", [&] { (void)nodelist_getstr(nullptr, 0, text, sizeof text); }},
      {"nodelist_getstr", [&] { (void)nodelist_getstr(no_nodelist, 0, text, sizeof text); }},
      {"nodelist_getstr", [&] { (void)nodelist_getstr(both, 0, nullptr, sizeof text); }},
      {"nodelist_getstr", [&] { (void)nodelist_getstr(both, 0, text, 0); }},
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
    EXPECT_DEATH(r.call(), prefix + r.function + "\n");
  }
}

}  // namespace
