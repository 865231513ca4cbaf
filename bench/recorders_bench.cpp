// The 9-pin driver against the deck emulator over a pseudo-terminal, in real time, with the
// emulator's 38400-baud wire timing on (a pty itself has no baud rate). The driver's near end opens
// through the serial layer; the emulator sits on the far end. Each figure has its baseline in the
// same run, doing the same work on a second pty with plain reads and writes and the same wire time:
//  - edge: a play issued at a 40 ms frame edge, until the emulator has the whole frame and hands the
//    play to its owner, beside a raw 3-byte write at the same edges read whole at the far end;
//  - round trip: a play until the caller's completion, beside a raw 3-byte write answered with 3
//    bytes paced at the wire rate.
// The driver polls status and time whenever it is idle, so its play waits behind the polls queued
// or in flight; the same play through a bare protocol-engine port with nothing else to send shows
// the engine's and the emulator's own share. Counters: p50_us and p99_us of the samples.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/recorders/fd_pipe.h"
#include "framework/mac.h"
#include "support/latency.h"
#include "framework/qv_core.h"
#include "net/c.h"
#include "net/cls.h"
#include "net/cls_pipe_cmtb.h"
#include "platform/os_clock.h"
#include "platform/os_serial.h"
#include "recorders/srs422a.h"
#include "recorders/srs422a_emu.h"
#include "support/temp_home.h"

namespace {

constexpr int kSamples = 100;
constexpr u64 kFrameUs = 40000;

u64 Now() { return OS_CLOCK_STEADY_US(); }

struct World {
  int farDriver = -1, farRaw = -1, nearRaw = -1, farPort = -1;
  World() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    static std::string home = MakeTempHome(tmpl);
    OS_SERIAL_SET_DEV_ROOT("");
    std::string rawPath;
    if (!OS_SERIAL_ADD_TEST_PORT("ttyB0", &farDriver) || !OS_SERIAL_ADD_TEST_PORT("ttyB1", &farRaw, &rawPath) ||
        !OS_SERIAL_ADD_TEST_PORT("ttyB2", &farPort))
      abort();
    _Mac_STARTUP(home.c_str());
    if (!CLS_INIT()) abort();
    nearRaw = OS_SERIAL_OPEN(rawPath);
    OS_SERIAL_LINE line{38400, 8, 2, 1, false, false, 0x11, 0x13, false, false};
    if (nearRaw < 0 || OS_SERIAL_APPLY(nearRaw, &line) != 0) abort();
  }
};
World& W() {
  static World w;
  return w;
}

u64 gRequestUs = 0;  // when the emulator handed the play to its owner
u32 EmuOwner(void*, u32 what, u32 which, u32 value, void* data, void*) {
  if (what == kDECK_QUERY && which == kSRS422A_EMU_Q_MODE && data) *static_cast<u16*>(data) = 0;
  if (what == kDECK_QUERY && which == kSRS422A_EMU_Q_TIME && data) *static_cast<u32*>(data) = 0;
  if (what == kDECK_REQUEST && value == kDECK_PLAY && !gRequestUs) gRequestUs = Now();
  return 0;
}
u64 gDoneUs = 0;
u32 Done(i32, DECK_REF) {
  gDoneUs = Now();
  return 0;
}

struct Pair {
  SRS422A* d = nullptr;
  SRS422A_EMU* e = nullptr;
  Pair() {
    World& w = W();
    Srs422aPrefs dp;
    SRS422A_INIT_PREFS(&dp);
    dp.address.kind = kCLS_ADR_SERIAL;
    QV_PSTR_FROM_C(dp.address.serialName, "ttyB0");
    d = SRS422A_NEW(&dp, nullptr, nullptr);
    Srs422aEmuPrefs ep;
    SRS422A_EMU_INIT_PREFS(&ep);
    e = SRS422A_EMU_NEW(&ep, EmuOwner, nullptr);
    if (!d || !e) abort();
    FD_PIPE_ATTACH(e->pipe, w.farDriver);
    SRS422A_EMU_SET_WIRE_TIMING(e, true);
    const u64 until = Now() + 2000000;
    while (!(d->typeKnown && d->time != kSMPTE_NO_TIME)) {
      Idle();
      if (Now() > until) abort();  // the poll cycle never came up
    }
  }
  ~Pair() {
    SRS422A_KILL(&d);
    SRS422A_EMU_KILL(&e);
  }
  void Idle() {
    _QV_CORE_YIELD_TO_CORE(0);
    SRS422A_IDLE(d);
    SRS422A_EMU_IDLE(e);
  }
  void UntilEdge(u64 edge) {
    while (Now() < edge) Idle();
  }
};

Pair& ThePair() {
  static Pair pair;
  return pair;
}

