#include "norvel/u_misc.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/logger.h"
#include "norvel/u_string.h"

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
  // Text buffered earlier must reach the real stream now; otherwise it would be flushed into the
  // capture file and appear as output of the call.
  std::fflush(stream);
  // A second descriptor keeps the original target open, because the dup2 below closes what `fd`
  // refers to.
  const int saved = dup(fd);
  std::FILE *sink = std::fopen(path.c_str(), "w");
  if (saved < 0 || !sink) return "(cannot capture the stream)";
  dup2(fileno(sink), fd);
  call();
  // The call's output may still sit in the stdio buffer. Flushing after the descriptor is restored
  // would send it to the original stream and leave the capture short.
  std::fflush(stream);
  dup2(saved, fd);
  close(saved);
  std::fclose(sink);
  // The file is read while `dir` is still in scope, and the returned string owns its text, so the
  // caller does not depend on the directory.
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
  // Ten bytes are the nine digits and the terminating zero, so the string comparison after growing
  // also proves that the last byte of the old block was carried over.
  std::memcpy(mem, "123456789", 10);
  mem = static_cast<char *>(mem_realloc(mem, 4096));
  ASSERT_NE(mem, nullptr);
  EXPECT_STREQ(mem, "123456789");
  std::free(mem);
}

TEST(MemDup, CopiesTheBlock) {
  // Zero bytes at the start and end make this a test of length: a copy that stopped at the first
  // zero, as string functions do, would lose the rest.
  const unsigned char block[] = {0, 1, 2, 0xff, 0};
  auto *copy = static_cast<unsigned char *>(mem_dup(block, sizeof block));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, block);
  EXPECT_EQ(std::memcmp(copy, block, sizeof block), 0);
  std::free(copy);
}

TEST(MemAlloc, ZeroSizesAreReported) {
  // With a log open the warnings would not reach standard error, which is the stream captured
  // below, and each case would fail for the wrong reason.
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
    // Guards the subtraction in the next check: with output shorter than the message the unsigned
    // difference would wrap and substr would throw.
    ASSERT_GE(err.size(), std::strlen(c.message)) << err;
    // Only the tail is compared, as the time stamp in front changes from run to run.
    EXPECT_EQ(err.substr(err.size() - std::strlen(c.message)), c.message);
  }
}

TEST(MemAllocDeathTest, OutOfMemoryAborts) {
  // The failure must reach our own message under the address sanitizer too:
  // the child is started afresh with the sanitizer told to let an
  // impossible allocation fail instead of reporting it itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *old = std::getenv("ASAN_OPTIONS");
  // A copy is needed because setenv may invalidate the pointer getenv returned. Afterwards `old`
  // serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  // The option is appended after a colon, the separator in this variable, so options already given
  // by the user stay in force in the child.
  setenv("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1").c_str(), 1);

  struct Case {
    const char *message;
    std::function<void()> call;
  };
  // The numbers assume a 64-bit size_t: SIZE_MAX is 2^64 - 1, ending in 615, and 15 less ends in
  // 600. The mem_dup source is a single byte, so the call has to die at the allocation, before it
  // copies anything.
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
    // The message is used as a regular expression here; it holds no special characters, so it
    // matches literally.
    EXPECT_DEATH(c.call(), c.message);
  }

  // An unset variable and an empty one are kept apart. Googletest restores its own flags after
  // each test, but the environment has to be put back by hand.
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
  // The 16-bit result is the low half of the value. 65536 + 5 is 0x00010005, stored as 05 00 01
  // 00, so the 32-bit read gives 65541 and the 16-bit read gives 5. INT32_MIN has only its top bit
  // set, so its low half reads as 0.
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
    // Four bytes go in the middle of six, which leaves a guard byte of 0xee on each side to reveal
    // a store that runs over either end.
    std::array<unsigned char, 6> buf;
    buf.fill(0xee);
    buf_put32(buf.data() + 1, c.value);
    EXPECT_EQ(buf[0], 0xee);
    EXPECT_EQ(buf[5], 0xee);
    EXPECT_TRUE(std::equal(c.bytes32.begin(), c.bytes32.end(), buf.begin() + 1));
    EXPECT_EQ(buf_get32(buf.data() + 1), c.get32);

    // Refilled so that bytes left by the 32-bit store can neither satisfy the 16-bit checks nor
    // disturb the guard at index 3.
    buf.fill(0xee);
    buf_put16(buf.data() + 1, c.value);
    EXPECT_EQ(buf[1], c.bytes32[0]);
    EXPECT_EQ(buf[2], c.bytes32[1]);
    EXPECT_EQ(buf[3], 0xee) << "16-bit store wrote a third byte";
    EXPECT_EQ(buf_get16(buf.data() + 1), c.get16);
  }
}

