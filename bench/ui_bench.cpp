// Drawing speed on a full-HD 32-bit buffer: painting it through a drawing context beside std::fill
// of the same pixels, and copying it (plain, and a half-size buffer scaled 2x) beside memcpy of the
// same bytes, all in one run. x_baseline is our time over the baseline's, sampled back to back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "support/ratio.h"
#include "ui/gdi.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Buffers {
  GDI full{}, full2{}, half{};
  std::vector<u32> a, b;
  Buffers() : a(std::size_t(kW) * kH, 0x11223344u), b(std::size_t(kW) * kH) {
    if (!GDI_NEW(&full, kW, kH, 6, 0) || !GDI_NEW(&full2, kW, kH, 6, 0) || !GDI_NEW(&half, kW / 2, kH / 2, 6, 0))
      std::abort();
  }
};

Buffers& _B() {
  static Buffers b;
  return b;
}

void _Paint() {
  GDI* g = &_B().full;
  GDISAVE save{};
  GDI_ENTER(g, &save);
  GDI_SET_FORE_RGB(g, 0x1111, 0x2222, 0x3333);
  GDI* check = g;
  if (!_GDI_CHECKGDI(&check)) OS_SURF_PAINT_RECT(g->port, {0, 0, kH, kW});
  GDI_LEAVE(g, &save);
  benchmark::ClobberMemory();
}

void _Copy(GDI* from) {
  GDI* to = &_B().full2;
  GDISAVE save{};
  GDI_ENTER(to, &save);
  GDI_COPYBITS_EXTENDED(from, nullptr, to, from->bounds, to->bounds, 0, 0, nullptr, nullptr);
  GDI_LEAVE(to, &save);
  benchmark::ClobberMemory();
}

void _Fill() {
  std::fill(_B().a.begin(), _B().a.end(), 0x33221100u);
  benchmark::ClobberMemory();
}

void _Memcpy() {
  std::memcpy(_B().b.data(), _B().a.data(), _B().a.size() * 4);
  benchmark::ClobberMemory();
}

constexpr i64 kBytes = i64(kW) * kH * 4;

void BM_StdFill(benchmark::State& state) {
  for (auto _ : state) _Fill();
  state.SetBytesProcessed(i64(state.iterations()) * kBytes);
}
void BM_Memcpy(benchmark::State& state) {
  for (auto _ : state) _Memcpy();
  state.SetBytesProcessed(i64(state.iterations()) * kBytes);
}
void BM_PaintRect(benchmark::State& state) {
  for (auto _ : state) _Paint();
  state.SetBytesProcessed(i64(state.iterations()) * kBytes);
  state.counters["x_baseline"] = BENCH_RATIO(_Paint, _Fill, 30);
}
void BM_CopyBits(benchmark::State& state) {
  auto copy = [] { _Copy(&_B().full); };
  for (auto _ : state) copy();
  state.SetBytesProcessed(i64(state.iterations()) * kBytes);
  state.counters["x_baseline"] = BENCH_RATIO(copy, _Memcpy, 30);
}
void BM_CopyBitsScaled2x(benchmark::State& state) {
  auto copy = [] { _Copy(&_B().half); };
  for (auto _ : state) copy();
  state.SetBytesProcessed(i64(state.iterations()) * kBytes);  // destination bytes
  state.counters["x_baseline"] = BENCH_RATIO(copy, _Memcpy, 30);
}
BENCHMARK(BM_StdFill);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_PaintRect);
BENCHMARK(BM_CopyBits);
BENCHMARK(BM_CopyBitsScaled2x);

}  // namespace
