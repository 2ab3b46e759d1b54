// nvlookup end to end: nvindex compiles the fixtures' indexes, then nvlookup
// runs as its own process on them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "norvel/nodeout.h"
#include "tests/testutil.h"

namespace {

using testutil::read_file;
using testutil::write_file;

struct outcome {
  int status;
  std::string out;
  std::string err;
};

// A zone segment and a point list, as a sysop keeps them.
constexpr char kZoneList[] =
    ";S Nodelist for testing\r\n"
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM\r\n"
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495-000-0000,9600,CM,XA\r\n"
    "Hub,100,Hub_Station,Moscow,Hub_Sysop,7-495-000-0100,33600,CM,V34\r\n"
    ",101,Txy_Station,Moscow,Txy_Sysop,7-495-000-0101,33600,V34,TBC\r\n"
    "Pvt,102,Private,Moscow,Pvt_Sysop,-Unpublished-,300,\r\n"
    ",103,Broken\r\n"
    "Hold,104,Held,Moscow,Hold_Sysop,7-495-000-0104,9600,CM\r\n"
    "Down,105,Gone,Moscow,Down_Sysop,7-495-000-0105,9600,CM\r\n";
constexpr char kPointList[] =
    "Boss,2:5020/101\r\n"
    "Point,7,Pointy,Moscow,Pt_Sysop,-Unpublished-,300,\r\n";

constexpr char kHostBlock[] =
    "address: 2:5020/0\nhub: none\nregion: none\n"
    "keyword: Host\n"
    "name: Moscow Net\n"
    "location: Moscow\n"
    "sysop: Host Sysop\n"
    "phone: 7-495-000-0000\n"
    "speed: 9600\n"
    "flags: CM,XA\n"
    "internet: none\n"
    "worktime: 00:00-24:00\n"
    "online: yes\n"
    "\n";
constexpr char kPointBlock[] =
    "address: 2:5020/101.7\nhub: none\nregion: none\n"
    "keyword: Point\n"
    "name: Pointy\n"
    "location: Moscow\n"
    "sysop: Pt Sysop\n"
    "phone: -Unpublished-\n"
    "speed: 300\n"
    "flags: \n"
    "internet: none\n"
    "worktime: \n"
    "online: no\n"
    "\n";

// A run of nvlookup with its arguments and standard input, and what it
// should give.
struct listing {
  const char *args;
  int status;
  std::string out;
  std::string err;
  const char *input = "";
};

class NvlookupTest : public ::testing::Test {
 protected:
  // Runs nvlookup for each of `rows` and compares.
  template <std::size_t N>
  void expect_listings(const listing (&rows)[N]) {
    for (const listing &r : rows) {
      SCOPED_TRACE(r.args);
      const outcome o = run("nvlookup", r.args, "UTC0", r.input);
      EXPECT_EQ(r.status, o.status);
      EXPECT_EQ(r.out, o.out);
      EXPECT_EQ(r.err, o.err);
    }
  }

  void SetUp() override {
    write_file(dir_.file("z2.ndl"), kZoneList);
    write_file(dir_.file("points.ndl"), kPointList);
    configure("");
    ASSERT_EQ(0, run("nvindex", "").status);
  }

  // The configuration: the log, the directory, `extra` lines, the two
  // nodelists, then `after` lines.
  void configure(const std::string &extra, const std::string &after = "") {
    write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") + "\n" +
                                             "nodelist_directory " + dir_.path() + "\n" + extra +
                                             "nodelist z2.ndl 2:*/*\n"
                                             "nodelist points.ndl 2:5020/*.*\n" + after);
  }

  // Adds the nodelist `name` with `content` under `mask` after the others
  // and compiles its index.
  void add_nodelist(const std::string &name, const std::string &content, const std::string &mask) {
    write_file(dir_.file(name), content);
    configure("", "nodelist " + name + " " + mask + "\n");
    ASSERT_EQ(0, run("nvindex", "").status);
  }

  // Runs a program of the suite on the fixtures' configuration, under the
  // time zone `zone` and the locale `locale`, with `input` on standard
  // input.
  outcome run(const std::string &program, const std::string &args, const char *zone = "UTC0",
              const std::string &input = "", const std::string &config = "",
              const char *locale = "C") {
    write_file(dir_.file("stdin"), input);
    outcome o =
        run_between(program, args, dir_.file("stdin"), dir_.file("stdout"), zone, config, locale);
    o.out = read_file(dir_.file("stdout"));
    return o;
  }

  // As run(), with standard input read from `in` and standard output
  // written to `out`, which may be devices or directories; the outcome
  // holds no output.
  outcome run_between(const std::string &program, const std::string &args, const std::string &in,
                      const std::string &out, const char *zone = "UTC0",
                      const std::string &config = "", const char *locale = "C") {
    testutil::program_call call;
    call.program = program;
    call.shell = true;
    call.shell_args = args;
    call.env = {{"NVCONFIG", config.empty() ? dir_.file("norvel.conf") : config},
                {"TZ", zone},
                {"LC_ALL", locale}};
    call.in = in;
    call.out = out;
    call.err = dir_.file("stderr");
    call.keep_out = false;
    const testutil::program_result ended = testutil::run_program(call);
    EXPECT_TRUE(ended.status >= 0 && ended.status < 128) << program << " " << args;
    return {ended.status, "", ended.err};
  }

  testutil::TempDir dir_;
};

// The lines of a text.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(NvlookupTest, FoundSystems) {
  const outcome o = run("nvlookup", "2:5020/0 2:5020/101.7");
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(std::string(kHostBlock) + kPointBlock, o.out);
  EXPECT_EQ("", o.err);
}

TEST_F(NvlookupTest, KeywordsAndOnlineTimesByZone) {
  struct row {
    const char *address;
    const char *zone;
    const char *keyword;
    const char *worktime;
  } const rows[] = {
      {"2:2/0", "UTC0", "Zone", "00:00-24:00"},
      {"2:5020/100", "UTC0", "Hub", "00:00-24:00"},
      {"2:5020/101", "UTC0", "-", "01:00-02:00,02:30-03:30"},
      {"2:5020/101", "EAT-3", "-", "04:00-05:00,05:30-06:30"},
      {"2:5020/101", "BRT3", "-", "22:00-23:00,23:30-00:30"},
      {"2:5020/102", "UTC0", "Pvt", "02:30-03:30"},
      {"f102.n5020.z2", "UTC0", "Pvt", "02:30-03:30"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.address) + " " + r.zone);
    const outcome o = run("nvlookup", r.address, r.zone);
    EXPECT_EQ(0, o.status);
    EXPECT_NE(std::string::npos, o.out.find(std::string("\nkeyword: ") + r.keyword + "\n"));
    EXPECT_NE(std::string::npos, o.out.find(std::string("\nworktime: ") + r.worktime + "\n"));
    const bool all_day = std::string(r.worktime) == "00:00-24:00";
    EXPECT_TRUE(std::regex_search(o.out, std::regex(all_day ? "\nonline: yes\n\n$"
                                                            : "\nonline: (yes|no)\n\n$")))
        << o.out;
  }
  EXPECT_EQ(0u, run("nvlookup", "f102.n5020.z2").out.find("address: f102.n5020.z2\n"));
}

// A Down or Hold system takes no calls, whatever its online times say.
TEST_F(NvlookupTest, DownAndHoldSystemsAreNotOnline) {
  const outcome o = run("nvlookup", "2:5020/104 2:5020/105");
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(
      "address: 2:5020/104\nhub: 100\nregion: none\nkeyword: Hold\nname: Held\nlocation: Moscow\nsysop: Hold Sysop\n"
      "phone: 7-495-000-0104\nspeed: 9600\nflags: CM\ninternet: none\nworktime: 00:00-24:00\n"
      "online: no (Hold)\n\n"
      "address: 2:5020/105\nhub: 100\nregion: none\nkeyword: Down\nname: Gone\nlocation: Moscow\nsysop: Down Sysop\n"
      "phone: 7-495-000-0105\nspeed: 9600\nflags: CM\ninternet: none\nworktime: 00:00-24:00\n"
      "online: no (Down)\n\n",
      o.out);
}