TEST(ShowUsage, PrintsBannerUsageAndBugLine) {
  constexpr char kToolUsage[] =
      "usage: tool [-xh]\n\noptions:\n  -x                an option\n"
      "  -h                show this help message\n\n";
  struct Case {
    const char *label;
    std::function<void()> call;
    std::string headline_rest;  // the headline after the program ident
    std::string body;
  };
  const Case cases[] = {
      {"a usage text", [&] { show_usage("nodelist compiler", "%s", kToolUsage); },
       " nodelist compiler Copyright (c) the norvel developers\n\n", kToolUsage},
      {"no title", [] { show_usage(nullptr, "args: %d %s\n", 2, "x"); },
       " Copyright (c) the norvel developers\n\n", "args: 2 x\n"},
      {"no usage text", [] { show_usage("tool", nullptr); },
       " tool Copyright (c) the norvel developers\n\n", "Sorry, no usage information available\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = capture(stdout, c.call);
    EXPECT_EQ(out, NV_PROGRAM_IDENT + c.headline_rest + c.body +
                       "Please report bugs to the norvel developers.\n");
  }
}

// The ident is the suite's name, its version and the system the program
// was built for: the system's name in lower case, without the release of
// the build machine's kernel.  The tests run on the system they were built
// for, so the name is this system's own.
TEST(ShowUsage, IdentNamesVersionAndTheSystemBuiltFor) {
  const std::string ident = NV_PROGRAM_IDENT;
  // The match results hold iterators into `ident`, so that string has to stay alive and unchanged
  // while `parts` is used.
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(ident, parts,
                               std::regex(R"(norvel ([0-9]+\.[0-9]+\.[0-9]+(\.rel[0-9]+)?)/)"
                                          R"(([a-z][a-z0-9_-]*))")))
      << ident;
  // Group 1 is the whole version and group 2, nested in it, the optional release suffix, so the
  // system name is group 3. For "norvel 1.2.3.rel4/linux" the groups are "1.2.3.rel4", ".rel4" and
  // "linux".
  EXPECT_EQ(parts[1], NV_VERSION);
  utsname host{};
  ASSERT_EQ(uname(&host), 0);
  std::string sysname = host.sysname;
  // The inner cast keeps the argument in the range tolower accepts; a negative char would be
  // undefined behaviour.
  for (char &ch : sysname) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(parts[3], sysname) << ident;
  const std::string headline = capture(stdout, [] { show_usage("tool", "x\n"); });
  EXPECT_EQ(headline.substr(0, ident.size() + 1), ident + " ");
}

}  // namespace misc_alloc_usage

// ---- masks ---------------------------------------------------------------

