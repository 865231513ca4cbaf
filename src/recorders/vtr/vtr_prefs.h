// The VTR settings dialog.
#pragma once

#include "recorders/vtr/vtr.h"

// Runs the settings dialog on the record; true when the user confirmed a change.
bool VTR_PREFS(VtrPrefs* prefs);
