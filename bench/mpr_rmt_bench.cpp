// A remote player's command: Stop on a remote player, through its message client, loopback TCP,
// our player server and the simulation player it names, back as the acknowledgement and the
// completion, beside a raw loopback round trip of the same sizes (the command out, the
// acknowledgement and the completion back) on plain sockets, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "net/cls.h"
#include "players/mpr.h"
#include "support/loopback_pair.h"

namespace {

constexpr u32 kSIM = 2, kREMOTE = 5;
bool gDone = false;
i32 gError = 0;

u32 _COMPLETION(u32, i32 error, u16, u32, void*, u32, u32) {
  gDone = true;
  gError = error;
  return 0;
}

template <typename F>
bool _UNTIL(F cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    _QV_CORE_YIELD_TO_CORE(0);
  }
  return true;
}

DEVSETUP _SETUP(u16 type, const char* name, u32 id, u32 flags) {
  DEVSETUP s{};
  s.type = type;
  QV_PSTR_FROM_C(s.name, name);
  s.deviceId = id;
  s.flags = flags;
  return s;
}

// The server on a free port, then the remote player of its simulation player.
void _START() {
  static bool started = false;
  if (started) return;
  started = true;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home || !_Mac_STARTUP(home) || !CLS_INIT()) std::abort();
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 4;
  FT_PREFS_WRITE(&st, sizeof st, kMPR_SERVER_SETUP_FILE, nullptr, 10, nullptr);
  const DEVSETUP sim = _SETUP(kMPR_DUMMY, "Sim", kSIM, kMPR_SETUP_SIMULATION);
  FT_PREFS_WRITE(&sim, sizeof sim, kMPR_SETUP_FILE, nullptr, 10, nullptr);
  if (!MPR_INIT_EXT(0x20, 0) || !gMPRSYS->servers[0]) std::abort();
  const u16 port = u16(static_cast<CLS_SERVER*>(gMPRSYS->servers[0])->settings.tcpPort);
  DEVSETUP r = _SETUP(kMPR_REMOTE, "Alias", kREMOTE, 0);
  _MPR_DEV_MAIN_REMOTE(nullptr, kMPR_SEL_DEFAULTS, &r);
  CLS_ADR* a = reinterpret_cast<CLS_ADR*>(r.driver);
  QV_PSTR_FROM_C(a->host, "127.0.0.1");
  a->port = i16(port);
  const u32 id = kSIM;
  std::memcpy(r.driver + sizeof(CLS_ADR), &id, sizeof id);
  MPR_DEV* p = _MPR_DEV_CREATE_ONE(&r, 0, 0, 0);
  if (!p || !_MPR_DEV_OPEN(p) || !p->opened) std::abort();
  if (!_UNTIL([] {
        DEVSTATUS s{};
        return MPR_GET_STATUS(kREMOTE, &s) && !(s.devStatus & (kMPR_DEVST_OFFLINE | kMPR_DEVST_UNDESCRIBED));
      }))
    std::abort();
}

void BM_RemoteCommandRoundTrip(benchmark::State& state) {
  _START();
  u64 n = 0;
  double ours = 0;
  for (auto _ : state) {
    gDone = false;
    const auto start = std::chrono::steady_clock::now();
    if (!MPR_CONTROL(kREMOTE, kMPR_STOP, 0, nullptr, nullptr, _COMPLETION, 0)) {
      state.SkipWithError("the command was not sent");
      break;
    }
    while (!gDone) _QV_CORE_YIELD_TO_CORE(0);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (gError) state.SkipWithError("the command failed");
    ++n;
  }
  state.SetItemsProcessed(i64(n));
  LoopbackPair pair;
  u8 out[kMPR_RMT_HEADER] = {}, back[2 * kMPR_RMT_HEADER] = {}, buf[2 * kMPR_RMT_HEADER];
  const u64 rounds = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (u64 i = 0; i < rounds; ++i) {
    if (write(pair.client, out, sizeof out) != ssize_t(sizeof out) || !LoopbackPair::ReadAll(pair.server, buf, sizeof out) ||
        write(pair.server, back, sizeof back) != ssize_t(sizeof back) || !LoopbackPair::ReadAll(pair.client, buf, sizeof back))
      std::abort();
  }
  const double raw = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(rounds);
  if (n) {
    state.counters["command_us"] = ours / double(n) * 1e6;
    state.counters["raw_round_trip_us"] = raw * 1e6;
    state.counters["x_raw"] = (ours / double(n)) / raw;
  }
}
BENCHMARK(BM_RemoteCommandRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
