// Log stamp speed: every message-log line writes its time with the picture "ddmmyyyy HH:MM:SS:FF";
// ours beside the C library's strftime plus the frame digits, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "framework/dt.h"
#include "framework/qvt.h"

namespace {

constexpr int kBatch = 256;  // stamps per iteration

// A spread of date-times so that neither side writes the same text every time.
QVT _Stamp(int i) { return QVT{u8(i % 24), u8(i * 7 % 60), u8(i * 13 % 60), u8(i % 25), u32(162000 + i)}; }

u32 _OursBatch() {
  Str255 picture, out;
  QV_PSTR_FROM_C(picture, "ddmmyyyy HH:MM:SS:FF");
  u32 sum = 0;
  for (int i = 0; i < kBatch; ++i) {
    const QVT t = _Stamp(i);
    QVT_TO_FORMAT_STRING(&t, picture, out);
    sum += out[0] + out[out[0]];
  }
  return sum;
}

// Baseline: the same fields from the C library (civil date from a time_t, then strftime).
u32 _PlainBatch() {
  char out[64];
  u32 sum = 0;
  for (int i = 0; i < kBatch; ++i) {
    const QVT t = _Stamp(i);
    const std::time_t when = std::time_t(i64(i32(t.day) - 141427) * 86400 + t.hour * 3600 +
                                         t.minute * 60 + t.second);  // day 141427 = 1 Jan 1970
    std::tm tm{};
    gmtime_r(&when, &tm);
    const size_t n = std::strftime(out, sizeof out, "%d%m%Y %H:%M:%S", &tm);
    const int m = std::snprintf(out + n, sizeof out - n, ":%02u", t.frame);
    sum += u32(n + m) + u8(out[n + m - 1]);
  }
  return sum;
}

double _Ratio() {
  auto time = [](u32 (*batch)()) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 400; ++i) benchmark::DoNotOptimize(batch());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  return time(_OursBatch) / time(_PlainBatch);
}

void BM_QvtLogStamp(benchmark::State& state) {
  _DT_INIT_CONVENTIONS();
  for (auto _ : state) benchmark::DoNotOptimize(_OursBatch());
  state.SetItemsProcessed(i64(state.iterations()) * kBatch);
  state.counters["x_plain"] = _Ratio();
}
BENCHMARK(BM_QvtLogStamp);

void BM_StrftimeLogStamp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(_PlainBatch());
  state.SetItemsProcessed(i64(state.iterations()) * kBatch);
}
BENCHMARK(BM_StrftimeLogStamp);

}  // namespace
