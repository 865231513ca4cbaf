// How late the TX5XX driver's timed frames leave against their send times: crosspoints through the
// router core to a switcher on loopback TCP, the router idled at the program's idle rate (225
// passes a second), each frame's write stamped at the pipe layer and compared with its send time
// (a frame boundary of the 25 fps clock plus the transition's delay). Beside it, a plain loop that
// waits for the same send times with clock_nanosleep(TIMER_ABSTIME). Counters: p50 and p99
// lateness in microseconds and the idle period they are held to.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/smpte.h"
#include "net/cls.h"
#include "net/cls_pipe.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"
#include "routers/mtx.h"
#include "routers/mtx/mtx_drvr_tx5xx.h"

namespace {

constexpr i64 kFRAME_US = 40000;
constexpr u32 kVIDEO_DELAY = 2;  // type and rate at 2 frames, the take at 10
constexpr double kIDLE_PERIOD_US = 1e6 / 225;
constexpr int kSETS = 12;

struct Stamps {
  std::vector<i64> written;  // wall clock of every timed frame's write
  bool timed = false;
};
Stamps gStamps;

void Tap(CLS_PIPE*, u32, u8 written, const u8* bytes, u16 length, void*) {
  // The frames after the presets: 0xFF 0x04 / 0x05 (type, rate) and 0xFF 0x11 (the take).
  if (written && gStamps.timed && length >= 2 && (bytes[1] == 0x04 || bytes[1] == 0x05 || bytes[1] == 0x11))
    gStamps.written.push_back(OS_CLOCK_WALL_US());
}

u8 Ignore(MtxRouter*, u32, void*, u16, u16, u32, void*) { return 0; }

int gListener = -1;
u16 gPort = 0;

void Start() {
  static bool started = false;
  if (started) return;
  static std::string home;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  home = mkdtemp(tmpl);
  _Mac_STARTUP(home.c_str());
  CLS_INIT();
  SMPTE_SET_FORMAT(kSMPTE_25);
  gListener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(gListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(gListener, 4);
  gPort = OS_NET_LOCAL_PORT(gListener);
  Tx5xxTransition t{};
  QV_PSTR_FROM_C(t.name, "Mix", 63);
  t.videoDelay = kVIDEO_DELAY;
  t.audioDelay = kVIDEO_DELAY;
  Str255 name;
  QV_PSTR_FROM_C(name, "Bench Transitions");
  FT_PREFS_WRITE(&t, sizeof t, name, ap.settingsFolder, 2, nullptr);
  started = true;
}

// The send times of one set made at `at`: a frame boundary plus the delays.
void DueTimes(i64 at, std::vector<i64>* due) {
  const i64 boundary = at - at % kFRAME_US;
  for (int i = 0; i < 2; ++i) due->push_back(boundary + kVIDEO_DELAY * kFRAME_US);
  due->push_back(boundary + (kVIDEO_DELAY + 8) * kFRAME_US);
}

void Report(benchmark::State& state, std::vector<double> late) {
  std::sort(late.begin(), late.end());
  auto at = [&](double q) { return late.empty() ? 0.0 : late[std::size_t(q * double(late.size() - 1))]; };
  state.counters["p50_late_us"] = at(0.50);
  state.counters["p99_late_us"] = at(0.99);
  state.counters["idle_period_us"] = kIDLE_PERIOD_US;
}

// The program's loop timer: a pass every idle period, on an absolute schedule.
void IdleFor(MtxRouter* r, i64 until) {
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (OS_CLOCK_WALL_US() < until) {
    MTX_IDLE(r);
    next.tv_nsec += long(kIDLE_PERIOD_US * 1000);
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

void BM_Tx5xxFrameLateness(benchmark::State& state) {
  Start();
  MtxSettings s;
  MTX_INIT_PREFS(&s);
  s.make = kMTX_MAKE_TX5XX;
  s.levelCount = 2;
  QV_PSTR_FROM_C(s.name, "Bench", 63);
  CLS_ADR_INIT(&s.address);
  s.address.kind = kCLS_ADR_TCPIP;
  QV_PSTR_FROM_C(s.address.host, "127.0.0.1");
  s.address.port = i16(gPort);
  MtxRouter* r = MTX_NEW(nullptr, &s, 0, Ignore, nullptr);
  int peer = -1;
  while (r && (peer < 0 || !CLS_PIPE_IS_OPEN(r->pipe))) {
    MTX_IDLE(r);
    if (peer < 0) peer = accept4(gListener, nullptr, nullptr, SOCK_NONBLOCK);
  }
  CLS_PIPE_SET_TAP(Tap, nullptr);
  std::vector<double> late;
  char sink[4096];
  for (auto _ : state) {
    std::vector<i64> due;
    gStamps = Stamps{};
    gStamps.timed = true;
    for (int i = 0; i < kSETS; ++i) {
      const i64 at = OS_CLOCK_WALL_US();
      MTX_SET_CROSS(r, 1, u16(1 + i), 1, 0);
      DueTimes(at, &due);
      IdleFor(r, at + (kVIDEO_DELAY + 9) * kFRAME_US);
      while (recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
    gStamps.timed = false;
    for (std::size_t i = 0; i < std::min(due.size(), gStamps.written.size()); ++i)
      late.push_back(double(std::max<i64>(0, gStamps.written[i] - due[i])));
  }
  CLS_PIPE_SET_TAP(nullptr, nullptr);
  MTX_DISPOSE(&r);
  if (peer >= 0) close(peer);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  Report(state, late);
}
BENCHMARK(BM_Tx5xxFrameLateness)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainNanosleepToTheSameTimes(benchmark::State& state) {
  Start();
  std::vector<double> late;
  for (auto _ : state) {
    for (int i = 0; i < kSETS; ++i) {
      const i64 at = OS_CLOCK_WALL_US();
      std::vector<i64> due;
      DueTimes(at, &due);
      for (i64 d : due) {
        // The wall clock's due time as an absolute time of the same clock.
        timespec ts{time_t(d / 1000000), long(d % 1000000) * 1000};
        clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr);
        late.push_back(double(std::max<i64>(0, OS_CLOCK_WALL_US() - d)));
      }
    }
  }
  Report(state, late);
}
BENCHMARK(BM_PlainNanosleepToTheSameTimes)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
