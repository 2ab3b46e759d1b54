// Tests of the walk over a flags field and of what is read from it: a
// flag's name and value, the check of a flag, and the Txy flag.
#include "norvel/nodelist_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> flags_of(std::string_view field) {
  std::vector<std::string> flags;
  for (const std::string_view flag : nodelist_flags(field)) flags.emplace_back(flag);
  return flags;
}

TEST(NodelistFlags, SplitsAtEveryCommaAndPassesOverEmptyFlags) {
  using list = std::vector<std::string>;
  const struct {
    const char *field;
    list flags;
  } cases[] = {
      {"", {}},
      {",", {}},
      {",,,", {}},
      {"CM", {"CM"}},
      {"CM,XA,IBN:n5020.ru:24555", {"CM", "XA", "IBN:n5020.ru:24555"}},
      {",CM", {"CM"}},
      {"CM,", {"CM"}},
      {"CM,,XA", {"CM", "XA"}},
      {"INA:[2001:db8::7]", {"INA:[2001:db8::7]"}},
      {" CM , XA", {" CM ", " XA"}},  // blanks belong to the flag
  };
  for (const auto &c : cases) EXPECT_EQ(flags_of(c.field), c.flags) << '"' << c.field << '"';

  // The views lie in the field itself.
  const std::string field = "MO,CM";
  const nodelist_flags flags(field);
  auto it = flags.begin();
  EXPECT_EQ((*it).data(), field.data());
  ++it;
  EXPECT_EQ((*it).data(), field.data() + 3);
  EXPECT_NE(it, flags.end());
  EXPECT_EQ(++it, flags.end());
}

TEST(NodelistFlags, NameAndValue) {
  EXPECT_EQ(nodelist_flagname("IBN:host:24555"), "IBN");
  EXPECT_EQ(nodelist_flagname("IBN"), "IBN");
  EXPECT_EQ(nodelist_flagname(":x"), "");
  EXPECT_EQ(nodelist_flagvalue("IBN:host:24555"), "host:24555");
  EXPECT_EQ(nodelist_flagvalue("IBN:"), "");
  EXPECT_EQ(nodelist_flagvalue("IBN"), std::nullopt);
}

TEST(NodelistFlags, HasFlagAndTxy) {
  EXPECT_TRUE(nodelist_hasflag("XCM,CM", "CM"));
  EXPECT_TRUE(nodelist_hasflag("CM", "CM"));
  EXPECT_FALSE(nodelist_hasflag("XCM,CMX", "CM"));
  EXPECT_FALSE(nodelist_hasflag("CM", ""));
  EXPECT_FALSE(nodelist_hasflag("", ""));

  const struct {
    const char *field;
    const char *txy;  // null: none
  } cases[] = {
      {"CM,TAB", "TAB"},
      {"TA,TABC,Tcd,TEF", "Tcd"},  // the first of three characters
      {"T,x", nullptr},            // a flag "T" and a flag "x" are no Txy flag
      {"V34,T#9", "T#9"},          // the letters are checked where they are read
      {"XA", nullptr},
      {"", nullptr},
  };
  for (const auto &c : cases) {
    const std::optional<std::string_view> found = nodelist_txyflagof(c.field);
    if (!c.txy) {
      EXPECT_EQ(found, std::nullopt) << c.field;
    } else {
      EXPECT_EQ(found, std::optional<std::string_view>(c.txy)) << c.field;
    }
  }
}

}  // namespace
