#include "norvel/conf_read.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/logger.h"
#include "norvel/u_misc_testing.h"
#include "tests/testutil.h"

namespace {

using testutil::TempDir;
using Lines = std::vector<std::string>;

// Replaces every "{dir}" by the test's directory and every "{conf}" by the
// path of its top configuration file.
std::string replace_all(std::string text, const std::string &token, const std::string &with) {
  // The search goes on behind the inserted text, so a replacement that itself contains the token
  // cannot cause an endless loop.
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size()))
    text.replace(at, token.size(), with);
  return text;
}

// The directory is filled in first, so the configuration path, inserted afterwards, is not
// searched for placeholders again.
std::string expand(const std::string &text, const std::string &dir, const std::string &conf) {
  return replace_all(replace_all(text, "{dir}", dir), "{conf}", conf);
}

// A newline at the end of the text does not produce an empty last line, but a blank line in the
// middle gives an empty string.
Lines split_lines(const std::string &text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The traces print a missing part as (null). An empty expression shows as "" instead, and the
// tests rely on that difference.
const char *or_null(const char *text) { return text ? text : "(null)"; }

// The reader's trace of one logical line, as it stands before decoding.
std::string read_trace(int line, const char *key, const char *expression, const char *value) {
  return "conf_readconf: [" + std::to_string(line) + "] key \"" + or_null(key) + "\" expr \"" +
         or_null(expression) + "\" value \"" + or_null(value) + "\"";
}

// The trace of conf_proc(): what the reader handed over, decoded.
std::string proc_trace(const char *key, const char *expression, const char *value) {
  // Key and value must not be null here; a line that lacks either does not get as far as
  // conf_proc().
  return std::string("conf_proc: key \"") + key + "\" expr \"" + or_null(expression) + "\" value \"" +
         value + "\"";
}

// Each test logs into its own directory with the Config debug level on, and
// leaves the logger and the keyword table as it found them.
class ConfReadTest : public ::testing::Test {
 protected:
  // The log is opened first because setting the debug level writes a message to it. log_start_ is
  // taken last, so that this message is not counted among those of the test.
  void SetUp() override {
    ASSERT_EQ(log_open(log_path().c_str(), nullptr, nullptr), 0);
    debug_setfilename(debug_path().c_str());
    debug_setlevel(D_CONFIG);
    log_start_ = testutil::read_file(log_path()).size();
  }

  // The order matters: the level is reset while a log is open to take the message, then the debug
  // file is closed and renamed, and the log is closed last.
  void TearDown() override {
    conf_deinit();
    // A test that lost its log gets it back, so that resetting the level
    // writes there and not to standard error.
    if (!log_isopen()) (void)log_open(log_path().c_str(), nullptr, nullptr);
    debug_setlevel(0);
    if (debug_isopen()) (void)debug_close();
    debug_setfilename(NV_DEFAULT_DEBUG_FILE);  // not left inside the removed directory
    log_close();
  }

  // Some configurations in the tables name these files directly as {dir}/log and {dir}/debug, so
  // the names here and there have to agree.
  std::string log_path() const { return dir_.file("log"); }
  std::string debug_path() const { return dir_.file("debug"); }
  std::string conf_path() const { return dir_.file("conf"); }

  // Writes a configuration file (with its placeholders expanded) and
  // returns its path.
  std::string write_conf(const std::string &name, const std::string &text) const {
    // Only the text goes through expand(); the name is taken as it is, relative to the test's
    // directory.
    const std::string path = dir_.file(name);
    testutil::write_file(path, expand(text, dir_.path(), conf_path()));
    return path;
  }

  // The messages of a log file without their time stamp and pid; detail
  // lines (beginning with a tab) stay whole.
  static Lines messages_of(const std::string &text) {
    Lines messages;
    for (const std::string &line : split_lines(text)) {
      // The first "] " ends the prefix, so "Dec 24 00:00:00 [1] text" becomes "text", and brackets
      // later in a message are left alone. For an empty line, line[0] is the terminating null
      // character, so the test below stays within bounds.
      const std::size_t end = line.find("] ");
      messages.push_back(line[0] == '\t' || end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
  }

  // The messages logged since the test started.
  Lines log_messages() const { return messages_of(testutil::read_file(log_path()).substr(log_start_)); }

  // The configuration traces of a debug file: the reader's and conf_proc's.
  static Lines traces_of(const std::string &path) {
    Lines traces;
    for (const std::string &line : split_lines(testutil::read_file(path))) {
      // A line is taken once, from its prefix on, which drops the time stamp. The break keeps a
      // line that contains both prefixes from being added twice.
      for (const char *prefix : {"conf_readconf: ", "conf_proc: "}) {
        if (const std::size_t at = line.find(prefix); at != std::string::npos) {
          traces.push_back(line.substr(at));
          break;
        }
      }
    }
    return traces;
  }

  // Lets the tables be written without knowing the temporary directory, which differs from run to
  // run.
  Lines expanded(const Lines &lines) const {
    Lines result;
    for (const std::string &line : lines) result.push_back(expand(line, dir_.path(), conf_path()));
    return result;
  }

  TempDir dir_;
  // Size of the log in bytes when the current test or table row began; log_messages() skips
  // everything before it.
  std::size_t log_start_ = 0;
};

// One configuration, with its files, and what reading it must give.
struct ReadCase {
  // Describes the rule being tested and is shown when the row fails.
  const char *name;
  std::string conf;
  // Name and text of further files, written before the top file is read. Their placeholders are
  // expanded too, so they can refer to {conf}.
  std::vector<std::pair<std::string, std::string>> more_files;
  Lines traces;  // the reader's and conf_proc's, in order
  Lines log;
  // What conf_readconf() returns for the top file; a problem confined to an included file leaves
  // it 0.
  int result;
};

// Runs tables of ReadCase rows, each against fresh files and an empty keyword table, within one
// test.
class ConfReadCases : public ConfReadTest {
 protected:
  void run(const std::vector<ReadCase> &cases) {
    for (const ReadCase &c : cases) {
      SCOPED_TRACE(c.name);
      // Every case starts with fresh files and an empty table.
      if (debug_isopen()) (void)debug_close();
      // The debug file has to be closed before it is removed; otherwise later traces would go on
      // into the removed file and the new one would lack them.
      std::remove(debug_path().c_str());
      // A row may have changed the level with $debuglevel, so it is set again. This comes before
      // log_start_ is taken because a change of level is itself logged.
      debug_setlevel(D_CONFIG);
      log_start_ = testutil::read_file(log_path()).size();
      conf_deinit();
      for (const auto &[name, text] : c.more_files) write_conf(name, text);
      const std::string conf = write_conf("conf", c.conf);

      // The 0 marks a top file; KeywordTableSelfCheck shows what differs for an included one.
      EXPECT_EQ(conf_readconf(conf.c_str(), 0), c.result);
      EXPECT_EQ(traces_of(debug_path()), expanded(c.traces));
      // Both lists are compared in full and in order, so an additional message or trace fails the
      // row as well.
      EXPECT_EQ(log_messages(), expanded(c.log));
      // The reading counts a warning exactly when it reported a problem;
      // a change of the debug level is no problem.
      const bool reported = std::any_of(c.log.begin(), c.log.end(), [](const std::string &line) {
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the line begins with the text.
        return line.rfind("changing debug level", 0) != 0;
      });
      // Compared as a yes or no only: one ignored line can write several messages, so their number
      // need not equal the count of warnings.
      EXPECT_EQ(reported, conf_readconf_warnings() > 0) << conf_readconf_warnings();
    }
  }
};

TEST_F(ConfReadCases, LogicalLines) {
  const std::string long_line = "location " + std::string(591, 'x');
  run({
      {"blank and comment lines are skipped",
       "# top\n\n   \n\t# indented\n#location x\nlocation value # note\nlocation a#b\n",
       {},
       {read_trace(6, "location", nullptr, "value"), proc_trace("location", nullptr, "value"),
        read_trace(7, "location", nullptr, "a"), proc_trace("location", nullptr, "a")},
       {},
       0},
      {"only the last '#' is looked at",
       "location a\\#b\nlocation a#b # c\nlocation a # b \\# c\n",
       {},
       {read_trace(1, "location", nullptr, "a\\#b"), proc_trace("location", nullptr, "a#b"),
        read_trace(2, "location", nullptr, "a#b"), proc_trace("location", nullptr, "a#b"),
        read_trace(3, "location", nullptr, "a # b \\# c"), proc_trace("location", nullptr, "a # b # c")},
       {},
       0},
      {"continued lines join without a separator",
       "location one \\\ntwo\nlocation one\\\n   two\nlocation x\\\\\nphone 1\n",
       {},
       {read_trace(2, "location", nullptr, "one two"), proc_trace("location", nullptr, "one two"),
        read_trace(4, "location", nullptr, "onetwo"), proc_trace("location", nullptr, "onetwo"),
        read_trace(5, "location", nullptr, "x\\\\"), proc_trace("location", nullptr, "x\\"),
        read_trace(6, "phone", nullptr, "1"), proc_trace("phone", nullptr, "1")},
       {},
       0},
      {"a lone backslash and a backslash before a comment continue",
       "\\\nlocation a\\ # note\nb\n",
       {},
       {read_trace(3, "location", nullptr, "ab"), proc_trace("location", nullptr, "ab")},
       {},
       0},
      {"a comment line ends a continued line",
       "location a \\\n# note\nphone 1\n",
       {},
       {read_trace(2, "location", nullptr, "a"), proc_trace("location", nullptr, "a"),
        read_trace(3, "phone", nullptr, "1"), proc_trace("phone", nullptr, "1")},
       {"warning: appending empty or comment line 2 of config \"{conf}\""},
       0},
      {"a blank line ends a continued line and an open block",
       "$ifexp (x)\nlocation a \\\n\nphone 1\n",
       {},
       {read_trace(1, "$ifexp", "x", nullptr), read_trace(3, "location", nullptr, "a"),
        proc_trace("location", nullptr, "a"), read_trace(4, "phone", nullptr, "1"),
        proc_trace("phone", nullptr, "1")},
       {"warning: automatically close expression at empty line 3 of config \"{conf}\"",
        "warning: appending empty or comment line 3 of config \"{conf}\""},
       0},
      {"a fatal line gathered up to a blank line ends the read",
       "$ifexp x \\\n\nlocation a\n",
       {},
       {read_trace(2, "$ifexp", nullptr, "x")},
       {"warning: appending empty or comment line 2 of config \"{conf}\"", "incorrect usage of `$ifexp' directive",
        "fatal error in config \"{conf}\" in line 2"},
       1},
      {"a continued last line is dropped, with a warning", "location a\nphone 1 \\\n", {},
       {read_trace(1, "location", nullptr, "a"), proc_trace("location", nullptr, "a")},
       {"warning: config \"{conf}\" ends in line 2, continued by a backslash: the line is ignored"},
       0},
      {"a long line is read in pieces of 512 characters",
       long_line + "\nphone 1\n",
       {},
       {read_trace(1, "location", nullptr, std::string(503, 'x').c_str()),
        proc_trace("location", nullptr, std::string(503, 'x').c_str()),
        read_trace(2, std::string(88, 'x').c_str(), nullptr, nullptr), read_trace(3, "phone", nullptr, "1"),
        proc_trace("phone", nullptr, "1")},
       {"incorrect config string", "ignore line 2 in config \"{conf}\""},
       0},
      {"a keyword line accepted with a warning", "options Hydra Bogus\n", {},
       {read_trace(1, "options", nullptr, "Hydra Bogus"), proc_trace("options", nullptr, "Hydra Bogus")},
       {"unknown option \"Bogus\"", "warning in config \"{conf}\" line 1"}, 0},
      {"an empty file", "", {}, {}, {}, 0},
  });
}

TEST_F(ConfReadCases, SplitsKeyExpressionAndValue) {
  run({
      {"nested and escaped parentheses",
       "location (a (b) c) v\nlocation (a\\) b) v\nlocation (  x  )v\nlocation () v\n",
       {},
       {read_trace(1, "location", "a (b) c", "v"), proc_trace("location", "a (b) c", "v"),
        read_trace(2, "location", "a\\) b", "v"), proc_trace("location", "a) b", "v"),
        read_trace(3, "location", "x", "v"), proc_trace("location", "x", "v"),
        read_trace(4, "location", "", "v"), proc_trace("location", "", "v")},
       {},
       0},
      {"a value beginning with a parenthesis",
       "phone \\(123) 456\nphone (123) 456\n",
       {},
       {read_trace(1, "phone", nullptr, "\\(123) 456"), proc_trace("phone", nullptr, "(123) 456"),
        read_trace(2, "phone", "123", "456"), proc_trace("phone", "123", "456")},
       {},
       0},
      {"escapes in value and expression, not in the key",
       "phone (\\x41\\102) \\101\\x42\\q\\4\\0\\xg.\nlocation\\x41 v\n",
       {},
       {read_trace(1, "phone", "\\x41\\102", "\\101\\x42\\q\\4\\0\\xg."), proc_trace("phone", "AB", "ABq4."),
        read_trace(2, "location\\x41", nullptr, "v"), proc_trace("location\\x41", nullptr, "v")},
       {"unknown keyword \"location\\x41\"", "ignore line 2 in config \"{conf}\""},
       0},
      {"a key needs white space before its expression",
       "location(x) y\n",
       {},
       {read_trace(1, "location(x)", nullptr, "y"), proc_trace("location(x)", nullptr, "y")},
       {"unknown keyword \"location(x)\"", "ignore line 1 in config \"{conf}\""},
       0},
      {"lines without a value or with an open expression",
       "location (a b\nlocation\nlocation (x)\nlocation \\\n\n",
       {},
       {read_trace(1, nullptr, nullptr, nullptr), read_trace(2, "location", nullptr, nullptr),
        read_trace(3, "location", "x", nullptr), read_trace(5, "location", nullptr, nullptr)},
       {"incorrect config string", "ignore line 1 in config \"{conf}\"", "incorrect config string",
        "ignore line 2 in config \"{conf}\"", "incorrect config string",
        "ignore line 3 in config \"{conf}\"", "warning: appending empty or comment line 5 of config \"{conf}\"",
        "incorrect config string", "ignore line 5 in config \"{conf}\""},
       0},
  });
}

TEST_F(ConfReadCases, ExpressionBlocks) {
  run({
      {"a block gives its expression to its lines",
       "$ifexp (x)\nlocation a\n$endif\nlocation b\n",
       {},
       {read_trace(1, "$ifexp", "x", nullptr), read_trace(2, "location", nullptr, "a"),
        proc_trace("location", "x", "a"), read_trace(3, "$endif", nullptr, nullptr),
        read_trace(4, "location", nullptr, "b"), proc_trace("location", nullptr, "b")},
       {},
       0},
      {"directive names ignore case; a block without expression",
       "$IfExp\nlocation a\n$ENDIF\n",
       {},
       {read_trace(1, "$IfExp", nullptr, nullptr), read_trace(2, "location", nullptr, "a"),
        proc_trace("location", nullptr, "a"), read_trace(3, "$ENDIF", nullptr, nullptr)},
       {},
       0},
      {"a comment line closes the block",
       "$ifexp (x)\nlocation a\n# note\nlocation b\n$endif\n",
       {},
       {read_trace(1, "$ifexp", "x", nullptr), read_trace(2, "location", nullptr, "a"),
        proc_trace("location", "x", "a"), read_trace(4, "location", nullptr, "b"),
        proc_trace("location", nullptr, "b"), read_trace(5, "$endif", nullptr, nullptr)},
       {"warning: automatically close expression at empty line 3 of config \"{conf}\"", "incorrect usage of `$endif' directive",
        "ignore line 5 in config \"{conf}\""},
       0},
      {"a blank last line closes the block", "$ifexp (x)\nlocation a\n\n", {},
       {read_trace(1, "$ifexp", "x", nullptr), read_trace(2, "location", nullptr, "a"),
        proc_trace("location", "x", "a")},
       {"warning: automatically close expression at empty line 3 of config \"{conf}\""}, 0},
      {"no expressions inside a block",
       "$ifexp (x)\nlocation (y) a\nlocation () b\nlocation c\n$endif\n",
       {},
       {read_trace(1, "$ifexp", "x", nullptr), read_trace(2, "location", "y", "a"),
        read_trace(3, "location", "", "b"), read_trace(4, "location", nullptr, "c"),
        proc_trace("location", "x", "c"), read_trace(5, "$endif", nullptr, nullptr)},
       {"can't use expressions inside $ifexpr block", "ignore line 2 in config \"{conf}\"",
        "can't use expressions inside $ifexpr block", "ignore line 3 in config \"{conf}\""},
       0},
      {"an unterminated block", "$ifexp (x)\nlocation a\n", {},
       {read_trace(1, "$ifexp", "x", nullptr), read_trace(2, "location", nullptr, "a"),
        proc_trace("location", "x", "a")},
       {"unterminated directive `#ifexp' begun in line 1 of config \"{conf}\""}, 1},
      {"$ifexp with a value is fatal", "$ifexp (x) v\nlocation a\n", {},
       {read_trace(1, "$ifexp", "x", "v")},
       {"incorrect usage of `$ifexp' directive", "fatal error in config \"{conf}\" in line 1"}, 1},
      {"$ifexp inside a block is fatal",
       "$ifexp (x)\n$ifexp (y)\nlocation a\n",
       {},
       {read_trace(1, "$ifexp", "x", nullptr), read_trace(2, "$ifexp", "y", nullptr)},
       {"incorrect usage of `$ifexp' directive", "fatal error in config \"{conf}\" in line 2",
        "unterminated directive `#ifexp' begun in line 1 of config \"{conf}\""},
       1},
      {"misused $endif",
       "$endif\n$ifexp\n$endif v\n$endif (y)\n$endif\n",
       {},
       {read_trace(1, "$endif", nullptr, nullptr), read_trace(2, "$ifexp", nullptr, nullptr),
        read_trace(3, "$endif", nullptr, "v"), read_trace(4, "$endif", "y", nullptr),
        read_trace(5, "$endif", nullptr, nullptr)},
       {"incorrect usage of `$endif' directive", "ignore line 1 in config \"{conf}\"",
        "incorrect usage of `$endif' directive", "ignore line 3 in config \"{conf}\"",
        "incorrect usage of `$endif' directive", "ignore line 4 in config \"{conf}\""},
       0},
      {"a block belongs to its file",
       "$ifexp (x)\n$include {dir}/inc\nlocation a\n$endif\n",
       {{"inc", "location i\n"}},
       {read_trace(1, "$ifexp", "x", nullptr), read_trace(2, "$include", nullptr, "{dir}/inc"),
        "conf_readconf: process include file \"{dir}/inc\"", read_trace(1, "location", nullptr, "i"),
        proc_trace("location", nullptr, "i"), read_trace(3, "location", nullptr, "a"),
        proc_trace("location", "x", "a"), read_trace(4, "$endif", nullptr, nullptr)},
       {},
       0},
  });
}

// Directive names are matched in any case, and messages repeat them as they were written. An
// unknown or misused directive here costs only its own line, and reading goes on with result 0.
TEST_F(ConfReadCases, Directives) {
  // The new mask replaces the old one. "Config Info" gives 0x1 + 0x20 = 0x21 and tracing goes on,
  // but "Info bogus" leaves just 0x20: the Config bit is gone, so the location line after it
  // leaves no trace although it is read. $debuglevel without a value, or with an expression,
  // writes no message of its own, only the one about the ignored line.
  run({
      {"unknown directives",
       "$foo bar\n$\n",
       {},
       {read_trace(1, "$foo", nullptr, "bar"), read_trace(2, "$", nullptr, nullptr)},
       {"unknown directive `$foo'", "ignore line 1 in config \"{conf}\"", "unknown directive `$'",
        "ignore line 2 in config \"{conf}\""},
       0},
      {"directives that need a value and no expression",
       "$include\n$INCLUDE (x) f\n$logfile\n$logfile (x) f\n$debugfile\n$debugfile (x) f\n",
       {},
       {read_trace(1, "$include", nullptr, nullptr), read_trace(2, "$INCLUDE", "x", "f"),
        read_trace(3, "$logfile", nullptr, nullptr), read_trace(4, "$logfile", "x", "f"),
        read_trace(5, "$debugfile", nullptr, nullptr), read_trace(6, "$debugfile", "x", "f")},
       {"incorrect usage of `$include' directive", "ignore line 1 in config \"{conf}\"",
        "incorrect usage of `$INCLUDE' directive", "ignore line 2 in config \"{conf}\"",
        "incorrect usage of `$logfile' directive", "ignore line 3 in config \"{conf}\"",
        "incorrect usage of `$logfile' directive", "ignore line 4 in config \"{conf}\"",
        "incorrect usage of `$debugfile' directive", "ignore line 5 in config \"{conf}\"",
        "incorrect usage of `$debugfile' directive", "ignore line 6 in config \"{conf}\""},
       0},
      {"$debuglevel without a value or with an expression is only ignored",
       "$debuglevel\n$debuglevel (x) Info\n",
       {},
       {read_trace(1, "$debuglevel", nullptr, nullptr), read_trace(2, "$debuglevel", "x", "Info")},
       {"ignore line 1 in config \"{conf}\"", "ignore line 2 in config \"{conf}\""},
       0},
      {"$debuglevel sets the parsed mask",
       "$DebugLevel Config Info\nlocation a\n",
       {},
       {read_trace(1, "$DebugLevel", nullptr, "Config Info"), read_trace(2, "location", nullptr, "a"),
        proc_trace("location", nullptr, "a")},
       {"changing debug level from 0x0000001 to 0x0000021"},
       0},
      {"$debuglevel with an unknown name still applies the mask",
       "$debuglevel Info bogus\nlocation a\n",
       {},
       {read_trace(1, "$debuglevel", nullptr, "Info bogus")},
       {"unknown debug level \"bogus\"", "changing debug level from 0x0000001 to 0x0000020",
        "warning in config \"{conf}\" line 1"},
       0},
  });
}

TEST_F(ConfReadCases, IncludedFiles) {
  run({
      {"a missing included file",
       "$include {dir}/none\nlocation b\n",
       {},
       {read_trace(1, "$include", nullptr, "{dir}/none"), "conf_readconf: process include file \"{dir}/none\"",
        read_trace(2, "location", nullptr, "b"), proc_trace("location", nullptr, "b")},
       {"can't open config file \"{dir}/none\"", "\tmessage: \"No such file or directory\" : errno = 2",
        "ignore line 1 in config \"{conf}\""},
       0},
      {"a fatal line stops only its own file",
       "$include {dir}/inc\nlocation b\n",
       {{"inc", "location i\n$ifexp v\nlocation j\n"}},
       {read_trace(1, "$include", nullptr, "{dir}/inc"), "conf_readconf: process include file \"{dir}/inc\"",
        read_trace(1, "location", nullptr, "i"), proc_trace("location", nullptr, "i"),
        read_trace(2, "$ifexp", nullptr, "v"), read_trace(2, "location", nullptr, "b"),
        proc_trace("location", nullptr, "b")},
       {"incorrect usage of `$ifexp' directive", "fatal error in config \"{dir}/inc\" in line 2",
        "ignore line 1 in config \"{conf}\""},
       0},
      {"an included directory is reported, not read as empty",
       "$include {dir}\nlocation b\n",
       {},
       {read_trace(1, "$include", nullptr, "{dir}"), "conf_readconf: process include file \"{dir}\"",
        read_trace(2, "location", nullptr, "b"), proc_trace("location", nullptr, "b")},
       {"can't read config file \"{dir}\"", "\tmessage: \"Is a directory\" : errno = 21",
        "ignore line 1 in config \"{conf}\""},
       0},
      {"a file that includes itself is refused",
       "$include {conf}\nlocation b\n",
       {},
       {read_trace(1, "$include", nullptr, "{conf}"), "conf_readconf: process include file \"{conf}\"",
        read_trace(2, "location", nullptr, "b"), proc_trace("location", nullptr, "b")},
       {"config file \"{conf}\" is already being read", "ignore line 1 in config \"{conf}\""},
       0},
      {"a file being read is known by what it is, not by its name",
       "location a\n$include {dir}/inc\nlocation c\n",
       {{"inc", "location i\n$include {dir}/./conf\nlocation j\n"}},
       {read_trace(1, "location", nullptr, "a"), proc_trace("location", nullptr, "a"),
        read_trace(2, "$include", nullptr, "{dir}/inc"), "conf_readconf: process include file \"{dir}/inc\"",
        read_trace(1, "location", nullptr, "i"), proc_trace("location", nullptr, "i"),
        read_trace(2, "$include", nullptr, "{dir}/./conf"),
        "conf_readconf: process include file \"{dir}/./conf\"",
        read_trace(3, "location", nullptr, "j"), proc_trace("location", nullptr, "j"),
        read_trace(3, "location", nullptr, "c"), proc_trace("location", nullptr, "c")},
       {"config file \"{dir}/./conf\" is already being read", "ignore line 2 in config \"{dir}/inc\""},
       0},
      {"a file included twice, one after the other, is read twice",
       "$include {dir}/inc\n$include {dir}/inc\n",
       {{"inc", "location i\n"}},
       {read_trace(1, "$include", nullptr, "{dir}/inc"), "conf_readconf: process include file \"{dir}/inc\"",
        read_trace(1, "location", nullptr, "i"), proc_trace("location", nullptr, "i"),
        read_trace(2, "$include", nullptr, "{dir}/inc"), "conf_readconf: process include file \"{dir}/inc\"",
        read_trace(1, "location", nullptr, "i"), proc_trace("location", nullptr, "i")},
       {},
       0},
      {"an unterminated block of an included file",
       "$include {dir}/inc\n",
       {{"inc", "$ifexp (x)\nlocation i\n"}},
       {read_trace(1, "$include", nullptr, "{dir}/inc"), "conf_readconf: process include file \"{dir}/inc\"",
        read_trace(1, "$ifexp", "x", nullptr), read_trace(2, "location", nullptr, "i"),
        proc_trace("location", "x", "i")},
       {"unterminated directive `#ifexp' begun in line 1 of config \"{dir}/inc\"",
        "ignore line 1 in config \"{conf}\""},
       0},
  });
}

// While it lives, no file of the process grows past 1 MiB: a write beyond
// fails instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    // The limit is kept whole so that the destructor can put back exactly what was there.
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    // Only the soft limit is lowered. Lowering the hard one could not be undone by an unprivileged
    // process.
    limit.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &limit);
    // The default action of this signal ends the process. While it is ignored, a write past the
    // limit returns an error instead.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    // The limit goes back before the handler, so at no point is the low limit in force together
    // with the signal's default action.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }
  // A copy would restore the limit when it is destroyed, possibly while the original is still
  // meant to hold it down.
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

// A file that the log or the debug file writes to is never read, and no
// file being read becomes the log or the debug file: the reader would read
// its own messages and write more of them without end.  (The size limit
// makes a reader that did so stop, and fail here, at 1 MiB.)
TEST_F(ConfReadCases, NoFileIsReadWhileTheLogWritesIt) {
  const FileSizeLimit limit;
  run({
      {"a log moved onto the file being read",
       "$logfile {conf}\nlocation\n",
       {},
       {read_trace(1, "$logfile", nullptr, "{conf}"), read_trace(2, "location", nullptr, nullptr)},
       {"log file \"{conf}\" is a config file being read", "ignore line 1 in config \"{conf}\"",
        "incorrect config string", "ignore line 2 in config \"{conf}\""},
       0},
      {"a log moved onto the file that includes this one",
       "$include {dir}/inc\n",
       {{"inc", "$logfile {conf}\nlocation\n"}},
       {read_trace(1, "$include", nullptr, "{dir}/inc"), "conf_readconf: process include file \"{dir}/inc\"",
        read_trace(1, "$logfile", nullptr, "{conf}"), read_trace(2, "location", nullptr, nullptr)},
       {"log file \"{conf}\" is a config file being read", "ignore line 1 in config \"{dir}/inc\"",
        "incorrect config string", "ignore line 2 in config \"{dir}/inc\""},
       0},
      {"a debug file named after the file being read",
       "$debugfile {conf}\nlocation a\n",
       {},
       {read_trace(1, "$debugfile", nullptr, "{conf}"), read_trace(2, "location", nullptr, "a"),
        proc_trace("location", nullptr, "a")},
       {"debug file \"{conf}\" is a config file being read", "ignore line 1 in config \"{conf}\""},
       0},
      {"the log included",
       "location\n$include {dir}/log\n",
       {},
       {read_trace(1, "location", nullptr, nullptr), read_trace(2, "$include", nullptr, "{dir}/log"),
        "conf_readconf: process include file \"{dir}/log\""},
       {"incorrect config string", "ignore line 1 in config \"{conf}\"",
        "config file \"{dir}/log\" is the log or the debug file", "ignore line 2 in config \"{conf}\""},
       0},
      {"the open debug file included",
       "$include {dir}/debug\n",
       {},
       {read_trace(1, "$include", nullptr, "{dir}/debug"), "conf_readconf: process include file \"{dir}/debug\""},
       {"config file \"{dir}/debug\" is the log or the debug file", "ignore line 1 in config \"{conf}\""},
       0},
      // Debugging is off when the file is included; the file itself would
      // turn it on, and the debug file would open onto it.
      {"a debug file included that is only named",
       "$debuglevel nosuch\n$debugfile {dir}/later\n$include {dir}/later\n",
       {{"later", "$debuglevel Config\nlocation x\n"}},
       {read_trace(1, "$debuglevel", nullptr, "nosuch")},
       {"unknown debug level \"nosuch\"", "changing debug level from 0x0000001 to 0x0000000",
        "warning in config \"{conf}\" line 1", "config file \"{dir}/later\" is the log or the debug file",
        "ignore line 3 in config \"{conf}\""},
       0},
  });
}

// Files nest up to level 10; the $include of a file at level 10 is refused.
TEST_F(ConfReadTest, IncludeLevels) {
  const auto name = [](int level) { return std::string("f").append(std::to_string(level)); };
  // f11 exists as well, so the $include in f10 can only fail for its level and not for a missing
  // file.
  for (int level = 0; level <= 11; ++level) {
    write_conf(name(level), "location " + name(level) + "\n$include {dir}/" + name(level + 1) + "\n");
  }
  // The refusal is a warning in f10, and neither f10 nor the files above it fail because of it.
  ASSERT_EQ(conf_readconf(dir_.file("f0").c_str(), 0), 0);

  Lines locations;
  bool too_deep = false;
  for (const std::string &trace : traces_of(debug_path())) {
    // A trace of f11's location line would show that one level too many had been read.
    if (trace.rfind("conf_proc: key \"location\"", 0) == 0) locations.push_back(trace);
    if (trace == "conf_readconf: too deep include") too_deep = true;
  }
  Lines expected;
  // Levels 0 to 10 make eleven files, each handing over its location line before it includes the
  // next.
  for (int level = 0; level <= 10; ++level) {
    expected.push_back(proc_trace("location", nullptr, name(level).c_str()));
  }
  EXPECT_EQ(locations, expected);
  EXPECT_TRUE(too_deep);

  // The refused line is the only one ignored: every file is read to its end.
  EXPECT_EQ(log_messages(), expanded({"including level too deep", "ignore line 2 in config \"{dir}/f10\""}));
}

// What the allocator was asked for while counted_realloc() is installed.
std::size_t requested_bytes = 0;

// Adds up every size asked for, not the memory in use, so repeated copying shows even if each old
// block is released at once. The work itself goes to std::realloc.
void *counted_realloc(void *mem, std::size_t size) {
  requested_bytes += size;
  return std::realloc(mem, size);
}

// A logical line gathered from many continued lines grows geometrically:
// reading one of 1 MB asks for a few times its size in all, not for a new
// copy of the whole pending text with every piece (about 1 GB here).
TEST_F(ConfReadTest, LongContinuedLineIsGatheredInLinearSpace) {
  // Turns tracing off, so that the value of about a million characters is not written to the debug
  // file.
  debug_setlevel(0);
  constexpr std::size_t kPieces = 2048;
  // 510 characters, a backslash and a newline make 512, the size of one read, so no piece is
  // split.
  const std::string piece(510, 'x');  // with its backslash and newline, a whole read
  std::string text = "location \\\n";
  for (std::size_t i = 0; i < kPieces; ++i) text += piece + "\\\n";
  text += "end\n";
  const std::string conf = write_conf("conf", text);

  requested_bytes = 0;
  // Installed just for the one call and put back before the first check, so a failing ASSERT
  // cannot leave the counter in place for other tests.
  const mem_reallocator previous = mem_set_reallocator(counted_realloc);
  const int result = conf_readconf(conf.c_str(), 0);
  mem_set_reallocator(previous);

  EXPECT_EQ(result, 0);
  const char *value = conf_get_string(CF_LOCATION);
  ASSERT_NE(value, nullptr);
  // 2048 pieces of 510 characters plus the 3 of "end" make 1,044,483. The backslashes and newlines
  // are not part of the value.
  const std::size_t length = kPieces * piece.size() + 3;
  EXPECT_EQ(std::strlen(value), length);
  // The bound is about 16.7 million bytes. It leaves ample room for doubling a buffer and for
  // later copies of the value, yet lies far below the sum of 510, 1020, 1530 and so on up to the
  // full length.
  EXPECT_LT(requested_bytes, 16 * length);
}

// The reader's first and last trace lines carry its path and its result.
TEST_F(ConfReadTest, ResultsAndTheirTraces) {
  struct Case {
    const char *conf;
    int result;
  };
  // The two failures arise differently: "$ifexp" alone opens a valid block that is never closed,
  // while "$ifexp x" has a value and is fatal at once.
  for (const Case &c : {Case{"location a\n", 0}, Case{"$ifexp\n", 1}, Case{"$ifexp x\nlocation a\n", 1}}) {
    SCOPED_TRACE(c.conf);
    if (debug_isopen()) (void)debug_close();
    // The file is removed for each case, so that exactly one start and one exit line can be found.
    std::remove(debug_path().c_str());
    const std::string conf = write_conf("conf", c.conf);
    EXPECT_EQ(conf_readconf(conf.c_str(), 0), c.result);
    Lines traces;
    for (const std::string &line : split_lines(testutil::read_file(debug_path()))) {
      if (const std::size_t at = line.find("readconfig: "); at != std::string::npos) traces.push_back(line.substr(at));
    }
    EXPECT_EQ(traces, (Lines{"readconfig: start reading config \"" + conf + "\"",
                             "readconfig: exit with maxrc = " + std::to_string(c.result)}));
  }
}

TEST_F(ConfReadTest, UnopenableFile) {
  const std::string missing = dir_.file("none");
  // 2 means that the file could not be opened; one that opens but fails while being read gives 1.
  EXPECT_EQ(conf_readconf(missing.c_str(), 0), 2);
  EXPECT_EQ(log_messages(), (Lines{"can't open config file \"" + missing + "\"",
                                   "\tmessage: \"No such file or directory\" : errno = 2"}));
  // The start line is written only after the file has been opened, so a failed opening leaves
  // neither of the two reader lines.
  EXPECT_EQ(testutil::read_file(debug_path()).find("readconfig:"), std::string::npos);

  // A name that holds control bytes reaches the log escaped, so that it
  // can forge no line of its own.
  const std::string forged = dir_.file("none\nDec 24 00:00:00 [1] \x1b[2J");
  EXPECT_EQ(conf_readconf(forged.c_str(), 0), 2);
  const Lines messages = log_messages();
  // Both attempts are in the same log, with two messages each. An unescaped newline would have
  // split the third message and raised the count.
  ASSERT_EQ(messages.size(), 4u);
  // The newline appears as the four characters \x0a and the escape byte as \x1b, so the name stays
  // on one log line.
  EXPECT_EQ(messages[2], "can't open config file \"" + dir_.file("none\\x0aDec 24 00:00:00 [1] \\x1b[2J") + "\"");
}

// A file that opens but cannot be read is a failure, not an empty file.
TEST_F(ConfReadTest, UnreadableFile) {
  // A directory can be opened for reading, but the first read fails, which gives 1 instead of the
  // 2 for a failed opening.
  EXPECT_EQ(conf_readconf(dir_.path().c_str(), 0), 1);
  EXPECT_EQ(log_messages(), (Lines{"can't read config file \"" + dir_.path() + "\"",
                                   "\tmessage: \"Is a directory\" : errno = 21"}));
  Lines traces;
  for (const std::string &line : split_lines(testutil::read_file(debug_path()))) {
    if (const std::size_t at = line.find("readconfig: "); at != std::string::npos) traces.push_back(line.substr(at));
  }
  // The start line shows that the opening succeeded, and the exit line is written on this failing
  // path as well.
  EXPECT_EQ(traces, (Lines{"readconfig: start reading config \"" + dir_.path() + "\"",
                           "readconfig: exit with maxrc = 1"}));
}

// A row that does not carry its own position stops the reader before it
// opens anything.
TEST_F(ConfReadTest, KeywordTableSelfCheck) {
  const std::string conf = write_conf("conf", "location a\n");
  // A reference into the live table, which all tests share. The index is therefore saved and put
  // back.
  auto &row = conf_table[5];
  const auto saved = row.index;
  row.index = 7;
  const int result = conf_readconf(conf.c_str(), 0);
  // An included file is not checked again.
  const int included = conf_readconf(conf.c_str(), 1);
  // Restored before any check, so that a failure below cannot leave the broken row to later tests.
  row.index = saved;

  // -1 differs from the results for unreadable files and bad lines: here the fault is in the
  // program's own table.
  EXPECT_EQ(result, -1);
  // With 1 as second argument the same file is read normally although the row is still wrong, so
  // the check belongs to the top call alone.
  EXPECT_EQ(included, 0);
  EXPECT_EQ(log_messages(), (Lines{"invalid config table: found 7 instead of 5"}));
  // Once the row is right again the reader works, so an earlier refusal is not remembered.
  EXPECT_EQ(conf_readconf(conf.c_str(), 0), 0);
}

TEST_F(ConfReadTest, LogfileMovesTheLog) {
  const std::string other = dir_.file("other");
  // The bare location line is wrong on purpose: it makes the reader write messages after the log
  // has moved.
  const std::string conf = write_conf("conf", "$logfile {dir}/other\nlocation\n");
  EXPECT_EQ(conf_readconf(conf.c_str(), 0), 0);
  // The old log receives nothing more, not even a note about the move.
  EXPECT_EQ(log_messages(), Lines{});
  EXPECT_EQ(messages_of(testutil::read_file(other)),
            (Lines{"incorrect config string", "ignore line 2 in config \"" + conf + "\""}));
}

TEST_F(ConfReadTest, LogfileThatCannotBeOpenedIsFatal) {
  const std::string conf = write_conf("conf", "$logfile {dir}/no/such/log\nlocation a\n");
  // The messages have to be caught here because no log is left to take them.
  testing::internal::CaptureStderr();
  const int result = conf_readconf(conf.c_str(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  // The old log is not kept as a fallback; TearDown() opens one again for this reason.
  EXPECT_FALSE(log_isopen());
  // Without a log every line goes to standard error after its time stamp.
  Lines messages;
  // The time stamp, as in "Dec 24 00:00:00 ", is 16 characters long. The detail line starts with a
  // tab and has none.
  for (const std::string &line : split_lines(err)) messages.push_back(line[0] == '\t' ? line : line.substr(16));
  EXPECT_EQ(messages, (Lines{"can't open log file \"" + dir_.file("no/such/log") + "\"",
                             "\tmessage: \"No such file or directory\" : errno = 2",
                             "can't continue without logging",
                             "fatal error in config \"" + conf + "\" in line 1"}));
  EXPECT_EQ(traces_of(debug_path()), (Lines{read_trace(1, "$logfile", nullptr, dir_.file("no/such/log").c_str())}));
}

TEST_F(ConfReadTest, DebugfileSwitchesTheDebugFile) {
  const std::string second = dir_.file("second");
  const std::string conf = write_conf("conf", "location a\n$debugfile {dir}/second\nlocation b\n");
  EXPECT_EQ(conf_readconf(conf.c_str(), 0), 0);
  const std::string first_text = testutil::read_file(debug_path());
  // The $debugfile line is traced before it takes effect, so it is the last one in the old file,
  // and the next line goes to the new one.
  EXPECT_EQ(traces_of(debug_path()),
            (Lines{read_trace(1, "location", nullptr, "a"), proc_trace("location", nullptr, "a"),
                   read_trace(2, "$debugfile", nullptr, second.c_str())}));
  // The old file is closed with its own end note and the new one begins with a start note, so each
  // is complete in itself.
  EXPECT_NE(first_text.find(" Closing Norvel debug file at "), std::string::npos);
  EXPECT_EQ(traces_of(second), (Lines{read_trace(3, "location", nullptr, "b"), proc_trace("location", nullptr, "b")}));
  EXPECT_NE(testutil::read_file(second).find(" Starting norvel version "), std::string::npos);
}

// A password line's password reaches the store as the line holds it, and
// never the debug file: the traces show the address and a mask.
TEST_F(ConfReadTest, PasswordLines) {
  // The quoted, escaped and block forms reach the password by different ways through the reader.
  // The raw trace is written before decoding, so it needs the mask as much as the decoded one
  // does.
  const std::string conf = write_conf("conf",
                                      "password 2:5020/1 s3cr3t\n"
                                      "password \"2:5020/2\" \"tw0 w0rds\"\n"
                                      "password 2:5020/3 n\\#ce\n"
                                      "password 2:5020/4 \"c0t#0ff\"\n"
                                      "password 2:5020/5 \\\"qu0ted w0rds\\\"\n"
                                      "$ifexp (x)\npassword 2:5020/6@fidonet bl0ck\n");
  // The result is 1 only because the $ifexp at the end is never closed; the password inside it is
  // stored all the same.
  EXPECT_EQ(conf_readconf(conf.c_str(), 0), 1);

  Lines stored;
  for (const cval_entry *entry = conf_table[CF_PASSWORD].values; entry; entry = entry->next) {
    stored.push_back(entry->value.password.password);
  }
  // A '#' between quotes is no protection; an escaped quote still groups.
  EXPECT_EQ(stored, (Lines{"s3cr3t", "tw0 w0rds", "n#ce", "c0t", "qu0ted w0rds", "bl0ck"}));

  const std::string debug = testutil::read_file(debug_path());
  // Both n#ce and n\#ce are looked for, since the raw trace would show the escaped form. The
  // two-word passwords are searched word by word, to catch a mask that covers only one of them.
  for (const char *secret : {"s3cr3t", "tw0", "w0rds", "n#ce", "n\\#ce", "c0t", "qu0ted", "bl0ck"}) {
    EXPECT_EQ(debug.find(secret), std::string::npos) << secret;
  }
  Lines reader_traces;
  for (const std::string &trace : traces_of(debug_path())) {
    if (trace.rfind("conf_readconf: ", 0) == 0) reader_traces.push_back(trace);
  }
  EXPECT_EQ(reader_traces, (Lines{read_trace(1, "password", nullptr, "2:5020/1 ********"),
                                  read_trace(2, "password", nullptr, "2:5020/2 ********"),
                                  read_trace(3, "password", nullptr, "2:5020/3 ********"),
                                  read_trace(4, "password", nullptr, "2:5020/4 ********"),
                                  read_trace(5, "password", nullptr, "2:5020/5 ********"),
                                  read_trace(6, "$ifexp", "x", nullptr),
                                  read_trace(7, "password", nullptr, "2:5020/6@fidonet ********")}));
}

// ---- escapes ---------------------------------------------------------------

TEST(StringUnescapeChar, DecodesOneSequence) {
  struct Case {
    const char *text;  // what follows the backslash
    // The byte as a number from 1 to 255, or -1 when the sequence yields no character. The type is
    // int so that byte 255 stays distinct from -1.
    int result;
    // How far the cursor moves. It moves past a sequence even when that gives -1, so a caller can
    // simply go on from there.
    std::size_t consumed;
  };
  // Octal takes up to three digits and must begin with 0 to 3, so "12x" is 10 after two
  // characters, while 4 and 9 stand for themselves. Hex takes at most two digits after the x:
  // "x123" is 0x12 with the 3 left over. A value of zero gives -1 because a null would end the
  // text. In "xg" the g is consumed along with the x. A byte above 127 gives -1 too, and at the
  // end of the text the cursor stays put.
  const Case cases[] = {
      {"\\z", '\\', 1}, {"a", 7, 1},      {"b", 8, 1},        {"f", 12, 1},      {"n", 10, 1},
      {"r", 13, 1},     {"t", 9, 1},      {"q", 'q', 1},      {"\"", '"', 1},    {"(", '(', 1},
      {"4", '4', 1},    {"9", '9', 1},    {"101", 'A', 3},    {"1019", 'A', 3},  {"12x", 10, 2},
      {"377", 255, 3},  {"0101", 8, 3},   {"3", 3, 1},        {"0", -1, 1},      {"00", -1, 2},
      {"000", -1, 3},   {"08", -1, 1},    {"x41", 'A', 3},    {"xfF", 255, 3},   {"x4g", 4, 2},
      {"x123", 0x12, 3}, {"x0", -1, 2},   {"x00", -1, 3},     {"xg", -1, 2},     {"x", -1, 1},
      {"x4a", 'J', 3},  {"xa", 10, 2},    {"xF", 15, 2},      {"xA0", 160, 3},   {"xf", 15, 2},
      {"x1f", 31, 3},   {"xfg", 15, 2},
      {"\x7f", 127, 1}, {"\x80", -1, 1},  {"\xe9z", -1, 1},   {"", -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const char *cursor = c.text;
    EXPECT_EQ(string_unescape_char(&cursor), c.result);
    EXPECT_EQ(static_cast<std::size_t>(cursor - c.text), c.consumed);
  }
}

TEST(StringUnescape, DecodesWholeTexts) {
  struct Case {
    const char *text;
    const char *decoded;
  };
  // Sequences without a character are dropped, so "a\xgb" becomes "ab" and no null can cut a text
  // short. A single backslash at the very end has nothing to escape and is kept: "end\" stays as
  // it is.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\\#b", "a#b"},
      {"\\101\\x41", "AA"},
      {"\\x4g", "\x04g"},
      {"\\12x", "\nx"},
      {"a\\xgb", "ab"},
      {"a\\0b\\x00c", "abc"},
      {"\\q\\4", "q4"},
      {"x\\\\", "x\\"},
      {"x\\\\\\", "x\\\\"},
      {"end\\", "end\\"},
      {"\\\"two words\\\"", "\"two words\""},
      {"\\a\\b\\f\\n\\r\\t", "\a\b\f\n\r\t"},
      {"caf\\\xe9!", "caf!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Decoding does not lengthen a text, so the source length plus a terminator is enough. The '?'
    // filling makes a missing terminator show up as a wrong text.
    std::string dst(std::strlen(c.text) + 1, '?');
    EXPECT_EQ(string_unescape(dst.data(), c.text), 0);
    EXPECT_STREQ(dst.c_str(), c.decoded);
    // Decoding in place gives the same text.
    std::string in_place(c.text);
    // Source and destination are the same buffer. This works only as long as writing does not
    // overtake reading, which any new escape has to respect. The string keeps its old size, so the
    // result is compared as a C string.
    EXPECT_EQ(string_unescape(in_place.data(), in_place.c_str()), 0);
    EXPECT_STREQ(in_place.c_str(), c.decoded);
  }
}

// ---- string_append ---------------------------------------------------------

struct FreeText {
  // The texts come from the malloc family, so the default deleter of unique_ptr, which uses
  // delete, would not fit.
  void operator()(char *text) const { std::free(text); }
};
using HeapText = std::unique_ptr<char, FreeText>;

// string_append() works on a text from the heap, so a literal from the table cannot be handed to
// it. Null stays null, since "no text yet" is a case of its own.
char *heap_copy(const char *text) { return text ? strdup(text) : nullptr; }

TEST(StringAppend, JoinsOrKeepsTheText) {
  struct Case {
    const char *text;
    const char *more;
    const char *joined;  // null: no text
    // With nothing to add, the pointer passed in comes back: null plus "" stays null and does not
    // become an empty text.
    bool same;           // the text itself comes back
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true}, {nullptr, "", nullptr, true}, {"ab", nullptr, "ab", true},
      {"ab", "", "ab", true},            {nullptr, "cd", "cd", false}, {"", "cd", "cd", false},
      {"ab", "cd", "abcd", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(or_null(c.text)) + " + " + or_null(c.more));
    char *text = heap_copy(c.text);
    // The result is owned here from the start. text is not freed separately, because where the
    // same pointer comes back that would release it twice.
    HeapText joined(string_append(text, c.more));
    EXPECT_EQ(joined.get() == text, c.same);
    if (c.joined) {
      // An empty text and no text are different results, so null is checked apart from the string
      // comparison.
      EXPECT_STREQ(joined.get(), c.joined);
    } else {
      EXPECT_EQ(joined.get(), nullptr);
    }
  }
}

// ---- preconditions ---------------------------------------------------------

TEST(ConfReadDeathTest, NullArgumentsAbort) {
  // The function name is added for each call, so an assertion in some inner function would not
  // satisfy the pattern by accident.
  const char *assertion = "assertion failed: file: norvel/conf_read, line: [0-9]+, function: ";
  char buffer[4] = "";
  // The cursor passed below is valid and only the text it points to is null, so the check tested
  // is the one on the text.
  const char *null_text = nullptr;
  EXPECT_DEATH((void)conf_readconf(nullptr, 0), std::string(assertion) + "conf_readconf");
  EXPECT_DEATH(string_unescape(buffer, nullptr), std::string(assertion) + "string_unescape");
  EXPECT_DEATH(string_unescape(nullptr, "a"), std::string(assertion) + "string_unescape");
  EXPECT_DEATH((void)string_unescape_char(&null_text), std::string(assertion) + "string_unescape_char");
}

}  // namespace
