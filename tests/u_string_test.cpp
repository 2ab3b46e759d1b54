#include "norvel/u_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A heap text from the library, released with free().
struct FreeDeleter {
  void operator()(char *p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// The bytes of `size` bytes at `p`, NUL bytes included.
std::string bytes_of(const char *p, std::size_t size) { return std::string(p, size); }

// ---- bounded copies --------------------------------------------------------

TEST(Strnxcpy, CutsTerminatesAndFillsWithNul) {
  struct Case {
    std::size_t size;
    const char *src;
    std::string want;  // all `size` bytes of the destination
  };
  const Case cases[] = {
      {5, "abcdefgh", std::string("abcd\0", 5)},
      {5, "ab", std::string("ab\0\0\0", 5)},
      {5, "abcd", std::string("abcd\0", 5)},
      {5, "", std::string(5, '\0')},
      {1, "abc", std::string(1, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " src '" << c.src << "'");
    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(strnxcpy(buf, c.src, c.size), buf);
    EXPECT_EQ(bytes_of(buf, c.size), c.want);
    EXPECT_EQ(buf[c.size], 'Z') << "wrote past the destination";
  }
}

TEST(Strnxcat, AppendsWithinTheBuffer) {
  struct Case {
    std::string before;  // all `size` bytes of the destination before
    const char *src;
    std::size_t size;
    std::string want;  // all `size` bytes after
    std::size_t appended_at;
  };
  const Case cases[] = {
      {std::string("ab\0Z", 4), "xyz", 4, std::string("abx\0", 4), 2},
      {std::string("ab\0ZZZ", 6), "x", 6, std::string("abx\0\0\0", 6), 2},
      {std::string("\0ZZ", 3), "hello", 3, std::string("he\0", 3), 0},
      {std::string("abc\0", 4), "xyz", 4, std::string("abc\0", 4), 3},
      {std::string("ab\0Z", 4), "", 4, std::string("ab\0\0", 4), 2},
      // Not terminated within the buffer: cut at the last byte, nothing appended.
      {std::string("abcd", 4), "xyz", 4, std::string("abc\0", 4), 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "onto '" << c.before.c_str() << "' append '" << c.src
                                    << "' size " << c.size);
    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    std::memcpy(buf, c.before.data(), c.before.size());
    EXPECT_EQ(strnxcat(buf, c.src, c.size), buf + c.appended_at);
    EXPECT_EQ(bytes_of(buf, c.size), c.want);
    EXPECT_EQ(buf[c.size], 'Z') << "wrote past the destination";
  }
}

// ---- tokenising ------------------------------------------------------------

TEST(StringToken, YieldsTokensInOrder) {
  struct Case {
    const char *text;
    const char *sep;
    int quote;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"  one two", nullptr, 0, {"one", "two"}},
      {"a\tb\nc ", nullptr, 0, {"a", "b", "c"}},
      {"a b", "", 0, {"a", "b"}},
      {"", nullptr, 0, {}},
      {" \t ", nullptr, 1, {}},
      {",,a,,b", ",", 0, {"a", "b"}},
      {"a b,c", ",", 0, {"a b", "c"}},
      {"a,b;c", ",;", 0, {"a", "b", "c"}},
      {"\"a b\" c", nullptr, 1, {"a b", "c"}},
      {"\"a b", nullptr, 1, {"a b"}},
      {"\"ab\"cd", nullptr, 1, {"ab", "cd"}},
      {"\"\" x", nullptr, 1, {"", "x"}},
      {"\"\"", nullptr, 1, {""}},
      {"a\"b c\"", nullptr, 1, {"a\"b", "c\""}},
      {"\"a,b\",c", ",", 1, {"a,b", "c"}},
      {"\"a b\" c", nullptr, 0, {"\"a", "b\"", "c"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.text << "' quote " << c.quote);
    std::string text = c.text;
    char *saved = nullptr;
    std::vector<std::string> got;
    for (char *tok = string_token(text.data(), &saved, c.sep, c.quote); tok;
         tok = string_token(nullptr, &saved, c.sep, c.quote)) {
      got.emplace_back(tok);
      ASSERT_LE(got.size(), c.want.size() + 1) << "runaway tokenizer";
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(saved, nullptr);
    EXPECT_EQ(string_token(nullptr, &saved, c.sep, c.quote), nullptr);
    EXPECT_EQ(saved, nullptr);
  }
}

TEST(StringToken, SavedPositionIsTheOnlyState) {
  char first[] = "a b";
  char second[] = "x y";
  char *p1 = nullptr;
  char *p2 = nullptr;
  EXPECT_STREQ(string_token(first, &p1, nullptr, 0), "a");
  EXPECT_STREQ(string_token(second, &p2, nullptr, 0), "x");
  EXPECT_STREQ(string_token(nullptr, &p1, nullptr, 0), "b");
  EXPECT_STREQ(string_token(nullptr, &p2, nullptr, 0), "y");
  EXPECT_EQ(string_token(nullptr, &p1, nullptr, 0), nullptr);
  EXPECT_EQ(string_token(nullptr, &p2, nullptr, 0), nullptr);
}

TEST(StringToken, StopsRightAfterTheClosingQuote) {
  char text[] = "\"ab\"cd";
  char *saved = nullptr;
  EXPECT_STREQ(string_token(text, &saved, nullptr, 1), "ab");
  EXPECT_EQ(saved, text + 4);
}

// ---- chomp, trims and case --------------------------------------------------

TEST(StringChomp, RemovesOneLineFeedThenOneCarriageReturn) {
  struct Case {
    const char *in;
    const char *want;
  };
  const Case cases[] = {
      {"x\r\n", "x"}, {"x\r", "x"},   {"x\n\n", "x\n"}, {"x\n\r", "x\n"}, {"", ""},
      {"\n", ""},     {"x", "x"},     {"\r\n\r\n", "\r\n"}, {"x \n", "x "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "in '" << string_escape_text(c.in) << "'");
    std::string s = c.in;
    EXPECT_EQ(string_chomp(s.data()), s.data());
    EXPECT_STREQ(s.c_str(), c.want);
  }
}

TEST(StringTrim, RemovesWhiteSpaceAtEitherEnd) {
  struct Case {
    const char *in;
    const char *left;
    const char *right;
    const char *both;
  };
  const Case cases[] = {
      {"  \t ", "", "", ""},
      {" a b ", "a b ", " a b", "a b"},
      {"abc", "abc", "abc", "abc"},
      {"", "", "", ""},
      {"\n\r\v\fx\t", "x\t", "\n\r\v\fx", "x"},
      {"\x80 ", "\x80 ", "\x80", "\x80"},
  };
  using Trim = char *(*)(char *);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "in '" << string_escape_text(c.in) << "'");
    const std::pair<Trim, const char *> runs[] = {
        {string_trimleft, c.left}, {string_trimright, c.right}, {string_trimboth, c.both}};
    for (const auto &[trim, want] : runs) {
      std::string s = c.in;
      EXPECT_EQ(trim(s.data()), s.data());
      EXPECT_STREQ(s.c_str(), want);
    }
  }
}

TEST(StringCase, MapsAndClassifiesLetters) {
  struct Case {
    const char *in;
    const char *upper;
    const char *lower;
    int isupper;
    int islower;
  };
  const Case cases[] = {
      {"ABC-1", "ABC-1", "abc-1", 1, 0},
      {"", "", "", 1, 1},
      {"ABc", "ABC", "abc", 0, 0},
      {"abc", "ABC", "abc", 0, 1},
      {"12 -", "12 -", "12 -", 1, 1},
      {"a\xe4Z", "A\xe4Z", "a\xe4z", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "in '" << string_escape_text(c.in) << "'");
    std::string up = c.in;
    std::string low = c.in;
    EXPECT_EQ(string_toupper(up.data()), up.data());
    EXPECT_EQ(string_tolower(low.data()), low.data());
    EXPECT_STREQ(up.c_str(), c.upper);
    EXPECT_STREQ(low.c_str(), c.lower);
    EXPECT_EQ(string_isupper(c.in), c.isupper);
    EXPECT_EQ(string_islower(c.in), c.islower);
  }
}

// ---- searching, splitting and replacing -------------------------------------

TEST(StringFindNocase, FindsTheFirstMatchIgnoringCase) {
  struct Case {
    const char *text;
    const char *pattern;
    long at;  // -1: not found
  };
  const Case cases[] = {
      {"Hello World", "WORLD", 6}, {"aab", "AB", 1}, {"abc", "C", 2},  {"abc", "", 0},
      {"", "", -1},                {"", "a", -1},    {"abc", "abcd", -1}, {"abc", "x", -1},
      {"abcABC", "cab", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.pattern << "' in '" << c.text << "'");
    const char *got = string_find_nocase(c.text, c.pattern);
    EXPECT_EQ(got ? got - c.text : -1, c.at);
  }
}

TEST(StringFindcharNocase, FindsTheFirstCharacterIgnoringCase) {
  struct Case {
    const char *text;
    int ch;
    long at;  // -1: not found
  };
  const Case cases[] = {
      {"Hello", 'L', 2},
      {"Hello", 'h', 0},
      {"abc", 'z', -1},
      {"abc", '\0', -1},
      {"", 'a', -1},
      {"a\xe4" "b", 0xe4, 1},
      {"a\xe4" "b", static_cast<signed char>('\xe4'), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "char " << c.ch << " in '" << string_escape_text(c.text)
                                    << "'");
    const char *got = string_findchar_nocase(c.text, c.ch);
    EXPECT_EQ(got ? got - c.text : -1, c.at);
  }
}

TEST(StringReplaceChar, ReplacesEveryOccurrence) {
  char text[] = "a.b..c";
  EXPECT_EQ(string_replace_char(text, '.', '/'), text);
  EXPECT_STREQ(text, "a/b//c");
  EXPECT_STREQ(string_replace_char(text, 'x', 'y'), "a/b//c");
}

TEST(StringSplitChar, SplitsIntoAtMostNFields) {
  struct Case {
    int n;
    const char *text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {3, "a,b,c,d", {"a", "b", "c,d"}},
      {3, "", {""}},
      {8, "a,,b,", {"a", "", "b", ""}},
      {8, "abc", {"abc"}},
      {1, "a,b", {"a,b"}},
      {2, ",", {"", ""}},
      {8, "1,2,3,4,5,6,7,8,9", {"1", "2", "3", "4", "5", "6", "7", "8,9"}},
      {0, "a,b", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " text '" << c.text << "'");
    std::string text = c.text;
    std::vector<char *> fields(10, nullptr);
    const int count = string_split_char(fields.data(), c.n, text.data(), ',');
    ASSERT_EQ(count, static_cast<int>(c.want.size()));
    for (int i = 0; i < count; ++i) EXPECT_STREQ(fields[i], c.want[i].c_str()) << "field " << i;
    EXPECT_EQ(fields[count], nullptr) << "stored a field beyond the count";
  }
}

TEST(StringSplitArgs, SplitsIntoAtMostNArguments) {
  struct Case {
    int n;
    const char *text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {2, "a b c", {"a", "b c"}},
      {8, "\"a b\"c d", {"a b", "c", "d"}},
      {8, "\"\"", {""}},
      {8, "", {}},
      {8, " \t ", {}},
      {8, " a\tb ", {"a", "b"}},
      {8, "a \"", {"a"}},
      {8, "\"abc", {"abc"}},
      {8, "x \"a b", {"x", "a b"}},
      {1, "\"a b\" c", {"a b\" c"}},
      {1, "  lead  rest ", {"lead  rest "}},
      {0, "a", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " text '" << c.text << "'");
    std::string text = c.text;
    std::vector<char *> args(10, nullptr);
    const int count = string_split_args(args.data(), c.n, text.data());
    ASSERT_EQ(count, static_cast<int>(c.want.size()));
    for (int i = 0; i < count; ++i) EXPECT_STREQ(args[i], c.want[i].c_str()) << "argument " << i;
    EXPECT_EQ(args[count], nullptr) << "stored an argument beyond the count";
  }
}

TEST(StringReplaceAll, ReplacesLeftToRightWithoutRescanning) {
  struct Case {
    const char *text;
    const char *find;
    const char *repl;
    const char *want;
  };
  const Case cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
      {"abcabc", "bc", "", "aa"},
      {"abab", "ab", "x", "xx"},
      {"aaaa", "aa", "a", "aa"},
      {"aaa", "aa", "b", "ba"},
      {"hello", "l", "LL", "heLLLLo"},
      {"abc", "abcd", "x", "abc"},
      {"abc", "abc", "", ""},
      {"a%sb", "%s", "%s%s", "a%s%sb"},
      {"xAx", "a", "y", "xAx"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.find << "' -> '" << c.repl << "' in '" << c.text
                                    << "'");
    const HeapText got(string_replace_all(c.text, c.find, c.repl));
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got.get(), c.text) << "must be a copy";
    EXPECT_STREQ(got.get(), c.want);
  }
  EXPECT_EQ(string_replace_all(nullptr, "a", "b"), nullptr);
}

