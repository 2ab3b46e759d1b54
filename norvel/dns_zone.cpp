// The nodelist as a DNS zone: names checked and built in wire form here,
// records built and printed by ldns.
#include "norvel/dns_zone.h"

#include <arpa/inet.h>
#include <ldns/ldns.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "norvel/logger.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/dns_zone"

namespace {

constexpr std::size_t kLabelMax = 63;
constexpr std::size_t kNameMax = 253;
// The text is handed to the sink in pieces of about this size.
constexpr std::size_t kFlushSize = 64 * 1024;

// The SOA's timers: refresh, retry and expire; its minimum is the TTL.
constexpr std::uint32_t kRefresh = 14400;
constexpr std::uint32_t kRetry = 3600;
constexpr std::uint32_t kExpire = 1209600;

// The name before a system's name at which each protocol's SRV records
// stand, in wire form, by the endpoint's protocol name.
struct srv_prefix {
  std::string_view protocol;
  std::string_view wire;
};
constexpr std::array<srv_prefix, 5> kSrvPrefixes = {{
    {"binkp", std::string_view("\6_binkp\4_tcp", 12)},
    {"ifcico", std::string_view("\7_ifcico\4_tcp", 13)},
    {"telnet", std::string_view("\7_telnet\4_tcp", 13)},
    {"vmodem", std::string_view("\7_vmodem\4_tcp", 13)},
    {"ftp", std::string_view("\4_ftp\4_tcp", 10)},
}};

constexpr bool prefixes_fit() {
  for (const srv_prefix &row : kSrvPrefixes) {
    // The label lengths agree with the text, and the longest prefix with
    // the room kept for it below the domain.
    if (static_cast<std::size_t>(row.wire[0]) != row.protocol.size() + 1) return false;
    if (row.wire.size() + 28 > DNSZONE_OWNER_MAX) return false;
  }
  return true;
}
static_assert(prefixes_fit());

constexpr bool is_ldh(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// `text` without one final dot.
std::string_view without_dot(std::string_view text) {
  return !text.empty() && text.back() == '.' ? text.substr(0, text.size() - 1) : text;
}

// True when `name` (no final dot) is `domain` or lies below it.
bool inside(std::string_view name, std::string_view domain) {
  if (same_text(name, domain)) return true;
  return name.size() > domain.size() && name[name.size() - domain.size() - 1] == '.' &&
         same_text(name.substr(name.size() - domain.size()), domain);
}

// Appends the wire form of `name`, a name that dnszone_isname() accepts
// and without a final dot, without the root label.
void append_wire(std::string *wire, std::string_view name) {
  for (std::size_t start = 0; start < name.size();) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    wire->push_back(static_cast<char>(dot - start));
    wire->append(name.data() + start, dot - start);
    start = dot + 1;
  }
}

// An address in binary: 4 or 16 bytes.
struct binary_address {
  std::array<unsigned char, 16> bytes{};
  std::size_t size = 0;

