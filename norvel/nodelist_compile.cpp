// The compilation of a nodelist into its index.
#include "norvel/nodelist_compile.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <string_view>

#include "norvel/logger.h"
#include "norvel/nodelist_compile_testing.h"
#include "norvel/nodelist_keyword.h"
#include "norvel/nodelist_text.h"
#include "norvel/u_crc.h"
#include "norvel/u_file.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist_compile"

namespace {

nodelist_afterread afterread = nullptr;


// The end of the field of `piece` that begins at `from`: the position of
// the next ',' or NUL byte, or the size of the piece.
std::size_t field_end(std::string_view piece, std::size_t from) {
  while (from < piece.size() && piece[from] != ',' && piece[from] != '\0') ++from;
  return from;
}

// Removes from a field that runs to the end of the line what the line end
// removal takes: one trailing line feed, then one carriage return.
std::string_view chomp(std::string_view field) {
  if (field.ends_with('\n')) field.remove_suffix(1);
  if (field.ends_with('\r')) field.remove_suffix(1);
  return field;
}

// A nodelist field as a log message shows it: cut at a NUL byte, with every
// byte that is not printable written as "\xNN", so that a line from the
// network cannot put control sequences into the log.  Valid until five
// further escaped texts have been made.
using field_text = std::array<char, NODELIST_PIECE_SIZE + 1>;
const char *printable(std::string_view field, field_text *copy) {
  copy->fill('\0');
  field.copy(copy->data(), copy->size() - 1);
  return string_escape_text(copy->data());
}

// The largest number of a nodelist line: an index field holds 15 bits.
constexpr int kMaxNumber = 0x7fff;

// True when `text` is a non-empty run of decimal digits whose value is at
// most 32767; `*value` is then its value.  A larger number would be taken
// for another system's.
bool parse_number(std::string_view text, int *value) {
  if (text.empty()) return false;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > kMaxNumber) return false;
  }
  *value = v;
  return true;
}

// The running state of a compilation: the address context, which is the
// record of each line that names a system, and whether the lines since the
// last "Boss" line list that boss's points.  In a point list of the Boss
// form the points are written as ordinary, "Pvt", "Hold" or "Down" lines;
// a "Zone", "Region", "Host" or "Hub" line ends the boss's list.
struct compile_context {
  index_record record;
  bool under_boss = false;
  bool report = true;  // malformed lines are reported
};

// The number of an ordinary node's line, ",NUMBER," and the rest: the
// digits after the first comma up to the second, their value at most
// 32767.  Nothing for any other line, which the full rules then read; the
// same line read so would give the same value.
std::optional<int> ordinary_number_bytewise(std::string_view piece) {
  if (piece.size() < 3 || piece[0] != ',') return std::nullopt;
  int value = 0;
  std::size_t at = 1;
  for (; at < piece.size() && piece[at] >= '0' && piece[at] <= '9' && at <= 5; ++at) {
    value = value * 10 + (piece[at] - '0');
  }
  if (at == 1 || at == piece.size() || piece[at] != ',' || value > kMaxNumber) return std::nullopt;
  return value;
}

