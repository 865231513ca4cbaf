// The HID link manager's face and its USB inputs. The window "HIFD Control" lists the actions the
// program offers with their links above the tree of input devices and controls with their live
// values; a control dragged from the tree onto a cell of the list (or selected in the tree while
// the cell is double-clicked) fills that slot of the action's link, an option-double-click empties
// a slot, and a double-click on a control edits its properties. The USB devices come from the
// platform (os_hid) once at start; each element becomes a control and the devices' queues feed
// their readings on every idle pass of the manager. Main thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_ui_services.h"
#include "peripherals/hifd.h"
#include "peripherals/hifd_ui.h"
#include "platform/os_hid.h"

namespace {

constexpr i16 kLAYOUT = 2800;          // the window, its context menu and the tree's icon
constexpr i16 kPROPERTY_DIALOG = 2801;
constexpr u32 kWINDOW_STYLE = 0x47;     // close box, zoom box, grow box, floating frame
constexpr u16 kEL_ACTIONS = 1, kEL_TREE = 4;
constexpr u16 kTREE_LIST = 1;           // the row view inside the tree's page
constexpr u16 kCOLUMNS = 5;
constexpr u32 kMOD_OPTION = 2;          // of QV_CORE_GET_MODKEYS
constexpr u32 kROWS_DOUBLE = 5;         // a row view's answer to a double click on a row
constexpr u16 kMSG_HIT = 14, kMSG_INIT = 18, kMSG_SHOWN = 8, kMSG_WILL_CLOSE = 20, kMSG_IDLE = 22,
              kMSG_DROP = 36, kMSG_CONTEXT_ITEM = 62;
// Tree messages (the tree control's owner messages, passed through the services' tree hook).
constexpr u16 kTV_CLEARED = 5, kTV_SELECTED = 6, kTV_DRAG = 14, kTV_CONTEXT = 15, kTV_OPEN = 20, kTV_DOUBLE = 22,
              kTV_CUSTOM = 23;
constexpr u32 kTV_USE_MASK = 6, kTV_HANDLED = 2;
constexpr u32 kTREE_OPTIONS = 0x321;    // horizontal bar, grid lines, no frame, no row swaps
constexpr u32 kUSB_EVENTS_PER_PASS = 10;

// Packs the four characters with the first in the highest byte, so "cntr" gives 0x636E7472. The
// array reference of length 5 (four characters and the terminator) makes a literal of another
// length fail to compile.
constexpr u32 FourCC(const char (&s)[5]) {
  return u32(u8(s[0])) << 24 | u32(u8(s[1])) << 16 | u32(u8(s[2])) << 8 | u8(s[3]);
}
constexpr u32 kKIND_KEYBOARD = FourCC("keyb"), kKIND_GROUP = FourCC("usbg"), kKIND_DEVICE = FourCC("usbd"),
              kKIND_CONTROL = FourCC("cntr");
constexpr u32 kFLAVOUR_CONTROL = FourCC("cntr");

// The window's own state, hung on the manager (there is one manager, so one state).
struct HifdUi {
  u32 selectedControl = 0;  // the id of the control selected in the tree, 0 none
  u8 treeDirty = 0;         // a value changed: the tree is drawn at the window's next idle
};
HifdUi gUI;

// Stands in an all-null table when the services are absent, so callers test only the function
// pointer they are about to use, never the table itself.
const QVUISERVICES* _UI() {
  static const QVUISERVICES kNone{};
  const QVUISERVICES* ui = QV_UI();
  return ui ? ui : &kNone;
}

HifdUi* _STATE(HifdManager* m) { return m ? static_cast<HifdUi*>(m->ui) : nullptr; }

void _P(StringPtr to, const char* text, u8 max = 255) { QV_PSTR_FROM_C(to, text, max); }

// Appends in place behind the length byte, cutting the piece at the 255 characters a Pascal string
// can count: with 250 in `to` and 10 in `piece`, 5 are copied. `to[0]` must hold a valid length
// beforehand, which is why the builders below set it to 0 first.
void _ADD(StringPtr to, ConstStringPtr piece) {
  const u8 n = u8(std::min<int>(piece[0], 255 - to[0]));
  std::memcpy(to + 1 + to[0], piece + 1, n);
  to[0] = u8(to[0] + n);
}

void _ADD(StringPtr to, const char* text) {
  Str255 t;
  _P(t, text);
  _ADD(to, t);
}

// ---- the action list ----

const char* const kCOLUMN_TITLES[kCOLUMNS] = {"Action", "Main Control", "Modifier 1", "Modifier 2", "Modifier 3"};

// Maps a list column to the field of the link behind it; columns 2 to 4 become modifierId[0] to
// modifierId[2]. A column outside the list gives null.
u32* _SLOT(HifdLink* l, u16 column) {
  switch (column) {
    case 0: return &l->actionId;
    case 1: return &l->mainId;
    case 2: case 3: case 4: return &l->modifierId[column - 2];
    default: return nullptr;
  }
}

// Writes "device.control" for an id. An id that finds no control, or a control without a device,
// shows as "-", so an empty slot and one whose control cannot be found look alike.
void _CONTROL_NAME(StringPtr out, u32 id) {
  const HifdControl* c = HIFD_FIND_CONTROL(id);
  if (!c || !c->device) {
    _P(out, "-");
    return;
  }
  out[0] = 0;
  _ADD(out, c->device->name);
  _ADD(out, ".");
  _ADD(out, c->name);
}

// The row view's callback for one cell, also called directly by _HIFD_UI_CELL_TEXT. It leaves the
// cell untouched for a row without an action, so the caller's initial text stays.
void _HIFD_UI_RV(void*, u32 row, u16 column, QVROWCELL* cell) {
  if (!cell || column >= kCOLUMNS) return;
  if (row == kQV_ROWS_HEADER) {
    _P(cell->text, kCOLUMN_TITLES[column]);
    return;
  }
  // Clamping keeps a large row from wrapping into a valid index: row 70000 asks for 65535, where a
  // bare cast would ask for 4464.
  const HifdAction* a = HIFD_ACTION_AT(u16(std::min<u32>(row, 0xFFFF)), 0);
  if (!a) return;
  if (column == 0) {
    std::memcpy(cell->text, a->name, std::min<std::size_t>(a->name[0] + 1u, sizeof a->name));
    return;
  }
  // The second argument 0 looks a link up without making one, so drawing the list never adds
  // links; _FILL passes 1.
  HifdLink* l = HIFD_LINK_OF(a->id, 0);
  u32* slot = l ? _SLOT(l, column) : nullptr;
  _CONTROL_NAME(cell->text, slot ? *slot : 0);
}

// Safe to call before the window exists or without a manager, when it does nothing. The count is
// set before the columns are fitted and the rows redrawn, so both work on the present number of
// actions.
void _REFRESH_ACTIONS(HifdManager* m) {
  const QVUISERVICES* ui = _UI();
  if (!m || !m->window) return;
  if (ui->rowViewSetCount) ui->rowViewSetCount(m->window, kEL_ACTIONS, m->actionCount);
  if (ui->rowViewFitColumns) ui->rowViewFitColumns(m->window, kEL_ACTIONS);
  if (ui->rowViewRedrawRow) ui->rowViewRedrawRow(m->window, kEL_ACTIONS, kQV_ROWS_ALL);
}

// Puts a control into slot `column` of the action's first link (made when it has none); false when
// the control may not go there. Buttons are the only modifiers; the main slot takes the kind the
// action asks for.
bool _FILL(HifdManager* m, u32 row, u16 column, const HifdControl* c, bool rawModifiers) {
  const HifdAction* a = HIFD_ACTION_AT(u16(std::min<u32>(row, 0xFFFF)), 0);
  if (!a || !c || column < 1 || column >= kCOLUMNS) return false;
  if (column == 1 && c->kind != a->kind) return false;
  // Only a drop passes rawModifiers as true. A raw control can therefore be dragged into a
  // modifier slot, but is refused when it is merely selected in the tree and the cell is
  // double-clicked.
  if (column >= 2 && !(c->kind == kHIFD_BUTTON || (rawModifiers && c->kind == kHIFD_RAW))) return false;
  // The link is made only after the kind checks have passed, so a refused control does not leave
  // an empty link behind.
  HifdLink* l = HIFD_LINK_OF(a->id, 1);
  if (!l) return false;
  *_SLOT(l, column) = c->id;
  HIFD_MARK(1, 1);
  const QVUISERVICES* ui = _UI();
  if (ui->rowViewRedrawRow) ui->rowViewRedrawRow(m->window, kEL_ACTIONS, row);
  if (ui->rowViewFitColumns) ui->rowViewFitColumns(m->window, kEL_ACTIONS);
  return true;
}

// Empties slot `column` of the action's first link; a link left without controls goes.
void _CLEAR(HifdManager* m, u32 row, u16 column) {
  const HifdAction* a = HIFD_ACTION_AT(u16(std::min<u32>(row, 0xFFFF)), 0);
  HifdLink* l = a ? HIFD_LINK_OF(a->id, 0) : nullptr;
  u32* slot = l ? _SLOT(l, column) : nullptr;
  if (!slot) return;
  *slot = 0;
  // A link with only its main control goes when that slot is emptied; one that still has a
  // modifier stays. The link may be gone after this call, so the code below uses the row and not
  // `l`.
  if (!l->mainId && !l->modifierId[0] && !l->modifierId[1] && !l->modifierId[2]) HIFD_LINK_DELETE(l);
  HIFD_MARK(1, 1);
  if (_UI()->rowViewRedrawRow) _UI()->rowViewRedrawRow(m->window, kEL_ACTIONS, row);
}

// Acts on a double click alone and needs exactly one selected row, which names the action. The
// option key is tested first, so an option-double-click empties the slot even while a control is
// selected in the tree.
void _ACTIONS_HIT(HifdManager* m, QVWIND* w) {
  const QVUISERVICES* ui = _UI();
  if (!ui->rowViewClick || ui->rowViewClick(w, kEL_ACTIONS) != i32(kROWS_DOUBLE)) return;
  const i16 column = ui->rowViewClickColumn ? ui->rowViewClickColumn(w, kEL_ACTIONS) : -1;
  u32 row = 0;
  if (column < 0 || column >= kCOLUMNS || !ui->rowViewSelected || ui->rowViewSelected(w, kEL_ACTIONS, &row, 1) != 1)
    return;
  if (QV_CORE_GET_MODKEYS() & kMOD_OPTION) {
    _CLEAR(m, row, u16(column));
    return;
  }
  const HifdUi* s = _STATE(m);
  if (s && s->selectedControl) _FILL(m, row, u16(column), HIFD_FIND_CONTROL(s->selectedControl), false);
}

// The dragged data is a control's id, not a pointer, and must be exactly four bytes, as kTV_DRAG
// supplies it. The id is looked up again at the drop; if it no longer finds a control, _FILL
// refuses the null. Column 0, the action's name, takes no drop.
void _ACTIONS_DROP(HifdManager* m, u16 count, std::uintptr_t list) {
  const QVUISERVICES* ui = _UI();
  if (!ui->dragFlavourData || !ui->dropPlace) return;
  u32 size = 0;
  const void* data = ui->dragFlavourData(reinterpret_cast<void*>(list), count, kFLAVOUR_CONTROL, &size);
  u32 row = 0;
  i16 column = -1;
  if (!data || size != sizeof(u32) || !ui->dropPlace(reinterpret_cast<void*>(list), count, &row, &column)) return;
  u32 id = 0;
  std::memcpy(&id, data, sizeof id);
  if (column > 0) _FILL(m, row, u16(column), HIFD_FIND_CONTROL(id), true);
}

// ---- the device tree ----

void _NUMBER(StringPtr out, const char* format, double value) {
  char t[64];
  std::snprintf(t, sizeof t, format, value);
  _ADD(out, t);
}

// Builds the tags from two sets of flags: the property's (centre, auto, reverse, jog) and the
// control's own (delta, lamp). A centred value control with auto, range 0 to 255 and value 0 reads
// "[CENTERED][AUTO+CENTER][RANGE = 0 <-> +255 C=127]". Auto without centre shows no tag.
void _SETTINGS_TEXT(StringPtr out, const HifdControl* c) {
  const u32 f = c->property.flags;
  out[0] = 0;
  if (c->kind == kHIFD_VALUE && (f & kHIFD_CENTER) && c->value == 0.0f) _ADD(out, "[CENTERED]");
  if (c->flags & kHIFD_CF_DELTA) _ADD(out, "[DELTA]");
  if (c->flags & kHIFD_CF_LAMP) _ADD(out, "[LAMP]");
  if (f & kHIFD_CENTER) _ADD(out, (f & kHIFD_AUTO) ? "[AUTO+CENTER]" : "[CENTER]");
  if (f & kHIFD_REVERSE) _ADD(out, "[REVERSE]");
  if (f & kHIFD_JOG) _ADD(out, "[JOG]");
  _ADD(out, "[RANGE = ");
  if (c->kind == kHIFD_BUTTON) {
    _ADD(out, "On - Off");
  } else {
    _NUMBER(out, "%.0f", c->minimum);
    _ADD(out, " <-> +");
    _NUMBER(out, "%.0f", c->maximum);
    if (c->kind == kHIFD_VALUE) {
      _ADD(out, " C=");
      _NUMBER(out, "%.0f", c->centre);
    }
  }
  _ADD(out, "]");
}

// The cells must keep the order in which _INIT_WINDOW adds the columns: the name, then Value,
// Settings and Raw. The row must come in cleared, because _NUMBER appends to its cells.
void _CONTROL_ROW(QVTREEROW* row, const HifdControl* c) {
  row->cellCount = 4;
  std::memcpy(row->cells[0], c->name, c->name[0] + 1u);
  StringPtr v = row->cells[1];
  // The button test comes before the delta test, so a button shows its state whatever its flags. A
  // plain value control is shown in percent, 0.25 as "25.00", while other kinds show the value
  // unscaled.
  if (c->kind == kHIFD_BUTTON) _P(v, c->value != 0.0f ? "Pushed" : "Released");
  else if (c->flags & kHIFD_CF_DELTA) _P(v, c->value > 0.0f ? "+" : "-");
  else _NUMBER(v, "%.2f", c->kind == kHIFD_VALUE ? double(c->value) * 100.0 : double(c->value));
  _SETTINGS_TEXT(row->cells[2], c);
  _NUMBER(row->cells[3], "%.0f", c->raw);
}

struct Item {
  u32 kind = 0;
  std::uintptr_t user = 0;
};

// Reads back the kind and user word that _ADD_ITEM stored. Without an item or the service the kind
// stays 0, which matches none of the kKIND constants.
Item _ITEM(void* tree, void* item) {
  Item i;
  const QVUISERVICES* ui = _UI();
  if (tree && item && ui->treeGetItemProperty) {
    ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_KIND, &i.kind);
    ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_USER, &i.user);
  }
  return i;
}

