// Tests of the address table: its answers against the exact lookup and the
// walk over generated lists with damaged records and repeated addresses and
// over the real lists, its reload after rebuilds, and its refusal of stale,
// damaged and missing indexes with the exact lookup's messages.
#include "norvel/nodelist_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "norvel/nodelist_compile.h"
#include "norvel/nodelist_lookup.h"
#include "norvel/nodelist_walk.h"
#include "norvel/u_ftn.h"
#include "tests/nodelist_testing.h"
#include "tests/testutil.h"

namespace {

using nodelist_testing::address_of;
using nodelist_testing::LookupTest;
using nodelist_testing::record_text;
using nodelist_testing::touch_back;
using nodelist_testing::worktime_text;

// What one lookup gave: its result, its line, where it was found and the
// messages it wrote.
struct answer {
  int result = -1;
  std::string line;
  std::string where;  // the list's name and the record, when found
  std::vector<std::string> messages;
  bool operator==(const answer &) const = default;
};

std::ostream &operator<<(std::ostream &out, const answer &a) {
  out << a.result << " \"" << a.line << "\" " << a.where;
  for (const std::string &m : a.messages) out << " [" << m << "]";
  return out;
}

std::string address_text(ftn_addr address) {
  char text[FTN_ADDRSTR_SIZE];
  return ftn_addrstr(text, address);
}

// A node record as text, every field of it.
std::string node_text(const node_record &node) {
  return address_text(node.address) + " " + std::to_string(node.keyword) + " " +
         (node.listed ? "listed " : "unlisted ") + node.name + "|" + node.location + "|" +
         node.sysop + "|" + node.phone + "|" + std::to_string(node.speed) + "|" + node.flags +
         "|" + worktime_text(node.worktime);
}

// A system as a walk hands it out, as text.
std::string system_text(const node_record &node, const char *nodelist, bool parsed,
                        const node_linefields &line) {
  return node_text(node) + " from " + nodelist + (parsed ? " parsed " : " unparsed ") +
         std::string(line.name) + "|" + std::string(line.flags);
}

// A record to write into an index: an address, its hub and a raw offset.
struct raw_record {
  int zone, net, node, point, hub;
  long offset;
};

class TableTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    configure_directory();
  }

  // Writes the nodelist `name` with `text` (modified at `mtime` when that
  // is not 0) and an index of `records` whose header matches it.
  void write_list(const std::string &name, const std::string &text,
                  const std::vector<raw_record> &records, long mtime = 0) {
    testutil::write_file(dir_.file(name), text);
    if (mtime != 0) set_time(name, mtime);
    nodelist_handle *handle = nodelist_open((dir_.path() + "/").c_str(), name.c_str(), 1);
    ASSERT_NE(nullptr, handle);
    ASSERT_EQ(0, nodelist_createheader(handle));
    for (const raw_record &r : records) {
      const index_record record{r.zone, r.net, r.node, r.point, r.hub, r.offset};
      ASSERT_EQ(0, nodelist_putindex(handle, &record));
    }
    EXPECT_EQ(0, nodelist_close(handle));
  }

  void set_time(const std::string &name, long mtime) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.file(name).c_str(), times, 0), 0);
  }

  // The exact lookup of `address` with a buffer of `size` bytes, and the
  // walk of it, which must find the same.
  answer exact(ftn_addr address, std::size_t size = NODELIST_LINE_SIZE) {
    std::vector<char> buffer(size, 'x');
    answer a;
    a.result = nodelist_lookupstr(buffer.data(), size, address);
    if (a.result == 0) a.line = buffer.data();
    a.messages = new_log_messages();
    if (size == NODELIST_LINE_SIZE) {
      std::vector<char> walked(size, 'x');
      std::string where;
      const long visited = nodelist_walkstr(address, walked.data(), size,
                                            [&](const char *nodelist, const index_record &record) {
                                              where = std::string(nodelist) + " " + record_text(record);
                                              return true;
                                            });
      EXPECT_EQ(a.result == 0 ? 1 : 0, visited);
      if (visited == 1) {
        EXPECT_EQ(a.line, walked.data());
        a.where = where;
      }
      EXPECT_EQ(a.messages, new_log_messages()) << "the walk";
    }
    return a;
  }

  // The same through `table`.
  answer tabled(nodelist_table &table, ftn_addr address, std::size_t size = NODELIST_LINE_SIZE) {
    std::vector<char> buffer(size, 'x');
    nodelist_found found{};
    answer a;
    a.result = table.lookupstr(buffer.data(), size, address, &found);
    if (a.result == 0) {
      a.line = buffer.data();
      if (size == NODELIST_LINE_SIZE) a.where = found.nodelist + " " + record_text(found.record);
    }
    a.messages = new_log_messages();
    return a;
  }

  // Looks each of `addresses` up both ways and compares, and the parsed
  // records of nodelist_lookup() and the table's lookup().
  void expect_same(nodelist_table &table, const std::vector<ftn_addr> &addresses,
                   std::size_t size = NODELIST_LINE_SIZE) {
    for (const ftn_addr &address : addresses) {
      SCOPED_TRACE(address_text(address) + " into " + std::to_string(size) + " bytes");
      const answer want = exact(address, size);
      EXPECT_EQ(want, tabled(table, address, size));
      if (size != NODELIST_LINE_SIZE) continue;
      node_record by_exact{}, by_table{};
      const int result = nodelist_lookup(&by_exact, address);
      const std::vector<std::string> messages = new_log_messages();
      nodelist_found found{};
      node_linefields whole;
      EXPECT_EQ(result, table.lookup(&by_table, address, &found, &whole));
      EXPECT_EQ(node_text(by_exact), node_text(by_table));
      EXPECT_EQ(messages, new_log_messages());
      if (result != 0) continue;
      // As the walk hands the system out, with the line's whole fields.
      std::string walked;
      (void)nodelist_walk(address, nodelist_systemvisitor([&](const node_record &node,
                                                              const char *nodelist, bool parsed,
                                                              const node_linefields &line) {
                            walked = system_text(node, nodelist, parsed, line);
                            return true;
                          }));
      EXPECT_EQ(messages, new_log_messages()) << "the walk";
      EXPECT_EQ(walked, system_text(by_table, found.nodelist.c_str(), found.parsed, whole));
    }
  }
};

