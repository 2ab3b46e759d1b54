/*
 * Exercises applying a difference file to a nodelist: the new text and its counters, the exact
 * message of each refusal, reading a first line, and naming the new list. A difference file opens
 * with the old list's first line, then holds commands that add lines, or copy or delete the next
 * lines of the old list, that first line included. The fixture's apply() feeds both texts to
 * nodediff_apply and keeps the result and the captured messages for the test to check. Fixed
 * weekly lists serve most cases; random edit scripts and, where a folder is given, real nodelists
 * widen the check.
 */
#include "norvel/nodediff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "norvel/logger.h"
#include "norvel/nodelist_text.h"
#include "norvel/u_crc.h"
#include "tests/testutil.h"
#include "tests/weekly_testing.h"

namespace {

using testutil::lines;
using testutil::weekly;

// The CRC is taken as given, not computed, so a test can also write a first line that states a
// wrong one.
std::string header(int day, unsigned crc) { return testutil::weekly_header(day, crc); }
std::uint16_t crc_of(const lines &body) { return testutil::weekly_crc(body); }
// The line end follows the last line too: text({"C5"}) is "C5\r\n". Tests that want an unfinished
// last line cut it off afterwards.
std::string text(const lines &all, std::string_view eol = "\r\n") { return testutil::joined(all, eol); }

// Both lists have six lines, a first line with day and CRC and five body lines. The counts and
// line numbers expected below depend on that size.
const lines &kOldBody = testutil::kWeekOldBody;
const lines &kNewBody = testutil::kWeekNewBody;
const lines &kOld = testutil::kWeekOld;
const lines &kNew = testutil::kWeekNew;
const lines &kDiff = testutil::kWeekDiff;

// Every test sees the messages in the tool's form, and leaves the logger
// as it found it.
class NodediffTest : public ::testing::Test {
 protected:
  // The expected messages below begin with "nvdiff: ", which comes from this name.
  void SetUp() override { log_setstderrname("nvdiff"); }
  void TearDown() override { log_setstderrname(nullptr); }

  // Applies `diff` to `list`; returns the result code and keeps the
  // messages in `err`.  The inputs are kept as long as the result, which
  // points into them.
  int apply(const std::string &list, const std::string &diff) {
    // Callers often pass temporaries, so the texts are copied into the fixture before
    // nodediff_apply sees them. The next call overwrites these copies, so a result has to be read
    // before apply() runs again.
    list_text = list;
    diff_text = diff;
    testing::internal::CaptureStderr();
    const int rc = nodediff_apply({"NODELIST", list_text}, {"NODEDIFF", diff_text}, &result);
    err = testing::internal::GetCapturedStderr();
    return rc;
  }

