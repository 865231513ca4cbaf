// Time code speed: drop-frame frames to time code and back, against a plain hand loop in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "framework/smpte.h"

namespace {

constexpr u32 kDay = 2589408;   // drop-frame frames per day
constexpr u32 kStride = 7919;   // walks the day in an order the branch predictor cannot learn
constexpr u32 kBatch = 1024;    // conversions per iteration

// Baseline: the drop-frame arithmetic written out inline, with no format lookup and 32-bit maths.
inline u32 _PlainFramesToTime(u32 n) {
  const u32 d = n / 17982, r = n % 17982;
  u32 c = n + 18 * d + (r > 1 ? 2 * ((r - 2) / 1798) : 0);
  const u32 s = c / 30;
  return (s / 3600 % 24) | ((s / 60 % 60) << 8) | ((s % 60) << 16) | ((c % 30) << 24);
}

inline u32 _PlainTimeToFrames(u32 t) {
  const u32 h = t & 0xFF, m = (t >> 8) & 0xFF, s = (t >> 16) & 0xFF, f = t >> 24;
  return 108000 * h + 1800 * m + 30 * s + f - 2 * (54 * h + m - m / 10);
}

u32 _OursBatch(u32& n) {
  u32 sum = 0;
  for (u32 i = 0; i < kBatch; ++i) {
    sum += SMPTE_TIME2FRAMES(SMPTE_FRAMES2TIME(n));
    n = (n + kStride) % kDay;
  }
  return sum;
}

u32 _PlainBatch(u32& n) {
  u32 sum = 0;
  for (u32 i = 0; i < kBatch; ++i) {
    sum += _PlainTimeToFrames(_PlainFramesToTime(n));
    n = (n + kStride) % kDay;
  }
  return sum;
}

// Our time over the baseline's, sampled back to back so machine noise hits both alike.
double _Ratio() {
  auto time = [](u32 (*batch)(u32&)) {
    u32 n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) benchmark::DoNotOptimize(batch(n));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  return time(_OursBatch) / time(_PlainBatch);
}

void BM_SmpteDropRoundTrip(benchmark::State& state) {
  SMPTE_SET_FORMAT(kSMPTE_30_DROP);
  u32 n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(_OursBatch(n));
  state.SetItemsProcessed(i64(state.iterations()) * kBatch);
  state.counters["x_plain"] = _Ratio();
}
BENCHMARK(BM_SmpteDropRoundTrip);

void BM_PlainDropRoundTrip(benchmark::State& state) {
  u32 n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(_PlainBatch(n));
  state.SetItemsProcessed(i64(state.iterations()) * kBatch);
}
BENCHMARK(BM_PlainDropRoundTrip);

}  // namespace
