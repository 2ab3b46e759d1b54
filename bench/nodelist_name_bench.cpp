// The cost of a directory full of names for a wildcard nodelist name: what
// one run of nvlookup with many addresses pays for its lookups through
// "NODELIST.*" in a directory that also holds 20,000 other names that the
// pattern matches (NODELIST.X10000 and on), against the same lookups in a
// directory that holds only the list.
//
//   Ratio   1,000 lookups in the crowded directory and 1,000 in the clean
//           one, in turns, in alternating order, in the same iterations,
//           each as a fresh run does them (the process's kept reads of
//           directories dropped first); its counters are the mean time of
//           each and their ratio (crowded / clean; at most 1.5 is the
//           target: the directory is read once for the run, and of its
//           names only those that count are examined).
//
// The fixture checks that the crowded directory holds the names it claims
// and that every lookup finds its system.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "norvel/conf_get.h"
#include "norvel/conf_proc.h"
#include "norvel/nodelist.h"
#include "norvel/nodelist_name_testing.h"
#include "ratio.h"
#include "work_dir.h"

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

namespace {

constexpr int kOtherNames = 20000;
constexpr int kLookups = 1000;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "nodelist_name_bench: %s\n", what);
  std::exit(1);
}

// Writes the weekly list `dir`/NODELIST.003 of zone `zone` with its index.
void write_list(const std::string &dir, int zone) {
  const std::string lines[] = {"Zone," + std::to_string(zone) + ",Zone,x,y,z,9600,CM\r\n",
                               "Host,5020,Net,x,y,z,9600,CM\r\n",
                               ",1,Station,City,Sysop,7-495-000-0001,9600,CM\r\n"};
  std::FILE *list = std::fopen((dir + "/NODELIST.003").c_str(), "w");
  if (!list) fail("cannot write the nodelist");
  long offset = 0;
  for (const std::string &line : lines) offset += std::fprintf(list, "%s", line.c_str());
  if (std::fclose(list) != 0) fail("cannot write the nodelist");
  const long last = offset - static_cast<long>(lines[2].size());
  nodelist_handle *handle = nodelist_open((dir + "/").c_str(), "NODELIST.003", 1);
  const index_record record{zone, 5020, 1, 0, 0, last};
  if (!handle || nodelist_createheader(handle) != 0 || nodelist_putindex(handle, &record) != 0 ||
      nodelist_close(handle) != 0) {
    fail("cannot write the index");
  }
}

// The number of names in `dir`.
int names_in(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d) fail("cannot read a directory");
  int count = 0;
  while (const dirent *entry = readdir(d)) count += entry->d_name[0] != '.';
  closedir(d);
  return count;
}

// The crowded directory (zone 2) and the clean one (zone 3), both settled
// (modified a minute ago), and a configuration that names both lists.
class fixture {
 public:
  fixture() {
    const std::string crowded = bench::work_dir() + "/crowded", clean = bench::work_dir() + "/clean";
    if (mkdir(crowded.c_str(), 0755) != 0 || mkdir(clean.c_str(), 0755) != 0) fail("mkdir");
    write_list(crowded, 2);
    write_list(clean, 3);
    for (int i = 0; i < kOtherNames; ++i) {
      const std::string name = crowded + "/NODELIST.X" + std::to_string(10000 + i);
      const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) fail("cannot create a name");
      close(fd);
    }
    if (names_in(crowded) != kOtherNames + 2 || names_in(clean) != 2) fail("the directories");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
    if (utimensat(AT_FDCWD, crowded.c_str(), times, 0) != 0 ||
        utimensat(AT_FDCWD, clean.c_str(), times, 0) != 0) {
      fail("utimensat");
    }
    if (conf_proc("nodelist_directory", nullptr, bench::work_dir().c_str()) != 0 ||
        conf_proc("nodelist", nullptr, "crowded/NODELIST.* 2:*/*") != 0 ||
        conf_proc("nodelist", nullptr, "clean/NODELIST.* 3:*/*") != 0) {
      fail("the configuration");
    }
  }
  ~fixture() { conf_deinit(); }
};

// A run's lookups of the system in `zone`.
void run_lookups(int zone) {
  nodelist_forgetscans();
  ftn_addr address{};
  address.zone = zone;
  address.net = 5020;
  address.node = 1;
  for (int i = 0; i < kLookups; ++i) {
    node_record node;
    if (nodelist_lookup(&node, address) != 0 || !node.listed) fail("a lookup failed");
    benchmark::DoNotOptimize(node);
  }
}

void Ratio(benchmark::State &state) {
  static const fixture f;
  bench::time_in_turns(
      state, [] { run_lookups(2); }, [] { run_lookups(3); }, "crowded_ms", "clean_ms", 1e3);
}

BENCHMARK(Ratio)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
