// The UVW-1400 driver and the AMP client in real time against our own emulators, each beside a
// baseline doing the same exchange with plain reads and writes in the same run:
//  - UVW search: the eleven-byte search (one byte per acknowledge, then its end byte) on a
//    pseudo-terminal, from the request until the completion, beside eleven raw one-byte round trips
//    and the end byte on a second pseudo-terminal;
//  - AMP play: a play on a loaded channel over loopback TCP until the completion, beside a raw TCP
//    line round trip of the same sizes ("CMDS00042001" answered "1001").
// The drivers poll whenever they are idle, so their commands wait behind a poll in flight.
// Counters: p50_us and p99_us of the samples.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/recorders/amp_emulator.h"
#include "../tests/recorders/uvw_emulator.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "platform/os_clock.h"
#include "platform/os_serial.h"
#include "recorders/uvw.h"
#include "recorders/vdcp/vdcp_amp.h"
#include "support/latency.h"
#include "support/temp_home.h"

namespace {

constexpr int kSamples = 100;
u64 Now() { return OS_CLOCK_STEADY_US(); }

struct World {
  int farUvw = -1, farRaw = -1, nearRaw = -1;
  World() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    static std::string home = MakeTempHome(tmpl);
    OS_SERIAL_SET_DEV_ROOT("");
    std::string rawPath;
    if (!OS_SERIAL_ADD_TEST_PORT("ttyU0", &farUvw) || !OS_SERIAL_ADD_TEST_PORT("ttyU1", &farRaw, &rawPath)) abort();
    _Mac_STARTUP(home.c_str());
    if (!CLS_INIT()) abort();
    nearRaw = OS_SERIAL_OPEN(rawPath);
    OS_SERIAL_LINE line{38400, 8, 0, 1, false, false, 0x11, 0x13, false, false};
    if (nearRaw < 0 || OS_SERIAL_APPLY(nearRaw, &line) != 0) abort();
  }
};
World& W() {
  static World w;
  return w;
}

u64 gDoneUs = 0;
u32 UvwDone(i32, DECK_REF) {
  gDoneUs = Now();
  return 0;
}
u32 UvwOwner(void*, u32, u32, void*, void*) { return 0; }

void BM_UvwSearch(benchmark::State& state) {
  World& w = W();
  UvwPrefs p;
  UVW_INIT_PREFS(&p);
  p.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(p.serialName, "ttyU0");
  UvwDriver* d = UVW_NEW(&p, UvwOwner, nullptr);
  UvwEmu deck(w.farUvw);
  if (!d) abort();
  auto idle = [&] {
    _QV_CORE_YIELD_TO_CORE(0);
    UVW_IDLE(d);
    deck.Poll();
  };
  const u64 until = Now() + 3000000;
  while (d->status & kUVW_OFFLINE) {
    idle();
    if (Now() > until) abort();
  }
  std::vector<double> us;
  SMPTERec target{1, 2, 3, 4};
  for (auto _ : state) {
    gDoneUs = 0;
    const u64 start = Now();
    if (!UVW_CONTROL(d, kDECK_CUE, 0, &target, UvwDone, 0)) abort();
    while (!gDoneUs) idle();
    us.push_back(double(gDoneUs - start));
  }
  BENCH_REPORT_LATENCY(state, us);
  UVW_KILL(&d);
}
BENCHMARK(BM_UvwSearch)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

void BM_RawOneByteRoundTrips(benchmark::State& state) {
  World& w = W();
  std::vector<double> us;
  for (auto _ : state) {
    const u64 start = Now();
    for (int i = 0; i < 12; ++i) {
      const u8 b = i < 11 ? 0xDF : 0x00;
      if (i < 11 && write(w.nearRaw, &b, 1) != 1) abort();
      u8 in = 0;
      pollfd far{w.farRaw, POLLIN, 0};
      if (i < 11) {
        while (poll(&far, 1, 100) <= 0) {
        }
        if (read(w.farRaw, &in, 1) != 1) abort();
      }
      const u8 answer = i < 11 ? 0x0A : 0x01;
      if (write(w.farRaw, &answer, 1) != 1) abort();
      pollfd near{w.nearRaw, POLLIN, 0};
      while (poll(&near, 1, 100) <= 0) {
      }
      if (read(w.nearRaw, &in, 1) != 1) abort();
    }
    us.push_back(double(Now() - start));
  }
  BENCH_REPORT_LATENCY(state, us);
}
BENCHMARK(BM_RawOneByteRoundTrips)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

u32 AmpOwner(void*, u32, u32, u32, void*, void*) { return 0; }
u64 gAmpDoneUs = 0;
u32 AmpDone(VdcpDriver*, u32, i32, void*, u32, DECK_REF) {
  gAmpDoneUs = Now();
  return 0;
}

void BM_AmpPlay(benchmark::State& state) {
  W();
  AmpEmu emu;
  emu.clips = {{"AB", SMPTE_MAKE(0, 1, 0, 0)}};
  VdcpPrefs p;
  VDCP_AMP_INIT_PREFS(&p);
  CLS_ADR_SET_TCPIP(&p.address, 0x7F000001, emu.port);
  VdcpDriver* d = VDCP_AMP_NEW(&p, AmpOwner, nullptr);
  if (!d) abort();
  auto idle = [&] {
    _QV_CORE_YIELD_TO_CORE(0);
    VDCP_AMP_IDLE(d);
    emu.Poll();
  };
  u64 until = Now() + 5000000;
  while (!(emu.autoMode && d->statusReceived)) {
    idle();
    if (Now() > until) abort();
  }
  VdcpClip clip{};
  QV_PSTR_FROM_C(clip.id, "AB");
  gAmpDoneUs = 0;
  if (!VDCP_AMP_PORT_CONTROL(d, kVDCP_LOAD, 0, &clip, 0, AmpDone, 0)) abort();
  until = Now() + 5000000;
  while (!gAmpDoneUs) {
    idle();
    if (Now() > until) abort();
  }
  std::vector<double> us;
  for (auto _ : state) {
    gAmpDoneUs = 0;
    const u64 start = Now();
    if (!VDCP_AMP_PORT_CONTROL(d, kVDCP_PLAY, 0, nullptr, d->currentClip, AmpDone, 0)) abort();
    while (!gAmpDoneUs) idle();
    us.push_back(double(gAmpDoneUs - start));
  }
  BENCH_REPORT_LATENCY(state, us);
  VDCP_AMP_KILL(&d);
}
BENCHMARK(BM_AmpPlay)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

void BM_RawTcpLineRoundTrip(benchmark::State& state) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) abort();
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) abort();
  const int server = accept(listener, nullptr, nullptr);
  static const char kLine[] = "CMDS00042001\n", kAnswer[] = "1001\n";
  std::vector<double> us;
  char buf[64];
  for (auto _ : state) {
    const u64 start = Now();
    if (write(client, kLine, sizeof kLine - 1) < 0) abort();
    size_t got = 0;
    while (got < sizeof kLine - 1) got += size_t(read(server, buf, sizeof buf));
    if (write(server, kAnswer, sizeof kAnswer - 1) < 0) abort();
    got = 0;
    while (got < sizeof kAnswer - 1) got += size_t(read(client, buf, sizeof buf));
    us.push_back(double(Now() - start));
  }
  BENCH_REPORT_LATENCY(state, us);
  close(client), close(server), close(listener);
}
BENCHMARK(BM_RawTcpLineRoundTrip)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

}  // namespace
