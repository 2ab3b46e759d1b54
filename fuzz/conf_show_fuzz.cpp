// Fuzz target of the configuration written back: the input is read as a
// configuration file (as conf_readconf_fuzz reads it), every value is
// written back as nvconf -n writes it, and that text, read again, must
// store as many values of every keyword and write back to the same text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/conf_show.h"

namespace {

constexpr char kName[] = "fuzz.conf";
constexpr char kShown[] = "shown.conf";

// Every value of the store that has a text of its own, written back, and
// the number of those values of each keyword.  (A value without one is
// shown as a comment, which reads back as nothing.)
struct written {
  std::string text;
  std::array<std::size_t, CF_COUNT> counts{};
};

written write_back() {
  written out;
  for (unsigned int i = 0; i < CF_COUNT; ++i) {
    for (const cval_entry *entry = conf_table[i].values; entry; entry = entry->next) {
      const std::string value = conf_show_value(conf_table[i].kind, entry->value, conf_secrets::shown);
      if (value.empty()) continue;
      out.text += conf_show_line(conf_table[i].name, entry->expr, value);
      ++out.counts[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::write_file(fuzz::temp_path(kName), fuzz::as_text(data, size));
  written first;
  {
    const fuzz::confined_opens confined;
    (void)conf_readconf(kName, 0);
  }
  first = write_back();
  conf_deinit();
  // What the input's directives did to the log and the debug file is
  // undone, so that neither is the file read next.
  fuzz::quiet_log();
  fuzz::write_file(fuzz::temp_path(kShown), first.text);
  {
    const fuzz::confined_opens confined;
    FUZZ_CHECK(conf_readconf(kShown, 0) == 0);
  }
  const written second = write_back();
  FUZZ_CHECK(second.counts == first.counts);
  FUZZ_CHECK(second.text == first.text);

  conf_deinit();
  fuzz::quiet_log();
  fuzz::clear_temp_folder(kName);
  return 0;
}
