// The clock as the framework reads it: the time keeper's GetTimeCode (region, clock read, frame
// arithmetic) beside a bare CRealTime::GetTheCurrentTime, on one thread and on four at once. The
// keeper's counter "x_clock" is its time per call over the bare clock read's, measured back to
// back in the same thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "clock/rtc.h"
#include "clock/time_keeper.h"
#include "framework/mac.h"
#include "support/temp_home.h"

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

// ---- the clock driver ----
// A framework clock read (QV_ASYNC_CLOCK_TIME) with the driver as the clock source, following a
// reader: the driver's section, the keeper's region and the answer's arithmetic, beside the host
// clock read it makes inside (QV_ASYNC_CLOCK_RTC_TIME). "x_host" is the ratio, measured back to
// back in the same thread.

namespace {

RTC* _Driver() {
  static RTC* rtc = [] {
    static std::string home;
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    home = MakeTempHome(tmpl);
    _Mac_STARTUP(home.c_str());
    RtcSettings s;
    RTC_INIT_PREFS(&s);
    s.flags = kRTC_F_CLOCK_SOURCE;
    s.selector[1] = s.selector[2] = kRTC_SRC_READER;
    s.reader.kind = kTC100_SIMULATION;
    RTC* r = RTC_NEW(&s);
    SMPTERec code{10, 0, 0, 0};
    _RTC_TC100_CALLBCK(r->reader, kTC100_EV_TIMECODE, &code, 1, r);
    return r;
  }();
  return rtc;
}

void _ReadDriver() {
  QVT t;
  benchmark::DoNotOptimize(QV_ASYNC_CLOCK_TIME(&t));
  benchmark::DoNotOptimize(t);
}
void _ReadHost() {
  QVT t;
  benchmark::DoNotOptimize(QV_ASYNC_CLOCK_RTC_TIME(&t));
  benchmark::DoNotOptimize(t);
}

void BM_ClockThroughTheDriver(benchmark::State& state) {
  _Driver();
  for (auto _ : state) _ReadDriver();
  state.SetItemsProcessed(state.iterations());
  state.counters["x_host"] = _Seconds(_ReadDriver) / _Seconds(_ReadHost);
}
BENCHMARK(BM_ClockThroughTheDriver)->Threads(1)->Threads(4)->UseRealTime();

void BM_HostClock(benchmark::State& state) {
  for (auto _ : state) _ReadHost();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostClock)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