TEST_F(NvlookupTest, NotListedAndUnparsable) {
  struct row {
    const char *args;
    int status;
    std::string out;
    std::string err;
  } const rows[] = {
      {"2:5020/9999", 1, "", "nvlookup: 2:5020/9999: not listed\n"},
      {"1:1/1", 1, "", "nvlookup: 1:1/1: not listed\n"},  // no nodelist covers zone 1
      {"2:5020/101.8", 1, "", "nvlookup: 2:5020/101.8: not listed\n"},
      {"bogus", 1, "", "nvlookup: cannot parse address \"bogus\"\n"},
      {"'2:*/1x'", 1, "", "nvlookup: cannot parse address \"2:*/1x\"\n"},
      {"'3:*/*'", 1, "", "nvlookup: 3:*/*: not listed\n"},
      {"2:5020/0 2:5020/9 x 2:5020/101.7", 1, std::string(kHostBlock) + kPointBlock,
       "nvlookup: 2:5020/9: not listed\nnvlookup: cannot parse address \"x\"\n"},
      // Listed, but its line does not parse: found all the same.
      {"2:5020/103", 0,
       "address: 2:5020/103\nparsed: no\nhub: 100\nregion: none\nkeyword: -\nname: <none>\nlocation: <none>\nsysop: <none>\n"
       "phone: <none>\nspeed: 0\nflags: \ninternet: none\nworktime: \nonline: no\n\n",
       "nvlookup: invalid nodelist string for address 2:5020/103\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args);
    const outcome o = run("nvlookup", r.args);
    EXPECT_EQ(r.status, o.status);
    EXPECT_EQ(r.out, o.out);
    EXPECT_EQ(r.err, o.err);
  }
}

TEST_F(NvlookupTest, StandardInput) {
  const outcome o = run("nvlookup", "-", "UTC0", "2:5020/0\n\n  2:5020/101.7 \r\nnope\n2:5020/9");
  EXPECT_EQ(1, o.status);
  EXPECT_EQ(std::string(kHostBlock) + kPointBlock, o.out);
  EXPECT_EQ("nvlookup: cannot parse address \"nope\"\nnvlookup: 2:5020/9: not listed\n", o.err);

  const outcome all = run("nvlookup", "2:5020/0 -", "UTC0", "2:5020/101.7\n");
  EXPECT_EQ(0, all.status);
  EXPECT_EQ(std::string(kHostBlock) + kPointBlock, all.out);
}

// Standard streams that fail: input that cannot be read is reported and
// leaves addresses unlooked-up; output that cannot be written fails the
// run, whether the write fails at the end or while blocks are still being
// printed.
TEST_F(NvlookupTest, StandardStreamsThatFail) {
  std::string many;  // blocks of about 20 kB, more than the output buffer holds
  for (int i = 0; i < 100; ++i) many += " 2:5020/0";
  const std::string no_space =
      "nvlookup: cannot write to standard output: No space left on device\n";
  struct row {
    const char *what;
    std::string args, in, out;
    int status;
    std::string messages;
  } const rows[] = {
      {"input from a directory", "-", dir_.path(), dir_.file("stdout"), 1,
       "nvlookup: cannot read addresses from standard input: Is a directory\n"},
      {"one block to a full device", "2:5020/0", dir_.file("stdin"), "/dev/full", 2, no_space},
      {"many blocks to a full device", many, dir_.file("stdin"), "/dev/full", 2, no_space},
      // Once the output is lost, nothing more is looked up.
      {"an address after output is lost", many + " 2:5020/9999", dir_.file("stdin"), "/dev/full",
       2, no_space},
  };
  const bool have_full = testutil::file_exists("/dev/full");
  write_file(dir_.file("stdin"), "");
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    if (r.out == "/dev/full" && !have_full) continue;
    const outcome o = run_between("nvlookup", r.args, r.in, r.out);
    EXPECT_EQ(r.status, o.status);
    EXPECT_EQ(r.messages, o.err);
  }
  EXPECT_EQ("", read_file(dir_.file("stdout")));
  if (!have_full) GTEST_SKIP() << "no /dev/full on this system: its rows did not run";
}

TEST_F(NvlookupTest, StaleIndexIsSkippedUntilRebuilt) {
  const std::string log_before = read_file(dir_.file("nv-log"));
  const auto path = std::filesystem::path(dir_.file("z2.ndl"));
  const auto old_time = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, old_time + std::chrono::hours(1));

  const outcome stale = run("nvlookup", "2:5020/0 2:5020/101.7");
  EXPECT_EQ(1, stale.status);
  EXPECT_EQ(kPointBlock, stale.out);
  EXPECT_TRUE(std::regex_match(
      stale.err,
      std::regex("nvlookup: invalid nodelist index: incorrect nodelist date [0-9]+ "
                 "\\(expected [0-9]+\\)\n"
                 "nvlookup: nodelist \"z2.ndl\" has no valid index and was not read: run "
                 "nvindex\n"
                 "nvlookup: 2:5020/0: not listed\n")))
      << stale.err;
  // The advice comes once a run; the library's message with each lookup.
  const outcome twice = run("nvlookup", "2:5020/0 2:5020/100");
  const std::vector<std::string> lines = lines_of(twice.err);
  ASSERT_EQ(5u, lines.size()) << twice.err;
  EXPECT_EQ(0u, lines[0].find("nvlookup: invalid nodelist index: "));
  EXPECT_EQ(0u, lines[1].find("nvlookup: nodelist \"z2.ndl\" has no valid index"));
  EXPECT_EQ("nvlookup: 2:5020/0: not listed", lines[2]);
  EXPECT_EQ(0u, lines[3].find("nvlookup: invalid nodelist index: "));
  EXPECT_EQ("nvlookup: 2:5020/100: not listed", lines[4]);
  EXPECT_EQ(log_before, read_file(dir_.file("nv-log")));  // nvlookup writes no log

  ASSERT_EQ(0, run("nvindex", "").status);
  const outcome rebuilt = run("nvlookup", "2:5020/0");
  EXPECT_EQ(0, rebuilt.status);
  EXPECT_EQ(kHostBlock, rebuilt.out);

  // A missing index: the library's message, then the advice.
  ASSERT_EQ(0, std::remove(dir_.file("z2.ndl.index").c_str()));
  const outcome missing = run("nvlookup", "2:5020/0");
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("nvlookup: cannot open nodelist index \"" + dir_.file("z2.ndl.index") +
                "\": No such file or directory\n"
                "nvlookup: nodelist \"z2.ndl\" has no valid index and was not read: run nvindex\n"
                "nvlookup: 2:5020/0: not listed\n",
            missing.err);
}

// A FIFO named as a nodelist, or standing where an index should be, is
// skipped after one message each time it is met: the lookup never waits for
// its other end.
TEST_F(NvlookupTest, FifosAreSkipped) {
  ASSERT_EQ(mkfifo(dir_.file("fifo.ndl").c_str(), 0600), 0);
  ASSERT_EQ(std::remove(dir_.file("points.ndl.index").c_str()), 0);
  ASSERT_EQ(mkfifo(dir_.file("points.ndl.index").c_str(), 0600), 0);
  configure("nodelist fifo.ndl 2:*/*.*\n");
  const outcome o = run("nvlookup", "2:5020/0 2:5020/101.7");
  EXPECT_EQ(1, o.status);
  EXPECT_EQ(kHostBlock, o.out);
  const std::string fifo =
      "nvlookup: nodelist \"" + dir_.file("fifo.ndl") + "\" is not a regular file\n";
  EXPECT_EQ(fifo + fifo + "nvlookup: nodelist index \"" + dir_.file("points.ndl.index") +
                "\" is not a regular file\nnvlookup: 2:5020/101.7: not listed\n",
            o.err);
}

TEST_F(NvlookupTest, ConditionalNodelistIsNeverOpened) {
  configure("nodelist (always) absent.ndl 2:*/*\n");
  const outcome o = run("nvlookup", "2:5020/0");
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(kHostBlock, o.out);
  EXPECT_EQ("", o.err);

  configure("nodelist absent.ndl 2:*/*\n");
  const outcome open = run("nvlookup", "2:5020/0");
  EXPECT_EQ(0, open.status);
  EXPECT_EQ("nvlookup: cannot open nodelist \"" + dir_.file("absent.ndl") +
                "\": No such file or directory\n",
            open.err);
}

// A log named in the configuration does not take the messages away from
// standard error, those about the configuration included.
TEST_F(NvlookupTest, LogFileDirectiveKeepsMessagesOnStandardError) {
  configure("$logfile " + dir_.file("directive-log") + "\nno_such_keyword 1\n");
  const outcome o = run("nvlookup", "2:5020/9999 x");
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("nvlookup: unknown keyword \"no_such_keyword\"\n"
            "nvlookup: ignore line 4 in config \"" + dir_.file("norvel.conf") + "\"\n"
            "nvlookup: 2:5020/9999: not listed\n"
            "nvlookup: cannot parse address \"x\"\n",
            o.err);
  EXPECT_FALSE(testutil::file_exists(dir_.file("directive-log")));
}

// A point list of the Boss form lists its points as Pvt (or ordinary, Hold,
// Down) lines.  Named before the segment of the boss's net, it still hides
// none of the net's nodes; a list of Point lines is read as it always was.
TEST_F(NvlookupTest, BossFormPointList) {
  write_file(dir_.file("r48pnt"),
             "Boss,2:4800/42\r\n"
             "Pvt,1,Desk_Point,Warsaw,Jan_Kowalski,-Unpublished-,300\r\n"
             ";\r\n");
  write_file(dir_.file("net4800.ndl"),
             "Host,4800,Net_Host,Warsaw,Host_Sysop,48-22-000-0000,9600,CM\r\n"
             ",1,First_Node,Warsaw,Node_Sysop,48-22-000-0001,33600,CM\r\n"
             ",42,Boss_Node,Krakow,Boss_Sysop,48-12-000-0042,33600,CM\r\n");
  const std::string config = dir_.file("boss.conf");
  write_file(config, "log_file " + dir_.file("nv-log") + "\nnodelist_directory " + dir_.path() +
                         "\nnodelist r48pnt 2:4800/*.*\nnodelist net4800.ndl 2:4800/*\n"
                         "nodelist points.ndl 2:5020/*.*\n");
  ASSERT_EQ(0, run("nvindex", "", "UTC0", "", config).status);

  const outcome o = run("nvlookup", "2:4800/42.1 2:4800/1 2:4800/42 2:5020/101.7", "UTC0", "", config);
  EXPECT_EQ(0, o.status);
  EXPECT_EQ("", o.err);
  EXPECT_EQ(
      "address: 2:4800/42.1\nhub: none\nregion: none\nkeyword: Pvt\nname: Desk Point\nlocation: Warsaw\n"
      "sysop: Jan Kowalski\nphone: -Unpublished-\nspeed: 300\nflags: \ninternet: none\nworktime: \n"
      "online: no\n\n"
      "address: 2:4800/1\nhub: none\nregion: none\nkeyword: -\nname: First Node\nlocation: Warsaw\n"
      "sysop: Node Sysop\nphone: 48-22-000-0001\nspeed: 33600\nflags: CM\n"
      "internet: none\nworktime: 00:00-24:00\nonline: yes\n\n"
      "address: 2:4800/42\nhub: none\nregion: none\nkeyword: -\nname: Boss Node\nlocation: Krakow\n"
      "sysop: Boss Sysop\nphone: 48-12-000-0042\nspeed: 33600\nflags: CM\n"
      "internet: none\nworktime: 00:00-24:00\nonline: yes\n\n" +
          std::string(kPointBlock),
      o.out);

  const outcome missing = run("nvlookup", "2:4800/42.2 2:4800/1.1", "UTC0", "", config);
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("nvlookup: 2:4800/42.2: not listed\nnvlookup: 2:4800/1.1: not listed\n",
            missing.err);
}

