// Context menus: the registry, and the handling of a context click on a window or an element.
#include "ui/qv_ctxm.h"

#include <cstdlib>
#include <cstring>

#include "framework/qv_core.h"
#include "framework/tools.h"
#include "ui/cu.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

// Keeps a growable array that ties a window class or a single window, plus an element index, to a
// pop-up menu, and runs that menu on a context click. QV_CTXM_DO looks the click up with Find and
// passes a match to Registered, which offers it to the element, then to a row view, then to the
// window's hook. Without a match, text fields, row views and some user elements get the standard
// edit menu. Adding or removing entries can move the array, so pointers into it don't last.
QVCNTXTMENU* gCNTXTMENUS = nullptr;
u16 gNUM_CNTXTMENUS = 0;
u8 gCONTEXTDRAG = 0;

namespace {

constexpr u16 kContextCursor = 2012;
constexpr u32 kTextWindowClass = FOURCC("TWND");

// The count is a u16, so 0xFFFF entries is the limit. On failure the old array and count stay as
// they were, and the caller still owns the menu.
bool Append(const QVCNTXTMENU& entry) {
  if (gNUM_CNTXTMENUS == 0xFFFF) return false;
  auto* grown = static_cast<QVCNTXTMENU*>(std::realloc(gCNTXTMENUS, (gNUM_CNTXTMENUS + 1u) * sizeof(QVCNTXTMENU)));
  if (!grown) return false;
  gCNTXTMENUS = grown;
  gCNTXTMENUS[gNUM_CNTXTMENUS++] = entry;
  return true;
}

// Removes entry i, killing its menu when no other entry holds it.
void RemoveAt(u16 i) {
  // Class entries with the same menuId share one menu, so it is killed only with its last holder.
  QVMENU* m = gCNTXTMENUS[i].menu;
  bool shared = false;
  for (u16 k = 0; k < gNUM_CNTXTMENUS && m; ++k) shared = shared || (k != i && gCNTXTMENUS[k].menu == m);
  if (m && !shared) QV_MENU_KILL(m);
  std::memmove(gCNTXTMENUS + i, gCNTXTMENUS + i + 1, (gNUM_CNTXTMENUS - i - 1u) * sizeof(QVCNTXTMENU));
  if (--gNUM_CNTXTMENUS == 0) {
    std::free(gCNTXTMENUS);
    gCNTXTMENUS = nullptr;
  }
}

// Tries class then window with the exact index, then class and window with index 0, the fallback
// for the whole window. For index 7 the order is class/7, window/7, class/0, window/0, so a class
// entry beats a window entry at the same index.
const QVCNTXTMENU* Find(QVWIND* w, u16 index) {
  const u32 cls = w->classId;
  for (int pass = 0; pass < 4; ++pass) {
    const u16 want = pass < 2 ? index : 0;
    for (u16 i = 0; i < gNUM_CNTXTMENUS; ++i) {
      const QVCNTXTMENU& c = gCNTXTMENUS[i];
      if (c.index != want) continue;
      const bool byClass = pass % 2 == 0;
      if (byClass ? (cls && c.classId == cls) : (c.window && c.window == w)) return &c;
    }
  }
  return nullptr;
}

QVPOINT Mouse(QVWIND* w) {
  QVPOINT p{};
  if (w->view) QV_VIEW_GET_GLOBAL_MOUSE(w->view, &p);
  return p;
}

// A row view offered the click first: it takes it when it starts a drag or the click is its own.
bool RowViewTook(QVWIND* w, QVELEMENT* e, u16 index) {
  // Cleared first because the answer comes back through this global: only a value set during the
  // hit call counts.
  gCONTEXTDRAG = 0;
  _QV_WIND_CALL(w, kQVWIND_MSG_HIT, 0, index, e, 0);
  return gCONTEXTDRAG != 0;
}

// Turns the item's position into an edit command; 0 means nothing to do, as for items 2 and 7 or a
// dismissed menu.
u16 EditCommand(i16 item) {
  switch (item) {
    case 1: return 58;
    case 3: return 55;
    case 4: return 53;
    case 5: return 54;
    case 6: return 57;
    case 8: return 56;
    default: return 0;
  }
}

u8 Registered(QVWIND* w, u16 index, QVELEMENT* e, const QVCNTXTMENU& reg, u16 cursor) {
  // Copied out because the handlers called below may register or unregister menus, which would
  // leave reg pointing at a moved entry.
  QVMENU* menu = reg.menu;
  const i16 menuId = reg.menuId;
  CU_SET(kContextCursor);
  // A nonzero answer means the element takes the menu itself, and the window's hook gets no setup
  // or item message.
  if (e && QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_CONTEXT_MENU, u16(menuId), reinterpret_cast<std::uintptr_t>(menu), 0)) {
    u16 focusIndex = 0;
    QVWIND* focus = QV_WIND_GETFOCUS(&focusIndex);
    QV_WIND_SETFOCUS(w, i16(index));
    i16 from = 0;
    const i16 item = QV_MENU_POPUP(menu, Mouse(w), 0, &from);
    // The window or element may have gone while the menu was open, so both are looked up again
    // before the choice is sent.
    if (item && QV_WIND_EXISTS(w) && QV_ELEMENT_FIND_BY_INDEX(w->elements, index) == e)
      QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_CONTEXT_ITEM, u16(item), reinterpret_cast<std::uintptr_t>(&from), 0);
    if (focus && QV_WIND_EXISTS(focus)) QV_WIND_SETFOCUS(focus, i16(focusIndex));
    CU_SET(cursor);
    return 1;
  }
  if (e && e->kind == kQVELEM_ROWVIEW && RowViewTook(w, e, index)) {
    CU_SET(cursor);
    return 1;
  }
  // Here nonzero from the hook suppresses the pop-up; the click still counts as handled.
  if (QV_WIND_EXISTS(w) && !_QV_WIND_CALL(w, kQVWIND_MSG_CONTEXT_SETUP, u16(menuId), index, e, reinterpret_cast<std::uintptr_t>(menu))) {
    i16 from = 0;
    const i16 item = QV_MENU_POPUP(menu, Mouse(w), 0, &from);
    if (item && QV_WIND_EXISTS(w)) _QV_WIND_CALL(w, kQVWIND_MSG_CONTEXT_ITEM, u16(item), index, e, std::uintptr_t(u16(from)));
  }
  CU_SET(cursor);
  return 1;
}

}  // namespace