// The user word is a control only on a control item; on a device item it is a HifdDevice, and on
// the USB group 0. The kind must therefore be tested before the cast.
HifdControl* _CONTROL_OF(const Item& i) {
  return i.kind == kKIND_CONTROL ? reinterpret_cast<HifdControl*>(i.user) : nullptr;
}

// The control's stored property edited; a control without one starts from its built-in defaults
// (the shuttle's and the jog's) or from nothing, and gets a record only when the edit is confirmed,
// so that a cancelled dialog cannot put an empty record over those defaults.
void _EDIT_CONTROL(HifdManager* m, HifdControl* c) {
  // The id is copied first because the dialog lets the program run, after which `c` may no longer
  // be valid; nothing below the dialog uses `c`.
  const u32 id = c->id;
  HifdProperty edited{};
  if (const HifdProperty* stored = HIFD_PROPERTY_OF(id, 0)) edited = *stored;
  else if (c->property.flags & kHIFD_DEFAULTS) edited = c->property;
  // Set explicitly, since an edit that starts from the defaults or from an empty record need not
  // carry this control's id.
  edited.controlId = id;
  if (!_HIFD_UI_EDIT_SETUP(&edited)) return;
  // the dialog let the program run: find the record again
  HifdProperty* stored = HIFD_PROPERTY_OF(id, 1);
  if (!stored) return;
  *stored = edited;
  HIFD_MATCH_NEEDS();
  HIFD_MARK(0, 1);
  if (m->tree && _UI()->treeDraw) _UI()->treeDraw(m->tree);
}

