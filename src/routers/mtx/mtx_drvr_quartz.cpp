// The Quartz router driver.
#include "routers/mtx/mtx_drvr.h"

// Being written; until then the open is refused with a log line.
MTX_DRIVER_PROC(_MTX_DRVR_QUARTZ) {
  (void)settings, (void)a, (void)b, (void)c, (void)p, (void)q, (void)priv;
  return _MTX_DRVR_ABSENT(router, message, "Quartz");
}
