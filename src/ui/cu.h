// The mouse cursor the program last set: 0 (the standard arrow) or the id of a cursor resource.
// Ids in use: 4 the watch (while the font list is built), 2007 while a window is dragged behind a
// modal dialog; 2001 is the arrow.
#pragma once

#include "framework/qv_types.h"

extern i16 gOLDCURS;

void CU_SET(u16 id);
void CU_RESET();
u16 CU_GET();
void CU_BUTTON_STATE();
