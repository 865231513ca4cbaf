// A crosspoint round trip through the router core and the Philips driver to our Philips emulator:
// the set, its frame on the line, the emulator's "ZY" and report, and the owner's message 3 once
// the report is parsed (the router waits for reports, so the message comes from the wire). Beside
// it in the same run, a raw write of the same frame and a read of the same answer on the same kind
// of pair: on a pseudo-terminal the router's own port, over TCP a plain loopback connection.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../tests/routers/philips_emulator.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "net/c.h"
#include "net/cls.h"
#include "platform/os_net.h"
#include "platform/os_serial.h"
#include "routers/mtx.h"
#include "support/temp_home.h"

namespace {

const std::string kFrame = "ZS0040121\r";
const std::string kAnswer = "ZY\rZR0040121\r";

int gFar = -1;  // the far end of the test port

void Start() {
  static bool started = false;
  if (started) return;
  OS_SERIAL_SET_DEV_ROOT("");
  OS_SERIAL_ADD_TEST_PORT("ttyB0", &gFar);
  static std::string home;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  home = MakeTempHome(tmpl);
  _Mac_STARTUP(home.c_str());
  CLS_INIT();
  started = true;
}

u8 Count(MtxRouter*, u32 message, void*, u16, u16, u32, void* refcon) {
  if (message == kMTX_MSG_CROSS_CHANGED) ++*static_cast<u64*>(refcon);
  return 0;
}

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

std::string ReadAvailable(int fd) {
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

// Moves bytes between the router and the emulator until the owner has seen one more message.
void RoundTrip(MtxRouter* r, int far, PhilipsEmulator& emu, u64& changes, u16 source) {
  const u64 before = changes;
  MTX_SET_CROSS(r, 5, source, 1, 0);
  while (changes == before) {
    _QV_CORE_YIELD_TO_CORE(0);
    MTX_IDLE(r);
    if (Readable(far, 0)) {
      const std::string out = emu.Take(ReadAvailable(far));
      if (!out.empty() && write(far, out.data(), out.size()) < 0) return;
    } else {
      OS_NET_READY_WAIT(0);
    }
  }
}

MtxRouter* NewRouter(const CLS_ADR& address, u64* changes) {
  MtxSettings s;
  MTX_INIT_PREFS(&s);
  s.make = kMTX_MAKE_PHILIPS;
  s.options = kMTX_OPT_WAIT_REPORT;
  s.address = address;
  return MTX_NEW(nullptr, &s, 0, Count, changes);
}

// Gets the router ready: its "ZA" answered, the state request served.
void Ready(MtxRouter* r, int far, PhilipsEmulator& emu) {
  for (int i = 0; i < 2000; ++i) {
    _QV_CORE_YIELD_TO_CORE(0);
    MTX_IDLE(r);
    if (Readable(far, 1)) {
      const std::string out = emu.Take(ReadAvailable(far));
      if (!out.empty() && write(far, out.data(), out.size()) < 0) return;
    }
  }
}

void RawRoundTrip(int near, int far, const std::string& frame = kFrame, const std::string& answer = kAnswer) {
  char buf[64];
  if (write(near, frame.data(), frame.size()) < 0) return;
  for (std::size_t got = 0; got < frame.size();) {
    Readable(far, 1000);
    const ssize_t n = read(far, buf, sizeof buf);
    if (n > 0) got += std::size_t(n);
  }
  if (write(far, answer.data(), answer.size()) < 0) return;
  for (std::size_t got = 0; got < answer.size();) {
    Readable(near, 1000);
    const ssize_t n = read(near, buf, sizeof buf);
    if (n > 0) got += std::size_t(n);
  }
}

void BM_RouterRoundTripPty(benchmark::State& state) {
  Start();
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(a.serialName, "ttyB0");
  u64 changes = 0;
  PhilipsEmulator emu;
  MtxRouter* r = NewRouter(a, &changes);
  if (!r) {
    state.SkipWithError("router did not open");
    return;
  }
  Ready(r, gFar, emu);
  u16 source = 1;
  for (auto _ : state) RoundTrip(r, gFar, emu, changes, source = u16(source % 60 + 1));
  MTX_DISPOSE(&r);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouterRoundTripPty)->UseRealTime();

void BM_RawRoundTripPty(benchmark::State& state) {
  Start();
  C_CON* con = C_OPEN(i16(C_INDEX_FROM_NAME(reinterpret_cast<const u8*>("\x05ttyB0"))), nullptr);
  if (!con) {
    state.SkipWithError("port did not open");
    return;
  }
  for (auto _ : state) RawRoundTrip(con->fd, gFar);
  C_CLOSE(&con);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRoundTripPty)->UseRealTime();

// ---- Pro-Bel make 8 on the protocol engine ----
// A set goes through the engine as a DLE frame; the peer answers with the connected message at
// once, and the round trip ends when the driver's completion has freed the router. Beside it, the
// same frame and answer written and read raw on the same port.

const std::string kProbelSet = std::string("\x10\x02\x02\x11\x12\x47\x2B\x05\x64\x10\x03", 11);
const std::string kProbelAnswer = std::string("\x10\x02\x04\x11\x12\x47\x2B\x05\x62\x10\x03", 11);

void BM_ProbelSetPty(benchmark::State& state) {
  Start();
  MtxSettings s;
  MTX_INIT_PREFS(&s);
  s.make = kMTX_MAKE_PROBEL_DLE;
  s.devId = 1;
  s.levelCount = 2;
  s.levels[1].destinations = 256;
  s.levels[1].sources = 512;
  s.address.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(s.address.serialName, "ttyB0");
  u64 changes = 0;
  MtxRouter* r = MTX_NEW(nullptr, &s, 0, Count, &changes);
  for (int i = 0; r && !r->priv && i < 1000; ++i) MTX_IDLE(r);
  if (!r) {
    state.SkipWithError("router did not open");
    return;
  }
  for (auto _ : state) {
    MTX_SET_CROSS(r, 200, 300, 2, 0);
    std::string got;
    while (r->busy || r->queueCount) {
      _QV_CORE_YIELD_TO_CORE(0);
      MTX_IDLE(r);
      if (!Readable(gFar, 0)) continue;
      got += ReadAvailable(gFar);
      if (got.size() >= kProbelSet.size()) {
        if (write(gFar, kProbelAnswer.data(), kProbelAnswer.size()) < 0) break;
        got.clear();
      }
    }
  }
  MTX_DISPOSE(&r);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProbelSetPty)->UseRealTime();

void BM_RawProbelRoundTripPty(benchmark::State& state) {
  Start();
  C_CON* con = C_OPEN(i16(C_INDEX_FROM_NAME(reinterpret_cast<const u8*>("\x05ttyB0"))), nullptr);
  if (!con) {
    state.SkipWithError("port did not open");
    return;
  }
  for (auto _ : state) RawRoundTrip(con->fd, gFar, kProbelSet, kProbelAnswer);
  C_CLOSE(&con);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawProbelRoundTripPty)->UseRealTime();

int Listener(u16* port) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(l, 1);
  socklen_t n = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return l;
}

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void BM_RouterRoundTripTcp(benchmark::State& state) {
  Start();
  u16 port = 0;
  const int l = Listener(&port);
  CLS_ADR a;
  CLS_ADR_SET_TCPIP(&a, 0x7F000001, port);
  u64 changes = 0;
  PhilipsEmulator emu;
  MtxRouter* r = NewRouter(a, &changes);
  int far = -1;
  for (int i = 0; r && far < 0 && i < 5000; ++i) {
    _QV_CORE_YIELD_TO_CORE(0);
    MTX_IDLE(r);
    if (Readable(l, 1)) far = accept(l, nullptr, nullptr);
  }
  close(l);
  if (far < 0) {
    MTX_DISPOSE(&r);
    state.SkipWithError("no connection");
    return;
  }
  NoDelay(far);
  Ready(r, far, emu);
  u16 source = 1;
  for (auto _ : state) RoundTrip(r, far, emu, changes, source = u16(source % 60 + 1));
  MTX_DISPOSE(&r);
  close(far);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouterRoundTripTcp)->UseRealTime();

void BM_RawRoundTripTcp(benchmark::State& state) {
  u16 port = 0;
  const int l = Listener(&port);
  const int near = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  connect(near, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int far = accept(l, nullptr, nullptr);
  close(l);
  NoDelay(near);
  NoDelay(far);
  for (auto _ : state) RawRoundTrip(near, far);
  close(near);
  close(far);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRoundTripTcp)->UseRealTime();

}  // namespace
