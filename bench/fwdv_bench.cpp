// DV I/O of a FireWire device: how late each play-out completion comes (the device's owner-fed
// play-out, stamped where the completion asks for its next frame) beside clock_nanosleep to the
// same due times; and how many frames a second the capture path writes into a raw DV file (frames
// read from the virtual deck into the capture pool, through the router into the recording, on a
// clock the benchmark moves as fast as the path takes them), beside the ffmpeg program copying a
// DV stream of as many frames.
//
// How late the tape status task of a FireWire deck comes: the server's own loop (the event queue
// with its idle timer, as the program runs) turns while a deck player's device polls a virtual deck
// once a frame; each transport query is stamped where the deck receives it and its lateness taken
// against the task's due time, one frame after the last firing. Beside it a plain loop of
// clock_nanosleep(TIMER_ABSTIME) to the same due times. At 25 and at 29.97 frames a second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"
#include "streams/gvr_socket.h"
#include "support/latency.h"
#include "platform/os_firewire.h"
#include "streams/fwdv.h"
#include "support/temp_home.h"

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
  if (!_Mac_STARTUP(MakeTempHome(tmpl))) std::abort();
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

// ---- DV I/O ----

constexpr int kPLAYOUT_FRAMES = 50;
std::vector<u64>* gPlayStamps = nullptr;

u32 PlayOwner(FWDV_DEVICE*, u32 kind, u32, void*, u32, std::uintptr_t) {
  if (kind == kFWDV_REPORT_FRAME_OUT && gPlayStamps && gPlayStamps->size() < std::size_t(kPLAYOUT_FRAMES) + 1)
    gPlayStamps->push_back(NowUs());
  return 0;
}

std::string StartFramework() {
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  std::string home = MakeTempHome(tmpl);
  if (!_Mac_STARTUP(home.c_str())) std::abort();
  SMPTE_SET_FORMAT(kSMPTE_25);
  OS_FW_BUS_CREATE();
  OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", false, true, ""});
  return home;
}

FWDV_DEVICE* OpenDvIo(FwdvOwnerHook hook) {
  FwdvPrefs prefs;
  FWDV_INIT_PREFS(&prefs);
  prefs.deviceType = kFWDV_TYPE_STREAM;
  prefs.options = 0;
  FWDV_DEVICE* d = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, hook, 0, nullptr, &prefs);
  if (!d) std::abort();
  return d;
}

void StopFramework(FWDV_DEVICE** d, const std::string& home) {
  FWDV_DEVICE_CLOSE(d);
  OS_FW_BUS_DESTROY();
  _Mac_SHUTDOWN();
  RemoveTempHome(home);
}

void BM_FwdvPlayoutCompletionLateness(benchmark::State& state) {
  const std::string home = StartFramework();
  FWDV_DEVICE* d = OpenDvIo(PlayOwner);
  std::vector<double> late;
  for (auto _ : state) {
    std::vector<u64> stamps;
    gPlayStamps = &stamps;
    FwdvDvInfo info;
    FWDV_DEVICE_DV_INFO(d, &info);
    const u32 before = info.completions;  // counted over the device's life
    FWDV_DEVICE_DV_IO_START(d, kFWDV_IO_PLAYOUT | kFWDV_IO_OWNER_FED);
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      FWDV_DEVICE_DV_INFO(d, &info);
      if (info.completions - before >= u32(kPLAYOUT_FRAMES)) break;
    }
    FWDV_DEVICE_DV_IO_STOP(d);
    gPlayStamps = nullptr;
    // The first stamp is the start's own request; completion k is due k periods after it.
    for (std::size_t k = 1; k < stamps.size(); ++k) {
      const double l = double(stamps[k]) - double(stamps[0]) - double(k) * 40000.0;
      late.push_back(l > 0 ? l : 0);
    }
  }
  StopFramework(&d, home);
  BENCH_REPORT_LATENCY(state, late);
}
BENCHMARK(BM_FwdvPlayoutCompletionLateness)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline: clock_nanosleep(TIMER_ABSTIME) to due times k periods after the first stamp.
void BM_NanosleepPlayoutLateness(benchmark::State& state) {
  std::vector<double> late;
  for (auto _ : state) {
    const u64 start = NowUs();
    for (int k = 1; k <= kPLAYOUT_FRAMES; ++k) {
      const u64 due = start + u64(k) * 40000u;
      timespec ts{time_t(due / 1000000u), long(due % 1000000u) * 1000};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      const double l = double(NowUs()) - double(due);
      late.push_back(l > 0 ? l : 0);
    }
  }
  BENCH_REPORT_LATENCY(state, late);
}
BENCHMARK(BM_NanosleepPlayoutLateness)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kCAPTURE_FRAMES = 500;

