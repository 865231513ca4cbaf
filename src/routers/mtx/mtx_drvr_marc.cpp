// The MARC switcher driver (make 20): a source is one byte (the first four as single bits),
// followed half a poll interval later by 0x80 and a whole interval later by 0x00.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

typedef struct MarcPriv {
  u32 high;  // when 0x80 goes; 0 none
  u32 zero;  // when 0x00 goes; 0 none
} MarcPriv;

u8 _SET(MtxRouter* r, MarcPriv* pv, u16 source) {
  if (source > 0xFF) return kMTX_DRV_NEVER;
  const u8 byte = source >= 1 && source <= 4 ? u8(1u << (source - 1)) : u8(source);
  if (!_MTX_TXD_BUF(r, &byte, 1)) return 0;
  const u32 interval = r->settings.pollInterval;
  pv->high = TIMEOUT_MARK(interval / 2, 0);
  pv->zero = TIMEOUT_MARK(interval, 0);
  return 1;
}

void _IDLE(MtxRouter* r, MarcPriv* pv) {
  if (_MTX_DUE(&pv->high)) {
    const u8 b = 0x80;
    _MTX_TXD_BUF(r, &b, 1);
  }
  if (!pv->high && _MTX_DUE(&pv->zero)) {
    const u8 b = 0x00;
    _MTX_TXD_BUF(r, &b, 1);
  }
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_MARC) {
  (void)b, (void)c, (void)p, (void)q;
  auto* pv = static_cast<MarcPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      router->capability = 0;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES;
      router->privateSize = sizeof(MarcPriv);
      _MTX_DRVR_SET_LINE(settings, 0, 1, 1, 1, 2000);
      return 1;
    case kMTX_DRV_SET: return _SET(router, pv, a);
    case kMTX_DRV_IDLE: _IDLE(router, pv); return 0;
    case kMTX_DRV_OPENED:
    case kMTX_DRV_BYTES:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
