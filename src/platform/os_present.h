// The presenter: shows the in-process windows (os_windows) on a real display and feeds the
// display's input back as host events. Headless is the default; a presenter exists only once
// OS_PRESENT_OPEN has reached a display, and a display that fails or goes away leaves the program
// headless as before (one log line, no exit).
//
// The framework keeps deciding stacking, hilite, frames and dragging: each visible window becomes
// one top-level window of the display, of its structure size and at its place, showing that
// window alone as the compositor draws it; the display's stacking follows our list after each
// flush. Input stays on the main thread: the display connection is an event source of os_event,
// and tracking loops (which poll the mouse) pump the display themselves while the button is held.
//
// The event mapper turns the back end's event records into host events; it trusts nothing in a
// record (windows it does not know are ignored, every number is clamped to the coordinate range).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os_windows.h"

// Record kinds.
enum : std::uint8_t {
  kOS_PEV_PRESS = 1,           // detail: the display's button 1 to 7
  kOS_PEV_RELEASE = 2,
  kOS_PEV_MOTION = 3,
  kOS_PEV_KEY_DOWN = 4,        // detail: the keysym; text: what the key types (Latin 1)
  kOS_PEV_KEY_UP = 5,
  kOS_PEV_FOCUS = 6,           // detail: 1 one of our windows has the focus, 0 none has
  kOS_PEV_CONFIGURE = 7,       // a window placed by the window manager: x, y its new top-left
  kOS_PEV_ROOT_CONFIGURE = 8,  // the screen: width, height its new size
  kOS_PEV_CLOSE_REQUEST = 9,   // the window manager's close (WM_DELETE_WINDOW)
};

// Bits of `state`, as the display sends them.
enum : std::uint32_t {
  kOS_PSTATE_SHIFT = 0x1,
  kOS_PSTATE_LOCK = 0x2,
  kOS_PSTATE_CONTROL = 0x4,
  kOS_PSTATE_MOD1 = 0x8,
  kOS_PSTATE_MOD4 = 0x40,
};

typedef struct OS_PRESENT_EVENT {
  std::uint8_t type;           // kOS_PEV_...
  std::uint8_t textLength;     // 0 to 4
  std::uint8_t text[4];
  std::uint32_t window;        // the display's window
  std::int32_t x, y;           // the point in the window, or the new top-left / size
  std::int32_t rootX, rootY;   // pointer records: the same point on the screen
  std::uint32_t state;         // kOS_PSTATE_... of the moment before the event
  std::uint32_t detail;        // button, keysym or focus
} OS_PRESENT_EVENT;

// ---- the presenter ----
// Opens the display by name (empty: $DISPLAY); false, logged, when it cannot be reached or cannot
// show 32-bit TrueColor pixels.
bool OS_PRESENT_OPEN(const std::string& display);
void OS_PRESENT_CLOSE();             // every window of ours goes; the program is headless again
bool OS_PRESENT_ATTACHED();
// Brings the display in line with the window list: windows made, placed, titled, shown, hidden,
// iconified and stacked, changed pixels put, the overlay's outlines, the menu bar and the cursor.
void OS_PRESENT_FLUSH();
// OS_PRESENT_FLUSH at most 60 times a second (the loop's idle calls this).
void OS_PRESENT_IDLE();
// Takes what the display has sent, waiting up to `seconds` for the first of it; false when there
// is no presenter.
bool OS_PRESENT_PUMP(double seconds);
void OS_PRESENT_BEEP();              // rings the display's bell when there is one
// Where the presenter reports (default: standard error).
void OS_PRESENT_SET_LOG(void (*log)(const char* text));
// Which display modifier stands for the host's control key (default kOS_PSTATE_MOD4); Control
// is always command and Mod1 option.
void OS_PRESENT_SET_CONTROL_STATE(std::uint32_t stateBit);

// ---- the event mapper ----
void OS_PRESENT_MAP(const OS_PRESENT_EVENT& event);
// The keysym table: the character and virtual key a key gives; false for keys without a code.
bool OS_PRESENT_KEY(std::uint32_t keysym, const std::uint8_t* text, std::size_t textLength, std::uint8_t* charCode,
                    std::uint8_t* keyCode);
// The host modifier word of a display state.
std::uint32_t OS_PRESENT_MODIFIERS(std::uint32_t state);
// The window the mapper knows under a display window (NULL for none); the back end binds them.
void OS_PRESENT_BIND(std::uint32_t handle, OS_WINDOW* window);
void OS_PRESENT_UNBIND(std::uint32_t handle);
OS_WINDOW* OS_PRESENT_WINDOW_OF(std::uint32_t handle);
// The menu bar's display window: presses there are presses in the bar strip.
void OS_PRESENT_BIND_MENUBAR(std::uint32_t handle);
// Forgets every binding and the mapper's state (the button held, the focus).
void OS_PRESENT_MAP_RESET();
bool OS_PRESENT_BUTTON_HELD();

// ---- what is shown (tests and benchmarks) ----
std::uint32_t OS_PRESENT_HANDLE(const OS_WINDOW* w);  // the display window showing w, 0 none
std::uint32_t OS_PRESENT_MENUBAR_HANDLE();
std::uint32_t OS_PRESENT_PULLDOWN_HANDLE();         // the pull-down or pop-up shown now, 0 none
std::uint32_t OS_PRESENT_BELLS();                   // bells rung since the open
std::uint32_t OS_PRESENT_CURSOR_SHAPE();            // 0 arrow, 4 watch, else the id of the image shown
std::uint32_t OS_PRESENT_OVERLAY_HANDLE(std::size_t n);  // the n-th outline edge window, 0 none
