// Tests of configured nodelist names: which files a wildcard name stands
// for and in which order, the lookup's choice of the newest list with a
// valid index, and the removal of older lists' indexes.
#include "norvel/nodelist_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "norvel/conf_proc.h"
#include "norvel/nodelist.h"
#include "norvel/nodelist_name_testing.h"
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
      {"a name without a dot is not dated",
       {{"NODELIST.003", kDec27}, {"NODELIST", kJan03}},
       "NODELIST*", {"NODELIST.003"}},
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
            (std::vector<std::string>{
                "nodelist \"" + directory + "NODELIST.998\" is a symbolic link; passed over",
                "no nodelist matches \"NODELIST.*\" in \"" + directory + "\""}));

  EXPECT_EQ(nodelist_matches(directory.c_str(), "gone/NODELIST.*", &names), -1);
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"cannot read nodelist directory \"" + directory + "gone/\""});

  EXPECT_EQ(nodelist_matches(nullptr, "NODELIST.*", &names), -1);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{
                                    "nodelist \"NODELIST.*\" is a relative path and "
                                    "nodelist_directory is not set"});
}

// A symbolic link among the matches is never taken for a nodelist, newer
// or not, and never followed: each is named once and left as it is.
TEST_F(NodelistNameTest, LinksAmongTheMatchesArePassedOver) {
  TempDir lists;
  TempDir elsewhere;
  const std::string directory = lists.path() + "/";
  place(lists, {"NODELIST.362", kDec27});
  place(elsewhere, {"secret.csv", kJan03}, "dbpass,x\n");
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere.file("dir.003")));
  const struct {
    std::string link;
    std::string target;
  } links[] = {
      {"NODELIST.999", elsewhere.file("secret.csv")},
      {"nodelist.010", "NODELIST.362"},
      {"NODELIST.003", elsewhere.file("dir.003")},
      {"NODELIST.Z99", elsewhere.file("secret.csv")},  // not dated: not a candidate at all
  };
  for (const auto &l : links) ASSERT_EQ(symlink(l.target.c_str(), lists.file(l.link).c_str()), 0);
  std::vector<std::string> names;
  EXPECT_EQ(nodelist_matches(directory.c_str(), "NODELIST.*", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"NODELIST.362"});
  std::vector<std::string> messages = new_log_messages();
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "nodelist \"" + directory + "NODELIST.003\" is a symbolic link; passed over",
                          "nodelist \"" + directory + "NODELIST.999\" is a symbolic link; passed over",
                          "nodelist \"" + directory + "nodelist.010\" is a symbolic link; passed over"}));
  for (const auto &l : links) {
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(lists.file(l.link))));
  }
  EXPECT_EQ(testutil::read_file(elsewhere.file("secret.csv")), "dbpass,x\n");

  // The sysop's own fixed name may be a link.
  EXPECT_EQ(nodelist_matches(directory.c_str(), "NODELIST.999", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"NODELIST.999"});
  EXPECT_TRUE(new_log_messages().empty());
}

// Names that the day-number rule drops are never looked at: a directory
// full of other names costs only the names that count.
int counted_stats = 0;
int counting_stat(int dirfd, const char *name, struct stat *status) {
  ++counted_stats;
  return fstatat(dirfd, name, status, AT_SYMLINK_NOFOLLOW);
}

TEST_F(NodelistNameTest, OnlyTheNamesThatCountAreLookedAt) {
  TempDir lists;
  const std::string directory = lists.path() + "/";
  for (int i = 0; i < 500; ++i) {
    const std::string name = "NODELIST.X" + std::to_string(10000 + i);
    write_file(lists.file(name), "");
  }
  place(lists, {"NODELIST.362", kDec27});
  place(lists, {"NODELIST.003", kJan03});
  place(lists, {"NODEDIFF.003", kJan03});
  const nodelist_statcall before = nodelist_set_statcall(counting_stat);
  counted_stats = 0;
  std::vector<std::string> names;
  EXPECT_EQ(nodelist_matches(directory.c_str(), "NODELIST.*", &names), 0);
  EXPECT_EQ(counted_stats, 2);
  // Without a dated name, every match counts.
  counted_stats = 0;
  EXPECT_EQ(nodelist_matches(directory.c_str(), "NODEDIFF.*", &names), 0);
  EXPECT_EQ(counted_stats, 1);
  nodelist_set_statcall(before);
  EXPECT_EQ(names, std::vector<std::string>{"NODEDIFF.003"});
}

// Sets the modification time of the directory `dir` a minute back: it has
// settled.
void settle(const TempDir &dir) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
}

