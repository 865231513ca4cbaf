// Idle hook passes while the mouse is held: the gaps between two calls of a registered idle hook
// (p50_us, p99_us) during an outline drag across a window (QV_DRAG_RECT), during a drag resting
// over a row view (QV_DRAG through the drag service, the insertion mark blinking), and while the
// program only idles at its frame rate, each over the same number of frames of a live clock in one
// run. The mouse is a live pump that holds the button for the frames and then lets go off every
// window, so nothing is dropped. x_idle is the drag's median gap over idle alone's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "controls/n_controls.h"
#include "controls/n_rv.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "platform/os_clock.h"
#include "platform/os_input.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"
#include "support/latency.h"
#include "support/window_layer.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr int kFRAMES = 60;
constexpr u16 kSOURCE = 1, kLIST = 2, kBAR = 3;

using Clock = std::chrono::steady_clock;
std::vector<double> gGaps;
Clock::time_point gLast;
bool gStarted = false;

void IdleHook(void*) {
  const Clock::time_point now = Clock::now();
  if (gStarted) gGaps.push_back(std::chrono::duration<double, std::micro>(now - gLast).count());
  gLast = now;
  gStarted = true;
}

u32 Hook(QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t, void*) { return 0; }

// The live mouse: held for the frames at the points the path gives, then up where no window is.
int gPolls = 0;
OS_POINT (*gPath)(int) = nullptr;
bool Pump(OS_POINT* where) {
  ++gPolls;
  if (gPolls >= kFRAMES) {
    *where = OS_POINT{590, 790};
    return false;
  }
  *where = gPath(gPolls);
  return true;
}

struct Setup {
  MACOSSTATE shell{};
  QVWIND* window = nullptr;
  NROWVIEW* rv = nullptr;
  Setup() {
    OS_TEXT_PIN_BOX_FONT(true);
    const OS_SCREEN screen{{0, 0, 600, 800}, {22, 0, 600, 800}, 32, 1};
    OS_SCREENS_SET(&screen, 1);
    BENCH_WINDOW_LAYER_UP();
    if (!gMACOS) gMACOS = &shell;
    _QV_DRAG_INIT();
    N_CONTROLS_INSTALL();
    window = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, Hook, nullptr, 0, nullptr, 0);
    if (!window) std::abort();
    QV_VIEW_SET_SIZE(window->view, 420, 320, 0);
    QV_VIEW_SET_POS_EXTENDED(window->view, 60, 80, 1);
    QV_WIND_SHOW(window);
    const QVRECT source{10, 10, 30, 100}, list{40, 10, 300, 390}, bar{40, 392, 300, 408};
    QV_ELEMENT_ADD(window, kQVELEM_USER, kSOURCE, &source, 0, nullptr, 0);
    QV_ELEMENT_ADD(window, kQVELEM_USER, kLIST, &list, 0, nullptr, 0);
    QV_ELEMENT_ADD(window, kQVELEM_SLIDER, kBAR, &bar, 0, nullptr, 0);
    NROWVIEW t{};
    t.elementIndex = kLIST;
    t.vScroll = kBAR;
    t.columnCount = 3;
    t.rowHeight = 14;
    t.headerHeight = 16;
    for (NRVCOLUMN& c : t.columns) c.width = 120;
    rv = N_RV_INIT_EXTENDED(&t, window, nullptr, kNRV_INIT_COPY | kNRV_INIT_BACKGROUNDS);
    if (!rv) std::abort();
    N_RV_SETMAX(rv, 200);
    QV_DRAG_ADD_ELEMENT_FLAVOR(window, kLIST, kQVDRAG_TEXT);
    QV_CORE_HOOK_REGISTER_EXTENDED_C(IdleHook, nullptr, 3, "gaps", 1);
    OS_INPUT_SET_PUMP(Pump);
  }
  OS_POINT At(i16 v, i16 h) const {
    QVPOINT l{v, h}, g{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(window->view, &l, &g);
    return OS_POINT{g.v, g.h};
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

void _Begin(OS_POINT (*path)(int)) {
  gGaps.clear();
  gStarted = false;
  gPolls = 0;
  gPath = path;
  OS_INPUT_RESET();
}

// Across the window, a pixel a frame.
OS_POINT AcrossPath(int n) { return _S().At(150, i16(20 + n)); }
// Over one row of the list, a pixel of travel every few frames, as a resting hand.
OS_POINT RestPath(int n) { return _S().At(120, i16(60 + n / 8)); }

// The program idling: one hook pass a frame, as the event loop's timer gives it.
void _IdleAlone() {
  for (int i = 0; i < kFRAMES; ++i) {
    const u32 tick = OS_CLOCK_TICKS();
    QV_CORE_YIELD_TO_ALL();
    while (OS_CLOCK_TICKS() == tick) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void _OutlineDrag() {
  Setup& s = _S();
  QVWIND* w = s.window;
  QVPOINT p{150, 20};
  QVRECT r{140, 10, 160, 130};
  OS_INPUT_MOUSE_MOVED(s.At(150, 20));
  QV_DRAG_RECT(&p, &w, &r, nullptr, nullptr);
}

void _RowViewHover() {
  Setup& s = _S();
  static char text[] = "row";
  QVDRAGFLAVOR f{kQVDRAG_TEXT, text, 3, 0, 0, 0, nullptr, 0};
  OS_INPUT_MOUSE_MOVED(s.At(20, 50));
  QV_DRAG(s.window, kSOURCE, &f, 1, nullptr, nullptr, 0);
  _QV_ASYNC_IDLE(nullptr);
}

double _Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_IdleAlone(benchmark::State& state) {
  _S();
  std::vector<double> all;
  for (auto _ : state) {
    _Begin(AcrossPath);
    _IdleAlone();
    all.insert(all.end(), gGaps.begin(), gGaps.end());
  }
  BENCH_REPORT_LATENCY(state, all);
}

template <void (*Drag)(), OS_POINT (*Path)(int)>
void BM_Drag(benchmark::State& state) {
  _S();
  std::vector<double> all, idle;
  for (auto _ : state) {
    _Begin(Path);
    Drag();
    all.insert(all.end(), gGaps.begin(), gGaps.end());
    state.PauseTiming();
    _Begin(Path);
    _IdleAlone();  // the baseline beside it, under the same load
    idle.insert(idle.end(), gGaps.begin(), gGaps.end());
    state.ResumeTiming();
  }
  if (all.empty()) state.SkipWithError("no hook pass during the drag");
  BENCH_REPORT_LATENCY(state, all);
  const double base = _Median(idle);
  if (base > 0) state.counters["x_idle"] = _Median(all) / base;
}

BENCHMARK(BM_IdleAlone)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drag<_OutlineDrag, AcrossPath>)->Name("BM_OutlineDrag")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drag<_RowViewHover, RestPath>)->Name("BM_RowViewHover")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