TEST(StringDup, CopiesIntoNewMemory) {
  const char text[] = "node 2:5020/1";
  const HeapText copy(string_dup(text));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), text);
  EXPECT_STREQ(copy.get(), text);
  const HeapText empty(string_dup(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty.get(), "");
  EXPECT_EQ(string_dup(nullptr), nullptr);
}

// ---- text for logs ----------------------------------------------------------

TEST(StringEscapeBytes, WritesUnprintableBytesAsHex) {
  struct Case {
    std::string in;
    const char *want;
  };
  const Case cases[] = {
      {"a\tb", "a\\x09b"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"", ""},
      {" ~", " ~"},
      {"\x7f\xff\x80", "\\x7f\\xff\\x80"},
      {"\\x", "\\x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "want '" << c.want << "'");
    const HeapText got(string_escape_bytes(c.in.data(), c.in.size()));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got.get(), c.want);
  }
}

TEST(StringEscapeText, EscapesOnlyWhenNeeded) {
  EXPECT_STREQ(string_escape_text(nullptr), "(null)");
  const char plain[] = "abc def";
  EXPECT_EQ(string_escape_text(plain), plain);
  const char empty[] = "";
  EXPECT_EQ(string_escape_text(empty), empty);

  struct Case {
    const char *in;
    const char *want;
  };
  const Case cases[] = {
      {"a\tb", "a\\x09b"},
      {"\r\n", "\\x0d\\x0a"},
      {"dom\xe4in", "dom\\xe4in"},
      {"\x1b[0m", "\\x1b[0m"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "want '" << c.want << "'");
    EXPECT_STREQ(string_escape_text(c.in), c.want);
  }
}

