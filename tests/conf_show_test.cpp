#include "norvel/conf_show.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "norvel/conf_get.h"
#include "norvel/conf_proc.h"
#include "norvel/conf_read.h"
#include "tests/conf_testing.h"
#include "tests/testutil.h"

namespace {

using conf_testing::dump_store;

// The lines of every value of every keyword, as `nvconf -n` shows them
// (in table order rather than by name).
std::string show_store(conf_secrets secrets = conf_secrets::shown) {
  std::string text;
  // With false as the last argument a keyword without a value gives an empty string, so the result
  // holds only what was stored. The loop follows table order: a file that sets phone and then
  // flags is shown with flags first.
  for (unsigned int i = 0; i < CF_COUNT; ++i) text += conf_show_keyword(i, secrets, false);
  return text;
}

class ConfShow : public conf_testing::ConfTest {
 protected:
  // Reads `text` as a configuration file; returns conf_readconf()'s result.
  int read(const std::string &text) {
    const std::string path = dir_.file("show.conf");
    // Both readings of a round trip use this one file name, the second with the shown text in
    // place of the original.
    testutil::write_file(path, text);
    return conf_readconf(path.c_str(), 0);
  }

  // Reads `text`, shows the store, reads that back and expects the same
  // store, field by field.  Returns what was shown.
  // Unless `warnings` is set, reading what was shown draws no warning.
  std::string round_trip(const std::string &text, bool warnings = false) {
    // EXPECT is used here because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_EQ(0, read(text));
    // Both snapshots must be taken before conf_deinit() empties the store.
    const std::string before = dump_store();
    const std::string shown = show_store();
    // Without this, a value that the second reading failed to store could be hidden by the one
    // left from the first.
    conf_deinit();
    EXPECT_EQ(0, read(shown));
    // Only the second reading is checked. The first may be given values that the parser refuses,
    // such as an empty dial response.
    if (!warnings) {
      EXPECT_EQ(0u, conf_readconf_warnings()) << shown;
    }
    EXPECT_EQ(before, dump_store()) << "shown:\n" << shown;
    // Showing must settle after one pass: 0644 is shown as 644, and 644 must be shown as 644
    // again.
    EXPECT_EQ(shown, show_store());
    conf_deinit();
    return shown;
  }

