// The Rudodud router panel's grid redrawn into its off-screen buffer: a 256 x 256 router of four
// layers (every output routed on every layer, half the layers agreeing), beside a plain fill of
// the same buffer, the part of a redraw no grid can do without.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/qv_app.h"
#include "platform/os_surface.h"
#include "routers/mtrx.h"

namespace {

struct Grid {
  std::vector<MtrxStateCell> state;
  std::vector<MtrxNameRecord> names;
  MtrxView view{};
  explicit Grid(u16 n, u16 layers) : state(std::size_t(n) * layers), names(std::size_t(layers) * (2u * n + 1)) {
    for (u16 l = 0; l < layers; ++l) {
      names[l].red = u16(20000 * (l + 1));
      names[l].blue = u16(60000 - 15000 * l);
      for (u16 o = 0; o < n; ++o) state[std::size_t(l) * n + o].source = u16(l < 2 ? (o * 7) % n + 1 : (o * 13 + l) % n + 1);
    }
    view.state = state.data();
    view.names = names.data();
    view.inputs = view.outputs = n;
    view.layers = layers;
    view.cell = 12;  // a 10-pixel text size
    for (u16 l = 0; l < 4; ++l) view.selected[l] = l < layers;
    view.buffer = OS_SURF_NEW(n * view.cell, n * view.cell, 32);
  }
  ~Grid() { OS_SURF_DISPOSE(view.buffer); }
};

void BM_GridRedraw256x256FourLayers(benchmark::State& state) {
  Grid g(256, 4);
  for (auto _ : state) {
    _MTRX_VIEW_RENDER(&g.view);
    benchmark::DoNotOptimize(g.view.buffer->pixels.data());
  }
  state.counters["redraws/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GridRedraw256x256FourLayers);

// Baseline: the same buffer filled with the background colour, once a pass.
void BM_PlainFillOfTheSameBuffer(benchmark::State& state) {
  Grid g(256, 4);
  const OS_RECT all{0, 0, i16(g.view.buffer->height), i16(g.view.buffer->width)};
  for (auto _ : state) {
    OS_SURF_FILL_RGB(g.view.buffer, all, ap.appearance.shades[4]);
    benchmark::DoNotOptimize(g.view.buffer->pixels.data());
  }
  state.counters["fills/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainFillOfTheSameBuffer);

}  // namespace
