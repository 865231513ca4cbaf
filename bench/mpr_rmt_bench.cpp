// A remote player's command: Stop on a remote player, through its message client, loopback TCP,
// our player server and the simulation player it names, back as the acknowledgement and the
// completion, beside a raw loopback round trip of the same sizes (the command out, the
// acknowledgement and the completion back) on plain sockets, in the same run. Once with the
// player server in this process (one pumped loop), once through the release binary started with
// its shipped settings, which is what another machine's remote player feels. Beside the binary,
// a second floor: the same bytes to a peer process that sleeps in poll() until they come, as any
// server that waits for its sockets must (one thread wake-up per command).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "net/cls.h"
#include "players/mpr.h"
#include "support/latency.h"
#include "support/loopback_pair.h"
#include "support/mpr_setup.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kSIM = 2, kREMOTE = 5, kBINARY_REMOTE = 6;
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

DEVSETUP _SETUP(u16 type, const char* name, u32 id, u32 flags) { return BENCH_MPR_SETUP(type, name, id, flags); }

// A remote player of the simulation player of the server on the loopback port, described.
void _ADD_REMOTE(u32 localId, u16 port) {
  DEVSETUP r = _SETUP(kMPR_REMOTE, "Alias", localId, 0);
  _MPR_DEV_MAIN_REMOTE(nullptr, kMPR_SEL_DEFAULTS, &r);
  CLS_ADR* a = reinterpret_cast<CLS_ADR*>(r.driver);
  QV_PSTR_FROM_C(a->host, "127.0.0.1");
  a->port = i16(port);
  const u32 id = kSIM;
  std::memcpy(r.driver + sizeof(CLS_ADR), &id, sizeof id);
  MPR_DEV* p = _MPR_DEV_CREATE_ONE(&r, 0, 0, 0);
  if (!p || !_MPR_DEV_OPEN(p) || !p->opened) std::abort();
  if (!_UNTIL([localId] {
        DEVSTATUS s{};
        return MPR_GET_STATUS(localId, &s) && !(s.devStatus & (kMPR_DEVST_OFFLINE | kMPR_DEVST_UNDESCRIBED));
      }))
    std::abort();
}

// The server on a free port, then the remote player of its simulation player.
void _START() {
  static bool started = false;
  if (started) return;
  started = true;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home) || !CLS_INIT()) std::abort();
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 4;
  FT_PREFS_WRITE(&st, sizeof st, kMPR_SERVER_SETUP_FILE, nullptr, 10, nullptr);
  const DEVSETUP sim = _SETUP(kMPR_DUMMY, "Sim", kSIM, kMPR_SETUP_SIMULATION);
  FT_PREFS_WRITE(&sim, sizeof sim, kMPR_SETUP_FILE, nullptr, 10, nullptr);
  if (!MPR_INIT_EXT(0x20, 0) || !gMPRSYS->servers[0]) std::abort();
  _ADD_REMOTE(kREMOTE, u16(static_cast<CLS_SERVER*>(gMPRSYS->servers[0])->settings.tcpPort));
}

void BM_RemoteCommandRoundTrip(benchmark::State& state) {
  _START();
  u64 n = 0, passes = 0;
  double ours = 0;
  for (auto _ : state) {
    gDone = false;
    const auto start = std::chrono::steady_clock::now();
    if (!MPR_CONTROL(kREMOTE, kMPR_STOP, 0, nullptr, nullptr, _COMPLETION, 0)) {
      state.SkipWithError("the command was not sent");
      break;
    }
    while (!gDone) {
      _QV_CORE_YIELD_TO_CORE(0);
      ++passes;
    }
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
    state.counters["passes"] = double(passes) / double(n);
  }
}
BENCHMARK(BM_RemoteCommandRoundTrip)->Unit(benchmark::kMicrosecond);

// ---- through the server binary ----

int _FREE_PORT() {
  sockaddr_in a;
  const int l = LoopbackPair::Listener(&a);
  close(l);
  return ntohs(a.sin_port);
}

