// The cost of looking up the last system of a nodelist of 10^6 systems,
// against the floor of reading its whole index file once with read().
//
//   ReadWholeIndex    one read() of the whole index file into a buffer
//   FindindexLast     nodelist_findindex() of the last record, index open
//   LookupLast        nodelist_lookup() of the last system: configuration
//                     walk, open and check of the index, scan, line, parse
//   LookupFirst       the same for the first system: the fixed costs
//   Ratio             the lookup of the last system and the read() of the
//                     whole index in turns, in alternating order, in the same
//                     iterations; its counters are the mean time of each and
//                     their ratio (lookup / read; at most 2 is the target)
//
// The fixture is built once in a temporary directory and stays in the page
// cache, so every figure is the in-memory cost of one operation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "norvel/conf_get.h"
#include "norvel/conf_proc.h"
#include "norvel/nodelist.h"
#include "norvel/u_ftn.h"
#include "ratio.h"

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

namespace {

constexpr int kSystems = 1000000;
constexpr int kNodesPerNet = 30000;

ftn_addr system_address(int n) {
  ftn_addr address{};
  address.zone = 2;
  address.net = 1 + n / kNodesPerNet;
  address.node = 1 + n % kNodesPerNet;
  return address;
}

// A nodelist of kSystems ordinary node lines, its index and a configuration
// that names it, in a directory removed at exit.
class fixture {
 public:
  fixture() {
    char templ[] = "/tmp/norvel-bench-XXXXXX";
    if (!mkdtemp(templ)) std::abort();
    dir_ = templ;
    const std::string name = "big.ndl";
    std::FILE *list = std::fopen((dir_ + "/" + name).c_str(), "w");
    if (!list) std::abort();
    std::vector<long> offsets;
    offsets.reserve(kSystems);
    long offset = 0;
    for (int n = 0; n < kSystems; ++n) {
      const ftn_addr a = system_address(n);
      if (a.node == 1) {
        offset += std::fprintf(list, "Host,%d,Net_%d,City,Sysop,-Unpublished-,33600,CM\r\n",
                               a.net, a.net);
      }
      offsets.push_back(offset);
      offset += std::fprintf(list, ",%d,Station_%d,City,Sysop_%d,7-495-000-%04d,33600,V34,TBC\r\n",
                             a.node, n, n, n % 10000);
    }
    if (std::fclose(list) != 0) std::abort();

    nodelist_handle *handle = nodelist_open((dir_ + "/").c_str(), name.c_str(), 1);
    if (!handle || nodelist_createheader(handle) != 0) std::abort();
    for (int n = 0; n < kSystems; ++n) {
      const ftn_addr a = system_address(n);
      const index_record record{a.zone, a.net, a.node, 0, 0, offsets[static_cast<std::size_t>(n)]};
      if (nodelist_putindex(handle, &record) != 0) std::abort();
    }
    if (nodelist_close(handle) != 0) std::abort();

    if (conf_proc("nodelist_directory", nullptr, dir_.c_str()) != 0 ||
        conf_proc("nodelist", nullptr, (name + " 2:*/*").c_str()) != 0) {
      std::abort();
    }
    index_path_ = dir_ + "/" + name + ".index";
  }
  ~fixture() {
    conf_deinit();
    std::remove(index_path_.c_str());
    std::remove((dir_ + "/big.ndl").c_str());
    rmdir(dir_.c_str());
  }

  const std::string &dir() const { return dir_; }
  const std::string &index_path() const { return index_path_; }

 private:
  std::string dir_;
  std::string index_path_;
};

fixture &shared_fixture() {
  static fixture f;
  return f;
}

// The index file open for reading, and a buffer that holds all of it.
class whole_index {
 public:
  whole_index() : fd_(open(shared_fixture().index_path().c_str(), O_RDONLY)) {
    if (fd_ < 0) std::abort();
    size_ = lseek(fd_, 0, SEEK_END);
    buffer_ = std::make_unique<char[]>(static_cast<std::size_t>(size_));
  }
  ~whole_index() { close(fd_); }
  whole_index(const whole_index &) = delete;
  whole_index &operator=(const whole_index &) = delete;

  // One read() of the whole file.
  void read_all() {
    if (lseek(fd_, 0, SEEK_SET) != 0) std::abort();
    if (read(fd_, buffer_.get(), static_cast<std::size_t>(size_)) != size_) std::abort();
    benchmark::DoNotOptimize(buffer_.get());
    benchmark::ClobberMemory();
  }
  off_t size() const { return size_; }

 private:
  int fd_;
  off_t size_ = 0;
  std::unique_ptr<char[]> buffer_;
};

void ReadWholeIndex(benchmark::State &state) {
  whole_index index;
  for (auto _ : state) index.read_all();
  state.SetBytesProcessed(state.iterations() * index.size());
}

void FindindexLast(benchmark::State &state) {
  const std::string directory = shared_fixture().dir() + "/";
  nodelist_handle *handle = nodelist_open(directory.c_str(), "big.ndl", 0);
  if (!handle) std::abort();
  const ftn_addr last = system_address(kSystems - 1);
  for (auto _ : state) {
    index_record record{};
    if (nodelist_findindex(handle, &record, last) != 0) std::abort();
    benchmark::DoNotOptimize(record);
  }
  nodelist_close(handle);
  state.SetBytesProcessed(state.iterations() * (16 + 14LL * kSystems));
}

void lookup_system(int n) {
  node_record node;
  if (nodelist_lookup(&node, system_address(n)) != 0 || node.keyword != 0) std::abort();
  benchmark::DoNotOptimize(node);
}

void LookupLast(benchmark::State &state) {
  shared_fixture();
  for (auto _ : state) lookup_system(kSystems - 1);
}

void LookupFirst(benchmark::State &state) {
  shared_fixture();
  for (auto _ : state) lookup_system(1);
}

void Ratio(benchmark::State &state) {
  whole_index index;
  bench::time_in_turns(
      state, [] { lookup_system(kSystems - 1); }, [&] { index.read_all(); }, "lookup_us",
      "read_us", 1e6);
}

BENCHMARK(ReadWholeIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(FindindexLast)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupLast)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupFirst)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ratio)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
