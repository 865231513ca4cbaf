// Byte order of the player records: the wire records travel big-endian and the setup files of the
// big-endian build hold theirs that way. Each routine swaps the numeric fields in place and is its
// own inverse; time codes and texts are bytes and stay as they are.
#include <cstring>

#include "framework/mem.h"
#include "framework/tools.h"
#include "net/cls_adr.h"
#include "players/mpr.h"

namespace {

inline void _L(u32& v) { v = M2I_L(v); }
inline void _S(u16& v) { v = u16(M2I_S(v)); }
inline void _F(f32& v) { M2I_F(&v); }

// A u16 or a CLS_ADR inside a driver area, which is bytes and may sit at any offset.
void _AREA_S(u8* area, u32 offset) {
  u16 v;
  std::memcpy(&v, area + offset, sizeof v);
  _S(v);
  std::memcpy(area + offset, &v, sizeof v);
}
void _AREA_L(u8* area, u32 offset) {
  u32 v;
  std::memcpy(&v, area + offset, sizeof v);
  _L(v);
  std::memcpy(area + offset, &v, sizeof v);
}
void _AREA_ADR(u8* area) {
  CLS_ADR adr;
  std::memcpy(&adr, area, sizeof adr);
  CLS_ADR_SWIXEL(&adr);
  std::memcpy(area, &adr, sizeof adr);
}

}  // namespace

void _MPR_SWIXEL_DEVSETUP(DEVSETUP* s, u8 emulator) {
  // The type decides what the driver area holds; read it in host order whichever way we go.
  u16 type = s->type;
  if (type > 100) type = u16(M2I_S(type));
  _S(s->type);
  _L(s->deviceId);
  _L(s->flags);
  if (type == kMPR_TAPE) {
    _AREA_ADR(s->driver);
    // A deck emulator keeps its u16 right after the address and a flag byte at 458; a deck
    // player's word lies at 458.
    _AREA_S(s->driver, emulator ? 456 : 458);
  } else if (type == kMPR_REMOTE) {
    _AREA_ADR(s->driver);
    _AREA_L(s->driver, 456);
  }
}

void _MPR_SWIXEL_CLIPSELECTION(CLIPSELECTION* s) {
  _L(s->flags);
  _S(s->track);
}

void _MPR_SWIXEL_CLIPSPEC(CLIPSPEC* s) {
  _L(s->flags);
  _L(s->driverWord);
  _L(s->clipId);
  _MPR_SWIXEL_CLIPSELECTION(&s->sel);
}

void _MPR_SWIXEL_CLIPSTATUS(CLIPSTATUS* c) { _L(c->clipRef); }

void _MPR_SWIXEL_DEVDESC(DEVDESC* d) {
  _S(d->type);
  _L(d->deviceId);
  _L(d->caps1);
  _L(d->caps2);
  _L(d->caps3);
  _S(d->maxPlayClips);
  _S(d->maxRecordClips);
  for (u32& t : d->playTypes) _L(t);
  for (u32& t : d->recordTypes) _L(t);
}

void _MPR_SWIXEL_DEVSTATUS(DEVSTATUS* s) {
  _L(s->deviceId);
  _L(s->state);
  _F(s->speed);
  _L(s->devStatus);
  _S(s->driverShort);
  _L(s->driverLong1);
  _L(s->driverLong2);
  _S(s->playClips);
  _S(s->recordClips);
  for (CLIPSTATUS& c : s->play) _MPR_SWIXEL_CLIPSTATUS(&c);
  _MPR_SWIXEL_CLIPSTATUS(&s->record);
}

void _MPR_SWIXEL_PROP(PROP* p) {
  _L(p->kind);
  _L(p->code);
  _F(p->minimum);
  _F(p->maximum);
  _F(p->value);
}

void _MPR_SWIXEL_TIMED(TIMED* t) {
  _L(t->flags);
  _L(t->clock.day);
  _S(t->spare);
}

// ---- the player protocol ----

void _MPR_SWIXEL_LISTENTRY(MPR_LISTENTRY* e) {
  _L(e->deviceId);
  _L(e->flags);
  u16 t = u16(e->type);
  _S(t);
  e->type = i16(t);
}

namespace {

// The fixed payload size of a command, 0 when it has none of its own.
u32 _FIXED_SIZE(u16 cmd) {
  switch (cmd) {
    case kMPR_OPEN_PLAY: case kMPR_UPDATE_CLIP: case kMPR_OPEN_RECORD: case kMPR_DELETE_CLIP: return sizeof(CLIPSPEC);
    case kMPR_REW: case kMPR_GOTO: case kMPR_SET_TIMES: return sizeof(CLIPSELECTION);
    case kMPR_REVIEW: case kMPR_TIMED_PLAY_CMD: case kMPR_TIMED_STILL_CMD: return sizeof(TIMED);
    case kMPR_PLAY: case kMPR_SHUTTLE: return 4;
    case kMPR_STEP: case kMPR_CLIPLIST: return 2;
    case kMPR_SLAVE: return 8;
    default: return 0;
  }
}

template <typename T>
void _EACH(u8* payload, u32 size, void (*fn)(T*)) {
  for (u32 at = 0; at + sizeof(T) <= size; at += u32(sizeof(T))) {
    T r;
    std::memcpy(&r, payload + at, sizeof r);
    fn(&r);
    std::memcpy(payload + at, &r, sizeof r);
  }
}

void _U32(u32* v) { *v = M2I_L(*v); }
void _F32(f32* v) { M2I_F(v); }
void _I16(u16* v) { *v = u16(M2I_S(*v)); }

}  // namespace

