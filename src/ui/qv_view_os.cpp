// View layers: the six tables, to-front and to-back, the stacking rebuild, the hilite rules,
// floating views in the background, toolbar docking and the routing of mouse-downs and updates.
#include "ui/qv_view_os.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_ui_services.h"
#include "framework/tools.h"
#include "platform/os_windows.h"
#include "ui/cu.h"
#include "ui/qv_desktop.h"
#include "ui/qv_dlg.h"
#include "ui/qv_wind.h"

// Keeps the views of each layer in an array ordered bottom to top, index 0 being the rearmost, and
// makes window stacking and highlighting follow those arrays. Bringing a view forward or sending
// it back moves its window and its slot together; a rebuild then restacks the windows from the
// arrays, and a hilite pass compares each view with the activation rules. Mouse-downs go through
// the same machinery: a dialog may claim them, the clicked view may be raised, and its hook is
// then told. Hooks can destroy views, so a view is tested for being live before it is used again.
QVVIEW** gVIEW_BCK = nullptr;
u16 gNUM_VIEW_BCK = 0;
QVVIEW** gVIEW_DOC = nullptr;
u16 gNUM_VIEW_DOC = 0;
QVVIEW** gVIEW_PAL = nullptr;
u16 gNUM_VIEW_PAL = 0;
QVVIEW** gVIEW_TBR = nullptr;
u16 gNUM_VIEW_TBR = 0;
QVVIEW** gVIEW_DLG = nullptr;
u16 gNUM_VIEW_DLG = 0;
QVVIEW** gVIEW_FRT = nullptr;
u16 gNUM_VIEW_FRT = 0;

namespace {

// Declared from rearmost to frontmost. The values index kTABLES and bound the layer loops, so
// reordering them changes the stacking; kNONE must stay last because it has no table.
enum Layer { kBCK, kDOC, kPAL, kTBR, kDLG, kFRT, kNONE };

// Points at the globals themselves rather than at their contents, because adding or deleting an
// entry can replace the array and changes the count.
struct Table {
  QVVIEW*** table;
  u16* count;
};
const Table kTABLES[6] = {{&gVIEW_BCK, &gNUM_VIEW_BCK}, {&gVIEW_DOC, &gNUM_VIEW_DOC}, {&gVIEW_PAL, &gNUM_VIEW_PAL},
                          {&gVIEW_TBR, &gNUM_VIEW_TBR}, {&gVIEW_DLG, &gNUM_VIEW_DLG}, {&gVIEW_FRT, &gNUM_VIEW_FRT}};

constexpr u32 kWIND_TAG = 0x57494E44;        // 'WIND'
constexpr u32 kWIND_CLOSE_ON_OUTSIDE = 0x100000;

// Drawers carry a layer bit like any view but are never in a table.
Layer _LAYER(u32 style) {
  // The order of the tests settles styles with several layer bits: palette plus dialog, 0x18,
  // lands in the palette layer. A style without any layer bit gives kNONE, which
  // _QV_VIEW_LAYER_ADD refuses.
  if (style & kQVVIEW_BACKGROUND) return kBCK;
  if (style & kQVVIEW_DOCUMENT) return kDOC;
  if (style & kQVVIEW_PALETTE) return kPAL;
  if (style & (kQVVIEW_TOOLBAR_TOP | kQVVIEW_TOOLBAR_BOTTOM)) return kTBR;
  if (style & kQVVIEW_DIALOG) return kDLG;
  if (style & kQVVIEW_FRONT) return kFRT;
  return kNONE;
}

bool _NO_UI() { return (ap.flags & kAP_NO_UI) != 0; }
bool _DRAWER(const QVVIEW* v) { return (v->style & kQVVIEW_DRAWER) != 0; }

int _INDEX(QVVIEW** table, u16 count, const QVVIEW* view) {
  for (u16 i = 0; i < count; ++i)
    if (table[i] == view) return i;
  return -1;
}

// Hidden views keep their slot, so the last entry need not be the top one on screen. With A, B, C
// in the table and C hidden, B is returned; with nothing visible the result is null.
QVVIEW* _TOP_OF(Layer layer) {
  const Table& t = kTABLES[layer];
  for (int i = *t.count - 1; i >= 0; --i)
    if (QV_VIEW_IS_VISIBLE((*t.table)[i])) return (*t.table)[i];
  return nullptr;
}

u32 _WINDOW_FLAGS() { return QV_CORE_GET_BEHAVIOR() ? QV_CORE_GET_BEHAVIOR()->windowFlags : 0; }

}  // namespace

