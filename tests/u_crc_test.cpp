#include "norvel/u_crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "norvel/nodelist_text.h"
#include "testutil.h"
#include "weekly_testing.h"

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

// Long runs take another road than short ones; every length and start
// state up to several folds of 64 bytes, and cuts anywhere, give the
// bitwise CRC.
TEST(Crc16, LongRunsEqualBitwise) {
  std::mt19937 gen(678);
  std::string data(700, '\0');
  for (char &c : data) c = static_cast<char>(gen());
  for (std::size_t len = 0; len <= data.size(); ++len) {
    for (const std::uint16_t start : {0x0000, 0x0001, 0x8000, 0xFFFF, 0x5AA5}) {
      std::string prefixed(2, '\0');  // a start state is the CRC of two bytes
      prefixed[0] = static_cast<char>(start >> 8);
      prefixed[1] = static_cast<char>(start & 0xFF);
      const std::uint16_t state = crc_bitwise(prefixed);
      // The state that those two bytes leave is `state`; going on from it
      // over the data equals the bitwise CRC of both.
      ASSERT_EQ(crc16_update(state, data.data(), len), crc_bitwise(prefixed + data.substr(0, len)))
          << "length " << len << " start " << start;
    }
    const std::size_t cut = gen() % (len + 1);
    ASSERT_EQ(crc16_update(crc16_update(0, data.data(), cut), data.data() + cut, len - cut),
              crc_bitwise(data.substr(0, len)))
        << "length " << len << " cut at " << cut;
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
      {";A x -- Day number 003 : 02616x", -1, 0, 0},
      {";A x -- Day number 003x : 02616", -1, 0, 0},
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

// ---- the CRC of a whole list -------------------------------------------

// The CRC of `text` fed in pieces of `piece` bytes.
std::uint16_t list_crc(std::string_view text, std::size_t piece) {
  crc_nodelist crc;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string_view part = text.substr(at, piece);
    crc.feed(part.data(), part.size());
  }
  return crc.value();
}

// The CRC of `text` fed in pieces of `piece` bytes, each with the promise
// that its line feeds follow a CR.
std::uint16_t crlf_list_crc(std::string_view text, std::size_t piece) {
  crc_nodelist crc;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string_view part = text.substr(at, piece);
    crc.feed(part.data(), part.size(), true);
  }
  return crc.value();
}

// The text of `list` as its reader feeds it: without its end-of-file mark.
std::string_view text_of(std::string_view list) {
  return list.substr(0, nodelist_textsize(list));
}

// The list's CRC is `want`, and so is its text's fed in pieces of every
// size, the whole text at once included.
void expect_list_crc(const std::string &list, std::uint16_t want) {
  EXPECT_EQ(nodelist_textcrc(list), want);
  const std::string_view text = text_of(list);
  for (std::size_t piece = 1; piece <= text.size() + 1; ++piece) {
    ASSERT_EQ(list_crc(text, piece), want) << "pieces of " << piece;
  }
}

