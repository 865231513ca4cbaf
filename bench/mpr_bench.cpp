// The player command path: commands per second from MPR_CONTROL to their completion on a
// simulation player, which must allocate nothing in steady state, beside the same work on a plain
// queue of std::function; and how late a command with a clock-mode condition starts beside
// clock_nanosleep(TIMER_ABSTIME) to the same instants, in the same run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <vector>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qvt.h"
#include "platform/os_clock.h"
#include "players/mpr.h"
#include "platform/os_event.h"
#include "support/frame_edge.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kSIM = 1;
u64 gCompleted = 0;
i64 gStartedUs = 0;

u32 _DONE(u32, i32, u16, u32, void*, u32, u32) {
  ++gCompleted;
  return 0;
}
u32 _STARTED(u32, i32, u16, u32, void*, u32, u32) {
  gStartedUs = OS_CLOCK_WALL_US();
  return 0;
}

void _START() {
  static bool started = false;
  if (started) return;
  started = true;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home) || !MPR_INIT_EXT(0, 0)) std::abort();
  SMPTE_SET_FORMAT(kSMPTE_25);
  DEVSETUP s{};
  s.type = kMPR_DUMMY;
  QV_PSTR_FROM_C(s.name, "Sim");
  s.deviceId = kSIM;
  MPR_DEV* p = _MPR_DEV_CREATE_ONE(&s, 0, 0, 0);
  if (!p || !_MPR_DEV_OPEN(p) || !p->opened) std::abort();
}

// One command of ours: queued, started, taken and ended by the simulation, completion called.
void _OURS(u64 i) {
  const f32 speed = f32(i % 50);
  MPR_CONTROL(kSIM, i % 2 ? kMPR_PLAY : kMPR_SHUTTLE, 0, &speed, nullptr, _DONE, u32(i));
}

// The baseline: a command record with its payload and completion on a std::function queue.
struct Plain {
  std::deque<std::function<void()>> queue;
  void Run(u64 i) {
    const f32 speed = f32(i % 50);
    const u16 cmd = i % 2 ? kMPR_PLAY : kMPR_SHUTTLE;
    queue.emplace_back([speed, cmd, i] { _DONE(kSIM, speed < 0 ? -1 : 0, cmd, 0, nullptr, 0, u32(i)); });
    std::function<void()> f = std::move(queue.front());
    queue.pop_front();
    f();
  }
};

template <typename F>
double _SECONDS(F f, u64 n) {
  const auto start = std::chrono::steady_clock::now();
  for (u64 i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MprControlToCompletion(benchmark::State& state) {
  _START();
  for (u64 i = 0; i < 1000; ++i) _OURS(i);  // the pool reaches its steady size
  const u32 pooled = MEM_LLD_COUNT(gMPRSYS->pool);
  u64 i = 0;
  gCompleted = 0;
  for (auto _ : state) _OURS(i++);
  if (gCompleted != i) state.SkipWithError("a command did not complete");
  state.SetItemsProcessed(i64(i));
  state.counters["new_actions"] = double(MEM_LLD_COUNT(gMPRSYS->pool)) - double(pooled);
  Plain plain;
  const u64 n = 200000;
  state.counters["x_std_function"] = _SECONDS(_OURS, n) / _SECONDS([&](u64 k) { plain.Run(k); }, n);
}
BENCHMARK(BM_MprControlToCompletion);

void BM_StdFunctionQueue(benchmark::State& state) {
  Plain plain;
  u64 i = 0;
  for (auto _ : state) plain.Run(i++);
  state.SetItemsProcessed(i64(i));
}
BENCHMARK(BM_StdFunctionQueue);

// A still with a clock-mode condition at the next frame edge starts at that edge: the program's
// loop is run as it runs, the event wait for an idle period (the timer of timed work ends it early
// and starts what is due), then the player system's idle. Beside it in the same run, a thread sleeps
// with clock_nanosleep(TIMER_ABSTIME) to the same edges. TAVIK_TIMED_EVENTS starts (10,000 by
// default, one a frame: 7 minutes); p50, p99 and worst in microseconds, with the load average.
void BM_ClockModeStartLateness(benchmark::State& state) {
  _START();
  const u32 events = FRAME_EDGE_EVENTS();
  for (auto _ : state) {
    BareEdges bare;
    std::vector<double> ours;
    u32 missed = 0;
    for (u32 i = 0; i < events; ++i) {
      MPR_WHEN when{};
      const i64 edge = FRAME_EDGE_AHEAD(1, &when.clock);
      bare.Add(edge);
      gStartedUs = 0;
      MPR_CONTROL(kSIM, kMPR_STILL_CMD, 0, nullptr, &when, _STARTED, 0);
      const i64 deadline = edge + 1000000;
      while (!gStartedUs && OS_CLOCK_WALL_US() < deadline) {
        OSEVENT none{};
        OS_EVENT_RECEIVE(1.0 / 225, &none);
        _MPR_IDLE(nullptr);
      }
      if (gStartedUs)
        ours.push_back(double(gStartedUs - edge));
      else
        ++missed;
    }
    FRAME_EDGE_REPORT(state, "start_", ours);
    FRAME_EDGE_REPORT(state, "bare_", bare.Lateness());
    state.counters["missed"] = missed;
    FRAME_EDGE_LOAD(state);
  }
}
BENCHMARK(BM_ClockModeStartLateness)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
