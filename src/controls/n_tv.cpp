// The tree view's items: sibling lists, the shown-items array behind the row view's rows, moves,
// insertions and deletions that keep the selection on its item, the tree's and the items'
// properties, and the window services' tree entries for modules below the window layer.
#include "controls/n_tv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "controls/n_rv.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_pane.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

#ifdef TAVIK_TEST_SEAMS
// When set, it receives the string list and index of an alert in place of the user; the alert is
// then not shown at all.
NTVALERTRECORDER gAlertRecorder = nullptr;
#endif

// ---- sibling lists ----

NTVITEM** ListOf(NTREEVIEW* tv, NTVITEM* parent) { return parent ? &parent->children : &tv->root; }

// The list has no tail pointer: the first item's prev names the last item, while the last item's
// next is null. With A, B, C linked, A.prev is C and C.next is null, so appending needs no walk.
// Every list edit here has to keep both ends this way.
void LinkLast(NTVITEM** list, NTVITEM* item) {
  item->next = nullptr;
  if (!*list) {
    // A lone item is its own last item.
    item->prev = item;
    *list = item;
    return;
  }
  NTVITEM* last = (*list)->prev;
  last->next = item;
  item->prev = last;
  (*list)->prev = item;
}

// The target must already be in the list and the item in none; the callers unlink it first. The
// item's own level and parent stay as they were, so the caller sets them afterwards.
void LinkBefore(NTVITEM** list, NTVITEM* item, NTVITEM* before) {
  item->next = before;
  if (*list == before) {
    // The new first item takes over the link to the last one. If the target was alone, its prev
    // was itself, so the item correctly ends up naming the target as last.
    item->prev = before->prev;  // the last item
    *list = item;
  } else {
    item->prev = before->prev;
    before->prev->next = item;
  }
  before->prev = item;
}

// Levels are stored in the items, not computed, so a moved subtree has to be renumbered down to
// its leaves.
void SetLevels(NTVITEM* item, u16 level) {
  item->level = level;
  for (NTVITEM* c = item->children; c; c = c->next) SetLevels(c, u16(level + 1));
}

// The deepest level below the item, counted from the item itself (0 without children).
u16 Depth(const NTVITEM* item) {
  u16 d = 0;
  for (const NTVITEM* c = item->children; c; c = c->next) d = std::max<u16>(d, u16(Depth(c) + 1));
  return d;
}

// ---- the shown items ----

bool Append(NTREEVIEW* tv, NTVITEM* item, u16 level, u32* capacity) {
  // Capacity starts at 64 and doubles, so the 65th shown item grows the array to 128. A failed
  // growth leaves the old block and its count valid, and the array then simply ends early.
  if (tv->shownCount == *capacity) {
    const u32 grown = *capacity ? *capacity * 2 : 64;
    auto* more = static_cast<NTVSHOWN*>(std::realloc(tv->shown, sizeof(NTVSHOWN) * grown));
    if (!more) return false;
    tv->shown = more;
    *capacity = grown;
  }
  // The item remembers its own index, which lets later code go from item to row without a search.
  // _N_TV_IS_SHOWN checks this pairing before it is relied on.
  item->row = tv->shownCount;
  tv->shown[tv->shownCount++] = NTVSHOWN{item, level};
  return true;
}

// Depth-first, parent before children, which is the order of the rows on screen. Children of a
// closed item are skipped along with everything below them, and they keep whatever row number an
// earlier build gave them.
bool Walk(NTREEVIEW* tv, NTVITEM* list, u16 depth, u32* capacity) {
  for (NTVITEM* i = list; i; i = i->next) {
    if (!Append(tv, i, depth, capacity)) return false;
    if (i->open && i->children && !Walk(tv, i->children, u16(depth + 1), capacity)) return false;
  }
  return true;
}

// The flag is raised while the row view learns the new count, marking the change as the tree's
// own. The earlier value is put back rather than zero, so a call made while the flag was already
// set does not clear it.
void SetRowsQuietly(NTREEVIEW* tv) {
  const u8 was = tv->internalChange;
  tv->internalChange = 1;
  N_RV_SETMAX_NO_DRAW(&tv->rv, tv->shownCount);
  tv->internalChange = was;
}

