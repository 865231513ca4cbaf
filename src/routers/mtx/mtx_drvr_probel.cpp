// The Pro-Bel router driver (makes 7 and 8) on the protocol engine. Make 7 speaks the 0xFF-framed
// form with one block of 128 destination numbers per level and walks the router's state with
// interrogates; make 8 speaks the DLE-framed form, which carries the level and the unit address in
// every message. The engine frames, checks, acknowledges, resends and times out; the driver builds
// the data bytes and decodes what the router reports. A make-8 router acknowledges each command and
// then reports what it did (a connected message), and reports switches made at its own panel the
// same way; on connection the driver asks it for a tally dump of every level.
#include "routers/mtx/mtx_drvr.h"

#include <algorithm>

#include "framework/qv_timer.h"

namespace {

constexpr u32 kTAG_SET = FOURCC("SETX");
constexpr u32 kTAG_INTERROGATE = FOURCC("INTG");
constexpr u8 kCMD_INTERROGATE = 1;
constexpr u8 kCMD_CONNECT = 2;
constexpr u8 kCMD_TALLY = 3;
constexpr u8 kCMD_CONNECTED = 4;
constexpr u8 kCMD_TALLY_DUMP = 12;
// Make 8's tally dump: the request, and the answers with one-byte and two-byte numbers.
constexpr u32 kTAG_DUMP = FOURCC("DUMP");
constexpr u8 kCMD_DUMP_REQUEST = 0x15;
constexpr u8 kCMD_DUMP_BYTE = 0x16;
constexpr u8 kCMD_DUMP_WORD = 0x17;
constexpr u16 kDLE_LEVELS = 16;  // the level nibble of the matrix/level byte
constexpr u32 kSCAN_START_SECONDS = 4;
constexpr u32 kSCAN_STEP_TICKS = 30;
// Make 7 runs the engine as the device side, which hears no completion: a command or interrogate
// the router never answers frees the busy word after this long, so the queue cannot stall.
constexpr u32 kANSWER_SECONDS = 4;

const MtxProbelEngine kREAL = {STDP_PORT_NEW, STDP_PORT_IDLE, STDP_PORT_KILL, STDP_CMD_PROBEL};
const MtxProbelEngine* gEngine = &kREAL;

typedef struct ProbelPriv {
  MtxRouter* router;
  StdpPort* port;
  u8 dle;         // make 8
  u8 scanning;    // make 7: the state walk is under way
  u16 scanLevel;  // 0-based
  u16 scanDest;   // 0-based
  u32 scanTime;   // when the next interrogate goes; 0 none
  u32 deadline;   // make 7: end of the wait for an answer; 0 none
} ProbelPriv;

// Make 7: the level is the last one whose block starts at or below the destination number; its
// offsets come off the numbers. With none, the numbers go on every level as they are.
void _RECORD7(MtxRouter* r, const u8* d, u32 length) {
  if (length < 3) return;
  i32 dest = i32(d[1]) + 128 * (d[0] >> 4);
  i32 source = i32(d[2]) + 1;
  const MtxSettings& s = r->settings;
  u16 level = 0;
  for (u16 l = 0; l < s.levelCount; ++l)
    if (s.levels[l].outputOffset <= dest) level = u16(l + 1);
  if (level) {
    dest -= s.levels[level - 1].outputOffset;
    source -= s.levels[level - 1].inputOffset;
  }
  if (dest < 0 || dest > 0xFFFF || source < 0 || source > 0xFFFF) return;
  _MTX_STATE_SET(r, u16(source), u16(dest), level);
}

// Make 8: the command byte leads the data.
void _RECORD8(MtxRouter* r, const u8* d, u32 length) {
  if (length < 5 || (d[0] != kCMD_TALLY && d[0] != kCMD_CONNECTED)) return;
  const u32 dest = d[3] + 128u * (d[2] >> 4);
  const u32 source = d[4] + 128u * (d[2] & 15) + 1;
  _MTX_STATE_SET(r, u16(source), u16(dest), u16((d[1] & 15) + 1));
}

// Make 8's tally dump: the matrix/level byte, the number of tallies, the first destination (one
// byte, or two in the word form), then one source per destination from there (one or two bytes).
// `length` counts the bytes as the engine stored them: the message, its byte count, its checksum and
// DLE ETX. Tallies beyond the bytes that came are not read.
void _RECORD8_DUMP(MtxRouter* r, const u8* d, u32 length) {
  if (length < 4 || (d[0] != kCMD_DUMP_BYTE && d[0] != kCMD_DUMP_WORD)) return;
  const u32 n = length - 4;  // the command and data bytes
  const bool word = d[0] == kCMD_DUMP_WORD;
  const u32 head = word ? 5 : 4;
  if (n < head) return;
  const u16 level = u16((d[1] & 15) + 1);
  const u32 width = word ? 2 : 1;
  const u32 tallies = std::min<u32>(d[2], (n - head) / width);
  const u32 first = word ? u32(d[3]) * 256 + d[4] : d[3];
  for (u32 i = 0; i < tallies; ++i) {
    const u8* t = d + head + i * width;
    const u32 source = (word ? u32(t[0]) * 256 + t[1] : t[0]) + 1;
    const u32 dest = first + i;
    if (dest > 0xFFFF || source > 0xFFFF) break;
    _MTX_STATE_SET(r, u16(source), u16(dest), level);
  }
}

// Make 8: asks for the state of every level; the answers come as the router's own messages.
void _DUMP_REQUESTS(ProbelPriv* pv) {
  const MtxSettings& s = pv->router->settings;
  for (u16 l = 0; l < s.levelCount && l < kDLE_LEVELS; ++l) {
    const u8 ml = u8(l + 16 * s.devId);
    gEngine->command(pv->port, kTAG_DUMP, kCMD_DUMP_REQUEST, &ml, 1, 0, nullptr, 0, 0);
  }
}

bool _INTERROGATE(ProbelPriv* pv, u16 d) {
  const u8 data[2] = {u8((d / 128) * 16), u8(d % 128)};
  if (!gEngine->command(pv->port, kTAG_INTERROGATE, kCMD_INTERROGATE, data, 2, 0, nullptr, 0, 0)) return false;
  pv->router->busy |= kMTX_BUSY_STATUS;
  pv->deadline = TIMEOUT_MARK(0, kANSWER_SECONDS);
  return true;
}

// The walk goes destination by destination, level by level, and ends after the last level.
void _SCAN_STEP(ProbelPriv* pv) {
  const MtxSettings& s = pv->router->settings;
  if (s.levelCount && pv->scanLevel < s.levelCount && ++pv->scanDest >= s.levels[pv->scanLevel].destinations) {
    pv->scanDest = 0;
    ++pv->scanLevel;
  }
  if (pv->scanLevel >= s.levelCount) {
    pv->scanning = 0;
    return;
  }
  pv->scanTime = TIMEOUT_MARK(kSCAN_STEP_TICKS, 0);
}

u32 _EVENT(StdpPort*, u32 event, u32, void* owner, void*) {
  auto* pv = static_cast<ProbelPriv*>(owner);
  if (!pv || pv->dle || !pv->scanTime || !TIMEOUT_IS_EXPIRED(pv->scanTime)) return 0;
  if (event == kSTDP_EV_IDLE_ONLINE) {
    const MtxSettings& s = pv->router->settings;
    pv->scanTime = 0;
    if (pv->scanLevel >= s.levelCount) return 0;
    const i32 d = i32(pv->scanDest) + s.levels[pv->scanLevel].outputOffset;
    if (d >= 0 && d < 1024) _INTERROGATE(pv, u16(d));
  } else if (event == kSTDP_EV_IDLE_OFFLINE) {
    pv->scanTime = 0;
    pv->scanning = 1;
    pv->scanLevel = pv->scanDest = 0;
    _INTERROGATE(pv, 0);
  }
  return 0;
}

u32 _INCOMING(StdpPort*, u32, StdpCommand* cmd, void* data, u32 length, void* owner) {
  auto* pv = static_cast<ProbelPriv*>(owner);
  if (!pv || !cmd || (length && !data)) return 0;
  MtxRouter* r = pv->router;
  const auto* d = static_cast<const u8*>(data);
  if (pv->dle) {
    _RECORD8(r, d, length);
    _RECORD8_DUMP(r, d, length);
    return 0;
  }
  const u8 command = cmd->command;
  if (command != kCMD_TALLY && command != kCMD_CONNECTED && command != kCMD_TALLY_DUMP) return 0;
  _RECORD7(r, d, length);
  if (command == kCMD_CONNECTED && (r->busy & kMTX_BUSY_COMMAND)) {
    r->busy &= ~u32(kMTX_BUSY_COMMAND);
    if (!r->busy) pv->deadline = 0;
  }
  if (command == kCMD_TALLY && pv->scanning && (r->busy & kMTX_BUSY_STATUS)) {
    r->busy &= ~u32(kMTX_BUSY_STATUS);
    if (!r->busy) pv->deadline = 0;
    _SCAN_STEP(pv);
  }
  return 0;
}

// A set ends here whether it was answered, timed out or refused; only an answer is the router's
// word on the crosspoint, read as the message it is.
u32 _COMPLETION(StdpPort*, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref) {
  auto* pv = reinterpret_cast<ProbelPriv*>(ref);
  if (!pv || !cmd || cmd->tag != kTAG_SET) return 0;
  MtxRouter* r = pv->router;
  r->busy &= ~u32(kMTX_BUSY_COMMAND);
  if (!r->busy) pv->deadline = 0;
  if (code != kSTDP_REPLY || !data) return 0;
  if (pv->dle)
    _RECORD8(r, static_cast<const u8*>(data), length);
  else
    _RECORD7(r, static_cast<const u8*>(data), length);
  return 0;
}

u8 _SET(MtxRouter* r, MtxSettings* s, ProbelPriv* pv, u16 source, u16 destination, u16 level) {
  if (!pv->port) return 0;
  if (source == 0 || destination == 0) return kMTX_DRV_NEVER;
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  const i32 dest = i32(destination) - 1 + l.outputOffset;
  const i32 src = i32(source) - 1 + l.inputOffset;
  // Numbers the messages cannot carry would switch another crosspoint.
  if (dest < 0 || src < 0 || dest >= 1024 || src >= (pv->dle ? 2048 : 128)) return kMTX_DRV_NEVER;
  u8 data[4];
  u8 n = 0;
  if (pv->dle) {
    data[n++] = u8(((level ? level - 1 : 0) % 16) + 16 * r->settings.devId);
    data[n++] = u8(((dest / 128) * 16 + ((src / 128) % 16)) % 128);
  } else {
    data[n++] = u8((dest / 128) * 16);
  }
  data[n++] = u8(dest % 128);
  data[n++] = u8(src % 128);
  if (!gEngine->command(pv->port, kTAG_SET, kCMD_CONNECT, data, n, 0, _COMPLETION, reinterpret_cast<STDP_REF>(pv), 0))
    return 0;
  r->busy |= kMTX_BUSY_COMMAND;
  if (!pv->dle) pv->deadline = TIMEOUT_MARK(0, kANSWER_SECONDS);
  return 1;
}

u8 _OPENED(MtxRouter* r, ProbelPriv* pv) {
  if (pv->port) return 1;
  pv->router = r;
  pv->dle = r->settings.make == kMTX_MAKE_PROBEL_DLE;
  StdpParams params{};
  params.protocol = pv->dle ? kSTDP_PROBEL_DLE : kSTDP_PROBEL;
  params.controller = pv->dle ? 1 : 0;
  params.tickValue = pv->dle ? 120 : 60;
  pv->port = gEngine->portNew(&params, r->pipe, _EVENT, pv, _INCOMING);
  if (!pv->port) return 0;
  if (pv->dle) {
    _DUMP_REQUESTS(pv);
  } else {
    pv->scanning = 1;
    pv->scanLevel = pv->scanDest = 0;
    pv->scanTime = TIMEOUT_MARK(0, kSCAN_START_SECONDS);
  }
  return 1;
}

void _IDLE(MtxRouter* r, ProbelPriv* pv) {
  if (!pv->port) return;
  gEngine->portIdle(pv->port);
  if (!_MTX_DUE(&pv->deadline)) return;
  // The router never answered: the walk goes on with the same destination.
  if ((r->busy & kMTX_BUSY_STATUS) && pv->scanning) pv->scanTime = TIMEOUT_MARK(kSCAN_STEP_TICKS, 0);
  r->busy = 0;
}

}  // namespace

