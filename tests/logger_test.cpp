#include "norvel/logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string_view>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/logger_testing.h"
#include "tests/testutil.h"

namespace {

using testutil::file_exists;
using testutil::read_file;

const char *const kDefaultDebugName = NV_DEFAULT_DEBUG_FILE;
const std::string kAsterisks(52, '*');
// Shapes of the time texts: 'A' an upper-case letter, 'a' a lower-case
// letter, '9' a digit, '_' a blank or a digit, anything else itself.
constexpr std::string_view kStamp = "Aaa 99 99:99:99";            // "Dec 07 09:05:03"
constexpr std::string_view kCtime = "Aaa Aaa _9 99:99:99 9999";  // "Fri Dec  7 09:05:03 2024"

bool has_shape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    bool ok = false;
    switch (shape[i]) {
      case 'A': ok = c >= 'A' && c <= 'Z'; break;
      case 'a': ok = c >= 'a' && c <= 'z'; break;
      case '9': ok = digit; break;
      case '_': ok = digit || c == ' '; break;
      default: ok = c == shape[i]; break;
    }
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The line without its leading time stamp and blank; the stamp is checked.
std::string unstamped(const std::string &line) {
  EXPECT_GE(line.size(), 16u) << line;
  if (line.size() < 16) return line;
  EXPECT_TRUE(has_shape(line.substr(0, 15), kStamp)) << line;
  EXPECT_EQ(line[15], ' ') << line;
  return line.substr(16);
}

std::string pid_text() { return std::string("[").append(std::to_string(getpid())).append("]"); }

std::string errno_line(int err, bool with_ids) {
  std::string line = "\tmessage: \"" + std::string(std::strerror(err)) + "\" : errno = " + std::to_string(err);
  if (with_ids)
    line += " (euid = " + std::to_string(geteuid()) + ", egid = " + std::to_string(getegid()) + ")";
  return line;
}

// Every test starts and ends with the logger closed, nameless and silent,
// so the tests also hold when they all run in one process.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  void reset() {
    if (log_isopen()) log_close();
    if (debug_isopen()) (void)debug_close();
    // The mask change and the name resets go into a scratch log.
    ASSERT_EQ(log_open(dir.file("reset.log").c_str(), nullptr, nullptr), 0);
    debug_setlevel(0);
    debug_setfilename(dir.file("reset.debug").c_str());  // clears a failed open
    debug_setfilename(kDefaultDebugName);
    log_setprogname(nullptr);
    log_setstderrname(nullptr);
    log_close();
    log_testing_forget_failures();
  }

  // Sets the mask without the change line reaching the test's output.
  static void set_mask(std::uint64_t mask) {
    testing::internal::CaptureStderr();
    debug_setlevel(mask);
    (void)testing::internal::GetCapturedStderr();
  }

  testutil::TempDir dir;
};

// ---- log lines -----------------------------------------------------------

TEST_F(LoggerTest, LogLinePrefixByProgramNameAndIdent) {
  struct Case {
    const char *progname, *ident, *prefix;
  };
  const Case cases[] = {
      {"nvindex", "tick", "nvindex.tick"},
      {"nvindex", nullptr, "nvindex"},
      {nullptr, "tick", "tick"},
      {nullptr, nullptr, ""},
      {"", "", ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string path = dir.file("log" + std::to_string(n++));
    log_setprogname(c.progname);
    ASSERT_EQ(log_open(path.c_str(), nullptr, c.ident), 0);
    EXPECT_TRUE(log_isopen());
    log_write("processed %ld nodes", 42L);
    log_close();
    EXPECT_FALSE(log_isopen());
    const auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(unstamped(lines[0]), c.prefix + pid_text() + " processed 42 nodes");
    EXPECT_EQ(read_file(path).back(), '\n');
  }
}

// The time stamp follows a change of TZ at once, also within one second.
TEST_F(LoggerTest, StampFollowsTheZoneAtOnce) {
  const std::string log = dir.file("log");
  ASSERT_EQ(log_open(log.c_str(), nullptr, nullptr), 0);
  const auto hour_of = [](const std::string &line) { return std::stoi(line.substr(7, 2)); };
  int utc = 0, east = 0;
  {
    const testutil::ScopedZone zone("UTC0");
    log_write("one");
    const testutil::ScopedZone east_zone("EAST-5");
    log_write("two");
    const auto lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 2u);
    utc = hour_of(lines[0]);
    east = hour_of(lines[1]);
  }
  // Unless the hour turned between the two lines.
  EXPECT_EQ((east - utc + 24) % 24, 5);
}

