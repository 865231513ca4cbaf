// The TX5XX router driver.
#include "routers/mtx/mtx_drvr.h"

// Replaced by the TX5XX protocol driver; until then the open is refused with a log line.
MTX_DRIVER_PROC(_MTX_DRVR_TX5XX) {
  (void)settings, (void)a, (void)b, (void)c, (void)p, (void)q, (void)priv;
  return _MTX_DRVR_ABSENT(router, message, "TX5XX");
}
