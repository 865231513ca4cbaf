// The Datavideo SE800 mixer driver (make 34): the mixer is driven by its panel's key frames (keys 1
// to 5 the program bus, 6 to 10 the preset bus, which a take, key 18, follows) and reports its
// state in status frames with a two-digit check; only a status frame that differs from the last one
// changes the state.
#include <cstring>

#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u8 kKEY_TAKE = 18;
constexpr u8 kSTATUS_DATA = 16;

typedef struct Se800Priv {
  u32 take;                 // when the take key goes; 0 none
  u32 busyEnd;              // when the busy word set by a status frame clears; 0 none
  u8 rx[256];               // the frame being received, from 0xFC
  u16 rxCount;
  u8 last[kSTATUS_DATA];    // the last status applied
  u8 haveLast;
} Se800Priv;

bool _KEY(MtxRouter* r, u8 key) {
  u8 f[14] = {0xF0, 0x21, 0x0E, 0x03, key, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  u8 s = 0;
  for (int i = 0; i < 11; ++i) s = u8(s + f[i]);
  f[11] = u8('0' + s % 16);
  f[12] = u8('0' + s / 16);
  return _MTX_TXD_BUF(r, f, sizeof f);
}

u8 _SET(MtxRouter* r, Se800Priv* pv, u16 source, u16 destination) {
  if (destination != 1 && destination != 2) return 1;
  if (source < 1 || source > 5) return kMTX_DRV_NEVER;
  if (!_KEY(r, u8(destination == 1 ? source : source + 5))) return 0;
  if (destination == 2) pv->take = TIMEOUT_MARK(u32(r->settings.pause) + 10, 0);
  return 1;
}

u8 _LOWEST_BIT(u8 b) {
  for (u8 n = 0; n <= 4; ++n)
    if (b & (1u << n)) return u8(n + 1);
  return 0;
}

// A whole frame: FC 21 L, L - 6 data bytes, c1, c2, FF.
void _FRAME(MtxRouter* r, Se800Priv* pv, const u8* f, u16 length) {
  u32 sum = 0;
  for (u16 i = 0; i < length - 3; ++i) sum += f[i];
  const u8 c1 = f[length - 3], c2 = f[length - 2];
  if (f[length - 1] != 0xFF || u8(sum) != u8((c2 - '0') * 16 + (c1 - '0'))) {
    const std::string name(reinterpret_cast<const char*>(r->settings.name + 1), r->settings.name[0]);
    QV_CORE_MESSAGE_C("DV SE800 CS Error", -1, name.c_str(), nullptr, 0, 2);
    return;
  }
  const u8* data = f + 3;
  if (length - 6 != kSTATUS_DATA || data[0] != 0x02) return;
  if (pv->haveLast && std::memcmp(pv->last, data, kSTATUS_DATA) == 0) return;
  std::memcpy(pv->last, data, kSTATUS_DATA);
  pv->haveLast = 1;
  if (data[4] & 0x02) {
    r->busy = kMTX_BUSY_COMMAND;
    pv->busyEnd = TIMEOUT_MARK(1, 0);
  }
  if (u8 s = _LOWEST_BIT(data[5])) _MTX_STATE_SET(r, s, 0, 1);
  if (u8 s = _LOWEST_BIT(data[6])) _MTX_STATE_SET(r, s, 1, 1);
}

void _RECEIVE(MtxRouter* r, Se800Priv* pv, const u8* bytes, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const u8 b = bytes[i];
    if (pv->rxCount == 0 && b != 0xFC) continue;
    pv->rx[pv->rxCount++] = b;
    if (pv->rxCount == 2 && b != 0x21) {
      pv->rxCount = 0;
      continue;
    }
    if (pv->rxCount < 3) continue;
    const u8 length = pv->rx[2];
    if (length < 6) {  // shorter than its own frame: dropped
      pv->rxCount = 0;
      continue;
    }
    if (pv->rxCount == length) {
      _FRAME(r, pv, pv->rx, length);
      pv->rxCount = 0;
    }
  }
}

void _IDLE(MtxRouter* r, Se800Priv* pv) {
  if (_MTX_DUE(&pv->busyEnd)) r->busy = 0;
  if (_MTX_DUE(&pv->take)) _KEY(r, kKEY_TAKE);
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_DATAVIDEO_SE800) {
  (void)c;
  auto* pv = static_cast<Se800Priv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN: {
      router->capability = 0;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES;
      router->privateSize = sizeof(Se800Priv);
      settings->levelCount = 1;
      MtxLevel& l = settings->levels[0];
      QV_PSTR_FROM_C(l.name, "Audio & Video", 33);
      l.id = 1;
      l.destinations = 2;
      l.sources = 5;
      _MTX_DRVR_SET_LINE(settings, 13, 3, 1, 1, 100);
      return 1;
    }
    case kMTX_DRV_SET: return _SET(router, pv, a, b);
    case kMTX_DRV_IDLE: _IDLE(router, pv); return 0;
    case kMTX_DRV_BYTES: _RECEIVE(router, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_OPENED:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
