// The attached screens: up to 16, each with its rectangle in global coordinates, the area
// available for windows, its pixel size and whether it is the main screen; the menu-bar height;
// and a change notice. Without a display the list is the one fixed screen of os_system with the
// menu bar taken off the top of its available area; a presenter or a test configures others.
#pragma once

#include <cstdint>

#include "platform/os_surface.h"

constexpr int kOS_SCREENS_MAX = 16;

typedef struct OS_SCREEN {
  OS_RECT rect;                // global coordinates
  OS_RECT available;           // the area windows may use
  std::uint16_t pixelSize;     // 1, 2, 4, 8, 16, 24, 32; 33, 34, 36, 40 grey
  std::uint8_t main;
} OS_SCREEN;

// Copies up to max screens into out and answers how many there are (at most kOS_SCREENS_MAX).
int OS_SCREENS_GET(OS_SCREEN* out, int max);
// Configures the screens (at most kOS_SCREENS_MAX are kept); count 0 or NULL goes back to the fixed
// screen. Every call counts as a change.
void OS_SCREENS_SET(const OS_SCREEN* screens, int count);
// Grows by one with each change of the screens.
std::uint32_t OS_SCREENS_SEED();
std::int16_t OS_SCREENS_MENUBAR_HEIGHT();