void _CLOSE_WINDOW(HifdManager* m) {
  if (m->window && _UI()->windowClose) _UI()->windowClose(m->window);
}

u32 _HIFD_UI_TV(void* tree, u16 message, void* item, void* data, void* userData) {
  auto* m = static_cast<HifdManager*>(userData);
  // Ignores messages for any tree but the current one. That covers messages sent while treeNew is
  // still running, before m->tree is assigned, and those sent during treeKill, when _FORGET_WINDOW
  // has already cleared it.
  if (!m || tree != m->tree) return 1;
  const QVUISERVICES* ui = _UI();
  const Item i = _ITEM(tree, item);
  HifdControl* c = _CONTROL_OF(i);
  switch (message) {
    case kQV_TREE_MSG_ICON:
      if (data) *static_cast<u16*>(data) = m->iconId;
      return 1;
    case kQV_TREE_MSG_ROW: {
      auto* row = static_cast<QVTREEROW*>(data);
      if (!row) return 1;
      *row = QVTREEROW{};
      row->cellCount = 1;
      if (c) _CONTROL_ROW(row, c);
      else if (i.kind == kKIND_GROUP) _P(row->cells[0], "USB Devices");
      else if ((i.kind == kKIND_DEVICE || i.kind == kKIND_KEYBOARD) && i.user)
        std::memcpy(row->cells[0], reinterpret_cast<HifdDevice*>(i.user)->name, 64);
      return 1;
    }
    case kTV_SELECTED:
      // Selecting a group or device stores 0, so a later double click in the action list cannot
      // fill a slot with the control selected before.
      if (HifdUi* s = _STATE(m)) s->selectedControl = c ? c->id : 0;
      return 0;
    case kTV_CLEARED:
      if (HifdUi* s = _STATE(m)) s->selectedControl = 0;
      return 0;
    case kTV_DRAG: {
      if (!c || !data || !ui->dragStart) return 0;
      const QVUIFLAVOUR f{kFLAVOUR_CONTROL, &c->id, sizeof c->id};
      ui->dragStart(static_cast<QVWIND*>(data), kTREE_LIST, &f, 1, 0);
      return kTV_HANDLED;
    }
    case kTV_CONTEXT:
      if (data) *static_cast<u32*>(data) = c ? 0xB80 : 0xB00;
      return kTV_USE_MASK;
    case kTV_DOUBLE:
      return 1;  // goes on as an open
    case kTV_OPEN:
      if (c) _EDIT_CONTROL(m, c);
      return kTV_HANDLED;
    case kTV_CUSTOM: {
      // The index counts from 0 in the order _INIT_WINDOW adds the menu items, with the separator
      // at 2, which is why closing is 3. Missing data becomes 0xFFFF and matches no item. Changing
      // the menu means changing these numbers.
      const u16 index = data ? *static_cast<u16*>(data) : 0xFFFF;
      if (index == 0) _HIFD_IMPORT();
      else if (index == 1) _HIFD_EXPORT();
      else if (index == 3) _CLOSE_WINDOW(m);
      return 1;
    }
    default:
      return 1;
  }
}

