// The tree view's page: the pane and page that carry the row view, the draw procedure of the
// indentation, buttons, icons and texts, the page's hook that turns clicks, keys, edit commands,
// drags and drops into owner messages, the context menu with its standard and custom items, and
// the disposal that frees the tree.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "controls/n_controls.h"
#include "controls/n_rv.h"
#include "controls/n_tv.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/res.h"
#include "framework/str.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_pane.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

// The open/close buttons every tree shares, loaded by the first tree and kept.
QVCICON* gN_TV_MAC_BUTTON_OPEN = nullptr;
QVCICON* gN_TV_MAC_BUTTON_CLOSED = nullptr;

namespace {

constexpr u32 kSWAP = 0x73776170;       // 'swap'
// Bit tested in the modifier keys: while it is set, opening or closing a row applies to its whole
// subtree, for clicks and arrow keys alike.
constexpr u32 kMOD_OPTION = 2;          // of QV_CORE_GET_MODKEYS
constexpr i16 kMSG_DROP = kQVDRAG_MSG_DROP, kMSG_SWAPPED = kQVDRAG_MSG_SWAP, kMSG_HOVER = kQVDRAG_MSG_HOVER;
constexpr i16 kMSG_COPY = 53, kMSG_PASTE = 54, kMSG_CUT = 55, kMSG_CLEAR = 57;
constexpr u16 kELEM_LIST = 1, kELEM_VBAR = 2, kELEM_HBAR = 3, kELEM_DELETE = 5;

// Trees whose page has not been disposed yet: a failed creation or a kill must not free twice.
std::set<NTREEVIEW*> gLive;

// Turns the page's user data, or a tree pointer held across an owner message, into a live tree or
// NULL. It only looks the address up in the set and never reads through it, so it can be asked
// about a tree that a hook has just killed. Code that goes on using the tree after such a message
// should check here first.
NTREEVIEW* TreeOf(void* userData) {
  auto* tv = static_cast<NTREEVIEW*>(userData);
  return gLive.count(tv) ? tv : nullptr;
}

// An overriding GDI wins over the row view's own, so the same draw procedure serves drawing that
// is redirected elsewhere.
GDI* Target(NROWVIEW* rv) { return GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : N_RV_GET_GDI(rv); }

// True only when the focus is in this tree's own page window and on the list element; another
// element of the same page does not count.
bool ListHasFocus(NTREEVIEW* tv) {
  u16 index = 0;
  return tv->pageWindow && QV_WIND_GETFOCUS(&index) == tv->pageWindow && index == kELEM_LIST;
}

// ---- creation and disposal ----

void FreeTree(NTREEVIEW* tv) {
  // Taken out of the live set first, so that anything the owner does while the items are being
  // deleted finds no tree to kill or free a second time.
  gLive.erase(tv);
  for (u16 i = 0; i < tv->iconCount; ++i) DISPOSECICON(tv->icons[i].icon);
  std::free(tv->icons);
  tv->icons = nullptr;
  // With the count at zero DrawIcon rejects any index, so the freed icons can no longer be
  // reached.
  tv->iconCount = 0;
  tv->destroying = 1;
  // Needs the hook, the user values and the destroying flag still in place, so it runs before the
  // tree's memory goes.
  if (tv->root) N_TV_DELETE_ALL(tv, 0);
  std::free(tv->customTexts);
  std::free(tv->columnTitles);
  std::free(tv->shown);
  QV_PEN_DISPOSE(tv->linePen);
  std::free(tv);
}

bool MakePen(NTREEVIEW* tv) {
  tv->linePen = QV_PEN_CREATE();
  if (!tv->linePen) return false;
  QVPENCHANGE change{};
  change.mask = kPEN_CHANGE_COLOUR | kPEN_CHANGE_SIZE | kPEN_CHANGE_MODE | kPEN_CHANGE_PATTERN;
  change.colour = ap.appearance.shades[4];
  change.size = 1;
  change.mode = 2;
  change.patKind = 1;  // 50 % grey
  QV_PEN_CHANGE(tv->linePen, &change);
  return true;
}

// Each button is fetched only while its pointer is NULL, so a load that failed is tried again by
// the next tree; until then DrawButton draws nothing for it.
void LoadButtons() {
  if (!gN_TV_MAC_BUTTON_OPEN) gN_TV_MAC_BUTTON_OPEN = GETCICON(kNTV_ICON_BUTTON_OPEN);
  if (!gN_TV_MAC_BUTTON_CLOSED) gN_TV_MAC_BUTTON_CLOSED = GETCICON(kNTV_ICON_BUTTON_CLOSED);
}

// The page's set-up: context menu, the row view on element 1 with the parts the options ask for.
void PageInit(NTREEVIEW* tv, QVWIND* w) {
  // N_TV_NEW takes a NULL page window as a sign that the page was never initialised, and the focus
  // test and _N_TV_PLACE depend on it too.
  tv->pageWindow = w;
  QV_CTXM_REGISTER(w->classId, 0, kNTV_CONTEXT_MENU);
  const u32 o = tv->options;
  // Pairs each optional element of the page with the option that keeps it; elements whose option
  // is off are removed before the row view is set up, and the row view is given 0 in their place
  // below.
  struct Part {
    u16 element;
    u32 option;
  } const parts[] = {{kELEM_HBAR, kNTV_OPT_HSCROLL}, {4, kNTV_OPT_BUTTON4}, {5, kNTV_OPT_DELETE},
                     {6, kNTV_OPT_BUTTON6}, {7, kNTV_OPT_BUTTON7}};
  for (const Part& p : parts)
    if (!(o & p.option))
      if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, p.element)) QV_ELEMENT_KILL(w, e);

  NROWVIEW& t = tv->rv;
  // Clearing the row view also clears its window, so the _N_TV_PLACE call below only positions the
  // list element and leaves the rectangles alone.
  t = NROWVIEW{};
  t.elementIndex = kELEM_LIST;
  t.vScroll = kELEM_VBAR;
  t.hScroll = (o & kNTV_OPT_HSCROLL) ? kELEM_HBAR : 0;
  t.columnCount = tv->columnCount;
  t.headerHeight = u16(_N_CONTROLS_FIRST_SIZE() + 4);
  t.rowHeight = tv->rowHeight;
  // The draw and drag procedures receive only the row view and get back to the tree through this
  // pointer.
  t.user = tv;
  const QVRECT& area = tv->pane->area;
  // _N_TV_PLACE takes 4 pixels off the left and 20 off the right, so the tree column ends up one
  // pixel narrower than the list: a pane area 225 wide gives a list of 201 and a column of 200.
  // The lower bound of 8 keeps a very narrow pane from wrapping round in the unsigned width.
  t.columns[0].width = u16(std::max(8, area.right - area.left - 25));
  t.button1 = (o & kNTV_OPT_BUTTON4) ? 4 : 0;
  t.button2 = (o & kNTV_OPT_DELETE) ? 5 : 0;
  t.button3 = (o & kNTV_OPT_BUTTON6) ? 6 : 0;
  t.button4 = (o & kNTV_OPT_BUTTON7) ? 7 : 0;
  u32 setup = kNRV_INIT_BACKGROUNDS | kNRV_INIT_HLINES;
  if (o & kNTV_OPT_HSCROLL) setup |= kNRV_INIT_HSCROLL;
  if (o & kNTV_OPT_BUTTON4) setup |= kNRV_INIT_BUTTON1;
  if (o & kNTV_OPT_DELETE) setup |= kNRV_INIT_BUTTON2;
  if (o & kNTV_OPT_BUTTON6) setup |= kNRV_INIT_BUTTON3;
  if (o & kNTV_OPT_BUTTON7) setup |= kNRV_INIT_BUTTON4;
  if (o & kNTV_OPT_OFFSCREEN) setup |= kNRV_INIT_OFFSCREEN;
  if (o & kNTV_OPT_GROW_BOX) setup |= kNRV_INIT_GROW_BOX;
  _N_TV_PLACE(tv);
  N_RV_INIT_EXTENDED(&tv->rv, w, _N_TV_DRAW_PROC, setup);
  N_RV_SETMAX_NO_DRAW(&tv->rv, 0);
  QV_WIND_ADD_FOCUS(w, kELEM_LIST);
  if (!(o & kNTV_OPT_NO_DRAG)) QV_DRAG_ADD_ELEMENT_FLAVOR(w, kELEM_LIST, kSWAP);
  // Sent last, when the row view is initialised, so the owner can add columns and items from this
  // message.
  _N_TV_CALL(tv, kNTV_MSG_SETUP, nullptr);
}

