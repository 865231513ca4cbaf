// The operator's windows of the player system: the "Media Player Status" window (a tree of the
// players, the emulators, their open clips and network subscribers over the controller pane of the
// selected player), the setup dialog of a player or emulator, and the "MPR Monitors" window whose
// eight slots show the pictures of the movie, stream and prompter players. Everything goes through
// the window services (QV_UI): without a window layer none of these windows exists. Main thread
// only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "players/mpr.h"
#include "players/mpr_internal.h"
#include "players/mpr_moni.h"
#include "players/mpr_pane.h"

namespace {

// The setup dialog's layout and the menu of its type pop-up share the number 4203. They stay two
// names because they go to different services, dlgDo and popupSetItems.
constexpr u16 kSTATUS_LAYOUT = 4200, kSETUP_DIALOG = 4203, kTYPE_MENU = 4203, kMONITORS_LAYOUT = 4214;
// Icons 4200 to 4220 are loaded, 4220 being the highest that _TYPE_ICON returns. An icon number
// beyond that range needs a larger kICON_COUNT, or the tree's icon answer falls back to 0.
constexpr u16 kFIRST_ICON = 4200, kICON_COUNT = 21;
constexpr u32 kSTATUS_CLASS = FOURCC("MPRM");
constexpr u32 kMONITORS_CLASS = FOURCC("MOWI");
constexpr u16 kEL_TREE = 1, kEL_PANE = 2;
constexpr i16 kWM_HIT = 14, kWM_INIT = 18, kWM_RESIZED = 12, kWM_DRAW = 10, kWM_WILL_CLOSE = 20, kWM_IDLE = 22,
              kWM_COMMAND_KEY = 71;
constexpr i16 kMIN_WIDTH = 211, kMIN_HEIGHT = 290;
constexpr i16 kPANE_HEIGHT = 150;

// Tree messages (the tree view's owner messages as the window services hand them on).
enum : u16 {
  kTV_SELECTED = 6, kTV_ADD = 7, kTV_DELETE = 8, kTV_DROPPED_ROW = 11, kTV_FLAGS = 20, kTV_DOUBLE = 22,
};
constexpr u32 kTV_DROP_KEEP = 2;

// These kinds go to the tree as item kinds and are also kept in Entry::kind, so both sides compare
// the same values. The two roots, kK_PLRS and kK_EMUS, have a kind in the tree but no Entry.
constexpr u32 kK_PLRS = FOURCC("plrs"), kK_EMUS = FOURCC("emus"), kK_MAIN = FOURCC("main"), kK_EMU = FOURCC("ume1"),
              kK_INFO = FOURCC("info"), kK_CLIP = FOURCC("clip"), kK_CLIR = FOURCC("clir"), kK_USER = FOURCC("user");

const QVUISERVICES* _UI() { return QV_UI(); }

void _P(StringPtr out, const char* text) { QV_PSTR_FROM_C(out, text, 255); }

// Cuts what doesn't fit, since a Pascal string's length byte ends at 255: with 250 bytes in s and
// 10 to add, 5 are copied and the length becomes 255. s must already hold a valid length byte, so
// callers empty it first.
void _APPEND(StringPtr s, const u8* data, std::size_t n) {
  n = std::min<std::size_t>(n, 255u - s[0]);
  std::memcpy(s + 1 + s[0], data, n);
  s[0] = u8(s[0] + n);
}
void _APPEND(StringPtr s, const char* text) { _APPEND(s, reinterpret_cast<const u8*>(text), std::strlen(text)); }
void _APPEND(StringPtr s, ConstStringPtr p) { _APPEND(s, p + 1, p[0]); }

// ---- the tree's items ----

// One item of the tree: what it shows, keyed by its player (or emulator) and, for clips and
// subscribers, the clip ref or the subscriber record (compared, never followed).
struct Entry {
  u32 serial;          // the item's user value
  u32 kind;
  u32 deviceId;
  // 0 for player, emulator and info rows, the clipRef for clips, and the record's address for
  // subscribers. Together with kind and deviceId it is what _ENTRY searches by.
  std::uintptr_t key;
  void* item;
};

// State of the one status window, reached through gSTATUS. _STATUS_INIT makes it and _STATUS_GONE
// deletes it. The entries hold device ids, not MPR_DEV pointers, so a row whose player went
// resolves to null instead of pointing at a dead record.
struct StatusWindow {
  QVWIND* window = nullptr;
  void* tree = nullptr;
  void* playersRoot = nullptr;
  void* emulatorsRoot = nullptr;
  MPR_PANE* pane = nullptr;
  u16 icons[kICON_COUNT] = {};
  u16 iconCount = 0;
  std::vector<Entry> entries;
  // Starts at 1 because both roots are added with the user value 0.
  u32 nextSerial = 1;
  // The player now in the controller pane, 0 for none. It spares a new attach when another row of
  // the same player is selected, and _SYNC resets it when that player's row goes, so a later
  // selection attaches again.
  u32 paneDevice = 0;
  std::string shown;   // the texts as last drawn
  // -1 matches no real size, so the first layout of a window is always carried out.
  i16 laidOutWidth = -1, laidOutHeight = -1;
};
StatusWindow* gSTATUS = nullptr;

// A player's own pane, separate from the controller pane in the status window. The list is made on
// first need, holds at most one pane per device id, and is released in _MPR_MONITOR_KILL.
struct SlotPane {
  u32 deviceId;
  MPR_PANE* pane;
};
std::vector<SlotPane>* gPLAYER_PANES = nullptr;

// Looks the record up anew on each call, and id 0 gives null without a search. Rows without an
// Entry, such as the roots, pass 0 and so end up with no player.
MPR_DEV* _PLAYER(u32 id) { return id ? _MPR_DEV_FIND(nullptr, id, 0) : nullptr; }
MPR_DEV* _EMULATOR(u32 id) { return id ? _MPR_DEV_FIND_EMU(nullptr, id, 0) : nullptr; }
MPR_DEV* _ANY(u32 id) {
  MPR_DEV* p = _PLAYER(id);
  return p ? p : _EMULATOR(id);
}

// A null player gives an empty search and a null result, so the callers can pass the answer of
// _PLAYER straight in.
MPR_OPENCLIP* _CLIP_OF(MPR_DEV* p, u32 clipRef) {
  for (MPR_OPENCLIP* c = p ? p->openClips : nullptr; c; c = c->next)
    if (c->clipRef == clipRef) return c;
  return nullptr;
}

MPR_SUBSCRIBER* _SUBSCRIBER_OF(MPR_DEV* p, std::uintptr_t key) {
  for (auto* s = p ? static_cast<MPR_SUBSCRIBER*>(p->subscribers) : nullptr; s; s = s->next)
    if (std::uintptr_t(s) == key) return s;
  return nullptr;
}

// The result points into sw->entries. Adding or erasing an entry can invalidate it, so take what
// you need from it before calling _ADD or _SYNC.
Entry* _ENTRY(StatusWindow* sw, u32 kind, u32 deviceId, std::uintptr_t key) {
  for (Entry& e : sw->entries)
    if (e.kind == kind && e.deviceId == deviceId && e.key == key) return &e;
  return nullptr;
}

Entry* _ENTRY_OF_ITEM(StatusWindow* sw, void* item) {
  if (!item) return nullptr;
  for (Entry& e : sw->entries)
    if (e.item == item) return &e;
  return nullptr;
}

// Tells whether the thing behind a row still exists. A clip whose record state changed fails under
// its old kind: a kK_CLIP row is dropped once c->record is set, and _SYNC then adds the clip again
// as kK_CLIR.
bool _WANTED(const Entry& e) {
  switch (e.kind) {
    case kK_MAIN: return _PLAYER(e.deviceId) != nullptr;
    case kK_EMU: return _EMULATOR(e.deviceId) != nullptr;
    case kK_INFO: return _ANY(e.deviceId) != nullptr;
    case kK_CLIP:
    case kK_CLIR: {
      MPR_OPENCLIP* c = _CLIP_OF(_PLAYER(e.deviceId), u32(e.key));
      return c && (c->record ? kK_CLIR : kK_CLIP) == e.kind;
    }
    case kK_USER: return _SUBSCRIBER_OF(_PLAYER(e.deviceId), e.key) != nullptr;
    default: return false;
  }
}

// An Entry is stored only when the tree returned an item, so each entry has a live item to delete
// later. On failure nothing is recorded and the next _SYNC tries again. A null parent, as when a
// root could not be made, adds nothing.
void* _ADD(StatusWindow* sw, void* parent, u32 kind, u32 deviceId, std::uintptr_t key) {
  const QVUISERVICES* ui = _UI();
  if (!ui->treeAddItem || !parent) return nullptr;
  const u32 serial = sw->nextSerial++;
  void* item = ui->treeAddItem(sw->tree, parent, serial, 0, kind);
  if (item) sw->entries.push_back({serial, kind, deviceId, key, item});
  return item;
}

void _OPEN(StatusWindow* sw, void* item) {
  u8 open = 1;
  if (item && _UI()->treeSetItemProperty) _UI()->treeSetItemProperty(sw->tree, item, 1, &open, 0);
}

// The icon of a player of a type (a remote player takes the icon of its described type).
u16 _TYPE_ICON(u16 type) {
  switch (type) {
    case 1: return 4200;
    case 2: return 4201;
    case 5: case 6: case 10: case 14: case 20: return 4202;
    case 3: return 4203;
    case 8: case 31: return 4207;
    case 7: return 4208;
    case 9: case 17: return 4209;
    case 15: return 4210;
    case 18: case 21: return 4212;
    case 19: return 4213;
    case 11: return 4214;
    case 25: return 4215;
    case 26: return 4216;
    case 24: return 4217;
    case 27: return 4218;
    case 29: return 4219;
    case 30: return 4220;
    // Types without an icon of their own end here, for instance 13, 22 and 23, which the setup
    // dialog does offer.
    default: return 4204;
  }
}

u16 _ICON_OF(u32 kind, u32 deviceId) {
  switch (kind) {
    case kK_PLRS:
    case kK_EMUS: return 4211;
    case kK_INFO: return 4205;
    case kK_CLIP:
    case kK_CLIR: return 4206;
    case kK_USER: return 4210;
    default: break;
  }
  MPR_DEV* p = _ANY(deviceId);
  if (!p) return 4204;
  // The described type counts only when it is set and is not itself remote. A remote player
  // described as type 3 gets icon 4203; while its description still holds type 0 it keeps the icon
  // of the remote type.
  const u16 type = p->setup.type == kMPR_REMOTE && p->desc.type && p->desc.type != kMPR_REMOTE ? p->desc.type : p->setup.type;
  return _TYPE_ICON(type);
}

}  // namespace