void* _ADD_ITEM(HifdManager* m, void* parent, std::uintptr_t user, u32 kind) {
  return _UI()->treeAddItem ? _UI()->treeAddItem(m->tree, parent, user, 0, kind) : nullptr;
}

// Can be called again for the same device: one that already has an item is skipped. The USB group
// is made with the first USB device, and if it cannot be made the device keeps a null item, so a
// later call tries again.
void _ADD_DEVICE_ITEMS(HifdManager* m, HifdDevice* d) {
  if (!m->tree || d->treeItem) return;
  void* parent = nullptr;
  if (d->kind == kHIFD_USB) {
    if (!m->usbGroup) m->usbGroup = _ADD_ITEM(m, nullptr, 0, kKIND_GROUP);
    if (!m->usbGroup) return;
    parent = m->usbGroup;
  }
  d->treeItem = _ADD_ITEM(m, parent, reinterpret_cast<std::uintptr_t>(d),
                          d->kind == kHIFD_USB ? kKIND_DEVICE : kKIND_KEYBOARD);
  if (!d->treeItem) return;
  for (HifdControl* c = d->controls; c; c = c->next)
    c->treeItem = _ADD_ITEM(m, d->treeItem, reinterpret_cast<std::uintptr_t>(c), kKIND_CONTROL);
}

