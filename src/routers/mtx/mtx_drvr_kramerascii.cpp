// The Kramer ASCII protocol: "**Y" destination "," source "!!", numbers as they are, no level.
// The router's answers are not read.
#include "routers/mtx/mtx_drvr.h"

MTX_DRIVER_PROC(_MTX_DRVR_KRAMERASCII) {
  (void)p, (void)q, (void)c, (void)priv;
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(router, settings, false, 0);
    case kMTX_DRV_SET: {
      std::string f = "**Y";
      _MTX_DEC(f, b, 0, 5);
      f += ',';
      _MTX_DEC(f, a, 0, 5);
      f += "!!";
      return _MTX_SEND(router, f);
    }
    case kMTX_DRV_OPENED:
    case kMTX_DRV_REOPENED:
    case kMTX_DRV_IDLE:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING:
    case kMTX_DRV_BYTES: return 1;
    default: return 0;
  }
}
