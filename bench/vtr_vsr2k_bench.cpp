// The VideoStore 2000 base unit against our VideoStore 2000 emulator on a thread of its own at the
// far end of a pseudo-terminal, in real time: a shuttle from VTR_TRANSPORT until the emulator has
// the whole 30 frame, beside the same 9-byte frame written raw into a second pseudo-terminal to a
// second emulator (until it has the frame, and until its 04 is back). The base unit polls the box's
// status without pause, so a transport first waits for the reply to the poll on the line; the
// figure shows that share. Counters: p50_us and p99_us of the samples.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tests/recorders/vsr2k_emulator.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "net/c.h"
#include "net/cls.h"
#include "platform/os_clock.h"
#include "platform/os_serial.h"
#include "recorders/vtr/vtr.h"
#include "recorders/vtr/vtr_vsr2k.h"
#include "support/raw_pty.h"
#include "support/temp_home.h"

namespace {

u64 Now() { return OS_CLOCK_STEADY_US(); }

// An emulator polled by its own thread; the main thread reads only the counts it publishes.
struct EmuThread {
  Vsr2kEmu emu;
  std::atomic<bool> quit{false};
  std::atomic<int> shuttles{0};
  std::thread thread;
  explicit EmuThread(int fd) : emu(fd) {
    emu.states[1] = 0x04;  // slot 2 plays
    emu.clips.clear();
    thread = std::thread([this] { Run(); });
  }
  ~EmuThread() {
    quit = true;
    thread.join();
  }
  void Run() {
    while (!quit) {
      pollfd p{emu.fd, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      emu.Poll();
      shuttles.store(emu.Count(0x30));
      if (emu.frames.size() > 100000) emu.frames.erase(emu.frames.begin(), emu.frames.begin() + 50000);
    }
  }
};

const u8 kShuttle[] = {0x02, 0x06, 0x60, 0x30, 0x01, 0x02, 0x00, 0x04, 0x63};

struct World {
  int farVtr = -1;
  std::unique_ptr<EmuThread> box;
  RawPty raw;
  std::unique_ptr<EmuThread> rawBox;
  VtrDevice* vtr = nullptr;
  World() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    static std::string home = MakeTempHome(tmpl);
    OS_SERIAL_SET_DEV_ROOT("");
    if (!OS_SERIAL_ADD_TEST_PORT("ttyV0", &farVtr)) abort();
    _Mac_STARTUP(home.c_str());
    if (!CLS_INIT()) abort();
    box = std::make_unique<EmuThread>(farVtr);
    rawBox = std::make_unique<EmuThread>(raw.master);
    VtrPrefs p;
    VTR_DEFAULT_PREFS(&p);
    p.protocol = 4;
    p.address.kind = kCLS_ADR_SERIAL;
    QV_PSTR_FROM_C(p.address.serialName, "ttyV0");
    Str255 n;
    QV_PSTR_FROM_C(n, "Bench");
    vtr = VTR_NEW(n, &p, 0, nullptr, nullptr);
    if (!vtr || !vtr->pipe) abort();
    const u64 until = Now() + 10000000;
    Vsr2kInfo i{};
    while (!(VSR2K_INFO(vtr, &i) && vtr->online == 1 && i.clip_list_ready && i.slots[1].status == 0x04 &&
             i.slots[1].board == 0x50)) {
      Idle();
      if (Now() > until) abort();  // the box never came up
    }
    VSR2K_SET_CURRENT_SLOT(vtr, 2);
  }
  // Waits for the box's bytes on the object's line (1 ms at most), as a server's idle would.
  void Idle() {
    _QV_CORE_YIELD_TO_CORE(0);
    VTR_IDLE(vtr);
    C_CON* con = C_CON_FROM_INDEX(0);
    pollfd p = {con ? con->fd : -1, POLLIN, 0};
    poll(&p, 1, 1);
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

void BM_Vsr2kShuttleToTheBox(benchmark::State& state) {
  World& w = W();
  std::vector<double> us;
  for (auto _ : state) {
    const int before = w.box->shuttles.load();
    const u64 t0 = Now();
    VTR_TRANSPORT(w.vtr, 10, 0, 3);
    while (w.box->shuttles.load() == before) w.Idle();
    us.push_back(double(Now() - t0));
    // The macro's completion comes with the next status reply: its number is free again.
    Vsr2kInfo i{};
    while (VSR2K_INFO(w.vtr, &i) && i.busy_macros) w.Idle();
  }
  Report(state, us);
}
BENCHMARK(BM_Vsr2kShuttleToTheBox)->Iterations(200)->UseRealTime();

void BM_RawShuttleFrameToTheBox(benchmark::State& state) {
  World& w = W();
  std::vector<double> us;
  for (auto _ : state) {
    const int before = w.rawBox->shuttles.load();
    const u64 t0 = Now();
    if (write(w.raw.slave, kShuttle, sizeof kShuttle) != ssize_t(sizeof kShuttle)) abort();
    while (w.rawBox->shuttles.load() == before) {
    }
    us.push_back(double(Now() - t0));
    u8 ack = 0;
    pollfd p{w.raw.slave, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && read(w.raw.slave, &ack, 1) == 1 && ack != 0x04) {
    }
  }
  Report(state, us);
}
BENCHMARK(BM_RawShuttleFrameToTheBox)->Iterations(200)->UseRealTime();

void BM_RawShuttleRoundTrip(benchmark::State& state) {
  World& w = W();
  std::vector<double> us;
  for (auto _ : state) {
    const u64 t0 = Now();
    if (write(w.raw.slave, kShuttle, sizeof kShuttle) != ssize_t(sizeof kShuttle)) abort();
    u8 ack = 0;
    for (;;) {
      pollfd p{w.raw.slave, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) abort();
      if (read(w.raw.slave, &ack, 1) == 1 && ack == 0x04) break;
    }
    us.push_back(double(Now() - t0));
  }
  Report(state, us);
}
BENCHMARK(BM_RawShuttleRoundTrip)->Iterations(200)->UseRealTime();

}  // namespace
