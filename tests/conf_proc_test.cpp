#include "norvel/conf_proc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "norvel/conf_get.h"
#include "norvel/logger.h"
#include "tests/conf_testing.h"

namespace {

using conf_testing::ConfTest;

// ---- a readable form of stored values ----------------------------------------

std::string text(const char *t) { return t ? std::string("'").append(t).append("'") : "null"; }

std::string address(const ftn_addr &a) {
  std::string out = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
                    std::to_string(a.point);
  if (a.domain[0]) out += std::string("@") + a.domain;
  return out;
}

// The cast makes the argument match %llx whatever type std::uint64_t is on the platform. The
// longest result is 18 characters and a terminator, so buf cannot truncate it.
std::string hex(std::uint64_t bits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(bits));
  return buf;
}

// Writes each interval as name=firstday-lastday/start-end with the times in minutes after
// midnight: Wk09:00-18:00 under the name work gives " work=0-4/540-1080". The leading space lets
// override_record() append the result directly, and an empty vector adds nothing.
std::string times(const char *name, const timevec &tv) {
  std::string out;
  for (int i = 0; i < tv.count; ++i) {
    const timevec_interval &iv = tv.intervals[i];
    out.append(" ").append(name).append("=");
    out += std::to_string(iv.first_day) + "-" + std::to_string(iv.last_day) + "/" + std::to_string(iv.start) + "-" +
           std::to_string(iv.end);
  }
  return out;
}

// Null fields are left out, while an empty text would show as '', so the two cannot be confused.
// Only this one record is written; following the hidden chain is left to render().
std::string override_record(const conf_override &r) {
  std::string out = address(r.address);
  if (r.ipaddr) out += " ipaddr=" + text(r.ipaddr);
  if (r.phone) out += " phone=" + text(r.phone);
  if (r.flags) out += " flags=" + text(r.flags);
  return out + times("work", r.worktime) + times("freq", r.freqtime);
}

// The value of an entry of the given kind as text.
std::string render(const cval &v, int kind) {
  // There is no default label: a kind without a case leaves the switch and gives "?", which no
  // table below expects.
  switch (kind) {
    case CT_ADDRESS: return address(v.address);
    case CT_BOOLEAN: return std::to_string(v.boolean);
    case CT_SPEEDDEP: return std::to_string(v.speeddep.speed) + " " + std::to_string(v.speeddep.value);
    case CT_DIALRESP:
      return text(v.dialresp.response) + " kind " + std::to_string(v.dialresp.kind) + " code " +
             std::to_string(v.dialresp.retcode);
    case CT_DOMAIN: return text(v.domain.name) + " " + text(v.domain.path) + " " + std::to_string(v.domain.zone);
    case CT_FILEMODE: {
      char buf[16];
      // The format supplies the leading zero, so 644 and 0600 in a configuration line show as 0644
      // and 0600.
      std::snprintf(buf, sizeof buf, "0%o", v.filemode);
      return buf;
    }
    case CT_MODEMPORT: return text(v.modemport.device) + " " + std::to_string(v.modemport.lockspeed);
    case CT_NODELIST: return text(v.nodelist.filename) + " " + address(v.nodelist.mask);
    case CT_NUMBER: return std::to_string(v.number);
    case CT_OPTIONS: return "set " + hex(v.options.set) + " named " + hex(v.options.named);
    case CT_OVERRIDE: {
      std::string out = override_record(v.override_rec);
      // The hidden records form a linked list that starts at the entry's own record. Each is
      // written in full after " | ", address included, which shows that the parser gave it the
      // address of the first.
      for (const conf_override *h = v.override_rec.hidden; h; h = h->hidden) out += " | " + override_record(*h);
      return out;
    }
    case CT_PATH: return text(v.path);
    case CT_PASSWORD: return address(v.password.address) + " " + text(v.password.password);
    case CT_STRING: return text(v.string);
    case CT_TRANSLATE: return text(v.translate.from) + " " + text(v.translate.to);
    case CT_TRIES:
      return std::to_string(v.tries.count) + " " + std::to_string(v.tries.action) + " " + std::to_string(v.tries.arg);
    case CT_DEBUGLEVEL: return hex(v.debuglevel);
    case CT_FILEBOX:
      return address(v.filebox.mask) + " " + text(v.filebox.path) + " " + std::to_string(v.filebox.flavour);
  }
  return "?";
}

