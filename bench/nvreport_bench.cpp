// Whole-process timings of nvreport on generated nodelists: the statistics
// of a list of 10^4 to 10^6 lines against `nvindex -f` on the same list,
// and the changes between two weeks' lists against the statistics of both.
//
// The second week is the first with one ordinary node in a hundred
// removed, one in a hundred given another flag, and one in a hundred
// followed by a new point, as a real week's change is about as large.
//
// BM_StatsRatio runs `nvreport -n LIST` and `nvindex -f` in turns, in
// alternating order, in the same iterations; ratio is nvreport's mean time
// over nvindex's (the target: at most 1.5).  BM_ChangesRatio runs
// `nvreport -c OLD NEW` against `nvreport -n OLD` and `nvreport -n NEW`
// one after the other (the target: at most 2).  peak_rss_MiB is the peak
// resident set of one run, measured by rss_probe: it stays flat as the list
// grows for the statistics, and within 64 MiB for the changes.  Before
// timing, each benchmark checks that nvreport sees the systems that nvindex
// indexes, and the changes that were made.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bench_process.h"
#include "nodelist_gen.h"
#include "ratio.h"
#include "work_dir.h"

namespace {

using bench::run;
using bench::work_dir;

struct fixture {
  std::string old_list;  // the first week, as generated
  std::string new_list;  // the second week
  std::string config;    // names the first week for nvindex
  long systems = 0;      // of the first week, by its index
  long removed = 0, changed = 0, added = 0;  // made in the second week
};

std::string read_all(const std::string &path) {
  std::string text;
  std::FILE *in = std::fopen(path.c_str(), "rb");
  char block[1 << 16];
  for (std::size_t n; in && (n = std::fread(block, 1, sizeof block, in)) > 0;) text.append(block, n);
  if (in) std::fclose(in);
  return text;
}

// What `nvreport ARGS` writes.
std::string report_of(const std::string &args) {
  const std::string out = work_dir() + "/report.out";
  const std::string command = NV_NVREPORT " " + args + " >" + out;
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "%s failed\n", command.c_str());
    std::exit(1);
  }
  return read_all(out);
}

// The second week: the first with one ordinary node in a hundred removed,
// one changed and one followed by a new point.
void write_next_week(const fixture &f, fixture *made) {
  const std::string text = read_all(f.old_list);
  std::string out;
  out.reserve(text.size() + text.size() / 50);
  nlgen::random rnd(8);
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end + 1);
    rest.remove_prefix(line.size());
    if (!line.starts_with(',')) {
      out += line;
      continue;
    }
    const unsigned roll = rnd.below(100);
    if (roll == 0) {
      ++made->removed;
    } else if (roll == 1) {
      out += line.substr(0, line.size() - 2);
      out += ",XX\r\n";
      ++made->changed;
    } else if (roll == 2) {
      out += line;
      out += "Point,1,New_Point,Somewhere,New_Sysop,-Unpublished-,9600,CM\r\n";
      ++made->added;
    } else {
      out += line;
    }
  }
  std::FILE *file = std::fopen(f.new_list.c_str(), "wb");
  if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::perror(f.new_list.c_str());
    std::exit(1);
  }
}

double run_nvindex(const fixture &f) { return run({NV_NVINDEX, "-f"}, {"NVCONFIG=" + f.config}); }
double run_stats(const std::string &list) { return run({NV_NVREPORT, "-n", list}); }
double run_changes(const fixture &f) { return run({NV_NVREPORT, "-c", f.old_list, f.new_list}); }

