// The clock as the framework reads it: the time keeper's GetTimeCode (region, clock read, frame
// arithmetic) beside a bare CRealTime::GetTheCurrentTime, on one thread and on four at once. The
// keeper's counter "x_clock" is its time per call over the bare clock read's, measured back to
// back in the same thread.
#include <benchmark/benchmark.h>

#include <chrono>

#include "clock/time_keeper.h"

namespace {

CTimeKeeper& _Keeper() {
  static CTimeKeeper* keeper = [] {
    auto* k = new CTimeKeeper(CTimeCode::kFormat2997);  // lives for the run; the router outlives it
    CTimeCode tc(0, CTimeCode::kFormat2997);
    tc.SetFrame(0, 10, 0, 0, 0);
    k->SetTimeCode(tc, CRealTimeSpan(0));
    return k;
  }();
  return *keeper;
}

double _Seconds(void (*work)()) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void _ReadKeeper() {
  CRealTimeSpan into;
  benchmark::DoNotOptimize(_Keeper().GetTimeCode(CRealTimeSpan(0), &into, nullptr));
  benchmark::DoNotOptimize(into);
}
void _ReadClock() { benchmark::DoNotOptimize(CRealTime::GetTheCurrentTime()); }

void BM_KeeperGetTimeCode(benchmark::State& state) {
  _Keeper();
  for (auto _ : state) _ReadKeeper();
  state.SetItemsProcessed(state.iterations());
  state.counters["x_clock"] = _Seconds(_ReadKeeper) / _Seconds(_ReadClock);
}
BENCHMARK(BM_KeeperGetTimeCode)->Threads(1)->Threads(4)->UseRealTime();

void BM_RealTimeGetTheCurrentTime(benchmark::State& state) {
  for (auto _ : state) _ReadClock();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealTimeGetTheCurrentTime)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
