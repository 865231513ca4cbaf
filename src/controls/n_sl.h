// Sliders and scroll bars: one element (kind 13) becomes a track with a thumb, arrow boxes at its
// ends in the bar styles, an optional title and value text. Eight styles: vertical and horizontal
// pixel sliders (faders), vertical and horizontal scroll bars, a wide-thumb slider, a two-axis pad
// and two groove sliders. The value, maximum and arrow step live in the element; the user's changes
// reach the window as message 35 with a = 1, the program's (typed values) with a = 0, and those
// draw at the element's next idle. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "framework/res.h"
#include "ui/qv_element.h"

struct QVWIND;
struct NSLIDER;

// Runs after each thumb drawing; in styles 0 and 1 it replaces the built-in value text.
typedef void (*NSLTHUMBPROC)(struct NSLIDER* slider);

enum : u16 {
  kNSL_VERTICAL = 0,    // pixel slider, value grows upwards
  kNSL_HORIZONTAL = 1,  // pixel slider, value grows to the right
  kNSL_VSCROLL = 2,
  kNSL_HSCROLL = 3,
  kNSL_WIDE = 4,        // horizontal with a 33 px thumb
  kNSL_PAD = 5,         // two axes: value across, second value down
  kNSL_HGROOVE = 6,
  kNSL_VGROOVE = 7,     // value grows upwards
};

// Element properties of sliders.
enum : u16 {
  kNSL_PROP_UNIT_SIZE = 38,
  kNSL_PROP_WHEEL_STEP = 44,
};

typedef struct NSLIDER {
  QVELEMENT* element;       // cleared when the element goes
  QVRECT increaseBox;       // empty in styles 4 to 7
  QVRECT decreaseBox;
  QVRECT track;
  QVRECT thumb;             // recomputed before every drawing and tracking step
  u16 style;
  u16 thickness;            // across the bar
  u16 unitSize;             // pixels per unit of proportional scroll-bar thumbs
  u32 pageSize;
  u32 secondMaximum;        // the pad's vertical axis
  u32 secondValue;
  u32 mark;                 // the value text shows value - mark; style 0 ticks it
  u8 colour;                // the last drawing pass drew in colour
  u16 wheelStep;
  QVCICON* icon;            // optional thumb picture, disposed with the slider
  u16 iconWidth, iconHeight;
  NSLTHUMBPROC thumbProc;
  u32 refcon;
} NSLIDER;

// A state or NULL (allocated then, and owned by the element); NULL when the window or element is
// missing or memory fails. Thickness 10 for style 4, else 16.
NSLIDER* N_SL_INIT(NSLIDER* state, struct QVWIND* window, ConstStringPtr title, i16 index, u16 style, u32 maximum,
                   u32 mark, NSLTHUMBPROC thumbProc);
NSLIDER* N_SL_INIT_BIG(NSLIDER* state, struct QVWIND* window, ConstStringPtr title, i16 index, u16 style,
                       u32 maximum, u32 mark, NSLTHUMBPROC thumbProc, i16 thickness);
// Tracks the press at the view's last click until the release; answers the value then.
u32 N_SL_HANDLE(NSLIDER* slider);
u32 N_SL_SETVAL(NSLIDER* slider, u32 value);
u32 N_SL_SETMAX(NSLIDER* slider, u32 maximum);
u32 N_SL_SETPAGESIZE(NSLIDER* slider, u32 page);

u32 _N_SL_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
// The thumb for the current value; false when none is shown.
bool _N_SL_CALCTHUMP(NSLIDER* slider);