// A process reads a settled directory once for a wildcard name, however
// often it asks; a change to the directory, or one just made, means a new
// read.  Every call still examines the names that count.
TEST_F(NodelistNameTest, ReadsASettledDirectoryOnce) {
  TempDir lists;
  const std::string directory = lists.path() + "/";
  place(lists, {"NODELIST.362", kDec27});
  ASSERT_EQ(symlink("x", lists.file("NODELIST.999").c_str()), 0);
  const std::string link = "nodelist \"" + directory + "NODELIST.999\" is a symbolic link; passed over";
  const auto matches = [&directory] {
    std::vector<std::string> names;
    EXPECT_EQ(nodelist_matches(directory.c_str(), "NODELIST.*", &names), 0);
    return names;
  };
  const std::vector<std::string> old_only{"NODELIST.362"}, both{"NODELIST.003", "NODELIST.362"};
  settle(lists);
  std::size_t reads = nodelist_directoryreads();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(matches(), old_only);
  EXPECT_EQ(nodelist_directoryreads(), reads + 1);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{link});  // once, not for every call

  // A new list arrives: the directory has changed, and is read on each call
  // until it has settled.
  place(lists, {"NODELIST.003", kJan03});
  reads = nodelist_directoryreads();
  EXPECT_EQ(matches(), both);
  EXPECT_EQ(matches(), both);
  EXPECT_EQ(nodelist_directoryreads(), reads + 2);
  settle(lists);
  EXPECT_EQ(matches(), both);
  EXPECT_EQ(matches(), both);
  EXPECT_EQ(nodelist_directoryreads(), reads + 3);

  // A list rewritten in place leaves the directory as it was, and counts by
  // its new time.
  place(lists, {"NODELIST.362", kJan03 + 60});
  EXPECT_EQ(matches(), (std::vector<std::string>{"NODELIST.362", "NODELIST.003"}));
  // A list removed changes the directory.
  ASSERT_EQ(unlink(lists.file("NODELIST.362").c_str()), 0);
  settle(lists);
  EXPECT_EQ(matches(), std::vector<std::string>{"NODELIST.003"});
  EXPECT_EQ(nodelist_directoryreads(), reads + 4);
}

// Names reach the log escaped: a name may hold a line end, or a terminal's
// escape sequence.
TEST_F(NodelistNameTest, NamesInMessagesAreEscaped) {
  TempDir lists;
  const std::string directory = lists.path() + "/";
  ASSERT_EQ(symlink("x", lists.file("NODELIST\n.998").c_str()), 0);
  std::vector<std::string> names;
  EXPECT_EQ(nodelist_matches(directory.c_str(), "NODELIST*\x1b[2J", &names), -1);
  EXPECT_EQ(nodelist_matches(directory.c_str(), "NODELIST*", &names), -1);
  EXPECT_EQ(nodelist_matches(directory.c_str(), "gone\r/NODELIST.*", &names), -1);
  EXPECT_EQ(new_log_messages(),
            (std::vector<std::string>{
                "no nodelist matches \"NODELIST*\\x1b[2J\" in \"" + directory + "\"",
                "nodelist \"" + directory + "NODELIST\\x0a.998\" is a symbolic link; passed over",
                "no nodelist matches \"NODELIST*\" in \"" + directory + "\"",
                "cannot read nodelist directory \"" + directory + "gone\\x0d/\""}));

  place(lists, {"NODELIST\t.362", kDec27});
  index_of(lists, "NODELIST\t.362");
  (void)new_log_messages();
  EXPECT_EQ(nodelist_removeindex(directory.c_str(), "NODELIST\t.362"), 0);
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"removed index \"" + directory + "NODELIST\\x09.362.index" +
                                     "\" of older nodelist \"NODELIST\\x09.362\""});
  ASSERT_TRUE(std::filesystem::create_directory(lists.file("NODELIST\x7f.355.index")));
  EXPECT_EQ(nodelist_removeindex(directory.c_str(), "NODELIST\x7f.355"), -1);
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"nodelist index \"" + directory +
                                     "NODELIST\\x7f.355.index\" is not a regular file; not removed"});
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
  // goes on through NODELIST.362, in silence.
  nodelist_handle *handle = nodelist_openlatest(directory.c_str(), "NODELIST.*");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(std::string(nodelist_textpath(handle)), lists.file("NODELIST.362"));
  nodelist_close(handle);
  EXPECT_TRUE(new_log_messages().empty());

  // Without an older list to go on through, the missing index is reported.
  EXPECT_EQ(nodelist_openlatest(directory.c_str(), "NODELIST.003"), nullptr);
  EXPECT_EQ(nodelist_openlatest(directory.c_str(), "NODELIST.00?"), nullptr);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>(2, "cannot open nodelist index \"" +
                                                             lists.file("NODELIST.003.index") + "\""));

  // Once it is compiled, the new list is read.
  index_of(lists, "NODELIST.003");
  (void)new_log_messages();
  std::string opened;
  handle = nodelist_openlatest(directory.c_str(), "NODELIST.*", &opened);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(std::string(nodelist_textpath(handle)), lists.file("NODELIST.003"));
  EXPECT_EQ(opened, "NODELIST.003");
  nodelist_close(handle);
  EXPECT_TRUE(new_log_messages().empty());

  // A stale index is skipped after its message; older lists without an
  // index are passed over in silence.
  ASSERT_EQ(unlink(lists.file("NODELIST.362.index").c_str()), 0);
  place(lists, {"NODELIST.003", kJan03 + 60}, ",1\n,2\n");
  handle = nodelist_openlatest(directory.c_str(), "NODELIST.*");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(std::string(nodelist_textpath(handle)), lists.file("NODELIST.355"));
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

