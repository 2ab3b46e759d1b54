// Tests of the DNS zone writer: the names it accepts, the name servers,
// the serial of a list's date, the records of each kind of system, and a
// hostile list that must never break the zone.
#include "norvel/dns_zone.h"

#include <gtest/gtest.h>
#include <ldns/ldns.h>

#include <string>
#include <vector>

#include "norvel/u_string.h"
#include "tests/nodelist_testing.h"

namespace {

// A record of `address` with system name `name` and flags `flags`.
node_record record_of(const char *address, const char *name, const char *flags) {
  node_record node{};
  nodelist_initnode(&node, nodelist_testing::address_of(address));
  strnxcpy(node.name, name, sizeof node.name);
  strnxcpy(node.flags, flags, sizeof node.flags);
  return node;
}

// The writer's result for `node`, its endpoints from its name and flags.
dnszone_writer::added add_to(dnszone_writer &writer, const node_record &node) {
  return writer.add(node.address, node_inet_fields(node.name, node.flags));
}

dnszone_config config_of(const char *domain, std::vector<dnszone_server> servers) {
  dnszone_config config;
  config.domain = domain;
  config.servers = std::move(servers);
  config.serial = 2024102500;
  return config;
}

// A writer into a string, and what it wrote.
struct zone_text {
  std::string text;
  dnszone_writer writer;