u8 QV_CTXM_REGISTER(u32 classId, u16 index, i16 menuId) {
  QVMENU* menu = nullptr;
  bool lent = false;
  for (u16 i = 0; i < gNUM_CNTXTMENUS; ++i) {
    const QVCNTXTMENU& c = gCNTXTMENUS[i];
    // A repeated pair with nonzero class and index succeeds and keeps its first menu, even if
    // menuId differs.
    if (classId && index && c.classId == classId && c.index == index) return 1;
  }
  for (u16 i = 0; i < gNUM_CNTXTMENUS && !lent; ++i)
    if (gCNTXTMENUS[i].menuId == menuId && gCNTXTMENUS[i].classId) {
      menu = gCNTXTMENUS[i].menu;
      lent = true;
    }
  if (!lent) menu = QV_MENU_GET(menuId);
  if (!Append(QVCNTXTMENU{nullptr, classId, menu, menuId, index})) {
    // A borrowed menu still belongs to another entry, so only a newly fetched one is killed.
    if (!lent) QV_MENU_KILL(menu);
    return 0;
  }
  return 1;
}

u8 QV_CTXM_REGISTER_BY_WIND(QVWIND* window, u16 index, i16 menuId) {
  for (u16 i = 0; i < gNUM_CNTXTMENUS; ++i)
    if (window && index && gCNTXTMENUS[i].window == window && gCNTXTMENUS[i].index == index) return 1;
  // Window entries fetch a menu of their own and never lend it, since the search in
  // QV_CTXM_REGISTER skips entries with class 0.
  QVMENU* menu = QV_MENU_GET(menuId);
  if (!Append(QVCNTXTMENU{window, 0, menu, menuId, index})) {
    QV_MENU_KILL(menu);
    return 0;
  }
  return 1;
}

void QV_CTXM_UNREGISTER(u32 classId, u16 index) {
  // Window entries carry class 0, so a zero class would match them by index.
  if (!classId) return;
  for (u16 i = 0; i < gNUM_CNTXTMENUS; ++i)
    if (gCNTXTMENUS[i].classId == classId && gCNTXTMENUS[i].index == index) {
      RemoveAt(i);
      return;
    }
}

void QV_CTXM_UNREGISTER_BY_WIND(QVWIND* window, u16 index) {
  if (!window) return;
  for (u16 i = 0; i < gNUM_CNTXTMENUS; ++i)
    if (gCNTXTMENUS[i].window == window && gCNTXTMENUS[i].index == index) {
      RemoveAt(i);
      return;
    }
}

void QV_CTXM_REMOVE_WINDOW(QVWIND* window) {
  if (!window) return;
  // Runs backwards because RemoveAt shifts later entries down: going forwards, removing entry 2
  // would move entry 3 into its place and skip it.
  for (u16 i = gNUM_CNTXTMENUS; i-- > 0;)
    if (gCNTXTMENUS[i].window == window) RemoveAt(i);
}

void _QV_CTXM_KILL_ALL() {
  while (gNUM_CNTXTMENUS) RemoveAt(u16(gNUM_CNTXTMENUS - 1));
}

u8 QV_CTXM_HANDLE(QVWIND* window, u16 index) {
  // The whole modifier value is compared, so 16 combined with another modifier is refused too.
  if (QV_CORE_GET_MODKEYS() != 16) return 0;
  return QV_CTXM_DO(window, index);
}

u8 QV_CTXM_DO(QVWIND* w, u16 index) {
  if (!QV_WIND_EXISTS(w)) return 0;
  const u16 cursor = CU_GET();
  QVELEMENT* e = index ? QV_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
  if (const QVCNTXTMENU* reg = Find(w, index)) return Registered(w, index, e, *reg, cursor);
  // Read before the focus moves below, both to recognise a text area and to put the focus back
  // afterwards.
  u16 focusIndex = 0;
  QVWIND* focus = QV_WIND_GETFOCUS(&focusIndex);
  if (!e) return 0;
  const bool textArea = e->kind == kQVELEM_USER && focus && focus->classId == kTextWindowClass;
  if (e->kind != kQVELEM_TEXTFIELD && e->kind != kQVELEM_ROWVIEW && !textArea) return 0;
  QVMENU* menu = QV_MENU_GET(kQVMENU_EDIT_CONTEXT);
  if (!menu) return 0;
  if (e->kind == kQVELEM_ROWVIEW && RowViewTook(w, e, index)) {
    QV_MENU_KILL(menu);
    return 1;
  }
  CU_SET(kContextCursor);
  QV_WIND_SETFOCUS(w, i16(index));
  const i16 item = QV_MENU_POPUP(menu, Mouse(w), 0, nullptr);
  if (const u16 command = EditCommand(item)) QV_WIND_HANDLE_EDIT_MENU(command);
  // A text area keeps the focus it was given; for the others it returns to the earlier window if
  // that still exists.
  if (!textArea && focus && QV_WIND_EXISTS(focus)) QV_WIND_SETFOCUS(focus, i16(focusIndex));
  CU_SET(cursor);
  QV_MENU_KILL(menu);
  return 1;
}
