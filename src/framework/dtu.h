// Start of the date and time services.
#pragma once

#include "framework/qv_types.h"

// Fills the host's date conventions and stores the current date and time in ap.now. Called once by
// the core start-up before any date text is written; returns 1.
u8 _DTU_INIT();
