// Tests of the internet endpoints that a node record's flags give.
#include "norvel/node_inet.h"

#include <gtest/gtest.h>

#include <string>

#include "norvel/u_string.h"
#include "tests/nodelist_testing.h"

namespace {

// A record with system name `name` and flags `flags`.
node_record record_of(const char *name, const char *flags) {
  node_record node{};
  nodelist_initnode(&node, nodelist_testing::address_of("2:5020/1"));
  strnxcpy(node.name, name, sizeof node.name);
  strnxcpy(node.flags, flags, sizeof node.flags);
  return node;
}

// The endpoints as "protocol host port" items, separated by "; ".
std::string text_of(const node_endpoints &endpoints) {
  std::string text;
  for (const node_endpoint &e : endpoints) {
    if (!text.empty()) text += "; ";
    text += std::string(e.protocol) + " " + std::string(e.host) + " " + std::to_string(e.port);
  }
  return text;
}

// The endpoints that the record gives.
std::string endpoints_text(const node_record &node) { return text_of(node_inet_endpoints(node)); }

TEST(NodeInetTest, FlagForms) {
  struct row {
    const char *name;
    std::string flags;
    const char *endpoints;
  } const rows[] = {
      // Each protocol with its default port, on the INA host.
      {"Station", "CM,INA:n5020.ru,IBN,IFC,ITN,IVM,IFT",
       "binkp n5020.ru 24554; ifcico n5020.ru 60179; telnet n5020.ru 23; vmodem n5020.ru 3141; "
       "ftp n5020.ru 21"},
      // The four forms of a flag.
      {"Station", "INA:n5020.ru,IBN:24555", "binkp n5020.ru 24555"},
      {"Station", "IBN:bbs.example.org", "binkp bbs.example.org 24554"},
      {"Station", "IBN:bbs.example.org:2030", "binkp bbs.example.org 2030"},
      {"Station", "INA:n5020.ru,ITN:other.example.org", "telnet other.example.org 23"},
      // Hosts of each kind.
      {"Station", "IBN:192.0.2.17", "binkp 192.0.2.17 24554"},
      {"Station", "IBN:192.0.2.17:2030", "binkp 192.0.2.17 2030"},
      {"Station", "IBN:[2001:db8::7]", "binkp 2001:db8::7 24554"},
      {"Station", "IBN:[2001:db8::7]:2030", "binkp 2001:db8::7 2030"},
      {"Station", "INA:[2001:db8::7],IBN", "binkp 2001:db8::7 24554"},
      {"Station", "IBN:a-1.b2.example", "binkp a-1.b2.example 24554"},
      // The default host: the first INA flag with a valid host, what
      // follows a further colon ignored, else the system name.
      {"Station", "INA:bad_host,INA:good.example:junk,INA:third.example,IBN",
       "binkp good.example 24554"},
      {"bbsdev.net", "CM,IBN,ITN:60177", "binkp bbsdev.net 24554; telnet bbsdev.net 60177"},
      {"bbsdev.net", "INA:n5020.ru,IBN", "binkp n5020.ru 24554"},
      // A bracketed IPv6 system name is a host written bare, as an INA's.
      {"[::1]", "ITN,ITN:[::1]", "telnet ::1 23"},
      {"[2001:db8::7]", "IBN:2030", "binkp 2001:db8::7 2030"},
      {"Station", "IBN", ""},
      {"Station", "IBN:24555", ""},
      {"Station", "INA:,IBN", ""},
      {"My Station", "IBN", ""},
      // Ports: 1 to 65535.
      {"Station", "INA:n5020.ru,IBN:1,ITN:65535", "binkp n5020.ru 1; telnet n5020.ru 65535"},
      {"Station", "INA:n5020.ru,IBN:0,ITN:65536,IFC:99999999999999999999", ""},
      {"Station", "IBN:host.example:0,IBN:host.example:65536,IBN:host.example:", ""},
      {"Station", "IBN:host.example:24x,IBN:host.example:1:2", ""},
      // Hosts that are not valid.
      {"Station", "IBN:localhost,IBN:-a.example,IBN:a-.example,IBN:a..example,IBN:a.example.",
       ""},
      {"Station", "IBN:a.1example,IBN:a_b.example,IBN:.example,IBN:", ""},
      {"Station", "IBN:256.0.0.1,IBN:1.2.3,IBN:1.2.3.4.5,IBN:1.2.3.0004", ""},
      // A leading zero, which many resolvers read as octal.
      {"Station", "IBN:010.0.0.1,IBN:10.0.0.01,IBN:1.00.2.3,INA:192.0.2.07,ITN", ""},
      {"010.0.0.1", "IBN", ""},
      {"Station", "IBN:[2001:db8::7,IBN:[n5020.ru],IBN:[],IBN:[2001:db8::7]x", ""},
      {"Station", "IBN:2001:db8::7", ""},
      {"Station", "IBN:[::1]x24555", ""},
      {"Station", "IBN:[" + std::string(80, '1') + "]", ""},
      // A bare INA, or one with a host followed by junk, gives no default
      // host: the system name (when it is a host) stands in.
      {"Station", "INA,IBN", ""},
      {"bbsdev.net", "INA,IBN", "binkp bbsdev.net 24554"},
      {"bbsdev.net", "INA:[2001:db8::1]junk,IBN", "binkp bbsdev.net 24554"},
      {"Station", "INA:[2001:db8::1]junk,IBN", ""},
      // Flag names are upper case and whole.
      {"Station", "INA:n5020.ru,ibn,Ibn:x.example,IBNX,IBN2,XIBN,IBNX:x.example,IBNXx.example", ""},
      {"Station", "ina:n5020.ru,IBN", ""},
      // The same endpoint twice is listed once; the host's case does not
      // make it another.
      {"Station", "INA:n5020.ru,IBN,IBN:n5020.ru,IBN:N5020.RU:24554,IBN:24554,ITN",
       "binkp n5020.ru 24554; telnet n5020.ru 23"},
      {"Station", "INA:n5020.ru,IBN,IBN:24555,IBN", "binkp n5020.ru 24554; binkp n5020.ru 24555"},
      // Endpoints that differ in host, protocol or a host's last labels
      // stay distinct.
      {"Station", "IBN:a.example.org,IBN:b.example.org",
       "binkp a.example.org 24554; binkp b.example.org 24554"},
      {"Station", "IBN:h.example:2000,ITN:h.example:2000",
       "binkp h.example 2000; telnet h.example 2000"},
      {"Station", "IBN:a.example.org,IBN:a.example.org.uk",
       "binkp a.example.org 24554; binkp a.example.org.uk 24554"},
      // In the order of the flags, whatever order the INA flag comes in.
      {"Station", "ITN,IBN:x.example,INA:n5020.ru",
       "telnet n5020.ru 23; binkp x.example 24554"},
      {"Station", "", ""},
      {"Station", "CM,XA,V34", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.name) + " / " + r.flags);
    EXPECT_EQ(r.endpoints, endpoints_text(record_of(r.name, r.flags.c_str())));
  }
}

