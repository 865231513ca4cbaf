// The VTR control window: one panel per VTR device while the device is open.
#pragma once

#include "recorders/vtr/vtr.h"

// Opens the object's panel window and answers it, or NULL (headless: there is no window).
void* VTR_PANEL_ATTACH(VtrDevice* vtr);
// Closes the panel window that shows this object, if there is one.
void VTR_PANEL_DETTACH(VtrDevice* vtr);