// Frees the item's descendants, each one's children before itself, telling the owner of each.
void FreeChildren(NTREEVIEW* tv, NTVITEM* item) {
  while (NTVITEM* c = item->children) {
    FreeChildren(tv, c);
    item->children = c->next;
    if (c->next) c->next->prev = c->prev;
    _N_TV_CALL(tv, kNTV_MSG_FREE, c);
    std::free(c);
  }
}

// Refused moves and insertions: the owner hears of it and may want the alert.
u32 Refuse(NTREEVIEW* tv) {
  // Without an owner hook _N_TV_CALL answers 1, so the alert appears by default and an owner
  // suppresses it by returning anything else.
  if (_N_TV_CALL(tv, kNTV_MSG_REFUSED, nullptr) == 1) _N_TV_ALERT(9);
  return 0;
}

// An item placed on itself or inside its own subtree would form a loop cut off from the root,
// hence the first test. For the second, an item with grandchildren has depth 2; at new level 3 its
// deepest item would land on level 5, and that is what is compared with the limit.
bool Refused(const NTVITEM* item, const NTVITEM* target, u16 newLevel) {
  if (item == target || _N_TV_IS_DESCENDANT(target, item)) return true;
  // the moved subtree would reach below the deepest level
  return newLevel + Depth(item) > kNTV_MAX_LEVEL;
}

// The limit counts characters without the length byte, so targets need max + 1 bytes: 64 for
// titles, 33 for menu texts. A null text is stored as an empty string.
void CutText(u8* target, ConstStringPtr text, u8 max) {
  static const u8 kNone[1] = {0};
  STR_COPY_MAX(target, text ? text : kNone, max);
}

// ---- the window services' trees ----

typedef struct UITREE {
  QVTREEHOOK hook;
  void* userData;
} UITREE;
// Holds the records that are still alive. A refcon is only used as a UITREE after it is found
// here, so a tree made with another refcon, or one already disposed of, is never dereferenced.
std::set<UITREE*> gUiTrees;

UITREE* UiTree(NTREEVIEW* tv) {
  auto* t = reinterpret_cast<UITREE*>(tv->refcon);
  return gUiTrees.count(t) ? t : nullptr;
}

// Translates the tree's messages for a services hook. The unnamed arguments are the item's user
// value, b and the refcon; the record is looked up again through the tree instead.
u32 UiHook(NTREEVIEW* tv, u32 message, NTVITEM* item, std::uintptr_t, std::uintptr_t a, std::uintptr_t,
           std::uintptr_t c, std::uintptr_t) {
  UITREE* t = UiTree(tv);
  if (!t) return 1;
  switch (message) {
    case kNTV_MSG_DISPOSE:
      // The record goes out of the set before it is freed, so any later message for this tree
      // finds nothing and gets the default answer 1.
      gUiTrees.erase(t);
      delete t;
      return 1;
    case kNTV_MSG_ICON:
      return t->hook ? t->hook(tv, kQV_TREE_MSG_ICON, item, reinterpret_cast<void*>(c), t->userData) : 0;
    case kNTV_MSG_TEXT: {
      if (!t->hook || !a || !c) return 1;
      // The row starts zeroed: a hook that fills in nothing leaves cellCount at 0, and no column
      // passes the test below.
      QVTREEROW row{};
      t->hook(tv, kQV_TREE_MSG_ROW, item, &row, t->userData);
      const u16 column = *reinterpret_cast<const u16*>(c);
      // The hook's count is capped at the array size, so a row claiming more cells than the array
      // holds cannot cause a read past its end. A cell whose length byte is 0 draws nothing.
      if (column < std::min(row.cellCount, kQV_TREE_MAX_CELLS) && row.cells[column][0])
        DRW_STRING(reinterpret_cast<GDI*>(a), row.cells[column]);
      return 1;
    }
    default:
      // c names the target of a drop (message 11) and the selection's drag flag (message 6)
      return t->hook ? t->hook(tv, u16(message), item, reinterpret_cast<void*>(c), t->userData) : 1;
  }
}