// The values stored for a keyword, in list order, selectable or not.
std::vector<std::string> stored(const char *key) {
  // The row with a null name ends the table. The comparison is exact, so "Log_File" finds no row
  // although "log_file" does.
  for (const conf_keyword *row = conf_table; row->name; ++row) {
    if (std::string(row->name) != key) continue;
    std::vector<std::string> values;
    // Entries are taken whatever their expression is; nothing is evaluated here.
    for (const cval_entry *e = row->values; e; e = e->next) values.push_back(render(e->value, row->kind));
    return values;
  }
  // An unknown keyword gives the same empty list as a known one without values. The result and the
  // log lines tell the two apart.
  return {};
}

// ---- the parsers --------------------------------------------------------------

struct parse_case {
  const char *key;
  const char *value;
  // What conf_proc() must return; in these tables a 2 goes together with a null stored value.
  int result;
  const char *stored;                 // the value as render() shows it; null: nothing stored
  std::vector<std::string> messages;  // the log lines written
};

// Adds a runner for parse_case tables to the shared fixture. Tests that need an expression, or
// several lines before looking at the table, call conf_proc() themselves.
class ConfProc : public ConfTest {
 protected:
  // Each case passes a null expression, then reads the table and the log before the table is
  // cleared. The checks are EXPECT and not ASSERT, so a failing case still reaches conf_deinit()
  // and does not spoil the next one.
  void run(const std::vector<parse_case> &cases) {
    for (const parse_case &c : cases) {
      SCOPED_TRACE(std::string(c.key) + " " + c.value);
      EXPECT_EQ(c.result, conf_proc(c.key, nullptr, c.value));
      const std::vector<std::string> values = stored(c.key);
      if (c.stored) {
        // Comparing with a list of one element also catches a value that was stored twice.
        EXPECT_EQ(std::vector<std::string>{c.stored}, values);
      } else {
        EXPECT_TRUE(values.empty());
      }
      // The whole list is compared, so an unexpected log line fails the case just as a missing one
      // does.
      EXPECT_EQ(c.messages, new_log_messages());
      // Without this, a later case for the same keyword would find the earlier value in the list
      // as well.
      conf_deinit();
    }
  }
};

// Keyword names are matched with their case. A plain string value is kept exactly as given, with
// its quotes, inner blanks and trailing blank, so any trimming has to happen before conf_proc() is
// called.
TEST_F(ConfProc, Keywords) {
  run({
      {"Log_File", "/tmp/x", 2, nullptr, {"unknown keyword \"Log_File\""}},
      {"log_file", "/tmp/x", 0, "'/tmp/x'", {}},
      {"log_file", "\"quoted\"  text ", 0, "'\"quoted\"  text '", {}},
  });
  EXPECT_EQ(2, conf_proc("no_such_keyword", nullptr, "1"));
  EXPECT_EQ((std::vector<std::string>{"unknown keyword \"no_such_keyword\""}), new_log_messages());
}

TEST_F(ConfProc, Addresses) {
  run({
      {"address", "2:5020/1.5@fidonet", 0, "2:5020/1.5@fidonet", {}},
      {"hide_our_aka", "2:5020/1", 0, "2:5020/1.0", {}},
      {"address", "2:5020/*", 2, nullptr, {"can't parse address \"2:5020/*\""}},
      {"address", "2:5020/1 x", 2, nullptr, {"can't parse address \"2:5020/1 x\""}},
      // A number above 32767 is not clamped into another system's address.
      {"address", "2:5020/32767", 0, "2:5020/32767.0", {}},
      {"address", "2:5020/99999", 2, nullptr, {"can't parse address \"2:5020/99999\""}},
      {"address", "p1.f1.n32768.z2", 2, nullptr, {"can't parse address \"p1.f1.n32768.z2\""}},
  });
}

