#include "norvel/u_packed.h"

#include <gtest/gtest.h>

#include <algorithm>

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
      "BZh no bzip2\r\n", std::string(200000, 'x')};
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
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);

  const struct {
    const char *name, *message;
  } cases[] = {
      {"two.zip", "holds more than one file (\"NODEDIFF.003\" and \"NODEDIFF.010\"); expected one"},
      {"dirs.zip", "is an archive that holds no file"},
      {"NODEDIFF.A03", "is an ARJ archive, which cannot be unpacked here; unpack it first"},
      {"NODEDIFF.C03", "is an ARC archive, which cannot be unpacked here; unpack it first"},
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
  for (const char *name : {"cut.zip", "bad.gz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read(name), -1);
    EXPECT_EQ(err.rfind("nvdiff: cannot unpack \"" + path, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(file.data, "");
  }
  EXPECT_EQ(read("missing"), -1);
  EXPECT_EQ(err, "nvdiff: cannot open \"" + path +
                     "\"\n\tmessage: \"No such file or directory\" : errno = 2\n");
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
