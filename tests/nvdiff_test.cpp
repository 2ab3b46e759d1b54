// nvdiff end to end: the built program on weekly lists and difference
// files of the tests' own making, and, when NV_NODELISTS names the folder of
// the real lists, on those.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "norvel/u_crc.h"
#include "tests/archive_testing.h"
#include "tests/testutil.h"
#include "tests/weekly_testing.h"

namespace {

using testutil::joined;
using testutil::lines;
using testutil::names_in;
using testutil::read_file;
using testutil::weekly;
using testutil::write_file;

struct outcome {
  int status;  // the exit status, or -1 when a signal ended the run (or it hung)
  std::string out;
  std::string err;
};

// A published list's bytes: CR LF lines and the end byte.
std::string published(const lines &list) { return joined(list) + "\x1A"; }

class NvdiffTest : public ::testing::Test {
 protected:
  // Starts nvdiff with `args` in the test's directory, its output in files
  // there; `in_child` runs in the child before the program starts.
  pid_t start(const std::vector<std::string> &args, const std::function<void()> &in_child = {}) {
    return testutil::start_program(call(args, in_child));
  }

  // The call of start(): nvdiff in the test's directory, its output in
  // files there.
  testutil::program_call call(const std::vector<std::string> &args = {},
                              const std::function<void()> &in_child = {}) const {
    testutil::program_call call;
    call.program = "nvdiff";
    call.args = args;
    call.dir = dir.path();
    call.out = out_path();
    call.err = err_path();
    call.in_child = in_child;
    call.limit = std::chrono::minutes(1);
    return call;
  }

  // Waits for the run (a minute at most: a hung run is killed and fails
  // the test).
  outcome finish(pid_t pid) {
    const testutil::program_result ended = testutil::finish_program(pid, call());
    EXPECT_NE(ended.status, -1) << "nvdiff did not end";
    const int status = ended.status;
    return {status >= 128 ? -1 : status, ended.out, ended.err};
  }

  outcome run(const std::vector<std::string> &args, const std::function<void()> &in_child = {}) {
    return finish(start(args, in_child));
  }

  // The directory's names other than the run's output files.
  std::vector<std::string> files() const {
    std::vector<std::string> names = names_in(dir.path());
    std::erase_if(names, [](const std::string &n) { return n == "stdout" || n == "stderr"; });
    return names;
  }

  void put(const std::string &name, const std::string &content) { write_file(dir.file(name), content); }
  std::string get(const std::string &name) const { return read_file(dir.file(name)); }
  lines put_large_week(int size);

  // Writes a configuration whose one nodelist line is "NODELIST.* MASK"
  // and returns the shell words that set NVCONFIG to it.
  std::string weekly_config(const std::string &mask) {
    put("norvel.conf", "nodelist_directory " + dir.path() + "/\n" + "log_file " + dir.file("nv-log") + "\n" +
                           "nodelist NODELIST.* " + mask + "\n");
    return "NVCONFIG=" + testutil::shell_quoted(dir.file("norvel.conf")) + " ";
  }

  // One day of the cron script in the test's directory, under `config`.
  testutil::shell_result cron_day(const std::string &config) const {
    return testutil::run_shell("PATH=" NV_BIN_DIR ":$PATH " + config + "sh " NV_SOURCE_DIR "/examples/nvweekly " +
                               testutil::shell_quoted(dir.path()));
  }

  std::string out_path() const { return dir.file("stdout"); }
  std::string err_path() const { return dir.file("stderr"); }