// ---- clicks ----

void SelectRow(NTREEVIEW* tv, NTVITEM* item) {
  // The row number is stale for an item that is not shown, so it is used only after the check.
  if (_N_TV_IS_SHOWN(tv, item)) N_RV_SELECT_ITEM(&tv->rv, item->row);
}

// A click in the button zone of a row with children opens or closes it (with the option key the
// whole subtree). The selection stays on its item or, when that went out of sight, moves to the
// nearest shown ancestor, which the owner hears of.
bool ToggleClick(NTREEVIEW* tv, QVWIND* w) {
  NROWVIEW* rv = &tv->rv;
  if (!w->view || !rv->rowHeight) return false;
  const QVPOINT p = w->view->lastClick;
  const QVRECT& list = rv->listRect;
  if (p.v < list.top || p.v >= list.bottom || p.h < list.left || p.h >= list.right) return false;
  const u32 first = N_RV_GET_LIST_START(rv);
  // Whole rows below the list's top, plus the first visible row: with the top at 100, rows of 16
  // and the list starting at row 10, a click at 135 gives 35 / 16 = 2 and so row 12.
  const u32 row = u32(p.v - list.top) / rv->rowHeight + first;
  // The array and the row view can disagree until the next draw, so the row must exist in both.
  if (row >= tv->shownCount || row >= rv->rowCount) return false;
  const i32 x = p.h - list.left;
  NSLIDER* bar = _N_RV_HBAR(rv);
  const i32 scrolled = bar && bar->element ? i32(bar->element->value) : 0;
  if (x < scrolled || x > tv->indent) return false;
  NTVITEM* item = tv->shown[row].item;
  // A click beside a childless item is still used up here, so it neither selects the row nor
  // starts a drag.
  if (!item->children) return true;
  NTVITEM* selected = N_TV_GET_SELECTED(tv);
  u8 open = item->open ? 0 : 1;
  const u32 property = (QV_CORE_GET_MODKEYS() & kMOD_OPTION) ? kNTV_ITEM_OPEN_ALL : kNTV_ITEM_OPEN;
  // Rebuilding the rows may clear or move the selection; the flag keeps those passing changes from
  // the owner.
  tv->internalChange = 1;
  N_TV_SET_ITEM_PROPERTY(tv, item, property, &open, 1);
  // Climbs from the selected item until it meets one that is still shown. Closing a grandparent of
  // the selection therefore ends at that grandparent, while opening a row normally stops at once
  // on the selected item itself.
  NTVITEM* keep = selected;
  while (keep && !_N_TV_IS_SHOWN(tv, keep)) keep = keep->parent;
  if (keep && keep == selected) {
    SelectRow(tv, keep);
  } else if (keep) {
    // Here the selection really passes to another item, so the flag must be cleared before the
    // message is sent, or the page hook would return without telling the owner.
    tv->internalChange = 0;
    // The row view may already hold this row number although a different item now stands there.
    // The selection message is then sent by hand instead of relying on the row view to report a
    // change.
    if (rv->selectedRow == keep->row) _N_TV_PAGE_HOOK(w, kNRV_MSG_SELECTION, 0, kELEM_LIST, nullptr, 0, tv);
    else SelectRow(tv, keep);
  }
  tv->internalChange = 0;
  // Reselecting can scroll the list; this puts the same first row back so the clicked button stays
  // under the pointer.
  if (N_RV_GET_LIST_START(rv) != first) N_RV_SET_LIST_START(rv, first);
  return true;
}

