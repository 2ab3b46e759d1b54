// The cost of reading a large configuration with conf_readconf(): a file of
// 10^4 to 2 * 10^5 lines, almost all of them values of a few keywords that
// many lines repeat (passwords, overrides, nodelists), as the configuration
// of a hub with many links has them.  Each iteration reads the whole file
// into an empty store and releases it again; the target is well under a
// second for 200,000 lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "work_dir.h"

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

namespace {

// The path of a configuration of `lines` lines, written once per size.
const std::string &config_of(long lines) {
  static std::map<long, std::string> made;
  if (const auto found = made.find(lines); found != made.end()) return found->second;
  const std::string path = bench::work_dir() + "/norvel." + std::to_string(lines) + ".conf";
  std::FILE *out = std::fopen(path.c_str(), "w");
  if (!out) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fprintf(out, "# links of a hub\nnodelist_directory %s\n", bench::work_dir().c_str());
  for (long i = 2; i < lines; ++i) {
    const long node = i % 30000 + 1, net = 5000 + i / 30000;
    switch (i % 4) {
      case 0: std::fprintf(out, "password 2:%ld/%ld secret%ld\n", net, node, i); break;
      case 1: std::fprintf(out, "override 2:%ld/%ld phone 7-495-%07ld flags CM,IBN\n", net, node, i); break;
      case 2: std::fprintf(out, "nodelist seg%ld.ndl 2:%ld/*\n", i, net); break;
      default: std::fprintf(out, "phone 7-495-%07ld  # line %ld\n", i, i); break;
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return made.emplace(lines, path).first->second;
}

void BM_ReadConfig(benchmark::State &state) {
  const std::string &path = config_of(state.range(0));
  for (auto _ : state) {
    if (conf_readconf(path.c_str(), 0) != 0) {
      state.SkipWithError("the configuration was not read");
      break;
    }
    state.PauseTiming();
    conf_deinit();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadConfig)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