// A flags field full of protocol flags gives every distinct endpoint.
TEST(NodeInetTest, AFullFlagsField) {
  std::string flags = "INA:a.example";
  std::string expected;
  for (int port = 1; flags.size() + 7 < NODE_FLAGS_SIZE; ++port) {
    flags += ",IBN:" + std::to_string(port);
    if (!expected.empty()) expected += "; ";
    expected += "binkp a.example " + std::to_string(port);
  }
  EXPECT_EQ(expected, endpoints_text(record_of("Station", flags.c_str())));
  // The whole field of a line as long as a lookup reads gives them all.
  while (flags.size() + 7 < 511) {
    const std::string port = std::to_string(expected.size());
    flags += ",IBN:" + port;
    expected += "; binkp a.example " + port;
  }
  EXPECT_EQ(expected, text_of(node_inet_fields("Station", flags)));
}

// The record keeps 48 bytes of the name and 120 of the flags: where the
// copy may be cut, it gives no endpoint, and the line's whole fields give
// what the line says.
TEST(NodeInetTest, CutCopiesAndWholeFields) {
  // Flags that fill the record's 120 bytes with `item` at their end,
  // after the default host a.example and filler; `rest` follows the cut.
  const auto cut_in = [](const std::string &item, const std::string &rest) {
    const std::string head = "INA:a.example,";
    return head + std::string(NODE_FLAGS_SIZE - 1 - head.size() - item.size() - 1, 'X') + "," +
           item + rest;
  };
  const std::string long_host = std::string(36, 'b') + ".example.com";  // 48 bytes
  struct row {
    std::string name;
    std::string flags;
    std::string from_record;
    std::string from_fields;
  } const rows[] = {
      // A port cut to 2455, a host cut to another host, a port cut off
      // (which would leave the default port).
      {"Station", cut_in("IBN:bbs.example.com:2455", "4"), "", "binkp bbs.example.com 24554"},
      {"Station", cut_in("IBN:bbs.example.com", "munity"), "",
       "binkp bbs.example.community 24554"},
      {"Station", cut_in("IBN", ":19"), "", "binkp a.example 19"},
      // The INA that gives the default host, cut.
      {"Station", "IBN," + std::string(NODE_FLAGS_SIZE - 1 - 4 - 1 - 19, 'X') +
                      ",INA:bbs.example.com.au", "",
       "binkp bbs.example.com.au 24554"},
      // A field of exactly 120 bytes may be cut: its last item gives
      // nothing from the record.
      {"Station", cut_in("IBN:bbs.example.com:2455", ""), "", "binkp bbs.example.com 2455"},
      {"Station", "IBN:b.example," + cut_in("XX", ""), "binkp b.example 24554",
       "binkp b.example 24554"},
      // A system name of 48 bytes may be cut; one of 47 is whole.
      {long_host + ".au", "IBN", "", "binkp " + long_host + ".au 24554"},
      {long_host, "IBN", "", "binkp " + long_host + " 24554"},
      {long_host.substr(1), "IBN", "binkp " + long_host.substr(1) + " 24554",
       "binkp " + long_host.substr(1) + " 24554"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name + " / " + r.flags);
    EXPECT_EQ(r.from_record, endpoints_text(record_of(r.name.c_str(), r.flags.c_str())));
    EXPECT_EQ(r.from_fields, text_of(node_inet_fields(r.name, r.flags)));
  }
}

TEST(NodeInetTest, Hosts) {
  struct row {
    std::string text;
    bool host;
  } const rows[] = {
      {"n5020.ru", true},      {"a.b", true},         {"xn--p1ai.example", true},
      {"zeta.example.org", true}, {"1.2.3.", false},  {"1..2.3", false},
      {"[2001:db8::1]junk", false},
      {"[" + std::string(80, '1') + "]", false},
      {"0.0.0.0", true},       {"255.255.255.255", true}, {"[::1]", true},
      {"[::ffff:192.0.2.1]", true},
      {"", false},             {"ru", false},         {"a.1b", false},
      {"a.b-", false},         {"a b.example", false}, {"a.example:1", false},
      {"::1", false},          {"[::1", false},       {"[1.2.3.4]", false},
      {"1.2.3.256", false},    {"1.2.3.-1", false},   {"a\xc3\xa9.example", false},
      {"010.0.0.1", false},    {"1.2.3.00", false},   {"10.0.0.0", true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(r.host, node_inet_ishost(r.text));
  }
}

}  // namespace
