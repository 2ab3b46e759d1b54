// Tests of the helper through which the end-to-end tests start programs:
// what it collects, what it sets around the program, and its time bound.
#include "tests/testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using testutil::program_call;
using testutil::run_program;
using testutil::TempDir;

program_call shell(const TempDir &dir, const std::string &script) {
  program_call call;
  call.program = "/bin/sh";
  call.args = {"-c", script};
  call.out = dir.file("out");
  call.err = dir.file("err");
  return call;
}

TEST(ProgramRunner, CollectsStatusOutputAndError) {
  const TempDir dir;
  testutil::write_file(dir.file("in"), "given\n");
  setenv("NV_RUNNER_UNSET", "here", 1);
  program_call call = shell(dir, "cat; echo \"$NV_RUNNER_SET${NV_RUNNER_UNSET-gone}\"; pwd; "
                                 "echo err >&2; exit 3");
  call.in = dir.file("in");
  call.dir = dir.path();
  call.env = {{"NV_RUNNER_SET", "set-"}, {"NV_RUNNER_UNSET", std::nullopt}};
  const testutil::program_result r = run_program(call);
  unsetenv("NV_RUNNER_UNSET");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "given\nset-gone\n" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(r.err, "err\n");

  // A shell text as the rest of the program's command line, and its
  // standard error collected with the output.
  program_call together = shell(dir, "");
  together.program = "/bin/echo";
  together.shell = true;
  together.shell_args = "'a b' c >&2";
  EXPECT_EQ(testutil::run_together(together).output, "a b c\n");
}

TEST(ProgramRunner, ARunPastItsLimitIsKilled) {
  const TempDir dir;
  program_call call = shell(dir, "kill -TERM $$; sleep 5");
  EXPECT_EQ(run_program(call).status, 128 + SIGTERM);
  call = shell(dir, "exec sleep 30");
  call.limit = std::chrono::milliseconds(200);
  EXPECT_EQ(run_program(call).status, -1);
}

}  // namespace
