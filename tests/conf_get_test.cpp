/*
 * Tests the table that holds the configuration's values and the accessors that read it. A test
 * feeds keyword lines through conf_proc(), which appends entries to the rows of the global
 * conf_table, then reads them back with conf_first(), conf_next() and the conf_get_ functions. An
 * entry with an expression is visible while expr_check() accepts it, and a test steers that
 * through true_expressions. Since the table outlives a case, loops that feed different lines call
 * conf_deinit() between cases. The tests at the start compare the table with the keyword list, and
 * those near the end cover emptying, debug output and the null assertion.
 */
#include "norvel/conf_get.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_proc.h"
#include "norvel/logger.h"
#include "norvel/u_ftn.h"
#include "tests/conf_testing.h"

namespace conf_testing {
// Shared by the whole program and not reset by the tests that fill it. Other tests expect
// conditional entries to be hidden at their start, so the set must be empty whenever a test
// begins.
std::set<std::string> true_expressions;
}  // namespace conf_testing

// The test program's condition check: an expression holds when the running
// test has listed it in conf_testing::true_expressions.
bool expr_check(const cval_entry *entry) {
  // An entry without an expression gives false here, yet the tests below find such entries. The
  // accessors therefore have to accept unconditional entries themselves and not rely on this
  // answer.
  return entry->expr && conf_testing::true_expressions.count(entry->expr) > 0;
}