void* UiNew(QVWIND* window, u16 element, ConstStringPtr title, u16 itemHeight, u16 indent, QVTREEHOOK hook,
            u32 options, void* userData) {
  auto* t = new UITREE{hook, userData};
  // Registered before the tree is made, because the hook may already be called during creation and
  // needs to find its record.
  gUiTrees.insert(t);
  // Indent and item height change places here: N_TV_NEW takes the indent first.
  NTREEVIEW* tv = N_TV_NEW(window, element, title, indent, itemHeight, UiHook, options, std::uintptr_t(t));
  // On failure the dispose message may have freed the record already. The erase succeeds only if
  // it is still registered, which prevents a second delete.
  if (!tv && gUiTrees.erase(t)) delete t;
  return tv;
}

u8 UiItemProperty(void* tree, void* item, u16 property, void* out) {
  auto* tv = static_cast<NTREEVIEW*>(tree);
  auto* i = static_cast<NTVITEM*>(item);
  // Copies the full pointer-sized user value, whereas N_TV_GET_ITEM_PROPERTY writes just its low
  // 32 bits. The caller's buffer must be as large as a uintptr_t here.
  if (property == kQV_TREE_ITEM_USER) {
    if (!tv || !i || !out) return 0;
    std::memcpy(out, &i->user, sizeof i->user);
    return 1;
  }
  return u8(N_TV_GET_ITEM_PROPERTY(tv, i, property, out));
}

}  // namespace

// ---- common ----