// The bundled example, run from its own directory as `make example` runs
// it: its points are found as well as its nodes.
TEST_F(NvlookupTest, TheExamplesSystemsAreFound) {
  const std::string here = dir_.file("example");
  std::filesystem::create_directory(here);
  for (const char *name : {"norvel.conf", "net5020.ndl", "pnt5020.ndl"}) {
    std::filesystem::copy_file(std::string(NV_SOURCE_DIR "/examples/") + name, here + "/" + name);
  }
  testutil::program_call call;
  call.dir = here;
  call.env = {{"NVCONFIG", "norvel.conf"}, {"TZ", "UTC0"}};
  call.out = here + "/out";
  call.err = here + "/err";
  call.program = "nvindex";
  ASSERT_EQ(0, testutil::run_program(call).status);
  call.program = "nvlookup";
  call.args = {"2:5020/1", "2:5020/1.3", "2:5020/101.1"};
  const testutil::program_result looked = testutil::run_program(call);
  EXPECT_EQ(0, looked.status);
  EXPECT_EQ("", looked.err);
  const std::string out = looked.out;
  for (const char *found : {"address: 2:5020/1\nhub: none\nregion: none\nkeyword: -\nname: Moscow Central\n",
                            "address: 2:5020/1.3\nhub: none\nregion: none\nkeyword: Point\nname: Office Point\n",
                            "address: 2:5020/101.1\nhub: none\nregion: none\nkeyword: Point\nname: Home Point\n"}) {
    EXPECT_NE(std::string::npos, out.find(found)) << found << "\n" << out;
  }
}

// The real FidoNet nodelist of 2024 lists systems without flags, and the
// real Boss-form point list of 2:4800/42 lists its point so.  Every such
// system is looked up through the index nvindex builds and shows its
// name, sysop and phone.
TEST_F(NvlookupTest, RealSystemsWithoutFlags) {
  const char *real = std::getenv("NV_NODELISTS");
  if (!real || !*real) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  for (const char *name : {"fidonet-2024/NODELIST.299", "fido48/R48PNT"}) {
    const std::string from = std::string(real) + "/" + name;
    ASSERT_TRUE(std::filesystem::exists(from)) << from;
    std::filesystem::copy_file(from, dir_.file(std::filesystem::path(name).filename()));
  }
  const std::string config = dir_.file("real.conf");
  write_file(config, "log_file " + dir_.file("nv-log") + "\nnodelist_directory " + dir_.path() +
                         "\nnodelist R48PNT 2:4800/*.*\nnodelist NODELIST.299 *:*/*.*\n");
  ASSERT_EQ(0, run("nvindex", "", "UTC0", "", config).status);

  // The addresses of the lines with seven fields, from the index's records.
  const std::string nodelist = read_file(dir_.file("NODELIST.299"));
  const std::string index = read_file(dir_.file("NODELIST.299.index"));
  const auto get16 = [&](std::size_t at) {
    return static_cast<unsigned char>(index[at]) | static_cast<unsigned char>(index[at + 1]) << 8;
  };
  std::string addresses;
  int count = 0;
  for (std::size_t at = 16; at + 14 <= index.size(); at += 14) {
    const std::size_t offset = get16(at + 10) | static_cast<std::size_t>(get16(at + 12)) << 16;
    const std::string line = nodelist.substr(offset, nodelist.find('\n', offset) - offset);
    if (std::count(line.begin(), line.end(), ',') != 6) continue;
    addresses += std::to_string(get16(at)) + ":" + std::to_string(get16(at + 2)) + "/" +
                 std::to_string(get16(at + 4)) + "\n";
    ++count;
  }
  EXPECT_EQ(35, count);
  const outcome o = run("nvlookup", "-", "UTC0", addresses, config);
  EXPECT_EQ(0, o.status);
  EXPECT_EQ("", o.err);
  EXPECT_EQ(std::string::npos, o.out.find("<none>")) << o.out;
  int without_flags = 0;
  for (std::size_t at = o.out.find("\nflags: \n"); at != std::string::npos;
       at = o.out.find("\nflags: \n", at + 1)) {
    ++without_flags;
  }
  EXPECT_EQ(count, without_flags);

  const outcome point = run("nvlookup", "2:4800/42.1", "UTC0", "", config);
  EXPECT_EQ(0, point.status);
  EXPECT_NE(std::string::npos, point.out.find("address: 2:4800/42.1\nhub: none\nregion: none\nkeyword: Pvt\nname: Point1\n"))
      << point.out;
}

// An index written by another tool may point at a line whose keyword is
// not in the table.
TEST_F(NvlookupTest, UnknownKeyword) {
  write_file(dir_.file("odd.ndl"), "Bogus,1,Odd,L,O,P,300,CM\n");
  struct stat status {};
  ASSERT_EQ(0, stat(dir_.file("odd.ndl").c_str(), &status));
  std::string index(16 + 14, '\0');
  const auto put16 = [&](std::size_t at, unsigned value) {
    index[at] = static_cast<char>(value & 0xff);
    index[at + 1] = static_cast<char>(value >> 8);
  };
  put16(0, static_cast<unsigned>(status.st_mtime & 0xffff));
  put16(2, static_cast<unsigned>((status.st_mtime >> 16) & 0xffff));
  put16(4, static_cast<unsigned>(status.st_size));
  put16(16, 3);  // 3:1/1, at offset 0
  put16(18, 1);
  put16(20, 1);
  write_file(dir_.file("odd.ndl.index"), index);
  configure("nodelist odd.ndl 3:*/*\n");

  const outcome o = run("nvlookup", "3:1/1");
  EXPECT_EQ(0, o.status);
  EXPECT_NE(std::string::npos, o.out.find("\nkeyword: unknown\nname: <none>\n")) << o.out;
  EXPECT_EQ("nvlookup: invalid nodelist string for address 3:1/1\n", o.err);

  const outcome json = run("nvlookup", "-j 3:1/1");
  EXPECT_EQ(0, json.status);
  EXPECT_TRUE(nlohmann::json::parse(json.out)["keyword"].is_null()) << json.out;
  EXPECT_EQ("3:1/1\tunknown\t<none>\t<none>\t<none>\t<none>\t0\t\n",
            run("nvlookup", "-1 3:1/1").out);
}

