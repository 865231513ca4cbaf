// Injected input and the scripted polled mouse.
#include "platform/os_input.h"

#include <deque>
#include <mutex>

#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "platform/os_windows.h"

namespace {

// Guards the script, mouse, pump and hold state below. Events are posted and the pump is called
// with it released, since the pump posts through functions here that lock it again; the clock is
// read while it is held.
std::mutex gLock;
std::deque<OS_MOUSE_SAMPLE> gScript;
OS_POINT gMouse{0, 0};
OS_INPUT_PUMP gPump = nullptr;

// A scripted hold and how far it has gone unrenewed.
constexpr std::uint32_t kHOLD_TICKS = 120, kHOLD_POLLS = 1000;
bool gHeld = false;
// Subtracted as unsigned, so the age stays right when the tick count wraps.
std::uint32_t gHeldSince = 0;  // clock ticks at the last renewal
std::uint32_t gHeldPolls = 0;  // polls since the last renewal

// Fields not set here, the window ones included, stay zero for the caller to fill.
OSEVENT _MOUSE_EVENT(std::uint32_t kind, OS_POINT where, std::uint32_t modifiers, std::uint16_t button) {
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_MOUSE;
  e.kind = kind;
  e.v = where.v;
  e.h = where.h;
  e.modifiers = modifiers;
  e.button = button;
  return e;
}

}  // namespace

namespace {

// Position and modifiers are stored before the post, so whoever receives the event already finds
// them current.
void _POST_DOWN(OSEVENT e, OS_POINT where, std::uint32_t modifiers) {
  {
    std::lock_guard<std::mutex> g(gLock);
    gMouse = where;
  }
  OS_EVENT_SET_MODIFIERS(modifiers);
  OS_EVENT_POST(e);
}

}  // namespace

void OS_INPUT_MOUSE_DOWN(OS_POINT where, std::uint32_t modifiers, std::uint16_t button) {
  OSEVENT e = _MOUSE_EVENT(1, where, modifiers, button);
  OS_WINDOW* w = nullptr;
  e.windowPart = OS_WIN_FIND(where, &w);
  e.window = w;
  e.windowIsOurs = w != nullptr;
  _POST_DOWN(e, where, modifiers);
}

// A window that no longer exists drops the press entirely. A point outside the window's parts
// still posts, but with no window.
void OS_INPUT_MOUSE_DOWN_IN(OS_WINDOW* window, OS_POINT where, std::uint32_t modifiers, std::uint16_t button) {
  if (!OS_WIN_EXISTS(window)) return;
  OSEVENT e = _MOUSE_EVENT(1, where, modifiers, button);
  e.windowPart = OS_WIN_FIND_IN(window, where);
  e.window = e.windowPart ? window : nullptr;
  e.windowIsOurs = e.window != nullptr;
  _POST_DOWN(e, where, modifiers);
}

void OS_INPUT_MOUSE_UP(OS_POINT where, std::uint32_t modifiers, std::uint16_t button) {
  {
    std::lock_guard<std::mutex> g(gLock);
    // Queued behind samples still waiting, so a loop polling the mouse plays those first and then
    // sees the release. gMouse moves only when that poll takes the sample.
    gScript.push_back(OS_MOUSE_SAMPLE{where, false, 1});
  }
  OS_EVENT_SET_MODIFIERS(modifiers);
  OS_EVENT_POST(_MOUSE_EVENT(2, where, modifiers, button));
}

void OS_INPUT_MOUSE_MOVED(OS_POINT where) {
  {
    std::lock_guard<std::mutex> g(gLock);
    gMouse = where;
  }
  OS_EVENT_POST(_MOUSE_EVENT(5, where, OS_EVENT_MODIFIERS(), 1));
}

void OS_INPUT_KEY(std::uint8_t charCode, std::uint8_t keyCode, std::uint32_t modifiers, std::uint32_t kind) {
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_KEYBOARD;
  e.kind = kind;
  e.charCode = charCode;
  e.keyCode = keyCode;
  e.modifiers = modifiers;
  OS_EVENT_SET_MODIFIERS(modifiers);
  OS_EVENT_POST(e);
}

