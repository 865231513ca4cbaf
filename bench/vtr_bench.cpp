// The VTR object's 9-pin back end against the deck emulator running in a second process, over a
// pseudo-terminal, in real time: a transport from VTR_TRANSPORT until the back end has read the
// deck's whole acknowledge, beside a raw 3-byte round trip to the same emulator process on a second
// pty (the stop frame 20 00 20 written, the acknowledge 10 01 11 read back whole).
// The back end polls status and time without pause, so a transport first waits for the reply to
// the poll in flight; the figure shows that share. Counters: p50_us and p99_us of the samples.
#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/recorders/emu_process.h"
#include "../tests/recorders/vtr_prefs.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "net/c.h"
#include "net/cls.h"
#include "platform/os_clock.h"
#include "platform/os_serial.h"
#include "recorders/vtr/vtr.h"
#include "support/temp_home.h"

namespace {

u64 Now() { return OS_CLOCK_STEADY_US(); }

struct World {
  int farVtr = -1, farRaw = -1, nearRaw = -1;
  EmuProcess vtrDeck, rawDeck;
  VtrDevice* vtr = nullptr;
  u8 lastHeader = 0;
  bool acked = false;
  World() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    static std::string home = MakeTempHome(tmpl);
    OS_SERIAL_SET_DEV_ROOT("");
    std::string rawPath;
    if (!OS_SERIAL_ADD_TEST_PORT("ttyV0", &farVtr) || !OS_SERIAL_ADD_TEST_PORT("ttyV1", &farRaw, &rawPath)) abort();
    _Mac_STARTUP(home.c_str());
    if (!CLS_INIT()) abort();
    nearRaw = OS_SERIAL_OPEN(rawPath);
    OS_SERIAL_LINE line{38400, 8, 2, 1, false, false, 0x11, 0x13, false, false};
    if (nearRaw < 0 || OS_SERIAL_APPLY(nearRaw, &line) != 0) abort();
    if (!vtrDeck.Start(TAVIK_EMU_PEER, farVtr, home + "/deck1", false)) abort();
    if (!rawDeck.Start(TAVIK_EMU_PEER, farRaw, home + "/deck2", false)) abort();
    VTR_SET_WAIT_PUMP([](void* r) { static_cast<World*>(r)->WaitLine(); }, this);
    CLS_PIPE_SET_TAP(Tap, this);
    const VtrPrefs p = VtrSerialPrefs(2, "ttyV0");
    Str255 n;
    QV_PSTR_FROM_C(n, "Bench");
    vtr = VTR_NEW(n, &p, 0, nullptr, nullptr);
    if (!vtr || !vtr->pipe) abort();
    const u64 until = Now() + 5000000;
    while (!(vtr->online == 1 && VTR_TC_VALID(vtr->time_code))) {
      Idle();
      if (Now() > until) abort();  // the poll cycle never came up
    }
  }
  // The acknowledge 10 01 is read as its header and then the rest.
  static void Tap(CLS_PIPE* pipe, u32, u8 written, const u8* bytes, u16 length, void* refcon) {
    auto* w = static_cast<World*>(refcon);
    if (written || !w->vtr || pipe != w->vtr->pipe || !length) return;
    if (length == 1) w->lastHeader = bytes[0];
    else if (w->lastHeader == 0x10 && bytes[0] == 0x01) w->acked = true;
  }
  // Waits for the deck's bytes on the object's line (1 ms at most), as a server's idle would.
  void WaitLine() {
    C_CON* con = C_CON_FROM_INDEX(0);
    pollfd p = {con ? con->fd : -1, POLLIN, 0};
    poll(&p, 1, 1);
  }
  void Idle() {
    _QV_CORE_YIELD_TO_CORE(0);
    VTR_IDLE(vtr);
    WaitLine();
  }
};
World& W() {
  static World w;
  return w;
}

void Report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_VtrTransportRoundTrip(benchmark::State& state) {
  World& w = W();
  std::vector<double> us;
  for (auto _ : state) {
    w.acked = false;
    const u64 t0 = Now();
    VTR_TRANSPORT(w.vtr, 1, 0, 0);  // stop: acknowledged with 10 01
    while (!w.acked) w.Idle();
    us.push_back(double(Now() - t0));
  }
  Report(state, us);
}
BENCHMARK(BM_VtrTransportRoundTrip)->Iterations(200)->UseRealTime();

void ReadAll(int fd, u8* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 100);
    const long r = OS_SERIAL_READ(fd, out + got, n - got);
    if (r > 0) got += size_t(r);
  }
}

void BM_Raw3ByteRoundTrip(benchmark::State& state) {
  World& w = W();
  static const u8 kStop[3] = {0x20, 0x00, 0x20};
  std::vector<double> us;
  for (auto _ : state) {
    u8 buf[3];
    const u64 t0 = Now();
    if (OS_SERIAL_WRITE(w.nearRaw, kStop, 3) != 3) abort();
    ReadAll(w.nearRaw, buf, 3);  // the emulator's 10 01 11
    us.push_back(double(Now() - t0));
    if (buf[0] != 0x10 || buf[1] != 0x01 || buf[2] != 0x11) abort();
  }
  Report(state, us);
}
BENCHMARK(BM_Raw3ByteRoundTrip)->Iterations(200)->UseRealTime();

}  // namespace