void ShowInfo(NTREEVIEW* tv, NTVITEM* item) {
  if (_N_TV_CALL(tv, kNTV_MSG_INFO, item) == 1) _N_TV_ALERT(10);
}

void ListHit(NTREEVIEW* tv, QVWIND* w) {
  // The button zone is tried first, since the row view would otherwise treat the click as a
  // selection or the start of a drag.
  if (ToggleClick(tv, w)) return;
  const i32 result = N_RV_HANDLE_EXTENDED(&tv->rv, nullptr, _N_TV_DRAG_PROC, nullptr);
  // Handling the click runs owner messages, any of which may kill the tree, so it is looked up
  // again before use.
  if (result != kNRV_CLICK_DOUBLE || !TreeOf(tv)) return;
  NTVITEM* item = N_TV_GET_SELECTED(tv);
  if (_N_TV_CALL(tv, kNTV_MSG_DOUBLE, item) == 1) ShowInfo(tv, item);
}

void ButtonHit(NTREEVIEW* tv, u16 element) {
  NTVITEM* item = N_TV_GET_SELECTED(tv);
  // Elements 4 to 7 map in order onto messages 7 to 10: element 5 gives 7 + 1 = 8, the delete
  // message.
  const u32 message = kNTV_MSG_BUTTON4 + (element - 4u);
  const u32 answer = _N_TV_CALL(tv, message, item);
  // Only the delete button acts on the answer. The owner may have deleted the item, changed the
  // selection or killed the tree while answering, so the item is deleted only if the tree is alive
  // and still has it selected.
  if (message != kNTV_MSG_DELETE || !item || !TreeOf(tv) || N_TV_GET_SELECTED(tv) != item) return;
  if (answer == kNTV_DELETE_ALONE) N_TV_DELETE_ITEM(tv, item, 0, 1);
  else if (answer == kNTV_DELETE_WITH_CHILDREN) N_TV_DELETE_ITEM(tv, item, 1, 1);
}