// ---- tables ----

static_assert(int(kBCK) == kOS_LAYER_BACKGROUND && int(kDOC) == kOS_LAYER_DOCUMENT && int(kFRT) == kOS_LAYER_FRONT);

// The cast relies on both layer enumerations having the same numbering, which the assertion above
// checks at three points. kNONE is mapped by hand because its own value is just the next number
// after kFRT.
int _QV_VIEW_LAYER_OF(u32 style) {
  const Layer layer = _LAYER(style);
  return layer == kNONE ? kOS_LAYER_NONE : int(layer);
}

// Returns the array itself, not a copy, so the pointer must not be kept across an add or delete.
// The optional above result is the next non-empty layer upwards, or null when nothing lies higher;
// its element 0 is the view that this whole layer must stay beneath.
QVVIEW** _QV_VIEW_LAYER_GET_TABLE(u32 style, u16* count, QVVIEW*** above) {
  const Layer layer = _LAYER(style);
  if (above) *above = nullptr;
  if (layer == kNONE) {
    QV_CORE_ERROR_C("View not in table (should never happen)", 0, nullptr);
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = *kTABLES[layer].count;
  if (above) {
    // the background layer's nearest neighbour is the document layer, and so on upwards
    for (int l = layer + 1; l <= kFRT; ++l)
      if (*kTABLES[l].count) {
        *above = *kTABLES[l].table;
        break;
      }
  }
  return *kTABLES[layer].table;
}

bool _QV_VIEW_LAYER_ADD(QVVIEW* view) {
  const Layer layer = view && !_DRAWER(view) ? _LAYER(view->style) : kNONE;
  // kNONE has to be tested first, since it would index past the end of kTABLES. The 0xFFFF limit
  // keeps the 16-bit count from wrapping to zero.
  if (layer == kNONE || *kTABLES[layer].count == 0xFFFF ||
      !MEM_DB_ADD_AT_END(kTABLES[layer].table, sizeof(QVVIEW*), kMEM_CLEAR)) {
    QV_CORE_ERROR_C("View not in table (out of mem)", 0, nullptr);
    return false;
  }
  const Table& t = kTABLES[layer];
  (*t.table)[*t.count] = view;
  // The count rises only after the new last slot is filled. A new view therefore starts as the top
  // of its layer, but its window is not moved until a stacking call is made.
  ++*t.count;
  return true;
}

// A view that is not in its table, such as a drawer, is ignored, so the call does no harm when
// repeated.
void _QV_VIEW_LAYER_DEL(QVVIEW* view) {
  const Layer layer = view ? _LAYER(view->style) : kNONE;
  if (layer == kNONE) return;
  const Table& t = kTABLES[layer];
  const int i = _INDEX(*t.table, *t.count, view);
  if (i < 0) return;
  MEM_DB_DELETE_BY_INDEX(t.table, sizeof(QVVIEW*), u32(i));
  --*t.count;
  // An empty layer goes back to its starting state, a null pointer with a zero count.
  if (*t.count == 0) *t.table = nullptr;
}

// ---- stacking and hilite ----

void _QV_VIEW_SEND_AFTER(QVVIEW* view, QVVIEW* behind) {
  // Puts the first view's window beneath the second's. Drawers are left out because they ride with
  // their parent view.
  if (!view || !behind || view == behind || _DRAWER(view)) return;
  OS_WIN_SEND_BEHIND(view->window, behind->window);
}

void _QV_VIEW_SEND_FRONT(QVVIEW* view) {
  if (view && !_DRAWER(view)) OS_WIN_BRING_TO_FRONT(view->window);
}

void QV_VIEW_ACTIVATE(QVVIEW* view) {
  if (view && !_DRAWER(view)) _QV_VIEW_LAYER_VIEW_TO_FRONT(view);
}

// Raises a view within its own layer only: a document brought to front still stays below every
// palette, toolbar and dialog.
void _QV_VIEW_LAYER_VIEW_TO_FRONT(QVVIEW* view) {
  if (!view) return;
  u16 count = 0;
  QVVIEW** above = nullptr;
  QVVIEW** table = _QV_VIEW_LAYER_GET_TABLE(view->style, &count, &above);
  if (!table || !count) return;
  if (above) _QV_VIEW_SEND_AFTER(view, above[0]);
  else _QV_VIEW_SEND_FRONT(view);
  const int i = _INDEX(table, count, view);
  if (count > 1 && i >= 0 && i < count - 1) {
    // Moves the view to the end and shifts the ones above it down, keeping their relative order:
    // raising B in A B C D gives A C D B.
    std::rotate(table + i, table + i + 1, table + count);
  }
  _QV_VIEW_LAYER_CHECK_Z_ORDER();
}

void _QV_VIEW_LAYER_VIEW_TO_BACK(QVVIEW* view) {
  if (!view) return;
  u16 count = 0;
  QVVIEW** table = _QV_VIEW_LAYER_GET_TABLE(view->style, &count, nullptr);
  if (!table || !count) return;
  const int i = _INDEX(table, count, view);
  // A view already at index 0 has nowhere to go. Otherwise the window is sent behind table[0]
  // before the rotation, while that slot still holds the old rearmost view; sending C back in A B
  // C D gives C A B D.
  if (i > 0 && count >= 2) {
    _QV_VIEW_SEND_AFTER(view, table[0]);
    std::rotate(table, table + i, table + i + 1);
  }
  _QV_VIEW_LAYER_CHECK_HILITE();
}

// Rebuilds the window order from the tables alone. The topmost entry goes to the front and each
// later one directly behind its predecessor, hidden views included, so a view shown later is
// already in its place.
void _QV_VIEW_LAYER_CHECK_Z_ORDER() {
  QVVIEW* previous = nullptr;
  for (int l = kFRT; l >= kBCK; --l) {
    const Table& t = kTABLES[l];
    for (int i = *t.count - 1; i >= 0; --i) {
      QVVIEW* v = (*t.table)[i];
      if (!previous) _QV_VIEW_SEND_FRONT(v);
      else _QV_VIEW_SEND_AFTER(v, previous);
      previous = v;
    }
  }
  _QV_VIEW_LAYER_CHECK_HILITE();
}

u32 _QV_VIEW_SET_HILITE(QVVIEW* view, u8 on) {
  if (!view) return 0;
  on = on ? 1 : 0;
  // The window's frame is set even when the flag already matches, which brings a frame that has
  // drifted back in line with the view. The grow box and the hook message follow only on a real
  // change.
  if (!_DRAWER(view) && view->window) OS_WIN_HILITE(view->window, on);
  if (view->hilited == on) return on;
  view->hilited = on;
  if (view->style & kQVVIEW_GROW) {
    GDISAVE save{};
    GDI_ENTER(&view->gdi, &save);
    QV_VIEW_DRAW_GROW(view);
    GDI_LEAVE(&view->gdi, &save);
  }
  return _QV_VIEW_SEND(view, on ? kQVVIEW_MSG_HILITE : kQVVIEW_MSG_UNHILITE, nullptr);
}

// While a dialog is visible, only the top dialog and the front and background layers can look
// active; documents, palettes, toolbars and lower dialogs lose their hilite. Without one, the top
// document and all palettes and toolbars qualify. Every yes is really ap.inFront, so nothing looks
// active while the application is behind.
u8 _QV_VIEW_SHOULD_BE_HILITED(QVVIEW* view) {
  if (!view) return 0;
  QVVIEW* d = QV_VIEW_GET_TOP_DIALOG();
  const Layer layer = _LAYER(view->style);
  if (layer == kFRT || layer == kBCK || view == d) return ap.inFront;
  if (!d && layer == kDOC && view == QV_VIEW_GET_TOP_WINDOW()) return ap.inFront;
  if (!d && (layer == kTBR || layer == kPAL)) return ap.inFront;
  return 0;
}

void _QV_VIEW_LAYER_CHECK_HILITE() {
  for (int l = kBCK; l <= kFRT; ++l) {
    const Table& t = kTABLES[l];
    for (u16 i = 0; i < *t.count; ++i) {
      QVVIEW* v = (*t.table)[i];
      const u8 should = _QV_VIEW_SHOULD_BE_HILITED(v);
      if (v->hilited != should) _QV_VIEW_SET_HILITE(v, should);
    }
  }
}

// ---- queries ----

QVVIEW* QV_VIEW_GET_TOP_WINDOW() { return _TOP_OF(kDOC); }
QVVIEW* QV_VIEW_GET_TOP_PALETTE() { return _TOP_OF(kPAL); }
QVVIEW* QV_VIEW_GET_TOP_DIALOG() { return _TOP_OF(kDLG); }
QVVIEW* QV_VIEW_GET_TOP_FRONTMOST() { return _TOP_OF(kFRT); }
QVVIEW* QV_VIEW_GET_TOP_BACKMOST() { return _TOP_OF(kBCK); }

// Front means topmost visible view of its own layer, not of the whole screen. Toolbars sit side by
// side rather than competing, so any visible one counts as front.
u8 QV_VIEW_IS_FRONT(QVVIEW* view) {
  if (!QV_VIEW_IS_VISIBLE(view)) return 0;
  switch (_LAYER(view->style)) {
    case kDOC: return view == QV_VIEW_GET_TOP_WINDOW();
    case kBCK: return view == QV_VIEW_GET_TOP_BACKMOST();
    case kDLG: return view == QV_VIEW_GET_TOP_DIALOG();
    case kPAL: return view == QV_VIEW_GET_TOP_PALETTE();
    case kFRT: return view == QV_VIEW_GET_TOP_FRONTMOST();
    case kTBR: return 1;
    default: return 0;
  }
}

// n counts from zero across all layers, starting with the front layer. If the only visible views
// are one dialog and two documents, n = 1 gives the upper document and n = 3 gives null.
QVVIEW* QV_VIEW_WALK_TOP_DOWN(u16 n, u8 visibleOnly) {
  if (_NO_UI()) return nullptr;
  u32 seen = 0;
  for (int l = kFRT; l >= kBCK; --l) {
    const Table& t = kTABLES[l];
    for (int i = *t.count - 1; i >= 0; --i) {
      QVVIEW* v = (*t.table)[i];
      if (visibleOnly && !QV_VIEW_IS_VISIBLE(v)) continue;
      if (seen++ == n) return v;
    }
  }
  return nullptr;
}

// ---- background, docking, events ----

void _QV_VIEW_SUSRES(u8 resuming) {
  if (_NO_UI()) return;
  if (!(_WINDOW_FLAGS() & 2)) {
    if (resuming) _QV_VIEW_LAYER_CHECK_Z_ORDER();
    else _QV_VIEW_LAYER_CHECK_HILITE();
    return;
  }
  // Collect first: hiding and showing reorder the tables.
  std::vector<QVVIEW*> floating;
  for (int l : {kPAL, kTBR}) {
    const Table& t = kTABLES[l];
    floating.insert(floating.end(), *t.table, *t.table + *t.count);
  }
  for (QVVIEW* v : floating) {
    // Hiding or showing an earlier view runs hooks, which may have destroyed this one since the
    // list was collected.
    if (!QV_VIEW_IS_LIVE(v)) continue;
    if (!resuming) {
      // Records which views were visible, so that resuming does not bring up ones that were hidden
      // beforehand.
      v->hiddenBySuspend = QV_VIEW_IS_VISIBLE(v) ? 1 : 0;
      if (v->hiddenBySuspend) QV_VIEW_HIDE(v);
    } else if (v->hiddenBySuspend) {
      QV_VIEW_SHOW(v);
      v->hiddenBySuspend = 0;
    }
  }
  if (resuming) _QV_VIEW_LAYER_CHECK_Z_ORDER();
  else _QV_VIEW_LAYER_CHECK_HILITE();
}

// Docks visible toolbars in view list order, each taking a strip off the area left by the ones
// before. With an area from 20 to 768, a bottom bar 30 high goes to 738 and a top bar 40 high to
// 20, leaving 60 to 738 in ap.screenRect.
void _QV_VIEW_CLEANUP_STICKIES() {
  QVRECT a = gDESKTOP.mainAvailable;
  ap.screenRect = a;
  for (QVVIEW* v = gVIEWLIST; v; v = v->next) {
    // the view's own flag: a toolbar being shown docks before its window appears
    if (!v->visible || !(v->style & (kQVVIEW_TOOLBAR_TOP | kQVVIEW_TOOLBAR_BOTTOM))) continue;
    u16 width = 0, height = 0, h = 0, vv = 0;
    QV_VIEW_GET_SIZE(v, &width, &height);
    QV_VIEW_GET_POS(v, &h, &vv);
    const bool bottom = (v->style & kQVVIEW_TOOLBAR_BOTTOM) != 0;
    const i16 wantV = bottom ? i16(a.bottom - i16(height)) : a.top;
    // Positions arrive unsigned and are cast back to signed, since a screen left of or above the
    // main one has negative coordinates.
    if (i16(h) != a.left || i16(vv) != wantV) QV_VIEW_SET_POS_EXTENDED(v, a.left, wantV, 1);
    if (bottom) a.bottom = i16(a.bottom - i16(height));
    else a.top = i16(a.top + i16(height));
    // Published before the resize and its hook message, so code running there sees the area
    // without this toolbar.
    ap.screenRect = a;
    const u16 available = u16(std::max(1, a.right - a.left));
    if (width != available) {
      QV_VIEW_SET_SIZE(v, available, height, 1);
      _QV_VIEW_SEND(v, kQVVIEW_MSG_RESIZE, nullptr);
    }
  }
}

// The refcon is only a view pointer for windows that views own, so it must pass the live test
// before anyone dereferences it.
QVVIEW* _QV_VIEW_GET_VIEW(void* window) {
  if (!OS_WIN_EXISTS(window)) return nullptr;
  auto* view = reinterpret_cast<QVVIEW*>(OS_WIN_GET_REFCON(window));
  return QV_VIEW_IS_LIVE(view) ? view : nullptr;
}

// The grow box is drawn before the hook, so the hook's drawing can cover it. Validation comes last
// and only if the view survived its own hook.
void _QV_VIEW_DRAW_VIEW(QVVIEW* view, u8 erase, u8 finish) {
  if (!view) return;
  GDI_RESTORE_CLIP(&view->gdi);
  if (erase) QV_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &view->gdi.bounds, nullptr);
  QV_VIEW_DRAW_GROW(view);
  _QV_VIEW_SEND(view, kQVVIEW_MSG_DRAW, nullptr);
  if (finish && QV_VIEW_IS_LIVE(view) && view->window) OS_WIN_VALIDATE(view->window);
}

