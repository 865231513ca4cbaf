// The cost of idle: one hook pass over 1000 registered hooks beside a plain loop over the same
// number of function pointers, and the processor time of the idle loop at the default rate.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "support/temp_home.h"

extern int gBenchNullCalls;

namespace {

int gSink = 0;
void Touch(void* refcon) { gSink += *static_cast<int*>(refcon); }


void BM_HookPass1000(benchmark::State& state) {
  ap.running = 1;
  ap.inFront = 1;
  _QV_CORE_CREATE();
  int one = 1;
  std::vector<u32> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(QV_CORE_HOOK_REGISTER_EXTENDED_C(Touch, &one, 3, "bench", 1));
  for (auto _ : state) QV_CORE_HOOK_CALL(1);
  for (u32 id : ids) QV_CORE_HOOK_UNREGISTER(id);
  _QV_CORE_DESTROY();
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_HookPass1000);

void BM_PlainLoop1000(benchmark::State& state) {
  int one = 1;
  std::vector<std::pair<void (*)(void*), void*>> fns(1000, {Touch, &one});
  for (auto _ : state) {
    for (auto& f : fns) f.first(f.second);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PlainLoop1000);

// Runs the real event loop for two seconds at the default idle rate and reports the share of one
// core it used.
void BM_IdleLoopCpuShare(benchmark::State& state) {
  for (auto _ : state) {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    std::string home = MakeTempHome(tmpl);
    _Mac_STARTUP(home.c_str());
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    int calls = gBenchNullCalls;
    auto start = std::chrono::steady_clock::now();
    std::thread quitter([] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      OSEVENT quit{};
      quit.eventClass = kOSEV_CLASS_APPLEEVENT;
      quit.kind = 1;
      quit.aeClass = FOURCC("aevt");
      quit.aeId = FOURCC("quit");
      OS_EVENT_POST(quit);
    });
    _Mac_MAIN();
    quitter.join();
    getrusage(RUSAGE_SELF, &after);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    double cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["null_calls_per_s"] = (gBenchNullCalls - calls) / wall;
    _Mac_SHUTDOWN();
    RemoveTempHome(home);
  }
}
BENCHMARK(BM_IdleLoopCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

