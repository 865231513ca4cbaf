// The Quantel RCP player: a Play of a cued clip from MPR_CONTROL to its completion, through the
// player system, the driver's link over loopback TCP and our RCP emulator (take frame out,
// acknowledgement and reply back, our acknowledgement out), beside a raw loopback round trip of
// the same bytes on plain sockets, in the same run. The loop is pumped back to back, as the
// program's idle loop would be under load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "../tests/players/qrcp_emulator.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "players/mpr_qrcp.h"
#include "support/loopback_pair.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kID = 29;
QrcpEmulator* gEmu = nullptr;
bool gDone = false;
i32 gError = 0;

u32 _COMPLETION(u32, i32 error, u16, u32, void*, u32, u32) {
  gDone = true;
  gError = error;
  return 0;
}

void _PUMP() {
  gEmu->Poll();
  _QV_CORE_YIELD_TO_CORE(0);
}

template <typename F>
bool _UNTIL(F cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    _PUMP();
  }
  return true;
}

QrcpDriver* _DRIVER() {
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kID, 0);
  return p ? static_cast<QrcpDriver*>(p->driver) : nullptr;
}

// A connected player with clip 123 open and cued; the clip ref.
u32 _START() {
  static u32 ref = 0;
  if (ref) return ref;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home) || !CLS_INIT() || !MPR_INIT_EXT(0, 0)) std::abort();
  SMPTE_SET_FORMAT(kSMPTE_25);
  gEmu = new QrcpEmulator();
  const unsigned short port = gEmu->Listen();
  gEmu->clips[123] = QrcpEmuClip{"Clip", "News", "00:01:00:00", "123.1.1", "10:00:00:00"};
  const DEVSETUP s = QrcpEmuSetup(kID, port, 0);
  MPR_DEV* p = _MPR_DEV_CREATE_ONE(&s, 0, 0, 0);
  if (!p || !_MPR_DEV_OPEN(p) || !p->opened) std::abort();
  if (!_UNTIL([] { return _DRIVER()->connected; })) std::abort();
  CLIPSPEC c{};
  c.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_CLIPID;
  c.clipId = 123;
  gDone = false;
  MPR_CONTROL(kID, kMPR_OPEN_PLAY, 0, &c, nullptr, [](u32, i32 e, u16, u32 r, void*, u32, u32) -> u32 {
    gDone = true;
    gError = e;
    ref = r;
    return 0;
  }, 0);
  if (!_UNTIL([] { return gDone; }) || gError) std::abort();
  return ref;
}

// Makes the next Play a plain take: the server cued, the driver knowing it.
void _RECUE() {
  gEmu->word = "cued";
  _DRIVER()->cueNeeded = 0;
}

void BM_QrcpPlayOfACuedClip(benchmark::State& state) {
  const u32 ref = _START();
  u64 n = 0;
  double ours = 0;
  for (auto _ : state) {
    state.PauseTiming();
    _RECUE();
    gDone = false;
    // The driver settles back to READY with nothing queued before the clock starts.
    _UNTIL([] { return _DRIVER()->state == kQRCP_READY && _MPR_QRCP_QUEUE_COUNT(_DRIVER()) == 0; });
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    MPR_CONTROL(kID, kMPR_PLAY, ref, nullptr, nullptr, _COMPLETION, 0);
    while (!gDone) _PUMP();
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (gError) state.SkipWithError("the play failed");
    ++n;
  }
  state.SetItemsProcessed(i64(n));
  // The same bytes on a plain loopback connection: the take frame, the acknowledgement with the
  // reply line, and our acknowledgement.
  LoopbackPair pair;
  const u8 take[] = {0xC9, 'T', 'A', 'K', 'D', '2', 0x0D};
  const u8 reply[] = {0xCA, 0xC9, 'O', 'K', '9', 'A', 0x0D};
  const u8 ack = 0xCA;
  u8 buf[16];
  const u64 rounds = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (u64 i = 0; i < rounds; ++i) {
    if (write(pair.client, take, sizeof take) != ssize_t(sizeof take) || !LoopbackPair::ReadAll(pair.server, buf, sizeof take) ||
        write(pair.server, reply, sizeof reply) != ssize_t(sizeof reply) || !LoopbackPair::ReadAll(pair.client, buf, sizeof reply) ||
        write(pair.client, &ack, 1) != 1 || !LoopbackPair::ReadAll(pair.server, buf, 1))
      std::abort();
  }
  const double raw = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(rounds);
  if (n) {
    state.counters["play_us"] = ours / double(n) * 1e6;
    state.counters["raw_round_trip_us"] = raw * 1e6;
    state.counters["x_raw"] = (ours / double(n)) / raw;
  }
}
BENCHMARK(BM_QrcpPlayOfACuedClip)->Unit(benchmark::kMicrosecond);

}  // namespace