  testutil::TempDir dir;
};

// ---- the step ----------------------------------------------------------------

TEST_F(NvdiffTest, WritesTheNewListBesideTheOldOneSilently) {
  for (const char *base : {"NODELIST", "nodelist"}) {
    SCOPED_TRACE(base);
    const std::string old_name = std::string(base) + ".001", new_name = std::string(base) + ".008";
    put(old_name, joined(testutil::kWeekOld, "\n"));
    put("NODEDIFF.008", joined(testutil::kWeekDiff));
    const outcome o = run({old_name, "NODEDIFF.008"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(get(new_name), published(testutil::kWeekNew));
    EXPECT_EQ(get(old_name), joined(testutil::kWeekOld, "\n"));
    EXPECT_EQ(files(), (std::vector<std::string>{"NODEDIFF.008", old_name, new_name}));
    std::filesystem::remove(dir.file(new_name));
    std::filesystem::remove(dir.file(old_name));
  }
}

// Three weeks in a row given out of order, with an older difference file
// and an unrelated one beside them: the steps go in chain order, the
// others are left alone and named with -v, in the order of their names.
TEST_F(NvdiffTest, AppliesTheFilesInTheOrderInWhichTheyChain) {
  const lines day1 = testutil::kWeekOld, day8 = testutil::kWeekNew;
  const lines day15 = weekly(15, {",1,One,City,Sysop,1-1,9600,CM", ";S end of the list"});
  const lines day22 = weekly(22, {",9,Nine,City,Sysop,1-9,9600,CM", ";S end of the list"});
  put("NODELIST.001", published(day1));
  put("NODEDIFF.001", joined({testutil::weekly_header(359, 1), "A1", day1[0], "D1"}));  // older
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  put("NODEDIFF.015", joined({day8[0], "A1", day15[0], "D1", "C1", "D3", "C1"}));
  put("NODEDIFF.022", joined({day15[0], "A2", day22[0], day22[1], "D2", "C1"}));
  put("OTHER.D08", joined({";A Other Nodelist -- Day number 001 : 00000", "C1"}));

  const outcome o = run({"-v", "NODELIST.001", "NODEDIFF.022", "OTHER.D08", "NODEDIFF.001",
                         "NODEDIFF.015", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "applied NODEDIFF.008: day 008, 6 lines (3 added, 3 copied, 3 deleted)\n"
            "applied NODEDIFF.015: day 015, 3 lines (1 added, 2 copied, 4 deleted)\n"
            "applied NODEDIFF.022: day 022, 3 lines (2 added, 1 copied, 2 deleted)\n"
            "left alone NODEDIFF.001: it does not chain\n"
            "left alone OTHER.D08: it does not chain\n"
            "wrote NODELIST.022, day number 022\n");
  EXPECT_EQ(get("NODELIST.022"), published(day22));
  EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.008")));
  EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.015")));
}

TEST_F(NvdiffTest, NothingChainsNothingWritten) {
  put("NODELIST.008", published(testutil::kWeekNew));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));  // made the list: does not apply to it
  const std::vector<std::string> before = files();
  outcome o = run({"NODELIST.008", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out + o.err, "");
  o = run({"-v", "NODELIST.008", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "left alone NODEDIFF.008: it does not chain\n"
            "nothing applies to NODELIST.008; nothing written\n");
  EXPECT_EQ(files(), before);
}

TEST_F(NvdiffTest, OutputFileAndTheInputsItMustNotReplace) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  ASSERT_EQ(std::filesystem::create_directory(dir.file("out")), true);
  outcome o = run({"-o", "out/weekly.lst", "NODELIST.001", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(get("out/weekly.lst"), published(testutil::kWeekNew));
  EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.008")));

  for (const char *input : {"NODELIST.001", "./NODEDIFF.008"}) {
    SCOPED_TRACE(input);
    o = run({"-o", input, "NODELIST.001", "NODEDIFF.008"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, std::string("nvdiff: the new list \"") + input +
                         "\" would replace an input; name another with -o\n");
  }
  EXPECT_EQ(get("NODELIST.001"), published(testutil::kWeekOld));
  EXPECT_EQ(get("NODEDIFF.008"), joined(testutil::kWeekDiff));
}

// A list named by its day whose new day is the same name (a reissue under
// its file's name) keeps the old list.
TEST_F(NvdiffTest, NewNameOfTheOldListIsRefused) {
  put("NODELIST.008", published(testutil::kWeekOld));  // day 1 under the name of day 8
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  const outcome o = run({"NODELIST.008", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: the new list \"NODELIST.008\" would replace an input; name another with -o\n");
  EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekOld));
}

// ---- refusals --------------------------------------------------------------

// Every bad input: status 2, its message with the line number, nothing
// written.
TEST_F(NvdiffTest, BadInputIsRefusedWithItsLineNumber) {
  const std::string list = published(testutil::kWeekOld);
  const std::string head = joined({testutil::kWeekOld[0], "A1", testutil::kWeekNew[0], "D1"});
  const lines wrong = {testutil::weekly_header(8, 12345)};
  const unsigned real_crc = testutil::weekly_crc(testutil::kWeekOldBody);
  char crc_message[128];
  std::snprintf(crc_message, sizeof crc_message,
                "NODEDIFF.008: the new list's CRC is %05u, its first line gives 12345", real_crc);
  const struct {
    const char *what;
    std::string list, diff, message;
  } cases[] = {
      {"copy past the end", list, head + joined({"C9"}),
       "NODEDIFF.008: line 5: \"C9\" runs past the end of NODELIST.001, which has 6 lines"},
      {"delete past the end", list, head + joined({"D6"}),
       "NODEDIFF.008: line 5: \"D6\" runs past the end of NODELIST.001, which has 6 lines"},
      {"unknown command", list, head + joined({"R5"}), "NODEDIFF.008: line 5: unknown command \"R5\""},
      {"count not a number", list, head + joined({"C5a"}),
       "NODEDIFF.008: line 5: the count of \"C5a\" is not a number"},
      {"added lines cut short", list, head + joined({"C5", "A2", "only one"}),
       "NODEDIFF.008: line 6: cut short: \"A2\" adds 2 lines, the file ends after 1"},
      {"commands cut short", list, head + joined({"C3"}),
       "NODEDIFF.008: line 5: cut short: the commands stop after line 4 of NODELIST.001, which goes on"},
      {"NUL in the diff", list, head + std::string("C\0" "5\r\n", 5), "NODEDIFF.008: line 5: NUL byte"},
      {"NUL in the list", joined({testutil::kWeekOld[0], std::string("\0", 1)}), head + joined({"C1"}),
       "NODELIST.001: line 2: NUL byte"},
      {"long line in the diff", list, head + joined({"A1", std::string(1024, 'x'), "C5"}),
       "NODEDIFF.008: line 6: longer than 1023 bytes"},
      {"long line after a whole diff", list, joined(testutil::kWeekDiff) + joined({std::string(1024, 'x')}),
       "NODEDIFF.008: line 13: longer than 1023 bytes"},
      {"longer line after a whole diff", list, joined(testutil::kWeekDiff) + joined({std::string(5000, 'x')}),
       "NODEDIFF.008: line 13: longer than 1023 bytes"},
      {"long line in the list", joined({testutil::kWeekOld[0], std::string(2000, 'x')}),
       head + joined({"C1"}), "NODELIST.001: line 2: longer than 1023 bytes"},
      {"empty diff", list, "", "NODEDIFF.008: line 1: empty file"},
      {"empty list", "", joined(testutil::kWeekDiff), "NODELIST.001: line 1: empty file"},
      {"wrong CRC", list, joined({testutil::kWeekOld[0], "A1", wrong[0], "D1", "C5"}), crc_message},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    put("NODELIST.001", c.list);
    put("NODEDIFF.008", c.diff);
    const outcome o = run({"NODELIST.001", "NODEDIFF.008"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "nvdiff: " + c.message + "\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"NODEDIFF.008", "NODELIST.001"}));
  }
}

// A refused step writes nothing for itself; the steps before it stand.
TEST_F(NvdiffTest, RefusedStepKeepsTheStepsBeforeIt) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  put("NODEDIFF.015", joined({testutil::kWeekNew[0], "X1"}));
  const outcome o = run({"-v", "NODELIST.001", "NODEDIFF.015", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: NODEDIFF.015: line 2: unknown command \"X1\"\n");
  EXPECT_EQ(o.out,
            "applied NODEDIFF.008: day 008, 6 lines (3 added, 3 copied, 3 deleted)\n"
            "wrote NODELIST.008, day number 008\n");
  EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));
  EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.015")));
}

TEST_F(NvdiffTest, UsageErrorsAndHelp) {
  // A usage error ends with the synopsis line of the help.
  const outcome help = run({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  const std::size_t at = help.out.find("usage: nvdiff ");
  ASSERT_NE(at, std::string::npos) << help.out;
  const std::string synopsis = help.out.substr(at, help.out.find('\n', at) + 1 - at);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "nvdiff: no nodelist named\n"},
      {{"NODELIST.001"}, "nvdiff: no difference file named\n"},
      {{"-x", "a", "b"}, "nvdiff: unknown option -x\n"},
      {{"a", "b", "-o"}, "nvdiff: option -o needs a file name\n"},
      {{"a", "b", "-d"}, "nvdiff: option -d needs a directory\n"},
  };
  for (const auto &c : cases) {
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err + synopsis);
  }
  EXPECT_TRUE(files().empty());
}

// ---- names nvdiff resolves ----------------------------------------------------

// Quoted wildcard names, case ignored: the newest list by nvindex's rule
// (the dated names only, the one modified last), every regular file that
// matches as a difference file; nothing to do when none matches.
TEST_F(NvdiffTest, WildcardNames) {
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("lists")));
  const auto age = [this](const std::string &name, int seconds_ago) {
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds_ago);
    std::filesystem::last_write_time(dir.file(name), when);
  };
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string list, diff;  // the names the inputs are put under
    int status;
    std::string err, written;  // the new list's name, or "" for none
  } cases[] = {
      {"upper case", {"NODELIST.*", "NODEDIFF.*"}, "NODELIST.001", "NODEDIFF.008", 0, "", "NODELIST.008"},
      {"lower case", {"NODELIST.*", "NODEDIFF.*"}, "nodelist.001", "nodediff.008", 0, "", "nodelist.008"},
      {"packed diff", {"NODELIST.*", "NODEDIFF.*"}, "NODELIST.001", "NODEDIFF.Z08", 0, "", "NODELIST.008"},
      {"-d", {"-d", "lists", "NODELIST.*", "NODEDIFF.*"}, "lists/nodelist.001", "lists/nodediff.008", 0, "",
       "lists/nodelist.008"},
      {"-d with an explicit name", {"-d", "lists/", "nodelist.001", "nodediff.008"}, "lists/nodelist.001",
       "lists/nodediff.008", 0, "", "lists/nodelist.008"},
      {"-d ''", {"-d", "", "NODELIST.001", "NODEDIFF.008"}, "NODELIST.001", "NODEDIFF.008", 0, "",
       "NODELIST.008"},
      {"-d with absolute names", {"-d", "lists", dir.file("NODELIST.001"), dir.file("NODEDIFF.008")},
       "NODELIST.001", "NODEDIFF.008", 0, "", "NODELIST.008"},
      {"no diff yet", {"NODELIST.*", "NODEDIFF.*"}, "NODELIST.001", "", 0, "", ""},
      {"no list", {"NODELIST.*", "NODEDIFF.*"}, "", "NODEDIFF.008", 2,
       "nvdiff: no nodelist matches \"NODELIST.*\" in \"./\"\n", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.file("lists"));
    std::filesystem::create_directory(dir.file("lists"));
    for (const std::string &name : files())
      if (name != "lists") std::filesystem::remove(dir.file(name));
    if (!c.list.empty()) {
      put(c.list, published(testutil::kWeekOld));
      // An older list of the series, and undated names, which do not count.
      const std::string folder = c.list.substr(0, c.list.rfind('/') + 1);
      put(folder + "NODELIST.357", published(testutil::kWeekNew));
      age(folder + "NODELIST.357", 3600);
      put(folder + "NODELIST.Z01", "packed");
    }
    if (c.diff == "NODEDIFF.Z08")
      ASSERT_TRUE(testutil::write_archive(dir.file(c.diff), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                          {{"NODEDIFF.008", joined(testutil::kWeekDiff)}}));
    else if (!c.diff.empty())
      put(c.diff, joined(testutil::kWeekDiff));
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    if (!c.written.empty()) {
      EXPECT_EQ(get(c.written), published(testutil::kWeekNew));
    } else {
      EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.008")));
    }
  }
}

// What a wildcard name matches beside the difference files: a directory,
// a hidden file (which only a pattern beginning with '.' takes), a hard
// link to the difference file, a FIFO, the list itself.  Only the real difference file is applied, once; nothing waits
// for the FIFO.  With no difference file at all, there is nothing to do.
TEST_F(NvdiffTest, MatchesThatAreNoOtherDifferenceFile) {
  enum class beside { directory, hidden, hard_link, fifo, nothing };
  const struct {
    const char *what;
    beside odd;
    const char *pattern;
  } cases[] = {
      {"a directory", beside::directory, "NODE*"}, {"a hidden file", beside::hidden, "*NODEDIFF*"},
      {"a hard link", beside::hard_link, "NODE*"}, {"a FIFO", beside::fifo, "NODE*"},
      {"no difference file", beside::nothing, "NODE*"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    put("NODELIST.001", published(testutil::kWeekOld));
    if (c.odd != beside::nothing) put("NODEDIFF.008", joined(testutil::kWeekDiff));
    switch (c.odd) {
      case beside::directory: ASSERT_TRUE(std::filesystem::create_directory(dir.file("NODEDIR"))); break;
      case beside::hidden: put(".NODEDIFF.015", joined({testutil::kWeekNew[0], "X1"})); break;
      case beside::hard_link:
        ASSERT_EQ(link(dir.file("NODEDIFF.008").c_str(), dir.file("NODELINK.008").c_str()), 0);
        break;
      case beside::fifo: ASSERT_EQ(mkfifo(dir.file("NODEFIFO").c_str(), 0644), 0); break;
      case beside::nothing: break;
    }
    const pid_t pid = start({"-v", "NODELIST.001", c.pattern});
    const std::optional<int> ended = testutil::wait_within(pid, std::chrono::seconds(20));
    ASSERT_TRUE(ended.has_value()) << "nvdiff waited";
    EXPECT_EQ(*ended, 0);
    EXPECT_EQ(read_file(err_path()), "");
    if (c.odd == beside::nothing) {
      EXPECT_EQ(read_file(out_path()), "no difference file; nothing written\n");
      EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.008")));
    } else {
      EXPECT_EQ(read_file(out_path()),
                "applied NODEDIFF.008: day 008, 6 lines (3 added, 3 copied, 3 deleted)\n"
                "wrote NODELIST.008, day number 008\n");
      EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));
    }
  }
}

