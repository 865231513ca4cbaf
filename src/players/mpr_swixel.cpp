// Byte order of the player records: the wire records travel big-endian and the setup files of the
// big-endian build hold theirs that way. Each routine swaps the numeric fields in place and is its
// own inverse; time codes and texts are bytes and stay as they are.
#include <cstring>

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
