// Whole-process timings of nvlookup's output forms over every system of a
// nodelist of 10^6 lines (six zones of nets of 200 nodes), its flags drawn
// from the forms of the FidoNet list of 2024, where four systems in five
// are reached over the internet:
//
//   OneLine        nvlookup -1 '*:*/*.*', the tab form
//   Internet       nvlookup -i '*:*/*.*', one line per internet endpoint
//   Json           nvlookup -j '*:*/*.*', JSON Lines
//   InternetRatio  Internet and OneLine in turns, in alternating order, in
//                  the same iterations; ratio = -i / -1 (at most 1.2 is the
//                  target)
//   JsonRatio      Json and OneLine likewise; ratio = -j / -1 (at most 1.5
//                  is the target)
//
//   Zone           nvzone, the DNS zone of the same list
//   ZoneRatio      Zone and Internet in turns; ratio = nvzone / -i (at most
//                  1.5 is the target)
//
// Standard output goes to /dev/null.  Before timing, the fixture checks
// that -1 lists every system, -i the endpoints the list holds, and the
// zone an SRV record for each of them.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench_process.h"
#include "ratio.h"
#include "work_dir.h"

namespace {

constexpr long kZones = 6;
constexpr long kNetsPerZone = 829;
constexpr long kNodesPerNet = 200;
// Every line: a Zone line per zone, a Host line and the nodes per net.
constexpr long kLines = kZones * (1 + kNetsPerZone * (1 + kNodesPerNet));
static_assert(kLines > 999000 && kLines < 1001000);

// Flags as the systems of the 2024 list write them, with the endpoints
// each gives; one in five gives none.
struct flag_form {
  std::string_view flags;
  int endpoints;
};
constexpr std::array<flag_form, 10> kFlags = {{
    {"CM,INA:bbs.example.net,IBN", 1},
    {"CM,XA,INA:fido.example.org,IBN,ITN", 2},
    {"MO,IBN:node.example.com", 1},
    {"CM,INA:192.0.2.17,IBN,IFC,IFT", 3},
    {"CM,IBN:binkp.example.net:24555,ITN:binkp.example.net:2323", 2},
    {"XA,V34,V42B,CM", 0},
    {"CM,INA:host.example.ca,IBN:24556,IVM", 2},
    {"CM,IBN:[2001:db8::7]", 1},
    {"MO,XA,V34,IBN", 0},
    {"CM,XW,INA:retro.example.us,IBN,ITN:24", 2},
}};

void fail(const char *what) {
  std::perror(what);
  std::exit(1);
}

constexpr char kZoneArgs[] = "-d fidonet.example --ns ns.example.org";

struct fixture {
  std::string config;
  long endpoints = 0;
};

// Counts the lines that `command` writes.
long output_lines(const std::string &command) {
  std::FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) fail("popen");
  long lines = 0;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    for (std::size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
  }
  if (pclose(pipe) != 0) fail(command.c_str());
  return lines;
}

const fixture &shared_fixture() {
  static const fixture made = [] {
    fixture f;
    const std::string dir = bench::work_dir();
    const std::string nodelist = dir + "/world.ndl";
    std::FILE *out = std::fopen(nodelist.c_str(), "wb");
    if (!out) fail(nodelist.c_str());
    std::size_t pick = 0;
    for (long zone = 1; zone <= kZones; ++zone) {
      std::fprintf(out, "Zone,%ld,Zone_%ld,Earth,Coordinator,-Unpublished-,300,CM\r\n", zone,
                   zone);
      for (long net = 1; net <= kNetsPerZone; ++net) {
        std::fprintf(out, "Host,%ld,Net_%ld,City_%ld,Host_Sysop,-Unpublished-,300,CM\r\n",
                     100 + net, net, net);
        for (long node = 1; node <= kNodesPerNet; ++node) {
          const flag_form &form = kFlags[pick++ % kFlags.size()];
          std::fprintf(out, ",%ld,Station_%ld,City_%ld,Ivan_Petrov,7-495-555-%04ld,33600,%.*s\r\n",
                       node, node, net, node, static_cast<int>(form.flags.size()),
                       form.flags.data());
          f.endpoints += form.endpoints;
        }
      }
    }
    if (std::fclose(out) != 0) fail(nodelist.c_str());
    f.config = dir + "/norvel.conf";
    std::FILE *conf = std::fopen(f.config.c_str(), "w");
    if (!conf) fail(f.config.c_str());
    std::fprintf(conf, "nodelist_directory %s/\nlog_file %s/nv-log\nnodelist world.ndl *:*/*\n",
                 dir.c_str(), dir.c_str());
    std::fclose(conf);
    bench::run({NV_NVINDEX, "-f"}, {"NVCONFIG=" + f.config});

    // The runs below read what the fixture claims.
    const std::string prefix = "NVCONFIG='" + f.config + "' '" + NV_NVLOOKUP + "' ";
    if (output_lines(prefix + "-1 '*:*/*.*'") != kLines) {
      std::fprintf(stderr, "-1 does not list the %ld systems\n", kLines);
      std::exit(1);
    }
    if (output_lines(prefix + "-i '*:*/*.*'") != f.endpoints) {
      std::fprintf(stderr, "-i does not list the %ld endpoints\n", f.endpoints);
      std::exit(1);
    }
    const std::string zone = "NVCONFIG='" + f.config + "' '" + NV_NVZONE + "' " + kZoneArgs;
    if (output_lines(zone + " | grep -F \"$(printf '\\tSRV\\t')\"") != f.endpoints) {
      std::fprintf(stderr, "the zone has no SRV record for each of the %ld endpoints\n",
                   f.endpoints);
      std::exit(1);
    }
    return f;
  }();
  return made;
}

double nvzone() {
  return bench::run({NV_NVZONE, "-d", "fidonet.example", "--ns", "ns.example.org"},
                    {"NVCONFIG=" + shared_fixture().config});
}

double nvlookup(const char *form) {
  return bench::run({NV_NVLOOKUP, form, "*:*/*.*"}, {"NVCONFIG=" + shared_fixture().config});
}

void OneLine(benchmark::State &state) {
  for (auto _ : state) state.SetIterationTime(nvlookup("-1"));
  state.counters["systems"] = static_cast<double>(kLines);
}

void Internet(benchmark::State &state) {
  for (auto _ : state) state.SetIterationTime(nvlookup("-i"));
  state.counters["endpoints"] = static_cast<double>(shared_fixture().endpoints);
}

void Json(benchmark::State &state) {
  for (auto _ : state) state.SetIterationTime(nvlookup("-j"));
}

void InternetRatio(benchmark::State &state) {
  shared_fixture();
  bench::time_timed_in_turns(
      state, [] { return nvlookup("-i"); }, [] { return nvlookup("-1"); }, "internet_ms",
      "line_ms", 1e3);
}

void JsonRatio(benchmark::State &state) {
  shared_fixture();
  bench::time_timed_in_turns(
      state, [] { return nvlookup("-j"); }, [] { return nvlookup("-1"); }, "json_ms", "line_ms",
      1e3);
}

void Zone(benchmark::State &state) {
  for (auto _ : state) state.SetIterationTime(nvzone());
  state.counters["endpoints"] = static_cast<double>(shared_fixture().endpoints);
}

void ZoneRatio(benchmark::State &state) {
  shared_fixture();
  bench::time_timed_in_turns(
      state, [] { return nvzone(); }, [] { return nvlookup("-i"); }, "zone_ms", "internet_ms",
      1e3);
}

BENCHMARK(OneLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Internet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Json)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(InternetRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(JsonRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(Zone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ZoneRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