// ---- texts ----

void _MPR_MONITOR_ITEM_TEXT(u32 kind, u32 deviceId, std::uintptr_t key, StringPtr text) {
  // Starts empty, so a row whose player, clip or subscriber has gone shows no text. The same
  // function fills the tree's rows and the snapshot that _SYNC compares, so whatever is added to a
  // text here also triggers the redraw.
  text[0] = 0;
  switch (kind) {
    case kK_PLRS: _P(text, "Media Players"); return;
    case kK_EMUS: _P(text, "Emulators"); return;
    case kK_MAIN: {
      MPR_DEV* p = _PLAYER(deviceId);
      if (!p) return;
      // The description's name wins over the setup's when there is one. The number of subscribers
      // follows in brackets, \"Name [2]\" for two of them, and is left out for none.
      _APPEND(text, p->desc.name[0] ? p->desc.name : p->setup.name);
      u32 n = 0;
      for (auto* s = static_cast<MPR_SUBSCRIBER*>(p->subscribers); s; s = s->next) ++n;
      if (n) {
        char count[24];
        std::snprintf(count, sizeof count, " [%u]", n);
        _APPEND(text, count);
      }
      return;
    }
    case kK_EMU: {
      MPR_DEV* e = _EMULATOR(deviceId);
      if (!e) return;
      _APPEND(text, e->setup.name);
      if (MPR_DEV* p = _PLAYER(e->setup.attached)) {
        _APPEND(text, " attached to \"");
        _APPEND(text, p->setup.name);
        _APPEND(text, "\"");
      }
      return;
    }
    case kK_INFO: {
      if (MPR_DEV* p = _ANY(deviceId)) _APPEND(text, p->desc.label);
      return;
    }
    case kK_CLIP:
    case kK_CLIR: {
      if (MPR_OPENCLIP* c = _CLIP_OF(_PLAYER(deviceId), u32(key))) _APPEND(text, c->spec.name);
      return;
    }
    case kK_USER: {
      if (MPR_SUBSCRIBER* s = _SUBSCRIBER_OF(_PLAYER(deviceId), key)) _APPEND(text, s->name);
      return;
    }
    default: return;
  }
}

