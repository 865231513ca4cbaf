// The player control and audio panes. Until the panes are built there is no pane to make: the
// windows that host one run without it, and these bodies are replaced by the pane module.
#include "players/mpr_pane.h"

void MPR_PANE_UPDATE_STATUS(DEVSTATUS*) {}
void MPR_PANE_UPDATE_DESCRIPTION(DEVDESC*) {}
void MPR_PANE_DEVICE_REMOVED(u32) {}

MPR_PANE* MPR_PANE_NEW(QVWIND*, u16, u32, ConstStringPtr, u32) { return nullptr; }
void MPR_PANE_ATTACH(MPR_PANE*, const DEVDESC*, MPR_PANE_CONTROLPROC, void*) {}
void MPR_PANE_DETTACH(MPR_PANE*) {}
void MPR_PANE_UPDATE_STATUS(MPR_PANE*, DEVSTATUS*, u8) {}
void MPR_PANE_SELECT_CLIP(MPR_PANE*, u32) {}
void MPR_PANE_KILL(MPR_PANE** pane) {
  if (pane) *pane = nullptr;
}
