// Tests of the manual pages as the build makes them from man/: mandoc finds
// nothing to say about any of them, each shows the paths the build uses,
// and norvel.conf(5) lists every keyword of the suite with its value kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/nodeout.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::run_shell;
using testutil::shell_quoted;

// The words of a list that the build hands the tests, sorted.
std::vector<std::string> words_of(const std::string &list) {
  std::vector<std::string> words;
  std::istringstream in(list);
  for (std::string word; in >> word;) words.push_back(word);
  std::sort(words.begin(), words.end());
  return words;
}

// The pages the build made, by file name: those its man/ directory holds.
std::vector<std::string> built_pages() {
  std::vector<std::string> pages;
  for (const auto &entry : fs::directory_iterator(NV_MAN_DIR)) pages.push_back(entry.path().filename());
  std::sort(pages.begin(), pages.end());
  return pages;
}

// The pages and the programs that the build names.
std::vector<std::string> build_pages() { return words_of(NV_MAN_PAGES); }
std::vector<std::string> build_programs() { return words_of(NV_PROGRAMS); }

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every page of man/ is built, with each @NAME@ of the source filled in.
TEST(ManualPages, EveryPageIsBuiltWithItsPathsFilledIn) {
  std::vector<std::string> sources;
  for (const auto &entry : fs::directory_iterator(NV_SOURCE_DIR "/man")) {
    const std::string name = entry.path().filename();
    if (std::regex_match(name, std::regex(R"(.+\.[1-8])"))) sources.push_back(name);
  }
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(built_pages(), sources);
  EXPECT_EQ(build_pages(), sources);
  // Every program of the build has its page, a command's or an
  // administrator's.
  ASSERT_FALSE(build_programs().empty());
  for (const std::string &program : build_programs()) {
    const bool has_page =
        std::find(sources.begin(), sources.end(), program + ".1") != sources.end() ||
        std::find(sources.begin(), sources.end(), program + ".8") != sources.end();
    EXPECT_TRUE(has_page) << program;
  }
  for (const std::string &page : build_pages()) {
    const std::string text = read_file(NV_MAN_DIR "/" + page);
    EXPECT_FALSE(std::regex_search(text, std::regex("@[A-Za-z_]+@"))) << page;
  }
}

// mandoc -Tlint reports nothing, not even a style note, for any page; only
// the notes that a referenced page is not installed on this system (such as
// cron(8)) or that this system's page database lacks it are passed over.
TEST(ManualPages, MandocLintFindsNothing) {
  if (std::string(NV_MANDOC).empty()) GTEST_SKIP() << "mandoc is not installed";
  for (const std::string &page : build_pages()) {
    SCOPED_TRACE(page);
    const auto lint = run_shell(shell_quoted(NV_MANDOC) + " -Tlint " + shell_quoted(NV_MAN_DIR "/" + page));
    std::vector<std::string> findings;
    for (const std::string &line : lines_of(lint.output)) {
      if (line.find("referenced manual not found") != std::string::npos) continue;
      if (line.find("outdated mandoc.db") != std::string::npos) continue;
      findings.push_back(line);
    }
    EXPECT_EQ(findings, std::vector<std::string>{});
    EXPECT_LT(lint.status, 2) << lint.output;  // 2 and up: a warning or worse
  }
}

// The pages name the files at the paths this build uses.
TEST(ManualPages, ShowTheBuildsPaths) {
  const struct {
    const char *page;
    std::vector<std::string> paths;
  } cases[] = {
      {"nvindex.8", {NV_DEFAULT_CONFIG_FILE, NV_DEFAULT_LOG_FILE, NV_DEFAULT_DEBUG_FILE}},
      {"nvlookup.1", {NV_DEFAULT_CONFIG_FILE}},
      {"nvconf.1", {NV_DEFAULT_CONFIG_FILE}},
      {"norvel.conf.5",
       {NV_DEFAULT_CONFIG_FILE, NV_DEFAULT_LOG_FILE, NV_DEFAULT_DAEMON_LOG_FILE, NV_DEFAULT_DEBUG_FILE}},
  };
  for (const auto &c : cases) {
    const std::string text = read_file(std::string(NV_MAN_DIR "/") + c.page);
    for (const std::string &path : c.paths) {
      EXPECT_NE(text.find("Pa " + path), std::string::npos) << c.page << " lacks " << path;
    }
  }
}

// The names norvel.conf(5) gives the value kinds, by CT_ number.
constexpr std::array<const char *, CT_COUNT> kKindNames = {
    "address", "boolean", "speeddep", "dialresp", "domain",   "filemode", "modemport", "nodelist", "number",
    "options", "override", "path",    "password", "string",   "translate", "tries",    "debuglevel", "filebox",
};

// The table of all keywords in norvel.conf(5) holds exactly the keywords of
// conf_table, each with its kind, and every kind is described.
TEST(ManualPages, ConfigurationPageListsEveryKeywordWithItsKind) {
  const std::string page = read_file(NV_MAN_DIR "/norvel.conf.5");
  std::map<std::string, std::string> documented;
  std::set<std::string> described;
  const std::regex row(R"(\.It Cm (\S+) Ta Em (\S+))");
  const std::regex kind(R"(\.It Em (\S+))");
  for (const std::string &line : lines_of(page)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      EXPECT_EQ(documented.count(m[1]), 0u) << "listed twice: " << m[1];
      documented[m[1]] = m[2];
    } else if (std::regex_match(line, m, kind)) {
      described.insert(m[1]);
    }
  }
  std::map<std::string, std::string> table;
  for (const conf_keyword *k = conf_table; k->name; ++k) table[k->name] = kKindNames.at(k->kind);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(CF_COUNT));
  EXPECT_EQ(documented, table);
  EXPECT_EQ(described, std::set<std::string>(kKindNames.begin(), kKindNames.end()));
}

// nvlookup(1) shows the output forms as the table of forms has them: its
// synopsis writes their options as the usage does, and it describes each.
TEST(ManualPages, LookupPageFollowsTheFormTable) {
  const std::string page = read_file(NV_MAN_DIR "/nvlookup.1");
  std::string synopsis;  // the mdoc form of nodeout_synopsis()
  for (const nodeout_formrow &row : nodeout_forms) {
    if (row.option == '\0') continue;
    synopsis += synopsis.empty() ? ".Op " : " | ";
    synopsis += std::string("Fl ") + row.option;
    if (row.header) synopsis += " Oo Fl H Oc";
  }
  const std::size_t start = page.find(".Sh SYNOPSIS\n");
  const std::size_t end = page.find(".Sh DESCRIPTION\n");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::vector<std::string> lines = lines_of(page.substr(start, end - start));
  // Both forms of the command that write systems name them.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), synopsis), 2) << synopsis;
  for (const nodeout_formrow &row : nodeout_forms) {
    if (row.option == '\0') continue;
    EXPECT_NE(page.find(std::string("\n.It Fl ") + row.option + "\n"), std::string::npos)
        << row.option;
  }
}

}  // namespace