namespace {

// Brings the tree in line with the players: items of players, clips and subscribers that went are
// deleted, new ones added in list order, and the tree is drawn when its rows or texts changed.
void _SYNC(StatusWindow* sw) {
  const QVUISERVICES* ui = _UI();
  if (!sw || !sw->tree || !gMPRSYS) return;
  bool changed = false;
  // players and emulators first: deleting their items deletes their children
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 looks at player and emulator rows only, pass 1 at the rows below them. By pass 1 the
    // children of a deleted player are already off the list, so their items are not deleted a
    // second time.
    for (std::size_t i = 0; i < sw->entries.size();) {
      // A copy, because the entry is erased from the vector below while its item and device id are
      // still needed.
      Entry e = sw->entries[i];
      const bool top = e.kind == kK_MAIN || e.kind == kK_EMU;
      if ((pass == 0) != top || _WANTED(e)) {
        ++i;
        continue;
      }
      if (ui->treeDeleteItem) ui->treeDeleteItem(sw->tree, e.item, 1, 0);
      sw->entries.erase(sw->entries.begin() + std::ptrdiff_t(i));
      // Deleting a top item took its children's items along, so their entries must go too. Left in
      // the list, they would hold items that no longer exist.
      if (top)
        std::erase_if(sw->entries, [&](const Entry& x) { return x.deviceId == e.deviceId && x.kind != kK_MAIN && x.kind != kK_EMU; });
      if (sw->paneDevice == e.deviceId && top) sw->paneDevice = 0;
      changed = true;
      // The sweep above may have removed entries on either side of i, so the scan starts over
      // instead of working out the new position.
      i = 0;
    }
  }
  for (MPR_DEV* p = gMPRSYS->players; p; p = p->next) {
    const u32 id = p->setup.deviceId;
    Entry* main = _ENTRY(sw, kK_MAIN, id, 0);
    // The item is taken out at once, since the _ADD calls below can move the vector and leave main
    // dangling.
    void* item = main ? main->item : nullptr;
    if (!item) {
      item = _ADD(sw, sw->playersRoot, kK_MAIN, id, 0);
      if (!item) continue;
      _ADD(sw, item, kK_INFO, id, 0);
      changed = true;
    }
    for (MPR_OPENCLIP* c = p->openClips; c; c = c->next) {
      const u32 kind = c->record ? kK_CLIR : kK_CLIP;
      // A clip already listed is skipped by kind, device and clipRef. Rows are only appended, so
      // clips and subscribers that come later stand below the earlier ones.
      if (_ENTRY(sw, kind, id, c->clipRef)) continue;
      _ADD(sw, item, kind, id, c->clipRef);
      changed = true;
    }
    for (auto* s = static_cast<MPR_SUBSCRIBER*>(p->subscribers); s; s = s->next) {
      if (_ENTRY(sw, kK_USER, id, std::uintptr_t(s))) continue;
      _ADD(sw, item, kK_USER, id, std::uintptr_t(s));
      changed = true;
    }
  }
  for (MPR_DEV* e = gMPRSYS->emulators; e; e = e->next) {
    const u32 id = e->setup.deviceId;
    if (_ENTRY(sw, kK_EMU, id, 0)) continue;
    if (void* item = _ADD(sw, sw->emulatorsRoot, kK_EMU, id, 0)) {
      _ADD(sw, item, kK_INFO, id, 0);
      changed = true;
    }
  }
  // All texts in one string, one line per entry, catch changes that add or remove no row. When an
  // emulator is attached, for example, its text gains \"attached to\" while the rows stay the
  // same. If the string matches the last one and no row changed, the tree is left undrawn, which
  // keeps the idle calls cheap.
  std::string shown;
  for (const Entry& e : sw->entries) {
    Str255 t;
    _MPR_MONITOR_ITEM_TEXT(e.kind, e.deviceId, e.key, t);
    shown.append(reinterpret_cast<const char*>(t + 1), t[0]).push_back('\n');
  }
  if (shown != sw->shown) changed = true;
  sw->shown.swap(shown);
  if (!changed) return;
  if (ui->treeBuildArray) ui->treeBuildArray(sw->tree);
  if (ui->treeDraw) ui->treeDraw(sw->tree);
}

void _ATTACH_PANE(StatusWindow* sw, MPR_DEV* p) {
  // Without a pane or a player nothing is touched, paneDevice included, so the next selection
  // tries again.
  if (!sw->pane || !p) return;
  // the setup's "Control Disabled" makes the pane send nothing; its controls stay usable
  const u8 disabled = (p->setup.flags & kMPR_SETUP_CONTROL_DISABLED) ? 1 : 0;
  // Passed as 0 as well as 1, because one pane serves the selected players in turn and must lose
  // the flag of the one before.
  MPR_PANE_SET_FLAG(sw->pane, kMPR_PANE_CONTROL_DISABLED, disabled);
  MPR_PANE_ATTACH(sw->pane, &p->desc, _MPR_MONITOR_CONTROL, nullptr);
  MPR_PANE_UPDATE_STATUS(sw->pane, &p->status, p->opened ? 1 : 0);
  // The audio pane follows the selection too: it gets the same description, control hook and
  // status. It belongs to gMPRSYS and not to the status window.
  if (auto* audio = gMPRSYS ? static_cast<MPR_PANE*>(gMPRSYS->audioPane) : nullptr) {
    MPR_PANE_ATTACH(audio, &p->desc, _MPR_MONITOR_CONTROL, nullptr);
    MPR_PANE_UPDATE_STATUS(audio, &p->status, p->opened ? 1 : 0);
  }
  sw->paneDevice = p->setup.deviceId;
}

// Creates a confirmed new record: with the driver's defaults and edit, opened, saved.
MPR_DEV* _CREATE(const DEVSETUP* setup, u8 emulator) {
  MPR_DEV* p = _MPR_DEV_CREATE_ONE(setup, 1, 1, emulator);
  if (!p) {
    // a type without a driver stays in the list; a new record whose creation failed goes again
    MPR_DEV* left = emulator ? _EMULATOR(setup->deviceId) : _PLAYER(setup->deviceId);
    if (left) _MPR_DEV_DISPOSE_ONE(left, 0);
    return nullptr;
  }
  // The result of opening is not looked at: a player that was created but does not open is still
  // saved and stays in the list.
  _MPR_DEV_OPEN(p);
  _MPR_SAVE_SETUP();
  return p;
}

// Builds a blank setup with a type and a fresh id and lets the user edit it. The null player
// passed to _MPR_EDIT_PREFS marks the record as new, which unlocks the type pop-up and hides the
// timing fields. Cancelling frees the setup, and no player has been created by then.
void _ADD_NEW(u8 emulator) {
  auto* setup = static_cast<DEVSETUP*>(MEM_NEW_PTR(sizeof(DEVSETUP), kMEM_CLEAR));
  if (!setup) return;
  setup->type = emulator ? kMPR_TAPE : kMPR_DUMMY;
  setup->deviceId = _MPR_NEW_DEVICE_ID();
  _P(setup->name, emulator ? "New Emulator" : "New Player");
  if (_MPR_EDIT_PREFS(setup, nullptr)) _CREATE(setup, emulator);
  MEM_DISPOSE_PTR(&setup);
}

// Refreshes the description's timing block from the setup, reopens the driver and saves.
void _REOPEN(MPR_DEV* p) {
  // The copy starts at setup.timing and runs on through reserved2, so reserved2 must lie directly
  // behind timing in DEVSETUP. The assertion checks the sizes only; keep the order when changing
  // the structure.
  static_assert(sizeof p->desc.timing == sizeof p->setup.timing + sizeof p->setup.reserved2);
  std::memcpy(p->desc.timing, p->setup.timing, sizeof p->desc.timing);
  // opened takes the driver's answer to the reopen, so a failed reopen shows as closed. A device
  // without a driver entry keeps its state, but its setup is saved all the same.
  if (p->main) p->opened = p->main(p, kMPR_SEL_REOPEN, &p->setup) ? 1 : 0;
  p->descChanged = 1;
  _MPR_SAVE_SETUP();
}

