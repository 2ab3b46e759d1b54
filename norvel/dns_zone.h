// The nodelist as a DNS zone: an RFC 1035 master file in which every system
// that can be reached over the internet has its FTN address as a host name,
// so that ordinary DNS servers, their secondaries and caches answer for the
// nodelist.
//
// An address is written as a name under the zone's domain:
//
//   2:5020/545     f545.n5020.z2.DOMAIN.
//   2:5020/545.1   p1.f545.n5020.z2.DOMAIN.
//   2:5020/0       f0.n5020.z2.DOMAIN.      (a Host or Zone line is node 0)
//
// and each system with at least one endpoint (node_inet.h, in its order)
// gets at that name:
//
//   - a CNAME to its first endpoint's host, when that is a domain name;
//   - otherwise an A or AAAA record for each distinct address among its
//     endpoints, in their order;
//   - for each endpoint, an SRV record "0 0 PORT TARGET" at "_binkp._tcp.",
//     "_ifcico._tcp.", "_telnet._tcp.", "_vmodem._tcp." or "_ftp._tcp."
//     before its name: TARGET is the endpoint's host when that is a name,
//     else the system's own name.  An endpoint at an address of a system
//     whose name is a CNAME gets no SRV record, since its target would lead
//     to the CNAME's host instead; an SRV record equal to one already
//     written is not written again.
//
// The zone begins with its SOA record and its NS records at the apex, and
// the A or AAAA record of each name server inside the zone.
//
// Nothing from a nodelist can break the zone: a host is written only when it
// is valid by the endpoint rules, no label of a name is longer than 63 bytes
// and no name longer than 253, and a host inside the zone's own domain is
// never a target (it could make a loop or collide with a system's name).  A
// system with any host that fails these checks is left out whole and
// counted.  Every name and address that a list gives is built in wire form
// and printed by ldns (NLnet Labs), which writes it as the master-file
// format requires, so that no byte the format treats specially (blanks,
// ';', '(', ')', '"', '\', '$', '@') reaches the file from a list; the
// apex's records are whole ldns records.  Only the labels of the systems'
// own names ("f545", letters and digits made from numbers) and the
// records' layout (tabs, TTL, class, type) are written here, in ldns's
// own form, so that a record costs no formatting of the text it shares
// with the system's others.
#ifndef NORVEL_DNS_ZONE_H
#define NORVEL_DNS_ZONE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvel/node_inet.h"
#include "norvel/u_ftn.h"

// The TTL of every record when none is given: an hour.
inline constexpr std::uint32_t DNSZONE_DEFAULT_TTL = 3600;
// The largest TTL (RFC 2181: 2^31 - 1 seconds).
inline constexpr std::uint32_t DNSZONE_TTL_MAX = 2147483647;
// The longest name of a system's records below the domain,
// "_ifcico._tcp.p32767.f32767.n32767.z32767.", and with it the longest
// domain that leaves every such name within 253 characters.
inline constexpr std::size_t DNSZONE_OWNER_MAX = 41;
inline constexpr std::size_t DNSZONE_DOMAIN_MAX = 253 - DNSZONE_OWNER_MAX;

// A name server of the zone: its name, and its address (IPv4, or IPv6
// without brackets) when it lies inside the zone, else empty.
struct dnszone_server {
  std::string name;
  std::string address;
};

// What the zone is: its domain (without a final dot), its name servers (at
// least one; the first is the SOA's primary), the TTL of its records and
// the serial of its SOA.
struct dnszone_config {
  std::string domain;
  std::vector<dnszone_server> servers;
  std::uint32_t ttl = DNSZONE_DEFAULT_TTL;
  std::uint32_t serial = 0;
};

// True when `text` is a domain name the zone may hold: labels of 1 to 63
// ASCII letters, digits and hyphens, none beginning or ending with a
// hyphen, at most 253 characters in all; a final dot is allowed.
[[nodiscard]] bool dnszone_isname(std::string_view text);

// Reads "NAME" or "NAME=ADDRESS" (the address IPv4, or IPv6 bare or in
// brackets) into `server`, the name without a final dot.  Returns 0, or -1
// after "name server \"%s\" is no domain name" or "address \"%s\" of name
// server \"%s\" is no IPv4 or IPv6 address".
[[nodiscard]] int dnszone_parseserver(std::string_view text, dnszone_server *server);

// Checks `config` as a whole: the domain a name (a final dot is removed)
// of at most DNSZONE_DOMAIN_MAX characters, at least one name server, an
// address for each inside the zone and none for those outside, no server
// at the name of a system, the TTL at most DNSZONE_TTL_MAX.  Returns 0, or
// -1 after one message that says what is wrong.
[[nodiscard]] int dnszone_check(dnszone_config *config);

// The serial of a list's date: YYYYMMDD00.
[[nodiscard]] std::uint32_t dnszone_dateserial(int year, int month, int day);

// The date that a weekly list's first line names, as in ";A FidoNet
// Nodelist for Friday, October 25, 2024 -- Day number 299 : 12345": the
// month's English name, the day and the four-digit year after the first
// comma.  Its serial (dnszone_dateserial()), or nothing when the line
// names no valid date.
[[nodiscard]] std::optional<std::uint32_t> dnszone_headerserial(std::string_view line);

// Writes a zone to `sink`, which takes the text piece by piece and returns
// false when it could not write it; the writer then writes nothing more,
// and its caller reports the failure.  The text
// goes out in large pieces, so that writing costs few system calls.
class dnszone_writer {
 public:
  using sink = std::function<bool(std::string_view text)>;

  // What add() did with a system.
  enum class added {
    records,      // its records were written
    no_endpoint,  // it has no endpoint, and no records
    left_out,     // a host of it cannot be written in the zone; counted
    failed,       // the sink failed
  };

  // A writer of the zone `config`, which dnszone_check() accepted.
  dnszone_writer(const dnszone_config &config, sink out);
  ~dnszone_writer();
  dnszone_writer(const dnszone_writer &) = delete;
  dnszone_writer &operator=(const dnszone_writer &) = delete;

  // Writes the SOA, the NS records and the name servers' addresses; once,
  // before any system.  Returns 0, or -1 when the sink failed.
  [[nodiscard]] int begin();

  // Writes the records of the system at `address` with `endpoints`
  // (node_inet.h).
  [[nodiscard]] added add(const ftn_addr &address, const node_endpoints &endpoints);

  // Hands what is still buffered to the sink.  Returns 0, or -1 when the
  // sink failed, now or before.
  [[nodiscard]] int finish();

  // The systems left out so far.
  [[nodiscard]] long left_out() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

#endif  // NORVEL_DNS_ZONE_H
