// The environment every test and every program a test starts runs in.
//
// The programs take their locale from the environment, so a system error
// text that they write ("No such file or directory") follows the locale of
// whoever runs the suite.  The tests compare those texts with this
// process's own, which keeps the C locale, so the programs they start run
// under the C locale too, whatever the build's locale is.  A test that
// wants a program under another locale sets LC_ALL on its command line.
#include <cstdlib>

namespace {

const bool locale_pinned = [] {
  setenv("LC_ALL", "C", 1);
  return true;
}();

}  // namespace