namespace {

// The mask rules written out as plain backtracking, to hold the matcher
// against over generated names and masks.
int fold_ref(char ch) {
  // As unsigned, bytes from 0x80 up are told apart from ASCII and returned unfolded, so 0xe9 and
  // 0xc9 stay different whatever the locale says.
  const auto byte = static_cast<unsigned char>(ch);
  return byte < 0x80 ? std::toupper(byte) : byte;
}

int backtracking_mask(const char *name, const char *mask) {
  // Returns 0 for a match and 1 otherwise, like the function under test. Each pass uses up one
  // name character and one mask item; only a star recurses, and a failed attempt there resumes one
  // character further on.
  while (*name) {
    switch (*mask) {
      case '\0':
        return 1;
      case '?':
        ++name;
        ++mask;
        break;
      case '\\':
        // A backslash that ends the mask matches only a backslash that ends the name. Returning
        // here also keeps the step of two below from passing the mask's terminator.
        if (!mask[1]) return name[0] == '\\' && !name[1] ? 0 : 1;
        if (fold_ref(mask[1]) != fold_ref(*name)) return 1;
        ++name;
        mask += 2;
        break;
      case '*':
        while (*mask == '*') ++mask;
        if (!*mask) return 0;
        // Tries the rest of the mask at each remaining position, beginning with the star matching
        // nothing. For "abcd" and "a*c" the attempt at 'c' leaves "d" over and the one at 'd' does
        // not fit, so the result is 1.
        for (; *name; ++name) {
          // These two cannot be ruled out by comparing the first character, so they recurse at
          // each position. With "x\" and "*\" the attempt at 'x' fails and the one at the final
          // backslash succeeds.
          const bool wildcard_next = *mask == '?' || *mask == '\\';
          if ((wildcard_next || fold_ref(*name) == fold_ref(*mask)) &&
              backtracking_mask(name, mask) == 0)
            return 0;
        }
        // Something other than a star is left in the mask and needs at least one character, so
        // running out of name means no match.
        return 1;
      default:
        if (fold_ref(*mask) != fold_ref(*name)) return 1;
        ++name;
        ++mask;
    }
  }
  while (*mask == '*') ++mask;
  // With the name used up, only stars may remain: an empty name matches "**" but not "?".
  return *mask ? 1 : 0;
}

struct mask_case {
  const char *name;
  const char *mask;
  int result;
};

TEST(Strcasemask, Cases) {
  const mask_case cases[] = {
      {"README.TXT", "*.txt", 0},
      {"readme.txt", "readme.?", 1},
      {"abc", "abc*", 0},
      {"abc", "a**", 0},
      {"", "*", 0},
      {"", "**", 0},
      {"", "?", 1},
      {"ab", "", 1},
      {"", "", 0},
      {"ac", "a*c", 0},
      {"abc", "a*c", 0},
      {"abcd", "a*c", 1},
      {"0000ffff.su1", "*.su?", 0},
      {"0000FFFF.SU1", "*.su?", 0},
      {"x.su", "*.su?", 1},
      {"a*", "a\\*", 0},
      {"A*", "a\\*", 0},
      {"ab", "a\\*", 1},
      {"a*b", "a\\*b", 0},
      {"axb", "a\\*b", 1},
      {"a?", "a\\?", 0},
      {"ab", "a\\?", 1},
      {"x\\", "x\\", 0},      // a '\' ending the mask stands for itself
      {"x\\y", "x\\", 1},
      {"x", "x\\", 1},
      {"\\", "\\\\", 0},
      {"x\\", "*\\", 0},
      {"B", "\\b", 0},
      {"mississippi", "*sip*", 0},
      {"mississippi", "m*iss*ppi", 0},
      {"mississippi", "m*iss*ppx", 1},
      {"aXb", "a?b", 0},
      {"ab", "a?b", 1},
      {"\xc9t\xe9", "\xc9T\xe9", 0},  // bytes from 0x80 up compare as they are
      {"\xe9", "\xc9", 1},
  };
  for (const mask_case &c : cases) {
    SCOPED_TRACE(std::string("name '") + c.name + "', mask '" + c.mask + "'");
    EXPECT_EQ(strcasemask(c.name, c.mask), c.result);
    EXPECT_EQ(backtracking_mask(c.name, c.mask), c.result);  // the reference agrees
  }
}

// Every string of up to `max_len` characters of `alphabet`.
std::vector<std::string> all_strings(const std::string &alphabet, std::size_t max_len) {
  std::vector<std::string> out = {""};
  for (std::size_t begin = 0, len = 1; len <= max_len; ++len) {
    // The strings from `begin` to `end` are those of length len - 1. The bound is fixed first
    // because the loop appends to the same vector, and indexing is used because growth would
    // invalidate iterators.
    const std::size_t end = out.size();
    for (std::size_t i = begin; i < end; ++i)
      for (char ch : alphabet) out.push_back(out[i] + ch);
    begin = end;
  }
  return out;
}

TEST(Strcasemask, AgreesWithBacktrackingOnEveryShortCase) {
  // Five letters and lengths 0 to 4 give 1 + 5 + 25 + 125 + 625 = 781 names; the masks, up to
  // length 5, number 3906, so about three million pairs are compared. Star and backslash occur in
  // names as well, where they are ordinary characters.
  const auto names = all_strings("aAb\\*", 4);
  const auto masks = all_strings("a?*\\B", 5);
  // Counts each disagreement but prints only the first ten, so a broken matcher does not flood the
  // output.
  int mismatches = 0;
  for (const auto &mask : masks)
    for (const auto &name : names)
      if (strcasemask(name.c_str(), mask.c_str()) != backtracking_mask(name.c_str(), mask.c_str()) &&
          ++mismatches <= 10)
        ADD_FAILURE() << "name '" << name << "', mask '" << mask << "'";
  EXPECT_EQ(mismatches, 0);
}

TEST(Strcasemask, AgreesWithBacktrackingOnLongerRandomCases) {
  // The fixed seed, with plain remainders in place of library distributions, gives the same cases
  // with every standard library, so a failure can be repeated.
  std::mt19937 random(20240521);
  const std::string name_chars = "abAB.\\?*";
  const std::string mask_chars = "ab.*?\\*B";
  auto make = [&](const std::string &chars, std::size_t max_len) {
    std::string s(random() % (max_len + 1), ' ');
    for (char &ch : s) ch = chars[random() % chars.size()];
    return s;
  };
  int mismatches = 0;
  int matches = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::string name = make(name_chars, 14);
    const std::string mask = make(mask_chars, 9);
    const int expected = backtracking_mask(name.c_str(), mask.c_str());
    matches += expected == 0;
    if (strcasemask(name.c_str(), mask.c_str()) != expected && ++mismatches <= 10)
      ADD_FAILURE() << "name '" << name << "', mask '" << mask << "'";
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(matches, 1000);  // the generated cases exercise matches too
}

TEST(Strcasemask, ManyStarsAgainstALongName) {
  // Backtracking would try some 10^20 ways here.
  const std::string name(1000, 'a');
  // There is no explicit time limit; a matcher that tries each split would simply not finish.
  EXPECT_EQ(strcasemask(name.c_str(), "*a*a*a*a*a*a*a*a*a*b"), 1);
  EXPECT_EQ(strcasemask((name + "b").c_str(), "*a*a*a*a*a*a*a*a*a*b"), 0);
  EXPECT_EQ(strcasemask(name.c_str(), "*?*?*?*?*?*?*?*?*?*\\b"), 1);
  EXPECT_EQ(strcasemask(name.c_str(), "*?*?*?*?*?*?*?*?*?*A"), 0);
}

TEST(Checkmasks, Lists) {
  struct list_case {
    const char *list;
    const char *name;
    int result;
  };
  // 0 means the name is accepted. Items are tried from left to right: a negated item that matches
  // rejects the name at once, as "!*.tic *.tic" shows for a.tic, while a final negated item that
  // does not match accepts it, as "*.pkt !*.tic" does for a.zip. Quotes keep blanks inside an
  // item, yet a '!' within them still negates. An empty or blank list accepts nothing.
  const list_case cases[] = {
      {"%netmail", "00a1b2c3.PKT", 0},
      {"%NETMAIL", "x.out", 0},
      {"%NetMail", "x.iut", 0},
      {"%netmail", "x.tic", 1},
      {"%arcmail", "0000ffff.we3", 0},
      {"%arcmail", "0000ffff.we", 1},
      {"%ticfile", "A.TIC", 0},
      {"%archive", "files.ha", 0},
      {"%archive", "files.hat", 1},
      {"%nosuch *.tic", "a.tic", 0},
      {"%nosuch", "a.tic", 1},
      {"!%nosuch", "a.tic", 1},  // an unknown macro counts for nothing, negated or not
      {"!%arcmail", "x.su0", 1},
      {"!%arcmail", "x.pkt", 0},
      {"\"my file.txt\" *.doc", "my file.txt", 0},
      {"\"my file.txt\" *.doc", "report.doc", 0},
      {"\"my file.txt\" *.doc", "my", 1},
      {"*.doc \"my file.txt\"", "my file.txt", 0},
      {"*.doc \"my file.txt\"", "my", 1},
      {"\"!*.tic\"", "a.pkt", 0},
      {"", "x", 1},
      {"   \t ", "x", 1},
      {"*.pkt !*.tic", "a.zip", 0},
      {"*.pkt !*.tic", "a.tic", 1},
      {"*.pkt !*.tic", "A.PKT", 0},
      {"!*.tic *.tic", "a.tic", 1},
      {"!*.tic", "a.zip", 0},
      {"!*.tic", "a.tic", 1},
      {"*.tic !*.tic", "a.tic", 0},  // the first matching item decides
      {"*.zip *.rar", "a.arj", 1},
      {"%ticfile %netmail", "x.cut", 0},
      {"!%ticfile %ticfile", "x.tic", 1},
      {"*", "", 0},
  };
  for (const list_case &c : cases) {
    SCOPED_TRACE(std::string("list '") + c.list + "', name '" + c.name + "'");
    EXPECT_EQ(checkmasks(c.list, c.name), c.result);
  }
}

// The "checkmasks:" lines of a debug file, time stamps cut off.
std::vector<std::string> checkmasks_lines(const std::string &path) {
  std::vector<std::string> lines;
  std::istringstream in(testutil::read_file(path));
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("checkmasks: ");
    if (at != std::string::npos) lines.push_back(line.substr(at));
  }
  return lines;
}

