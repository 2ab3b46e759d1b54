// Fuzz target of the nodelist compilation.  The input, after its first
// byte, is written as a nodelist in the target's temporary folder and
// compiled by the library's nodelist_makeindex(), starting from the mask
// the first byte picks.  The index it writes is then checked against a
// small model of the compilation kept here: a 16-byte header for the
// nodelist's time and size, one 14-byte record for each line the model
// accepts and for no other, each record's offset where its piece of the
// nodelist begins; and the fresh index must validate and find its first
// system again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "norvel/nodelist.h"
#include "norvel/nodelist_compile.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"

namespace {

constexpr char kName[] = "fuzz.ndl";

// The folder as a nodelist_directory value, which ends in '/'.
const char *directory() {
  static const std::string folder = fuzz::temp_folder() + "/";
  return folder.c_str();
}
constexpr std::size_t kPieceSize = 1023;  // what fgets() reads into 1024 bytes

// The masks a compilation may start from, picked by the input's first byte.
constexpr std::array<const char *, 4> kMasks = {"2:5020/*", "*:*/*.*", "1:2/3.4", "3:*/5"};

// One record as the model expects it.
struct expected_record {
  int zone, net, node, point, hub;
  long offset;
};

// The model's reading of one line, as the C string fgets() leaves in its
// buffer, with its line end removed.
std::string_view line_of(std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  if (piece.ends_with('\r')) piece.remove_suffix(1);
  return piece;
}

// The keyword's code, or -1.
int keyword_code(std::string_view keyword) {
  constexpr std::array<std::string_view, 10> kKeywords = {
      "", "Zone", "Region", "Host", "Hub", "Pvt", "Hold", "Down", "Boss", "Point"};
  for (std::size_t code = 0; code < kKeywords.size(); ++code) {
    if (kKeywords[code] == keyword) return static_cast<int>(code);
  }
  return -1;
}

// The records the compilation must write for `nodelist` from `mask`.  After
// a "Boss" line, ordinary, "Pvt", "Hold" and "Down" lines are the boss's
// points, up to the next "Zone", "Region", "Host" or "Hub" line.
std::vector<expected_record> model(std::string_view nodelist, const ftn_addr &mask) {
  std::vector<expected_record> records;
  expected_record context{mask.zone, mask.net, mask.node, mask.point, 0, 0};
  bool under_boss = false;
  // The end-of-file mark, the 0x1A bytes that end the list and any CR or
  // LF after them, is no line.
  std::string_view body = nodelist;
  while (body.ends_with('\r') || body.ends_with('\n')) body.remove_suffix(1);
  if (body.ends_with('\x1a')) {
    while (body.ends_with('\x1a')) body.remove_suffix(1);
    nodelist = body;
  }
  for (long offset = 0; !nodelist.empty();) {
    std::size_t length = std::min(nodelist.find('\n'), nodelist.size() - 1) + 1;
    length = std::min(length, kPieceSize);
    const std::string_view line = line_of(nodelist.substr(0, length));
    const long start = offset;
    nodelist.remove_prefix(length);
    offset += static_cast<long>(length);

    const std::size_t comma = line.find(',');
    if (line.empty() || line[0] == ';' || comma == std::string_view::npos) continue;
    std::string_view number = line.substr(comma + 1);
    number = number.substr(0, number.find(','));
    if (number.empty()) continue;

    const int code = keyword_code(line.substr(0, comma));
    if (code == 8) {
      const auto text = fuzz::c_text(number);
      ftn_addr boss;
      if (ftn_addrparse(&boss, text.get(), false) == 0) {
        context = {boss.zone, boss.net, boss.node, 0, 0, 0};
        under_boss = true;
      }
      continue;
    }
    if (code < 0 || number.find_first_not_of("0123456789") != std::string_view::npos) continue;
    long value = 0;
    for (const char digit : number) value = std::min(value * 10 + (digit - '0'), 32768L);
    if (value > 32767) continue;  // a bad number

    switch (code) {
      case 1: context = {static_cast<int>(value), static_cast<int>(value), 0, 0, 0, 0}; under_boss = false; break;
      case 2: case 3: context = {context.zone, static_cast<int>(value), 0, 0, 0, 0}; under_boss = false; break;
      case 4: context.node = context.hub = static_cast<int>(value); context.point = 0; under_boss = false; break;
      case 9: context.point = static_cast<int>(value); break;
      default:
        if (under_boss) {
          context.point = static_cast<int>(value);
        } else {
          context.node = static_cast<int>(value);
          context.point = 0;
        }
        break;
    }
    context.offset = start;
    records.push_back(context);
  }
  return records;
}

std::uint32_t get32(const std::string &bytes, std::size_t at) {
  return buf_get32(reinterpret_cast<const unsigned char *>(bytes.data() + at));
}

std::uint16_t get16(const std::string &bytes, std::size_t at) {
  return buf_get16(reinterpret_cast<const unsigned char *>(bytes.data() + at));
}

bool same_record(const std::string &index, std::size_t at, const expected_record &expected) {
  const auto bits = [](int value) { return static_cast<std::uint16_t>(value); };
  return get16(index, at) == bits(expected.zone) && get16(index, at + 2) == bits(expected.net) &&
         get16(index, at + 4) == bits(expected.node) &&
         get16(index, at + 6) == bits(expected.point) &&
         get16(index, at + 8) == bits(expected.hub) &&
         get32(index, at + 10) == static_cast<std::uint32_t>(expected.offset);
}

// Opens the fresh index for reading: it must match its nodelist, and the
// first record of the first system must be the one a lookup finds.
void check_lookup(const std::vector<expected_record> &records) {
  nodelist_handle *handle = nodelist_open(directory(), kName, 0);
  FUZZ_CHECK(handle != nullptr);
  if (!records.empty()) {
    const expected_record &first = records.front();
    ftn_addr address{};
    address.zone = first.zone;
    address.net = first.net;
    address.node = first.node;
    address.point = first.point;
    index_record found{};
    const bool listed = first.zone >= 0 && first.net >= 0 && first.node >= 0 && first.point >= 0;
    FUZZ_CHECK((nodelist_findindex(handle, &found, address) == 0) == listed);
    if (listed) FUZZ_CHECK(found.offset == first.offset && found.hub == first.hub);
  }
  nodelist_close(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return -1;
  ftn_addr mask;
  FUZZ_CHECK(ftn_addrparse(&mask, kMasks[data[0] % kMasks.size()], true) == 0);
  const std::string_view nodelist = fuzz::as_text(data + 1, size - 1);
  const std::string path = fuzz::temp_path(kName);
  fuzz::write_file(path, nodelist);

  nodelist_handle *handle = nodelist_open(directory(), kName, 1);
  FUZZ_CHECK(handle != nullptr);
  const long count = nodelist_makeindex(handle, &mask);
  FUZZ_CHECK(nodelist_close(handle) == 0);

  const std::vector<expected_record> records = model(nodelist, mask);
  FUZZ_CHECK(count == static_cast<long>(records.size()));
  const std::string index = fuzz::read_file(path + ".index");
  FUZZ_CHECK(index.size() == NODELIST_HEADER_SIZE + NODELIST_RECORD_SIZE * records.size());
  struct stat status {};
  FUZZ_CHECK(stat(path.c_str(), &status) == 0);
  FUZZ_CHECK(get32(index, 0) == static_cast<std::uint32_t>(status.st_mtime));
  FUZZ_CHECK(get32(index, 4) == nodelist.size());
  FUZZ_CHECK(get32(index, 8) == 0 && get32(index, 12) == 0);
  for (std::size_t i = 0; i < records.size(); ++i) {
    FUZZ_CHECK(same_record(index, NODELIST_HEADER_SIZE + NODELIST_RECORD_SIZE * i, records[i]));
  }
  check_lookup(records);
  return 0;
}
