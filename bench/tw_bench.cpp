// Log lines into a text window at the trim: a shown 480 x 320 text window holding more than 32,000
// characters takes one 60-character line per step through TW_ADD_STRING (the insert that trims
// the start, the scroll bars set, the view kept at the bottom, the text drawn), beside the same
// line inserted into a bare text-edit object of the same rectangle and font in a shown window
// with QV_TEXTED_SET_INSERT_TEXT alone, in the same run. lines_per_s counts the steps;
// x_baseline is our time over the bare insert's, back to back.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/n_controls.h"
#include "controls/tw.h"
#include "framework/qv_core.h"
#include "platform/os_text.h"
#include "support/ratio.h"
#include "support/window_layer.h"
#include "ui/qv_fonts.h"
#include "ui/qv_texted.h"

namespace {

u32 Hook(QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t, void*) { return 0; }

// "Line 000042 ..." padded to 59 characters and a carriage return.
void Line(u32 n, Str255 out) {
  char text[64];
  std::snprintf(text, sizeof text, "Line %06u deck two cued, rolled and logged at 10:00:00:00 ", unsigned(n % 1000000));
  std::string s(text);
  s.resize(59, ' ');
  s += '\r';
  QV_PSTR_FROM_C(out, s.c_str());
}

struct Setup {
  QVWIND* window = nullptr;
  QVWIND* plain = nullptr;
  QVTEXTED* bare = nullptr;
  u32 lines = 0;
  Setup() {
    OS_TEXT_PIN_BOX_FONT(true);
    BENCH_WINDOW_LAYER_UP();
    N_CONTROLS_INSTALL();
    window = TW_NEW(6000, 0x1 | 0x4, nullptr, nullptr, nullptr);
    if (!window) std::abort();
    QV_VIEW_SET_SIZE(window->view, 480, 320, 0);
    u16 w = 480, h = 320;
    _TW_CLEANUP(window, &w, &h);
    QV_WIND_SHOW(window);
    TWINDREC* r = TW_GET_RECORD(window);
    plain = QV_WIND_NEW_EXT(0, 0x1, Hook, nullptr, 0, nullptr, 0);
    if (!plain) std::abort();
    QV_VIEW_SET_SIZE(plain->view, 480, 320, 0);
    QV_WIND_SHOW(plain);
    const QVRECT area{i16(r->textRect.top - 2), i16(r->textRect.left - 2), i16(r->textRect.bottom + 2),
                      i16(r->textRect.right + 2)};
    QVELEMENT* e = QV_ELEMENT_ADD(plain, kQVELEM_USER, 1, &area, 0, nullptr, 0);
    const QVAPPEARANCE* look = QV_CORE_GET_APPEARANCE();
    bare = QV_TEXTED_NEW(plain->view, e, r->textRect, look->fontNames[2], 0, look->fontSizes[2], 5, nullptr, 0);
    if (!bare) std::abort();
    Str255 line{};
    while (QV_TEXTED_COUNT_TEXT(r->texted) <= 32000) {
      Line(lines++, line);
      TW_ADD_STRING(window, line);
      QV_TEXTED_SET_INSERT_TEXT(bare, line + 1, line[0], QV_TEXTED_COUNT_TEXT(bare));
    }
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

void _Ours() {
  Setup& s = _S();
  Str255 line{};
  Line(s.lines++, line);
  TW_ADD_STRING(s.window, line);
  benchmark::ClobberMemory();
}

void _Bare() {
  Setup& s = _S();
  Str255 line{};
  Line(s.lines++, line);
  QV_TEXTED_SET_INSERT_TEXT(s.bare, line + 1, line[0], QV_TEXTED_COUNT_TEXT(s.bare));
  benchmark::ClobberMemory();
}

template <void (*Step)()>
void Run(benchmark::State& state, bool ratio) {
  _S();
  for (auto _ : state) Step();
  state.counters["lines_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["chars"] = double(QV_TEXTED_COUNT_TEXT(TW_GET_RECORD(_S().window)->texted));
  if (ratio) state.counters["x_baseline"] = BENCH_RATIO(_Ours, _Bare, 300);
}

void BM_TextWindowAddStringAtTrim(benchmark::State& state) { Run<_Ours>(state, true); }
void BM_BareTextEditInsertAtTrim(benchmark::State& state) { Run<_Bare>(state, false); }
BENCHMARK(BM_TextWindowAddStringAtTrim);
BENCHMARK(BM_BareTextEditInsertAtTrim);

}  // namespace
