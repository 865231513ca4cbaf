// The Pro-Bel MCS driver (make 35): a master control switcher that takes preset and program
// sources as 0xFF-led pairs. Destination 2 is the preset bus with its own take; every other
// destination is the program bus. A keep-alive goes every half second while nothing is pending.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u32 kKEEP_ALIVE_TICKS = 30;
constexpr u32 kPENDING_SECONDS = 2;

typedef struct McsPriv {
  u32 keepAlive;  // when the next keep-alive goes; 0 none
  u32 deadline;   // end of the wait for an answer; 0 none
} McsPriv;

void _HELLO(MtxRouter* r, McsPriv* pv) {
  static const u8 kOpen[] = {0xFF, 0x02, 0xFF, 0x2B, 0x01, 0x01};
  _MTX_TXD_BUF(r, kOpen, sizeof kOpen);
  pv->keepAlive = TIMEOUT_MARK(kKEEP_ALIVE_TICKS, 0);
}

u8 _SET(MtxRouter* r, MtxSettings* s, McsPriv* pv, u16 source, u16 destination, u16 level) {
  if (source == 0) return kMTX_DRV_NEVER;
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  const i32 src = i32(source) + l.inputOffset;
  if (src < 0 || src > 127) return kMTX_DRV_NEVER;
  std::string sel;
  if (src <= 19) sel += char(src);
  else sel += std::string("\x7F\x00", 2) + char(src);
  const std::string ff = "\xFF";
  std::string f;
  if (i32(destination) + l.outputOffset == 2)
    f = ff + "\x0B" + sel + ff + "\x0C" + sel + ff + "\x0F";
  else
    f = ff + "\x09" + sel + ff + "\x0A" + sel;
  r->busy |= kMTX_BUSY_COMMAND;
  pv->deadline = TIMEOUT_MARK(0, kPENDING_SECONDS);
  if (_MTX_SEND(r, f)) return 1;
  r->busy = 0;
  pv->deadline = 0;
  return 0;
}

void _IDLE(MtxRouter* r, McsPriv* pv) {
  if (_MTX_DUE(&pv->deadline)) r->busy = 0;
  if (r->busy || !pv->keepAlive || !TIMEOUT_IS_EXPIRED(pv->keepAlive) || !CLS_PIPE_IS_OPEN(r->pipe)) return;
  static const u8 kAlive[] = {0xFF, 0x1D};
  _MTX_TXD_BUF(r, kAlive, sizeof kAlive);
  pv->keepAlive = TIMEOUT_MARK(kKEEP_ALIVE_TICKS, 0);
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_PROBEL_MCS) {
  (void)p, (void)q, (void)c;
  auto* pv = static_cast<McsPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      router->capability = 0;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES | kMTX_OPEN_QUEUE;
      router->privateSize = sizeof(McsPriv);
      _MTX_DRVR_SET_LINE(settings, 12, 2, 1, 1, 2000);
      return 1;
    case kMTX_DRV_OPENED: _HELLO(router, pv); return 1;
    case kMTX_DRV_REOPENED:
      // Also sent on a break: the switcher hears the opening again only on a live line.
      if (CLS_PIPE_IS_OPEN(router->pipe)) _HELLO(router, pv);
      return 1;
    case kMTX_DRV_SET: return _SET(router, settings, pv, a, b, c);
    case kMTX_DRV_IDLE: _IDLE(router, pv); return 0;
    case kMTX_DRV_BYTES:
      router->busy = 0;
      pv->deadline = 0;
      return 1;
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