// The generated lists: addresses drawn from a small space, so that most
// repeat, some of them first in a damaged record; records into lines,
// past the end, at pieces of long lines and in the end-of-file mark; lines
// that do not parse; fields above 32767.
TEST_F(TableTest, AnswersAsTheExactLookupOverGeneratedLists) {
  std::mt19937 random(20270104);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::vector<ftn_addr> queries;
  const struct {
    const char *name;
    const char *mask;
    const char *eol;
    bool eof_mark;
  } lists[] = {
      {"a.ndl", "2:*/*.*@fidonet", "\r\n", true},
      {"b.ndl", "*:*/*.*", "\n", false},
      {"c.ndl", "2:5020/*@TqwNet", "\r\n", false},
  };
  for (const auto &list : lists) {
    std::string text;
    std::vector<long> starts;
    for (int i = 0; i < 150; ++i) {
      starts.push_back(static_cast<long>(text.size()));
      const int kind = pick(0, 19);
      if (kind == 0) {
        text += ",7,Broken";  // does not parse
      } else if (kind == 1) {
        text += ",8,Long," + std::string(static_cast<std::size_t>(pick(1000, 2500)), 'L') + ",S,P,0,CM";
      } else {
        text += "," + std::to_string(pick(0, 20)) + ",Name_" + std::to_string(i) + ",Place,Sysop,P," +
                std::to_string(pick(0, 4) * 9600) + (kind == 2 ? ",CM,TAB" : ",XA");
      }
      text += list.eol;
    }
    const long last = static_cast<long>(text.size());
    text += ",3,Last_Line_Without_End,L,S,P,0,CM";
    if (list.eof_mark) text += "\x1A";
    std::vector<raw_record> records;
    for (int i = 0; i < 400; ++i) {
      raw_record r{pick(1, 3), pick(5019, 5021), pick(0, 20), pick(0, 1) * pick(0, 2), pick(0, 9), 0};
      const int damage = pick(0, 9);
      const long line = starts[static_cast<std::size_t>(pick(0, static_cast<int>(starts.size()) - 1))];
      r.offset = damage == 0   ? line + pick(1, 5)                      // into a line
                 : damage == 1 ? static_cast<long>(text.size()) + pick(0, 3)  // past the end
                 : damage == 2 ? line + 1023                          // a piece, when the line is long
                 : damage == 3 ? last
                               : line;
      if (pick(0, 99) == 0) r.net = pick(0, 1) == 0 ? 0xffff : 40000;
      records.push_back(r);
      ftn_addr address = address_of("1:1/1");
      address.zone = r.zone;
      address.net = r.net;
      address.node = r.node;
      address.point = r.point;
      // A domain chooses the lists whose mask has the same one or none.
      const char *const domains[] = {"", "", "fidonet", "tqwnet", "FIDONET", "othernet"};
      std::snprintf(address.domain, sizeof address.domain, "%s", domains[pick(0, 5)]);
      queries.push_back(address);
    }
    if (list.eof_mark) records.push_back({2, 5020, 99, 0, 0, static_cast<long>(text.size()) - 1});
    write_list(list.name, text, records);
    configure("nodelist", std::string(list.name) + " " + list.mask);
  }
  // Misses, and fields that no record can hold.
  for (const char *text : {"2:5020/99", "3:9999/1", "2:5020/30.5", "0:5020/1"}) {
    queries.push_back(address_of(text));
  }
  ftn_addr beyond = address_of("2:5020/1");
  beyond.node = 0x10000 + 1;
  queries.push_back(beyond);
  (void)new_log_messages();

  // Each address once (the log is read again after every lookup).
  const auto key = [](const ftn_addr &a) {
    return std::tuple(a.zone, a.net, a.node, a.point, std::string(a.domain));
  };
  std::sort(queries.begin(), queries.end(),
            [&](const ftn_addr &a, const ftn_addr &b) { return key(a) < key(b); });
  queries.erase(std::unique(queries.begin(), queries.end(),
                            [&](const ftn_addr &a, const ftn_addr &b) { return key(a) == key(b); }),
                queries.end());
  nodelist_table table = nodelist_configuredtable();
  expect_same(table, queries);
  std::shuffle(queries.begin(), queries.end(), random);
  expect_same(table, queries);
  EXPECT_EQ(3, table.loads());  // each index read once
  EXPECT_GT(table.addresses(), 300u);
  // Buffers of other sizes, to the smallest.
  queries.resize(std::min<std::size_t>(queries.size(), 100));
  for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{40}, std::size_t{2000}}) {
    expect_same(table, queries, size);
  }
  EXPECT_EQ(3, table.loads());
}

