// The cost of the walks nvlookup makes on a generated nodelist of 10^6
// lines (nlgen's layout: six zones, regions, hosts, hubs and nodes), indexed
// by nvindex and configured as "*:*/*":
//
//   ParsePass      one pass over every line of the nodelist: fgets() and
//                  nodelist_parsestr() into a node record (zone 0, so that
//                  every line parses without an address to compare)
//   Search         nodelist_search() of every listed system for the
//                  pattern "*petrov*" (one system in twelve matches)
//   SearchNone     the same for a pattern that matches nothing
//   SearchRatio    Search and ParsePass in turns, in alternating order, in
//                  the same iterations; ratio = search / parse pass (at most
//                  2 is the target)
//   NetMask        nodelist_walk() of the mask of one net in the middle of
//                  the list ("Z:N/*")
//   LookupLast     nodelist_lookup() of the last system of the list, whose
//                  index record ends the scan, as a mask's always does
//   LookupMiddle   nodelist_lookup() of the system in the middle
//   MaskRatio      NetMask and LookupLast in turns; ratio = mask / lookup
//                  (at most 2 is the target)
//
// Nothing is written: the visitors count the systems.  The fixture is made
// once in a temporary directory and stays in the page cache, so every
// figure is the in-memory cost of one operation in one process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "nodelist_gen.h"
#include "norvel/conf_get.h"
#include "norvel/conf_proc.h"
#include "norvel/nodelist.h"
#include "norvel/nodelist_walk.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "ratio.h"

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

namespace {

constexpr long kLines = 1000000;
constexpr char kPattern[] = "*petrov*";

void fail(const char *what) {
  std::perror(what);
  std::exit(1);
}

// The generated nodelist with its index, configured; the addresses of the
// systems in the middle and at the end of its index.
class fixture {
 public:
  fixture() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/norvel-walk-XXXXXX";
    if (!mkdtemp(templ.data())) fail("mkdtemp");
    dir_ = templ;
    nodelist_ = dir_ + "/big.ndl";
    std::FILE *out = std::fopen(nodelist_.c_str(), "wb");
    if (!out || !nlgen::generate(out, kLines, nlgen::kind::nodelist, 1) || std::fclose(out) != 0) {
      fail(nodelist_.c_str());
    }
    const std::string config = dir_ + "/norvel.conf";
    std::FILE *conf = std::fopen(config.c_str(), "w");
    if (!conf) fail(config.c_str());
    std::fprintf(conf, "nodelist_directory %s/\nlog_file %s/nv-log\nnodelist big.ndl *:*/*\n",
                 dir_.c_str(), dir_.c_str());
    std::fclose(conf);
    const std::string command = "NVCONFIG='" + config + "' '" + NV_NVINDEX + "' -f";
    if (std::system(command.c_str()) != 0) fail(NV_NVINDEX);

    if (conf_proc("nodelist_directory", nullptr, (dir_ + "/").c_str()) != 0 ||
        conf_proc("nodelist", nullptr, "big.ndl *:*/*") != 0) {
      fail("conf_proc");
    }
    const long records =
        static_cast<long>((std::filesystem::file_size(nodelist_ + ".index") - 16) / 14);
    middle_ = record_address(records / 2);
    last_ = record_address(records - 1);
    net_ = middle_;
    net_.node = FTN_WILDCARD;
  }
  ~fixture() {
    conf_deinit();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  fixture(const fixture &) = delete;
  fixture &operator=(const fixture &) = delete;

  const std::string &nodelist() const { return nodelist_; }
  ftn_addr middle() const { return middle_; }
  ftn_addr last() const { return last_; }
  ftn_addr net() const { return net_; }

 private:
  // The address of index record `n`.
  ftn_addr record_address(long n) const {
    std::FILE *index = std::fopen((nodelist_ + ".index").c_str(), "rb");
    unsigned char bytes[14];
    if (!index || std::fseek(index, 16 + 14 * n, SEEK_SET) != 0 ||
        std::fread(bytes, sizeof bytes, 1, index) != 1) {
      fail("index");
    }
    std::fclose(index);
    ftn_addr address{};
    address.zone = buf_get16(bytes);
    address.net = buf_get16(bytes + 2);
    address.node = buf_get16(bytes + 4);
    address.point = buf_get16(bytes + 6);
    return address;
  }

  std::string dir_;
  std::string nodelist_;
  ftn_addr middle_{};
  ftn_addr last_{};
  ftn_addr net_{};
};

fixture &shared_fixture() {
  static fixture f;
  return f;
}

ftn_addr everything() {
  ftn_addr mask{};
  mask.zone = mask.net = mask.node = mask.point = FTN_WILDCARD;
  return mask;
}

long parse_pass() {
  std::FILE *in = std::fopen(shared_fixture().nodelist().c_str(), "r");
  if (!in) fail("nodelist");
  char line[NODELIST_LINE_SIZE];
  node_record node;
  long parsed = 0;
  while (std::fgets(line, sizeof line, in)) {
    nodelist_initnode(&node, ftn_addr{});
    if (nodelist_parsestr(&node, line) == 0) ++parsed;
  }
  std::fclose(in);
  benchmark::DoNotOptimize(node);
  return parsed;
}

long search(const char *pattern) {
  return nodelist_search(everything(), pattern, [](const node_record &node, const char *, bool) {
    benchmark::DoNotOptimize(node);
    return true;
  });
}

long walk_net() {
  return nodelist_walk(shared_fixture().net(), [](const node_record &node, const char *, bool) {
    benchmark::DoNotOptimize(node);
    return true;
  });
}

void lookup(ftn_addr address) {
  node_record node;
  if (nodelist_lookup(&node, address) != 0) std::abort();
  benchmark::DoNotOptimize(node);
}

void ParsePass(benchmark::State &state) {
  shared_fixture();
  long parsed = 0;
  for (auto _ : state) parsed = parse_pass();
  state.counters["lines_parsed"] = static_cast<double>(parsed);
}

void Search(benchmark::State &state) {
  shared_fixture();
  long found = 0;
  for (auto _ : state) found = search(kPattern);
  state.counters["found"] = static_cast<double>(found);
}

void SearchNone(benchmark::State &state) {
  shared_fixture();
  for (auto _ : state) {
    if (search("no such name") != 0) std::abort();
  }
}

void SearchRatio(benchmark::State &state) {
  shared_fixture();
  bench::time_in_turns(
      state, [] { search(kPattern); }, [] { parse_pass(); }, "search_ms", "parse_ms", 1e3);
}

void NetMask(benchmark::State &state) {
  shared_fixture();
  long found = 0;
  for (auto _ : state) found = walk_net();
  state.counters["systems"] = static_cast<double>(found);
}

void LookupLast(benchmark::State &state) {
  const ftn_addr last = shared_fixture().last();
  for (auto _ : state) lookup(last);
}

void LookupMiddle(benchmark::State &state) {
  const ftn_addr middle = shared_fixture().middle();
  for (auto _ : state) lookup(middle);
}

void MaskRatio(benchmark::State &state) {
  const ftn_addr last = shared_fixture().last();
  bench::time_in_turns(
      state, [] { walk_net(); }, [&] { lookup(last); }, "mask_us", "lookup_us", 1e6);
}

BENCHMARK(ParsePass)->Unit(benchmark::kMillisecond);
BENCHMARK(Search)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchNone)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(10.0);
BENCHMARK(NetMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupLast)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(MaskRatio)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
