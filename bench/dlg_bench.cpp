// Idle inside a modal dialog: the idle hook passes a second that the framework makes while a
// dialog's loop runs (QV_DLG_DO, answered after a second), beside the passes of the program's own
// event loop without a dialog over the same second, on the started framework at its shipped idle
// rate. x_baseline is the dialog's rate over the plain loop's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/res.h"
#include "platform/os_event.h"
#include "support/temp_home.h"
#include "ui/qv_desktop.h"
#include "ui/qv_dlg.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u16 kDIALOG = 2001;  // the preference-panel dialog of the program's resources
constexpr double kSECONDS = 1.0;

using Clock = std::chrono::steady_clock;

long gPasses = 0;
Clock::time_point gUntil = Clock::time_point::max();

// The plain loop waits for events while its timer runs the idle passes, so the pass that finds the
// second over wakes it.
void Count(void*) {
  ++gPasses;
  if (Clock::now() >= gUntil) OS_EVENT_INTERRUPT();
}

struct Setup {
  std::string home;
  Setup() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    home = MakeTempHome(tmpl);
    if (!_Mac_STARTUP(home.c_str())) std::abort();
    ap.flags &= ~kAP_NO_UI;
    _QV_PEN_INIT();
    _QV_DESKTOP_INIT();
    _QV_VIEW_INIT();
    _QV_WIND_INIT();
    QV_CORE_HOOK_REGISTER_EXTENDED_C(Count, nullptr, kQVHOOK_IDLE, "bench passes", 0);
    QVDLOG* d = static_cast<QVDLOG*>(GET_RESOURCE(FOURCC("DLOG"), i16(kDIALOG)));
    if (!d) std::abort();
    DISPOSE_RESOURCE(d);
  }
  ~Setup() {
    RemoveTempHome(home);
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

Clock::time_point gStart;

u8 EndAfterASecond(QVWIND* w, u32, void*) {
  if (std::chrono::duration<double>(Clock::now() - gStart).count() < kSECONDS) return 0;
  QV_DLG_DONE(w, 1);
  return 1;
}

u32 Hook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

double PlainRate() {
  const long before = gPasses;
  const Clock::time_point start = Clock::now();
  gUntil = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kSECONDS));
  while (Clock::now() < gUntil) _Mac_EventCycle(0);
  gUntil = Clock::time_point::max();
  return double(gPasses - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

double ModalRate() {
  QV_DLG_ON_MODAL(kDIALOG, EndAfterASecond);
  const long before = gPasses;
  gStart = Clock::now();
  if (QV_DLG_DO(kDIALOG, 0, Hook, nullptr) != 1) std::abort();
  const double rate = double(gPasses - before) / std::chrono::duration<double>(Clock::now() - gStart).count();
  QV_DLG_ON_MODAL(kDIALOG, nullptr);
  return rate;
}

void BM_IdleWithoutDialog(benchmark::State& state) {
  _S();
  double rate = 0;
  for (auto _ : state) rate = PlainRate();
  state.counters["passes_per_s"] = rate;
}
BENCHMARK(BM_IdleWithoutDialog)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleInModalDialog(benchmark::State& state) {
  _S();
  double modal = 0, plain = 0;
  for (auto _ : state) {
    modal = ModalRate();
    state.PauseTiming();
    plain = PlainRate();
    state.ResumeTiming();
  }
  state.counters["passes_per_s"] = modal;
  state.counters["x_baseline"] = plain > 0 ? modal / plain : 0;
}
BENCHMARK(BM_IdleInModalDialog)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
