// What a client of the running server feels: the release binary started in a folder of its own with
// its shipped settings, only the pool of TCP pipes raised to 110 through its settings record, and
// driven over loopback by clients that speak the wire protocol from this file alone (packets built
// and parsed here; only the device server's records come from its headers). Measured: a command
// (message 7 with a result token) until its sequence (8) and result (9) are both in, with 1, 25 and
// 100 clients connected; and from one client's capture of a shared device until the last of 100
// other captures has the status with the new capture count. Beside each, in the same run, plain
// loopback sockets moving the same bytes: an echo thread for the round trip, a fan-out thread for
// the status. Every figure reports p50 and p99 in microseconds, the server's also its ratio to the
// plain figure.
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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/temp_home.h"
#include "support/wire_peer.h"
#include "framework/tools.h"
#include "server/devman_msg.h"

namespace {

// ---- the server binary ----

std::string ServerSettingsPath(const std::string& home) {
  return home + "/TAVIK Device Server Data/Tables/Preferences/Server Settings.intel";
}

int FreePort() { return FreeLoopbackPort(); }

struct Server {
  std::string home;
  int port = 0;
  pid_t pid = -1;
  std::vector<Peer> peers;
  uint32_t deviceId = 0;

  void Start() {
    pid = fork();
    if (pid == 0) {
      std::string log = home + "/server.log";
      if (!std::freopen(log.c_str(), "a", stderr)) _exit(126);
      std::string p = std::to_string(port);
      // TAVIK_BENCH_SERVER names another build of the binary to compare with.
      const char* binary = std::getenv("TAVIK_BENCH_SERVER") ? std::getenv("TAVIK_BENCH_SERVER") : TAVIK_SERVER_BINARY;
      execl(binary, binary, "--home", home.c_str(), "--port", p.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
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
    char tmpl[] = "/tmp/tavik-server-bench-XXXXXX";
    home = MakeTempHome(tmpl);
    port = FreePort();
    // A first start writes the shipped settings at quit; the pool is raised in that record.
    Start();
    close(WaitConnect());
    Stop();
    std::fstream f(ServerSettingsPath(home), std::ios::in | std::ios::out | std::ios::binary);
    if (!f) std::abort();
    const int16_t pipes = 110;
    f.seekp(106);
    f.write(reinterpret_cast<const char*>(&pipes), sizeof pipes);
    f.close();
    Start();
    close(WaitConnect());
    peers.reserve(110);
  }
  ~Server() {
    for (Peer& p : peers) close(p.fd);
    Stop();
    RemoveTempHome(home);
  }
  // Connected, configured and holding a capture of the first device, up to n peers.
  void Grow(size_t n) {
    while (peers.size() < n) {
      peers.emplace_back();
      Peer& p = peers.back();
      p.fd = WaitConnect();
      Until({&p}, [&] { return p.configured; });
      if (!deviceId) {
        p.Send(kDEVMAN_MSG_LIST, nullptr, 0);
        Until({&p}, [&] { return p.deviceId != 0; });
        deviceId = p.deviceId;
      }
      DEVMAN_CAPTURE_REQ r{};
      r.deviceId = deviceId;
      r.usage = 2;
      std::memcpy(r.user, "\x05" "bench", 6);
      _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
      p.Send(kDEVMAN_MSG_CAPTURE, &r, sizeof r);
      Until({&p}, [&] { return p.captureId != 0; });
    }
  }
};

Server& TheServer() {
  static Server* s = new Server();  // stopped by the exit handler below
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { delete s; });
  }
  return *s;
}

// ---- figures ----

struct Figures {
  double p50 = 0, p99 = 0;
};
Figures gRawRoundTrip[3];  // 1, 25, 100 connections
Figures gRawFanOut;

int Slot(int n) { return n == 1 ? 0 : n == 25 ? 1 : 2; }

Figures Report(benchmark::State& state, std::vector<double>& us, const Figures* raw) {
  Figures f;
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.p50 = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["p50_us"] = f.p50;
  state.counters["p99_us"] = f.p99;
  if (raw && raw->p50 > 0) {
    state.counters["p50_x_raw"] = f.p50 / raw->p50;
    state.counters["p99_x_raw"] = f.p99 / raw->p99;
  }
  return f;
}

double Micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// ---- plain sockets ----

// A listener on loopback; connections are accepted by the caller.
struct PlainListener {
  int fd = -1, port = 0;
  PlainListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      std::abort();
    port = ntohs(a.sin_port);
  }
  ~PlainListener() { close(fd); }
  int Accept() {
    int c = accept(fd, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return c;
  }
};

void ReadExactly(int fd, size_t n) {
  uint8_t buf[8192];
  while (n > 0) {
    ssize_t r = recv(fd, buf, std::min(n, sizeof buf), 0);
    if (r <= 0) std::abort();
    n -= size_t(r);
  }
}

constexpr size_t kCmdBytes = kHeader + sizeof(DEVMAN_CMD);
constexpr size_t kAnswerBytes = kHeader + 4 + kHeader + sizeof(DEVMAN_CMD);  // messages 8 and 9
constexpr size_t kCaptureBytes = kHeader + sizeof(DEVMAN_CAPTURE_REQ);
constexpr size_t kStatusBytes = kHeader + sizeof(DEVMAN_STATUS_MSG);

void BM_PlainEchoRoundTrip(benchmark::State& state) {
  const int n = int(state.range(0));
  PlainListener l;
  std::vector<int> clients, served;
  for (int i = 0; i < n; ++i) {
    clients.push_back(Connect(l.port));
    served.push_back(l.Accept());
  }
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<pollfd> fds(served.size());
    std::vector<uint8_t> answer(kAnswerBytes, 7);
    while (!stop) {
      for (size_t i = 0; i < served.size(); ++i) fds[i] = pollfd{served[i], POLLIN, 0};
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 0; i < served.size(); ++i) {
        if (!fds[i].revents) continue;
        ReadExactly(served[i], kCmdBytes);
        SendAll(served[i], answer);
      }
    }
  });
  std::vector<uint8_t> cmd(kCmdBytes, 3);
  std::vector<double> us;
  size_t k = 0;
  for (auto _ : state) {
    int fd = clients[k++ % clients.size()];
    auto t0 = Clock::now();
    SendAll(fd, cmd);
    ReadExactly(fd, kAnswerBytes);
    auto t1 = Clock::now();
    state.SetIterationTime(Micros(t0, t1) / 1e6);
    us.push_back(Micros(t0, t1));
  }
  stop = true;
  echo.join();
  for (int fd : clients) close(fd);
  for (int fd : served) close(fd);
  gRawRoundTrip[Slot(n)] = Report(state, us, nullptr);
}
BENCHMARK(BM_PlainEchoRoundTrip)->Arg(1)->Arg(25)->Arg(100)->Iterations(3000)->UseManualTime();