namespace {

using conf_testing::ConfTest;
using conf_testing::true_expressions;

// A row of the expected table; kind is one of the values from 0 up to, but not including,
// CT_COUNT.
struct keyword_row {
  const char *name;
  int kind;
};

// The keywords of the suite in index order, with the kind of their values,
// from the one keyword list.
constexpr keyword_row kKeywords[] = {
#define NV_TEST_ROW(code, name, kind) {name, kind},
    NV_CONF_KEYWORDS(NV_TEST_ROW)
#undef NV_TEST_ROW
};
// The loops below index kKeywords and conf_table with the same counter up to CF_COUNT, so a
// difference in length has to stop the build before it can become a read past the end.
static_assert(std::size(kKeywords) == CF_COUNT);

TEST(ConfTable, HoldsEveryKeywordInIndexOrder) {
  for (unsigned int i = 0; i < CF_COUNT; ++i) {
    SCOPED_TRACE(kKeywords[i].name);
    EXPECT_STREQ(kKeywords[i].name, conf_table[i].name);
    EXPECT_EQ(kKeywords[i].kind, conf_table[i].kind);
    EXPECT_EQ(static_cast<int>(i), conf_table[i].index);
    // No line has been fed yet, so a list that is not empty here means that values leaked in from
    // elsewhere.
    EXPECT_EQ(nullptr, conf_table[i].values);
  }
  // The table has one row more than there are keywords, and its null name marks the end.
  EXPECT_EQ(nullptr, conf_table[CF_COUNT].name);
}

// A name given twice would leave its second row unreachable: the parsers
// take the first row of a name.  Every kind is some keyword's.
TEST(ConfTable, NamesAreDistinctAndKindsKnown) {
  std::set<std::string> names;
  std::set<int> kinds;
  for (const keyword_row &row : kKeywords) {
    EXPECT_TRUE(names.insert(row.name).second) << "listed twice: " << row.name;
    EXPECT_TRUE(row.kind >= 0 && row.kind < CT_COUNT) << row.name;
    kinds.insert(row.kind);
  }
  // The kinds collected lie in the range 0 to CT_COUNT - 1, as checked above, so a set of CT_COUNT
  // distinct ones leaves no kind without a keyword.
  EXPECT_EQ(static_cast<std::size_t>(CT_COUNT), kinds.size());
}

// Guards the CF_ constants against drifting from the keyword list: a keyword inserted in the list
// shifts the rows behind it, and a constant that did not move along would read another keyword's
// values.
TEST(ConfTable, NamedIndexesPointAtTheirKeywords) {
  const struct {
    unsigned int index;
    const char *name;
  } cases[] = {
      {CF_ADDRESS, "address"},         {CF_EMSI_FR_TIME, "emsi_FR_time"},
      {CF_LOG_FILE, "log_file"},       {CF_LOG_FILE_DAEMON, "log_file_daemon"},
      {CF_NODELIST, "nodelist"},       {CF_NODELIST_DIRECTORY, "nodelist_directory"},
      {CF_OVERRIDE, "override"},       {CF_PASSWORD, "password"},
      {CF_DEBUG_FILE, "debug_file"},   {CF_DEBUG_LEVEL, "debug_level"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.name, conf_table[c.index].name);
  }
}

// Clears the whole structure first, so that the copy of at most size - 1 characters leaves the
// domain terminated; a longer domain is cut.
ftn_addr make_addr(int zone, int net, int node, int point, const char *domain = "") {
  ftn_addr addr;
  std::memset(&addr, 0, sizeof addr);
  addr.zone = zone;
  addr.net = net;
  addr.node = node;
  addr.point = point;
  std::strncpy(addr.domain, domain, sizeof addr.domain - 1);
  return addr;
}

// Every accessor of the keyword finds nothing.
void expect_absent(unsigned int index) {
  // Also called for keywords whose kind does not suit the accessor, which must then give null or
  // zero as well. The speed 9600 and the address 2:5020/1 are those of kConditionalLines, so a
  // hidden entry cannot pass as absent merely because the key differs.
  SCOPED_TRACE(conf_table[index].name);
  EXPECT_EQ(nullptr, conf_first(index));
  EXPECT_EQ(nullptr, conf_get_value(index));
  EXPECT_EQ(nullptr, conf_get_string(index));
  EXPECT_EQ(0, conf_get_number(index));
  EXPECT_EQ(0, conf_get_boolean(index));
  EXPECT_EQ(0, conf_get_filemode(index));
  EXPECT_EQ(0u, conf_get_options(index));
  EXPECT_EQ(0, conf_get_speeddep(index, 9600));
  EXPECT_EQ(nullptr, conf_get_byaddr(index, make_addr(2, 5020, 1, 0)));
}

// One configuration line split into its parts; expr is null for an unconditional line, while key
// and value must not be null, as feed() builds its trace text from them.
struct line {
  const char *key;
  const char *expr;
  const char *value;
};

// A failed assertion leaves this function but not the calling test, which goes on with the lines
// fed so far.
void feed(const std::vector<line> &lines) {
  for (const line &l : lines) {
    SCOPED_TRACE(std::string(l.key) + " " + l.value);
    ASSERT_EQ(0, conf_proc(l.key, l.expr, l.value));
  }
}

// One conditional line for each accessor's kind.
const std::vector<line> kConditionalLines = {
    {"log_file", "cond", "/tmp/log"},
    {"inbound_directory", "cond", "/var/spool/in"},
    {"binkp_timeout", "cond", "30"},
    {"disable_aka_matching", "cond", "yes"},
    {"mode_netmail", "cond", "644"},
    {"options", "cond", "NoZmodem MailOnly"},
    {"hydra_mincps_send", "cond", "9600 100"},
    {"password", "cond", "2:5020/1 secret"},
    {"override", "cond", "2:5020/1 phone 123"},
};

using ConfGet = ConfTest;

TEST_F(ConfGet, ConditionalValuesCountOnlyWhenTheCheckHolds) {
  feed(kConditionalLines);
  for (unsigned int index = 0; index < CF_COUNT; ++index) expect_absent(index);

  // The entries are not fed again: the same ones become visible, which shows that the condition is
  // judged at lookup and not when the line is read.
  true_expressions = {"cond"};
  EXPECT_STREQ("/tmp/log", conf_get_string(CF_LOG_FILE));
  // Reading a directory adds the closing slash that the line lacks.
  EXPECT_STREQ("/var/spool/in/", conf_get_string(CF_INBOUND_DIRECTORY));
  EXPECT_EQ(30, conf_get_number(CF_BINKP_TIMEOUT));
  EXPECT_EQ(1, conf_get_boolean(CF_DISABLE_AKA_MATCHING));
  // The digits of a file mode are read as octal, so "644" gives 0644 and not decimal 644.
  EXPECT_EQ(0644, conf_get_filemode(CF_MODE_NETMAIL));
  EXPECT_EQ(OPT_NOZMODEM | OPT_MAILONLY, conf_get_options(CF_OPTIONS));
  EXPECT_EQ(100, conf_get_speeddep(CF_HYDRA_MINCPS_SEND, 9600));
  const cval *password = conf_get_byaddr(CF_PASSWORD, make_addr(2, 5020, 1, 0));
  ASSERT_NE(nullptr, password);
  EXPECT_STREQ("secret", password->password.password);
  ASSERT_NE(nullptr, conf_get_value(CF_OVERRIDE));
  EXPECT_STREQ("123", conf_get_value(CF_OVERRIDE)->override_rec.phone);
}

TEST_F(ConfGet, RepeatedKeywordKeepsEveryEntryInReadingOrder) {
  feed({{"log_file", nullptr, "/tmp/a"}, {"log_file", "cond", "/tmp/b"}, {"log_file", nullptr, "/tmp/c"}});
  EXPECT_STREQ("/tmp/a", conf_get_string(CF_LOG_FILE));

  // Walks the way callers do, with the conditions applied by both conf_first() and conf_next(), so
  // a hidden entry in the middle is stepped over and does not end the walk.
  const auto walk = [] {
    std::vector<std::string> texts;
    for (const cval_entry *e = conf_first(CF_LOG_FILE); e; e = conf_next(e)) texts.push_back(e->value.string);
    return texts;
  };
  EXPECT_EQ((std::vector<std::string>{"/tmp/a", "/tmp/c"}), walk());
  true_expressions = {"cond"};
  EXPECT_EQ((std::vector<std::string>{"/tmp/a", "/tmp/b", "/tmp/c"}), walk());
}

// Each row keeps its last entry at hand, so that appending a value does not
// walk the list: a configuration of 200,000 lines is read in well under a
// second (bench/conf_read_bench.cpp).
TEST_F(ConfGet, EveryListKnowsItsLastEntry) {
  const auto expect_last_is_end = [] {
    for (unsigned int index = 0; index < CF_COUNT; ++index) {
      SCOPED_TRACE(conf_table[index].name);
      // Follows the raw links and not conf_first(), because the last entry counts even while its
      // condition does not hold. An empty list gives null, and last must then be null too.
      const cval_entry *end = conf_table[index].values;
      while (end && end->next) end = end->next;
      EXPECT_EQ(end, conf_table[index].last);
    }
  };
  // The second round appends to lists that conf_deinit() has emptied. A last pointer left over
  // from the first round would link new entries to a released one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first reading" : "after conf_deinit");
    feed(kConditionalLines);
    expect_last_is_end();
    for (int i = 0; i < 50; ++i) {
      const std::string path = "/tmp/" + std::to_string(i);
      // Mixes conditional entries (i = 0, 3, ... 48) with unconditional ones, and feeds a second
      // keyword in between, so that one row's last entry cannot be mistaken for another's.
      feed({{"log_file", i % 3 == 0 ? "cond" : nullptr, path.c_str()}, {"binkp_timeout", nullptr, "5"}});
    }
    expect_last_is_end();
    int count = 0;
    for (const cval_entry *e = conf_table[CF_LOG_FILE].values; e; e = e->next) ++count;
    // One log_file line from kConditionalLines and the fifty of the loop.
    EXPECT_EQ(51, count);
    ASSERT_NE(nullptr, conf_table[CF_LOG_FILE].last);
    EXPECT_STREQ("/tmp/49", conf_table[CF_LOG_FILE].last->value.string);
    conf_deinit();
    expect_last_is_end();
  }
}