// Without the question service the answer is 0, which callers take as no, so nothing is deleted
// unasked.
u8 _ASK(const char* text) {
  Str255 t;
  _P(t, text);
  return _UI()->askQuestion ? _UI()->askQuestion(t) : 0;
}

void _ALERT(const char* text) {
  Str255 t;
  _P(t, text);
  if (_UI()->alert) _UI()->alert(t);
}

}  // namespace

// ---- the status window ----

u32 _MPR_MONITOR_TV(void* tree, u16 message, void* item, void* data, void*) {
  StatusWindow* sw = gSTATUS;
  // Answers 1, as for an unknown message, when the window is gone or another tree calls. While
  // treeNew is still running sw->tree is null, so a message arriving that early also ends here.
  if (!sw || tree != sw->tree) return 1;
  const QVUISERVICES* ui = _UI();
  u32 kind = 0;
  // The kind is read from the tree and not from the Entry because the roots have none. They still
  // need an icon, a text and the add command.
  if (item && ui->treeGetItemProperty) ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_KIND, &kind);
  Entry* entry = _ENTRY_OF_ITEM(sw, item);
  const u32 deviceId = entry ? entry->deviceId : 0;
  switch (message) {
    case kQV_TREE_MSG_ICON: {
      if (!data) return 1;
      // The icon number becomes an index into the loaded icons: 4207 is icons[7]. A number outside
      // the loaded range answers 0.
      const u16 id = _ICON_OF(kind, deviceId);
      *static_cast<u16*>(data) = id >= kFIRST_ICON && id - kFIRST_ICON < sw->iconCount ? sw->icons[id - kFIRST_ICON] : 0;
      return 1;
    }
    case kQV_TREE_MSG_ROW: {
      if (!data) return 1;
      auto* row = static_cast<QVTREEROW*>(data);
      *row = QVTREEROW{};
      _MPR_MONITOR_ITEM_TEXT(kind, deviceId, entry ? entry->key : 0, row->cells[0]);
      row->cellCount = 1;
      return 1;
    }
    case kTV_FLAGS:
      return kind == kK_INFO ? 128 : (kind == kK_MAIN || kind == kK_EMU || kind == kK_CLIP || kind == kK_CLIR) ? 192 : 0;
    case kTV_SELECTED: {
      if (!entry) return 0;
      MPR_DEV* p = _PLAYER(deviceId);
      // Selecting an emulator leaves the controller pane as it is. The info, clip and subscriber
      // rows of a player bring that player into the pane just as its own row does.
      if (!p || entry->kind == kK_EMU) return 0;
      if (sw->paneDevice != deviceId) _ATTACH_PANE(sw, p);
      // Comes after the attach, so the clip is selected in a pane that already shows the clip's
      // player.
      if ((entry->kind == kK_CLIP || entry->kind == kK_CLIR) && sw->pane) MPR_PANE_SELECT_CLIP(sw->pane, u32(entry->key));
      return 0;
    }
    case kTV_ADD: {
      // A root and the rows directly under it decide what is added: a player or an emulator. On
      // any other row the command adds nothing.
      if (item == sw->playersRoot || kind == kK_MAIN) _ADD_NEW(0);
      else if (item == sw->emulatorsRoot || kind == kK_EMU) _ADD_NEW(1);
      _SYNC(sw);
      return 0;
    }
    case kTV_DELETE: {
      if (!entry) return 0;
      // A copy, because entry points into sw->entries, which any _SYNC may change, and the
      // question below is answered before the values are used.
      const Entry e = *entry;
      if (e.kind == kK_MAIN || e.kind == kK_EMU) {
        if (!_ASK(e.kind == kK_MAIN ? "Do you want to delete the selected Player?"
                                    : "Do you want to delete the selected Emulator?"))
          return 0;
        // The record is looked up after the question was answered, so a player that went in the
        // meantime is simply not found.
        if (MPR_DEV* p = e.kind == kK_MAIN ? _PLAYER(e.deviceId) : _EMULATOR(e.deviceId)) {
          _MPR_DEV_DISPOSE_ONE(p, 0);
          _MPR_SAVE_SETUP();
        }
      } else if (e.kind == kK_CLIP || e.kind == kK_CLIR) {
        if (!_ASK("Do you want to unload the selected Clip?")) return 0;
        MPR_CONTROL(e.deviceId, kMPR_CLOSE_PLAY, u32(e.key), nullptr, nullptr, nullptr, 0);
      }
      // the tree follows the players on its next pass
      _SYNC(sw);
      return 0;
    }
    case kTV_DROPPED_ROW: {
      // For a drop, item is the dragged row and data the row it was dropped on. Only an emulator
      // dropped on a player's own row attaches.
      Entry* target = _ENTRY_OF_ITEM(sw, data);
      if (entry && entry->kind == kK_EMU && target && target->kind == kK_MAIN) {
        if (MPR_ATTACH_EMU2PLAYER(entry->deviceId, target->deviceId)) {
          _ALERT("Emulator attached");
          _SYNC(sw);
        }
      }
      // Given for every drop, accepted or not. An attachment shows in the emulator's text, while
      // its row stays under the emulators root.
      return kTV_DROP_KEEP;
    }
    case kTV_DOUBLE: {
      if (!entry) return 0;
      MPR_DEV* p = entry->kind == kK_EMU ? _EMULATOR(deviceId) : _PLAYER(deviceId);
      if (!p) return 0;
      if (entry->kind == kK_MAIN || entry->kind == kK_EMU) {
        // A player or emulator row opens the setup dialog, while an info row goes straight to the
        // driver's own editor with the live setup. The driver is reopened only when the edit was
        // confirmed.
        if (_MPR_EDIT_PREFS(&p->setup, p)) _REOPEN(p);
      } else if (entry->kind == kK_INFO) {
        if (p->main && p->main(p, kMPR_SEL_EDIT, &p->setup)) _REOPEN(p);
      }
      _SYNC(sw);
      return 0;
    }
    default:
      return 1;
  }
}

