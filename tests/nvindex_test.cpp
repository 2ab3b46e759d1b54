// End-to-end tests of nvindex: the built program runs on configurations and
// nodelists in a temporary directory; its exit status, standard output and
// error, log and index files are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/nodelist_text.h"
#include "testutil.h"
#include "weekly_testing.h"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

constexpr char kProgram[] = NV_BIN_DIR "/nvindex";
constexpr char kLookup[] = NV_BIN_DIR "/nvlookup";

struct record {
  std::uint16_t zone, net, node, point, hub;
  std::uint32_t offset;
};

std::string put16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

std::string put32(std::uint32_t v) { return put16(v & 0xffff) + put16(v >> 16); }

std::string record_bytes(const std::vector<record> &records) {
  std::string bytes;
  for (const record &r : records) {
    bytes += put16(r.zone) + put16(r.net) + put16(r.node) + put16(r.point) + put16(r.hub) +
             put32(r.offset);
  }
  return bytes;
}

// The index of a nodelist as it stands now, holding `records`.
std::string expected_index(const std::string &nodelist, const std::vector<record> &records) {
  struct stat status {};
  if (stat(nodelist.c_str(), &status) != 0) return "no nodelist";
  return put32(static_cast<std::uint32_t>(status.st_mtime)) +
         put32(static_cast<std::uint32_t>(status.st_size)) + std::string(8, '\0') +
         record_bytes(records);
}

using run_result = testutil::program_result;

class NvindexTest : public ::testing::Test {
 protected:
  std::string dir() const { return dir_.path(); }
  std::string file(const std::string &name) const { return dir_.file(name); }
  std::string log_path() const { return file("nv-log"); }
  std::string config_path() const { return file("norvel.conf"); }

  // What a run that could not index `failed` of its `nodelists` writes on
  // standard error.
  std::string not_indexed(int failed, int nodelists) const {
    return "nvindex: " + std::to_string(failed) + " of " + std::to_string(nodelists) +
           " nodelists could not be indexed; see " + log_path() + "\n";
  }

  // A configuration with the nodelist directory and the log in the test's
  // directory, followed by `lines`.
  void configure(const std::string &lines) const {
    write_file(config_path(),
               "nodelist_directory " + dir() + "\nlog_file " + log_path() + "\n" + lines);
  }

  // Starts nvindex (or `program`) with `args` and NVCONFIG set to `config`
  // (unset when absent); `child_setup` runs in the child before the
  // program starts.
  pid_t start(const std::vector<std::string> &args, std::optional<std::string> config,
              const std::function<void()> &child_setup = {},
              const char *program = kProgram) const {
    return testutil::start_program(call(args, config, child_setup, program));
  }

  // The call of start(): output and error into the test's files.
  testutil::program_call call(const std::vector<std::string> &args,
                              std::optional<std::string> config,
                              const std::function<void()> &child_setup = {},
                              const char *program = kProgram) const {
    testutil::program_call call;
    call.program = program;
    call.args = args;
    call.env = {{"NVCONFIG", config}};
    call.out = file("stdout");
    call.err = file("stderr");
    call.in_child = child_setup;
    return call;
  }

  // Waits for the run to end.  One that waits for anything (a FIFO's other
  // end) is killed after two minutes and gives the status -1.
  run_result finish(pid_t pid) const {
    return testutil::finish_program(pid, call({}, std::nullopt));
  }

  run_result run(const std::vector<std::string> &args,
                 const std::function<void()> &child_setup = {}) const {
    return finish(start(args, config_path(), child_setup));
  }

  // Compiles `nodelist` with -f as the only nodelist, n.ndl under the mask
  // 2:5020/*, expecting a run without a failure; returns the log.
  std::vector<std::string> compile_alone(const std::string &nodelist) const {
    write_file(file("n.ndl"), nodelist);
    configure("nodelist n.ndl 2:5020/*\n");
    const run_result r = run({"-f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return take_log();
  }

  // Runs nvlookup on the same configuration.
  run_result lookup(const std::vector<std::string> &addresses) const {
    return finish(start(addresses, config_path(), {}, kLookup));
  }

  // The new indexes of `nodelist` that stand beside it while they are
  // written: "." and its name, "." and six letters or digits, ".index".
  std::vector<std::string> new_indexes(const std::string &nodelist) const {
    const std::string prefix = "." + nodelist + ".";
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.size() == prefix.size() + 6 + 6 && name.starts_with(prefix) &&
          name.ends_with(".index")) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // Starts nvindex -f and stops it once records reach the new index of
  // `nodelist`, midway through its compilation.  Returns the stopped
  // process, or -1 when it finished first each of five times.
  pid_t start_and_stop_midway(const std::string &nodelist) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const pid_t pid = start({"-f"}, config_path());
      for (;;) {
        struct stat status {};
        int wait_status = 0;
        if (waitpid(pid, &wait_status, WNOHANG) == pid) break;  // finished first: try again
        const std::vector<std::string> written = new_indexes(nodelist);
        if (written.size() != 1 || stat(written[0].c_str(), &status) != 0 ||
            status.st_size <= 16) {
          usleep(100);
          continue;
        }
        if (kill(pid, SIGSTOP) != 0 || waitpid(pid, &wait_status, WUNTRACED) != pid) return -1;
        return pid;
      }
      take_log();
    }
    return -1;
  }

  // The log's lines, each without its time stamp and pid; errno detail
  // lines stay as they are.  Reading empties the log for the next run.
  std::vector<std::string> take_log() const {
    std::vector<std::string> lines = log_lines(read_file(log_path()));
    write_file(log_path(), "");
    return lines;
  }

  // The lines of a log's text, each without its time stamp and pid (a line
  // without them is marked "unprefixed: "); errno detail lines stay as they
  // are.
  static std::vector<std::string> log_lines(const std::string &text) {
    static const std::regex prefix(R"(^[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[[0-9]+\] )");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      std::smatch m;
      if (line.starts_with('\t')) {
        lines.push_back(line);
      } else {
        lines.push_back(std::regex_search(line, m, prefix) ? m.suffix().str() : "unprefixed: " + line);
      }
      start = end + 1;
    }
    return lines;
  }

  TempDir dir_;
};

