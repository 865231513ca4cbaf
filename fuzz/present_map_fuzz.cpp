// The presenter's event mapper over arbitrary event records: any bytes, cut into records, reach
// the mapper as the display back end would hand them on; unknown windows, wild points, sizes,
// buttons, keysyms and texts must be taken or dropped without harm. Each input leaves the windows,
// the screens, the queue and the mouse as it found them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_present.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"
#include "support/fuzz_seeds.h"

namespace {

constexpr std::size_t kRecord = sizeof(OS_PRESENT_EVENT);
OS_WINDOW* gWindows[3] = {};
const OS_RECT kPlaces[3] = {{60, 40, 200, 300}, {100, 200, 260, 420}, {300, 10, 320, 110}};

OS_PRESENT_EVENT Record(std::uint8_t type, std::uint32_t window, std::int32_t x, std::int32_t y, std::uint32_t state,
                        std::uint32_t detail, const char* text = "") {
  OS_PRESENT_EVENT e{};
  e.type = type;
  e.window = window;
  e.x = x;
  e.y = y;
  // the screen point as the display gives it beside: our window's place plus the point in it
  const bool ours = window >= 1 && window <= 3;
  e.rootX = ours ? x + kPlaces[window - 1].left : x;
  e.rootY = ours ? y + kPlaces[window - 1].top : y;
  e.state = state;
  e.detail = detail;
  e.textLength = std::uint8_t(std::strlen(text) > 4 ? 4 : std::strlen(text));
  std::memcpy(e.text, text, e.textLength);
  return e;
}

void Put(FuzzBytes& run, const OS_PRESENT_EVENT& e) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&e);
  run.insert(run.end(), p, p + kRecord);
}

void MakeSeeds() {
  FuzzBytes click, drag, keys, screen;
  Put(click, Record(kOS_PEV_PRESS, 1, 10, 5, 0, 1));
  Put(click, Record(kOS_PEV_RELEASE, 1, 10, 5, 0x100, 1));
  Put(click, Record(kOS_PEV_PRESS, 2, 30, 40, 0, 3));
  Put(click, Record(kOS_PEV_RELEASE, 2, 30, 40, 0x400, 3));
  Put(click, Record(kOS_PEV_PRESS, 9, 40, 10, 0, 1));
  Put(click, Record(kOS_PEV_PRESS, 1, 50, 50, 0, 4));
  FUZZ_SEED("click", click);
  Put(drag, Record(kOS_PEV_PRESS, 1, 60, 10, 0, 1));
  for (int i = 0; i < 5; ++i) Put(drag, Record(kOS_PEV_MOTION, 1, 60 + i * 7, 10 + i * 3, 0x100, 0));
  Put(drag, Record(kOS_PEV_RELEASE, 1, 95, 25, 0x100, 1));
  Put(drag, Record(kOS_PEV_CONFIGURE, 2, 220, 90, 0, 0));
  Put(drag, Record(kOS_PEV_CLOSE_REQUEST, 1, 0, 0, 0, 0));
  FUZZ_SEED("drag", drag);
  Put(keys, Record(kOS_PEV_KEY_DOWN, 1, 0, 0, kOS_PSTATE_CONTROL, 'q', "q"));
  Put(keys, Record(kOS_PEV_KEY_UP, 1, 0, 0, kOS_PSTATE_CONTROL, 'q', "q"));
  Put(keys, Record(kOS_PEV_KEY_DOWN, 1, 0, 0, 0, 0xFFC2, ""));
  Put(keys, Record(kOS_PEV_KEY_DOWN, 1, 0, 0, 0, 0x7E1, ""));
  Put(keys, Record(kOS_PEV_KEY_DOWN, 1, 0, 0, kOS_PSTATE_SHIFT, 0xE9, "\xE9"));
  Put(keys, Record(kOS_PEV_FOCUS, 0, 0, 0, 0, 0));
  Put(keys, Record(kOS_PEV_FOCUS, 0, 0, 0, 0, 1));
  FUZZ_SEED("keys", keys);
  Put(screen, Record(kOS_PEV_ROOT_CONFIGURE, 0, 1280, 720, 0, 0));
  Put(screen, Record(kOS_PEV_ROOT_CONFIGURE, 0, -5, 70000, 0, 0));
  FUZZ_SEED("screen", screen);
}

void Restore() {
  OSEVENT e;
  while (OS_EVENT_RECEIVE(0, &e)) {
  }
  OS_INPUT_RESET();
  OS_SCREENS_SET(nullptr, 0);
  for (int i = 0; i < 3; ++i) {
    OS_WIN_MOVE(gWindows[i], kPlaces[i].left, kPlaces[i].top);
    OS_WIN_SHOW(gWindows[i]);
  }
  OS_PRESENT_EVENT focus{};
  focus.type = kOS_PEV_FOCUS;
  focus.detail = 1;
  OS_PRESENT_MAP(focus);
  while (OS_EVENT_RECEIVE(0, &e)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OS_EVENT_INIT();
  const int kinds[3] = {kOS_WIN_DOCUMENT, kOS_WIN_FLOATING, kOS_WIN_PLAIN};
  for (int i = 0; i < 3; ++i) {
    gWindows[i] = OS_WIN_NEW(kinds[i], kOS_WATTR_CLOSE | kOS_WATTR_ZOOM, kPlaces[i]);
    OS_PRESENT_BIND(std::uint32_t(i + 1), gWindows[i]);
  }
  OS_PRESENT_BIND_MENUBAR(9);
  Restore();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + kRecord <= size; at += kRecord) {
    OS_PRESENT_EVENT e;
    std::memcpy(&e, data + at, kRecord);
    OS_PRESENT_MAP(e);
    // a poll during the run, as a tracking loop would make
    OS_POINT p{};
    OS_INPUT_POLL(&p);
  }
  Restore();
  return 0;
}