// A symbolic link among the matches is passed over with its message, the
// file it names untouched; the rest of the chain is applied.
TEST_F(NvdiffTest, LinkAmongTheMatchesIsPassedOver) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  put("secret", "dbpass,x\r\n");
  ASSERT_EQ(symlink("secret", dir.file("NODEDIFF.015").c_str()), 0);
  const outcome o = run({"NODELIST.*", "NODEDIFF.*"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: \"NODEDIFF.015\" is a symbolic link; passed over\n");
  EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));
  EXPECT_EQ(get("secret"), "dbpass,x\r\n");
}

// Names with control bytes reach standard error and -v escaped.
TEST_F(NvdiffTest, NamesInMessagesAreEscaped) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.\n\x1b[2J", "");
  put("NODEDIFF.\x1b" "08", joined(testutil::kWeekDiff));
  const outcome o = run({"-v", "NODELIST.001", "NODEDIFF.*"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: NODEDIFF.\\x0a\\x1b[2J: line 1: empty file\n");
  EXPECT_EQ(o.out,
            "applied NODEDIFF.\\x1b08: day 008, 6 lines (3 added, 3 copied, 3 deleted)\n"
            "wrote NODELIST.008, day number 008\n");
}

// One bad file among the difference files is named in one line and passed
// over; the chain that fits is written, with status 2.
TEST_F(NvdiffTest, BadFileAmongTheDiffsIsPassedOver) {
  const std::string whole_zip = dir.file("whole.zip");
  ASSERT_TRUE(testutil::write_archive(whole_zip, ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODEDIFF.015", joined(testutil::kWeekDiff) + std::string(4000, 'x')}}));
  const std::string zip = read_file(whole_zip);
  std::filesystem::remove(whole_zip);
  const struct {
    const char *what;
    std::string bad;  // NODEDIFF.Z15's bytes, or "" for an archive made below
    std::vector<testutil::member> members;
    std::string message;
  } cases[] = {
      {"empty", "\n", {}, "NODEDIFF.Z15: line 1: empty file"},
      {"NUL in the first line", std::string("\0x\r\n", 4), {}, "NODEDIFF.Z15: line 1: NUL byte"},
      {"cut short", zip.substr(0, zip.size() / 2), {}, "cannot unpack \"NODEDIFF.Z15(NODEDIFF.015)\": "},
      {"two members", "", {{"NODEDIFF.015", "a"}, {"NODEDIFF.022", "b"}},
       "\"NODEDIFF.Z15\" holds more than one file (\"NODEDIFF.015\" and \"NODEDIFF.022\"); expected one"},
      {"FILE_ID.DIZ", "", {{"NODEDIFF.015", joined(testutil::kWeekDiff)}, {"FILE_ID.DIZ", "week 15"}},
       "\"NODEDIFF.Z15\" holds more than one file (\"NODEDIFF.015\" and \"FILE_ID.DIZ\"); expected one"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir.file("NODELIST.008"));
    put("NODELIST.001", published(testutil::kWeekOld));
    put("NODEDIFF.008", joined(testutil::kWeekDiff));
    if (c.members.empty())
      put("NODEDIFF.Z15", c.bad == "\n" ? "" : c.bad);
    else
      ASSERT_TRUE(testutil::write_archive(dir.file("NODEDIFF.Z15"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                          c.members));
    const outcome o = run({"NODELIST.*", "NODEDIFF.*"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind("nvdiff: " + c.message, 0), 0u) << o.err;
    EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));
  }
}

// Several difference files start with the list's first line: a stale one
// (the one that made a list repeating its predecessor's first line), one
// that does not fit and one whose CRC fails, beside the one that fits.
// The step is the one that fits, whatever the order of the arguments, and
// the others are passed over in silence.
TEST_F(NvdiffTest, OfSeveralThatChainTheOneThatFits) {
  const lines old_list = testutil::kWeekOld;
  const lines wrong_crc = {testutil::weekly_header(8, 12345)};
  put("NODELIST.001", published(old_list));
  put("NODEDIFF.001", joined({old_list[0], "A1", old_list[0], "D1", "C3"}));  // stale, made a shorter list
  put("NODEDIFF.005", joined({old_list[0], "A1", testutil::kWeekNew[0], "D1", "C9"}));  // runs past the end
  put("NODEDIFF.006", joined({old_list[0], "A1", wrong_crc[0], "D1", "C5"}));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  const std::vector<std::vector<std::string>> orders = {
      {"NODELIST.001", "NODEDIFF.001", "NODEDIFF.005", "NODEDIFF.006", "NODEDIFF.008"},
      {"NODELIST.001", "NODEDIFF.008", "NODEDIFF.006", "NODEDIFF.005", "NODEDIFF.001"},
      {"NODELIST.001", "NODEDIFF.006", "NODEDIFF.008", "NODEDIFF.001", "NODEDIFF.005"},
  };
  for (const auto &args : orders) {
    SCOPED_TRACE(args[1]);
    std::filesystem::remove(dir.file("NODELIST.008"));
    const outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));
  }

  // Without the one that fits, the stale one stays silent and the others
  // are named.
  std::filesystem::remove(dir.file("NODELIST.008"));
  const outcome o = run({"NODELIST.001", "NODEDIFF.001", "NODEDIFF.005", "NODEDIFF.006"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err,
            "nvdiff: NODEDIFF.005: line 5: \"C9\" runs past the end of NODELIST.001, which has 6 lines\n"
            "nvdiff: NODEDIFF.006: the new list's CRC is " +
                std::string(std::to_string(100000 + testutil::weekly_crc(testutil::kWeekOldBody))).substr(1) +
                ", its first line gives 12345\n");
  EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.008")));
  const outcome alone = run({"NODELIST.001", "NODEDIFF.001"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out + alone.err, "");
  const outcome told = run({"-v", "NODELIST.001", "NODEDIFF.001"});
  EXPECT_EQ(told.status, 0);
  EXPECT_EQ(told.err, "");
  EXPECT_EQ(told.out,
            "passed over NODEDIFF.001: it made the list it chains onto\n"
            "nothing applies to NODELIST.001; nothing written\n");
}

// A stale duplicate gives the list the first line it starts with, by
// adding that line or by copying it: either form is passed over in
// silence, and -v names it.
TEST_F(NvdiffTest, StaleDuplicateOfEitherForm) {
  const lines old_list = testutil::kWeekOld;
  put("NODELIST.001", published(old_list));
  for (const lines &stale : {lines{old_list[0], "A1", old_list[0], "D1", "C3"}, lines{old_list[0], "C1", "C2"}}) {
    SCOPED_TRACE(stale[1]);
    put("NODEDIFF.001", joined(stale));
    const outcome alone = run({"NODELIST.001", "NODEDIFF.001"});
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out + alone.err, "");
    const outcome told = run({"-v", "NODELIST.001", "NODEDIFF.001"});
    EXPECT_EQ(told.status, 0);
    EXPECT_EQ(told.err, "");
    EXPECT_EQ(told.out,
              "passed over NODEDIFF.001: it made the list it chains onto\n"
              "nothing applies to NODELIST.001; nothing written\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"NODEDIFF.001", "NODELIST.001"}));
  }
}

// A difference file that copies every line gives the same list: one step,
// never taken again on its own result.
TEST_F(NvdiffTest, IdentityDiffIsOneStep) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.001", joined({testutil::kWeekOld[0], "C6"}));
  const outcome o = run({"-v", "-o", "same.lst", "NODELIST.001", "NODEDIFF.001"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "applied NODEDIFF.001: day 001, 6 lines (0 added, 6 copied, 0 deleted)\n"
            "wrote same.lst, day number 001\n");
  EXPECT_EQ(get("same.lst"), published(testutil::kWeekOld));
}

// -v says that nothing was written only of a run that did not fail.
TEST_F(NvdiffTest, NothingWrittenIsSaidOnlyWithoutAFailure) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("secret", "x\r\n");
  ASSERT_EQ(symlink("secret", dir.file("NODEDIFF.008").c_str()), 0);
  const outcome linked = run({"-v", "NODELIST.001", "NODEDIFF.*"});
  EXPECT_EQ(linked.status, 2);
  EXPECT_EQ(linked.out, "");
  EXPECT_EQ(linked.err, "nvdiff: \"NODEDIFF.008\" is a symbolic link; passed over\n");

  put("NODEDIFF.015", joined({testutil::kWeekOld[0], "X1"}));
  const outcome refused = run({"-v", "NODELIST.001", "NODEDIFF.015"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "nvdiff: NODEDIFF.015: line 2: unknown command \"X1\"\n");
}

// A last line that runs into the end byte without its line end is a line
// of the CRC with CR LF; the new list ends in CR LF and the end byte.
TEST_F(NvdiffTest, LastLineThatRunsIntoTheEndByte) {
  const lines day1 = weekly(1, {",1,a"}), day8 = weekly(8, {",1,a"});
  put("NODELIST.001", day1[0] + "\r\n,1,a\r\x1A");
  put("NODEDIFF.008", joined({day1[0], "A1", day8[0], "D1", "C1"}));
  const outcome o = run({"NODELIST.001", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_EQ(get("NODELIST.008"), published(day8));
}

// What stands at the output name and is no regular file is refused and
// left as it is.
TEST_F(NvdiffTest, OutputThatIsNoRegularFileIsRefused) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder")));
  ASSERT_EQ(symlink("elsewhere", dir.file("link").c_str()), 0);
  std::vector<std::string> targets = {"fifo", "folder", "link", "NODELIST.008"};
  ASSERT_EQ(symlink("fifo", dir.file("NODELIST.008").c_str()), 0);
  if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) targets.push_back("null");
  for (const std::string &target : targets) {
    SCOPED_TRACE(target);
    const std::vector<std::string> args =
        target == "NODELIST.008" ? std::vector<std::string>{"NODELIST.001", "NODEDIFF.008"}
                                 : std::vector<std::string>{"-o", target, "NODELIST.001", "NODEDIFF.008"};
    const outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "nvdiff: \"" + target + "\" is not a regular file; not replaced\n");
    struct stat st{};
    ASSERT_EQ(lstat(dir.file(target).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

// Temporary files left by killed runs go with the next run; one that a
// live run holds locked stays.
TEST_F(NvdiffTest, LeftoversOfKilledRunsAreRemoved) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  put(".NODELIST.008.dead01", "part of a list");
  put(".NODELIST.008.dead02", "");
  put(".NODELIST.008.live01", "being written");
  put(".NODELIST.015.other1", "another list's");
  const testutil::lock_holder live(dir.file(".NODELIST.008.live01"));
  ASSERT_TRUE(live.held());
  const outcome o = run({"NODELIST.001", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(files(), (std::vector<std::string>{".NODELIST.008.live01", ".NODELIST.015.other1", "NODEDIFF.008",
                                               "NODELIST.001", "NODELIST.008"}));
}

// Difference files that unpack to far more than the week's change: those
// that do not chain are not unpacked past their first line, and one that
// chains and outgrows the memory the run may have is passed over with a
// message instead of ending the run.
TEST_F(NvdiffTest, ArchiveBombs) {
  // A limit on the address space cannot be had under the sanitizers or
  // valgrind, which reserve far more for themselves.
  if (testutil::slowdown() > 1) GTEST_SKIP() << "no limit on the address space under the sanitizers or valgrind";
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  const std::string zeros(std::size_t{160} << 20, '\0');
  ASSERT_TRUE(testutil::write_archive(dir.file("NODEDIFF.Z90"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODEDIFF.090", ";A other list\r\n" + zeros}}));
  for (const char *copy : {"NODEDIFF.Z91", "NODEDIFF.Z92", "NODEDIFF.Z93", "NODEDIFF.Z94"})
    std::filesystem::copy_file(dir.file("NODEDIFF.Z90"), dir.file(copy));
  const auto under_limit = [](rlim_t bytes) {
    return [bytes] {
      const struct rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
    };
  };
  outcome o = run({"NODELIST.001", "NODEDIFF.*"}, under_limit(rlim_t{96} << 20));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));

  std::filesystem::remove(dir.file("NODELIST.008"));
  ASSERT_TRUE(testutil::write_archive(dir.file("NODEDIFF.007"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODEDIFF.095", joined({testutil::kWeekOld[0], "A1"}) + zeros}}));
  o = run({"NODELIST.001", "NODEDIFF.*"}, under_limit(rlim_t{96} << 20));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_NE(o.err.find("NODEDIFF.007"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("out of memory"), std::string::npos) << o.err;
  EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));
}

// ---- packed input ------------------------------------------------------------

TEST_F(NvdiffTest, PackedInputs) {
  using testutil::member;
  ASSERT_TRUE(testutil::write_archive(dir.file("NODELIST.Z01"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODELIST.001", published(testutil::kWeekOld)}}));
  ASSERT_TRUE(testutil::write_archive(dir.file("NODEDIFF.Z08"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODEDIFF.008", joined(testutil::kWeekDiff)}}));
  outcome o = run({"-v", "NODELIST.Z01", "NODEDIFF.Z08"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "applied NODEDIFF.Z08(NODEDIFF.008): day 008, 6 lines (3 added, 3 copied, 3 deleted)\n"
            "wrote NODELIST.008, day number 008\n");
  EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));
  std::filesystem::remove(dir.file("NODELIST.008"));

  // Line numbers are those of the member.
  ASSERT_TRUE(testutil::write_archive(dir.file("NODEDIFF.Z08"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODEDIFF.008", joined({testutil::kWeekOld[0], "Q"})}}));
  o = run({"NODELIST.Z01", "NODEDIFF.Z08"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: NODEDIFF.Z08(NODEDIFF.008): line 2: unknown command \"Q\"\n");

  ASSERT_TRUE(testutil::write_archive(dir.file("NODEDIFF.Z08"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODEDIFF.008", joined(testutil::kWeekDiff)}, {"FILE_ID.DIZ", "x"}}));
  put("NODEDIFF.A08", std::string("\x60\xea\x29\x00\x1e\x06\x01\x00", 8));
  const struct {
    const char *diff, *message;
  } refused[] = {
      {"NODEDIFF.Z08", "\"NODEDIFF.Z08\" holds more than one file (\"NODEDIFF.008\" and \"FILE_ID.DIZ\"); expected one"},
      {"NODEDIFF.A08", "\"NODEDIFF.A08\" is an ARJ archive, which cannot be unpacked here; unpack it first"},
  };
  for (const auto &r : refused) {
    o = run({"NODELIST.Z01", r.diff});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, std::string("nvdiff: ") + r.message + "\n");
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"NODEDIFF.A08", "NODEDIFF.Z08", "NODELIST.Z01"}));
}

// libarchive is loaded only when a file is read: a copy of it that cannot
// be loaded stops the run with the loader's reason, once, and nothing is
// written.
TEST_F(NvdiffTest, LibarchiveThatCannotBeLoadedIsSaid) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  const testutil::TempDir lib;
  write_file(lib.file("libarchive.so.13"), "");
  const outcome o = run({"NODELIST.001", "NODEDIFF.008"},
                        [&] { setenv("LD_LIBRARY_PATH", lib.path().c_str(), 1); });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_TRUE(o.err.starts_with("nvdiff: cannot unpack \"NODEDIFF.008\": " + lib.file("libarchive.so.13") + ": "))
      << o.err;
  EXPECT_EQ(files(), (std::vector<std::string>{"NODEDIFF.008", "NODELIST.001"}));
}

// ---- never a damaged list ------------------------------------------------------

// Puts NODELIST.001 of `size` systems and NODEDIFF.008, which only gives it
// the first line of day 8.  Returns the new list.
lines NvdiffTest::put_large_week(int size) {
  lines body;
  body.reserve(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i)
    body.push_back(testutil::numbered(testutil::numbered(",", i) + ",Station_", i * 7) +
                   ",Somewhere,Some_Sysop,7-495-000-0000,33600,CM,XA,V34,IBN");
  const lines old_list = weekly(1, body), new_list = weekly(8, body);
  put("NODELIST.001", joined(old_list));
  put("NODEDIFF.008", joined({old_list[0], "A1", new_list[0], "D1", testutil::numbered("C", size)}));
  return new_list;
}

// Killed while the new list is being written: the old list stands and the
// new name does not; a rerun then writes it.
TEST_F(NvdiffTest, KilledPartWayLeavesNoNewList) {
  const lines new_list = put_large_week(100000);
  const std::string before = get("NODELIST.001");

  // The kill comes as soon as any new name shows in the directory, while
  // the new list is being written (100000 lines take some milliseconds).
  // On a loaded machine this test may see the name only once the new
  // list has its name, and the run may even have ended: such a run must
  // have written the whole new list, and the kill is tried again on a
  // fresh run, until one is killed part way.
  const std::vector<std::string> inputs = files();
  bool part_way = false;
  int finished = 0;
  for (; finished < 50 && !part_way; ++finished) {
    const pid_t pid = start({"NODELIST.001", "NODEDIFF.008"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20) * testutil::slowdown();
    bool seen = false;
    while (!(seen = files() != inputs) && std::chrono::steady_clock::now() < deadline) {
    }
    kill(pid, SIGKILL);
    const outcome o = finish(pid);
    ASSERT_TRUE(seen) << "no new file was seen";
    part_way = o.status == -1 && !testutil::file_exists(dir.file("NODELIST.008"));
    if (part_way) continue;
    EXPECT_TRUE(o.status == 0 || o.status == -1) << o.status << " " << o.err;
    EXPECT_EQ(get("NODELIST.008"), published(new_list));
    std::filesystem::remove(dir.file("NODELIST.008"));
  }
  ASSERT_TRUE(part_way) << "each of " << finished << " runs wrote its list before it was killed";
  EXPECT_EQ(get("NODELIST.001"), before);
  for (const std::string &name : files())
    EXPECT_TRUE(name == "NODELIST.001" || name == "NODEDIFF.008" || name[0] == '.') << name;

  const outcome again = run({"NODELIST.001", "NODEDIFF.008"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(get("NODELIST.008"), published(new_list));
}

// A file-size limit below the new list's size: the write fails with its
// message, the old list stands, nothing new is left.
TEST_F(NvdiffTest, FullDiskLeavesNoNewList) {
  put_large_week(200);
  const std::string before = get("NODELIST.001");
  const outcome o = run({"NODELIST.001", "NODEDIFF.008"}, [] {
    const struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: cannot write \"NODELIST.008\": " + std::string(std::strerror(EFBIG)) + "\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"NODEDIFF.008", "NODELIST.001"}));
  EXPECT_EQ(get("NODELIST.001"), before);
}

// The old list cut short by another program while nvdiff reads it, at
// moments from before it starts to after it ends: status 0 with the whole
// new list, or status 2 with one message and no new list; never a death by
// a signal, never a damaged list.
TEST_F(NvdiffTest, OldListCutShortWhileRead) {
  const lines new_list = put_large_week(100000);
  const std::string old_text = get("NODELIST.001");
  int refused = 0;
  for (int delay_us = 0; delay_us <= 40000; delay_us += 4000) {
    SCOPED_TRACE(delay_us);
    std::filesystem::remove(dir.file("NODELIST.008"));
    put("NODELIST.001", old_text);
    const pid_t pid = start({"NODELIST.001", "NODEDIFF.008"});
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    std::filesystem::resize_file(dir.file("NODELIST.001"), 1000);
    const outcome o = finish(pid);
    ASSERT_NE(o.status, -1) << "ended by a signal";
    if (o.status == 0) {
      EXPECT_EQ(o.err, "");
      EXPECT_TRUE(get("NODELIST.008") == published(new_list));
      continue;
    }
    ++refused;
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), o.err.find("\tmessage: ") == std::string::npos ? 1 : 2) << o.err;
    EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.008"))) << o.err;
  }
  // On a loaded machine every delay may have missed the run: then runs
  // stopped once they have the list in their memory are cut there, until
  // one that this test stopped in time refuses.
  for (int i = 0; i < 50 && refused == 0; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove(dir.file("NODELIST.008"));
    put("NODELIST.001", old_text);
    const pid_t pid = start({"NODELIST.001", "NODEDIFF.008"});
    const bool stopped = testutil::stop_once_mapped(pid, "NODELIST.001");
    if (stopped) std::filesystem::resize_file(dir.file("NODELIST.001"), 1000);
    kill(pid, SIGCONT);
    const outcome o = finish(pid);
    ASSERT_NE(o.status, -1) << "ended by a signal";
    if (o.status == 0) continue;
    ++refused;
    EXPECT_EQ(o.status, 2);
    EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.008"))) << o.err;
  }
  EXPECT_GT(refused, 0) << "the list was never cut in time";
}

// Another program changes the old list in place while nvdiff runs, 40
// times: a run that succeeds has written a list whose lines give the CRC
// its first line names, or it fails with a message and writes nothing.
// Then runs during which the list is written for certain, each stopped once
// it has the list in its memory, the list rewritten with its own bytes (a
// change no CRC can see), and let go on: such a run says the list changed
// while it was read.
TEST_F(NvdiffTest, ListChangedWhileReadNeverGivesABadList) {
  put_large_week(100000);
  const std::string old_text = get("NODELIST.001");
  const std::size_t at = old_text.find("Station_", old_text.size() / 2);
  ASSERT_NE(at, std::string::npos);
  const pid_t writer = testutil::fork_flushed();
  if (writer == 0) {
    const int fd = open(dir.file("NODELIST.001").c_str(), O_WRONLY);
    for (char c = 'S';; c = c == 'S' ? 'T' : 'S')
      if (fd < 0 || pwrite(fd, &c, 1, static_cast<off_t>(at)) != 1) _exit(1);
  }
  // The writer goes however the test ends.
  const std::unique_ptr<const pid_t, void (*)(const pid_t *)> stop(&writer, [](const pid_t *pid) {
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  });
  const std::string refusal = "nvdiff: \"NODELIST.001\" changed while it was read; nothing written\n";
  int succeeded = 0;
  int changed = 0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove(dir.file("NODELIST.008"));
    const outcome o = run({"NODELIST.001", "NODEDIFF.008"});
    if (o.status != 0) {
      EXPECT_EQ(o.status, 2);
      EXPECT_NE(o.err, "");
      EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.008")));
      if (o.err == refusal) ++changed;
      continue;
    }
    ++succeeded;
    EXPECT_EQ(o.err, "");
    const std::string got = get("NODELIST.008");
    const std::size_t body = got.find('\n') + 1;
    int day = 0;
    unsigned crc = 0;
    ASSERT_EQ(crc_parseheader(std::string_view(got).substr(0, body - 2), &day, &crc), 0) << got.size() << " " << got.substr(0, 100);
    EXPECT_EQ(crc16_update(0, got.data() + body, got.size() - body - 1), crc);
  }

  // The writer stopped, the list has its own bytes again.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  const int fd = open(dir.file("NODELIST.001").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::unique_ptr<const int, void (*)(const int *)> closed(&fd, [](const int *f) { close(*f); });
  const auto rewrite = [&] { return pwrite(fd, old_text.data() + at, 1, static_cast<off_t>(at)) == 1; };
  ASSERT_TRUE(rewrite());
  // A run this test notices only after it has checked the list (on a
  // loaded machine) may succeed; one stopped in time must refuse.
  int stopped = 0;
  for (int i = 0; i < 50 && changed == 0; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove(dir.file("NODELIST.008"));
    const pid_t pid = start({"NODELIST.001", "NODEDIFF.008"});
    if (testutil::stop_once_mapped(pid, "NODELIST.001")) {
      ++stopped;
      // The file's times change by the clock's next tick at the latest.
      struct stat before{}, now{};
      ASSERT_EQ(fstat(fd, &before), 0);
      do {
        ASSERT_TRUE(rewrite());
        ASSERT_EQ(fstat(fd, &now), 0);
      } while (now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec);
      kill(pid, SIGCONT);
    }
    const outcome o = finish(pid);
    if (o.err == refusal) {
      ++changed;
      EXPECT_EQ(o.status, 2);
      EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.008")));
    } else {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.err, "");
    }
  }
  EXPECT_GT(changed, 0) << succeeded << " racing runs succeeded, " << stopped << " runs were stopped in time";
}

// A missing old list draws its one message.
TEST_F(NvdiffTest, MissingListDrawsOneMessage) {
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  const outcome o = run({"NODELIST.001", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: cannot open \"NODELIST.001\": " + std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(files(), std::vector<std::string>{"NODEDIFF.008"});
}

// A list stored with LF line ends, larger than the megabyte in which the
// lines given CR LF are kept, a line ending just before, at and just after
// the end of the first megabyte: the new list byte for byte.
TEST_F(NvdiffTest, LfListAcrossTheStoreOfConvertedLines) {
  constexpr std::size_t kMegabyte = std::size_t{1} << 20;
  const std::string filler(62, 'f');
  for (const int past : {-3, -2, -1, 0, 1, 2}) {
    SCOPED_TRACE(past);
    lines body;
    // The new first line has the old one's length: it and every line with
    // its CR LF fill the store from its start.
    const std::size_t first = testutil::weekly_header(8, 0).size() + 2;
    std::size_t filled = first;
    while (filled + 64 + 200 < kMegabyte) {
      body.push_back(";S " + filler.substr(3));
      filled += 64;
    }
    // The line that ends `past` bytes after the megabyte.
    const auto length = static_cast<std::size_t>(static_cast<long>(kMegabyte - filled - 2) + past);
    body.push_back(";S " + std::string(length - 3, 'b'));
    for (int i = 0; i < 3000; ++i) body.push_back(testutil::numbered(";S after ", i));
    const lines old_list = weekly(1, body), new_list = weekly(8, body);
    put("NODELIST.001", joined(old_list, "\n"));
    put("NODEDIFF.008", joined({old_list[0], "A1", new_list[0], "D1",
                                testutil::numbered("C", static_cast<long>(body.size()))}));
    std::filesystem::remove(dir.file("NODELIST.008"));
    const outcome o = run({"NODELIST.001", "NODEDIFF.008"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(get("NODELIST.008") == published(new_list)) << "the new list differs";
  }
}

// ---- the real lists ----------------------------------------------------------

// The folder of the real lists, or "" (the test skips).
std::string real_lists() {
  const char *dir = std::getenv("NV_NODELISTS");
  return dir && *dir ? dir : "";
}

// A list's bytes with every line end made CR LF.
std::string with_crlf(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// A difference file that applies to a later week than the list: the week
// between never arrived, which is said in one line, with status 2.  One
// that applies to the list's own week or an earlier one stays silent.
TEST_F(NvdiffTest, MissingWeekIsSaid) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.015", joined({testutil::weekly_header(8, 4242), "C1"}));     // applies to day 008
  put("NODEDIFF.001", joined({testutil::weekly_header(362, 4242), "C1"}));   // to last year's day 362
  outcome o = run({"NODELIST.*", "NODEDIFF.*"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: \"NODEDIFF.015\" applies to day 008, but \"NODELIST.001\" is day 001: a week is missing\n");
  EXPECT_EQ(o.out, "");

  // After a step, the list it gave is the one compared.
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  put("NODEDIFF.015", joined({testutil::weekly_header(15, 4242), "C1"}));
  o = run({"NODELIST.*", "NODEDIFF.*"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: \"NODEDIFF.015\" applies to day 015, but \"NODELIST.008\" is day 008: a week is missing\n");
  EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));

  // Nothing missing: silent.
  std::filesystem::remove(dir.file("NODEDIFF.015"));
  std::filesystem::remove(dir.file("NODELIST.008"));
  o = run({"NODELIST.001", "NODEDIFF.*"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

// A difference file that gives its own first line, as the one of a week
// whose list repeats last week's first line: applied to a list of an
// earlier day, its result's CRC decides, and nothing is written when it
// fails; beside the list of its own day it is passed over in silence.
TEST_F(NvdiffTest, DifferenceFileRepeatingItsFirstLine) {
  const std::string nine = ",9,Nine,City,Sysop,1-9,9600,CM";
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.008", joined({testutil::kWeekOld[0], "C5", "A1", nine, "C1"}));
  char crcs[80];
  lines body = testutil::kWeekOldBody;
  body.insert(body.end() - 1, nine);
  std::snprintf(crcs, sizeof crcs, "the new list's CRC is %05u, its first line gives %05u",
                static_cast<unsigned>(testutil::weekly_crc(body)),
                static_cast<unsigned>(testutil::weekly_crc(testutil::kWeekOldBody)));
  outcome o = run({"NODELIST.001", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: NODEDIFF.008: " + std::string(crcs) + "\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"NODEDIFF.008", "NODELIST.001"}));

  // The list that carries its day, by its name.
  std::filesystem::rename(dir.file("NODELIST.001"), dir.file("NODELIST.008"));
  o = run({"-v", "NODELIST.008", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "passed over NODEDIFF.008: it made the list it chains onto\n"
                   "nothing applies to NODELIST.008; nothing written\n");
}

// Only the week's packed full list arrives: it is unpacked beside it,
// whole, checked as every list is, and the difference files go on from
// there.  A packed list older than the plain one is left alone; one that
// the archive library cannot read is said in one line.
TEST_F(NvdiffTest, PackedFullListIsTheWeeksList) {
  const auto age = [this](const std::string &name, int seconds) {
    std::filesystem::last_write_time(dir.file(name),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
  };
  put("NODELIST.001", published(testutil::kWeekOld));
  age("NODELIST.001", 600);
  ASSERT_TRUE(testutil::write_archive(dir.file("nodelist.z08"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODELIST.008", published(testutil::kWeekNew)}}));
  age("nodelist.z08", 300);
  const lines week15 = weekly(15, testutil::kWeekNewBody);
  put("NODEDIFF.015", joined({testutil::kWeekNew[0], "A1", week15[0], "D1", "C5"}));
  outcome o = run({"-v", "NODELIST.*", "NODEDIFF.*"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.rfind("unpacked NODELIST.008 from nodelist.z08(NODELIST.008)\n", 0), 0u) << o.out;
  EXPECT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));
  EXPECT_EQ(get("NODELIST.015"), published(week15));

  // The next run finds the plain lists newer: nothing is unpacked again.
  std::filesystem::remove(dir.file("NODELIST.015"));
  o = run({"-v", "NODELIST.*", "NODEDIFF.*"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.find("unpacked"), std::string::npos) << o.out;

  // An ARC archive, which cannot be unpacked here: one line; the list in
  // use goes on.
  put("NODELIST.A22", std::string("\x1A\x08NODELIST.022\0", 15) + std::string(100, 'x'));
  age("NODELIST.A22", -60);  // newer than the list just written, also on a coarse clock
  o = run({"NODELIST.*", "NODEDIFF.*"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: \"NODELIST.A22\" is an ARC archive, which cannot be unpacked here; unpack it first\n");
  EXPECT_EQ(get("NODELIST.015"), published(week15));
}

// A fixed name that is a symbolic link is followed only when the link is
// the user's own or its file's owner's; a wildcard match that is one is
// never read.
TEST_F(NvdiffTest, LinksOfOtherUsersAreNotFollowed) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("diff", joined(testutil::kWeekDiff));
  ASSERT_EQ(symlink("diff", dir.file("NODEDIFF.008").c_str()), 0);
  outcome o = run({"-o", "new", "NODELIST.001", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(get("new"), published(testutil::kWeekNew));
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
  // A link that another user put there, to a file of root's.
  ASSERT_EQ(lchown(dir.file("NODEDIFF.008").c_str(), 65534, 65534), 0);
  std::filesystem::remove(dir.file("new"));
  o = run({"-o", "new", "NODELIST.001", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nvdiff: \"NODEDIFF.008\" is a symbolic link that belongs to neither you nor its file's owner; "
                   "not followed\n");
  EXPECT_FALSE(testutil::file_exists(dir.file("new")));
  // Its file's owner's link is followed.
  ASSERT_EQ(chown(dir.file("diff").c_str(), 65534, 65534), 0);
  o = run({"-o", "new", "NODELIST.001", "NODEDIFF.008"});
  EXPECT_EQ(o.status, 0) << o.err;
}

// A match that another program swaps for a symbolic link while nvdiff runs
// is never read through the link: what nvdiff found as a regular file is
// what it reads.  The link names a file whose first line chains and whose
// second line would be shown in a message.
TEST_F(NvdiffTest, LinkSwappedInForAMatchIsNeverFollowed) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("secret", joined({testutil::kWeekOld[0], "SECRET_LINE"}));
  ASSERT_EQ(chmod(dir.file("secret").c_str(), 0600), 0);
  put("plain", joined({testutil::weekly_header(300, 1), "C1"}));
  const pid_t swapper = testutil::fork_flushed();
  if (swapper == 0) {
    // In turns a regular file and the link, each put in place whole.
    const std::string target = dir.file("NODEDIFF.015"), plain = dir.file("plain");
    const std::string plain_copy = dir.file("plain.copy"), link_copy = dir.file("link.copy");
    for (;;) {
      if (link(plain.c_str(), plain_copy.c_str()) != 0 || rename(plain_copy.c_str(), target.c_str()) != 0) _exit(1);
      if (symlink("secret", link_copy.c_str()) != 0 || rename(link_copy.c_str(), target.c_str()) != 0) _exit(1);
    }
  }
  const std::unique_ptr<const pid_t, void (*)(const pid_t *)> stop(&swapper, [](const pid_t *pid) {
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  });
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const outcome o = run({"-v", "NODELIST.001", "NODEDIFF.*"});
    EXPECT_EQ((o.out + o.err).find("SECRET"), std::string::npos) << o.out << o.err;
  }
}

// A killed run's temporary file is removed by the next wildcard run for
// every name that the list's pattern matches, the week's new name moved on
// or not.
TEST_F(NvdiffTest, LeftoversOfEveryListNameAreRemoved) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put(".NODELIST.093.dead01", "part of an older week's list");
  put(".nodelist.099.dead02", "");
  put(".OTHER.093.dead03", "not a list");
  const outcome o = run({"NODELIST.*", "NODEDIFF.*"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(files(), (std::vector<std::string>{".OTHER.093.dead03", "NODELIST.001"}));
}

// ---- the weekly cycle ----------------------------------------------------------

// nvdiff makes the week's list; nvindex, configured with the list's weekly
// name, indexes the newest list and removes the older one's index; nvlookup
// then finds the system the difference file added and not the one it
// deleted.  Until nvindex has run, lookups still go through last week's list.
TEST_F(NvdiffTest, WeeklyCycleFromDiffToLookup) {
  put("NODELIST.001", published(testutil::kWeekOld));
  put("NODEDIFF.008", joined(testutil::kWeekDiff));
  put("norvel.conf", "nodelist_directory " + dir.path() + "/\n" +
                         "log_file " + dir.file("nv-log") + "\n" +
                         "nodelist NODELIST.* 2:5020/*\n");
  const auto program = [this](const std::string &name, const std::string &args) {
    return testutil::run_together(testutil::shell_call(name, args, "norvel.conf", dir.path()));
  };
  const auto lookup = [&](const std::string &address) { return program("nvlookup", "-1 " + address); };

  testutil::shell_result r = program("nvindex", "");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(testutil::file_exists(dir.file("NODELIST.001.index")));

  const outcome o = run({"NODELIST.001", "NODEDIFF.008"});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.out + o.err, "");
  ASSERT_EQ(get("NODELIST.008"), published(testutil::kWeekNew));

  // The new list has no index yet: the lookup reads last week's.
  r = lookup("2:5020/2");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\tTwo\t"), std::string::npos) << r.output;

  r = program("nvindex", "");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(testutil::file_exists(dir.file("NODELIST.008.index")));
  EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.001.index")));
  EXPECT_TRUE(testutil::file_exists(dir.file("NODELIST.001")));
  EXPECT_TRUE(testutil::file_exists(dir.file("NODEDIFF.008")));

  r = lookup("2:5020/5");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\tFive\t"), std::string::npos) << r.output;
  r = lookup("2:5020/2");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output, "nvlookup: 2:5020/2: not listed\n");
}

// The weekly cycle as cron runs it, through examples/nvweekly, which the
// README's and nvdiff(1)'s cron lines run: four weeks of lists named in
// lower case.  Week 1 has no difference file yet; in week 3 the full list
// arrives instead, repeating week 2's first line and so failing its CRC,
// beside the difference file that made it, whose result fails it too:
// week 2's list stays in use, and both are said.  In week 4 the sysop has
// removed the two, and only the week's packed full list arrives, with
// lists and difference files old enough to be pruned.  Each week is silent
// but for what went wrong, and the lookups answer with the list in use.
TEST_F(NvdiffTest, FourWeeksOfTheCronScript) {
  const std::string script = NV_SOURCE_DIR "/examples/nvweekly";
  for (const char *doc : {"/README.md", "/man/nvdiff.1"}) {
    SCOPED_TRACE(doc);
    const std::string text = read_file(NV_SOURCE_DIR + std::string(doc));
    EXPECT_NE(text.find("nvweekly /var/spool/fido/nodelist"), std::string::npos);
  }
  EXPECT_NE(read_file(script).find("\nnvdiff 'NODELIST.*' 'NODEDIFF.*'\n"), std::string::npos);

  put("norvel.conf", "nodelist_directory " + dir.path() + "/\n" + "log_file " + dir.file("nv-log") + "\n" +
                         "nodelist NODELIST.* 2:5020/*\n");
  const std::string config = "NVCONFIG=" + testutil::shell_quoted(dir.file("norvel.conf")) + " ";
  const auto week = [&] {
    return testutil::run_shell("PATH=" NV_BIN_DIR ":$PATH " + config + "sh " + script + " " +
                               testutil::shell_quoted(dir.path()) + " 42");
  };
  const auto listed = [&](const std::string &address, const std::string &name) {
    const testutil::shell_result r =
        testutil::run_together(testutil::shell_call("nvlookup", "-1 " + address, dir.file("norvel.conf")));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\t" + name + "\t"), std::string::npos) << r.output;
  };
  const auto age = [this](const std::string &name, int days) {
    std::filesystem::last_write_time(dir.file(name), std::filesystem::file_time_type::clock::now() -
                                                         std::chrono::hours(24 * days));
  };

  // Week 1: the list, no difference file yet.
  put("nodelist.001", published(testutil::kWeekOld));
  testutil::shell_result r = week();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  listed("2:5020/2", "Two");

  // Week 2: its difference file.
  put("nodediff.008", joined(testutil::kWeekDiff));
  r = week();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(get("nodelist.008"), published(testutil::kWeekNew));
  listed("2:5020/5", "Five");

  // Week 3: the full list, under week 2's first line, and the difference
  // file that made it.
  const std::string six = ",6,Six,City,Sysop,1-6,9600,CM", seven = ",7,Seven,City,Sysop,1-7,9600,CM";
  lines body3 = testutil::kWeekNewBody;
  body3.insert(body3.end() - 1, six);
  lines list3{testutil::kWeekNew[0]};
  list3.insert(list3.end(), body3.begin(), body3.end());
  put("nodediff.015", joined({testutil::kWeekNew[0], "A1", testutil::kWeekNew[0], "D1", "C4", "A1", six, "C1"}));
  put("nodelist.015", published(list3));
  char crcs[64];
  std::snprintf(crcs, sizeof crcs, "its first line gives %05u, computed %05u",
                static_cast<unsigned>(testutil::weekly_crc(testutil::kWeekNewBody)),
                static_cast<unsigned>(testutil::weekly_crc(body3)));
  const std::string fails = std::string("nodelist \"nodelist.015\" fails its CRC (") + crcs +
                            "); \"nodelist.008\" stays in use\n";
  char diff_crcs[64];
  std::snprintf(diff_crcs, sizeof diff_crcs, "the new list's CRC is %05u, its first line gives %05u",
                static_cast<unsigned>(testutil::weekly_crc(body3)),
                static_cast<unsigned>(testutil::weekly_crc(testutil::kWeekNewBody)));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    r = week();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "nvdiff: " + fails + "nvdiff: nodediff.015: " + diff_crcs + "\nnvindex: " + fails);
    listed("2:5020/5", "Five");
    EXPECT_FALSE(testutil::file_exists(dir.file("nodelist.015.index")));
  }

  // Week 4: the sysop removed the two; only the week's packed full list
  // arrives, and weeks 1 and 2 are old enough to go.
  std::filesystem::remove(dir.file("nodediff.015"));
  std::filesystem::remove(dir.file("nodelist.015"));
  lines body4 = body3;
  body4.insert(body4.end() - 1, seven);
  const lines list4 = weekly(22, body4);
  ASSERT_TRUE(testutil::write_archive(dir.file("nodelist.z22"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODELIST.022", published(list4)}}));
  ASSERT_TRUE(testutil::write_archive(dir.file("nodelist.z08"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"nodelist.008", published(testutil::kWeekNew)}}));
  for (const char *old : {"nodelist.001", "nodediff.008", "nodelist.008", "nodelist.z08"}) age(old, 60);
  r = week();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(get("NODELIST.022"), published(list4));
  listed("2:5020/7", "Seven");
  listed("2:5020/6", "Six");

  // The week after: nothing new, nothing said.
  r = week();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  listed("2:5020/7", "Seven");
  std::vector<std::string> kept = files();
  std::erase_if(kept, [](const std::string &n) { return !n.starts_with("node") && !n.starts_with("NODE"); });
  EXPECT_EQ(kept, (std::vector<std::string>{"NODELIST.022", "NODELIST.022.index", "nodelist.z22"}));
}

// Weeks that arrive badly, through the cron script: a list cut short, an
// older week arriving again with a fresh file time, and a difference file
// whose week before it never came.  Each is said on standard error, with
// status 2, and the good week stays in use for the lookups.
TEST_F(NvdiffTest, BadWeeksThroughTheCronScript) {
  const std::string config = weekly_config("2:5020/*");
  const auto week = [&] { return cron_day(config); };
  const auto listed = [&](const std::string &address) {
    return testutil::run_shell(config + NV_BIN_DIR "/nvlookup -1 " + address).status == 0;
  };
  const auto set_age = [this](const std::string &name, int minutes) {
    std::filesystem::last_write_time(dir.file(name), std::filesystem::file_time_type::clock::now() -
                                                         std::chrono::minutes(minutes));
  };
  const auto dated = [](const std::string &date, int day, const lines &body) {
    char first[128];
    std::snprintf(first, sizeof first, ";A Test Nodelist for Friday, %s -- Day number %03d : %05u", date.c_str(),
                  day, static_cast<unsigned>(testutil::weekly_crc(body)));
    lines all{first};
    all.insert(all.end(), body.begin(), body.end());
    return all;
  };
  const lines body8 = testutil::kWeekNewBody;
  lines body15 = body8;
  body15.insert(body15.end() - 1, ",6,Six,City,Sysop,1-6,9600,CM");
  const lines list8 = dated("January 9, 1998", 8, body8), list15 = dated("January 16, 1998", 15, body15);
  put("NODELIST.008", published(list8));
  set_age("NODELIST.008", 60);
  testutil::shell_result r = week();
  ASSERT_EQ(r.status, 0) << r.output;

  // Week 15 arrives cut short.
  const std::string whole15 = published(list15);
  put("NODELIST.015", whole15.substr(0, whole15.size() - 40));
  set_age("NODELIST.015", 50);
  r = week();
  EXPECT_EQ(r.status, 2);
  const std::string fails = "fails its CRC";
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2) << r.output;  // nvdiff's line, nvindex's
  EXPECT_NE(r.output.find("nvdiff: nodelist \"NODELIST.015\" " + fails), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("nvindex: nodelist \"NODELIST.015\" " + fails), std::string::npos) << r.output;
  EXPECT_TRUE(listed("2:5020/5"));
  EXPECT_FALSE(listed("2:5020/6"));

  // It arrives whole; then week 1 arrives again with a fresh time.
  put("NODELIST.015", whole15);
  set_age("NODELIST.015", 40);
  r = week();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(listed("2:5020/6"));
  put("NODELIST.001", published(dated("January 2, 1998", 1, testutil::kWeekOldBody)));
  r = week();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output,
            "nvdiff: nodelist \"NODELIST.001\" is of January 2, 1998, older than \"NODELIST.015\" of January 16, "
            "1998 in use; passed over\n"
            "nvindex: nodelist \"NODELIST.001\" is of January 2, 1998, older than \"NODELIST.015\" of January 16, "
            "1998 in use; passed over\n");
  EXPECT_TRUE(listed("2:5020/6"));
  EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.001.index")));
  std::filesystem::remove(dir.file("NODELIST.001"));

  // Week 29's difference file arrives; week 22's never came.
  const lines list22 = dated("January 23, 1998", 22, body15);
  put("NODEDIFF.029", joined({list22[0], "C1"}));
  r = week();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "nvdiff: \"NODEDIFF.029\" applies to day 022, but \"NODELIST.015\" is day 015: a week is "
                      "missing\n");
  EXPECT_TRUE(listed("2:5020/6"));
}

class NvdiffRealTest : public NvdiffTest {
 protected:
  void SetUp() override {
    real = real_lists();
    if (real.empty()) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  }

  // Packs `path` as the one member of a ZIP archive in the test's
  // directory and returns the archive's name there.
  std::string zipped(const std::string &path, const std::string &archive) {
    const std::string member = std::filesystem::path(path).filename();
    EXPECT_TRUE(testutil::write_archive(dir.file(archive), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                        {{member, read_file(path)}}));
    return archive;
  }

  std::string real;
};

// FidoNet's day 362 with its NODEDIFF gives day 003 line for line, its CRC
// 02616 checked; plain and with both inputs in ZIP archives.
TEST_F(NvdiffRealTest, FidonetWeek) {
  const std::string list = real + "/fidonet/nodelist.362", diff = real + "/fidonet/nodediff.003";
  const std::string want = with_crlf(read_file(real + "/fidonet/nodelist.003"));
  ASSERT_EQ(want.back(), '\x1A');
  const std::vector<std::vector<std::string>> runs = {
      {"-v", "-o", "plain.003", list, diff},
      {"-v", "-o", "zipped.003", zipped(list, "NODELIST.Z62"), zipped(diff, "NODEDIFF.Z03")},
  };
  for (const auto &args : runs) {
    SCOPED_TRACE(args[2]);
    const outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("day 003, 34788 lines (388 added, 34400 copied, 504 deleted)\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("wrote " + args[2] + ", day number 003\n"), std::string::npos) << o.out;
    const std::string got = get(args[2]);
    EXPECT_TRUE(got == want) << "the new list differs from nodelist.003";
    // The CRC of what was written, apart from its first line and end byte.
    const std::size_t body = got.find('\n') + 1;
    EXPECT_EQ(crc16_update(0, got.data() + body, got.size() - body - 1), 2616);
  }
}

// tqwNet's list (reissued as day 198 under the name .226) with the diff to
// day 233 gives tqwnet.233 byte for byte, under that name beside it.
// The lines of a list's text, without their line ends and its end byte.
lines text_lines(const std::string &text) {
  lines all;
  std::size_t at = 0;
  while (at < text.size() && text[at] != '\x1A') {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    all.push_back(line);
    at = end + 1;
  }
  return all;
}

// A difference file from the list `from` to the list `to`, as MakeNL makes
// one: `from`'s first line, then the commands of a longest common run of
// lines, which copy the lines both keep.
std::string nodediff_between(const lines &from, const lines &to) {
  const std::size_t n = from.size(), m = to.size();
  std::vector<std::vector<unsigned>> common(n + 1, std::vector<unsigned>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      common[i][j] = from[i] == to[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  lines out{from[0]};
  const auto command = [&out](char c, long count) {
    if (count == 0) return;
    if (!out.empty() && out.back()[0] == c && out.size() > 1 && c != 'A') {
      out.back() = testutil::numbered(std::string(1, c), std::stol(out.back().substr(1)) + count);
      return;
    }
    out.push_back(testutil::numbered(std::string(1, c), count));
  };
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && from[i] == to[j]) {
      command('C', 1);
      ++i, ++j;
    } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
      command('A', 1);
      out.push_back(to[j++]);
    } else {
      command('D', 1);
      ++i;
    }
  }
  return joined(out);
}

// Region 65's weeks 086, 093 and 099 through the cron script.  The week's
// NODEDIFF.093 gives its own first line, as its list repeats last week's:
// applied to day 086 its result fails its CRC, which is said, and nothing
// is written; the full NODELIST.093, which fails its CRC too, then arrives
// and is said while 086 stays in use.  Day 099's list is the list in use
// once it arrives, and the older weeks still there stay silent.
TEST_F(NvdiffRealTest, Region65WeeksThroughTheCronScript) {
  const std::string folder = real + "/cfido-region65/";
  const lines l086 = text_lines(read_file(folder + "NODELIST.086"));
  const lines l093 = text_lines(read_file(folder + "NODELIST.093"));
  const std::string config = weekly_config("6:*/*");
  const auto week = [&] { return cron_day(config); };
  const auto lookup = [&](const std::string &address) {
    return testutil::run_together(testutil::shell_call("nvlookup", "-1 " + address, dir.file("norvel.conf")));
  };
  const auto arrive = [&](const std::string &name, int days_ago) {
    std::filesystem::copy_file(folder + name, dir.file(name));
    std::filesystem::last_write_time(dir.file(name), std::filesystem::file_time_type::clock::now() -
                                                         std::chrono::hours(24 * days_ago));
  };

  arrive("NODELIST.086", 14);
  testutil::shell_result r = week();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(lookup("6:655/1002").output, "nvlookup: 6:655/1002: not listed\n");

  // Week 093: its difference file.
  const std::string diff = nodediff_between(l086, l093);
  ASSERT_TRUE(testutil::is_nodediff(diff));
  ASSERT_EQ(diff.substr(diff.find('\n') + 1, 1), "C");  // it gives its own first line
  put("NODEDIFF.093", diff);
  const std::string diff_said = "nvdiff: NODEDIFF.093: the new list's CRC is 47808, its first line gives 43182\n";
  r = week();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, diff_said);
  EXPECT_EQ(lookup("6:655/1002").output, "nvlookup: 6:655/1002: not listed\n");

  // The full list of week 093, with its stale CRC.
  arrive("NODELIST.093", 7);
  const std::string list_said =
      "nodelist \"NODELIST.093\" fails its CRC (its first line gives 43182, computed 47808); "
      "\"NODELIST.086\" stays in use\n";
  r = week();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "nvdiff: " + list_said + diff_said + "nvindex: " + list_said);
  EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.093.index")));

  // Week 099.
  arrive("NODELIST.099", 0);
  r = week();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  r = lookup("6:655/1002");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Sun Link BBS"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("V34"), std::string::npos) << r.output;
  EXPECT_TRUE(testutil::file_exists(dir.file("NODELIST.099.index")));
  EXPECT_FALSE(testutil::file_exists(dir.file("NODELIST.086.index")));
}

TEST_F(NvdiffRealTest, TqwnetWeek) {
  const std::string want = read_file(real + "/tqwnet/tqwnet.233");
  std::filesystem::copy_file(real + "/tqwnet/tqwnet.226", dir.file("tqwnet.226"));
  const std::vector<std::vector<std::string>> runs = {
      {"tqwnet.226", real + "/tqwnet/tqwnet.d33", real + "/fidonet/nodediff.003"},
      {zipped(real + "/tqwnet/tqwnet.226", "tqwnet.z26"), zipped(real + "/tqwnet/tqwnet.d33", "tqwnet.z33")},
  };
  for (const auto &args : runs) {
    SCOPED_TRACE(args[0]);
    const outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_TRUE(get("tqwnet.233") == want) << "the new list differs from tqwnet.233";
    std::filesystem::remove(dir.file("tqwnet.233"));
  }
}

}  // namespace
