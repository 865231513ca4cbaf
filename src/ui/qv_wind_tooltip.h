// Element tooltips: shown in a small frameless window under the mouse one second after it came to
// rest on an element that has one, hidden eight seconds later or two seconds after the mouse left
// the elements. Main thread only.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;
struct QVELEMENT;

extern struct QVWIND* gTOOLTIPWINDOW;         // the window showing the tooltip, NULL: none shown
extern struct QVELEMENT* gTOOLTIPLASTELEMENT;  // compared only, never followed: it may be gone

constexpr u32 kQVTOOLTIP_STYLE = 0x2900;  // frameless, front layer, no position memory
constexpr u32 kQVTOOLTIP_DELAY = 60;      // ticks at rest before it shows
constexpr u32 kQVTOOLTIP_SHOWN = 480;     // ticks it stays
constexpr u32 kQVTOOLTIP_LEFT = 120;      // ticks it stays once the mouse left the elements

void _QV_WIND_TOOLTIPS_MOUSE_MOVE();
void _QV_WIND_TOOLTIPS_IDLE();
void _QV_WIND_TOOLTIPS_SHOW();
void _QV_WIND_TOOLTIPS_HIDE();
u32 _QV_WIND_TOOLTIPS_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                           std::uintptr_t x, void* userData);
// The deadlines (ticks, 0 = none) and whether a tooltip is shown, for tests.
void QV_WIND_TOOLTIPS_STATE(u32* showDeadline, u32* hideDeadline, u8* shown);
// Forgets every tooltip state (window layer start and end).
void _QV_WIND_TOOLTIPS_RESET();