  // The base fixture's directory is private to it, so this is a second one. It holds show.conf and
  // gives the filebox values a real path.
  testutil::TempDir dir_;
};

// Each kind written back in the file's syntax, and read back to the same
// values.
TEST_F(ConfShow, EveryKindReadsBackToTheSameValues) {
  const std::string dir = dir_.path();
  const struct {
    std::string lines;
    std::string shown;
  } cases[] = {
      {"address 2:5020/9999", "address 2:5020/9999\n"},
      {"address 5020/1.5@fidonet", "address 2:5020/1.5@fidonet\n"},
      {"address p5.f1.n5020.z2.fidonet", "address p5.f1.n5020.z2.fidonet\n"},
      {"hide_our_aka f1.n5020.z2", "hide_our_aka f1.n5020.z2\n"},
      {"disable_aka_matching YES", "disable_aka_matching yes\n"},
      {"zmodem_skip_by_pos False", "zmodem_skip_by_pos no\n"},
      {"hydra_mincps_send \"9600\" 0100", "hydra_mincps_send 9600 100\n"},
      {"modem_dial_response \"NO CARRIER\" nocarrier", "modem_dial_response \"NO CARRIER\" Nocarrier 12\n"},
      {"modem_dial_response CONNECT connect 3", "modem_dial_response CONNECT Connect 3\n"},
      {"modem_dial_response \"\" busy", ""},  // not taken: nothing to show
      {"domain fidonet \"/var/spool/my out\" 2", "domain fidonet \"/var/spool/my out/\" 2\n"},
      {"mode_netmail 0644", "mode_netmail 644\n"},
      {"mode_default 200644", "mode_default 200644\n"},
      {"modem_port cuaa0:57600", "modem_port cuaa0:57600\n"},
      {"modem_port cuaa0:", "modem_port cuaa0\n"},
      {"modem_port a:b:9600", "modem_port a:b:9600\n"},
      {"modem_port a:b:", "modem_port a:b:0\n"},
      {"modem_port tty 0", "modem_port tty 0\n"},
      {"nodelist \"my list.ndl\" 2:5020/*", "nodelist \"my list.ndl\" 2:5020/*\n"},
      {"nodelist pnt.ndl 2:5020/*.*", "nodelist pnt.ndl 2:5020/*.*\n"},
      {"binkp_timeout 0030", "binkp_timeout 30\n"},
      {"options NoZmodem !Hydra MailOnly", "options NoZmodem NoHydra MailOnly\n"},
      {"options Zmodem nomailonly EMSI-II !EMSI-II", "options Zmodem NoEMSI-II NoMailOnly\n"},
      {"override 2:5020/1", "override 2:5020/1\n"},
      {"override 2:5020/1 PHONE 123 flags \"CM,XA\" ipaddr a.b worktime Wk09:00-18:00,Sat10:00-14:00",
       "override 2:5020/1 phone 123 ipaddr a.b flags CM,XA worktime Wk09:00-18:00,Sat10:00-14:00\n"},
      {"override 2:5020/1 phone 1 hidden phone \"4 56\" hidden freqtime We01:00-02:00,Sun03:00-04:00",
       "override 2:5020/1 phone 1 hidden phone \"4 56\" hidden freqtime We01:00-02:00,Sun03:00-04:00\n"},
      {"override 2:5020/1 hidden hidden phone 1", "override 2:5020/1 hidden hidden phone 1\n"},
      {"override 2:5020/1 worktime Any25:99-00:30,-1:00-2:00,99:99-1:0 worktime Mon1:00-2:00",
       "override 2:5020/1 worktime 26:39-00:30,-1:00-02:00,99:99-01:00,Mon01:00-02:00\n"},
      {"override 2:5020/1 worktime -1:30-02:00,-9:-9-01:00",
       "override 2:5020/1 worktime -1:30-02:00,-9:-9-01:00\n"},
      {"override 2:5020/1 worktime Tue1:00-2:00,Wed1:00-2:00,Thu1:00-2:00,Fri1:00-2:00,Tue1:00-2:00",
       "override 2:5020/1 worktime Tue01:00-02:00,Wed01:00-02:00,Thu01:00-02:00,Fri01:00-02:00\n"},
      {"inbound_directory /var/spool/in", "inbound_directory /var/spool/in/\n"},
      {"password 2:5020/1 \"two words\"", "password 2:5020/1 \"two words\"\n"},
      {"password 2:5020/2 a\\#b\\\\", "password 2:5020/2 a\\#b\\\\\n"},
      {"password 2:5020/3 ab\"c", "password 2:5020/3 ab\"c\n"},
      {"location Moscow, \\#1 \\\\ x", "location Moscow, \\#1 \\\\ x\n"},
      {"phone \\(495) 555", "phone \\(495) 555\n"},
      {"location a\\tb\\x01\\x7f\\xe9", "location a\\tb\\001\\177\xe9\n"},
      {"location \\040x\\t", "location \\040x\\t\n"},
      {"location x\\040", "location x\\040\n"},
      {"location \\\\", "location \\\\\n"},
      {"flo_translate a", "flo_translate a\n"},
      {"phone_translate \"+7 \" 8", "phone_translate \"+7 \" 8\n"},
      {"flo_translate a \"\"", "flo_translate a \"\"\n"},
      {"maxtries 3", "maxtries 3 undialable\n"},
      {"maxtries 3 HOLD 60", "maxtries 3 hold 60\n"},
      {"maxtries_noconn 2 holdall 5", "maxtries_noconn 2 holdall 5\n"},
      {"debug_level config NODELIST", "debug_level Config Nodelist\n"},
      {"debug_level Full Config", "debug_level Full\n"},
      {"debug_level Override Event Outbound Info HShake TtyIO Modem Prot Freq Statem Daemon",
       "debug_level Override Event Outbound Info HShake TtyIO Modem Prot Freq Statem Daemon\n"},
      {"filebox " + dir + " 2:5020/1 Crash", "filebox " + dir + "/ 2:5020/1 crash\n"},
      {"filebox \"" + dir + "\" 2:*/* normal", "filebox " + dir + "/ 2:*/* normal\n"},
      {"filebox " + dir + " 2:5020/1.* IMMEDIATE", "filebox " + dir + "/ 2:5020/1.* immediate\n"},
      {"filebox " + dir + " 2:5020/1", "filebox " + dir + "/ 2:5020/1 hold\n"},
      {"location (a (b) c) v", "location (a \\(b\\) c) v\n"},
      {"location (\\134) v", "location (\\134) v\n"},
      {"location (\\040x\\#) \\(v", "location (\\040x\\#) \\(v\n"},
      {"$ifexp (x y)\nphone 1\nflags 2\n$endif", "flags (x y) 2\nphone (x y) 1\n"},
      {"nodelist a 1:*/*\nnodelist b 2:*/*", "nodelist a 1:*/*\nnodelist b 2:*/*\n"},
      // A port without a device is set all the same.
      {"modem_port :", "modem_port :0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(c.shown, round_trip(c.lines + "\n"));
  }
}

// Hidden records left empty at the end of an override by unknown items
// hold nothing and have no writing: they are left out.  An empty one
// before others is kept.
TEST_F(ConfShow, EmptyHiddenRecordsAtTheEndAreLeftOut) {
  // "fax" is the unknown item. In the last row the first hidden record stays empty but has to be
  // written, since the phone belongs to the second; the third is empty with nothing after it and
  // is dropped, which leaves "hidden hidden phone 2".
  const struct {
    const char *value;
    const char *shown;
  } cases[] = {
      {"2:5020/1 phone 1 hidden fax 1", "2:5020/1 phone 1"},
      {"2:5020/1 hidden fax 1 hidden fax 2", "2:5020/1"},
      {"2:5020/1 hidden fax 1 hidden phone 2 hidden fax 3", "2:5020/1 hidden hidden phone 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    // The value goes straight to the parser, without a file or the reader's escapes. The assertion
    // ends the test on failure, before the next line dereferences the stored entry.
    ASSERT_EQ(1, conf_proc("override", nullptr, c.value));
    EXPECT_EQ(c.shown, conf_show_value(CT_OVERRIDE, conf_table[CF_OVERRIDE].values->value, conf_secrets::shown));
    conf_deinit();
  }
}

// A value too long for one line of the reader is continued, on lines that
// the reader takes whole, without blanks at their start and without two
// backslashes at their end.
TEST_F(ConfShow, LongValuesAreContinued) {
  const std::string word(300, 'w');
  // The rows strain different break points: long words, blanks that may not begin a continuation
  // line, and backslashes and hash signs, whose escapes must not be cut apart and make the written
  // text longer than the value.
  const struct {
    const char *key;
    std::string value;
  } cases[] = {
      {"location", word + " " + word + " " + word},
      {"location", std::string(1200, ' ') + "x"},
      {"location", std::string(1200, '\\')},
      {"location", std::string(700, '#')},
      {"phone_translate", "\"" + word + " " + word + "\" \"" + word + "\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value.substr(0, 20));
    const std::string line = conf_show_line(c.key, "cond", c.value);
    std::istringstream in(line);
    int lines = 0;
    for (std::string physical; std::getline(in, physical); ++lines) {
      // getline() has removed the newline, so the 511 bytes do not include it.
      EXPECT_LE(physical.size(), 511u);
      EXPECT_FALSE(physical.empty() || std::isspace(static_cast<unsigned char>(physical[0])));
    }
    // A single line would mean that the row never reached the continuation code.
    EXPECT_GT(lines, 1);
    // The returned text is not needed; the checks are inside round_trip().
    round_trip(line);
  }
}

// Passwords are masked unless asked for; a keyword without a value shows
// its built-in value or that it is not set.
TEST_F(ConfShow, MasksPasswordsAndMarksDefaults) {
  ASSERT_EQ(0, read("password 2:5020/1 secret\nlog_file /tmp/log\nhydra_options Foo\ndebug_level Bar\n"));
  // An options or debug level value that names nothing is written with a
  // word that names nothing either, so that it reads back as set.
  EXPECT_EQ("hydra_options none\n", conf_show_keyword(CF_HYDRA_OPTIONS, conf_secrets::masked, true));
  EXPECT_EQ("debug_level none\n", conf_show_keyword(CF_DEBUG_LEVEL, conf_secrets::masked, true));
  EXPECT_EQ("password 2:5020/1 ********\n", conf_show_keyword(CF_PASSWORD, conf_secrets::masked, true));
  EXPECT_EQ("password 2:5020/1 secret\n", conf_show_keyword(CF_PASSWORD, conf_secrets::shown, true));
  EXPECT_EQ("log_file /tmp/log\n", conf_show_keyword(CF_LOG_FILE, conf_secrets::masked, true));
  EXPECT_EQ(std::string("# default: debug_file ") + NV_DEFAULT_DEBUG_FILE + "\n",
            conf_show_keyword(CF_DEBUG_FILE, conf_secrets::masked, true));
  EXPECT_EQ(std::string("# default: log_file_daemon ") + NV_DEFAULT_DAEMON_LOG_FILE + "\n",
            conf_show_keyword(CF_LOG_FILE_DAEMON, conf_secrets::masked, true));
  EXPECT_EQ("# not set: binkp_timeout\n", conf_show_keyword(CF_BINKP_TIMEOUT, conf_secrets::masked, true));
  EXPECT_EQ("", conf_show_keyword(CF_BINKP_TIMEOUT, conf_secrets::masked, false));
  EXPECT_EQ("", conf_show_keyword(CF_DEBUG_FILE, conf_secrets::masked, false));
}

// ---- generated texts and configurations ------------------------------------

class generator {
 public:
  // A seed repeats its cases within one build only: the standard fixes the engine's numbers, but
  // neither the distribution's algorithm nor the order in which operands of + are evaluated.
  explicit generator(unsigned int seed) : random_(seed) {}

  // Gives 0 to n - 1; n must be at least 1, or the distribution's range is invalid.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T &pick(const T (&items)[N]) {
    // The reference points into the caller's array, so the array has to outlive it.
    return items[below(static_cast<int>(N))];
  }

  // A text of bytes 1 to 255, mostly printable, of 1 to `longest` bytes.
  std::string text(int longest) {
    static const char kPrintable[] = "abcXYZ019 ()#\\\"'$*.:/,-!";
    std::string out;
    for (int i = below(longest) + 1; i > 0; --i) {
      // The - 1 leaves out the literal's terminating zero, and the + 1 keeps zero bytes out of the
      // text, which would end it early as a C string.
      out += chance(85) ? kPrintable[below(sizeof kPrintable - 1)] : static_cast<char>(below(255) + 1);
    }
    return out;
  }

  // A word that the quoted-word kinds store: no quote where quoting needs none.
  std::string word() {
    std::string w = text(12);
    std::erase(w, '"');
    // Removing the quotes can leave nothing, as with a text of one quote; a word must still
    // follow, or the fields after it would shift.
    if (w.empty()) return "w";
    if (!chance(70)) return "\"" + w + "\"";
    // Outside quotes a blank would split the word in two.
    for (char &c : w) {
      if (std::isspace(static_cast<unsigned char>(c))) c = '_';
    }
    return w;
  }

  // Leading zeros can occur, as in "0030", and are part of what is tested.
  std::string number(int digits) {
    std::string out;
    for (int i = below(digits) + 1; i > 0; --i) out += static_cast<char>('0' + below(10));
    return out;
  }

  std::string address(bool wildcards) {
    const auto part = [&] { return wildcards && chance(30) ? std::string("*") : number(4); };
    // The f.n.z form is made only when wildcards are not asked for; the other form may put an
    // asterisk in any of its numeric parts.
    if (!wildcards && chance(25)) {
      return (chance(50) ? "p" + number(2) + "." : "") + "f" + number(3) + ".n" + number(4) + ".z" + number(1) +
             (chance(50) ? ".fidonet" : "");
    }
    std::string out = part() + ":" + part() + "/" + part();
    if (chance(40)) out += "." + part();
    if (chance(30)) out += "@" + std::string(chance(50) ? "fidonet" : "x\\\\y");
    return out;
  }

  std::string worktime() {
    static const char *const kPrefixes[] = {"", "Any", "Wk", "We", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::string out;
    for (int i = below(4) + 1; i > 0; --i) {
      if (!out.empty()) out += ",";
      // Start times may lie past the clock on purpose: 29:98 is 1838 minutes, or 30:38. End times
      // stay within 23:59.
      out += std::string(pick(kPrefixes)) + std::to_string(below(30)) + ":" + std::to_string(below(99)) + "-" +
             std::to_string(below(24)) + ":" + std::to_string(below(60));
    }
    return out;
  }

  // A value for a keyword of `kind`, as the parser takes it (escapes
  // decoded).
  std::string value(int kind, const std::string &dir) {
    // Words repeat and may contradict each other, in mixed case and with both ways of negating.
    static const char *const kOptions[] = {"Zmodem", "noHydra", "!BinkP", "MailOnly", "NoHoldAll", "EMSI-II",
                                           "!Intro", "pickup"};
    static const char *const kLevels[] = {"Config", "nodelist", "INFO", "Full", "Daemon", "TtyIO"};
    static const char *const kResponses[] = {"Connect", "busy", "NOCARRIER", "Nodialtone", "Noanswer", "Error"};
    static const char *const kFlavours[] = {"", "hold", "Normal", "crash", "immediate"};
    static const char *const kTries[] = {"", "undialable", "hold 5", "HoldAll 9"};
    static const char *const kItems[] = {"phone", "ipaddr", "flags", "worktime", "freqtime", "hidden"};
    switch (kind) {
      case CT_ADDRESS: return address(false);
      case CT_BOOLEAN: return chance(50) ? "Yes" : "false";
      case CT_SPEEDDEP: return number(5) + " " + number(4);
      case CT_DIALRESP: return word() + " " + pick(kResponses) + (chance(50) ? " " + number(2) : "");
      case CT_DOMAIN: return word() + " " + word() + " " + number(4);
      case CT_FILEMODE: {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned int>(below(0777777)));
        return octal;
      }
      case CT_MODEMPORT: return text(20) + (chance(60) ? ":" + number(6) : "");
      case CT_NODELIST: return word() + " " + address(true);
      // Twelve digits can exceed the range of a 32-bit integer.
      case CT_NUMBER: return number(12);
      case CT_OPTIONS: {
        std::string out = pick(kOptions);
        for (int i = below(5); i > 0; --i) out += std::string(" ") + pick(kOptions);
        return out;
      }
      case CT_OVERRIDE: {
        std::string out = address(false);
        for (int i = below(6); i > 0; --i) {
          const std::string item = pick(kItems);
          out += " " + item;
          // Times need their own grammar, "hidden" takes no argument, and the other items take one
          // word.
          if (item == "worktime" || item == "freqtime") {
            out += " " + worktime();
          } else if (item != "hidden") {
            out += " " + word();
          }
        }
        return out;
      }
      case CT_PASSWORD: return address(false) + " " + word();
      // Half the values have a second word, a quarter an explicit empty one and a quarter none.
      case CT_TRANSLATE: return word() + (chance(50) ? " " + word() : chance(50) ? " \"\"" : "");
      case CT_TRIES: return number(2) + " " + pick(kTries);
      case CT_DEBUGLEVEL: {
        std::string out = pick(kLevels);
        for (int i = below(3); i > 0; --i) out += std::string(" ") + pick(kLevels);
        return out;
      }
      case CT_FILEBOX: return (chance(70) ? dir : word()) + " " + address(true) + " " + pick(kFlavours);
      // One text in ten may be up to 1500 bytes long, so that some lines need continuing.
      default: return text(chance(10) ? 1500 : 40);  // path and string
    }
  }

 private:
  // Each draw advances this state, so adding or moving a draw changes all later cases of a seed.
  std::mt19937 random_;
};

// The reader gives back any text and expression exactly as the line writer
// wrote them.
TEST_F(ConfShow, AnyTextAndExpressionReadBackExactly) {
  generator gen(20261218);
  for (int round = 0; round < 400; ++round) {
    // Long values come in rounds 0, 10, 20 and so on, long expressions in rounds 1, 11, 21, so
    // each is continued without the other.
    const std::string value = gen.text(round % 10 == 0 ? 1500 : 60);
    const std::string expr = gen.chance(30) ? "" : gen.text(round % 10 == 1 ? 900 : 30);
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(0, read(conf_show_line("location", expr.c_str(), value)));
    EXPECT_EQ(0u, conf_readconf_warnings());
    const cval_entry *entry = conf_table[CF_LOCATION].values;
    ASSERT_NE(nullptr, entry);
    // A second entry would mean that the written line was read as more than one.
    EXPECT_EQ(nullptr, entry->next);
    EXPECT_EQ(value, entry->value.string);
    // An entry without a condition may hold a null pointer, which is compared as the empty string.
    EXPECT_EQ(expr, entry->expr ? entry->expr : "");
    conf_deinit();
  }
}

// A value that names no known word is set: it reads back set, to the same
// value, with the warning its line drew.
TEST_F(ConfShow, ValuesWithoutAKnownWordReadBackAsSet) {
  EXPECT_EQ("hydra_options none\ndebug_level none\n",
            round_trip("hydra_options Foo\ndebug_level Bar\n", true));
}

// Configurations of many lines, every kind among them, some with
// conditions, read back to the same store.
TEST_F(ConfShow, GeneratedConfigurationsReadBackToTheSameValues) {
  generator gen(4242);
  for (int config = 0; config < 120; ++config) {
    std::string text;
    for (int line = 0; line < 40; ++line) {
      // Keywords are drawn evenly, so a kind shared by many keywords appears more often.
      const conf_keyword &row = conf_table[gen.below(CF_COUNT)];
      const std::string expr = gen.chance(20) ? gen.text(10) : "";
      text += conf_show_line(row.name, expr.c_str(), gen.value(row.kind, dir_.path()));
    }
    SCOPED_TRACE(text);
    // Warnings are allowed here because random values may be stored and still draw one; the stores
    // must be equal all the same.
    round_trip(text, true);
  }
}

}  // namespace
