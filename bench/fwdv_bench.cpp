// How late the tape status task of a FireWire deck comes: the server's own loop (the event queue
// with its idle timer, as the program runs) turns while a deck player's device polls a virtual deck
// once a frame; each transport query is stamped where the deck receives it and its lateness taken
// against the task's due time, one frame after the last firing. Beside it a plain loop of
// clock_nanosleep(TIMER_ABSTIME) to the same due times. At 25 and at 29.97 frames a second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <vector>

#include "framework/mac.h"
#include "framework/smpte.h"
#include "support/latency.h"
#include "platform/os_firewire.h"
#include "streams/fwdv.h"

namespace {

constexpr std::uint64_t kDECK = 0x0800460102030405ull;
constexpr int kFRAMES = 50;  // task firings per iteration

u64 NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return u64(t.tv_sec) * 1000000u + u64(t.tv_nsec) / 1000u;
}

double PeriodUs(bool ntsc) { return ntsc ? 1001000.0 / 30.0 : 40000.0; }

std::vector<u64>* gStamps = nullptr;

// The loop's wait runs the idle timer inside itself and returns only for an event, so the last
// stamp of an iteration interrupts it, as a quit request would.
bool Stamp(const std::uint8_t* command, std::uint32_t length, std::uint8_t*, std::uint32_t*, void*) {
  if (gStamps && length == 4 && command[0] == 0x01 && command[2] == 0xD0) {
    gStamps->push_back(NowUs());
    if (gStamps->size() == std::size_t(kFRAMES)) OS_EVENT_INTERRUPT();
  }
  return false;  // the deck answers as usual
}

void Lateness(const std::vector<u64>& stamps, double period, std::vector<double>* out) {
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    const double late = double(stamps[i] - stamps[i - 1]) - period;
    out->push_back(late > 0 ? late : 0);
  }
}

void BM_FwdvStatusTaskLateness(benchmark::State& state) {
  const bool ntsc = state.range(0) != 0;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  if (!_Mac_STARTUP(mkdtemp(tmpl))) std::abort();
  SMPTE_SET_FORMAT(ntsc ? kSMPTE_2997 : kSMPTE_25);
  OS_FW_BUS_CREATE();
  OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", ntsc, false, ""});
  OS_FW_DECK_SET_RESPONDER(kDECK, Stamp, nullptr);
  FwdvPrefs prefs;
  FWDV_INIT_PREFS(&prefs);
  prefs.deviceType = kFWDV_TYPE_AVC;
  FWDV_DEVICE* d = FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, nullptr, 0, nullptr, &prefs);
  if (!d) std::abort();
  std::vector<double> late;
  for (auto _ : state) {
    std::vector<u64> stamps;
    gStamps = &stamps;
    while (stamps.size() < std::size_t(kFRAMES)) _Mac_EventCycle(0);
    gStamps = nullptr;
    Lateness(stamps, PeriodUs(ntsc), &late);
  }
  FWDV_DEVICE_CLOSE(&d);
  OS_FW_BUS_DESTROY();
  _Mac_SHUTDOWN();
  BENCH_REPORT_LATENCY(state, late);
}
BENCHMARK(BM_FwdvStatusTaskLateness)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_NanosleepFrameLateness(benchmark::State& state) {
  const double period = PeriodUs(state.range(0) != 0);
  std::vector<double> late;
  for (auto _ : state) {
    std::vector<u64> stamps{NowUs()};
    for (int i = 0; i < kFRAMES; ++i) {
      const u64 due = stamps.back() + u64(period);
      timespec ts{time_t(due / 1000000u), long(due % 1000000u) * 1000};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      stamps.push_back(NowUs());
    }
    Lateness(stamps, period, &late);
  }
  BENCH_REPORT_LATENCY(state, late);
}
BENCHMARK(BM_NanosleepFrameLateness)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