// The real lists, each as the compiler indexes it, then with its index
// damaged: a third of the records of a list moved a byte into their line.
TEST_F(TableTest, AnswersAsTheExactLookupOverRealLists) {
  const char *real = std::getenv("NV_NODELISTS");
  if (!real || !*real) GTEST_SKIP() << "NV_NODELISTS names no folder of real nodelists";
  const char *const names[] = {"fidonet/nodelist.003", "fidonet-2024/NODELIST.299",
                               "tqwnet/tqwnet.233", "cfido-region65/NODELIST.099", "fido48/R48PNT"};
  std::vector<ftn_addr> queries;
  for (const char *name : names) {
    std::string as = name;
    std::replace(as.begin(), as.end(), '/', '-');
    std::filesystem::copy_file(std::string(real) + "/" + name, dir_.file(as));
    nodelist_handle *handle = nodelist_open((dir_.path() + "/").c_str(), as.c_str(), 1);
    ASSERT_NE(nullptr, handle);
    const ftn_addr mask = address_of("1:1/0");
    (void)nodelist_makeindex(handle, &mask);
    ASSERT_EQ(0, nodelist_close(handle));
    configure("nodelist", as + " *:*/*.*");
    handle = open_index(as);
    ASSERT_NE(nullptr, handle);
    std::vector<index_record> records;
    ASSERT_EQ(0, nodelist_eachrecord(handle, [&](const index_record &record) {
                records.push_back(record);
                return true;
              }));
    EXPECT_EQ(0, nodelist_close(handle));
    // Every system of the small lists, a sample of the large ones.
    const std::size_t step = std::max<std::size_t>(1, records.size() / 300);
    for (std::size_t i = 0; i < records.size(); i += step) {
      ftn_addr address = address_of("1:1/1");
      address.zone = records[i].zone;
      address.net = records[i].net;
      address.node = records[i].node;
      address.point = records[i].point;
      queries.push_back(address);
    }
  }
  ASSERT_GT(queries.size(), 1000u);
  (void)new_log_messages();
  nodelist_table table = nodelist_configuredtable();
  expect_same(table, queries);

  for (const char *name : names) {
    std::string as = name;
    std::replace(as.begin(), as.end(), '/', '-');
    const std::string path = dir_.file(as) + ".index";
    std::string index = testutil::read_file(path);
    for (std::size_t at = NODELIST_HEADER_SIZE + 10; at + 4 <= index.size(); at += 3 * NODELIST_RECORD_SIZE) {
      ++index[at];
    }
    testutil::write_file(path, index);
  }
  expect_same(table, queries);
  EXPECT_EQ(2L * static_cast<long>(std::size(names)), table.loads());
}

