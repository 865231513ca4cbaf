// The device manager window. The server runs headless until the window system is built: there is
// no window to open or refresh and the simulation box is off; the window module replaces these.
#include "server/devman_ui.h"

void DEVMAN_UI_INIT(QVFSSPEC*) {}
void DEVMAN_UI_KILL() {}
void DEVMAN_UI_REFRESH() {}
void DEVMAN_TM_REFRESH() {}
void DEVMAN_CL_REFRESH() {}
bool DEVMAN_UI_SIMULATION() { return false; }
u32 DEVMAN_UI_SELECTED_DEVICE() { return 0; }
