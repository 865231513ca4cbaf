// The player control and audio panes. Until the window layer and the panes are built there is no
// pane to update; the pane module replaces these bodies.
#include "players/mpr.h"

void MPR_PANE_UPDATE_STATUS(DEVSTATUS*) {}
void MPR_PANE_UPDATE_DESCRIPTION(DEVDESC*) {}
void MPR_PANE_DEVICE_REMOVED(u32) {}