// Rebuilds between lookups, back to back: each lookup after one answers
// from the new list, and an index made stale by a new list refuses its
// lookups, as the exact lookup does, until it is rebuilt.
TEST_F(TableTest, ReloadsWhenTheIndexOrTheListIsReplaced) {
  configure("nodelist", "net.ndl 2:5020/*");
  configure("nodelist", "zone.ndl 2:*/*");
  write_list("zone.ndl", ",1,Zone_One,L,O,P,0,CM\n", {{2, 5020, 1, 0, 0, 0}});
  const auto write_week = [&](int week) {
    std::string text;
    std::vector<raw_record> records;
    for (int n = 1; n <= 3; ++n) {
      records.push_back({2, 5020, n, 0, 0, static_cast<long>(text.size())});
      text += std::string(static_cast<std::size_t>(week), ';') + "\n," + std::to_string(n) +
              ",Week_" + std::to_string(week) + ",L,O,P,0,CM\n";
      records.back().offset += week + 1;
    }
    write_list("net.ndl", text, records);
  };
  write_week(1);
  (void)new_log_messages();
  nodelist_table table = nodelist_configuredtable();
  const std::vector<ftn_addr> addresses{address_of("2:5020/1"), address_of("2:5020/3")};
  expect_same(table, addresses);
  expect_same(table, addresses);
  EXPECT_EQ(1, table.loads());  // zone.ndl is not reached

  for (int week = 2; week <= 6; ++week) {
    SCOPED_TRACE(week);
    write_week(week);
    char line[NODELIST_LINE_SIZE];
    ASSERT_EQ(0, table.lookupstr(line, sizeof line, address_of("2:5020/3")));
    EXPECT_EQ(",3,Week_" + std::to_string(week) + ",L,O,P,0,CM", std::string(line));
    expect_same(table, addresses);
  }
  EXPECT_EQ(6, table.loads());

  // A new list without its index, however it arrives: the old index is
  // stale, and zone.ndl answers.
  const std::string path = dir_.file("net.ndl");
  const std::string unindexed = ",1,Unindexed,L,O,P,0,CM\n";
  const struct {
    const char *how;
    std::function<void()> arrive;
  } arrivals[] = {
      {"written in place", [&] { testutil::write_file(path, unindexed); }},
      {"the old one renamed away",
       [&] {
         ASSERT_EQ(0, std::rename(path.c_str(), (path + ".old").c_str()));
         testutil::write_file(path, unindexed);
       }},
      {"renamed over the old one",
       [&] {
         testutil::write_file(path + ".new", unindexed);
         ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
       }},
      {"through a symbolic link moved to it",
       [&] {
         testutil::write_file(dir_.file("week.b"), unindexed);
         ASSERT_EQ(0, symlink("week.b", (path + ".link").c_str()));
         ASSERT_EQ(0, std::rename((path + ".link").c_str(), path.c_str()));
       }},
  };
  const long loads = table.loads();
  int week = 6;
  for (const auto &arrival : arrivals) {
    SCOPED_TRACE(arrival.how);
    if (arrival.how == std::string("through a symbolic link moved to it")) {
      // The list read through a link: its index still matches it.
      ASSERT_EQ(0, std::rename(path.c_str(), dir_.file("week.a").c_str()));
      ASSERT_EQ(0, symlink("week.a", path.c_str()));
    }
    expect_same(table, addresses);
    EXPECT_EQ(",1,Week_" + std::to_string(week) + ",L,O,P,0,CM", tabled(table, addresses[0]).line);
    arrival.arrive();
    touch_back(path);
    const answer stale = tabled(table, address_of("2:5020/1"));
    EXPECT_EQ(",1,Zone_One,L,O,P,0,CM", stale.line);
    ASSERT_EQ(1u, stale.messages.size());
    EXPECT_TRUE(stale.messages[0].starts_with("invalid nodelist index: incorrect nodelist date "))
        << stale.messages[0];
    expect_same(table, addresses);
    if (arrival.how != std::string("through a symbolic link moved to it")) {
      write_week(++week);
      expect_same(table, addresses);
    }
  }
  // zone.ndl, three weeks' lists and the link.
  EXPECT_EQ(loads + 5, table.loads());
}

