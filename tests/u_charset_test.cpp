// Tests of the character set conversions: iconv's, with the replacement
// of bytes that cannot be converted, and the repair of text into UTF-8.
#include "norvel/u_charset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(CharsetConverter, ConvertsBetweenSets) {
  struct row {
    const char *from;
    const char *to;
    std::string in;
    std::string out;
  } const rows[] = {
      {"CP866", "UTF-8", "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2", "Иван Петров"},
      {"UTF-8", "CP866", "Ёлка", "\xf0\xab\xaa\xa0"},
      {"CP437", "UTF-8", "Caf\x82 \xe1", "Café ß"},
      {"CP866", "ASCII//TRANSLIT", "\x8c\xae\xe1\xaa\xa2\xa0", "Moskva"},
      {"CP866", "UTF-8", "", ""},
      {"CP866", "UTF-8", std::string("a\0b", 3), std::string("a\0b", 3)},
      // What cannot be converted becomes '?', and the rest goes on.
      {"UTF-8", "UTF-8", "a\xff" "b\xc3", "a?b?"},
      {"UTF-8", "CP866", "a\u20acb", "a???b"},  // the euro sign is not in CP866
      {"CP866", "ASCII", "x\x8c" "y", "x?y"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.from) + " -> " + r.to + ": " + r.in);
    charset_converter converter;
    ASSERT_EQ(0, converter.open(r.from, r.to));
    EXPECT_TRUE(converter.is_open());
    EXPECT_EQ(r.out, converter.convert(r.in));
  }
}

// Each text is converted from the start state: a set that shifts between
// states ends each text in its initial one, and the next text begins there.
TEST(CharsetConverter, EveryTextStartsAfresh) {
  charset_converter converter;
  ASSERT_EQ(0, converter.open("UTF-8", "ISO-2022-JP"));
  const std::string first = converter.convert("日本");
  EXPECT_EQ("\x1b$BF|K\\\x1b(B", first);
  EXPECT_EQ(first, converter.convert("日本"));

  // A text that grows fourfold takes more than one round of output.
  charset_converter wide;
  ASSERT_EQ(0, wide.open("CP866", "UTF-32LE"));
  const std::string text(5000, '\x8c');
  const std::string converted = wide.convert(text);
  ASSERT_EQ(4 * text.size(), converted.size());
  EXPECT_EQ(std::string("\x1c\x04\0\0", 4), converted.substr(converted.size() - 4));
}

TEST(CharsetConverter, FallbackForWhatCannotBeConverted) {
  charset_converter utf8, cp437;
  ASSERT_EQ(0, utf8.open("UTF-8", "UTF-8"));
  ASSERT_EQ(0, cp437.open("CP437", "UTF-8"));
  EXPECT_EQ("a\u00a0b\u00e9", utf8.convert("a\xff" "b\xc3\xa9", &cp437));

  // A fallback that cannot convert the byte either gives '?'.
  charset_converter ascii;
  ASSERT_EQ(0, ascii.open("ASCII", "UTF-8"));
  EXPECT_EQ("a?b", utf8.convert("a\xff" "b", &ascii));
}

TEST(CharsetConverter, UnknownSets) {
  charset_converter converter;
  EXPECT_EQ(-1, converter.open("NO-SUCH-SET", "UTF-8"));
  EXPECT_EQ(-1, converter.open("UTF-8", "NO-SUCH-SET"));
  EXPECT_FALSE(converter.is_open());
  EXPECT_EQ(0, converter.open("cp866", "utf-8"));  // names in either case
}

TEST(CharsetUtf8OrCp437, KeepsUtf8AndReadsEveryOtherByteAsCp437) {
  struct row {
    std::string in;
    std::string out;
  } const rows[] = {
      {"plain ASCII", "plain ASCII"},
      {"", ""},
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "Café € 😀"},
      {"Caf\x82", "Café"},
      {"\x80\xff", "\u00c7\u00a0"},
      {"\xc3", "\u251c"},                      // a sequence cut short at the end
      {"\xc3(", "\u251c("},                    // and inside the text
      {"\xc0\xaf", "\u2514\u00bb"},            // an overlong form of '/'
      {"\xed\xa0\x80", "\u03c6\u00e1\u00c7"},  // a surrogate
      {"\xf4\x90\x80\x80", "\u2320\u00c9\u00c7\u00c7"},  // above U+10FFFF
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(r.out, charset_utf8_or_cp437(r.in));
  }
}

