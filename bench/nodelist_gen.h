// A generator of realistic FidoNet nodelists and point lists for the
// benchmarks: the weekly list's comment prolog, zones, regions, hosts with
// their nets, hubs, ordinary, Pvt, Hold and Down nodes, each line with the
// eight comma fields and a flag list, and CRLF line ends; point lists hold
// "Boss" lines, each followed by the boss's "Point" lines.  A nodelist's
// first line carries the CRC of the lines after it, as a weekly list's
// does.  The output depends only on the line count, the kind and the seed.
#ifndef NORVEL_BENCH_NODELIST_GEN_H
#define NORVEL_BENCH_NODELIST_GEN_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "norvel/u_crc.h"

namespace nlgen {

enum class kind { nodelist, pointlist };

// CRLF as published, or LF as many systems store the lists.
enum class line_ends { crlf, lf };

// splitmix64: small, fast and the same everywhere.
class random {
 public:
  explicit random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A number from 0 to n - 1.
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T &pick(const std::array<T, N> &items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

inline constexpr std::array<std::string_view, 16> kWords = {
    "Fido",   "Central", "Night",  "Owl",   "Byte", "Castle", "Amber", "Galaxy",
    "Harbor", "Phoenix", "Silver", "Delta", "Echo", "Mirage", "North", "Point"};
inline constexpr std::array<std::string_view, 12> kPlaces = {
    "Moscow",     "Saint_Petersburg", "Berlin",   "Toronto_ON", "Austin_TX", "Warsaw",
    "Sydney_NSW", "Helsinki",         "Brasilia", "Kyiv",       "Prague",    "Hamburg"};
inline constexpr std::array<std::string_view, 12> kNames = {
    "Ivan_Petrov", "John_Smith",  "Anna_Berg",  "Jan_Kowalski", "Mike_Jones", "Olga_Lis",
    "Kari_Virta",  "Pedro_Silva", "Tom_Becker", "Eva_Novak",    "Sam_Lee",    "Nina_Roth"};
inline constexpr std::array<std::string_view, 10> kFlags = {
    "CM,XA,IBN",    "XA,V34,V42B",      "CM,IBN,INA:f.example.net", "XW,V32B,U,ENC",
    "CM,XA,ITN",    "MO,IBN:24555",     "XA,U,ENC",                 "CM,IBN,IFC",
    "V34,V42B,Z19", "CM,XA,H16,V32B"};
inline constexpr std::array<std::string_view, 4> kSpeeds = {"9600", "9600", "33600", "300"};

// Writes one system line: keyword, number and the six other fields.
inline void put_system(std::string *out, random *rnd, std::string_view keyword, unsigned number) {
  *out += keyword;
  *out += ',';
  *out += std::to_string(number);
  *out += ',';
  *out += rnd->pick(kWords);
  *out += '_';
  *out += rnd->pick(kWords);
  *out += rnd->chance(30) ? "_BBS," : ",";
  *out += rnd->pick(kPlaces);
  *out += ',';
  *out += rnd->pick(kNames);
  *out += ',';
  if (keyword == "Pvt" || rnd->chance(3)) {
    *out += "-Unpublished-";
  } else {
    *out += std::to_string(1 + rnd->below(99));
    *out += '-';
    *out += std::to_string(100 + rnd->below(900));
    *out += '-';
    *out += std::to_string(1000000 + rnd->below(9000000));
  }
  *out += ',';
  *out += rnd->pick(kSpeeds);
  *out += ',';
  *out += rnd->pick(kFlags);
  *out += "\r\n";
}

// Writes a nodelist or point list of `lines` lines to `stream`, which must
// be seekable (the CRC goes into the first line at the end).  Returns
// false when writing failed.
inline bool generate(std::FILE *stream, long lines, kind what, std::uint64_t seed,
                     line_ends ends = line_ends::crlf) {
  random rnd(seed);
  std::string out;
  out.reserve(1 << 20);
  long written = 0;
  std::uint16_t crc = 0;
  std::size_t crc_from = 0;  // where the CRC's input begins in `out`
  auto write_out = [&]() {
    crc = crc16_update(crc, out.data() + crc_from, out.size() - crc_from);
    crc_from = 0;
    if (ends == line_ends::lf) std::erase(out, '\r');
    const bool ok = std::fwrite(out.data(), 1, out.size(), stream) == out.size();
    out.clear();
    return ok;
  };
  auto line_done = [&]() {
    ++written;
    return out.size() < (1 << 20) - 512 || write_out();
  };

  const std::string_view header =
      ";A FidoNet Nodelist for Friday, January 3, 2025 -- Day number 003 : 00000\r\n";
  const bool weekly = what == kind::nodelist && lines > 0;
  if (weekly) {
    out += header;
    crc_from = header.size();
    if (!line_done()) return false;
  }
  unsigned zone = 0, net = 0, node = 0, boss = 0, point = 0;
  bool boss_due = true;
  while (written < lines) {
    if (what == kind::pointlist) {
      // About twenty points per boss, numbered from 1.
      if (boss_due || rnd.chance(5)) {
        boss += 1 + rnd.below(30);
        point = 0;
        boss_due = false;
        out += "Boss,2:5020/" + std::to_string(boss) + "\r\n";
      } else {
        put_system(&out, &rnd, "Point", ++point);
      }
    } else if (written % 5000 == 1 && rnd.chance(50)) {
      out += ";S The generated list keeps the layout of the weekly list\r\n";
    } else if (zone < 6 && written >= zone * (lines / 6)) {
      ++zone;
      net = zone * 100;
      node = 0;
      put_system(&out, &rnd, "Zone", zone);
    } else if (node == 0 || rnd.chance(2)) {
      // A zone's nets are numbered up from zone * 100 in steps of 1 to 9,
      // which stays within 32767 up to some 6 * 10^6 lines (a net number
      // above it is no number); past that they start again.
      net += 1 + rnd.below(9);
      if (net > 32767) net = zone * 100 + 1;
      node = 0;
      put_system(&out, &rnd, rnd.chance(10) ? "Region" : "Host", net);
      node = 1;
    } else {
      node += 1 + rnd.below(3);
      const unsigned roll = rnd.below(100);
      const std::string_view keyword = roll < 4    ? "Hub"
                                       : roll < 6  ? "Pvt"
                                       : roll < 8  ? "Hold"
                                       : roll < 11 ? "Down"
                                                   : "";
      put_system(&out, &rnd, keyword, node);
    }
    if (!line_done()) return false;
  }
  if (!write_out()) return false;
  if (!weekly) return true;
  char digits[6];
  std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(crc));
  const std::size_t digits_at = header.find(" : ") + 3;
  return std::fseek(stream, static_cast<long>(digits_at), SEEK_SET) == 0 &&
         std::fwrite(digits, 1, 5, stream) == 5 && std::fseek(stream, 0, SEEK_END) == 0;
}

}  // namespace nlgen

#endif  // NORVEL_BENCH_NODELIST_GEN_H
