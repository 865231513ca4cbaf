// The Philips router driver and its Klotz variant (make 22): lines of text ended by a carriage
// return (Klotz: carriage return and line feed). "ZA" asks whether the router is ready and the
// router answers "ZA"; "ZW999" asks for the whole state, which comes back as "ZR" reports; a set
// "ZS" (Klotz "ZC") is answered "ZY" or "ZN". One command at a time: the busy word holds the queue
// until the answer, a pause after it, or the 1-second deadline.
#include <cstring>

#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

typedef struct PhilipsPriv {
  u8 klotz;       // the Klotz variant
  u8 ready;       // the router answered "ZA" (Klotz: from the open)
  u8 pausing;     // the deadline is the pause after an answer
  u8 retries;     // Klotz: times the kept frame went out again
  u32 deadline;   // answer or pause deadline; 0 none
  MtxLine rx;     // the line being received
  u8 frameLength;
  char frame[24];  // the last set, for Klotz's retries
} PhilipsPriv;

const char* _EOL(const PhilipsPriv* pv) { return pv->klotz ? "\r\n" : "\r"; }

void _COMPLETE(MtxRouter* r, PhilipsPriv* pv) { pv->pausing = _MTX_DRVR_ANSWERED(r, &pv->deadline); }

bool _DIGIT(u8 c) { return c >= '0' && c <= '9'; }

// "ZR" ddd sss then the levels, one digit each: destination index ddd, source sss + 1 (999 off).
void _REPORT(MtxRouter* r, const MtxLine& line) {
  if (line.length < 8) return;
  for (int i = 2; i < 8; ++i)
    if (!_DIGIT(line.text[i])) return;
  const u16 dest = u16((line.text[2] - '0') * 100 + (line.text[3] - '0') * 10 + (line.text[4] - '0'));
  u16 source = u16((line.text[5] - '0') * 100 + (line.text[6] - '0') * 10 + (line.text[7] - '0'));
  source = source == 999 ? 0 : u16(source + 1);
  for (int i = 8; i < line.length; ++i)
    if (line.text[i] >= '1' && line.text[i] <= '9') _MTX_STATE_SET(r, source, dest, u16(line.text[i] - '0'));
}

void _LINE(MtxRouter* r, PhilipsPriv* pv, const MtxLine& line) {
  const std::string s = _MTX_LINE_STR(&line);
  if (s == "ZY") {
    _COMPLETE(r, pv);
  } else if (s == "ZN") {
    _MTX_DRVR_LOG(r, "[MTX PHILIPS] Nack Received", 0);
    _COMPLETE(r, pv);
  } else if (s == "ZA") {
    pv->ready = 1;
    _MTX_SEND(r, std::string("ZW999") + _EOL(pv));
  } else if (s == "ZZ") {
    _MTX_DRVR_LOG(r, "[MTX PHILIPS] Reset", 0);
  } else if (line.length >= 4 && s.compare(0, 2, "ZR") == 0 && _DIGIT(line.text[2]) && _DIGIT(line.text[3])) {
    _REPORT(r, line);
  }
}

void _RECEIVE(MtxRouter* r, PhilipsPriv* pv, const u8* bytes, u32 count) {
  _MTX_LINE_FEED(&pv->rx, bytes, count, [&](const MtxLine& line) { _LINE(r, pv, line); });
}

u8 _SET(MtxRouter* r, MtxSettings* s, PhilipsPriv* pv, u16 source, u16 destination, u16 level) {
  if (!pv->ready) return 0;
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  const i32 d = i32(destination) + l.outputOffset;
  const i32 src = i32(source) + l.inputOffset;
  std::string f = pv->klotz ? "ZC" : "ZS";
  if (!_MTX_DEC(f, d ? d - 1 : 0, 3, 3) || !_MTX_DEC(f, src ? src - 1 : 0, 3, 3)) return kMTX_DRV_NEVER;
  if (!pv->klotz && level) _MTX_DEC(f, level, 0, 5);
  f += _EOL(pv);
  r->busy |= kMTX_BUSY_COMMAND;
  pv->deadline = TIMEOUT_MARK(0, 1);
  pv->pausing = 0;
  pv->retries = 0;
  pv->frameLength = u8(f.size());
  std::memcpy(pv->frame, f.data(), f.size());
  return _MTX_SEND(r, f);
}

void _TIMERS(MtxRouter* r, PhilipsPriv* pv) {
  if (!_MTX_DUE(&pv->deadline)) return;
  if (pv->klotz && !pv->pausing && ++pv->retries <= 2) {
    pv->deadline = TIMEOUT_MARK(0, 1);
    _MTX_TXD_BUF(r, pv->frame, pv->frameLength);
    return;
  }
  pv->pausing = 0;
  r->busy = 0;
}

u8 _PHILIPS(MtxRouter* r, u32 message, MtxSettings* s, u16 a, u16 b, u16 c, void* p, u32 q, void* priv,
            bool klotz) {
  auto* pv = static_cast<PhilipsPriv*>(priv);
  if (pv) pv->klotz = klotz;
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(r, s, true, sizeof(PhilipsPriv), klotz ? 2 : 1, false);
    case kMTX_DRV_OPENED:
      if (klotz) pv->ready = 1;
      [[fallthrough]];
    case kMTX_DRV_REOPENED:
      if (r->pipe) _MTX_SEND(r, std::string("ZA") + _EOL(pv));
      return 1;
    case kMTX_DRV_SET: return _SET(r, s, pv, a, b, c);
    case kMTX_DRV_IDLE: _TIMERS(r, pv); return 1;
    case kMTX_DRV_BYTES: _RECEIVE(r, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_PHILIPS) { return _PHILIPS(router, message, settings, a, b, c, p, q, priv, false); }

MTX_DRIVER_PROC(_MTX_DRVR_KLOTZ) { return _PHILIPS(router, message, settings, a, b, c, p, q, priv, true); }
