// Compositing speed: the window system paints a 1920 x 1080 desktop with ten overlapping document
// windows (frames, titles, opaque content, two of them translucent), beside a plain copy of the
// same number of desktop pixels, in one run. Both report frames a second; x_baseline is our time
// over the copy's, sampled back to back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_screens.h"
#include "platform/os_windows.h"
#include "support/ratio.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Setup {
  std::vector<std::uint8_t> from = std::vector<std::uint8_t>(std::size_t(kW) * kH * 4, 0x5A);
  std::vector<std::uint8_t> to = std::vector<std::uint8_t>(std::size_t(kW) * kH * 4);
  Setup() {
    const OS_SCREEN screen{{0, 0, kH, kW}, {22, 0, kH, kW}, 32, 1};
    OS_SCREENS_SET(&screen, 1);
    for (int i = 0; i < 10; ++i) {
      const std::int16_t top = std::int16_t(60 + i * 70), left = std::int16_t(40 + i * 120);
      OS_WINDOW* w = OS_WIN_NEW(kOS_WIN_DOCUMENT, kOS_WATTR_CLOSE | kOS_WATTR_ZOOM,
                                OS_RECT{top, left, std::int16_t(top + 360), std::int16_t(left + 640)});
      if (!w) std::abort();
      OS_SURF_FILL_RGB(w->port, OS_RECT{0, 0, 360, 640}, OS_RGB{std::uint16_t(i * 6000), 0x8000, 0xC000});
      OS_WIN_SET_TITLE(w, "Window " + std::to_string(i + 1));
      if (i == 3 || i == 7) OS_WIN_SET_ALPHA(w, 0.75f);
      OS_WIN_HILITE(w, i == 9);
      OS_WIN_SHOW(w);
    }
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

void _Compose() {
  benchmark::DoNotOptimize(OS_WIN_COMPOSE());
  benchmark::ClobberMemory();
}

void _Copy() {
  Setup& s = _S();
  std::memcpy(s.to.data(), s.from.data(), s.to.size());
  benchmark::ClobberMemory();
}

void BM_PlainCopy(benchmark::State& state) {
  _S();
  for (auto _ : state) _Copy();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_Compose(benchmark::State& state) {
  _S();
  for (auto _ : state) _Compose();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_baseline"] = BENCH_RATIO(_Compose, _Copy, 50);
}
BENCHMARK(BM_PlainCopy);
BENCHMARK(BM_Compose);

}  // namespace
