// Fuzz target of the mask-list checker: the input is a mask list, a NUL
// byte and a name.  The checker's answer must be the one the list's rule
// gives, worked out here over the list's items with the mask model
// (fuzz/mask_model.h): the first item that matches decides (0, or 1 when
// it is negated), passing a negated item makes the answer 0, a '%macro'
// item stands for its built-in list and an unknown one for nothing.  Time
// is bounded as for the matcher (see the target's options).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <strings.h>

#include "fuzz/fuzz_support.h"
#include "fuzz/mask_model.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

namespace {

struct macro {
  const char *name;
  const char *list;
};

constexpr std::array<macro, 4> kMacros = {{
    {"netmail", "*.pkt *.out *.cut *.hut *.dut *.iut"},
    {"arcmail", "*.su? *.mo? *.tu? *.we? *.th? *.fr? *.sa?"},
    {"ticfile", "*.tic"},
    {"archive", "*.tgz *.bz2 *.zip *.rar *.arj *.lha *.ha"},
}};

// The answer of the rule for `list` and `name`: 0 accepted, 1 not.
int model_checkmasks(const char *list, const char *name) {
  std::string items(list);
  char *save = nullptr;
  int result = 1;
  for (char *item = string_token(items.data(), &save, nullptr, 1); item;
       item = string_token(nullptr, &save, nullptr, 1)) {
    const bool negated = item[0] == '!';
    const char *mask = item + (negated ? 1 : 0);
    bool matched = false;
    if (mask[0] == '%') {
      const macro *found = nullptr;
      for (const macro &m : kMacros) {
        if (strcasecmp(m.name, mask + 1) == 0) found = &m;
      }
      if (!found) continue;
      matched = model_checkmasks(found->list, name) == 0;
    } else {
      matched = fuzz::model_mask_match(name, mask);
    }
    if (matched) return negated ? 1 : 0;
    if (negated) result = 0;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto [list_bytes, name_bytes] = fuzz::split_at_nul(fuzz::as_text(data, size));
  const auto list = fuzz::c_text(list_bytes);
  const auto name = fuzz::c_text(name_bytes);
  FUZZ_CHECK(checkmasks(list.get(), name.get()) == model_checkmasks(list.get(), name.get()));
  return 0;
}
