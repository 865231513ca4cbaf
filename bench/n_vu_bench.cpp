// Level meters at idle: 64 bar meters in one shown window, each fed a new level every pass, then
// one window idle pass (each meter draws only the segments between its old and new level), beside
// the same feed with every meter drawn in full each pass. x_baseline is our time over the full
// redraw's, sampled back to back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "controls/n_vu.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "support/ratio.h"
#include "support/window_layer.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr int kMETERS = 64;
constexpr u32 kFULL = 255;

u32 Hook(QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t, void*) { return 0; }

struct Setup {
  QVWIND* window = nullptr;
  std::vector<QVELEMENT*> meters;
  std::vector<u32> levels;
  u32 seed = 12345;
  Setup() {
    BENCH_WINDOW_LAYER_UP();
    window = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, Hook, nullptr, 0, nullptr, 0);
    if (!window) std::abort();
    QV_VIEW_SET_SIZE(window->view, 8 * 20 + 10, 8 * 140 + 10, 0);
    QV_WIND_SHOW(window);
    for (int i = 0; i < kMETERS; ++i) {
      const i16 left = i16(10 + (i % 8) * 20), top = i16(10 + (i / 8) * 140);
      const QVRECT r{top, left, i16(top + 128), i16(left + 10)};
      QVELEMENT* e = QV_ELEMENT_ADD(window, kQVELEM_METER, 0, &r, 0, nullptr, 0);
      if (!e || !N_VU_INIT(nullptr, window, e->index, 0, 0, 165, 239, kFULL)) std::abort();
      meters.push_back(e);
      levels.push_back(100);
      QV_ELEMENT_DRAW(e);
    }
  }
  // A level that wanders a little each pass, as programme audio does.
  void Feed() {
    for (int i = 0; i < kMETERS; ++i) {
      seed = seed * 1103515245u + 12345u;
      const i32 step = i32((seed >> 16) % 21) - 10;
      levels[i] = u32(std::clamp<i32>(i32(levels[i]) + step, 0, i32(kFULL)));
      QV_ELEMENT_SETVAL_BY_TYPE(window, meters[i]->index, kQVVAL_U32, &levels[i]);
    }
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

void _IdlePass() {
  Setup& s = _S();
  s.Feed();
  _QV_WIND_IDLE_ALL();
  benchmark::ClobberMemory();
}
void _FullRedraw() {
  Setup& s = _S();
  s.Feed();
  _QV_WIND_IDLE_ALL();
  for (QVELEMENT* e : s.meters) QV_ELEMENT_DRAW(e);
  benchmark::ClobberMemory();
}

void BM_MetersChangedSegments(benchmark::State& state) {
  _S();
  for (auto _ : state) _IdlePass();
  state.SetItemsProcessed(state.iterations());
  state.counters["passes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_baseline"] = BENCH_RATIO(_IdlePass, _FullRedraw, 200);
}
void BM_MetersFullRedraw(benchmark::State& state) {
  _S();
  for (auto _ : state) _FullRedraw();
  state.SetItemsProcessed(state.iterations());
  state.counters["passes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MetersChangedSegments);
BENCHMARK(BM_MetersFullRedraw);

}  // namespace
