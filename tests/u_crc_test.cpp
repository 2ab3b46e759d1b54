#include "norvel/u_crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace {

// The rule itself, a bit at a time: what the table-driven form must equal.
std::uint16_t crc_bitwise(std::string_view s) {
  std::uint16_t crc = 0;
  for (unsigned char c : s) {
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

TEST(Crc16, CheckValueAndEmptyInput) {
  EXPECT_EQ(crc16_update(0, "123456789", 9), 0x31C3);
  EXPECT_EQ(crc16_update(0, "", 0), 0);
  EXPECT_EQ(crc16_update(0x1234, "", 0), 0x1234);
}

// Every length around the eight-byte stride, split at every point, gives
// the bitwise CRC: the wide step and the byte tail agree and chain.
TEST(Crc16, TableFormEqualsBitwiseAtEveryLengthAndSplit) {
  std::mt19937 gen(12345);
  std::string data(40, '\0');
  for (char &c : data) c = static_cast<char>(gen());
  for (std::size_t len = 0; len <= data.size(); ++len) {
    const std::string_view s(data.data(), len);
    const std::uint16_t want = crc_bitwise(s);
    ASSERT_EQ(crc16_update(0, s.data(), s.size()), want) << "length " << len;
    for (std::size_t cut = 0; cut <= len; ++cut) {
      const std::uint16_t head = crc16_update(0, s.data(), cut);
      ASSERT_EQ(crc16_update(head, s.data() + cut, len - cut), want)
          << "length " << len << " cut at " << cut;
    }
  }
}

TEST(Crc16, LineIsFollowedByCrLf) {
  const std::string a = ",1,Station,City,Sysop,7-495-000-0000,9600,CM";
  const std::string b = ";S end";
  std::uint16_t crc = crc16_line(0, a.data(), a.size());
  crc = crc16_line(crc, b.data(), b.size());
  EXPECT_EQ(crc, crc_bitwise(a + "\r\n" + b + "\r\n"));
}

struct HeaderCase {
  const char *line;
  int rc, day;
  unsigned crc;
};

TEST(CrcParseHeader, Cases) {
  const HeaderCase cases[] = {
      {";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 02616", 0, 3, 2616},
      {";A FidoNet Nodelist for Friday, December 27, 1996 -- Day number 362 : 21696\r\n", 0, 362, 21696},
      {";A Zone Nodelist for Friday, April 9, 1999 -- Day number 099 : 15597\n", 0, 99, 15597},
      {";A x -- Day number 1:65535", 0, 1, 65535},
      {";A x -- Day number 7 :  0 \t", 0, 7, 0},
      {";A x -- Day number 003 : 65536", -1, 0, 0},     // over 16 bits
      {";A x -- Day number 003 : 123456", -1, 0, 0},    // six digits
      {";A x -- Day number 0003 : 02616", -1, 0, 0},    // four-digit day
      {";A x -- Day number 003 02616", -1, 0, 0},       // no colon
      {";A x -- Day number 003 : ", -1, 0, 0},          // no CRC
      {";A x -- Day number : 02616", -1, 0, 0},         // no day
      {";A x -- Day number 003 : 02616 extra", -1, 0, 0},
      {";A FidoNet Nodelist for Friday, January 3, 1997", -1, 0, 0},
      {"", -1, 0, 0},
  };
  for (const HeaderCase &c : cases) {
    int day = -7;
    unsigned crc = 7;
    EXPECT_EQ(crc_parseheader(c.line, &day, &crc), c.rc) << c.line;
    if (c.rc == 0) {
      EXPECT_EQ(day, c.day) << c.line;
      EXPECT_EQ(crc, c.crc) << c.line;
    } else {
      EXPECT_EQ(day, -7) << c.line;
      EXPECT_EQ(crc, 7u) << c.line;
    }
  }
}

}  // namespace
