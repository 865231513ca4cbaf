// The Vantor multi-camera switcher driver (make 13): STX-led messages without a check byte. The
// switcher is asked for one destination every two ticks, round the first level, and reports each
// with its source; acknowledges end a command.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u32 kPOLL_TICKS = 2;

typedef struct VantorPriv {
  u32 poll;      // when the next poll goes; 0 none
  u16 next;      // the destination the next poll asks for, from 1
  u8 state;      // 0 idle, 1 after 02, 2 destination expected, 3 source expected
  u8 dest;
} VantorPriv;

u8 _SET(MtxRouter* r, u16 source, u16 destination) {
  if (source > 0xFF || destination > 0xFF) return kMTX_DRV_NEVER;
  const u8 f[5] = {0x02, 0x00, u8(destination), u8(source), 0x00};
  return _MTX_TXD_BUF(r, f, 5) ? 1 : 0;
}

void _RECEIVE(MtxRouter* r, VantorPriv* pv, const u8* bytes, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const u8 b = bytes[i];
    switch (pv->state) {
      case 0:
        if (b == 0x02) pv->state = 1;
        break;
      case 1:
        if (b == 0x05) _MTX_DRVR_TRACE("[MTX] Nack", &b, 1);
        pv->state = b == 0x04 || b == 0x05 ? 0 : 2;
        break;
      case 2:
        pv->dest = b;
        pv->state = 3;
        break;
      default:
        if (pv->dest >= 1) _MTX_STATE_SET(r, b, u16(pv->dest - 1), 1);
        pv->state = 0;
        break;
    }
  }
}

void _IDLE(MtxRouter* r, VantorPriv* pv) {
  if (!CLS_PIPE_IS_OPEN(r->pipe)) return;
  if (!pv->poll) pv->poll = TIMEOUT_MARK(kPOLL_TICKS, 0);
  if (!_MTX_DUE(&pv->poll)) return;
  pv->poll = TIMEOUT_MARK(kPOLL_TICKS, 0);
  const u16 count = r->settings.levelCount ? r->settings.levels[0].destinations : 0;
  if (!count) return;
  if (pv->next < 1 || pv->next > count) pv->next = 1;
  const u8 f[4] = {0x02, 0x01, u8(pv->next), 0x00};
  pv->next = u16(pv->next + 1);
  _MTX_TXD_BUF(r, f, 4);
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_VANTOR) {
  (void)c;
  auto* pv = static_cast<VantorPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      router->capability = 0;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES | kMTX_OPEN_SHARED;
      router->privateSize = sizeof(VantorPriv);
      _MTX_DRVR_SET_LINE(settings, 0, 1, 1, 1, 2000);
      return 1;
    case kMTX_DRV_SET: return _SET(router, a, b);
    case kMTX_DRV_IDLE: _IDLE(router, pv); return 0;
    case kMTX_DRV_BYTES: _RECEIVE(router, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_OPENED:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