// Each item is traced as written, at level Info and no other.
TEST(Checkmasks, TracesEachItemAsWritten) {
  // A macro is traced under its own name and then mask by mask. The match at "*.out" ends the
  // search, so "*.zip" does not appear. The last entry comes from the second call: its newline
  // must show as \x0a, or the name could start a line of its own in the file.
  const std::vector<std::string> all = {
      "checkmasks: checking \"x.out\" in \"!*.tic\"",
      "checkmasks: checking \"x.out\" in \"%netmail\"",
      "checkmasks: checking \"x.out\" in \"*.pkt\"",
      "checkmasks: checking \"x.out\" in \"*.out\"",  // decided: nothing more
      "checkmasks: checking \"a\\x0aJan 01 00:00:00 forged\" in \"*.pkt\"",
  };
  const struct {
    std::uint64_t mask;
    std::vector<std::string> lines;
  } cases[] = {{D_INFO, all}, {D_FULL & ~D_INFO, {}}};
  // The second case turns on every level in D_FULL except D_INFO and expects no lines, which shows
  // that no other level triggers the trace.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    testutil::TempDir dir;
    ASSERT_EQ(log_open(dir.file("log").c_str(), nullptr, nullptr), 0);
    debug_setfilename(dir.file("debug").c_str());
    debug_setlevel(c.mask);

    EXPECT_EQ(checkmasks("!*.tic %netmail *.zip", "x.out"), 0);
    EXPECT_EQ(checkmasks("*.pkt", "a\nJan 01 00:00:00 forged"), 1);

    // Level, debug file name and log are process-wide. They are reset before the file is read, and
    // leaving the log open would break the zero size test, which requires it closed.
    debug_setlevel(0);
    if (debug_isopen()) (void)debug_close();
    debug_setfilename(NV_DEFAULT_DEBUG_FILE);
    log_close();
    EXPECT_EQ(checkmasks_lines(dir.file("debug")), c.lines);
  }
}