// The array is rebuilt before drawing, so that items added since the last pass are taken in.
void _REDRAW_TREE(HifdManager* m) {
  const QVUISERVICES* ui = _UI();
  if (!m->tree) return;
  if (ui->treeBuildArray) ui->treeBuildArray(m->tree);
  if (ui->treeDraw) ui->treeDraw(m->tree);
}

// ---- the window ----

// The tree takes the upper half over the whole width, the action list the rest but a margin; the
// window ends 20 pixels past the list.
u8 _HIFD_UI_CLEANUP(QVWIND* w, u16* width, u16* height) {
  const QVUISERVICES* ui = _UI();
  if (!width || !height) return 0;
  // For 600 by 400 the tree gets 0 to 200 over the full width, the list 205 to 380 down and 3 to
  // 580 across, and the size comes back as 600 by 400. A smaller request is raised to 120 by 300,
  // and that raised size is what the caller gets back.
  const i16 wd = i16(std::clamp<int>(*width, 120, 4000)), ht = i16(std::clamp<int>(*height, 300, 4000));
  const QVRECT tree{0, 0, i16(ht / 2), wd};
  const QVRECT list{i16(ht / 2 + 5), 3, i16(ht - 20), i16(wd - 20)};
  if (ui->elementSetPos) {
    ui->elementSetPos(w, kEL_TREE, &tree, 0);
    ui->elementSetPos(w, kEL_ACTIONS, &list, 0);
  }
  *width = u16(list.right + 20);
  *height = u16(list.bottom + 20);
  return 1;
}

// Places the elements for the window's present size. A negative size is taken as 0, which the
// clamp in _HIFD_UI_CLEANUP then raises to its minimum; the adjusted size is not used here.
void _LAYOUT(QVWIND* w) {
  i16 wd = 0, ht = 0;
  if (!_UI()->viewSize || !_UI()->viewSize(w, &wd, &ht)) return;
  u16 width = u16(std::max<i16>(wd, 0)), height = u16(std::max<i16>(ht, 0));
  _HIFD_UI_CLEANUP(w, &width, &height);
}

void _INIT_WINDOW(QVWIND* w, HifdManager* m) {
  const QVUISERVICES* ui = _UI();
  Str255 t;
  // Set here as well as in _HIFD_UI_OPEN, because _REFRESH_ACTIONS below returns at once while
  // m->window is null, and _HIFD_UI_OPEN assigns it only after windowNewExt has returned.
  m->window = w;
  _P(t, "HIFD Control");
  if (ui->windowSetTitle) ui->windowSetTitle(w, t);
  if (ui->contextMenuRegister) ui->contextMenuRegister(w, 0, kLAYOUT);
  if (ui->windowSetSizeProc) ui->windowSetSizeProc(w, _HIFD_UI_CLEANUP);
  _LAYOUT(w);
  const u16 widths[kCOLUMNS] = {0, 120, 100, 100, 100};
  const u16 rowHeight = u16(ap.appearance.fontSizes[0] + 4);
  if (ui->rowViewColumns)
    ui->rowViewColumns(w, kEL_ACTIONS, rowHeight, kCOLUMNS, widths, kQV_ROWS_WITH_HEADER, _HIFD_UI_RV, nullptr, m);
  _P(t, "Application Actions");
  if (ui->elementSetTooltip) ui->elementSetTooltip(w, kEL_ACTIONS, t);
  if (ui->windSetFocus) ui->windSetFocus(w, kEL_ACTIONS);
  _REFRESH_ACTIONS(m);
  if (ui->elementAcceptDrops) ui->elementAcceptDrops(w, kEL_ACTIONS, kFLAVOUR_CONTROL, 1);
  else if (ui->dropAccept) ui->dropAccept(w, kEL_ACTIONS, kFLAVOUR_CONTROL);
  _P(t, "Devices & Controls");
  m->tree = ui->treeNew ? ui->treeNew(w, kEL_TREE, t, 18, 16, _HIFD_UI_TV, kTREE_OPTIONS, m) : nullptr;
  _P(t, "Input Controls");
  if (ui->elementSetTooltip) ui->elementSetTooltip(w, kEL_TREE, t);
  if (!m->tree) return;
  for (const char* title : {"Value", "Settings", "Raw"}) {
    _P(t, title);
    if (ui->treeAddColumn) ui->treeAddColumn(m->tree, t, 200, 0);
  }
  if (ui->treeAddIcon) ui->treeAddIcon(m->tree, kLAYOUT, 16, 16, &m->iconId);
  for (const char* text : {"Import Settings...", "Export Settings...", "-", "Close Window"}) {
    _P(t, text);
    if (ui->treeAddMenuItem) ui->treeAddMenuItem(m->tree, t);
  }
  // Picks up the devices that were added before the tree existed; for those _HIFD_UI_DEVICE_ADDED
  // had returned without doing anything. Later ones come in through that call.
  for (HifdDevice* d = m->devices; d; d = d->next) _ADD_DEVICE_ITEMS(m, d);
  _REDRAW_TREE(m);
}

