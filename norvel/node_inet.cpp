// How to reach a system over the internet: the endpoints of its flags.
#include "norvel/node_inet.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "norvel/nodelist_flags.h"

namespace {

struct protocol_flag {
  std::string_view flag;
  const char *protocol;
  int port;  // the default port
};

constexpr std::array<protocol_flag, 5> kProtocols = {{
    {"IBN", "binkp", 24554},
    {"IFC", "ifcico", 60179},
    {"ITN", "telnet", 23},
    {"IVM", "vmodem", 3141},
    {"IFT", "ftp", 21},
}};

constexpr bool protocols_well_formed() {
  for (const protocol_flag &row : kProtocols) {
    if (row.flag.size() != 3 || row.flag.front() != 'I' || row.port < 1 || row.port > 65535) return false;
  }
  return true;
}
static_assert(protocols_well_formed());

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The port that `text` writes, or nothing when it is not 1 to 65535 in
// decimal digits.
std::optional<int> port_of(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

bool is_label(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!is_letter(c) && !is_digit(c) && c != '-') return false;
  }
  return true;
}

bool is_domain(std::string_view text) {
  std::size_t labels = 0;
  std::string_view last;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    last = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_label(last)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && is_letter(last.front());
}

bool is_ipv4(std::string_view text) {
  std::size_t parts = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    int value = 0;
    if (part.size() > 3 || !all_digits(part) || (part.size() > 1 && part.front() == '0')) {
      return false;
    }
    (void)std::from_chars(part.data(), part.data() + part.size(), value);
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// `text` is "[address]"; the address inside must be IPv6 as inet_pton()
// reads it.
bool is_bracketed_ipv6(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  const std::string_view inside = text.substr(1, text.size() - 2);
  char copy[INET6_ADDRSTRLEN];
  if (inside.size() >= sizeof copy) return false;
  std::memcpy(copy, inside.data(), inside.size());
  copy[inside.size()] = '\0';
  unsigned char address[16];
  return inet_pton(AF_INET6, copy, address) == 1;
}

// The host as an endpoint gives it: an IPv6 address without its brackets.
std::string_view bare(std::string_view host) {
  return host.front() == '[' ? host.substr(1, host.size() - 2) : host;
}

// The host written at the start of `value`: up to the closing bracket of
// an IPv6 address, else up to the first colon.  Its length, 0 when the
// value does not begin with a bracketed text.
std::size_t host_length(std::string_view value) {
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    return close == std::string_view::npos ? 0 : close + 1;
  }
  return std::min(value.find(':'), value.size());
}

bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The default host of a system's flags: the first INA flag's that begins
// with a valid host, else the system name when it is one.
std::optional<std::string_view> default_host(std::string_view flags, std::string_view name) {
  for (const std::string_view flag : nodelist_flags(flags)) {
    const std::optional<std::string_view> value = nodelist_flagvalue(flag);
    if (!value || nodelist_flagname(flag) != "INA") continue;
    const std::string_view host = value->substr(0, host_length(*value));
    const bool ends = host.size() == value->size() || (*value)[host.size()] == ':';
    if (ends && node_inet_ishost(host)) return bare(host);
  }
  if (node_inet_ishost(name)) return bare(name);
  return std::nullopt;
}

// The endpoint of one protocol flag's value (the text after "IBN:", or
// nothing for a bare "IBN"), or nothing when the flag gives none.
std::optional<node_endpoint> endpoint_of(const protocol_flag &row,
                                         std::optional<std::string_view> value,
                                         std::optional<std::string_view> fallback) {
  node_endpoint endpoint{row.protocol, {}, row.port};
  if (!value) {
    if (!fallback) return std::nullopt;
    endpoint.host = *fallback;
    return endpoint;
  }
  if (all_digits(*value)) {
    const std::optional<int> port = port_of(*value);
    if (!port || !fallback) return std::nullopt;
    endpoint.host = *fallback;
    endpoint.port = *port;
    return endpoint;
  }
  const std::size_t length = host_length(*value);
  const std::string_view host = value->substr(0, length);
  if (!node_inet_ishost(host)) return std::nullopt;
  endpoint.host = bare(host);
  if (length == value->size()) return endpoint;
  if ((*value)[length] != ':') return std::nullopt;
  const std::optional<int> port = port_of(value->substr(length + 1));
  if (!port) return std::nullopt;
  endpoint.port = *port;
  return endpoint;
}

const protocol_flag *protocol_of(std::string_view flag) {
  const std::string_view name = nodelist_flagname(flag);
  for (const protocol_flag &row : kProtocols) {
    if (name == row.flag) return &row;
  }
  return nullptr;
}

void add_once(node_endpoints *all, const node_endpoint &endpoint) {
  for (const node_endpoint &seen : *all) {
    if (seen.protocol == endpoint.protocol && seen.port == endpoint.port &&
        same_host(seen.host, endpoint.host)) {
      return;
    }
  }
  if (all->count < NODE_ENDPOINTS_MAX) all->items[all->count++] = endpoint;
}

}  // namespace

bool node_inet_ishost(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '[') return is_bracketed_ipv6(text);
  return is_ipv4(text) || is_domain(text);
}

bool node_inet_isprotocol(std::string_view name) {
  // Every protocol flag has three letters, the first an 'I'.
  if (name.size() != 3 || name.front() != 'I') return false;
  for (const protocol_flag &row : kProtocols) {
    if (name == row.flag) return true;
  }
  return false;
}

node_endpoints node_inet_fields(std::string_view name, std::string_view flags) {
  node_endpoints all;
  // Most systems have no protocol flag: their default host is never needed.
  std::optional<std::optional<std::string_view>> fallback;
  for (const std::string_view flag : nodelist_flags(flags)) {
    const protocol_flag *row = protocol_of(flag);
    if (!row) continue;
    if (!fallback) fallback = default_host(flags, name);
    const std::optional<std::string_view> value = nodelist_flagvalue(flag);
    if (const std::optional<node_endpoint> endpoint = endpoint_of(*row, value, *fallback)) {
      add_once(&all, *endpoint);
    }
  }
  return all;
}

node_endpoints node_inet_endpoints(const node_record &node) {
  const std::size_t name_length = strnlen(node.name, sizeof node.name);
  const std::size_t flags_length = strnlen(node.flags, sizeof node.flags);
  const std::string_view name =
      name_length + 1 < sizeof node.name ? std::string_view(node.name, name_length) : "";
  std::string_view flags(node.flags, flags_length);
  if (flags_length + 1 >= sizeof node.flags) flags = node_inet_wholeflags(flags);
  return node_inet_fields(name, flags);
}

std::string_view node_inet_wholeflags(std::string_view flags) {
  const std::size_t comma = flags.rfind(',');
  return comma == std::string_view::npos ? flags.substr(0, 0) : flags.substr(0, comma);
}
