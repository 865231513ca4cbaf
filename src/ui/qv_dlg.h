// Modal dialogs: so far only ending one, which the view layer's click routing needs.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;

// Ends the modal dialog of a window with a result. The dialogs come later; until then this does
// nothing, as with no dialog running.
void QV_DLG_DONE(struct QVWIND* window, u16 result);