// A bare controller port on the serial path with nothing but the benchmark's own commands.
struct BarePort {
  CLS_PIPE* pipes = nullptr;
  StdpPort* port = nullptr;
  SRS422A_EMU* e = nullptr;
  BarePort() {
    C_CON* con = C_CON_FROM_INDEX(u16(C_INDEX_FROM_NAME(reinterpret_cast<const u8*>("\x05ttyB2"))));
    if (!con) abort();
    con->settings.speed = 12, con->settings.dataBits = 4, con->settings.parity = 3, con->settings.handshake = 1;
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_SERIAL;
    QV_PSTR_FROM_C(a.serialName, "ttyB2");
    CLS_PIPE* pipe = CLS_PIPE_NEW_AND_OPEN(&pipes, nullptr, nullptr, &a);
    StdpParams p{};
    p.protocol = kSTDP_VTR;
    p.controller = 1;
    port = pipe ? STDP_PORT_NEW(&p, pipe, nullptr, nullptr, nullptr) : nullptr;
    Srs422aEmuPrefs ep;
    SRS422A_EMU_INIT_PREFS(&ep);
    e = SRS422A_EMU_NEW(&ep, EmuOwner, nullptr);
    if (!port || !e) abort();
    FD_PIPE_ATTACH(e->pipe, W().farPort);
    SRS422A_EMU_SET_WIRE_TIMING(e, true);
  }
  void Idle() {
    _QV_CORE_YIELD_TO_CORE(0);
    STDP_PORT_IDLE(port);
    SRS422A_EMU_IDLE(e);
  }
};
BarePort& TheBarePort() {
  static BarePort bare;
  return bare;
}

u64 NextEdge() { return (Now() / kFrameUs + 2) * kFrameUs; }


void ReadFar(int fd, u8* out, size_t n, u64* firstSeen) {
  size_t got = 0;
  while (got < n) {
    const long r = OS_SERIAL_READ(fd, out + got, n - got);
    if (r > 0) {
      if (!got && firstSeen) *firstSeen = Now();
      got += size_t(r);
    }
  }
}
void SpinUntil(u64 t) {
  while (Now() < t) {
  }
}
const u8 kPlay[3] = {0x20, 0x01, 0x21};
const u64 kWire2 = u64(2 * kSRS422A_EMU_BYTE_US);  // the two bytes after the first

void BM_PlayAtFrameEdge(benchmark::State& state) {
  Pair& pair = ThePair();
  std::vector<double> us;
  for (auto _ : state) {
    const u64 edge = NextEdge();
    pair.UntilEdge(edge);
    gRequestUs = 0;
    SRS422A_CONTROL(pair.d, kDECK_PLAY, 1.0f, nullptr, nullptr, 0);
    while (!gRequestUs) pair.Idle();
    us.push_back(double(gRequestUs - edge));
  }
  BENCH_REPORT_LATENCY(state, us);
}
BENCHMARK(BM_PlayAtFrameEdge)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

u32 PortDone(StdpPort*, u32, StdpCommand*, void*, u32, STDP_REF) {
  gDoneUs = Now();
  return 0;
}

void BM_BarePortPlayAtFrameEdge(benchmark::State& state) {
  BarePort& bare = TheBarePort();
  std::vector<double> us;
  for (auto _ : state) {
    const u64 edge = NextEdge();
    while (Now() < edge) bare.Idle();
    gRequestUs = 0;
    gDoneUs = 0;
    STDP_CMD_TYPE1(bare.port, FOURCC("play"), 2, 0x01, nullptr, 0, 1, PortDone, 0, 0);
    while (!gRequestUs || !gDoneUs) bare.Idle();
    us.push_back(double(gRequestUs - edge));
  }
  BENCH_REPORT_LATENCY(state, us);
}
BENCHMARK(BM_BarePortPlayAtFrameEdge)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

void BM_RawWriteAtFrameEdge(benchmark::State& state) {
  World& w = W();
  std::vector<double> us;
  for (auto _ : state) {
    const u64 edge = NextEdge();
    SpinUntil(edge);
    OS_SERIAL_WRITE(w.nearRaw, kPlay, 3);
    u8 in[3];
    u64 first = 0;
    ReadFar(w.farRaw, in, 3, &first);
    SpinUntil(first + kWire2);
    us.push_back(double(Now() - edge));
  }
  BENCH_REPORT_LATENCY(state, us);
}
BENCHMARK(BM_RawWriteAtFrameEdge)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

void BM_PlayRoundTrip(benchmark::State& state) {
  Pair& pair = ThePair();
  std::vector<double> us;
  for (auto _ : state) {
    pair.UntilEdge(NextEdge());
    gDoneUs = 0;
    const u64 start = Now();
    SRS422A_CONTROL(pair.d, kDECK_PLAY, 1.0f, nullptr, Done, 0);
    while (!gDoneUs) pair.Idle();
    us.push_back(double(gDoneUs - start));
  }
  BENCH_REPORT_LATENCY(state, us);
}
BENCHMARK(BM_PlayRoundTrip)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

void BM_RawRoundTrip(benchmark::State& state) {
  World& w = W();
  std::vector<double> us;
  const u8 ack[3] = {0x10, 0x01, 0x11};
  for (auto _ : state) {
    SpinUntil(NextEdge());
    const u64 start = Now();
    OS_SERIAL_WRITE(w.nearRaw, kPlay, 3);
    u8 in[3];
    u64 first = 0;
    ReadFar(w.farRaw, in, 3, &first);
    SpinUntil(first + kWire2);
    for (int i = 0; i < 3; ++i) {  // the answer leaves at the wire's pace
      SpinUntil(Now() + (i ? u64(kSRS422A_EMU_BYTE_US) : 0));
      OS_SERIAL_WRITE(w.farRaw, ack + i, 1);
    }
    ReadFar(w.nearRaw, in, 3, nullptr);
    us.push_back(double(Now() - start));
  }
  BENCH_REPORT_LATENCY(state, us);
}
BENCHMARK(BM_RawRoundTrip)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

}  // namespace