  bool operator==(const binary_address &other) const {
    return size == other.size && bytes == other.bytes;
  }
};

// The address `text` (IPv4, or IPv6 without brackets), or nothing.
std::optional<binary_address> parse_address(std::string_view text) {
  char copy[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof copy) return std::nullopt;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  binary_address address;
  const bool six = text.find(':') != std::string_view::npos;
  if (inet_pton(six ? AF_INET6 : AF_INET, copy, address.bytes.data()) != 1) return std::nullopt;
  address.size = six ? 16 : 4;
  return address;
}

// True when an endpoint's host is a domain name rather than an address:
// the endpoint rules let a name end only in a label that begins with a
// letter, and an address never.
bool is_name_host(std::string_view host) {
  const std::size_t dot = host.rfind('.');
  if (host.find(':') != std::string_view::npos || dot == std::string_view::npos) return false;
  const char c = host[dot + 1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The SRV prefix of `protocol`, or null.
const srv_prefix *prefix_of(std::string_view protocol) {
  for (const srv_prefix &row : kSrvPrefixes) {
    if (row.protocol == protocol) return &row;
  }
  return nullptr;
}

// Appends the text of a system's name below the domain, "[pP.]fF.nN.zZ.",
// as ldns prints the same labels (letters and digits need no escape).
void append_system_text(std::string *text, const ftn_addr &address) {
  const auto label = [text](char letter, std::int32_t number) {
    char digits[16];
    text->push_back(letter);
    text->append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    text->push_back('.');
  };
  if (address.point != 0) label('p', address.point);
  label('f', address.node);
  label('n', address.net);
  label('z', address.zone);
}

// True when `relative` (a name below the domain, without it) has the form
// of a system's name, "[pP.]fF.nN.zZ" with decimal numbers.
bool is_system_name(std::string_view relative) {
  std::string_view letters = "fnz";
  if (std::count(relative.begin(), relative.end(), '.') == 3) letters = "pfnz";
  std::size_t start = 0;
  for (char letter : letters) {
    if (start > relative.size()) return false;
    const std::size_t dot = std::min(relative.find('.', start), relative.size());
    const std::string_view label = relative.substr(start, dot - start);
    if (label.size() < 2 || lower(label[0]) != letter ||
        !std::all_of(label.begin() + 1, label.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    start = dot + 1;
  }
  return start == relative.size() + 1;
}

// The ldns objects of one record, freed whatever happens.
struct rr_deleter {
  void operator()(ldns_rr *rr) const { ldns_rr_free(rr); }
};
using rr_ptr = std::unique_ptr<ldns_rr, rr_deleter>;

}  // namespace

bool dnszone_isname(std::string_view text) {
  text = without_dot(text);
  if (text.empty() || text.size() > kNameMax) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view label = text.substr(start, dot - start);
    if (label.empty() || label.size() > kLabelMax || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), is_ldh)) {
      return false;
    }
    if (dot == text.size()) return true;
    start = dot + 1;
  }
}

int dnszone_parseserver(std::string_view text, dnszone_server *server) {
  const std::size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  if (!dnszone_isname(name)) {
    log_write("name server \"%s\" is no domain name", string_escape_text(std::string(name).c_str()));
    return -1;
  }
  server->name = without_dot(name);
  server->address.clear();
  if (equals == std::string_view::npos) return 0;
  std::string_view address = text.substr(equals + 1);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  if (!parse_address(address)) {
    log_write("address \"%s\" of name server \"%s\" is no IPv4 or IPv6 address",
              string_escape_text(std::string(text.substr(equals + 1)).c_str()),
              server->name.c_str());
    return -1;
  }
  server->address = address;
  return 0;
}

int dnszone_check(dnszone_config *config) {
  if (!dnszone_isname(config->domain)) {
    log_write("domain \"%s\" is no domain name", string_escape_text(config->domain.c_str()));
    return -1;
  }
  config->domain.resize(without_dot(config->domain).size());
  if (config->domain.size() > DNSZONE_DOMAIN_MAX) {
    log_write("domain \"%s\" is too long: the names of its systems need all but %zu of the "
              "253 characters of a name",
              config->domain.c_str(), DNSZONE_DOMAIN_MAX);
    return -1;
  }
  if (config->servers.empty()) {
    log_write("the zone needs at least one name server: --ns NAME[=ADDRESS]");
    return -1;
  }
  for (const dnszone_server &server : config->servers) {
    const bool in_zone = inside(server.name, config->domain);
    if (in_zone && server.address.empty()) {
      log_write("name server \"%s\" is inside the zone and needs its address: --ns %s=ADDRESS",
                server.name.c_str(), server.name.c_str());
      return -1;
    }
    if (!in_zone && !server.address.empty()) {
      log_write("name server \"%s\" is outside the zone, which cannot give its address",
                server.name.c_str());
      return -1;
    }
    if (in_zone && server.name.size() > config->domain.size() &&
        is_system_name(std::string_view(server.name)
                           .substr(0, server.name.size() - config->domain.size() - 1))) {
      log_write("name server \"%s\" has the name of a system of the zone", server.name.c_str());
      return -1;
    }
  }
  if (config->ttl > DNSZONE_TTL_MAX) {
    log_write("TTL %lu is above the largest, %lu", static_cast<unsigned long>(config->ttl),
              static_cast<unsigned long>(DNSZONE_TTL_MAX));
    return -1;
  }
  return 0;
}

std::uint32_t dnszone_dateserial(int year, int month, int day) {
  return static_cast<std::uint32_t>(year) * 1000000u + static_cast<std::uint32_t>(month) * 10000u +
         static_cast<std::uint32_t>(day) * 100u;
}

std::optional<std::uint32_t> dnszone_headerserial(std::string_view line) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(comma + 1);
  const auto skip_blanks = [&rest] {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  };
  const auto number = [&rest](std::size_t least, std::size_t most) -> std::optional<int> {
    int value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    const auto digits = static_cast<std::size_t>(end - rest.data());
    if (error != std::errc() || digits < least || digits > most || rest.front() == '+') {
      return std::nullopt;
    }
    rest.remove_prefix(digits);
    return value;
  };
  skip_blanks();
  const std::string_view word = rest.substr(0, rest.find(' '));
  const auto month = std::find_if(kMonths.begin(), kMonths.end(),
                                  [word](std::string_view name) { return same_text(name, word); });
  if (month == kMonths.end()) return std::nullopt;
  rest.remove_prefix(word.size());
  skip_blanks();
  const std::optional<int> day = number(1, 2);
  if (!day || rest.empty() || rest.front() != ',') return std::nullopt;
  rest.remove_prefix(1);
  skip_blanks();
  const std::optional<int> year = number(4, 4);
  if (!year || (!rest.empty() && rest.front() >= '0' && rest.front() <= '9')) return std::nullopt;
  const int m = static_cast<int>(month - kMonths.begin()) + 1;
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day < 1 || *day > kDays[m - 1] || (m == 2 && *day == 29 && !leap)) return std::nullopt;
  return dnszone_dateserial(*year, m, *day);
}

