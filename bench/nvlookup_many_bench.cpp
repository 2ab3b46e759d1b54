// Whole-process timings of nvlookup looking up many addresses in one run,
// on a generated nodelist of 10^6 lines (nlgen's layout) indexed by nvindex
// and configured as "*:*/*":
//
//   Lookups      nvlookup -1 - with 100,000 addresses on standard input,
//                each a system drawn at random from the index
//   Walk         nvlookup -1 '*:*/*', every system of the list
//   LookupRatio  Lookups and Walk in turns, in alternating order, in the
//                same iterations; ratio = lookups / walk (at most 0.3 is
//                the target); peak_rss_MiB is the peak resident set of one
//                Lookups run (at most 64 MiB is the target)
//   OneLookup    nvlookup -1 ADDRESS, the last system of the list, in a
//                fresh process; peak_rss_MiB of it
//
// Standard output goes to /dev/null.  Before timing, the fixture checks
// that the list has its lines, that the lookups print one line for each
// address, the address asked for, and that the walk prints one line for
// each system of the index.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench_process.h"
#include "nodelist_gen.h"
#include "ratio.h"
#include "work_dir.h"

namespace {

constexpr long kLines = 1'000'000;
constexpr long kAddresses = 100'000;

void fail(const std::string &what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long lines_of(const std::string &text) {
  long count = 0;
  for (const char c : text) count += c == '\n' ? 1 : 0;
  return count;
}

unsigned get16(const std::string &bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// The list, its index, its configuration and the addresses to look up.
struct fixture {
  std::string config;
  std::string addresses;  // the file of them, one a line
  std::string last;       // the address of the index's last record
  std::vector<std::string> env() const { return {"NVCONFIG=" + config}; }

  fixture() {
    const std::string &dir = bench::work_dir();
    const std::string nodelist = dir + "/big.ndl";
    std::FILE *out = std::fopen(nodelist.c_str(), "wb");
    if (!out || !nlgen::generate(out, kLines, nlgen::kind::nodelist, 1) || std::fclose(out) != 0) {
      fail("cannot write " + nodelist);
    }
    if (lines_of(read_all(nodelist)) != kLines) fail(nodelist + " has not the lines claimed");
    config = dir + "/many.conf";
    std::ofstream(config) << "nodelist_directory " << dir << "/\nlog_file " << dir
                          << "/nv-log\nnodelist big.ndl *:*/*\n";
    bench::run({NV_NVINDEX, "-f"}, env());

    // The systems of the index; the addresses drawn from its records.
    const std::string index = read_all(nodelist + ".index");
    std::set<std::tuple<unsigned, unsigned, unsigned, unsigned>> systems;
    std::vector<std::string> texts;
    for (std::size_t at = 16; at + 14 <= index.size(); at += 14) {
      const auto key = std::make_tuple(get16(index, at), get16(index, at + 2),
                                       get16(index, at + 4), get16(index, at + 6));
      systems.insert(key);
      std::string text = std::to_string(std::get<0>(key)) + ":" + std::to_string(std::get<1>(key)) +
                         "/" + std::to_string(std::get<2>(key));
      if (std::get<3>(key) != 0) text.append(".").append(std::to_string(std::get<3>(key)));
      texts.push_back(text);
    }
    if (texts.size() < 900'000) fail("the index holds too few systems");
    last = texts.back();
    nlgen::random pick(37);
    std::string wanted;
    for (long i = 0; i < kAddresses; ++i) {
      wanted += texts[pick.below(static_cast<unsigned>(texts.size()))] + "\n";
    }
    addresses = dir + "/addresses";
    std::ofstream(addresses) << wanted;

    // What the timed runs give: a line for each address asked for, each
    // its address; a line for each system in the walk.
    const std::string looked = dir + "/looked-up";
    bench::run({NV_NVLOOKUP, "-1", "-"}, env(), addresses, looked);
    const std::string given = read_all(looked);
    std::size_t from = 0, asked = 0;
    for (long i = 0; i < kAddresses; ++i) {
      const std::size_t end = wanted.find('\n', asked);
      const std::size_t tab = given.find('\t', from);
      if (tab == std::string::npos || given.compare(from, tab - from, wanted, asked, end - asked) != 0) {
        fail("the lookups did not print the system asked for: " + wanted.substr(asked, end - asked));
      }
      asked = end + 1;
      from = given.find('\n', tab) + 1;
    }
    if (from != given.size()) fail("the lookups printed more lines than addresses");
    const std::string walked = dir + "/walked";
    bench::run({NV_NVLOOKUP, "-1", "*:*/*"}, env(), "", walked);
    if (lines_of(read_all(walked)) != static_cast<long>(systems.size())) {
      fail("the walk did not print every system of the index");
    }
    std::remove(looked.c_str());
    std::remove(walked.c_str());
  }
};

const fixture &the_fixture() {
  static const fixture f;
  return f;
}

double run_lookups(const fixture &f) { return bench::run({NV_NVLOOKUP, "-1", "-"}, f.env(), f.addresses); }
double run_walk(const fixture &f) { return bench::run({NV_NVLOOKUP, "-1", "*:*/*"}, f.env()); }

// The peak resident set of one run of `args`, in MiB, as rss_probe
// measures it.
double peak_rss_mib(const fixture &f, std::vector<std::string> args, const std::string &input = "") {
  const std::string out = bench::work_dir() + "/rss";
  args.insert(args.begin(), {NV_RSS_PROBE, out});
  bench::run(args, f.env(), input);
  long kib = 0;
  std::ifstream(out) >> kib;
  if (kib <= 0) fail("no figure from rss_probe");
  return static_cast<double>(kib) / 1024;
}

void BM_Lookups(benchmark::State &state) {
  const fixture &f = the_fixture();
  run_lookups(f);
  for (auto _ : state) state.SetIterationTime(run_lookups(f));
  state.SetItemsProcessed(state.iterations() * kAddresses);
}

void BM_Walk(benchmark::State &state) {
  const fixture &f = the_fixture();
  run_walk(f);
  for (auto _ : state) state.SetIterationTime(run_walk(f));
}

void BM_LookupRatio(benchmark::State &state) {
  const fixture &f = the_fixture();
  run_lookups(f);
  run_walk(f);
  bench::time_timed_in_turns(
      state, [&] { return run_lookups(f); }, [&] { return run_walk(f); }, "lookups_ms", "walk_ms",
      1e3);
  state.counters["peak_rss_MiB"] = peak_rss_mib(f, {NV_NVLOOKUP, "-1", "-"}, f.addresses);
}

void BM_OneLookup(benchmark::State &state) {
  const fixture &f = the_fixture();
  const std::vector<std::string> args{NV_NVLOOKUP, "-1", f.last};
  bench::run(args, f.env());
  for (auto _ : state) state.SetIterationTime(bench::run(args, f.env()));
  state.counters["peak_rss_MiB"] = peak_rss_mib(f, args);
}

}  // namespace

BENCHMARK(BM_LookupRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Lookups)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLookup)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
