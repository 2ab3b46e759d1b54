// Whole-process timings of `nvindex -f` on generated nodelists of 10^4 to
// 10^6 lines, beside the fgets baseline (read every line with fgets(),
// write one 14-byte record per line, sync the index) and `wc -l` as the
// floor.
//
// BM_FloorRatio and BM_FloorRatioLf run nvindex and compile_floor (read the
// list in large blocks, count its line feeds, write 14 bytes a line, sync
// and rename the index) in turns on 10^6 lines, CRLF and LF; ratio =
// nvindex / floor, at most 1.3 the target.
//
// BM_Ratio runs nvindex and the baseline in turns, in alternating order, in
// the same iterations, so that both see the same machine; its counters are
// the mean time of each and their ratio (nvindex / baseline; at most 0.6 is
// the target).  peak_rss_MiB is the peak resident set of one nvindex run.
// The other benchmarks time each program alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "bench_process.h"
#include "nodelist_gen.h"
#include "ratio.h"
#include "work_dir.h"

namespace {

using bench::run;

// The generated nodelist of `lines` lines and a configuration that names
// it, made once per size and line end.
struct fixture {
  std::string nodelist;
  std::string config;
};

double run_nvindex(const fixture &f);

// Makes sure that a run measures the list it claims: the file holds
// `lines` lines, nvindex gives one index record to every line that is no
// comment, and its log refuses none of them.  Exits otherwise.
void check_fixture(const fixture &f, long lines) {
  std::FILE *in = std::fopen(f.nodelist.c_str(), "rb");
  long total = 0, systems = 0;
  bool line_start = true;
  for (int c; in && (c = std::getc(in)) != EOF;) {
    if (line_start && c != ';' && c != 0x1A) ++systems;
    line_start = c == '\n';
    if (line_start) ++total;
  }
  if (in) std::fclose(in);
  const std::string log = bench::work_dir() + "/nv-log";
  std::remove(log.c_str());
  run_nvindex(f);
  long refused = 0;
  if (std::FILE *lines_of_log = std::fopen(log.c_str(), "r")) {
    char text[1024];
    while (std::fgets(text, sizeof text, lines_of_log))
      if (std::strstr(text, "incorrect nodelist line ")) ++refused;
    std::fclose(lines_of_log);
  }
  std::error_code error;
  const auto size = static_cast<long>(std::filesystem::file_size(f.nodelist + ".index", error));
  if (error || total != lines || refused != 0 || size != 16 + 14 * systems) {
    std::fprintf(stderr, "%s: %ld lines (expected %ld), index of %ld bytes for %ld systems, %ld refused\n",
                 f.nodelist.c_str(), total, lines, error ? -1L : size, systems, refused);
    std::exit(1);
  }
}

const fixture &fixture_for(long lines, nlgen::line_ends ends = nlgen::line_ends::crlf) {
  static std::map<std::pair<long, nlgen::line_ends>, fixture> made;
  const auto key = std::make_pair(lines, ends);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  const std::string name =
      "nodelist." + std::to_string(lines) + (ends == nlgen::line_ends::lf ? ".lf" : "");
  fixture f{bench::work_dir() + "/" + name, bench::work_dir() + "/nvindex." + name + ".conf"};
  std::FILE *out = std::fopen(f.nodelist.c_str(), "wb");
  if (!out || !nlgen::generate(out, lines, nlgen::kind::nodelist, 1, ends) || std::fclose(out) != 0) {
    std::perror(f.nodelist.c_str());
    std::exit(1);
  }
  bench::write_config(f.config, bench::work_dir(), name);
  check_fixture(f, lines);
  return made.emplace(key, f).first->second;
}

double run_nvindex(const fixture &f) { return run({NV_NVINDEX, "-f"}, {"NVCONFIG=" + f.config}); }

double run_baseline(const fixture &f) {
  return run({NV_BASELINE, f.nodelist, f.nodelist + ".baseline-index"});
}

double run_wc(const fixture &f) { return run({"wc", "-l", f.nodelist}); }

double run_floor(const fixture &f) { return run({NV_FLOOR, f.nodelist, f.nodelist + ".floor-index"}); }

// Makes sure that the floor does what it claims on the list of `lines`
// lines: a header and one record for each line.  Exits otherwise.
void check_floor(const fixture &f, long lines) {
  std::remove((f.nodelist + ".floor-index").c_str());
  run_floor(f);
  std::error_code error;
  const auto size = static_cast<long>(std::filesystem::file_size(f.nodelist + ".floor-index", error));
  if (error || size != 16 + 14 * lines) {
    std::fprintf(stderr, "%s: the floor wrote %ld bytes for %ld lines\n", f.nodelist.c_str(),
                 error ? -1L : size, lines);
    std::exit(1);
  }
}

// The peak resident set of one `nvindex -f` run, in KiB, as rss_probe
// measures it.
double nvindex_peak_rss_kib(const fixture &f) {
  return bench::peak_rss_kib(NV_RSS_PROBE, f.config + ".rss", {NV_NVINDEX, "-f"}, {"NVCONFIG=" + f.config});
}

void set_size_counters(benchmark::State &state, long lines, const fixture &f) {
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<long>(std::filesystem::file_size(f.nodelist)));
}