TEST_F(NvlookupTest, UsageAndConfiguration) {
  const outcome help = run("nvlookup", "-h 2:5020/0");
  EXPECT_EQ(0, help.status);
  EXPECT_TRUE(help.out.starts_with("norvel ")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find(" nodelist lookup "));
  // The usage follows the table of output forms.
  EXPECT_NE(std::string::npos, help.out.find("\n\nusage: nvlookup " + nodeout_synopsis() + " "));
  EXPECT_NE(std::string::npos, help.out.find("\noptions:\n" + nodeout_optionhelp()));
  // The search is told as it works: a pattern matches a whole field.
  EXPECT_NE(std::string::npos, help.out.find("the pattern as a whole")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("-s '*petrov*' finds")) << help.out;

  struct row {
    const char *args;
    const char *config;
    bool usage;
    std::string err;
  } const rows[] = {
      {"", "", true, ""},
      {"-1", "", true, ""},
      {"-x 2:5020/0", "", true, "nvlookup: invalid option -- 'x'\n"},
      {"-s", "", true, "nvlookup: option requires an argument -- 's'\n"},
      {"-1 -j 2:5020/0", "", false, "nvlookup: -1 and -j exclude each other\n"},
      {"-H 2:5020/0", "", false, "nvlookup: -H goes with -1\n"},
      {"-j -H 2:5020/0", "", false, "nvlookup: -H goes with -1\n"},
      {"-C NO-SUCH-SET 2:5020/0", "", false, "nvlookup: unknown character set \"NO-SUCH-SET\"\n"},
      {"2:5020/0", "/nonexistent/norvel.conf", false,
       "nvlookup: can't open config file \"/nonexistent/norvel.conf\": No such file or directory\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.args) + " " + r.config);
    const outcome o = run("nvlookup", r.args, "UTC0", "", r.config);
    EXPECT_EQ(2, o.status);
    EXPECT_EQ(std::string::npos, o.out.find("address: "));
    // After a usage error the usage text goes to standard error, where it
    // cannot be taken for output.
    EXPECT_EQ("", o.out);
    EXPECT_EQ(r.err + (r.usage ? std::string(o.err, r.err.size()) : ""), o.err);
    EXPECT_EQ(r.usage, o.err.find("usage: nvlookup") != std::string::npos);
  }
}

// The systems of the fixtures, one line each as -1 writes them.
constexpr char kZoneLine[] =
    "2:2/0\tZone\tEurope\tEurope\tZone Coordinator\t-Unpublished-\t300\tCM\n";
constexpr char kHostLine[] =
    "2:5020/0\tHost\tMoscow Net\tMoscow\tHost Sysop\t7-495-000-0000\t9600\tCM,XA\n";
constexpr char kHubLine[] =
    "2:5020/100\tHub\tHub Station\tMoscow\tHub Sysop\t7-495-000-0100\t33600\tCM,V34\n";
constexpr char kTxyLine[] =
    "2:5020/101\t-\tTxy Station\tMoscow\tTxy Sysop\t7-495-000-0101\t33600\tV34,TBC\n";
constexpr char kPvtLine[] = "2:5020/102\tPvt\tPrivate\tMoscow\tPvt Sysop\t-Unpublished-\t300\t\n";
constexpr char kBrokenLine[] = "2:5020/103\t-\t<none>\t<none>\t<none>\t<none>\t0\t\n";
constexpr char kHoldLine[] =
    "2:5020/104\tHold\tHeld\tMoscow\tHold Sysop\t7-495-000-0104\t9600\tCM\n";
constexpr char kDownLine[] =
    "2:5020/105\tDown\tGone\tMoscow\tDown Sysop\t7-495-000-0105\t9600\tCM\n";
constexpr char kPointLine[] =
    "2:5020/101.7\tPoint\tPointy\tMoscow\tPt Sysop\t-Unpublished-\t300\t\n";
constexpr char kBrokenMessage[] = "nvlookup: invalid nodelist string for address 2:5020/103\n";


// -n reads the one nodelist it names, and no configuration: through its
// index while that is up to date, else straight from its text, without a
// word about the index and without writing one.
TEST_F(NvlookupTest, OneNodelistNamedOnTheCommandLine) {
  const std::string list = dir_.file("z2.ndl");
  const std::string no_config = dir_.file("no-such.conf");
  const auto names = [&] { return testutil::names_in(dir_.path()); };
  const auto lookup = [&](const std::string &args) {
    return run("nvlookup", "-n '" + list + "' " + args, "UTC0", "", no_config);
  };
  const outcome indexed = lookup("-1 2:5020/0");
  EXPECT_EQ(0, indexed.status) << indexed.err;
  EXPECT_EQ(kHostLine, indexed.out);
  EXPECT_EQ("", indexed.err);

  // Stale: the text is read; the index stays as it was.
  const std::string index = read_file(list + ".index");
  std::filesystem::last_write_time(list,
                                   std::filesystem::last_write_time(list) - std::chrono::hours(1));
  const std::vector<std::string> before = names();
  const outcome text = lookup("-1 2:5020/0 2:5020/101.7");
  EXPECT_EQ(1, text.status);
  EXPECT_EQ(kHostLine, text.out);  // the points are another list's
  EXPECT_EQ("nvlookup: 2:5020/101.7: not listed\n", text.err);
  EXPECT_EQ(index, read_file(list + ".index"));
  EXPECT_EQ(before, names());

  // Without an index, a walk and a search.
  std::filesystem::remove(list + ".index");
  const outcome walked = lookup("-1 '2:5020/*'");
  EXPECT_EQ(0, walked.status);
  EXPECT_EQ(std::string(kHostLine) + kHubLine + kTxyLine + kPvtLine + kBrokenLine + kHoldLine +
                kDownLine,
            walked.out);
  EXPECT_EQ(kBrokenMessage, walked.err);
  // Addresses one by one read the list once, and give what their walks
  // give.
  const outcome each = lookup("-1 2:5020/100 2:5020/103 2:5020/999 2:5020/0");
  EXPECT_EQ(1, each.status);
  EXPECT_EQ(std::string(kHubLine) + kBrokenLine + kHostLine, each.out);
  EXPECT_EQ(std::string(kBrokenMessage) + "nvlookup: 2:5020/999: not listed\n", each.err);
  const outcome found = lookup("-1 -s 'Hub*'");
  EXPECT_EQ(0, found.status) << found.err;
  EXPECT_EQ(kHubLine, found.out);
  EXPECT_FALSE(testutil::file_exists(list + ".index"));

  // A list that is not there is said once, as a failure of the lookup.
  const outcome missing = run("nvlookup", "-n '" + dir_.file("none.ndl") + "' 2:5020/0 2:5020/1",
                              "UTC0", "", no_config);
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("", missing.out);
  EXPECT_EQ(lines_of(missing.err),
            (std::vector<std::string>{"nvlookup: cannot open nodelist \"" + dir_.file("none.ndl") +
                                          "\": " + std::strerror(ENOENT),
                                      "nvlookup: 2:5020/0: not listed",
                                      "nvlookup: 2:5020/1: not listed"}));
}

// A mask lists every system it covers, from every nodelist whose mask
// overlaps it, in configuration order and then nodelist order.
TEST_F(NvlookupTest, Masks) {
  const listing rows[] = {
      {"-1 '2:5020/*'", 0,
       std::string(kHostLine) + kHubLine + kTxyLine + kPvtLine + kBrokenLine + kHoldLine +
           kDownLine,
       kBrokenMessage},
      {"-1 '2:5020/101.*'", 0, std::string(kTxyLine) + kPointLine, ""},
      {"-1 '2:*/*.*'", 0,
       std::string(kZoneLine) + kHostLine + kHubLine + kTxyLine + kPvtLine + kBrokenLine +
           kHoldLine + kDownLine + kPointLine,
       kBrokenMessage},
      {"-1 '*:*/*.7'", 0, kPointLine, ""},
      {"-1 '2:*/0'", 0, std::string(kZoneLine) + kHostLine, ""},
      {"-1 '2:5020/101.*' '3:*/*' 2:5020/100", 1, std::string(kTxyLine) + kPointLine + kHubLine,
       "nvlookup: 3:*/*: not listed\n"},
      {"-1 -", 0, std::string(kZoneLine) + kHostLine + kPointLine, "", "2:*/0\n*:*/*.7\n"},
  };
  expect_listings(rows);
  // The found addresses keep the mask's domain.
  std::vector<std::string> addresses;
  for (const std::string &line : lines_of(run("nvlookup", "-1 '2:5020/101.*@fidonet'").out)) {
    addresses.push_back(line.substr(0, line.find('\t')));
  }
  EXPECT_EQ((std::vector<std::string>{"2:5020/101@fidonet", "2:5020/101.7@fidonet"}), addresses);
}

// Where nodelists overlap, the first that holds a system gives it, and
// each system a mask lists is the one its exact lookup gives.
TEST_F(NvlookupTest, EachSystemOnceAsItsExactLookupGivesIt) {
  add_nodelist("more.ndl",
               "Host,5020,Other_Net,Elsewhere,Other,7-000,300,CM\r\n"
               ",100,Hub_Again,Elsewhere,Other,7-000,300,CM\r\n"
               ",104,Held_Again,Elsewhere,Other,7-000,300,CM\r\n"
               ",106,New_Node,Elsewhere,Other,7-000,300,CM\r\n",
               "2:5020/*");
  const outcome all = run("nvlookup", "-j '2:*/*.*'");
  EXPECT_EQ(0, all.status);
  EXPECT_EQ(kBrokenMessage, all.err);
  std::vector<std::string> addresses;
  for (const std::string &line : lines_of(all.out)) {
    const nlohmann::json system = nlohmann::json::parse(line);
    const std::string address = system["address"];
    addresses.push_back(address + " " + std::string(system["nodelist"]));
    const outcome exact = run("nvlookup", "-j " + address);
    EXPECT_EQ(0, exact.status) << address;
    // The same but for the mask typed, which the mask's line shows.
    nlohmann::ordered_json listed = nlohmann::ordered_json::parse(line);
    EXPECT_EQ("2:*/*.*", listed["query"]);
    listed.erase("query");
    EXPECT_EQ(listed.dump() + "\n", exact.out);
  }
  const std::vector<std::string> expected{
      "2:2/0 z2.ndl",      "2:5020/0 z2.ndl",   "2:5020/100 z2.ndl",       "2:5020/101 z2.ndl",
      "2:5020/102 z2.ndl", "2:5020/103 z2.ndl", "2:5020/104 z2.ndl",       "2:5020/105 z2.ndl",
      "2:5020/101.7 points.ndl", "2:5020/106 more.ndl"};
  EXPECT_EQ(expected, addresses);
}

// A run that looks up many addresses answers each as a run of its own
// would, in every form: found, not listed, not parsed, from a later list,
// through a record that points into a line, and from a stale index.
TEST_F(NvlookupTest, ManyAddressesAnswerAsEachAlone) {
  add_nodelist("more.ndl",
               "Host,5020,Other_Net,Elsewhere,Other,7-000,300,CM\r\n"
               ",106,New_Node,Elsewhere,Other,7-000,300,CM\r\n"
               ",107,Damaged,Elsewhere,Other,7-000,300,CM\r\n",
               "2:5020/*");
  // The record of 2:5020/107 points a byte into its line.
  std::string index = read_file(dir_.file("more.ndl.index"));
  ASSERT_EQ(16u + 3 * 14, index.size());
  ++index[16 + 2 * 14 + 10];
  write_file(dir_.file("more.ndl.index"), index);
  const std::vector<std::string> addresses{
      "2:5020/0", "2:5020/9",  "2:5020/101.7", "2:5020/103", "2:5020/106", "2:5020/107",
      "2:5020/0", "1:1/1",     "2:5020/104",   "2:5020/101", "2:2",        "2:5020/106"};
  for (const char *form : {"", "-1", "-j", "-i"}) {
    SCOPED_TRACE(form);
    outcome alone{0, "", ""};
    std::string all;
    for (const std::string &address : addresses) {
      const outcome o = run("nvlookup", std::string(form) + " " + address);
      alone.status = std::max(alone.status, o.status);
      alone.out += o.out;
      alone.err += o.err;
      all += " " + address;
    }
    const outcome together = run("nvlookup", form + all);
    EXPECT_EQ(alone.status, together.status);
    EXPECT_EQ(alone.out, together.out);
    EXPECT_EQ(alone.err, together.err);
    std::string input;
    for (const std::string &address : addresses) input += address + "\n";
    const outcome read = run("nvlookup", std::string(form) + " -", "UTC0", input);
    EXPECT_EQ(alone.status, read.status);
    EXPECT_EQ(alone.out, read.out);
    EXPECT_EQ(alone.err, read.err);
  }
  // A stale index: its message with each lookup, the advice once a run.
  std::filesystem::last_write_time(dir_.file("z2.ndl"),
                                   std::filesystem::last_write_time(dir_.file("z2.ndl")) +
                                       std::chrono::hours(1));
  // more.ndl holds the first two.
  const outcome stale = run("nvlookup", "2:5020/0 2:5020/106 2:5020/100");
  EXPECT_EQ(1, stale.status);
  const std::vector<std::string> lines = lines_of(stale.err);
  ASSERT_EQ(5u, lines.size()) << stale.err;
  EXPECT_EQ(0u, lines[0].find("nvlookup: invalid nodelist index: "));
  EXPECT_EQ(0u, lines[1].find("nvlookup: nodelist \"z2.ndl\" has no valid index"));
  EXPECT_EQ(0u, lines[2].find("nvlookup: invalid nodelist index: "));
  EXPECT_EQ(0u, lines[3].find("nvlookup: invalid nodelist index: "));
  EXPECT_EQ("nvlookup: 2:5020/100: not listed", lines[4]);
}

TEST_F(NvlookupTest, OneLinePerSystem) {
  const outcome o = run("nvlookup", "-1 -H 2:5020/100 2:5020/101.7");
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(std::string("address\tkeyword\tname\tlocation\tsysop\tphone\tspeed\tflags\n") +
                kHubLine + kPointLine,
            o.out);

  // A tab or a carriage return inside a field would split it.
  add_nodelist("odd.ndl", ",1,Tab\there,Cr\rthere,O,P,300,CM\n", "4:4/*");
  EXPECT_EQ("4:4/1\t-\tTab here\tCr\\x0dthere\tO\tP\t300\tCM\n",
            run("nvlookup", "-1 4:4/1").out);
}

TEST_F(NvlookupTest, JsonLines) {
  const outcome o = run("nvlookup", "-j 2:5020/0 2:5020/101.7");
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(
      "{\"address\":\"2:5020/0\",\"keyword\":\"Host\",\"listed\":true,\"parsed\":true,\"hub\":null,\"region\":null,"
      "\"name\":\"Moscow Net\","
      "\"location\":\"Moscow\",\"sysop\":\"Host Sysop\",\"phone\":\"7-495-000-0000\","
      "\"speed\":9600,\"flags\":\"CM,XA\",\"internet\":[],\"worktime\":[{\"first_day\":0,\"last_day\":6,"
      "\"start\":\"00:00\",\"end\":\"24:00\"}],\"online\":true,\"nodelist\":\"z2.ndl\"}\n"
      "{\"address\":\"2:5020/101.7\",\"keyword\":\"Point\",\"listed\":true,\"parsed\":true,\"hub\":null,\"region\":null,"
      "\"name\":\"Pointy\","
      "\"location\":\"Moscow\",\"sysop\":\"Pt Sysop\",\"phone\":\"-Unpublished-\","
      "\"speed\":300,\"flags\":\"\",\"internet\":[],\"worktime\":[],\"online\":false,"
      "\"nodelist\":\"points.ndl\"}\n",
      o.out);

  // An ordinary node's keyword is the empty name; the worktime is a list.
  const nlohmann::json node = nlohmann::json::parse(run("nvlookup", "-j 2:5020/101", "EAT-3").out);
  EXPECT_EQ("", node["keyword"]);
  EXPECT_EQ(nlohmann::json::parse(R"([{"first_day":0,"last_day":6,"start":"04:00","end":"05:00"},
                                      {"first_day":0,"last_day":6,"start":"05:30","end":"06:30"}])"),
            node["worktime"]);
}

