// The presenter's Xlib back end: one X top-level window per visible window, the menu bar as a dock
// window with its strut, the overlay's outlines as thin override-redirect windows, our own drawn
// pull-downs and pop-ups, the cursor and the bell. Only os_present calls it.
//
// Xlib's default handlers would end the process: protocol errors are logged and passed over, and a
// lost connection detaches the presenter (the program goes on headless).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os_windows.h"

bool OS_X11_OPEN(const std::string& display);
void OS_X11_CLOSE();
bool OS_X11_ATTACHED();
void OS_X11_FLUSH();
void OS_X11_IDLE();
bool OS_X11_PUMP(double seconds);
void OS_X11_BELL();

std::uint32_t OS_X11_HANDLE(const OS_WINDOW* w);
std::uint32_t OS_X11_PULLDOWN_HANDLE();
std::uint32_t OS_X11_BELLS();
std::uint32_t OS_X11_CURSOR_SHAPE();
std::uint32_t OS_X11_OVERLAY_HANDLE(std::size_t n);

// The presenter's log (os_present).
void _OS_PRESENT_LOG(const char* text);
