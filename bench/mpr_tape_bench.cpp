// The tape loop's Play in real time: a tape player (type 6) whose 9-pin driver opens the near end
// of a pseudo-terminal through the serial layer, our deck emulator on the far end, its emulator
// record tied to a simulation player. Measured from MPR_CONTROL until the player's completion,
// with the idle loop running as the server runs it; beside it in the same run, a raw round trip of
// the same bytes on a second pseudo-terminal (the 3-byte Play out, read whole at the far end, the
// 3-byte acknowledgement back, read whole at the near end). Counters: p50_us and p99_us, and the
// ratio of the medians.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/recorders/fd_pipe.h"
#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "net/cls.h"
#include "platform/os_clock.h"
#include "platform/os_serial.h"
#include "players/mpr.h"
#include "recorders/srs422a.h"
#include "recorders/srs422a_emu.h"
#include "support/latency.h"
#include "support/mpr_setup.h"
#include "support/temp_home.h"

namespace {

constexpr int kSamples = 200;
constexpr u32 kTAPE = 1, kSIM = 2, kEMU = 3;

u64 Now() { return OS_CLOCK_STEADY_US(); }


struct World {
  int farDeck = -1, farRaw = -1, nearRaw = -1;
  World() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    static std::string home = MakeTempHome(tmpl);
    OS_SERIAL_SET_DEV_ROOT("");
    std::string rawPath;
    if (!OS_SERIAL_ADD_TEST_PORT("ttyB0", &farDeck) || !OS_SERIAL_ADD_TEST_PORT("ttyB1", &farRaw, &rawPath)) abort();
    if (!_Mac_STARTUP(home.c_str()) || !CLS_INIT()) abort();
    nearRaw = OS_SERIAL_OPEN(rawPath);
    OS_SERIAL_LINE line{38400, 8, 2, 1, false, false, 0x11, 0x13, false, false};
    if (nearRaw < 0 || OS_SERIAL_APPLY(nearRaw, &line) != 0) abort();

    DEVSETUP tape = BENCH_MPR_SETUP(kMPR_TAPE, "Tape", kTAPE);
    auto* prefs = reinterpret_cast<Srs422aPrefs*>(tape.driver);
    SRS422A_INIT_PREFS(prefs);
    prefs->address.kind = kCLS_ADR_SERIAL;
    QV_PSTR_FROM_C(prefs->address.serialName, "ttyB0");
    const DEVSETUP players[2] = {tape, BENCH_MPR_SETUP(kMPR_DUMMY, "Sim", kSIM, kMPR_SETUP_SIMULATION)};
    DEVSETUP emu = BENCH_MPR_SETUP(kMPR_TAPE, "Deck Emulator", kEMU);
    SRS422A_EMU_INIT_PREFS(reinterpret_cast<Srs422aEmuPrefs*>(emu.driver));
    emu.attached = kSIM;
    if (!FT_PREFS_WRITE(players, sizeof players, kMPR_SETUP_FILE, nullptr, 10, nullptr) ||
        !FT_PREFS_WRITE(&emu, sizeof emu, kMPR_EMU_SETUP_FILE, nullptr, 10, nullptr) || !MPR_INIT_EXT(0, 0))
      abort();
    MPR_DEV* e = _MPR_DEV_FIND_EMU(nullptr, kEMU, 0);
    auto* deckEmu = e ? static_cast<SRS422A_EMU*>(e->driver) : nullptr;
    if (!deckEmu || !deckEmu->pipe) abort();
    FD_PIPE_ATTACH(deckEmu->pipe, farDeck);
    const u64 until = Now() + 5000000;
    DEVSTATUS s{};
    while (!MPR_GET_STATUS(kTAPE, &s) || (s.devStatus & kMPR_DEVST_OFFLINE)) {
      _QV_CORE_YIELD_TO_CORE(0);
      if (Now() > until) abort();  // the deck never came on line
    }
  }
};
World& W() {
  static World w;
  return w;
}

u64 gDoneUs = 0;
i32 gError = 0;
u32 Done(u32, i32 error, u16, u32, void*, u32, u32) {
  gDoneUs = Now();
  gError = error;
  return 0;
}

double gTapeP50 = 0;

void BM_TapePlayRoundTrip(benchmark::State& state) {
  W();
  std::vector<double> us;
  const f32 speed = 1.0f;
  for (auto _ : state) {
    gDoneUs = 0;
    const u64 start = Now();
    if (!MPR_CONTROL(kTAPE, kMPR_PLAY, 0, &speed, nullptr, Done, 0)) {
      state.SkipWithError("Play was not taken");
      break;
    }
    while (!gDoneUs) _QV_CORE_YIELD_TO_CORE(0);
    if (gError) state.SkipWithError("Play failed");
    us.push_back(double(gDoneUs - start));
  }
  BENCH_REPORT_LATENCY(state, us);
  if (!us.empty()) gTapeP50 = us[us.size() / 2];
}
BENCHMARK(BM_TapePlayRoundTrip)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

void ReadWhole(int fd, u8* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const long r = OS_SERIAL_READ(fd, out + got, n - got);
    if (r > 0) got += size_t(r);
  }
}

void BM_RawPtyRoundTrip(benchmark::State& state) {
  World& w = W();
  const u8 play[3] = {0x20, 0x01, 0x21}, ack[3] = {0x10, 0x01, 0x11};
  std::vector<double> us;
  for (auto _ : state) {
    const u64 start = Now();
    u8 in[3];
    OS_SERIAL_WRITE(w.nearRaw, play, 3);
    ReadWhole(w.farRaw, in, 3);
    OS_SERIAL_WRITE(w.farRaw, ack, 3);
    ReadWhole(w.nearRaw, in, 3);
    us.push_back(double(Now() - start));
  }
  BENCH_REPORT_LATENCY(state, us);
  if (!us.empty() && gTapeP50 > 0) state.counters["tape_x_raw_p50"] = gTapeP50 / us[us.size() / 2];
}
BENCHMARK(BM_RawPtyRoundTrip)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

}  // namespace