// With lines that overlap, an older match of one line may be what another
// line reads: its index stays.
TEST_F(NodelistNameTest, IndexesThatAnotherLineReadsStay) {
  TempDir lists;
  const std::string directory = lists.path() + "/";
  const placed files[] = {{"NODELIST.003", kDec27 - 21 * 86400}, {"NODELIST.009", kDec27 - 14 * 86400},
                          {"NODELIST.010", kDec27 - 7 * 86400},  {"NODELIST.016", kDec27},
                          {"NODELIST.023", kJan03}};
  for (const placed &file : files) {
    place(lists, file);
    index_of(lists, file.name);
  }
  ASSERT_TRUE(std::filesystem::create_directory(lists.file("sub")));
  ASSERT_EQ(0, conf_proc("nodelist_directory", nullptr, lists.path().c_str()));
  const std::string lines[] = {"NODELIST.016 6:*/*", "NODELIST.* 6:*/*",
                               directory + "NODELIST.00? 6:*/*", "sub/../NODELIST.003 6:*/*"};
  for (const std::string &line : lines) {
    ASSERT_EQ(0, conf_proc("nodelist", nullptr, line.c_str())) << line;
  }
  (void)new_log_messages();
  const struct {
    const char *name;
    bool removed;
  } cases[] = {
      {"NODELIST.016", false},  // a line names it
      {"NODELIST.009", false},  // the newest match of another wildcard line
      {"NODELIST.003", false},  // a line names it by another path
      {"NODELIST.010", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nodelist_removeindex(directory.c_str(), c.name), 0);
    const std::string index = lists.file(std::string(c.name) + ".index");
    EXPECT_EQ(file_exists(index), !c.removed);
    EXPECT_EQ(new_log_messages(),
              c.removed ? std::vector<std::string>{"removed index \"" + index + "\" of older nodelist \"" +
                                                   c.name + "\""}
                        : std::vector<std::string>{});
  }
}

// An older list whose index path would be too long: nothing is removed,
// not even a file that a cut path would name.
TEST_F(NodelistNameTest, IndexPathTooLongRemovesNothing) {
  TempDir lists;
  const std::string directory = lists.path() + "/";
  constexpr std::size_t kMaxPath = NODELIST_PATH_SIZE - 1;
  if (directory.size() > 200) GTEST_SKIP() << "the temporary directory's path is too long";
  const std::string name(kMaxPath - directory.size() - 3, 'n');
  const std::vector<std::string> present = {name, name + ".", name + ".i", name + ".in",
                                            name + ".ind", name + ".inde", name + ".index"};
  for (const std::string &file : present) place(lists, {file, kDec27});
  (void)new_log_messages();
  EXPECT_EQ(nodelist_removeindex(directory.c_str(), name.c_str()), -1);
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"nodelist index path \"" + directory + name +
                                     ".index\" is longer than 256 characters"});
  EXPECT_EQ(testutil::names_in(lists.path()).size(), present.size());
}

// A removal that the system refuses is reported and fails.
TEST_F(NodelistNameTest, RemovalThatFailsIsReported) {
  TempDir lists;
  const std::string directory = lists.path() + "/";
  place(lists, {"NODELIST.362", kDec27});
  index_of(lists, "NODELIST.362");
  (void)new_log_messages();
  const std::string index = lists.file("NODELIST.362.index");
  // A directory that the caller may read but not change.
  ASSERT_EQ(chmod(lists.path().c_str(), geteuid() == 0 ? 0755 : 0555), 0);
  const std::optional<int> status = testutil::run_in_child([&directory] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 125;
    return nodelist_removeindex(directory.c_str(), "NODELIST.362") == -1 ? 0 : 1;
  });
  ASSERT_EQ(chmod(lists.path().c_str(), 0700), 0);
  ASSERT_TRUE(status.has_value());
  if (*status == 125) GTEST_SKIP() << "no unprivileged user to run as: setuid(65534) fails";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{"cannot remove nodelist index \"" + index + "\""});
  const std::string log = testutil::read_file(log_path());
  EXPECT_NE(log.find("\tmessage: \"Permission denied\" : errno = 13"), std::string::npos) << log;
  EXPECT_TRUE(file_exists(index));
}

}  // namespace
