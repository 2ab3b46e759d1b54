// Tests of configured nodelist names: which files a wildcard name stands
// for and in which order, the lookup's choice of the newest list with a
// valid index, and the removal of older lists' indexes.
#include "norvel/nodelist_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "norvel/conf_proc.h"
#include "norvel/nodelist.h"
#include "tests/conf_testing.h"
#include "tests/testutil.h"

namespace {

using testutil::file_exists;
using testutil::TempDir;
using testutil::write_file;

// 1996-12-27 and 1997-01-03, the Fridays of two weekly lists at a year end.
constexpr long kDec27 = 851'644'800;
constexpr long kJan03 = 852'249'600;

// A file to place in a nodelist directory, with its modification time.
struct placed {
  std::string name;
  long mtime;
};

void place(const TempDir &dir, const placed &file, const std::string &content = ",1\n") {
  const std::string path = dir.file(file.name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, content);
  const struct timespec times[2] = {{file.mtime, 0}, {file.mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Builds a valid index for the nodelist `name` in `dir`.
void index_of(const TempDir &dir, const std::string &name) {
  nodelist_handle *handle = nodelist_open((dir.path() + "/").c_str(), name.c_str(), 1);
  ASSERT_NE(handle, nullptr) << name;
  ASSERT_EQ(nodelist_createheader(handle), 0);
  EXPECT_EQ(nodelist_close(handle), 0);
}

class NodelistNameTest : public conf_testing::ConfTest {};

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

TEST_F(NodelistNameTest, MatchesNewestFirst) {
  const struct {
    const char *label;
    std::vector<placed> files;
    std::string name;
    std::vector<std::string> names;
  } cases[] = {
      {"a year end: the later time wins over the larger day number",
       {{"NODELIST.362", kDec27}, {"NODELIST.003", kJan03}},
       "NODELIST.*", {"NODELIST.003", "NODELIST.362"}},
      {"equal times: the name that sorts last",
       {{"NODELIST.003", kJan03}, {"NODELIST.362", kJan03}, {"NODELIST.010", kJan03}},
       "NODELIST.*", {"NODELIST.362", "NODELIST.010", "NODELIST.003"}},
      {"day numbers only: not the packed list, the difference or the index",
       {{"NODELIST.003", kDec27}, {"NODELIST.Z03", kJan03}, {"NODELIST.A03", kJan03},
        {"NODELIST.003.index", kJan03}, {"NODELIST.0033", kJan03}, {"NODELIST.03", kJan03}},
       "NODELIST.*", {"NODELIST.003"}},
      {"a difference file named like the list",
       {{"tqwnet.226", kDec27}, {"tqwnet.233", kJan03}, {"tqwnet.d33", kJan03 + 60}},
       "tqwnet.*", {"tqwnet.233", "tqwnet.226"}},
      {"without day numbers every match counts",
       {{"net5020.ndl", kDec27}, {"net5020.new", kJan03}, {"net5020.ndl.index", kJan03 + 60}},
       "net5020.*", {"net5020.new", "net5020.ndl"}},
      {"case is ignored, '?' is one character",
       {{"nodelist.003", kDec27}, {"NodeList.010", kJan03}, {"NODELIST.0100", kJan03}},
       "NODELIST.0??", {"NodeList.010", "nodelist.003"}},
      {"a directory of the nodelist directory",
       {{"sub/NODELIST.362", kDec27}, {"sub/NODELIST.003", kJan03}, {"NODELIST.010", kJan03 + 60}},
       "sub/NODELIST.*", {"sub/NODELIST.003", "sub/NODELIST.362"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir lists;
    for (const placed &file : c.files) place(lists, file);
    std::vector<std::string> names{"left over"};
    EXPECT_EQ(nodelist_matches((lists.path() + "/").c_str(), c.name.c_str(), &names), 0);
    EXPECT_EQ(names, c.names);
    EXPECT_TRUE(new_log_messages().empty());
  }
}

TEST_F(NodelistNameTest, AbsoluteNamesAndFixedNames) {
  TempDir lists;
  place(lists, {"NODELIST.362", kDec27});
  place(lists, {"NODELIST.003", kJan03});
  std::vector<std::string> names;
  const std::string absolute = lists.path() + "/NODELIST.*";
  EXPECT_EQ(nodelist_matches("/nowhere/", absolute.c_str(), &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{lists.file("NODELIST.003"), lists.file("NODELIST.362")}));

  // A fixed name stands for itself, whether the file is there or not.
  for (const char *fixed : {"NODELIST.362", "missing.ndl", "/a*/NODELIST.003"}) {
    EXPECT_EQ(nodelist_matches("/nowhere/", fixed, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{fixed});
  }
  EXPECT_TRUE(new_log_messages().empty());
}

TEST_F(NodelistNameTest, NothingToMatch) {
  TempDir lists;
  place(lists, {"NODELIST.003.index", kJan03});
  ASSERT_TRUE(std::filesystem::create_directory(lists.file("NODELIST.010")));
  ASSERT_EQ(symlink("NODELIST.999", lists.file("NODELIST.998").c_str()), 0);  // dangling
  const std::string directory = lists.path() + "/";
  std::vector<std::string> names{"left over"};
  EXPECT_EQ(nodelist_matches(directory.c_str(), "NODELIST.*", &names), -1);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"no nodelist matches \"NODELIST.*\" in \"" + directory + "\""});

  EXPECT_EQ(nodelist_matches(directory.c_str(), "gone/NODELIST.*", &names), -1);
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"cannot read nodelist directory \"" + directory + "gone/\""});

  EXPECT_EQ(nodelist_matches(nullptr, "NODELIST.*", &names), -1);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{
                                    "nodelist \"NODELIST.*\" is a relative path and "
                                    "nodelist_directory is not set"});
}

// The lookup opens the newest list whose index is valid; of the older
// lists, those without an index are passed over without a message.
TEST_F(NodelistNameTest, OpensTheNewestListWithAValidIndex) {
  TempDir lists;
  const std::string directory = lists.path() + "/";
  place(lists, {"NODELIST.355", kDec27 - 7 * 86400});
  place(lists, {"NODELIST.362", kDec27});
  place(lists, {"NODELIST.003", kJan03}, ",1\n,2\n");
  index_of(lists, "NODELIST.355");
  index_of(lists, "NODELIST.362");
  (void)new_log_messages();

  // NODELIST.003 has just arrived: its index is missing, so the lookup
  // goes on through NODELIST.362.
  nodelist_handle *handle = nodelist_openlatest(directory.c_str(), "NODELIST.*");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(std::string(handle->nodelist_path), lists.file("NODELIST.362"));
  nodelist_close(handle);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{"cannot open nodelist index \"" +
                                                         lists.file("NODELIST.003.index") + "\""});

  // Once it is compiled, the new list is read.
  index_of(lists, "NODELIST.003");
  (void)new_log_messages();
  std::string opened;
  handle = nodelist_openlatest(directory.c_str(), "NODELIST.*", &opened);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(std::string(handle->nodelist_path), lists.file("NODELIST.003"));
  EXPECT_EQ(opened, "NODELIST.003");
  nodelist_close(handle);
  EXPECT_TRUE(new_log_messages().empty());

  // A stale index is skipped after its message; older lists without an
  // index are passed over in silence.
  ASSERT_EQ(unlink(lists.file("NODELIST.362.index").c_str()), 0);
  place(lists, {"NODELIST.003", kJan03 + 60}, ",1\n,2\n");
  handle = nodelist_openlatest(directory.c_str(), "NODELIST.*");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(std::string(handle->nodelist_path), lists.file("NODELIST.355"));
  nodelist_close(handle);
  const std::vector<std::string> messages = new_log_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("invalid nodelist index: incorrect nodelist date"))
      << messages[0];