void ArrowKey(NTREEVIEW* tv, u16 key) {
  NTVITEM* item = N_TV_GET_SELECTED(tv);
  // Key 28 goes on only for an open item and key 29 only for a closed one, so a key that would
  // change nothing causes no redraw and no owner message.
  if (!item || (key == 28) != (item->open != 0)) return;
  u8 open = key == 29 ? 1 : 0;
  const u32 property = (QV_CORE_GET_MODKEYS() & kMOD_OPTION) ? kNTV_ITEM_OPEN_ALL : kNTV_ITEM_OPEN;
  N_TV_SET_ITEM_PROPERTY(tv, item, property, &open, 1);
}

// ---- drops ----

NTVITEM* ItemAt(NTREEVIEW* tv, u32 row) { return row < tv->shownCount ? tv->shown[row].item : nullptr; }

void Drop(NTREEVIEW* tv, std::uintptr_t x) {
  const auto* flavours = reinterpret_cast<const QVDRAGFLAVOR*>(x);
  // a drop below the last row (its row is the row count) lands on no item
  NTVITEM* item = flavours ? ItemAt(tv, flavours->dropRow) : nullptr;
  _N_TV_CALL(tv, kNTV_MSG_DROP, item, 0, 0, x);
}

void Swapped(NTREEVIEW* tv, QVWIND* w, u32 from, u32 to) {
  if ((tv->options & kNTV_OPT_NO_DRAG) || from == to) return;
  NTVITEM* a = ItemAt(tv, from);
  NTVITEM* b = ItemAt(tv, to);
  if (!a || !b) return;
  // An item cannot go below itself: its parent chain would become a loop and the branch would be
  // cut off from the root. The owner decides whether the user sees an alert.
  if (a == b || _N_TV_IS_DESCENDANT(b, a)) {
    if (_N_TV_CALL(tv, kNTV_MSG_REFUSED, nullptr) == 1) _N_TV_ALERT(9);
    return;
  }
  switch (_N_TV_CALL(tv, kNTV_MSG_DROPPED_ROW, a, 0, 0, std::uintptr_t(b))) {
    case kNTV_DROP_KEEP:
      if (!TreeOf(tv)) return;
      // Sets the row directly, without the row view's own selection handling, so the redraw and
      // the selection message have to follow by hand.
      tv->rv.selectedRow = from;
      N_RV_REDRAW(&tv->rv);
      _N_TV_PAGE_HOOK(w, kNRV_MSG_SELECTION, 0, kELEM_LIST, nullptr, 0, tv);
      break;
    case kNTV_DROP_BEFORE:
      // Both this and the child case check the tree again, because the owner has just run code of
      // its own in answering.
      if (TreeOf(tv)) N_TV_INSERT_ITEM(tv, a, b);
      break;
    case kNTV_DROP_CHILD:
      if (TreeOf(tv)) N_TV_MOVE_ITEM(tv, a, b);
      break;
    default: break;
  }
}

// ---- the context menu ----

void AddItem(NTREEVIEW* tv, QVMENU* menu, ConstStringPtr text, u16 action, u32 bit, bool enabled, u32 mask,
             bool useMask) {
  QV_MENU_APPEND_ITEM(menu, text, 0, 0);
  // The number is read back after appending, so separators count too. ContextAction later compares
  // the chosen number with this entry.
  const u16 n = QV_MENU_COUNT_ITEMS(menu);
  tv->ctxMap[action] = n;
  // When the owner supplied a mask it decides alone: a set bit enables an item even with nothing
  // selected, and a clear bit disables one that is normally on.
  QV_MENU_SET_ITEM_ENABLE(menu, n, useMask ? ((mask & bit) ? 1 : 0) : (enabled ? 1 : 0));
}

void Separator(QVMENU* menu) {
  static const u8 kDash[2] = {1, '-'};
  QV_MENU_APPEND_ITEM(menu, kDash, 0, 0);
}

