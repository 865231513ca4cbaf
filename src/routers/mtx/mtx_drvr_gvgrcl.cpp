// The GVG RCL router driver: frames between SOH and EOT of "R", the connection's two link
// characters, a sequence number, "0000FFFF", the body and a check byte (the two's complement of the
// sum from "R" to the end of the body), in hex. "RC" opens the session, "TI" takes a crosspoint,
// "QN" asks for names, "RD" closes; each answer carries a result text.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

enum : u8 { kIdle, kR, kLink1, kLink2, kSkip, kText };

typedef struct RclPriv {
  u8 link[2];     // the link characters; '0' until the router names them
  u8 linkKnown;   // both came in a reply
  u8 queried;     // "QN" went out on this connection
  u16 sequence;   // of the next frame
  u32 deadline;   // the pending set; 0 none
  u8 state;       // the reply parser
  u8 skipped;
  MtxLine rx;
} RclPriv;

bool _FRAME(MtxRouter* r, RclPriv* pv, const std::string& body) {
  std::string f = "\x01R";
  f += char(pv->link[0] ? pv->link[0] : '0');
  f += char(pv->link[1] ? pv->link[1] : '0');
  _MTX_HEX(f, pv->sequence++, 4);
  f += "0000FFFF";
  f += body;
  u8 sum = 0;
  for (std::size_t i = 1; i < f.size(); ++i) sum = u8(sum + u8(f[i]));
  _MTX_HEX(f, u8(-sum), 2);
  f += '\x04';
  _MTX_DRVR_TRACE("[MTX] RCL Txd", f.data(), u32(f.size()));
  return _MTX_SEND(r, f);
}

u8 _SET(MtxRouter* r, const MtxSettings* s, RclPriv* pv, u16 source, u16 destination, u16 level) {
  i32 d = destination, src = source;
  if (level) {
    d += s->levels[level - 1].outputOffset;
    src += s->levels[level - 1].inputOffset;
  }
  std::string body = "TI\t\t";
  if (!_MTX_HEX(body, s->devId, 2)) return kMTX_DRV_NEVER;
  body += ':';
  if (!_MTX_HEX(body, d, 4)) return kMTX_DRV_NEVER;
  body += '\t';
  _MTX_HEX(body, s->devId, 2);
  body += ':';
  if (!_MTX_HEX(body, src, 4)) return kMTX_DRV_NEVER;
  r->busy |= kMTX_BUSY_COMMAND;
  pv->deadline = TIMEOUT_MARK(0, 2);
  return _FRAME(r, pv, body);
}

void _RESULT(MtxRouter* r, RclPriv* pv) {
  std::string text = _MTX_LINE_STR(&pv->rx);
  text.resize(text.size() >= 2 ? text.size() - 2 : 0);
  _MTX_DRVR_LOG(r, "RCL Result", 0, &text);
  r->busy = 0;
  pv->deadline = 0;
}

void _RECEIVE(MtxRouter* r, RclPriv* pv, const u8* bytes, u32 count) {
  _MTX_DRVR_TRACE("[MTX] RCL Rxd", bytes, count);
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    if (b == 1) {
      pv->state = kR;
      continue;
    }
    switch (pv->state) {
      case kIdle: break;
      case kR: pv->state = b == 'R' ? kLink1 : kIdle; break;
      case kLink1:
        pv->link[0] = b;
        pv->state = kLink2;
        break;
      case kLink2:
        pv->link[1] = b;
        pv->linkKnown = 1;
        pv->skipped = 0;
        pv->state = kSkip;
        break;
      case kSkip:
        if (b == 4) {
          pv->state = kIdle;
        } else if (++pv->skipped == 12) {
          _MTX_LINE_CLEAR(&pv->rx);
          pv->state = kText;
        }
        break;
      case kText:
        if (b == 4) {
          _RESULT(r, pv);
          pv->state = kIdle;
        } else {
          _MTX_LINE_ADD(&pv->rx, b);
        }
        break;
    }
  }
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_GVGRCL) {
  auto* pv = static_cast<RclPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(router, settings, true, sizeof(RclPriv));
    case kMTX_DRV_OPENED:
    case kMTX_DRV_REOPENED:
      if (router->pipe) {
        pv->queried = 0;
        _FRAME(router, pv, "RC");
      }
      return 1;
    case kMTX_DRV_SET: return _SET(router, settings, pv, a, b, c);
    case kMTX_DRV_IDLE:
      if (_MTX_DUE(&pv->deadline)) router->busy = 0;
      if (pv->linkKnown && !pv->queried && pv->state == kIdle && CLS_PIPE_IS_OPEN(router->pipe)) {
        pv->queried = 1;
        _FRAME(router, pv, "QN\tIA");
      }
      return 1;
    case kMTX_DRV_BYTES: _RECEIVE(router, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_DISPOSE:
      if (CLS_PIPE_IS_OPEN(router->pipe)) _FRAME(router, pv, "RD");
      return 1;
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
