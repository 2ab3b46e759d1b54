#include "norvel/u_misc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "norvel/logger.h"

#include "tests/testutil.h"

// ---- allocation, byte order, usage ----------------------------------------

namespace misc_alloc_usage {

// What a call writes to `stream` (standard output or standard error), read
// back from a file in a temporary directory.
template <typename Fn>
std::string capture(std::FILE *stream, Fn call) {
  testutil::TempDir dir;
  const std::string path = dir.file("captured");
  const int fd = fileno(stream);
  std::fflush(stream);
  const int saved = dup(fd);
  std::FILE *sink = std::fopen(path.c_str(), "w");
  if (saved < 0 || !sink) return "(cannot capture the stream)";
  dup2(fileno(sink), fd);
  call();
  std::fflush(stream);
  dup2(saved, fd);
  close(saved);
  std::fclose(sink);
  return testutil::read_file(path);
}

TEST(MemAlloc, ReturnsUsableMemory) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{257}}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    auto *mem = static_cast<unsigned char *>(mem_alloc(size));
    ASSERT_NE(mem, nullptr);
    std::memset(mem, 0xa5, size);  // the sanitizer checks the whole block is ours
    std::free(mem);
  }
}

TEST(MemRealloc, GrowsKeepsAndFrees) {
  auto *mem = static_cast<char *>(mem_realloc(nullptr, 10));
  ASSERT_NE(mem, nullptr);
  std::memcpy(mem, "123456789", 10);
  mem = static_cast<char *>(mem_realloc(mem, 4096));
  ASSERT_NE(mem, nullptr);
  EXPECT_STREQ(mem, "123456789");
  std::free(mem);
}

TEST(MemDup, CopiesTheBlock) {
  const unsigned char block[] = {0, 1, 2, 0xff, 0};
  auto *copy = static_cast<unsigned char *>(mem_dup(block, sizeof block));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, block);
  EXPECT_EQ(std::memcmp(copy, block, sizeof block), 0);
  std::free(copy);
}

TEST(MemAlloc, ZeroSizesAreReported) {
  ASSERT_FALSE(log_isopen()) << "warnings must go to standard error here";
  struct Case {
    const char *label;
    std::function<void()> call;
    const char *message;
  };
  const Case cases[] = {
      // Size 0 still gives one usable byte.
      {"mem_alloc", [] { auto *p = static_cast<char *>(mem_alloc(0)); *p = 'x'; std::free(p); },
       "requested to allocate 0 bytes\n"},
      {"mem_dup", [] { std::free(mem_dup("x", 0)); }, "requested to allocate 0 bytes\n"},
      {"mem_realloc of a block", [] { EXPECT_EQ(mem_realloc(std::malloc(4), 0), nullptr); },
       "requested to reallocate 0 bytes\n"},
      {"mem_realloc of null", [] { EXPECT_EQ(mem_realloc(nullptr, 0), nullptr); },
       "requested to reallocate 0 bytes\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string err = capture(stderr, c.call);
    // One line: the time stamp, a blank, the message.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    ASSERT_GE(err.size(), std::strlen(c.message)) << err;
    EXPECT_EQ(err.substr(err.size() - std::strlen(c.message)), c.message);
  }
}

TEST(MemAllocDeathTest, OutOfMemoryAborts) {
  // The failure must reach our own message under the address sanitizer too:
  // the child is started afresh with the sanitizer told to let an
  // impossible allocation fail instead of reporting it itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *old = std::getenv("ASAN_OPTIONS");
  const std::string saved = old ? old : "";
  setenv("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1").c_str(), 1);

  struct Case {
    const char *message;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"failed to allocate 18446744073709551615 bytes -> abort\n",
       [] { (void)mem_alloc(SIZE_MAX); }},
      {"failed to allocate 18446744073709551600 bytes -> abort\n",
       [] { (void)mem_dup("", SIZE_MAX - 15); }},
      {"failed to reallocate 18446744073709551615 bytes -> abort\n",
       [] { (void)mem_realloc(nullptr, SIZE_MAX); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_DEATH(c.call(), c.message);
  }

  if (old) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
}

TEST(ByteOrder, StoresLittleEndian) {
  struct Case {
    int value;
    std::array<unsigned char, 4> bytes32;
    std::uint32_t get32;
    std::uint16_t get16;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}, 0, 0},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}, 0x12345678u, 0x5678},
      {-1, {0xff, 0xff, 0xff, 0xff}, 0xffffffffu, 0xffff},
      {32767, {0xff, 0x7f, 0, 0}, 32767, 32767},
      {65536 + 5, {0x05, 0x00, 0x01, 0x00}, 65541, 5},
      {INT32_MIN, {0, 0, 0, 0x80}, 0x80000000u, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    std::array<unsigned char, 6> buf;
    buf.fill(0xee);
    buf_put32(buf.data() + 1, c.value);
    EXPECT_EQ(buf[0], 0xee);
    EXPECT_EQ(buf[5], 0xee);
    EXPECT_TRUE(std::equal(c.bytes32.begin(), c.bytes32.end(), buf.begin() + 1));
    EXPECT_EQ(buf_get32(buf.data() + 1), c.get32);

    buf.fill(0xee);
    buf_put16(buf.data() + 1, c.value);
    EXPECT_EQ(buf[1], c.bytes32[0]);
    EXPECT_EQ(buf[2], c.bytes32[1]);
    EXPECT_EQ(buf[3], 0xee) << "16-bit store wrote a third byte";
    EXPECT_EQ(buf_get16(buf.data() + 1), c.get16);
  }
}

TEST(ShowUsage, PrintsBannerUsageAndBugLine) {
  constexpr char kNvindexUsage[] =
      "usage: nvindex [-fh]\n\noptions:\n  -f                force nodelist compiling\n"
      "  -h                show this help message\n\n";
  struct Case {
    const char *label;
    std::function<void()> call;
    std::string headline_rest;  // the headline after the program ident
    std::string body;
  };
  const Case cases[] = {
      {"nvindex", [&] { show_usage("nodelist compiler", kNvindexUsage); },
       " nodelist compiler Copyright (c) the norvel developers\n\n", kNvindexUsage},
      {"no title", [] { show_usage(nullptr, "args: %d %s\n", 2, "x"); },
       " Copyright (c) the norvel developers\n\n", "args: 2 x\n"},
      {"no usage text", [] { show_usage("tool", nullptr); },
       " tool Copyright (c) the norvel developers\n\n", "Sorry, no usage information available\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = capture(stdout, c.call);
    const std::string prefix = "norvel 0.22.8.rel7/";
    ASSERT_EQ(out.substr(0, prefix.size()), prefix) << out;
    const std::size_t system_end = out.find(' ', prefix.size());
    ASSERT_NE(system_end, std::string::npos) << out;
    const std::string system = out.substr(prefix.size(), system_end - prefix.size());
#if defined(__linux__)
    EXPECT_EQ(system, "linux");
#else
    EXPECT_FALSE(system.empty());
#endif
    EXPECT_EQ(out.substr(system_end),
              c.headline_rest + c.body + "Please report bugs to the norvel developers.\n");
  }
}

}  // namespace misc_alloc_usage

// ---- masks ---------------------------------------------------------------

