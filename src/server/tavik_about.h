// The about window, also shown as the splash at start.
#pragma once

#include "framework/qv_types.h"

void TAVIK_ABOUT(u16 windowId, void* picture, u16 mode);  // mode 3: splash, closes itself
