// The Leitch router driver: the router's terminal protocol, in its long form (make 6) and its short
// form (make 24). The router prompts with ">"; "@ X:" sets a crosspoint (short form "X:"), and
// status lines "S:" report one: level, destination and source in hex, "X" for off. Lines starting
// "*" are the router's messages; any but "*H,0" is an error.
#include <cctype>

#include "routers/mtx/mtx_drvr.h"

namespace {

enum : u8 { kIdle, kMessage, kStatus };

typedef struct LeitchPriv {
  u8 initPending;  // the opening "\r" waits for the prompt
  u8 state;        // kIdle, kMessage, kStatus
  MtxLine rx;
} LeitchPriv;

bool _HEXDIGIT(u8 c, u32* v) {
  if (c >= '0' && c <= '9') *v = c - '0';
  else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
  else return false;
  return true;
}

// "S:" level digit, destination index in hex, ",", source in hex or "X".
void _STATUS(MtxRouter* r, const MtxLine& line) {
  const u8* t = line.text;
  const u8 n = line.length;
  u32 level = 0;
  if (n < 6 || t[0] != 'S' || t[1] != ':' || !_HEXDIGIT(t[2], &level)) return;
  u32 dest = 0, digits = 0, i = 3;
  for (u32 v; i < n && t[i] != ','; ++i, ++digits) {
    if (!_HEXDIGIT(t[i], &v) || digits >= 4) return;
    dest = dest * 16 + v;
  }
  if (i >= n || digits == 0) return;
  ++i;
  u32 source = 0;
  if (i + 1 == n && t[i] == 'X') {
    source = 0;
  } else {
    u32 v, src = 0;
    if (i >= n || n - i > 4) return;
    for (; i < n; ++i) {
      if (!_HEXDIGIT(t[i], &v)) return;
      src = src * 16 + v;
    }
    source = src + 1;
  }
  _MTX_STATE_SET(r, u16(source), u16(dest), u16(level + 1));
}

void _MESSAGE(MtxRouter* r, const MtxLine& line) {
  std::string s = _MTX_LINE_STR(&line);
  std::string upper = s;
  for (char& ch : upper) ch = char(std::toupper(u8(ch)));
  if (upper != "*H,0\r") _MTX_DRVR_LOG(r, "[MTX LEITCH] Error", -1, &s);
}

void _INIT(MtxRouter* r, MtxSettings* s, LeitchPriv* pv) {
  pv->initPending = 0;
  if (s->make == kMTX_MAKE_LEITCH_SHORT) {
    _MTX_SEND(r, "@ !\rT F\r");
    return;
  }
  std::string f = "@ ?\rT F\r";
  for (u16 l = 0; l < s->levelCount; ++l) f += std::string("@ S?") + char('0' + l) + "\r";
  _MTX_SEND(r, f);
}

void _RECEIVE(MtxRouter* r, MtxSettings* s, LeitchPriv* pv, const u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    if (b < 32 && b != '\r') continue;
    switch (pv->state) {
      case kIdle:
        if (b == '*' || b == 'S') {
          pv->state = b == '*' ? kMessage : kStatus;
          _MTX_LINE_CLEAR(&pv->rx);
          _MTX_LINE_ADD(&pv->rx, b);
        }
        break;
      case kMessage:
        if (b == '>') {
          pv->state = kIdle;
          _MESSAGE(r, pv->rx);
        } else {
          _MTX_LINE_ADD(&pv->rx, b);
        }
        break;
      case kStatus:
        if (b == '\r') {
          pv->state = kIdle;
          _STATUS(r, pv->rx);
        } else {
          _MTX_LINE_ADD(&pv->rx, b);
        }
        break;
    }
  }
  if (count && bytes[count - 1] == '>' && pv->initPending) _INIT(r, s, pv);
}

// One frame for one level; false when the numbers do not fit the form's fields.
bool _FRAME(std::string& f, const MtxSettings* s, u16 source, u16 destination, u16 levelIndex, u16 level) {
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  const i32 d = i32(destination) - 1 + l.outputOffset;
  const i32 src = i32(source) + l.inputOffset;
  const bool shortForm = s->make == kMTX_MAKE_LEITCH_SHORT;
  f += shortForm ? "X:" : "@ X:";
  f += char('0' + levelIndex);
  f += '/';
  if (!_MTX_HEX(f, d, shortForm ? 1 : 4)) return false;
  f += ',';
  if (src == 0 && !shortForm)
    f += 'X';
  else if (!_MTX_HEX(f, src - 1, shortForm ? 1 : 4))
    return false;
  f += '\r';
  return true;
}

u8 _SET(MtxRouter* r, const MtxSettings* s, u16 source, u16 destination, u16 level) {
  if (source == 0) return kMTX_DRV_NEVER;
  if (level) {
    std::string f;
    if (!_FRAME(f, s, source, destination, u16(level - 1), level)) return kMTX_DRV_NEVER;
    return _MTX_SEND(r, f);
  }
  std::string frames[kMTX_MAX_LEVELS];
  for (u16 l = 0; l < s->levelCount; ++l)
    if (!_FRAME(frames[l], s, source, destination, l, 0)) return kMTX_DRV_NEVER;
  for (u16 l = 0; l < s->levelCount; ++l) _MTX_SEND(r, frames[l]);
  return 1;
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_LEITCH_ASCII) {
  auto* pv = static_cast<LeitchPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(router, settings, false, sizeof(LeitchPriv));
    case kMTX_DRV_OPENED:
    case kMTX_DRV_REOPENED:
      if (router->pipe) {
        pv->initPending = 1;
        _MTX_SEND(router, "\r");
      }
      return 1;
    case kMTX_DRV_SET: return _SET(router, settings, a, b, c);
    case kMTX_DRV_BYTES: _RECEIVE(router, settings, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_IDLE:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
