// The device-independent VTR object behind VTR devices.
#pragma once

#include "framework/qv_types.h"

// Fills the VTR settings in a device description's driver settings area (2048 bytes).
void VTR_DEFAULT_PREFS(void* settings);
