// Tests of the choice of the list in use among a weekly series: the date
// and the week that a first line names, the kinds of archive told by their
// first bytes, and the choice by CRC, date and file time with what it says.
#include "norvel/nodelist_choice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>

#include <string>
#include <vector>

#include "norvel/nodelist_text.h"
#include "norvel/u_packed.h"
#include "tests/archive_testing.h"
#include "tests/conf_testing.h"
#include "tests/testutil.h"
#include "tests/weekly_testing.h"

namespace {

using testutil::TempDir;
using testutil::write_file;

constexpr char kList86[] = ";A Zone Nodelist for Friday, March 27, 1998 -- Day number 086 : 43182";
constexpr char kList99[] = ";A Zone Nodelist for Friday, April 9, 1999 -- Day number 099 : 15597";

TEST(NodelistLineDate, DatesOfFirstLines) {
  const struct {
    const char *line;
    std::optional<long> days;  // since 1970-01-01
  } cases[] = {
      {kList86, 10312},
      {kList99, 10690},
      {";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 02616", 9864},
      {";A FidoNet Nodelist for Friday, December 27, 1996 -- Day number 362 : 21696", 9857},
      {";A tqwnet Nodelist for Friday, July 17, 2026 -- Day number 198 : 07825", 20651},
      {";A nodelist for march 27 1998 -- Day number 086 : 43182", 10312},  // any case, no comma
      {";A Test Nodelist for Friday -- Day number 008 : 12345", std::nullopt},
      {";A Nodelist for Friday, Marchember 27, 1998", std::nullopt},
      {";A Nodelist for Friday, March 32, 1998", std::nullopt},
      {";A Nodelist for Friday, March 27, 98", std::nullopt},
      {";A Nodelist -- Day number 086 : 43182 March 27, 1998", std::nullopt},  // after the day number
      {"", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(nodelist_linedate(c.line), c.days);
  }
}

TEST(NodelistWeekAfter, ByDatesElseByDayNumbersAcrossTheYearEnd) {
  const std::string d362 = testutil::weekly_header(362, 1), d003 = testutil::weekly_header(3, 2),
                    d093 = testutil::weekly_header(93, 3), d086 = testutil::weekly_header(86, 4);
  const struct {
    std::string later, earlier;
    int after;
  } cases[] = {
      {kList99, kList86, 1},
      {kList86, kList99, 0},
      {kList86, kList86, 0},
      {d093, d086, 1},
      {d086, d093, 0},
      {d003, d362, 1},  // the next year's first week
      {d362, d003, 0},
      {d086, d086, 0},
      {"no header", d086, -1},
      {d086, "", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.later + " after " + c.earlier);
    EXPECT_EQ(nodelist_weekafter(c.later, c.earlier), c.after);
  }
}

TEST(PackedKind, ArchivesByTheirFirstBytes) {
  using namespace std::string_literals;
  const struct {
    std::string head;
    const char *kind;
  } cases[] = {
      {"PK\x03\x04\x14\x00"s, "ZIP"},
      {"PK\x05\x06"s, "ZIP"},
      {"\x1A\x08NODELIST.016\0"s, "ARC"},
      {"\x60\xEA\x2A\x00"s, "ARJ"},
      {"\x25\x8F-lh5-\x10\x00"s, "LHA"},
      {"\x1F\x8B\x08\x00"s, "gzip"},
      {"Rar!\x1A\x07\x00"s, "RAR"},
      {"7z\xBC\xAF\x27\x1C"s, "7-Zip"},
      {"BZh91AY"s, "bzip2"},
      {"\xFD" "7zXZ\x00"s, "xz"},
      {";A FidoNet Nodelist for Friday"s, nullptr},
      {",1,-lh5-,City"s, nullptr},
      {"\x1A"s, nullptr},
      {""s, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.head);
    const char *kind = packed_kind(c.head);
    EXPECT_STREQ(kind, c.kind);
  }
}

class NodelistChooseTest : public conf_testing::ConfTest {
 protected:
  // Places `name` with `text`, modified `age` seconds before now.
  void place(const std::string &name, const std::string &text, long age) {
    write_file(dir_.file(name), text);
    set_age(name, age);
  }
  void set_age(const std::string &name, long age) {
    const struct timespec when = {std::time(nullptr) - age, 0};
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.file(name).c_str(), times, 0), 0);
  }
  // The choice among `names`, with `packed`; its result in `*rc`.
  nodelist_choice choose(const std::vector<std::string> &names, const std::vector<std::string> &packed,
                         bool say_archives, int *rc) {
    nodelist_choice choice;
    *rc = nodelist_choose((dir_.path() + "/").c_str(), names, packed, nullptr, say_archives, &choice);
    return choice;
  }

  TempDir dir_;
};

// A week's list with the date `date` in its first line, the day `day`,
// and the systems `body`; `crc` for a list whose first line states that
// one in place of its own.
std::string dated(const std::string &date, int day, const testutil::lines &body,
                  std::optional<unsigned> crc = std::nullopt) {
  char first[128];
  std::snprintf(first, sizeof first, ";A Test Nodelist for Friday, %s -- Day number %03d : %05u", date.c_str(),
                day, crc ? *crc : static_cast<unsigned>(testutil::weekly_crc(body)));
  testutil::lines all{first};
  all.insert(all.end(), body.begin(), body.end());
  return testutil::joined(all) + "\x1A";
}

const testutil::lines kBody = {",1,One,City,Sysop,1-1,9600,CM", ",2,Two,City,Sysop,1-2,9600,CM"};

