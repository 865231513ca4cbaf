// Context menus (so far a seam: no click shows a menu, so every click goes on as a plain click).
#include "ui/qv_ctxm.h"

u8 QV_CTXM_HANDLE(QVWIND*, u16) { return 0; }
