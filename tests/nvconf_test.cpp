// nvconf end to end: the program runs as its own process on configurations
// written by the tests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "tests/conf_testing.h"
#include "tests/testutil.h"

namespace {

using testutil::read_file;
using testutil::shell_quoted;
using testutil::write_file;

// What one finished run left behind: its exit status and the text of both output streams. `out`
// stays empty when standard output went to a file the test named.
struct outcome {
  int status;
  std::string out;
  std::string err;
};

class NvconfTest : public conf_testing::ConfTest {
 protected:
  // Runs nvconf in the test's folder with `args` and NVCONFIG naming its
  // norvel.conf,
  // standard output going to `out` (a file of the test unless named).
  outcome run(const std::string &args, const std::string &out = "") {
    testutil::program_call call;
    call.program = "nvconf";
    call.shell = true;
    call.shell_args = args;
    call.dir = dir_.path();
    call.env = {{"NVCONFIG", "norvel.conf"}};
    call.out = out.empty() ? dir_.file("stdout") : out;
    call.err = dir_.file("stderr");
    call.keep_out = out.empty();
    const testutil::program_result ended = testutil::run_program(call);
    EXPECT_TRUE(ended.status >= 0 && ended.status < 128) << args;
    return {ended.status, ended.out, ended.err};
  }

  std::string conf() const { return dir_.file("norvel.conf"); }

  // Writes the test's norvel.conf with the mode `mode`.
  void configure(const std::string &text, mode_t mode = 0600) {
    write_file(conf(), text);
    // Set by chmod because writing to an existing file keeps its old mode, and the umask would
    // trim the mode of a new one. A test may call configure() repeatedly with different modes.
    ASSERT_EQ(0, chmod(conf().c_str(), mode));
  }