u32 BuildMenu(NTREEVIEW* tv, QVMENU* menu) {
  if (!menu) return 1;
  QV_MENU_DEL_ITEMS(menu);
  // Numbers left from the previous menu would otherwise send a choice to the wrong action.
  std::memset(tv->ctxMap, 0, sizeof tv->ctxMap);
  const u32 o = tv->options;
  if (o & kNTV_OPT_NO_CONTEXT) return 1;
  NTVITEM* item = N_TV_GET_SELECTED(tv);
  u32 mask = 0;
  // The mask has one bit per action, 1 << action: cut is action 3 and bit 8, the first custom item
  // action 8 and bit 256, the tenth action 17 and bit 131072. It counts only if the owner answers
  // 6; otherwise each item's default state applies.
  const bool useMask = _N_TV_CALL(tv, kNTV_MSG_CONTEXT, item, 0, 0, std::uintptr_t(&mask)) == kNTV_USE_MASK;
  if (!TreeOf(tv)) return 1;
  const bool sel = item != nullptr;
  auto add = [&](ConstStringPtr text, u16 action, u32 bit, bool enabled) {
    AddItem(tv, menu, text, action, bit, enabled, mask, useMask);
  };
  if (o & kNTV_OPT_BUTTON4) add(tv->menuTexts[0], 0, 1, true);
  if (o & kNTV_OPT_BUTTON7) add(tv->menuTexts[1], 1, 2, sel);
  if (o & kNTV_OPT_BUTTON6) add(tv->menuTexts[2], 2, 4, true);
  if (o & (kNTV_OPT_BUTTON4 | kNTV_OPT_BUTTON7 | kNTV_OPT_BUTTON6)) Separator(menu);
  // Custom items take the actions from 8 up, after the eight standard ones; with at most ten of
  // them the map's 18 entries are just enough.
  for (u16 k = 0; k < tv->customCount; ++k) add(tv->customTexts[k], u16(8 + k), 256u << k, sel);
  if (tv->customCount) Separator(menu);
  if (o & kNTV_OPT_EDIT_ITEMS) {
    add(tv->menuTexts[3], 3, 8, sel);
    add(tv->menuTexts[4], 4, 16, sel);
    add(tv->menuTexts[5], 5, 32, true);
    Separator(menu);
  }
  if (o & kNTV_OPT_DELETE) {
    add(tv->menuTexts[6], 6, 64, sel);
    Separator(menu);
  }
  add(tv->menuTexts[7], 7, 128, sel);
  return 0;
}

u32 EditCommand(NTREEVIEW* tv, u32 message) {
  // Without the list focus the command is reported as not handled and the owner hears nothing.
  // Cut, copy and paste chosen from the context menu pass through the same test.
  if (!ListHasFocus(tv)) return 0;
  _N_TV_CALL(tv, message, N_TV_GET_SELECTED(tv));
  return 1;
}

void ContextAction(NTREEVIEW* tv, u16 chosen) {
  // Absent actions are stored as 0, so a choice of 0 would match the first of them.
  if (!chosen) return;
  // Stands for no match, as when the chosen number belongs to a separator; the switch then does
  // nothing.
  u16 action = kNTV_CTXM_ENTRIES;
  for (u16 k = 0; k < kNTV_CTXM_ENTRIES; ++k)
    if (tv->ctxMap[k] == chosen) {
      action = k;
      break;
    }
  switch (action) {
    case 0: ButtonHit(tv, 4); break;
    // Actions 1 and 2 cross over: the second menu entry belongs to element 7 and the third to
    // element 6.
    case 1: ButtonHit(tv, 7); break;
    case 2: ButtonHit(tv, 6); break;
    case 3: EditCommand(tv, kNTV_MSG_CUT); break;
    case 4: EditCommand(tv, kNTV_MSG_COPY); break;
    case 5: EditCommand(tv, kNTV_MSG_PASTE); break;
    case 6: ButtonHit(tv, kELEM_DELETE); break;
    case 7: ShowInfo(tv, N_TV_GET_SELECTED(tv)); break;
    case kNTV_CTXM_ENTRIES: break;
    default: {
      // Turns the action back into the index of the custom item, so action 10 reaches the owner as
      // 2.
      u16 custom = u16(action - 8);
      _N_TV_CALL(tv, kNTV_MSG_CUSTOM, N_TV_GET_SELECTED(tv), 0, 0, std::uintptr_t(&custom));
      break;
    }
  }
}

// ---- drawing ----