// The list in use: the newest that checks; a newer one that fails its
// CRC, or an older week that arrives again, is said, an older week that is
// simply there is not; when none checks, the newest, with nothing said.
TEST_F(NodelistChooseTest, NewestThatChecks) {
  const std::string good93 = dated("April 3, 1998", 93, kBody);
  const std::string whole100 = dated("April 10, 1998", 100, kBody);
  const std::string cut100 = whole100.substr(0, whole100.size() - 20);
  const std::string good86 = dated("March 27, 1998", 86, kBody);
  const std::string stale = dated("March 27, 1998", 86, kBody, 12345);
  const std::string undated = testutil::joined(testutil::weekly(99, kBody));
  const struct {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files;  // newest file time first
    std::string in_use;
    bool none_checks;
    std::vector<std::string> said;
  } cases[] = {
      {"cut short", {{"NODELIST.100", cut100}, {"NODELIST.093", good93}}, "NODELIST.093", false,
       {"nodelist \"NODELIST.100\" fails its CRC (its first line gives " +
        std::string(std::to_string(100000 + testutil::weekly_crc(kBody))).substr(1) + ", computed " +
        std::string(std::to_string(100000 + nodelist_textcrc(cut100))).substr(1) +
        "); \"NODELIST.093\" stays in use"}},
      {"older week again", {{"NODELIST.086", good86}, {"NODELIST.093", good93}}, "NODELIST.093", false,
       {"nodelist \"NODELIST.086\" is of March 27, 1998, older than \"NODELIST.093\" of April 3, 1998 in use; "
        "passed over"}},
      {"older week still there", {{"NODELIST.093", good93}, {"NODELIST.086", good86}}, "NODELIST.093", false, {}},
      {"same date: the file time", {{"NODELIST.093", stale}, {"NODELIST.086", good86}}, "NODELIST.086", false,
       {"nodelist \"NODELIST.093\" fails its CRC (its first line gives 12345, computed " +
        std::string(std::to_string(100000 + testutil::weekly_crc(kBody))).substr(1) +
        "); \"NODELIST.086\" stays in use"}},
      {"none checks", {{"NODELIST.093", stale}}, "NODELIST.093", true, {}},
      {"no CRC stated", {{"NODELIST.093", testutil::joined(kBody)}, {"NODELIST.086", good86}}, "NODELIST.093",
       false, {}},
      {"undated by its file time", {{"NODELIST.099", undated}, {"NODELIST.086", good86}}, "NODELIST.099", false,
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    long age = 100;
    for (const auto &[name, text] : c.files) {
      place(name, text, age);
      age += 100;
      names.push_back(name);
    }
    int rc = 0;
    const nodelist_choice choice = choose(names, {}, true, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(names[choice.in_use], c.in_use);
    EXPECT_EQ(choice.none_checks, c.none_checks);
    EXPECT_EQ(choice.said, !c.said.empty());
    EXPECT_EQ(new_log_messages(), c.said);
    for (const std::string &name : names) std::remove(dir_.file(name).c_str());
  }
}

// A week's packed full list: passed over while a list at least as new is
// there, named when it is the newest, and the only match is no list.
TEST_F(NodelistChooseTest, PackedListsAreNeverLists) {
  const std::string list = dated("March 27, 1998", 86, kBody);
  ASSERT_TRUE(testutil::write_archive(dir_.file("NODELIST.Z93"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                      {{"NODELIST.093", list}}));
  write_file(dir_.file("NODELIST.Z99"), ",1,not,packed\r\n");  // a name like it, no archive
  place("NODELIST.086", list, 50);
  set_age("NODELIST.Z93", 100);
  set_age("NODELIST.Z99", 10);
  int rc = 0;
  nodelist_choice choice = choose({"NODELIST.086"}, {"NODELIST.Z99", "NODELIST.Z93"}, true, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(choice.in_use, 0u);
  EXPECT_EQ(choice.archive, "");
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{});

  set_age("NODELIST.Z93", 10);
  choice = choose({"NODELIST.086"}, {"NODELIST.Z93"}, true, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(choice.said);
  EXPECT_EQ(choice.archive, "NODELIST.Z93");
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{"nodelist \"NODELIST.Z93\" is a ZIP archive: the weekly "
                                                         "step unpacks it"});
  choice = choose({"NODELIST.086"}, {"NODELIST.Z93"}, false, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(choice.said);
  EXPECT_EQ(choice.archive, "NODELIST.Z93");
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{});

  std::remove(dir_.file("NODELIST.086").c_str());
  choice = choose({"NODELIST.Z93"}, {"NODELIST.Z93"}, false, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(choice.archive, "NODELIST.Z93");
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{});
  choice = choose({"NODELIST.Z93"}, {"NODELIST.Z93"}, true, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(new_log_messages(), std::vector<std::string>{"nodelist \"NODELIST.Z93\" is a ZIP archive: the weekly "
                                                         "step unpacks it"});
}

// A match that became a symbolic link after the directory was read is
// never read: it is named and passed over.
TEST_F(NodelistChooseTest, LinkInPlaceOfAMatchIsNotFollowed) {
  place("NODELIST.086", dated("March 27, 1998", 86, kBody), 100);
  write_file(dir_.file("secret"), dated("April 3, 1998", 93, kBody));
  ASSERT_EQ(symlink("secret", dir_.file("NODELIST.093").c_str()), 0);
  int rc = 0;
  const nodelist_choice choice = choose({"NODELIST.093", "NODELIST.086"}, {}, true, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(choice.in_use, 1u);
  EXPECT_EQ(new_log_messages(),
            std::vector<std::string>{"nodelist \"NODELIST.093\" is a symbolic link; passed over"});
}

}  // namespace