// A line is in the file as soon as it is written, not only after closing.
TEST_F(LoggerTest, LinesAreFlushedAtOnce) {
  const std::string log = dir.file("log"), debug = dir.file("debug");
  ASSERT_EQ(log_open(log.c_str(), nullptr, nullptr), 0);
  log_write("one");
  EXPECT_EQ(lines_of(read_file(log)).size(), 1u);
  errno = ENOENT;
  log_write_errno("two");
  EXPECT_EQ(lines_of(read_file(log)).size(), 3u);

  debug_setfilename(debug.c_str());
  debug_setlevel(D_CONFIG);
  debug_write(D_CONFIG, "three");
  ASSERT_TRUE(debug_isopen());
  const auto debug_lines = lines_of(read_file(debug));
  ASSERT_EQ(debug_lines.size(), 4u + 1);
  EXPECT_EQ(unstamped(debug_lines[4]), "three");
}

TEST_F(LoggerTest, LogWriteWithoutLogGoesToStandardError) {
  // No pid and no names on standard error, even with a program name set.
  log_setprogname("nvindex");
  testing::internal::CaptureStderr();
  log_write("value %s=%d", "x", 7);
  const std::string err = testing::internal::GetCapturedStderr();
  const auto lines = lines_of(err);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(unstamped(lines[0]), "value x=7");
  EXPECT_EQ(err.back(), '\n');
}

// A command-line tool's lines on standard error read "name: message", with
// the errno detail line as ever; the log file keeps its own prefix, and a
// null name brings the time stamp back.
TEST_F(LoggerTest, StandardErrorNameGivesTheToolForm) {
  log_setstderrname("nvdiff");
  testing::internal::CaptureStderr();
  log_write("%s: line %d: unknown command", "NODEDIFF.003", 4);
  errno = ENOENT;
  log_write_errno("cannot open \"%s\"", "x");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "nvdiff: NODEDIFF.003: line 4: unknown command\n"
                 "nvdiff: cannot open \"x\": " +
                     std::string(std::strerror(ENOENT)) + "\n");

  const std::string path = dir.file("tool.log");
  ASSERT_EQ(log_open(path.c_str(), nullptr, nullptr), 0);
  log_write("into the log");
  log_close();
  EXPECT_EQ(unstamped(lines_of(read_file(path)).at(0)), pid_text() + " into the log");

  log_setstderrname(nullptr);
  testing::internal::CaptureStderr();
  log_write("stamped again");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(unstamped(lines_of(err).at(0)), "stamped again");
}

// The error given with the message is the one told, whatever errno holds
// by then, in the tool's form and in the log file's detail line; a message
// dropped by log_silence stays dropped.
TEST_F(LoggerTest, ErrorCarriedWithTheMessageIsTheOneTold) {
  log_setstderrname("nvtest");
  testing::internal::CaptureStderr();
  errno = ENOENT;  // what a later call left
  log_write_error(ENOSPC, "cannot write to %s", "standard output");
  {
    const log_silence quiet;
    log_write_error(EIO, "dropped");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "nvtest: cannot write to standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_EQ(errno, ENOENT);

  const std::string path = dir.file("carried.log");
  ASSERT_EQ(log_open(path.c_str(), nullptr, nullptr), 0);
  errno = ENOENT;
  log_write_error(EACCES, "can't read \"%s\"", "f");
  log_close();
  const auto lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(unstamped(lines[0]), pid_text() + " can't read \"f\"");
  EXPECT_EQ(lines[1], errno_line(EACCES, true));
  log_setstderrname(nullptr);
}

TEST_F(LoggerTest, ErrnoDetailLineByDestination) {
  struct Case {
    bool to_log;
    int err;
    bool detail, with_ids;
  };
  const Case cases[] = {
      {true, EACCES, true, true},   {true, ENOENT, true, false},   {true, 0, false, false},
      {false, EACCES, true, true},  {false, ENOENT, true, false},  {false, 0, true, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.to_log ? "log" : "stderr") + " errno " + std::to_string(c.err));
    const std::string path = dir.file("errno" + std::to_string(n++));
    std::string out;
    if (c.to_log) {
      ASSERT_EQ(log_open(path.c_str(), nullptr, nullptr), 0);
      errno = c.err;
      log_write_errno("can't read \"%s\"", "f");
      log_close();
      out = read_file(path);
    } else {
      testing::internal::CaptureStderr();
      errno = c.err;
      log_write_errno("can't read \"%s\"", "f");
      out = testing::internal::GetCapturedStderr();
    }
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), c.detail ? 2u : 1u);
    EXPECT_EQ(unstamped(lines[0]), std::string(c.to_log ? pid_text() + " " : "") + "can't read \"f\"");
    if (c.detail) {
      EXPECT_EQ(lines[1], errno_line(c.err, c.with_ids));
    }
  }
}

// ---- time stamps -----------------------------------------------------------

// The texts of every second from `from` to `to` in the local zone, in
// the strftime() `format`.
std::vector<std::string> texts_between(std::time_t from, std::time_t to, const char *format) {
  std::vector<std::string> texts;
  for (std::time_t t = from; t <= to; ++t) {
    std::tm tm{};
    char text[64];
    if (!localtime_r(&t, &tm) || std::strftime(text, sizeof text, format, &tm) == 0) continue;
    texts.emplace_back(text);
  }
  return texts;
}

