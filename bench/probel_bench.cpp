// How soon a client sees a switch made at a Pro-Bel router's own panel: the release binary started
// in a folder of its own with its shipped settings and one make-8 router in its device list, at our
// SW-P-08 router emulator on loopback TCP. The emulator sends the unsolicited connected message of
// a panel switch; the time runs until a client of the message server, holding a capture of the
// router, has the status push that shows the new source. Beside it, in the same run, plain loopback
// sockets: the connected message's bytes out, a status packet's bytes back from an echo thread.
// Counters: p50 and p99 in microseconds, the server's also as a multiple of the plain round trip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "platform/os_net.h"
#include "routers/mtx.h"
#include "routers/swp08_emulator.h"
#include "server/devman_msg.h"
#include "support/free_port.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr u32 kROUTER = 4401;
constexpr int kDESTS = 16;

double Micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

struct Figures {
  double p50 = 0, p99 = 0;
};
Figures gPlain;

Figures Report(benchmark::State& state, std::vector<double>& us, const Figures* plain) {
  Figures f;
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.p50 = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["p50_us"] = f.p50;
  state.counters["p99_us"] = f.p99;
  if (plain && plain->p50 > 0) {
    state.counters["p50_x_plain"] = f.p50 / plain->p50;
    state.counters["p99_x_plain"] = f.p99 / plain->p99;
  }
  return f;
}

int Listener(u16* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    std::abort();
  *port = ntohs(a.sin_port);
  return fd;
}

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SendAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) std::abort();
    p += w;
    n -= size_t(w);
  }
}

// ---- the installation: the server, the router emulator, a client ----

struct Client {
  u32 captureId = 0;
  u8 xpt[kDESTS] = {};  // level 1 of the router's last status
  u32 statuses = 0;
};

u32 _CLIENT_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* c = static_cast<Client*>(refcon);
  DEVMAN_STATUS_MSG m;
  if (code == kDEVMAN_MSG_STATUS && DEVMAN_DECODE_STATUS(data, size, &m) && m.captureId == c->captureId) {
    for (int d = 0; d < kDESTS; ++d) c->xpt[d] = m.status.u.router.xpt[d][0];
    ++c->statuses;
  }
  MEM_DISPOSE_PTR(&data);
  return 1;
}

struct Installation {
  std::string home, clientHome;
  int port = 0;
  pid_t pid = -1;
  int listener = -1, router = -1;
  u16 routerPort = 0;
  Swp08Emulator emu;
  CLS_CLIENT* client = nullptr;
  Client in;

