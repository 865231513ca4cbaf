// The Quartz router driver: ".S" sets a crosspoint, ".I" asks for one, and the router answers ".A"
// (answer), ".U" (update) or ".E" (error). Levels are letters: "V" the first, "A" the second, "B"
// the third and on. After the opening ".#01" the driver walks the whole state once, one request
// 30 ticks after the router's last answer. Destinations and sources are 1-based on the wire in
// sets, requests and reports alike, each with its level's offset.
#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u32 kAnswerPause = 30;  // ticks after an answer before the next request

typedef struct QuartzPriv {
  u8 answered;      // the router answered since the last set or request
  u8 scanning;      // the state walk runs
  u16 scanLevel;    // index of the level asked for last
  u16 scanDest;     // destination index asked for last
  u32 deadline;     // 30 ticks after the last answer
  u8 inReply;       // a "." began a reply
  MtxLine rx;
} QuartzPriv;

char _LEVEL_CHAR(u16 levelIndex) { return levelIndex == 0 ? 'V' : char('@' + levelIndex); }

bool _REQUEST(MtxRouter* r, const MtxSettings* s, QuartzPriv* pv, u16 levelIndex, u16 destIndex) {
  std::string f = ".I";
  f += _LEVEL_CHAR(levelIndex);
  if (!_MTX_DEC(f, i32(destIndex) + 1 + s->levels[levelIndex].outputOffset, 0, 5)) return false;
  f += '\r';
  pv->answered = 0;
  return _MTX_SEND(r, f);
}

bool _FRAME(std::string& f, const MtxSettings* s, u16 source, u16 destination, u16 levelIndex, u16 level) {
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  f = ".S";
  f += _LEVEL_CHAR(levelIndex);
  if (!_MTX_DEC(f, i32(destination) + l.outputOffset, 0, 5)) return false;
  f += ',';
  if (!_MTX_DEC(f, i32(source) + l.inputOffset, 0, 5)) return false;
  f += '\r';
  return true;
}

u8 _SET(MtxRouter* r, const MtxSettings* s, QuartzPriv* pv, u16 source, u16 destination, u16 level) {
  if (source == 0) return kMTX_DRV_NEVER;
  const u16 first = level ? u16(level - 1) : 0;
  const u16 last = level ? u16(level - 1) : u16(s->levelCount ? s->levelCount - 1 : 0);
  std::string frames[kMTX_MAX_LEVELS];
  for (u16 l = first; l <= last; ++l)
    if (!_FRAME(frames[l], s, source, destination, l, level)) return kMTX_DRV_NEVER;
  pv->answered = 0;
  bool sent = true;
  for (u16 l = first; l <= last; ++l) sent = _MTX_SEND(r, frames[l]) && sent;
  return level ? sent : 1;
}

// A reply's text after the ".": the kind letter, then for "A" and "U" the levels, destination,
// ",", source.
void _REPLY(MtxRouter* r, const MtxSettings* s, QuartzPriv* pv, const MtxLine& line) {
  if (line.length == 0) return;
  const u8* t = line.text;
  const u8 kind = t[0];
  if (kind == 'E') {
    _MTX_DRVR_LOG(r, "[MTX QUARTZ] CMD Error", -1);
    return;
  }
  if (kind != 'A' && kind != 'U') return;
  pv->answered = 1;
  pv->deadline = TIMEOUT_MARK(kAnswerPause, 0);
  u32 i = 1;
  i32 levelIndex = -1;
  for (; i < line.length && (t[i] == 'V' || (t[i] >= 'A' && t[i] <= 'G')); ++i)
    if (levelIndex < 0) levelIndex = t[i] == 'V' ? 0 : t[i] - '@';
  if (levelIndex < 0 || levelIndex >= s->levelCount) return;
  u32 dest = 0, src = 0, digits = 0;
  for (; i < line.length && t[i] >= '0' && t[i] <= '9' && digits < 5; ++i, ++digits) dest = dest * 10 + (t[i] - '0');
  if (!digits || i >= line.length || t[i] != ',') return;
  digits = 0;
  for (++i; i < line.length && t[i] >= '0' && t[i] <= '9' && digits < 5; ++i, ++digits) src = src * 10 + (t[i] - '0');
  if (!digits || i != line.length) return;
  const MtxLevel& l = s->levels[levelIndex];
  const i32 index = i32(dest) - 1 - l.outputOffset;
  const i32 source = i32(src) - l.inputOffset;
  if (index < 0 || index > 0xFFFF || source < 0 || source > 0xFFFF) return;
  _MTX_STATE_SET(r, u16(source), u16(index), u16(levelIndex + 1));
}

void _RECEIVE(MtxRouter* r, const MtxSettings* s, QuartzPriv* pv, const u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    if (b == '.') {
      pv->inReply = 1;
      _MTX_LINE_CLEAR(&pv->rx);
    } else if (!pv->inReply) {
      continue;
    } else if (b == '\r') {
      pv->inReply = 0;
      if (pv->rx.length == 1 && pv->rx.text[0] == 'A') {
        pv->answered = 1;
        pv->deadline = TIMEOUT_MARK(kAnswerPause, 0);
      } else {
        _REPLY(r, s, pv, pv->rx);
      }
    } else {
      _MTX_LINE_ADD(&pv->rx, b);
    }
  }
}

// The next step of the state walk, 30 ticks after the router's last answer.
void _SCAN(MtxRouter* r, const MtxSettings* s, QuartzPriv* pv) {
  if (!pv->scanning || !pv->answered || !_MTX_DUE(&pv->deadline) || !s->levelCount) return;
  if (++pv->scanDest >= s->levels[pv->scanLevel].destinations) {
    pv->scanDest = 0;
    if (++pv->scanLevel >= s->levelCount) {
      pv->scanning = 0;
      pv->scanLevel = 0;
      _REQUEST(r, s, pv, 0, 0);
      return;
    }
  }
  _REQUEST(r, s, pv, pv->scanLevel, pv->scanDest);
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_QUARTZ) {
  auto* pv = static_cast<QuartzPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(router, settings, false, sizeof(QuartzPriv));
    case kMTX_DRV_OPENED:
      if (router->pipe) {
        pv->scanning = 1;
        pv->scanLevel = 0;
        pv->scanDest = 0;
        pv->answered = 0;
        _MTX_SEND(router, ".#01\r");
      }
      return 1;
    case kMTX_DRV_SET: return _SET(router, settings, pv, a, b, c);
    case kMTX_DRV_IDLE: _SCAN(router, settings, pv); return 1;
    case kMTX_DRV_BYTES: _RECEIVE(router, settings, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_REOPENED:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