void DrawButton(NTREEVIEW* tv, GDI* g, const QVRECT& cell, const NTVITEM* item) {
  const QVCICON* icon = item->open ? gN_TV_MAC_BUTTON_CLOSED : gN_TV_MAC_BUTTON_OPEN;
  if (!icon) return;
  QVRECT r;
  // Centres a 9 pixel square in the row and in the button zone. All buttons stand at the cell's
  // left edge whatever the item's level, which is why ToggleClick needs no level. With height and
  // indent 16 the square starts 3 pixels in, and the image then covers 2 to 13 down and 2 to 14
  // across.
  r.top = i16(cell.top + (cell.bottom - cell.top - 9) / 2);
  r.left = i16(cell.left + (tv->indent - 9) / 2);
  r.bottom = i16(r.top + 9);
  r.right = i16(r.left + 9);
  // the button's image is a pixel wider up, left and down and two to the right of the square
  r = QVRECT{i16(r.top - 1), i16(r.left - 1), i16(r.bottom + 1), i16(r.right + 2)};
  // The previous pen is selected again after drawing, so the tree's pen does not leak into
  // whatever is drawn next.
  QVPEN* was = QV_PEN_SELECT(tv->linePen, g);
  DRW_DRAW_CICON(g, r, icon);
  QV_PEN_SELECT(was, g);
}

void DrawIcon(NTREEVIEW* tv, GDI* g, const QVRECT& cell, u32 row, const NTVSHOWN& s) {
  // The button zone takes the first indent, so a root item's icon starts one indent in: at level 2
  // with an indent of 16 it starts at 3 * 16 + 2 = 50, and the text zone at 4 * 16 = 64.
  const i16 left = i16(cell.left + (s.level + 1) * tv->indent + 2);
  QVRECT r{cell.top, left, i16(cell.top + tv->rowHeight), i16(left + tv->indent)};
  u16 index = 0;
  // Answer 1 draws the icon whose index the owner stored, 0 if it stored none. Answer 3 lets the
  // tree choose, icon 1 for a selected row and 0 otherwise, but only with the default icons
  // option. After any other answer the tree draws no icon.
  const u32 answer = _N_TV_CALL(tv, kNTV_MSG_ICON, s.item, std::uintptr_t(g), std::uintptr_t(&r), std::uintptr_t(&index));
  if (answer == kNTV_ICON_DEFAULT && (tv->options & kNTV_OPT_DEFAULT_ICONS))
    index = N_RV_GET_SELECTED(&tv->rv, row) ? 1 : 0;
  else if (answer != kNTV_ICON_DRAW)
    return;
  if (index >= tv->iconCount) return;
  const NTVICON& icon = tv->icons[index];
  // A shorter icon is centred in the row; one as tall as the row or taller starts at the cell's
  // top.
  const i16 top = icon.height < tv->rowHeight ? i16(cell.top + (tv->rowHeight - icon.height) / 2) : cell.top;
  DRW_DRAW_CICON(g, QVRECT{top, left, i16(top + icon.height), i16(left + icon.width)}, icon.icon);
}

void DrawTreeCell(NTREEVIEW* tv, GDI* g, u32 row, const QVRECT& cell, u8 colour) {
  const NTVSHOWN s = tv->shown[row];
  if (s.item->children) DrawButton(tv, g, cell, s.item);
  DrawIcon(tv, g, cell, row, s);
  QVRECT text = cell;
  text.left = i16(cell.left + (s.level + 2) * tv->indent);
  text.bottom = i16(cell.top + tv->rowHeight);
  DRW_MOVETO(g, i16(text.left + 6), i16(text.bottom - (tv->rowHeight - _N_CONTROLS_FIRST_SIZE()) / 2 - 2));
  // The colour is set before the owner is called, since the owner draws the text itself at the
  // prepared pen position and in the prepared colour.
  N_RV_SET_DRAW_COLOR(&tv->rv, u8(N_RV_GET_SELECTED(&tv->rv, row)), 1, 1, colour);
  u16 column = 0;
  _N_TV_CALL(tv, kNTV_MSG_TEXT, s.item, std::uintptr_t(g), std::uintptr_t(&text), std::uintptr_t(&column));
}

}  // namespace

// ===================== creation =====================