// Any bytes of a nodelist come out as valid JSON in UTF-8: what is valid
// UTF-8 stays, every other byte is read as CP437 reads it.
TEST_F(NvlookupTest, JsonIsValidUtf8WhateverTheBytes) {
  add_nodelist("bytes.ndl",
               ",1,\xff\xc3(\xed\xa0\x80\xc3\xa9,\"quoted\\\",\x01\x1f,P,300,CM\n", "4:4/*");
  const outcome o = run("nvlookup", "-j 4:4/1");
  EXPECT_EQ(0, o.status);
  const nlohmann::json node = nlohmann::json::parse(o.out);  // throws on invalid UTF-8
  // 0xFF is U+00A0, 0xC3 U+251C, 0xED U+03C6, 0xA0 U+00E1, 0x80 U+00C7;
  // the valid sequence C3 A9 is U+00E9.
  EXPECT_EQ("\u00a0\u251c(\u03c6\u00e1\u00c7\u00e9", node["name"]);
  EXPECT_EQ("\"quoted\\\"", node["location"]);
  EXPECT_EQ("\x01\x1f", node["sysop"]);
}

TEST_F(NvlookupTest, SearchByNameLocationOrSysop) {
  const listing rows[] = {
      {"-1 -s '*sysop*'", 0,
       std::string(kHostLine) + kHubLine + kTxyLine + kPvtLine + kHoldLine + kDownLine +
           kPointLine,
       ""},
      {"-1 -s HUB_STATION", 0, kHubLine, ""},
      {"-1 -s 'hub station'", 0, kHubLine, ""},
      {"-1 -s 'e?rope'", 0, kZoneLine, ""},
      {"-1 -s '*moscow*' '2:5020/101.*'", 0, std::string(kTxyLine) + kPointLine, ""},
      {"-1 -s 'pt*' 2:5020/101.7", 0, kPointLine, ""},
      {"-1 -s nobody", 1, "",
       "nvlookup: no system matches \"nobody\" (a pattern matches a whole name, location or "
       "sysop: try \"*nobody*\")\n"},
      {"-1 -s '*hub*' 2:5020/0 2:5020/100", 1, kHubLine,
       "nvlookup: 2:5020/0: no system matches \"*hub*\"\n"},
      {"-1 -s '*private*' -", 0, kPvtLine, "", "2:5020/*\n"},
      // A line that does not parse names nobody.
      {"-1 -s '<none>'", 1, "",
       "nvlookup: no system matches \"<none>\" (a pattern matches a whole name, location or "
       "sysop: try \"*<none>*\")\n"},
  };
  expect_listings(rows);
}

// Output that cannot be written ends a walk: the broken line at the end of
// a long net is never reached, and the failure is reported once.
TEST_F(NvlookupTest, OutputThatCannotBeWrittenEndsTheWalk) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string net;
  for (int node = 1; node <= 2000; ++node) {
    const std::string number = std::to_string(node);
    net.append(",").append(number).append(",Station_").append(number);
    net += ",Somewhere,Some_Sysop,7-000-000-0000,33600,CM,XA,V34,IBN\n";
  }
  add_nodelist("long.ndl", net + ",2001,Broken\n", "4:4/*");
  for (const char *form : {"", "-1", "-j"}) {
    SCOPED_TRACE(form);
    const outcome o = run_between("nvlookup", std::string(form) + " '4:4/*'", "/dev/null", "/dev/full");
    EXPECT_EQ(2, o.status);
    EXPECT_EQ("nvlookup: cannot write to standard output: No space left on device\n", o.err);
  }
}

// tests/fixtures/cp866.ndl is a small zone 7 in CP866, as the Cyrillic
// lists of zone 2 are written.
class NvlookupCharsetTest : public NvlookupTest {
 protected:
  void SetUp() override {
    NvlookupTest::SetUp();
    add_nodelist("cp866.ndl", read_file(std::string(NV_SOURCE_DIR) + "/tests/fixtures/cp866.ndl"),
                 "7:*/*");
  }
};

TEST_F(NvlookupCharsetTest, TextsInTheLocaleOrInUtf8) {
  struct row {
    const char *args;
    const char *locale;
    std::string out;
  } const rows[] = {
      {"-1 -C CP866 7:700/1", "C.UTF-8",
       "7:700/1\t-\tСтанция Тест\tМосква\tИван Петров\t7-495-555-0101\t33600\tCM,XA\n"},
      {"-1 -C cp866 7:700/1", "C",
       "7:700/1\t-\tStancziya Test\tMoskva\tIvan Petrov\t7-495-555-0101\t33600\tCM,XA\n"},
      // Without -C the bytes pass as they are.
      {"-1 7:700/1", "C.UTF-8",
       "7:700/1\t-\t\x91\xe2\xa0\xad\xe6\xa8\xef \x92\xa5\xe1\xe2\t\x8c\xae\xe1\xaa\xa2\xa0\t"
       "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2\t7-495-555-0101\t33600\tCM,XA\n"},
      {"-C CP866 7:700/2", "C.UTF-8",
       "address: 7:700/2\nhub: none\nregion: none\nkeyword: -\nname: Ёлка\nlocation: Санкт-Петербург\n"
       "sysop: Пётр Сидоров\nphone: 7-812-555-0102\nspeed: 9600\nflags: CM\n"
       "internet: none\nworktime: 00:00-24:00\nonline: yes\n\n"},
      {"-1 -C CP866 -s '*Петров*'", "C.UTF-8",
       "7:700/0\tHost\tТестовая сеть\tМосква\tИван Петров\t7-495-555-0000\t9600\tCM\n"
       "7:700/1\t-\tСтанция Тест\tМосква\tИван Петров\t7-495-555-0101\t33600\tCM,XA\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.args) + " " + r.locale);
    const outcome o = run("nvlookup", r.args, "UTC0", "", "", r.locale);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(r.out, o.out);
    EXPECT_EQ("", o.err);
  }

  // JSON is UTF-8 whatever the locale.
  for (const char *locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const nlohmann::json node =
        nlohmann::json::parse(run("nvlookup", "-j -C CP866 7:700/1", "UTC0", "", "", locale).out);
    EXPECT_EQ("Станция Тест", node["name"]);
    EXPECT_EQ("Иван Петров", node["sysop"]);
  }
  // Without -C, JSON reads the bytes that are not UTF-8 as CP437; here
  // E2 A0 AD happens to be a valid sequence and stays.
  const nlohmann::json raw = nlohmann::json::parse(run("nvlookup", "-j 7:700/1").out);
  EXPECT_EQ("\u00e6\u282d\u00b5\u00bf\u2229 \u00c6\u00d1\u00df\u0393", raw["name"]);

  // The pattern is read in the locale's character set: without -C it
  // cannot match the list's bytes.
  const outcome unconverted = run("nvlookup", "-1 -s '*Петров*'", "UTC0", "", "", "C.UTF-8");
  EXPECT_EQ(1, unconverted.status);
  EXPECT_EQ("", unconverted.out);
}


// Systems reached over the internet, in zone 4.
constexpr char kInternetList[] =
    "Host,4,Inet_Net,Somewhere,Host_Sysop,-Unpublished-,300,CM,INA:n4.example,IBN,ITN:2323\r\n"
    ",1,bbsdev.net,Somewhere,Name_Sysop,-Unpublished-,300,CM,IBN\r\n"
    ",2,No_Internet,Somewhere,Plain_Sysop,7-000,300,CM\r\n"
    ",3,Six,Somewhere,Six_Sysop,-Unpublished-,300,CM,IBN:[2001:db8::7]:2030,IBN:0\r\n";

TEST_F(NvlookupTest, InternetEndpoints) {
  add_nodelist("inet.ndl", kInternetList, "4:4/*");
  const listing rows[] = {
      {"-i 4:4/0", 0, "4:4/0\tbinkp\tn4.example\t24554\n4:4/0\ttelnet\tn4.example\t2323\n", ""},
      {"-i '4:4/*'", 0,
       "4:4/0\tbinkp\tn4.example\t24554\n4:4/0\ttelnet\tn4.example\t2323\n"
       "4:4/1\tbinkp\tbbsdev.net\t24554\n4:4/3\tbinkp\t2001:db8::7\t2030\n",
       ""},
      // A system without endpoints prints nothing, and is found.
      {"-i 4:4/2", 0, "", ""},
      {"-i 4:4/9", 1, "", "nvlookup: 4:4/9: not listed\n"},
      {"-i -s '*six*' '4:*/*'", 0, "4:4/3\tbinkp\t2001:db8::7\t2030\n", ""},
      {"-i -s nobody 4:4/*", 1, "",
       "nvlookup: 4:4/*: no system matches \"nobody\" (a pattern matches a whole name, "
       "location or sysop: try \"*nobody*\")\n"},
      // The tab form keeps its eight fields.
      {"-1 4:4/3", 0,
       "4:4/3\t-\tSix\tSomewhere\tSix Sysop\t-Unpublished-\t300\tCM,IBN:[2001:db8::7]:2030,IBN:0\n",
       ""},
      {"-i -1 4:4/0", 2, "", "nvlookup: -i and -1 exclude each other\n"},
      {"-j -i 4:4/0", 2, "", "nvlookup: -j and -i exclude each other\n"},
      {"-i -H 4:4/0", 2, "", "nvlookup: -H goes with -1\n"},
  };
  expect_listings(rows);

  const outcome block = run("nvlookup", "4:4/0 4:4/2 4:4/3");
  EXPECT_EQ(0, block.status);
  EXPECT_NE(std::string::npos,
            block.out.find("\nflags: CM,INA:n4.example,IBN,ITN:2323\n"
                           "internet: binkp n4.example:24554, telnet n4.example:2323\n"))
      << block.out;
  EXPECT_NE(std::string::npos,
            block.out.find("\nname: No Internet\nlocation: Somewhere\nsysop: Plain Sysop\n"
                           "phone: 7-000\nspeed: 300\nflags: CM\ninternet: none\n"));
  EXPECT_NE(std::string::npos, block.out.find("\ninternet: binkp [2001:db8::7]:2030\n"));

  const outcome json = run("nvlookup", "-j 4:4/0 4:4/2");
  ASSERT_EQ(2u, lines_of(json.out).size());
  EXPECT_EQ(nlohmann::json::parse(R"([{"protocol":"binkp","host":"n4.example","port":24554},
                                      {"protocol":"telnet","host":"n4.example","port":2323}])"),
            nlohmann::json::parse(lines_of(json.out)[0])["internet"]);
  EXPECT_EQ(nlohmann::json::array(), nlohmann::json::parse(lines_of(json.out)[1])["internet"]);
}

