// A waited command through the device client library, as a program using a remote device feels
// it: the release binary started in a folder of its own with its shipped settings, the default
// device captured through the library, and Stop sent with wait until its result (messages 7, 8
// and 9). Beside it, in the same run and on the same server, the same command through the bare
// message client: sent as one packet, the connection pumped until the sequence and the result are
// in. The figure is the library's p50 and p99 in microseconds and their ratio to the bare round trip.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "platform/os_net.h"
#include "server/devman_cl.h"
#include "support/latency.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

int FreePort() { return FreeLoopbackPort(); }

struct Bare {
  u32 sequences = 0, results = 0;
};
u32 _BARE_DATA(void* refcon, u32 code, void* data, u32, CLS_PIPE*) {
  auto* b = static_cast<Bare*>(refcon);
  if (code == kDEVMAN_MSG_CMD_SEQUENCE) ++b->sequences;
  if (code == kDEVMAN_MSG_CMD_RESULT) ++b->results;
  MEM_DISPOSE_PTR(&data);
  return 1;
}

struct Installation {
  std::string home, clientHome;
  int port = 0;
  pid_t pid = -1;
  CLS_ADR address{};
  DEVMAN_CL_NODE* node = nullptr;
  CLS_CLIENT* bare = nullptr;
  Bare bareIn;
  u32 bareCapture = 0;

  Installation() {
    char a[] = "/tmp/tavik-cl-bench-XXXXXX", b[] = "/tmp/tavik-cl-bench-client-XXXXXX";
    home = MakeTempHome(a);
    clientHome = MakeTempHome(b);
    port = FreePort();
    pid = fork();
    if (pid == 0) {
      std::string log = home + "/server.log";
      if (!std::freopen(log.c_str(), "a", stderr)) _exit(126);
      std::string p = std::to_string(port);
      execl(TAVIK_SERVER_BINARY, TAVIK_SERVER_BINARY, "--home", home.c_str(), "--port", p.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!_Mac_STARTUP(clientHome.c_str()) || !CLS_INIT() || !DEVMAN_CL_INIT(reinterpret_cast<const u8*>("\x05" "bench")))
      std::abort();
    CLS_ADR_SET_TCPIP(&address, 0x7F000001, u16(port));
    u32 device = 0;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!(device = DEVMAN_CL_SELECT_DEVICE(nullptr, nullptr, nullptr, &address))) {
      if (Clock::now() > end) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    node = DEVMAN_CL_CAPTURE(&address, device, 0, 2, nullptr, nullptr);
    // The bare client holds a capture of its own on another connection.
    bare = CLS_CLIENT_INIT(_BARE_DATA, nullptr, nullptr, &bareIn);
    if (!node || !bare || !CLS_CLIENT_OPEN(bare, &address)) std::abort();
    DEVMAN_CAPTURE_REQ r{};
    r.deviceId = device;
    r.usage = 2;
    _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
    u8 timedOut = 0;
    u32 code = 0;
    void* reply = CLS_CLIENT_SYNC_RETRIEVE(bare, kDEVMAN_MSG_CAPTURE, &r, sizeof r, kDEVMAN_MSG_CAPTURE_REPLY,
                                           kDEVMAN_MSG_CAPTURE_REPLY, &timedOut, &code);
    DEV_CAP cap;
    if (!reply || !DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), &cap)) std::abort();
    MEM_DISPOSE_PTR(&reply);
    bareCapture = cap.captureId;
  }
  ~Installation() {
    _DEVMAN_CL_KILL();
    CLS_CLIENT_KILL(bare);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    _Mac_SHUTDOWN();
    RemoveTempHome(home);
    RemoveTempHome(clientHome);
  }
};

Installation& TheInstallation() {
  static Installation* s = new Installation();
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { delete s; });
  }
  return *s;
}

double gBareP50 = 0, gBareP99 = 0;

double Micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

void BM_BarePacketCommandRoundTrip(benchmark::State& state) {
  Installation& s = TheInstallation();
  DEVMAN_CMD cmd{};
  cmd.captureId = s.bareCapture;
  cmd.code = kDEVMAN_CMD_STOP;
  cmd.resultToken = 1;
  _DEVMAN_SWIXEL_CMD(&cmd);
  std::vector<double> us;
  for (auto _ : state) {
    const u32 seq = s.bareIn.sequences + 1, res = s.bareIn.results + 1;
    const auto t0 = Clock::now();
    if (!CLS_CLIENT_SEND(s.bare, &cmd, kDEVMAN_MSG_CMD, sizeof cmd)) std::abort();
    while (s.bareIn.sequences < seq || s.bareIn.results < res) {
      if (!CLS_CLIENT_IDLE(s.bare)) OS_NET_READY_WAIT(1);
      if (!CLS_CLIENT_IS_ONLINE(s.bare)) std::abort();
    }
    const auto t1 = Clock::now();
    state.SetIterationTime(Micros(t0, t1) / 1e6);
    us.push_back(Micros(t0, t1));
  }
  BENCH_REPORT_LATENCY(state, us);
  gBareP50 = state.counters["p50_us"];
  gBareP99 = state.counters["p99_us"];
}
BENCHMARK(BM_BarePacketCommandRoundTrip)->Iterations(2000)->UseManualTime();

void BM_ClientLibraryWaitedCommand(benchmark::State& state) {
  Installation& s = TheInstallation();
  std::vector<double> us;
  for (auto _ : state) {
    DEVMAN_CMD cmd;
    DEVMAN_CL_CMD_INIT(&cmd, kDEVMAN_MODE_NOW);
    cmd.code = kDEVMAN_CMD_STOP;
    const auto t0 = Clock::now();
    if (!DEVMAN_CL_CMD_EXTENDED(s.node, &cmd, nullptr, nullptr, 1, nullptr, 10) || cmd.result != kDEVMAN_RESULT_DONE)
      std::abort();
    const auto t1 = Clock::now();
    state.SetIterationTime(Micros(t0, t1) / 1e6);
    us.push_back(Micros(t0, t1));
  }
  BENCH_REPORT_LATENCY(state, us);
  if (gBareP50 > 0) {
    state.counters["p50_x_bare"] = state.counters["p50_us"] / gBareP50;
    state.counters["p99_x_bare"] = state.counters["p99_us"] / gBareP99;
  }
}
BENCHMARK(BM_ClientLibraryWaitedCommand)->Iterations(2000)->UseManualTime();

}  // namespace
