// Typing into a long styled text: 10,000 keys into a 30,000-character text of many style runs,
// each key inserted, the changed lines laid out again and drawn on a 32-bit surface, beside a
// plain std::string insert followed by a full rewrap of the same text at the same width (no
// drawing), in the same run. Items are keys; x_baseline is our time over the baseline's.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os_surface.h"
#include "platform/os_text.h"
#include "platform/os_textedit.h"
#include "support/ratio.h"

namespace {

constexpr int kKEYS = 10000;
constexpr std::size_t kLENGTH = 30000;
constexpr OS_RECT kVIEW{0, 0, 400, 600};
const char kTYPED[] = "the quick brown fox jumps over the lazy dog ";

std::string Text() {
  const std::string words = "Playlist item 0042 cued on deck two at ten hours, then rolled and logged. ";
  std::string s;
  while (s.size() < kLENGTH) {
    s += words;
    if (s.size() % 7 == 0) s += '\r';
  }
  s.resize(kLENGTH);
  return s;
}

struct Setup {
  OS_SURFACE* port = OS_SURF_NEW(kVIEW.right, kVIEW.bottom, 32);
  std::string text = Text();
  Setup() {
    if (!port) std::abort();
    OS_SURF_SET_FORE(port, {0, 0, 0});
    OS_SURF_SET_BACK(port, {65535, 65535, 65535});
    OS_SURF_SET_PORT(port, nullptr);
  }
};

Setup& _S() {
  static Setup s;
  return s;
}

// A fresh record holding the text in 300 runs, active, the caret in the middle and in view.
OS_TEXTEDIT* _Record() {
  Setup& s = _S();
  OS_TEXTEDIT* te = OS_TE_NEW(kVIEW, kVIEW, OS_TE_STYLE{0, 0, 12, {0, 0, 0}});
  if (!te) std::abort();
  OS_TE_SET_TEXT(te, reinterpret_cast<const std::uint8_t*>(s.text.data()), s.text.size());
  const OS_TE_STYLE bold{0, 1, 14, {65535, 0, 0}};
  for (std::int32_t at = 0; at < std::int32_t(kLENGTH); at += 200)
    OS_TE_SET_STYLE(te, at, at + 40, kOS_TE_ALL, &bold, false);
  OS_TE_AUTO_VIEW(te, true);
  OS_TE_ACTIVATE(te);
  OS_TE_SET_SELECT(te, std::int32_t(kLENGTH / 2), std::int32_t(kLENGTH / 2));
  return te;
}

void _Type(OS_TEXTEDIT* te) {
  for (int i = 0; i < kKEYS; ++i) OS_TE_KEY(te, std::uint8_t(kTYPED[i % (sizeof kTYPED - 1)]));
  benchmark::DoNotOptimize(te->lines.size());
}

// The baseline: the same text and keys in a std::string, every line start found again after each
// insertion with the same breaking rule (after a break, after the last space that fits, else at
// the character that does not fit).
void _StringBaseline() {
  std::string s = _S().text;
  std::array<int, 256> widths{};
  for (int c = 32; c < 256; ++c) widths[std::size_t(c)] = 6;
  const int width = kVIEW.right - kVIEW.left;
  std::vector<std::size_t> starts;
  std::size_t at = kLENGTH / 2;
  for (int i = 0; i < kKEYS; ++i) {
    s.insert(at++, 1, kTYPED[i % (sizeof kTYPED - 1)]);
    starts.clear();
    std::size_t start = 0;
    while (start < s.size()) {
      starts.push_back(start);
      int w = 0;
      std::size_t lastSpace = std::string::npos, end = s.size();
      for (std::size_t j = start; j < s.size(); ++j) {
        const unsigned char c = static_cast<unsigned char>(s[j]);
        if (c == '\r' || c == '\n') {
          end = j + 1;
          break;
        }
        if (c == ' ') lastSpace = j;
        else if (w + widths[c] > width && j > start) {
          end = lastSpace != std::string::npos && lastSpace >= start ? lastSpace + 1 : j;
          break;
        }
        w += widths[c];
      }
      start = end;
    }
    benchmark::DoNotOptimize(starts.data());
  }
}

void _Ours() {
  OS_TEXTEDIT* te = _Record();
  _Type(te);
  OS_TE_DISPOSE(te);
}

void BM_StringInsertFullRewrap(benchmark::State& state) {
  for (auto _ : state) _StringBaseline();
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kKEYS);
}

void BM_TextEngineTyping(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    OS_TEXTEDIT* te = _Record();
    state.ResumeTiming();
    _Type(te);
    state.PauseTiming();
    OS_TE_DISPOSE(te);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kKEYS);
  state.counters["x_baseline"] = BENCH_RATIO(_Ours, _StringBaseline, 1);
}

BENCHMARK(BM_StringInsertFullRewrap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextEngineTyping)->Unit(benchmark::kMillisecond);

}  // namespace
