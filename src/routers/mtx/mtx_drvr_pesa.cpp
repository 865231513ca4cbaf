// The PESA router driver: frames of a body and two check characters (the 8-bit sum of the body in
// two nibbles, each added to '0'), ended by carriage return and line feed, after a unit character
// when the router has a unit address. The router's answers are only traced; a set holds the queue
// for 2 seconds.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

typedef struct PesaPriv {
  u32 deadline;  // the pending set; 0 none
} PesaPriv;

bool _FRAME(MtxRouter* r, const MtxSettings* s, const std::string& body) {
  std::string f;
  if (s->devId) f += char(s->devId + 47);
  f += body;
  u8 sum = 0;
  for (char ch : body) sum = u8(sum + u8(ch));
  f += char('0' + (sum >> 4));
  f += char('0' + (sum & 15));
  f += "\r\n";
  _MTX_DRVR_TRACE("[MTX] Txd", f.data(), u32(f.size()));
  return _MTX_SEND(r, f);
}

u8 _SET(MtxRouter* r, const MtxSettings* s, PesaPriv* pv, u16 destination, u16 level) {
  std::string body;
  if (s->devId) body += char(s->devId + '0');
  body += 'H';
  if (!_MTX_DEC(body, i32(destination) + _MTX_DRVR_LEVEL(s, level).outputOffset, 3, 3)) return kMTX_DRV_NEVER;
  r->busy |= kMTX_BUSY_COMMAND;
  pv->deadline = TIMEOUT_MARK(0, 2);
  return _FRAME(r, s, body);
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_PESA) {
  auto* pv = static_cast<PesaPriv*>(priv);
  (void)a;
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(router, settings, true, sizeof(PesaPriv), 1, true);
    case kMTX_DRV_OPENED:
      if (router->pipe) _FRAME(router, settings, "Z");
      return 1;
    case kMTX_DRV_SET: return _SET(router, settings, pv, b, c);
    case kMTX_DRV_IDLE:
      if (_MTX_DUE(&pv->deadline)) router->busy = 0;
      return 1;
    case kMTX_DRV_BYTES: _MTX_DRVR_TRACE("[MTX] RxD", p, q); return 1;
    case kMTX_DRV_REOPENED:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
