#include "norvel/u_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/testutil.h"

namespace {

// More than any stream buffers, so that the write is tried at once.
const std::string kLong(1 << 16, 'x');

// The error reported at the end is that of the write that failed, taken as
// it failed: whatever errno holds by the end, and whatever failed after.
TEST(OutputStream, KeepsTheErrorOfTheFirstWriteThatFailed) {
  if (!testutil::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const testutil::TempDir dir;
  testutil::write_file(dir.file("read-only"), "");
  struct row {
    const char *what;
    std::string path;
    const char *mode;
    int error;
  };
  const row rows[] = {
      {"a full device", "/dev/full", "w", ENOSPC},
      {"a stream open only for reading", dir.file("read-only"), "r", EBADF},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::FILE *file = std::fopen(r.path.c_str(), r.mode);
    ASSERT_NE(file, nullptr);
    output_stream out(file);
    EXPECT_EQ(out.write(kLong), r.error);
    EXPECT_EQ(out.error(), r.error);
    errno = ENOENT;  // what a later call leaves
    EXPECT_EQ(out.printf("%s", kLong.c_str()), r.error);
    EXPECT_EQ(out.note(EIO), EIO);  // a later failure does not replace the first
    errno = ENOENT;
    EXPECT_EQ(out.finish(), r.error);
    std::fclose(file);
  }
}

// A write that is only buffered fails at the flush, with the flush's error;
// all written is 0.
TEST(OutputStream, FinishTellsTheFlushOrNothing) {
  if (!testutil::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  std::FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  output_stream buffered(full);
  EXPECT_EQ(buffered.printf("%d lines\n", 3), 0);
  EXPECT_EQ(buffered.finish(), ENOSPC);
  std::fclose(full);

  const testutil::TempDir dir;
  const std::string path = dir.file("out");
  std::FILE *file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  output_stream out(file);
  EXPECT_EQ(out.write("a "), 0);
  EXPECT_EQ(out.printf("%s\n", "b"), 0);
  EXPECT_EQ(out.note(0), 0);
  EXPECT_EQ(out.finish(), 0);
  EXPECT_EQ(out.error(), 0);
  std::fclose(file);
  EXPECT_EQ(testutil::read_file(path), "a b\n");
}

}  // namespace
