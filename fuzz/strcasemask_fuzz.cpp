// Fuzz target of the mask matcher: the input is a name, a NUL byte and a
// mask.  The matcher's answer must be the model's (fuzz/mask_model.h), and
// its time is bounded: the inputs are at most 2048 bytes (see the target's
// options) and the run's timeout fails any input that takes a second,
// which a matcher whose work grew faster than name length times mask
// length would.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "fuzz/mask_model.h"
#include "norvel/u_misc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto [name_bytes, mask_bytes] = fuzz::split_at_nul(fuzz::as_text(data, size));
  const auto name = fuzz::c_text(name_bytes);
  const auto mask = fuzz::c_text(mask_bytes);
  const bool expected = fuzz::model_mask_match(name.get(), mask.get());
  FUZZ_CHECK(strcasemask(name.get(), mask.get()) == (expected ? 0 : 1));
  return 0;
}