// Yes, True, No and False are accepted in any case, but the whole value has to be the word: "yes
// please" is refused, and so is "1".
TEST_F(ConfProc, Booleans) {
  const char *const kMessage = "unexpected argument \"%s\", must be \"Yes\" or \"No\"";
  auto message = [&](const char *word) {
    char buf[128];
    std::snprintf(buf, sizeof buf, kMessage, word);
    return std::string(buf);
  };
  run({
      {"disable_aka_matching", "YES", 0, "1", {}},
      {"disable_aka_matching", "True", 0, "1", {}},
      {"disable_aka_matching", "no", 0, "0", {}},
      {"disable_aka_matching", "FALSE", 0, "0", {}},
      {"disable_aka_matching", "yes please", 2, nullptr, {message("yes please")}},
      {"disable_aka_matching", "1", 2, nullptr, {message("1")}},
  });
}

// Only digits count as a number, so even "+5" is refused. The largest accepted value is that of a
// signed 64-bit integer, and one more is reported as not numeric instead of wrapping round.
TEST_F(ConfProc, Numbers) {
  run({
      {"binkp_timeout", "0", 0, "0", {}},
      {"binkp_timeout", "300", 0, "300", {}},
      {"min_free_space", "9223372036854775807", 0, "9223372036854775807", {}},
      {"binkp_timeout", "-5", 2, nullptr, {"value \"-5\" isn't numeric"}},
      {"binkp_timeout", "10s", 2, nullptr, {"value \"10s\" isn't numeric"}},
      {"binkp_timeout", "+5", 2, nullptr, {"value \"+5\" isn't numeric"}},
      {"min_free_space", "9223372036854775808", 2, nullptr, {"value \"9223372036854775808\" isn't numeric"}},
  });
}

// Digits are read as octal with or without a leading zero, and bits above the permission bits are
// kept, as 200644 shows. Eleven sevens need 33 bits, and that value is refused instead of being
// cut down.
TEST_F(ConfProc, FileModes) {
  run({
      {"mode_netmail", "644", 0, "0644", {}},
      {"mode_arcmail", "0600", 0, "0600", {}},
      {"mode_default", "200644", 0, "0200644", {}},
      {"mode_netmail", "0689", 2, nullptr, {"value \"0689\" isn't octal number"}},
      {"mode_netmail", "rw-r--r--", 2, nullptr, {"value \"rw-r--r--\" isn't octal number"}},
      {"mode_netmail", "77777777777", 2, nullptr, {"value \"77777777777\" isn't octal number"}},
  });
}

// A slash is added only where the path does not already end in one, so other code can append a
// file name directly. An empty value therefore becomes the slash alone.
TEST_F(ConfProc, PathsEndInSlash) {
  run({
      {"inbound_directory", "/var/spool/in", 0, "'/var/spool/in/'", {}},
      {"inbound_directory", "/var/spool/in/", 0, "'/var/spool/in/'", {}},
      {"nodelist_directory", "nodelists", 0, "'nodelists/'", {}},
      {"outbound_directory", "", 0, "'/'", {}},
  });
}

// The speed is what follows the last colon, so "a:b:9600" is device "a:b" at 9600. A missing or
// empty speed is stored as 0, while a negative one is refused.
TEST_F(ConfProc, ModemPorts) {
  run({
      {"modem_port", "cuaa0:57600", 0, "'cuaa0' 57600", {}},
      {"modem_port", "cuaa0", 0, "'cuaa0' 0", {}},
      {"modem_port", "cuaa0:", 0, "'cuaa0' 0", {}},
      {"modem_port", "a:b:9600", 0, "'a:b' 9600", {}},
      {"modem_port", "cuaa0:fast", 2, nullptr, {"incorrect modem port \"cuaa0:fast\": bad lock speed"}},
      {"modem_port", "cuaa0:-1", 2, nullptr, {"incorrect modem port \"cuaa0:-1\": bad lock speed"}},
  });
}