  explicit zone_text(const dnszone_config &config)
      : writer(config, [this](std::string_view piece) {
          text.append(piece);
          return true;
        }) {}
};

// The records that `nodes` give in the zone fidonet.example, without the
// apex's.
std::string records_of(const std::vector<node_record> &nodes, long *left_out = nullptr) {
  zone_text zone(config_of("fidonet.example", {{"ns.other.example", ""}}));
  for (const node_record &node : nodes) {
    EXPECT_NE(dnszone_writer::added::failed, add_to(zone.writer, node));
  }
  EXPECT_EQ(0, zone.writer.finish());
  if (left_out) *left_out = zone.writer.left_out();
  return zone.text;
}

TEST(DnsZoneTest, Names) {
  const std::string label63(63, 'a');
  const std::string long_name = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(253u, long_name.size());
  struct row {
    std::string text;
    bool valid;
  } const rows[] = {
      {"fidonet.example", true},   {"fidonet.example.", true}, {"fidonet", true},
      {"a-1.B2.example", true},    {label63 + ".example", true}, {long_name, true},
      {long_name + ".", true},     {"", false},                {".", false},
      {"a..b", false},             {".a", false},              {"-a.example", false},
      {"a-.example", false},       {"a_b.example", false},     {"a b.example", false},
      {"$INCLUDE", false},         {"a;b", false},             {"a\\.b", false},
      {"@", false},                {label63 + "a.example", false},
      {long_name + "b", false},    {"a.example..", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(r.valid, dnszone_isname(r.text));
  }
}

TEST(DnsZoneTest, NameServers) {
  struct row {
    const char *text;
    int result;
    const char *name;
    const char *address;
    const char *message;
  } const rows[] = {
      {"ns.example.org", 0, "ns.example.org", "", ""},
      {"ns.example.org.", 0, "ns.example.org", "", ""},
      {"ns1.fidonet.example=192.0.2.1", 0, "ns1.fidonet.example", "192.0.2.1", ""},
      {"ns1.fidonet.example=2001:db8::1", 0, "ns1.fidonet.example", "2001:db8::1", ""},
      {"ns1.fidonet.example=[2001:db8::1]", 0, "ns1.fidonet.example", "2001:db8::1", ""},
      {"ns_1.example", -1, "", "", "name server \"ns_1.example\" is no domain name\n"},
      {"=192.0.2.1", -1, "", "", "name server \"\" is no domain name\n"},
      {"ns.example=192.0.2", -1, "", "",
       "address \"192.0.2\" of name server \"ns.example\" is no IPv4 or IPv6 address\n"},
      {"ns.example=", -1, "", "",
       "address \"\" of name server \"ns.example\" is no IPv4 or IPv6 address\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    dnszone_server server;
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.result, dnszone_parseserver(r.text, &server));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(r.message)) << err;
    if (r.result == 0) {
      EXPECT_EQ("", err);
      EXPECT_EQ(r.name, server.name);
      EXPECT_EQ(r.address, server.address);
    }
  }
}

TEST(DnsZoneTest, ConfigurationChecks) {
  struct row {
    const char *what;
    dnszone_config config;
    const char *message;  // empty when the configuration is sound
  } const rows[] = {
      {"in and out", config_of("fidonet.example.", {{"ns1.fidonet.example", "192.0.2.1"}, {"ns.other.org", ""}}), ""},
      {"apex", config_of("fidonet.example", {{"FIDONET.example", "192.0.2.1"}}), ""},
      {"not a system", config_of("fidonet.example", {{"f1.n2.fidonet.example", "192.0.2.1"}}), ""},
      {"bad domain", config_of("fido_net.example", {{"ns.other.org", ""}}),
       "domain \"fido_net.example\" is no domain name"},
      {"long domain", config_of((std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                 std::string(63, 'c') + "." + std::string(22, 'd')).c_str(),
                                {{"ns.other.org", ""}}),
       "is too long"},
      {"no server", config_of("fidonet.example", {}), "at least one name server"},
      {"no glue", config_of("fidonet.example", {{"ns1.fidonet.example", ""}}),
       "name server \"ns1.fidonet.example\" is inside the zone and needs its address"},
      {"outside glue", config_of("fidonet.example", {{"ns.other.org", "192.0.2.1"}}),
       "name server \"ns.other.org\" is outside the zone"},
      {"system's name", config_of("fidonet.example", {{"f1.n2.Z3.fidonet.example", "192.0.2.1"}}),
       "has the name of a system of the zone"},
      {"point's name", config_of("fidonet.example", {{"p4.f1.n2.z3.fidonet.example", "192.0.2.1"}}),
       "has the name of a system of the zone"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    dnszone_config config = r.config;
    testing::internal::CaptureStderr();
    const int result = dnszone_check(&config);
    const std::string err = testing::internal::GetCapturedStderr();
    if (*r.message == '\0') {
      EXPECT_EQ(0, result);
      EXPECT_EQ("", err);
      EXPECT_EQ("fidonet.example", config.domain);
    } else {
      EXPECT_EQ(-1, result);
      EXPECT_NE(std::string::npos, err.find(r.message)) << err;
      EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    }
  }
  // The longest domain that leaves room for every system's names.
  dnszone_config longest = config_of((std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                      std::string(63, 'c') + "." + std::string(20, 'd')).c_str(),
                                     {{"ns.other.org", ""}});
  ASSERT_EQ(DNSZONE_DOMAIN_MAX, longest.domain.size());
  EXPECT_EQ(0, dnszone_check(&longest));
}

TEST(DnsZoneTest, SerialOfTheListsDate) {
  EXPECT_EQ(2024102500u, dnszone_dateserial(2024, 10, 25));
  struct row {
    const char *line;
    std::uint32_t serial;  // 0: none
  } const rows[] = {
      {";A FidoNet Nodelist for Friday, October 25, 2024 -- Day number 299 : 12345", 2024102500},
      {";A Zone Nodelist for Friday, January 16, 1998 -- Day number 016 : 58155", 1998011600},
      {";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 02616\r", 1997010300},
      {";A x for Monday, february 29, 2000", 2000022900},
      {";A x for Friday, February 29, 1900", 0},
      {";A x for Friday, April 31, 2024", 0},
      {";A x for Friday, October 0, 2024", 0},
      {";A x for Friday, Octember 25, 2024", 0},
      {";A x for Friday, October 25, 24", 0},
      {";A x for Friday, October 25, 20245", 0},
      {";A x for Friday, October 25 2024", 0},
      {";A x for Friday, October +5, 2024", 0},
      {";A no date at all", 0},
      {"", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    const auto serial = dnszone_headerserial(r.line);
    EXPECT_EQ(r.serial, serial.value_or(0));
  }
}

TEST(DnsZoneTest, ApexRecords) {
  zone_text zone(config_of("fidonet.example",
                           {{"ns1.fidonet.example", "192.0.2.1"}, {"ns.other.example", ""},
                            {"ns2.fidonet.example", "2001:db8::53"}}));
  ASSERT_EQ(0, zone.writer.begin());
  ASSERT_EQ(0, zone.writer.finish());
  EXPECT_EQ(
      "fidonet.example.\t3600\tIN\tSOA\tns1.fidonet.example. hostmaster.fidonet.example. "
      "2024102500 14400 3600 1209600 3600\n"
      "fidonet.example.\t3600\tIN\tNS\tns1.fidonet.example.\n"
      "fidonet.example.\t3600\tIN\tNS\tns.other.example.\n"
      "fidonet.example.\t3600\tIN\tNS\tns2.fidonet.example.\n"
      "ns1.fidonet.example.\t3600\tIN\tA\t192.0.2.1\n"
      "ns2.fidonet.example.\t3600\tIN\tAAAA\t2001:db8::53\n",
      zone.text);
}

TEST(DnsZoneTest, RecordsOfEachKindOfSystem) {
  struct row {
    const char *what;
    node_record node;
    const char *records;
  } const rows[] = {
      {"a name: CNAME, the SRV records at the name",
       record_of("2:5020/545", "Station", "CM,INA:bbs.example.net,IBN,ITN:2323"),
       "f545.n5020.z2.fidonet.example.\t3600\tIN\tCNAME\tbbs.example.net.\n"
       "_binkp._tcp.f545.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 bbs.example.net.\n"
       "_telnet._tcp.f545.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 2323 bbs.example.net.\n"},
      {"addresses: one A or AAAA each, the SRV records at the system's name",
       record_of("2:5020/546", "Station",
                 "IBN:192.0.2.7,IFC:[2001:DB8:0::7],IVM:192.0.2.7:3142,IFT:[2001:db8::7]:2121"),
       "f546.n5020.z2.fidonet.example.\t3600\tIN\tA\t192.0.2.7\n"
       "f546.n5020.z2.fidonet.example.\t3600\tIN\tAAAA\t2001:db8::7\n"
       "_binkp._tcp.f546.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 "
       "f546.n5020.z2.fidonet.example.\n"
       "_ifcico._tcp.f546.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 60179 "
       "f546.n5020.z2.fidonet.example.\n"
       "_vmodem._tcp.f546.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 3142 "
       "f546.n5020.z2.fidonet.example.\n"
       "_ftp._tcp.f546.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 2121 "
       "f546.n5020.z2.fidonet.example.\n"},
      {"an address first, then a name",
       record_of("1:1/0", "Host", "IBN:192.0.2.9,ITN:telnet.example.org"),
       "f0.n1.z1.fidonet.example.\t3600\tIN\tA\t192.0.2.9\n"
       "_binkp._tcp.f0.n1.z1.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 "
       "f0.n1.z1.fidonet.example.\n"
       "_telnet._tcp.f0.n1.z1.fidonet.example.\t3600\tIN\tSRV\t0 0 23 telnet.example.org.\n"},
      {"a name first: an address after it has no SRV record behind the CNAME",
       record_of("2:5020/547", "Station", "IBN:bbs.example.net,ITN:192.0.2.8"),
       "f547.n5020.z2.fidonet.example.\t3600\tIN\tCNAME\tbbs.example.net.\n"
       "_binkp._tcp.f547.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 bbs.example.net.\n"},
      {"two addresses on one port: one SRV record",
       record_of("2:5020/548", "Station", "IBN:192.0.2.1,IBN:192.0.2.2"),
       "f548.n5020.z2.fidonet.example.\t3600\tIN\tA\t192.0.2.1\n"
       "f548.n5020.z2.fidonet.example.\t3600\tIN\tA\t192.0.2.2\n"
       "_binkp._tcp.f548.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 "
       "f548.n5020.z2.fidonet.example.\n"},
      {"a point", record_of("2:5020/545.1", "Point", "IBN:pt.example.net"),
       "p1.f545.n5020.z2.fidonet.example.\t3600\tIN\tCNAME\tpt.example.net.\n"
       "_binkp._tcp.p1.f545.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 "
       "pt.example.net.\n"},
      {"the system name as the host", record_of("2:5020/549", "bbsdev.net", "CM,IBN"),
       "f549.n5020.z2.fidonet.example.\t3600\tIN\tCNAME\tbbsdev.net.\n"
       "_binkp._tcp.f549.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 bbsdev.net.\n"},
      {"no endpoint", record_of("2:5020/550", "Station", "CM,XA,V34,IBN"), ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    long left_out = -1;
    EXPECT_EQ(r.records, records_of({r.node}, &left_out));
    EXPECT_EQ(0, left_out);
  }
}

TEST(DnsZoneTest, AddSaysWhatItDid) {
  zone_text zone(config_of("fidonet.example", {{"ns.other.example", ""}}));
  EXPECT_EQ(dnszone_writer::added::records,
            add_to(zone.writer, record_of("2:5020/1", "Station", "IBN:bbs.example.net")));
  EXPECT_EQ(dnszone_writer::added::no_endpoint,
            add_to(zone.writer, record_of("2:5020/2", "Station", "CM")));
  EXPECT_EQ(dnszone_writer::added::left_out,
            add_to(zone.writer, record_of("2:5020/3", "Station", "IBN:f1.n1.z1.fidonet.example")));
  EXPECT_EQ(1, zone.writer.left_out());

  // Once the sink fails, nothing more goes to it.
  int calls = 0;
  dnszone_writer failing(config_of("fidonet.example", {{"ns.other.example", ""}}),
                         [&calls](std::string_view) {
                           ++calls;
                           return false;
                         });
  EXPECT_EQ(0, failing.begin());  // buffered, not yet handed over
  const node_record node = record_of("2:5020/1", "Station", "IBN:bbs.example.net");
  dnszone_writer::added last = dnszone_writer::added::records;
  for (int i = 0; i < 2000 && last == dnszone_writer::added::records; ++i) last = add_to(failing, node);
  EXPECT_EQ(dnszone_writer::added::failed, last);
  EXPECT_EQ(-1, failing.finish());
  EXPECT_EQ(1, calls);
}

// Bytes that the master-file format treats specially, in names and flags,
// a $INCLUDE in a host, hosts inside the zone and overlong labels: the
// systems whose hosts cannot be written are left out, nothing else.
TEST(DnsZoneTest, HostileSystems) {
  const std::string label64(64, 'x');
  const std::vector<node_record> hostile = {
      record_of("2:1/1", "$INCLUDE /etc/passwd", "IBN"),
      record_of("2:1/2", "a;b.example", "IBN:$INCLUDE,ITN:$INCLUDE.example,IBN:@,IBN:a\\.b.ex"),
      record_of("2:1/3", "x (y) \"z\"", "IBN:a b.example,IBN:a;b.example,IBN:(a).example"),
      record_of("2:1/4", "Station", ("IBN:" + label64 + ".example").c_str()),
      record_of("2:1/5", "Station", ("INA:" + label64 + ".example,IBN").c_str()),
      record_of("2:1/6", "Station", "IBN:f1.n1.z2.fidonet.example"),
      record_of("2:1/7", "Station", "IBN:ok.example,ITN:FIDONET.example"),
      record_of("2:1/8", "Station", "IBN:192.0.2.1,ITN:" "x.fidonet.example"),
      record_of("2:1/9", "Station", "IBN:[::ffff:1.2.3.4.5],ITN:\"q\".example,IBN:[1::2::3]"),
      record_of("2:1/10", "Sta;tion", "IBN:good.example,U,$x,;y,(z),\\w"),
  };
  long left_out = 0;
  const std::string text = records_of(hostile, &left_out);
  // 1/4 and 1/5 (a label of 64 bytes) and 1/6 to 1/8 (hosts inside the
  // zone) are left out; the others give no endpoint.
  EXPECT_EQ(5, left_out);
  EXPECT_EQ(
      "f10.n1.z2.fidonet.example.\t3600\tIN\tCNAME\tgood.example.\n"
      "_binkp._tcp.f10.n1.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 good.example.\n",
      text);
}

// A line's whole flags field may hold a host longer than any name: it is
// left out, and one of 253 characters, the most a name holds, is written.
TEST(DnsZoneTest, LongestHosts) {
  const std::string label(63, 'h');
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'e');
  ASSERT_EQ(253u, longest.size());
  zone_text zone(config_of("fidonet.example", {{"ns.other.example", ""}}));
  const ftn_addr address = nodelist_testing::address_of("2:5020/1");
  EXPECT_EQ(dnszone_writer::added::left_out,
            zone.writer.add(address, node_inet_fields("Station", "CM,IBN:" + longest + "e")));
  EXPECT_EQ(dnszone_writer::added::records,
            zone.writer.add(address, node_inet_fields("Station", "CM,IBN:" + longest)));
  EXPECT_EQ(0, zone.writer.finish());
  EXPECT_EQ(1, zone.writer.left_out());
  EXPECT_EQ("f1.n5020.z2.fidonet.example.\t3600\tIN\tCNAME\t" + longest + ".\n" +
                "_binkp._tcp.f1.n5020.z2.fidonet.example.\t3600\tIN\tSRV\t0 0 24554 " + longest +
                ".\n",
            zone.text);
}

// An IPv4 address with a leading zero, which some resolvers read as
// octal, never reaches the zone as written.
TEST(DnsZoneTest, LeadingZeroAddress) {
  const std::string text = records_of({record_of("2:1/1", "Station", "IBN:010.0.2.1")});
  EXPECT_EQ(std::string::npos, text.find("010.")) << text;
}

// Every record the writer prints is one that ldns reads back as it was
// built: the text is valid master-file syntax.
TEST(DnsZoneTest, TextReadsBack) {
  const std::string text =
      records_of({record_of("2:5020/545", "Station", "INA:bbs.example.net,IBN,ITN:2323,IFC"),
                  record_of("2:5020/546", "Station", "IBN:192.0.2.7,IFC:[2001:db8::7]"),
                  record_of("2:5020/546.3", "Station", "IVM:[2001:db8::8]:3142,IFT")});
  std::size_t records = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(std::string::npos, end);
    const std::string line = text.substr(start, end - start);
    ldns_rr *rr = nullptr;
    ASSERT_EQ(LDNS_STATUS_OK, ldns_rr_new_frm_str(&rr, line.c_str(), 0, nullptr, nullptr)) << line;
    char *again = ldns_rr2str(rr);
    EXPECT_EQ(line + "\n", again);
    free(again);
    ldns_rr_free(rr);
    ++records;
    start = end + 1;
  }
  EXPECT_EQ(10u, records);
}

}  // namespace