// ---- the writer ------------------------------------------------------------------

struct dnszone_writer::state {
  dnszone_config config;
  sink out;
  std::string domain_wire;  // the domain and the root label
  std::string text;         // written, not yet handed to the sink
  ldns_buffer *printed;     // one record's text
  long left_out = 0;
  bool failed = false;

  // One system's names and addresses, kept from system to system so that
  // their memory is used again.
  std::vector<std::string> targets;  // the hosts' names in wire form, per endpoint
  std::vector<binary_address> addresses;
  // An SRV record written for the system: its prefix, port and target.
  struct srv_key {
    const srv_prefix *prefix;
    int port;
    std::string_view target;
  };
  std::vector<srv_key> srv_written;
  std::string domain_text;  // the domain as ldns prints it, with its final dot
  std::string owner_text;   // the system's name
  std::vector<std::string> target_texts;
  std::string ttl_class;    // "\tTTL\tIN\t"
  std::array<std::string, kSrvPrefixes.size()> prefix_texts;  // "_binkp._tcp." ...

  state(const dnszone_config &c, sink s)
      : config(c), out(std::move(s)), printed(ldns_buffer_new(512)) {
    append_wire(&domain_wire, config.domain);
    domain_wire.push_back('\0');
    // From a buffer: g++ 12 at -O3 warns falsely of overlapping copies in
    // a string built from a literal and a temporary string.
    char ttl[32] = "\t";
    char *end = std::to_chars(ttl + 1, ttl + sizeof ttl - 5, config.ttl).ptr;
    std::memcpy(end, "\tIN\t", 4);
    ttl_class.assign(ttl, static_cast<std::size_t>(end + 4 - ttl));
    domain_text = printed_name(domain_wire);
    // Each prefix printed as a name of its own: its labels and a dot,
    // which the system's name follows.
    for (std::size_t i = 0; i < kSrvPrefixes.size(); ++i) {
      prefix_texts[i] = printed_name(std::string(kSrvPrefixes[i].wire) + '\0');
    }
  }
  ~state() { ldns_buffer_free(printed); }
  state(const state &) = delete;
  state &operator=(const state &) = delete;

  // A new record of `type` at the name `wire`.
  rr_ptr record(ldns_rr_type type, std::string_view wire) const {
    rr_ptr rr(ldns_rr_new());
    ldns_rr_set_owner(rr.get(), ldns_rdf_new_frm_data(LDNS_RDF_TYPE_DNAME, wire.size(), wire.data()));
    ldns_rr_set_ttl(rr.get(), config.ttl);
    ldns_rr_set_type(rr.get(), type);
    ldns_rr_set_class(rr.get(), LDNS_RR_CLASS_IN);
    return rr;
  }

