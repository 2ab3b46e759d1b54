// CRC-16 of weekly nodelists and their first line's day number and CRC.
#include "norvel/u_crc.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NV_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace {

constexpr std::uint16_t kPoly = 0x1021;

// Slice-by-8 tables: kTables[0][b] is the CRC of the byte b from a zero
// state; kTables[k][b] the same byte followed by k zero bytes.  Eight bytes
// are then folded with eight independent lookups, several times faster
// than a byte at a time; they serve short runs and machines without a
// carry-less multiply.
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

std::uint16_t tables_update(std::uint16_t crc, const unsigned char *p, std::size_t size) {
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

#ifdef NV_CRC_CLMUL

// Long runs by carry-less multiplication, which takes a 72 MB nodelist in
// a few milliseconds where the tables need tens: the compiler reads a list
// faster than the tables can check it.
//
// The message is read as a polynomial, first byte highest.  A 128-bit
// block X that stands d bits before the end of what has been read so far
// contributes X * x^d; replacing x^d by x^d mod P keeps the whole congruent
// modulo P, so X_hi * (x^(d+64) mod P) + X_lo * (x^d mod P), two 64 x 16
// bit products of less than 80 bits, stands in for X and is folded into the
// block d bits further on.  Four blocks are folded at a time to hide the
// multiplier's latency; at the end they are folded into one, whose CRC the
// tables give, and the tail goes through the tables too.

// x^d mod P, the polynomial with its x^16 term.
constexpr std::uint64_t xpow_mod(unsigned d) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < d; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x10000 | kPoly;
  }
  return r;
}
static_assert(xpow_mod(15) == 0x8000 && xpow_mod(16) == kPoly);

constexpr std::size_t kClmulMin = 64;  // the four blocks folded at a time

#define NV_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

// 16 bytes as a 128-bit polynomial, the first byte in the top bits.
NV_CLMUL_TARGET inline __m128i load_block(const unsigned char *p) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
}

// The folding constants for moving a block `D` bits on: x^(D+64) mod P in
// the high half, x^D mod P in the low one, worked out by the compiler (at
// run time they would cost more than the CRC of a line).
template <unsigned D>
NV_CLMUL_TARGET inline __m128i fold_constants() {
  constexpr auto high = static_cast<long long>(xpow_mod(D + 64));
  constexpr auto low = static_cast<long long>(xpow_mod(D));
  return _mm_set_epi64x(high, low);
}

// A value congruent to `x` moved on by the distance of `k`.
NV_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// The CRC of the 128-bit value `x` followed by the `size` bytes at `p`
// (fewer than 16 are left to the tables).
NV_CLMUL_TARGET std::uint16_t clmul_finish(__m128i x, const unsigned char *p, std::size_t size) {
  const __m128i by1 = fold_constants<128>();
  for (; size >= 16; p += 16, size -= 16) x = _mm_xor_si128(fold(x, by1), load_block(p));
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  std::array<unsigned char, 16> block{};
  _mm_storeu_si128(reinterpret_cast<__m128i *>(block.data()), _mm_shuffle_epi8(x, reverse));
  return tables_update(tables_update(0, block.data(), block.size()), p, size);
}

// Where the processor multiplies two pairs at once (VPCLMULQDQ on 256-bit
// registers), runs of kWideMin bytes and more are folded eight blocks at a
// time, 128 bytes a step: twice the blocks in flight for the same number
// of instructions, which takes a list's CRC in about half the time.
constexpr std::size_t kWideMin = 256;

#define NV_WIDE_TARGET __attribute__((target("pclmul,ssse3,avx2,vpclmulqdq")))

// Two blocks as polynomials, the first in the low lane.
NV_WIDE_TARGET inline __m256i load_pair(const unsigned char *p) {
  const __m256i reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                                          1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), reverse);
}

NV_WIDE_TARGET inline __m256i fold_pair(__m256i x, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x11), _mm256_clmulepi64_epi128(x, k, 0x00));
}

