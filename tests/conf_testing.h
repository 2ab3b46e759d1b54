// Helpers for the tests of the configuration store and its parsers: a
// fixture that gives each test an empty store, its own log and debug files
// and a clean condition check, and readers for the messages in those files.
#ifndef NORVEL_TESTS_CONF_TESTING_H
#define NORVEL_TESTS_CONF_TESTING_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/logger.h"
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
inline std::vector<std::string> file_messages(const std::string &path) {
  std::vector<std::string> messages;
  std::istringstream in(testutil::read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (!has_time_stamp(line)) continue;
    std::string message = line.substr(16);
    const std::size_t pid_end = message.find("] ");
    if (message[0] == '[' && pid_end != std::string::npos) message.erase(0, pid_end + 2);
    messages.push_back(message);
  }
  return messages;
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

  // The log messages written since the last call.
  std::vector<std::string> new_log_messages() {
    std::vector<std::string> all = file_messages(log_path());
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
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
  std::size_t seen_ = 0;
};

}  // namespace conf_testing

#endif  // NORVEL_TESTS_CONF_TESTING_H
