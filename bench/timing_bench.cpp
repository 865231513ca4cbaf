// Timed commands as a client feels them, through the real server binary with its shipped settings:
// a Send Status (54) due at a frame edge, from the edge to its result (message 9) here. Beside it
// in the same run, a bare loop on a thread of its own sleeps with clock_nanosleep to the very same
// edges and reports its own lateness: the floor any program on this machine has.
// - BM_TimedCommands: TAVIK_TIMED_EVENTS events (10,000 by default, one per frame: 400 s at 25
//   frames a second), three frames ahead each.
// - BM_TimedCommandsAfterBurst/N: 25 commands due over the next second (from 8 frames on, one a
//   frame), and at once a burst of N
//   device-list round trips (message 1 to 2): the commands must keep their time.
// Every figure is in microseconds, with the load average beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/integration/server_process.h"
#include "support/temp_home.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"
#include "server/devman_msg.h"

namespace {

constexpr i64 kFrameUs = 40000;  // 25 frames a second, the shipped format

struct Inbox {
  u32 results = 0;
  u32 lists = 0;
  u32 captureId = 0;
  std::vector<i64> resultAt;  // wall microseconds of each result's arrival
};

u32 _DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* in = static_cast<Inbox*>(refcon);
  if (code == kDEVMAN_MSG_CMD_RESULT) {
    ++in->results;
    in->resultAt.push_back(OS_CLOCK_WALL_US());
  }
  if (code == kDEVMAN_MSG_LIST_REPLY) ++in->lists;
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
    const char* made = MakeTempHome(a);
    if (!made) std::abort();
    home = made;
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
  // One pass of a client program's loop: it sleeps (here until the socket has news, at most a
  // millisecond) only when nothing in the pass asked for the next one at once, as the framework's
  // own loop does: a message left waiting behind a delivered one has nothing on the socket to wake
  // the loop for it.
  void Pump() {
    ap.noSleep = 0;
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_CLIENT_IDLE(client);
    if (!ap.noSleep) OS_NET_READY_WAIT(1);
  }
  void SendAt(const QVT& due) {
    DEVMAN_CMD c{};
    c.captureId = inbox.captureId;
    c.code = kDEVMAN_CMD_SEND_STATUS;
    c.mode = kDEVMAN_MODE_AT;
    c.resultToken = 1;
    c.time = due;
    _DEVMAN_SWIXEL_CMD(&c);
    CLS_CLIENT_SEND(client, &c, kDEVMAN_MSG_CMD, sizeof c);
  }
};

Installation& Inst() {
  static Installation inst;
  return inst;
}

// The date-time of a frame edge some frames ahead, and that edge in wall microseconds.
void _EDGE_AHEAD(u32 frames, QVT* due, i64* dueUs) {
  const i64 wall = OS_CLOCK_WALL_US();
  const u32 micro = QVT_RTC_GET(due);
  const i64 frameStart = wall - i64(micro) + i64(due->frame) * kFrameUs;
  QVT_ADD_FRAMES(due, frames);
  *dueUs = frameStart + i64(frames) * kFrameUs;
}

// The bare loop: a thread that sleeps with clock_nanosleep to each edge it is given.
struct BareLoop {
  std::mutex lock;
  std::deque<i64> edges;
  std::vector<double> lateUs;
  std::atomic<bool> quit{false};
  std::thread thread;
  BareLoop() : thread([this] { Run(); }) {}
  ~BareLoop() {
    quit = true;
    thread.join();
  }
  void Add(i64 edgeUs) {
    std::lock_guard<std::mutex> g(lock);
    edges.push_back(edgeUs);
  }
  void Run() {
    while (!quit) {
      i64 edge = 0;
      {
        std::lock_guard<std::mutex> g(lock);
        if (!edges.empty()) {
          edge = edges.front();
          edges.pop_front();
        }
      }
      if (!edge) {
        const timespec pause{0, 200000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
        continue;
      }
      const timespec at{time_t(edge / 1000000), long(edge % 1000000) * 1000};
      while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      lateUs.push_back(double(OS_CLOCK_WALL_US() - edge));
    }
  }
};

void _REPORT(benchmark::State& state, const char* prefix, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  const std::string p(prefix);
  state.counters[p + "p50_us"] = us[us.size() / 2];
  state.counters[p + "p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters[p + "worst_us"] = us.back();
}

void _LOAD(benchmark::State& state) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) state.counters["load1"] = load[0];
}

u32 _EVENTS() {
  const char* n = std::getenv("TAVIK_TIMED_EVENTS");
  const long v = n ? std::strtol(n, nullptr, 10) : 0;
  return v > 0 ? u32(v) : 10000;
}

void BM_TimedCommands(benchmark::State& state) {
  Installation& in = Inst();
  const u32 events = _EVENTS();
  for (auto _ : state) {
    BareLoop bare;
    std::vector<i64> due;
    std::vector<double> late;
    in.inbox.resultAt.clear();
    const u32 first = in.inbox.results;
    // One command per frame, each sent three frames ahead of its edge.
    QVT t;
    i64 edge;
    _EDGE_AHEAD(3, &t, &edge);
    while (due.size() < events) {
      in.SendAt(t);
      bare.Add(edge);
      due.push_back(edge);
      QVT_ADD_FRAMES(&t, 1);
      edge += kFrameUs;
      // Keep about three frames outstanding.
      while (OS_CLOCK_WALL_US() < edge - 3 * kFrameUs) in.Pump();
    }
    while (in.inbox.results < first + events) in.Pump();
    for (u32 i = 0; i < events && i < in.inbox.resultAt.size(); ++i)
      late.push_back(double(in.inbox.resultAt[i] - due[i]));
    while (bare.lateUs.size() < events) in.Pump();
    _REPORT(state, "server_", late);
    _REPORT(state, "bare_", bare.lateUs);
    state.counters["events"] = events;
    _LOAD(state);
  }
}
BENCHMARK(BM_TimedCommands)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TimedCommandsAfterBurst(benchmark::State& state) {
  Installation& in = Inst();
  const u32 burst = u32(state.range(0));
  for (auto _ : state) {
    BareLoop bare;
    std::vector<i64> due;
    in.inbox.resultAt.clear();
    const u32 first = in.inbox.results;
    QVT t;
    i64 edge;
    // Far enough ahead that the server has taken all 25 before the first is due (it takes one
    // message per idle pass).
    _EDGE_AHEAD(8, &t, &edge);
    for (u32 i = 0; i < 25; ++i) {
      in.SendAt(t);
      bare.Add(edge);
      due.push_back(edge);
      QVT_ADD_FRAMES(&t, 1);
      edge += kFrameUs;
    }
    // The burst, one round trip after another.
    for (u32 i = 0; i < burst; ++i) {
      const u32 want = in.inbox.lists + 1;
      CLS_CLIENT_SEND(in.client, nullptr, kDEVMAN_MSG_LIST, 0);
      while (in.inbox.lists < want) in.Pump();
    }
    while (in.inbox.results < first + 25) in.Pump();
    while (bare.lateUs.size() < 25) in.Pump();
    std::vector<double> late;
    for (u32 i = 0; i < 25 && i < in.inbox.resultAt.size(); ++i) late.push_back(double(in.inbox.resultAt[i] - due[i]));
    _REPORT(state, "server_", late);
    _REPORT(state, "bare_", bare.lateUs);
    _LOAD(state);
  }
}
BENCHMARK(BM_TimedCommandsAfterBurst)->Arg(30)->Arg(300)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