bool one_of(const std::string &text, const std::vector<std::string> &texts) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Every stamp, of log lines, debug lines, the debug banner and footer, is
// the local time at which it was written: in a zone three hours east of
// Greenwich, between the clock's readings before and after.
TEST_F(LoggerTest, StampsShowTheLocalTimeOfWriting) {
  const testutil::ScopedZone zone("EAST-3");
  const std::string log = dir.file("log"), debug = dir.file("debug");
  debug_setfilename(debug.c_str());
  set_mask(D_CONFIG);
  ASSERT_EQ(log_open(log.c_str(), nullptr, nullptr), 0);
  const std::time_t before = std::time(nullptr);
  log_write("line");
  debug_write(D_CONFIG, "trace");
  ASSERT_EQ(debug_close(), 0);
  const std::time_t after = std::time(nullptr);
  log_close();

  const auto stamps = texts_between(before, after, "%b %d %H:%M:%S");
  const auto ctimes = texts_between(before, after, "%a %b %e %H:%M:%S %Y");
  const auto log_lines = lines_of(read_file(log));
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_TRUE(one_of(log_lines[0].substr(0, 15), stamps)) << log_lines[0];

  const auto debug_lines = lines_of(read_file(debug));
  ASSERT_EQ(debug_lines.size(), 8u);
  const std::string time_head = " Time: ";
  EXPECT_TRUE(one_of(debug_lines[2].substr(time_head.size(), 24), ctimes)) << debug_lines[2];
  EXPECT_TRUE(one_of(debug_lines[4].substr(0, 15), stamps)) << debug_lines[4];
  const std::string closing_head = " Closing Norvel debug file at ";
  EXPECT_TRUE(one_of(debug_lines[6].substr(closing_head.size()), ctimes)) << debug_lines[6];
}

// ---- opening the log -----------------------------------------------------

