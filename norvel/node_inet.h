// How to reach a system over the internet: the endpoints that the flags of
// its nodelist line give.
//
// A protocol flag names the protocol, and may name a host and a port:
//
//   IBN  binkp   24554        IBN            the default host, port 24554
//   IFC  ifcico  60179        IBN:24555      the default host, port 24555
//   ITN  telnet  23           IBN:host       that host, port 24554
//   IVM  vmodem  3141         IBN:host:24555 that host, port 24555
//   IFT  ftp     21
//
// Flag names are upper case, as written.  A value of digits only is a port.
// A host is a domain name (labels of ASCII letters, digits and hyphens,
// none beginning or ending with a hyphen, at least two labels, the last
// beginning with a letter), an IPv4 address in dotted decimal, or an IPv6
// address in brackets ("[2001:db8::7]").  A port is 1 to 65535.
//
// A flag without a host takes the default host: that of the first INA flag
// whose value begins with a valid host ("INA:host", anything after a
// further colon ignored), else the system name, when it is a valid host
// (an older custom), else the flag gives no endpoint.  A flag whose host or
// port is not valid gives none either.
#ifndef NORVEL_NODE_INET_H
#define NORVEL_NODE_INET_H

#include <array>
#include <cstddef>
#include <string_view>

#include "norvel/nodelist_node.h"

// One way to reach a system: the protocol's name ("binkp", "ifcico",
// "telnet", "vmodem" or "ftp"), the host and the port.  An IPv6 host is
// the address without its brackets.  The host is a view into the record
// it came from.
struct node_endpoint {
  const char *protocol;
  std::string_view host;
  int port;
};

// The most endpoints one flags field can give: each takes at least three
// characters and a comma.
inline constexpr std::size_t NODE_ENDPOINTS_MAX = NODE_FLAGS_SIZE / 4 + 1;

// A system's endpoints, in the order of its flags, each listed once (hosts
// compared ignoring case).  Views into the record: valid while it lives
// unchanged.
struct node_endpoints {
  std::array<node_endpoint, NODE_ENDPOINTS_MAX> items;
  std::size_t count = 0;

  [[nodiscard]] const node_endpoint *begin() const { return items.data(); }
  [[nodiscard]] const node_endpoint *end() const { return items.data() + count; }
};

// The endpoints of `node`, from its flags and its system name.
[[nodiscard]] node_endpoints node_inet_endpoints(const node_record &node);

// True when `text` is a valid host as the flags write it: a domain name,
// an IPv4 address, or an IPv6 address in brackets.
[[nodiscard]] bool node_inet_ishost(std::string_view text);

#endif  // NORVEL_NODE_INET_H
