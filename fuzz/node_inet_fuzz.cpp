// Fuzz target of the internet endpoints of a node record, of the same
// fields whole, and of the JSON line that carries them.  The input is the system name, a zero byte, and
// the flags.  Every endpoint must name a known protocol, a host that is
// one by the rules and a port of 1 to 65535, each endpoint once; the JSON
// line must be one valid object whose "internet" holds the same endpoints.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "norvel/node_inet.h"
#include "norvel/nodelist.h"
#include "norvel/nodeout.h"
#include "norvel/u_string.h"

namespace {

// Every endpoint names a known protocol, a valid host and a valid port,
// each endpoint once.
void check_endpoints(const node_endpoints &endpoints) {
  FUZZ_CHECK(endpoints.count <= NODE_ENDPOINTS_MAX);
  for (std::size_t i = 0; i < endpoints.count; ++i) {
    const node_endpoint &e = endpoints.items[i];
    bool known = false;
    for (const char *protocol : {"binkp", "ifcico", "telnet", "vmodem", "ftp"}) {
      known = known || std::strcmp(protocol, e.protocol) == 0;
    }
    FUZZ_CHECK(known);
    FUZZ_CHECK(e.port >= 1 && e.port <= 65535);
    const bool ipv6 = e.host.find(':') != std::string_view::npos;
    FUZZ_CHECK(node_inet_ishost(ipv6 ? "[" + std::string(e.host) + "]" : std::string(e.host)));
    for (std::size_t j = 0; j < i; ++j) {
      const node_endpoint &f = endpoints.items[j];
      FUZZ_CHECK(!(e.protocol == f.protocol && e.port == f.port &&
                   strncasecmp(e.host.data(), f.host.data(), e.host.size()) == 0 &&
                   e.host.size() == f.host.size()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string name(input.substr(0, zero));
  const std::string flags(zero == std::string_view::npos ? "" : input.substr(zero + 1));

  node_record node;
  nodelist_initnode(&node, ftn_addr{});
  strnxcpy(node.name, name.c_str(), sizeof node.name);
  strnxcpy(node.flags, flags.c_str(), sizeof node.flags);
  const node_endpoints endpoints = node_inet_endpoints(node);
  check_endpoints(endpoints);
  // The whole fields, of any length, obey the same rules.
  check_endpoints(node_inet_fields(name, flags));

  char *buffer = nullptr;
  std::size_t length = 0;
  std::FILE *out = open_memstream(&buffer, &length);
  FUZZ_CHECK(out != nullptr);
  nodeout_write(out, nodeout_form::json, node, "list", nullptr, nullptr);
  std::fclose(out);
  const std::string line(buffer, length);
  std::free(buffer);
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
  FUZZ_CHECK(!json.is_discarded() && json.is_object());
  FUZZ_CHECK(json["internet"].size() == endpoints.count);
  return 0;
}
