// Tests of the one module that maps the configuration onto the nodelists
// the layers below take: the set it makes, and that no other nodelist
// module reads the configuration.
#include "norvel/nodelist_conf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "norvel/conf_proc.h"
#include "tests/conf_testing.h"
#include "tests/testutil.h"

namespace {

using NodelistConfTest = conf_testing::ConfTest;

std::string mask_text(const ftn_addr &mask) {
  char text[FTN_ADDRSTR_SIZE];
  return ftn_addrstr(text, mask);
}

// The lines that apply are the lists, in order, with their masks; every
// line, under a condition or not, is guarded.
TEST_F(NodelistConfTest, TheSetOfTheConfiguration) {
  nodelist_set empty = nodelist_configured();
  EXPECT_EQ(empty.directory, nullptr);
  EXPECT_TRUE(empty.lists.empty());
  EXPECT_TRUE(empty.guarded.empty());

  ASSERT_EQ(conf_proc("nodelist_directory", nullptr, "/var/spool/nodelist"), 0);
  ASSERT_EQ(conf_proc("nodelist", nullptr, "NODELIST.* 2:*/*"), 0);
  ASSERT_EQ(conf_proc("nodelist", "never", "other.ndl 1:*/*"), 0);
  ASSERT_EQ(conf_proc("nodelist", nullptr, "/srv/pnt5020.ndl 2:5020/*.*"), 0);
  const nodelist_set set = nodelist_configured();
  EXPECT_STREQ(set.directory, "/var/spool/nodelist/");
  ASSERT_EQ(set.lists.size(), 2u);
  EXPECT_STREQ(set.lists[0].name, "NODELIST.*");
  EXPECT_EQ(mask_text(set.lists[0].mask), "2:*/*");
  EXPECT_STREQ(set.lists[1].name, "/srv/pnt5020.ndl");
  EXPECT_EQ(mask_text(set.lists[1].mask), "2:5020/*.*");
  std::vector<std::string> guarded(set.guarded.begin(), set.guarded.end());
  EXPECT_EQ(guarded, (std::vector<std::string>{"NODELIST.*", "other.ndl", "/srv/pnt5020.ndl"}));
  EXPECT_FALSE(set.read_text);
}

// Layers that only call down: of the nodelist modules, only this one
// includes a header of the configuration.
TEST(NodelistLayers, OnlyTheConfigurationModuleReadsTheConfiguration) {
  const std::regex conf_include(R"(#include "norvel/conf_\w+\.h")");
  std::vector<std::string> readers;
  for (const auto &entry : std::filesystem::directory_iterator(NV_SOURCE_DIR "/norvel")) {
    const std::string name = entry.path().filename();
    if (!name.starts_with("nodelist") && !name.starts_with("node_") && !name.starts_with("nodeout")) {
      continue;
    }
    if (std::regex_search(testutil::read_file(entry.path()), conf_include)) readers.push_back(name);
  }
  EXPECT_EQ(readers, std::vector<std::string>{"nodelist_conf.cpp"});
}

}  // namespace