  std::string Log() const {
    std::ifstream f(home + "/server.log");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void Start() {
    pid = fork();
    if (pid == 0) {
      std::string log = home + "/server.log";
      if (!std::freopen(log.c_str(), "a", stderr)) _exit(126);
      std::string p = std::to_string(port);
      execl(TAVIK_SERVER_BINARY, TAVIK_SERVER_BINARY, "--home", home.c_str(), "--port", p.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void Stop() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  template <typename F>
  void Until(F cond) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!cond()) {
      if (Clock::now() > end) {
        std::fprintf(stderr, "probel_bench: no answer in 30 s\n%s", Log().c_str());
        std::abort();
      }
      Serve();
    }
  }
  // One round of this side: the router's bytes to the emulator and its answer back, the client.
  void Serve() {
    if (router >= 0) {
      char buf[512];
      std::string got;
      for (ssize_t n; (n = recv(router, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, size_t(n));
      const std::string answer = emu.Take(got);
      if (!answer.empty()) SendAll(router, answer.data(), answer.size());
    }
    if (client) CLS_CLIENT_IDLE(client);
    pollfd p{router, POLLIN, 0};
    if (router >= 0) poll(&p, 1, 0);
    OS_NET_READY_WAIT(1);
  }
  // The device list of a first start, with the router in the default device's place.
  void WriteDevices() {
    const std::string file = home + "/TAVIK Device Server Data/Devices V2";
    Start();
    Until([&] { return Log().find("Saving Devices") != std::string::npos; });
    Stop();
    std::ifstream f(file, std::ios::binary);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(f)), {});
    const char name[] = "\x0aNew Device";
    auto at = std::search(bytes.begin(), bytes.end(), name, name + 11);
    if (at == bytes.end() || at - bytes.begin() < 4) std::abort();
    const size_t info = size_t(at - bytes.begin()) - 4;
    MED_INFO i{};
    i.id = kROUTER;
    std::memcpy(i.name, "\x07Pro-Bel", 8);
    i.type = kMED_TYPE_ROUTER;
    auto* s = reinterpret_cast<MtxSettings*>(i.settings);
    MTX_INIT_PREFS(s);
    s->make = kMTX_MAKE_PROBEL_DLE;
    s->levelCount = 1;
    s->levels[0].destinations = s->levels[0].sources = kDESTS;
    CLS_ADR_SET_TCPIP(&s->address, 0x7F000001, routerPort);
    std::memcpy(bytes.data() + info, &i, sizeof i);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Installation() {
    char a[] = "/tmp/tavik-probel-bench-XXXXXX", b[] = "/tmp/tavik-probel-bench-client-XXXXXX";
    home = MakeTempHome(a);
    clientHome = MakeTempHome(b);
    port = FreeLoopbackPort();
    listener = Listener(&routerPort);
    emu.destinations = emu.sources = kDESTS;
    if (!_Mac_STARTUP(clientHome.c_str()) || !CLS_INIT()) std::abort();
    WriteDevices();
    Start();
    fcntl(listener, F_SETFL, O_NONBLOCK);
    Until([&] { return (router = accept(listener, nullptr, nullptr)) >= 0; });
    NoDelay(router);
    Until([&] { return emu.messages.size() == 1; });  // the tally dump request
    client = CLS_CLIENT_INIT(_CLIENT_DATA, nullptr, nullptr, &in);
    CLS_ADR address;
    CLS_ADR_SET_TCPIP(&address, 0x7F000001, u16(port));
    Until([&] { return CLS_CLIENT_OPEN(client, &address); });
    DEVMAN_CAPTURE_REQ r{};
    r.deviceId = kROUTER;
    r.usage = 2;
    _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
    u8 timedOut = 0;
    u32 code = 0;
    void* reply = CLS_CLIENT_SYNC_RETRIEVE(client, kDEVMAN_MSG_CAPTURE, &r, sizeof r, kDEVMAN_MSG_CAPTURE_REPLY,
                                           kDEVMAN_MSG_CAPTURE_REPLY, &timedOut, &code);
    DEV_CAP cap;
    if (!reply || !DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), &cap) || !cap.captureId) std::abort();
    MEM_DISPOSE_PTR(&reply);
    in.captureId = cap.captureId;
    // A first switch, so that the client holds the router's status.
    const std::string report = emu.LocalSwitch(0, 0, 0, 1);
    SendAll(router, report.data(), report.size());
    Until([&] { return in.xpt[0] == 2; });
  }
  ~Installation() {
    CLS_CLIENT_KILL(client);
    Stop();
    close(router);
    close(listener);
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

// ---- the plain round trip ----

void BM_PlainTcpRoundTrip(benchmark::State& state) {
  u16 port = 0;
  const int l = Listener(&port);
  const int out = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  const int served = accept(l, nullptr, nullptr);
  NoDelay(out);
  NoDelay(served);
  const std::string report = Swp08Emulator::Frame(Swp08Emulator::Crosspoint(0x04, 0, 0, 3, 5));
  const size_t back = 44 + sizeof(DEVMAN_STATUS_MSG);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<char> buf(back, 7);
    while (!stop) {
      pollfd p{served, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      size_t got = 0;
      while (got < report.size()) {
        const ssize_t n = recv(served, buf.data(), report.size() - got, 0);
        if (n <= 0) return;
        got += size_t(n);
      }
      SendAll(served, buf.data(), back);
    }
  });
  std::vector<char> buf(back);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    SendAll(out, report.data(), report.size());
    for (size_t got = 0; got < back;) {
      const ssize_t n = recv(out, buf.data(), back - got, 0);
      if (n <= 0) std::abort();
      got += size_t(n);
    }
    const auto t1 = Clock::now();
    state.SetIterationTime(Micros(t0, t1) / 1e6);
    us.push_back(Micros(t0, t1));
  }
  stop = true;
  echo.join();
  close(out);
  close(served);
  close(l);
  gPlain = Report(state, us, nullptr);
}
BENCHMARK(BM_PlainTcpRoundTrip)->Iterations(2000)->UseManualTime();

// ---- through the server ----

void BM_RouterReportToClientStatus(benchmark::State& state) {
  Installation& s = TheInstallation();
  std::vector<double> us;
  int k = 0;
  for (auto _ : state) {
    const int d = k % kDESTS;
    const int source = (std::max(0, s.emu.Source(0, 0, d)) + 1) % kDESTS;  // another source than now
    ++k;
    const std::string report = s.emu.LocalSwitch(0, 0, d, source);
    const auto t0 = Clock::now();
    SendAll(s.router, report.data(), report.size());
    s.Until([&] { return s.in.xpt[d] == source + 1; });
    const auto t1 = Clock::now();
    state.SetIterationTime(Micros(t0, t1) / 1e6);
    us.push_back(Micros(t0, t1));
  }
  s.Until([&] { return s.emu.acks == s.emu.sentMessages; });  // every report acknowledged
  Report(state, us, &gPlain);
}
BENCHMARK(BM_RouterReportToClientStatus)->Iterations(500)->UseManualTime();

}  // namespace
