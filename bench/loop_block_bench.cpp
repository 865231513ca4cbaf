// What another client of the running server feels while the server's own loop has something in
// hand that used to hold it: the release binary, started with its shipped settings in a folder of
// its own, on an Xvfb of the benchmark's own, driven over loopback by a client that speaks the wire
// protocol from this file alone. Measured: a command (message 7 with a result token) until its
// sequence (8) and result (9) are both in, first with nothing else going on, then while a user
// holds a pull-down of the menu bar open on the display (pressed on the title through XTEST, not
// released). Each figure reports p50 and p99 in microseconds; the held one also its ratio to the
// idle one. A second pair, in one process of our own (the message client has no trigger on the
// wire), times closing a message client whose server never answers the closing poll, beside
// dropping a pipe outright, and another client's request round trip over loopback meanwhile.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_core.h"
#include "net/cls_adr.h"
#include "net/cls_client.h"
#include "net/cls_pipe.h"
#include "support/free_port.h"
#include "support/temp_home.h"
#include "support/wire_peer.h"
#include "support/xvfb.h"
#include "framework/tools.h"
#include "server/devman_msg.h"

namespace {

// ---- the server binary on the display ----

struct Server {
  Xvfb x;
  std::string home;
  int port = 0;
  pid_t pid = -1;
  Peer peer;
  uint32_t deviceId = 0;
  bool up = false;

