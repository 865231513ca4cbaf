// The latency counters the round-trip benchmarks report: the median and the 99th percentile of
// their samples, in microseconds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline void BENCH_REPORT_LATENCY(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