TEST_F(ConfGet, FirstSelectableEntryMayFollowConditionalOnes) {
  feed({{"log_file", "a", "/tmp/a"}, {"log_file", "b", "/tmp/b"}, {"log_file", nullptr, "/tmp/c"}});
  EXPECT_STREQ("/tmp/c", conf_get_string(CF_LOG_FILE));
  // Expression "a" stays false, so the first visible entry is now the second in the list, and
  // conf_next() goes on from there to the unconditional third.
  true_expressions = {"b"};
  EXPECT_STREQ("/tmp/b", conf_get_string(CF_LOG_FILE));
  EXPECT_STREQ("/tmp/c", conf_next(conf_first(CF_LOG_FILE))->value.string);
}

// Later entries change the bits gathered from earlier ones. In the first case NoZmodem sets a bit,
// Zmodem on the next line clears it, and MailOnly remains. Lines marked "off" take no part, as
// that expression is never listed as true.
TEST_F(ConfGet, OptionsFoldOverSelectableEntries) {
  const struct {
    std::vector<line> lines;
    std::uint64_t expected;
  } cases[] = {
      {{{"options", nullptr, "Hydra NoZmodem"}, {"options", nullptr, "Zmodem MailOnly"}}, OPT_MAILONLY},
      {{{"options", nullptr, "NoHydra NoJanus"}, {"options", nullptr, "Hydra"}}, OPT_NOJANUS},
      {{{"options", nullptr, "HoldAll"}, {"options", nullptr, "!HoldAll HoldXT"}}, OPT_HOLDXT},
      {{{"options", nullptr, "NoZmodem"}, {"options", "off", "Zmodem"}}, OPT_NOZMODEM},
      {{{"options", "off", "NoZmodem"}, {"options", nullptr, "NoHydra"}}, OPT_NOHYDRA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines.back().value);
    feed(c.lines);
    EXPECT_EQ(c.expected, conf_get_options(CF_OPTIONS));
    // Without this the next case would fold its options over those of the cases before it.
    conf_deinit();
  }
}