  int WaitConnect() {
    auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      int fd = Connect(port);
      if (fd >= 0) return fd;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::abort();
  }
  Server() {
    if (!Xvfb::Installed() || !x.Start(1024, 768)) return;
    char tmpl[] = "/tmp/tavik-loop-bench-XXXXXX";
    home = MakeTempHome(tmpl);
    port = FreeLoopbackPort();
    pid = fork();
    if (pid == 0) {
      std::string log = home + "/server.log";
      if (!std::freopen(log.c_str(), "a", stderr)) _exit(126);
      std::string p = std::to_string(port);
      const char* binary = std::getenv("TAVIK_BENCH_SERVER") ? std::getenv("TAVIK_BENCH_SERVER") : TAVIK_SERVER_BINARY;
      execl(binary, binary, "--home", home.c_str(), "--port", p.c_str(), "--display", x.Name().c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    peer.fd = WaitConnect();
    Until({&peer}, [&] { return peer.configured; });
    peer.Send(kDEVMAN_MSG_LIST, nullptr, 0);
    Until({&peer}, [&] { return peer.deviceId != 0; });
    deviceId = peer.deviceId;
    DEVMAN_CAPTURE_REQ r{};
    r.deviceId = deviceId;
    r.usage = 2;
    std::memcpy(r.user, "\x05" "bench", 6);
    _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
    peer.Send(kDEVMAN_MSG_CAPTURE, &r, sizeof r);
    Until({&peer}, [&] { return peer.captureId != 0; });
    up = true;
  }
  ~Server() {
    if (peer.fd >= 0) close(peer.fd);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!home.empty()) RemoveTempHome(home);
  }
  // The server's one pull-down: an override-redirect window of its own, mapped.
  bool PullDownShown() {
    for (Window w : x.Stacking())
      if (x.OverrideRedirect(w) && x.Mapped(w)) return true;
    return false;
  }
  double RoundTrip() {
    DEVMAN_CMD cmd{};
    cmd.deviceId = deviceId;
    cmd.captureId = peer.captureId;
    cmd.code = kDEVMAN_CMD_STOP;
    cmd.resultToken = 1;
    _DEVMAN_SWIXEL_CMD(&cmd);
    const uint32_t seq = peer.sequences + 1, res = peer.results + 1;
    auto t0 = Clock::now();
    peer.Send(kDEVMAN_MSG_CMD, &cmd, sizeof cmd);
    Until({&peer}, [&] { return peer.sequences >= seq && peer.results >= res; });
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
};

Server& TheServer() {
  static Server* s = new Server();
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { delete s; });
  }
  return *s;
}

struct Figures {
  double p50 = 0, p99 = 0;
};
Figures gIdle;

Figures Report(benchmark::State& state, std::vector<double>& us, const Figures* base) {
  Figures f;
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.p50 = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["p50_us"] = f.p50;
  state.counters["p99_us"] = f.p99;
  if (base && base->p50 > 0) {
    state.counters["p50_x_idle"] = f.p50 / base->p50;
    state.counters["p99_x_idle"] = f.p99 / base->p99;
  }
  return f;
}

void BM_CommandRoundTripIdle(benchmark::State& state) {
  Server& s = TheServer();
  if (!s.up) {
    state.SkipWithError("no Xvfb or no server");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    const double t = s.RoundTrip();
    state.SetIterationTime(t / 1e6);
    us.push_back(t);
  }
  gIdle = Report(state, us, nullptr);
}
BENCHMARK(BM_CommandRoundTripIdle)->Iterations(2000)->UseManualTime();

// A user presses on the menu bar's first title and keeps the button down.
void BM_CommandRoundTripWithAPullDownHeld(benchmark::State& state) {
  Server& s = TheServer();
  if (!s.up) {
    state.SkipWithError("no Xvfb or no server");
    return;
  }
  Display* user = XOpenDisplay(s.x.Name().c_str());
  XTestFakeMotionEvent(user, -1, 30, 8, 0);
  XTestFakeButtonEvent(user, 1, 1, 0);
  XSync(user, 0);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!s.PullDownShown() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool shown = s.PullDownShown();
  std::vector<double> us;
  for (auto _ : state) {
    const double t = s.RoundTrip();
    state.SetIterationTime(t / 1e6);
    us.push_back(t);
  }
  state.counters["pulldown_shown"] = shown && s.PullDownShown() ? 1 : 0;
  // Released off the menu: nothing is chosen.
  XTestFakeMotionEvent(user, -1, 600, 500, 0);
  XTestFakeButtonEvent(user, 1, 0, 0);
  XSync(user, 0);
  XCloseDisplay(user);
  Report(state, us, &gIdle);
}
BENCHMARK(BM_CommandRoundTripWithAPullDownHeld)->Iterations(2000)->UseManualTime();

// ---- closing a message client, in one process of our own ----

// A server that takes the connection and never reads or answers: the closing poll gets no reply.
struct SilentServer {
  int listener = -1;
  u16 port = 0;
  SilentServer() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      std::abort();
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { close(listener); }
};

void _START_CORE() {
  static std::string home;
  if (!home.empty()) return;
  char tmpl[] = "/tmp/tavik-close-bench-XXXXXX";
  home = MakeTempHome(tmpl);
  _Mac_STARTUP(home.c_str());
}

Figures gDrop;

// One iteration: a client connected to the silent server with a message queued, then ended the
// benchmark's way; the figure is the time the ending takes on the caller's thread.
template <typename End>
void _CLOSE_BENCH(benchmark::State& state, End end, Figures* out, const Figures* base) {
  _START_CORE();
  SilentServer silent;
  CLS_ADR a;
  CLS_ADR_SET_TCPIP(&a, 0x7F000001, silent.port);
  std::vector<double> us;
  for (auto _ : state) {
    CLS_CLIENT* c = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
    if (!c || !CLS_CLIENT_OPEN(c, &a)) std::abort();
    const int accepted = accept(silent.listener, nullptr, nullptr);
    CLS_CLIENT_SEND(c, "close", FOURCC("bnch"), 5);
    auto t0 = Clock::now();
    end(c);
    const double t = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    state.SetIterationTime(t / 1e6);
    us.push_back(t);
    close(accepted);
    for (int i = 0; i < 50 && _CLS_CLIENT_CLOSING_COUNT(); ++i) _QV_CORE_YIELD_TO_CORE(0);
  }
  state.counters["still_closing"] = double(_CLS_CLIENT_CLOSING_COUNT());
  *out = Report(state, us, base);
}

// The baseline: the link dropped outright (the pipe closed first), as owners did to keep the
// endpoint's close from holding them.
void BM_DropClientLinkOutright(benchmark::State& state) {
  _CLOSE_BENCH(
      state,
      [](CLS_CLIENT* c) {
        if (c->pipe) CLS_PIPE_CLOSE(c->pipe);
        CLS_CLIENT_KILL(c);
      },
      &gDrop, nullptr);
}
BENCHMARK(BM_DropClientLinkOutright)->Iterations(200)->UseManualTime();

// The endpoint's own close, whose flush and poll round trip now finish from the idle.
void BM_CloseClientWithASilentServer(benchmark::State& state) {
  Figures f;
  _CLOSE_BENCH(state, [](CLS_CLIENT* c) { CLS_CLIENT_KILL(c); }, &f, &gDrop);
  state.counters.erase("p50_x_idle");
  state.counters.erase("p99_x_idle");
  if (gDrop.p50 > 0) {
    state.counters["p50_x_drop"] = f.p50 / gDrop.p50;
    state.counters["p99_x_drop"] = f.p99 / gDrop.p99;
  }
}
BENCHMARK(BM_CloseClientWithASilentServer)->Iterations(200)->UseManualTime();

}  // namespace
