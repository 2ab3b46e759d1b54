// End-to-end: a program whose output or input fails says so with the
// system's text of the call that failed, whatever the program did after
// it (read more lists, stat, flush, close), and ends with its failure
// status.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "norvel/u_crc.h"
#include "tests/testutil.h"

namespace {

// A list of many systems, so that the output of most forms is more than a
// stream buffers and fails while the list is still read.
std::string many_systems(const char *day, const char *name) {
  std::string list = "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM,IBN:z2.example.org\r\n"
                     "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495-000-0000,9600,CM,IBN:192.0.2.20\r\n";
  for (int node = 1; node <= 2000; ++node) {
    const std::string n = std::to_string(node);
    list += "," + n + "," + name + "_" + n + ",Moscow,Sysop_" + n + ",-Unpublished-,300,CM,IBN:n" + n +
            ".example.org\r\n";
  }
  char crc[6];
  std::snprintf(crc, sizeof crc, "%05u", static_cast<unsigned>(crc16_update(0, list.data(), list.size())));
  return std::string(";A Testnet Nodelist for Friday, January 1, 2027 -- Day number ") + day + " : " + crc +
         "\r\n" + list;
}

class LostOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::write_file(dir_.file("list.001"), many_systems("001", "Station"));
    testutil::write_file(dir_.file("list.008"), many_systems("008", "Renamed"));
    testutil::write_file(dir_.file("read-only"), "");
    testutil::write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") +
                                                         "\nnodelist_directory " + dir_.path() +
                                                         "\nnodelist list.* 2:*/*\n");
    // The configured list in use, indexed for the programs that read it so.
    const testutil::program_result indexed = run("nvindex", "");
    ASSERT_EQ(indexed.status, 0) << indexed.err << testutil::read_file(dir_.file("nv-log"));
  }

  // Runs `program` with the shell text `args` in the folder, in the C
  // locale, so that its texts are those of this process's strerror().
  testutil::program_result run(const std::string &program, const std::string &args) {
    testutil::program_call call = testutil::shell_call(program, args, dir_.file("norvel.conf"), dir_.path());
    call.env.emplace_back("LC_ALL", "C");
    call.out = dir_.file(".stdout");
    call.err = dir_.file(".stderr");
    return testutil::run_program(call);
  }

  testutil::TempDir dir_;
};

struct program_case {
  const char *program;
  const char *args;
  int status;  // the status of a lost output
};

// Every program that writes to standard output, in each of its forms.
const program_case kWriters[] = {
    {"nvconf", "", 2},
    {"nvdiff", "-v list.001 'NODEDIFF.*'", 2},
    {"nvlookup", "-n list.001 '2:5020/*'", 2},
    {"nvlookup", "-n list.001 -j '2:5020/*'", 2},
    {"nvlookup", "-n list.001 -1 -H 2:5020/1 2:5020/2", 2},
    {"nvlookup", "'2:5020/*'", 2},
    {"nvreport", "", 2},
    {"nvreport", "-n list.001", 2},
    {"nvreport", "-j -n list.001", 2},
    {"nvreport", "-c list.001 list.008", 2},
    {"nvreport", "-j -c list.001 list.008", 2},
    {"nvreport", "-t list.001 list.008", 2},
    {"nvreport", "-j -t list.001 list.008", 2},
    {"nvzone", "-d fidonet.example --ns ns1.example -n list.001", 2},
    {"nvzone", "-d fidonet.example --ns ns1.example", 2},
};

// Standard output on a full device, or open only for reading: the message
// tells the error of the write, once, and nothing else is said.
TEST_F(LostOutputTest, EveryWriterTellsTheErrorOfTheWriteThatFailed) {
  if (!testutil::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  struct where {
    const char *redirection;
    int error;
  };
  const where outputs[] = {{">/dev/full", ENOSPC}, {"1<read-only", EBADF}};
  for (const program_case &c : kWriters) {
    for (const where &w : outputs) {
      const std::string args = std::string(c.args) + " " + w.redirection;
      SCOPED_TRACE(std::string(c.program) + " " + args);
      const testutil::program_result r = run(c.program, args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, std::string(c.program) + ": cannot write to standard output: " +
                           std::strerror(w.error) + "\n");
    }
  }
}

// The same programs write their whole output where it can be written: the
// cases above lose output, not fail for another reason.
TEST_F(LostOutputTest, TheSameRunsSucceedWithAWritableOutput) {
  for (const program_case &c : kWriters) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const testutil::program_result r = run(c.program, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out, "");
  }
}

// An output file that cannot be written, and an input that cannot be read,
// are told with the system's text of the call that failed.
TEST_F(LostOutputTest, UnwritableFileAndUnreadableInput) {
  struct row {
    const char *program;
    const char *args;
    int status;
    std::string err;
  };
  const row rows[] = {
      {"nvzone", "-d fidonet.example --ns ns1.example -n list.001 -o no-such-folder/zone", 2,
       "nvzone: cannot create a temporary file beside \"no-such-folder/zone\": " +
           std::string(std::strerror(ENOENT)) + "\n"},
      {"nvlookup", "-n list.001 - <.", 1,
       "nvlookup: cannot read addresses from standard input: " + std::string(std::strerror(EISDIR)) + "\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.program) + " " + r.args);
    const testutil::program_result o = run(r.program, r.args);
    EXPECT_EQ(o.status, r.status);
    EXPECT_EQ(o.err, r.err);
  }
}

}  // namespace