// Checks "processed %ld nodes in %ld second(s) (%ld node/sec)" for `count`.
void expect_statistics(const std::string &line, long count) {
  static const std::regex form(R"(processed ([0-9]+) nodes in ([0-9]+) second\(s\) \(([0-9]+) node/sec\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, form)) << line;
  const long nodes = std::stol(m[1]), seconds = std::stol(m[2]), rate = std::stol(m[3]);
  EXPECT_EQ(nodes, count);
  // The rate is measured finer than the seconds shown: within a second it
  // is at least the count, and above it unless the run took nearly the
  // whole second (count / (count + 1) of it, which ten nodes or more never
  // take), else between count / (seconds + 1) and count / seconds.
  if (seconds == 0) {
    EXPECT_GE(rate, count) << line;
    if (count >= 10) {
      EXPECT_GT(rate, count) << line;
    }
  } else {
    EXPECT_GE(rate, count / (seconds + 1)) << line;
    EXPECT_LE(rate, count / seconds) << line;
  }
}

TEST_F(NvindexTest, OptionsInEveryOrder) {
  write_file(file("a.ndl"), ",1\n");
  configure("nodelist a.ndl 2:5020/*\n");
  const struct {
    std::vector<std::string> args;
    int status;
    bool usage;     // banner and usage on standard output
    bool complaint; // getopt's complaint on standard error
  } cases[] = {
      {{"-h"}, 0, true, false},          {{"-f", "-h"}, 0, true, false},
      {{"-fh"}, 0, true, false},         {{"-h", "-f"}, 0, true, false},
      {{"-h", "-x"}, 0, true, false},    {{"-x"}, 1, true, true},
      {{"-x", "-h"}, 1, true, true},     {{"-f", "-x"}, 1, true, true},
      {{"-f", "-f"}, 0, false, false},   {{"-f", "operand", "-h"}, 0, false, false},
      {{"operand", "-x"}, 0, false, false},
  };
  // The help: the headline, an empty line, the usage text, which names
  // the files at this build's paths, and the bug-report line.
  const std::string help = run({"-h"}).out;
  (void)take_log();
  const std::string headline = NV_PROGRAM_IDENT " nodelist compiler Copyright (c) the norvel developers\n\n";
  EXPECT_TRUE(help.starts_with(headline + "usage: nvindex ")) << help;
  EXPECT_TRUE(help.ends_with("\n\nPlease report bugs to the norvel developers.\n")) << help;
  for (const char *path : {NV_DEFAULT_CONFIG_FILE, NV_DEFAULT_LOG_FILE, NV_DEFAULT_DEBUG_FILE}) {
    EXPECT_NE(help.find(std::string("\n  ") + path + "\n"), std::string::npos) << path;
  }
  for (const char *option : {"\n  -f ", "\n  -h "}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (const auto &c : cases) {
    std::string label;
    for (const auto &a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!r.err.empty(), c.complaint) << r.err;
    if (!c.usage) {
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(take_log().empty());  // it ran
      continue;
    }
    EXPECT_EQ(r.out, help);
    EXPECT_TRUE(take_log().empty());  // the configuration was not read
  }
}

TEST_F(NvindexTest, HelpNeverReadsTheConfiguration) {
  const run_result r = finish(start({"-h"}, file("missing.conf")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(NvindexTest, ConfigurationPathFromTheEnvironment) {
  const std::string default_path = NV_DEFAULT_CONFIG_FILE;
  if (file_exists(default_path)) GTEST_SKIP() << default_path << " exists here";
  const struct {
    const char *label;
    std::optional<std::string> config;
    std::string path;
  } cases[] = {
      {"unset", std::nullopt, default_path},
      {"empty", std::string(), default_path},
      {"set", file("other.conf"), file("other.conf")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const run_result r = finish(start({}, c.config));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open config file \"" + c.path + "\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("can't continue without logging"), std::string::npos);
  }
}

TEST_F(NvindexTest, CannotContinueWithoutLogging) {
  write_file(config_path(), "log_file " + file("no/such/dir/nv-log") + "\n");
  const run_result r = run({});
  EXPECT_EQ(r.status, 1);
  const std::string tail = "can't continue without logging\n";
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

// Without log_file the run logs into the built-in log file (by default
// /var/log/norvel/nv-log); where that cannot be opened, it says so and stops.
TEST_F(NvindexTest, DefaultLog) {
  const std::string log_dir = std::filesystem::path(NV_DEFAULT_LOG_FILE).parent_path();
  if (file_exists(log_dir)) GTEST_SKIP() << log_dir << " exists here";
  write_file(config_path(), "nodelist_directory " + dir() + "\n");
  const run_result r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("can't open log file \"" NV_DEFAULT_LOG_FILE "\""), std::string::npos) << r.err;
}

// Every rule of the compilation, one nodelist each, compiled with -f under
// the mask 2:5020/*.
TEST_F(NvindexTest, CompilesByTheRules) {
  const std::string long_x(1100, 'x'), long_y(1020, 'y'), long_z(1020, 'z');
  const char with_nuls[] = ",3\0,junk\n\0Zone,9\n,4,a\0b\nHost\0,5\n,6\r\0\n,7\n";
  const struct {
    const char *label;
    std::string nodelist;
    std::vector<record> records;
    std::vector<std::string> messages;
  } cases[] = {
      {"a segment takes its context from the mask",
       ",1,Station,City,Sysop,7-495-000-0000,9600,CM\r\n",
       {{2, 5020, 1, 0, 0, 0}}, {}},
      {"the mask's wildcard node is written as 0xFFFF",
       "Point,7,Point_Seven,City,Sysop,-Unpublished-,9600\r\n",
       {{2, 5020, 0xffff, 7, 0, 0}}, {}},
      {"a zone line is zone:zone/0, and the systems under it are in net zone",
       "Zone,2,Europe,x,y,z,9600,CM\n,1,a,b,c,d,9600\n",
       {{2, 2, 0, 0, 0, 0}, {2, 2, 1, 0, 0, 28}}, {}},
      {"systems under a Zone line, then a Region and its systems",
       "Zone,1,North_America,x,y,z,9600,CM\r\n,19,FTSC,x,y,z,9600,CM\r\nPvt,20\r\n"
       "Region,10,Calif\r\n,1\r\n",
       {{1, 1, 0, 0, 0, 0}, {1, 1, 19, 0, 0, 36}, {1, 1, 20, 0, 0, 60}, {1, 10, 0, 0, 0, 68},
        {1, 10, 1, 0, 0, 85}},
       {}},
      {"hosts, hubs and the hub they hand on",
       "Zone,2\nHost,5020\nHub,100\n,101\nPvt,102\nRegion,50\n,1\n",
       {{2, 2, 0, 0, 0, 0},
        {2, 5020, 0, 0, 0, 7},
        {2, 5020, 100, 0, 100, 17},
        {2, 5020, 101, 0, 100, 25},
        {2, 5020, 102, 0, 100, 30},
        {2, 50, 0, 0, 0, 38},
        {2, 50, 1, 0, 0, 48}},
       {}},
      {"boss lines set the context and write nothing; a bad one changes nothing",
       "Hub,100\nBoss,2:5020/1\nPoint,1\n,2\nBoss,x:y\nPoint,3\n",
       {{2, 5020, 100, 0, 100, 0}, {2, 5020, 1, 1, 0, 22}, {2, 5020, 1, 2, 0, 30}, {2, 5020, 1, 3, 0, 42}},
       {"incorrect nodelist line 5: Bad boss address \"x:y\""}},
      {"a point list of the Boss form writes its points as ordinary lines with all their fields",
       "Boss,2:5020/1\n,1,Point_One,City,Sysop,-Unpublished-,300\n,2,x,y,z,p,300,CM\n",
       {{2, 5020, 1, 1, 0, 14}, {2, 5020, 1, 2, 0, 56}}, {}},
      {"a point list of the Boss form writes its points as Pvt lines",
       "Boss,2:4800/42\r\nPvt,1,Desk_Point,Warsaw,Jan_Kowalski,-Unpublished-,300\r\n;\r\n",
       {{2, 4800, 42, 1, 0, 16}}, {}},
      {"points of a boss, until a Zone, Region, Host, Hub or Boss line",
       "Boss,2:5020/1\n,1\nHold,2\nDown,3\nPvt,4\nPoint,5\nHub,200\n,201\n"
       "Boss,2:5020/2\n,1\nHost,5030\n,1\nBoss,2:5020/3\nRegion,50\n,1\n"
       "Boss,2:5020/4\nZone,3\n,1\nBoss,2:5020/5\nBoss,2:5020/6\n,1\n",
       {{2, 5020, 1, 1, 0, 14},
        {2, 5020, 1, 2, 0, 17},
        {2, 5020, 1, 3, 0, 24},
        {2, 5020, 1, 4, 0, 31},
        {2, 5020, 1, 5, 0, 37},
        {2, 5020, 200, 0, 200, 45},
        {2, 5020, 201, 0, 200, 53},
        {2, 5020, 2, 1, 0, 72},
        {2, 5030, 0, 0, 0, 75},
        {2, 5030, 1, 0, 0, 85},
        {2, 50, 0, 0, 0, 102},
        {2, 50, 1, 0, 0, 112},
        {3, 3, 0, 0, 0, 129},
        {3, 3, 1, 0, 0, 136},
        {2, 5020, 6, 1, 0, 167}},
       {}},
      {"bad lines are skipped, every line is counted",
       ";comment\n\nzone,3\n,-5\n,5a,x\nHost\nHost,,5\n,0\n,99999\n,123456789012345678901234567890\n,7\n"
       ",32767\n,032767\n,32768\n\x1a",
       {{2, 5020, 0, 0, 0, 40}, {2, 5020, 7, 0, 0, 82}, {2, 5020, 32767, 0, 0, 85},
        {2, 5020, 32767, 0, 0, 92}},
       {"incorrect nodelist line 3: Bad keyword \"zone\"", "incorrect nodelist line 4: Bad number \"-5\"",
        "incorrect nodelist line 5: Bad number \"5a\"", "incorrect nodelist line 6: Short line",
        "incorrect nodelist line 7: Short line", "incorrect nodelist line 9: Bad number \"99999\"",
        "incorrect nodelist line 10: Bad number \"123456789012345678901234567890\"",
        "incorrect nodelist line 14: Bad number \"32768\""}},
      {"a number above 32767 is no system, and leaves the context as it was",
       "Host,5020\r\nHost,40000\r\n,1\r\n,40001,Name,x,y,z,300\r\n,2\r\n,32767,Max,x\r\n"
       ",327670,Ten,x\r\n,32768,Over,x\r\n",
       {{2, 5020, 0, 0, 0, 0}, {2, 5020, 1, 0, 0, 23}, {2, 5020, 2, 0, 0, 50},
        {2, 5020, 32767, 0, 0, 54}},
       {"incorrect nodelist line 2: Bad number \"40000\"",
        "incorrect nodelist line 4: Bad number \"40001\"",
        "incorrect nodelist line 7: Bad number \"327670\"",
        "incorrect nodelist line 8: Bad number \"32768\""}},
      {"malformed ordinary lines, shorter and longer than 8 bytes, name no system",
       ",,x\n,1\n,,xxxxxxxxxx\n,2\n,40000\n,3\n,40000,Name,x\n,4\n,,N\n,5\n"
       ",,Name,Loc,Sysop,1-1,300\n,6\nX5,1\n,7\nX5,Name,Loc,Sysop,1-1,300\n,8\n;1,c\n,9\n"
       ";1,comment\n,10\n",
       {{2, 5020, 1, 0, 0, 4}, {2, 5020, 2, 0, 0, 20}, {2, 5020, 3, 0, 0, 30}, {2, 5020, 4, 0, 0, 47},
        {2, 5020, 5, 0, 0, 54}, {2, 5020, 6, 0, 0, 82}, {2, 5020, 7, 0, 0, 90}, {2, 5020, 8, 0, 0, 119},
        {2, 5020, 9, 0, 0, 127}, {2, 5020, 10, 0, 0, 141}},
       {"incorrect nodelist line 1: Short line", "incorrect nodelist line 3: Short line",
        "incorrect nodelist line 5: Bad number \"40000\"", "incorrect nodelist line 7: Bad number \"40000\"",
        "incorrect nodelist line 9: Short line", "incorrect nodelist line 11: Short line",
        "incorrect nodelist line 13: Bad keyword \"X5\"", "incorrect nodelist line 15: Bad keyword \"X5\""}},
      {"a number above 32767 on a last line of 7 bytes",
       ",1\n,40000,", {{2, 5020, 1, 0, 0, 0}}, {"incorrect nodelist line 2: Bad number \"40000\""}},
      {"a point line after a node is that node's point; the next node has none",
       ",1\nPoint,5\n,2\n", {{2, 5020, 1, 0, 0, 0}, {2, 5020, 1, 5, 0, 3}, {2, 5020, 2, 0, 0, 11}}, {}},
      {"a boss address with a wildcard is a bad one",
       "Boss,2:5020/*\n,1\n", {{2, 5020, 1, 0, 0, 14}},
       {"incorrect nodelist line 1: Bad boss address \"2:5020/*\""}},
      {"the end-of-file mark is no line: 0x1A after the last line end",
       ",1\r\n,2\r\n\x1a", {{2, 5020, 1, 0, 0, 0}, {2, 5020, 2, 0, 0, 4}}, {}},
      {"the end-of-file mark is no line: 0x1A CR LF",
       ",1\r\n,2\r\n\x1a\r\n", {{2, 5020, 1, 0, 0, 0}, {2, 5020, 2, 0, 0, 4}}, {}},
      {"the end-of-file mark is no line: 100 bytes of 0x1A",
       ",1\n,2\n" + std::string(100, '\x1a'), {{2, 5020, 1, 0, 0, 0}, {2, 5020, 2, 0, 0, 3}}, {}},
      {"a last line that runs into the mark ends there",
       ",1\r\nHost,2\x1a", {{2, 5020, 1, 0, 0, 0}, {2, 2, 0, 0, 0, 4}}, {}},
      {"a 0x1A inside the text is a line of its own",
       ",1\n\x1a\n,2\n\x1a", {{2, 5020, 1, 0, 0, 0}, {2, 5020, 2, 0, 0, 5}},
       {"incorrect nodelist line 2: Short line"}},
      {"keyword and number alone, CRLF, no last line end",
       "Host,5020\r\n,1",
       {{2, 5020, 0, 0, 0, 0}, {2, 5020, 1, 0, 0, 11}}, {}},
      {"lines over 1023 characters are read in pieces",
       ",1," + long_x + "\n" + ",3," + long_y + ",9,z\n" + ",2\n" + ",4," + long_z + "\n" + ",5\nzone,1\n",
       {{2, 5020, 1, 0, 0, 0},
        {2, 5020, 3, 0, 0, 1104},
        {2, 5020, 9, 0, 0, 2127},
        {2, 5020, 2, 0, 0, 2132},
        {2, 5020, 4, 0, 0, 2135},
        {2, 5020, 5, 0, 0, 3159}},
       {"incorrect nodelist line 2: Short line", "incorrect nodelist line 9: Bad keyword \"zone\""}},
      {"a carriage return that ends a piece is the line end of that piece",
       "," + std::string(1020, '0') + "7\r\n,6\nzone,1\n",
       {{2, 5020, 7, 0, 0, 0}, {2, 5020, 6, 0, 0, 1024}},
       {"incorrect nodelist line 4: Bad keyword \"zone\""}},
      {"a NUL byte ends the line's text, not the line",
       std::string(with_nuls, sizeof with_nuls - 1),
       {{2, 5020, 3, 0, 0, 0}, {2, 5020, 4, 0, 0, 17}, {2, 5020, 6, 0, 0, 32}, {2, 5020, 7, 0, 0, 37}},
       {"incorrect nodelist line 4: Short line"}},
      {"control bytes of bad fields reach the log escaped",
       "Zo\x1b[2Jne,1\n,4\r2\nBoss,\x07\n,5\n",
       {{2, 5020, 5, 0, 0, 23}},
       {"incorrect nodelist line 1: Bad keyword \"Zo\\x1b[2Jne\"",
        "incorrect nodelist line 2: Bad number \"4\\x0d2\"",
        "incorrect nodelist line 3: Bad boss address \"\\x07\""}},
      {"an empty nodelist", "", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> log = compile_alone(c.nodelist);
    EXPECT_EQ(read_file(file("n.ndl.index")), expected_index(file("n.ndl"), c.records));

    std::vector<std::string> expected = {"rebuilding index for nodelist \"n.ndl\""};
    expected.insert(expected.end(), c.messages.begin(), c.messages.end());
    if (!c.records.empty()) {
      ASSERT_FALSE(log.empty());
      expect_statistics(log.back(), static_cast<long>(c.records.size()));
      log.pop_back();
    }
    EXPECT_EQ(log, expected);
  }
}

// The lookup and the walks read a last line that runs straight into the
// end-of-file mark up to the mark, as the compilation does.
TEST_F(NvindexTest, LastLineBeforeTheEndOfFileMarkIsReadUpToIt) {
  const std::vector<std::string> log =
      compile_alone(",1,One,City,Sysop,7-495-000-0001,9600,CM\r\n,2,Two,City,Sysop,7-495-000-0002,9600,XA\x1a");
  ASSERT_EQ(log.size(), 2u) << testing::PrintToString(log);
  expect_statistics(log.back(), 2);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"2:5020/2"}, std::vector<std::string>{"2:5020/*"}}) {
    SCOPED_TRACE(args[0]);
    const run_result r = lookup(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("flags: XA\n"), std::string::npos) << r.out;
  }
}

TEST_F(NvindexTest, TheExampleCompiles) {
  for (const char *name : {"norvel.conf", "net5020.ndl", "pnt5020.ndl"}) {
    write_file(file(name), read_file(std::string(NV_SOURCE_DIR "/examples/") + name));
  }
  const std::string here = dir();
  const run_result r = finish(start({}, "norvel.conf", [&here] {
    if (chdir(here.c_str()) != 0) _exit(125);
  }));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 7u);
  expect_statistics(log.back(), 16);
  EXPECT_EQ(log[2], "rebuilding index for nodelist \"net5020.ndl\"");
  EXPECT_EQ(log[5], "rebuilding index for nodelist \"pnt5020.ndl\"");
  EXPECT_EQ(read_file(file("pnt5020.ndl.index")),
            expected_index(file("pnt5020.ndl"), {{2, 5020, 1, 1, 0, 151},
                                                 {2, 5020, 1, 2, 0, 212},
                                                 {2, 5020, 1, 3, 0, 272},
                                                 {2, 5020, 101, 1, 0, 355}}));
}

TEST_F(NvindexTest, ConfirmsOrRebuildsEachNodelist) {
  write_file(file("a.ndl"), "Zone,2\n,1\n");
  write_file(file("b.ndl"), ",1\n,2\n,3\n");
  configure("nodelist a.ndl 2:5020/*\nnodelist b.ndl 2:5020/*\nnodelist a.ndl 2:5020/*\n");
  const std::string a_index = file("a.ndl.index"), b_index = file("b.ndl.index");
  const std::string no_file = "\tmessage: \"No such file or directory\" : errno = 2";

  // No index yet: the read-mode open complains, then the rebuild; the
  // nodelist named twice is found up to date the second time.
  EXPECT_EQ(run({}).status, 0);
  std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 8u);
  expect_statistics(log.back(), 5);
  log.pop_back();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "cannot open nodelist index \"" + a_index + "\"", no_file,
                     "rebuilding index for nodelist \"a.ndl\"",
                     "cannot open nodelist index \"" + b_index + "\"", no_file,
                     "rebuilding index for nodelist \"b.ndl\"",
                     "nodelist \"a.ndl\" is up to date"}));
  const std::string built_a = read_file(a_index);
  EXPECT_EQ(built_a, expected_index(file("a.ndl"), {{2, 2, 0, 0, 0, 0}, {2, 2, 1, 0, 0, 7}}));

  // Nothing changed: every index is confirmed and no statistics are written.
  EXPECT_EQ(run({}).status, 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"nodelist \"a.ndl\" is up to date",
                                                  "nodelist \"b.ndl\" is up to date",
                                                  "nodelist \"a.ndl\" is up to date"}));
  EXPECT_EQ(read_file(a_index), built_a);

  // A touched nodelist is rebuilt after the date message, which names the
  // date the header recorded: the nodelist's own before it was touched.
  struct stat status {};
  ASSERT_EQ(stat(file("b.ndl").c_str(), &status), 0);
  const struct timespec later[2] = {{1'800'000'000, 0}, {1'800'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file("b.ndl").c_str(), later, 0), 0);
  EXPECT_EQ(run({}).status, 0);
  log = take_log();
  ASSERT_EQ(log.size(), 5u);
  expect_statistics(log.back(), 3);
  EXPECT_EQ(log[1], "invalid nodelist index: incorrect nodelist date 1800000000 (expected " +
                        std::to_string(static_cast<std::uint32_t>(status.st_mtime)) + ")");
  EXPECT_EQ(log[2], "rebuilding index for nodelist \"b.ndl\"");

  // Forced: all three are rebuilt and counted.
  EXPECT_EQ(run({"-f"}).status, 0);
  log = take_log();
  ASSERT_EQ(log.size(), 4u);
  expect_statistics(log.back(), 2 + 3 + 2);
  EXPECT_EQ(read_file(a_index), built_a);
}

// Each check of an index gives back the descriptors it took, whether the
// index is missing, up to date or stale: with room for only a few more
// than one nodelist and its index, a run goes through many nodelists.
TEST_F(NvindexTest, ChecksGiveBackTheirDescriptors) {
  constexpr int kNodelists = 5;
  std::vector<std::string> names;
  std::string lines;
  for (int i = 0; i < kNodelists; ++i) {
    names.push_back("n" + std::to_string(i) + ".ndl");
    write_file(file(names.back()), ",1\n");
    lines += "nodelist " + names.back() + " 2:5020/*\n";
  }
  configure(lines);
  // The standard three, the log, a nodelist and its index, and two to spare.
  const auto few_descriptors = [] {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    const struct rlimit limit = {8, 8};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
  const std::string no_file = "\tmessage: \"No such file or directory\" : errno = 2";

  EXPECT_EQ(run({}, few_descriptors).status, 0);
  std::vector<std::string> log = take_log();
  ASSERT_FALSE(log.empty());
  expect_statistics(log.back(), kNodelists);
  log.pop_back();
  std::vector<std::string> expected;
  for (const std::string &name : names) {
    expected.insert(expected.end(), {"cannot open nodelist index \"" + file(name) + ".index\"", no_file,
                                     "rebuilding index for nodelist \"" + name + "\""});
  }
  EXPECT_EQ(log, expected);

  EXPECT_EQ(run({}, few_descriptors).status, 0);
  expected.clear();
  for (const std::string &name : names) expected.push_back("nodelist \"" + name + "\" is up to date");
  EXPECT_EQ(take_log(), expected);

  expected.clear();
  const struct timespec later[2] = {{1'800'000'000, 0}, {1'800'000'000, 0}};
  for (const std::string &name : names) {
    struct stat status {};
    ASSERT_EQ(stat(file(name).c_str(), &status), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, file(name).c_str(), later, 0), 0);
    expected.insert(expected.end(),
                    {"invalid nodelist index: incorrect nodelist date 1800000000 (expected " +
                         std::to_string(static_cast<std::uint32_t>(status.st_mtime)) + ")",
                     "rebuilding index for nodelist \"" + name + "\""});
  }
  EXPECT_EQ(run({}, few_descriptors).status, 0);
  log = take_log();
  ASSERT_FALSE(log.empty());
  expect_statistics(log.back(), kNodelists);
  log.pop_back();
  EXPECT_EQ(log, expected);
}

TEST_F(NvindexTest, MissingNodelistIsReportedTwice) {
  configure("nodelist gone.ndl 2:5020/*\n");
  const run_result r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, not_indexed(1, 1));
  const std::string message = "cannot open nodelist \"" + file("gone.ndl") + "\"";
  const std::string no_file = "\tmessage: \"No such file or directory\" : errno = 2";
  EXPECT_EQ(take_log(), (std::vector<std::string>{message, no_file,
                                                  "rebuilding index for nodelist \"gone.ndl\"",
                                                  message, no_file}));
  EXPECT_FALSE(file_exists(file("gone.ndl.index")));
}