// Passes no erase and no validation to the drawing routine, because the begin and end update calls
// bracket the drawing here.
void _QV_VIEW_UPDATE(QVVIEW* view) {
  if (!QV_VIEW_IS_LIVE(view) || !view->window) return;
  GDISAVE save{};
  GDI_ENTER(&view->gdi, &save);
  OS_WIN_BEGIN_UPDATE(view->window);
  _QV_VIEW_DRAW_VIEW(view, 0, 0);
  if (QV_VIEW_IS_LIVE(view)) OS_WIN_END_UPDATE(view->window);
  GDI_LEAVE(&view->gdi, &save);
}

namespace {

// A click on another view while a dialog is up: close the dialog when it asks for that, let the
// view be moved by its content or title bar, and refuse everything else with a beep.
void _MODAL_CLICK(QVVIEW* dialog, QVVIEW* v, u16 part, QVPOINT where) {
  // The refcon may be treated as a window record only when the owner tag says so; other owners
  // store something else there.
  if (dialog->ownerTag == kWIND_TAG &&
      (QV_WIND_GET_FLAGS(reinterpret_cast<const QVWIND*>(dialog->refcon)) & kWIND_CLOSE_ON_OUTSIDE)) {
    QV_DLG_DONE(reinterpret_cast<QVWIND*>(dialog->refcon), 0);
    return;
  }
  if (part != kOS_PART_CONTENT && part != kOS_PART_TITLE) {
    SYS_BEEP(1);
    return;
  }
  CU_SET(2007);
  const float alpha = v->window ? v->window->alpha : 1.0f;
  if (v->window) OS_WIN_SET_ALPHA(v->window, 0.75f);
  QV_VIEW_DRAG(v, &where);
  // The drag can end with the view gone, so its former opacity is restored only if it is still
  // live.
  if (QV_VIEW_IS_LIVE(v) && v->window) OS_WIN_SET_ALPHA(v->window, alpha);
  CU_RESET();
}

// The box is the 15 by 15 corner, far edges excluded: with bounds 400 wide and 300 high it spans h
// 385 to 399 and v 285 to 299.
bool _IN_GROW_BOX(const QVVIEW* v, QVPOINT local) {
  const QVRECT& b = v->gdi.bounds;
  return local.v >= b.bottom - 15 && local.v < b.bottom && local.h >= b.right - 15 && local.h < b.right;
}

u32 _MOUSE_DOWN(QVVIEW* v, u16 part, QVPOINT where) {
  QVVIEW* dialog = QV_VIEW_GET_TOP_DIALOG();
  // Checked before any activation, so a click outside the dialog does not reorder the layers.
  if (dialog && v != dialog) {
    _MODAL_CLICK(dialog, v, part, where);
    return 0;
  }
  const Layer layer = _LAYER(v->style);
  // A drawer rides with its parent and is never activated on its own, so its clicks always act.
  if (!_DRAWER(v) && !QV_VIEW_IS_FRONT(v)) {
    _QV_VIEW_LAYER_VIEW_TO_FRONT(v);
    // Clicks on palettes act at once, even on one that was not front. For a rear document, a click
    // outside the title bar only raises it and is swallowed, unless window flag 256 lets it
    // through.
    if (layer != kPAL && !(_WINDOW_FLAGS() & 256)) {
      ap.clickCount = 0;
      if (layer == kDOC && part != kOS_PART_TITLE) return 0;
    }
  }
  if (!QV_VIEW_IS_LIVE(v)) return 0;
  QVPOINT local{};
  QV_VIEW_GLOBAL_TO_LOCAL_POINT(v, &where, &local);
  // A click more than 6 pixels from the last one on either axis starts a new series: from h = 100,
  // a click at 106 can still be a double click, one at 107 cannot.
  if (std::abs(local.h - v->lastClick.h) > 6 || std::abs(local.v - v->lastClick.v) > 6) ap.clickCount = 1;
  v->lastClick = local;
  switch (part) {
    case kOS_PART_CONTENT:
      if ((v->style & kQVVIEW_GROW) && _IN_GROW_BOX(v, local)) _QV_VIEW_TRACK_GROW(v, where);
      else _QV_VIEW_SEND(v, kQVVIEW_MSG_CLICK, &local);
      return 0;
    case kOS_PART_TITLE:
      // A nonzero answer from the hook means it handled the title click itself, which suppresses
      // the drag.
      if (!_QV_VIEW_SEND(v, kQVVIEW_MSG_TITLE_CLICK, &local) && QV_VIEW_IS_LIVE(v)) QV_VIEW_DRAG(v, &where);
      return 0;
    case kOS_PART_GROW:
      if (v->style & kQVVIEW_GROW) _QV_VIEW_TRACK_GROW(v, where);
      return 0;
    case kOS_PART_CLOSE:
      if (!OS_WIN_TRACK_BOX(v->window, OS_POINT{where.v, where.h}, kOS_PART_CLOSE)) return 0;
      // The hook may destroy the view in answer to this, so nothing after it touches v.
      _QV_VIEW_SEND(v, kQVVIEW_MSG_CLOSE, &local);
      return 1;
    case kOS_PART_ZOOM_IN:
    case kOS_PART_ZOOM_OUT:
      if (!OS_WIN_TRACK_BOX(v->window, OS_POINT{where.v, where.h}, i16(part))) return 0;
      _QV_VIEW_SEND(v, kQVVIEW_MSG_ZOOM, &local);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// Event 1 is a mouse-down and 2 an update. The result is 1 only when a close or zoom message was
// sent; windows without a live view give 0.
u32 _QV_VIEW_SYSTEM_EVENT_MAC(u16 event, u16 part, void* window, QVPOINT where) {
  QVVIEW* v = _QV_VIEW_GET_VIEW(window);
  if (!v) return 0;
  if (event == 1) return _MOUSE_DOWN(v, part, where);
  if (event == 2) _QV_VIEW_UPDATE(v);
  return 0;
}

// ---- the window services' view entries ----

void QV_VIEW_OS_SERVICES(QVUISERVICES* t) {
  if (!t) return;
  t->viewOfWindow = [](void* window) -> void* { return _QV_VIEW_GET_VIEW(window); };
  t->viewUpdate = [](void* view) { _QV_VIEW_UPDATE(static_cast<QVVIEW*>(view)); };
  t->viewChangeColors = QV_VIEW_CHANGE_COLORS;
  t->layerCheckHilite = _QV_VIEW_LAYER_CHECK_HILITE;
  t->layerCheckZOrder = _QV_VIEW_LAYER_CHECK_Z_ORDER;
  t->viewSystemEvent = [](i16 part, void* window, QVPOINT where, u16) {
    _QV_VIEW_SYSTEM_EVENT_MAC(1, u16(part), window, where);
  };
  t->suspendResume = _QV_VIEW_SUSRES;
}