void BM_ServerCommandRoundTrip(benchmark::State& state) {
  const int n = int(state.range(0));
  Server& s = TheServer();
  s.Grow(size_t(n));
  std::vector<double> us;
  size_t k = 0;
  for (auto _ : state) {
    Peer& p = s.peers[k++ % size_t(n)];
    DEVMAN_CMD cmd{};
    cmd.deviceId = s.deviceId;
    cmd.captureId = p.captureId;
    cmd.code = kDEVMAN_CMD_STOP;
    cmd.resultToken = 1;
    _DEVMAN_SWIXEL_CMD(&cmd);
    const uint32_t seq = p.sequences + 1, res = p.results + 1;
    auto t0 = Clock::now();
    p.Send(kDEVMAN_MSG_CMD, &cmd, sizeof cmd);
    Until({&p}, [&] { return p.sequences >= seq && p.results >= res; });
    auto t1 = Clock::now();
    state.SetIterationTime(Micros(t0, t1) / 1e6);
    us.push_back(Micros(t0, t1));
  }
  Report(state, us, &gRawRoundTrip[Slot(n)]);
}
BENCHMARK(BM_ServerCommandRoundTrip)->Arg(1)->Arg(25)->Arg(100)->Iterations(3000)->UseManualTime();

void BM_PlainFanOut100(benchmark::State& state) {
  PlainListener l;
  int trigger = Connect(l.port), triggered = l.Accept();
  std::vector<int> clients, served;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(Connect(l.port));
    served.push_back(l.Accept());
  }
  std::atomic<bool> stop{false};
  std::thread fan([&] {
    std::vector<uint8_t> status(kStatusBytes, 9);
    while (!stop) {
      pollfd f{triggered, POLLIN, 0};
      if (poll(&f, 1, 50) <= 0) continue;
      ReadExactly(triggered, kCaptureBytes);
      for (int fd : served) SendAll(fd, status);
    }
  });
  std::vector<uint8_t> req(kCaptureBytes, 1);
  std::vector<double> us;
  std::vector<pollfd> fds(clients.size());
  std::vector<size_t> got(clients.size());
  for (auto _ : state) {
    std::fill(got.begin(), got.end(), 0);
    size_t done = 0;
    auto t0 = Clock::now();
    SendAll(trigger, req);
    while (done < clients.size()) {
      for (size_t i = 0; i < clients.size(); ++i) fds[i] = pollfd{clients[i], POLLIN, 0};
      poll(fds.data(), fds.size(), 100);
      for (size_t i = 0; i < clients.size(); ++i) {
        if (!fds[i].revents) continue;
        uint8_t buf[4096];
        ssize_t r = recv(clients[i], buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0 && (got[i] += size_t(r)) == kStatusBytes) ++done;
      }
    }
    auto t1 = Clock::now();
    state.SetIterationTime(Micros(t0, t1) / 1e6);
    us.push_back(Micros(t0, t1));
  }
  stop = true;
  fan.join();
  for (int fd : clients) close(fd);
  for (int fd : served) close(fd);
  close(trigger);
  close(triggered);
  gRawFanOut = Report(state, us, nullptr);
}
BENCHMARK(BM_PlainFanOut100)->Iterations(300)->UseManualTime();