  static void push_name(ldns_rr *rr, std::string_view wire) {
    ldns_rr_push_rdf(rr, ldns_rdf_new_frm_data(LDNS_RDF_TYPE_DNAME, wire.size(), wire.data()));
  }

  static void push_address(ldns_rr *rr, const binary_address &address) {
    ldns_rr_push_rdf(rr, ldns_rdf_new_frm_data(address.size == 4 ? LDNS_RDF_TYPE_A
                                                                  : LDNS_RDF_TYPE_AAAA,
                                               address.size, address.bytes.data()));
  }

  rr_ptr address_record(std::string_view wire, const binary_address &address) const {
    rr_ptr rr = record(address.size == 4 ? LDNS_RR_TYPE_A : LDNS_RR_TYPE_AAAA, wire);
    push_address(rr.get(), address);
    return rr;
  }

  // The text of the rdf that `make` builds, as ldns prints it.
  template <typename Make>
  std::string printed_rdf(Make make) {
    ldns_rdf *rdf = make();
    ldns_buffer_clear(printed);
    std::string text;
    if (rdf && ldns_rdf2buffer_str(printed, rdf) == LDNS_STATUS_OK) {
      text.assign(reinterpret_cast<const char *>(ldns_buffer_begin(printed)),
                  ldns_buffer_position(printed));
    } else {
      log_write("out of memory");
      failed = true;
    }
    ldns_rdf_deep_free(rdf);
    return text;
  }

  // The name in wire form `wire` as ldns prints it.
  std::string printed_name(std::string_view wire) {
    return printed_rdf(
        [wire] { return ldns_rdf_new_frm_data(LDNS_RDF_TYPE_DNAME, wire.size(), wire.data()); });
  }

  std::string printed_address(const binary_address &address) {
    return printed_rdf([&address] {
      return ldns_rdf_new_frm_data(address.size == 4 ? LDNS_RDF_TYPE_A : LDNS_RDF_TYPE_AAAA,
                                   address.size, address.bytes.data());
    });
  }

  // Appends one record of a system, its owner and data printed by ldns,
  // in the layout of ldns's records: owner, TTL, class, type and data
  // separated by tabs.
  void put_line(std::string_view owner_prefix, std::string_view owner, const char *type,
                std::string_view data_prefix, std::string_view data) {
    text.append(owner_prefix).append(owner).append(ttl_class);
    text.append(type).push_back('\t');
    text.append(data_prefix).append(data).push_back('\n');
    if (text.size() >= kFlushSize) flush();
  }

  // Appends the text of `rr`, as ldns prints it, and hands a full buffer
  // to the sink.
  void put(const rr_ptr &rr) {
    ldns_buffer_clear(printed);
    if (ldns_rr2buffer_str_fmt(printed, ldns_output_format_nocomments, rr.get()) != LDNS_STATUS_OK) {
      // Only memory can run out here; the zone must not go out without the
      // record.
      log_write("out of memory");
      failed = true;
      return;
    }
    text.append(reinterpret_cast<const char *>(ldns_buffer_begin(printed)),
                ldns_buffer_position(printed));
    if (text.size() >= kFlushSize) flush();
  }

  void flush() {
    if (!failed && !text.empty() && !out(text)) failed = true;
    text.clear();
  }
};

dnszone_writer::dnszone_writer(const dnszone_config &config, sink out)
    : state_(std::make_unique<state>(config, std::move(out))) {}

dnszone_writer::~dnszone_writer() = default;

int dnszone_writer::begin() {
  state &s = *state_;
  const auto wire_of = [](const std::string &name) {
    std::string wire;
    append_wire(&wire, name);
    wire.push_back('\0');
    return wire;
  };
  rr_ptr soa = s.record(LDNS_RR_TYPE_SOA, s.domain_wire);
  state::push_name(soa.get(), wire_of(s.config.servers.front().name));
  state::push_name(soa.get(), std::string("\12hostmaster") + s.domain_wire);
  ldns_rr_push_rdf(soa.get(), ldns_native2rdf_int32(LDNS_RDF_TYPE_INT32, s.config.serial));
  for (std::uint32_t timer : {kRefresh, kRetry, kExpire, s.config.ttl}) {
    ldns_rr_push_rdf(soa.get(), ldns_native2rdf_int32(LDNS_RDF_TYPE_PERIOD, timer));
  }
  s.put(soa);
  for (const dnszone_server &server : s.config.servers) {
    rr_ptr ns = s.record(LDNS_RR_TYPE_NS, s.domain_wire);
    state::push_name(ns.get(), wire_of(server.name));
    s.put(ns);
  }
  for (const dnszone_server &server : s.config.servers) {
    if (server.address.empty()) continue;
    const std::optional<binary_address> address = parse_address(server.address);
    if (address) s.put(s.address_record(wire_of(server.name), *address));
  }
  return s.failed ? -1 : 0;
}

