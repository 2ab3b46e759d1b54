// Tests of the compilation routine in the test's own process.
#include <gtest/gtest.h>

#include "norvel/logger.h"
#include "norvel/nodelist_compile.h"
#include "norvel/u_ftn.h"
#include "tests/nodelist_testing.h"

namespace {

// Each pointer the compilation needs, missing in turn: the handle, either
// of its streams, the mask.
TEST(NodelistMakeindexDeathTest, NullPointerArguments) {
  if (log_isopen()) log_close();  // the message goes to standard error
  nodelist_testing::PartialHandles handles;
  ASSERT_TRUE(handles.opened());
  const ftn_addr mask{};

  struct row {
    const char *what;
    nodelist_handle *handle;
    const ftn_addr *mask;
  };
  const row rows[] = {
      {"no handle", nullptr, &mask},
      {"no nodelist stream", &handles.no_nodelist, &mask},
      {"no index stream", &handles.no_index, &mask},
      {"no mask", &handles.both, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_DEATH((void)nodelist_makeindex(r.handle, r.mask),
                 "assertion failed: file: norvel/nodelist_compile, line: [0-9]+, function: "
                 "nodelist_makeindex\n");
  }
}

}  // namespace