TEST(StringEscapeText, SixthEscapeReusesTheFirstSlot) {
  const char *inputs[] = {"1\t", "2\t", "3\t", "4\t", "5\t"};
  const char *wants[] = {"1\\x09", "2\\x09", "3\\x09", "4\\x09", "5\\x09"};
  const char *results[5];
  for (int i = 0; i < 5; ++i) results[i] = string_escape_text(inputs[i]);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(testing::Message() << "result " << i);
    EXPECT_STREQ(results[i], wants[i]) << "five results must be alive at once";
    for (int j = 0; j < i; ++j) EXPECT_NE(results[i], results[j]);
  }

  const char *sixth = string_escape_text("6\t");
  EXPECT_EQ(sixth, results[0]);
  EXPECT_STREQ(sixth, "6\\x09");
  for (int i = 1; i < 5; ++i) EXPECT_STREQ(results[i], wants[i]) << "result " << i;
}

TEST(StringSizeText, WritesShortSizes) {
  struct Case {
    std::uint64_t size;
    const char *want;
  };
  const Case cases[] = {
      {0, "0b"},
      {1023, "1023b"},
      {1024, "1.0K"},
      {1280, "1.2K"},  // 1.25 exactly: the conversion rounds half to even
      {1536, "1.5K"},
      {102399, "100.0K"},
      {102400, "100K"},
      {1023999, "999K"},
      {1024000, "1.0M"},
      {1048576, "1.0M"},
      {104857599, "100.0M"},
      {104857600, "100M"},
      {1048575999, "999M"},
      {1048576000, "1.0G"},
      {1073741824, "1.0G"},
      {UINT64_MAX, "17179869184.0G"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    char buf[15];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(string_size_text(buf, c.size), buf);
    EXPECT_STREQ(buf, c.want);
  }
}

TEST(StringHex, EncodesBytes) {
  const unsigned char bytes[] = {0x0a, 0xff, 0x00, 0x7e};
  struct Case {
    int count;
    const char *want;
  };
  const Case cases[] = {{4, "0aff007e"}, {1, "0a"}, {0, ""}, {-1, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(string_bytes_to_hex(buf, bytes, c.count), buf);
    EXPECT_STREQ(buf, c.want);
  }
}

TEST(StringHex, DecodesPairsOrFails) {
  struct Case {
    const char *hex;
    int result;
    std::vector<unsigned char> written;  // the leading bytes of the buffer afterwards
  };
  const Case cases[] = {
      {"0aFF", 2, {0x0a, 0xff, 0xee}},
      {"ABcd09", 3, {0xab, 0xcd, 0x09, 0xee}},
      {"0a1", 0, {0x0a, 0xee}},
      {"zz", 0, {0xee}},
      {"0az0", 0, {0x0a, 0xee}},
      {"0g", 0, {0xee}},
      {"", 0, {0xee}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "hex '" << c.hex << "'");
    unsigned char buf[8];
    std::memset(buf, 0xee, sizeof buf);
    EXPECT_EQ(string_hex_to_bytes(buf, c.hex), c.result);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + c.written.size()), c.written);
  }
}

