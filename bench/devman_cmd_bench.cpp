// Commands as a client feels them, through the real server binary with its shipped settings (idle
// timer at 225 passes a second):
// - timed-command lateness: a Send Status (54) due at a frame boundary, from the due instant to its
//   result (message 9) here; beside it, the lateness of a plain loop that wakes with
//   clock_nanosleep at the same period and looks whether the instant has passed;
// - the round trip of an immediate 54, message 7 out to message 9 back; beside it, a raw 172-byte
//   echo over a loopback TCP connection;
// - the round trip of Play on the default device (a dummy VTR), beside 54's in the same run.
// Lateness figures are reported as the iteration time (manual time).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "../tests/integration/server_process.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"
#include "server/devman_msg.h"
#include "support/loopback_pair.h"
#include "support/temp_home.h"

namespace {

constexpr double kIdlePeriod = 1.0 / 225;  // the shipped idle rate
constexpr i64 kFrameUs = 40000;            // 25 frames a second

struct Inbox {
  u32 results = 0;
  u32 captureId = 0;
};

u32 _DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* in = static_cast<Inbox*>(refcon);
  if (code == kDEVMAN_MSG_CMD_RESULT) ++in->results;
  if (code == kDEVMAN_MSG_CAPTURE_REPLY && size == sizeof(DEV_CAP)) {
    DEV_CAP cap;
    if (DEVMAN_DECODE_DEV_CAP(data, size, &cap)) in->captureId = cap.captureId;
  }
  MEM_DISPOSE_PTR(&data);
  return 0;
}

struct Installation {
  std::string home;
  ServerProcess* server = nullptr;
  CLS_CLIENT* client = nullptr;
  Inbox inbox;

  Installation() {
    char a[] = "/tmp/tavik-bench-srv-XXXXXX", b[] = "/tmp/tavik-bench-cli-XXXXXX";
    home = MakeTempHome(a);
    if (!_Mac_STARTUP(MakeTempHome(b)) || !CLS_INIT()) std::abort();
    server = new ServerProcess(home);
    if (!server->Start()) std::abort();
    client = CLS_CLIENT_INIT(_DATA, nullptr, nullptr, &inbox);
    CLS_ADR adr;
    CLS_ADR_SET_TCPIP(&adr, 0x7F000001, u16(server->port()));
    if (!ServerProcess::WaitFor([&] { return CLS_CLIENT_OPEN(client, &adr); })) std::abort();
    DEVMAN_CAPTURE_REQ req{};
    req.usage = 2;
    QV_PSTR_FROM_C(req.deviceName, "New Device", 63);
    _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
    CLS_CLIENT_SEND(client, &req, kDEVMAN_MSG_CAPTURE, sizeof req);
    if (!ServerProcess::WaitFor([&] {
          Pump();
          return inbox.captureId != 0;
        }))
      std::abort();
  }
  ~Installation() {
    CLS_CLIENT_KILL(client);
    server->Stop(SIGTERM);
    delete server;
    RemoveTempHome(home);
  }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_CLIENT_IDLE(client);
    OS_NET_READY_WAIT(1);
  }
  void Send54(u16 mode, const QVT* due) { Send(kDEVMAN_CMD_SEND_STATUS, mode, due); }
  void Send(u16 code, u16 mode, const QVT* due) {
    DEVMAN_CMD c{};
    c.captureId = inbox.captureId;
    c.code = code;
    c.mode = mode;
    c.resultToken = 1;
    if (due) c.time = *due;
    _DEVMAN_SWIXEL_CMD(&c);
    CLS_CLIENT_SEND(client, &c, kDEVMAN_MSG_CMD, sizeof c);
  }
  void AwaitResult(u32 n) {
    while (inbox.results < n) Pump();
  }
};

Installation& Inst() {
  static Installation inst;
  return inst;
}

void BM_TimedCommandLateness(benchmark::State& state) {
  Installation& in = Inst();
  for (auto _ : state) {
    // Three frames ahead, on a frame boundary, whose wall time is known exactly.
    QVT due;
    const i64 wall = OS_CLOCK_WALL_US();
    const u32 micro = QVT_RTC_GET(&due);
    const i64 frameStart = wall - i64(micro) + i64(due.frame) * kFrameUs;
    QVT_ADD_FRAMES(&due, 3);
    const i64 dueUs = frameStart + 3 * kFrameUs;
    const u32 want = in.inbox.results + 1;
    in.Send54(kDEVMAN_MODE_AT, &due);
    in.AwaitResult(want);
    state.SetIterationTime(double(OS_CLOCK_WALL_US() - dueUs) / 1e6);
  }
}
BENCHMARK(BM_TimedCommandLateness)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_NanosleepLoopLateness(benchmark::State& state) {
  const timespec period{0, long(kIdlePeriod * 1e9)};
  u32 phase = 0;
  for (auto _ : state) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The instant falls anywhere within the loop's period, as a frame boundary does.
    const double due = double(now.tv_sec) + double(now.tv_nsec) / 1e9 + 0.12 + kIdlePeriod * (phase++ % 17) / 17;
    double t;
    do {
      clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
      clock_gettime(CLOCK_MONOTONIC, &now);
      t = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    } while (t < due);
    state.SetIterationTime(t - due);
  }
}
BENCHMARK(BM_NanosleepLoopLateness)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_SendStatusRoundTrip(benchmark::State& state) {
  Installation& in = Inst();
  for (auto _ : state) {
    const u32 want = in.inbox.results + 1;
    in.Send54(kDEVMAN_MODE_NOW, nullptr);
    in.AwaitResult(want);
  }
}
BENCHMARK(BM_SendStatusRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Play on the default device, a dummy VTR: the handler and the VTR object beside 54's round trip.
void BM_DummyVtrPlayRoundTrip(benchmark::State& state) {
  Installation& in = Inst();
  for (auto _ : state) {
    const u32 want = in.inbox.results + 1;
    in.Send(kDEVMAN_CMD_PLAY, kDEVMAN_MODE_NOW, nullptr);
    in.AwaitResult(want);
  }
}
BENCHMARK(BM_DummyVtrPlayRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor: 172 bytes to an echoing thread over loopback TCP and back.
void BM_RawPacketRoundTrip(benchmark::State& state) {
  LoopbackPair pair;
  const int s = pair.server, c = pair.client;
  std::thread echo([s] {
    u8 b[sizeof(DEVMAN_CMD)];
    while (LoopbackPair::ReadAll(s, b, sizeof b))
      if (send(s, b, sizeof b, 0) != ssize_t(sizeof b)) return;
  });
  u8 out[sizeof(DEVMAN_CMD)] = {}, back[sizeof out];
  for (auto _ : state) {
    send(c, out, sizeof out, 0);
    LoopbackPair::ReadAll(c, back, sizeof back);
  }
  shutdown(c, SHUT_RDWR);
  echo.join();
}
BENCHMARK(BM_RawPacketRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
