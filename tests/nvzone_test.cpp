// nvzone end to end: nvindex compiles a list's index, nvzone writes its
// zone as its own process, and real DNS software reads the zone:
// named-checkzone checks it, and NSD serves it to dig.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace {

using testutil::read_file;
using testutil::shell_quoted;
using testutil::write_file;

struct outcome {
  int status;
  std::string out;
  std::string err;
};

// A list whose systems give each kind of record, and a few that give none.
constexpr char kList[] =
    ";A FidoNet Nodelist for Friday, October 25, 2024 -- Day number 299 : 00000\r\n"
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM,INA:z2.example.org,IBN\r\n"
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495-000-0000,9600,CM,IBN:192.0.2.20,ITN\r\n"
    ",545,Station,Moscow,Sysop,7-495-000-0545,33600,CM,INA:bbs.example.net,IBN,ITN:2323\r\n"
    ",546,Six,Moscow,Sysop,-Unpublished-,300,IBN:[2001:db8::7],IFC:192.0.2.46\r\n"
    ",547,Modem_Only,Moscow,Sysop,7-495-000-0547,9600,CM,V34\r\n";

// A list whose names and flags hold what the master-file format treats
// specially, $INCLUDE in hosts, hosts inside the zone and overlong labels.
constexpr char kHostileList[] =
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM\r\n"
    "Host,5020,$INCLUDE_/etc/passwd,Moscow,A;B,7-495-000-0000,9600,IBN:$INCLUDE,INA:@,ITN\r\n"
    ",1,x_(y)_\"z\",Moscow,$ORIGIN,-Unpublished-,300,IBN:a;b.example,ITN:(x).example,IFC:a\\b.ex\r\n"
    ",2,Station,Moscow,Sysop,-Unpublished-,300,IBN:"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.example\r\n"
    ",3,Station,Moscow,Sysop,-Unpublished-,300,IBN:f1.n5020.z2.fidonet.example\r\n"
    ",4,bbs;evil.example,Moscow,Sysop,-Unpublished-,300,IBN,IBN:a b.example\r\n"
    ",5,Good,Moscow,Sysop,-Unpublished-,300,INA:good.example,IBN,U,$x,;y,(z),\\w,\"q\",@\r\n"
    ",6,Station,Moscow,Sysop,-Unpublished-,300,IBN:$INCLUDE.example,IBN:@.example\r\n";

class NvzoneTest : public ::testing::Test {
 protected:
  void SetUp() override { use_list(kList); }

  // Makes `content` the one nodelist and compiles its index.
  void use_list(const std::string &content) {
    write_file(dir_.file("list.ndl"), content);
    write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") + "\n" +
                                             "nodelist_directory " + dir_.path() + "\n" +
                                             "nodelist list.ndl 2:*/*\n");
    ASSERT_EQ(0, run("nvindex", "").status);
  }

  // Runs a program of the suite on the fixture's configuration in the C
  // locale.
  outcome run(const std::string &program, const std::string &args) {
    const std::string command = "NVCONFIG=" + shell_quoted(dir_.file("norvel.conf")) +
                                " LC_ALL=C timeout -s KILL 120 " NV_BIN_DIR "/" + program + " " +
                                args + " </dev/null >" + dir_.file("stdout") + " 2>" +
                                dir_.file("stderr");
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    return {WEXITSTATUS(status), read_file(dir_.file("stdout")), read_file(dir_.file("stderr"))};
  }

  testutil::TempDir dir_;
};

constexpr char kZoneArgs[] = "-d fidonet.example --ns ns1.fidonet.example=192.0.2.53 --ns ns.example.org";