// Makes sure that the runs measure what they claim: nvreport counts the
// systems that nvindex indexes, and finds the changes that were made.
void check_fixture(const fixture &f) {
  run_nvindex(f);
  const auto index_size = static_cast<long>(std::filesystem::file_size(f.old_list + ".index"));
  const auto stats = nlohmann::json::parse(report_of("-j -n " + f.old_list));
  if (stats["systems"] != (index_size - 16) / 14 || stats["systems"] != f.systems) {
    std::fprintf(stderr, "%s: nvreport counts %s systems, the index holds %ld\n", f.old_list.c_str(),
                 stats["systems"].dump().c_str(), (index_size - 16) / 14);
    std::exit(1);
  }
  const auto changes = nlohmann::json::parse(report_of("-j -c " + f.old_list + " " + f.new_list));
  std::map<std::string, long> found;
  for (const auto &change : changes) ++found[change["change"].get<std::string>()];
  if (found["added"] != f.added || found["removed"] != f.removed || found["changed"] != f.changed) {
    std::fprintf(stderr, "%s: nvreport finds %ld added, %ld removed, %ld changed; made %ld, %ld, %ld\n",
                 f.new_list.c_str(), found["added"], found["removed"], found["changed"], f.added, f.removed,
                 f.changed);
    std::exit(1);
  }
}

const fixture &fixture_for(long lines) {
  static std::map<long, fixture> made;
  if (const auto found = made.find(lines); found != made.end()) return found->second;
  const std::string name = "nodelist." + std::to_string(lines);
  fixture f{work_dir() + "/" + name, work_dir() + "/next." + std::to_string(lines),
            work_dir() + "/" + name + ".conf"};
  std::FILE *out = std::fopen(f.old_list.c_str(), "wb");
  if (!out || !nlgen::generate(out, lines, nlgen::kind::nodelist, 1) || std::fclose(out) != 0) {
    std::perror(f.old_list.c_str());
    std::exit(1);
  }
  bench::write_config(f.config, work_dir(), name);
  const std::string text = read_all(f.old_list);
  bool line_start = true;
  for (const char c : text) {
    if (line_start && c != ';' && c != 0x1A) ++f.systems;
    line_start = c == '\n';
  }
  write_next_week(f, &f);
  check_fixture(f);
  return made.emplace(lines, f).first->second;
}

// The peak resident set of one nvreport run with `args`, in MiB.
double peak_rss_mib(std::vector<std::string> args) {
  args.insert(args.begin(), NV_NVREPORT);
  return bench::peak_rss_kib(NV_RSS_PROBE, work_dir() + "/rss", args) / 1024;
}

void BM_StatsRatio(benchmark::State &state) {
  const fixture &f = fixture_for(state.range(0));
  run_stats(f.old_list);  // warms the page cache
  bench::time_timed_in_turns(
      state, [&] { return run_stats(f.old_list); }, [&] { return run_nvindex(f); }, "nvreport_ms",
      "nvindex_ms", 1e3);
  state.counters["peak_rss_MiB"] = peak_rss_mib({"-n", f.old_list});
  state.counters["systems"] = static_cast<double>(f.systems);
}

void BM_ChangesRatio(benchmark::State &state) {
  const fixture &f = fixture_for(state.range(0));
  run_changes(f);
  bench::time_timed_in_turns(
      state, [&] { return run_changes(f); }, [&] { return run_stats(f.old_list) + run_stats(f.new_list); },
      "changes_ms", "stats_of_both_ms", 1e3);
  state.counters["peak_rss_MiB"] = peak_rss_mib({"-c", f.old_list, f.new_list});
  state.counters["systems"] = static_cast<double>(f.systems);
  state.counters["changes"] = static_cast<double>(f.added + f.removed + f.changed);
}

void sizes(benchmark::internal::Benchmark *b) {
  for (const long lines : {10'000L, 100'000L, 1'000'000L}) b->Arg(lines);
  b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

}  // namespace

BENCHMARK(BM_StatsRatio)->Apply(sizes);
// A little over 10^6 systems: the memory target is for the changes of as
// many.
BENCHMARK(BM_ChangesRatio)->Arg(10'000)->Arg(100'000)->Arg(1'030'000)->UseManualTime()->Unit(
    benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
