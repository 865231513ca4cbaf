// The Saturn router driver (make 25): STX-led frames with a length and a two's-complement check,
// each answered by one acknowledge byte (4 or 5). A serial line is woken with a break followed by
// the unit address. Destination 2 is the preview bus: a set on its first level only remembers the
// source, which the next set of the bus on another level carries along.
#include "framework/qv_timer.h"
#include "net/c.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u32 kPENDING_SECONDS = 2;

MtxSendData gSend = C_SEND_DATA;

typedef struct SaturnPriv {
  u8 wake;         // the break and the address go at the next idle
  u8 preview;      // the source remembered for destination 2
  u16 outstanding; // frames not answered yet
  u32 deadline;    // end of the wait for the answers; 0 none
} SaturnPriv;

bool _FRAME(MtxRouter* r, SaturnPriv* pv, const u8* body, u8 n) {
  u8 f[260];
  u8 sum = n;
  f[0] = 0x02;
  f[1] = n;
  for (u8 i = 0; i < n; ++i) {
    f[2 + i] = body[i];
    sum = u8(sum + body[i]);
  }
  f[2 + n] = u8(-sum);
  if (!_MTX_TXD_BUF(r, f, u16(n + 3))) return false;
  ++pv->outstanding;
  return true;
}

void _WAKE(MtxRouter* r, SaturnPriv* pv) {
  pv->wake = 0;
  C_CON* con = _MTX_DRVR_SERIAL_CON(&r->settings);
  if (!con) return;
  u16 length = 1;
  gSend(con, kC_MODE_BREAK, nullptr, &length);
  const u8 unit[2] = {u8(r->settings.devId >> 8), u8(r->settings.devId)};
  _MTX_TXD_BUF(r, unit, 2);
}

u8 _SET(MtxRouter* r, MtxSettings* s, SaturnPriv* pv, u16 source, u16 destination, u16 level) {
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  const i32 d = i32(destination) + l.outputOffset;
  const i32 src = i32(source) + l.inputOffset;
  if (d < 0 || d > 255 || src < 0 || src > 255) return kMTX_DRV_NEVER;
  if (d == 2 && level == 1) {
    pv->preview = u8(src);
    return 1;
  }
  u8 x, y;
  if (d == 2) {
    x = level >= 2 ? pv->preview : u8(src);
    y = u8(src);
  } else {
    x = level <= 1 ? u8(src) : 0;
    y = level == 0 || level == 2 ? u8(src) : 0;
  }
  const u8 body[6] = {0x7F, u8(d), x, y, 0, 0};
  r->busy |= kMTX_BUSY_COMMAND;
  pv->deadline = TIMEOUT_MARK(0, kPENDING_SECONDS);
  if (!_FRAME(r, pv, body, 6)) {
    r->busy = 0;
    pv->deadline = 0;
    return 0;
  }
  if (d != 1) {
    static const u8 kTake[2] = {'D', 0x80};
    _FRAME(r, pv, kTake, 2);
  }
  return 1;
}

void _SELECT(MtxRouter* r, SaturnPriv* pv, u16 v) {
  if (!v) return;
  const u8 low[2] = {'L', u8(v % 16)};
  _FRAME(r, pv, low, 2);
  if (v / 16) {
    const u8 high[2] = {'M', u8(v / 16)};
    _FRAME(r, pv, high, 2);
  }
}

void _RECEIVE(MtxRouter* r, SaturnPriv* pv, const u8* bytes, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    if ((bytes[i] != 4 && bytes[i] != 5) || !pv->outstanding) continue;
    if (--pv->outstanding == 0) {
      pv->deadline = 0;
      r->busy = 0;
    }
  }
}

void _IDLE(MtxRouter* r, SaturnPriv* pv) {
  if (_MTX_DUE(&pv->deadline)) {
    r->busy = 0;
    pv->outstanding = 0;
    pv->wake = 1;
  }
  if (pv->wake && CLS_PIPE_IS_OPEN(r->pipe)) _WAKE(r, pv);
}

}  // namespace

void MTX_SATURN_SET_SEND_DATA(MtxSendData send) { gSend = send ? send : C_SEND_DATA; }

MTX_DRIVER_PROC(_MTX_DRVR_SATURN) {
  (void)p;
  auto* pv = static_cast<SaturnPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      router->capability = kMTX_CAP_ALL_LEVELS;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES | kMTX_OPEN_QUEUE;
      router->privateSize = sizeof(SaturnPriv);
      _MTX_DRVR_SET_LINE(settings, 12, 2, 1, 1, 50);
      return 1;
    case kMTX_DRV_OPENED: pv->wake = 1; return 1;
    case kMTX_DRV_REOPENED:
      if (CLS_PIPE_IS_OPEN(router->pipe)) pv->wake = 1;
      return 1;
    case kMTX_DRV_SET: return _SET(router, settings, pv, a, b, c);
    case kMTX_DRV_SELECT: _SELECT(router, pv, a); return 1;
    case kMTX_DRV_IDLE: _IDLE(router, pv); return 0;
    case kMTX_DRV_BYTES: _RECEIVE(router, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