u32 _N_TV_CALL(NTREEVIEW* tv, u32 message, NTVITEM* item, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {
  // A tree without a hook answers 1 to everything, so callers must treat 1 as the default
  // behaviour.
  if (!tv || !tv->hook) return 1;
  return tv->hook(tv, message, item, item ? item->user : 0, a, b, c, tv->refcon);
}

bool _N_TV_IS_SHOWN(const NTREEVIEW* tv, const NTVITEM* item) {
  // The row number alone proves nothing, since hidden items keep old ones. An item counts as shown
  // only if the array entry at that row points back to it. The item must still be allocated,
  // because its row is read.
  return tv && item && item->row < tv->shownCount && tv->shown[item->row].item == item;
}

// An item is not its own descendant, so callers that care about equality test it separately. Null
// on either side gives false.
bool _N_TV_IS_DESCENDANT(const NTVITEM* item, const NTVITEM* ancestor) {
  if (!item || !ancestor) return false;
  for (const NTVITEM* p = item->parent; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

void _N_TV_ALERT(u16 index) {
#ifdef TAVIK_TEST_SEAMS
  if (gAlertRecorder) {
    gAlertRecorder(u16(kNTV_STRINGS), index);
    return;
  }
#endif
  const QVUISERVICES* ui = QV_UI();
  if (!ui || !ui->alert) return;
  Str255 text;
  GET_IND_STRING(text, kNTV_STRINGS, i16(index));
  ui->alert(text);
}

#ifdef TAVIK_TEST_SEAMS
void N_TV_TEST_SET_ALERT(NTVALERTRECORDER recorder) { gAlertRecorder = recorder; }
#endif

// ---- icons, columns, custom items, properties ----

u32 N_TV_ADD_ICON(NTREEVIEW* tv, i16 iconId, u16 width, u16 height, u16* index) {
  if (!tv || !iconId) return 0;
  QVCICON* icon = GETCICON(iconId);
  if (!icon) return 0;
  // Growing may move the array, so pointers to its entries do not survive this call; the returned
  // index does.
  auto* more = static_cast<NTVICON*>(std::realloc(tv->icons, sizeof(NTVICON) * (tv->iconCount + 1u)));
  if (!more) {
    // The icon belongs to the tree only once it is in the array, so on failure it is released
    // here.
    DISPOSECICON(icon);
    return 0;
  }
  tv->icons = more;
  tv->icons[tv->iconCount] = NTVICON{icon, width, height};
  if (index) *index = tv->iconCount;
  ++tv->iconCount;
  return 1;
}

u32 N_TV_ADD_COLUMN(NTREEVIEW* tv, ConstStringPtr title, u16 width, u8 redraw) {
  if (!tv || tv->columnCount >= kNTV_MAX_COLUMNS) return 0;
  // The first column has no entry in columnTitles, so titles run one behind columns. With one
  // column present, the added one is column 1 and its title goes to entry 0. The tree must already
  // have its first column.
  const u16 added = u16(tv->columnCount - 1);
  auto* more = static_cast<u8(*)[64]>(std::realloc(tv->columnTitles, 64u * (added + 1u)));
  if (!more) return 0;
  tv->columnTitles = more;
  CutText(tv->columnTitles[added], title, 63);
  tv->rv.columns[tv->columnCount].width = width;
  ++tv->columnCount;
  tv->rv.columnCount = tv->columnCount;
  if (tv->rv.window) {
    _N_RV_SETUP_HSCROLL(&tv->rv);
    if (redraw) N_RV_REDRAW(&tv->rv);
  }
  return 1;
}

u32 N_TV_ADD_CUSTOM_CTXM_ITEM(NTREEVIEW* tv, ConstStringPtr text) {
  if (!tv || tv->customCount >= kNTV_MAX_CUSTOM) return 0;
  auto* more = static_cast<u8(*)[33]>(std::realloc(tv->customTexts, 33u * (tv->customCount + 1u)));
  if (!more) return 0;
  tv->customTexts = more;
  CutText(tv->customTexts[tv->customCount++], text, 32);
  return 1;
}

u32 N_TV_GET_PROPERTY(NTREEVIEW* tv, u32 property, void* out) {
  if (!tv || !out) return 0;
  switch (property) {
    case kNTV_PROP_COLUMNS: std::memcpy(out, &tv->columnCount, 2); return 1;
    case kNTV_PROP_SIZE: {
      QVRECT r{};
      if (!QV_PANE_GET_POS(tv->pane, &r)) return 0;
      // Height comes first, then width; setting the size expects the same order.
      const u16 size[2] = {u16(r.bottom - r.top), u16(r.right - r.left)};
      std::memcpy(out, size, sizeof size);
      return 1;
    }
    case kNTV_PROP_FOCUS: {
      u16 index = 0;
      const u8 focus = tv->pageWindow && QV_WIND_GETFOCUS(&index) == tv->pageWindow && index == 1 ? 1 : 0;
      std::memcpy(out, &focus, 1);
      return 1;
    }
    // Copies the length byte and the characters, so the caller needs room for up to 64 bytes.
    case kNTV_PROP_TITLE: std::memcpy(out, tv->title, tv->title[0] + 1u); return 1;
    default: return 0;
  }
}

u32 N_TV_SET_PROPERTY(NTREEVIEW* tv, u32 property, void* value, u8 redraw) {
  if (!tv || !value) return 0;
  constexpr u16 kKeep = 0xFFFF;
  // Eight consecutive property numbers map to the eight menu texts by subtraction.
  if (property >= kNTV_PROP_MENU_TEXT1 && property < kNTV_PROP_MENU_TEXT1 + 8) {
    CutText(tv->menuTexts[property - kNTV_PROP_MENU_TEXT1], static_cast<ConstStringPtr>(value), 32);
    if (redraw) N_TV_DRAW(tv);
    return 1;
  }
  switch (property) {
    case kNTV_PROP_POSITION: {
      u16 at[2];
      std::memcpy(at, value, sizeof at);
      return QV_PANE_SET_POS(tv->pane, at[1], at[0], kKeep, kKeep) ? 1 : 0;
    }
    case kNTV_PROP_SIZE: {
      u16 size[2];
      std::memcpy(size, value, sizeof size);
      if (!QV_PANE_SET_POS(tv->pane, kKeep, kKeep, size[1], size[0])) return 0;
      _N_TV_PLACE(tv);
      // the pane ends where the list, trimmed to whole rows, leaves room for the bar below it
      const QVRECT& list = tv->rv.elementRect;
      // For example, a list 200 pixels high in a pane whose top is 10 gives a bottom of 10 + 200 +
      // 22 = 232.
      tv->pane->area.bottom = i16(tv->pane->area.top + (list.bottom - list.top) + 22);
      return 1;
    }
    case kNTV_PROP_TITLE:
      CutText(tv->title, static_cast<ConstStringPtr>(value), 63);
      if (redraw && tv->rv.window) N_RV_REDRAWHEADERANDFOOTER(&tv->rv);
      return 1;
    default: return 0;
  }
}

// ---- items ----

NTVITEM* N_TV_ADD_ITEM(NTREEVIEW* tv, NTVITEM* parent, std::uintptr_t user, u8 redraw, u32 kind) {
  // A parent on the deepest level gets no children. Unlike a refused move, this returns null
  // without telling the owner.
  if (!tv || (parent && parent->level >= kNTV_MAX_LEVEL)) return nullptr;
  auto* item = static_cast<NTVITEM*>(std::calloc(1, sizeof(NTVITEM)));
  if (!item) return nullptr;
  item->parent = parent;
  item->level = parent ? u16(parent->level + 1) : 0;
  item->user = user;
  item->kind = kind;
  // Until the next N_TV_BUILD_ARRAY the item has no row. When adding many items, pass redraw 0 and
  // build once at the end, as each redraw walks the whole tree.
  item->row = kNRV_NO_ROW;
  LinkLast(ListOf(tv, parent), item);
  if (redraw && N_TV_BUILD_ARRAY(tv)) N_TV_DRAW(tv);
  return item;
}

// Takes the item out with its subtree still attached. Its parent, its level and the shown-items
// array are left alone, so the caller has to relink or free it and then rebuild.
u32 N_TV_UNLINK_ITEM(NTREEVIEW* tv, NTVITEM* item) {
  if (!tv || !item) return 0;
  NTVITEM** list = ListOf(tv, item->parent);
  if (*list == item) {
    *list = item->next;
    if (item->next) item->next->prev = item->prev;
  } else {
    item->prev->next = item->next;
    if (item->next) item->next->prev = item->prev;
    else (*list)->prev = item->prev;  // it was the last
  }
  // Leaves the item in the state of a one-item list, with no links back to its former siblings.
  item->next = nullptr;
  item->prev = item;
  return 1;
}

// Top-level items have no parent to ask, and no tree is passed in, so the start is found by
// walking back until an item's prev has no next. That holds only for the first item, whose prev is
// the last one.
NTVITEM* N_TV_GET_ITEM_LIST_HEADER(NTVITEM* item) {
  if (!item) return nullptr;
  if (item->parent) return item->parent->children;
  while (item->prev->next) item = item->prev;  // the first item's prev is the last, whose next is NULL
  return item;
}

u32 N_TV_MOVE_ITEM(NTREEVIEW* tv, NTVITEM* item, NTVITEM* target) {
  if (!tv || !item || !target) return 0;
  if (Refused(item, target, u16(target->level + 1))) return Refuse(tv);
  // Unlinking finds the list through item->parent, so the parent may change only afterwards.
  N_TV_UNLINK_ITEM(tv, item);
  LinkLast(&target->children, item);
  item->parent = target;
  SetLevels(item, u16(target->level + 1));
  // The move itself is already done, so a failed rebuild still reports success but skips the
  // selection and the redraw.
  if (!N_TV_BUILD_ARRAY(tv)) return 1;
  SetRowsQuietly(tv);
  // If the target is closed, the moved item has no row and the target is selected in its place; if
  // neither is shown, nothing is.
  if (_N_TV_IS_SHOWN(tv, item)) N_RV_SELECT_ITEM(&tv->rv, item->row);
  else if (_N_TV_IS_SHOWN(tv, target)) N_RV_SELECT_ITEM(&tv->rv, target->row);
  else N_RV_SELECT_NONE(&tv->rv, 0);
  N_RV_REDRAW(&tv->rv);
  return 1;
}

u32 N_TV_INSERT_ITEM(NTREEVIEW* tv, NTVITEM* item, NTVITEM* before) {
  if (!tv || !item || !before) return 0;
  // The item becomes a sibling of the target, so its new level is the target's own, not one deeper
  // as in N_TV_MOVE_ITEM.
  if (Refused(item, before, before->level)) return Refuse(tv);
  N_TV_UNLINK_ITEM(tv, item);
  LinkBefore(ListOf(tv, before->parent), item, before);
  item->parent = before->parent;
  SetLevels(item, before->level);
  if (!N_TV_BUILD_ARRAY(tv)) return 1;
  SetRowsQuietly(tv);
  NROWVIEW* rv = &tv->rv;
  if (_N_TV_IS_SHOWN(tv, item)) {
    // The selected row is written directly and the page hook is told explicitly, instead of going
    // through N_RV_SELECT_ITEM.
    rv->selectedRow = item->row;
    _N_TV_PAGE_HOOK(tv->pageWindow, kNRV_MSG_SELECTION, 0, 1, nullptr, 0, tv);
  } else {
    rv->selectedRow = kNRV_NO_ROW;
    _N_TV_PAGE_HOOK(tv->pageWindow, kNRV_MSG_CLEARED, 0, 1, nullptr, 0, tv);
  }
  N_RV_REDRAW(rv);
  return 1;
}

u32 N_TV_DELETE_ITEM(NTREEVIEW* tv, NTVITEM* item, u8 withChildren, u8 redraw) {
  if (!tv || !item) return 0;
  // An item with children is deleted only on request; otherwise nothing changes and 0 is returned.
  if (item->children && !withChildren) return 0;
  // The selection is judged while the shown items still hold live items: a selected item inside
  // the deleted subtree must not be looked up again once freed.
  NTVITEM* selected = tv->destroying ? nullptr : N_TV_GET_SELECTED(tv);
  // The remembered selection is a pointer, not a row, because rows shift when items above it
  // disappear.
  if (selected == item || _N_TV_IS_DESCENDANT(selected, item)) selected = nullptr;
  FreeChildren(tv, item);
  N_TV_UNLINK_ITEM(tv, item);
  // The owner is told after the item has left the tree but before its memory goes, so it can still
  // read the user value.
  _N_TV_CALL(tv, kNTV_MSG_FREE, item);
  std::free(item);
  if (tv->destroying || !N_TV_BUILD_ARRAY(tv)) return 1;
  NROWVIEW* rv = &tv->rv;
  if (selected && _N_TV_IS_SHOWN(tv, selected)) {
    SetRowsQuietly(tv);
    N_RV_SELECT_ITEM(rv, selected->row);
  } else {
    N_RV_SETMAX_NO_DRAW(rv, tv->shownCount);
    N_RV_SELECT_NONE(rv, redraw);
  }
  if (redraw) N_RV_REDRAW(rv);
  return 1;
}

u32 N_TV_DELETE_ALL(NTREEVIEW* tv, u8 redraw) {
  if (!tv) return 0;
  // Each deletion would rebuild the shown items; one rebuild at the end does for all of them.
  const u8 was = tv->destroying;
  // While this is set, N_TV_DELETE_ITEM skips the selection lookup and the rebuild, both of which
  // would deal with freed items still named in the array.
  tv->destroying = 1;
  u32 ok = 1;
  while (tv->root && ok) ok = N_TV_DELETE_ITEM(tv, tv->root, 1, 0);
  tv->destroying = was;
  // A call made while the flag was already set leaves the rebuild and redraw to the code that set
  // it.
  if (was) return ok;
  // the shown items named freed items: they go even without a redraw
  N_TV_BUILD_ARRAY(tv);
  if (redraw) {
    SetRowsQuietly(tv);
    N_RV_SELECT_NONE(&tv->rv, 0);
    N_RV_REDRAW(&tv->rv);
  }
  return ok;
}

// ---- the shown items ----

u32 N_TV_BUILD_ARRAY(NTREEVIEW* tv) {
  // Must follow any change to links or open flags before rows are used again. It does not update
  // the row view's count; N_TV_DRAW or SetRowsQuietly does that. After a failure the array holds
  // just the items that fitted.
  if (!tv) return 0;
  std::free(tv->shown);
  tv->shown = nullptr;
  tv->shownCount = 0;
  u32 capacity = 0;
  return Walk(tv, tv->root, 0, &capacity) ? 1 : 0;
}

void N_TV_DRAW(NTREEVIEW* tv) {
  // Passes on the count of the last build without rebuilding, so build first.
  if (tv) N_RV_SETMAX(&tv->rv, tv->shownCount);
}

void N_TV_REDRAW_ITEM(NTREEVIEW* tv, NTVITEM* item, u16 column) {
  if (!tv || !item || item->row >= tv->rv.rowCount) return;
  // Column 0 redraws the entire row; others count from 1, so column 2 is field 1 of the row view.
  if (column == 0) N_RV_REDRAW_ONE(&tv->rv, item->row);
  else N_RV_REDRAW_ONE_FIELD(&tv->rv, item->row, u16(column - 1));
}

void N_TV_AUTO_SIZE_COLUMNS(NTREEVIEW* tv) {
  if (tv) N_RV_AUTO_SIZE_COLUMNS(&tv->rv, 0);
}

NTVITEM* N_TV_GET_SELECTED(NTREEVIEW* tv) {
  if (!tv) return nullptr;
  const u32 row = tv->rv.selectedRow;
  // Both limits are needed: between a rebuild and the row view's update the two counts can differ,
  // and the selected row may lie beyond the new array.
  if (row >= tv->rv.rowCount || row >= tv->shownCount) return nullptr;
  return tv->shown[row].item;
}

u32 N_TV_GET_ITEM_PROPERTY(NTREEVIEW* tv, NTVITEM* item, u32 property, void* out) {
  if (!tv || !out) return 0;
  // Asking for the child of no item yields the first top-level item, which is where a walk over
  // the tree begins.
  if (property == kNTV_ITEM_CHILD && !item) {
    std::memcpy(out, &tv->root, sizeof tv->root);
    return 1;
  }
  if (!item) return 0;
  auto link = [&](NTVITEM* p) {
    std::memcpy(out, &p, sizeof p);
    return 1u;
  };
  switch (property) {
    case kNTV_ITEM_OPEN: std::memcpy(out, &item->open, 1); return 1;
    case kNTV_ITEM_USER: {
      const u32 user = u32(item->user);
      std::memcpy(out, &user, 4);
      return 1;
    }
    case kNTV_ITEM_PARENT: return link(item->parent);
    case kNTV_ITEM_CHILD: return link(item->children);
    case kNTV_ITEM_LEVEL: std::memcpy(out, &item->level, 2); return 1;
    case kNTV_ITEM_KIND: std::memcpy(out, &item->kind, 4); return 1;
    case kNTV_ITEM_NEXT: return link(item->next);
    // For the first item this is its last sibling, not null, so a backward walk must stop at the
    // list's first item.
    case kNTV_ITEM_PREV: return link(item->prev);
    default: return 0;
  }
}

namespace {

void OpenDescendants(NTREEVIEW* tv, NTVITEM* item, u8 open) {
  for (NTVITEM* c = item->children; c; c = c->next) {
    // Leaves are passed over: they keep their open flag and the owner hears nothing about them.
    if (!c->children) continue;
    c->open = open;
    // The hook gets the address of the flag and can overrule it for this item. Its descendants
    // still receive the value originally asked for.
    _N_TV_CALL(tv, kNTV_MSG_OPEN_DESCENDANT, c, 0, 0, std::uintptr_t(&c->open));
    OpenDescendants(tv, c, open);
  }
}

}  // namespace

u32 N_TV_SET_ITEM_PROPERTY(NTREEVIEW* tv, NTVITEM* item, u32 property, void* value, u8 redraw) {
  if (!tv || !item || !value) return 0;
  switch (property) {
    case kNTV_ITEM_USER: {
      u32 user = 0;
      std::memcpy(&user, value, 4);
      // Four bytes are read and widened, so the upper half of a 64-bit user value becomes zero.
      item->user = user;
      return 1;
    }
    case kNTV_ITEM_KIND: std::memcpy(&item->kind, value, 4); return 1;
    case kNTV_ITEM_OPEN:
    case kNTV_ITEM_OPEN_ALL: break;
    default: return 0;
  }
  const u8 open = *static_cast<const u8*>(value) ? 1 : 0;
  item->open = open;
  // The flag is set before the owner is told and read again by the rebuild below, so a value the
  // hook writes through the pointer decides what is shown.
  _N_TV_CALL(tv, kNTV_MSG_OPEN, item, 0, 0, std::uintptr_t(&item->open));
  if (property == kNTV_ITEM_OPEN_ALL) OpenDescendants(tv, item, open);
  // The flags have changed but the shown items have not; the caller still has to build and draw.
  if (!redraw) return 1;
  if (!N_TV_BUILD_ARRAY(tv)) return 0;
  // Opening or closing one item fits the columns unless the option forbids it. Opening all does so
  // only when there is more than one column.
  const bool size = !(tv->options & kNTV_OPT_NO_AUTOSIZE) && (property == kNTV_ITEM_OPEN || tv->columnCount > 1);
  if (size) {
    NROWVIEW* rv = &tv->rv;
    N_RV_SETMAX_NO_DRAW(rv, tv->shownCount);
    // A copy of the columns is kept so that the widths before and after sizing can be compared.
    NRVCOLUMN before[kNRV_MAX_COLUMNS];
    std::memcpy(before, rv->columns, sizeof before);
    N_RV_AUTO_SIZE_COLUMNS(rv, 0);
    // the sizing redraws only when a width changed; the rows changed all the same
    if (std::memcmp(before, rv->columns, sizeof before) == 0) N_RV_REDRAWCONT(rv);
  } else {
    N_TV_DRAW(tv);
  }
  return 1;
}

// ---- the window services' entries ----

void _N_TV_INSTALL_UI() {
  // Built on the first call and kept for the life of the program, since the services are given its
  // address. The entries cast untyped handles back to trees and items, so callers must pass only
  // handles obtained from these entries.
  static const QVUISERVICES kTrees = [] {
    QVUISERVICES t{};
    t.treeNew = UiNew;
    t.treeAddIcon = [](void* tree, i16 id, u16 width, u16 height, u16* index) {
      return u8(N_TV_ADD_ICON(static_cast<NTREEVIEW*>(tree), id, width, height, index));
    };
    t.treeAddColumn = [](void* tree, ConstStringPtr title, u16 width, u8 redraw) {
      return u8(N_TV_ADD_COLUMN(static_cast<NTREEVIEW*>(tree), title, width, redraw));
    };
    t.treeAddItem = [](void* tree, void* parent, std::uintptr_t user, u8 redraw, u32 kind) -> void* {
      return N_TV_ADD_ITEM(static_cast<NTREEVIEW*>(tree), static_cast<NTVITEM*>(parent), user, redraw, kind);
    };
    t.treeDeleteItem = [](void* tree, void* item, u8 withChildren, u8 redraw) {
      return u8(N_TV_DELETE_ITEM(static_cast<NTREEVIEW*>(tree), static_cast<NTVITEM*>(item), withChildren, redraw));
    };
    t.treeGetItemProperty = UiItemProperty;
    t.treeBuildArray = [](void* tree) { return u8(N_TV_BUILD_ARRAY(static_cast<NTREEVIEW*>(tree))); };
    t.treeSetItemProperty = [](void* tree, void* item, u16 property, void* value, u8 redraw) {
      return u8(N_TV_SET_ITEM_PROPERTY(static_cast<NTREEVIEW*>(tree), static_cast<NTVITEM*>(item), property, value,
                                       redraw));
    };
    t.treeDraw = [](void* tree) { N_TV_DRAW(static_cast<NTREEVIEW*>(tree)); };
    t.treeKill = [](void* tree) { N_TV_KILL(static_cast<NTREEVIEW*>(tree)); };
    t.treeAddMenuItem = [](void* tree, ConstStringPtr text) {
      return u8(N_TV_ADD_CUSTOM_CTXM_ITEM(static_cast<NTREEVIEW*>(tree), text));
    };
    return t;
  }();
  QV_UI_SET_TREES(&kTrees);
}
