// nvweb under load: wrk (Debian's wrk), 50 connections with keep-alive,
// asks /api/node/ADDRESS of systems drawn at random from a generated
// nodelist of 10^6 lines, for a bounded time, of nvweb running on two
// processors (the client runs on others where the machine has them):
//
//   ApiNode              requests a second, the 99th percentile of the
//                        latency, and the failed requests (the targets:
//                        at least 20,000 a second, under 10 ms, none)
//   ApiNodeWhileRebuilt  the same while nvindex -f rebuilds the index back
//                        to back; no request may fail
//
// Before timing, the fixture checks that the list has the systems it
// claims and that nvweb answers each of a sample of the drawn addresses
// with that system's object.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "nodelist_gen.h"
#include "work_dir.h"

namespace {

constexpr long kLines = 1000000;
constexpr int kConnections = 50;
constexpr int kSeconds = 10;
constexpr std::size_t kAddresses = 10000;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "nvweb_bench: %s\n", what.c_str());
  std::exit(1);
}

// The output of a shell command.
std::string output_of(const std::string &command) {
  std::FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) fail("cannot run " + command);
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (pclose(pipe) != 0) fail(command + " failed");
  return text;
}

// The processors this process may run on.
std::vector<int> processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// "2,3,4" of the processors from `first` on, or "" when there are none.
std::string cpu_list(const std::vector<int> &cpus, std::size_t first, std::size_t count) {
  std::string list;
  for (std::size_t i = first; i < cpus.size() && i < first + count; ++i) {
    if (!list.empty()) list += ',';
    list += std::to_string(cpus[i]);
  }
  return list;
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    fail("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// One GET on a new connection; the body, or "" when no 200 came.
std::string get(int port, const std::string &target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval bound{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[8192];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  if (answer.compare(0, 12, "HTTP/1.1 200") != 0) return "";
  const std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

struct fixture {
  std::string dir, config, script;
  std::vector<std::string> addresses;
  int port = 0;
  pid_t server = -1;
  std::string client_cpus;

  ~fixture() {
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }
};

fixture &shared_fixture() {
  static fixture f = [] {
    fixture made;
    made.dir = bench::work_dir();
    const std::string list = made.dir + "/nodelist.001";
    std::FILE *out = std::fopen(list.c_str(), "w+b");
    if (!out || !nlgen::generate(out, kLines, nlgen::kind::nodelist, 40) || std::fclose(out) != 0) {
      fail("cannot write " + list);
    }
    made.config = made.dir + "/norvel.conf";
    std::ofstream(made.config) << "nodelist_directory " << made.dir << "/\nlog_file " << made.dir
                               << "/nv-log\nnodelist nodelist.001 *:*/*\n";
    bench::run({NV_NVINDEX, "-f"}, {"NVCONFIG=" + made.config});

    // The systems, as nvlookup lists them: the list must hold its lines'
    // worth, and the drawn addresses are among them.
    std::istringstream systems(output_of("NVCONFIG='" + made.config + "' '" NV_NVLOOKUP "' -1 '*:*/*'"));
    std::vector<std::string> all;
    for (std::string line; std::getline(systems, line);) all.push_back(line.substr(0, line.find('\t')));
    if (all.size() < static_cast<std::size_t>(kLines) * 9 / 10) {
      fail("the list holds " + std::to_string(all.size()) + " systems, not about " +
           std::to_string(kLines));
    }
    nlgen::random pick(7);
    made.script = made.dir + "/paths.lua";
    std::ofstream script(made.script);
    script << "local paths = {\n";
    for (std::size_t i = 0; i < kAddresses; ++i) {
      made.addresses.push_back(all[pick.below(static_cast<unsigned>(all.size()))]);
      script << "  \"/api/node/" << made.addresses.back() << "\",\n";
    }
    script << "}\nlocal n = #paths\nlocal i = 0\n"
              "request = function()\n  i = i % n + 1\n"
              "  return wrk.format(\"GET\", paths[(i * 7919) % n + 1])\nend\n";
    script.close();

    // The server on the first two processors, the client on the others.
    const std::vector<int> cpus = processors();
    const std::string server_cpus = cpu_list(cpus, 0, 2);
    made.client_cpus = cpu_list(cpus, 2, 4);
    made.port = free_port();
    made.server = fork();
    if (made.server == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < cpus.size() && i < 2; ++i) CPU_SET(cpus[i], &set);
      sched_setaffinity(0, sizeof set, &set);
      setenv("NVCONFIG", made.config.c_str(), 1);
      const std::string listen = "127.0.0.1:" + std::to_string(made.port);
      execl(NV_NVWEB, NV_NVWEB, "-l", listen.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    for (int wait = 0; wait < 200 && get(made.port, "/api/node/" + made.addresses[0]).empty(); ++wait) {
      usleep(50000);
    }
    // What the load asks for is what it measures: each address of a sample
    // gives its own system.
    for (std::size_t i = 0; i < made.addresses.size(); i += 97) {
      const std::string body = get(made.port, "/api/node/" + made.addresses[i]);
      if (body.find("{\"address\":\"" + made.addresses[i] + "\"") != 0) {
        fail("nvweb does not answer /api/node/" + made.addresses[i] + " with its system: " + body);
      }
    }
    std::fprintf(stderr, "nvweb on processors %s, wrk on %s\n", server_cpus.c_str(),
                 made.client_cpus.empty() ? "the same" : made.client_cpus.c_str());
    return made;
  }();
  return f;
}

struct load {
  double requests_per_second = 0;
  double p99_ms = 0;
  long failed = 0;
  long requests = 0;
};

// Reads a latency of wrk's ("812.00us", "2.10ms", "1.01s") in ms.
double latency_ms(const std::string &value, const std::string &unit) {
  const double number = std::atof(value.c_str());
  return unit == "us" ? number / 1e3 : unit == "s" ? number * 1e3 : number;
}

// One run of wrk against the server.
load run_wrk() {
  const fixture &f = shared_fixture();
  std::string command = "timeout -s KILL " + std::to_string(kSeconds + 30) + " ";
  if (!f.client_cpus.empty()) command += "taskset -c " + f.client_cpus + " ";
  command += "wrk -t4 -c" + std::to_string(kConnections) + " -d" + std::to_string(kSeconds) +
             "s --timeout 5s --latency -s '" + f.script + "' http://127.0.0.1:" +
             std::to_string(f.port) + "/";
  const std::string text = output_of(command);
  load result;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    result.requests_per_second = std::atof(m[1].str().c_str());
  }
  if (std::regex_search(text, m, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s)\b)"))) {
    result.p99_ms = latency_ms(m[1], m[2]);
  }
  if (std::regex_search(text, m, std::regex(R"((\d+) requests in)"))) {
    result.requests = std::atol(m[1].str().c_str());
  }
  if (std::regex_search(text, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))"))) {
    result.failed += std::atol(m[1].str().c_str());
  }
  if (std::regex_search(text, m,
                        std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))"))) {
    for (int i = 1; i <= 4; ++i) result.failed += std::atol(m[i].str().c_str());
  }
  if (result.requests == 0) fail("wrk gave no figures:\n" + text);
  return result;
}

void report(benchmark::State &state, const load &result) {
  state.counters["requests_per_s"] = result.requests_per_second;
  state.counters["p99_ms"] = result.p99_ms;
  state.counters["failed"] = static_cast<double>(result.failed);
  state.counters["requests"] = static_cast<double>(result.requests);
  state.counters["connections"] = kConnections;
}

void ApiNode(benchmark::State &state) {
  shared_fixture();
  load result;
  for (auto _ : state) {
    result = run_wrk();
    state.SetIterationTime(kSeconds);
  }
  report(state, result);
}

void ApiNodeWhileRebuilt(benchmark::State &state) {
  const fixture &f = shared_fixture();
  load result;
  long rebuilds = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread rebuilder([&] {
      while (!done) {
        bench::run({NV_NVINDEX, "-f"}, {"NVCONFIG=" + f.config});
        ++rebuilds;
      }
    });
    result = run_wrk();
    done = true;
    rebuilder.join();
    state.SetIterationTime(kSeconds);
  }
  report(state, result);
  state.counters["rebuilds"] = static_cast<double>(rebuilds);
}

BENCHMARK(ApiNode)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(ApiNodeWhileRebuilt)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
