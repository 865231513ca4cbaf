// The Sony DFS switcher driver (make 31): a set becomes a four-byte frame naming the source only;
// frames wait in a list and go one at a time, each waiting at most a second for any answer.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u32 kANSWER_SECONDS = 1;
constexpr u16 kLIST = 64;

typedef struct DfsPriv {
  u32 wait;           // end of the wait for an answer; 0 none
  u8 sources[kLIST];  // the outgoing list: one frame per source
  u16 head, count;
} DfsPriv;

u8 _SET(DfsPriv* pv, u16 source) {
  if (source > 0xFF) return kMTX_DRV_NEVER;
  if (pv->count == kLIST) return 0;
  pv->sources[(pv->head + pv->count++) % kLIST] = u8(source);
  return 1;
}

void _IDLE(MtxRouter* r, DfsPriv* pv) {
  _MTX_DUE(&pv->wait);
  if (pv->wait || !pv->count || !CLS_PIPE_IS_OPEN(r->pipe)) return;
  const u8 frame[4] = {0x03, 0x01, 0x81, pv->sources[pv->head]};
  pv->head = u16((pv->head + 1) % kLIST);
  --pv->count;
  _MTX_DRVR_TRACE("[MTX] DSF TxD", frame, 4);
  if (_MTX_TXD_BUF(r, frame, 4)) pv->wait = TIMEOUT_MARK(0, kANSWER_SECONDS);
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_SONY_DFS) {
  (void)b, (void)c;
  auto* pv = static_cast<DfsPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      router->capability = kMTX_CAP_ALL_LEVELS;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES | kMTX_OPEN_QUEUE;
      router->privateSize = sizeof(DfsPriv);
      _MTX_DRVR_SET_LINE(settings, 12, 3, 1, 1, 50);
      return 1;
    case kMTX_DRV_SET: return _SET(pv, a);
    case kMTX_DRV_IDLE: _IDLE(router, pv); return 0;
    case kMTX_DRV_BYTES:
      _MTX_DRVR_TRACE("[MTX] DSF Rxd", p, q);
      pv->wait = 0;
      return 1;
    case kMTX_DRV_OPENED:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
