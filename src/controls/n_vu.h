// Level meters: one element (kind 21) shows a value against up to three coloured zones, as a bar
// of one-pixel segments (vertical or horizontal) or as a needle over a drawn scale, with an
// optional peak hold and smoothing of rises and falls. Values are fed as typed values; the
// element's idle moves the shown value toward the fed one and draws only the segments that
// changed. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"

struct QVWIND;

enum : u32 {
  kNVU_HORIZONTAL = 1,
  kNVU_PEAK_HOLD = 2,
  kNVU_REVERSED = 4,   // red at the bottom, green at the top
  kNVU_NEEDLE = 16,
};

// Element properties of meters.
enum : u16 {
  kNVU_PROP_ZONE1 = 21,
  kNVU_PROP_ZONE2 = 22,
  kNVU_PROP_ZONE3 = 23,
  kNVU_PROP_HOLD = 25,
  kNVU_PROP_FALL = 26,
  kNVU_PROP_RISE = 48,
};

typedef struct NVUMETER {
  QVELEMENT* element;
  u16 zoneCount;
  u16 fall, rise;          // smoothing factors, 0 none
  QVPEN* pens[6];          // zone 1 lit, unlit, zone 2 lit, unlit, zone 3 lit, unlit
  u32 style;
  u32 minimum;
  u32 level[3];            // upper ends of the zones; the highest nonzero one is the full scale
  u32 peak, peakCap, holdSeconds;
  u32 target;
  u32 drawnValue, drawnPeak;
  u8 fullRedraw;
  QVT holdUntil;
  GDI picture, work;       // needle meters: the scale and the buffer the needle is drawn in
  u8 hasPicture;
  i16 pivotV, pivotH;
  u16 needleLength;
  f64 startAngle, endAngle;
} NVUMETER;

// A state or NULL (allocated then, owned by the element); NULL when the element is missing, level
// 1 is 0, the minimum is at or above the full scale, the bar has no length, or memory fails.
NVUMETER* N_VU_INIT(NVUMETER* state, struct QVWIND* window, u16 index, i32 style, u32 minimum, u32 level1,
                    u32 level2, u32 level3);
void N_VU_SET_COLOR(NVUMETER* meter, u16 zone, RGBColor colour);

u32 _N_VU_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
// The six pens every meter starts from: green, dark green, yellow, dark yellow, red, dark red.
QVPEN* _N_VU_STD_PEN(u16 n);
