// Tests of the table of nodelist keywords and of the search in it.
#include "norvel/nodelist_keyword.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(NodelistKeywordTest, FindsExactlyTheTableKeywords) {
  // Matching is exact: a change of case, a space on either side, a trailing carriage return, or a
  // missing or extra letter gives -1, while the empty string is itself a keyword with code 0.
  const struct {
    const char *text;
    int code;
  } cases[] = {
      {"", 0},      {"Zone", 1},  {"Region", 2}, {"Host", 3},   {"Hub", 4},
      {"Pvt", 5},   {"Hold", 6},  {"Down", 7},   {"Boss", 8},   {"Point", 9},
      {"zone", -1}, {"ZONE", -1}, {" Zone", -1}, {"Zone ", -1}, {"Hub\r", -1},
      {"Poin", -1}, {"Points", -1}, {"X", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nodelist_findkeyword(c.text), c.code);
    EXPECT_EQ(nodelist_findkeyword(std::string_view(c.text)), c.code);
  }
  int rows = 0;
  // The null name ends the table; a row named "" has a non-null pointer and is still visited.
  for (const nodelist_keyword *row = nodelist_keywords; row->name; ++row) {
    EXPECT_EQ(nodelist_findkeyword(row->name), row->code);
    ++rows;
  }
  // Ten rows for codes 0 to 9 above, so a keyword added to the table alone fails here.
  EXPECT_EQ(rows, 10);
}

TEST(NodelistKeywordTest, NamesEachCodeAndNoOther) {
  for (const nodelist_keyword *row = nodelist_keywords; row->name; ++row) {
    ASSERT_NE(nodelist_keywordname(row->code), nullptr) << row->code;
    EXPECT_STREQ(nodelist_keywordname(row->code), row->name);
    EXPECT_EQ(nodelist_findkeyword(nodelist_keywordname(row->code)), row->code);
  }
  EXPECT_STREQ(nodelist_keywordname(NL_KEYWORD_NODE), "");
  EXPECT_STREQ(nodelist_keywordname(NL_KEYWORD_POINT), "Point");
  for (const int code : {int{NL_KEYWORD_UNKNOWN}, -2, 10, 11, 1000}) {
    EXPECT_EQ(nodelist_keywordname(code), nullptr) << code;
  }
}

}  // namespace
