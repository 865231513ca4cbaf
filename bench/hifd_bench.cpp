// A key press to the linked action's hook: the shell's dispatch of a key-down and key-up event,
// the OS-event hook of the HID links, the keyboard control, the idle pass run at once, the value and
// the link's modifier check, with 40 other links and 20 other actions registered as a busy
// set-up has them; beside it, in the same run, the same two calls of the hook made directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "framework/mac.h"
#include "framework/qv_core.h"
#include "peripherals/hifd.h"
#include "platform/os_event.h"
#include "support/temp_home.h"

namespace {

volatile u32 gCalls = 0;
volatile f32 gLast = 0;

void Hook(f32 value, HifdControl*, u16, u32) {
  gLast = value;
  gCalls = gCalls + 1;
}

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home) || !HIFD_INIT(0xFF)) std::abort();
  HifdDevice* k = HIFD_MANAGER()->keyboard;
  if (!k) std::abort();
  u8 group[] = "\x03" "Bus";
  u8 action[] = "\x07" "Action0";
  for (u16 i = 0; i < 20; ++i) {
    action[7] = u8('A' + i);
    HIFD_ADD_NEEDS(group, action, i, kHIFD_BUTTON, Hook, i);
  }
  // 40 more links on the first keys, half of them with Shift as a modifier; their actions are
  // not registered (as after a pane closed).
  u16 n = 0;
  for (HifdControl* c = k->controls; c && n < 40; c = c->next, ++n) {
    HifdLink* l = HIFD_LINK_OF(0x7F000000u | n, 1);
    if (!l) std::abort();
    l->mainId = c->id;
    if (n % 2) l->modifierId[0] = k->id + 30;  // Shift
  }
  const u8 play[] = "\x04" "Play";
  HIFD_ADD_NEEDS(group, play, 3, kHIFD_BUTTON, Hook, 99);
  for (HifdControl* c = k->controls; c; c = c->next)
    if (c->keyCode == 32) HIFD_LINK_OF(HIFD_ACTION_ID(group, play, 3), 1)->mainId = c->id;
  _HIFD_IDLE();
}

void Key(u32 kind) {
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_KEYBOARD;
  e.kind = kind;
  e.charCode = ' ';
  _Mac_DISPATCH_EVENT(e);
}

void BM_KeyPressToActionHook(benchmark::State& state) {
  Start();
  u64 presses = 0;
  double ours = 0;
  for (auto _ : state) {
    const u32 before = gCalls;
    const auto t0 = std::chrono::steady_clock::now();
    Key(1);
    Key(3);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (gCalls != before + 2 || gLast != 0.0f) std::abort();  // press and release both reached the hook
    ++presses;
  }
  // The baseline calls the hook through a pointer, as the link does, that the compiler cannot see
  // through.
  HIFD_NEEDS_HOOK volatile hook = Hook;
  const u64 rounds = 1000000;
  const auto t0 = std::chrono::steady_clock::now();
  for (u64 i = 0; i < rounds; ++i) {
    hook(1.0f, nullptr, 3, 99);
    hook(0.0f, nullptr, 3, 99);
  }
  const double direct = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(rounds);
  if (presses) {
    state.counters["press_release_us"] = ours / double(presses) * 1e6;
    state.counters["direct_calls_us"] = direct * 1e6;
    state.counters["x_direct"] = (ours / double(presses)) / direct;
  }
}
BENCHMARK(BM_KeyPressToActionHook)->Unit(benchmark::kMicrosecond);

}  // namespace
