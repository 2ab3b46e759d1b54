#include "norvel/u_packed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <pwd.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "norvel/logger.h"
#include "tests/archive_testing.h"
#include "norvel/u_packed_testing.h"
#include "tests/testutil.h"

namespace {

using testutil::member;
using testutil::write_archive;
using testutil::write_file;

constexpr char kList[] =
    ";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 02616\r\n"
    ",1,Station,City,Sysop,7-495-000-0000,9600,CM\r\n\x1A";

class PackedTest : public ::testing::Test {
 protected:
  void SetUp() override { log_setstderrname("nvdiff"); }
  void TearDown() override { log_setstderrname(nullptr); }

  // Reads `name` of the test's directory; keeps the messages in `err`.
  int read(const std::string &name) {
    path = dir.file(name);
    testing::internal::CaptureStderr();
    const int rc = packed_readfile(path.c_str(), &file);
    err = testing::internal::GetCapturedStderr();
    return rc;
  }

  testutil::TempDir dir;
  std::string path;
  packed_file file;
  std::string err;
};

// Text, binary bytes and near misses of archive signatures are no archive.
TEST_F(PackedTest, PlainFilesAsTheyStand) {
  const std::vector<std::string> contents = {
      kList, "", std::string("\0\1\2\3\xff", 5), "PK is no ZIP\r\n", "\x1A", "\x1A\r\n", "\x60 no ARJ",
      "BZh no bzip2\r\n", std::string(200000, 'x'),
      // Beside the method bytes of an ARC member (1 to 31).
      std::string("\x1a\x00NODEDIFF.003\0", 15), std::string("\x1a\x20NODEDIFF.003\0", 15)};
  for (const std::string &content : contents) {
    SCOPED_TRACE(content.substr(0, 20));
    write_file(dir.file("NODELIST.003"), content);
    ASSERT_EQ(read("NODELIST.003"), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(file.data, content);
    EXPECT_EQ(file.member, "");
    EXPECT_EQ(file.name, path);
  }
}

TEST_F(PackedTest, UnpacksTheOneFileOfAnArchive) {
  const struct {
    const char *what;
    int format, filter;
    std::vector<member> members;
    const char *member_name;
  } cases[] = {
      {"ZIP", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, {{"NODELIST.003", kList}}, "NODELIST.003"},
      {"ZIP with a directory", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
       {{"lists/", "", true}, {"lists/NODELIST.003", kList}}, "lists/NODELIST.003"},
      {"7-Zip", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, {{"NODELIST.003", kList}}, "NODELIST.003"},
      {"tar.gz", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP, {{"nodelist.003", kList}}, "nodelist.003"},
      {"cpio.xz", ARCHIVE_FORMAT_CPIO_POSIX, ARCHIVE_FILTER_XZ, {{"nodelist.003", kList}}, "nodelist.003"},
      {"gzip", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"nodelist.003", kList}}, ""},
      {"bzip2", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2, {{"nodelist.003", kList}}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_archive(dir.file("NODELIST.Z03"), c.format, c.filter, c.members));
    ASSERT_EQ(read("NODELIST.Z03"), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(file.data, kList);
    EXPECT_EQ(file.member, c.member_name);
    EXPECT_EQ(file.name, *c.member_name ? path + "(" + c.member_name + ")" : path);
  }
}

// What cannot be read gives one message and nothing.
TEST_F(PackedTest, RefusesWhatCannotBeRead) {
  ASSERT_TRUE(write_archive(dir.file("two.zip"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                            {{"NODEDIFF.003", "a"}, {"NODEDIFF.010", "b"}}));
  ASSERT_TRUE(write_archive(dir.file("dirs.zip"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                            {{"lists/", "", true}}));
  ASSERT_TRUE(write_archive(dir.file("whole.zip"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                            {{"NODELIST.003", std::string(4000, 'n') + kList}}));
  const std::string whole = testutil::read_file(dir.file("whole.zip"));
  write_file(dir.file("cut.zip"), whole.substr(0, whole.size() / 2));
  write_file(dir.file("bad.gz"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) +
                                     "this is no deflate stream at all");
  write_file(dir.file("NODEDIFF.A03"), std::string("\x60\xea\x29\x00\x1e\x06\x01\x00", 8));
  write_file(dir.file("NODEDIFF.C03"), std::string("\x1a\x08NODEDIFF.003\0", 15));
  // The lowest and the highest method byte of an ARC member.
  write_file(dir.file("NODEDIFF.C01"), std::string("\x1a\x01NODEDIFF.003\0", 15));
  write_file(dir.file("NODEDIFF.C1F"), std::string("\x1a\x1fNODEDIFF.003\0", 15));
  // A tar of two members whose second header is damaged: its checksum
  // field no longer matches.
  ASSERT_TRUE(write_archive(dir.file("two.tar"), ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE,
                            {{"NODEDIFF.003", "a"}, {"NODEDIFF.010", "b"}}));
  std::string tar = testutil::read_file(dir.file("two.tar"));
  ASSERT_GT(tar.size(), 1024u + 148);
  tar[1024 + 148] = tar[1024 + 148] == '7' ? '1' : '7';
  write_file(dir.file("two.tar"), tar);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);

  const struct {
    const char *name, *message;
  } cases[] = {
      {"two.zip", "holds more than one file (\"NODEDIFF.003\" and \"NODEDIFF.010\"); expected one"},
      {"dirs.zip", "is an archive that holds no file"},
      {"NODEDIFF.A03", "is an ARJ archive, which cannot be unpacked here; unpack it first"},
      {"NODEDIFF.C03", "is an ARC archive, which cannot be unpacked here; unpack it first"},
      {"NODEDIFF.C01", "is an ARC archive, which cannot be unpacked here; unpack it first"},
      {"NODEDIFF.C1F", "is an ARC archive, which cannot be unpacked here; unpack it first"},

      {"folder", "is not a regular file"},
      {"fifo", "is not a regular file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.name), -1);
    EXPECT_EQ(err, "nvdiff: \"" + path + "\" " + c.message + "\n");
    EXPECT_EQ(file.data, "");
  }
  // libarchive's own words follow the name.
  for (const char *name : {"cut.zip", "bad.gz", "two.tar"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read(name), -1);
    EXPECT_EQ(err.rfind("nvdiff: cannot unpack \"" + path, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(file.data, "");
  }
  EXPECT_EQ(read("missing"), -1);
  EXPECT_EQ(err, "nvdiff: cannot open \"" + path + "\": No such file or directory\n");
}

// The head of a packed file is its first bytes; a file as it stands is
// mapped whole.  An archive of several files is refused all the same.
TEST_F(PackedTest, HeadOnly) {
  const std::string text = std::string(kList) + std::string(100000, 'x');
  write_file(dir.file("plain"), text);
  ASSERT_TRUE(write_archive(dir.file("one.zip"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, {{"NODELIST.003", text}}));
  ASSERT_TRUE(write_archive(dir.file("one.gz"), ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"NODELIST.003", text}}));
  ASSERT_TRUE(write_archive(dir.file("short.zip"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, {{"NODELIST.003", "ab"}}));
  ASSERT_TRUE(write_archive(dir.file("two.zip"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                            {{"NODEDIFF.003", text}, {"FILE_ID.DIZ", "b"}}));
  const struct {
    const char *name;
    std::string data;
    bool head;
  } cases[] = {
      {"plain", text, false},
      {"one.zip", text.substr(0, 1026), true},
      {"one.gz", text.substr(0, 1026), true},
      {"short.zip", "ab", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    path = dir.file(c.name);
    ASSERT_EQ(packed_readhead(path.c_str(), 1026, &file), 0);
    EXPECT_TRUE(file.data == c.data);
    EXPECT_EQ(file.head, c.head);
  }
  path = dir.file("two.zip");
  testing::internal::CaptureStderr();
  EXPECT_EQ(packed_readhead(path.c_str(), 1026, &file), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "nvdiff: \"" + path + "\" holds more than one file (\"NODEDIFF.003\" and \"FILE_ID.DIZ\"); expected one\n");
  EXPECT_EQ(file.data, "");
}

// Names with bytes that cannot be shown, of the file and of its member,
// are escaped in messages and in the name for messages.
TEST_F(PackedTest, NamesAreEscaped) {
  ASSERT_TRUE(write_archive(dir.file("list\x1b.zip"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                            {{"NODE\nLIST.003", kList}}));
  ASSERT_EQ(read("list\x1b.zip"), 0) << err;
  EXPECT_EQ(file.member, "NODE\nLIST.003");
  EXPECT_EQ(file.name, dir.file("list\\x1b.zip(NODE\\x0aLIST.003)"));
  EXPECT_EQ(read("gone\n"), -1);
  EXPECT_EQ(err.rfind("nvdiff: cannot open \"" + dir.file("gone\\x0a") + "\": ", 0), 0u) << err;
}

// Run as a user who may see the file but not read it: -1 with the open's
// message, not empty data.
TEST_F(PackedTest, FileThatCannotBeOpened) {
  write_file(dir.file("closed"), kList);
  ASSERT_EQ(chmod(dir.file("closed").c_str(), 0), 0);
  uid_t uid = getuid();
  if (uid == 0) {
    const struct passwd *nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "running as root, and there is no user \"nobody\" to run as";
    uid = nobody->pw_uid;
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  path = dir.file("closed");
  // 0: refused with the open's message; 1: read; 2: another message.
  const std::optional<int> ended = testutil::run_in_child([&] {
    if (getuid() == 0 && setuid(uid) != 0) return 3;
    packed_file read_file;
    testing::internal::CaptureStderr();
    const int rc = packed_readfile(path.c_str(), &read_file);
    const std::string message = testing::internal::GetCapturedStderr();
    if (rc != -1 || !read_file.data.empty()) return 1;
    return message.rfind("nvdiff: cannot open \"" + path + "\": " + std::strerror(EACCES) + "\n", 0) == 0 ? 0 : 2;
  });
  EXPECT_EQ(ended, 0);
}

TEST_F(PackedTest, SizeBound) {
  const std::size_t before = packed_set_maxsize(1000);
  write_file(dir.file("small"), std::string(1000, 'x'));
  write_file(dir.file("large"), std::string(1001, 'x'));
  ASSERT_TRUE(write_archive(dir.file("large.zip"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                            {{"NODELIST.003", std::string(5000, 'x')}}));
  ASSERT_TRUE(write_archive(dir.file("large.gz"), ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP,
                            {{"NODELIST.003", std::string(5000, 'x')}}));
  EXPECT_EQ(read("small"), 0);
  EXPECT_EQ(file.data.size(), 1000u);
  EXPECT_EQ(read("large"), -1);
  EXPECT_EQ(err, "nvdiff: \"" + path + "\" is larger than 1000b\n");
  EXPECT_EQ(read("large.zip"), -1);
  EXPECT_EQ(err, "nvdiff: \"" + path + "(NODELIST.003)\" is larger than 1000b unpacked\n");
  EXPECT_EQ(read("large.gz"), -1);
  EXPECT_EQ(err, "nvdiff: \"" + path + "\" is larger than 1000b unpacked\n");
  packed_set_maxsize(before);
}

}  // namespace