// Three words are needed: name, path and zone. Quotes group a name with a blank in it, the path
// gets its closing slash as other paths do, and a fourth word is ignored without a message. An
// empty path counts as missing.
TEST_F(ConfProc, Domains) {
  run({
      {"domain", "fidonet /var/spool/out 2", 0, "'fidonet' '/var/spool/out/' 2", {}},
      {"domain", "\"my net\" /out/ 21 extra", 0, "'my net' '/out/' 21", {}},
      {"domain", "fidonet /out two", 2, nullptr, {"zone isn't numeric value in domain specification"}},
      {"domain", "fidonet /out", 2, nullptr, {"incorrect domain specification"}},
      {"domain", "fidonet \"\" 2", 2, nullptr, {"incorrect domain specification"}},
  });
}

// The type is matched without regard to case. When no return code is given, the type supplies it:
// Nocarrier gives 12 and ERROR gives 15. A number given in the line replaces it, so "BUSY busy 7"
// stores 7. An empty response text is refused as an incomplete line.
TEST_F(ConfProc, DialResponses) {
  run({
      {"modem_dial_response", "\"NO CARRIER\" Nocarrier", 0, "'NO CARRIER' kind 2 code 12", {}},
      {"modem_dial_response", "BUSY busy 7", 0, "'BUSY' kind 1 code 7", {}},
      {"modem_dial_response", "CONNECT Connect", 0, "'CONNECT' kind 0 code 0", {}},
      {"modem_dial_response", "ERROR ERROR", 0, "'ERROR' kind 16 code 15", {}},
      {"modem_dial_response", "\"NO ANSWER\" noanswer \"\"", 0, "'NO ANSWER' kind 8 code 0", {}},
      {"modem_dial_response", "OK Fine", 2, nullptr, {"unknown response type \"Fine\""}},
      {"modem_dial_response", "OK", 2, nullptr, {"incorrect modem response specification"}},
      {"modem_dial_response", "\"\" Busy", 2, nullptr, {"incorrect modem response specification"}},
      {"modem_dial_response",
       "BUSY Busy 7x",
       2,
       nullptr,
       {"return code isn't numeric in modem response specification"}},
  });
}

TEST_F(ConfProc, Nodelists) {
  run({
      {"nodelist", "net5020.ndl 2:5020/*", 0, "'net5020.ndl' 2:5020/-1.0", {}},
      {"nodelist", "\"my list.txt\" *:*/*.*", 0, "'my list.txt' -1:-1/-1.-1", {}},
      {"nodelist", "nodelist.txt 2:5020/1", 0, "'nodelist.txt' 2:5020/1.0", {}},
      {"nodelist", "net5020.ndl", 2, nullptr, {"incorrect nodelist specification"}},
      {"nodelist", "net5020.ndl 2:50x0/*", 2, nullptr, {"can't parse address \"2:50x0/*\""}},
      {"nodelist", "net5020.ndl 2:99999/*", 2, nullptr, {"can't parse address \"2:99999/*\""}},
  });
}

// The named mask records which options a line mentions and the set mask which of them it turns on,
// so "turned off" differs from "not mentioned". Some bits stand for the No form: NoZmodem sets
// 0x1, while Zmodem clears it and still names it. In "NoMailOnly !HoldXT HoldReq" the named bits
// are 0x2000, 0x4000 and 0x8000, and only the last is set. When an option comes twice, the later
// word wins. Unknown words give a warning, and the entry is stored even if no word was known.
TEST_F(ConfProc, OptionsNameBitsInBothSenses) {
  run({
      {"options", "NoZmodem !Hydra MailOnly Foo", 1, "set 0x2011 named 0x2011", {"unknown option \"Foo\""}},
      {"options", "nozmodem", 0, "set 0x1 named 0x1", {}},
      {"options", "Zmodem hydra", 0, "set 0x0 named 0x11", {}},
      {"options", "NoMailOnly !HoldXT HoldReq", 0, "set 0x8000 named 0xe000", {}},
      {"options", "NoEMSI-II EMSI", 0, "set 0x800 named 0xc00", {}},
      {"options", "NoHydra Hydra", 0, "set 0x0 named 0x10", {}},
      {"options", "Foo !Bar", 1, "set 0x0 named 0x0", {"unknown option \"Foo\"", "unknown option \"!Bar\""}},
      {"options", "\"Zmodem\"", 1, "set 0x0 named 0x0", {"unknown option \"\"Zmodem\"\""}},
  });
}

