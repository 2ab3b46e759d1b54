// Fuzz target of the address parser: every input is parsed with and without
// wildcards; a text that parses must hold components in the parser's range
// and a printable domain, and must read back, through the formatter, as the
// same address in the same form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "norvel/u_ftn.h"
#include "norvel/u_string.h"

namespace {

bool component_ok(std::int32_t value, bool wildcards) {
  return (value >= 0 && value <= FTN_COMPONENT_MAX) || (wildcards && value == FTN_WILDCARD);
}

bool same_address(const ftn_addr &a, const ftn_addr &b) {
  return a.inetform == b.inetform && ftn_addrcomp(a, b) == 0 &&
         std::strcmp(a.domain, b.domain) == 0;
}

void check(const char *text, bool wildcards) {
  ftn_addr address;
  std::memset(&address, 0xa5, sizeof address);  // the parser must clear it
  if (ftn_addrparse(&address, text, wildcards) != 0) return;

  const std::size_t domain_length = strnlen(address.domain, FTN_DOMAIN_SIZE);
  FUZZ_CHECK(domain_length <= FTN_DOMAIN_MAX);
  for (std::size_t i = 0; i < domain_length; ++i) {
    FUZZ_CHECK(string_is_plain_byte(static_cast<unsigned char>(address.domain[i])));
  }
  FUZZ_CHECK(component_ok(address.zone, wildcards) && component_ok(address.net, wildcards) &&
             component_ok(address.node, wildcards) && component_ok(address.point, wildcards));
  // The Internet form has no wildcard.
  FUZZ_CHECK(!address.inetform || (address.zone >= 0 && address.net >= 0 && address.node >= 0 &&
                                   address.point >= 0));
  FUZZ_CHECK(ftn_addrcomp_mask(address, address) == 0);

  char written[FTN_ADDRSTR_SIZE];
  ftn_addrstr(written, address);
  ftn_addr again;
  FUZZ_CHECK(ftn_addrparse(&again, written, wildcards) == 0);
  FUZZ_CHECK(same_address(address, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto text = fuzz::c_text(fuzz::as_text(data, size));
  check(text.get(), false);
  check(text.get(), true);
  return 0;
}
