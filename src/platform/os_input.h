// Input for the in-process window system. There is no keyboard or mouse here: tests, fuzzers and a
// presenter inject mouse presses and releases at global points (the part and window under the
// point filled in from os_windows), keys, wheel turns and activation into os_event's queue, and
// script the polled mouse that tracking loops read as a list of samples. Each poll takes one
// sample and advances the manual clock by its ticks (at least one); a script that has run out
// reads as the button up at the last point, so that no tracking loop can hang.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os_surface.h"

struct OS_WINDOW;

typedef struct OS_MOUSE_SAMPLE {
  OS_POINT where;               // global
  bool down;                    // the button is held
  std::uint32_t ticks;          // how long the sample lasts; 0 counts as 1
} OS_MOUSE_SAMPLE;

// ---- events into the queue ----
// A press: a mouse-down event with the part and window under the point; the mouse is there.
void OS_INPUT_MOUSE_DOWN(OS_POINT where, std::uint32_t modifiers, std::uint16_t button = 1);
// A press on one window as the display names it: the part is that window's own under the point.
void OS_INPUT_MOUSE_DOWN_IN(OS_WINDOW* window, OS_POINT where, std::uint32_t modifiers, std::uint16_t button = 1);
// A release: a mouse-up event, and a released sample at the point appended to the script, so a
// tracking loop that runs on the press sees where the button came up.
void OS_INPUT_MOUSE_UP(OS_POINT where, std::uint32_t modifiers, std::uint16_t button = 1);
void OS_INPUT_MOUSE_MOVED(OS_POINT where);
// kind 1 down, 2 repeat, 3 up; the host modifier word follows the event's.
void OS_INPUT_KEY(std::uint8_t charCode, std::uint8_t keyCode, std::uint32_t modifiers, std::uint32_t kind = 1);
void OS_INPUT_WHEEL(OS_POINT where, std::int32_t delta, bool horizontal);
// The program comes to the front (true) or goes to the background.
void OS_INPUT_ACTIVATE(bool front);

// ---- the polled mouse ----
void OS_INPUT_SCRIPT(const OS_MOUSE_SAMPLE* samples, std::size_t count);  // appended
std::size_t OS_INPUT_SCRIPT_LEFT();
void OS_INPUT_SCRIPT_CLEAR();  // drops the samples left (a new press starts afresh)
// Takes one sample: its point into where (may be NULL) and whether the button is held.
bool OS_INPUT_POLL(OS_POINT* where);
// The mouse's last known point, without taking a sample.
OS_POINT OS_INPUT_MOUSE();
// A live mouse (a presenter): a poll that finds the script empty calls the pump, which may append
// samples from the display; when it appended none, its answer is the sample: the point and
// whether the button is held. NULL removes it.
typedef bool (*OS_INPUT_PUMP)(OS_POINT* where);
void OS_INPUT_SET_PUMP(OS_INPUT_PUMP pump);
// A press held across frames by scripted input: while held, a poll that finds the script empty
// reads the button down at the mouse's last point (the pump still runs and may add samples, but
// its answer is not the sample). Each call with true renews the hold; a hold that is not renewed
// for 120 ticks and 1000 polls lapses by itself, so a tracking loop that never lets the script
// turn cannot hang. False ends it.
void OS_INPUT_HOLD(bool held);
bool OS_INPUT_HELD();
// Empties the script and ends a hold; the mouse is up at (0, 0).
void OS_INPUT_RESET();
