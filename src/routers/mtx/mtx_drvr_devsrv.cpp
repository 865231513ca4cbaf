// The router of another device server (make 23): no line of its own. The router captures the
// remote device through the device client and passes each crosspoint command on as a Set Cross
// with the last selector; the capture is released when the router goes.
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u16 kCMD_SET_CROSS = 43;
constexpr u16 kCAPTURE_MODE = 2;

const MtxRemoteClient* gClient = nullptr;

typedef struct DevsrvPriv {
  void* capture;
  u16 selector;  // the last selector, passed with every command
} DevsrvPriv;

u8 _OPENED(MtxRouter* r, DevsrvPriv* pv) {
  static const u8 kName[] = "\x03MTX";
  if (!gClient || !gClient->init(kName)) {
    _MTX_DRVR_LOG(r, "[MTX] No device client", -1);
    return 0;
  }
  pv->capture = gClient->capture(&r->settings.address, r->settings.remoteDeviceId, 0, kCAPTURE_MODE);
  if (!pv->capture) {
    _MTX_DRVR_LOG(r, "[MTX] Remote device not captured", -1);
    return 0;
  }
  return 1;
}

u8 _SET(DevsrvPriv* pv, u16 source, u16 destination, u16 level) {
  // A command on all levels has no form here: it is never sent, so it is never recorded.
  if (level == 0) return kMTX_DRV_NEVER;
  if (!gClient || !pv->capture) return 0;
  return gClient->command(pv->capture, kCMD_SET_CROSS, destination, source, level, pv->selector) ? 1 : 0;
}

}  // namespace

void MTX_SET_REMOTE_CLIENT(const MtxRemoteClient* client) { gClient = client; }

MTX_DRIVER_PROC(_MTX_DRVR_DEVSRV) {
  (void)settings, (void)p, (void)q;
  auto* pv = static_cast<DevsrvPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      router->capability = 0;
      router->openFlags = 0;
      router->privateSize = sizeof(DevsrvPriv);
      return 1;
    case kMTX_DRV_OPENED: return _OPENED(router, pv);
    case kMTX_DRV_SET: return _SET(pv, a, b, c);
    case kMTX_DRV_SELECT: pv->selector = a; return 1;
    case kMTX_DRV_DISPOSE:
      if (pv && pv->capture && gClient) gClient->release(pv->capture);
      if (pv) pv->capture = nullptr;
      return 1;
    case kMTX_DRV_IDLE: return 0;
    default: return 0;
  }
}
