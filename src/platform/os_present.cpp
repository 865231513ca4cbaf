// The presenter's front: the calls the program makes, forwarded to the Xlib back end, and the
// event mapper, which knows nothing of Xlib and so can be fed any record.
#include "platform/os_present.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/os_input.h"
#include "platform/os_event.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"
#include "platform/os_x11.h"

namespace {

std::map<std::uint32_t, OS_WINDOW*> gBound;
std::uint32_t gMenubar = 0;
bool gHeld = false;          // a button is down since a press on one of ours
OS_POINT gHeldOffset{0, 0};  // while held: our global point less the screen point of the press
bool gFocused = true;        // as the program was last told
std::uint32_t gControlState = kOS_PSTATE_MOD4;
void (*gLog)(const char*) = nullptr;

std::int16_t _CLAMP16(std::int64_t v) { return std::int16_t(std::clamp<std::int64_t>(v, -32768, 32767)); }

// The global point of a point in a display window: our geometry of that window, not the display's.
bool _GLOBAL(const OS_PRESENT_EVENT& e, OS_WINDOW** window, OS_POINT* where) {
  *window = nullptr;
  if (e.window && e.window == gMenubar) {
    *where = OS_POINT{_CLAMP16(e.y), _CLAMP16(e.x)};
    return true;
  }
  OS_WINDOW* w = OS_PRESENT_WINDOW_OF(e.window);
  if (!w) return false;
  const OS_RECT s = OS_WIN_STRUCTURE(w);
  *window = w;
  *where = OS_POINT{_CLAMP16(std::int64_t(s.top) + e.y), _CLAMP16(std::int64_t(s.left) + e.x)};
  return true;
}

// While a button is held the point comes from the screen point: a window that a drag moves may
// not have reached its new place on the display when the display measured the event in it, and
// measuring in our (already moved) geometry would count the move twice.
bool _HELD_POINT(const OS_PRESENT_EVENT& e, OS_POINT* where) {
  if (!gHeld) return false;
  *where = OS_POINT{_CLAMP16(std::int64_t(e.rootY) + gHeldOffset.v), _CLAMP16(std::int64_t(e.rootX) + gHeldOffset.h)};
  return true;
}

void _PRESS(const OS_PRESENT_EVENT& e, bool down) {
  OS_WINDOW* w = nullptr;
  OS_POINT p{};
  if (!_GLOBAL(e, &w, &p)) return;
  const std::uint32_t mods = OS_PRESENT_MODIFIERS(e.state);
  // Buttons 4 to 7 are the wheels: one step a press.
  if (e.detail >= 4 && e.detail <= 7) {
    if (down) OS_INPUT_WHEEL(p, (e.detail == 4 || e.detail == 6) ? 1 : -1, e.detail >= 6);
    return;
  }
  static const std::uint16_t kButtons[4] = {0, 1, 3, 2};  // the display's 1, 2, 3: host 1, 3, 2
  if (e.detail < 1 || e.detail > 3) return;
  const std::uint16_t button = kButtons[e.detail];
  if (down) {
    gHeld = true;
    gHeldOffset = OS_POINT{_CLAMP16(std::int64_t(p.v) - e.rootY), _CLAMP16(std::int64_t(p.h) - e.rootX)};
    OS_INPUT_SCRIPT_CLEAR();
    if (w)
      OS_INPUT_MOUSE_DOWN_IN(w, p, mods, button);
    else
      OS_INPUT_MOUSE_DOWN(p, mods, button);
  } else {
    _HELD_POINT(e, &p);
    gHeld = false;
    OS_INPUT_MOUSE_UP(p, mods, button);
  }
}

void _MOTION(const OS_PRESENT_EVENT& e) {
  OS_WINDOW* w = nullptr;
  OS_POINT p{};
  if (!_GLOBAL(e, &w, &p)) return;
  // While the button is held the motion is also what a tracking loop will read.
  if (_HELD_POINT(e, &p)) {
    const OS_MOUSE_SAMPLE s{p, true, 1};
    OS_INPUT_SCRIPT(&s, 1);
  }
  OS_INPUT_MOUSE_MOVED(p);
}

void _KEY(const OS_PRESENT_EVENT& e, bool down) {
  std::uint8_t c = 0, k = 0;
  if (!OS_PRESENT_KEY(e.detail, e.text, std::min<std::size_t>(e.textLength, sizeof e.text), &c, &k)) return;
  OS_INPUT_KEY(c, k, OS_PRESENT_MODIFIERS(e.state), down ? 1 : 3);
}

void _FOCUS(bool in) {
  if (in == gFocused) return;
  gFocused = in;
  OS_INPUT_ACTIVATE(in);
}

void _CONFIGURE(const OS_PRESENT_EVENT& e) {
  OS_WINDOW* w = OS_PRESENT_WINDOW_OF(e.window);
  if (!w) return;
  std::int16_t l = 0, t = 0;
  OS_WIN_FRAME_WIDTHS(w, &l, &t, nullptr, nullptr);
  const std::int16_t h = _CLAMP16(std::int64_t(e.x) + l), v = _CLAMP16(std::int64_t(e.y) + t);
  if (h != w->content.left || v != w->content.top) OS_WIN_MOVE(w, h, v);
}

void _ROOT_CONFIGURE(const OS_PRESENT_EVENT& e) {
  if (e.x < 1 || e.y < 1 || e.x > 32767 || e.y > 32767) return;
  OS_SCREEN now{};
  OS_SCREENS_GET(&now, 1);
  const std::int16_t width = std::int16_t(e.x), height = std::int16_t(e.y);
  if (now.rect.top == 0 && now.rect.left == 0 && now.rect.right == width && now.rect.bottom == height) return;
  const std::int16_t bar = OS_SCREENS_MENUBAR_HEIGHT();
  const OS_SCREEN screen{{0, 0, height, width}, {std::min(bar, height), 0, height, width}, 32, 1};
  OS_SCREENS_SET(&screen, 1);
}

// The window manager's close button acts as our close box: a click on it, where there is one.
void _CLOSE_REQUEST(const OS_PRESENT_EVENT& e) {
  OS_WINDOW* w = OS_PRESENT_WINDOW_OF(e.window);
  if (!w || !w->visible) return;
  const OS_RECT box = OS_WIN_PART_RECT(w, kOS_PART_CLOSE);
  if (box.bottom <= box.top) return;
  const OS_POINT p{std::int16_t((box.top + box.bottom) / 2), std::int16_t((box.left + box.right) / 2)};
  OS_INPUT_SCRIPT_CLEAR();
  OS_INPUT_MOUSE_DOWN_IN(w, p, 0, 1);
  OS_INPUT_MOUSE_UP(p, 0, 1);
}

}  // namespace