// The bits of a keyword of another kind read nothing from its values, whose
// first bytes would make bits of their own.
TEST_F(ConfGet, OptionsOfAnotherKindAreZero) {
  const struct {
    unsigned int index;
    line value;
  } cases[] = {
      {CF_BINKP_TIMEOUT, {"binkp_timeout", nullptr, "30"}},
      {CF_DISABLE_AKA_MATCHING, {"disable_aka_matching", nullptr, "yes"}},
      {CF_LOG_FILE, {"log_file", nullptr, "/tmp/log"}},
      {CF_HYDRA_MINCPS_SEND, {"hydra_mincps_send", nullptr, "9600 100"}},
      {CF_DEBUG_LEVEL, {"debug_level", nullptr, "Config Nodelist"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value.key);
    feed({c.value});
    // Makes sure that the value is there and visible, so that the zero below comes from the
    // keyword's kind and not from an empty list.
    ASSERT_NE(nullptr, conf_first(c.index));
    EXPECT_EQ(0u, conf_get_options(c.index));
    conf_deinit();
  }
}

// Of two visible entries for one speed the first wins: 9600 gives 100, not 200. A speed between
// two entries, such as 19200, takes neither neighbour's value but 0, and 14400 gives 0 because its
// line is hidden.
TEST_F(ConfGet, SpeeddepNeedsTheExactSpeed) {
  feed({{"zmodem_mincps_recv", nullptr, "2400 10"},
        {"zmodem_mincps_recv", nullptr, "9600 100"},
        {"zmodem_mincps_recv", "off", "14400 140"},
        {"zmodem_mincps_recv", nullptr, "9600 200"},
        {"zmodem_mincps_recv", nullptr, "33600 300"}});
  const struct {
    long speed;
    long expected;
  } cases[] = {{2400, 10}, {9600, 100}, {33600, 300}, {14400, 0}, {19200, 0}, {0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(c.expected, conf_get_speeddep(CF_ZMODEM_MINCPS_RECV, c.speed));
  }
}

// Octal 200644 has bit 16 set above the mode proper; cutting to sixteen bits leaves 0644. The
// largest value that passes unchanged is 0177777.
TEST_F(ConfGet, FilemodeIsTheLowSixteenBits) {
  const struct {
    const char *value;
    std::uint16_t expected;
  } cases[] = {{"644", 0644}, {"200644", 0644}, {"177777", 0177777}, {"0", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(0, conf_proc("mode_default", nullptr, c.value));
    EXPECT_EQ(c.expected, conf_get_filemode(CF_MODE_DEFAULT));
    conf_deinit();
  }
}

// The first password line names a domain, yet it answers both for an address without one and for
// one with another domain. It also hides the later line for 2:5020/1. The point does count:
// 2:5020/1.1 finds nothing, and 2:5020/3.1 is found while the hidden 2:5020/3 is not.
TEST_F(ConfGet, ByaddrComparesFourFieldsNotTheDomain) {
  feed({{"password", nullptr, "2:5020/1@fidonet one"},
        {"password", nullptr, "2:5020/2 two"},
        {"password", nullptr, "2:5020/1 three"},
        {"password", "off", "2:5020/3 hidden"},
        {"password", nullptr, "2:5020/3.1 point"}});
  const struct {
    ftn_addr addr;
    const char *expected;
  } cases[] = {
      {make_addr(2, 5020, 1, 0), "one"},         {make_addr(2, 5020, 1, 0, "other"), "one"},
      {make_addr(2, 5020, 2, 0), "two"},         {make_addr(2, 5020, 3, 1), "point"},
      {make_addr(2, 5020, 3, 0), nullptr},       {make_addr(2, 5020, 1, 1), nullptr},
      {make_addr(1, 5020, 1, 0), nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.addr.node) + "." + std::to_string(c.addr.point) + "@" + c.addr.domain);
    const cval *value = conf_get_byaddr(CF_PASSWORD, c.addr);
    // A null expectation means that no entry may match; the loop moves on before the value would
    // be dereferenced.
    if (!c.expected) {
      EXPECT_EQ(nullptr, value);
      continue;
    }
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ(c.expected, value->password.password);
  }
}

TEST_F(ConfGet, ByaddrUsesTheLeadingAddressOfEachKind) {
  testutil::TempDir box;
  // The address stands at a different place in the text of these lines, first for override but
  // after the file name for nodelist. The string built for filebox is a temporary that lives until
  // feed() returns.
  feed({{"address", nullptr, "2:5020/1"},
        {"nodelist", nullptr, "net.ndl 2:5020/1"},
        {"override", nullptr, "2:5020/1 phone 1"},
        {"filebox", nullptr, (box.path() + " 2:5020/1").c_str()},
        {"log_file", nullptr, "/tmp/x"}});
  const ftn_addr addr = make_addr(2, 5020, 1, 0);
  ASSERT_NE(nullptr, conf_get_byaddr(CF_ADDRESS, addr));
  ASSERT_NE(nullptr, conf_get_byaddr(CF_NODELIST, addr));
  EXPECT_STREQ("net.ndl", conf_get_byaddr(CF_NODELIST, addr)->nodelist.filename);
  ASSERT_NE(nullptr, conf_get_byaddr(CF_OVERRIDE, addr));
  EXPECT_STREQ("1", conf_get_byaddr(CF_OVERRIDE, addr)->override_rec.phone);
  EXPECT_NE(nullptr, conf_get_byaddr(CF_FILEBOX, addr));
  // The entry exists, but its kind carries no address to compare, so the lookup gives null.
  EXPECT_EQ(nullptr, conf_get_byaddr(CF_LOG_FILE, addr));
}

// The argument selects the daemon log (0), the log (1) or the debug file (2); another number gives
// null even when a log_file line is present. The last case shows that a daemon log line does not
// stand in for the ordinary log, which keeps its own default name.
TEST_F(ConfGet, LognameFallsBackToTheDefaultNames) {
  const struct {
    unsigned int which;
    const char *line_key;  // null: no line
    const char *expected;
  } cases[] = {
      {0, nullptr, NV_DEFAULT_DAEMON_LOG_FILE}, {1, nullptr, NV_DEFAULT_LOG_FILE},
      {2, nullptr, NV_DEFAULT_DEBUG_FILE},  {3, nullptr, nullptr},
      {0, "log_file_daemon", "/tmp/value"},      {1, "log_file", "/tmp/value"},
      {2, "debug_file", "/tmp/value"},           {3, "log_file", nullptr},
      {1, "log_file_daemon", NV_DEFAULT_LOG_FILE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.which) + " " + (c.line_key ? c.line_key : "-"));
    if (c.line_key) {
      ASSERT_EQ(0, conf_proc(c.line_key, nullptr, "/tmp/value"));
    }
    // EXPECT_STREQ takes two null pointers as equal and a null as different from any text, so the
    // null cases need no branch of their own.
    EXPECT_STREQ(c.expected, conf_get_logname(c.which));
    conf_deinit();
  }
}

TEST_F(ConfGet, DeinitEmptiesEveryList) {
  testutil::TempDir box;
  feed(kConditionalLines);
  // Unconditional lines are needed besides the conditional ones, which the accessors would not
  // show even if they were still in the table. They cover kinds with several parts, including an
  // override with further hidden records.
  feed({{"address", nullptr, "2:5020/1"},
        {"domain", nullptr, "fidonet /out 2"},
        {"filebox", nullptr, (box.path() + " 2:5020/* crash").c_str()},
        {"flo_translate", nullptr, "a b"},
        {"log_file", nullptr, "/tmp/log"},
        {"maxtries", nullptr, "3 hold 60"},
        {"modem_dial_response", nullptr, "BUSY Busy"},
        {"modem_port", nullptr, "cuaa0:57600"},
        {"nodelist", nullptr, "net.ndl 2:5020/*"},
        {"override", nullptr, "2:5020/1 phone 1 hidden phone 2 hidden ipaddr x flags CM"},
        {"password", nullptr, "2:5020/1 secret"},
        {"debug_level", nullptr, "Config"}});
  conf_deinit();
  for (unsigned int index = 0; index < CF_COUNT; ++index) {
    // Reads the list head directly, as a leftover entry with a false condition would escape the
    // accessors.
    EXPECT_EQ(nullptr, conf_table[index].values);
    expect_absent(index);
  }
  EXPECT_STREQ(NV_DEFAULT_LOG_FILE, conf_get_logname(1));
}

TEST_F(ConfGet, DeinitTracesKindsWithoutHeapParts) {
  feed({{"binkp_timeout", nullptr, "5"}, {"log_file", nullptr, "/tmp/x"}, {"options", nullptr, "Hydra"}});
  // Switched on after feeding, because the whole list of messages is compared and should hold
  // those of conf_deinit() alone. Three entries give two messages: the log_file value, a string,
  // is not reported as free of dynamic memory.
  enable_config_debug();
  conf_deinit();
  EXPECT_EQ((std::vector<std::string>{"deinit_cval_entry: type 8 doesn't use dynamic memory",
                                      "deinit_cval_entry: type 9 doesn't use dynamic memory"}),
            debug_messages());
}

TEST_F(ConfGet, OverrideDumpShowsMainRecordsOfAllEntries) {
  // The second entry's condition is false, yet the dump below lists it. Its hidden record with
  // phone 5 is left out, so Phone shows as null there. In the work time the days are numbered from
  // Monday as 0: Wk becomes 0 to 4 and Sat becomes 5.
  feed({{"override", nullptr, "2:5020/1 phone 123"},
        {"override", "off", "2:5020/2 ipaddr host flags CM worktime Wk09:00-18:00,Sat10:00-14:00 hidden phone 5"}});
  enable_config_debug();
  log_overridelist();
  EXPECT_EQ((std::vector<std::string>{
                "debug_override: BEGIN",
                "log_overridelist: address 2:5020/1",
                "log_overridelist: \tIpaddr   = \"(null)\"",
                "log_overridelist: \tPhone    = \"123\"",
                "log_overridelist: \tWorktime = \"\"",
                "log_overridelist: \tFlags    = \"(null)\"",
                "log_overridelist: address 2:5020/2",
                "log_overridelist: \tIpaddr   = \"host\"",
                "log_overridelist: \tPhone    = \"(null)\"",
                "log_overridelist: \tWorktime = \"0.09:00-4.18:00,5.10:00-14:00\"",
                "log_overridelist: \tFlags    = \"CM\"",
                "debug_override: END",
            }),
            debug_messages());
}

// Callers must test for the end of a list before stepping on. The statement runs in a child
// process, so the abort does not end the test program, and the pattern accepts any line number so
// that edits to the source do not break it.
TEST(ConfGetDeathTest, NextOfNullAsserts) {
  EXPECT_DEATH((void)conf_next(nullptr),
               "assertion failed: file: norvel/conf_get, line: [0-9]+, function: conf_next");
}

}  // namespace