// Whether the user 65534 may run `program`: not when the build lies below a
// directory that only its owner may enter, such as root's home.
bool runs_unprivileged(const char *program) {
  const pid_t pid = testutil::fork_flushed();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(access(program, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The run walks every nodelist whatever becomes of the others, and ends with
// status 2 and one line on standard error when any of them is left without
// a sound index; lines skipped inside a nodelist that compiled are no such
// failure.  The runs drop root's rights, so that a directory without write
// permission stops nvindex as it stops a sysop's cron job.
TEST_F(NvindexTest, ANodelistLeftWithoutAnIndexFailsTheRun) {
  if (geteuid() == 0 && !runs_unprivileged(kProgram)) {
    GTEST_SKIP() << "user 65534 cannot run " << kProgram << ": the build is in a private directory";
  }
  ASSERT_EQ(chmod(dir().c_str(), 0777), 0);
  write_file(log_path(), "");
  ASSERT_EQ(chmod(log_path().c_str(), 0666), 0);
  const auto unprivileged = [] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
  };
  ASSERT_TRUE(std::filesystem::create_directory(file("ro")));
  write_file(file("ro/n.ndl"), ",1\n");
  ASSERT_EQ(chmod(file("ro").c_str(), 0555), 0);
  ASSERT_TRUE(std::filesystem::create_directory(file("dir.ndl")));
  write_file(file("good.ndl"), ",1\n,2\n");
  write_file(file("skips.ndl"), ",1\nzone,2\n,x\nBoss,?\n");
  write_file(file("huge.ndl"), "");
  ASSERT_EQ(truncate(file("huge.ndl").c_str(), 1L << 32), 0);  // sparse
  const std::string good = "nodelist good.ndl 2:5020/*\n";

  const struct {
    const char *label;
    std::string nodelists;
    int status;
    int failed, of;
    long nodes;  // compiled in all
  } cases[] = {
      {"all well", good, 0, 0, 1, 2},
      {"lines skipped in a nodelist that compiled", "nodelist skips.ndl 2:5020/*\n" + good, 0, 0, 2, 3},
      {"a missing nodelist", "nodelist gone.ndl 2:5020/*\n" + good, 2, 1, 2, 2},
      {"an index directory without write permission", "nodelist ro/n.ndl 2:5020/*\n" + good, 2, 1, 2, 2},
      {"a nodelist that cannot be read", good + "nodelist dir.ndl 2:5020/*\n", 2, 1, 2, 2},
      {"a nodelist of 4 GiB", "nodelist huge.ndl 2:5020/*\n" + good, 2, 1, 2, 2},
      {"several at once",
       "nodelist gone.ndl 2:5020/*\n" + good + "nodelist ro/n.ndl 2:5020/*\nnodelist dir.ndl 2:5020/*\n" + good,
       2, 3, 5, 2},  // good.ndl is up to date the second time
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(file("good.ndl.index"));
    configure(c.nodelists);
    const run_result r = run({}, unprivileged);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.failed > 0 ? not_indexed(c.failed, c.of) : "");
    EXPECT_EQ(read_file(file("good.ndl.index")),
              expected_index(file("good.ndl"), {{2, 5020, 1, 0, 0, 0}, {2, 5020, 2, 0, 0, 3}}));
    const std::vector<std::string> log = take_log();
    ASSERT_FALSE(log.empty());
    expect_statistics(log.back(), c.nodes);
  }
  EXPECT_FALSE(file_exists(file("ro/n.ndl.index")));
  EXPECT_FALSE(file_exists(file("huge.ndl.index")));
}

TEST_F(NvindexTest, ReadErrorLeavesNoIndex) {
  // A process's own memory reads as a regular file whose first page is not
  // mapped: reading it fails.
  struct stat status {};
  if (stat("/proc/self/mem", &status) != 0 || !S_ISREG(status.st_mode)) {
    GTEST_SKIP() << "no /proc/self/mem to fail a read";
  }
  ASSERT_EQ(symlink("/proc/self/mem", file("mem.ndl").c_str()), 0);
  configure("nodelist mem.ndl 2:5020/*\n");
  const std::vector<std::string> failed = {
      "rebuilding index for nodelist \"mem.ndl\"",
      "cannot read nodelist \"" + file("mem.ndl") + "\"",
      "\tmessage: \"Input/output error\" : errno = 5"};
  EXPECT_EQ(run({"-f"}).status, 2);
  EXPECT_EQ(take_log(), failed);
  EXPECT_FALSE(file_exists(file("mem.ndl.index")));
  EXPECT_EQ(new_indexes("mem.ndl"), std::vector<std::string>{});

  EXPECT_EQ(run({}).status, 2);
  std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "cannot open nodelist index \"" + file("mem.ndl.index") + "\"");
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()), failed);
}

