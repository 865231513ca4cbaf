// The Sony cart machine driver (makes 27, 28 and 29): STX-led frames addressed to a unit, each
// answered by an acknowledge (4), a refusal (5) or an answer frame of its own. The machine is asked
// for its version five seconds after the line opens; make 28 also walks its bins one by one and
// records the source each answer names. The machine takes no crosspoint command.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u32 kANSWER_SECONDS = 5;
constexpr u32 kVERSION_SECONDS = 5;

typedef struct CartPriv {
  u32 deadline;     // end of the wait for an answer; 0 none
  u32 version;      // when the version request goes; 0 none
  u16 pollDest;     // make 28: the next destination index of the first level
  u8 rx[260];       // the answer being received: 02, L, then L + 1 bytes
  u16 rxCount;      // 0 between answers
} CartPriv;

bool _FRAME(MtxRouter* r, CartPriv* pv, u8 unit, const u8* body, u8 n) {
  u8 f[16];
  if (n > 8) return false;
  u16 k = 0;
  f[k++] = 0x02;
  f[k++] = u8(n + 3);
  f[k++] = '1';
  f[k++] = unit;
  f[k++] = 0x01;
  for (u8 i = 0; i < n; ++i) f[k++] = body[i];
  u8 sum = 0;
  for (u16 i = 1; i < k; ++i) sum = u8(sum + f[i]);
  f[k++] = u8(-sum);
  if (!_MTX_TXD_BUF(r, f, k)) {
    r->busy = 0;
    return false;
  }
  pv->deadline = TIMEOUT_MARK(0, kANSWER_SECONDS);
  return true;
}

void _ANSWERED(MtxRouter* r, CartPriv* pv) {
  pv->deadline = 0;
  r->busy = 0;
}

void _ANSWER(MtxRouter* r, CartPriv* pv) {
  _ANSWERED(r, pv);
  const u8* a = pv->rx;
  const u32 length = a[1];  // '1', unit, one byte, command, then length - 4 data bytes
  if (length < 4) return;
  const u8 unit = a[3];
  const u8 command = a[5];
  const u8* data = a + 6;
  const u32 count = length - 4;
  if (command == 'r' && count >= 2 && data[1] >= 1) {
    for (u16 l = 0; l < r->settings.levelCount; ++l)
      if (r->settings.levels[l].hwAddress == unit) {
        _MTX_STATE_SET(r, data[0], u16(data[1] - 1), u16(l + 1));
        break;
      }
  } else if (command == 'z' && count >= 3) {
    const std::string text = std::to_string(data[0]) + "." + std::to_string(data[1]) + "." + std::to_string(data[2]);
    _MTX_DRVR_LOG(r, "[MTX] Sony CART Version", 0, &text);
  }
}

void _RECEIVE(MtxRouter* r, CartPriv* pv, const u8* bytes, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const u8 b = bytes[i];
    if (pv->rxCount == 0) {
      if (b == 0x04) {
        _ANSWERED(r, pv);
      } else if (b == 0x05) {
        _MTX_DRVR_LOG(r, "[MTX] Sony CART Rxd Nack", 0);
        _ANSWERED(r, pv);
      } else if (b == 0x02) {
        pv->rx[pv->rxCount++] = b;
      }
      continue;
    }
    pv->rx[pv->rxCount++] = b;
    // 02, L, L bytes, the check byte (not verified).
    if (pv->rxCount >= 2 && pv->rxCount == u16(pv->rx[1] + 3)) {
      _ANSWER(r, pv);
      pv->rxCount = 0;
    }
  }
}

void _IDLE(MtxRouter* r, CartPriv* pv) {
  if (_MTX_DUE(&pv->deadline)) {
    _MTX_DRVR_LOG(r, "[MTX] Sony CART Timeout", 0);
    r->busy = 0;
  }
  if (pv->deadline || r->busy || !CLS_PIPE_IS_OPEN(r->pipe)) return;
  if (pv->version && TIMEOUT_IS_EXPIRED(pv->version)) {
    pv->version = 0;
    const u8 body = 'j';
    _FRAME(r, pv, 1, &body, 1);
    return;
  }
  const MtxSettings& s = r->settings;
  if (s.make != kMTX_MAKE_SONYCART2 || !s.levelCount || !s.levels[0].destinations) return;
  if (pv->pollDest >= s.levels[0].destinations) pv->pollDest = 0;
  const u8 body[2] = {'b', u8(pv->pollDest + 1)};
  r->busy |= kMTX_BUSY_STATUS;
  if (_FRAME(r, pv, s.levels[0].hwAddress, body, 2)) pv->pollDest = u16(pv->pollDest + 1);
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_SONYCART) {
  (void)a, (void)b, (void)c;
  auto* pv = static_cast<CartPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      router->capability = kMTX_CAP_ALL_LEVELS;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES | kMTX_OPEN_QUEUE;
      router->privateSize = sizeof(CartPriv);
      _MTX_DRVR_SET_LINE(settings, 12, 2, 1, 1, 512);
      return 1;
    case kMTX_DRV_OPENED: pv->version = TIMEOUT_MARK(0, kVERSION_SECONDS); return 1;
    // The machine switches nothing on command: nothing is sent, so nothing may be recorded.
    case kMTX_DRV_SET: return kMTX_DRV_NEVER;
    case kMTX_DRV_IDLE: _IDLE(router, pv); return 0;
    case kMTX_DRV_BYTES: _RECEIVE(router, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
