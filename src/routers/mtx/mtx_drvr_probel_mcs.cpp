// The Pro-Bel MCS router driver.
#include "routers/mtx/mtx_drvr.h"

// Replaced by the Pro-Bel MCS protocol driver; until then the open is refused with a log line.
MTX_DRIVER_PROC(_MTX_DRVR_PROBEL_MCS) {
  (void)settings, (void)a, (void)b, (void)c, (void)p, (void)q, (void)priv;
  return _MTX_DRVR_ABSENT(router, message, "Pro-Bel MCS");
}