// A FIFO, a directory or a device named as a nodelist, or standing where
// its index goes, is refused by each open with one message and fails that
// nodelist; the run does not wait for a FIFO's other end and goes on.
TEST_F(NvindexTest, RefusesNodelistsAndIndexesThatAreNoRegularFiles) {
  write_file(file("good.ndl"), ",1\n");
  write_file(file("b.ndl"), ",1\n");
  write_file(file("c.ndl"), ",1\n");
  ASSERT_EQ(mkfifo(file("fifo.ndl").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(file("dir.ndl").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(file("b.ndl.index").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", file("c.ndl.index").c_str()), 0);
  configure("nodelist fifo.ndl 2:5020/*\nnodelist dir.ndl 2:5020/*\nnodelist b.ndl 2:5020/*\n"
            "nodelist c.ndl 2:5020/*\nnodelist good.ndl 2:5020/*\n");
  const run_result r = run({});
  EXPECT_EQ(r.status, 2) << "-1: nvindex waited for a FIFO";
  EXPECT_EQ(r.err, not_indexed(3, 5));

  const auto refused = [this](const std::string &what, const std::string &name) {
    return what + " \"" + file(name) + "\" is not a regular file";
  };
  std::vector<std::string> log = take_log();
  ASSERT_FALSE(log.empty());
  expect_statistics(log.back(), 2);
  log.pop_back();
  EXPECT_EQ(log, (std::vector<std::string>{
                     refused("nodelist", "fifo.ndl"),
                     "rebuilding index for nodelist \"fifo.ndl\"",
                     refused("nodelist", "fifo.ndl"),
                     refused("nodelist", "dir.ndl"),
                     "rebuilding index for nodelist \"dir.ndl\"",
                     refused("nodelist", "dir.ndl"),
                     refused("nodelist index", "b.ndl.index"),
                     "rebuilding index for nodelist \"b.ndl\"",
                     refused("nodelist index", "b.ndl.index"),
                     refused("nodelist index", "c.ndl.index"),
                     "rebuilding index for nodelist \"c.ndl\"",
                     "cannot open nodelist index \"" + file("good.ndl.index") + "\"",
                     "\tmessage: \"No such file or directory\" : errno = 2",
                     "rebuilding index for nodelist \"good.ndl\""}));
  EXPECT_FALSE(file_exists(file("fifo.ndl.index")));
  EXPECT_FALSE(file_exists(file("dir.ndl.index")));
  // The link is replaced by the index, not written through.
  EXPECT_EQ(read_file(file("c.ndl.index")), expected_index(file("c.ndl"), {{2, 5020, 1, 0, 0, 0}}));
}

// Whoever may write the nodelist directory cannot make nvindex destroy
// another file: an index that is a symbolic link or a hard link is
// replaced, not written through, and an index path that is also a
// configured nodelist is not written.
TEST_F(NvindexTest, IndexesNeverOverwriteOtherFiles) {
  write_file(file("a"), ",1\n");
  write_file(file("a.index"), ",2\n,3\n");  // a nodelist of its own
  write_file(file("l.ndl"), ",1\n");
  write_file(file("h.ndl"), ",1\n");
  write_file(file("good.ndl"), ",1\n");
  write_file(file("victim"), "precious");
  write_file(file("linked"), "precious too");
  ASSERT_EQ(symlink("victim", file("l.ndl.index").c_str()), 0);
  ASSERT_EQ(link(file("linked").c_str(), file("h.ndl.index").c_str()), 0);
  configure("nodelist l.ndl 2:5020/*\nnodelist h.ndl 2:5020/*\nnodelist a 2:5020/*\n"
            "nodelist a.index 2:5020/*\nnodelist good.ndl 2:5020/*\n");
  const run_result r = run({"-f"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, not_indexed(1, 5));
  std::vector<std::string> log = take_log();
  ASSERT_FALSE(log.empty());
  expect_statistics(log.back(), 4 + 1);
  log.pop_back();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "rebuilding index for nodelist \"l.ndl\"",
                     "rebuilding index for nodelist \"h.ndl\"",
                     "rebuilding index for nodelist \"a\"",
                     "nodelist index \"" + file("a.index") + "\" is the configured nodelist \"a.index\"",
                     "rebuilding index for nodelist \"a.index\"",
                     "rebuilding index for nodelist \"good.ndl\""}));
  EXPECT_EQ(read_file(file("victim")), "precious");
  EXPECT_EQ(read_file(file("linked")), "precious too");
  for (const char *name : {"l.ndl", "h.ndl"}) {
    EXPECT_EQ(read_file(file(std::string(name) + ".index")),
              expected_index(file(name), {{2, 5020, 1, 0, 0, 0}}));
  }
  EXPECT_EQ(read_file(file("a.index")), ",2\n,3\n");
  EXPECT_EQ(read_file(file("a.index.index")),
            expected_index(file("a.index"), {{2, 5020, 2, 0, 0, 0}, {2, 5020, 3, 0, 0, 3}}));
}

TEST_F(NvindexTest, RunsWithoutNodelists) {
  write_file(file("c.ndl"), ",1\n");
  const struct {
    const char *label;
    std::string lines;
  } cases[] = {
      {"no nodelist directive", ""},
      {"only conditional nodelists", "nodelist (always) c.ndl 2:5020/*\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    configure(c.lines);
    const run_result r = run({"-f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(take_log().empty());
    EXPECT_FALSE(file_exists(file("c.ndl.index")));
  }
}

TEST_F(NvindexTest, RefusesNodelistsWithoutAUsablePath) {
  if (dir().size() > 200) GTEST_SKIP() << "the temporary directory's path is too long";
  write_file(file("good.ndl"), ",1\n");
  // A path of 256 characters fits its buffer, but its index path would be
  // cut back to the nodelist's own path, and the nodelist emptied.
  const std::string at_limit(256 - dir().size() - 1, 'n');
  write_file(file(at_limit), ",1\n");
  const std::string over_limit(256 - dir().size(), 'o');
  const std::string relative_only = "log_file " + log_path() + "\nnodelist rel.ndl 2:5020/*\nnodelist " +
                                    file("good.ndl") + " 2:5020/*\n";
  const struct {
    const char *label;
    std::string config;
    std::string message;
  } cases[] = {
      {"index path cut", "nodelist_directory " + dir() + "\nlog_file " + log_path() + "\nnodelist " +
                             at_limit + " 2:5020/*\nnodelist good.ndl 2:5020/*\n",
       "nodelist index path \"" + file(at_limit) + ".index\" is longer than 256 characters"},
      {"nodelist path cut", "nodelist_directory " + dir() + "\nlog_file " + log_path() + "\nnodelist " +
                                over_limit + " 2:5020/*\nnodelist good.ndl 2:5020/*\n",
       "nodelist path \"" + file(over_limit) + "\" is longer than 256 characters"},
      {"relative name without a directory", relative_only,
       "nodelist \"rel.ndl\" is a relative path and nodelist_directory is not set"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    write_file(config_path(), c.config);
    const run_result r = run({"-f"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, not_indexed(1, 2));
    std::vector<std::string> log = take_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], c.message);
    EXPECT_NE(log[1].find("rebuilding index for nodelist"), std::string::npos);
    expect_statistics(log[2], 1);
    EXPECT_EQ(read_file(file(at_limit)), ",1\n");
  }
  // Nothing but the files written here exists.
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir())) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {at_limit, "good.ndl", "good.ndl.index", "norvel.conf",
                                       "nv-log", "stderr", "stdout"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(NvindexTest, HeaderThatCannotBeWrittenEndsThatCompilation) {
  write_file(file("full.ndl"), ",1\n");
  write_file(file("good.ndl"), ",1\n");
  configure("nodelist good.ndl 2:5020/*\n");
  ASSERT_EQ(run({}).status, 0);  // an index that stays up to date
  take_log();

  // A file-size limit below the header's 16 bytes fails its write.  The
  // log goes to a pipe, which no such limit restricts.
  write_file(config_path(), "nodelist_directory " + dir() +
                                "\nlog_file /dev/stderr\nnodelist full.ndl 2:5020/*\n"
                                "nodelist good.ndl 2:5020/*\n");
  int log_pipe[2];
  ASSERT_EQ(pipe(log_pipe), 0);
  const run_result r = run({}, [&log_pipe] {
    const struct rlimit limit = {8, 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    // nvindex ignores SIGXFSZ itself; a tool that runs it, such as
    // valgrind, writes files of its own first, under the same limit.
    signal(SIGXFSZ, SIG_IGN);
    if (dup2(log_pipe[1], 2) < 0) _exit(125);
    close(log_pipe[0]);
    close(log_pipe[1]);
  });
  close(log_pipe[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(log_pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(log_pipe[0]);

  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> log = log_lines(text);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "unprefixed: nvindex: 1 of 2 nodelists could not be indexed; see /dev/stderr");
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.end() - 1),
            (std::vector<std::string>{
                "cannot open nodelist index \"" + file("full.ndl.index") + "\"",
                "\tmessage: \"No such file or directory\" : errno = 2",
                "rebuilding index for nodelist \"full.ndl\"",
                "cannot write nodelist index header",
                "\tmessage: \"File too large\" : errno = 27",
                "cannot create nodelist index header",
                "nodelist \"good.ndl\" is up to date"}));
}

// A nodelist of `lines` ordinary nodes and its records.
std::string plain_nodelist(long lines, std::vector<record> *records) {
  std::string text;
  for (long i = 0; i < lines; ++i) {
    const auto node = static_cast<std::uint16_t>(i % 30000 + 1);
    records->push_back({2, 5020, node, 0, 0, static_cast<std::uint32_t>(text.size())});
    text.append(",").append(std::to_string(node)).append(",Station,City,Sysop,7-495-000-0000,9600,CM\r\n");
  }
  return text;
}

// A build whose writes fail part-way leaves the index it would have
// replaced as it was, and no file of its own.
// The limit falls early in the index, or within its last bytes, which are
// written as the compilation ends.
TEST_F(NvindexTest, WriteFailingPartWayLeavesTheOldIndex) {
  std::vector<record> records;
  const std::string list = plain_nodelist(20000, &records);  // an index of 280 kB
  configure("nodelist big.ndl 2:5020/*\n");
  for (const rlim_t size : {rlim_t{100'000}, rlim_t{16 + 14 * 20000 - 1}}) {
    SCOPED_TRACE(size);
    write_file(file("big.ndl"), ",1\n");
    ASSERT_EQ(run({"-f"}).status, 0);
    take_log();
    const std::string old_index = read_file(file("big.ndl.index"));
    write_file(file("big.ndl"), list);
    const run_result r = run({"-f"}, [size] {
      const struct rlimit limit = {size, size};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, not_indexed(1, 1));
    EXPECT_EQ(take_log(), (std::vector<std::string>{
                              "rebuilding index for nodelist \"big.ndl\"",
                              "error writing nodelist index file \"" + file("big.ndl.index") + "\"",
                              "\tmessage: \"File too large\" : errno = 27"}));

    EXPECT_EQ(read_file(file("big.ndl.index")), old_index);
    EXPECT_EQ(new_indexes("big.ndl"), std::vector<std::string>{});
  }

  EXPECT_EQ(run({}).status, 0);
  std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[0].find("invalid nodelist index: incorrect nodelist "), std::string::npos) << log[0];
  EXPECT_EQ(log[1], "rebuilding index for nodelist \"big.ndl\"");
  expect_statistics(log[2], 20000);
  EXPECT_EQ(read_file(file("big.ndl.index")), expected_index(file("big.ndl"), records));
}

TEST_F(NvindexTest, FileSizeLimitFailsOnlyTheNodelistThatHitIt) {
  std::vector<record> big_records, small_records;
  write_file(file("big.ndl"), plain_nodelist(20000, &big_records));  // an index of 280 kB
  write_file(file("small.ndl"), plain_nodelist(3, &small_records));
  configure("nodelist big.ndl 2:5020/*\nnodelist small.ndl 2:5020/*\n");
  const run_result r = run({"-f"}, [] {
    const struct rlimit limit = {100'000, 100'000};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_DFL);  // as cron starts it: the signal would end the run
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, not_indexed(1, 2));
  std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 5u);
  expect_statistics(log.back(), 3);
  log.pop_back();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "rebuilding index for nodelist \"big.ndl\"",
                     "error writing nodelist index file \"" + file("big.ndl.index") + "\"",
                     "\tmessage: \"File too large\" : errno = 27",
                     "rebuilding index for nodelist \"small.ndl\""}));
  EXPECT_EQ(read_file(file("small.ndl.index")), expected_index(file("small.ndl"), small_records));
}

// A build killed part-way leaves the previous index as it was, and its
// unfinished new index, whose lock went with it, is removed by the next
// run, also when that run finds the index up to date.
TEST_F(NvindexTest, KilledBuildLeavesTheOldIndexAndTheNextRunRemovesItsFile) {
  std::vector<record> records;
  write_file(file("big.ndl"), plain_nodelist(300000, &records));
  configure("nodelist big.ndl 2:5020/*\n");
  const std::string index = file("big.ndl.index");
  ASSERT_EQ(run({"-f"}).status, 0);
  take_log();
  const std::string old_index = read_file(index);
  ASSERT_EQ(old_index, expected_index(file("big.ndl"), records));
  const off_t complete = 16 + 14 * static_cast<off_t>(records.size());

  bool killed = false;
  for (int attempt = 0; attempt < 5 && !killed; ++attempt) {
    const pid_t pid = start_and_stop_midway("big.ndl");
    ASSERT_GT(pid, 0);
    const std::vector<std::string> written = new_indexes("big.ndl");
    struct stat status {};
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(stat(written[0].c_str(), &status), 0);
    if (status.st_size < complete) {
      ASSERT_EQ(kill(pid, SIGKILL), 0);
      killed = true;
    } else {
      ASSERT_EQ(kill(pid, SIGCONT), 0);
    }
    waitpid(pid, nullptr, 0);
    take_log();
  }
  ASSERT_TRUE(killed);
  EXPECT_EQ(read_file(index), old_index);
  EXPECT_EQ(new_indexes("big.ndl").size(), 1u);

  EXPECT_EQ(run({}).status, 0);
  EXPECT_EQ(take_log(), std::vector<std::string>{"nodelist \"big.ndl\" is up to date"});
  EXPECT_EQ(read_file(index), old_index);
  EXPECT_EQ(new_indexes("big.ndl"), std::vector<std::string>{});
}

// A build that is still running is told from a dead one by the lock on its
// new index: another run leaves that file alone.
TEST_F(NvindexTest, AnotherRunLeavesALiveBuildsFileAlone) {
  std::vector<record> records;
  write_file(file("big.ndl"), plain_nodelist(300000, &records));
  configure("nodelist big.ndl 2:5020/*\n");
  const pid_t pid = start_and_stop_midway("big.ndl");
  ASSERT_GT(pid, 0);
  const std::vector<std::string> written = new_indexes("big.ndl");
  ASSERT_EQ(written.size(), 1u);
  const std::string partial = read_file(written[0]);

  // The second run builds the index whole beside the stopped one.
  EXPECT_EQ(run({"-f"}).status, 0);
  EXPECT_EQ(read_file(file("big.ndl.index")), expected_index(file("big.ndl"), records));
  EXPECT_EQ(new_indexes("big.ndl"), written);
  EXPECT_EQ(read_file(written[0]), partial);

  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_EQ(finish(pid).status, 0);
  EXPECT_EQ(read_file(file("big.ndl.index")), expected_index(file("big.ndl"), records));
  EXPECT_EQ(new_indexes("big.ndl"), std::vector<std::string>{});
}

// Once the nodelists are being walked, hangup, interrupt and termination
// do not stop the run: a cron job's session going away leaves no index
// half built.  The signals are sent while the compiler is stopped midway,
// so they arrive during the walk whatever the machine's speed.
TEST_F(NvindexTest, SignalsAreIgnoredDuringTheWalk) {
  std::vector<record> records;
  write_file(file("big.ndl"), plain_nodelist(300000, &records));
  configure("nodelist big.ndl 2:5020/*\n");
  const std::string index = file("big.ndl.index");

  const pid_t pid = start_and_stop_midway("big.ndl");
  ASSERT_GT(pid, 0);
  for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) ASSERT_EQ(kill(pid, signal_number), 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  const run_result r = finish(pid);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 2u);
  expect_statistics(log[1], 300000);
  EXPECT_EQ(read_file(index), expected_index(file("big.ndl"), records));
}

// A reader that opened the old index, under its shared lock as the mailer
// holds it while it looks a system up, reads it whole after a rebuild has
// put the new index in its place; the rebuild does not wait for it.
TEST_F(NvindexTest, ReaderOfTheOldIndexReadsItWholeAfterARebuild) {
  write_file(file("held.ndl"), ",1\n");
  configure("nodelist held.ndl 2:5020/*\n");
  ASSERT_EQ(run({"-f"}).status, 0);
  take_log();
  const std::string held_index = file("held.ndl.index");
  const std::string old_index = read_file(held_index);

  const int fd = open(held_index.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);

  write_file(file("held.ndl"), ",1\n,2\n");
  const run_result r = run({"-f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string seen;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) {
    seen.append(block, static_cast<std::size_t>(got));
  }
  close(fd);
  EXPECT_EQ(seen, old_index);
  EXPECT_EQ(read_file(held_index), expected_index(file("held.ndl"), {{2, 5020, 1, 0, 0, 0},
                                                                     {2, 5020, 2, 0, 0, 3}}));
}

// Lookups that run while forced rebuilds follow each other find their
// system every time: the index path always names a complete index.
TEST_F(NvindexTest, LookupsDuringBackToBackRebuildsFindTheirSystems) {
  std::vector<record> records;
  write_file(file("big.ndl"), plain_nodelist(100000, &records));
  configure("nodelist big.ndl 2:5020/*\n");
  ASSERT_EQ(run({"-f"}).status, 0);
  take_log();

  const std::string loop = std::string("for i in 1 2 3 4 5 6; do \"") + kProgram +
                           "\" -f >/dev/null 2>&1 || exit 1; done";
  const pid_t rebuilds = start({"-c", loop}, config_path(), {}, "/bin/sh");
  ASSERT_GT(rebuilds, 0);
  int lookups = 0;
  int wait_status = 0;
  bool ended = false;
  do {
    ended = waitpid(rebuilds, &wait_status, WNOHANG) == rebuilds;
    const run_result r = lookup({"2:5020/29999", "2:5020/1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("address: 2:5020/29999\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("address: 2:5020/1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    ++lookups;
  } while (!ended && !HasFailure());
  const std::optional<int> status =
      ended ? std::optional<int>(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1)
            : testutil::wait_within(rebuilds, std::chrono::minutes(2));
  EXPECT_EQ(status, 0);
  EXPECT_GT(lookups, 1);
}

}  // namespace

// ---- the weekly nodelist -------------------------------------------------

namespace {

// The CRC of a weekly list, a bit at a time: polynomial 0x1021, start 0.
std::uint16_t crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (const unsigned char c : bytes) {
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// The CRC of a weekly list's `lines`: each followed by CR LF.
unsigned lines_crc(const std::vector<std::string> &lines) {
  std::string body;
  for (const std::string &line : lines) body += line + "\r\n";
  return crc16(body);
}

std::string five_digits(unsigned crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%05u", crc);
  return text;
}

// A weekly list of `day` holding `lines`, each ended by `eol`; its first
// line gives `stated`, or when that is absent the CRC of the lines.
std::string weekly_list(int day, const std::vector<std::string> &lines, const std::string &eol = "\r\n",
                        std::optional<unsigned> stated = std::nullopt) {
  std::string text = testutil::weekly_header(day, stated.value_or(lines_crc(lines))) + eol;
  for (const std::string &line : lines) text += line + eol;
  return text;
}

// 1996-12-20, 1996-12-27 and 1997-01-03: three weekly lists across a year end.
constexpr long kDec20 = 851'040'000;
constexpr long kDec27 = 851'644'800;
constexpr long kJan03 = 852'249'600;

void set_mtime(const std::string &path, long mtime) {
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// `list` with the lines from byte 150000 to 160000 ended by LF alone.
std::string with_lf_lines(std::string list) {
  for (std::size_t at = list.find("\r\n", 150'000); at < 160'000; at = list.find("\r\n", at)) {
    list.erase(at, 1);
  }
  return list;
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(NvindexTest, ChecksTheCrcOfWeeklyLists) {
  const std::vector<std::string> lines = {"Zone,2,Europe,x,y,z,9600,CM", ";S comment", "",
                                          "Host,5020,Moscow,x,y,z,9600,CM", ",1,One,x,y,z,9600,",
                                          ",2,Two,x,y,z,9600,"};
  const std::vector<std::string> cut_lines(lines.begin(), lines.end() - 1);
  const std::string good = weekly_list(3, lines);
  const std::string full = five_digits(lines_crc(lines));
  const std::string mismatch = "CRC mismatch in nodelist \"" + file("n.ndl") + "\": the first line gives ";
  std::vector<std::string> with_mark_byte = lines;
  with_mark_byte.insert(with_mark_byte.begin() + 3, "\x1a");
  // Lists larger than a block of the reader.
  std::vector<std::string> many;
  for (int node = 1; node <= 4000; ++node) {
    many.push_back("," + std::to_string(node) + ",Station_" + std::to_string(node) +
                   ",City,Sysop,7-495-000-0000,9600,CM,XA");
  }
  // A list whose text holds a run of 0x1A bytes that ends 8192 bytes
  // before the end of the file, followed by a mark of 5,000 bytes: the
  // reading from the end stops in the second block and never mistakes the
  // run for a part of the mark.
  std::string body;
  for (const std::string &line : many) body += line + "\r\n";
  body += std::string(10, '\x1a') + "\r\n";
  for (int i = 0; i < 31; ++i) body += ";" + std::string(97, 'x') + "\r\n";
  body += ";" + std::string(87, 'x') + "\r\n";  // 3192 bytes after the run
  const std::string run_then_mark =
      testutil::weekly_header(3, crc16(body)) + "\r\n" + body + std::string(5000, '\x1a');
  const struct {
    const char *label;
    std::string nodelist;
    long records;
    std::vector<std::string> messages;
  } cases[] = {
      {"a list that checks", good, 4, {}},
      {"with 5,000 bytes of 0x1A", good + std::string(5000, '\x1a'), 4, {}},
      {"a run of 0x1A in the text, a block before the mark's last block", run_then_mark, 4000,
       {"incorrect nodelist line 4002: Short line"}},
      {"with an end-of-file byte", good + "\x1a", 4, {}},
      {"the same list with LF line ends", weekly_list(3, lines, "\n") + "\x1a", 4, {}},
      {"with 0x1A CR LF", good + "\x1a\r\n", 4, {}},
      {"with 100 bytes of 0x1A", good + std::string(100, '\x1a'), 4, {}},
      {"a last line without its end before the 0x1A counts with CR LF",
       good.substr(0, good.size() - 2) + "\x1a", 4, {}},
      {"a 0x1A line inside the list is a line of the CRC", weekly_list(3, with_mark_byte), 4,
       {"incorrect nodelist line 5: Short line"}},
      {"a CRLF list whose empty line ends in LF alone",
       std::regex_replace(good, std::regex("comment\r\n\r\n"), "comment\r\n\n"), 4, {}},
      {"a first line that gives another CRC", weekly_list(3, lines, "\r\n", 1), 4,
       {mismatch + "00001, computed " + full}},
      {"a list cut short", good.substr(0, good.rfind(",2,")), 3,
       {mismatch + full + ", computed " + five_digits(lines_crc(cut_lines))}},
      {"a list of several blocks", weekly_list(3, many), 4000, {}},
      {"a list of several blocks with LF line ends", weekly_list(3, many, "\n"), 4000, {}},
      {"a list of several blocks with LF line ends in one", with_lf_lines(weekly_list(3, many)), 4000,
       {}},
      {"a list of several blocks that gives another CRC", weekly_list(3, many, "\n", 0), 4000,
       {mismatch + "00000, computed " + five_digits(lines_crc(many))}},
      {"a first line without a CRC", ";A Test Nodelist\r\n,1,x\r\n", 1, {}},
      {"a first line of 1023 bytes with its line feed is a header",
       ";" + std::string(1023 - 25, 'x') + "Day number 003 : 00001\r\n,1\r\n", 1,
       {mismatch + "00001, computed " + five_digits(crc16(",1\r\n"))}},
      {"a first line cut at 1023 characters is no header",
       ";" + std::string(1022 - 22, 'x') + "Day number 003 : 00001" + "   \r\n,1\r\n", 1,
       {"incorrect nodelist line 2: Short line"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> log = compile_alone(c.nodelist);
    ASSERT_FALSE(log.empty());
    expect_statistics(log.back(), c.records);
    log.pop_back();
    std::vector<std::string> expected = {"rebuilding index for nodelist \"n.ndl\""};
    expected.insert(expected.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(log, expected);
    // The index is written all the same.
    EXPECT_EQ(read_file(file("n.ndl.index")).size(), 16u + 14u * static_cast<std::size_t>(c.records));
    EXPECT_EQ(run({}).status, 0);
    EXPECT_EQ(take_log(), std::vector<std::string>{"nodelist \"n.ndl\" is up to date"});
  }
}

// Generated weekly lists in one directory with what comes beside them:
// nvindex compiles the newest and removes the older indexes, and the lookup
// follows the newest compiled list.
TEST_F(NvindexTest, FollowsTheWeeklyList) {
  const auto week = [](int day, const std::string &name) {
    return weekly_list(day, {"Zone,2,Europe,x,y,z,9600,CM", "Host,5020,Moscow,x,y,z,9600,CM",
                             ",1," + name + ",Moscow,Sysop,7-495-000-0001,9600,CM"});
  };
  const auto place = [this](const std::string &name, const std::string &text, long mtime) {
    write_file(file(name), text);
    set_mtime(file(name), mtime);
  };
  place("NODELIST.355", week(355, "Week_355"), kDec20);
  place("NODELIST.362", week(362, "Week_362"), kDec27);
  place("NODEDIFF.362", "not a list\r\n", kDec27);
  place("NODELIST.Z62", "packed", kDec27 + 3600);
  configure("nodelist NODELIST.* 2:*/*\n");
  const std::string no_file = "\tmessage: \"No such file or directory\" : errno = 2";
  const std::string before = "name: Week 362\n";

  run_result r = run({});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 4u);
  expect_statistics(log.back(), 3);
  log.pop_back();
  EXPECT_EQ(log, (std::vector<std::string>{"cannot open nodelist index \"" + file("NODELIST.362.index") + "\"",
                                           no_file, "rebuilding index for nodelist \"NODELIST.362\""}));
  EXPECT_NE(lookup({"2:5020/1"}).out.find("name: Week 362\n"), std::string::npos);
  take_log();

  // The next week's list arrives over the year end, with its difference
  // and its packed form: until nvindex has run, the lookup goes on through
  // the previous week's list.
  place("NODELIST.003", week(3, "Week_003"), kJan03);
  place("NODEDIFF.003", "not a list\r\n", kJan03);
  place("NODELIST.Z03", "packed", kJan03 + 3600);
  r = lookup({"2:5020/1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("name: Week 362\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");  // going on through the older list is no failure

  r = run({});
  EXPECT_EQ(r.status, 0);
  log = take_log();
  ASSERT_EQ(log.size(), 5u);
  expect_statistics(log.back(), 3);
  log.pop_back();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "cannot open nodelist index \"" + file("NODELIST.003.index") + "\"", no_file,
                     "rebuilding index for nodelist \"NODELIST.003\"",
                     "removed index \"" + file("NODELIST.362.index") + "\" of older nodelist \"NODELIST.362\""}));
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"NODEDIFF.003", "NODEDIFF.362", "NODELIST.003",
                                                       "NODELIST.003.index", "NODELIST.355", "NODELIST.362",
                                                       "NODELIST.Z03", "NODELIST.Z62", "norvel.conf", "nv-log",
                                                       "stderr", "stdout"}));
  r = lookup({"2:5020/1"});
  EXPECT_NE(r.out.find("name: Week 003\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  // A walk names the list it read.
  r = lookup({"-j", "2:5020/*"});
  EXPECT_NE(r.out.find("\"name\":\"Week 003\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"nodelist\":\"NODELIST.003\"}"), std::string::npos) << r.out;

  // Nothing new: the newest list's index is confirmed.
  EXPECT_EQ(run({}).status, 0);
  EXPECT_EQ(take_log(), std::vector<std::string>{"nodelist \"NODELIST.003\" is up to date"});

  // The week's list is replaced by a corrected issue under the same name.
  place("NODELIST.003", week(3, "Week_003_corrected"), kJan03 + 86400);
  EXPECT_EQ(run({}).status, 0);
  log = take_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].starts_with("invalid nodelist index: incorrect nodelist date")) << log[0];
  EXPECT_EQ(log[1], "rebuilding index for nodelist \"NODELIST.003\"");
  expect_statistics(log[2], 3);
  EXPECT_NE(lookup({"2:5020/1"}).out.find("name: Week 003 corrected\n"), std::string::npos);
}

// A symbolic link among a wildcard name's matches, planted to make root's
// run read another file: it is named once, left alone, and neither
// compiled nor looked up through; the real list's index stays.  A fixed
// name that is a link is the sysop's own and is compiled.
TEST_F(NvindexTest, LinksAmongTheWeeklyListsAreNeverRead) {
  write_file(file("NODELIST.362"), weekly_list(362, {",1,Week_362,x,y,z,9600,CM"}));
  set_mtime(file("NODELIST.362"), kDec27);
  write_file(file("secret.csv"), "dbpass,hunter2\n,2,Secret,x,y,z,9600,CM\n");
  ASSERT_EQ(symlink("NODELIST.362", file("current.ndl").c_str()), 0);
  configure("nodelist NODELIST.* 2:5020/*\nnodelist current.ndl 2:5021/*\n");
  ASSERT_EQ(run({}).status, 0);
  take_log();

  ASSERT_EQ(symlink(file("secret.csv").c_str(), file("NODELIST.999").c_str()), 0);
  const std::string link = "nodelist \"" + file("NODELIST.999") + "\" is a symbolic link; passed over";
  const run_result r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(take_log(), (std::vector<std::string>{link, "nodelist \"NODELIST.362\" is up to date",
                                                  "nodelist \"current.ndl\" is up to date"}));
  EXPECT_TRUE(file_exists(file("NODELIST.362.index")));
  EXPECT_TRUE(file_exists(file("current.ndl.index")));
  EXPECT_FALSE(file_exists(file("NODELIST.999.index")));
  EXPECT_EQ(read_file(file("secret.csv")), "dbpass,hunter2\n,2,Secret,x,y,z,9600,CM\n");
  EXPECT_NE(lookup({"2:5020/1"}).out.find("name: Week 362\n"), std::string::npos);
  EXPECT_NE(lookup({"2:5021/1"}).out.find("name: Week 362\n"), std::string::npos);
  EXPECT_EQ(lookup({"2:5020/2"}).out.find("Secret"), std::string::npos);
}

// Lines that overlap: one names this week's list, another takes the newest
// list of the series.  Each run keeps both indexes, and the next finds
// both up to date.
TEST_F(NvindexTest, OverlappingLinesKeepEachOthersIndexes) {
  write_file(file("NODELIST.016"), weekly_list(16, {",1,Week_016,x,y,z,9600,CM"}));
  set_mtime(file("NODELIST.016"), kDec20);
  write_file(file("NODELIST.023"), weekly_list(23, {",1,Week_023,x,y,z,9600,CM"}));
  set_mtime(file("NODELIST.023"), kDec27);
  for (const std::string lines : {"nodelist NODELIST.016 6:*/*\nnodelist NODELIST.* 6:*/*\n",
                                  "nodelist NODELIST.* 6:*/*\nnodelist NODELIST.016 6:*/*\n"}) {
    SCOPED_TRACE(lines);
    std::filesystem::remove(file("NODELIST.016.index"));
    std::filesystem::remove(file("NODELIST.023.index"));
    configure(lines);
    EXPECT_EQ(run({}).status, 0);
    for (const std::string &line : take_log()) EXPECT_EQ(line.find("removed"), std::string::npos) << line;
    EXPECT_TRUE(file_exists(file("NODELIST.016.index")));
    EXPECT_TRUE(file_exists(file("NODELIST.023.index")));
    EXPECT_EQ(run({}).status, 0);
    std::vector<std::string> log = take_log();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"nodelist \"NODELIST.016\" is up to date",
                                             "nodelist \"NODELIST.023\" is up to date"}));
  }
}

// An index cut short, or one whose record points into a line, passes no
// more for a good one: nvindex rebuilds the first, and the lookups say
// that the index is damaged instead of answering from it.
TEST_F(NvindexTest, DamagedIndexesAreRebuiltAndNeverRead) {
  write_file(file("net5020.ndl"), "Host,5020,Moscow,x,y,z,9600,CM\n,1,One,x,y,z,9600,CM\n"
                                  ",2,Two,x,y,z,9600,CM\n");
  configure("nodelist net5020.ndl 2:5020/*\n");
  ASSERT_EQ(run({}).status, 0);
  take_log();
  const std::string index = file("net5020.ndl.index");
  const std::string good = read_file(index);
  ASSERT_EQ(good.size(), 16u + 3 * 14u);

  ASSERT_EQ(truncate(index.c_str(), static_cast<off_t>(good.size() - 5)), 0);
  const std::string cut = "nodelist index \"" + index + "\" is damaged: its 53 bytes are no header "
                          "and whole records";
  run_result r = lookup({"2:5020/*"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(cut), std::string::npos) << r.err;
  r = run({});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], cut);
  EXPECT_EQ(log[1], "rebuilding index for nodelist \"net5020.ndl\"");
  EXPECT_EQ(read_file(index), good);

  // 2:5020/2's record points into the line of 2:5020/1.
  std::string bad = good;
  bad[16 + 2 * 14 + 10] = 40;
  write_file(index, bad);
  r = lookup({"2:5020/2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("<none>"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("nodelist index \"" + index + "\" is damaged: a record points at offset 40, "
                       "which begins no line of \"" + file("net5020.ndl") + "\""),
            std::string::npos)
      << r.err;
  r = lookup({"2:5020/*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("One"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Two"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("is damaged: a record points at offset 40"), std::string::npos) << r.err;
}

// When the newest list cannot be compiled (here the disk fills up), the
// older list's index stays, and the lookup goes on through it.
TEST_F(NvindexTest, OlderIndexStaysWhenTheNewestFails) {
  write_file(file("NODELIST.362"), weekly_list(362, {",1,Week_362,x,y,z,9600,CM"}));
  set_mtime(file("NODELIST.362"), kDec27);
  configure("nodelist NODELIST.* 2:5020/*\n");
  ASSERT_EQ(run({}).status, 0);
  take_log();

  std::vector<record> records;
  write_file(file("NODELIST.003"), plain_nodelist(20000, &records));  // an index of 280 kB
  set_mtime(file("NODELIST.003"), kJan03);
  const run_result r = run({}, [] {
    const struct rlimit limit = {100'000, 100'000};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(take_log(), (std::vector<std::string>{
                            "cannot open nodelist index \"" + file("NODELIST.003.index") + "\"",
                            "\tmessage: \"No such file or directory\" : errno = 2",
                            "rebuilding index for nodelist \"NODELIST.003\"",
                            "error writing nodelist index file \"" + file("NODELIST.003.index") + "\"",
                            "\tmessage: \"File too large\" : errno = 27"}));
  EXPECT_TRUE(file_exists(file("NODELIST.362.index")));
  EXPECT_NE(lookup({"2:5020/1"}).out.find("name: Week 362\n"), std::string::npos);
}

// A weekly list cut short in transfer fails its CRC: it gets no index,
// last week's list stays in use, through its index, and the run says so on
// standard error and in the log, with status 2, in every run while the cut
// list is the newest.  A list published with a stale CRC and nothing older
// is indexed as it is, with the CRC message, and status 2.
TEST_F(NvindexTest, CutListDoesNotReplaceAGoodOne) {
  write_file(file("NODELIST.362"), weekly_list(362, {",1,Week_362,x,y,z,9600,CM"}));
  set_mtime(file("NODELIST.362"), kDec27);
  configure("nodelist NODELIST.* 2:5020/*\n");
  ASSERT_EQ(run({}).status, 0);
  take_log();

  std::vector<std::string> body;
  for (int node = 1; node <= 200; ++node) body.push_back("," + std::to_string(node) + ",Week_003,x,y,z,9600,CM");
  const std::string whole = weekly_list(3, body);
  write_file(file("NODELIST.003"), whole.substr(0, whole.size() / 2));
  set_mtime(file("NODELIST.003"), kJan03);
  write_file(file("NODELIST.003.index"), "an index of the cut list");
  char said[200];
  std::snprintf(said, sizeof said,
                "nodelist \"NODELIST.003\" fails its CRC (its first line gives %05u, computed %05u); "
                "\"NODELIST.362\" stays in use",
                static_cast<unsigned>(lines_crc(body)),
                static_cast<unsigned>(nodelist_textcrc(whole.substr(0, whole.size() / 2))));
  for (int run_number = 0; run_number < 2; ++run_number) {
    SCOPED_TRACE(run_number);
    const run_result r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "nvindex: " + std::string(said) + "\n");
    const std::vector<std::string> log = take_log();
    // The first run finds the cut list's index stale on the way.
    EXPECT_EQ(log.front().starts_with("invalid nodelist index: incorrect nodelist date"), run_number == 0);
    EXPECT_NE(std::find(log.begin(), log.end(), said), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "nodelist \"NODELIST.362\" is up to date"), log.end());
    EXPECT_TRUE(file_exists(file("NODELIST.362.index")));
    EXPECT_FALSE(file_exists(file("NODELIST.003.index")));
    EXPECT_NE(lookup({"2:5020/1"}).out.find("name: Week 362\n"), std::string::npos);
  }

  // The whole list arrives: it is the list in use.
  write_file(file("NODELIST.003"), whole);
  set_mtime(file("NODELIST.003"), kJan03 + 60);
  run_result r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(lookup({"2:5020/1"}).out.find("name: Week 003\n"), std::string::npos);
  take_log();

  // Only a list with a stale CRC, nothing older.
  std::filesystem::remove(file("NODELIST.362"));
  std::filesystem::remove(file("NODELIST.003.index"));
  write_file(file("NODELIST.003"), weekly_list(3, body, "\r\n", 12345));
  r = run({});
  EXPECT_EQ(r.status, 2);
  const std::string unchecked = "nodelist \"NODELIST.003\" fails its CRC and no other match checks; it is "
                                "indexed as it is";
  EXPECT_EQ(r.err, "nvindex: " + unchecked + "\n");
  const std::vector<std::string> log = take_log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3].rfind("CRC mismatch in nodelist \"" + file("NODELIST.003") +
                                          "\": the first line gives 12345, computed ",
                                      0),
            0u)
      << log[log.size() - 3];
  EXPECT_EQ(log[log.size() - 2], unchecked);
  EXPECT_TRUE(file_exists(file("NODELIST.003.index")));
}

// An older week that arrives again with a fresh file time never replaces
// the newer one: it is said and passed over, and gets no index.  Lists
// whose first lines name their dates are ordered by them.
TEST_F(NvindexTest, OlderWeekArrivingAgainIsPassedOver) {
  const auto dated = [](const std::string &date, int day, const std::string &name) {
    const std::vector<std::string> body{",1," + name + ",x,y,z,9600,CM"};
    char first[128];
    std::snprintf(first, sizeof first, ";A Zone Nodelist for Friday, %s -- Day number %03d : %05u", date.c_str(),
                  day, static_cast<unsigned>(lines_crc(body)));
    return std::string(first) + "\r\n" + body[0] + "\r\n\x1a";
  };
  write_file(file("NODELIST.099"), dated("April 9, 1999", 99, "Week_099"));
  set_mtime(file("NODELIST.099"), kJan03);
  configure("nodelist NODELIST.* 2:5020/*\n");
  ASSERT_EQ(run({}).status, 0);
  take_log();
  write_file(file("NODELIST.086"), dated("March 27, 1998", 86, "Week_086"));
  const std::string said =
      "nodelist \"NODELIST.086\" is of March 27, 1998, older than \"NODELIST.099\" of April 9, 1999 in use; "
      "passed over";
  const run_result r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "nvindex: " + said + "\n");
  EXPECT_EQ(take_log(), (std::vector<std::string>{said, "nodelist \"NODELIST.099\" is up to date"}));
  EXPECT_FALSE(file_exists(file("NODELIST.086.index")));
  EXPECT_NE(lookup({"2:5020/1"}).out.find("name: Week 099\n"), std::string::npos);

  // Once it is older by its file time too, it is simply still there.
  set_mtime(file("NODELIST.086"), kDec27);
  EXPECT_EQ(run({}).status, 0);
  EXPECT_EQ(take_log(), std::vector<std::string>{"nodelist \"NODELIST.099\" is up to date"});
}

// A packed full list is never compiled: passed over beside a list at least
// as new, else named with its kind, with status 2; so is a fixed name
// that is an archive.
TEST_F(NvindexTest, ArchivesAreNeverCompiled) {
  const std::string zip = std::string("PK\x03\x04\x14\x00\x00\x00", 8) + std::string(200, 'z');
  write_file(file("NODELIST.Z16"), zip);
  set_mtime(file("NODELIST.Z16"), kJan03);
  write_file(file("fixed.ndl"), "\x1f\x8b\x08\x00packed");
  configure("nodelist NODELIST.* 2:5020/*\nnodelist fixed.ndl 2:5021/*\n");
  run_result r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find("nvindex: 2 of 2")),
            "nvindex: nodelist \"NODELIST.Z16\" is a ZIP archive: the weekly step unpacks it\n"
            "nvindex: nodelist \"fixed.ndl\" is a gzip archive: the weekly step unpacks it\n");
  EXPECT_EQ(take_log(), (std::vector<std::string>{
                            "nodelist \"NODELIST.Z16\" is a ZIP archive: the weekly step unpacks it",
                            "nodelist \"fixed.ndl\" is a gzip archive: the weekly step unpacks it"}));
  EXPECT_FALSE(file_exists(file("NODELIST.Z16.index")));
  EXPECT_FALSE(file_exists(file("fixed.ndl.index")));

  // The weekly step unpacked it: the archive is passed over in silence.
  write_file(file("NODELIST.016"), weekly_list(16, {",1,Week_016,x,y,z,9600,CM"}));
  set_mtime(file("NODELIST.016"), kJan03 + 10);
  configure("nodelist NODELIST.* 2:5020/*\n");
  r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(lookup({"2:5020/1"}).out.find("name: Week 016\n"), std::string::npos);
}

// A fixed name that is a symbolic link: followed when it is the user's own
// or its file's owner's, refused with one message naming it when another
// user put it there.
TEST_F(NvindexTest, FixedNameLinkOfAnotherUserIsRefused) {
  write_file(file("real.ndl"), ",1,Real,x,y,z,9600,CM\r\n");
  ASSERT_EQ(symlink("real.ndl", file("net.ndl").c_str()), 0);
  configure("nodelist net.ndl 2:5020/*\n");
  run_result r = run({"-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
  ASSERT_EQ(lchown(file("net.ndl").c_str(), 65534, 65534), 0);
  take_log();
  r = run({"-f"});
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> log = take_log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "nodelist \"" + file("net.ndl") +
                          "\" is a symbolic link that belongs to neither you nor its file's owner; not followed"),
            log.end());
  EXPECT_NE(lookup({"2:5020/1"}).err.find("is a symbolic link that belongs to neither you"), std::string::npos);
}

TEST_F(NvindexTest, WildcardWithoutAMatchCountsAsFailed) {
  write_file(file("good.ndl"), ",1\n");
  write_file(file("NODELIST.003.index"), "an index without its list");
  configure("nodelist NODELIST.* 2:*/*\nnodelist good.ndl 2:5020/*\n");
  const run_result r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("1 of 2 nodelists could not be indexed"), std::string::npos) << r.err;
  std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "no nodelist matches \"NODELIST.*\" in \"" + dir() + "/\"");
  EXPECT_EQ(log[3], "rebuilding index for nodelist \"good.ndl\"");
  expect_statistics(log[4], 1);
  EXPECT_EQ(read_file(file("NODELIST.003.index")), "an index without its list");
}

