// Tests of where the lines of a nodelist begin, as a record of its index
// must point: every offset that the reader of the whole text hands out,
// and no other.
#include "norvel/nodelist_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "tests/conf_testing.h"
#include "tests/testutil.h"

namespace {

class NodelistTextTest : public conf_testing::ConfTest {
 protected:
  // Writes `text` as a nodelist and opens it for reading.
  std::FILE *open_text(const std::string &text) {
    testutil::write_file(lists_.file("n.ndl"), text);
    return std::fopen(lists_.file("n.ndl").c_str(), "rb");
  }

  // The offsets of the lines that the reader of the whole text hands out.
  std::set<long> line_starts(std::FILE *stream) {
    std::set<long> starts;
    std::fseek(stream, 0, SEEK_SET);
    nodelist_lines lines(stream, "n.ndl", 0, nullptr);
    std::string_view line;
    long offset = 0;
    while (lines.next(&line, &offset)) starts.insert(offset);
    EXPECT_FALSE(lines.failed());
    return starts;
  }

  testutil::TempDir lists_;
};

// Short lines, CR LF and LF line ends, an empty line, a last line without
// its line end, and long lines whose pieces begin lines of their own: one
// of 2,500 bytes, one of 9,000 (longer than a step back), and one of
// exactly 1023 bytes before its line feed.
TEST_F(NodelistTextTest, LinesBeginWhereTheReaderFindsThem) {
  const std::string text = "a\nbc\r\n" + std::string(2500, 'x') + "\n" + std::string(9000, 'y') +
                           "\r\n\n" + std::string(1023, 'w') + "\nz";
  std::FILE *stream = open_text(text);
  ASSERT_NE(stream, nullptr);
  const std::set<long> starts = line_starts(stream);
  ASSERT_TRUE(starts.contains(6 + 1023));  // the second piece of the 2,500 bytes
  const long size = static_cast<long>(text.size());

  for (long offset = -1; offset <= size + 1; ++offset) {
    const int want = starts.contains(offset) ? 0 : 1;
    ASSERT_EQ(nodelist_atlinestart(stream, "n.ndl", offset, size), want) << offset;
  }
  // Through a walk's cache, the lines read in file order, and each offset
  // asked in between.
  nodelist_linecache cache(stream, "n.ndl");
  char buffer[64];
  for (long offset = 0; offset <= size + 1; ++offset) {
    const int want = starts.contains(offset) ? 0 : 1;
    ASSERT_EQ(cache.atlinestart(offset, size), want) << offset;
    if (want == 0) {
      ASSERT_EQ(cache.get(offset, buffer, sizeof buffer), 0) << offset;
    }
  }
  // An offset beyond the nodelist's length as its index recorded it.
  EXPECT_EQ(nodelist_atlinestart(stream, "n.ndl", 2, 2), 1);
  EXPECT_EQ(cache.atlinestart(2, 2), 1);
  std::fclose(stream);
  EXPECT_TRUE(new_log_messages().empty());
}

// A file shorter than its recorded size holds no line past its end; one
// that cannot be read says so.
TEST_F(NodelistTextTest, MissingAndUnreadableBytes) {
  std::FILE *stream = open_text("a\nb\n");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(nodelist_atlinestart(stream, "n.ndl", 100, 200), 1);
  EXPECT_TRUE(new_log_messages().empty());
  std::fclose(stream);

  // A process's own memory reads as a regular file whose first page is not
  // mapped: reading it fails.
  stream = std::fopen("/proc/self/mem", "rb");
  if (!stream) GTEST_SKIP() << "no /proc/self/mem to fail a read";
  EXPECT_EQ(nodelist_atlinestart(stream, "mem", 100, 200), -1);
  std::fclose(stream);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{"cannot read nodelist \"mem\""});
}

}  // namespace