// The word hidden starts another record with the same address, and the words after it go there. A
// repeated phone replaces the earlier one, but worktime adds an interval each time. 22:00-06:00 is
// kept as 1320-360, one interval past midnight, not split in two. After an unknown word the parser
// goes on with the very next word, so "fax 1" gives two warnings and "phone 2" is still read. A
// bad or wildcard address is refused without a log line from conf_proc().
TEST_F(ConfProc, Overrides) {
  run({
      {"override", "2:5020/1 phone 123", 0, "2:5020/1.0 phone='123'", {}},
      {"override",
       "2:5020/1 phone 123 hidden phone 456 flags CM",
       0,
       "2:5020/1.0 phone='123' | 2:5020/1.0 phone='456' flags='CM'",
       {}},
      {"override",
       "2:5020/1 ipaddr a hidden ipaddr b hidden ipaddr c",
       0,
       "2:5020/1.0 ipaddr='a' | 2:5020/1.0 ipaddr='b' | 2:5020/1.0 ipaddr='c'",
       {}},
      {"override", "2:5020/1 phone 1 PHONE 2", 0, "2:5020/1.0 phone='2'", {}},
      {"override", "2:5020/1 flags \"CM, XA\"", 0, "2:5020/1.0 flags='CM, XA'", {}},
      {"override",
       "2:5020/1 worktime Wk09:00-18:00 worktime Sat10:00-14:00 freqtime 22:00-06:00",
       0,
       "2:5020/1.0 work=0-4/540-1080 work=5-5/600-840 freq=0-6/1320-360",
       {}},
      {"override", "2:5020/1 phone", 1, "2:5020/1.0", {"no argument(s) for override \"phone\""}},
      {"override", "2:5020/1 phone 1 hidden", 1, "2:5020/1.0 phone='1'", {"no argument(s) for override \"hidden\""}},
      {"override", "2:5020/1 phone \"\"", 1, "2:5020/1.0", {"no argument(s) for override \"phone\""}},
      {"override",
       "2:5020/1 fax 1 phone 2",
       1,
       "2:5020/1.0 phone='2'",
       {"unknown keyword \"fax\" in override", "unknown keyword \"1\" in override"}},
      {"override", "2:5020/1 worktime never", 1, "2:5020/1.0", {"invalid work time \"never\""}},
      {"override", "2:5020/1 freqtime Mon", 1, "2:5020/1.0", {"invalid freq time \"Mon\""}},
      {"override", "2:5020/1", 0, "2:5020/1.0", {}},
      {"override", "bad-address phone 1", 2, nullptr, {}},
      {"override", "2:5020/* phone 1", 2, nullptr, {}},
  });
}

TEST_F(ConfProc, Passwords) {
  run({
      {"password", "2:5020/1 secret", 0, "2:5020/1.0 'secret'", {}},
      {"password", "2:5020/1 \"two words\"", 0, "2:5020/1.0 'two words'", {}},
      {"password", "2:5020/1", 2, nullptr, {"incorrect password specification"}},
      {"password", "2:5020/1 \"\"", 2, nullptr, {"incorrect password specification"}},
      // A bad address is shown, the password never; with the words
      // swapped, the first word is the password.
      {"password", "node1 secret", 2, nullptr, {"can't parse address \"node1\""}},
      {"password", "bad:addr secret", 2, nullptr, {"can't parse address \"bad:addr\""}},
      {"password", "s3cret 2:5020/1", 2, nullptr, {"can't parse address \"********\""}},
      // An unclosed quote takes the rest of the line, with a warning.
      {"password", "2:5020/1 \"sec ret", 1, "2:5020/1.0 'sec ret'",
       {"password of 2:5020/1 has an unclosed quote: it runs to the end of the line"}},
      {"password", "2:5020/1 \"sec ret\"", 0, "2:5020/1.0 'sec ret'", {}},
      {"password", "2:5020/1 ab\"c", 0, "2:5020/1.0 'ab\"c'", {}},
  });
}

