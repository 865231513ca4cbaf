// Drag and drop (so far a seam: no element takes drops yet, so there is nothing to remove).
#include "ui/qv_drag.h"

void QV_DRAG_REMOVE_ELEMENT_FLAVOR(QVWIND*, u16, u32) {}
void QV_DRAG_REMOVE_WINDOW(QVWIND*) {}
