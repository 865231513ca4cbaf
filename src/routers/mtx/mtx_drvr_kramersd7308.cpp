// The Kramer SD7308 switcher: one output, so a set is one byte, the source. The driver polls with a
// carriage return every poll interval; every answer byte below 128 names the source on the output.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

typedef struct Sd7308Priv {
  u32 pollDeadline;  // the next poll; 0 none
} Sd7308Priv;

void _POLL(MtxRouter* r, const MtxSettings* s, Sd7308Priv* pv) {
  const u8 cr = '\r';
  _MTX_TXD_BUF(r, &cr, 1);
  pv->pollDeadline = s->pollInterval ? TIMEOUT_MARK(s->pollInterval, 0) : 0;
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_KRAMERSD7308) {
  auto* pv = static_cast<Sd7308Priv*>(priv);
  (void)b, (void)c;
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(router, settings, false, sizeof(Sd7308Priv));
    case kMTX_DRV_OPENED:
      if (router->pipe) _POLL(router, settings, pv);
      return 1;
    case kMTX_DRV_SET: {
      const i32 v = i32(a) + settings->levels[0].inputOffset;
      if (v < 0 || v > 255) return kMTX_DRV_NEVER;
      const u8 byte = u8(v);
      return _MTX_TXD_BUF(router, &byte, 1);
    }
    case kMTX_DRV_IDLE:
      if (_MTX_DUE(&pv->pollDeadline)) _POLL(router, settings, pv);
      return 1;
    case kMTX_DRV_BYTES:
      for (u32 i = 0; i < q; ++i) {
        const u8 byte = static_cast<const u8*>(p)[i];
        if (!(byte & 128)) _MTX_STATE_SET(router, u16(byte & 15), 0, 1);
      }
      return 1;
    case kMTX_DRV_REOPENED:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
