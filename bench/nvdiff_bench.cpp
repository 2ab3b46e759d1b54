// Whole-process timings of nvdiff applying one week's difference file to a
// generated nodelist of 10^4 to 10^6 lines, beside copying the same list
// with `cp` and syncing the copy with `sync FILE`, what the least careful
// way of putting the new list in place costs.
//
// The week's change touches one line in a hundred (each replaced by an
// edited copy) and the first line, as a real week does: FidoNet's day-003
// difference file of 1997 replaced about 1.5 % of the lines.
//
// BM_Ratio runs both in turns, in alternating order, in the same
// iterations; its counters are the mean time of each and their ratio
// (nvdiff / cp + sync; at most 1.5 is the target).  peak_rss_MiB is the peak
// resident set of one nvdiff run.  The other benchmarks time each alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_process.h"
#include "nodelist_gen.h"
#include "ratio.h"
#include "norvel/u_crc.h"
#include "work_dir.h"

namespace {

using bench::run;
using bench::work_dir;

struct fixture {
  std::string list;  // day 1, as generated
  std::string diff;  // day 1 to day 8
  std::string out;   // where nvdiff writes day 8
  std::string copy;  // where cp copies the list
};

// The generated list's lines, without their ends.  The generator seeks
// back to put the CRC into the first line, so it writes to a real file.
std::vector<std::string> generated_lines(long lines) {
  std::FILE *tmp = std::tmpfile();
  if (!tmp || !nlgen::generate(tmp, lines, nlgen::kind::nodelist, 1) || std::fflush(tmp) != 0) {
    std::perror("generating the nodelist");
    std::exit(1);
  }
  std::rewind(tmp);
  std::string text;
  char block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, tmp)) > 0;) text.append(block, n);
  std::fclose(tmp);
  std::vector<std::string> out;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    out.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
  }
  return out;
}

// Ends the run unless the file at `path` holds `lines` lines: the figures
// are only those of the list they claim to be.
void check_lines(const std::string &path, long lines) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  long count = 0;
  char block[1 << 16];
  for (std::size_t n; in && (n = std::fread(block, 1, sizeof block, in)) > 0;)
    count += static_cast<long>(std::count(block, block + n, '\n'));
  if (in) std::fclose(in);
  if (count != lines) {
    std::fprintf(stderr, "%s holds %ld lines, not %ld\n", path.c_str(), count, lines);
    std::exit(1);
  }
}

// The first line of day `day` naming the CRC of `body` (every line but the
// first of `body`).
std::string first_line(int day, const std::vector<std::string> &body) {
  std::uint16_t crc = 0;
  for (std::size_t i = 1; i < body.size(); ++i) crc = crc16_line(crc, body[i].data(), body[i].size());
  char text[96];
  std::snprintf(text, sizeof text, ";A FidoNet Nodelist for Friday, January 3, 2025 -- Day number %03d : %05u",
                day, static_cast<unsigned>(crc));
  return text;
}

void write_text(const std::string &path, const std::string &text) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

const fixture &fixture_for(long lines) {
  static std::map<long, fixture> made;
  auto found = made.find(lines);
  if (found != made.end()) return found->second;
  const std::string base = work_dir() + "/nodelist." + std::to_string(lines);
  fixture f{base + ".001", base + ".d08", base + ".008", base + ".copy"};

  std::vector<std::string> old_list = generated_lines(lines), new_list = old_list;
  for (std::size_t i = 100; i < new_list.size(); i += 100) new_list[i] += ",ENC";
  old_list[0] = first_line(1, old_list);
  new_list[0] = first_line(8, new_list);

  std::string list, diff = old_list[0] + "\r\nA1\r\n" + new_list[0] + "\r\nD1\r\n";
  for (const std::string &l : old_list) (list += l) += "\r\n";
  list += '\x1A';
  std::size_t at = 1;  // the next old line the commands reach
  for (std::size_t i = 100; i < old_list.size(); i += 100) {
    (((diff += 'C') += std::to_string(i - at)) += "\r\nD1\r\nA1\r\n") += new_list[i];
    diff += "\r\n";
    at = i + 1;
  }
  if (at < old_list.size()) ((diff += 'C') += std::to_string(old_list.size() - at)) += "\r\n";
  write_text(f.list, list);
  write_text(f.diff, diff);
  check_lines(f.list, lines);
  return made.emplace(lines, f).first->second;
}

// Each week's list is a new file: the one of the run before is removed
// first, outside the time taken.
double run_nvdiff(const fixture &f) {
  std::remove(f.out.c_str());
  return run({NV_NVDIFF, "-o", f.out, f.list, f.diff});
}

double run_cp_sync(const fixture &f) {
  std::remove(f.copy.c_str());
  return run({"cp", f.list, f.copy}) + run({"sync", f.copy});
}

// The peak resident set of one nvdiff run, in KiB, as rss_probe measures it.
double nvdiff_peak_rss_kib(const fixture &f) {
  return bench::peak_rss_kib(NV_RSS_PROBE, f.out + ".rss", {NV_NVDIFF, "-o", f.out, f.list, f.diff});
}

void BM_Nvdiff(benchmark::State &state) {
  const fixture &f = fixture_for(state.range(0));
  run_nvdiff(f);  // warms the page cache
  check_lines(f.out, state.range(0));
  for (auto _ : state) state.SetIterationTime(run_nvdiff(f));
  state.counters["peak_rss_MiB"] = nvdiff_peak_rss_kib(f) / 1024;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CpSync(benchmark::State &state) {
  const fixture &f = fixture_for(state.range(0));
  run_cp_sync(f);
  for (auto _ : state) state.SetIterationTime(run_cp_sync(f));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Ratio(benchmark::State &state) {
  const fixture &f = fixture_for(state.range(0));
  run_nvdiff(f);
  check_lines(f.out, state.range(0));
  run_cp_sync(f);
  bench::time_timed_in_turns(
      state, [&] { return run_nvdiff(f); }, [&] { return run_cp_sync(f); }, "nvdiff_ms",
      "cp_sync_ms", 1e3);
  state.counters["peak_rss_MiB"] = nvdiff_peak_rss_kib(f) / 1024;
}

void sizes(benchmark::internal::Benchmark *b) {
  for (const long lines : {10'000L, 100'000L, 1'000'000L}) b->Arg(lines);
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Ratio)->Apply(sizes)->MinTime(2.0);
BENCHMARK(BM_Nvdiff)->Apply(sizes);
BENCHMARK(BM_CpSync)->Apply(sizes);

BENCHMARK_MAIN();
