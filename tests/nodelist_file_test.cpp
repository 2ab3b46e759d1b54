// Tests of the names of a nodelist's files: the paths of a list and its
// index, the index's suffix and the names of new indexes, the day number
// of a weekly list, and which names a wildcard name may stand for.
#include "norvel/nodelist_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NodelistIswildcard, OnlyTheLastComponentCounts) {
  const struct {
    const char *name;
    bool wildcard;
  } cases[] = {
      {"NODELIST.*", true},       {"nodelist.???", true}, {"sub/NODELIST.0?3", true},
      {"/var/fido/NODELIST.*", true}, {"net5020.ndl", false}, {"/a*/b?/NODELIST.003", false},
      {"", false},                {"dir/", false},
  };
  for (const auto &c : cases) EXPECT_EQ(nodelist_iswildcard(c.name), c.wildcard) << c.name;
}

TEST(NodelistFileNames, IndexAndNewIndexNames) {
  EXPECT_TRUE(nodelist_isindexname("NODELIST.362.index"));
  EXPECT_TRUE(nodelist_isindexname(".NODELIST.362.Ab3x9Q.index"));
  EXPECT_FALSE(nodelist_isindexname("NODELIST.362"));
  EXPECT_FALSE(nodelist_isindexname("NODELIST.index.bak"));
  EXPECT_FALSE(nodelist_isindexname("NODELIST.INDEX"));

  EXPECT_EQ(nodelist_tempindexname("/var/nl/NODELIST.362.index", "NODELIST.362"),
            "/var/nl/.NODELIST.362.XXXXXX.index");
  EXPECT_EQ(nodelist_tempindexname("net5020.ndl.index", "net5020.ndl"), ".net5020.ndl.XXXXXX.index");

  const struct {
    const char *file;
    bool temp;
  } cases[] = {
      {".NODELIST.362.Ab3x9Q.index", true},
      {".NODELIST.362.XXXXXX.index", true},
      {".NODELIST.362.000000.index", true},
      {".NODELIST.362.Ab3x9.index", false},    // five marks
      {".NODELIST.362.Ab3x9QQ.index", false},  // seven
      {".NODELIST.362.Ab-x9Q.index", false},
      {".NODELIST.362.Ab3x9Q.indey", false},
      {"NODELIST.362.Ab3x9Q.index", false},    // no dot in front
      {".NODELIST.363.Ab3x9Q.index", false},   // another list's
      {".NODELIST.362XAb3x9Q.index", false},
      {".NODELIST.362.index", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(nodelist_istempindexname(c.file, "NODELIST.362"), c.temp) << c.file;
  }
}

TEST(NodelistFileNames, DayExtensionAndWildcardCandidates) {
  const struct {
    const char *file;
    bool day;
  } days[] = {
      {"NODELIST.362", true}, {"nodelist.003", true}, {"a.b.999", true},    {"NODELIST.Z62", false},
      {"NODELIST.3620", false}, {"NODELIST.36", false}, {"NODELIST", false}, {"362", false},
      {"NODELIST.362.index", false}, {".362", true},
  };
  for (const auto &c : days) EXPECT_EQ(nodelist_hasdayextension(c.file), c.day) << c.file;

  const struct {
    const char *file;
    const char *pattern;
    bool may;
  } names[] = {
      {"NODELIST.362", "NODELIST.*", true},
      {"nodelist.362", "NODELIST.*", true},  // case is ignored
      {"NODELIST.Z62", "NODELIST.*", true},  // by its name alone; the day rule picks among them
      {"NODELIST.362.index", "NODELIST.*", false},
      {".NODELIST.362.Ab3x9Q.index", ".NODELIST.*", false},
      {"NODEDIFF.362", "NODELIST.*", false},
      {"NODELIST.362", "NODELIST.??2", true},
  };
  for (const auto &c : names) {
    EXPECT_EQ(nodelist_maymatch(c.file, c.pattern), c.may) << c.file << " / " << c.pattern;
  }
}

}  // namespace
