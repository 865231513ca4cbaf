// The Omneon back end: settings, the list of open players and their queued clip events; every
// request is refused.
#include "peripherals/omneon.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/str.h"

namespace {

OMNEON_PLR* gPlayers = nullptr;  // the open players, newest first

bool _OPEN(const OMNEON_PLR* player) {
  for (const OMNEON_PLR* p = gPlayers; p; p = p->next)
    if (p == player) return true;
  return false;
}

}  // namespace

void OMNEON_INIT_PREFS(OmneonSettings* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  QV_PSTR_FROM_C(prefs->director, "Director");
  QV_PSTR_FROM_C(prefs->player, "Player");
}

// The three questions work on a copy: a question cancelled ends the edit with the settings as
// they were. An answer longer than its field keeps its first 63 characters.
u8 OMNEON_EDIT_PREFS(OmneonSettings* prefs) {
  const QVUISERVICES* ui = QV_UI();
  if (!prefs || !ui->askText) return 0;
  OmneonSettings edited = *prefs;
  const struct {
    u8* field;
    const char* prompt;
  } questions[] = {{edited.director, "Director Name/IP?:"},
                   {edited.player, "Player Name?:"},
                   {edited.path, "Player Path?:"}};
  for (const auto& q : questions) {
    Str255 text, prompt;
    text[0] = q.field[0] < 63 ? q.field[0] : 63;
    std::memcpy(text + 1, q.field + 1, text[0]);
    QV_PSTR_FROM_C(prompt, q.prompt);
    if (ui->askText(text, prompt) != 1) return 0;
    std::memset(q.field, 0, sizeof(Str63));
    const u8 length = text[0] < 63 ? text[0] : 63;
    q.field[0] = length;
    std::memcpy(q.field + 1, text + 1, length);
  }
  *prefs = edited;
  return 1;
}

OMNEON_PLR* OMNEON_PLR_OPEN(const OmneonSettings* prefs, OMNEON_CALLBACK callback, void* refcon) {
  if (!prefs || !prefs->director[0] || !prefs->player[0]) return nullptr;
  auto* p = static_cast<OMNEON_PLR*>(MEM_LLD_CREATE_BEFORE(&gPlayers, sizeof(OMNEON_PLR), kMEM_CLEAR));
  if (!p) return nullptr;
  p->callback = callback;
  p->refcon = refcon;
  p->settings = *prefs;
  return p;
}

u8 OMNEON_PLR_CLOSE(OMNEON_PLR* player) {
  if (!player || !_OPEN(player)) return 0;
  MEM_LLD_DISPOSE(&player->events);
  MEM_LLD_DELETE(player, &gPlayers);
  return 1;
}

u8 OMNEON_PLR_CONTROL(OMNEON_PLR* player, u32, f32, const void*, const void*, const void*, u32, std::uintptr_t) {
  if (!player) return 0;
  auto* e = static_cast<OMNEON_EVENT*>(MEM_LLD_CREATE_END(&player->events, sizeof(OMNEON_EVENT), kMEM_CLEAR));
  if (!e) return 0;
  QV_PSTR_FROM_C(e->name, "Testclip");
  QVT now;
  QVT_GET(&now);
  std::memcpy(&e->time, &now, sizeof e->time);
  return 0;
}

u8 OMNEON_PLR_IDLE(OMNEON_PLR* player) {
  OMNEON_EVENT* e = player ? player->events : nullptr;
  if (!e) return 0;
  MEM_LLD_UNLINK(e, &player->events);
  if (player->callback)
    player->callback(player, e->removed ? kOMNEON_MSG_REMOVED : kOMNEON_MSG_ADDED, 0, 0, e->name, &e->time, 0,
                     player->refcon);
  MEM_DISPOSE_PTR(&e);
  return 1;
}
