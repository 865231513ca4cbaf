// The VTR control window. Headless there is no window: no panel is made and none is closed; the
// window layer's VTR panes replace these bodies.
#include "recorders/vtr/vtr_panel.h"

void* VTR_PANEL_ATTACH(VtrDevice*) { return nullptr; }

void VTR_PANEL_DETTACH(VtrDevice*) {}