// crc16_update() for `size` of at least kWideMin bytes.
NV_WIDE_TARGET std::uint16_t wide_update(std::uint16_t crc, const unsigned char *p,
                                         std::size_t size) {
  const __m256i start = _mm256_set_epi64x(0, 0, static_cast<long long>(std::uint64_t{crc} << 48), 0);
  __m256i y0 = _mm256_xor_si256(load_pair(p), start);
  __m256i y1 = load_pair(p + 32);
  __m256i y2 = load_pair(p + 64);
  __m256i y3 = load_pair(p + 96);
  p += 128;
  size -= 128;
  const __m256i by8 = _mm256_broadcastsi128_si256(fold_constants<1024>());
  for (; size >= 128; p += 128, size -= 128) {
    y0 = _mm256_xor_si256(fold_pair(y0, by8), load_pair(p));
    y1 = _mm256_xor_si256(fold_pair(y1, by8), load_pair(p + 32));
    y2 = _mm256_xor_si256(fold_pair(y2, by8), load_pair(p + 64));
    y3 = _mm256_xor_si256(fold_pair(y3, by8), load_pair(p + 96));
  }
  // The eight blocks, in order, folded into the last one.
  const __m128i blocks[8] = {_mm256_castsi256_si128(y0), _mm256_extracti128_si256(y0, 1),
                             _mm256_castsi256_si128(y1), _mm256_extracti128_si256(y1, 1),
                             _mm256_castsi256_si128(y2), _mm256_extracti128_si256(y2, 1),
                             _mm256_castsi256_si128(y3), _mm256_extracti128_si256(y3, 1)};
  const __m128i by[7] = {fold_constants<896>(), fold_constants<768>(), fold_constants<640>(),
                         fold_constants<512>(), fold_constants<384>(), fold_constants<256>(),
                         fold_constants<128>()};
  __m128i x = blocks[7];
  for (int i = 0; i < 7; ++i) x = _mm_xor_si128(x, fold(blocks[i], by[i]));
  return clmul_finish(x, p, size);
}

bool has_wide() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq") &&
                          __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return yes;
}

// crc16_update() for `size` of at least kClmulMin bytes.
NV_CLMUL_TARGET std::uint16_t clmul_update(std::uint16_t crc, const unsigned char *p,
                                           std::size_t size) {
  // The running CRC joins the first two bytes.
  const __m128i start = _mm_set_epi64x(static_cast<long long>(std::uint64_t{crc} << 48), 0);
  __m128i x0 = _mm_xor_si128(load_block(p), start);
  __m128i x1 = load_block(p + 16);
  __m128i x2 = load_block(p + 32);
  __m128i x3 = load_block(p + 48);
  p += 64;
  size -= 64;
  const __m128i by4 = fold_constants<512>();
  for (; size >= 64; p += 64, size -= 64) {
    x0 = _mm_xor_si128(fold(x0, by4), load_block(p));
    x1 = _mm_xor_si128(fold(x1, by4), load_block(p + 16));
    x2 = _mm_xor_si128(fold(x2, by4), load_block(p + 32));
    x3 = _mm_xor_si128(fold(x3, by4), load_block(p + 48));
  }
  const __m128i x = _mm_xor_si128(
      _mm_xor_si128(fold(x0, fold_constants<384>()), fold(x1, fold_constants<256>())),
      _mm_xor_si128(fold(x2, fold_constants<128>()), x3));
  return clmul_finish(x, p, size);
}

bool has_clmul() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return yes;
}

#endif  // NV_CRC_CLMUL

}  // namespace

std::uint16_t crc16_update(std::uint16_t crc, const void *data, std::size_t size) {
  const auto *p = static_cast<const unsigned char *>(data);
#ifdef NV_CRC_CLMUL
  if (size >= kWideMin && has_wide()) return wide_update(crc, p, size);
  if (size >= kClmulMin && has_clmul()) return clmul_update(crc, p, size);
#endif
  return tables_update(crc, p, size);
}

std::uint16_t crc16_line(std::uint16_t crc, const char *line, std::size_t size) {
  crc = crc16_update(crc, line, size);
  return step(step(crc, '\r'), '\n');
}