u32 _MPR_DEV_ACTIONCONTEXTSIZE(u16 cmd, const void* data) {
  if (!data || cmd >= 34) return 0;
  // Rewind's position part stays here: it travels without one.
  if (cmd == kMPR_REW) return 0;
  if (const u32 n = _FIXED_SIZE(cmd)) return n;
  switch (cmd) {
    case kMPR_STRING: return 1u + static_cast<const u8*>(data)[0];
    case kMPR_SET_PROPS: case kMPR_EMU_CLIPLIST: case kMPR_EMU_REMOVED: case kMPR_EMU_ADDED:
      return MEM_GET_SIZE_PTR(data);
    default: return 0;
  }
}

i32 _MPR_RMT_CHECK_PAYLOAD(u16 cmd, const u8* payload, u32 size, u8 request) {
  if (!size) return 0;
  if (!payload) return kMPR_ERR_REFUSED;
  if (!request) {
    if (cmd == kMPR_CLIPLIST) return size % sizeof(CLIPSPEC) ? kMPR_ERR_REFUSED : 0;
    if (cmd == kMPR_CLOSE_RECORD) return size < sizeof(CLIPSPEC) ? kMPR_ERR_REFUSED : 0;
    if (cmd == kMPR_GET_PROPS) return size % sizeof(PROP) ? kMPR_ERR_REFUSED : 0;
    return 0;
  }
  if (const u32 n = _FIXED_SIZE(cmd)) return size < n ? kMPR_ERR_REFUSED : 0;
  switch (cmd) {
    case kMPR_STRING: return size < 1u + payload[0] ? kMPR_ERR_REFUSED : 0;
    case kMPR_SET_PROPS: return size % sizeof(PROP) ? kMPR_ERR_REFUSED : 0;
    case kMPR_EMU_CLIPLIST: case kMPR_EMU_REMOVED: case kMPR_EMU_ADDED:
      return size % sizeof(CLIPSPEC) ? kMPR_ERR_REFUSED : 0;
    default: return 0;
  }
}

void _MPR_SWIXEL_RMTACTION_CNTXT(u16 cmd, u8* payload, u32 size, u8 request) {
  if (!payload || !size || cmd >= 36) return;
  if (!request) {
    if (cmd == kMPR_CLIPLIST || cmd == kMPR_CLOSE_RECORD) _EACH<CLIPSPEC>(payload, size, _MPR_SWIXEL_CLIPSPEC);
    if (cmd == kMPR_GET_PROPS) _EACH<PROP>(payload, size, _MPR_SWIXEL_PROP);
    return;
  }
  switch (cmd) {
    case kMPR_OPEN_PLAY: case kMPR_UPDATE_CLIP: case kMPR_OPEN_RECORD: case kMPR_DELETE_CLIP:
    case kMPR_EMU_CLIPLIST: case kMPR_EMU_REMOVED: case kMPR_EMU_ADDED:
      _EACH<CLIPSPEC>(payload, size, _MPR_SWIXEL_CLIPSPEC);
      break;
    case kMPR_PLAY: case kMPR_SHUTTLE: _EACH<f32>(payload, 4 <= size ? 4 : 0, _F32); break;
    case kMPR_STEP: case kMPR_CLIPLIST: _EACH<u16>(payload, 2 <= size ? 2 : 0, _I16); break;
    case kMPR_REW: case kMPR_GOTO: case kMPR_SET_TIMES:
      _EACH<CLIPSELECTION>(payload, size < sizeof(CLIPSELECTION) ? 0 : sizeof(CLIPSELECTION), _MPR_SWIXEL_CLIPSELECTION);
      break;
    case kMPR_REVIEW: case kMPR_TIMED_PLAY_CMD: case kMPR_TIMED_STILL_CMD:
      _EACH<TIMED>(payload, size < sizeof(TIMED) ? 0 : sizeof(TIMED), _MPR_SWIXEL_TIMED);
      break;
    case kMPR_SLAVE: _EACH<u32>(payload, size < 8 ? 0 : 8, _U32); break;
    case kMPR_SET_PROPS: _EACH<PROP>(payload, size, _MPR_SWIXEL_PROP); break;
    default: break;
  }
}

void _MPR_SWIXEL_RMTACTION(RMTACTION* a, u8* payload, u8 request, u8 toWire) {
  // The payload goes with the command and size in host order: before the header when going out,
  // after it when coming in.
  if (toWire) _MPR_SWIXEL_RMTACTION_CNTXT(a->cmd, payload, a->size, request);
  _L(a->deviceId);
  _S(a->cmd);
  _L(a->clipRef);
  _L(a->whenDevice);
  _L(a->whenDay);
  u32 e = u32(a->error);
  _L(e);
  a->error = i32(e);
  _L(a->size);
  if (!toWire) _MPR_SWIXEL_RMTACTION_CNTXT(a->cmd, payload, a->size, request);
}