TEST_F(LoggerTest, LogOpenAppendsExtensionAndReopensLastName) {
  const std::string base = dir.file("x");
  testutil::write_file(base + ".ext", "kept\n");
  ASSERT_EQ(log_open(base.c_str(), "ext", "id"), 0);
  EXPECT_EQ(std::string(log_getname()), base + ".ext");
  log_write("first");
  log_close();
  EXPECT_EQ(std::string(log_getname()), base + ".ext");  // the name the next open takes
  ASSERT_EQ(log_open(nullptr, nullptr, nullptr), 0);  // x.ext again, ident kept
  log_write("second");
  log_close();

  EXPECT_FALSE(file_exists(base));
  const auto lines = lines_of(read_file(base + ".ext"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_EQ(unstamped(lines[1]), "id" + pid_text() + " first");
  EXPECT_EQ(unstamped(lines[2]), "id" + pid_text() + " second");
}

TEST_F(LoggerTest, LogOpenWithNewNameForgetsExtensionAndIdent) {
  ASSERT_EQ(log_open(dir.file("a").c_str(), "ext", "id"), 0);
  log_close();
  ASSERT_EQ(log_open(dir.file("b").c_str(), nullptr, nullptr), 0);
  log_write("line");
  log_close();
  EXPECT_FALSE(file_exists(dir.file("b.ext")));
  EXPECT_EQ(unstamped(lines_of(read_file(dir.file("b"))).at(0)), pid_text() + " line");
}

TEST_F(LoggerTest, LogOpenFailureReportsOnStandardError) {
  const std::string path = dir.file("missing/log");
  testing::internal::CaptureStderr();
  const int rc = log_open(path.c_str(), nullptr, nullptr);
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  EXPECT_EQ(rc, -1);
  EXPECT_FALSE(log_isopen());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(unstamped(lines[0]), "can't open log file \"" + path + "\"");
  EXPECT_EQ(lines[1], errno_line(ENOENT, false));

  // Control bytes in the name are shown escaped.
  testing::internal::CaptureStderr();
  EXPECT_EQ(log_open(dir.file("missing/\x1b[2J").c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(unstamped(lines_of(testing::internal::GetCapturedStderr())[0]),
            "can't open log file \"" + dir.file("missing/\\x1b[2J") + "\"");
}

TEST_F(LoggerTest, LogOpenWhileOpenWarnsInOldLogAndSwitches) {
  const std::string old_path = dir.file("old"), new_path = dir.file("new");
  const int descriptors = testutil::open_descriptors();
  ASSERT_EQ(log_open(old_path.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(log_open(new_path.c_str(), nullptr, nullptr), 0);
  log_write("after");
  log_close();
  EXPECT_EQ(testutil::open_descriptors(), descriptors) << "the old log is closed";

  const auto old_lines = lines_of(read_file(old_path));
  ASSERT_EQ(old_lines.size(), 1u);
  EXPECT_EQ(unstamped(old_lines[0]), pid_text() + " warning: opening new log file, but previous was not closed");
  const auto new_lines = lines_of(read_file(new_path));
  ASSERT_EQ(new_lines.size(), 1u);
  EXPECT_EQ(unstamped(new_lines[0]), pid_text() + " after");
}

// log_reopen keeps the stream only when name and extension name the open
// file.  Whether it reopened shows after the open file is unlinked: a
// reopen creates it again, a kept stream writes to the unlinked file.
TEST_F(LoggerTest, LogReopenKeepsOrReplacesTheStream) {
  struct Case {
    const char *first, *first_ext, *again, *again_ext, *again_ident;
    bool reopened;
    const char *written;  // file that receives the line after the call
  };
  const Case cases[] = {
      {"a", nullptr, "a", nullptr, "id", false, nullptr},
      {"a", nullptr, "a", "", nullptr, false, nullptr},
      {"a", nullptr, "b", nullptr, nullptr, true, "b"},
      {"a", "ext", "a", "ext", nullptr, true, "a.ext"},
      {"a", "ext", "a.ext", nullptr, nullptr, true, "a.ext"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const testutil::TempDir sub;
    SCOPED_TRACE("case " + std::to_string(n++));
    const std::string first = sub.file(c.first), again = sub.file(c.again);
    const int descriptors = testutil::open_descriptors();
    ASSERT_EQ(log_open(first.c_str(), c.first_ext, nullptr), 0);
    const std::string opened = c.first_ext ? first + "." + c.first_ext : first;
    ASSERT_EQ(std::remove(opened.c_str()), 0);

    EXPECT_EQ(log_reopen(again.c_str(), c.again_ext, c.again_ident), 0);
    EXPECT_TRUE(log_isopen());
    log_write("line");
    log_close();
    EXPECT_EQ(testutil::open_descriptors(), descriptors) << "every log opened is closed";
    if (!c.reopened) {
      EXPECT_FALSE(file_exists(opened));
      continue;
    }
    const auto lines = lines_of(read_file(sub.file(c.written)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(unstamped(lines[0]), pid_text() + " line");
  }
}

TEST_F(LoggerTest, LogReopenKeepsIdentOfOpenLog) {
  const std::string path = dir.file("log");
  ASSERT_EQ(log_open(path.c_str(), nullptr, "one"), 0);
  EXPECT_EQ(log_reopen(path.c_str(), nullptr, "two"), 0);
  log_write("line");
  log_close();
  EXPECT_EQ(unstamped(lines_of(read_file(path)).at(0)), "one" + pid_text() + " line");
}

TEST_F(LoggerTest, LogReopenOpensWhenClosed) {
  const std::string path = dir.file("log");
  ASSERT_EQ(log_reopen(path.c_str(), "x", "id"), 0);
  log_write("line");
  log_close();
  EXPECT_EQ(unstamped(lines_of(read_file(path + ".x")).at(0)), "id" + pid_text() + " line");
}

// ---- long names ------------------------------------------------------------

// A path of exactly `length` characters inside `dir`, its directories made.
std::string path_of_length(const testutil::TempDir &dir, std::size_t length) {
  std::string path = dir.path();
  while (length - path.size() > 101) {
    path += "/" + std::string(99, 'd');
    if (mkdir(path.c_str(), 0700) != 0) return "";
  }
  return path + "/" + std::string(length - path.size() - 1, 'f');
}

TEST_F(LoggerTest, LongNamesAreCut) {
  const std::string path256 = path_of_length(dir, 256);
  ASSERT_EQ(path256.size(), 256u);

  ASSERT_EQ(log_open((path256 + "tail").c_str(), nullptr, nullptr), 0);
  log_close();
  EXPECT_TRUE(file_exists(path256));

  const std::string ext(40, 'e'), ident(40, 'i'), progname(40, 'p');
  const std::string base = dir.file("x");
  log_setprogname(progname.c_str());
  ASSERT_EQ(log_open(base.c_str(), ext.c_str(), ident.c_str()), 0);
  log_write("line");
  log_close();
  const std::string cut_path = base + "." + ext.substr(0, 31);
  EXPECT_EQ(unstamped(lines_of(read_file(cut_path)).at(0)),
            progname.substr(0, 31) + "." + ident.substr(0, 31) + pid_text() + " line");

  debug_setfilename((path256 + "tail").c_str());
  set_mask(D_CONFIG);
  debug_write(D_CONFIG, "debug");
  ASSERT_TRUE(debug_isopen());
  EXPECT_EQ(debug_close(), 0);
  EXPECT_NE(read_file(path256).find(" debug\n"), std::string::npos);
}

// ---- debug file ------------------------------------------------------------

TEST_F(LoggerTest, DebugWritePassesByMask) {
  struct Case {
    std::uint64_t mask, level;
    bool written;
  };
  const Case cases[] = {
      {0, 0, false},           {0x20, 0, true},         {0x20, D_NODELIST, false},
      {0x28, D_NODELIST, true}, {0, D_FULL, false},      {D_FULL, D_DAEMON, true},
      {D_CONFIG, D_CONFIG | D_INFO, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask) + " level " + std::to_string(c.level));
    const std::string path = dir.file("debug" + std::to_string(n++));
    debug_setfilename(path.c_str());
    set_mask(c.mask);
    EXPECT_EQ(debug_wants(c.level), c.written);
    debug_write(c.level, "trace %d", 5);
    EXPECT_EQ(debug_isopen(), c.written);
    if (!c.written) {
      EXPECT_FALSE(file_exists(path));
      continue;
    }
    const auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(unstamped(lines[4]), "trace 5");
    EXPECT_EQ(debug_close(), 0);
  }
}

void expect_banner(const std::vector<std::string> &lines, std::size_t at) {
  ASSERT_GE(lines.size(), at + 4);
  EXPECT_EQ(lines[at], kAsterisks);
  EXPECT_EQ(lines[at + 1], " Starting norvel version " NV_VERSION);
  const std::string ids = ", PID: " + std::to_string(getpid()) + ", UID: " + std::to_string(getuid()) +
                          ", GID: " + std::to_string(getgid()) + ", EUID: " + std::to_string(geteuid()) +
                          ", EGID " + std::to_string(getegid());
  const std::string &time_line = lines[at + 2];
  const std::string head = " Time: ";
  ASSERT_GT(time_line.size(), head.size() + ids.size()) << time_line;
  EXPECT_EQ(time_line.substr(0, head.size()), head);
  EXPECT_TRUE(has_shape(time_line.substr(head.size(), time_line.size() - head.size() - ids.size()), kCtime))
      << time_line;
  EXPECT_EQ(time_line.substr(time_line.size() - ids.size()), ids);
  EXPECT_EQ(lines[at + 3], kAsterisks);
}

void expect_footer(const std::vector<std::string> &lines, std::size_t at) {
  ASSERT_GE(lines.size(), at + 3);
  EXPECT_EQ(lines[at], kAsterisks);
  const std::string head = " Closing Norvel debug file at ";
  EXPECT_EQ(lines[at + 1].substr(0, head.size()), head);
  EXPECT_TRUE(has_shape(lines[at + 1].substr(head.size()), kCtime)) << lines[at + 1];
  EXPECT_EQ(lines[at + 2], kAsterisks);
}

TEST_F(LoggerTest, DebugFileBannerAndFooterOnEveryOpenAndClose) {
  const std::string path = dir.file("debug");
  testutil::write_file(path, "old run\n");
  debug_setfilename(path.c_str());
  set_mask(D_CONFIG);
  EXPECT_FALSE(debug_isopen());
  debug_write(D_CONFIG, "first %s", "line");
  debug_write(D_CONFIG, "second");
  EXPECT_EQ(debug_close(), 0);
  debug_write(0, "third");
  EXPECT_EQ(debug_close(), 0);

  const auto lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 1u + 4 + 2 + 3 + 4 + 1 + 3);
  EXPECT_EQ(lines[0], "old run");
  expect_banner(lines, 1);
  EXPECT_EQ(unstamped(lines[5]), "first line");
  EXPECT_EQ(unstamped(lines[6]), "second");
  expect_footer(lines, 7);
  expect_banner(lines, 10);
  EXPECT_EQ(unstamped(lines[14]), "third");
  expect_footer(lines, 15);
}

// The banner is on disk as soon as the file is open, before any debug line.
TEST_F(LoggerTest, DebugBannerIsOnDiskOnceOpen) {
  const std::string path = dir.file("debug");
  ASSERT_EQ(debug_open(path.c_str()), 0);
  const auto lines = lines_of(read_file(path));
  EXPECT_EQ(lines.size(), 4u);
  expect_banner(lines, 0);
  EXPECT_EQ(debug_close(), 0);
}

TEST_F(LoggerTest, FailedOnDemandOpenIsNotRetriedUntilNewName) {
  const std::string bad = dir.file("missing/debug"), good = dir.file("debug");
  debug_setfilename(bad.c_str());
  set_mask(D_INFO);

  testing::internal::CaptureStderr();
  debug_write(D_INFO, "one");
  debug_write(D_INFO, "two");
  debug_setfilename(bad.c_str());  // same name: still failed
  debug_write(D_INFO, "three");
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  EXPECT_FALSE(debug_isopen());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(unstamped(lines[0]), "can't open debug file \"" + bad + "\"");
  EXPECT_EQ(lines[1], errno_line(ENOENT, false));

  debug_setfilename(good.c_str());
  debug_write(D_INFO, "four");
  ASSERT_TRUE(debug_isopen());
  EXPECT_EQ(debug_close(), 0);
  const auto debug_lines = lines_of(read_file(good));
  ASSERT_EQ(debug_lines.size(), 4u + 1 + 3);
  expect_banner(debug_lines, 0);
  EXPECT_EQ(unstamped(debug_lines[4]), "four");
}

TEST_F(LoggerTest, FailedDebugOpenWarnsInOpenLog) {
  const std::string bad = dir.file("missing/debug"), log = dir.file("log");
  ASSERT_EQ(log_open(log.c_str(), nullptr, nullptr), 0);
  debug_setfilename(bad.c_str());
  debug_setlevel(D_INFO);
  debug_write(D_INFO, "one");
  log_close();
  const auto lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(unstamped(lines[0]), pid_text() + " changing debug level from 0x0000000 to 0x0000020");
  EXPECT_EQ(unstamped(lines[1]), pid_text() + " can't open debug file \"" + bad + "\"");
  EXPECT_EQ(lines[2], errno_line(ENOENT, false));
}

TEST_F(LoggerTest, DebugOpenWithNameTakesNameOnlyOnSuccess) {
  const std::string bad = dir.file("missing/debug"), first = dir.file("first"), second = dir.file("second");
  debug_setfilename(first.c_str());

  testing::internal::CaptureStderr();
  EXPECT_EQ(debug_open(bad.c_str()), -1);
  const auto err = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(err.size(), 2u);
  EXPECT_EQ(unstamped(err[0]), "can't open debug file \"" + bad + "\"");

  set_mask(D_CONFIG);
  debug_write(D_CONFIG, "to first");  // neither the name nor the failed flag changed
  ASSERT_TRUE(debug_isopen());
  EXPECT_EQ(debug_close(), 0);

  EXPECT_EQ(debug_open(second.c_str()), 0);
  EXPECT_EQ(debug_close(), 0);
  debug_write(D_CONFIG, "to second");
  EXPECT_EQ(debug_close(), 0);

  EXPECT_EQ(lines_of(read_file(first)).size(), 4u + 1 + 3);
  const auto lines = lines_of(read_file(second));
  ASSERT_EQ(lines.size(), 2 * (4u + 3) + 1);
  EXPECT_EQ(unstamped(lines[11]), "to second");
}

TEST_F(LoggerTest, DebugSetFilenameClosesOnlyForNewName) {
  const std::string first = dir.file("first"), second = dir.file("second");
  debug_setfilename(first.c_str());
  set_mask(D_CONFIG);
  debug_write(D_CONFIG, "a");
  debug_setfilename(first.c_str());
  EXPECT_TRUE(debug_isopen());
  debug_setfilename(second.c_str());
  EXPECT_FALSE(debug_isopen());
  EXPECT_FALSE(file_exists(second));
  debug_write(D_CONFIG, "b");
  EXPECT_EQ(debug_close(), 0);

  const auto first_lines = lines_of(read_file(first));
  ASSERT_EQ(first_lines.size(), 4u + 1 + 3);
  EXPECT_EQ(unstamped(first_lines[4]), "a");
  expect_footer(first_lines, 5);
  const auto second_lines = lines_of(read_file(second));
  ASSERT_EQ(second_lines.size(), 4u + 1 + 3);
  EXPECT_EQ(unstamped(second_lines[4]), "b");
}

// The files the logger writes, known by what they are: the open log, and
// the debug file, open or only named.
TEST_F(LoggerTest, WritesToTheOpenLogAndTheNamedOrOpenDebugFile) {
  const std::string log = dir.file("log"), debug = dir.file("debug"), other = dir.file("other");
  testutil::write_file(debug, "");
  testutil::write_file(other, "");
  const auto writes_to = [](const std::string &path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return log_writes_to(status.st_dev, status.st_ino);
  };

  ASSERT_EQ(log_open(log.c_str(), nullptr, nullptr), 0);
  EXPECT_TRUE(writes_to(log));
  EXPECT_TRUE(writes_to(dir.path() + "/./log"));
  EXPECT_FALSE(writes_to(other));
  EXPECT_FALSE(writes_to(debug));

  debug_setfilename(debug.c_str());
  EXPECT_TRUE(writes_to(debug));  // named, not yet open
  set_mask(D_CONFIG);
  debug_write(D_CONFIG, "a");
  ASSERT_TRUE(debug_isopen());
  EXPECT_TRUE(writes_to(debug));
  EXPECT_FALSE(writes_to(other));
  // The open file counts, wherever it has been moved since.
  const std::string moved = dir.file("moved");
  ASSERT_EQ(std::rename(debug.c_str(), moved.c_str()), 0);
  EXPECT_TRUE(writes_to(moved));

  log_close();
  EXPECT_FALSE(writes_to(log));
}

// ---- debug levels ----------------------------------------------------------

TEST_F(LoggerTest, DebugParsestring) {
  struct Case {
    const char *text;
    std::uint64_t mask;
    int result;
    std::vector<std::string> unknown;
  };
  const Case cases[] = {
      {"Config nodelist INFO", 0x29, 0, {}},
      {"config bogus", 0x1, 1, {"bogus"}},
      {"Full", 0x0fffffff, 0, {}},
      {"", 0, 0, {}},
      {" \t  ", 0, 0, {}},
      {"config override event nodelist outbound info hshake ttyio modem prot freq statem daemon", 0x1fff, 0, {}},
      {"nope Info\tConfi", 0x20, 1, {"nope", "Confi"}},
      {"  Prot  ", 0x200, 0, {}},
      // Quotes are part of the word, and no level name has any.
      {"\"info\" Config", 0x1, 1, {"\"info\""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    std::uint64_t mask = 0xdead;
    testing::internal::CaptureStderr();
    const int result = debug_parsestring(text.data(), &mask);
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(mask, c.mask);
    ASSERT_EQ(lines.size(), c.unknown.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(unstamped(lines[i]), "unknown debug level \"" + c.unknown[i] + "\"");
  }
}

TEST_F(LoggerTest, DebugSetlevelLogsOnlyChanges) {
  struct Case {
    std::uint64_t mask;
    const char *line;  // null: nothing written
  };
  const Case cases[] = {
      {0, nullptr},
      {0x29, "changing debug level from 0x0000000 to 0x0000029"},
      {0x29, nullptr},
      {0x123456789, "changing debug level from 0x0000029 to 0x23456789"},
      {0, "changing debug level from 0x23456789 to 0x0000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line ? c.line : "no change");
    testing::internal::CaptureStderr();
    debug_setlevel(c.mask);
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(unstamped(lines[0]), c.line);
    }
  }
}

// `text` as a regular expression that matches it alone.
std::string regex_quoted(const std::string &text) {
  std::string quoted;
  for (char ch : text) {
    if (std::strchr("\\^$.|?*+()[]{}", ch)) quoted += '\\';
    quoted += ch;
  }
  return quoted;
}

// ---- output that is lost ---------------------------------------------------

// A file that loses lines is said once on standard error, in the tool's
// form, and the run's result remembers it; the lines after it are still
// tried.  A file that takes every line leaves no trace.
TEST_F(LoggerTest, LostLinesAreSaidOnceAndFailTheRun) {
  const std::string good = dir.file("good");
  struct Case {
    const char *label;
    bool debug;  // the debug file, else the log
    std::string path;
    std::string said;
  };
  const Case cases[] = {
      {"log on a full device", false, "/dev/full",
       "nvtest: cannot write log file \"/dev/full\": " + std::string(std::strerror(ENOSPC)) + "\n"},
      {"debug file on a full device", true, "/dev/full",
       "nvtest: cannot write debug file \"/dev/full\": " + std::string(std::strerror(ENOSPC)) + "\n"},
      {"log that takes every line", false, good, ""},
      {"debug file that takes every line", true, good, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    reset();
    log_setstderrname("nvtest");
    if (c.debug) set_mask(D_CONFIG);
    testing::internal::CaptureStderr();
    if (c.debug) {
      debug_setfilename(c.path.c_str());
      debug_write(D_CONFIG, "first");
      debug_write(D_CONFIG, "second");
      EXPECT_EQ(debug_close(), c.said.empty() ? 0 : -1);
    } else {
      ASSERT_EQ(log_open(c.path.c_str(), nullptr, nullptr), 0);
      log_write("first");
      errno = ENOENT;
      log_write_errno("second");
      EXPECT_EQ(errno, ENOENT) << "the logger keeps errno";
      log_close();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(log_failed(), !c.said.empty());
  }
}

// The last lines of a debug file that is full by the time it is closed are
// lost at the close: that close fails and says so.  Tried in a child, which
// may limit its own file size.
TEST(LoggerLostOutputDeathTest, CloseThatLosesTheFooterFails) {
  testutil::TempDir dir;
  const std::string path = dir.file("debug");
  const auto run = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    log_setstderrname("nvtest");
    if (debug_open(path.c_str()) != 0) std::_Exit(3);
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) std::_Exit(4);
    const auto size = static_cast<rlim_t>(status.st_size);
    const struct rlimit limit = {size, size};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(5);
    const bool failed_before = log_failed();
    std::_Exit(debug_close() == -1 && !failed_before && log_failed() ? 0 : 6);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run(), testing::ExitedWithCode(0),
              // The child runs the test afresh, in a scratch folder of its own.
              std::string("^nvtest: cannot write debug file \"[^\"]*/debug\": ") +
                  regex_quoted(std::strerror(EFBIG)) + "\n$");
}

// Neither open waits: a FIFO that no one reads and a directory are refused
// at the open with the open's message and the system's reason.  A FIFO
// with a reader, such as standard error in a pipe, takes the lines.
TEST_F(LoggerTest, FifoWithoutReaderOrDirectoryIsRefusedAtTheOpen) {
  const std::string fifo = dir.file("fifo"), directory = dir.file("dir");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const struct {
    const char *label;
    std::string path;
    int err;
  } cases[] = {
      {"FIFO without a reader", fifo, ENXIO},
      {"directory", directory, EISDIR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    testing::internal::CaptureStderr();
    EXPECT_EQ(log_open(c.path.c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(debug_open(c.path.c_str()), -1);
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(unstamped(lines[0]), "can't open log file \"" + c.path + "\"");
    EXPECT_EQ(lines[1], errno_line(c.err, false));
    EXPECT_EQ(unstamped(lines[2]), "can't open debug file \"" + c.path + "\"");
    EXPECT_EQ(lines[3], errno_line(c.err, false));
    EXPECT_FALSE(log_isopen());
    EXPECT_FALSE(debug_isopen());
  }

  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(log_open(fifo.c_str(), nullptr, nullptr), 0);
  log_write("through the pipe");
  log_close();
  char got[256] = {};
  const ssize_t n = read(reader, got, sizeof got - 1);
  close(reader);
  ASSERT_GT(n, 0);
  EXPECT_EQ(unstamped(lines_of(got).at(0)), pid_text() + " through the pipe");
  EXPECT_FALSE(log_failed());
}

// ---- default names ---------------------------------------------------------

// Leaves the process no free file descriptor, so that every further open
// fails; nothing is then written outside the test's own files.
void use_up_descriptors() {
  const int lowest_free = open("/dev/null", O_RDONLY);
  if (lowest_free < 0) std::_Exit(3);
  close(lowest_free);
  const struct rlimit limit = {static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
  // A tool that runs the process, such as valgrind, may keep that limit to
  // itself; then every free descriptor is taken instead.
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
  if (errno != EMFILE) std::_Exit(4);
}

// Before any name is given, the log and the debug file are the built-in
// ones (by default /var/log/norvel/nv-log and /var/log/norvel/nv-debug).
// Each runs in a process started afresh, so that no earlier test has named
// the files; the opens fail for want of a descriptor, and their messages
// name the files they tried.
TEST(LoggerDefaultsDeathTest, FileNamesBeforeAnyIsGiven) {
  const std::string log_name = regex_quoted(NV_DEFAULT_LOG_FILE);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        use_up_descriptors();
        std::fprintf(stderr, "[%s]\n", log_getname());
        (void)log_open(nullptr, nullptr, nullptr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[" + log_name + "\\]\n.*can't open log file \"" + log_name + "\"\n");
  EXPECT_EXIT(
      {
        use_up_descriptors();
        debug_setlevel(D_CONFIG);
        debug_write(D_CONFIG, "trace");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "can't open debug file \"" + regex_quoted(NV_DEFAULT_DEBUG_FILE) + "\"\n");
}

// ---- the form of a command-line tool -------------------------------------

using LoggerDeathTest = LoggerTest;

// The form holds for the rest of the process, so it is tried in a child.
// Every line goes to standard error as "program: message", the system's
// error text on the same line; the log that
// was open is closed and no log is opened again.
TEST_F(LoggerDeathTest, ToolFormOnStandardErrorOnly) {
  const std::string log = dir.file("tool.log"), other = dir.file("other.log");
  const auto run = [&] {
    if (log_open(log.c_str(), nullptr, nullptr) != 0) std::_Exit(3);
    log_tostderr("nvlookup");
    if (log_isopen()) std::_Exit(4);
    log_write("2:5020/%d: not listed", 9);
    errno = ENOENT;
    log_write_errno("cannot open nodelist \"%s\"", "x");
    if (log_reopen(other.c_str(), nullptr, nullptr) != 0 || log_isopen()) std::_Exit(5);
    if (log_open(nullptr, nullptr, nullptr) != 0 || log_isopen()) std::_Exit(6);
    log_write("still here");
    std::_Exit(read_file(log).empty() && !file_exists(other) ? 0 : 7);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0),
              "^nvlookup: 2:5020/9: not listed\n"
              "nvlookup: cannot open nodelist \"x\": No such file or directory\n"
              "nvlookup: still here\n$");
}

// ---- assertions ------------------------------------------------------------

TEST_F(LoggerDeathTest, PreconditionsAbort) {
  struct Case {
    const char *function;
    void (*violate)(const std::string &dir);
  };
  const Case cases[] = {
      {"log_close", [](const std::string &) { log_close(); }},
      {"log_reopen", [](const std::string &) { (void)log_reopen(nullptr, nullptr, nullptr); }},
      {"debug_parsestring",
       [](const std::string &) {
         std::uint64_t mask = 0;
         (void)debug_parsestring(nullptr, &mask);
       }},
      {"debug_parsestring",
       [](const std::string &) {
         char text[] = "Config";
         (void)debug_parsestring(text, nullptr);
       }},
      {"debug_setfilename", [](const std::string &) { debug_setfilename(nullptr); }},
      {"debug_open",
       [](const std::string &dir) {
         if (debug_open((dir + "/debug").c_str()) == 0) (void)debug_open(nullptr);
       }},
      {"debug_close", [](const std::string &) { (void)debug_close(); }},
      {"log_tostderr", [](const std::string &) { log_tostderr(nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_DEATH(c.violate(dir.path()), std::string("assertion failed: file: norvel/logger, line: [0-9]+, "
                                                    "function: ") +
                                            c.function + "\n");
  }
}

}  // namespace