// The same for a piece of at least 8 bytes, its first 8 taken as one word:
// the digits are found and added up without a branch on each, which the
// varying length of the numbers would mostly mispredict.
[[gnu::always_inline]] inline std::optional<int> ordinary_number(std::string_view piece) {
  if (std::endian::native != std::endian::little || piece.size() < 8) {
    return ordinary_number_bytewise(piece);
  }
  std::uint64_t word = 0;
  std::memcpy(&word, piece.data(), sizeof word);
  if ((word & 0xFF) != ',') return std::nullopt;
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  // Byte by byte: the digit's value, or 10 and more for any other byte,
  // whose top bit then shows in `other`.
  const std::uint64_t digits = word ^ (kOnes * '0');
  const std::uint64_t other =
      (((digits & (kOnes * 0x7F)) + kOnes * 0x76) | digits) & (kOnes * 0x80) & ~std::uint64_t{0xFF};
  if (other == 0) return std::nullopt;  // seven digits and more
  // The number's length, the bytes from the comma to the first non-digit.
  const auto length = static_cast<unsigned>(std::countr_zero(other) / 8) - 1;
  if (length == 0 || length > 5 || piece[length + 1] != ',') return std::nullopt;
  // The digits moved to the top bytes, zeros before them, as the eight
  // digits of a number with leading zeros; adjacent pairs, then quads, are
  // added up by multiplying.
  std::uint64_t number = (digits & ~std::uint64_t{0xFF}) << (8 * (7 - length));
  number = number * 10 + (number >> 8);
  number = (((number & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((number >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
           32;
  if (number > kMaxNumber) return std::nullopt;
  return static_cast<int>(number);
}

// Sets the context for a system numbered `value` on an ordinary, "Pvt",
// "Hold" or "Down" line: a node, or a point under a boss.
void set_system(compile_context *state, int value) {
  if (state->under_boss) {
    state->record.point = value;
  } else {
    state->record.node = value;
    state->record.point = 0;
  }
}

// compile_line() for the lines that are no ordinary node's.
bool compile_other(std::string_view piece, long line, compile_context *state) {
  index_record *const context = &state->record;
  if (piece.empty() || piece.front() == ';' || piece.front() == '\0') return false;
  const std::size_t comma = field_end(piece, 0);
  if (comma == piece.size() || piece[comma] != ',') {
    if (chomp(piece.substr(0, comma)).empty()) return false;
    if (state->report) log_write("incorrect nodelist line %ld: Short line", line);
    return false;
  }
  const std::string_view keyword = piece.substr(0, comma);
  const std::size_t number_end = field_end(piece, comma + 1);
  std::string_view number = piece.substr(comma + 1, number_end - comma - 1);
  if (number_end == piece.size() || piece[number_end] != ',') number = chomp(number);
  if (number.empty()) {
    if (state->report) log_write("incorrect nodelist line %ld: Short line", line);
    return false;
  }

  // Most lines are ordinary nodes, with the empty keyword.
  const int code = keyword.empty() ? NL_KEYWORD_NODE : nodelist_findkeyword(keyword);
  if (code == NL_KEYWORD_BOSS) {
    field_text address_text{};
    number.copy(address_text.data(), address_text.size() - 1);
    ftn_addr boss{};
    if (ftn_addrparse(&boss, address_text.data(), false) != 0) {
      if (state->report) {
        log_write("incorrect nodelist line %ld: Bad boss address \"%s\"", line,
                  string_escape_text(address_text.data()));
      }
      return false;
    }
    context->zone = boss.zone;
    context->net = boss.net;
    context->node = boss.node;
    context->point = 0;
    context->hub = 0;
    state->under_boss = true;
    return false;
  }
  if (code == NL_KEYWORD_UNKNOWN) {
    field_text copy;
    if (state->report) {
      log_write("incorrect nodelist line %d: Bad keyword \"%s\"", static_cast<int>(line),
                printable(keyword, &copy));
    }
    return false;
  }
  int value = 0;
  if (!parse_number(number, &value)) {
    field_text copy;
    if (state->report) {
      log_write("incorrect nodelist line %ld: Bad number \"%s\"", line, printable(number, &copy));
    }
    return false;
  }

  switch (code) {
    case NL_KEYWORD_ZONE:
      // The zone's coordinator is Z:Z/0, and the systems listed after it,
      // up to a Region or Host line, are in net Z.
      *context = {value, value, 0, 0, 0, context->offset};
      state->under_boss = false;
      break;
    case NL_KEYWORD_REGION:
    case NL_KEYWORD_HOST:
      *context = {context->zone, value, 0, 0, 0, context->offset};
      state->under_boss = false;
      break;
    case NL_KEYWORD_HUB:
      context->node = value;
      context->point = 0;
      context->hub = value;
      state->under_boss = false;
      break;
    case NL_KEYWORD_POINT:
      context->point = value;
      break;
    default:  // an ordinary node, Pvt, Hold or Down: a point under a boss
      set_system(state, value);
      break;
  }
  return true;
}

// Applies one piece of the nodelist to the context.  Returns true when the
// line names a system, whose record is then the context's; lines that name
// none are skipped, with a message when they are malformed.
//
// The piece is taken as the C string that fgets() leaves in its buffer,
// with the line end removed: a NUL byte ends the line early.  Only the
// keyword and the number field, up to the second comma, are ever looked at,
// so the scan stops there.
//
// Most lines are ordinary nodes; they take the short way, inline in the
// loop over the lines.
[[gnu::always_inline]] inline bool compile_line(std::string_view piece, long line,
                                                compile_context *state) {
  if (const std::optional<int> node = ordinary_number(piece)) {
    set_system(state, *node);
    return true;
  }
  return compile_other(piece, line, state);
}

// The CRC that a weekly list's first line states, when the first piece
// is the whole first line and carries one.
std::optional<unsigned> stated_crc(std::string_view first) {
  if (!first.ends_with('\n') && first.size() == NODELIST_PIECE_SIZE) return std::nullopt;
  int day = 0;
  unsigned crc = 0;
  if (crc_parseheader(first, &day, &crc) != 0) return std::nullopt;
  return crc;
}

}  // namespace

nodelist_afterread nodelist_set_afterread(nodelist_afterread call) {
  const nodelist_afterread before = afterread;
  afterread = call;
  return before;
}

long nodelist_makeindex(nodelist_handle *handle, const ftn_addr *mask, bool report) {
  NV_ASSERT(handle != nullptr && mask != nullptr);
  std::FILE *const stream = nodelist_textstream(handle);
  const char *const path = nodelist_textpath(handle);
  NV_ASSERT(stream != nullptr && nodelist_indexstream(handle) != nullptr);
  compile_context state{{mask->zone, mask->net, mask->node, mask->point, 0, 0}};
  state.report = report;
  index_record &context = state.record;

  // The new index is seen by nobody until it is complete, so the header
  // goes first, for the nodelist as it is when the reading starts.
  // What the list was when the reading began; a list written while it is
  // read gives an index of no one state of it.
  const int fd = fileno(stream);
  struct stat status {};
  nodelist_stamp stamp{};
  if (nodelist_getstamp(handle, &stamp) != 0 || fstat(fd, &status) != 0 ||
      nodelist_writeheader(handle, &stamp) != 0) {
    log_write("cannot create nodelist index header");
    nodelist_dropindex(handle);
    return -1;
  }
  const long start = std::ftell(stream);
  if (start == -1) {
    log_write_errno("ftell() return -1 for nodelist");
    nodelist_dropindex(handle);
    return -1;
  }

  long count = 0;
  long line = 1;
  crc_nodelist crc;
  std::optional<unsigned> stated;
  nodelist_lines lines(stream, path, start, &crc);
  std::string_view piece;
  while (lines.next(&piece, &context.offset)) {
    if (line == 1) stated = stated_crc(piece);
    if (compile_line(piece, line, &state)) {
      if (nodelist_putindex(handle, &context) != 0) return -1;
      ++count;
    }
    ++line;
  }
  if (lines.failed()) {
    nodelist_dropindex(handle);
    return -1;
  }
  if (afterread) afterread(path);
  if (!file_unchanged(fd, file_stateof(status)) || !lines.read_whole(static_cast<long>(status.st_size))) {
    log_write("nodelist \"%s\" changed while it was read; its index was not replaced",
              string_escape_text(path));
    nodelist_dropindex(handle);
    return -1;
  }
  // The records are written in the background; a write that failed near
  // the end fails the compilation too.
  if (nodelist_flushindex(handle) != 0) return -1;
  if (report && stated && *stated != crc.value()) {
    log_write("CRC mismatch in nodelist \"%s\": the first line gives %05u, computed %05u",
              string_escape_text(path), *stated, static_cast<unsigned>(crc.value()));
  }
  return count;
}

nodelist_handle *nodelist_openreadable(const char *nodelist_path, const char *index_path,
                                       const ftn_addr *mask) {
  NV_ASSERT(mask != nullptr);
  nodelist_handle *handle = nodelist_openreading(nodelist_path, index_path);
  if (!handle || !nodelist_inmemory(handle)) return handle;
  if (nodelist_makeindex(handle, mask, false) < 0 || nodelist_readmemory(handle) != 0) {
    nodelist_close(handle);
    return nullptr;
  }
  return handle;
}