// With a recheck interval, a loaded list answers as it was loaded until
// the interval has passed, even after the list and its index were
// replaced; then the new ones are loaded.
TEST_F(TableTest, LooksAtTheFilesOnceAnInterval) {
  configure("nodelist", "net.ndl 2:5020/*");
  write_list("net.ndl", ",1,Week_1,L,O,P,0,CM\n", {{2, 5020, 1, 0, 0, 0}});
  nodelist_table table = nodelist_configuredtable();
  table.set_recheck(std::chrono::milliseconds(400));
  char line[NODELIST_LINE_SIZE];
  ASSERT_EQ(0, table.lookupstr(line, sizeof line, address_of("2:5020/1")));
  EXPECT_EQ(1, table.loads());
  // The new week written aside and put in place, as the tools do.
  testutil::write_file(dir_.file("net.new"), ";A comment\n,1,Week_2,L,O,P,0,CM\n");
  ASSERT_EQ(0, std::rename(dir_.file("net.new").c_str(), dir_.file("net.ndl").c_str()));
  write_list("net.ndl", ";A comment\n,1,Week_2,L,O,P,0,CM\n", {{2, 5020, 1, 0, 0, 11}});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, table.lookupstr(line, sizeof line, address_of("2:5020/1")));
  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
    EXPECT_EQ(",1,Week_1,L,O,P,0,CM", std::string(line));
    EXPECT_EQ(1, table.loads());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  ASSERT_EQ(0, table.lookupstr(line, sizeof line, address_of("2:5020/1")));
  EXPECT_EQ(",1,Week_2,L,O,P,0,CM", std::string(line));
  EXPECT_EQ(2, table.loads());
  table.set_recheck(std::chrono::milliseconds(0));
  write_list("net.ndl", ";A comment\n,1,Week_3,L,O,P,0,CM\n", {{2, 5020, 1, 0, 0, 11}});
  ASSERT_EQ(0, table.lookupstr(line, sizeof line, address_of("2:5020/1")));
  EXPECT_EQ(",1,Week_3,L,O,P,0,CM", std::string(line));
}