void BM_Nvindex(benchmark::State &state) {
  const fixture &f = fixture_for(state.range(0));
  run_nvindex(f);  // warms the page cache
  for (auto _ : state) state.SetIterationTime(run_nvindex(f));
  state.counters["peak_rss_MiB"] = nvindex_peak_rss_kib(f) / 1024;
  set_size_counters(state, state.range(0), f);
}

void BM_Fgets(benchmark::State &state) {
  const fixture &f = fixture_for(state.range(0));
  run_baseline(f);
  for (auto _ : state) state.SetIterationTime(run_baseline(f));
  set_size_counters(state, state.range(0), f);
}

void BM_Wc(benchmark::State &state) {
  const fixture &f = fixture_for(state.range(0));
  run_wc(f);
  for (auto _ : state) state.SetIterationTime(run_wc(f));
  set_size_counters(state, state.range(0), f);
}

void ratio(benchmark::State &state, nlgen::line_ends ends) {
  const fixture &f = fixture_for(state.range(0), ends);
  run_nvindex(f);
  run_baseline(f);
  double nvindex = 0, baseline = 0, wc = 0;
  bool nvindex_first = true;
  for (auto _ : state) {
    double nv = 0;
    if (nvindex_first) {
      nv = run_nvindex(f);
      baseline += run_baseline(f);
    } else {
      baseline += run_baseline(f);
      nv = run_nvindex(f);
    }
    nvindex_first = !nvindex_first;
    nvindex += nv;
    wc += run_wc(f);
    state.SetIterationTime(nv);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["nvindex_ms"] = 1e3 * nvindex / n;
  state.counters["fgets_ms"] = 1e3 * baseline / n;
  state.counters["wc_ms"] = 1e3 * wc / n;
  state.counters["ratio"] = nvindex / baseline;
  state.counters["peak_rss_MiB"] = nvindex_peak_rss_kib(f) / 1024;
  set_size_counters(state, state.range(0), f);
}

// nvindex against the floor of its work (compile_floor) on the same list, in
// turns.
void floor_ratio(benchmark::State &state, nlgen::line_ends ends) {
  const fixture &f = fixture_for(state.range(0), ends);
  check_floor(f, state.range(0));
  run_nvindex(f);
  bench::time_timed_in_turns(
      state, [&] { return run_nvindex(f); }, [&] { return run_floor(f); }, "nvindex_ms", "floor_ms",
      1e3);
  set_size_counters(state, state.range(0), f);
}

void BM_FloorRatio(benchmark::State &state) { floor_ratio(state, nlgen::line_ends::crlf); }
void BM_FloorRatioLf(benchmark::State &state) { floor_ratio(state, nlgen::line_ends::lf); }

void BM_Ratio(benchmark::State &state) { ratio(state, nlgen::line_ends::crlf); }

// The same list stored with LF line ends: the CRC puts a CR before every
// line feed, one line at a time.
void BM_RatioLf(benchmark::State &state) { ratio(state, nlgen::line_ends::lf); }

constexpr long kSizes[] = {10'000, 100'000, 1'000'000};

void sizes(benchmark::internal::Benchmark *b) {
  for (const long lines : kSizes) b->Arg(lines);
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_FloorRatio)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FloorRatioLf)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Ratio)->Apply(sizes)->MinTime(2.0);
BENCHMARK(BM_RatioLf)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Nvindex)->Apply(sizes);
BENCHMARK(BM_Fgets)->Apply(sizes);
BENCHMARK(BM_Wc)->Apply(sizes);

BENCHMARK_MAIN();
