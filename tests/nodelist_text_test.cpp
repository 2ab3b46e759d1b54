// Tests of where the lines of a nodelist begin, as a record of its index
// must point: every offset that the reader of the whole text hands out,
// and no other.
#include "norvel/nodelist_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvel/u_crc.h"
#include "norvel/u_worker_testing.h"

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

// The lines and offsets of a text as fgets() with a 1024-byte buffer reads
// them, which is what the reader hands out.
std::vector<std::pair<std::string, long>> fgets_lines(std::FILE *stream) {
  std::vector<std::pair<std::string, long>> lines;
  std::fseek(stream, 0, SEEK_SET);
  std::array<char, 1024> buffer{};
  long offset = 0;
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), stream)) {
    const long next = std::ftell(stream);
    lines.emplace_back(std::string(buffer.data(), static_cast<std::size_t>(next - offset)), offset);
    offset = next;
  }
  return lines;
}

// Lines of every length from 0 to 200 bytes and around one and two pieces,
// with CR LF, LF and a lone CR before the next line, over several of the
// reader's blocks, so that line feeds fall at every place of its search
// and of a block, and pieces end just before, on and after one; and a last
// block shorter than the one before it, read over that one's line feeds:
// the lines, offsets and CRC are those of fgets() and of the CRC over the
// whole text.
TEST_F(NodelistTextTest, TheReaderReadsAsFgets) {
  std::string varied = ";A list -- Day number 001 : 00000\r\n";
  const std::array<std::string_view, 3> ends = {"\r\n", "\n", "\r"};
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (std::size_t length = 1018; length <= 1030; ++length) lengths.push_back(length);
  for (std::size_t length = 2041; length <= 2050; ++length) lengths.push_back(length);
  for (int round = 0; varied.size() < 600 * 1024; ++round) {
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      varied.append(lengths[i], static_cast<char>('a' + (i + round) % 26));
      varied.append(ends[(i + round) % ends.size()]);
    }
  }
  varied += "last";
  std::string short_tail;
  for (int i = 0; i < 64 * 1024; ++i) short_tail += "x\n";
  short_tail += "tail";

  // The CRC is read on a thread of its own, or where no thread can be
  // started, by the reader itself at the end.
  for (const bool threads : {true, false})
  for (const std::string &text : {varied, short_tail}) {
    SCOPED_TRACE(std::to_string(text.size()) + (threads ? " bytes, threads" : " bytes, no threads"));
    const bool before = background_worker_setthreads(threads);
    std::FILE *stream = open_text(text);
    ASSERT_NE(stream, nullptr);
    const std::vector<std::pair<std::string, long>> want = fgets_lines(stream);

    std::fseek(stream, 0, SEEK_SET);
    crc_nodelist crc;
    nodelist_lines lines(stream, "n.ndl", 0, &crc);
    std::string_view line;
    long offset = -1;
    std::size_t count = 0;
    for (; lines.next(&line, &offset); ++count) {
      ASSERT_LT(count, want.size());
      ASSERT_EQ(offset, want[count].second) << count;
      ASSERT_EQ(line, want[count].first) << count;
    }
    EXPECT_FALSE(lines.failed());
    EXPECT_EQ(count, want.size());
    crc_nodelist whole;
    whole.feed(text.data(), text.size());
    EXPECT_EQ(crc.value(), whole.value());
    std::fclose(stream);
    background_worker_setthreads(before);
  }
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
