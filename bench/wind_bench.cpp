// The window idle pass: _QV_WIND_IDLE_ALL over 50 windows of 20 elements each (every element's
// idle message, every window hook's idle message, the top-window watch and the cursor look-up),
// beside one core hook pass over as many registered hooks (1050), in one run. x_baseline is our
// time over the hook pass's, sampled back to back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"
#include "support/ratio.h"
#include "support/window_layer.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_wind.h"

namespace {

constexpr int kWINDOWS = 50, kELEMENTS = 20, kHOOKS = kWINDOWS * (kELEMENTS + 1);

int gSink = 0;
void Touch(void* refcon) { gSink += *static_cast<int*>(refcon); }
u32 Hook(QVWIND*, i16 message, u16, u16, QVELEMENT*, std::uintptr_t, void*) {
  gSink += message == kQVWIND_MSG_IDLE;
  return 0;
}

struct Setup {
  int one = 1;
  Setup() {
    BENCH_WINDOW_LAYER_UP();
    for (int w = 0; w < kWINDOWS; ++w) {
      QVWIND* win = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, Hook, nullptr, 0, nullptr, 0);
      if (!win) std::abort();
      for (int e = 0; e < kELEMENTS; ++e) {
        const QVRECT r{i16(4 + e * 10), 4, i16(12 + e * 10), 120};
        if (!QV_ELEMENT_ADD(win, u16(e % 2 ? kQVELEM_USER : kQVELEM_CHECKBOX), 0, &r, 0, nullptr, 0)) std::abort();
      }
      if (w % 5 == 0) QV_WIND_SHOW(win);
    }
    for (int i = 0; i < kHOOKS; ++i) QV_CORE_HOOK_REGISTER_EXTENDED_C(Touch, &one, 3, "bench", 1);
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

void _Idle() {
  _QV_WIND_IDLE_ALL();
  benchmark::ClobberMemory();
}
void _HookPass() {
  QV_CORE_HOOK_CALL(1);
  benchmark::ClobberMemory();
}

void BM_CoreHookPass(benchmark::State& state) {
  _S();
  for (auto _ : state) _HookPass();
  state.SetItemsProcessed(state.iterations() * kHOOKS);
}
void BM_WindowIdle(benchmark::State& state) {
  _S();
  for (auto _ : state) _Idle();
  state.SetItemsProcessed(state.iterations() * kHOOKS);
  state.counters["x_baseline"] = BENCH_RATIO(_Idle, _HookPass, 200);
}
BENCHMARK(BM_CoreHookPass);
BENCHMARK(BM_WindowIdle);

}  // namespace
