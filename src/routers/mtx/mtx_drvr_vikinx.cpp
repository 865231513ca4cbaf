// The VikinX router driver (make 11): three-byte messages whose first byte has bit 128 set and
// names the unit and the level (0xA0 level 1, 0x90 level 2); the router reports crosspoints in the
// same form. A state request goes once, five seconds after the line opens.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u32 kSTATE_REQUEST_SECONDS = 5;

typedef struct VikinxPriv {
  u32 stateRequest;  // when the state request goes; 0 none
  u8 report[3];      // the report being received
  u8 count;          // its bytes so far; 0 between reports
} VikinxPriv;

u8 _SET(MtxRouter* r, MtxSettings* s, u16 source, u16 destination, u16 level) {
  // The router has two levels; a command for any other is never sent.
  if (level > 2) return kMTX_DRV_NEVER;
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  const i32 d = i32(destination) + l.outputOffset - 1;
  const i32 src = i32(source) + l.inputOffset - 1;
  if (d < 0 || d > 127 || src < 0 || src > 127) return kMTX_DRV_NEVER;
  const u8 unit = u8(s->devId % 16);
  u8 f[6];
  u16 n = 0;
  for (u16 wanted : {1, 2}) {
    if (level && level != wanted) continue;
    f[n++] = u8((wanted == 1 ? 0xA0 : 0x90) + unit);
    f[n++] = u8(d);
    f[n++] = u8(src);
  }
  return _MTX_TXD_BUF(r, f, n) ? 1 : 0;
}

void _RECEIVE(MtxRouter* r, VikinxPriv* pv, const u8* bytes, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const u8 b = bytes[i];
    if (b & 0x80) {
      pv->report[0] = b;
      pv->count = 1;
      continue;
    }
    if (!pv->count) continue;
    pv->report[pv->count++] = b;
    if (pv->count < 3) continue;
    pv->count = 0;
    const u8 head = pv->report[0];
    const bool first = r->settings.levelCount == 1 ? (head & 0xA0) == 0xA0 : (head & 0xB0) == 0xB0;
    _MTX_STATE_SET(r, u16(pv->report[2] + 1), pv->report[1], first ? 1 : 2);
  }
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_VIKINX) {
  auto* pv = static_cast<VikinxPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      router->capability = kMTX_CAP_ALL_LEVELS;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES | kMTX_OPEN_QUEUE;
      router->privateSize = sizeof(VikinxPriv);
      _MTX_DRVR_SET_LINE(settings, 0, 1, 1, 1, 50);
      return 1;
    case kMTX_DRV_OPENED: pv->stateRequest = TIMEOUT_MARK(0, kSTATE_REQUEST_SECONDS); return 1;
    case kMTX_DRV_SET: return _SET(router, settings, a, b, c);
    case kMTX_DRV_IDLE:
      if (_MTX_DUE(&pv->stateRequest)) {
        const u8 request[2] = {u8(0xC0 + settings->devId % 16), 0x00};
        _MTX_TXD_BUF(router, request, 2);
      }
      return 0;
    case kMTX_DRV_BYTES: _RECEIVE(router, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
