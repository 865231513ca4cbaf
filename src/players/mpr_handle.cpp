// The player system's object handles. Records that cross the wire or sit in files have 32-bit
// fields for objects (a property's window or result area, a clip's data buffer); those fields hold
// ids of this table, never addresses. An id names one object of one kind: asked for with the
// wrong kind, or after it was freed, it resolves to nothing.
#include <vector>

#include "players/mpr_internal.h"

namespace {

struct Slot {
  void* object = nullptr;
  u16 kind = 0;
  u16 generation = 1;
};

std::vector<Slot> gSLOTS;  // slot i answers to ids whose low 16 bits are i + 1

constexpr u32 _ID(u32 index, u16 generation) { return (u32(generation) << 16) | (index + 1); }

Slot* _SLOT(u32 id) {
  const u32 index = (id & 0xFFFF);
  if (!index || index > gSLOTS.size()) return nullptr;
  Slot& s = gSLOTS[index - 1];
  return s.object && s.generation == u16(id >> 16) ? &s : nullptr;
}

}  // namespace

u32 MPR_HANDLE_NEW(u16 kind, void* object) {
  if (!object || !kind) return 0;
  u32 i = 0;
  while (i < gSLOTS.size() && gSLOTS[i].object) ++i;
  if (i == gSLOTS.size()) {
    if (i >= 0xFFFF) return 0;
    gSLOTS.emplace_back();
  }
  gSLOTS[i].object = object;
  gSLOTS[i].kind = kind;
  return _ID(i, gSLOTS[i].generation);
}

void* MPR_HANDLE_GET(u32 id, u16 kind) {
  Slot* s = _SLOT(id);
  return s && s->kind == kind ? s->object : nullptr;
}

void MPR_HANDLE_FREE(u32 id) {
  if (Slot* s = _SLOT(id)) {
    s->object = nullptr;
    s->kind = 0;
    if (++s->generation == 0) s->generation = 1;
  }
}

void _MPR_HANDLE_RESET() {
  for (Slot& s : gSLOTS) {
    if (s.object && ++s.generation == 0) s.generation = 1;
    s.object = nullptr;
    s.kind = 0;
  }
}