// The second text may be missing or empty, and the two stay distinct: null for "a" alone, '' for
// an explicit pair of quotes. The first text must not be empty.
TEST_F(ConfProc, Translations) {
  run({
      {"flo_translate", "a", 0, "'a' null", {}},
      {"phone_translate", "\"+7 \" 8", 0, "'+7 ' '8'", {}},
      {"phone_translate", "+7 \"\"", 0, "'+7' ''", {}},
      {"flo_translate", "\"\" x", 2, nullptr, {"incorrect translation rule specification"}},
  });
}

// The three numbers are count, action and argument. A count alone means the action undialable, so
// "3" and "3 undialable" store the same. hold (2) and holdall (4) need a numeric argument, and
// without one the line is refused; an argument to undialable is only dropped with a warning.
// Messages give the action in lower case even when the line has HOLD. A count too large for its
// type is reported as non-numeric.
TEST_F(ConfProc, Tries) {
  run({
      {"maxtries", "3", 0, "3 1 0", {}},
      {"maxtries_noconn", "3 hold 60", 0, "3 2 60", {}},
      {"maxtries_nodial", "5 HoldAll 30", 0, "5 4 30", {}},
      {"maxtries", "3 undialable", 0, "3 1 0", {}},
      {"maxtries", "3 undialable 5", 1, "3 1 0", {"no argument needed for action 'undialable'"}},
      {"maxtries", "3 hold", 2, nullptr, {"no argument for action 'hold'"}},
      {"maxtries", "3 holdall x", 2, nullptr, {"non-numeric argument for action 'holdall'"}},
      {"maxtries", "3 HOLD -1", 2, nullptr, {"non-numeric argument for action 'hold'"}},
      {"maxtries", "3 wait", 2, nullptr, {"unknown action 'wait'"}},
      {"maxtries", "three", 2, nullptr, {"non-numeric tries number \"three\""}},
      {"maxtries", "99999999999", 2, nullptr, {"non-numeric tries number \"99999999999\""}},
  });
}

// Both words are needed and both must be numeric. The message for a bad number quotes both words,
// because it does not tell which of them failed.
TEST_F(ConfProc, SpeedDependentValues) {
  run({
      {"hydra_mincps_send", "9600 100", 0, "9600 100", {}},
      {"hydra_mincps_send", "\"9600\" \"100\"", 0, "9600 100", {}},
      {"hydra_mincps_send", "9600", 2, nullptr, {"incorrect speed dependent config string"}},
      {"hydra_mincps_send", "9600 \"\"", 2, nullptr, {"incorrect speed dependent config string"}},
      {"hydra_mincps_send", "96k 100", 2, nullptr, {"non-numeric value \"96k\" or \"100\""}},
  });
}

// The names are matched in any case and their bits joined: Config 0x1, nodelist 0x8 and Info 0x20
// give 0x29. An unknown name adds no bit but keeps the rest.
TEST_F(ConfProc, DebugLevels) {
  run({
      {"debug_level", "Config nodelist INFO", 0, "0x29", {}},
      {"debug_level", "Config Foo", 1, "0x1", {"unknown debug level \"Foo\""}},
  });
}

