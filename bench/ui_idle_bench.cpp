// The program's idle pass with its windows open beside the same pass of a program run with --no-ui.
// With windows: the message server with its connections window and a shown statistics window over
// 100 connected clients, and a base of 50 tables with its monitor window shown; one pass is the
// message server's pass, the statistics hook, the base's idle step and the window layer's idle over
// every window. The --no-ui program holds a second server with as many clients (no windows) and a
// second such base (no monitor), and its pass is the same but for the window layer. Two cadences: an
// ordinary pass, and one where the base's statistics are due (the maintenance pass, and the
// monitor's 50 rows, counters, meters and lamps brought up to date). x_baseline is our time over
// the --no-ui program's doing the same pass, sampled back to back.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/n_controls.h"
#include "db/ztb_base.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "framework/qv_timer.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_pad_stat_win.h"
#include "net/qv_server.h"
#include "platform/os_net.h"
#include "support/monitor_base.h"
#include "support/ratio.h"
#include "support/temp_home.h"
#include "support/window_layer.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

constexpr int kCLIENTS = 100;

u32 Discard(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 0;
}

// Room for every client: the settings file the servers read says so.
void _PIPES_FOR_ALL() {
  QV_SERVER_PREFS p;
  Str255 type, name;
  QV_PSTR_FROM_C(type, "Kelvaros");
  SERVER_DEFAULT_PREFS(&p, type, 0);
  p.cls.tcpPipes = kCLIENTS + 10;
  QVFSSPEC folder{};
  if (!FT_GET_SYSTEM_PATH(11, &folder, nullptr)) std::abort();
  QV_PSTR_FROM_C(name, "Tables");
  if (!FT_GET_DIR_ID(&folder, name, &folder, 1)) std::abort();
  QV_PSTR_FROM_C(name, "Preferences");
  if (!FT_GET_DIR_ID(&folder, name, &folder, 1)) std::abort();
  folder.name[0] = 0;
  QV_PSTR_FROM_C(name, "Server Settings");
  if (!FT_PREFS_WRITE(&p, sizeof p, name, nullptr, 0, &folder)) std::abort();
}

// One program's share: its message server with its clients, and its base.
struct Side {
  QV_SERVER* server = nullptr;
  std::vector<CLS_CLIENT*> clients;
  ZTBBASE* base = nullptr;

  void Serve() {
    _QV_CORE_YIELD_TO_CORE(0);
    SERVER_IDLE(server);
    for (CLS_CLIENT* c : clients) CLS_CLIENT_IDLE(c);
  }
  void Make(const std::string& home, bool windows) {
    if (!windows) ap.flags |= kAP_NO_UI;  // the --no-ui program: no window layer, no monitor
    QV_UI_INSTALL(windows ? QV_UI_TABLE() : nullptr);
    Str255 name, type;
    QV_PSTR_FROM_C(name, "TAVIK Device Server");
    QV_PSTR_FROM_C(type, "Kelvaros");
    if (!SERVER_INIT_EXTENDED(&server, name, type, 0, Discard, nullptr, nullptr)) std::abort();
    for (int i = 0; i < kCLIENTS; ++i) {
      CLS_CLIENT* c = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
      CLS_ADR a;
      CLS_ADR_INIT(&a);
      a.kind = kCLS_ADR_TCPIP;
      QV_PSTR_FROM_C(a.host, "127.0.0.1");
      a.port = i16(SERVER_GET_PORT(server));
      if (!c || !CLS_CLIENT_OPEN(c, &a)) std::abort();
      clients.push_back(c);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server->connectionCount < u32(kCLIENTS)) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "only %u of %d clients connected\n", unsigned(server->connectionCount), kCLIENTS);
        std::abort();
      }
      Serve();
      OS_NET_READY_WAIT(1);
    }
    // the handshakes settle before the passes are timed
    for (int i = 0; i < 200; ++i) Serve();
    base = BENCH_MONITOR_BASE(home, windows ? "Monitored" : "Headless", windows ? FOURCC("MONI") : FOURCC("HDLS"));
    if (windows) {
      if (!base->monitor || !server->window || !server->statsWindow || !server->statsWindow->window) std::abort();
      QV_UI()->windowShow(server->statsWindow->window);
      QV_WIND_SHOW(static_cast<QVWIND*>(base->monitor));
    } else if (base->monitor || server->window) {
      std::abort();
    }
    ap.flags &= ~kAP_NO_UI;
  }
  void Pass(bool windows, bool stats) {
    if (stats) QV_TIMER_MARK(&base->statsTimer->deadline, 0, 0);
    SERVER_IDLE(server);
    _CLS_PAD_STAT_IDLE(server->statsWindow);
    _ZTB_BASE_IDLE(base);
    if (windows) _QV_WIND_IDLE_ALL();
    benchmark::ClobberMemory();
  }
};

struct Setup {
  Side withWindows, headless;
  Setup() {
    char tmpl[] = "/tmp/tavik-uibench-XXXXXX";
    const std::string home = MakeTempHome(tmpl);
    if (!_Mac_STARTUP(home.c_str())) std::abort();
    BENCH_WINDOW_LAYER_UP();
    N_CONTROLS_INSTALL();
    if (!CLS_INIT()) std::abort();
    _PIPES_FOR_ALL();
    headless.Make(home, false);
    withWindows.Make(home, true);
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

// Each program's pass runs with its own window services: the table, or none under --no-ui.
void _Windows(bool stats) {
  QV_UI_INSTALL(QV_UI_TABLE());
  _S().withWindows.Pass(true, stats);
}
void _Headless(bool stats) {
  QV_UI_INSTALL(nullptr);
  _S().headless.Pass(false, stats);
}

void BM_IdleNoUi(benchmark::State& state) {
  _S();
  for (auto _ : state) _Headless(false);
}
void BM_IdleNetworkWindowsAndMonitor(benchmark::State& state) {
  _S();
  for (auto _ : state) _Windows(false);
  state.counters["x_baseline"] = BENCH_RATIO([] { _Windows(false); }, [] { _Headless(false); }, 2000);
}
void BM_StatisticsPassNoUi(benchmark::State& state) {
  _S();
  for (auto _ : state) _Headless(true);
}
void BM_StatisticsPassNetworkWindowsAndMonitor(benchmark::State& state) {
  _S();
  for (auto _ : state) _Windows(true);
  state.counters["x_baseline"] = BENCH_RATIO([] { _Windows(true); }, [] { _Headless(true); }, 200);
}
BENCHMARK(BM_IdleNoUi);
BENCHMARK(BM_IdleNetworkWindowsAndMonitor);
BENCHMARK(BM_StatisticsPassNoUi);
BENCHMARK(BM_StatisticsPassNetworkWindowsAndMonitor);

}  // namespace
