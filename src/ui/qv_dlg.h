// Modal dialogs: so far only ending one, which the view layer's click routing needs.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;

// Ends the modal dialog of a window with a result: the window's modal flag is cleared and the
// result kept for the dialog loop (QV_DLG_RESULT), which comes later.
void QV_DLG_DONE(struct QVWIND* window, u16 result);
// The result the last QV_DLG_DONE kept.
u16 QV_DLG_RESULT();