// Only the address can make a line with enough words fail. A directory that does not exist or an
// unknown flavour gives a warning, and the entry is stored all the same, with flavour 1 in place
// of the unknown one. The same 1 is used when the flavour is missing or empty.
TEST_F(ConfProc, Fileboxes) {
  testutil::TempDir box;
  const std::string dir = box.path();
  // This path is never created, which is what brings out the "doesn't exist" warning.
  const std::string missing = box.file("none");
  const std::string v1 = dir + " 2:5020/1 Crash";
  const std::string v2 = dir + "/ 2:5020/* urgent";
  const std::string v3 = missing + " 2:5020/1";
  const std::string v4 = "\"" + dir + "\" 2:5020/1.* Immediate";
  const std::string v5 = dir + " 2:5020/1 \"\"";
  const std::string v6 = dir + " x:5020/1";
  const std::string v7 = missing + " 2:5020/1 normal";
  // parse_case keeps bare pointers. The strings built inside this call live until run() returns,
  // so moving the table into a variable would leave their pointers dangling.
  run({
      {"filebox", v1.c_str(), 0, ("2:5020/1.0 '" + dir + "/' 16").c_str(), {}},
      {"filebox",
       v2.c_str(),
       1,
       ("2:5020/-1.0 '" + dir + "/' 1").c_str(),
       {"unknown filebox flavor \"urgent\""}},
      {"filebox",
       v3.c_str(),
       1,
       ("2:5020/1.0 '" + missing + "/' 1").c_str(),
       {"filebox directory \"" + missing + "\" doesn't exist"}},
      {"filebox", v4.c_str(), 0, ("2:5020/1.-1 '" + dir + "/' 8").c_str(), {}},
      {"filebox", v5.c_str(), 0, ("2:5020/1.0 '" + dir + "/' 1").c_str(), {}},
      {"filebox", v6.c_str(), 2, nullptr, {"can't parse address \"x:5020/1\""}},
      {"filebox",
       v7.c_str(),
       1,
       ("2:5020/1.0 '" + missing + "/' 2").c_str(),
       {"filebox directory \"" + missing + "\" doesn't exist"}},
      {"filebox", dir.c_str(), 2, nullptr, {"incorrect filebox specification"}},
  });
}

// An empty expression is stored as null, just like a missing one, so whoever reads the entry has
// one case to handle. The text is kept as written.
TEST_F(ConfProc, ExpressionIsStoredWhenNotEmpty) {
  const struct {
    const char *expr;
    const char *stored;
  } cases[] = {{"x", "x"}, {"", nullptr}, {nullptr, nullptr}, {"time(Mon) && !x", "time(Mon) && !x"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expr ? c.expr : "(null)");
    ASSERT_EQ(0, conf_proc("nodelist", c.expr, "nodelist.txt 2:5020/1"));
    const cval_entry *entry = conf_table[CF_NODELIST].values;
    // ASSERT and not EXPECT, because the lines below dereference the entry.
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(nullptr, entry->next);
    EXPECT_EQ(0, entry->flag);
    if (c.stored) {
      EXPECT_STREQ(c.stored, entry->expr);
    } else {
      EXPECT_EQ(nullptr, entry->expr);
    }
    // Clears the entry so that the next round again finds its own at the head of the list, with no
    // successor.
    conf_deinit();
  }
}

// A refused line changes nothing: binkp_timeout keeps its 5 after the "x" is turned down. An entry
// with an expression takes its place in the list like any other.
TEST_F(ConfProc, EntriesAreAppendedInOrderAndIgnoredLinesLeaveNoTrace) {
  EXPECT_EQ(0, conf_proc("phone", nullptr, "1"));
  EXPECT_EQ(0, conf_proc("phone", "x", "2"));
  EXPECT_EQ(0, conf_proc("binkp_timeout", nullptr, "5"));
  EXPECT_EQ(2, conf_proc("binkp_timeout", nullptr, "x"));
  EXPECT_EQ(0, conf_proc("phone", nullptr, "3"));
  EXPECT_EQ((std::vector<std::string>{"'1'", "'2'", "'3'"}), stored("phone"));
  EXPECT_EQ((std::vector<std::string>{"5"}), stored("binkp_timeout"));
}

// The trace is written even for an unknown keyword. A password line shows its address and a mask,
// but "topsecret" alone is no address and is masked whole.
TEST_F(ConfProc, TraceShowsEveryLineButNeverAPassword) {
  enable_config_debug();
  EXPECT_EQ(0, conf_proc("log_file", "x", "/tmp/x"));
  EXPECT_EQ(2, conf_proc("Log_File", nullptr, "/tmp/y"));
  EXPECT_EQ(0, conf_proc("password", nullptr, "2:5020/1 \"top secret\""));
  EXPECT_EQ(2, conf_proc("password", "x", "topsecret"));
  EXPECT_EQ((std::vector<std::string>{
                "conf_proc: key \"log_file\" expr \"x\" value \"/tmp/x\"",
                "conf_proc: key \"Log_File\" expr \"(null)\" value \"/tmp/y\"",
                "conf_proc: key \"password\" expr \"(null)\" value \"2:5020/1 ********\"",
                "conf_proc: key \"password\" expr \"x\" value \"********\"",
            }),
            debug_messages());
  // The whole file is searched, so a password that slips out in some other line is found too.
  const std::string debug_file = testutil::read_file(debug_path());
  for (const char *secret : {"top secret", "topsecret"}) EXPECT_EQ(std::string::npos, debug_file.find(secret));
}

