// CRC-16 of weekly nodelists and their first line's day number and CRC.
#include "norvel/u_crc.h"

#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

namespace {

constexpr std::uint16_t kPoly = 0x1021;

// Slice-by-8 tables: kTables[0][b] is the CRC of the byte b from a zero
// state; kTables[k][b] the same byte followed by k zero bytes.  Eight bytes
// are then folded with eight independent lookups, which keeps the check of a
// 72 MB nodelist within the time the compiler takes to read it; a bit or
// byte at a time costs several times that.
using Table = std::array<std::uint16_t, 256>;

constexpr std::array<Table, 8> make_tables() {
  std::array<Table, 8> t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint16_t c = static_cast<std::uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit)
      c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ kPoly : c << 1);
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < t.size(); ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t prev = t[k - 1][b];
      t[k][b] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}

constexpr std::array<Table, 8> kTables = make_tables();

static_assert(kTables[0][1] == kPoly, "one bit shifts out as the polynomial");

// The byte-at-a-time step, also used at compile time for the check below.
constexpr std::uint16_t step(std::uint16_t crc, unsigned char byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ byte) & 0xFF]);
}

constexpr std::uint16_t crc_of(std::string_view s) {
  std::uint16_t crc = 0;
  for (char c : s) crc = step(crc, static_cast<unsigned char>(c));
  return crc;
}

static_assert(crc_of("123456789") == 0x31C3, "CRC-16 check value of the 0x1021/0 form");

}  // namespace

std::uint16_t crc16_update(std::uint16_t crc, const void *data, std::size_t size) {
  const auto *p = static_cast<const unsigned char *>(data);
  while (size >= 8) {
    crc = static_cast<std::uint16_t>(
        kTables[7][(crc >> 8) ^ p[0]] ^ kTables[6][(crc & 0xFF) ^ p[1]] ^
        kTables[5][p[2]] ^ kTables[4][p[3]] ^ kTables[3][p[4]] ^
        kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]]);
    p += 8;
    size -= 8;
  }
  while (size-- > 0) crc = step(crc, *p++);
  return crc;
}

std::uint16_t crc16_line(std::uint16_t crc, const char *line, std::size_t size) {
  crc = crc16_update(crc, line, size);
  return step(step(crc, '\r'), '\n');
}

int crc_parseheader(std::string_view line, int *day, unsigned *crc) {
  constexpr std::string_view kLead = "Day number";
  const std::size_t at = line.rfind(kLead);
  if (at == std::string_view::npos) return -1;
  std::string_view rest = line.substr(at + kLead.size());
  const auto skip_blanks = [&rest] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  };
  // A number of 1 to `max_digits` digits at the cursor, moved past it.
  const auto number = [&rest](std::size_t max_digits, unsigned *value) {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0 || n > max_digits) return false;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, *value);
    rest.remove_prefix(n);
    return ec == std::errc{} && end == rest.data();
  };

  unsigned day_number = 0, value = 0;
  skip_blanks();
  if (!number(3, &day_number)) return -1;
  skip_blanks();
  if (rest.empty() || rest.front() != ':') return -1;
  rest.remove_prefix(1);
  skip_blanks();
  if (!number(5, &value) || value > 0xFFFF) return -1;
  for (char c : rest)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return -1;
  *day = static_cast<int>(day_number);
  *crc = value;
  return 0;
}
