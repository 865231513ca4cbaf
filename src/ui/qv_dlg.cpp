// Modal dialogs (so far the end of one).
#include "ui/qv_dlg.h"

#include "ui/qv_wind.h"

namespace {
u16 gResult = 0;
}

void QV_DLG_DONE(QVWIND* window, u16 result) {
  if (!QV_WIND_EXISTS(window)) return;
  window->flags &= ~kQVWIND_MODAL;
  gResult = result;
}

u16 QV_DLG_RESULT() { return gResult; }
