// Arbitrary operations on the player system's own windows: the status window's tree (selection,
// Add on a root, Delete, open, drops of any item on any other, keys, clicks and drags at any
// point of the window) and the setup dialog 4203 run on a player, an emulator or a new record,
// whose modal turns take clicks, typed texts, keys and pop-up choices from the input; the
// questions and alerts they raise are answered from it too. Every setup must keep a name of at
// most 63 characters, the tree must show only players and emulators that exist, and once the
// player system stops no window of its layouts is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controls/n_controls.h"
#include "controls/n_tv.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "players/mpr.h"
#include "players/mpr_moni.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr std::size_t kMAX_OPS = 40;
constexpr u32 kMAX_TURNS = 12;

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  u8 Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};
Reader* gReader = nullptr;

OS_POINT _GLOBAL(QVWIND* w, i16 h, i16 v) {
  QVPOINT local{v, h}, global{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
  return OS_POINT{global.v, global.h};
}

// A click, or a drag over a few points, at points of the window taken from the input.
void _MOUSE(QVWIND* w, Reader& r) {
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(w->view, &width, &height);
  const i16 h = i16(r.Byte() % (width + 8)), v = i16(r.Byte() % (height + 8));
  const u8 steps = r.Byte() % 4;
  std::vector<OS_MOUSE_SAMPLE> samples;
  for (u8 i = 0; i < steps; ++i) samples.push_back({_GLOBAL(w, i16(r.Byte() % (width + 8)), i16(r.Byte() % (height + 8))), true, 2});
  samples.push_back({_GLOBAL(w, h, v), false, 1});
  OS_INPUT_SCRIPT_CLEAR();
  OS_INPUT_SCRIPT(samples.data(), samples.size());
  OS_INPUT_MOUSE_DOWN(_GLOBAL(w, h, v), (r.Byte() & 1) ? kOSMOD_SHIFT : 0);
}

void _KEY(Reader& r) {
  static const u8 kKEYS[] = {'a', 'Z', '5', ':', 8, 9, 13, 27, 28, 29, 30, 31, 127, 'f', 'r'};
  const u8 k = kKEYS[r.Byte() % sizeof kKEYS];
  OS_INPUT_KEY(k, 0, (r.Byte() & 1) ? kOSMOD_COMMAND : 0);
}

void _TYPE(QVWIND* w, u16 element, Reader& r) {
  Str255 text;
  const u8 n = r.Byte() % 80;  // names past 63 characters too
  text[0] = n;
  static const char kCHARS[] = "0123456789:.Ab -";
  for (u8 i = 1; i <= n; ++i) text[i] = u8(kCHARS[r.Byte() % (sizeof kCHARS - 1)]);
  QV_ELEMENT_SETVAL_BY_TYPE(w, element, kQVVAL_PSTR, text);
}

// The setup dialog's turns: clicks on its elements (OK and Cancel among them), typed texts, pop-up
// choices, keys; the last turn ends it.
u8 _SETUP_TURN(QVWIND* w, u32 turn, void*) {
  Reader* r = gReader;
  if (!r || !r->n || turn >= kMAX_TURNS) return 1;
  const u8 op = r->Byte(), a = r->Byte();
  const u16 element = u16(1 + a % 24);
  switch (op % 5) {
    case 0: QV_WIND_HIT_ELEMENT(w, i16(element)); break;
    case 1: _TYPE(w, element, *r); break;
    case 2: QV_ELEMENT_SETVAL(w, 5, i32(r->Byte() % 40)); break;
    case 3: _MOUSE(w, *r); break;
    default: _KEY(*r); break;
  }
  return 0;
}

// Questions (delete?, unload?) and alerts: yes or no from the input.
u8 _ALERT_TURN(QVWIND* w, u32, void*) {
  const bool yes = gReader && (gReader->Byte() & 1);
  QV_WIND_HIT_ELEMENT(w, yes ? 1 : 3);
  if (QV_WIND_EXISTS(w) && (w->flags & kQVWIND_MODAL)) QV_DLG_DONE(w, yes ? 1 : 0);
  return 1;
}

void _ITEMS(NTVITEM* first, std::vector<NTVITEM*>* out) {
  for (NTVITEM* i = first; i; i = i->next) {
    out->push_back(i);
    _ITEMS(i->children, out);
  }
}
std::vector<NTVITEM*> _ALL() {
  std::vector<NTVITEM*> out;
  if (auto* t = static_cast<NTREEVIEW*>(_MPR_MONITOR_TREE())) _ITEMS(t->root, &out);
  return out;
}

void _CHECK_SETUPS() {
  for (MPR_DEV* p = gMPRSYS->players; p; p = p->next)
    if (p->setup.name[0] > 63 || p->desc.name[0] > 63) std::abort();
  for (MPR_DEV* p = gMPRSYS->emulators; p; p = p->next)
    if (p->setup.name[0] > 63 || p->desc.name[0] > 63) std::abort();
}

// Every row of the tree asks for its text and icon: the rows must stand for what still exists.
void _DRAW_ROWS() {
  auto* t = static_cast<NTREEVIEW*>(_MPR_MONITOR_TREE());
  if (!t) return;
  for (NTVITEM* i : _ALL()) {
    QVTREEROW row{};
    _MPR_MONITOR_TV(t, kQV_TREE_MSG_ROW, i, &row, nullptr);
    u16 icon = 0;
    _MPR_MONITOR_TV(t, kQV_TREE_MSG_ICON, i, &icon, nullptr);
    if (row.cells[0] && row.cells[0][0] > 255) std::abort();
  }
}

// The players every input starts with: a simulation deck and disk, a disk-server emulator (what
// an input deleted, added or renamed is put back and saved).
void _STANDARD_PLAYERS() {
  while (gMPRSYS->players) _MPR_DEV_DISPOSE_ONE(gMPRSYS->players, 0);
  while (gMPRSYS->emulators) _MPR_DEV_DISPOSE_ONE(gMPRSYS->emulators, 0);
  const std::pair<u16, u8> made[] = {{kMPR_DUMMY, 0}, {kMPR_DUMMY_DISK, 0}, {kMPR_DUMMY_DISK, 1}};
  u32 id = 3001;
  for (const auto& [type, emulator] : made) {
    DEVSETUP setup{};
    setup.type = type;
    QV_PSTR_FROM_C(setup.name, emulator ? "Emulated disk" : "Player");
    setup.deviceId = id++;
    _MPR_DEV_CREATE_ONE(&setup, 1, 0, emulator);
  }
  _MPR_SAVE_SETUP();
}

void _SEEDS() {
  // open the dialog on the first player: type a name, toggle the pane box, OK
  FUZZ_SEED("dialog_ok", FuzzBytes{5, 0, 1, 2, 20, '1', '2', '3', 0, 6, 0, 0, 0});
  // select the player, delete it (yes), add on the players' root and confirm
  FUZZ_SEED("tree_delete_add", FuzzBytes{0, 1, 2, 1, 1, 1, 0, 1, 0, 0});
  // drop the emulator on the player, then click and drag in the window, then a key
  FUZZ_SEED("drop_click_key", FuzzBytes{3, 4, 1, 4, 40, 60, 2, 10, 10, 30, 30, 0, 6, 1, 1});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  SMPTE_SET_FORMAT(kSMPTE_25);
  QV_DLG_ON_MODAL(4203, _SETUP_TURN);
  QV_DLG_ON_MODAL(2004, _ALERT_TURN);
  if (!MPR_INIT_EXT(0, 0)) std::abort();
  _STANDARD_PLAYERS();
  MPR_KILL();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  gReader = &r;
  if (!MPR_INIT_EXT(0x2, 0)) std::abort();
  QVWIND* w = _MPR_MONITOR_WINDOW();
  if (!w) std::abort();
  QV_WIND_SHOW(w);
  for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) {
    const u8 op = r.Byte(), a = r.Byte();
    std::vector<NTVITEM*> items = _ALL();
    NTVITEM* item = items.empty() ? nullptr : items[a % items.size()];
    auto* tree = static_cast<NTREEVIEW*>(_MPR_MONITOR_TREE());
    switch (op % 8) {
      case 0:
        if (tree && item) _N_TV_CALL(tree, kNTV_MSG_SELECTED, item, 0, 0, 0);
        break;
      case 1:
        if (tree && item) _N_TV_CALL(tree, kNTV_MSG_BUTTON4, item, 0, 0, 0);
        break;
      case 2:
        if (tree && item) _N_TV_CALL(tree, kNTV_MSG_DELETE, item, 0, 0, 0);
        break;
      case 3: {
        NTVITEM* target = items.empty() ? nullptr : items[r.Byte() % items.size()];
        if (tree && item) _N_TV_CALL(tree, kNTV_MSG_DROPPED_ROW, item, 0, 0, std::uintptr_t(target));
        break;
      }
      case 4: _MOUSE(w, r); break;
      case 5: {
        // the setup dialog on a player, an emulator or a new record
        MPR_DEV* p = (a & 1) ? gMPRSYS->players : gMPRSYS->emulators;
        if (p && (a & 2)) {
          _MPR_EDIT_PREFS(&p->setup, p);
        } else {
          DEVSETUP fresh{};
          fresh.type = kMPR_DUMMY;
          QV_PSTR_FROM_C(fresh.name, "New Player");
          _MPR_EDIT_PREFS(&fresh, nullptr);
          if (fresh.name[0] > 63) std::abort();
        }
        break;
      }
      case 6:
        if (tree && item) _N_TV_CALL(tree, kNTV_MSG_DOUBLE, item, 0, 0, 0);
        break;
      default:
        if (a & 1) _KEY(r);
        else _MPR_IDLE(nullptr);
        break;
    }
    for (int k = 0; k < 20 && OS_EVENT_PENDING(); ++k) _Mac_EventCycle(0);
    _CHECK_SETUPS();
    _DRAW_ROWS();
  }
  gReader = nullptr;
  _STANDARD_PLAYERS();
  MPR_KILL();
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->view && (x->view->dlogId == 4200 || x->view->dlogId == 4203 || x->view->dlogId == 4214)) std::abort();
  return 0;
}