// The record keeps 120 bytes of the flags and 48 of the name; the
// endpoints come from the line's whole fields.  Of a line longer than a
// lookup reads (511 bytes), the item that the cut reached gives nothing.
TEST_F(NvlookupTest, EndpointsFromWholeFields) {
  const std::string filler(100, 'X');
  const std::string long_name = "bbs." + std::string(40, 'b') + ".example.com";  // 56 bytes
  const std::string head = ",1,Long,Somewhere,Long_Sysop,-Unpublished-,300,";
  const std::string cut_line = ",3,Cut,Somewhere,Cut_Sysop,-Unpublished-,300,INA:n4.example," +
                               std::string(426, 'X') + ",IBN:bbs.example.com:24554";
  ASSERT_EQ(511u, cut_line.find("IBN:bbs.example.com:") + 24);
  add_nodelist("inet.ndl",
               head + "CM," + filler + ",IBN:bbs.example.com:24554\r\n" +
                   ",2," + long_name + ",Somewhere,Name_Sysop,-Unpublished-,300,CM,IBN\r\n" +
                   cut_line + ",ITN\r\n",
               "4:4/*");
  const listing rows[] = {
      {"-i 4:4/1", 0, "4:4/1\tbinkp\tbbs.example.com\t24554\n", ""},
      {"-i 4:4/2", 0, "4:4/2\tbinkp\t" + long_name + "\t24554\n", ""},
      {"-i 4:4/3", 0, "", ""},
      {"-i -s '*long*' 4:4/*", 0, "4:4/1\tbinkp\tbbs.example.com\t24554\n", ""},
  };
  expect_listings(rows);
  const outcome block = run("nvlookup", "4:4/1");
  EXPECT_NE(std::string::npos, block.out.find("\ninternet: binkp bbs.example.com:24554\n"))
      << block.out;
  const outcome json = run("nvlookup", "-j 4:4/1");
  EXPECT_EQ(nlohmann::json::parse(R"([{"protocol":"binkp","host":"bbs.example.com","port":24554}])"),
            nlohmann::json::parse(json.out)["internet"]);
}

// An address or mask with a domain covers only the nodelists whose mask
// has the same domain, case ignored, or none.
TEST_F(NvlookupTest, DomainsChooseTheNodelists) {
  write_file(dir_.file("fido.ndl"),
             "Host,5005,Fido_Net,Somewhere,Fido_Sysop,-Unpublished-,300,CM\r\n"
             ",1,Fido_One,Somewhere,Fido_Sysop,-Unpublished-,300,CM\r\n");
  write_file(dir_.file("tqw.ndl"),
             "Host,5005,Tqw_Net,Elsewhere,Tqw_Sysop,-Unpublished-,300,CM\r\n"
             ",2,Tqw_Two,Elsewhere,Tqw_Sysop,-Unpublished-,300,CM\r\n");
  write_file(dir_.file("any.ndl"),
             "Host,5005,Any_Net,Anywhere,Any_Sysop,-Unpublished-,300,CM\r\n"
             ",3,Any_Three,Anywhere,Any_Sysop,-Unpublished-,300,CM\r\n");
  configure("", "nodelist fido.ndl 3:*/*@fidonet\nnodelist tqw.ndl 3:*/*@tqwnet\n"
                "nodelist any.ndl 3:*/*\n");
  ASSERT_EQ(0, run("nvindex", "").status);
  const auto names = [&](const char *args) {
    const outcome o = run("nvlookup", std::string("-1 ") + args);
    std::string text;
    for (const std::string &line : lines_of(o.out)) {
      const std::size_t name = line.find('\t', line.find('\t') + 1) + 1;
      text += line.substr(0, line.find('\t')) + " " +
              line.substr(name, line.find('\t', name) - name) + ";";
    }
    return text + (o.err.empty() ? "" : " " + o.err);
  };
  EXPECT_EQ("3:5005/0@tqwnet Tqw Net;", names("3:5005/0@tqwnet"));
  EXPECT_EQ("3:5005/0@TQWNET Tqw Net;", names("3:5005/0@TQWNET"));
  EXPECT_EQ("3:5005/0@fidonet Fido Net;", names("3:5005/0@fidonet"));
  EXPECT_EQ("3:5005/0 Fido Net;", names("3:5005/0"));
  // A list whose mask has no domain serves every domain.
  EXPECT_EQ("3:5005/3@nosuchnet Any Three;", names("3:5005/3@nosuchnet"));
  EXPECT_EQ("3:5005/0@nosuchnet Any Net;", names("3:5005/0@nosuchnet"));
  EXPECT_EQ(" nvlookup: 3:5005/1@nosuchnet: not listed\n", names("3:5005/1@nosuchnet"));
  EXPECT_EQ(" nvlookup: 3:5005/1@tqwnet: not listed\n", names("3:5005/1@tqwnet"));
  EXPECT_EQ("3:5005/0@tqwnet Tqw Net;3:5005/2@tqwnet Tqw Two;3:5005/3@tqwnet Any Three;",
            names("'3:*/*@tqwnet'"));
  EXPECT_EQ("f2.n5005.z3.tqwnet Tqw Two;", names("f2.n5005.z3.tqwnet"));
}

// A flag that the lookup cannot read names the system and its nodelist.
TEST_F(NvlookupTest, ABadTxyFlagNamesTheSystemAndTheList) {
  add_nodelist("txy.ndl", ",7,Odd_Hours,Somewhere,Odd_Sysop,7-000,9600,XX,MO,V32B,V42B,U,TZD\r\n",
               "4:4/*");
  const outcome o = run("nvlookup", "-1 4:4/7");
  EXPECT_EQ(0, o.status);
  EXPECT_EQ("nvlookup: invalid nodelist Txy flag in \"XX,MO,V32B,V42B,U,TZD\" for 4:4/7 in "
            "nodelist \"txy.ndl\"\n",
            o.err);
}

