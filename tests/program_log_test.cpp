// End-to-end tests of the programs' log and debug file: the debug file of
// a run ends with its closing banner, and a log or debug file that loses
// lines fails the run once its work is done, with one line on standard
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace {

using testutil::read_file;
using testutil::run_shell;
using testutil::shell_quoted;
using testutil::write_file;

const std::string kAsterisks(52, '*');
const std::string kNodelist = ",1,Station,City,Sysop,7-495-000-0000,9600,CM\r\n";

// A folder with a nodelist and a configuration that names it, run through
// the programs of the build.
class ProgramLogTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir.file("net.ndl"), kNodelist); }

  // Writes the configuration: `lines` first, then the nodelist directory
  // and the nodelist.
  void configure(const std::string &lines) {
    write_file(dir.file("norvel.conf"), lines + "nodelist_directory " + dir.path() +
                                            "\nnodelist net.ndl 2:5020/*\n");
  }

  // Runs `program` with `args`, which may redirect its standard output;
  // its standard error is collected.
  testutil::shell_result run(const std::string &program, const std::string &args = "") {
    return testutil::run_together(testutil::shell_call(program, args, dir.file("norvel.conf")));
  }

  testutil::TempDir dir;
};

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// After a run with a debug file and a debug level, the file begins with
// the banner and ends with the closing banner.
TEST_F(ProgramLogTest, DebugFileEndsWithItsClosingBanner) {
  const std::string debug = dir.file("nv-debug");
  configure("$debugfile " + debug + "\n$debuglevel Config Nodelist\nlog_file " + dir.file("nv-log") + "\n");
  for (const char *program : {"nvindex", "nvlookup"}) {
    SCOPED_TRACE(program);
    std::remove(debug.c_str());
    const auto r = run(program, std::string(program) == "nvlookup" ? " 2:5020/1" : "");
    EXPECT_EQ(r.status, 0) << r.output;
    const auto lines = lines_of(read_file(debug));
    ASSERT_GE(lines.size(), 4u + 1 + 3) << read_file(debug);
    EXPECT_EQ(lines[0], kAsterisks);
    EXPECT_EQ(lines[1].rfind(" Starting norvel version ", 0), 0u) << lines[1];
    const std::size_t end = lines.size();
    EXPECT_EQ(lines[end - 3], kAsterisks);
    EXPECT_EQ(lines[end - 2].rfind(" Closing Norvel debug file at ", 0), 0u) << lines[end - 2];
    EXPECT_EQ(lines[end - 1], kAsterisks);
  }
}

// A log or debug file that cannot be written loses its lines, but not the
// run's work: the index is built and the system found.  The loss is said
// once on standard error and the program ends with its failure status.
TEST_F(ProgramLogTest, LostLinesFailTheRunOnceItsWorkIsDone) {
  const std::string full = std::strerror(ENOSPC);
  const struct {
    const char *label;
    std::string config;
    const char *program;
    const char *args;
    int status;
    std::string out;  // standard output
    std::string err;  // the end of standard error
  } cases[] = {
      {"nvindex's log", "log_file /dev/full\n", "nvindex", " -f", 2, "",
       "nvindex: cannot write log file \"/dev/full\": " + full + "\n"},
      {"nvindex's debug file", "$debugfile /dev/full\nlog_file " + dir.file("nv-log") + "\n$debuglevel Nodelist\n",
       "nvindex", " -f", 2, "", "nvindex: cannot write debug file \"/dev/full\": " + full + "\n"},
      {"nvlookup's debug file", "$debugfile /dev/full\n$debuglevel Nodelist\n", "nvlookup", " -1 2:5020/1", 2,
       "2:5020/1\t-\tStation\tCity\tSysop\t7-495-000-0000\t9600\tCM\n",
       "nvlookup: cannot write debug file \"/dev/full\": " + full + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(dir.file("net.ndl.index").c_str());
    configure("log_file " + dir.file("nv-log") + "\n");
    ASSERT_EQ(run("nvindex").status, 0);
    configure(c.config);
    const std::string out = dir.file("out");
    const auto r = run(c.program, c.args + std::string(" >") + shell_quoted(out));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(out), c.out);
    // Lines written before the log is open go to standard error first.
    const std::string err = r.output.substr(r.output.size() - std::min(r.output.size(), c.err.size()));
    EXPECT_EQ(err, c.err) << r.output;
    EXPECT_EQ(r.output.find("cannot write"), r.output.rfind("cannot write")) << "said once:\n" << r.output;
    EXPECT_TRUE(testutil::file_exists(dir.file("net.ndl.index")));
  }
}

// A FIFO as the log is refused at once, however long the run waited for a
// reader before.
TEST_F(ProgramLogTest, FifoAsTheLogIsRefusedAtOnce) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  configure("log_file " + fifo + "\n");
  const auto r = run("nvindex");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("can't open log file \"" + fifo + "\"\n\tmessage: \"" + std::strerror(ENXIO) + "\""),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("can't continue without logging\n"), std::string::npos) << r.output;
}

}  // namespace
