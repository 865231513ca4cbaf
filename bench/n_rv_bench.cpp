// Row-view scrolling through the off-screen context: a list of 100,000 rows in four columns in a
// shown window scrolls down one row per pass (the context moves its pixels and draws the exposed
// row), then the element's idle copies the list to the window; beside it the same step as a full
// redraw of header and rows followed by the same copy. draws_per_scroll counts the draw
// procedure's calls per step; x_baseline is our time over the full redraw's, back to back.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "controls/n_rv.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "support/ratio.h"
#include "support/window_layer.h"
#include "ui/drw.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kROWS = 100000;
u64 gDraws = 0;

u32 Hook(QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t, void*) { return 0; }

// What an owner's procedure does: one short text per cell.
u32 Draw(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT, u8) {
  ++gDraws;
  if (part != kNRV_PART_CELL && part != kNRV_PART_HEADER) return 0;
  char text[24];
  const int n = std::snprintf(text + 1, sizeof text - 1, "%u:%u", unsigned(row), unsigned(column));
  text[0] = char(n);
  DRW_STRING(N_RV_GET_GDI(rv), reinterpret_cast<const u8*>(text));
  return 0;
}

struct Setup {
  QVWIND* window = nullptr;
  QVELEMENT* element = nullptr;
  NROWVIEW* rv = nullptr;
  Setup() {
    BENCH_WINDOW_LAYER_UP();
    window = BENCH_ROW_VIEW_WINDOW(Hook, &element);
    NROWVIEW t{};
    t.elementIndex = 1;
    t.vScroll = 2;
    t.columnCount = 4;
    t.rowHeight = 14;
    t.headerHeight = 16;
    for (NRVCOLUMN& c : t.columns) c.width = 95;
    rv = N_RV_INIT_EXTENDED(&t, window, Draw,
                            kNRV_INIT_COPY | kNRV_INIT_BACKGROUNDS | kNRV_INIT_HLINES | kNRV_INIT_OFFSCREEN);
    if (!rv || !rv->offscreenExists) std::abort();
    N_RV_SETMAX(rv, kROWS);
    _N_RV_SETUP_VSCROLL(rv);
    N_RV_REDRAW(rv);
    Idle();
  }
  void Idle() { QV_ELEMENT_DISPATCH_MESSAGE(element, kQVELEM_MSG_IDLE, 0, 0, 0); }
  u32 Next() const { return rv->firstRow + 1 < kROWS - rv->shownRows ? rv->firstRow + 1 : 0; }
};

Setup& _S() {
  static Setup s;
  return s;
}

void _Scroll() {
  Setup& s = _S();
  const u32 to = s.Next();
  if (NSLIDER* bar = _N_RV_VBAR(s.rv)) N_SL_SETVAL(bar, to);
  n_nv_doscrollproc = 1;
  _N_RV_OFFSCREEN_VSCROLL(s.rv, to);
  n_nv_doscrollproc = 0;
  s.Idle();
  benchmark::ClobberMemory();
}
void _FullRedraw() {
  Setup& s = _S();
  const u32 to = s.Next();
  if (NSLIDER* bar = _N_RV_VBAR(s.rv)) N_SL_SETVAL(bar, to);
  s.rv->firstRow = to;
  N_RV_REDRAW(s.rv);
  s.Idle();
  benchmark::ClobberMemory();
}

template <void (*Step)()>
void Run(benchmark::State& state, bool ratio) {
  _S();
  const u64 before = gDraws;
  for (auto _ : state) Step();
  const double steps = double(state.iterations());
  state.counters["draws_per_scroll"] = double(gDraws - before) / (steps ? steps : 1);
  state.counters["scrolls_per_s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
  if (ratio) state.counters["x_baseline"] = BENCH_RATIO(_Scroll, _FullRedraw, 200);
}

void BM_OffscreenScrollOneRow(benchmark::State& state) { Run<_Scroll>(state, true); }
void BM_FullRedrawPerRow(benchmark::State& state) { Run<_FullRedraw>(state, false); }
BENCHMARK(BM_OffscreenScrollOneRow);
BENCHMARK(BM_FullRedrawPerRow);

}  // namespace