// For other keywords and for null, the value's own pointer comes back and buf is not needed;
// EXPECT_EQ compares pointers here, not texts. For a password the text is built in buf: the first
// word stays only if it is an address, and the mask has eight stars whatever the password's
// length.
TEST(ConfTraceValue, MasksOnlyPasswordValues) {
  char buf[32];
  const char *value = "/var/log/x";
  EXPECT_EQ(value, conf_trace_value(buf, sizeof buf, "log_file", value));
  EXPECT_EQ(value, conf_trace_value(buf, sizeof buf, "no_such_keyword", value));
  EXPECT_EQ(nullptr, conf_trace_value(buf, sizeof buf, "password", nullptr));
  EXPECT_STREQ("2:5020/1 ********", conf_trace_value(buf, sizeof buf, "password", "  2:5020/1   pass word"));
  EXPECT_STREQ("********", conf_trace_value(buf, sizeof buf, "password", "   "));
  EXPECT_STREQ("********", conf_trace_value(buf, sizeof buf, "password", "secret 2:5020/1"));
  // Six bytes hold five characters and the terminator, so the text is cut to "2:502" without
  // overrunning the buffer.
  char tiny[6];
  EXPECT_STREQ("2:502", conf_trace_value(tiny, sizeof tiny, "password", "2:5020/1 secret"));
}

// ---- string_concat ------------------------------------------------------------

TEST(StringConcat, JoinsAllTextsUpToTheNull) {
  // The null pointer ends the argument list, not an empty text: "x" is still reached after two
  // empty ones. The result is a new string even when it is empty.
  const struct {
    char *joined;
    const char *expected;
  } cases[] = {
      {string_concat("a", nullptr), "a"},
      {string_concat("/var/spool", "/", nullptr), "/var/spool/"},
      {string_concat("", "", "x", "", nullptr), "x"},
      {string_concat("one", " ", "two", " ", "three", nullptr), "one two three"},
      {string_concat("", nullptr), ""},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(c.expected, c.joined);
    // The caller owns the result and must release it with free(), not delete.
    std::free(c.joined);
  }
}

// ---- assertions ---------------------------------------------------------------

TEST(ConfProcDeathTest, NullKeyOrValueAsserts) {
  // The line number is matched as any digits, so edits to the source do not break the pattern. The
  // function named in the message is proc_configline, although the call goes through conf_proc().
  const char *const kRegex = "assertion failed: file: norvel/conf_proc, line: [0-9]+, function: proc_configline";
  EXPECT_DEATH((void)conf_proc(nullptr, nullptr, "x"), kRegex);
  EXPECT_DEATH((void)conf_proc("log_file", "x", nullptr), kRegex);
}

// EXPECT_DEATH runs its statement in a child process, so the changed kind never reaches this
// process's table and later tests need no repair.
TEST(ConfProcDeathTest, UnknownKindAsserts) {
  EXPECT_DEATH(
      {
        conf_table[CF_LOCATION].kind = 99;
        (void)conf_proc("location", nullptr, "x");
      },
      "internal error, unknown keyword type = 99.*assertion failed: file: norvel/conf_proc, line: [0-9]+, "
      "function: proc_configline");
}

// A null first argument is not taken as an empty list: there has to be at least one text, and the
// empty one is "".
TEST(ConfProcDeathTest, ConcatOfNullAsserts) {
  EXPECT_DEATH((void)string_concat(nullptr, nullptr),
               "assertion failed: file: norvel/conf_proc, line: [0-9]+, function: string_concat");
}

}  // namespace