TEST(StringIsBlank, TrueOnlyForEmptyOrWhiteSpace) {
  struct Case {
    const char *in;
    int want;
  };
  const Case cases[] = {{"", 1}, {" \t\r\n\v\f", 1}, {" a", 0}, {"a ", 0}, {"\xa0", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "in '" << string_escape_text(c.in) << "'");
    EXPECT_EQ(string_is_blank(c.in), c.want);
  }
}

// ---- assertions --------------------------------------------------------------

TEST(StringDeathTest, NullArgumentsAbortNamingTheFunction) {
  struct Case {
    const char *function;
    std::function<void()> call;
  };
  char buf[8] = "abc";
  const Case cases[] = {
      {"strnxcpy", [&] { strnxcpy(nullptr, "x", 4); }},
      {"strnxcpy", [&] { strnxcpy(buf, nullptr, 4); }},
      {"strnxcpy", [&] { strnxcpy(buf, "x", 0); }},
      {"strnxcat", [&] { strnxcat(nullptr, "x", 4); }},
      {"strnxcat", [&] { strnxcat(buf, nullptr, 4); }},
      {"strnxcat", [&] { strnxcat(buf, "x", 0); }},
      {"string_token", [&] { string_token(buf, nullptr, nullptr, 0); }},
      {"string_chomp", [&] { string_chomp(nullptr); }},
      {"string_trimright", [&] { string_trimright(nullptr); }},
      {"string_trimleft", [&] { string_trimleft(nullptr); }},
      {"string_trimboth", [&] { string_trimboth(nullptr); }},
      {"string_toupper", [&] { string_toupper(nullptr); }},
      {"string_tolower", [&] { string_tolower(nullptr); }},
      {"string_isupper", [&] { (void)string_isupper(nullptr); }},
      {"string_islower", [&] { (void)string_islower(nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    const std::string want = std::string("assertion failed: file: norvel/u_string, line: [0-9]+, ") +
                             "function: " + c.function + "\n";
    EXPECT_DEATH(c.call(), want);
  }
}

}  // namespace
