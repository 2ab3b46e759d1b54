// Helpers for the tests of code that takes nodelist handles, of the
// nodelist lookup and of the walks built on it: time zones, address
// parsing, nodelists written with their indexes, the bytes of index
// headers and records, a fixture with an empty configuration store, a log
// and Greenwich time, and partial handles for precondition tests.
#ifndef NORVEL_TESTS_NODELIST_TESTING_H
#define NORVEL_TESTS_NODELIST_TESTING_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "norvel/conf_proc.h"
#include "norvel/nodelist.h"
#include "norvel/nodelist_index_testing.h"
#include "norvel/u_ftn.h"
#include "norvel/u_time.h"
#include "tests/conf_testing.h"
#include "tests/testutil.h"

namespace nodelist_testing {

// Zones without summer time, so that no test depends on the date.
inline constexpr const char *kGreenwich = "UTC0";
inline constexpr const char *kEast3 = "EAT-3";  // three hours east: time_gmtoffset() -180
inline constexpr const char *kWest3 = "BRT3";   // three hours west: 180

inline ftn_addr address_of(const char *text) {
  ftn_addr address{};
  EXPECT_EQ(0, ftn_addrparse(&address, text, false)) << text;
  return address;
}

inline std::string worktime_text(const timevec &vec) {
  char text[TIMEVEC_STRING_SIZE];
  return timevec_string(text, &vec);
}

// One index record to write: an address, its hub and the line it points at.
struct listed_line {
  int zone, net, node, point, hub;
  std::size_t line;
};

// Writes a nodelist of `lines` (each ended by `eol`, modified at `mtime`
// when that is not 0) and an index whose header matches it, holding
// `records` in the given order.
inline void write_indexed(const testutil::TempDir &dir, const std::string &name,
                   const std::vector<std::string> &lines, const std::vector<listed_line> &records,
                   const std::string &eol = "\n", long mtime = 0) {
  std::string text;
  std::vector<long> offsets;
  for (const std::string &line : lines) {
    offsets.push_back(static_cast<long>(text.size()));
    text += line + eol;
  }
  testutil::write_file(dir.file(name), text);
  if (mtime != 0) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0);
  }
  nodelist_handle *handle = nodelist_open((dir.path() + "/").c_str(), name.c_str(), 1);
  ASSERT_NE(nullptr, handle);
  ASSERT_EQ(0, nodelist_createheader(handle));
  for (const listed_line &r : records) {
    const index_record record{r.zone, r.net, r.node, r.point, r.hub, offsets.at(r.line)};
    ASSERT_EQ(0, nodelist_putindex(handle, &record));
  }
  EXPECT_EQ(0, nodelist_close(handle));
}

// Moves the nodelist's modification time, so that its index is stale.
inline void touch_back(const std::string &path) {
  std::filesystem::last_write_time(path,
                                   std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

class LookupTest : public conf_testing::ConfTest {
 protected:
  void configure(const char *keyword, const std::string &value) {
    ASSERT_EQ(0, conf_proc(keyword, nullptr, value.c_str())) << keyword << " " << value;
  }
  void configure_directory() { configure("nodelist_directory", dir_.path()); }

  nodelist_handle *open_index(const std::string &name) {
    return nodelist_open((dir_.path() + "/").c_str(), name.c_str(), 0);
  }

  testutil::TempDir dir_;
  testutil::ScopedZone zone_{kGreenwich};
};

// The 16 bytes of an index header for a nodelist of `mtime` and `size`.
inline std::string header_bytes(std::uint32_t mtime, std::uint32_t size) {
  std::string bytes(NODELIST_HEADER_SIZE, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(mtime >> (8 * i));
    bytes[4 + i] = static_cast<char>(size >> (8 * i));
  }
  return bytes;
}

// The bytes of an index record: `numbers` as 16-bit fields, then `offset`.
inline std::string record_bytes(std::vector<std::uint16_t> numbers, std::uint32_t offset) {
  std::string bytes;
  for (const std::uint16_t n : numbers) {
    bytes += static_cast<char>(n & 0xff);
    bytes += static_cast<char>(n >> 8);
  }
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(offset >> (8 * i));
  return bytes;
}

// A record as "zone:net/node.point@offset".
inline std::string record_text(const index_record &r) {
  return std::to_string(r.zone) + ":" + std::to_string(r.net) + "/" + std::to_string(r.node) +
         "." + std::to_string(r.point) + "@" + std::to_string(r.offset);
}

// The address mask `text`, read with wildcards allowed.
inline ftn_addr mask_of(const char *text) {
  ftn_addr mask{};
  EXPECT_EQ(0, ftn_addrparse(&mask, text, true)) << text;
  return mask;
}

// Handles for precondition tests: one with both streams (open on
// /dev/null), and one each with its index or its nodelist stream missing.
// The stream is closed with the object.
class PartialHandles {
 public:
  PartialHandles() : stream_(std::fopen("/dev/null", "r")) {
    both = nodelist_handleon(stream_, stream_, "/dev/null", "/dev/null");
    no_index = nodelist_handleon(nullptr, stream_, "/dev/null", "/dev/null");
    no_nodelist = nodelist_handleon(stream_, nullptr, "/dev/null", "/dev/null");
  }
  ~PartialHandles() {
    for (nodelist_handle *handle : {both, no_index, no_nodelist}) nodelist_freehandle(handle);
    if (stream_) std::fclose(stream_);
  }
  PartialHandles(const PartialHandles &) = delete;
  PartialHandles &operator=(const PartialHandles &) = delete;

  bool opened() const { return stream_ != nullptr; }

  nodelist_handle *both;
  nodelist_handle *no_index;
  nodelist_handle *no_nodelist;

 private:
  std::FILE *stream_;
};

}  // namespace nodelist_testing

#endif  // NORVEL_TESTS_NODELIST_TESTING_H