// A system's hub comes from its index record, its region from the Region
// line above its net: block and JSON show both, the tab form keeps its
// eight fields.
TEST_F(NvlookupTest, HubAndRegion) {
  add_nodelist("regions.ndl",
               "Zone,4,Zone_Four,Somewhere,Zc,-Unpublished-,300,CM\r\n"
               "Host,400,Before_Regions,Somewhere,Hs,-Unpublished-,300,CM\r\n"
               ",1,Early,Somewhere,Es,-Unpublished-,300,CM\r\n"
               "Region,50,Russia,Moscow,Rc,-Unpublished-,300,CM\r\n"
               ",1,Region_Own,Moscow,Ro,-Unpublished-,300,CM\r\n"
               "Host,5020,Moscow_Net,Moscow,Hs,-Unpublished-,300,CM\r\n"
               ",1,Before_Hubs,Moscow,Bh,-Unpublished-,300,CM\r\n"
               "Hub,545,The_Hub,Moscow,Hb,-Unpublished-,300,CM\r\n"
               ",546,Under_Hub,Moscow,Uh,-Unpublished-,300,CM\r\n"
               "Region,46,Poland,Warsaw,Rc,-Unpublished-,300,CM\r\n"
               "Host,463,Warsaw_Net,Warsaw,Hs,-Unpublished-,300,CM\r\n"
               ",1,Warsaw_One,Warsaw,Wo,-Unpublished-,300,CM\r\n"
               "Zone,5,Zone_Five,Elsewhere,Zc,-Unpublished-,300,CM\r\n"
               "Host,50,Same_Number,Elsewhere,Hs,-Unpublished-,300,CM\r\n"
               ",1,Zone_Five_One,Elsewhere,Zf,-Unpublished-,300,CM\r\n"
               "Zone,6,Zone_Six,Elsewhere,Zc,-Unpublished-,300,CM\r\n"
               "Region,6,Region_Six,Elsewhere,Rc,-Unpublished-,300,CM\r\n"
               ",1,Region_Six_One,Elsewhere,Rs,-Unpublished-,300,CM\r\n",
               "*:*/*");
  const struct {
    const char *address;
    const char *hub;
    const char *region;
  } rows[] = {
      {"4:4/0", "none", "none"},      {"4:400/1", "none", "none"}, {"4:50/0", "none", "50"},
      {"4:50/1", "none", "50"},       {"4:5020/0", "none", "50"},  {"4:5020/1", "none", "50"},
      {"4:5020/545", "545", "50"},    {"4:5020/546", "545", "50"}, {"4:463/1", "none", "46"},
      {"5:50/1", "none", "none"},
      // The zone's coordinator shares its address with a Region line of
      // the zone's number; the systems after that line are in the region.
      {"6:6/0", "none", "none"},      {"6:6/1", "none", "6"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.address);
    const outcome block = run("nvlookup", r.address);
    EXPECT_EQ(0, block.status) << block.err;
    EXPECT_NE(std::string::npos, block.out.find(std::string("\nhub: ") + r.hub + "\nregion: " +
                                                r.region + "\nkeyword: "))
        << block.out;
    const nlohmann::json json = nlohmann::json::parse(run("nvlookup", std::string("-j ") + r.address).out);
    const auto value = [](const char *text) {
      return std::string(text) == "none" ? nlohmann::json(nullptr) : nlohmann::json(std::atoi(text));
    };
    EXPECT_EQ(value(r.hub), json["hub"]);
    EXPECT_EQ(value(r.region), json["region"]);
  }
  // Lookups after the first go through the table of the indexes, alike.
  const outcome two = run("nvlookup", "4:400/1 4:5020/546");
  EXPECT_NE(std::string::npos, two.out.find("address: 4:5020/546\nhub: 545\nregion: 50\n")) << two.out;
  // A walk shows each system's own, and the tab form has no such field.
  const outcome walk = run("nvlookup", "'4:*/*'");
  EXPECT_NE(std::string::npos, walk.out.find("address: 4:463/1\nhub: none\nregion: 46\n")) << walk.out;
  EXPECT_NE(std::string::npos, walk.out.find("address: 4:400/1\nhub: none\nregion: none\n"));
  EXPECT_EQ("4:5020/546\t-\tUnder Hub\tMoscow\tUh\t-Unpublished-\t300\tCM\n",
            run("nvlookup", "-1 4:5020/546").out);
}

// Options may follow the addresses; "--" ends them.
TEST_F(NvlookupTest, OptionsAfterAddresses) {
  const listing rows[] = {
      {"2:5020/100 -1", 0, kHubLine, ""},
      {"2:5020/100 -s '*hub*' 2:5020/101.7 -1", 1, kHubLine,
       "nvlookup: 2:5020/101.7: no system matches \"*hub*\"\n"},
      {"-1 -- 2:5020/100", 0, kHubLine, ""},
      {"-1 -- -j", 1, "", "nvlookup: cannot parse address \"-j\"\n"},
      {"-s -- -1 2:5020/100", 1, "",
       "nvlookup: 2:5020/100: no system matches \"--\" (a pattern matches a whole name, "
       "location or sysop: try \"*--*\")\n"},
      {"- -1", 0, kHubLine, "", "2:5020/100\n"},
      {"2:5020/100 -1 -j", 2, "", "nvlookup: -1 and -j exclude each other\n"},
  };
  expect_listings(rows);
}

// The JSON address is the canonical one, with the domain of the list's
// mask; what was typed, when it differs, is the query.
TEST_F(NvlookupTest, JsonAddressIsCanonical) {
  add_nodelist("dom.ndl", ",1,Domained,Somewhere,Dom_Sysop,7-000,300,CM\r\n", "5:5/*@fidonet");
  struct row {
    const char *args;
    const char *address;
    const char *query;  // null: none
  } const rows[] = {
      {"-j 2:5020/100", "2:5020/100", nullptr},
      {"-j f100.n5020.z2", "2:5020/100", "f100.n5020.z2"},
      {"-j 2:5020/100.0", "2:5020/100", "2:5020/100.0"},
      {"-j 2:5020/100@othernet", "2:5020/100", "2:5020/100@othernet"},
      {"-j '2:5020/10?'", "", ""},  // not an address
      {"-j 5:5/1", "5:5/1@fidonet", "5:5/1"},
      {"-j 5:5/1@fidonet", "5:5/1@fidonet", nullptr},
      {"-j '5:5/*'", "5:5/1@fidonet", "5:5/*"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args);
    const outcome o = run("nvlookup", r.args);
    if (!*r.address) {
      EXPECT_EQ(1, o.status);
      continue;
    }
    EXPECT_EQ(0, o.status);
    const nlohmann::json json = nlohmann::json::parse(o.out);
    EXPECT_EQ(r.address, json["address"]);
    EXPECT_EQ(r.query != nullptr, json.contains("query"));
    if (r.query) {
      EXPECT_EQ(r.query, json["query"]);
    }
  }
  // A search of every system typed nothing.
  EXPECT_FALSE(nlohmann::json::parse(run("nvlookup", "-j -s 'hub station'").out).contains("query"));
}

