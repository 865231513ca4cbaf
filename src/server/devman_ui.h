// The device manager window: the device list, the timed-event list and the command lamps.
#pragma once

#include "framework/qv_types.h"

void DEVMAN_UI_INIT(QVFSSPEC* folder);
void DEVMAN_UI_KILL();
void DEVMAN_UI_REFRESH();  // the device list changed (devices, states, captures)
void DEVMAN_TM_REFRESH();  // the timed-event list changed
void DEVMAN_CL_REFRESH();  // the open-clip list changed
// The window's simulation check box: commands complete without touching the devices.
bool DEVMAN_UI_SIMULATION();
// The device selected in the window's device list; none when nothing is selected.
u32 DEVMAN_UI_SELECTED_DEVICE();