dnszone_writer::added dnszone_writer::add(const ftn_addr &address,
                                          const node_endpoints &endpoints) {
  state &s = *state_;
  if (s.failed) return added::failed;
  if (endpoints.count == 0) return added::no_endpoint;

  // Every host is checked before anything is written: a system goes in
  // whole or not at all.
  s.addresses.clear();
  s.targets.resize(endpoints.count);
  const bool cname = is_name_host(endpoints.items[0].host);
  for (std::size_t i = 0; i < endpoints.count; ++i) {
    const std::string_view host = endpoints.items[i].host;
    std::string &target = s.targets[i];
    target.clear();
    if (is_name_host(host)) {
      if (!dnszone_isname(host) || inside(host, s.config.domain)) {
        ++s.left_out;
        return added::left_out;
      }
      append_wire(&target, host);
      target.push_back('\0');
      continue;
    }
    const std::optional<binary_address> address = parse_address(host);
    if (!address) {
      ++s.left_out;
      return added::left_out;
    }
    if (std::find(s.addresses.begin(), s.addresses.end(), *address) == s.addresses.end()) {
      s.addresses.push_back(*address);
    }
  }

  // The system's labels are letters and digits that the writer made; the
  // domain after them was printed by ldns once.  Each host of the list is
  // printed by ldns, once for the endpoints that share it.
  s.owner_text.clear();
  append_system_text(&s.owner_text, address);
  s.owner_text += s.domain_text;
  s.target_texts.resize(endpoints.count);
  for (std::size_t i = 0; i < endpoints.count; ++i) {
    std::string &text = s.target_texts[i];
    text.clear();
    if (s.targets[i].empty()) continue;
    const auto same = std::find(s.targets.begin(), s.targets.begin() + static_cast<long>(i), s.targets[i]);
    text = same != s.targets.begin() + static_cast<long>(i)
               ? s.target_texts[static_cast<std::size_t>(same - s.targets.begin())]
               : s.printed_name(s.targets[i]);
  }
  if (cname) {
    s.put_line({}, s.owner_text, "CNAME", {}, s.target_texts[0]);
  } else {
    for (const binary_address &address : s.addresses) {
      s.put_line({}, s.owner_text, address.size == 4 ? "A" : "AAAA", {},
                 s.printed_address(address));
    }
  }

  s.srv_written.clear();
  for (std::size_t i = 0; i < endpoints.count; ++i) {
    const node_endpoint &endpoint = endpoints.items[i];
    const srv_prefix *prefix = prefix_of(endpoint.protocol);
    // An address behind a CNAME has no name of its own to point at.
    if (!prefix || (s.targets[i].empty() && cname)) continue;
    const std::string_view target = s.targets[i].empty() ? s.owner_text : s.target_texts[i];
    // The same protocol, port and target (case ignored) once.
    const state::srv_key key{prefix, endpoint.port, target};
    if (std::any_of(s.srv_written.begin(), s.srv_written.end(), [&key](const state::srv_key &other) {
          return other.prefix == key.prefix && other.port == key.port &&
                 same_text(other.target, key.target);
        })) {
      continue;
    }
    s.srv_written.push_back(key);
    char weights[16] = "0 0 ";
    char *end = std::to_chars(weights + 4, weights + sizeof weights - 1, endpoint.port).ptr;
    *end++ = ' ';
    s.put_line(s.prefix_texts[static_cast<std::size_t>(prefix - kSrvPrefixes.data())],
               s.owner_text, "SRV", std::string_view(weights, static_cast<std::size_t>(end - weights)),
               target);
  }
  return s.failed ? added::failed : added::records;
}

int dnszone_writer::finish() {
  state_->flush();
  return state_->failed ? -1 : 0;
}

long dnszone_writer::left_out() const { return state_->left_out; }
