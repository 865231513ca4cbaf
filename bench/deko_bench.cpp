// The Deko back end: a recall from DEKO_PLAY_FILE to its confirmation (message 3), through the
// send machine, a pipe over loopback TCP and a generator answering "*" on a plain socket, beside
// a raw loopback round trip of the same bytes on plain sockets, in the same run.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "framework/mac.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "peripherals/deko.h"
#include "platform/os_net.h"
#include "support/loopback_pair.h"
#include "support/temp_home.h"

namespace {

// The driver, the accepted far end of its line and the recall flag live at file scope, as the
// plain-function hook, the pump and the timed loop all use them.
DEKO* gDeko = nullptr;
int gPeer = -1;
bool gRecalled = false;

void _HOOK(DEKO*, u32 message, u32, void*) {
  if (message == kDEKO_MSG_RECALLED) gRecalled = true;
}

// The generator: every command line it reads is answered "*".
void _GENERATOR() {
  // Answers are counted by newline, not by read, so a command split over two reads gets one "*"
  // and two commands in one read get two.
  static std::string line;
  pollfd p{gPeer, POLLIN, 0};
  char b[256];
  while (poll(&p, 1, 0) > 0) {
    const ssize_t n = read(gPeer, b, sizeof b);
    // End of stream leaves the socket readable, so going round again would spin.
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i)
      if (b[i] == '\n' && write(gPeer, "*\r\n", 3) != 3) std::abort();
  }
}

// The generator comes last, so it can answer at once what the driver has just sent; the driver
// sees that answer in the next pass at the earliest.
void _PUMP() {
  _QV_CORE_YIELD_TO_CORE(0);
  DEKO_IDLE(gDeko);
  _GENERATOR();
}

// The library may call the benchmark function several times while it settles the iteration count;
// later calls reuse the open connection.
void _START() {
  if (gDeko) return;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home) || !CLS_INIT()) std::abort();
  sockaddr_in a;
  int l = LoopbackPair::Listener(&a);
  DekoSettings s;
  DEKO_INIT_PREFS(&s);
  s.address.kind = kCLS_ADR_TCPIP;
  QV_PSTR_FROM_C(s.address.host, "127.0.0.1");
  // The cast keeps the bits of a port above 32767: 50000 is stored as -15536.
  s.address.port = i16(ntohs(a.sin_port));
  gDeko = DEKO_NEW(&s, _HOOK, nullptr);
  if (!gDeko) std::abort();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pollfd p{l, POLLIN, 0};
  // One thread drives both ends, so accept is called just when poll reports a caller; blocking
  // there would stop the driver that has to connect.
  while (gPeer < 0 || !CLS_PIPE_IS_OPEN(gDeko->pipe)) {
    if (std::chrono::steady_clock::now() > deadline) std::abort();
    _QV_CORE_YIELD_TO_CORE(0);
    DEKO_IDLE(gDeko);
    if (gPeer < 0 && poll(&p, 1, 0) > 0) gPeer = accept(l, nullptr, nullptr);
  }
  close(l);
  const std::string t = "12 7\n";
  // The queue is emptied after this, so that the load's own traffic is not timed with the first
  // recall.
  if (!DEKO_LOAD_FILE(gDeko, 1, nullptr, reinterpret_cast<const u8*>(t.data()), u32(t.size()))) std::abort();
  while (!gDeko->queue.empty()) _PUMP();
}

void BM_DekoRecall(benchmark::State& state) {
  _START();
  u64 n = 0;
  double ours = 0;
  for (auto _ : state) {
    // Cleared before the request: a flag left from the previous recall would end the wait at once.
    gRecalled = false;
    const auto start = std::chrono::steady_clock::now();
    DEKO_PLAY_FILE(gDeko, 1);
    while (!gRecalled) _PUMP();
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++n;
  }
  LoopbackPair pair;
  const u8 recall[] = {0x59, 0x5C, 0x31, 0x32, 0x30, 0x30, 0x37, 0xF8, 0x5C, 0x5C, 0x0D, 0x0A};
  u8 buf[16];
  const u64 rounds = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (u64 i = 0; i < rounds; ++i)
    if (write(pair.client, recall, sizeof recall) != ssize_t(sizeof recall) ||
        !LoopbackPair::ReadAll(pair.server, buf, sizeof recall) || write(pair.server, "*\r\n", 3) != 3 ||
        !LoopbackPair::ReadAll(pair.client, buf, 3))
      std::abort();
  const double raw = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(rounds);
  if (n) {
    // With 10000 recalls in 0.5 s this is 50; against a raw round trip of 10 microseconds, x_raw
    // is 5.
    state.counters["recall_us"] = ours / double(n) * 1e6;
    state.counters["raw_round_trip_us"] = raw * 1e6;
    state.counters["x_raw"] = (ours / double(n)) / raw;
  }
}
BENCHMARK(BM_DekoRecall)->Unit(benchmark::kMicrosecond);

}  // namespace