void OS_INPUT_WHEEL(OS_POINT where, std::int32_t delta, bool horizontal) {
  OSEVENT e = _MOUSE_EVENT(10, where, OS_EVENT_MODIFIERS(), 1);
  e.wheelDelta = delta;
  e.wheelAxis = horizontal ? 0 : 1;
  OS_EVENT_POST(e);
}

void OS_INPUT_ACTIVATE(bool front) {
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_APPLICATION;
  e.kind = front ? 1 : 2;
  OS_EVENT_POST(e);
}

void OS_INPUT_SCRIPT(const OS_MOUSE_SAMPLE* samples, std::size_t count) {
  std::lock_guard<std::mutex> g(gLock);
  for (std::size_t i = 0; samples && i < count; ++i) gScript.push_back(samples[i]);
}

std::size_t OS_INPUT_SCRIPT_LEFT() {
  std::lock_guard<std::mutex> g(gLock);
  return gScript.size();
}

void OS_INPUT_SCRIPT_CLEAR() {
  std::lock_guard<std::mutex> g(gLock);
  gScript.clear();
}

// Sources in order: script, hold, pump, then the last position with the button up.
bool OS_INPUT_POLL(OS_POINT* where) {
  OS_MOUSE_SAMPLE s{};
  bool have = false;
  OS_INPUT_PUMP pump = nullptr;
  {
    std::lock_guard<std::mutex> g(gLock);
    if (gScript.empty()) pump = gPump;
  }
  // The pump posts through this module, so it runs outside the lock.
  OS_POINT live{};
  const bool liveDown = pump && pump(&live);
  {
    std::lock_guard<std::mutex> g(gLock);
    // Looked at again because the pump may have queued samples; they win and its live reading is
    // dropped.
    if (!gScript.empty()) {
      s = gScript.front();
      gScript.pop_front();
      gMouse = s.where;
      // The hold lapses only when both limits are spent: 1000 polls within 50 ticks keep it, as do
      // 500 polls over 200 ticks. On a manual clock moved only by these polls, the 1000th finds
      // 999 ticks gone and lets go.
      have = true;
    } else if (gHeld && (++gHeldPolls < kHOLD_POLLS || std::uint32_t(OS_CLOCK_TICKS() - gHeldSince) < kHOLD_TICKS)) {
      // the scripted button stays down where the script last put the mouse
      s = OS_MOUSE_SAMPLE{gMouse, true, 1};
      have = true;
    } else if (pump) {
      gHeld = false;
      gMouse = live;
      s = OS_MOUSE_SAMPLE{live, liveDown, 1};
      have = true;
    } else {
      gHeld = false;
      s.where = gMouse;
    }
  }
  // A manual clock moves at least one tick per poll, even without a sample, so loops waiting on
  // time progress; a sample of 5 ticks takes 100 to 105.
  if (OS_CLOCK_IS_MANUAL()) OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + (have && s.ticks > 1 ? s.ticks : 1));
  if (where) *where = s.where;
  return have && s.down;
}

OS_POINT OS_INPUT_MOUSE() {
  std::lock_guard<std::mutex> g(gLock);
  return gMouse;
}

void OS_INPUT_SET_PUMP(OS_INPUT_PUMP pump) {
  std::lock_guard<std::mutex> g(gLock);
  gPump = pump;
}

// Holding again while held renews both limits.
void OS_INPUT_HOLD(bool held) {
  std::lock_guard<std::mutex> g(gLock);
  gHeld = held;
  gHeldSince = OS_CLOCK_TICKS();
  gHeldPolls = 0;
}

// Expiry is noticed only by OS_INPUT_POLL, so this stays true until then.
bool OS_INPUT_HELD() {
  std::lock_guard<std::mutex> g(gLock);
  return gHeld;
}

// The pump stays installed.
void OS_INPUT_RESET() {
  std::lock_guard<std::mutex> g(gLock);
  gScript.clear();
  gHeld = false;
  gMouse = OS_POINT{0, 0};
}
