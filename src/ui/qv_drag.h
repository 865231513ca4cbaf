// Drag and drop between the program's windows: which elements take which flavours.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;

// Removes an element's drop registrations (flavour 0: all of them).
void QV_DRAG_REMOVE_ELEMENT_FLAVOR(struct QVWIND* window, u16 index, u32 flavour);
// Removes every registration of a window.
void QV_DRAG_REMOVE_WINDOW(struct QVWIND* window);
