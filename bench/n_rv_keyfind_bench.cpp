// Row-view type-ahead to the last row: a list of 100,000 rows in a shown window whose owner draws
// each row's name, where only the last name starts with the typed letter, so each search reads
// every row through the owner's draw procedure (drawing locked, the first string captured) before
// it selects the last one. Beside it, in the same run, a plain case-blind prefix scan of the
// owner's strings; x_baseline is our time over the scan's, back to back.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/n_rv.h"
#include "framework/qv_app.h"
#include "support/ratio.h"
#include "support/window_layer.h"
#include "ui/drw.h"
#include "ui/qv_element.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kROWS = 100000;
std::vector<Str255> gNames(kROWS);

u32 Hook(QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t, void*) { return 0; }

// What an owner's procedure does: the row's name in a cell.
u32 Draw(NROWVIEW* rv, i16 part, u32 row, u16, QVRECT, u8) {
  if (part != kNRV_PART_CELL || row >= kROWS) return 0;
  DRW_STRING(N_RV_GET_GDI(rv), gNames[row]);
  return 0;
}

struct Setup {
  QVWIND* window = nullptr;
  NROWVIEW* rv = nullptr;
  Setup() {
    for (u32 r = 0; r < kROWS; ++r) {
      char* t = reinterpret_cast<char*>(gNames[r]);
      const int n = r + 1 == kROWS ? std::snprintf(t + 1, 255, "Zulu %u", unsigned(r))
                                   : std::snprintf(t + 1, 255, "clip %06u", unsigned(r));
      gNames[r][0] = u8(n);
    }
    BENCH_WINDOW_LAYER_UP();
    window = BENCH_ROW_VIEW_WINDOW(Hook);
    NROWVIEW t{};
    t.elementIndex = 1;
    t.vScroll = 2;
    t.columnCount = 2;
    t.rowHeight = 14;
    t.headerHeight = 16;
    for (NRVCOLUMN& c : t.columns) c.width = 190;
    rv = N_RV_INIT_EXTENDED(&t, window, Draw, kNRV_INIT_COPY | kNRV_INIT_BACKGROUNDS);
    if (!rv) std::abort();
    N_RV_SETMAX(rv, kROWS);
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

void _KeyFind() {
  Setup& s = _S();
  n_nv_keycap_to = 0;  // a new search: the typed letter alone
  if (N_RV_AUTO_KEYFIND(s.rv, 'z') != 1 || s.rv->selectedRow != kROWS - 1) std::abort();
  benchmark::ClobberMemory();
}

// The same question asked of the strings directly.
u32 gFound = 0;
void _PrefixScan() {
  const u8 typed[2] = {1, 'z'};
  u32 found = kNRV_NO_ROW;
  for (u32 r = 0; r < kROWS && found == kNRV_NO_ROW; ++r) {
    const u8* name = gNames[r];
    if (name[0] < typed[0]) continue;
    bool same = true;
    for (u32 i = 1; i <= typed[0] && same; ++i) same = std::tolower(name[i]) == std::tolower(typed[i]);
    if (same) found = r;
  }
  if (found != kROWS - 1) std::abort();
  gFound = found;
  benchmark::ClobberMemory();
}

void BM_TypeAheadToLastRow(benchmark::State& state) {
  _S();
  for (auto _ : state) _KeyFind();
  state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kROWS, benchmark::Counter::kIsRate);
  state.counters["x_baseline"] = BENCH_RATIO(_KeyFind, _PrefixScan, 20);
}
void BM_PlainPrefixScan(benchmark::State& state) {
  _S();
  for (auto _ : state) _PrefixScan();
  state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kROWS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TypeAheadToLastRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPrefixScan)->Unit(benchmark::kMillisecond);

}  // namespace