void BM_FwdvCaptureToDvFile(benchmark::State& state) {
  const std::string home = StartFramework();
  OS_CLOCK_SET_MANUAL(true);
  FWDV_DEVICE* d = OpenDvIo(nullptr);
  QVFSSPEC spec{};
  FT_SPEC_FROM_HOST_PATH(home + "/capture.dv", &spec, 0);
  auto pass = [] {
    _GVR_IDLE(nullptr);
    _QV_FS_FILE_IDLE(nullptr);
    _QV_ASYNC_IDLE(nullptr);
  };
  double written = 0, dropped = 0;
  for (auto _ : state) {
    FwdvDvFile* f = FWDV_DEVICE_DV_FILE_OPEN(d, &spec, 1, nullptr, nullptr, nullptr, 0, 0, 0);
    if (!f || !FWDV_DEVICE_DV_CONTROL(d, f, kFWDV_DV_START_CAPTURE, 0, nullptr) ||
        !FWDV_DEVICE_DV_CONTROL(d, f, kFWDV_DV_RECORD_ON, 0, nullptr))
      std::abort();
    const u32 droppedBefore = FWDV_DEVICE_DROPPED_FRAMES(d);
    FwdvDvInfo info;
    for (int i = 0; i < kCAPTURE_FRAMES; ++i) {
      FWDV_DEVICE_DV_INFO(d, &info);
      const u32 before = info.completions;
      OS_CLOCK_ADVANCE_US(40000);
      do {
        pass();
        FWDV_DEVICE_DV_INFO(d, &info);
      } while (info.completions == before);
    }
    // Every frame taken from the pool has reached the file.
    FwdvDvFileInfo fi{};
    do {
      pass();
      FWDV_DEVICE_DV_INFO(d, &info);
      FWDV_DEVICE_DV_FILE_INFO(f, &fi);
    } while (info.poolInUse || fi.mainPending);
    written += fi.position;
    dropped += FWDV_DEVICE_DROPPED_FRAMES(d) - droppedBefore;
    FWDV_DEVICE_DV_CONTROL(d, f, kFWDV_DV_RECORD_OFF, 0, nullptr);
    FWDV_DEVICE_DV_FILE_CLOSE(&f, nullptr);
    FWDV_DEVICE_DV_IO_STOP(d);
    while (FWDV_DEVICE_DV_RECORD_FILE_COUNT()) pass();
    std::filesystem::remove(home + "/capture.dv");
  }
  state.counters["frames_per_s"] = benchmark::Counter(written, benchmark::Counter::kIsRate);
  state.counters["dropped"] = benchmark::Counter(dropped, benchmark::Counter::kAvgIterations);
  OS_CLOCK_SET_MANUAL(false);
  StopFramework(&d, home);
}
BENCHMARK(BM_FwdvCaptureToDvFile)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FfmpegCopyDvStream(benchmark::State& state) {
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  const std::string dir = MakeTempHome(tmpl);
  std::vector<std::uint8_t> frame;
  OS_FW_DV_BLACK_FRAME(false, 0xFFFFFFFFu, &frame);
  {
    std::ofstream out(dir + "/in.dv", std::ios::binary);
    for (int i = 0; i < kCAPTURE_FRAMES; ++i) out.write(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  const std::string cmd = "ffmpeg -nostdin -v quiet -y -f dv -i " + dir + "/in.dv -c copy -f dv " + dir + "/out.dv";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  state.counters["frames_per_s"] = benchmark::Counter(double(kCAPTURE_FRAMES), benchmark::Counter::kIsIterationInvariantRate);
  RemoveTempHome(dir);
}
BENCHMARK(BM_FfmpegCopyDvStream)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
