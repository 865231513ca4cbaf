// Text speed: DRW_STRING of 60 characters in DejaVu Sans 12 on a 32-bit buffer, beside FreeType
// loading, rendering and blending the same glyphs directly, in one run. x_baseline is our time over
// the baseline's, sampled back to back.
#include <benchmark/benchmark.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_text.h"
#include "ui/drw.h"
#include "support/ratio.h"
#include "ui/gdi.h"

namespace {

constexpr int kW = 640, kH = 24;
const char kText[] = "The quick brown fox jumps over the lazy dog 0123456789 ABCDE";
static_assert(sizeof kText - 1 == 60);

struct Setup {
  GDI g{};
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<unsigned> pixels = std::vector<unsigned>(std::size_t(kW) * kH, 0xFFFFFFFFu);
  Str255 text{};
  Setup() {
    if (!GDI_NEW(&g, kW, kH, 6, 0)) std::abort();
    text[0] = u8(sizeof kText - 1);
    std::memcpy(text + 1, kText, sizeof kText - 1);
    // The baseline opens the very file fontconfig picks for the family.
    FcPattern* want = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, want, &result);
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch || FT_Init_FreeType(&library) ||
        FT_New_Face(library, reinterpret_cast<const char*>(file), 0, &face) || FT_Set_Pixel_Sizes(face, 0, 12))
      std::abort();
    FcPatternDestroy(match);
    FcPatternDestroy(want);
    if (!OS_TEXT_FAMILY_INSTALLED("DejaVu Sans")) std::abort();
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

void _Ours() {
  Setup& s = _S();
  GDISAVE save{};
  GDI_ENTER(&s.g, &save);
  GDI_SET_TEXT_SPECS(&s.g, reinterpret_cast<ConstStringPtr>("\013DejaVu Sans"), 0, 12);
  GDI_SET_FORE_RGB(&s.g, 0, 0, 0);
  DRW_MOVETO(&s.g, 2, 16);
  DRW_STRING(&s.g, s.text);
  GDI_LEAVE(&s.g, &save);
  benchmark::ClobberMemory();
}

// FreeType directly: load and render each glyph, blend its coverage in black over the pixels.
void _FreeType() {
  Setup& s = _S();
  int x = 2;
  for (const char* p = kText; *p; ++p) {
    if (FT_Load_Char(s.face, FT_ULong(static_cast<unsigned char>(*p)), FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot g = s.face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      const int y = 16 - g->bitmap_top + int(row);
      if (y < 0 || y >= kH) continue;
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int px = x + g->bitmap_left + int(col);
        if (px < 0 || px >= kW) continue;
        const unsigned c = g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col];
        unsigned& d = s.pixels[std::size_t(y) * kW + std::size_t(px)];
        const unsigned v = ((d >> 8) & 0xFF) * (255 - c) / 255;
        d = (v << 8) | (v << 16) | (v << 24);
      }
    }
    x += int(g->advance.x >> 6);
  }
  benchmark::ClobberMemory();
}

void BM_FreeTypeDirect(benchmark::State& state) {
  for (auto _ : state) _FreeType();
  state.SetItemsProcessed(i64(state.iterations()) * 60);
}
void BM_DrwString(benchmark::State& state) {
  for (auto _ : state) _Ours();
  state.SetItemsProcessed(i64(state.iterations()) * 60);
  state.counters["x_baseline"] = BENCH_RATIO(_Ours, _FreeType, 2000);
}
BENCHMARK(BM_FreeTypeDirect);
BENCHMARK(BM_DrwString);

}  // namespace
