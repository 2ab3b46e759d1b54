// nvzone end to end: nvindex compiles a list's index, nvzone writes its
// zone as its own process, and real DNS software reads the zone:
// named-checkzone checks it, and NSD serves it to dig.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norvel/u_crc.h"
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

  // Makes the nodelist `path` (outside the project) the one nodelist, in
  // a copy, and compiles its index.
  void use_list_file(const std::string &path) { use_list(read_file(path)); }

  // Runs a program of the suite on the fixture's configuration in the C
  // locale.
  outcome run(const std::string &program, const std::string &args) {
    testutil::program_call call;
    call.program = program;
    call.shell = true;
    call.shell_args = args;
    call.env = {{"NVCONFIG", dir_.file("norvel.conf")}, {"LC_ALL", "C"}};
    call.out = dir_.file("stdout");
    call.err = dir_.file("stderr");
    const testutil::program_result ended = testutil::run_program(call);
    EXPECT_TRUE(ended.status >= 0 && ended.status < 128) << program << " " << args;
    return {ended.status, ended.out, ended.err};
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

// A nodelist named by -n is read without the configuration: through its
// index when it is up to date, else straight from its text, never writing
// an index beside it.
TEST_F(NvzoneTest, NodelistNamedOnTheCommandLine) {
  write_file(dir_.file("norvel.conf"), "this is no configuration\n");
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "through its index" : "from its text");
    if (!indexed) std::filesystem::remove(dir_.file("list.ndl.index"));
    const outcome o = run("nvzone", std::string(kZoneArgs) + " -n " + dir_.file("list.ndl"));
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(kZone, o.out);
    EXPECT_EQ("", o.err);
    EXPECT_EQ(indexed, testutil::file_exists(dir_.file("list.ndl.index")));
  }
  const outcome missing = run("nvzone", std::string(kZoneArgs) + " -n " + dir_.file("none.ndl"));
  EXPECT_EQ(1, missing.status);
  EXPECT_NE(std::string::npos, missing.err.find("nvzone: no system found in the nodelists"))
      << missing.err;
}

// A system that two nodelists list is written once, from the first, as a
// lookup finds it.
TEST_F(NvzoneTest, FirstListOfAnAddressWins) {
  write_file(dir_.file("second.ndl"),
             "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM\r\n"
             "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495-000-0000,9600,CM\r\n"
             ",545,Other,Moscow,Sysop,-Unpublished-,300,IBN:other.example.net\r\n"
             ",548,Only_Here,Moscow,Sysop,-Unpublished-,300,IBN:only.example.net\r\n");
  write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") + "\n" +
                                           "nodelist_directory " + dir_.path() + "\n" +
                                           "nodelist list.ndl 2:*/*\n"
                                           "nodelist second.ndl 2:*/*\n");
  ASSERT_EQ(0, run("nvindex", "").status);
  const outcome o = run("nvzone", kZoneArgs);
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_NE(std::string::npos,
            o.out.find("f545.n5020.z2.fidonet.example.\t3600\tIN\tCNAME\tbbs.example.net.\n"));
  EXPECT_EQ(std::string::npos, o.out.find("other.example.net"));
  EXPECT_NE(std::string::npos,
            o.out.find("f548.n5020.z2.fidonet.example.\t3600\tIN\tCNAME\tonly.example.net.\n"));
  // The first list's records, and the two of the system only the second
  // lists.
  const std::string first = kZone;
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n') + 2,
            std::count(o.out.begin(), o.out.end(), '\n'));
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

