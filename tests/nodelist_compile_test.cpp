// Tests of the compilation routine in the test's own process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "norvel/logger.h"
#include "norvel/nodelist_compile.h"
#include "norvel/nodelist_compile_testing.h"
#include "norvel/nodelist_text.h"
#include "norvel/u_ftn.h"
#include "norvel/u_worker_testing.h"
#include "tests/conf_testing.h"
#include "tests/nodelist_testing.h"
#include "tests/testutil.h"

namespace {

// Each pointer the compilation needs, missing in turn: the handle, either
// of its streams, the mask.
TEST(NodelistMakeindexDeathTest, NullPointerArguments) {
  if (log_isopen()) log_close();  // the message goes to standard error
  nodelist_testing::PartialHandles handles;
  ASSERT_TRUE(handles.opened());
  const ftn_addr mask{};

  struct row {
    const char *what;
    nodelist_handle *handle;
    const ftn_addr *mask;
  };
  const row rows[] = {
      {"no handle", nullptr, &mask},
      {"no nodelist stream", handles.no_nodelist, &mask},
      {"no index stream", handles.no_index, &mask},
      {"no mask", handles.both, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_DEATH((void)nodelist_makeindex(r.handle, r.mask),
                 "assertion failed: file: norvel/nodelist_compile, line: [0-9]+, function: "
                 "nodelist_makeindex\n");
  }
}

using MakeindexTest = conf_testing::ConfTest;

// A list of many blocks, its index of many write buffers: every record
// is the one its line gives, and the CRC its text gives is compared with
// the first line's, whether the CRC and the writes run on threads of their
// own or, where no thread can be started, in the compilation's.  Some
// lines end in LF alone, which the CRC takes with a CR.
TEST_F(MakeindexTest, RecordsAndCrcWithAndWithoutThreads) {
  std::string text = ";A Test Nodelist for Friday -- Day number 003 : 00000\r\n";
  std::string expected_records;
  int net = 100, node = 0;
  for (int line = 0; line < 30000; ++line) {
    const auto offset = static_cast<std::uint32_t>(text.size());
    const char *end = line % 7 == 0 ? "\n" : "\r\n";
    if (line % 100 == 0) {
      ++net;
      node = 0;
      text += "Host," + std::to_string(net) + ",Net_" + std::to_string(net) + ",City,Coordinator,-Unpublished-,300,CM" + end;
      expected_records += nodelist_testing::record_bytes({2, static_cast<std::uint16_t>(net), 0, 0, 0}, offset);
    } else {
      ++node;
      text += "," + std::to_string(node) + ",Station_" + std::to_string(line) + ",City,Sysop_Name,7-495-000-0000,9600,CM,XA,IBN" + end;
      expected_records += nodelist_testing::record_bytes(
          {2, static_cast<std::uint16_t>(net), static_cast<std::uint16_t>(node), 0, 0}, offset);
    }
  }
  testutil::TempDir dir;
  const std::string path = dir.file("big.ndl");
  testutil::write_file(path, text);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  const std::string expected = nodelist_testing::header_bytes(static_cast<std::uint32_t>(status.st_mtime),
                                                              static_cast<std::uint32_t>(text.size())) +
                               expected_records;
  char computed[6];
  std::snprintf(computed, sizeof computed, "%05u", static_cast<unsigned>(nodelist_textcrc(text)));
  const ftn_addr mask = nodelist_testing::mask_of("2:5020/*");

  for (const bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "threads" : "no threads");
    const bool before = background_worker_setthreads(threads);
    std::remove((path + ".index").c_str());
    nodelist_handle *handle = nodelist_open((dir.path() + "/").c_str(), "big.ndl", 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(nodelist_makeindex(handle, &mask), 30000);
    EXPECT_EQ(nodelist_close(handle), 0);
    background_worker_setthreads(before);
    EXPECT_EQ(testutil::read_file(path + ".index"), expected);
    EXPECT_EQ(new_log_messages(),
              std::vector<std::string>{"CRC mismatch in nodelist \"" + path +
                                       "\": the first line gives 00000, computed " + computed});
  }
}

// What a test does to the list once its last line is read.
enum class change { none, same_bytes_time_restored, appended, cut };
change pending_change = change::none;

void change_list(const char *path) {
  struct stat before {};
  ASSERT_EQ(stat(path, &before), 0);
  const std::string text = testutil::read_file(path);
  switch (pending_change) {
    case change::none:
      return;
    case change::same_bytes_time_restored: {
      // An unpacker that writes the same bytes again and puts the time back.
      testutil::write_file(path, text);
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
      break;
    }
    case change::appended:
      testutil::write_file(path, text + ",9,Nine,City,Sysop,1-9,9600,CM\r\n");
      break;
    case change::cut:
      ASSERT_EQ(truncate(path, static_cast<off_t>(text.size() / 2)), 0);
      break;
  }
}

// A list written while it is compiled: the new index is not put in place,
// the old one stays as it was, and the compilation fails with one line.
// A list left alone is indexed.
TEST_F(MakeindexTest, ListChangedWhileReadKeepsTheOldIndex) {
  testutil::TempDir dir;
  const std::string path = dir.file("net.ndl");
  std::string text;
  for (int node = 1; node <= 2000; ++node)
    text += "," + std::to_string(node) + ",Station,City,Sysop,7-495-000-0000,9600,CM\r\n";
  const ftn_addr mask = nodelist_testing::mask_of("2:5020/*");
  const nodelist_afterread before = nodelist_set_afterread(change_list);
  const std::string old_index = "an older index";

  for (const change c : {change::same_bytes_time_restored, change::appended, change::cut, change::none}) {
    SCOPED_TRACE(static_cast<int>(c));
    testutil::write_file(path, text);
    testutil::write_file(path + ".index", old_index);
    pending_change = c;
    nodelist_handle *handle = nodelist_open((dir.path() + "/").c_str(), "net.ndl", 1);
    ASSERT_NE(handle, nullptr);
    const long count = nodelist_makeindex(handle, &mask);
    (void)nodelist_close(handle);
    if (c == change::none) {
      EXPECT_EQ(count, 2000);
      EXPECT_NE(testutil::read_file(path + ".index"), old_index);
      EXPECT_EQ(new_log_messages(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(count, -1);
      EXPECT_EQ(testutil::read_file(path + ".index"), old_index);
      EXPECT_EQ(new_log_messages(), std::vector<std::string>{"nodelist \"" + path +
                                                             "\" changed while it was read; its index "
                                                             "was not replaced"});
    }
  }
  pending_change = change::none;
  nodelist_set_afterread(before);
}

}  // namespace
