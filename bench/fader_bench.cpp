// How late the steps of a fade come: the 257 steps of a fade of duration 2 (311 us apart) on the
// fade task's periodic timer thread, beside a plain clock_nanosleep loop to the same absolute due
// times. Each iteration is one whole fade; the counters are the mean and worst lateness of a step.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "routers/fader.h"

namespace {

constexpr u32 kDuration = 2;

u64 NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return u64(t.tv_sec) * 1000000u + u64(t.tv_nsec) / 1000u;
}

struct Run {
  u64 start = 0;
  u32 period = 0;
  int steps = 0;
  double sum = 0, worst = 0;
  std::mutex m;
  std::condition_variable done;
  void Step(u64 now) {
    std::lock_guard<std::mutex> g(m);
    const u64 due = start + u64(steps + 1) * period;
    const double late = now > due ? double(now - due) : 0.0;
    sum += late;
    worst = std::max(worst, late);
    if (++steps == int(kFADER_STEPS)) done.notify_all();
  }
};

void OnStep(FaderTask*, u32, void* refcon) { static_cast<Run*>(refcon)->Step(NowUs()); }

void Report(benchmark::State& state, double sum, double worst, u64 steps) {
  state.counters["mean_late_us"] = sum / double(steps);
  state.counters["worst_late_us"] = worst;
}

void BM_FadeTaskLateness(benchmark::State& state) {
  double sum = 0, worst = 0;
  u64 steps = 0;
  // One task for the whole run, so that its timer thread is made before the first timed fade.
  FaderTask* t = FADER_TASK_NEW(OnStep, kFADER_RISING, 0, 1.0f, nullptr);
  auto fade = [&](Run& run) {
    t->refcon = &run;
    run.period = FADER_STEP_US(kDuration);
    run.start = NowUs();
    FADER_TASK_START(t, kDuration);
    std::unique_lock<std::mutex> lk(run.m);
    run.done.wait(lk, [&] { return run.steps == int(kFADER_STEPS); });
  };
  {
    Run warm;
    fade(warm);
  }
  for (auto _ : state) {
    Run run;
    fade(run);
    sum += run.sum;
    worst = std::max(worst, run.worst);
    steps += kFADER_STEPS;
  }
  FADER_TASK_KILL(&t);
  Report(state, sum, worst, steps);
}
BENCHMARK(BM_FadeTaskLateness)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainNanosleepLateness(benchmark::State& state) {
  double sum = 0, worst = 0;
  u64 steps = 0;
  for (auto _ : state) {
    Run run;
    run.period = FADER_STEP_US(kDuration);
    run.start = NowUs();
    for (u32 i = 0; i < kFADER_STEPS; ++i) {
      const u64 due = run.start + u64(i + 1) * run.period;
      timespec ts{time_t(due / 1000000u), long(due % 1000000u) * 1000};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      run.Step(NowUs());
    }
    sum += run.sum;
    worst = std::max(worst, run.worst);
    steps += kFADER_STEPS;
  }
  Report(state, sum, worst, steps);
}
BENCHMARK(BM_PlainNanosleepLateness)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