// The weekly cycle writes the zone once nvindex has succeeded, and runs
// the reload command after it; when nvindex fails, neither happens.
TEST_F(NvzoneTest, WeeklyCycleWritesTheZone) {
  // The list as the week's, its first line naming the CRC of the rest.
  std::filesystem::remove(dir_.file("list.ndl.index"));
  std::filesystem::remove(dir_.file("list.ndl"));
  const std::string body = std::string(kList).substr(std::string(kList).find('\n') + 1);
  std::uint16_t crc = 0;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find("\r\n", at);
    crc = crc16_line(crc, body.data() + at, end - at);
    at = end + 2;
  }
  char header[96];
  std::snprintf(header, sizeof header,
                ";A FidoNet Nodelist for Friday, October 25, 2024 -- Day number 299 : %05u\r\n",
                static_cast<unsigned>(crc));
  write_file(dir_.file("NODELIST.299"), header + body);
  write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") + "\n" +
                                           "nodelist_directory " + dir_.path() + "\n" +
                                           "nodelist NODELIST.* 2:*/*\n");
  const std::string weekly = "PATH=" NV_BIN_DIR ":$PATH NVCONFIG=" +
                             shell_quoted(dir_.file("norvel.conf")) + " sh " NV_SOURCE_DIR
                             "/examples/nvweekly -z zone -d fidonet.example "
                             "-s ns1.fidonet.example=192.0.2.53 -s ns.example.org "
                             "-r 'touch reloaded' " + shell_quoted(dir_.path());
  const auto r = testutil::run_shell("cd " + shell_quoted(dir_.path()) + " && " + weekly);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.output);
  EXPECT_EQ(kZone, read_file(dir_.file("zone")));
  EXPECT_TRUE(testutil::file_exists(dir_.file("reloaded")));

  std::filesystem::remove(dir_.file("reloaded"));
  write_file(dir_.file("zone"), "served zone\n");
  write_file(dir_.file("norvel.conf"), "nodelist_directory " + dir_.file("missing") + "\n");
  const auto failed = testutil::run_shell("cd " + shell_quoted(dir_.path()) + " && " + weekly);
  EXPECT_NE(0, failed.status);
  EXPECT_EQ("served zone\n", read_file(dir_.file("zone")));
  EXPECT_FALSE(testutil::file_exists(dir_.file("reloaded")));

  const auto usage = testutil::run_shell("sh " NV_SOURCE_DIR "/examples/nvweekly -z zone " +
                                         shell_quoted(dir_.path()));
  EXPECT_EQ(2, usage.status);
  EXPECT_EQ("nvweekly: -z needs -d and at least one -s\n", usage.output);
}

// ---- checked by real DNS software ------------------------------------------

// The path of a program on PATH or in the system's directories, or "".
std::string system_program(const std::string &name) {
  for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// A list of `systems` nodes in nets of 100, with the forms of flags of
// the FidoNet list of 2024 and a few more: names, addresses of both
// families, ports, points.
std::string generated_list(int systems) {
  static const char *const kFlags[] = {
      "CM,INA:bbs.example.net,IBN",          "CM,XA,INA:fido.example.org,IBN,ITN",
      "MO,IBN:node.example.com",             "CM,INA:192.0.2.17,IBN,IFC,IFT",
      "CM,IBN:binkp.example.net:24555,ITN:binkp.example.net:2323",
      "XA,V34,V42B,CM",                      "CM,INA:host.example.ca,IBN:24556,IVM",
      "CM,IBN:[2001:db8::7]",                "CM,IBN:[2001:db8::8]:24555,IBN:198.51.100.8",
      "CM,IBN:192.0.2.9,ITN:telnet.example.org:2323",
  };
  std::string list = "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM,IBN:z2.example.org\r\n";
  for (int i = 0; i < systems; ++i) {
    if (i % 100 == 0) {
      list += "Host," + std::to_string(100 + i / 100) + ",Net,City,Sysop,-Unpublished-,300,CM," +
              "IBN:192.0.2." + std::to_string(i / 100 % 250 + 1) + "\r\n";
    }
    list += "," + std::to_string(i % 100 + 1) + ",Station,City,Sysop,-Unpublished-,300," +
            kFlags[i % std::size(kFlags)] + "\r\n";
  }
  return list;
}

// named-checkzone, with every check that can fail made to fail, passes
// the zone of the FidoNet list of 2024 and of a generated list.
TEST_F(NvzoneTest, NamedCheckzoneAcceptsTheZone) {
  const std::string checkzone = system_program("named-checkzone");
  if (checkzone.empty()) GTEST_SKIP() << "named-checkzone (bind9-utils) is not installed";
  std::vector<std::pair<std::string, std::string>> lists = {{"generated", generated_list(3000)}};
  if (const char *dir = std::getenv("NV_NODELISTS"); dir && *dir) {
    lists.emplace_back("NODELIST.299",
                       read_file(std::string(dir) + "/fidonet-2024/NODELIST.299"));
  }
  for (const auto &[name, content] : lists) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(content.empty());
    use_list(content);
    const outcome o = run("nvzone", std::string(kZoneArgs) + " -o " + dir_.file("zone"));
    ASSERT_EQ(0, o.status) << o.err;
    EXPECT_EQ("", o.err);
    const auto check = testutil::run_shell(
        shell_quoted(checkzone) + " -i local -k fail -n fail -S fail -M fail -r fail fidonet.example " +
        shell_quoted(dir_.file("zone")));
    EXPECT_EQ(0, check.status) << check.output;
    EXPECT_NE(std::string::npos, check.output.find("\nOK\n")) << check.output;
  }
}