// Without tracing, checkmasks leaves the shared escape buffers as they are:
// a caller may still hold a text escaped before the call.
TEST(Checkmasks, LeavesHeldEscapesAloneWhenNotTracing) {
  const char *held = string_escape_text("held\x02");
  // `held` points into the shared buffers, so its text is copied now to have something to compare
  // with after the call.
  const std::string before = held;
  // A \x escape takes all hex digits that follow, so the six masks are the single bytes 0x1a to
  // 0x1f. These and the 0x01 in the name are control characters, so tracing them would need
  // escaping and could reuse the held buffer.
  EXPECT_EQ(checkmasks("\x01a \x01b \x01c \x01d \x01e \x01f", "name\x01"), 1);
  EXPECT_EQ(before, held);
}

TEST(MasksDeathTest, NullArguments) {
  // Each expectation appends the function's name, so a null given to checkmasks has to be caught
  // by its own assertion and not by one further down in strcasemask.
  const std::string regex = "assertion failed: file: norvel/u_misc, line: [0-9]+, function: ";
  EXPECT_DEATH((void)strcasemask(nullptr, "*"), regex + "strcasemask");
  EXPECT_DEATH((void)strcasemask("a", nullptr), regex + "strcasemask");
  EXPECT_DEATH((void)checkmasks(nullptr, "a"), regex + "checkmasks");
  EXPECT_DEATH((void)checkmasks("*", nullptr), regex + "checkmasks");
}

}  // namespace