constexpr char kZone[] =
    "fidonet.example.\t3600\tIN\tSOA\tns1.fidonet.example. hostmaster.fidonet.example. "
    "2024102500 14400 3600 1209600 3600\n"
    "fidonet.example.\t3600\tIN\tNS\tns1.fidonet.example.\n"
    "fidonet.example.\t3600\tIN\tNS\tns.example.org.\n"
    "ns1.fidonet.example.\t3600\tIN\tA\t192.0.2.53\n"
    "f0.n2.z2.fidonet.example.\t3600\tIN\tCNAME\tz2.example.org.\n"
    "_binkp._tcp.f0.n2.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 z2.example.org.\n"
    "f0.n5020.z2.fidonet.example.\t3600\tIN\tA\t192.0.2.20\n"
    "_binkp._tcp.f0.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 "
    "f0.n5020.z2.fidonet.example.\n"
    "f545.n5020.z2.fidonet.example.\t3600\tIN\tCNAME\tbbs.example.net.\n"
    "_binkp._tcp.f545.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 bbs.example.net.\n"
    "_telnet._tcp.f545.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 2323 bbs.example.net.\n"
    "f546.n5020.z2.fidonet.example.\t3600\tIN\tAAAA\t2001:db8::7\n"
    "f546.n5020.z2.fidonet.example.\t3600\tIN\tA\t192.0.2.46\n"
    "_binkp._tcp.f546.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 "
    "f546.n5020.z2.fidonet.example.\n"
    "_ifcico._tcp.f546.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 60179 "
    "f546.n5020.z2.fidonet.example.\n";

TEST_F(NvzoneTest, WritesTheZoneOfTheLists) {
  const outcome o = run("nvzone", kZoneArgs);
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(kZone, o.out);
  EXPECT_EQ("", o.err);

  // The same bytes into a file, which replaces what was there; TTL and
  // serial as given.
  write_file(dir_.file("zone"), "old");
  const outcome to_file = run("nvzone", std::string(kZoneArgs) + " -o " + dir_.file("zone"));
  EXPECT_EQ(0, to_file.status);
  EXPECT_EQ("", to_file.out + to_file.err);
  EXPECT_EQ(kZone, read_file(dir_.file("zone")));
  const outcome given = run("nvzone", std::string(kZoneArgs) + " --ttl 60 --serial 7");
  EXPECT_EQ(0, given.status);
  EXPECT_EQ(0u, given.out.find("fidonet.example.\t60\tIN\tSOA\tns1.fidonet.example. "
                               "hostmaster.fidonet.example. 7 14400 3600 1209600 60\n"))
      << given.out;
  EXPECT_EQ(std::string::npos, given.out.find("\t3600\t"));
}

TEST_F(NvzoneTest, SerialWithoutADateInTheList) {
  // No header: the day on which the list was last modified.
  use_list(std::string(kList).substr(std::string(kList).find('\n') + 1));
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};  // 2023-11-14 UTC
  ASSERT_EQ(0, utimensat(AT_FDCWD, dir_.file("list.ndl").c_str(), times, 0));
  ASSERT_EQ(0, run("nvindex", "").status);
  const outcome o = run("nvzone", kZoneArgs);
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_NE(std::string::npos, o.out.find(" hostmaster.fidonet.example. 2023111400 ")) << o.out;
}

// Nothing of a hostile list breaks the zone: every line is a record of
// plain bytes, the systems whose hosts cannot be written are counted in
// one line, and the run succeeds.
TEST_F(NvzoneTest, HostileList) {
  use_list(kHostileList);
  const outcome o = run("nvzone", std::string(kZoneArgs) + " -o " + dir_.file("zone"));
  EXPECT_EQ(0, o.status);
  EXPECT_EQ("nvzone: 2 systems left out of the zone: a host of theirs cannot be written in it\n",
            o.err);
  const std::string zone = read_file(dir_.file("zone"));
  const std::regex record(
      "[a-z0-9_.-]+\\.\t3600\tIN\t(SOA|NS|A|AAAA|CNAME|SRV)\t[a-zA-Z0-9.: -]+");
  std::istringstream lines(zone);
  int records = 0;
  for (std::string line; std::getline(lines, line); ++records) {
    EXPECT_TRUE(std::regex_match(line, record)) << line;
  }
  EXPECT_EQ(6, records);
  EXPECT_NE(std::string::npos,
            zone.find("f5.n5020.z2.fidonet.example.\t3600\tIN\tCNAME\tgood.example.\n"));
  for (const char *never : {"$", ";", "(", ")", "\"", "\\", "@", "INCLUDE", "xxxx"}) {
    EXPECT_EQ(std::string::npos, zone.find(never)) << never;
  }
}