  ASSERT_EQ(unlink(lists.file("NODELIST.355.index").c_str()), 0);
  EXPECT_EQ(nodelist_openlatest(directory.c_str(), "NODELIST.*"), nullptr);
  EXPECT_EQ(new_log_messages().size(), 1u);  // only the newest list's
  EXPECT_EQ(nodelist_openlatest(directory.c_str(), "NODEDIFF.*"), nullptr);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{"no nodelist matches \"NODEDIFF.*\" in \"" +
                                                         directory + "\""});
}

TEST_F(NodelistNameTest, RemovesOnlyTheIndex) {
  TempDir lists;
  const std::string directory = lists.path() + "/";
  place(lists, {"NODELIST.362", kDec27});
  index_of(lists, "NODELIST.362");
  (void)new_log_messages();

  EXPECT_EQ(nodelist_removeindex(directory.c_str(), "NODELIST.362"), 0);
  EXPECT_FALSE(file_exists(lists.file("NODELIST.362.index")));
  EXPECT_TRUE(file_exists(lists.file("NODELIST.362")));
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"removed index \"" + lists.file("NODELIST.362.index") +
                                     "\" of older nodelist \"NODELIST.362\""});

  // Nothing to remove: no message.
  EXPECT_EQ(nodelist_removeindex(directory.c_str(), "NODELIST.362"), 0);
  EXPECT_TRUE(new_log_messages().empty());

  // What nvindex never writes stays: a directory, a link, and a nodelist
  // of the configuration that is named like an index.
  ASSERT_TRUE(std::filesystem::create_directories(lists.file("NODELIST.355.index/x")));
  ASSERT_EQ(symlink("NODELIST.362", lists.file("NODELIST.348.index").c_str()), 0);
  place(lists, {"NODELIST.341.index", kDec27});
  ASSERT_EQ(0, conf_proc("nodelist_directory", nullptr, lists.path().c_str()));
  ASSERT_EQ(0, conf_proc("nodelist", nullptr, "NODELIST.341.index 2:*/*"));
  (void)new_log_messages();
  const struct {
    const char *name;
    std::string message;
  } kept[] = {
      {"NODELIST.355", "nodelist index \"" + lists.file("NODELIST.355.index") +
                           "\" is not a regular file; not removed"},
      {"NODELIST.348", "nodelist index \"" + lists.file("NODELIST.348.index") +
                           "\" is not a regular file; not removed"},
      {"NODELIST.341", "nodelist index \"" + lists.file("NODELIST.341.index") +
                           "\" is the configured nodelist \"NODELIST.341.index\""},
  };
  for (const auto &k : kept) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(nodelist_removeindex(directory.c_str(), k.name), -1);
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{k.message});
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(
        lists.file(std::string(k.name) + ".index"))));
  }
  EXPECT_TRUE(file_exists(lists.file("NODELIST.355.index/x")));
  EXPECT_TRUE(file_exists(lists.file("NODELIST.362")));
}

}  // namespace
