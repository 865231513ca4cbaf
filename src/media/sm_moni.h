// The "Sound Monitor" window of the sound layer, opened at start when the "Sound System" settings
// ask for it: the layer's disk and processor load, and one pane per monitor slot for the first 18
// open clips. The slots are filled and emptied by the layer as clips open and close.
#pragma once

#include <cstdint>

#include "media/sm.h"

struct QVWIND;
struct QVELEMENT;

constexpr i16 kSM_MONI_WINDOW = 4510;      // the window's layout
constexpr i16 kSM_MONI_PANE_LAYOUT = 4500; // each pane's layout
constexpr i32 kSM_MONI_CPU_MAX = 100;      // the sound outputs' processor load is in percent

// The window's own elements, and the panes' areas that follow them.
enum : u16 { kSM_MONI_READING = 1, kSM_MONI_DISK = 2, kSM_MONI_CPU = 3, kSM_MONI_LIGHT = 4, kSM_MONI_ELEMENTS = 4 };
constexpr u16 kSM_MONI_AREA_KIND = 5;      // a user element
constexpr u16 kSM_MONI_BAR_KIND = 9;       // a progress bar: its value drawn against its maximum
constexpr u16 kSM_MONI_VALUE_MAX = 17;     // the typed value form of an element's maximum
constexpr i32 kSM_MONI_METER_STYLE = 1;    // the level meters lie along their elements
constexpr i16 kSM_MONI_ROWS = 6, kSM_MONI_ROW_STEP = 63, kSM_MONI_COLUMN_STEP = 200;
constexpr i16 kSM_MONI_PANE_WIDTH = 194, kSM_MONI_PANE_HEIGHT = 60;
// A pane's elements.
enum : u16 {
  kSM_PANE_LEFT = 1,
  kSM_PANE_RIGHT = 2,
  kSM_PANE_NAME = 3,
  kSM_PANE_POSITION = 4,
  kSM_PANE_PLAYING = 5,
  kSM_PANE_ELEMENTS = 5,
};

// Opens the window (nothing without a window layer, or when it is open) and closes it.
void _SM_MONI_OPEN();
void _SM_MONI_CLOSE();
// The window's hook (user data: the layer's record) and each pane's (user data: its slot, an SM_CLIP*).
u32 _SM_MONI_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                  void* userData);
u32 _SM_MONI_PANE_HOOK(struct QVWIND* pane, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                       void* userData);
// The disk load in percent: clips with a read over clips with a channel (0 without channels).
u32 _SM_MONI_DISK_LOAD(u32 reading, u32 withChannel);