// The window is gone: nothing of it may be touched again.
void _FORGET_WINDOW(QVWIND* w, HifdManager* m) {
  const QVUISERVICES* ui = _UI();
  if (ui->contextMenuUnregister) ui->contextMenuUnregister(w, 0);
  void* tree = m->tree;
  // Cleared before treeKill, so that callbacks during the teardown are turned away by _HIFD_UI_TV
  // and _HIFD_UI_ITEM_DELETE finds no tree to work on.
  m->tree = nullptr;
  m->usbGroup = nullptr;
  for (HifdDevice* d = m->devices; d; d = d->next) {
    // These pointers belong to the dying tree. They must also be null for the next window, since
    // _ADD_DEVICE_ITEMS skips a device that still has an item.
    d->treeItem = nullptr;
    for (HifdControl* c = d->controls; c; c = c->next) c->treeItem = nullptr;
  }
  if (tree && ui->treeKill) ui->treeKill(tree);
  m->window = nullptr;
  if (HifdUi* s = _STATE(m)) *s = HifdUi{};
}

// A case that breaks also gets the standard handling at the end; one that returns has dealt with
// the message entirely. Without a manager everything goes to the standard handler.
u32 _HIFD_UI_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* m = static_cast<HifdManager*>(userData);
  const QVUISERVICES* ui = _UI();
  auto standard = [&] { return ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0; };
  if (!m) return standard();
  switch (message) {
    case kMSG_INIT:
      _INIT_WINDOW(w, m);
      return 0;
    case kMSG_SHOWN:
      if (ui->rowViewFitColumns) ui->rowViewFitColumns(w, kEL_ACTIONS);
      break;
    case kMSG_IDLE:
      if (m->window == w) {
        if (m->actionsChanged) {
          m->actionsChanged = 0;
          _REFRESH_ACTIONS(m);
        }
        HifdUi* s = _STATE(m);
        // However many values changed since the last idle, the tree is rebuilt and drawn once.
        if (s && s->treeDirty) {
          s->treeDirty = 0;
          _REDRAW_TREE(m);
        }
      }
      break;
    case kMSG_WILL_CLOSE:
      // The state is dropped before the standard handler goes on with the close.
      if (m->window == w) _FORGET_WINDOW(w, m);
      break;
    case kMSG_CONTEXT_ITEM:
      // These items count from 1 where the tree's menu counts from 0, so 1, 2 and 4 here do what
      // 0, 1 and 3 do in _HIFD_UI_TV.
      if (a == 1) _HIFD_IMPORT();
      else if (a == 2) _HIFD_EXPORT();
      else if (a == 4) _CLOSE_WINDOW(m);
      return 1;
    case kMSG_HIT:
      if (b == kEL_ACTIONS) {
        _ACTIONS_HIT(m, w);
        return 1;
      }
      break;
    case kMSG_DROP:
      if (b == kEL_ACTIONS) {
        _ACTIONS_DROP(m, a, x);
        return 1;
      }
      break;
    default:
      break;
  }
  return standard();
}

// ---- the property dialog ----

constexpr u16 kPD_OK = 1, kPD_MIN = 3, kPD_MAX = 4, kPD_DEAD = 5;
// Ties a checkbox of the dialog to a property flag. The one table serves both directions, setting
// the boxes at the start and reading them on OK, so a new flag box needs just a new entry.
struct CheckFlag {
  u16 element;
  u32 flag;
};
constexpr CheckFlag kCHECKS[] = {{6, kHIFD_CENTER}, {7, kHIFD_REVERSE}, {8, kHIFD_AUTO}, {10, kHIFD_SOCKET},
                                 {11, kHIFD_JOG}};
constexpr f64 kLIMIT = 65535;