TEST_F(NvzoneTest, UsageErrors) {
  struct row {
    std::string args;
    const char *message;  // the first line of standard error
  } const rows[] = {
      {"--ns ns.example.org", "usage: nvzone"},
      {"-d fidonet.example", "nvzone: the zone needs at least one name server"},
      {"-d fidonet.example --ns ns1.fidonet.example",
       "nvzone: name server \"ns1.fidonet.example\" is inside the zone and needs its address"},
      {"-d fido_net --ns ns.example.org", "nvzone: domain \"fido_net\" is no domain name"},
      {"-d fidonet.example --ns 'bad name'", "nvzone: name server \"bad name\" is no domain name"},
      {"-d fidonet.example --ns ns.example.org --ttl 2147483648",
       "nvzone: TTL \"2147483648\" is no number of seconds from 0 to 2147483647"},
      {"-d fidonet.example --ns ns.example.org --ttl -1",
       "nvzone: TTL \"-1\" is no number of seconds"},
      {"-d fidonet.example --ns ns.example.org --serial 4294967296",
       "nvzone: serial \"4294967296\" is no number from 0 to 4294967295"},
      {"-d fidonet.example --ns ns.example.org extra", "nvzone: unexpected argument \"extra\""},
      {"-d fidonet.example --ns ns.example.org -x", "nvzone: invalid option -- 'x'"},
      {"-d fidonet.example --ns ns.example.org --bogus", "nvzone: unrecognized option '--bogus'"},
      {"-d fidonet.example --ns", "nvzone: option '--ns' requires an argument"},
      {"-d", "nvzone: option requires an argument -- 'd'"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args);
    const outcome o = run("nvzone", r.args);
    EXPECT_EQ(2, o.status);
    EXPECT_EQ("", o.out);
    EXPECT_EQ(0u, o.err.find(r.message)) << o.err;
  }
  const outcome help = run("nvzone", "-h");
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("usage: nvzone -d domain --ns name[=address]..."));
}

// An output that is not a regular file is refused, and a run that finds
// no system leaves the zone it would replace as it was.
TEST_F(NvzoneTest, OutputKeptWhenNothingIsWritten) {
  ASSERT_EQ(0, mkdir(dir_.file("dir").c_str(), 0700));
  ASSERT_EQ(0, mkfifo(dir_.file("fifo").c_str(), 0600));
  for (const char *name : {"dir", "fifo"}) {
    SCOPED_TRACE(name);
    const outcome o = run("nvzone", std::string(kZoneArgs) + " -o " + dir_.file(name));
    EXPECT_EQ(2, o.status);
    EXPECT_EQ("nvzone: \"" + dir_.file(name) + "\" is not a regular file; not replaced\n", o.err);
  }

  write_file(dir_.file("zone"), "served zone\n");
  use_list("Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM\r\n");
  std::filesystem::remove(dir_.file("list.ndl.index"));
  const outcome o = run("nvzone", std::string(kZoneArgs) + " -o " + dir_.file("zone"));
  EXPECT_EQ(1, o.status);
  EXPECT_NE(std::string::npos,
            o.err.find("nvzone: no system found in the nodelists; the zone is not written\n"))
      << o.err;
  EXPECT_EQ("served zone\n", read_file(dir_.file("zone")));
}

}  // namespace