// Where the masks of lists overlap, a system's JSON address takes the
// domain of the list that gave it: not that of a wildcard name listed
// first that matches the list's name but read a newer list, nor that of
// the same file's second line; the same whether the system is looked up
// alone (the second address alone on a command line is looked up in a
// table of the lists) or walked.
TEST_F(NvlookupTest, JsonDomainOfTheListThatAnswered) {
  write_file(dir_.file("dom.ndl"), ",1,Domained,Somewhere,Dom_Sysop,7-000,300,CM\r\n");
  std::filesystem::last_write_time(dir_.file("dom.ndl"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  write_file(dir_.file("dx.ndl"), ",7,Newer,Somewhere,Dx_Sysop,7-000,300,CM\r\n");
  const struct {
    const char *label;
    std::string lines;
    const char *args;
    std::vector<std::string> addresses;
  } rows[] = {
      {"a wildcard name first", "nodelist d*.ndl 5:5/*@wildnet\nnodelist dom.ndl 5:5/*@fidonet\n",
       "-j 5:5/1 '5:5/*' 5:5/1", {"5:5/1@fidonet", "5:5/7@wildnet", "5:5/1@fidonet", "5:5/1@fidonet"}},
      {"one file twice", "nodelist dom.ndl 5:5/*@first\nnodelist dom.ndl 5:5/*@second\n",
       "-j 5:5/1 '5:5/*' 5:5/1", {"5:5/1@first", "5:5/1@first", "5:5/1@first"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    configure(r.lines);
    ASSERT_EQ(0, run("nvindex", "").status);
    const outcome o = run("nvlookup", r.args);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("", o.err);
    std::vector<std::string> addresses;
    for (const std::string &line : lines_of(o.out)) addresses.push_back(nlohmann::json::parse(line)["address"]);
    EXPECT_EQ(r.addresses, addresses);
  }
}

// A wildcard walk shows only what a list's configured mask covers, though
// the list itself names systems beyond it.
TEST_F(NvlookupTest, WalkKeepsToTheListsMask) {
  add_nodelist("seg.ndl", ",9,In_Mask,Somewhere,Seg_Sysop,7-000,300,CM\r\n"
               "Host,5030,Beyond,Somewhere,Seg_Sysop,7-000,300,CM\r\n"
               ",1,Beyond_One,Somewhere,Seg_Sysop,7-000,300,CM\r\n", "4:5020/*");
  const listing rows[] = {
      {"-1 '4:*/*'", 0, "4:5020/9\t-\tIn Mask\tSomewhere\tSeg Sysop\t7-000\t300\tCM\n", ""},
      {"-1 '*:*/*'", 0,
       std::string(kZoneLine) + kHostLine + kHubLine + kTxyLine + kPvtLine + kBrokenLine + kHoldLine +
           kDownLine + "4:5020/9\t-\tIn Mask\tSomewhere\tSeg Sysop\t7-000\t300\tCM\n",
       kBrokenMessage},
      {"-1 4:5030/1", 1, "", "nvlookup: 4:5030/1: not listed\n"},
  };
  expect_listings(rows);
}

// The advice to run nvindex names the list whose mask covers the address
// with its point, not one that covers its node only.
TEST_F(NvlookupTest, AdviceNamesTheListThatCoversThePoint) {
  for (const char *name : {"z2.ndl", "points.ndl"}) {
    const auto path = std::filesystem::path(dir_.file(name));
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
  }
  const outcome o = run("nvlookup", "2:5020/101.7");
  EXPECT_EQ(1, o.status);
  EXPECT_TRUE(std::regex_match(
      o.err, std::regex("nvlookup: invalid nodelist index: incorrect nodelist date [0-9]+ "
                        "\\(expected [0-9]+\\)\n"
                        "nvlookup: nodelist \"points.ndl\" has no valid index and was not read: run "
                        "nvindex\n"
                        "nvlookup: 2:5020/101.7: not listed\n")))
      << o.err;
}

// Command lines and their exit statuses: help, a form without an address,
// an option after "--", a number beyond the largest.
TEST_F(NvlookupTest, CommandLinesAndTheirStatuses) {
  const struct {
    const char *args;
    int status;
    std::string out_begins;
    std::string err_begins;
  } rows[] = {
      {"-h", 0, "norvel ", ""},
      {"-1 -1", 2, "", "usage: nvlookup "},
      {"-- 2:5020/100 -1", 1, "address: 2:5020/100\n", "nvlookup: cannot parse address \"-1\"\n"},
      {"2:5020/40000", 1, "", "nvlookup: cannot parse address \"2:5020/40000\"\n"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.args);
    const outcome o = run("nvlookup", r.args);
    EXPECT_EQ(r.status, o.status);
    EXPECT_EQ(r.out_begins, o.out.substr(0, r.out_begins.size()));
    if (r.out_begins.empty()) {
      EXPECT_EQ("", o.out);
    }
    EXPECT_EQ(r.err_begins, o.err.substr(0, r.err_begins.size()));
    if (r.err_begins.empty()) {
      EXPECT_EQ("", o.err);
    }
  }
  EXPECT_NE(std::string::npos, run("nvlookup", "-h").out.find("\nusage: nvlookup "));
}

// A line that does not parse is marked as such, not shown as a system.
TEST_F(NvlookupTest, UnparsedLineIsMarked) {
  const nlohmann::json json = nlohmann::json::parse(run("nvlookup", "-j 2:5020/103").out);
  EXPECT_TRUE(json["listed"]);
  EXPECT_FALSE(json["parsed"]);
  EXPECT_TRUE(nlohmann::json::parse(run("nvlookup", "-j 2:5020/102").out)["parsed"]);
  EXPECT_EQ(0u, run("nvlookup", "2:5020/103").out.find("address: 2:5020/103\nparsed: no\n"));
  EXPECT_EQ(std::string::npos, run("nvlookup", "2:5020/102").out.find("parsed:"));
}

// Control bytes of a nodelist never reach the terminal raw.
TEST_F(NvlookupTest, ControlBytesAreEscaped) {
  add_nodelist("esc.ndl", ",1,\x1b[2JWiped,Tab\there,Bell\x07,Del\x7f,300,CM\n", "4:4/*");
  EXPECT_EQ("4:4/1\t-\t\\x1b[2JWiped\tTab here\tBell\\x07\tDel\\x7f\t300\tCM\n",
            run("nvlookup", "-1 4:4/1").out);
  EXPECT_NE(std::string::npos,
            run("nvlookup", "4:4/1").out.find("\nname: \\x1b[2JWiped\nlocation: Tab\there\n"
                                              "sysop: Bell\\x07\nphone: Del\\x7f\n"));
}

// An address with a number above 32767 is refused, not looked up at the
// clamped number; the arguments reach the messages escaped.
TEST_F(NvlookupTest, AddressesBeyondTheLargestNumber) {
  add_nodelist("big.ndl", ",1,At_Max,Somewhere,Max_Sysop,7-000,300,CM\n", "4:32767/*");
  const listing rows[] = {
      {"-1 4:32767/1", 0, "4:32767/1\t-\tAt Max\tSomewhere\tMax Sysop\t7-000\t300\tCM\n", ""},
      {"-1 4:40000/1", 1, "", "nvlookup: cannot parse address \"4:40000/1\"\n"},
      {"-1 4:32768/1", 1, "", "nvlookup: cannot parse address \"4:32768/1\"\n"},
      {"-1 4:032767/1", 0, "4:32767/1\t-\tAt Max\tSomewhere\tMax Sysop\t7-000\t300\tCM\n", ""},
      {"-1 99999999999999999999:1/1", 1, "",
       "nvlookup: cannot parse address \"99999999999999999999:1/1\"\n"},
      {"-1 '4:32767/*.40000'", 1, "", "nvlookup: cannot parse address \"4:32767/*.40000\"\n"},
      {"-1 f1.n40000.z4", 1, "", "nvlookup: cannot parse address \"f1.n40000.z4\"\n"},
      {"-1 f1.n32767.z4", 0, "f1.n32767.z4\t-\tAt Max\tSomewhere\tMax Sysop\t7-000\t300\tCM\n",
       ""},
      // Digits of a domain are no number of the address.
      {"-1 4:32767/1@net99999", 0,
       "4:32767/1@net99999\t-\tAt Max\tSomewhere\tMax Sysop\t7-000\t300\tCM\n", ""},
      {"-1 f1.n32767.z4.n99999", 0,
       "f1.n32767.z4.n99999\t-\tAt Max\tSomewhere\tMax Sysop\t7-000\t300\tCM\n", ""},
      {"\"$(printf '4:1/\\033[31m')\"", 1, "",
       "nvlookup: cannot parse address \"4:1/\\x1b[31m\"\n"},
  };
  expect_listings(rows);
}

// With -C, a search reads characters: case ignored for every letter, '?'
// one character; a pattern the list's set cannot hold matches nothing.
TEST_F(NvlookupCharsetTest, SearchByCharacters) {
  write_file(dir_.file("utf8.ndl"),
             ",1,M\xc3\xbcnchen_Box,M\xc3\xbcnchen,Hans_M\xc3\xbcller,49-89,300,CM\n");
  configure("", "nodelist cp866.ndl 7:*/*\nnodelist utf8.ndl 8:8/*\n");
  ASSERT_EQ(0, run("nvindex", "").status);
  struct row {
    const char *args;
    const char *locale;
    int status;
    std::string out;
    std::string err;
  } const rows[] = {
      {"-1 -C CP866 -s '*петров*'", "C.UTF-8", 0,
       "7:700/0\tHost\tТестовая сеть\tМосква\tИван Петров\t7-495-555-0000\t9600\tCM\n"
       "7:700/1\t-\tСтанция Тест\tМосква\tИван Петров\t7-495-555-0101\t33600\tCM,XA\n",
       ""},
      {"-1 -C CP866 -s 'ИВАН_ПЕТРОВ' 7:700/1", "C.UTF-8", 0,
       "7:700/1\t-\tСтанция Тест\tМосква\tИван Петров\t7-495-555-0101\t33600\tCM,XA\n", ""},
      {"-1 -C CP866 -s 'ёлка' 7:700/2", "C.UTF-8", 0,
       "7:700/2\t-\tЁлка\tСанкт-Петербург\tПётр Сидоров\t7-812-555-0102\t9600\tCM\n", ""},
      {"-1 -C UTF-8 -s 'M?nchen' 8:8/1", "C.UTF-8", 0,
       "8:8/1\t-\tMünchen Box\tMünchen\tHans Müller\t49-89\t300\tCM\n", ""},
      {"-1 -C UTF-8 -s 'HANS_MÜLLER' 8:8/1", "C.UTF-8", 0,
       "8:8/1\t-\tMünchen Box\tMünchen\tHans Müller\t49-89\t300\tCM\n", ""},
      // Without -C: bytes, so '?' is one byte of the two of 'ü'.
      {"-1 -s 'M?nchen' 8:8/1", "C.UTF-8", 1, "",
       "nvlookup: 8:8/1: no system matches \"M?nchen\" (a pattern matches a whole name, "
       "location or sysop: try \"*M?nchen*\")\n"},
      {"-1 -s 'M??nchen' 8:8/1", "C.UTF-8", 0,
       "8:8/1\t-\tMünchen Box\tMünchen\tHans Müller\t49-89\t300\tCM\n", ""},
      // No character of the list's set is a wildcard.
      {"-1 -C CP866 -s '*€*'", "C.UTF-8", 1, "",
       "nvlookup: pattern \"*\\xe2\\x82\\xac*\" cannot be converted to CP866: it matches "
       "nothing\n"},
      {"-1 -C CP866 -s 'Петров'", "C", 1, "",
       "nvlookup: pattern \"\\xd0\\x9f\\xd0\\xb5\\xd1\\x82\\xd1\\x80\\xd0\\xbe\\xd0\\xb2\" "
       "cannot be converted to CP866: it matches nothing\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.args) + " " + r.locale);
    const outcome o = run("nvlookup", r.args, "UTC0", "", "", r.locale);
    EXPECT_EQ(r.status, o.status);
    EXPECT_EQ(r.out, o.out);
    EXPECT_EQ(r.err, o.err);
  }
}

// The internet endpoints of the real FidoNet list of 2024: 999 of its
// 1,216 systems are reached over the internet, and -i and JSON agree on
// every system.
TEST_F(NvlookupTest, RealListEndpoints) {
  const char *real = std::getenv("NV_NODELISTS");
  if (!real || !*real) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  const std::string from = std::string(real) + "/fidonet-2024/NODELIST.299";
  ASSERT_TRUE(std::filesystem::exists(from)) << from;
  std::filesystem::copy_file(from, dir_.file("NODELIST.299"));
  const std::string config = dir_.file("real.conf");
  write_file(config, "log_file " + dir_.file("nv-log") + "\nnodelist_directory " + dir_.path() +
                         "\nnodelist NODELIST.299 *:*/*.*\n");
  ASSERT_EQ(0, run("nvindex", "", "UTC0", "", config).status);

  const outcome inet = run("nvlookup", "-i '*:*/*.*'", "UTC0", "", config);
  EXPECT_EQ(0, inet.status);
  EXPECT_EQ("", inet.err);
  const outcome json = run("nvlookup", "-j '*:*/*.*'", "UTC0", "", config);
  EXPECT_EQ(0, json.status);
  std::vector<std::string> from_json;
  int systems = 0, reached = 0;
  for (const std::string &line : lines_of(json.out)) {
    const nlohmann::json system = nlohmann::json::parse(line);
    ++systems;
    if (!system["internet"].empty()) ++reached;
    for (const nlohmann::json &e : system["internet"]) {
      from_json.push_back(std::string(system["address"]) + "\t" + std::string(e["protocol"]) +
                          "\t" + std::string(e["host"]) + "\t" +
                          std::to_string(static_cast<int>(e["port"])));
    }
  }
  EXPECT_EQ(1216, systems);
  EXPECT_EQ(999, reached);
  EXPECT_EQ(lines_of(inet.out), from_json);
  for (const char *endpoint : {"1:266/550\tbinkp\t100.8.195.123\t24554\n",
                               "1:266/550\tftp\t100.8.195.123\t21\n",
                               "1:229/308\tbinkp\tcentralontarioremote.net\t24556\n",
                               "1:103/1\tbinkp\tbbsdev.net\t24554\n"}) {
    EXPECT_NE(std::string::npos, inet.out.find(endpoint)) << endpoint;
  }
}

}  // namespace
