// The sound player in real time: how late each next buffer of a playing clip is queued on its
// output after the one before it has played out (p50 and p99, in microseconds), beside how late
// clock_nanosleep(TIMER_ABSTIME) wakes at the same period; and the heap allocations the player
// makes while the clip plays (its idle passes, block starts and refills), which should be none.
//
// The clip is 8 kHz mono, so a block is one second of 8000 bytes, played at 50 times its rate
// (pitch): a block plays out every 20 ms, the period of the baseline's sleeps.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "../tests/support/sound_files.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "media/sm.h"
#include "platform/os_sound.h"
#include "support/temp_home.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<std::uint64_t> gAllocations{0};
}  // namespace

// Every allocation of the program is counted while counting is on. Kept out of line, so that the
// compiler pairs each delete with this new and not with malloc.
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr u32 kRATE = 8000;
constexpr u32 kSPEEDUP = 50;
constexpr u32 kBLOCKS = 200;  // transitions measured per run
constexpr u64 kPERIOD_NS = 1000000000ull / kSPEEDUP;

std::vector<u64> gLate;  // filled by the probe, its room made beforehand

void _PROBE(std::uint64_t lateUs) {
  if (gLate.size() < gLate.capacity()) gLate.push_back(lateUs);
}

std::string Home() {
  static std::string home = [] {
    char tmpl[] = "/tmp/tavik-sm-bench-XXXXXX";
    std::string h = MakeTempHome(tmpl);
    _Mac_STARTUP(h.c_str());
    SM_INIT();
    return h;
  }();
  return home;
}

double Percentile(std::vector<u64> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]);
}

void Note(SM_CLIP*, i16 code, void* refcon) {
  if (code == kSM_SELECTION_DONE) *static_cast<bool*>(refcon) = true;
}

void BM_BufferLatenessOfAPlayingClip(benchmark::State& state) {
  const std::string path = Home() + "/lateness.wav";
  {
    const sound_files::Bytes wave = sound_files::MakeWave({.channels = 1, .bits = 8, .rate = kRATE, .dataBytes = kRATE * (kBLOCKS + 2)});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wave.data()), std::streamsize(wave.size()));
  }
  QVFSSPEC spec{};
  FT_SPEC_FROM_HOST_PATH(path, &spec, 0);
  std::vector<u64> all;
  u64 allocations = 0;
  for (auto _ : state) {
    bool done = false;
    SM_CLIP* clip = SM_OPEN(&spec, 2, 0, 0, Note, &done);
    if (!clip) {
      state.SkipWithError("the clip did not open");
      return;
    }
    SM_SET_PITCH(clip, kSPEEDUP << 16);
    gLate.clear();
    gLate.reserve(kBLOCKS + 8);
    OS_SOUND_SET_LATENESS_PROBE(_PROBE);
    SM_START(clip);
    _SM_IDLE(nullptr);  // the walk's room is made by the first pass
    gAllocations = 0;
    gCounting = true;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!done) {
      // The idle pass as the application's loop runs it, every millisecond.
      next.tv_nsec += 1000000;
      if (next.tv_nsec >= 1000000000) next.tv_sec += 1, next.tv_nsec -= 1000000000;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      _SM_IDLE(nullptr);
    }
    gCounting = false;
    allocations += gAllocations;
    OS_SOUND_SET_LATENESS_PROBE(nullptr);
    all.insert(all.end(), gLate.begin(), gLate.end());
    SM_CLOSE(&clip);
  }
  state.counters["p50_us"] = Percentile(all, 0.50);
  state.counters["p99_us"] = Percentile(all, 0.99);
  state.counters["buffers"] = double(all.size());
  state.counters["allocations_while_playing"] = double(allocations);
}
BENCHMARK(BM_BufferLatenessOfAPlayingClip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClockNanosleepAbsoluteBaseline(benchmark::State& state) {
  std::vector<u64> late;
  late.reserve(kBLOCKS);
  for (auto _ : state) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (u32 i = 0; i < kBLOCKS; ++i) {
      next.tv_nsec += long(kPERIOD_NS);
      while (next.tv_nsec >= 1000000000) next.tv_sec += 1, next.tv_nsec -= 1000000000;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const i64 ns = (i64(now.tv_sec) - i64(next.tv_sec)) * 1000000000 + (now.tv_nsec - next.tv_nsec);
      late.push_back(u64(std::max<i64>(ns, 0) / 1000));
    }
  }
  state.counters["p50_us"] = Percentile(late, 0.50);
  state.counters["p99_us"] = Percentile(late, 0.99);
  state.counters["buffers"] = double(late.size());
}
BENCHMARK(BM_ClockNanosleepAbsoluteBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