// One peer captures the shared device (and releases it, untimed); the figure runs from its capture
// request until the last of the 100 other captures has the status with the new count.
void BM_ServerCaptureFanOut100(benchmark::State& state) {
  Server& s = TheServer();
  s.Grow(101);
  Peer& mover = s.peers[100];
  std::vector<Peer*> watchers, all;
  for (size_t i = 0; i < 100; ++i) watchers.push_back(&s.peers[i]);
  all = watchers;
  all.push_back(&mover);
  // Releasing first: the watchers hold 100 captures, the mover none.
  const uint32_t released = mover.released + 1, first = M2I_L(mover.captureId);
  mover.Send(kDEVMAN_MSG_RELEASE, &first, 4);
  Until(all, [&] {
    if (mover.released < released) return false;
    for (Peer* w : watchers)
      if (w->lastCaptures != 100) return false;
    return true;
  });
  std::vector<double> us;
  for (auto _ : state) {
    DEVMAN_CAPTURE_REQ r{};
    r.deviceId = s.deviceId;
    r.usage = 2;
    _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
    mover.captureId = 0;
    auto t0 = Clock::now();
    mover.Send(kDEVMAN_MSG_CAPTURE, &r, sizeof r);
    Until(all, [&] {
      for (Peer* w : watchers)
        if (w->lastCaptures != 101) return false;
      return true;
    });
    auto t1 = Clock::now();
    state.SetIterationTime(Micros(t0, t1) / 1e6);
    us.push_back(Micros(t0, t1));
    Until(all, [&] { return mover.captureId != 0; });
    const uint32_t id = M2I_L(mover.captureId), want = mover.released + 1;
    mover.Send(kDEVMAN_MSG_RELEASE, &id, 4);
    Until(all, [&] {
      if (mover.released < want) return false;
      for (Peer* w : watchers)
        if (w->lastCaptures != 100) return false;
      return true;
    });
  }
  Report(state, us, &gRawFanOut);
}
BENCHMARK(BM_ServerCaptureFanOut100)->Iterations(300)->UseManualTime();

}  // namespace