namespace {

// The CRC's input on its way to the CRC.  A list stored with LF line ends
// needs a CR put before every line feed; its lines are copied into a buffer
// with their CRs, which goes to the CRC 16 KiB at a time, so that they pass
// the carry-less multiply in long runs rather than in one short run each.
// Long runs without such a line feed, the whole of a CRLF list, go to the
// CRC where they stand.  The bytes are checked sixteen at a time where the
// processor allows, since this runs over every byte of the list.
class staged_input {
 public:
  explicit staged_input(std::uint16_t *crc) : crc_(crc) {}
  staged_input(const staged_input &) = delete;
  staged_input &operator=(const staged_input &) = delete;
  ~staged_input() { flush(); }

  // Takes the `size` bytes at `p`.  `*after_cr` tells whether the byte
  // before them was a CR, and is then set for the last byte taken.
  void take(const char *p, std::size_t size, bool *after_cr) {
    const char *const end = p + size;
    const char *run = p;  // the bytes from here on are not taken yet
    for (const char *at = p;;) {
      at = next_stop(at, end, at == p ? *after_cr : at[-1] == '\r');
      add(run, at);
      if (at == end) break;
      static constexpr char kCr = '\r';
      add(&kCr, &kCr + 1);  // the line feed starts the next run
      run = at++;
    }
    if (size > 0) *after_cr = end[-1] == '\r';
  }

 private:
  static constexpr std::size_t kSize = 16 * 1024;
  static constexpr std::size_t kDirect = 4096;  // longer runs are not copied

  // The first line feed from `at` on without a CR before it (`after_cr`
  // for the byte before `at`), or `end`.
  static const char *next_stop(const char *at, const char *end, bool after_cr) {
    if (at == end || (*at == '\n' && !after_cr)) return at;
#ifdef __SSE2__
    for (++at; end - at >= 16; at += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at - 1));
      const __m128i bare_lf = _mm_andnot_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('\r')),
                                               _mm_cmpeq_epi8(here, _mm_set1_epi8('\n')));
      const int stops = _mm_movemask_epi8(bare_lf);
      if (stops != 0) return at + __builtin_ctz(static_cast<unsigned>(stops));
    }
#else
    ++at;
#endif
    for (; at != end; ++at) {
      if (*at == '\n' && at[-1] != '\r') return at;
    }
    return end;
  }

  void add(const char *from, const char *to) {
    const auto size = static_cast<std::size_t>(to - from);
    if (size > kSize - used_ || size >= kDirect) flush();
    if (size >= kDirect) {
      *crc_ = crc16_update(*crc_, from, size);
      return;
    }
    std::memcpy(buffer_.data() + used_, from, size);
    used_ += size;
  }

  void flush() {
    *crc_ = crc16_update(*crc_, buffer_.data(), used_);
    used_ = 0;
  }

  std::uint16_t *crc_;
  std::array<char, kSize> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

void crc_nodelist::feed(const char *data, std::size_t size, bool crlf) {
  std::string_view rest(data, size);
  if (phase_ == phase::first_line) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return;
    rest.remove_prefix(end + 1);
    phase_ = phase::lines;
  }
  if (rest.empty()) return;
  if (crlf) {
    stage(rest.data(), rest.size());
    after_cr_ = rest.back() == '\r';
  } else {
    flush();
    staged_input input(&crc_);
    input.take(rest.data(), rest.size(), &after_cr_);
  }
  open_line_ = rest.back() != '\n';
}

void crc_nodelist::stage(const char *data, std::size_t size) {
  if (size > kStageSize - staged_ || size >= kDirect) flush();
  if (size >= kDirect) {
    crc_ = crc16_update(crc_, data, size);
    return;
  }
  std::memcpy(stage_.data() + staged_, data, size);
  staged_ += size;
}

void crc_nodelist::flush() {
  crc_ = crc16_update(crc_, stage_.data(), staged_);
  staged_ = 0;
}

std::uint16_t crc_nodelist::value() const {
  const std::uint16_t crc = crc16_update(crc_, stage_.data(), staged_);
  if (!open_line_) return crc;
  // The last line has no line end: it counts with its CR LF.
  return after_cr_ ? step(crc, '\n') : step(step(crc, '\r'), '\n');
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
