// The base monitor's idle cost: a base of 50 tables (three fields, one index, 200 records each) in
// a program with a user interface, its monitor window shown, against the same base in a program
// run with --no-ui (no monitor). One pass is what the program's idle does on every frame: the
// base's idle step and, with the user interface, the window layer's idle pass over every window
// (the monitor's refresh among them). Two cadences: an ordinary pass, and a statistics pass (every
// 30 ticks: the maintenance pass, and with the monitor its 50 rows brought up to date and the
// counters, meters and lamps shown). x_baseline is our time over the --no-ui base's doing the same
// pass, sampled back to back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "controls/n_controls.h"
#include "db/ztb_base.h"
#include "db/ztb_base_mon.h"
#include "db/ztb_job.h"
#include "db/ztb_report.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "support/monitor_base.h"
#include "support/ratio.h"
#include "support/temp_home.h"
#include "support/window_layer.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

struct Setup {
  ZTBBASE* withMonitor = nullptr;
  ZTBBASE* headless = nullptr;
  Setup() {
    char t[] = "/tmp/tavik-monbench-XXXXXX";
    const std::string home = MakeTempHome(t);
    _Mac_STARTUP(home.c_str());
    BENCH_WINDOW_LAYER_UP();
    N_CONTROLS_INSTALL();
    QV_UI_INSTALL(QV_UI_TABLE());
    withMonitor = BENCH_MONITOR_BASE(home, "Monitored", FOURCC("MONI"));
    if (!withMonitor->monitor) std::abort();
    QV_WIND_SHOW(static_cast<QVWIND*>(withMonitor->monitor));
    // the --no-ui program: no monitor, and its idle runs no window pass
    ap.flags |= kAP_NO_UI;
    headless = BENCH_MONITOR_BASE(home, "Headless", FOURCC("HDLS"));
    ap.flags &= ~kAP_NO_UI;
    if (headless->monitor) std::abort();
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

// The idle of each program, with the statistics due or not.
void _Ui(bool stats) {
  ZTBBASE* b = _S().withMonitor;
  if (stats) QV_TIMER_MARK(&b->statsTimer->deadline, 0, 0);
  _ZTB_BASE_IDLE(b);
  _QV_WIND_IDLE_ALL();
  benchmark::ClobberMemory();
}
void _NoUi(bool stats) {
  ZTBBASE* b = _S().headless;
  if (stats) QV_TIMER_MARK(&b->statsTimer->deadline, 0, 0);
  _ZTB_BASE_IDLE(b);
  benchmark::ClobberMemory();
}

void BM_IdleNoUi(benchmark::State& state) {
  _S();
  for (auto _ : state) _NoUi(false);
}
void BM_IdleMonitor(benchmark::State& state) {
  _S();
  for (auto _ : state) _Ui(false);
  state.counters["x_baseline"] = BENCH_RATIO([] { _Ui(false); }, [] { _NoUi(false); }, 2000);
}
void BM_StatisticsPassNoUi(benchmark::State& state) {
  _S();
  for (auto _ : state) _NoUi(true);
}
void BM_StatisticsPassMonitor(benchmark::State& state) {
  _S();
  for (auto _ : state) _Ui(true);
  state.counters["x_baseline"] = BENCH_RATIO([] { _Ui(true); }, [] { _NoUi(true); }, 200);
}
BENCHMARK(BM_IdleNoUi);
BENCHMARK(BM_IdleMonitor);
BENCHMARK(BM_StatisticsPassNoUi);
BENCHMARK(BM_StatisticsPassMonitor);

}  // namespace
