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
// beginning with a letter), an IPv4 address in dotted decimal (each part
// 0 to 255 without a leading zero, which many resolvers read as octal), or
// an IPv6 address in brackets ("[2001:db8::7]").  A port is 1 to 65535.
//
// A flag without a host takes the default host: that of the first INA flag
// whose value begins with a valid host ("INA:host", anything after a
// further colon ignored), else the system name, when it is a valid host
// (an older custom), else the flag gives no endpoint.  A flag whose host or
// port is not valid gives none either.
//
// The endpoints come from the line's whole fields wherever the line is at
// hand (node_inet_fields()).  A node record keeps only the first 48 bytes
// of the name and 120 of the flags: from a record, a text that the cut may
// have reached gives no endpoint (node_inet_endpoints()).
#ifndef NORVEL_NODE_INET_H
#define NORVEL_NODE_INET_H

#include <array>
#include <cstddef>
#include <string_view>

#include "norvel/nodelist_node.h"

// One way to reach a system: the protocol's name ("binkp", "ifcico",
// "telnet", "vmodem" or "ftp"), the host and the port.  An IPv6 host is
// the address without its brackets.  The host is a view into the fields
// or the record it came from.
struct node_endpoint {
  const char *protocol;
  std::string_view host;
  int port;
};

// The most endpoints the flags field of a line of 512 bytes can give: each
// takes at least three characters and a comma.  A longer field gives its
// first NODE_ENDPOINTS_MAX.
inline constexpr std::size_t NODE_ENDPOINTS_MAX = 512 / 4 + 1;
static_assert(NODE_ENDPOINTS_MAX > NODE_FLAGS_SIZE / 4);

// A system's endpoints, in the order of its flags, each listed once (hosts
// compared ignoring case).  Views into the texts they came from: valid
// while those live unchanged.
struct node_endpoints {
  // Left unconstructed until found, each written whole before it counts:
  // most systems have a few endpoints, and the room is made for a line's
  // whole flags field, every system of a list in turn.
  node_endpoints() {}
  union {
    node_endpoint items[NODE_ENDPOINTS_MAX];
  };
  std::size_t count = 0;

  [[nodiscard]] const node_endpoint *begin() const { return items; }
  [[nodiscard]] const node_endpoint *end() const { return items + count; }
};

// The endpoints of a system from the fields of its line, whole: `name` the
// system name and `flags` the flags field, as the line writes them.
[[nodiscard]] node_endpoints node_inet_fields(std::string_view name, std::string_view flags);

// The endpoints of `node`, from the record's copies of its system name and
// flags: a name of 48 bytes may be cut, so it is no default host, and the
// last flag of 120 bytes of flags may be cut, so it gives no endpoint.
[[nodiscard]] node_endpoints node_inet_endpoints(const node_record &node);

// True when a flag named `name` (nodelist_flagname()) is a protocol flag,
// the only flags that give endpoints: a flags field without one gives
// none.
[[nodiscard]] bool node_inet_isprotocol(std::string_view name);

// The items of a flags field that its end may have cut (the field filled
// a copy or the line filled a buffer): all but its last, without the comma
// before it.
[[nodiscard]] std::string_view node_inet_wholeflags(std::string_view flags);

// True when `text` is a valid host as the flags write it: a domain name,
// an IPv4 address, or an IPv6 address in brackets.
[[nodiscard]] bool node_inet_ishost(std::string_view text);

#endif  // NORVEL_NODE_INET_H
