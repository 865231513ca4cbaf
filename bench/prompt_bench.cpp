// The prompter's page at 720 x 576 (scale 1) while a script runs at speed 100 on a clock moved 20 ms
// a pass: each pass moves the text band up by the distance run and draws only the uncovered lines,
// beside a whole-page redraw of the same script at the same places (a goto each pass), in the same
// run. Both draw the page only; the window layer is not installed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "framework/mac.h"
#include "framework/smpte.h"
#include "peripherals/prompt.h"
#include "platform/os_clock.h"
#include "support/temp_home.h"

namespace {

PROMPT* gPrompter = nullptr;
u32 gLoaded = 0;

void _HOOK(PROMPT*, u32, u32 reference, void*) { gLoaded = reference; }

PROMPT* _START() {
  if (gPrompter) return gPrompter;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home)) std::abort();
  OS_CLOCK_SET_MANUAL(true);
  SMPTE_SET_FORMAT(kSMPTE_25);
  PromptSettings s;
  PROMPT_INIT_PREF(&s);
  gPrompter = PROMPT_NEW(nullptr, &s, _HOOK, nullptr);
  if (!gPrompter) std::abort();
  std::string script;
  for (int i = 0; i < 20000; i++)
    script += "[" + std::string(i % 3 ? "0F" : "9F") + "]Line " + std::to_string(i) + " of the evening news\n";
  PROMPT_FILE_LOAD_FROM_BUF(gPrompter, 1, script.data(), u32(script.size()));
  while (gLoaded != 1) PROMPT_IDLE(gPrompter);
  return gPrompter;
}

void _GOTO(PROMPT* p, u32 frames) {
  const SMPTERec tc = SMPTE_REC(SMPTE_FRAMES2TIME(frames));
  PROMPT_CONTROL(p, 11, &tc);
}

// Speed 100 is 120 units (pixels at scale 1) a second: 2.4 pixels a 20 ms pass.
void BM_PrompterScrolledDraw(benchmark::State& state) {
  PROMPT* p = _START();
  _GOTO(p, 0);
  PROMPT_CONTROL(p, 5, nullptr);
  u32 passes = 0;
  for (auto _ : state) {
    OS_CLOCK_ADVANCE_US(20000);
    PROMPT_IDLE(p);
    benchmark::DoNotOptimize(PROMPT_SCROLL_OFFSET(p));
    if (++passes == 20000) {  // well before the end of the script: from the top again
      state.PauseTiming();
      _GOTO(p, 0);
      PROMPT_CONTROL(p, 5, nullptr);
      OS_CLOCK_ADVANCE_US(20000);
      PROMPT_IDLE(p);
      passes = 0;
      state.ResumeTiming();
    }
  }
  PROMPT_CONTROL(p, 7, nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrompterScrolledDraw);

// The same places drawn whole: each pass jumps a page or more away (a goto), so the page is drawn
// from nothing.
void BM_PrompterFullPageRedraw(benchmark::State& state) {
  PROMPT* p = _START();
  PROMPT_CONTROL(p, 7, nullptr);
  u32 frames = 0;
  for (auto _ : state) {
    frames = (frames + 125) % 100000;  // 600 units: more than a page
    _GOTO(p, frames);
    OS_CLOCK_ADVANCE_US(20000);
    PROMPT_IDLE(p);
    benchmark::DoNotOptimize(PROMPT_SCROLL_OFFSET(p));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrompterFullPageRedraw);

}  // namespace