// The real weekly lists: every one's CRC checks but that of
// cfido-region65/NODELIST.093, whose first line is that of NODELIST.086;
// and FidoNet's world list follows from day 362 of 1996 to day 003 of 1997.
class NvindexRealListsTest : public NvindexTest {
 protected:
  void SetUp() override {
    const char *lists = std::getenv("NV_NODELISTS");
    if (!lists || !*lists) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
    lists_ = lists;
  }

  // A copy of the real list `name` in the test's directory, modified at
  // `mtime`; the index is written beside the copy, never beside the list.
  void copy(const std::string &name, const std::string &as, long mtime) const {
    write_file(file(as), read_file(lists_ + "/" + name));
    set_mtime(file(as), mtime);
  }

  std::string lists_;
};

TEST_F(NvindexRealListsTest, EveryCrcChecksButOne) {
  const char *const lists[] = {
      "fidonet/nodelist.362",       "fidonet/nodelist.003",       "tqwnet/tqwnet.226",
      "tqwnet/tqwnet.233",          "cfido-region65/NODELIST.016", "cfido-region65/NODELIST.023",
      "cfido-region65/NODELIST.030", "cfido-region65/NODELIST.086", "cfido-region65/NODELIST.093",
      "cfido-region65/NODELIST.099", "fidonet-2024/NODELIST.299",  "fido48/R48PNT"};
  std::string config;
  for (const char *list : lists) {
    std::string as = list;
    std::replace(as.begin(), as.end(), '/', '-');
    copy(list, as, kJan03);
    config += "nodelist " + as + " 1:*/*\n";
  }
  configure(config);
  EXPECT_EQ(run({}).status, 0);
  std::vector<std::string> crc_lines, short_lines;
  for (const std::string &line : take_log()) {
    if (line.starts_with("CRC")) crc_lines.push_back(line);
    // Their end-of-file marks are no lines.
    if (line.ends_with(": Short line")) short_lines.push_back(line);
  }
  EXPECT_EQ(crc_lines, std::vector<std::string>{"CRC mismatch in nodelist \"" +
                                                file("cfido-region65-NODELIST.093") +
                                                "\": the first line gives 43182, computed 47808"});
  EXPECT_EQ(short_lines, std::vector<std::string>{});
}

