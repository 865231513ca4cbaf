// How late the TX5XX driver's timed frames leave against their send times: crosspoints through the
// router core to a switcher on loopback TCP, each frame's write stamped at the pipe layer and
// compared with its send time (a frame edge of the 25 fps clock plus the transition's delay). The
// program's loop is run as it runs: the event wait for an idle period (the timer of timed work ends
// it early and sends the frames that are due), then the router's step. Beside it in the same run, a
// thread sleeps with clock_nanosleep(TIMER_ABSTIME) to the same send times. TAVIK_TIMED_EVENTS
// frames (10,000 by default, three a crosspoint, a crosspoint every ten frames: 23 minutes); p50,
// p99 and worst in microseconds, the frames that never left, the load average.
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
#include "platform/os_event.h"
#include "support/frame_edge.h"
#include "support/temp_home.h"

namespace {

constexpr i64 kFRAME_US = 40000;
constexpr u32 kVIDEO_DELAY = 2;  // type and rate at 2 frames, the take at 10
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
  home = MakeTempHome(tmpl);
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
  // The program's loop: the event wait for an idle period, then the router's step.
  auto pass = [r] {
    OSEVENT none{};
    OS_EVENT_RECEIVE(1.0 / 225, &none);
    MTX_IDLE(r);
  };
  const i64 connectBy = OS_CLOCK_WALL_US() + 5000000;
  while (r && (peer < 0 || !CLS_PIPE_IS_OPEN(r->pipe)) && OS_CLOCK_WALL_US() < connectBy) {
    pass();
    if (peer < 0) peer = accept4(gListener, nullptr, nullptr, SOCK_NONBLOCK);
  }
  if (!r || peer < 0 || !CLS_PIPE_IS_OPEN(r->pipe)) {
    state.SkipWithError("the router did not connect");
    return;
  }
  CLS_PIPE_SET_TAP(Tap, nullptr);
  const u32 events = FRAME_EDGE_EVENTS();
  char sink[4096];
  for (auto _ : state) {
    BareEdges bare;
    std::vector<double> late;
    u32 missed = 0;
    for (u32 made = 0; made < events; made += 3) {
      std::vector<i64> due;
      gStamps = Stamps{};
      gStamps.timed = true;
      const i64 at = OS_CLOCK_WALL_US();
      MTX_SET_CROSS(r, 1, u16(1 + made / 3 % kSETS), 1, 0);
      DueTimes(at, &due);
      for (i64 d : due) bare.Add(d);
      // Until the three frames have left, or a second past the last one's send time.
      const i64 deadline = due.back() + 1000000;
      while (gStamps.written.size() < due.size() && OS_CLOCK_WALL_US() < deadline) pass();
      while (recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
      gStamps.timed = false;
      for (std::size_t i = 0; i < due.size(); ++i) {
        if (i < gStamps.written.size())
          late.push_back(double(gStamps.written[i] - due[i]));
        else
          ++missed;
      }
    }
    FRAME_EDGE_REPORT(state, "driver_", late);
    FRAME_EDGE_REPORT(state, "bare_", bare.Lateness());
    state.counters["missed"] = missed;
    FRAME_EDGE_LOAD(state);
  }
  CLS_PIPE_SET_TAP(nullptr, nullptr);
  MTX_DISPOSE(&r);
  if (peer >= 0) close(peer);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
}
BENCHMARK(BM_Tx5xxFrameLateness)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