  testutil::TempDir dir_;
};

// -t: silent and 0 when clean, each warning on a line of its own and 1,
// 2 when the programs of the suite would not run with the file.
TEST_F(NvconfTest, CheckReportsInTheToolForm) {
  const struct {
    const char *name;
    std::string conf;
    const char *args;
    int status;
    std::string err;
  } cases[] = {
      {"clean", "log_file nv.log\n# note\n\nnodelist a.ndl 2:*/*\n", "-t", 0, ""},
      {"a warning", "options Foo\nlog_file nv.log\n", "-t", 1,
       "nvconf: unknown option \"Foo\"\nnvconf: warning in config \"norvel.conf\" line 1\n"},
      {"an ignored line", "log_file nv.log\nbinkp_timeout 10s\n", "-t", 1,
       "nvconf: value \"10s\" isn't numeric\nnvconf: ignore line 2 in config \"norvel.conf\"\n"},
      {"a block closed by an empty line", "log_file nv.log\n$ifexp (x)\nphone 1\n\n", "-t", 1,
       "nvconf: warning: automatically close expression at empty line 4 of config "
       "\"norvel.conf\"\n"},
      // What would stop the programs: a log that cannot be opened is fatal
      // where the file names it, a warning where the programs open it.
      {"a log that cannot be opened", "log_file nv.log\n$logfile /nonexistent/x\n", "-t", 2,
       "nvconf: can't open log file \"/nonexistent/x\": " + std::string(std::strerror(ENOENT)) +
           "\nnvconf: can't continue without logging\n"
           "nvconf: fatal error in config \"norvel.conf\" in line 2\n"},
      {"a log folder that is not there", "log_file /nonexistent/nv.log\n", "-t", 1,
       "nvconf: can't open log file \"/nonexistent/nv.log\": " +
           std::string(std::strerror(ENOENT)) + "\n"},
      {"a log that can be opened", "log_file nv.log\n$logfile nv.log\n", "-t", 0, ""},
      {"a nodelist directory that is not there", "log_file nv.log\nnodelist_directory none\n",
       "-t", 1,
       "nvconf: can't use nodelist directory \"none/\": " + std::string(std::strerror(ENOENT)) +
           "\n"},
      {"a nodelist directory that is a file", "log_file nv.log\nnodelist_directory norvel.conf\n",
       "-t", 1,
       "nvconf: can't use nodelist directory \"norvel.conf/\": " +
           std::string(std::strerror(ENOTDIR)) + "\n"},
      {"a nodelist directory given twice",
       "log_file nv.log\nnodelist_directory .\nnodelist_directory /tmp\n", "-t", 1,
       "nvconf: nodelist_directory is given 2 times; the first, \"./\", counts\n"},
      // Values reach messages escaped, whatever bytes the file or its
      // escapes put into them.
      {"control bytes in values",
       "log_file nv.log\nfilebox \"/tmp/a\\nb\" 2:5020/1\noptions Foo\x1b[31m\n"
       "$debuglevel \\x1b[2J\naddress 2:50\\x07/1\nunknown_\x1b 1\n",
       "-t", 1,
       "nvconf: filebox directory \"/tmp/a\\x0ab\" doesn't exist\n"
       "nvconf: warning in config \"norvel.conf\" line 2\n"
       "nvconf: unknown option \"Foo\\x1b[31m\"\n"
       "nvconf: warning in config \"norvel.conf\" line 3\n"
       "nvconf: unknown debug level \"\\x1b[2J\"\n"
       "nvconf: warning in config \"norvel.conf\" line 4\n"
       "nvconf: can't parse address \"2:50\\x07/1\"\n"
       "nvconf: ignore line 5 in config \"norvel.conf\"\n"
       "nvconf: unknown keyword \"unknown_\\x1b\"\n"
       "nvconf: ignore line 6 in config \"norvel.conf\"\n"},
      {"a fatal line", "$ifexp (x) v\nphone 1\n", "-t", 2,
       "nvconf: incorrect usage of `$ifexp' directive\n"
       "nvconf: fatal error in config \"norvel.conf\" in line 1\n"},
      {"another file", "options Foo\n", "-t -c other.conf", 2,
       "nvconf: can't open config file \"other.conf\": No such file or directory\n"},
      {"-t with a keyword", "log_file /tmp/x\n", "-t log_file", 2, "nvconf: -t takes no keyword and no -n or -s\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    configure(c.conf);
    const outcome o = run(c.args);
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ("", o.out);
    EXPECT_EQ(c.err, o.err);
  }
}

TEST_F(NvconfTest, ShowsTheValuesOfKeywords) {
  configure("nodelist_directory /var/spool/nl\n"
            "nodelist a.ndl 2:*/*\n"
            "nodelist (night) \"b c.ndl\" 2:5020/*\n"
            "password 2:5020/1 secret\n"
            "location \\(home\\) \\#1\n");
  const struct {
    const char *args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"nodelist log_file binkp_timeout", 0,
       "nodelist a.ndl 2:*/*\nnodelist (night) \"b c.ndl\" 2:5020/*\n# default: log_file " NV_DEFAULT_LOG_FILE
       "\n# not set: binkp_timeout\n",
       ""},
      {"-n", 0,
       "location \\(home) \\#1\nnodelist a.ndl 2:*/*\nnodelist (night) \"b c.ndl\" 2:5020/*\n"
       "nodelist_directory /var/spool/nl/\npassword 2:5020/1 ********\n",
       ""},
      {"-n -s password", 0, "password 2:5020/1 secret\n", ""},
      {"-n log_file", 0, "", ""},
      {"log_file Log_File nosuch", 2, "", "nvconf: unknown keyword \"Log_File\"\nnvconf: unknown keyword \"nosuch\"\n"},
      // The usage text of a usage error goes where no output is taken.
      {"-x", 2, "", "nvconf: invalid option -- 'x'\nusage: nvconf [-c file] -t\n"},
      {"-c", 2, "", "nvconf: option requires an argument -- 'c'\nusage: nvconf [-c file] -t\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    const outcome o = run(c.args);
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ(c.out, o.out);
    EXPECT_EQ(c.err, o.err.substr(0, c.err.size()));
  }
}

// Without arguments every keyword is shown, by name, with or without a value.
TEST_F(NvconfTest, ShowsEveryKeyword) {
  configure("log_file /tmp/x\n");
  const outcome o = run("");
  EXPECT_EQ(0, o.status);
  EXPECT_EQ("", o.err);
  std::vector<std::string> keywords;
  std::istringstream in(o.out);
  for (std::string line; std::getline(in, line);) {
    std::string keyword = line;
    // Reduces each line to its keyword: "# not set: binkp_timeout" loses its prefix and becomes
    // "binkp_timeout", while "log_file /tmp/x" is cut at the blank. Without a blank, find() gives
    // npos and the whole rest is kept.
    for (const char *prefix : {"# default: ", "# not set: "}) {
      if (line.rfind(prefix, 0) == 0) keyword = line.substr(std::strlen(prefix));
    }
    keywords.push_back(keyword.substr(0, keyword.find(' ')));
  }
  std::vector<std::string> expected;
  for (unsigned int i = 0; i < CF_COUNT; ++i) expected.push_back(conf_table[i].name);
  // Only the expected names are sorted, so the comparison also checks the order of the output,
  // besides missing or repeated keywords.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, keywords);
  EXPECT_NE(std::string::npos, o.out.find("\nlog_file /tmp/x\n"));
}

// Passwords are shown only from a file that group and others cannot read.
TEST_F(NvconfTest, ShowsPasswordsOnlyFromAPrivateFile) {
  // 0640 and 0604 each open one read bit, so either alone must cause the refusal, with nothing on
  // standard output.
  const struct {
    mode_t mode;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {0600, 0, "password 2:5020/1 secret\n", ""},
      {0400, 0, "password 2:5020/1 secret\n", ""},
      {0640, 2, "", "nvconf: -s refused: config file \"norvel.conf\" can be read by group or others\n"},
      {0604, 2, "", "nvconf: -s refused: config file \"norvel.conf\" can be read by group or others\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    configure("password 2:5020/1 secret\n", c.mode);
    const outcome o = run("-s password");
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ(c.out, o.out);
    EXPECT_EQ(c.err, o.err);
  }
  // Without -s a readable file is no error: the password is masked and the rest shown.
  configure("password 2:5020/1 secret\n", 0644);
  EXPECT_EQ("password 2:5020/1 ********\n", run("password").out);
  const outcome help = run("-h");
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("-s")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("********")) << help.out;
}

// What nvconf -n -s prints reads back to the same values, kind for kind.
TEST_F(NvconfTest, OwnValuesReadBackToTheSameValues) {
  // One line for each shape of value, with quoting, escapes and a conditional block among them.
  const std::string text =
      "address 2:5020/9999\nhide_our_aka f1.n5020.z2.fidonet\ndisable_aka_matching True\n"
      "hydra_mincps_send 9600 100\nmodem_dial_response \"NO CARRIER\" nocarrier\n"
      "domain fidonet /var/spool/out 2\nmode_netmail 644\nmodem_port a:b:\nnodelist \"my list\" 2:5020/*.*\n"
      "binkp_timeout 30\noptions NoZmodem !Hydra MailOnly\n"
      "override 2:5020/1 phone \"1 2\" worktime Wk09:00-18:00 hidden flags CM\n"
      "inbound_directory /in\npassword 2:5020/1 \"a b\\#c\"\nlocation (x) \\040a \\\\ b\\t\n"
      "phone_translate \"+7 \" 8\nmaxtries 3 hold 60\ndebug_level Config Info\n"
      "filebox " + dir_.path() + " 2:5020/1 crash\n$ifexp (night)\nsysop_name a\n$endif\n";
  // The default mode 0600 matters here, since -s refuses a file that others can read.
  configure(text);
  const outcome o = run("-n -s");
  ASSERT_EQ(0, o.status) << o.err;
  EXPECT_EQ("", o.err);

  ASSERT_EQ(0, conf_readconf(conf().c_str(), 0));
  const std::string before = conf_testing::dump_store();
  // The first dump is a separate string, so the store can be released before the printed file is
  // read.
  conf_deinit();
  write_file(dir_.file("shown.conf"), o.out);
  ASSERT_EQ(0, conf_readconf(dir_.file("shown.conf").c_str(), 0));
  EXPECT_EQ(0u, conf_readconf_warnings());
  EXPECT_EQ(before, conf_testing::dump_store()) << o.out;
  // Guards against two dumps that agree because both lost a line. The text has 20 keyword lines,
  // counting sysop_name inside the block; `$ifexp` and `$endif` add none.
  EXPECT_EQ(20, std::count(before.begin(), before.end(), '\n')) << before;  // every line stored
}

// A configuration with warnings gives 1 in every form that shows values
// too; -t refuses -n and -s alike; -h shows the help whatever follows it.
TEST_F(NvconfTest, CommandLinesAndTheirStatuses) {
  configure("options Foo\nlog_file nv.log\n");
  const std::string warned = "nvconf: unknown option \"Foo\"\nnvconf: warning in config \"norvel.conf\" line 1\n";
  const struct {
    const char *args;
    int status;
    std::string out_begins;
    std::string err;
  } cases[] = {
      {"-n", 1, "log_file nv.log\n", warned},
      {"log_file", 1, "log_file nv.log\n", warned},
      {"-t", 1, "", warned},
      {"-t -s", 2, "", "nvconf: -t takes no keyword and no -n or -s\n"},
      {"-t -n", 2, "", "nvconf: -t takes no keyword and no -n or -s\n"},
      {"-h -Z", 0, "norvel ", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    const outcome o = run(c.args);
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ(c.out_begins, o.out.substr(0, c.out_begins.size()));
    if (c.out_begins.empty()) {
      EXPECT_EQ("", o.out);
    }
    EXPECT_EQ(c.err, o.err);
  }
}

TEST_F(NvconfTest, LostOutputIsAnError) {
  configure("log_file /tmp/x\n");
  const outcome o = run("", "/dev/full");
  EXPECT_EQ(2, o.status);
  EXPECT_EQ(0u, o.err.find("nvconf: cannot write to standard output: " + std::string(std::strerror(ENOSPC)) + "\n")) << o.err;
}

}  // namespace
