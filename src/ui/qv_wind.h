// Window records: so far only what the view layer reads of them.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;

// A window record's window flags (0x100000: a click outside the dialog closes it). The window
// records come later; until then no window has flags.
u32 QV_WIND_GET_FLAGS(const struct QVWIND* window);