u32 _PROPERTY_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* p = static_cast<HifdProperty*>(userData);
  const QVUISERVICES* ui = _UI();
  // `p` is the copy made by _HIFD_UI_EDIT_SETUP, so writing to it on OK does not yet touch the
  // caller's record. The OK hit still goes on to the standard handler afterwards.
  if (p && message == kMSG_INIT) {
    const struct {
      u16 element;
      const char* label;
      i32 value;
    } numbers[] = {{kPD_MIN, "Real Minimum", p->realMin},
                   {kPD_MAX, "Real Maximum", p->realMax},
                   {kPD_DEAD, "Deadzone", i32(std::min<u32>(p->deadZone, u32(kLIMIT)))}};
    for (const auto& n : numbers) {
      Str255 label;
      _P(label, n.label);
      if (ui->numberFieldInit) ui->numberFieldInit(w, n.element, label, 3, 4, -kLIMIT, kLIMIT);
      if (ui->elementSetValue) ui->elementSetValue(w, n.element, n.value);
      if (ui->focusChainAdd) ui->focusChainAdd(w, n.element);
    }
    for (const CheckFlag& c : kCHECKS)
      if (ui->elementSetValue) ui->elementSetValue(w, c.element, (p->flags & c.flag) ? 1 : 0);
    if (ui->windSetFocus) ui->windSetFocus(w, kPD_MIN);
    return 0;
  }
  if (p && message == kMSG_HIT && b == kPD_OK) {
    for (const CheckFlag& c : kCHECKS) {
      const bool on = ui->elementGetValue && ui->elementGetValue(w, c.element) != 0;
      // Changes only the flags listed in kCHECKS; the record's other flag bits pass through the
      // dialog unchanged.
      p->flags = on ? (p->flags | c.flag) : (p->flags & ~c.flag);
    }
    if (ui->numberFieldValue) {
      // Clamped before the conversion, because converting a double outside the integer's range is
      // undefined. A fraction is cut towards zero, 12.7 becoming 12.
      p->realMin = i32(std::clamp(ui->numberFieldValue(w, kPD_MIN), -kLIMIT, kLIMIT));
      p->realMax = i32(std::clamp(ui->numberFieldValue(w, kPD_MAX), -kLIMIT, kLIMIT));
      // a dead zone is a width: a negative one counts as none
      p->deadZone = u32(std::clamp(ui->numberFieldValue(w, kPD_DEAD), 0.0, kLIMIT));
    }
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// ---- the USB devices ----

void _LOG(const std::string& text) { QV_CORE_ERROR_C(text.substr(0, 255).c_str(), 0, "HIFD"); }

}  // namespace

// ---- the manager's calls ----

void _HIFD_USB_GETHIDNAME(StringPtr out, u32 page, u32 usage) {
  // The empty length doubles as the mark that nothing matched. Page 1 usage 48 gives "X", page 9
  // usage 3 "Button 3" and page 65280 "Vendor Special", while page 1 usage 51 is not in the table
  // and falls through to "Generic Control".
  out[0] = 0;
  if (page == 1) {
    static const struct {
      u32 usage;
      const char* name;
    } kNAMES[] = {{48, "X"},      {49, "Y"},    {50, "Z"},     {54, "Slider"},
                  {55, "Dial"},   {56, "Wheel"}, {57, "Hatswitch"}};
    for (const auto& n : kNAMES)
      if (n.usage == usage) _P(out, n.name, 31);
  } else if (page == 9) {
    char t[32];
    std::snprintf(t, sizeof t, "Button %u", unsigned(usage));
    _P(out, t, 31);
  } else if (page > 65279) {
    _P(out, "Vendor Special", 31);
  }
  if (!out[0]) _P(out, "Generic Control", 31);
}


u8 _HIFD_UI_OPEN(HifdManager* m) {
  const QVUISERVICES* ui = _UI();
  // Returns 1 when the window is already open, and 0 without a manager, without the window service
  // or when the program runs without a user interface.
  if (!m || m->window || (ap.flags & kAP_NO_UI) || !ui->windowNewExt) return m && m->window ? 1 : 0;
  // The state is reset and hung on the manager before the window is made, so that messages
  // arriving during creation find it.
  gUI = HifdUi{};
  m->ui = &gUI;
  // Made hidden, as the program's other device windows are: the server opens with its own window
  // in front, and the window menu brings this one up at the place the user gave it last.
  QVWIND* w = ui->windowNewExt(kLAYOUT, kWINDOW_STYLE, _HIFD_UI_HOOK, m, FourCC("hifd"));
  if (!w) return 0;
  m->window = w;
  return 1;
}

void _HIFD_UI_DEVICE_ADDED(HifdDevice* device) {
  HifdManager* m = HIFD_MANAGER();
  if (!m || !device || !m->tree) return;
  _ADD_DEVICE_ITEMS(m, device);
  _REDRAW_TREE(m);
}