// A stale, cut or missing index is refused at each lookup that reaches
// it, with the messages of the exact lookup, and loaded once it is whole.
TEST_F(TableTest, RefusesDamagedIndexesWithTheExactLookupsMessages) {
  configure("nodelist", "net.ndl 2:5020/*");
  configure("nodelist", "zone.ndl 2:*/*");
  write_list("zone.ndl", ",1,Zone_One,L,O,P,0,CM\n", {{2, 5020, 1, 0, 0, 0}});
  const std::string text = "Host,5020,Net,L,O,P,0,CM\n,1,Net_One,L,O,P,9600,XA\n";
  const std::vector<raw_record> records{{2, 5020, 0, 0, 0, 0}, {2, 5020, 1, 0, 0, 25}};
  write_list("net.ndl", text, records);
  const std::string index = testutil::read_file(dir_.file("net.ndl.index"));
  const std::vector<ftn_addr> addresses{address_of("2:5020/1"), address_of("2:5020/0"),
                                        address_of("2:5020/9")};
  (void)new_log_messages();
  nodelist_table table = nodelist_configuredtable();
  expect_same(table, addresses);

  const struct {
    const char *what;
    std::string index;  // empty: none
    const char *message;
  } cases[] = {
      {"cut", index.substr(0, index.size() - 3), "is damaged: its 41 bytes are no header"},
      {"a header and a piece", index.substr(0, NODELIST_HEADER_SIZE + 5), "is damaged: its 21 bytes"},
      {"a header of another list", std::string(4, '\x01') + index.substr(4), "incorrect nodelist date"},
      {"missing", "", "cannot open nodelist index"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.index.empty()) {
      ASSERT_EQ(0, std::remove(dir_.file("net.ndl.index").c_str()));
    } else {
      testutil::write_file(dir_.file("net.ndl.index"), c.index);
    }
    for (int twice = 0; twice < 2; ++twice) {
      const answer refused = tabled(table, address_of("2:5020/0"));
      EXPECT_EQ(-1, refused.result);
      ASSERT_EQ(1u, refused.messages.size());
      EXPECT_NE(std::string::npos, refused.messages[0].find(c.message)) << refused.messages[0];
      expect_same(table, addresses);
    }
  }
  const long loads = table.loads();
  testutil::write_file(dir_.file("net.ndl.index"), index);
  expect_same(table, addresses);
  EXPECT_EQ(loads + 1, table.loads());
}

// An index with more records than its list has bytes is searched as the
// exact lookup searches it, never loaded.
TEST_F(TableTest, IndexLargerThanItsListIsSearchedNotLoaded) {
  configure("nodelist", "tiny.ndl 2:*/*");
  std::vector<raw_record> records;
  for (int n = 0; n < 40; ++n) records.push_back({2, 5020, n % 7, 0, 0, n % 3 == 0 ? 0 : 5});
  write_list("tiny.ndl", ",1,T,L,O,P,0,\n", records);
  (void)new_log_messages();
  nodelist_table table = nodelist_configuredtable();
  std::vector<ftn_addr> addresses;
  for (const char *text : {"2:5020/0", "2:5020/1", "2:5020/3", "2:5020/6", "2:5020/9"}) {
    addresses.push_back(address_of(text));
  }
  expect_same(table, addresses);
  EXPECT_EQ(0, table.loads());
  EXPECT_EQ(0u, table.addresses());
}

// A weekly list named by a wildcard: the table reads the list the exact
// lookup reads, the previous week's until the new one is compiled.
TEST_F(TableTest, FollowsTheNewestCompiledWeeklyList) {
  const long dec27 = 851'644'800, jan03 = 852'249'600;
  write_list("NODELIST.362", ";A old\r\n,1,Old_One,L,O,P,9600,\r\n", {{2, 5020, 1, 0, 0, 8}}, dec27);
  testutil::write_file(dir_.file("NODELIST.003"), ";A new\r\n,1,New_One,L,O,P,9600,\r\n");
  set_time("NODELIST.003", jan03);
  configure("nodelist", "NODELIST.* 2:*/*");
  (void)new_log_messages();
  nodelist_table table = nodelist_configuredtable();
  const std::vector<ftn_addr> addresses{address_of("2:5020/1"), address_of("2:5020/2")};
  expect_same(table, addresses);
  EXPECT_EQ(",1,Old_One,L,O,P,9600,", tabled(table, addresses[0]).line);
  expect_same(table, addresses);
  EXPECT_EQ(1, table.loads());

  // The new list compiled: its header records jan03.
  nodelist_handle *handle = nodelist_open((dir_.path() + "/").c_str(), "NODELIST.003", 1);
  ASSERT_NE(nullptr, handle);
  const ftn_addr mask = address_of("2:5020/0");
  EXPECT_EQ(1, nodelist_makeindex(handle, &mask));
  ASSERT_EQ(0, nodelist_close(handle));
  (void)new_log_messages();
  EXPECT_EQ(",1,New_One,L,O,P,9600,", tabled(table, addresses[0]).line);
  expect_same(table, addresses);
  EXPECT_EQ(2, table.loads());
}

}  // namespace
