// The CVSW0808 switcher driver (make 30): every frame carries the unit address, a running frame
// number and a check byte; the switcher is polled every two seconds and takes one level only.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u32 kPOLL_SECONDS = 2;

typedef struct CvswPriv {
  u32 counter;  // frames sent
  u32 poll;     // when the next poll goes; 0 none
} CvswPriv;

bool _FRAME(MtxRouter* r, CvswPriv* pv, std::initializer_list<u8> command) {
  u8 f[16];
  u16 n = 0;
  f[n++] = u8(r->settings.devId >> 8);
  f[n++] = u8((pv->counter++ % 128) + 128);
  for (u8 b : command) f[n++] = b;
  u8 sum = 0;
  for (u16 i = 0; i < n; ++i) sum = u8(sum + f[i]);
  f[n++] = u8(sum | 0x80);
  return _MTX_TXD_BUF(r, f, n);
}

u8 _LOW(const MtxRouter* r) { return u8(r->settings.devId | 0x80); }

void _OPENED(MtxRouter* r, CvswPriv* pv) {
  _FRAME(r, pv, {0xC2, 0x81, _LOW(r)});
  _FRAME(r, pv, {0x81});
  pv->poll = TIMEOUT_MARK(0, kPOLL_SECONDS);
}

u8 _SET(MtxRouter* r, CvswPriv* pv, u16 source, u16 destination, u16 level) {
  if (level > 1 || source == 0 || destination == 0 || destination + 0x87 > 0xFF || source + 0x7F > 0xFF)
    return kMTX_DRV_NEVER;
  if (!_FRAME(r, pv, {0xC2, 0x83, _LOW(r), u8(destination + 0x87), u8(source + 0x7F)})) return 0;
  return _FRAME(r, pv, {0xC2, 0x82, _LOW(r), 0xA0}) ? 1 : 0;
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_CVSW) {
  (void)settings, (void)p, (void)q;
  auto* pv = static_cast<CvswPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      router->capability = kMTX_CAP_ALL_LEVELS;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES | kMTX_OPEN_QUEUE;
      router->privateSize = sizeof(CvswPriv);
      return 1;
    case kMTX_DRV_OPENED: _OPENED(router, pv); return 1;
    case kMTX_DRV_REOPENED:
      if (CLS_PIPE_IS_OPEN(router->pipe)) _OPENED(router, pv);
      return 1;
    case kMTX_DRV_SET: return _SET(router, pv, a, b, c);
    case kMTX_DRV_IDLE:
      if (_MTX_DUE(&pv->poll)) {
        _FRAME(router, pv, {0x81});
        pv->poll = TIMEOUT_MARK(0, kPOLL_SECONDS);
      }
      return 0;
    case kMTX_DRV_BYTES:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