namespace {

void _LAYOUT_STATUS(QVWIND* window) {
  const QVUISERVICES* ui = _UI();
  i16 w = 0, h = 0;
  if (!ui->viewSize || !ui->viewSize(window, &w, &h) || !ui->elementSetPos) return;
  // The idle and draw messages come through here as well, so an unchanged size returns before any
  // element is moved.
  if (gSTATUS && gSTATUS->window == window) {
    if (gSTATUS->laidOutWidth == w && gSTATUS->laidOutHeight == h) return;
    gSTATUS->laidOutWidth = w;
    gSTATUS->laidOutHeight = h;
  }
  w = std::max(w, kMIN_WIDTH);
  h = std::max(h, kMIN_HEIGHT);
  // The pane keeps a fixed height at the bottom and the tree takes the rest. For a height of 400
  // the split is 246, the tree runs from 4 to 244 and the pane from 248 to 396. At the minimum of
  // 290 the tree still gets 4 to 134.
  const i16 split = i16(h - kPANE_HEIGHT - 4);
  const QVRECT tree{4, 4, i16(split - 2), i16(w - 4)};
  const QVRECT pane{i16(split + 2), 4, i16(h - 4), i16(w - 4)};
  ui->elementSetPos(window, kEL_TREE, &tree, 0);
  ui->elementSetPos(window, kEL_PANE, &pane, 0);
}

void _STATUS_INIT(QVWIND* window) {
  const QVUISERVICES* ui = _UI();
  auto* sw = new StatusWindow;
  sw->window = window;
  // Set before the layout and before treeNew, since both the layout and the tree callback find the
  // window's state through gSTATUS.
  gSTATUS = sw;
  if (ui->windowSetMinSize) ui->windowSetMinSize(window, kMIN_WIDTH, kMIN_HEIGHT);
  _LAYOUT_STATUS(window);
  Str255 title;
  _P(title, "Devices");
  if (ui->treeNew) sw->tree = ui->treeNew(window, kEL_TREE, title, 16, 16, _MPR_MONITOR_TV, 0, sw);
  // iconCount is one past the last icon that loaded, not the number of successes. If only the
  // sixth of seven fails, the count is 7 and the seventh stays reachable.
  if (sw->tree && ui->treeAddIcon)
    for (u16 i = 0; i < kICON_COUNT; ++i)
      if (ui->treeAddIcon(sw->tree, i16(kFIRST_ICON + i), 16, 16, &sw->icons[i])) sw->iconCount = u16(i + 1);
  // The roots are not put into entries, so _SYNC never deletes them; they live as long as the
  // tree.
  if (sw->tree && ui->treeAddItem) {
    sw->playersRoot = ui->treeAddItem(sw->tree, nullptr, 0, 0, kK_PLRS);
    sw->emulatorsRoot = ui->treeAddItem(sw->tree, nullptr, 0, 0, kK_EMUS);
    _OPEN(sw, sw->playersRoot);
    _OPEN(sw, sw->emulatorsRoot);
  }
  _P(title, "MPR Controller");
  sw->pane = MPR_PANE_NEW(window, kEL_PANE, kMPR_PANE_HARDWARE, title, 0);
  // gMPRSYS gets plain copies of these pointers. The StatusWindow stays the owner, and
  // _STATUS_GONE clears them before it deletes itself.
  if (gMPRSYS) {
    gMPRSYS->statusWindow = window;
    gMPRSYS->tree = sw->tree;
    gMPRSYS->playersRoot = sw->playersRoot;
    gMPRSYS->emulatorsRoot = sw->emulatorsRoot;
    gMPRSYS->controllerPane = sw->pane;
  }
  _SYNC(sw);
}

void _STATUS_GONE() {
  StatusWindow* sw = gSTATUS;
  if (!sw) return;
  // Cleared first, so a tree message or idle pass arriving during the teardown finds no window and
  // does nothing. A second call returns at once, which lets both the close message and
  // _MPR_MONITOR_KILL come here.
  gSTATUS = nullptr;
  MPR_PANE_KILL(&sw->pane);
  if (sw->tree && _UI()->treeKill) _UI()->treeKill(sw->tree);
  if (gMPRSYS) {
    gMPRSYS->statusWindow = nullptr;
    gMPRSYS->tree = gMPRSYS->playersRoot = gMPRSYS->emulatorsRoot = gMPRSYS->controllerPane = nullptr;
  }
  delete sw;
}

}  // namespace