NTREEVIEW* N_TV_NEW(QVWIND* window, u16 element, ConstStringPtr title, u16 indent, u16 rowHeight, NTVHOOK hook,
                    u32 options, std::uintptr_t refcon) {
  if (!QV_WIND_EXISTS(window)) return nullptr;
  auto* tv = static_cast<NTREEVIEW*>(std::calloc(1, sizeof(NTREEVIEW)));
  if (!tv) return nullptr;
  static const u8 kNone[1] = {0};
  // A NULL title becomes an empty string, and 63 characters leave room for the length byte in the
  // 64 byte field.
  STR_COPY_MAX(tv->title, title ? title : kNone, 63);
  tv->hook = hook;
  tv->options = options;
  tv->refcon = refcon;
  tv->rowHeight = rowHeight ? rowHeight : 16;
  tv->indent = indent ? indent : 16;
  tv->columnCount = 1;
  for (u16 i = 0; i < 8; ++i) {
    Str255 text;
    GET_IND_STRING(text, kNTV_STRINGS, i16(i + 1));
    STR_COPY_MAX(tv->menuTexts[i], text, 32);
  }
  // Must come before the pane is built: the page hook ignores a tree that is not in the set, so
  // the page would never be initialised.
  gLive.insert(tv);
  if (!MakePen(tv)) {
    FreeTree(tv);
    return nullptr;
  }
  if (options & kNTV_OPT_DEFAULT_ICONS) {
    // This option overrides the caller's row height and indent, to fit the 16 by 16 icons.
    tv->rowHeight = tv->indent = 16;
    if (!N_TV_ADD_ICON(tv, kNTV_ICON_ITEM, 16, 16, nullptr) || !N_TV_ADD_ICON(tv, kNTV_ICON_ITEM, 16, 16, nullptr)) {
      FreeTree(tv);
      return nullptr;
    }
  }
  LoadButtons();
  const QVPANEFLAGS flags = kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS | ((options & kNTV_OPT_NO_FRAME) ? u32(kQVPANE_NO_FRAME) : 0u);
  QVPANE* pane = QV_PANE_NEW(window, element, nullptr, flags);
  // Stored before the page is added, because PageInit reads the pane's area while the page is
  // being built.
  tv->pane = pane;
  if (!pane || !QV_PANE_ADD(pane, nullptr, kNTV_PAGE_ID, kNTV_DITL, 0, _N_TV_PAGE_HOOK, tv) ||
      !QV_PANE_SELECT(pane, kNTV_PAGE_ID, 0) || !TreeOf(tv) || !tv->pageWindow) {
    // A live tree is marked before the pane goes, so that disposing of a half-built page does not
    // rebuild rows.
    if (TreeOf(tv)) tv->destroying = 1;
    if (pane) QV_PANE_KILL(pane);      // a built page frees the tree with its disposal
    if (TreeOf(tv)) FreeTree(tv);
    return nullptr;
  }
  return tv;
}

void N_TV_KILL(NTREEVIEW* tv) {
  // A NULL pointer or a tree already freed is ignored, so a second kill does nothing.
  if (!TreeOf(tv)) return;
  tv->destroying = 1;
  QV_PANE_KILL(tv->pane);
  if (TreeOf(tv)) FreeTree(tv);  // its page was never built
}

void _N_TV_PLACE(NTREEVIEW* tv) {
  if (!tv->pageWindow || !tv->pane) return;
  QVRECT r = tv->pane->area;
  r.top = i16(r.top + 3);
  r.left = i16(r.left + 4);
  r.right = i16(r.right - 20);
  // Leaves a strip below the list for the horizontal scroll bar.
  if (tv->options & kNTV_OPT_HSCROLL) r.bottom = i16(r.bottom - 20);
  QV_ELEMENT_SETPOS_EXTENDED(tv->pageWindow, kELEM_LIST, &r, 0);
  if (tv->rv.window) _N_RV_CALC_RECTS(&tv->rv);
}

// ===================== the page's hook =====================