void MTX_PROBEL_SET_ENGINE(const MtxProbelEngine* engine) { gEngine = engine ? engine : &kREAL; }

MTX_DRIVER_PROC(_MTX_DRVR_PROBEL) {
  (void)p, (void)q;
  auto* pv = static_cast<ProbelPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN:
      if (settings->make == kMTX_MAKE_PROBEL)
        for (u16 l = 0; l < settings->levelCount && l < kMTX_MAX_LEVELS; ++l)
          if (settings->levels[l].outputOffset == 0) settings->levels[l].outputOffset = i16(128 * l);
      router->capability = 0;
      router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_QUEUE;
      router->privateSize = sizeof(ProbelPriv);
      _MTX_DRVR_SET_LINE(settings, 0, 0, 1, 1, 2000);
      return 1;
    case kMTX_DRV_OPENED: return _OPENED(router, pv);
    case kMTX_DRV_SET: return _SET(router, settings, pv, a, b, c);
    case kMTX_DRV_IDLE: _IDLE(router, pv); return 0;
    case kMTX_DRV_REOPENED:
      // Back after a break: what changed meanwhile comes with a fresh dump.
      if (pv && pv->port && pv->dle && CLS_PIPE_IS_OPEN(router->pipe)) _DUMP_REQUESTS(pv);
      return 0;
    case kMTX_DRV_DISPOSE:
      if (pv && pv->port) gEngine->portKill(&pv->port);
      return 1;
    case kMTX_DRV_WAITING:
    case kMTX_DRV_BYTES: return 1;
    default: return 0;
  }
}