u32 _MPR_MONITOR(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void*) {
  const QVUISERVICES* ui = _UI();
  switch (message) {
    case kWM_INIT:
      _STATUS_INIT(window);
      return 0;
    case kWM_RESIZED:
    case kWM_DRAW:
      _LAYOUT_STATUS(window);
      break;
    case kWM_IDLE:
      _LAYOUT_STATUS(window);
      if (gSTATUS && gSTATUS->window == window) _SYNC(gSTATUS);
      break;
    case kWM_WILL_CLOSE:
      if (gSTATUS && gSTATUS->window == window) _STATUS_GONE();
      break;
    default:
      break;
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// ---- the setup dialog ----

namespace {

// Ties a text field of the setup dialog to its index in DEVSETUP::timing. Loading and writing back
// both run over kTIMING, so a new time needs just one more entry. Element 21 is skipped there
// because it is the simulation box.
struct TimingField {
  u16 element;
  u16 slot;
};
constexpr TimingField kTIMING[] = {{9, kMPR_T_OPEN_PLAY},       {10, kMPR_T_OPEN_RECORD}, {11, kMPR_T_PREROLL},
                                   {12, kMPR_T_TIMED_PLAY},     {13, kMPR_T_TIMED_STILL}, {14, kMPR_T_POSTROLL},
                                   {15, kMPR_T_SEARCH},         {16, kMPR_T_PLAY},        {17, kMPR_T_STILL},
                                   {18, kMPR_T_REC_START},      {19, kMPR_T_REC_STOP},    {20, kMPR_T_FILE_AVAILABLE},
                                   {22, kMPR_T_FILE_UPDATE},    {23, kMPR_T_RECORD_TC}};
constexpr u16 kD_OK = 1, kD_NAME = 3, kD_DRIVER = 4, kD_TYPE = 5, kD_PANE = 7, kD_CONTROL_DISABLED = 8,
              kD_SIMULATION = 21, kD_AUTODETECT = 24;

// Item n of the type pop-up and its player type (0: no type).
constexpr u16 kTYPE_OF_ITEM[35] = {0, 1, 2, 0, 3, 20, 19, 0, 6, 7, 8, 5, 0, 9, 17, 0, 10, 18, 29,
                                   31, 0, 13, 14, 15, 25, 0, 21, 11, 0, 22, 23, 24, 26, 27, 30};

struct EditPrefs {
  DEVSETUP* setup;
  MPR_DEV* player;
  bool existing;
};

void _TC_TEXT(SMPTERec t, StringPtr out) {
  char s[16];
  // Two digits each make 11 characters, the limit of the text fields. Even four three-digit parts
  // would fit: 15 characters and the terminator.
  std::snprintf(s, sizeof s, "%02u:%02u:%02u:%02u", t.hours, t.minutes, t.seconds, t.frames);
  _P(out, s);
}

// "HH:MM:SS:FF" (any separators, missing parts 0); false when it holds no digit.
bool _TC_PARSE(ConstStringPtr text, SMPTERec* out) {
  // Parts fill from the left, so \"1:30\" becomes 01:30:00:00. Digits without separators all go
  // into the first part, and each part stops at 99, so \"123\" gives 99 hours. A fifth number ends
  // the scan. Minutes and seconds are not held below 60.
  u32 part[4] = {0, 0, 0, 0};
  int n = 0;
  bool digit = false, inNumber = false;
  for (u8 i = 1; i <= text[0]; ++i) {
    const u8 c = text[i];
    if (c >= '0' && c <= '9') {
      if (!inNumber && digit) ++n;
      if (n > 3) break;
      part[n] = std::min<u32>(part[n] * 10 + (c - '0'), 99);
      digit = inNumber = true;
    } else {
      inNumber = false;
    }
  }
  if (!digit) return false;
  *out = SMPTERec{u8(part[0]), u8(part[1]), u8(part[2]), u8(part[3])};
  return true;
}

// The control-disabled box can be used only while the pane box is on. It must run after the values
// were set, because it reads the pane box from the window.
void _ENABLE_DEPENDENTS(QVWIND* window) {
  const QVUISERVICES* ui = _UI();
  if (ui->elementSetState && ui->elementGetValue)
    ui->elementSetState(window, kD_CONTROL_DISABLED, ui->elementGetValue(window, kD_PANE) ? 1 : 0);
}

void _PREFS_INIT(QVWIND* window, EditPrefs* ep) {
  const QVUISERVICES* ui = _UI();
  const DEVSETUP* s = ep->setup;
  if (ui->textFieldInit) ui->textFieldInit(window, kD_NAME, nullptr, 63);
  if (ui->elementSetTitle) ui->elementSetTitle(window, kD_NAME, s->name);
  u16 chosen = 0;
  // Turns the type back into its menu item, so type 20 selects item 5. A type the menu doesn't
  // have shows item 1; for an existing device that is display only, as its type is never written
  // back.
  for (u16 i = 1; i < 35; ++i)
    if (kTYPE_OF_ITEM[i] == s->type) chosen = i;
  if (ui->popupSetItems) ui->popupSetItems(window, kD_TYPE, kTYPE_MENU, nullptr, nullptr, 0, chosen ? chosen : 1);
  if (ui->elementSetValue) {
    ui->elementSetValue(window, kD_PANE, (s->flags & kMPR_SETUP_PANE) ? 1 : 0);
    ui->elementSetValue(window, kD_CONTROL_DISABLED, (s->flags & kMPR_SETUP_CONTROL_DISABLED) ? 1 : 0);
    ui->elementSetValue(window, kD_SIMULATION, (s->flags & kMPR_SETUP_SIMULATION) ? 1 : 0);
    ui->elementSetValue(window, kD_AUTODETECT, (s->flags & kMPR_SETUP_AUTODETECT) ? 1 : 0);
  }
  for (const TimingField& f : kTIMING) {
    if (ui->textFieldInit) ui->textFieldInit(window, f.element, nullptr, 11);
    Str255 t;
    _TC_TEXT(s->timing[f.slot], t);
    if (ui->elementSetTitle) ui->elementSetTitle(window, f.element, t);
    if (ui->focusChainAdd) ui->focusChainAdd(window, f.element);
    if (ui->elementSetVis) ui->elementSetVis(window, f.element, ep->existing ? 1 : 0);
  }
  if (ui->elementSetVis) {
    // the labels of the timing fields follow them (25 on: the headers, then the labels)
    for (u16 label = 28; label <= 42; ++label) ui->elementSetVis(window, label, ep->existing ? 1 : 0);
  }
  if (ui->elementSetState) {
    // An existing device can call its driver's editor but keeps its type. A new one is the
    // reverse: it has a type to choose and no driver to ask yet.
    ui->elementSetState(window, kD_DRIVER, ep->existing ? 1 : 0);
    ui->elementSetState(window, kD_TYPE, ep->existing ? 0 : 1);
    ui->elementSetState(window, kD_SIMULATION, ep->existing && s->type != kMPR_DUMMY ? 1 : 0);
  }
  _ENABLE_DEPENDENTS(window);
  if (ui->windSetFocus) ui->windSetFocus(window, kD_NAME);
}

void _PREFS_WRITE_BACK(QVWIND* window, EditPrefs* ep) {
  const QVUISERVICES* ui = _UI();
  DEVSETUP* s = ep->setup;
  for (const TimingField& f : kTIMING) {
    // For a new record the timing fields were hidden, so the times in the setup stay as they are.
    if (!ep->existing || !ui->elementGetText) break;
    Str255 t;
    ui->elementGetText(window, f.element, t, 11);
    SMPTERec tc{};
    // A field without a digit keeps the old time. To clear a time the user enters 0, which gives
    // 00:00:00:00.
    if (_TC_PARSE(t, &tc)) s->timing[f.slot] = tc;
  }
  if (ui->elementGetValue) {
    // Sets or clears just the one bit, so flags the dialog doesn't show survive the edit.
    auto flag = [&](u16 element, u32 bit) {
      if (ui->elementGetValue(window, element)) s->flags |= bit;
      else s->flags &= ~bit;
    };
    flag(kD_PANE, kMPR_SETUP_PANE);
    flag(kD_CONTROL_DISABLED, kMPR_SETUP_CONTROL_DISABLED);
    flag(kD_SIMULATION, kMPR_SETUP_SIMULATION);
    flag(kD_AUTODETECT, kMPR_SETUP_AUTODETECT);
    if (!ep->existing) {
      const i32 item = ui->elementGetValue(window, kD_TYPE);
      // Separator items map to 0 and leave the type alone. Item 4, for example, gives type 3.
      if (item > 0 && item < 35 && kTYPE_OF_ITEM[item]) s->type = kTYPE_OF_ITEM[item];
    }
  }
  if (ui->elementGetText) {
    Str255 name;
    ui->elementGetText(window, kD_NAME, name, 63);
    STR_COPY_MAX(s->name, name, 63);
  }
}

}  // namespace

u32 _MPR_EDIT_PREFS_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                         void* userData) {
  const QVUISERVICES* ui = _UI();
  auto* ep = static_cast<EditPrefs*>(userData);
  if (ep) {
    if (message == kWM_INIT) {
      _PREFS_INIT(window, ep);
      return 0;
    }
    if (message == kWM_HIT) {
      if (b == kD_PANE) {
        // The standard handling goes first, so that the pane box already has its new value when
        // the dependent box is set from it.
        const u32 r = ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
        _ENABLE_DEPENDENTS(window);
        return r;
      }
      if (b == kD_DRIVER) {
        // The driver gets the dialog's copy of the setup, not the player's own, so cancelling the
        // dialog also drops what was edited there.
        if (ep->existing && ep->player && ep->player->main) ep->player->main(ep->player, kMPR_SEL_EDIT, ep->setup);
        return 1;
      }
      // The fields are read before the standard handling sees the OK hit, while the dialog is
      // still there.
      if (b == kD_OK) _PREFS_WRITE_BACK(window, ep);
    }
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// Edits a setup in the dialog and returns 1 when it was confirmed. A null player means a new
// record. For an existing one setup is normally &player->setup, so confirming changes the live
// record, and the caller then has to reopen the driver and save.
u8 _MPR_EDIT_PREFS(DEVSETUP* setup, MPR_DEV* player) {
  const QVUISERVICES* ui = _UI();
  if (!setup || !ui->dlgDo) return 0;
  // the dialog edits a copy: a cancelled one changes nothing
  auto* copy = static_cast<DEVSETUP*>(MEM_NEW_PTR(sizeof(DEVSETUP), kMEM_CLEAR));
  if (!copy) return 0;
  *copy = *setup;
  const bool existing = player != nullptr;
  EditPrefs ep{copy, player, existing};
  // Taken before the dialog, because the assignment below overwrites the flags it is compared
  // with.
  const u32 simulation = setup->flags & kMPR_SETUP_SIMULATION;
  const bool ok = ui->dlgDo(kSETUP_DIALOG, 16, _MPR_EDIT_PREFS_HOOK, &ep) == kD_OK;
  if (ok) {
    *setup = *copy;
    if (player) {
      // The tree shows the description's name in preference to the setup's, so a rename has to
      // reach both.
      STR_COPY_MAX(player->desc.name, setup->name, 63);
      player->descChanged = 1;
      if ((setup->flags & kMPR_SETUP_SIMULATION) != simulation) _ALERT("Please re-launch to change Simulation mode...");
    }
  }
  MEM_DISPOSE_PTR(&copy);
  return ok ? 1 : 0;
}

// ---- the monitors window ----

namespace {

struct Monitors {
  QVWIND* window = nullptr;
  u32 handle = 0;      // the window's handle id, handed to the players in 'WIND'
  // Counts up only: a slot is not handed on when its player goes. It starts at 0 again with a new
  // window.
  u16 slotsGiven = 0;
  i16 laidOutWidth = -1;
};
Monitors* gMONITORS = nullptr;

}  // namespace

void _MPR_MOWI_SLOT_RECT(u16 slot, i16 windowWidth, QVRECT* label, QVRECT* video) {
  // At least one column, however narrow the window, which also keeps the divisions below from
  // dividing by zero. With room for two columns, slot 5 lands in column 1 of row 2. The video
  // rectangle lies inside the label, 4 below its top and 2 in from the other sides.
  const i16 columns = std::max<i16>(1, i16(windowWidth / kMPR_MONITOR_SLOT_WIDTH));
  const i16 column = i16(slot % columns), row = i16(slot / columns);
  const QVRECT r{i16(row * kMPR_MONITOR_SLOT_HEIGHT + 8), i16(column * kMPR_MONITOR_SLOT_WIDTH + 4),
                 i16(row * kMPR_MONITOR_SLOT_HEIGHT + kMPR_MONITOR_SLOT_HEIGHT),
                 i16(column * kMPR_MONITOR_SLOT_WIDTH + kMPR_MONITOR_SLOT_WIDTH)};
  if (label) *label = r;
  if (video) *video = QVRECT{i16(r.top + 4), i16(r.left + 2), i16(r.bottom - 2), i16(r.right - 2)};
}

namespace {

// Places the slots for the window's width, once per width: the size the window is given arrives
// after it was asked for, so the drawing and the idle pass look again.
void _LAYOUT_MONITORS(QVWIND* window) {
  const QVUISERVICES* ui = _UI();
  i16 w = 0, h = 0;
  if (!ui->viewSize || !ui->viewSize(window, &w, &h) || !ui->elementSetPos) return;
  // While windowNewExt has not returned, gMONITORS->window is still null. A layout done that early
  // is not remembered, so the next pass places the slots again for the real width.
  if (gMONITORS && gMONITORS->window == window) {
    if (gMONITORS->laidOutWidth == w) return;
    gMONITORS->laidOutWidth = w;
  }
  for (u16 k = 0; k < kMPR_MONITOR_SLOTS; ++k) {
    QVRECT label{}, video{};
    _MPR_MOWI_SLOT_RECT(k, w, &label, &video);
    // Slot k owns two elements, the video 2k+1 and the label 2k+2: slot 0 has 1 and 2, slot 7 has
    // 15 and 16. Making, painting, titling and handing out slots all rely on this numbering.
    ui->elementSetPos(window, u16(2 * k + 1), &video, 0);
    ui->elementSetPos(window, u16(2 * k + 2), &label, 0);
  }
  if (ui->windowRedraw) ui->windowRedraw(window);
}

void _PAINT_MONITORS(QVWIND* window) {
  const QVUISERVICES* ui = _UI();
  if (!ui->fillRect || !ui->elementGetPos) return;
  for (u16 k = 0; k < kMPR_MONITOR_SLOTS; ++k) {
    QVRECT r{};
    if (ui->elementGetPos(window, u16(2 * k + 1), &r)) ui->fillRect(window, &r, 0, 0, 0);
  }
}

// Command-F full screen on, command-R off, on the first monitor player.
bool _MONITOR_KEY(QVWIND* window, u16 key) {
  const u8 c = u8(key & 0xFF);
  const bool on = c == 'F' || c == 'f';
  // False lets any other key go on to the menus. F and R count as handled even when there is no
  // player to switch.
  if (!on && c != 'R' && c != 'r') return false;
  SYS_BEEP(1);
  // _MPR_MONITOR_GIVE_SLOT sets this only when slot 0 went to a kMPR_QT player. At 0 the key just
  // beeps.
  const u32 id = gMPRSYS ? gMPRSYS->firstMonitorPlayer : 0;
  if (id) {
    auto* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
    if (prop) {
      prop->code = FOURCC("FULL");
      prop->value = on ? 2.0f : 0.0f;
      MPR_CONTROL(id, kMPR_SET_PROPS, 0xFFFFFFFFu, prop, nullptr, nullptr, 0);
      MEM_DISPOSE_PTR(&prop);
    }
  }
  (void)window;
  return true;
}

void _MONITORS_GONE() {
  Monitors* m = gMONITORS;
  if (!m) return;
  // Cleared before the handle is freed, so nothing run from here on hands out a slot in a window
  // that is going. A second call finds null and returns.
  gMONITORS = nullptr;
  MPR_HANDLE_FREE(m->handle);
  if (gMPRSYS) gMPRSYS->monitorsWindow = nullptr;
  delete m;
}

}  // namespace

u32 _MPR_MOWI_WIND(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void*) {
  const QVUISERVICES* ui = _UI();
  switch (message) {
    case kWM_INIT: {
      // each slot: its framed label, the video element inside it (kinds 11 and 5)
      for (u16 k = 0; k < kMPR_MONITOR_SLOTS; ++k) {
        QVRECT label{}, video{};
        // The width of 400 is only a starting value for creating the elements; _LAYOUT_MONITORS
        // moves them to the window's actual width.
        _MPR_MOWI_SLOT_RECT(k, 400, &label, &video);
        if (ui->elementAdd) {
          ui->elementAdd(window, u16(2 * k + 1), 5, &video);
          ui->elementAdd(window, u16(2 * k + 2), 11, &label);
        }
        char text[16];
        std::snprintf(text, sizeof text, "Moni %u", k + 1);
        Str255 t;
        _P(t, text);
        if (ui->elementSetTitle) ui->elementSetTitle(window, u16(2 * k + 2), t);
      }
      _LAYOUT_MONITORS(window);
      return 0;
    }
    case kWM_RESIZED:
    case kWM_IDLE:
      _LAYOUT_MONITORS(window);
      break;
    case kWM_DRAW: {
      _LAYOUT_MONITORS(window);
      // The standard drawing comes first and the fill of the video areas after it, so the fill
      // lies on top.
      const u32 r = ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
      _PAINT_MONITORS(window);
      return r;
    }
    case kWM_COMMAND_KEY:
      // a key with the command modifier, offered to the active windows before the menus
      return _MONITOR_KEY(window, a) ? 1 : 0;
    case kWM_WILL_CLOSE:
      if (gMONITORS && gMONITORS->window == window) _MONITORS_GONE();
      break;
    default:
      break;
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// ---- the player system's entries ----

void _MPR_MONITOR_OPEN(u32 initFlags) {
  const QVUISERVICES* ui = _UI();
  if (!gMPRSYS || (ap.flags & kAP_NO_UI) || !ui->windowNewExt) return;
  // The state behind gSTATUS is not made here but by _STATUS_INIT, when the window gets its init
  // message. An existing status window is not made twice.
  if ((initFlags & 0x2) && !gSTATUS) {
    // Made hidden, as their layouts are: the server opens with its own window in front, and the
    // window menu shows these.
    ui->windowNewExt(kSTATUS_LAYOUT, (initFlags & 0x8) ? 16484 : 16485, _MPR_MONITOR, nullptr, kSTATUS_CLASS);
    Str255 title;
    _P(title, "Audio Controls");
    gMPRSYS->audioPane = MPR_PANE_NEW(nullptr, 0, kMPR_PANE_AUDIO | kMPR_PANE_HIDDEN_START, title, 73);
  }
  if ((initFlags & 0x100) && !gMONITORS) {
    auto* m = new Monitors;
    // Set before the window is created, so messages arriving during creation find it. If creation
    // fails it is taken back, and a later call can try again.
    gMONITORS = m;
    m->window = ui->windowNewExt(kMONITORS_LAYOUT, 77, _MPR_MOWI_WIND, nullptr, kMONITORS_CLASS);
    if (!m->window) {
      delete m;
      gMONITORS = nullptr;
      return;
    }
    // Players are given this handle and not the window pointer. _MONITORS_GONE frees it, which
    // ends its use before the window itself goes.
    m->handle = MPR_HANDLE_NEW(kMPR_HANDLE_WINDOW, m->window);
    gMPRSYS->monitorsWindow = m->window;
  }
}

void _MPR_MONITOR_GIVE_SLOT(MPR_DEV* p) {
  Monitors* m = gMONITORS;
  if (!m || !p || !gMPRSYS) return;
  const u16 type = p->setup.type;
  if (type != kMPR_QT && type != kMPR_ORMIXP && type != kMPR_PROMPTER) return;
  // eight slots: the ninth and later such players get none
  if (m->slotsGiven >= kMPR_MONITOR_SLOTS) return;
  // The slot is used up here, whether or not the player accepts it below. Only slot 0 can name the
  // full-screen player: if a prompter comes first and a kMPR_QT player second, firstMonitorPlayer
  // is not set.
  const u16 k = m->slotsGiven++;
  if (k == 0 && type == kMPR_QT) gMPRSYS->firstMonitorPlayer = p->setup.deviceId;
  auto* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
  if (prop) {
    prop->code = FOURCC("WIND");
    // The number of the slot's video element: the fourth player, k = 3, gets 7, and its name goes
    // on label 8.
    prop->value = f32(2 * k + 1);
    prop->object = m->handle;
    MPR_CONTROL(p->setup.deviceId, kMPR_SET_PROPS, 0, prop, nullptr, nullptr, 0);
    MEM_DISPOSE_PTR(&prop);
  }
  if (_UI()->elementSetTitle) _UI()->elementSetTitle(m->window, u16(2 * k + 2), p->setup.name);
}

void _MPR_MONITOR_PLAYER_OPENED(MPR_DEV* p) {
  if (!p || p->emulator || !(p->setup.flags & kMPR_SETUP_PANE) || (ap.flags & kAP_NO_UI)) return;
  if (!gPLAYER_PANES) gPLAYER_PANES = new std::vector<SlotPane>;
  // A player that is opened again keeps the pane it has, so calling this after each open adds no
  // second one.
  for (const SlotPane& s : *gPLAYER_PANES)
    if (s.deviceId == p->setup.deviceId) return;
  const u32 disabled = (p->setup.flags & kMPR_SETUP_CONTROL_DISABLED) ? u32(kMPR_PANE_CONTROL_DISABLED) : 0u;
  MPR_PANE* pane = MPR_PANE_NEW(nullptr, 0, disabled, p->setup.name, 0);
  if (!pane) return;
  MPR_PANE_ATTACH(pane, &p->desc, _MPR_MONITOR_CONTROL, nullptr);
  MPR_PANE_UPDATE_STATUS(pane, &p->status, p->opened ? 1 : 0);
  gPLAYER_PANES->push_back({p->setup.deviceId, pane});
}

void _MPR_MONITOR_PLAYER_GONE(u32 deviceId) {
  if (!gPLAYER_PANES) return;
  for (auto it = gPLAYER_PANES->begin(); it != gPLAYER_PANES->end(); ++it)
    if (it->deviceId == deviceId) {
      // The pointer is taken out first, because erasing the entry ends the iterator's use and
      // MPR_PANE_KILL needs an address to work on.
      MPR_PANE* pane = it->pane;
      gPLAYER_PANES->erase(it);
      MPR_PANE_KILL(&pane);
      return;
    }
}

void _MPR_MONITOR_IDLE() {
  if (gSTATUS) _SYNC(gSTATUS);
}

void _MPR_MONITOR_KILL() {
  const QVUISERVICES* ui = _UI();
  if (gPLAYER_PANES) {
    for (SlotPane& s : *gPLAYER_PANES) MPR_PANE_KILL(&s.pane);
    delete gPLAYER_PANES;
    gPLAYER_PANES = nullptr;
  }
  if (gMPRSYS) {
    auto* audio = static_cast<MPR_PANE*>(gMPRSYS->audioPane);
    MPR_PANE_KILL(&audio);
    gMPRSYS->audioPane = nullptr;
  }
  if (gSTATUS) {
    // The window pointer has to be read before _STATUS_GONE deletes the record that holds it. As
    // gSTATUS is null by the time the window is killed, a close message sent by that does no
    // second teardown. The monitors window below follows the same order.
    QVWIND* w = gSTATUS->window;
    _STATUS_GONE();
    if (ui->windowKill) ui->windowKill(w);
  }
  if (gMONITORS) {
    QVWIND* w = gMONITORS->window;
    _MONITORS_GONE();
    if (ui->windowKill) ui->windowKill(w);
  }
}

QVWIND* _MPR_MONITOR_WINDOW() { return gSTATUS ? gSTATUS->window : nullptr; }
QVWIND* _MPR_MOWI_WINDOW() { return gMONITORS ? gMONITORS->window : nullptr; }
void* _MPR_MONITOR_TREE() { return gSTATUS ? gSTATUS->tree : nullptr; }
