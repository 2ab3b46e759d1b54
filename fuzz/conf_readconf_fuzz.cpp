// Fuzz target of the configuration reader on a whole file.  The input is
// written as "fuzz.conf" in the target's temporary folder and read from
// there at level 0; it may $include itself, files that do not exist and
// files it writes with $logfile and $debugfile, and open blocks, nested or
// not.  The reading runs in the folder, and no file outside it is opened
// (see fuzz::confined_opens).  After each input the store is released, so the
// next input starts from an empty one and leak detection sees every entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "norvel/conf_get.h"
#include "norvel/conf_read.h"

namespace {

constexpr char kName[] = "fuzz.conf";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::write_file(fuzz::temp_path(kName), fuzz::as_text(data, size));
  int result;
  {
    const fuzz::confined_opens confined;
    result = conf_readconf(kName, 0);
  }
  // A file that exists is read: to its end (0) or up to a fatal line or an
  // unterminated block (1).
  FUZZ_CHECK(result == 0 || result == 1);

  conf_deinit();
  fuzz::quiet_log();
  fuzz::clear_temp_folder(kName);
  return 0;
}