// The table of CP437 is iconv's, where the system has CP437.
TEST(CharsetUtf8OrCp437, EveryHighByteAsIconvReadsIt) {
  charset_converter cp437;
  if (cp437.open("CP437", "UTF-8") != 0) GTEST_SKIP() << "iconv has no CP437 here";
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(cp437.convert(byte), charset_utf8_or_cp437(byte));
  }
}

TEST(CharsetConverter, ExactConversion) {
  struct row {
    const char *from;
    const char *to;
    std::string in;
    bool converts;
    std::string out;
  } const rows[] = {
      {"UTF-8", "CP866", "Ёлка", true, "\xf0\xab\xaa\xa0"},
      {"UTF-8", "CP866", "", true, ""},
      {"UTF-8", "CP866", "a\u20acb", false, ""},  // the euro sign is not in CP866
      {"UTF-8", "CP866", "a\xff", false, ""},     // not UTF-8
      {"UTF-8", "CP866", "a\xd0", false, ""},     // cut short
      {"ASCII", "CP866", "Petrov", true, "Petrov"},
      {"ASCII", "CP866", "\xd0\x9f", false, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.in);
    charset_converter converter;
    ASSERT_EQ(0, converter.open(r.from, r.to));
    std::string out = "stale";
    EXPECT_EQ(r.converts, converter.convert_exact(r.in, &out));
    if (r.converts) {
      EXPECT_EQ(r.out, out);
    }
  }
}

// Patterns matched by characters, in the texts' own set.
TEST(CharsetPattern, MatchesByCharacters) {
  struct row {
    const char *pattern;  // UTF-8
    const char *set;      // of the text
    std::string text;
    bool matches;
  } const rows[] = {
      {"*петров*", "CP866", "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2", true},  // Иван Петров
      {"ИВАН ПЕТРОВ", "CP866", "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2", true},
      {"Иван", "CP866", "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2", false},
      {"?ван*", "CP866", "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2", true},
      {"??ван*", "CP866", "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2", false},
      {"ёлка", "CP866", "\xf0\xab\xaa\xa0", true},  // Ёлка
      {"M?nchen", "UTF-8", "M\xc3\xbcnchen", true},
      {"MÜNCHEN", "UTF-8", "M\xc3\xbcnchen", true},
      {"M??nchen", "UTF-8", "M\xc3\xbcnchen", false},
      {"M?nchen", "UTF-8", "M\xffnchen", true},  // a byte that is no character
      {"M\xc3\xbcnchen", "UTF-8", "M\xffnchen", false},
      {"a\\*b", "UTF-8", "a*b", true},
      {"a\\*b", "UTF-8", "axb", false},
      {"a\\", "UTF-8", "a\\", true},
      {"*", "UTF-8", "", true},
      {"", "UTF-8", "", true},
      {"", "UTF-8", "x", false},
      {"*a*a*a*b", "UTF-8", std::string(200, 'a'), false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " / " + r.text);
    charset_pattern pattern;
    ASSERT_EQ(0, pattern.open(r.pattern, "UTF-8", r.set));
    EXPECT_TRUE(pattern.is_open());
    EXPECT_EQ(r.matches, pattern.matches(r.text));
  }

  // A pattern that no text of the set can hold, or that is not valid in
  // its own set, is refused; sets that iconv lacks too.
  charset_pattern euro, invalid, unknown;
  EXPECT_EQ(-1, euro.open("*\u20ac*", "UTF-8", "CP866"));
  EXPECT_FALSE(euro.is_open());
  EXPECT_EQ(-1, invalid.open("*\xff*", "UTF-8", "CP866"));
  EXPECT_EQ(-2, unknown.open("x", "UTF-8", "NO-SUCH-SET"));
}

TEST(CharsetLocale, NamesTheLocalesSet) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
  EXPECT_STREQ("UTF-8", charset_locale());
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C"));
  EXPECT_STREQ("ANSI_X3.4-1968", charset_locale());
  std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