// ---- the presenter ----

bool OS_PRESENT_OPEN(const std::string& display) {
  if (OS_X11_ATTACHED()) return true;
  OS_PRESENT_MAP_RESET();
  return OS_X11_OPEN(display);
}

void OS_PRESENT_CLOSE() {
  OS_X11_CLOSE();
  OS_PRESENT_MAP_RESET();
}

bool OS_PRESENT_ATTACHED() { return OS_X11_ATTACHED(); }
void OS_PRESENT_FLUSH() { OS_X11_FLUSH(); }
void OS_PRESENT_IDLE() { OS_X11_IDLE(); }
bool OS_PRESENT_PUMP(double seconds) { return OS_X11_PUMP(seconds); }
void OS_PRESENT_BEEP() { OS_X11_BELL(); }

void OS_PRESENT_SET_LOG(void (*log)(const char* text)) { gLog = log; }

void _OS_PRESENT_LOG(const char* text) {
  if (gLog)
    gLog(text);
  else
    std::fprintf(stderr, "%s\n", text);
}

void OS_PRESENT_SET_CONTROL_STATE(std::uint32_t stateBit) {
  if (stateBit == kOS_PSTATE_MOD1 || stateBit == kOS_PSTATE_CONTROL || stateBit == kOS_PSTATE_SHIFT) return;
  gControlState = stateBit;
}

// ---- the mapper ----

void OS_PRESENT_MAP(const OS_PRESENT_EVENT& e) {
  switch (e.type) {
    case kOS_PEV_PRESS: _PRESS(e, true); break;
    case kOS_PEV_RELEASE: _PRESS(e, false); break;
    case kOS_PEV_MOTION: _MOTION(e); break;
    case kOS_PEV_KEY_DOWN: _KEY(e, true); break;
    case kOS_PEV_KEY_UP: _KEY(e, false); break;
    case kOS_PEV_FOCUS: _FOCUS(e.detail != 0); break;
    case kOS_PEV_CONFIGURE: _CONFIGURE(e); break;
    case kOS_PEV_ROOT_CONFIGURE: _ROOT_CONFIGURE(e); break;
    case kOS_PEV_CLOSE_REQUEST: _CLOSE_REQUEST(e); break;
    default: break;
  }
}

