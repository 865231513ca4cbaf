// The VTR settings dialog. Headless there is no dialog: nothing changes and nothing is confirmed;
// the window layer's preference panels replace this body.
#include "recorders/vtr/vtr_prefs.h"

bool VTR_PREFS(VtrPrefs*) { return false; }
