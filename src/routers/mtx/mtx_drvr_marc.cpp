// The MARC router driver.
#include "routers/mtx/mtx_drvr.h"

// Replaced by the MARC protocol driver; until then the open is refused with a log line.
MTX_DRIVER_PROC(_MTX_DRVR_MARC) {
  (void)settings, (void)a, (void)b, (void)c, (void)p, (void)q, (void)priv;
  return _MTX_DRVR_ABSENT(router, message, "MARC");
}