std::uint32_t OS_PRESENT_MODIFIERS(std::uint32_t state) {
  std::uint32_t m = 0;
  if (state & kOS_PSTATE_SHIFT) m |= kOSMOD_SHIFT;
  if (state & kOS_PSTATE_LOCK) m |= kOSMOD_CAPSLOCK;
  if (state & kOS_PSTATE_CONTROL) m |= kOSMOD_COMMAND;
  if (state & kOS_PSTATE_MOD1) m |= kOSMOD_OPTION;
  if (state & gControlState) m |= kOSMOD_CONTROL;
  return m;
}

bool OS_PRESENT_KEY(std::uint32_t keysym, const std::uint8_t* text, std::size_t textLength, std::uint8_t* charCode,
                    std::uint8_t* keyCode) {
  static const struct {
    std::uint32_t keysym;
    std::uint8_t c, k;
  } kKeys[] = {
      {0xFF0D, 13, 36},  {0xFF8D, 3, 76},   {0xFFFF, 127, 117}, {0xFF08, 8, 51},  {0xFF09, 9, 48},
      {0xFE20, 9, 48},   {0xFF1B, 27, 53},  {0xFF6A, 5, 114},   {0xFF50, 1, 115}, {0xFF57, 4, 119},
      {0xFF55, 11, 116}, {0xFF56, 12, 121}, {0xFF51, 28, 123},  {0xFF53, 29, 124}, {0xFF52, 30, 126},
      {0xFF54, 31, 125},
  };
  static const std::uint8_t kFunction[15] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113};
  std::uint8_t c = 0, k = 0;
  bool found = false;
  for (const auto& key : kKeys)
    if (key.keysym == keysym) {
      c = key.c;
      k = key.k;
      found = true;
    }
  if (!found && keysym >= 0xFFBE && keysym <= 0xFFCC) {
    c = 16;
    k = kFunction[keysym - 0xFFBE];
    found = true;
  }
  if (!found) {
    // What the key types: Latin 1 from the display, in our code page when it has the character.
    if (!text || textLength != 1) return false;
    const int cp = OS_TEXT_FROM_UNICODE(text[0]);
    if (cp <= 0) return false;
    c = std::uint8_t(cp);
  }
  if (charCode) *charCode = c;
  if (keyCode) *keyCode = k;
  return true;
}

void OS_PRESENT_BIND(std::uint32_t handle, OS_WINDOW* window) {
  if (handle && window) gBound[handle] = window;
}

void OS_PRESENT_UNBIND(std::uint32_t handle) { gBound.erase(handle); }

OS_WINDOW* OS_PRESENT_WINDOW_OF(std::uint32_t handle) {
  auto it = gBound.find(handle);
  return it != gBound.end() && OS_WIN_EXISTS(it->second) ? it->second : nullptr;
}

void OS_PRESENT_BIND_MENUBAR(std::uint32_t handle) { gMenubar = handle; }

void OS_PRESENT_MAP_RESET() {
  gBound.clear();
  gMenubar = 0;
  gHeld = false;
  gHeldOffset = OS_POINT{0, 0};
  gFocused = true;
}

bool OS_PRESENT_BUTTON_HELD() { return gHeld; }

// ---- what is shown ----

std::uint32_t OS_PRESENT_HANDLE(const OS_WINDOW* w) { return OS_X11_HANDLE(w); }
std::uint32_t OS_PRESENT_MENUBAR_HANDLE() { return gMenubar; }
std::uint32_t OS_PRESENT_PULLDOWN_HANDLE() { return OS_X11_PULLDOWN_HANDLE(); }
std::uint32_t OS_PRESENT_BELLS() { return OS_X11_BELLS(); }
std::uint32_t OS_PRESENT_CURSOR_SHAPE() { return OS_X11_CURSOR_SHAPE(); }
std::uint32_t OS_PRESENT_OVERLAY_HANDLE(std::size_t n) { return OS_X11_OVERLAY_HANDLE(n); }
