// Modal dialogs (so far a seam).
#include "ui/qv_dlg.h"

// Replaced by the modal dialog loop, which ends with the result.
void QV_DLG_DONE(QVWIND*, u16) {}