// The systems listed right after a Zone line are in net Z of zone Z: the
// FTSC administrator after the Zone 1 line, the Fidonews editor after the
// Zone 2 line.
TEST_F(NvindexRealListsTest, SystemsUnderAZoneLineAreFoundAtTheirAddresses) {
  copy("fidonet-2024/NODELIST.299", "NODELIST.299", kJan03);
  configure("nodelist NODELIST.299 *:*/*\n");
  EXPECT_EQ(run({}).status, 0);
  take_log();
  const run_result r = lookup({"1:1/0", "1:1/19", "2:2/2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char *address : {"1:1/0", "1:1/19", "2:2/2"}) {
    EXPECT_NE(r.out.find(std::string("address: ") + address + "\n"), std::string::npos)
        << address << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("keyword: Zone\n"), std::string::npos) << r.out;
}

TEST_F(NvindexRealListsTest, FollowsFidoNetOverTheYearEnd) {
  copy("fidonet/nodelist.362", "nodelist.362", kDec27);
  configure("nodelist nodelist.* 1:*/*\n");
  EXPECT_EQ(run({}).status, 0);
  std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 4u) << testing::PrintToString(log);
  EXPECT_EQ(log[2], "rebuilding index for nodelist \"nodelist.362\"");
  expect_statistics(log[3], 33699);
  // 1:119/8 is listed in the week of day 362 only, 1:103/3 from day 003 on.
  run_result r = lookup({"1:119/8", "1:103/3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("name: Athenon\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("1:103/3: not listed"), std::string::npos) << r.err;

  copy("fidonet/nodelist.003", "nodelist.003", kJan03);
  copy("fidonet/nodediff.003", "nodediff.003", kJan03);
  EXPECT_EQ(run({}).status, 0);
  log = take_log();
  ASSERT_EQ(log.size(), 5u) << testing::PrintToString(log);
  expect_statistics(log.back(), 33583);
  // No CRC warning: the list stored with LF line ends checks as published;
  // its end-of-file mark is no line.
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end() - 1),
            (std::vector<std::string>{
                "rebuilding index for nodelist \"nodelist.003\"",
                "removed index \"" + file("nodelist.362.index") + "\" of older nodelist \"nodelist.362\""}));
  r = lookup({"1:119/8", "1:103/3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("name: Newsgroup NEC Net 103\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("1:119/8: not listed"), std::string::npos) << r.err;
  EXPECT_TRUE(file_exists(file("nodelist.362")));
  EXPECT_TRUE(file_exists(file("nodediff.003")));
  EXPECT_FALSE(file_exists(file("nodelist.362.index")));
}

// A weekly list's name is the folder's to choose: a line end or an escape
// sequence in it reaches the log escaped, so that no name forges a line of
// the log or drives the terminal that shows it.
TEST_F(NvindexTest, NamesReachTheLogEscaped) {
  write_file(file("nl\nDec 24 00:00:00 [1] forged\x1b[2J"),
             weekly_list(3, {"Zone,2,Europe,x,y,z,9600,CM", ",1,Station,Moscow,Sysop,7-495-000-0001,9600,CM"}));
  configure("nodelist nl* 2:*/*\n");
  const run_result r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> log = take_log();
  ASSERT_FALSE(log.empty());
  log.pop_back();  // the statistics
  const std::string shown = "nl\\x0aDec 24 00:00:00 [1] forged\\x1b[2J";
  EXPECT_EQ(log, (std::vector<std::string>{"cannot open nodelist index \"" + file(shown + ".index") + "\"",
                                           "\tmessage: \"No such file or directory\" : errno = 2",
                                           "rebuilding index for nodelist \"" + shown + "\""}));
}
