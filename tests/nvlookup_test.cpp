// nvlookup end to end: nvindex compiles the fixtures' indexes, then nvlookup
// runs as its own process on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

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
    "address: 2:5020/0\n"
    "keyword: Host\n"
    "name: Moscow Net\n"
    "location: Moscow\n"
    "sysop: Host Sysop\n"
    "phone: 7-495-000-0000\n"
    "speed: 9600\n"
    "flags: CM,XA\n"
    "worktime: 00:00-24:00\n"
    "online: yes\n"
    "\n";
constexpr char kPointBlock[] =
    "address: 2:5020/101.7\n"
    "keyword: Point\n"
    "name: Pointy\n"
    "location: Moscow\n"
    "sysop: Pt Sysop\n"
    "phone: -Unpublished-\n"
    "speed: 300\n"
    "flags: \n"
    "worktime: \n"
    "online: no\n"
    "\n";

class NvlookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("z2.ndl"), kZoneList);
    write_file(dir_.file("points.ndl"), kPointList);
    configure("");
    ASSERT_EQ(0, run("nvindex", "").status);
  }

  // The configuration: the log, the directory, `extra` lines, then the two
  // nodelists.
  void configure(const std::string &extra) {
    write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") + "\n" +
                                             "nodelist_directory " + dir_.path() + "\n" + extra +
                                             "nodelist z2.ndl 2:*/*\n"
                                             "nodelist points.ndl 2:5020/*.*\n");
  }

  // Runs a program of the suite on the fixtures' configuration, under the
  // time zone `zone`, with `input` on standard input.
  outcome run(const std::string &program, const std::string &args, const char *zone = "UTC0",
              const std::string &input = "", const std::string &config = "") {
    write_file(dir_.file("stdin"), input);
    outcome o = run_between(program, args, dir_.file("stdin"), dir_.file("stdout"), zone, config);
    o.out = read_file(dir_.file("stdout"));
    return o;
  }

  // As run(), with standard input read from `in` and standard output
  // written to `out`, which may be devices or directories; the outcome
  // holds no output.
  outcome run_between(const std::string &program, const std::string &args, const std::string &in,
                      const std::string &out, const char *zone = "UTC0",
                      const std::string &config = "") {
    const std::string command =
        "NVCONFIG='" + (config.empty() ? dir_.file("norvel.conf") : config) + "' TZ='" + zone +
        "' timeout -s KILL 120 " + NV_BIN_DIR + "/" + program + " " + args + " <" + in + " >" + out + " 2>" +
        dir_.file("stderr");
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    return {WEXITSTATUS(status), "", read_file(dir_.file("stderr"))};
  }

  testutil::TempDir dir_;
};

// The messages on standard error, without their time stamps.
std::string messages(const std::string &err) {
  static const std::regex kStamp(R"((^|\n)[A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d )");
  return std::regex_replace(err, kStamp, "$1");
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
      {"2:0/0", "UTC0", "Zone", "00:00-24:00"},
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
      "address: 2:5020/104\nkeyword: Hold\nname: Held\nlocation: Moscow\nsysop: Hold Sysop\n"
      "phone: 7-495-000-0104\nspeed: 9600\nflags: CM\nworktime: 00:00-24:00\n"
      "online: no (Hold)\n\n"
      "address: 2:5020/105\nkeyword: Down\nname: Gone\nlocation: Moscow\nsysop: Down Sysop\n"
      "phone: 7-495-000-0105\nspeed: 9600\nflags: CM\nworktime: 00:00-24:00\n"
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
      {"2:5020/9999", 1, "", "2:5020/9999: not listed\n"},
      {"1:1/1", 1, "", "1:1/1: not listed\n"},  // no nodelist covers zone 1
      {"2:5020/101.8", 1, "", "2:5020/101.8: not listed\n"},
      {"bogus", 1, "", "cannot parse address \"bogus\"\n"},
      {"'2:5020/*'", 1, "", "cannot parse address \"2:5020/*\"\n"},
      {"2:5020/0 2:5020/9 x 2:5020/101.7", 1, std::string(kHostBlock) + kPointBlock,
       "2:5020/9: not listed\ncannot parse address \"x\"\n"},
      // Listed, but its line does not parse: found all the same.
      {"2:5020/103", 0,
       "address: 2:5020/103\nkeyword: -\nname: <none>\nlocation: <none>\nsysop: <none>\n"
       "phone: <none>\nspeed: 0\nflags: \nworktime: \nonline: no\n\n",
       "invalid nodelist string for address 2:5020/103\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args);
    const outcome o = run("nvlookup", r.args);
    EXPECT_EQ(r.status, o.status);
    EXPECT_EQ(r.out, o.out);
    EXPECT_EQ(r.err, messages(o.err));
  }
}