  std::string list_text, diff_text;
  nodediff_result result;
  std::string err;
};

// The counters must agree with both lists: 3 copied and 3 added lines make the 6 new ones, 3
// copied and 3 deleted use up the 6 old ones. The CRC is that of the body alone, without the first
// line.
TEST_F(NodediffTest, AppliesAddCopyAndDelete) {
  ASSERT_EQ(apply(text(kOld), text(kDiff)), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(nodediff_text(result), text(kNew));
  EXPECT_EQ(result.first, kNew[0]);
  EXPECT_EQ(result.day, 8);
  EXPECT_EQ(result.crc, crc_of(kNewBody));
  EXPECT_EQ(result.lines, 6);
  EXPECT_EQ(result.added, 3);
  EXPECT_EQ(result.copied, 3);
  EXPECT_EQ(result.deleted, 3);
}

// LF or CR LF in either file, an end byte 0x1A, a last line without its
// end: the same new list, always in CR LF.
TEST_F(NodediffTest, LineEndsAndTheEndByteDoNotMatter) {
  const std::string crlf_list = text(kOld), lf_list = text(kOld, "\n");
  const std::string crlf_diff = text(kDiff), lf_diff = text(kDiff, "\n");
  // The substr calls drop two bytes for CR LF and one for LF, leaving the last line without its
  // end. The "mixed" case changes the line end inside each file, so it can't be settled once from
  // the first line.
  const struct {
    const char *what;
    std::string list, diff;
  } cases[] = {
      {"LF list", lf_list, crlf_diff},
      {"LF diff", crlf_list, lf_diff},
      {"end bytes", crlf_list + "\x1A", lf_diff + "\x1A"},
      {"no last line end", crlf_list.substr(0, crlf_list.size() - 2),
       lf_diff.substr(0, lf_diff.size() - 1)},
      {"no last line end, end byte", lf_list.substr(0, lf_list.size() - 1) + "\x1A",
       crlf_diff.substr(0, crlf_diff.size() - 2) + "\x1A"},
      {"end byte and line end", crlf_list + "\x1A\r\n", lf_diff + "\x1A\n"},
      {"100 end bytes", crlf_list + std::string(100, '\x1A'), crlf_diff + std::string(100, '\x1A')},
      {"mixed", text({kOld[0], kOld[1]}) + text({kOld[2], kOld[3]}, "\n") + text({kOld[4], kOld[5]}),
       text({kDiff[0], kDiff[1], kDiff[2]}, "\n") + text({kDiff.begin() + 3, kDiff.end()})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(apply(c.list, c.diff), 0) << err;
    EXPECT_EQ(nodediff_text(result), text(kNew));
    EXPECT_EQ(result.day, 8);
  }
}

// A line of 1023 bytes is taken in either file; blanks after a count too.
TEST_F(NodediffTest, LongestLineAndBlanksAfterACount) {
  const lines old_body = {std::string(1023, 'o')};
  const lines new_body = {std::string(1023, 'o'), std::string(1023, 'n')};
  const lines old_list = weekly(1, old_body), new_list = weekly(8, new_body);
  // D1 drops the old first line and A1 puts the new one in; C1 then copies the line of 1023 'o'
  // and the last A1 adds the one of 'n'. The space and the tab after two of the counts are the
  // blanks under test.
  const lines diff = {old_list[0], "D1", "A1 ", new_list[0], "C1\t", "A1", new_list[2]};
  ASSERT_EQ(apply(text(old_list), text(diff)), 0) << err;
  EXPECT_EQ(nodediff_text(result), text(new_list));
}

// Every refusal: one message naming the file and the line, and an empty
// result.
TEST_F(NodediffTest, RefusalsNameTheFileAndLine) {
  const std::string list = text(kOld);
  const std::string diff_head = text({kOld[0], "A1", kNew[0], "D1"});
  const std::string rest = text({"C5"});  // copies the old list's other lines
  // Flipping the lowest bit gives a CRC that is sure to differ from the right one and still fits
  // in 16 bits. The case that uses it copies the old body unchanged, so the computed CRC is
  // crc_of(kOldBody).
  const lines wrong_crc = {header(8, crc_of(kOldBody) ^ 1)};
  char crc_text[64];
  std::snprintf(crc_text, sizeof crc_text, "CRC is %05u, its first line gives %05u",
                static_cast<unsigned>(crc_of(kOldBody)), static_cast<unsigned>(crc_of(kOldBody) ^ 1));
  // Strings with a NUL byte are built with an explicit length, since a plain literal would end at
  // the NUL. Messages about the new list as a whole, a wrong CRC or no lines at all, name the file
  // but no line.
  const struct {
    const char *what;
    std::string list, diff, message;
  } cases[] = {
      {"another list's diff", list, text({header(1, 1), "C6"}),
       "NODEDIFF: line 1: not the first line of NODELIST"},
      {"unknown command", list, diff_head + text({"X5"}), "NODEDIFF: line 5: unknown command \"X5\""},
      {"lower-case command", list, diff_head + text({"c5"}), "NODEDIFF: line 5: unknown command \"c5\""},
      {"blank line", list, diff_head + text({""}), "NODEDIFF: line 5: unknown command \"\""},
      {"count with letters", list, diff_head + text({"C5x"}),
       "NODEDIFF: line 5: the count of \"C5x\" is not a number"},
      {"no count", list, diff_head + text({"C"}), "NODEDIFF: line 5: the count of \"C\" is not a number"},
      {"negative count", list, diff_head + text({"C-5"}),
       "NODEDIFF: line 5: the count of \"C-5\" is not a number"},
      {"signed count", list, diff_head + text({"C+5"}),
       "NODEDIFF: line 5: the count of \"C+5\" is not a number"},
      {"blank before the count", list, diff_head + text({"C 5"}),
       "NODEDIFF: line 5: the count of \"C 5\" is not a number"},
      {"count past 64 bits", list, diff_head + text({"C99999999999999999999"}),
       "NODEDIFF: line 5: the count of \"C99999999999999999999\" is not a number"},
      {"copy past the end", list, diff_head + text({"C6"}),
       "NODEDIFF: line 5: \"C6\" runs past the end of NODELIST, which has 6 lines"},
      {"delete past the end", list, diff_head + text({"C1", "D9"}),
       "NODEDIFF: line 6: \"D9\" runs past the end of NODELIST, which has 6 lines"},
      {"add cut short", list, diff_head + text({"C5", "A3", "x", "y"}),
       "NODEDIFF: line 6: cut short: \"A3\" adds 3 lines, the file ends after 2"},
      {"commands stop early", list, diff_head + text({"C2"}),
       "NODEDIFF: line 5: cut short: the commands stop after line 3 of NODELIST, which goes on"},
      {"NUL in the diff", list, diff_head + std::string("C5\0\r\n", 5),
       "NODEDIFF: line 5: NUL byte"},
      {"NUL in the list", text({kOld[0], kOld[1], std::string("a\0b", 3)}), diff_head + rest,
       "NODELIST: line 3: NUL byte"},
      {"long line in the diff", list, diff_head + text({"A1", std::string(1024, 'x')}) + rest,
       "NODEDIFF: line 6: longer than 1023 bytes"},
      {"long line in the list", text({kOld[0], kOld[1], std::string(1024, 'x')}), diff_head + rest,
       "NODELIST: line 3: longer than 1023 bytes"},
      {"empty diff", list, "", "NODEDIFF: line 1: empty file"},
      {"diff of an end byte", list, "\x1A", "NODEDIFF: line 1: empty file"},
      {"empty list", "", text(kDiff), "NODELIST: line 1: empty file"},
      {"first line without a CRC", list, text({kOld[0], "A1", ";A no day here", "D1", "C5"}),
       "NODEDIFF: line 3: the new list's first line names no day number and CRC: \";A no day here\""},
      {"wrong CRC", list, text({kOld[0], "A1", wrong_crc[0], "D1", "C5"}),
       std::string("NODEDIFF: the new list's ") + crc_text},
      {"empty new list", list, text({kOld[0], "D6"}), "NODEDIFF: the new list is empty"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Planted so that the check for empty pieces shows that a refusal clears what the result held
    // before.
    result.pieces = {"stale"};
    EXPECT_EQ(apply(c.list, c.diff), -1);
    EXPECT_EQ(err, "nvdiff: " + c.message + "\n");
    EXPECT_TRUE(result.pieces.empty());
    EXPECT_EQ(result.lines, 0);
  }
  // A list copied whole is a valid step: its own first line and CRC.
  ASSERT_EQ(apply(list, text({kOld[0], "C6"})), 0) << err;
  // C6 takes the old first line along with the body, so the day stays 1 and the stated CRC still
  // matches.
  EXPECT_EQ(nodediff_text(result), list);
  EXPECT_EQ(result.day, 1);
}

// Random lists and random edits: the difference file written from the edit
// script gives exactly the edited list.
TEST_F(NodediffTest, RandomEditScriptsRoundTrip) {
  // The fixed seed gives the same 200 scripts on every run, so a failing round can be repeated. An
  // extra gen() call anywhere in the loop changes all the scripts after it.
  std::mt19937 gen(2024);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    lines old_body;
    // From 0 to 39 lines; with 0 the old list is its first line alone.
    const int old_size = static_cast<int>(gen() % 40);
    for (int i = 0; i < old_size; ++i)
      old_body.push_back(testutil::numbered(testutil::numbered(",", i) + ",Old", gen() % 1000));
    lines new_body, diff_cmds;
    // The script: runs of copy, delete and add until the old body is used.
    int at = 0;
    // While old lines remain, gen() is not called here. Once they are used up, each further turn
    // has a one in four chance, which lets a script end with added lines.
    while (at < old_size || gen() % 4 == 0) {
      const int kind = static_cast<int>(gen() % 3);
      const int n = 1 + static_cast<int>(gen() % 5);
      // An add leaves `at` alone, since it uses no line of the old list. Each added line goes into
      // both the expected body and the difference file.
      if (kind == 2) {
        diff_cmds.push_back(testutil::numbered("A", n));
        for (int i = 0; i < n; ++i) {
          new_body.push_back(",new," + std::to_string(gen()));
          diff_cmds.push_back(new_body.back());
        }
        continue;
      }
      // Keeps the command inside the old body: with 10 lines, at 8 and n 5, take is 2.
      const int take = std::min(n, old_size - at);
      // Nothing is left to copy or delete, so no command with a count of 0 is written.
      if (take == 0) continue;
      diff_cmds.push_back(testutil::numbered(kind == 0 ? "C" : "D", take));
      if (kind == 0) new_body.insert(new_body.end(), old_body.begin() + at, old_body.begin() + at + take);
      at += take;
    }
    const lines old_list = weekly(1, old_body), new_list = weekly(8, new_body);
    // D1 uses up the old first line, so the random commands start at the first body line, where
    // `at` is 0.
    lines diff = {old_list[0], "A1", new_list[0], "D1"};
    diff.insert(diff.end(), diff_cmds.begin(), diff_cmds.end());
    // Odd rounds give the old list in LF while the difference file stays in CR LF; the result is
    // expected in CR LF either way.
    ASSERT_EQ(apply(text(old_list, round % 2 ? "\n" : "\r\n"), text(diff)), 0) << err;
    EXPECT_EQ(nodediff_text(result), text(new_list));
    EXPECT_EQ(result.lines, static_cast<long>(new_list.size()));
  }
}

TEST_F(NodediffTest, FirstLine) {
  std::string_view first;
  // One capture spans all the calls, so the final comparison also shows that the successful ones
  // print nothing. A lone line end counts as an empty first line and succeeds, while a file of no
  // bytes is refused.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nodediff_firstline({"N", "one\r\ntwo\r\n"}, &first), 0);
  EXPECT_EQ(first, "one");
  EXPECT_EQ(nodediff_firstline({"N", "only"}, &first), 0);
  EXPECT_EQ(first, "only");
  EXPECT_EQ(nodediff_firstline({"N", "\r\n"}, &first), 0);
  EXPECT_EQ(first, "");
  EXPECT_EQ(nodediff_firstline({"N", ""}, &first), -1);
  EXPECT_EQ(nodediff_firstline({"N", std::string(1100, 'x')}, &first), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "nvdiff: N: line 1: empty file\nnvdiff: N: line 1: longer than 1023 bytes\n");
}

TEST(NodediffNewName, DayNumberAsTheExtension) {
  // The day is padded to three digits and replaces what follows the last dot of the file name, so
  // a.tar.gz becomes a.tar.099. A dot in a folder name or at the start of the file name begins no
  // extension: there the day is appended.
  const struct {
    const char *list;
    int day;
    const char *name;
  } cases[] = {
      {"NODELIST.362", 3, "NODELIST.003"},
      {"nodelist.362", 3, "nodelist.003"},
      {"/var/spool/fido/NODELIST.Z62", 3, "/var/spool/fido/NODELIST.003"},
      {"tqwnet.226", 233, "tqwnet.233"},
      {"nodelist", 17, "nodelist.017"},
      {"NODELIST.", 3, "NODELIST.003"},
      {"nl.d/nodelist", 3, "nl.d/nodelist.003"},
      {".nodelist", 3, ".nodelist.003"},
      {"lists/.nodelist", 5, "lists/.nodelist.005"},
      {"a.tar.gz", 99, "a.tar.099"},
  };
  for (const auto &c : cases) EXPECT_EQ(nodediff_newname(c.list, c.day), c.name) << c.list;
}

// The real lists: nvdiff's reading of a list and the compiler's give the
// same CRC.  A difference file that copies a list whole makes the list
// anew, which nvdiff takes only when the CRC it computes is the one its
// first line states; the compiler's reading gives the CRC of the text.
TEST(NodediffRealLists, TheCrcIsTheCompilersForEveryList) {
  const char *dir = std::getenv("NV_NODELISTS");
  if (!dir || !*dir) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  int checked = 0, agreed_stale = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = testutil::read_file(entry.path());
    const std::string first = text.substr(0, text.find_first_of("\r\n"));
    int day = 0;
    unsigned stated = 0;
    // A difference file starts with a list's first line, so its header parses as well; it has to
    // be recognised separately and left out.
    if (crc_parseheader(first, &day, &stated) != 0 || testutil::is_nodediff(text)) continue;
    SCOPED_TRACE(entry.path().string());
    // From here `lines` is this reader and `text` the file's contents; both hide the type and the
    // function of the same names above.
    nodelist_textlines lines(text);
    long count = 0;
    std::string_view line;
    for (bool crlf = false; lines.next(&line, &crlf);) ++count;
    // The count comes from the compiler's line reader, so both readers must also agree on the
    // number of lines: a count too low would stop early and one too high would run past the end,
    // and either is refused.
    const std::string diff = first + "\r\n" + testutil::numbered("C", count) + "\r\n";
    nodediff_result result;
    testing::internal::CaptureStderr();
    const int rc = nodediff_apply({"LIST", text}, {"DIFF", diff}, &result);
    const std::string err = testing::internal::GetCapturedStderr();
    const bool compiler_checks = nodelist_textcrc(text) == stated;
    // A list whose stated CRC is wrong does not fail the test by itself; what counts is that both
    // readings accept it or both refuse it.
    EXPECT_EQ(rc == 0, compiler_checks) << err;
    if (!compiler_checks && rc != 0) ++agreed_stale;
    ++checked;
  }
  // These totals belong to the folder's present contents and must change when lists are added or
  // removed. They also keep the test from passing when the filters above skip every file.
  EXPECT_EQ(checked, 11);
  EXPECT_EQ(agreed_stale, 1);  // cfido-region65/NODELIST.093 states NODELIST.086's CRC
}

}  // namespace
