// The standard element kinds' handlers: push buttons, check boxes, radio buttons, icon buttons,
// pictures, labels and group boxes, and the branded button.
#pragma once

#include <cstdint>

#include "ui/qv_element.h"

u32 QVGUI_BUT_NORMAL(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_BUT_CHECK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_BUT_RADIO(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_BUT_ICON(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_BUT_NUVRA(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_ITM_PICTURE(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_ITM_GROUP(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
