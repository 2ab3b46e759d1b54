// Fuzz target of the DNS zone writer.  The input is a list of systems, one
// a line, each its system name, a tab and its flags; the n-th line is the
// system 1:n/n (every third a point of it).  The zone written for them is
// parsed back by a small checker of the master-file syntax: every line is
// one record "owner TAB ttl TAB IN TAB type TAB data" whose owner is a name
// inside the zone, made of labels of at most 63 letters, digits, hyphens
// and underscores, whose data is of its type's form, and no name holds a
// CNAME beside other data.  No byte that the format treats specially (a
// blank outside the data's separators, ';', '(', ')', '"', '\', '$', '@')
// may appear.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "norvel/dns_zone.h"
#include "norvel/node_inet.h"

namespace {

constexpr std::string_view kDomain = "fidonet.example";

// The fields of `line` separated by `separator`.
std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// An absolute name: labels of 1 to 63 letters, digits, hyphens and
// underscores, each followed by a dot, at most 254 characters in all.
bool is_absolute_name(std::string_view name) {
  if (name.size() < 2 || name.size() > 254 || name.back() != '.') return false;
  for (std::string_view label : split(name.substr(0, name.size() - 1), '.')) {
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!plain) return false;
    }
  }
  return true;
}

bool inside_zone(std::string_view name) {
  const std::string apex = std::string(kDomain) + ".";
  return name == apex || (name.size() > apex.size() && name.ends_with("." + apex));
}

bool is_number(std::string_view text, unsigned long most) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= most;
}

bool is_address(std::string_view text, int family) {
  const std::string copy(text);
  unsigned char bytes[16];
  return inet_pton(family, copy.c_str(), bytes) == 1;
}

// Checks one record's data against its type.
void check_data(std::string_view type, std::string_view data) {
  const std::vector<std::string_view> words = split(data, ' ');
  if (type == "A") {
    FUZZ_CHECK(words.size() == 1 && is_address(data, AF_INET));
  } else if (type == "AAAA") {
    FUZZ_CHECK(words.size() == 1 && is_address(data, AF_INET6));
  } else if (type == "CNAME" || type == "NS") {
    FUZZ_CHECK(words.size() == 1 && is_absolute_name(data));
  } else if (type == "SRV") {
    FUZZ_CHECK(words.size() == 4 && words[0] == "0" && words[1] == "0" &&
               is_number(words[2], 65535) && words[2] != "0" && is_absolute_name(words[3]));
  } else if (type == "SOA") {
    FUZZ_CHECK(words.size() == 7 && is_absolute_name(words[0]) && is_absolute_name(words[1]));
    for (std::size_t i = 2; i < 7; ++i) FUZZ_CHECK(is_number(words[i], 4294967295ul));
  } else {
    FUZZ_CHECK(false);  // no other type is written
  }
}

// Parses `zone` as a master file and checks every record.  Returns the
// number of records.
std::size_t check_zone(std::string_view zone) {
  FUZZ_CHECK(zone.empty() || zone.back() == '\n');
  std::map<std::string, std::set<std::string>> types;  // by owner, lower case
  std::size_t records = 0;
  for (std::string_view line : split(zone.substr(0, zone.empty() ? 0 : zone.size() - 1), '\n')) {
    if (zone.empty()) break;
    for (char c : line) {
      FUZZ_CHECK(std::string_view(";()\"\\$@\r").find(c) == std::string_view::npos);
      FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
      FUZZ_CHECK(static_cast<unsigned char>(c) < 0x7f);
    }
    const std::vector<std::string_view> fields = split(line, '\t');
    FUZZ_CHECK(fields.size() == 5);
    FUZZ_CHECK(is_absolute_name(fields[0]) && inside_zone(fields[0]));
    FUZZ_CHECK(fields[1] == "3600" && fields[2] == "IN");
    check_data(fields[3], fields[4]);
    std::string owner(fields[0]);
    for (char &c : owner) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    types[owner].insert(std::string(fields[3]));
    ++records;
  }
  for (const auto &[owner, kinds] : types) {
    FUZZ_CHECK(!kinds.contains("CNAME") || kinds.size() == 1);
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  dnszone_config config;
  config.domain = kDomain;
  config.servers = {{"ns1.fidonet.example", "192.0.2.53"}, {"ns.example.org", ""}};
  config.serial = 2024102500;
  FUZZ_CHECK(dnszone_check(&config) == 0);

  std::string zone;
  dnszone_writer writer(config, [&zone](std::string_view text) {
    zone.append(text);
    return true;
  });
  FUZZ_CHECK(writer.begin() == 0);
  long with_endpoints = 0, written = 0;
  int n = 0;
  for (std::string_view line : split(input, '\n')) {
    ++n;
    const std::size_t tab = line.find('\t');
    const std::string_view name = line.substr(0, tab);
    const std::string_view flags = tab == std::string_view::npos ? "" : line.substr(tab + 1);
    ftn_addr address{};
    address.zone = 1;
    address.net = n;
    address.node = n;
    address.point = n % 3 == 0 ? n : 0;
    const node_endpoints endpoints = node_inet_fields(name, flags);
    const dnszone_writer::added added = writer.add(address, endpoints);
    FUZZ_CHECK(added != dnszone_writer::added::failed);
    FUZZ_CHECK((added == dnszone_writer::added::no_endpoint) == (endpoints.count == 0));
    with_endpoints += endpoints.count > 0;
    written += added == dnszone_writer::added::records;
  }
  FUZZ_CHECK(writer.finish() == 0);
  FUZZ_CHECK(written + writer.left_out() == with_endpoints);
  // The SOA, two NS records and one name server's address, then at least
  // one record for each system written.
  FUZZ_CHECK(check_zone(zone) >= 4 + static_cast<std::size_t>(written));
  return 0;
}
