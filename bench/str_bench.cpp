// Text library speed beside plain code doing the same work in the same run: the case-blind
// comparison beside a hand loop with the same fold (a to z and bytes 192 to 255 lose bit 5), the
// copy beside memcpy of the length byte and the text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "framework/str.h"

namespace {

void _Fill(StringPtr s, const std::string& text) {
  s[0] = u8(text.size());
  std::memcpy(s + 1, text.data(), text.size());
}

// Two long strings that differ in case everywhere and in value only at the end.
struct Pair {
  Str255 a, b;
  Pair() {
    std::string x(200, 'q'), y(200, 'Q');
    x.back() = 'a';
    y.back() = 'B';
    _Fill(a, x);
    _Fill(b, y);
  }
};

// Baseline: the obvious loop with the same fold, without NULL checks.
inline u8 _Fold(u8 c) { return (c >= 'a' && c <= 'z') || c >= 192 ? u8(c & ~32) : c; }

int _PlainCompare(const u8* a, const u8* b) {
  int n = a[0] < b[0] ? a[0] : b[0];
  for (int i = 1; i <= n; ++i) {
    u8 x = _Fold(a[i]), y = _Fold(b[i]);
    if (x != y) return x > y ? 1 : -1;
  }
  return a[0] == b[0] ? 0 : (a[0] < b[0] ? -1 : 1);
}

// Baseline: the length byte and the text in one memcpy.
void _PlainCopy(u8* t, const u8* s) { std::memcpy(t, s, s[0] + 1u); }

// Our time over the baseline's, sampled back to back so machine noise hits both alike.
template <class Ours, class Plain>
double _Ratio(Ours ours, Plain plain) {
  auto time = [](auto fn) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200000; ++i) {
      fn();
      benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  return time(ours) / time(plain);
}

void BM_StrCompare(benchmark::State& state) {
  Pair p;
  for (auto _ : state) {
    benchmark::DoNotOptimize(STR_COMPARE(p.a, p.b));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(i64(state.iterations()) * p.a[0]);
  state.counters["x_plain"] = _Ratio([&] { benchmark::DoNotOptimize(STR_COMPARE(p.a, p.b)); },
                                     [&] { benchmark::DoNotOptimize(_PlainCompare(p.a, p.b)); });
}
BENCHMARK(BM_StrCompare);

void BM_PlainCompare(benchmark::State& state) {
  Pair p;
  for (auto _ : state) {
    benchmark::DoNotOptimize(_PlainCompare(p.a, p.b));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(i64(state.iterations()) * p.a[0]);
}
BENCHMARK(BM_PlainCompare);

void BM_StrCopy(benchmark::State& state) {
  Pair p;
  Str255 t;
  for (auto _ : state) {
    STR_COPY(t, p.a);
    benchmark::DoNotOptimize(t);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(i64(state.iterations()) * p.a[0]);
  state.counters["x_memcpy"] = _Ratio([&] { STR_COPY(t, p.a); benchmark::DoNotOptimize(t); },
                                      [&] { _PlainCopy(t, p.a); benchmark::DoNotOptimize(t); });
}
BENCHMARK(BM_StrCopy);

void BM_MemcpyLengthAndText(benchmark::State& state) {
  Pair p;
  Str255 t;
  for (auto _ : state) {
    _PlainCopy(t, p.a);
    benchmark::DoNotOptimize(t);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(i64(state.iterations()) * p.a[0]);
}
BENCHMARK(BM_MemcpyLengthAndText);

void BM_StrCopyMax(benchmark::State& state) {
  Pair p;
  Str255 t;
  for (auto _ : state) {
    STR_COPY_MAX(t, p.a, 63);
    benchmark::DoNotOptimize(t);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StrCopyMax);

}  // namespace