u32 _N_TV_PAGE_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  NTREEVIEW* tv = TreeOf(userData);
  // Messages can still arrive once the tree is gone; they get the standard handling while the
  // window exists and 0 after that.
  if (!tv || !QV_WIND_EXISTS(w)) return QV_WIND_EXISTS(w) ? QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x) : 0;
  switch (message) {
    case kQVWIND_MSG_INIT:
      PageInit(tv, w);
      return 0;
    case kQVWIND_MSG_DISPOSE:
      // The owner hears of the disposal while the items still exist; FreeTree then deletes them,
      // and the tree must not be touched after it returns.
      _N_TV_CALL(tv, kNTV_MSG_DISPOSE, nullptr);
      QV_CTXM_UNREGISTER(w->classId, 0);
      tv->rv.window = nullptr;  // its element went with the page's items
      FreeTree(tv);
      return 0;
    case kQVWIND_MSG_RESIZED:
      _N_TV_PLACE(tv);
      return 0;
    case kQVWIND_MSG_HIT:
      if (b == kELEM_LIST) {
        ListHit(tv, w);
        return 1;
      }
      if (b >= 4 && b <= 7) {
        ButtonHit(tv, b);
        return 1;
      }
      break;
    case kQVWIND_MSG_CURSOR: return 0;
    case kQVWIND_MSG_KEY:
      if ((a == 28 || a == 29) && ListHasFocus(tv)) ArrowKey(tv, a);
      return 0;
    case kNRV_MSG_SELECTION: {
      // Done before the silent-change test, so the delete button follows the selection even when
      // the owner is not told.
      QV_ELEMENT_SETSTATE(w, kELEM_DELETE, 1);
      if (tv->internalChange) return 0;
      u8 dragging = QV_DRAG_DRAGGING() ? 1 : 0;
      _N_TV_CALL(tv, kNTV_MSG_SELECTED, N_TV_GET_SELECTED(tv), 0, 0, std::uintptr_t(&dragging));
      return 0;
    }
    case kNRV_MSG_CLEARED:
      QV_ELEMENT_SETSTATE(w, kELEM_DELETE, 0);
      if (!tv->internalChange) _N_TV_CALL(tv, kNTV_MSG_CLEARED, nullptr);
      return 0;
    case kMSG_DROP:
      Drop(tv, x);
      return 1;
    case kMSG_SWAPPED: {
      // a carries only the low 16 bits of the dragged row; the drag service keeps it whole
      const u32 source = QV_DRAG_SWAP_SOURCE_ROW();
      Swapped(tv, w, source != kQVDRAG_NO_ROW ? source : a, u32(x));
      return 1;
    }
    case kMSG_HOVER:
      _N_TV_CALL(tv, kNTV_MSG_HOVER, N_TV_GET_SELECTED(tv));
      return 1;
    case kMSG_COPY: return EditCommand(tv, kNTV_MSG_COPY);
    case kMSG_PASTE: return EditCommand(tv, kNTV_MSG_PASTE);
    case kMSG_CUT: return EditCommand(tv, kNTV_MSG_CUT);
    case kMSG_CLEAR: return EditCommand(tv, kNTV_MSG_CLEAR);
    case kQVWIND_MSG_CONTEXT_ITEM:
      ContextAction(tv, a);
      return 1;
    case kQVWIND_MSG_CONTEXT_SETUP: return BuildMenu(tv, reinterpret_cast<QVMENU*>(x));
    default: break;
  }
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

// ===================== drawing and dragging =====================

u32 _N_TV_DRAW_PROC(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  NTREEVIEW* tv = rv ? static_cast<NTREEVIEW*>(rv->user) : nullptr;
  GDI* g = rv ? Target(rv) : nullptr;
  if (!tv || !g) return 0;
  if (part == kNRV_PART_HEADER) {
    // Column 0 is the tree's own title and the added columns start at 1, so column 1 reads entry
    // 0. A column beyond the count gets no title.
    ConstStringPtr title = column == 0 ? tv->title : column < tv->columnCount ? tv->columnTitles[column - 1] : nullptr;
    if (!title) return 0;
    _N_CONTROLS_TEXT_AT(g, i16(cell.left + 3), i16(cell.bottom - 2), title);
    return 0;
  }
  // The row view may ask for a row the tree no longer shows; the check keeps the array from being
  // read past its end.
  if (part != kNRV_PART_CELL || row >= tv->shownCount) return 0;
  if (column == 0) {
    DrawTreeCell(tv, g, row, cell, colour);
    return 0;
  }
  DRW_MOVETO(g, i16(cell.left + 2), i16(cell.bottom - (cell.bottom - cell.top - _N_CONTROLS_FIRST_SIZE()) / 2 - 1));
  // Further columns hold only text. The owner gets the whole cell, and the column number tells it
  // which value to draw.
  _N_TV_CALL(tv, kNTV_MSG_TEXT, tv->shown[row].item, std::uintptr_t(g), std::uintptr_t(&cell), std::uintptr_t(&column));
  return 0;
}

i32 _N_TV_DRAG_PROC(NROWVIEW* rv) {
  NTREEVIEW* tv = rv ? TreeOf(rv->user) : nullptr;
  if (!tv) return 0;
  QVRECT bounds{};
  const u32 selected = N_RV_GET_MAX_SELECTED(rv, &bounds);
  // The owner is asked even when dragging is switched off. Any answer but 1 goes back to the row
  // view unchanged, which lets the owner run a drag of its own with the bounds and window it was
  // handed.
  const u32 answer = _N_TV_CALL(tv, kNTV_MSG_DRAG, N_TV_GET_SELECTED(tv), 0, std::uintptr_t(&bounds),
                                std::uintptr_t(tv->pageWindow));
  if (answer != 1 || (tv->options & kNTV_OPT_NO_DRAG) || !TreeOf(tv)) return i32(answer);
  return selected == 1 ? _N_RV_BUILTIN_DRAG(rv) : 0;
}
