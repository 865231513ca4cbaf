// The VDCP client against the VDCP emulator over a socket pair, in real time: a play on a cued
// clip from VDCP_PORT_CONTROL until its completion (the emulator has answered the play command and
// the client has read the answer), beside a raw round trip on the same socket pair: the same
// 5-byte play frame written on the client's end, read whole on the emulator's end, answered with
// the 1-byte acknowledge and read back. The client polls the port status whenever it is idle, so a
// play first waits for the poll in flight; the figure shows that share. Counters: p50_us, p99_us.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/recorders/fd_pipe.h"
#include "framework/mac.h"
#include "support/latency.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "platform/os_clock.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_emu.h"
#include "support/temp_home.h"

namespace {

u64 Now() { return OS_CLOCK_STEADY_US(); }

struct World {
  int sv[2] = {-1, -1};
  VdcpDriver* d = nullptr;
  VdcpEmu* e = nullptr;
  u32 handle = 0;
  u32 toAnswer = 0;  // a load the owner answers on its next pass
  int done = 0;

  static u32 EmuOwner(VdcpEmu*, u32 kind, u32 sub, u32 code, void* data, void* refcon, u32) {
    auto* w = static_cast<World*>(refcon);
    if (kind == kVDCP_EMU_QUERY && sub == kVDCP_EMU_Q_STATUS && data) *static_cast<u32*>(data) = 0x0040;  // still
    if (kind == kVDCP_EMU_QUERY && sub == kVDCP_EMU_Q_TIME && data) *static_cast<u32*>(data) = 0;
    if (kind == kVDCP_EMU_REQUEST && code == kVDCP_LOAD) w->toAnswer = 7;
    return 0;
  }
  static u32 Done(VdcpDriver*, u32 action, i32, void*, u32 handle, DECK_REF ref) {
    auto* w = reinterpret_cast<World*>(ref);
    if (action == kVDCP_LOAD) w->handle = handle;
    ++w->done;
    return 0;
  }

  World() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    static std::string home = MakeTempHome(tmpl);
    _Mac_STARTUP(home.c_str());
    if (!CLS_INIT() || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    VdcpPrefs p;
    VDCP_INIT_PREFS(&p);
    d = VDCP_NEW(&p, nullptr, nullptr);
    e = VDCP_EMU_NEW(&p, EmuOwner, this);
    if (!d || !e) abort();
    FD_PIPE_ATTACH(d->pipe, sv[0]);
    FD_PIPE_ATTACH(e->pipe, sv[1]);
    Str63 id;
    QV_PSTR_FROM_C(id, "SPOT");
    VDCP_EMU_ADD_FILE(e, nullptr, 0, id, SMPTE_REC(SMPTE_MAKE(0, 0, 30, 0)), SMPTERec{});
    const u64 until = Now() + 5000000;
    while (!(d->statusReceived && d->selectedPort == 1)) {
      Idle();
      if (Now() > until) abort();  // the link never came up
    }
    VdcpClip c{};
    QV_PSTR_FROM_C(c.id, "SPOT");
    if (!VDCP_PORT_CONTROL(d, kVDCP_LOAD, 0, &c, 0, Done, reinterpret_cast<DECK_REF>(this))) abort();
    while (!done) {
      Idle();
      if (Now() > until) abort();  // the cue never completed
    }
  }
  void Idle() {
    _QV_CORE_YIELD_TO_CORE(0);
    VDCP_IDLE(d);
    VDCP_EMU_IDLE(e);
    if (toAnswer) VDCP_EMU_ACTION_COMPLETED(e, kVDCP_LOAD, 0, toAnswer), toAnswer = 0;
  }
};
World& W() {
  static World w;
  return w;
}


void BM_VdcpPlayRoundTrip(benchmark::State& state) {
  World& w = W();
  std::vector<double> us;
  for (auto _ : state) {
    const int before = w.done;
    const u64 t0 = Now();
    if (!VDCP_PORT_CONTROL(w.d, kVDCP_PLAY, 1, nullptr, w.handle, World::Done, reinterpret_cast<DECK_REF>(&w)))
      abort();
    while (w.done == before) w.Idle();
    us.push_back(double(Now() - t0));
  }
  BENCH_REPORT_LATENCY(state, us);
}
BENCHMARK(BM_VdcpPlayRoundTrip)->Iterations(300)->UseRealTime();

void ReadAll(int fd, u8* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r > 0) got += size_t(r);
  }
}

// Neither the client nor the emulator runs here: the socket pair is theirs, idle.
void BM_RawPlayRoundTrip(benchmark::State& state) {
  World& w = W();
  static const u8 kPlay[5] = {0x02, 0x02, 0x10, 0x01, 0xEF}, kAck[1] = {0x04};
  std::vector<double> us;
  u8 stale[512];
  for (int fd : w.sv)
    while (::read(fd, stale, sizeof stale) > 0) {
    }
  for (auto _ : state) {
    u8 buf[5];
    const u64 t0 = Now();
    if (::write(w.sv[0], kPlay, 5) != 5) abort();
    ReadAll(w.sv[1], buf, 5);
    if (::write(w.sv[1], kAck, 1) != 1) abort();
    ReadAll(w.sv[0], buf, 1);
    us.push_back(double(Now() - t0));
  }
  BENCH_REPORT_LATENCY(state, us);
}
BENCHMARK(BM_RawPlayRoundTrip)->Iterations(300)->UseRealTime();

}  // namespace