TEST_F(NvlookupTest, StandardInput) {
  const outcome o = run("nvlookup", "-", "UTC0", "2:5020/0\n\n  2:5020/101.7 \r\nnope\n2:5020/9");
  EXPECT_EQ(1, o.status);
  EXPECT_EQ(std::string(kHostBlock) + kPointBlock, o.out);
  EXPECT_EQ("cannot parse address \"nope\"\n2:5020/9: not listed\n", messages(o.err));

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
  const std::string no_space = "\tmessage: \"No space left on device\" : errno = 28\n";
  struct row {
    const char *what;
    std::string args, in, out;
    int status;
    std::string messages;
  } const rows[] = {
      {"input from a directory", "-", dir_.path(), dir_.file("stdout"), 1,
       "cannot read addresses from standard input\n\tmessage: \"Is a directory\" : errno = 21\n"},
      {"one block to a full device", "2:5020/0", dir_.file("stdin"), "/dev/full", 2,
       "cannot write to standard output\n" + no_space},
      {"many blocks to a full device", many, dir_.file("stdin"), "/dev/full", 2,
       "cannot write to standard output\n" + no_space},
  };
  const bool have_full = testutil::file_exists("/dev/full");
  write_file(dir_.file("stdin"), "");
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    if (r.out == "/dev/full" && !have_full) continue;
    const outcome o = run_between("nvlookup", r.args, r.in, r.out);
    EXPECT_EQ(r.status, o.status);
    EXPECT_EQ(r.messages, messages(o.err));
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
      messages(stale.err),
      std::regex("invalid nodelist index: incorrect nodelist date [0-9]+ \\(expected [0-9]+\\)\n"
                 "2:5020/0: not listed\n")))
      << stale.err;
  EXPECT_EQ(log_before, read_file(dir_.file("nv-log")));  // nvlookup writes no log

  ASSERT_EQ(0, run("nvindex", "").status);
  const outcome rebuilt = run("nvlookup", "2:5020/0");
  EXPECT_EQ(0, rebuilt.status);
  EXPECT_EQ(kHostBlock, rebuilt.out);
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
  const std::string fifo = "nodelist \"" + dir_.file("fifo.ndl") + "\" is not a regular file\n";
  EXPECT_EQ(fifo + fifo + "nodelist index \"" + dir_.file("points.ndl.index") +
                "\" is not a regular file\n2:5020/101.7: not listed\n",
            messages(o.err));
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
  EXPECT_NE(std::string::npos, open.err.find("cannot open nodelist \"" + dir_.file("absent.ndl")));
}

// A log named in the configuration does not take the messages away from
// standard error.
TEST_F(NvlookupTest, LogFileDirectiveKeepsMessagesOnStandardError) {
  configure("$logfile " + dir_.file("directive-log") + "\n");
  const outcome o = run("nvlookup", "2:5020/9999 x");
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("2:5020/9999: not listed\ncannot parse address \"x\"\n", messages(o.err));
  EXPECT_EQ("", read_file(dir_.file("directive-log")));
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
      "address: 2:4800/42.1\nkeyword: Pvt\nname: Desk Point\nlocation: Warsaw\n"
      "sysop: Jan Kowalski\nphone: -Unpublished-\nspeed: 300\nflags: \nworktime: \n"
      "online: no\n\n"
      "address: 2:4800/1\nkeyword: -\nname: First Node\nlocation: Warsaw\n"
      "sysop: Node Sysop\nphone: 48-22-000-0001\nspeed: 33600\nflags: CM\n"
      "worktime: 00:00-24:00\nonline: yes\n\n"
      "address: 2:4800/42\nkeyword: -\nname: Boss Node\nlocation: Krakow\n"
      "sysop: Boss Sysop\nphone: 48-12-000-0042\nspeed: 33600\nflags: CM\n"
      "worktime: 00:00-24:00\nonline: yes\n\n" +
          std::string(kPointBlock),
      o.out);

  const outcome missing = run("nvlookup", "2:4800/42.2 2:4800/1.1", "UTC0", "", config);
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("2:4800/42.2: not listed\n2:4800/1.1: not listed\n", messages(missing.err));
}

// The bundled example, run from its own directory as `make example` runs
// it: its points are found as well as its nodes.
TEST_F(NvlookupTest, TheExamplesSystemsAreFound) {
  const std::string here = dir_.file("example");
  std::filesystem::create_directory(here);
  for (const char *name : {"norvel.conf", "net5020.ndl", "pnt5020.ndl"}) {
    std::filesystem::copy_file(std::string(NV_SOURCE_DIR "/examples/") + name, here + "/" + name);
  }
  const std::string command = "cd '" + here + "' && NVCONFIG=norvel.conf " + NV_BIN_DIR +
                              "/nvindex && NVCONFIG=norvel.conf TZ=UTC0 " + NV_BIN_DIR +
                              "/nvlookup 2:5020/1 2:5020/1.3 2:5020/101.1 >out 2>err";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("", read_file(here + "/err"));
  const std::string out = read_file(here + "/out");
  for (const char *found : {"address: 2:5020/1\nkeyword: -\nname: Moscow Central\n",
                            "address: 2:5020/1.3\nkeyword: Point\nname: Office Point\n",
                            "address: 2:5020/101.1\nkeyword: Point\nname: Home Point\n"}) {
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
  EXPECT_NE(std::string::npos, point.out.find("address: 2:4800/42.1\nkeyword: Pvt\nname: Point1\n"))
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
  EXPECT_EQ("invalid nodelist string for address 3:1/1\n", messages(o.err));
}

TEST_F(NvlookupTest, UsageAndConfiguration) {
  const outcome help = run("nvlookup", "-h 2:5020/0");
  EXPECT_EQ(0, help.status);
  EXPECT_TRUE(help.out.starts_with("norvel ")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find(" nodelist lookup "));
  EXPECT_NE(std::string::npos, help.out.find("\n\nusage: nvlookup [-h] address...\n"));

  struct row {
    const char *args;
    const char *config;
  } const rows[] = {
      {"", ""},
      {"-x 2:5020/0", ""},
      {"2:5020/0", "/nonexistent/norvel.conf"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.args) + " " + r.config);
    const outcome o = run("nvlookup", r.args, "UTC0", "", r.config);
    EXPECT_EQ(2, o.status);
    EXPECT_EQ(std::string::npos, o.out.find("address: "));
    EXPECT_EQ(*r.config == '\0', o.out.find("usage: nvlookup") != std::string::npos);
  }
}

}  // namespace
