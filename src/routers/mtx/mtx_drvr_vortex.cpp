// The Vortex router driver: "D" asks for the whole state, which comes as "OUTPUT" lines (the
// destination, its video source and its audio source); a set is "V" (video), "A" (audio) or "B"
// (both) with destination and source as one digit each, two digits each on a level larger than 8
// by 8; "DONE" completes a command. The router's echo of a set holds the queue until then.
#include <algorithm>

#include "framework/qv_timer.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

typedef struct VortexPriv {
  u32 deadline;  // the pending command or status request, or the pause after an answer; 0 none
  MtxLine rx;
} VortexPriv;


bool _DIGIT(u8 c) { return c >= '0' && c <= '9'; }

// "OUTPUT" then the runs of digits: destination, video source, and the audio source.
void _OUTPUT(MtxRouter* r, const MtxLine& line) {
  u32 runs[2] = {0, 0};
  u32 audio = 0;
  int run = 0;
  bool inRun = false;
  for (u32 i = 6; i < line.length; ++i) {
    const u8 c = line.text[i];
    if (!_DIGIT(c)) {
      if (inRun) ++run;
      inRun = false;
      continue;
    }
    inRun = true;
    if (run < 2)
      runs[run] = std::min<u32>(runs[run] * 10 + (c - '0'), 0x10000);
    else
      audio = std::min<u32>(audio * 10 + (c - '0'), 0x10000);
  }
  if (run + (inRun ? 1 : 0) < 2) return;
  const u32 dest = runs[0], video = runs[1];
  if (dest == 0 || dest > 0x10000 || video > 0xFFFF || audio > 0xFFFF) return;
  if (video != audio) {
    _MTX_STATE_SET(r, u16(video), u16(dest - 1), 1);
    _MTX_STATE_SET(r, u16(audio), u16(dest - 1), 2);
  } else {
    _MTX_STATE_SET(r, u16(video), u16(dest - 1), 0);
  }
}

// The router's echo of a set: the letter, then destination and source as one or two digits each.
void _ECHO(MtxRouter* r, VortexPriv* pv, const MtxLine& line) {
  r->busy |= kMTX_BUSY_COMMAND;
  if (!pv->deadline) pv->deadline = TIMEOUT_MARK(0, 2);
  const u8* t = line.text;
  const u16 level = t[0] == 'V' ? 1 : t[0] == 'A' ? 2 : 0;
  u32 dest, source;
  if (line.length == 5 && _DIGIT(t[3]) && _DIGIT(t[4])) {
    dest = (t[1] - '0') * 10u + (t[2] - '0');
    source = (t[3] - '0') * 10u + (t[4] - '0');
  } else if (line.length == 3) {
    dest = t[1] - '0';
    source = t[2] - '0';
  } else {
    const std::string text = _MTX_LINE_STR(&line);
    _MTX_DRVR_LOG(r, "[MTX VORTEX] Crosspoint Set", 0, &text);
    return;
  }
  if (dest) _MTX_STATE_SET(r, u16(source), u16(dest - 1), level);
}

void _LINE(MtxRouter* r, VortexPriv* pv, const MtxLine& line) {
  const std::string s = _MTX_LINE_STR(&line);
  if (s == "DONE")
    _MTX_DRVR_ANSWERED(r, &pv->deadline);
  else if (s.compare(0, 6, "OUTPUT") == 0)
    _OUTPUT(r, line);
  else if (line.length >= 3 && (s[0] == 'V' || s[0] == 'B' || s[0] == 'A') && _DIGIT(line.text[1]) &&
           _DIGIT(line.text[2]))
    _ECHO(r, pv, line);
}

void _RECEIVE(MtxRouter* r, VortexPriv* pv, const u8* bytes, u32 count) {
  _MTX_LINE_FEED(&pv->rx, bytes, count, [&](const MtxLine& line) { _LINE(r, pv, line); });
}

u8 _SET(MtxRouter* r, const MtxSettings* s, VortexPriv* pv, u16 source, u16 destination, u16 level) {
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  const i32 d = i32(destination) + l.outputOffset;
  const i32 src = i32(source) + l.inputOffset;
  std::string f;
  if (level == 1) f += 'V';
  else if (level == 2) f += 'A';
  else if (level == 0) f += 'B';
  if (l.destinations > 8 || l.sources > 8) {
    if (!_MTX_DEC(f, d, 2, 2) || !_MTX_DEC(f, src, 2, 2)) return kMTX_DRV_NEVER;
  } else {
    if (!_MTX_DEC(f, d, 1, 1) || !_MTX_DEC(f, src, 1, 1)) return kMTX_DRV_NEVER;
  }
  f += '\r';
  r->busy |= kMTX_BUSY_COMMAND;
  pv->deadline = TIMEOUT_MARK(0, 2);
  return _MTX_SEND(r, f);
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_VORTEX) {
  auto* pv = static_cast<VortexPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(router, settings, true, sizeof(VortexPriv));
    case kMTX_DRV_OPENED:
      if (router->pipe) {
        router->busy |= kMTX_BUSY_STATUS;
        pv->deadline = TIMEOUT_MARK(0, 10);
        _MTX_SEND(router, "D\r");
      }
      return 1;
    case kMTX_DRV_SET: return _SET(router, settings, pv, a, b, c);
    case kMTX_DRV_IDLE:
      if (_MTX_DUE(&pv->deadline)) router->busy = 0;
      return 1;
    case kMTX_DRV_BYTES: _RECEIVE(router, pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_REOPENED:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