// The release binary in a folder of its own with its shipped settings, a simulation player, and
// the player listener moved off 8035 to a free port.
struct ServerBinary {
  std::string home;
  pid_t pid = -1;
  u16 playerPort = 0;
  ServerBinary() {
    char tmpl[] = "/tmp/tavik-mpr-bench-XXXXXX";
    home = MakeTempHome(tmpl);
    const std::string settings = home + "/TAVIK Device Server Settings";
    std::filesystem::create_directories(settings);
    const DEVSETUP sim = _SETUP(kMPR_DUMMY, "Sim", kSIM, kMPR_SETUP_SIMULATION);
    std::ofstream(settings + "/MPR Device Setup.intel", std::ios::binary).write(reinterpret_cast<const char*>(&sim), sizeof sim);
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 50;
    st.keepAlive = 20;
    st.msgCompression = 1;
    playerPort = u16(_FREE_PORT());
    st.tcpPort = i16(playerPort);
    std::ofstream(settings + "/MPR Server Setup.intel", std::ios::binary).write(reinterpret_cast<const char*>(&st), sizeof st);
    const std::string port = std::to_string(_FREE_PORT());
    pid = fork();
    if (pid == 0) {
      const std::string log = home + "/server.log";
      if (!std::freopen(log.c_str(), "a", stderr)) _exit(126);
      execl(TAVIK_SERVER_BINARY, TAVIK_SERVER_BINARY, "--home", home.c_str(), "--port", port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~ServerBinary() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    RemoveTempHome(home);
  }
};

// Round trips of the same sizes to a forked peer that sleeps in poll() for each command; the
// caller spins for the answer, as the remote player's pumped loop does.
std::vector<double> _WOKEN_PEER_ROUND_TRIPS(int rounds) {
  LoopbackPair pair;
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    u8 in[kMPR_RMT_HEADER], back[2 * kMPR_RMT_HEADER] = {};
    for (;;) {
      pollfd p{pair.server, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) continue;
      if (!LoopbackPair::ReadAll(pair.server, in, sizeof in)) _exit(0);
      if (write(pair.server, back, sizeof back) != ssize_t(sizeof back)) _exit(1);
    }
  }
  u8 out[kMPR_RMT_HEADER] = {}, buf[2 * kMPR_RMT_HEADER];
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (write(pair.client, out, sizeof out) != ssize_t(sizeof out)) std::abort();
    for (std::size_t got = 0; got < sizeof buf;) {
      const ssize_t r = recv(pair.client, buf + got, sizeof buf - got, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN)) std::abort();
      if (r > 0) got += std::size_t(r);
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  shutdown(pair.client, SHUT_WR);
  waitpid(child, nullptr, 0);
  std::sort(us.begin(), us.end());
  return us;
}

// What a remote player of another machine feels: its Stop through the server binary, until the
// completion, beside the same raw loopback round trip.
void BM_RemoteCommandThroughServerBinary(benchmark::State& state) {
  _START();
  static ServerBinary server;
  static bool added = false;
  if (!added) {
    added = true;
    _ADD_REMOTE(kBINARY_REMOTE, server.playerPort);
  }
  std::vector<double> us;
  for (auto _ : state) {
    gDone = false;
    const auto start = std::chrono::steady_clock::now();
    if (!MPR_CONTROL(kBINARY_REMOTE, kMPR_STOP, 0, nullptr, nullptr, _COMPLETION, 0)) {
      state.SkipWithError("the command was not sent");
      break;
    }
    while (!gDone) _QV_CORE_YIELD_TO_CORE(0);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (gError) state.SkipWithError("the command failed");
  }
  LoopbackPair pair;
  u8 out[kMPR_RMT_HEADER] = {}, back[2 * kMPR_RMT_HEADER] = {}, buf[2 * kMPR_RMT_HEADER];
  std::vector<double> raw;
  for (int i = 0; i < 2000; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (write(pair.client, out, sizeof out) != ssize_t(sizeof out) || !LoopbackPair::ReadAll(pair.server, buf, sizeof out) ||
        write(pair.server, back, sizeof back) != ssize_t(sizeof back) || !LoopbackPair::ReadAll(pair.client, buf, sizeof back))
      std::abort();
    raw.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  BENCH_REPORT_LATENCY(state, us);
  if (us.empty()) return;
  std::sort(raw.begin(), raw.end());
  state.counters["raw_p50_us"] = raw[raw.size() / 2];
  state.counters["x_raw_p50"] = us[us.size() / 2] / raw[raw.size() / 2];
  const std::vector<double> woken = _WOKEN_PEER_ROUND_TRIPS(2000);
  state.counters["woken_peer_p50_us"] = woken[woken.size() / 2];
  state.counters["x_woken_peer_p50"] = us[us.size() / 2] / woken[woken.size() / 2];
}
BENCHMARK(BM_RemoteCommandThroughServerBinary)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