// A free port on 127.0.0.1 for both UDP and TCP, or 0.
int free_port() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(udp, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
      if (udp >= 0) close(udp);
      continue;
    }
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    const bool both = tcp >= 0 && bind(tcp, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(udp);
    if (tcp >= 0) close(tcp);
    if (both) return ntohs(address.sin_port);
  }
  return 0;
}

// NSD serving one zone from a directory of its own on 127.0.0.1, started
// in the foreground as a child and stopped with the object.
class nsd_server {
 public:
  nsd_server(const std::string &nsd, const std::string &dir, const std::string &zone_file)
      : port_(free_port()) {
    if (port_ == 0) return;
    const std::string config = dir + "/nsd.conf";
    write_file(config, "server:\n"
                       "  ip-address: 127.0.0.1\n"
                       "  port: " + std::to_string(port_) + "\n"
                       "  do-ip6: no\n"
                       "  username: \"\"\n"
                       "  chroot: \"\"\n"
                       "  server-count: 1\n"
                       "  zonesdir: \"" + dir + "\"\n"
                       "  pidfile: \"" + dir + "/nsd.pid\"\n"
                       "  database: \"\"\n"
                       "  zonelistfile: \"" + dir + "/zone.list\"\n"
                       "  xfrdfile: \"" + dir + "/xfrd.state\"\n"
                       "  xfrdir: \"" + dir + "\"\n"
                       "  logfile: \"" + dir + "/nsd.log\"\n"
                       "remote-control:\n"
                       "  control-enable: no\n"
                       "zone:\n"
                       "  name: fidonet.example\n"
                       "  zonefile: \"" + zone_file + "\"\n");
    pid_ = testutil::fork_flushed();
    if (pid_ == 0) {
      setpgid(0, 0);  // its own group, so that its workers end with it
      execl(nsd.c_str(), "nsd", "-d", "-c", config.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
  }
  ~nsd_server() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    if (!testutil::wait_within(pid_, std::chrono::seconds(10))) kill(-pid_, SIGKILL);
  }
  nsd_server(const nsd_server &) = delete;
  nsd_server &operator=(const nsd_server &) = delete;

  int port() const { return port_; }
  bool started() const { return pid_ > 0; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// An address as dig prints it: IPv6 in its canonical form.
std::string canonical_address(const std::string &host) {
  unsigned char bytes[16];
  char text[INET6_ADDRSTRLEN];
  if (host.find(':') != std::string::npos && inet_pton(AF_INET6, host.c_str(), bytes) == 1 &&
      inet_ntop(AF_INET6, bytes, text, sizeof text)) {
    return text;
  }
  return host;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The name of an FTN address as nvlookup writes it, "2:5020/545.1".
std::string dns_name(const std::string &address) {
  int zone = 0, net = 0, node = 0, point = 0;
  const int read = std::sscanf(address.c_str(), "%d:%d/%d.%d", &zone, &net, &node, &point);
  EXPECT_GE(read, 3) << address;
  std::string name = "f" + std::to_string(node) + ".n" + std::to_string(net) + ".z" +
                     std::to_string(zone) + ".fidonet.example.";
  return read == 4 ? "p" + std::to_string(point) + "." + name : name;
}

// The answers that nvlookup -i's `endpoints` (its output) call for, as
// "owner type data" lines, and the queries that ask for them.
void expected_answers(const std::string &endpoints, std::set<std::string> *answers,
                      std::set<std::string> *queries) {
  struct endpoint {
    std::string protocol, host, port;
  };
  std::vector<std::pair<std::string, std::vector<endpoint>>> systems;
  std::istringstream in(endpoints);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string address;
    endpoint e;
    std::getline(fields, address, '\t');
    std::getline(fields, e.protocol, '\t');
    std::getline(fields, e.host, '\t');
    std::getline(fields, e.port, '\t');
    if (systems.empty() || systems.back().first != address) systems.push_back({address, {}});
    systems.back().second.push_back(e);
  }
  const std::regex name_host(".*\\.[A-Za-z][A-Za-z0-9-]*");
  for (const auto &[address, list] : systems) {
    const std::string name = dns_name(address);
    const bool cname = std::regex_match(list.front().host, name_host);
    queries->insert(name + " A");
    queries->insert(name + " AAAA");
    if (cname) answers->insert(name + " CNAME " + lowered(list.front().host) + ".");
    for (const endpoint &e : list) {
      const bool is_name = std::regex_match(e.host, name_host);
      if (!cname && !is_name) {
        const bool six = e.host.find(':') != std::string::npos;
        answers->insert(name + (six ? " AAAA " : " A ") + canonical_address(e.host));
      }
      if (cname && !is_name) continue;
      const std::string owner = "_" + e.protocol + "._tcp." + name;
      queries->insert(owner + " SRV");
      answers->insert(owner + " SRV 0 0 " + e.port + " " + (is_name ? lowered(e.host) + "." : name));
    }
  }
}

// NSD serves the zone, and dig's answers for every system's names are what
// nvlookup -i says of the system: the CNAME or the addresses, and each SRV
// record.
TEST_F(NvzoneTest, NsdServesWhatNvlookupSays) {
  const std::string nsd = system_program("nsd");
  const std::string dig = system_program("dig");
  if (nsd.empty()) GTEST_SKIP() << "NSD (nsd) is not installed";
  if (dig.empty()) GTEST_SKIP() << "dig (dnsutils) is not installed";
  std::vector<std::pair<std::string, std::string>> lists = {{"fixture", kList},
                                                            {"generated", generated_list(300)}};
  if (const char *dir = std::getenv("NV_NODELISTS"); dir && *dir) {
    lists.emplace_back("NODELIST.299",
                       read_file(std::string(dir) + "/fidonet-2024/NODELIST.299"));
  }
  for (const auto &[name, content] : lists) {
    SCOPED_TRACE(name);
    use_list(content);
    const std::string served = dir_.file("served");
    std::filesystem::create_directory(served);
    ASSERT_EQ(0, run("nvzone", std::string(kZoneArgs) + " -o " + served + "/zone").status);
    const outcome endpoints = run("nvlookup", "-i '*:*/*.*'");
    ASSERT_EQ(0, endpoints.status) << endpoints.err;
    std::set<std::string> expected, queries;
    expected_answers(endpoints.out, &expected, &queries);
    ASSERT_FALSE(queries.empty());
    ASSERT_LT(queries.size(), 10000u);  // a bounded number of queries

    const nsd_server server(nsd, served, served + "/zone");
    ASSERT_TRUE(server.started()) << "no free port, or NSD could not be started";
    const std::string ask = "timeout -s KILL 60 " + shell_quoted(dig) + " @127.0.0.1 -p " +
                            std::to_string(server.port()) +
                            " +norecurse +time=1 +tries=3 +noall +answer ";
    // NSD answers once it has loaded the zone: at most 10 seconds (more on
    // a slow build, which loads the machine).
    bool up = false;
    for (int i = 0; i < 100 * testutil::slowdown() && !up; ++i) {
      up = testutil::run_shell(ask + "SOA fidonet.example").output.find("\tSOA\t") != std::string::npos;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << read_file(served + "/nsd.log");

    std::string batch;
    for (const std::string &query : queries) batch += query + "\n";
    write_file(dir_.file("queries"), batch);
    const auto answered = testutil::run_shell(ask + "-f " + shell_quoted(dir_.file("queries")));
    ASSERT_EQ(0, answered.status) << answered.output;
    std::set<std::string> got;
    std::istringstream in(answered.output);
    const std::regex record("(\\S+)\\s+\\d+\\s+IN\\s+(\\S+)\\s+(.*)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, record)) << line;
      got.insert(lowered(m[1]) + " " + m[2].str() + " " + lowered(m[3]));
    }
    // What is missing and what is more, rather than two sets of thousands.
    std::vector<std::string> missing, more;
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(),
                        std::back_inserter(more));
    EXPECT_EQ(std::vector<std::string>{}, missing);
    EXPECT_EQ(std::vector<std::string>{}, more);
    std::filesystem::remove_all(served);
  }
}

}  // namespace
