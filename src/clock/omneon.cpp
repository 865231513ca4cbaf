// The Omneon network-API player stand-in: settings, a player record, refused requests and the
// test clips they queue.
#include "clock/omneon.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "framework/str.h"

// Each control call puts a test entry stamped with the current time at the end of the player's
// list, and each idle call takes one off, reports it and frees it. The list owns an entry until
// then, or until close disposes of the list.
struct OMNEON_ENTRY {
  OMNEON_ENTRY* next;
  OMNEON_ENTRY* prev;
  Str63 name;
  SMPTERec time;
};

void OMNEON_INIT_PREFS(OmneonSettings* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  QV_PSTR_FROM_C(prefs->director, "Director");
  QV_PSTR_FROM_C(prefs->player, "Player");
}

bool OMNEON_EDIT_PREFS(OmneonSettings*) { return false; }

OMNEON_PLR* OMNEON_PLR_OPEN(const OmneonSettings* prefs, OMNEON_CALLBACK callback, void* refcon) {
  if (!prefs || !prefs->director[0] || !prefs->player[0]) return nullptr;
  auto* p = static_cast<OMNEON_PLR*>(MEM_NEW_PTR(sizeof(OMNEON_PLR), kMEM_CLEAR));
  if (!p) return nullptr;
  p->settings = *prefs;
  p->callback = callback;
  p->refcon = refcon;
  return p;
}

void OMNEON_PLR_CLOSE(OMNEON_PLR** player) {
  if (!player || !*player) return;
  // The list goes first, because its head lies in the record freed next; entries still waiting are
  // dropped without a callback.
  MEM_LLD_DISPOSE(&(*player)->queued);
  MEM_DISPOSE_PTR(player);
}

u8 OMNEON_PLR_CONTROL(OMNEON_PLR* player, u32, f32, const void*, const void*, const void*, u32, std::uintptr_t) {
  if (!player) return 0;
  auto* e = static_cast<OMNEON_ENTRY*>(MEM_LLD_CREATE_END(&player->queued, sizeof(OMNEON_ENTRY), kMEM_CLEAR));
  if (e) {
    QV_PSTR_FROM_C(e->name, "Testclip");
    QVT now;
    QVT_GET(&now);
    e->time = SMPTERec{now.hour, now.minute, now.second, now.frame};
  }
  return 0;
}

bool OMNEON_PLR_IDLE(OMNEON_PLR* player) {
  OMNEON_ENTRY* e = player ? player->queued : nullptr;
  if (!e) return false;
  // The entry leaves the list before the callback, so a nested idle cannot report it twice. It is
  // freed only afterwards, because the callback receives pointers into it.
  MEM_LLD_UNLINK(e, &player->queued);
  if (player->callback) player->callback(player, 8, 0, 0, e->name, &e->time, 0, player->refcon);
  MEM_DISPOSE_PTR(&e);
  return true;
}
