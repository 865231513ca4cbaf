// The Sigma router driver: a set is the level letter ("A" the first level, "I" all levels), the
// source, "O" and the destination, after "/0" and the unit digit when the router has a unit address;
// the router answers "OK".
#include <cctype>

#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

typedef struct SigmaPriv {
  u32 deadline;  // the pending set; 0 none
  MtxLine rx;
} SigmaPriv;

u8 _SET(MtxRouter* r, const MtxSettings* s, SigmaPriv* pv, u16 source, u16 destination, u16 level) {
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  std::string f;
  if (s->devId) {
    if (s->devId > 9) return kMTX_DRV_NEVER;
    f += "/0";
    f += char('0' + s->devId);
  }
  f += level ? char('@' + level) : 'I';
  if (!_MTX_DEC(f, i32(source) + l.inputOffset, 0, 5)) return kMTX_DRV_NEVER;
  f += 'O';
  if (!_MTX_DEC(f, i32(destination) + l.outputOffset, 0, 5)) return kMTX_DRV_NEVER;
  f += '\r';
  r->busy |= kMTX_BUSY_COMMAND;
  pv->deadline = TIMEOUT_MARK(0, 2);
  return _MTX_SEND(r, f);
}

bool _IS_OK(const MtxLine& line) {
  return line.length == 2 && std::toupper(line.text[0]) == 'O' && std::toupper(line.text[1]) == 'K';
}

// A carriage return ends whatever came before it, so that one stray answer does not keep every later
// "OK" from matching.
void _RECEIVE(MtxRouter* r, SigmaPriv* pv, const u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    if (b == ' ' || b == '\n') continue;
    if (b == '\r') {
      _MTX_LINE_CLEAR(&pv->rx);
      continue;
    }
    _MTX_LINE_ADD(&pv->rx, b);
    if (_IS_OK(pv->rx)) {
      _MTX_LINE_CLEAR(&pv->rx);
      r->busy = 0;
      pv->deadline = 0;
    }
  }
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_SIGMA) {
  auto* pv = static_cast<SigmaPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(router, settings, true, sizeof(SigmaPriv));
    case kMTX_DRV_SET: return _SET(router, settings, pv, a, b, c);
    case kMTX_DRV_IDLE:
      if (_MTX_DUE(&pv->deadline)) router->busy = 0;
      return 1;
    case kMTX_DRV_BYTES: _RECEIVE(router, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_OPENED:
    case kMTX_DRV_REOPENED:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
