// Fuzz target of the difference-file reader: the input is last week's
// list, a NUL byte and a difference file, applied with nodediff_apply().
// A refused input must leave the result empty.  An applied one must give a
// list of CR LF lines, as many as the result counts, each added or copied;
// every line of the old list copied or deleted; and a first line whose day
// number and CRC are the result's, that CRC being the one of the lines
// after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "norvel/nodediff.h"
#include "norvel/u_crc.h"

namespace {

// The lines of `text` by the line rule: LF ends a line, the last line may
// lack its end, the end-of-file mark (the 0x1A bytes that end the file and
// any CR or LF after them) is no line.
long line_count(std::string_view text) {
  std::string_view body = text;
  while (body.ends_with('\r') || body.ends_with('\n')) body.remove_suffix(1);
  if (body.ends_with('\x1a')) {
    while (body.ends_with('\x1a')) body.remove_suffix(1);
    text = body;
  }
  long lines = 0;
  for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1)) {
    ++lines;
  }
  return lines + (text.empty() ? 0 : 1);
}

void check_applied(std::string_view list, const nodediff_result &result) {
  const std::string text = nodediff_text(result);
  FUZZ_CHECK(text.empty() || text.ends_with("\r\n"));
  std::string_view rest = text;
  long lines = 0;
  std::uint16_t crc = 0;
  for (std::size_t end; (end = rest.find("\r\n")) != std::string_view::npos;
       rest.remove_prefix(end + 2)) {
    const std::string_view line = rest.substr(0, end);
    if (lines++ == 0) {
      FUZZ_CHECK(line == result.first);
    } else {
      crc = crc16_line(crc, line.data(), line.size());
    }
  }
  FUZZ_CHECK(rest.empty() && lines == result.lines && lines > 0);
  FUZZ_CHECK(result.lines == result.added + result.copied);
  FUZZ_CHECK(line_count(list) == result.copied + result.deleted);
  int day = 0;
  unsigned named = 0;
  FUZZ_CHECK(crc_parseheader(result.first, &day, &named) == 0);
  FUZZ_CHECK(day == result.day && named == result.crc && crc == result.crc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto [list, diff] = fuzz::split_at_nul(fuzz::as_text(data, size));
  nodediff_result result;
  const int rc = nodediff_apply({"NODELIST.362", list}, {"NODEDIFF.003", diff}, &result);
  FUZZ_CHECK(rc == 0 || rc == -1);
  if (rc == 0) {
    check_applied(list, result);
  } else {
    FUZZ_CHECK(result.pieces.empty() && result.lines == 0);
  }
  return 0;
}
