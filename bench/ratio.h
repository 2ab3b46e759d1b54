// Timing two operations against each other in one benchmark.
#ifndef NORVEL_BENCH_RATIO_H
#define NORVEL_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace bench {

// Seconds that `work` takes.
template <typename F>
double seconds_of(F work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `measured` and `baseline` in turns, in alternating order, in the
// same iterations, so that both see the same machine; each returns the
// seconds it took (a child process times itself).  The iteration time (for
// UseManualTime()) is the measured one's.  The counters are the mean time
// of each, in seconds times `scale` (1e3 for milliseconds, 1e6 for
// microseconds), under the given names, and "ratio", measured / baseline.
template <typename A, typename B>
void time_timed_in_turns(benchmark::State &state, A measured, B baseline,
                         const std::string &measured_name, const std::string &baseline_name,
                         double scale) {
  double measured_total = 0;
  double baseline_total = 0;
  bool measured_first = true;
  for (auto _ : state) {
    double this_time = 0;
    if (measured_first) {
      this_time = measured();
      baseline_total += baseline();
    } else {
      baseline_total += baseline();
      this_time = measured();
    }
    measured_first = !measured_first;
    measured_total += this_time;
    state.SetIterationTime(this_time);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[measured_name] = scale * measured_total / n;
  state.counters[baseline_name] = scale * baseline_total / n;
  state.counters["ratio"] = measured_total / baseline_total;
}

// As time_timed_in_turns(), for work in this process, timed by the clock.
template <typename A, typename B>
void time_in_turns(benchmark::State &state, A measured, B baseline, const std::string &measured_name,
                   const std::string &baseline_name, double scale) {
  time_timed_in_turns(
      state, [&] { return seconds_of(measured); }, [&] { return seconds_of(baseline); },
      measured_name, baseline_name, scale);
}

}  // namespace bench

#endif  // NORVEL_BENCH_RATIO_H
