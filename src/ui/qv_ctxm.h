// Context menus of windows and elements.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;

// A click that asks for a context menu on an element (index 0: the whole window); nonzero when
// the menu took the click.
u8 QV_CTXM_HANDLE(struct QVWIND* window, u16 index);
