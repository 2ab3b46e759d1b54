// Helpers for the tests of the configuration store and its parsers: a
// fixture that gives each test an empty store, its own log and debug files
// and a clean condition check, and readers for the messages in those files.
#ifndef NORVEL_TESTS_CONF_TESTING_H
#define NORVEL_TESTS_CONF_TESTING_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/logger.h"
#include "norvel/u_ftn.h"
#include "norvel/u_time.h"
#include "tests/testutil.h"

namespace conf_testing {

// The expressions for which the test program's expr_check() answers true;
// every other expression is false.  Defined beside expr_check() in
// conf_get_test.cpp.
extern std::set<std::string> true_expressions;

// True when `line` begins with a time stamp such as "Jan 05 13:04:05 ".
inline bool has_time_stamp(const std::string &line) {
  static constexpr char kShape[] = "Aaa 00 00:00:00 ";
  if (line.size() < sizeof kShape - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool fits = kShape[i] == '0' ? std::isdigit(c) != 0 : kShape[i] == 'A' ? std::isupper(c) != 0
                      : kShape[i] == 'a' ? std::islower(c) != 0 : c == static_cast<unsigned char>(kShape[i]);
    if (!fits) return false;
  }
  return true;
}

// The messages of a log or debug file, without time stamps and the pid
// prefix; lines that are not messages (the debug banner) are left out.
// The messages of the log or debug lines in `text`, without their time
// stamps and pids.
inline std::vector<std::string> text_messages(const std::string &text) {
  std::vector<std::string> messages;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!has_time_stamp(line)) continue;
    std::string message = line.substr(16);
    const std::size_t pid_end = message.find("] ");
    if (message[0] == '[' && pid_end != std::string::npos) message.erase(0, pid_end + 2);
    messages.push_back(message);
  }
  return messages;
}

// The messages of the log or debug file at `path`.
inline std::vector<std::string> file_messages(const std::string &path) {
  return text_messages(testutil::read_file(path));
}

// ---- the store, field by field -----------------------------------------------
// A text that names every field of every stored value, written without the
// formatters, so that two stores can be compared whole.

inline std::string dump_text(const char *text) {
  if (!text) return "null";
  std::string out = "'";
  for (const char *p = text; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 32 || byte >= 127 || *p == '\\' || *p == '\'') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += *p;
    }
  }
  return out + "'";
}

inline std::string dump_address(const ftn_addr &a) {
  char text[128];
  std::snprintf(text, sizeof text, "{%s %d:%d/%d.%d @", a.inetform ? "inet" : "ftn", a.zone, a.net, a.node,
                a.point);
  return text + dump_text(a.domain) + "}";
}

inline std::string dump_timevec(const timevec &v) {
  std::string out = "[" + std::to_string(v.count);
  for (int i = 0; i < v.count && i < TIMEVEC_MAX; ++i) {
    const timevec_interval &t = v.intervals[static_cast<std::size_t>(i)];
    out += " " + std::to_string(t.first_day) + "-" + std::to_string(t.last_day) + ":" + std::to_string(t.start) +
           "-" + std::to_string(t.end);
  }
  return out + "]";
}

inline std::string dump_override(const conf_override &o) {
  std::string out = dump_address(o.address) + " ip=" + dump_text(o.ipaddr) + " phone=" + dump_text(o.phone) +
                    " flags=" + dump_text(o.flags) + " work=" + dump_timevec(o.worktime) +
                    " freq=" + dump_timevec(o.freqtime);
  if (o.hidden) out += " hidden{" + dump_override(*o.hidden) + "}";
  return out;
}

inline std::string dump_value(int kind, const cval &v) {
  const auto n = [](long long x) { return std::to_string(x); };
  switch (kind) {
    case CT_ADDRESS: return dump_address(v.address);
    case CT_BOOLEAN: return n(v.boolean);
    case CT_SPEEDDEP: return n(v.speeddep.speed) + " " + n(v.speeddep.value);
    case CT_DIALRESP: return dump_text(v.dialresp.response) + " " + n(v.dialresp.kind) + " " + n(v.dialresp.retcode);
    case CT_DOMAIN: return dump_text(v.domain.name) + " " + dump_text(v.domain.path) + " " + n(v.domain.zone);
    case CT_FILEMODE: return n(v.filemode);
    case CT_MODEMPORT: return dump_text(v.modemport.device) + " " + n(v.modemport.lockspeed);
    case CT_NODELIST: return dump_address(v.nodelist.mask) + " " + dump_text(v.nodelist.filename);
    case CT_NUMBER: return n(v.number);
    case CT_OPTIONS: return n(static_cast<long long>(v.options.set)) + "/" + n(static_cast<long long>(v.options.named));
    case CT_OVERRIDE: return dump_override(v.override_rec);
    case CT_PATH: return dump_text(v.path);
    case CT_PASSWORD: return dump_address(v.password.address) + " " + dump_text(v.password.password);
    case CT_STRING: return dump_text(v.string);
    case CT_TRANSLATE: return dump_text(v.translate.from) + " " + dump_text(v.translate.to);
    case CT_TRIES: return n(v.tries.count) + " " + n(v.tries.action) + " " + n(v.tries.arg);
    case CT_DEBUGLEVEL: return n(static_cast<long long>(v.debuglevel));
    case CT_FILEBOX: return dump_address(v.filebox.mask) + " " + dump_text(v.filebox.path) + " " + n(v.filebox.flavour);
    default: return "?";
  }
}

// Every entry of the store, one a line: keyword, expression, value.
inline std::string dump_store() {
  std::string out;
  for (const conf_keyword *row = conf_table; row->name; ++row) {
    for (const cval_entry *e = row->values; e; e = e->next) {
      out += std::string(row->name) + " (" + dump_text(e->expr) + ") " + dump_value(row->kind, e->value) + "\n";
    }
  }
  return out;
}

class ConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    true_expressions.clear();
    ASSERT_EQ(0, log_open(log_path().c_str(), nullptr, nullptr));
    debug_setfilename(debug_path().c_str());
  }

  void TearDown() override {
    conf_deinit();
    debug_setlevel(0);
    if (debug_isopen()) (void)debug_close();
    debug_setfilename(NV_DEFAULT_DEBUG_FILE);
    if (log_isopen()) log_close();
    true_expressions.clear();
  }

  std::string log_path() const { return dir_.file("log"); }
  std::string debug_path() const { return dir_.file("debug"); }

  // The log messages written since the last call.  The log is read from
  // where the last call left it, so that a test that asks after each of
  // many lookups does not read and split the whole log every time.
  std::vector<std::string> new_log_messages() {
    std::ifstream in(log_path(), std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    if (size <= seen_) {
      seen_ = size;
      return {};
    }
    in.seekg(static_cast<std::streamoff>(seen_));
    std::string fresh(size - seen_, '\0');
    in.read(fresh.data(), static_cast<std::streamsize>(fresh.size()));
    fresh.resize(static_cast<std::size_t>(in.gcount()));
    seen_ += fresh.size();
    return text_messages(fresh);
  }

  // Turns on the Config debug level, leaving the log cursor after the
  // level-change line.
  void enable_config_debug() {
    debug_setlevel(D_CONFIG);
    (void)new_log_messages();
  }

  // All messages in the debug file so far.
  std::vector<std::string> debug_messages() const { return file_messages(debug_path()); }

 private:
  testutil::TempDir dir_;
  std::size_t seen_ = 0;  // bytes of the log that new_log_messages() has read
};

}  // namespace conf_testing

#endif  // NORVEL_TESTS_CONF_TESTING_H