TEST(CrcNodelist, LinesAfterTheFirstWithCrLf) {
  const std::string header = ";A Test Nodelist -- Day number 003 : 12345";
  const std::string body = "Zone,2,Europe\r\n,1,Station,City\r\n;S\r\n\r\n,2,x\r\n";
  const std::uint16_t want = crc_bitwise(body);
  const struct {
    const char *label;
    std::string text;
    std::uint16_t crc;
  } cases[] = {
      {"CRLF", header + "\r\n" + body, want},
      {"CRLF and an end-of-file byte", header + "\r\n" + body + "\x1a", want},
      {"the end-of-file mark 0x1A CR LF", header + "\r\n" + body + "\x1a\r\n", want},
      {"the end-of-file mark of 100 bytes of 0x1A", header + "\r\n" + body + std::string(100, '\x1a'),
       want},
      {"a 0x1A inside the text is a byte of it", header + "\r\n" + body + "\x1a,3,y\r\n\x1a",
       crc_bitwise(body + "\x1a,3,y\r\n")},
      {"LF only", header + "\nZone,2,Europe\n,1,Station,City\n;S\n\n,2,x\n\x1a", want},
      {"LF and CRLF mixed", header + "\nZone,2,Europe\r\n,1,Station,City\n;S\r\n\n,2,x\n", want},
      {"a last line without its end counts with CR LF", header + "\r\n" + body + ",3",
       crc_bitwise(body + ",3\r\n")},
      {"a last line that runs into the mark counts with CR LF", header + "\r\n" + body + ",3\x1a",
       crc_bitwise(body + ",3\r\n")},
      {"a last line that ends in a CR counts with CR LF", header + "\r\n" + body + ",3\r",
       crc_bitwise(body + ",3\r\n")},
      {"a carriage return inside a line is a byte of it", header + "\r\na\rb\n\rc\n",
       crc_bitwise("a\rb\r\n\rc\r\n")},
      {"a line feed after a blank line's carriage return", header + "\r\n\r\n\n",
       crc_bitwise("\r\n\r\n")},
      {"only a first line", header + "\r\n", 0},
      {"a first line without its end", header, 0},
      {"nothing", "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    expect_list_crc(c.text, c.crc);
  }
}

// A text fed in pieces gives the CRC of the text fed whole, wherever the
// pieces meet: the state a piece hands to the next (the first line seen,
// a CR at its end, a last line open) must carry over, also when the
// pieces' promise of CR LF line ends changes from one to the next.
TEST(CrcNodelist, PiecesGiveTheCrcOfTheWholeText) {
  const std::string header = ";A x -- Day number 001 : 00000\r\n";
  struct piece {
    std::string bytes;
    bool crlf;  // every line feed in it follows a CR
  };
  const struct {
    const char *label;
    std::vector<piece> pieces;
    std::string lines;  // the lines after the first as the CRC takes them
  } cases[] = {
      {"a split right after a CR", {{header + "a\r", false}, {"\nb\r\n", false}}, "a\r\nb\r\n"},
      {"a split right after a CR, then two line feeds", {{header + "a\r", false}, {"\n\nb\n", false}},
       "a\r\n\r\nb\r\n"},
      {"a split right after a CR, the next piece promising CR LF",
       {{header + "a\r", false}, {"\nb\r\n", true}}, "a\r\nb\r\n"},
      {"a split right after a CR of a piece promising CR LF, then two line feeds",
       {{header + "x\r\ny\r", true}, {"\n\nz\n", false}, {"w\r\n", true}},
       "x\r\ny\r\n\r\nz\r\nw\r\n"},
      {"a split right before a line feed without its CR", {{header + "a", true}, {"\nb\n", false}},
       "a\r\nb\r\n"},
      {"a split inside the first line", {{";A x -- Day", false}, {" number 001 : 00000\na\n", false}},
       "a\r\n"},
      {"a split right after the first line", {{header, true}, {"a\n", false}}, "a\r\n"},
      {"a last line that ends in a CR of its own piece", {{header + "a\r\nb", true}, {"\r", false}},
       "a\r\nb\r\n"},
      {"a last line open, then closed by the next piece", {{header + "a", false}, {"b\r\n", true}},
       "ab\r\n"},
      {"an empty piece between", {{header + "a\r", false}, {"", true}, {"\n", false}}, "a\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    crc_nodelist fed, whole;
    std::string text;
    for (const piece &p : c.pieces) {
      fed.feed(p.bytes.data(), p.bytes.size(), p.crlf);
      text += p.bytes;
    }
    whole.feed(text.data(), text.size());
    EXPECT_EQ(fed.value(), whole.value());
    EXPECT_EQ(fed.value(), crc_bitwise(c.lines));
  }
}

// Long runs between line feeds without their CR, and an end-of-file mark
// at every position of a long list, fed in odd pieces.
TEST(CrcNodelist, LongListsInPieces) {
  std::mt19937 gen(4242);
  std::string crlf = ";A x -- Day number 001 : 00000\r\n", lf = ";A x -- Day number 001 : 00000\n";
  std::string body;
  for (int line = 0; line < 200; ++line) {
    std::string text(gen() % 150, 'x');
    for (char &c : text) c = static_cast<char>(' ' + gen() % 95);
    body += text + "\r\n";
    crlf += text + "\r\n";
    lf += text + "\n";
  }
  // Stretches of LF lines between long stretches of CRLF lines.
  std::string mixed = ";A x -- Day number 001 : 00000\n";
  for (std::size_t at = 0, line = 0; at < body.size(); ++line) {
    const std::size_t end = body.find("\r\n", at);
    mixed += body.substr(at, end - at) + (line % 100 < 20 ? "\n" : "\r\n");
    at = end + 2;
  }
  for (const std::size_t piece : {1u, 13u, 64u, 1000u, 131072u}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(list_crc(crlf, piece), crc_bitwise(body));
    EXPECT_EQ(list_crc(lf, piece), crc_bitwise(body));
    EXPECT_EQ(list_crc(mixed, piece), crc_bitwise(body));
    EXPECT_EQ(crlf_list_crc(crlf, piece), crc_bitwise(body));
    EXPECT_EQ(crlf_list_crc(text_of(crlf + "\x1a\r\n"), piece), crc_bitwise(body));
  }
  const std::size_t header = crlf.find('\n') + 1;
  for (std::size_t end = header; end <= crlf.size(); end += 97) {
    const std::string cut = crlf.substr(0, end) + "\x1a";
    std::string kept = crlf.substr(header, end - header);
    if (!kept.empty() && !kept.ends_with('\n')) kept += kept.ends_with('\r') ? "\n" : "\r\n";
    ASSERT_EQ(list_crc(text_of(cut), 77), crc_bitwise(kept)) << end;
    ASSERT_EQ(nodelist_textcrc(cut), crc_bitwise(kept)) << end;
  }
}

// The real lists: every one whose first line carries a CRC checks, except
// cfido-region65/NODELIST.093, whose first line is NODELIST.086's.
TEST(CrcNodelist, RealLists) {
  const char *dir = std::getenv("NV_NODELISTS");
  if (!dir || !*dir) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  std::vector<std::string> checked;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = testutil::read_file(entry.path());
    int day = 0;
    unsigned stated = 0;
    if (crc_parseheader(text.substr(0, text.find('\n')), &day, &stated) != 0 || testutil::is_nodediff(text)) {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    const bool stale = entry.path().filename() == "NODELIST.093";
    for (const std::size_t piece : {std::size_t{4093}, std::size_t{131072}, text.size()}) {
      EXPECT_EQ(list_crc(text_of(text), piece) == stated, !stale) << "pieces of " << piece;
    }
    checked.push_back(entry.path().filename());
  }
  // Two FidoNet weeks, two tqwNet weeks, six Region 65 weeks, one of 2024.
  EXPECT_EQ(checked.size(), 11u);
  EXPECT_NE(std::find(checked.begin(), checked.end(), "NODELIST.093"), checked.end());
}

}  // namespace
