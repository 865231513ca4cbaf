// The Datavideo SE800 router driver.
#include "routers/mtx/mtx_drvr.h"

// Replaced by the Datavideo SE800 protocol driver; until then the open is refused with a log line.
MTX_DRIVER_PROC(_MTX_DRVR_DATAVIDEO_SE800) {
  (void)settings, (void)a, (void)b, (void)c, (void)p, (void)q, (void)priv;
  return _MTX_DRVR_ABSENT(router, message, "Datavideo SE800");
}