void _HIFD_UI_ITEM_REDRAW(void*) {
  // Only marks the tree; the window's idle does the drawing. The item is ignored, as the whole
  // tree is redrawn.
  if (HifdUi* s = _STATE(HIFD_MANAGER())) s->treeDirty = 1;
}

void _HIFD_UI_ITEM_DELETE(void* item) {
  HifdManager* m = HIFD_MANAGER();
  if (!m || !m->tree || !item || !_UI()->treeDeleteItem) return;
  // The selection is dropped whichever item goes, since the selected control may lie under a
  // deleted device.
  if (HifdUi* s = _STATE(m)) s->selectedControl = 0;
  _UI()->treeDeleteItem(m->tree, item, 1, 1);
}

void _HIFD_UI_ACTIONS_CHANGED() { _REFRESH_ACTIONS(HIFD_MANAGER()); }

void _HIFD_UI_CELL_TEXT(u32 row, u16 column, StringPtr text) {
  if (!text) return;
  QVROWCELL cell{};
  _HIFD_UI_RV(nullptr, row, column, &cell);
  // Copies the whole cell, not just the used length, so `text` must have room for all of it. The
  // cleared cell gives an empty string where the callback writes nothing.
  std::memcpy(text, cell.text, sizeof cell.text);
}

u8 _HIFD_UI_EDIT_SETUP(HifdProperty* property) {
  const QVUISERVICES* ui = _UI();
  if (!property || !ui->dlgDo) return 0;
  // The dialog works on a copy, which is written back only on OK; a cancelled dialog leaves the
  // caller's record alone.
  HifdProperty edited = *property;
  const u16 result = ui->dlgDo(kPROPERTY_DIALOG, 0x10, _PROPERTY_HOOK, &edited);
  if ((result & 0xFF) != kPD_OK) return 0;
  *property = edited;
  return 1;
}

void _HIFD_USB_ADD() {
  std::vector<std::string> unreadable;
  const std::vector<OS_HID*> found = OS_HID_OPEN_ALL(&unreadable);
  for (const std::string& line : unreadable) _LOG("[HIDMAN] Cannot read " + line);
  std::vector<HifdDevice*> added;
  for (OS_HID* hid : found) {
    const auto& elements = OS_HID_ELEMENTS(hid);
    // The count is passed on as a u16, so the list is capped at 65535; uncapped, 65537 elements
    // would be announced as 1.
    std::vector<HifdControl> controls(std::min<std::size_t>(elements.size(), 0xFFFF));
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const OS_HID_ELEMENT& e = elements[i];
      HifdControl& c = controls[i];
      c.kind = (e.page == 9 || e.page == 7) ? kHIFD_BUTTON : kHIFD_VALUE;
      c.flags = kHIFD_FLAGS_OTHER;
      _HIFD_USB_GETHIDNAME(c.name, e.page, e.usage);
      c.minimum = e.min;
      c.maximum = e.max;
      // Summed in 64 bits because two large limits can overflow 32: 1 and 2147483647 add up to
      // 2147483648. A range of 0 to 255 gives 127, the half being cut.
      c.centre = i32((i64(e.min) + i64(e.max)) / 2);
      c.cookie = e.cookie;
      c.usagePage = e.page;
      c.usage = e.usage;
    }
    Str255 name;
    _P(name, OS_HID_NAME(hid).c_str(), 63);
    // A device that was added keeps the handle until _HIFD_USB_RELEASE closes it; if adding fails,
    // the handle has no owner and is closed here.
    HifdDevice* d = HIFD_ADD_DEVICE(kHIFD_USB, name, controls.data(), u16(controls.size()), hid);
    if (d) added.push_back(d);
    else OS_HID_CLOSE(hid);
  }
  for (HifdDevice* d : added) _HIFD_UI_DEVICE_ADDED(d);
}

void _HIFD_USB_IDLE() {
  HifdManager* m = HIFD_MANAGER();
  if (!m) return;
  for (HifdDevice* d = m->devices; d; d = d->next) {
    if (d->kind != kHIFD_USB || !d->hid) continue;
    auto* hid = static_cast<OS_HID*>(d->hid);
    OS_HID_EVENT e;
    // The limit keeps a busy device from holding up the pass: 25 waiting readings take three
    // passes, 10, 10 and 5. It is tested before OS_HID_NEXT, so no reading is taken from the queue
    // and then lost. A reading whose cookie matches no control is dropped.
    for (u32 n = 0; n < kUSB_EVENTS_PER_PASS && OS_HID_NEXT(hid, &e); ++n)
      for (HifdControl* c = d->controls; c; c = c->next)
        if (c->cookie == e.cookie) {
          HIFD_CONTROL_SET_RAW(c, e.value);
          break;
        }
  }
}

void _HIFD_USB_RELEASE(HifdDevice* device) {
  if (!device || !device->hid) return;
  OS_HID_CLOSE(static_cast<OS_HID*>(device->hid));
  // Makes a second release do nothing and lets _HIFD_USB_IDLE skip the device.
  device->hid = nullptr;
}
