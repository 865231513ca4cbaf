// Windows: creation from a window template and its item list, the hook protocol, the mapping of
// view messages to window messages, the standard handler, focus and keys, the idle pass, closing
// and killing, properties and lookups.
#include "ui/qv_wind.h"

#include <cstdlib>
#include <cstring>

#include "framework/qv_app.h"
#include "framework/qv_apbe.h"
#include "framework/qv_core.h"
#include "framework/res.h"
#include "framework/mem.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_dlg.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_pane.h"
#include "ui/qv_texted.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_wind_menu.h"
#include "ui/qv_wind_pos.h"
#include "ui/qv_wind_tooltip.h"

// Keeps the live windows in one linked list and turns what happens to their views into messages
// for each window's hook. Creation appends the window, gives it a view whose hook is
// _QV_WIND_CLICKHOOK, loads its elements and sends the init message; from then on view messages
// pass through that click hook to _QV_WIND_CALL, and QV_WIND_HANDLE_STD_EVENT supplies the default
// reactions. A hook may kill windows, so a pointer held across a call out is checked again with
// QV_WIND_EXISTS before it is used. Focus is one global pair of window and element index that
// clicks, keys and edit commands share. The idle pass reports changes of the top windows, hands
// out idle messages and sets the cursor.
QVWIND* gWINDLIST = nullptr;
QVWIND* gFOCUSWINDOW = nullptr;
// Set only for an element that is in its window's focus chain. An element outside the chain can
// hold the focus while this stays 0, and 0 also stands for no element.
u16 gFOCUSINDEX = 0;
// The three top windows as the last idle pass saw them; a difference from the current ones is what
// triggers the change reports.
QVWIND* gTOPWND = nullptr;
QVWIND* gTOPPAL = nullptr;
QVWIND* gTOPDLG = nullptr;
// While non-zero, each idle pass hits the default button of the top dialog; it drops back to 0
// once no dialog is found.
u8 gCLOSEALL = 0;
// With 1, QV_WIND_KILL takes the elements down through QV_ELEMENT_KILL before the dispose message.
// With 0 they stay until the view is gone and are then released in a plain loop.
u8 gKILLELEMS = 1;
u8 gBLINK = 0;
// The wheel message of a view carries only the mouse point, so the delta must be stored here
// before that message is sent.
i16 gMOUSE_WHEEL_DELTA = 0;
u8 gMOUSE_WHEEL_HORIZ = 0;

namespace {

constexpr i16 kButtonTitles = 2004;
// Marks a view whose refcon is a QVWIND pointer; without this tag the refcon must not be cast.
constexpr u32 kWindTag = FOURCC("WIND");

// Set once the template's elements exist, just before the init message, and cleared before the
// view is destroyed. Outside that span the click hook drops view messages.
bool Ready(const QVWIND* w) { return w->flags & kQVWIND_READY; }
bool IsDialogView(const QVWIND* w) { return w->view && (w->view->style & kQVVIEW_DIALOG); }
bool IsPage(const QVWIND* w) { return w->flags & kQVWIND_PAGE; }

// The tag is tested before the refcon is read as a window, and the list search then proves that
// the window is still alive.
QVWIND* OwnerOf(QVVIEW* view) {
  if (!view || view->ownerTag != kWindTag) return nullptr;
  QVWIND* w = reinterpret_cast<QVWIND*>(view->refcon);
  return QV_WIND_EXISTS(w) ? w : nullptr;
}

// Signed 32-bit so that -1, not in the chain, stays distinct from each u16 position.
i32 ChainPos(const QVWIND* w, u16 index) {
  for (u16 i = 0; i < w->focusCount; ++i)
    if (w->focusChain[i].index == index) return i;
  return -1;
}

bool Eligible(QVWIND* w, u16 index) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  const u32 need = kQVELEM_ENABLED | kQVELEM_VISIBLE | kQVELEM_FOCUSABLE;
  return e && (e->flags & need) == need;
}

// Takes the window out of the list without freeing it; its own links keep their old values.
void Unlink(QVWIND* w) {
  if (w->prev) w->prev->next = w->next;
  else if (gWINDLIST == w) gWINDLIST = w->next;
  if (w->next) w->next->prev = w->prev;
}

// Numbers the items in sequence: three items with first 5 become elements 5, 6 and 7. Controls,
// pictures and icons carry a resource id in their payload and get an empty title; for the other
// kinds the payload is the title.
void AddItems(QVWIND* w, const QVDITEM* items, u16 count, u16 first, bool creation) {
  for (u16 i = 0; i < count; ++i) {
    const QVDITEM& it = items[i];
    const u16 index = u16(first + i);
    const bool byId = it.kind == kDITL_CONTROL || it.kind == kDITL_PICTURE || it.kind == kDITL_ICON;
    u16 kind = it.kind;
    // Only items appended later have the list's icon kind replaced; at creation the kind goes to
    // QV_ELEMENT_ADD as it stands.
    if (!creation && kind == kDITL_ICON) kind = kQVELEM_ICON;
    const u8 text0[1] = {0};
    ConstStringPtr title = byId ? text0 : it.payload.text;
    QVELEMENT* e = QV_ELEMENT_ADD(w, kind, index, &it.rect, byId ? u16(it.payload.resId) : 0, title,
                                  reinterpret_cast<std::uintptr_t>(w->userData));
    // The add call has no argument for the enabled state, so a disabled item is switched off
    // afterwards, and only if the add succeeded.
    if (e && !it.enabled) QV_ELEMENT_SETSTATE(w, index, 0);
  }
}

// Behaviour bit 2 brings kinds 1 to 3 into the chain in dialogs, bit 4 brings in kinds 13, 15 and
// 16 in any window. Running it again after an append is harmless, since QV_WIND_ADD_FOCUS ignores
// an index that is already in the chain.
void AddFocusButtons(QVWIND* w) {
  const u32 input = QV_CORE_GET_BEHAVIOR()->inputFlags;
  // list order runs newest first; the chain takes the elements oldest first
  QVELEMENT* last = w->elements;
  while (last && last->next) last = last->next;
  for (QVELEMENT* e = last; e; e = e->prev) {
    if ((input & 2) && IsDialogView(w) && e->kind >= 1 && e->kind <= 3) QV_WIND_ADD_FOCUS(w, e->index);
    if ((input & 4) && (e->kind == 13 || e->kind == 15 || e->kind == 16)) QV_WIND_ADD_FOCUS(w, e->index);
  }
}

}  // namespace

// Gives the default and cancel buttons one common width that fits the longer title. It acts only
// in a dialog whose default button carries the standard title, string 8 of the button list; other
// dialogs keep their template layout.
void _QV_WIND_CLEANUP_BUTTONS(QVWIND* w) {
  if (!IsDialogView(w)) return;
  QVELEMENT* def = nullptr;
  for (QVELEMENT* e = w->elements; e && !def; e = e->next)
    if (e->flags & kQVELEM_DEFAULT) def = e;
  if (!def) return;
  Str255 standard{};
  GET_IND_STRING(standard, kButtonTitles, 8);
  if (STR_COMPARE(def->title, standard) != 0) return;
  QVELEMENT* cancel = nullptr;
  for (QVELEMENT* e = w->elements; e && !cancel; e = e->next)
    if (e->flags & kQVELEM_CANCEL) cancel = e;
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  // The button font is set between enter and leave because the widths must be measured in that
  // font; the saved state goes back through GDI_LEAVE, so the two calls must stay paired.
  GDI_ENTER(g, &save);
  GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[1], g->face, ap.appearance.fontSizes[1]);
  i16 wide = GDI_GET_TEXT_WIDTH(g, def->title);
  if (cancel) wide = std::max<i16>(wide, GDI_GET_TEXT_WIDTH(g, cancel->title));
  GDI_LEAVE(g, &save);
  // The default button keeps its right edge and grows to the left. With a widest title of 50 and a
  // right edge at 300, the width is 70 and the button spans 230 to 300.
  const i16 width = i16(wide + 20);
  QVRECT r = def->rect;
  r.left = i16(r.right - width);
  QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(def), 0, &r, 0);
  if (cancel) {
    QVRECT c = cancel->rect;
    // A cancel button at left 10 stays on that margin and grows to the right; elsewhere it sits 15
    // units left of the default button. With a title width of 50 and the default button starting
    // at 230, it spans 10 to 80 or 145 to 215.
    if (c.left == 10) {
      c.right = i16(wide + 30);
    } else {
      c.right = i16(r.left - 15);
      c.left = i16(c.right - width);
    }
    QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(cancel), 0, &c, 0);
  }
}

namespace {

// Last step of both show calls. Clearing the pending flag makes this the only show that restores a
// saved place. A visible window outside the front layer takes the focus on the first entry of its
// chain, or on no element when the chain is empty; one that already has the focus keeps its
// current element.
void ShowStep(QVWIND* w) {
  w->flags &= ~kQVWIND_POSITION_PENDING;
  if (w->view && w->view->visible && gFOCUSWINDOW != w && !(w->view->style & kQVVIEW_FRONT))
    QV_WIND_SETFOCUS(w, w->focusCount ? i16(w->focusChain[0].index) : 0);
  _QV_WIND_AUTO_ARRANGE(w);
}

}  // namespace

// Each message to a window hook goes through here. A NULL window or hook gives 0, but a dead
// pointer is not detected, so callers check that themselves. What a non-zero result means depends
// on the message: from init it cancels the creation, from the may-close question it refuses the
// closing.
u32 _QV_WIND_CALL(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x) {
  if (!w || !w->hook) return 0;
  return w->hook(w, message, a, b, element, x, w->userData);
}

// ---- creation and removal ----

QVWIND* QV_WIND_NEW_EXT(u16 dlogId, u32 viewStyle, QVWINDHOOK hook, void* userData, u32 inlineSize,
                        void** inlineOut, u32 classId) {
  // The result is NULL without a hook, without memory, when the view cannot be made, or when the
  // init message is answered with non-zero.
  if (!hook) return nullptr;
  // Window and inline data share one zeroed block, so the inline data lives exactly as long as the
  // window and must not be freed on its own.
  QVWIND* w = static_cast<QVWIND*>(std::calloc(1, sizeof(QVWIND) + inlineSize));
  if (!w) return nullptr;
  // Appending at the end keeps the list in creation order, which is the order in which broadcasts
  // and idle messages reach the windows.
  if (gWINDLIST) {
    QVWIND* last = gWINDLIST;
    while (last->next) last = last->next;
    last->next = w;
    w->prev = last;
  } else {
    gWINDLIST = w;
  }
  w->classId = classId;
  // Inline data is used only when the caller brings no data of its own, and only then is inlineOut
  // written. That happens before the init message, so the caller's pointer is already valid while
  // the hook runs.
  if (!userData && inlineSize) {
    w->userData = w->inlineData;
    if (inlineOut) *inlineOut = w->userData;
  } else {
    w->userData = userData;
  }
  w->hook = hook;
  w->flags = kQVWIND_POSITION_PENDING;
  // The view gets the window's address as refcon. The ready flag is still clear, so messages the
  // view sends while it is being made are dropped by the click hook.
  w->view = QV_VIEW_NEW(i16(dlogId), viewStyle, _QV_WIND_CLICKHOOK, reinterpret_cast<std::uintptr_t>(w));
  if (!w->view) {
    // The hook has not been called yet, so there is nothing to announce; unlinking and freeing is
    // enough.
    Unlink(w);
    std::free(w);
    return nullptr;
  }
  w->view->ownerTag = kWindTag;
  bool loaded = false;
  // Neither a zero id nor a missing template or item list is an error: the window is then created
  // without elements and still gets its init message.
  if (dlogId) {
    if (QVDLOG* dlog = static_cast<QVDLOG*>(GET_RESOURCE(FOURCC("DLOG"), i16(dlogId)))) {
      w->ditlId = dlog->itemsId;
      DISPOSE_RESOURCE(dlog);
      if (QVDITEM* items = static_cast<QVDITEM*>(GET_RESOURCE(FOURCC("DITL"), i16(w->ditlId)))) {
        loaded = true;
        // Numbering starts at 1 because index 0 means no element in the focus and hit calls.
        AddItems(w, items, u16(MEM_DB_OBJCOUNT(items, sizeof(QVDITEM))), 1, true);
        DISPOSE_RESOURCE(items);
      }
    }
  }
  // Must be set before the init message, or views messages caused by the hook's own setup would be
  // dropped.
  w->flags |= kQVWIND_READY;
  // A refused init goes through the normal kill, so the hook still hears the closing and dispose
  // messages and can release what it had built so far.
  if (_QV_WIND_CALL(w, kQVWIND_MSG_INIT, 0, 0, nullptr, 0)) {
    QV_WIND_KILL(w);
    return nullptr;
  }
  // Done after init, when the hook has had its chance to change titles or install a size hook. A
  // non-zero answer of the size hook applies the size it left in the two variables.
  if (loaded) {
    _QV_WIND_CLEANUP_BUTTONS(w);
    if (w->sizeHook) {
      u16 width = 0, height = 0;
      QV_VIEW_GET_SIZE(w->view, &width, &height);
      if (w->sizeHook(w, &width, &height)) QV_VIEW_SET_SIZE(w->view, width, height, 0);
    }
    // Taken before AddFocusButtons runs, so a button that only joins the chain there does not
    // become the initial focus.
    if (w->focusCount) w->rememberedFocus = w->focusChain[0].index;
  }
  _QV_WIND_AUTOROVI_APPLY(w);
  AddFocusButtons(w);
  return w;
}

// An item array passed in wins over ditlId, and firstIndex 0 means 1. Four items from index 10
// become 10 to 13, and the result is 4, the length of the list rather than the number of
// successful adds. A list that cannot be loaded gives 0.
u16 QV_WIND_APPEND_DITL_EXTENDED(QVWIND* w, const QVDITEM* items, u16 count, i16 ditlId, u16 firstIndex) {
  if (!QV_WIND_EXISTS(w)) return 0;
  QVDITEM* loaded = nullptr;
  if (!items && ditlId) {
    loaded = static_cast<QVDITEM*>(GET_RESOURCE(FOURCC("DITL"), ditlId));
    if (!loaded) return 0;
    items = loaded;
    count = u16(MEM_DB_OBJCOUNT(loaded, sizeof(QVDITEM)));
  }
  if (!items) return 0;
  AddItems(w, items, count, firstIndex ? firstIndex : 1, false);
  AddFocusButtons(w);
  // Only a list loaded here is released; an array passed in remains the caller's.
  if (loaded) DISPOSE_RESOURCE(loaded);
  return count;
}

// The range excludes its end: from 10 to 14 removes elements 10, 11, 12 and 13.
void QV_WIND_REMOVE_DITL_EXTENDED(QVWIND* w, u16 from, u16 to, u8 erase) {
  if (!QV_WIND_EXISTS(w)) return;
  for (QVELEMENT* e = w->elements; e;) {
    // Read before the kill, after which the element's own link can no longer be used; undrawing
    // likewise has to come first.
    QVELEMENT* next = e->next;
    if (e->index >= from && e->index < to) {
      if (erase) QV_ELEMENT_UNDRAW(e);
      QV_ELEMENT_KILL(w, e);
    }
    e = next;
  }
}

// Takes a window down in an order that leaves the hook something to work with: the closing message
// comes while elements and view exist, the dispose message while the view still does. Several
// steps can call out and end the window early, hence the repeated checks. A pointer that is no
// longer in the list is ignored.
void QV_WIND_KILL(QVWIND* w) {
  if (!QV_WIND_EXISTS(w)) return;
  // a page window goes as its pane set takes a page down
  if (IsPage(w) && _QV_PANE_KILL_PAGE_WINDOW(w)) return;
  // an edit over one of its row views ends (and keeps its value) before the elements go
  _QV_WIND_CELL_EDIT_END(w, nullptr);
  if (!QV_WIND_EXISTS(w)) return;
  // The focus goes while the elements still exist, because QV_WIND_SETFOCUS visits them to take it
  // away.
  if (gFOCUSWINDOW == w) QV_WIND_SETFOCUS(nullptr, 0);
  // Column layouts and place are saved before the view is hidden, since the remembered place
  // includes whether the window was showing.
  _QV_WIND_AUTOROVI_SAVE(w);
  if (!IsPage(w) && !(QV_CORE_GET_BEHAVIOR()->windowFlags & kQVBEHA_WIND_FORGET)) QV_WIND_AUTOPOSI_REMEMBER(w);
  if (!QV_WIND_EXISTS(w)) return;
  if (w->view && !IsPage(w)) QV_VIEW_HIDE(w->view);
  if (!(w->flags & kQVWIND_SENT_CLOSE)) {
    // The flag is set before the call, so neither a nested kill nor the same message arriving
    // through the view delivers it a second time.
    w->flags |= kQVWIND_SENT_CLOSE;
    _QV_WIND_CALL(w, kQVWIND_MSG_WILL_CLOSE, 0, 0, nullptr, 0);
  }
  if (gKILLELEMS)
    while (w->elements) QV_ELEMENT_KILL(w, w->elements);
  if (!(w->flags & kQVWIND_SENT_DISPOSE)) {
    w->flags |= kQVWIND_SENT_DISPOSE;
    _QV_WIND_CALL(w, kQVWIND_MSG_DISPOSE, 0, 0, nullptr, 0);
  }
  // From here the click hook ignores the view, so messages sent during its destruction no longer
  // reach the window's hook. The view of a page window is not hidden or killed here.
  w->flags &= ~kQVWIND_READY;
  if (w->view && !IsPage(w)) QV_VIEW_KILL(w->view);
  w->view = nullptr;
  // The drag and context-menu entries refer to this window and must go before its memory does.
  QV_DRAG_REMOVE_WINDOW(w);
  QV_CTXM_REMOVE_WINDOW(w);
  // elements left behind while the program closes everything at quit
  while (w->elements) {
    QVELEMENT* e = w->elements;
    w->elements = e->next;
    QV_ELEMENT_UNUSE(e);
    std::free(e);
  }
  std::free(w->focusChain);
  // A later window could be allocated at the same address; without this reset the idle pass would
  // take it for the old one and report no change.
  if (gTOPWND == w) gTOPWND = nullptr;
  if (gTOPPAL == w) gTOPPAL = nullptr;
  if (gTOPDLG == w) gTOPDLG = nullptr;
  // Comes last so that QV_WIND_EXISTS still accepts the window during all the calls above.
  Unlink(w);
  std::free(w);
}

// Searches from the head again after each kill, because a kill runs hooks that may remove other
// windows too. Page windows are passed over.
void QV_WIND_KILL_ALL_BY_ID(u32 classId) {
  for (;;) {
    QVWIND* found = nullptr;
    for (QVWIND* w = gWINDLIST; w && !found; w = w->next)
      if (w->classId == classId && !IsPage(w)) found = w;
    if (!found) return;
    QV_WIND_KILL(found);
  }
}

// Puts the question to each window on the same view, so pages sharing it have a say as well. The
// first non-zero answer refuses with a beep. A window that no longer exists has no objection.
bool QV_WIND_KILL_CHECK(QVWIND* w) {
  if (!QV_WIND_EXISTS(w)) return true;
  for (QVWIND* o = gWINDLIST; o; o = o->next) {
    if (o->view != w->view) continue;
    if (_QV_WIND_CALL(o, kQVWIND_MSG_MAY_CLOSE, 0, 0, nullptr, 0)) {
      SYS_BEEP(1);
      return false;
    }
  }
  return true;
}

// Compares addresses and never reads through the argument, so a pointer to a freed window can be
// passed. The cost is a walk through the list on each call.
bool QV_WIND_EXISTS(const QVWIND* window) {
  if (!window) return false;
  for (QVWIND* w = gWINDLIST; w; w = w->next)
    if (w == window) return true;
  return false;
}

QVWIND* QV_WIND_GET_LIST_HEADER() { return gWINDLIST; }

u32 QV_WIND_GET_FLAGS(const QVWIND* w) { return QV_WIND_EXISTS(w) ? w->flags : 0; }

// ---- showing and drawing ----

namespace {

// The first show of a window gives it its saved column layouts and place; true when a place was
// restored (which also showed or kept hidden the view as it was remembered).
bool FirstShow(QVWIND* w) {
  // The pending flag is only read here; ShowStep clears it once the window has been shown.
  if (!(w->flags & kQVWIND_POSITION_PENDING)) return false;
  _QV_WIND_AUTOROVI_APPLY(w);
  return QV_WIND_AUTOPOSI_RESTORE(w);
}

}  // namespace

// Brings the window up whatever was remembered: one restored as hidden is shown, and a minimized
// one is opened again.
void QV_WIND_SHOW(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->view) return;
  FirstShow(w);
  if (!QV_WIND_EXISTS(w) || !w->view) return;
  if (!w->view->visible) QV_VIEW_SHOW(w->view);
  if (QV_VIEW_IS_MINIMIZED(w->view)) QV_VIEW_MINIMIZE(w->view, 0);
  ShowStep(w);
}

// Respects the remembered state, so a window restored as hidden stays hidden; only without a
// restored place is it shown outright.
void QV_WIND_SHOW_PREFERED(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->view) return;
  const bool restored = FirstShow(w);
  if (!QV_WIND_EXISTS(w) || !w->view) return;
  if (!restored && !w->view->visible) QV_VIEW_SHOW(w->view);
  ShowStep(w);
}

void QV_WIND_HIDE(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->view) return;
  QV_VIEW_HIDE(w->view);
  if (ap.running) _QV_WIND_AUTO_ARRANGE(w);
}

void QV_WIND_UPDATE(QVWIND* w) {
  if (QV_WIND_EXISTS(w) && w->view) QV_VIEW_DRAW(w->view);
}

void QV_WIND_REFRESH(QVWIND* w) {
  if (QV_WIND_EXISTS(w) && w->view) QV_VIEW_REFRESH(w->view);
}

void QV_WIND_SELECT(QVWIND* w) {
  if (QV_WIND_EXISTS(w) && w->view) QV_VIEW_ACTIVATE(w->view);
}

bool QV_WIND_IS_DRAWABLE(const QVWIND* w) { return w && !(w->flags & kQVWIND_NOT_DRAWABLE); }

// ---- messages ----

u32 QV_WIND_SEND_EVENT(i16 message, i16 a, i16 b, std::uintptr_t x, u8 all, u32 classId) {
  // Asks the windows in creation order and stops at the first non-zero answer, which becomes the
  // result. A classId of 0 matches each class; without `all`, only windows whose view is active
  // are asked.
  for (QVWIND* w = gWINDLIST; w;) {
    QVWIND* next = w->next;
    if ((!classId || w->classId == classId) && (all || (w->view && QV_VIEW_IS_ACTIVE(w->view)))) {
      if (const u32 r = _QV_WIND_CALL(w, message, u16(a), u16(b), nullptr, x)) return r;
      // The link was read before the call because the hook may have killed its own window. If the
      // next window is gone as well, the place in the list is lost and the walk ends instead of
      // following freed memory.
      if (next && !QV_WIND_EXISTS(next)) return 0;
    }
    w = next;
  }
  return 0;
}

namespace {
// The hit procedures of the control kinds, by kind.
QVWINDKINDHIT gKindHit[32];
// Kinds of 32 and above have no slot: setting one is ignored and looking one up gives NULL, which
// the standard handler treats as nothing to do.
QVWINDKINDHIT KindHit(u16 kind) { return kind < 32 ? gKindHit[kind] : nullptr; }
}  // namespace

void QV_WIND_SET_KIND_HIT(u16 kind, QVWINDKINDHIT proc) {
  if (kind < 32) gKindHit[kind] = proc;
}

namespace {
QVWINDCELLEDITEND gCellEditEnd = nullptr;
}  // namespace

void QV_WIND_SET_CELL_EDIT_END(QVWINDCELLEDITEND proc) { gCellEditEnd = proc; }

// Gives 0 while no procedure is installed. Callers pass the window when it is closing or losing
// its hilite, and the clicked element when a click ends the edit. They then check their window
// again, since ending an edit may run hooks.
u16 _QV_WIND_CELL_EDIT_END(QVWIND* window, QVELEMENT* clicked) {
  return gCellEditEnd ? gCellEditEnd(window, clicked) : 0;
}

// The result is 1 for a close, the cursor id for a cursor request and the element's answer for the
// wheel; the other messages give 0, handled or not.
u32 QV_WIND_HANDLE_STD_EVENT(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x) {
  if (!QV_WIND_EXISTS(w)) return 0;
  switch (message) {
    case kQVWIND_MSG_CLOSE:
      // A modal dialog ends with result 0, the same as its cancel button. Other windows are only
      // hidden, so their elements and data are still there at the next show.
      if (w->flags & kQVWIND_MODAL) QV_DLG_DONE(w, 0);
      else QV_WIND_HIDE(w);
      return 1;
    case kQVWIND_MSG_ZOOM:
      if (w->view) QV_VIEW_ZOOM(w->view, a);
      return 0;
    case kQVWIND_MSG_ACTIVATE:
    case kQVWIND_MSG_DEACTIVATE:
      // The cancel and default buttons of a modal dialog are enabled only while it is active.
      if (w->flags & kQVWIND_MODAL) {
        const u8 on = message == kQVWIND_MSG_ACTIVATE;
        if (QVELEMENT* c = QV_ELEMENT_FIND_CANCEL(w->elements)) QV_ELEMENT_SETSTATE(QV_ELEMENT_SELF(c), 0, on);
        if (QVELEMENT* d = QV_ELEMENT_FIND_DEFAULT(w->elements)) QV_ELEMENT_SETSTATE(QV_ELEMENT_SELF(d), 0, on);
      }
      return 0;
    case kQVWIND_MSG_HIT:
      if (!element) return 0;
      switch (element->kind) {
        case kQVELEM_BUTTON:
          if (w->flags & kQVWIND_MODAL) {
            // Cancel is tested first, so a button carrying both flags ends the dialog with 0.
            // Outside a modal dialog a button hit has no standard effect.
            if (element->flags & kQVELEM_CANCEL) QV_DLG_DONE(w, 0);
            else if (element->flags & kQVELEM_DEFAULT) QV_DLG_DONE(w, 1);
          }
          break;
        case kQVELEM_CHECKBOX:
        case kQVELEM_RADIO:
        case kQVELEM_ICON: QV_ELEMENT_FLIP(QV_ELEMENT_SELF(element), 0); break;
        case kQVELEM_SLIDER: {
          // A scroll bar that belongs to another control (a row view, a grid) is that control's to
          // track; one of a typed text field is tracked as a plain slider.
          const QVELEMENT* linked =
              element->linkedIndex ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element->linkedIndex) : nullptr;
          if (linked && linked->kind == kQVELEM_ROWVIEW) {
            if (QVWINDKINDHIT proc = KindHit(kQVELEM_ROWVIEW)) proc(element, b);
            break;
          }
          // the grid tells its scroll bars apart by where the click is
          if (linked && linked->kind == kQVELEM_GRID) {
            // Here the procedure receives the grid itself, whereas a row view's procedure above
            // receives the scroll bar that was hit.
            if (QVWINDKINDHIT proc = KindHit(kQVELEM_GRID)) proc(const_cast<QVELEMENT*>(linked), b);
            break;
          }
          // A bar linked to a missing element, or to one of a kind not treated here, is left
          // alone.
          if (element->linkedIndex && (!linked || linked->kind != kQVELEM_TEXTFIELD)) break;
          if (QVWINDKINDHIT proc = KindHit(element->kind)) proc(element, b);
          break;
        }
        case kQVELEM_TEXTFIELD:
        case kQVELEM_ROWVIEW:
        case kQVELEM_POPUP:
        case kQVELEM_TABS:
        case kQVELEM_DIVIDER:
        case kQVELEM_GRID:
        case kQVELEM_COLOURPICKER:
          if (QVWINDKINDHIT proc = KindHit(element->kind)) proc(element, b);
          break;
        default: break;
      }
      return 0;
    case kQVWIND_MSG_CURSOR: {
      if (!x) return 0;
      const QVPOINT p = *reinterpret_cast<const QVPOINT*>(x);
      QVELEMENT* last = w->elements;
      while (last && last->next) last = last->next;
      // An element under the point that answers 0 does not end the search, so another one covering
      // the same point can still choose the cursor.
      for (QVELEMENT* e = w->elements; e; e = e->next)
        if (DRW_PTINRECT(p, &e->rect))
          if (const u16 id = _QV_ELEMENT_DETERMIN_CURSOR(e, p)) return id;
      return 0;
    }
    case kQVWIND_MSG_EDIT_KEY:
      _QV_WIND_CELL_EDIT_END(nullptr, nullptr);
      return 0;
    case kQVWIND_MSG_WHEEL: {
      // The signed delta travels in an unsigned argument: -3 arrives as 65533 and becomes -3 again
      // here. The element gets the address of this local, valid only during the dispatch.
      i16 delta = i16(a);
      return element ? QV_ELEMENT_DISPATCH_MESSAGE(element, kQVELEM_MSG_WHEEL, 0,
                                                   reinterpret_cast<std::uintptr_t>(&delta), 0)
                     : 0;
    }
    default: return 0;
  }
}

// Acts out a click from code: the element flashes and the hook gets a hit, but without the
// before-click question, tracking or a focus change. Disabled or invisible elements are ignored.
void QV_WIND_HIT_ELEMENT(QVWIND* w, i16 index) {
  if (!QV_WIND_EXISTS(w)) return;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  if (!e || (e->flags & (kQVELEM_ENABLED | kQVELEM_VISIBLE)) != (kQVELEM_ENABLED | kQVELEM_VISIBLE)) return;
  QV_ELEMENT_HILITESHORT(QV_ELEMENT_SELF(e), 0);
  if (!QV_WIND_EXISTS(w)) return;
  // The hook receives a point as it would from a real click, vertical part first. A rectangle with
  // top 10, bottom 30, left 100 and right 180 gives 20 and 140.
  QVPOINT centre{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)};
  _QV_WIND_CALL(w, kQVWIND_MSG_HIT, 0, e->index, e, reinterpret_cast<std::uintptr_t>(&centre));
}

void QV_WIND_HIT_CLOSEBOX(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->view || !(w->view->style & kQVVIEW_CLOSE)) return;
  if (QV_WIND_KILL_CHECK(w)) _QV_WIND_CALL(w, kQVWIND_MSG_CLOSE, 0, 0, nullptr, 0);
  else SYS_BEEP(1);
}

// The text-edit object gets the command first, then the focus window, and only without one the top
// dialog or else the top document window. The command number itself serves as the message.
u8 QV_WIND_HANDLE_EDIT_MENU(u16 command) {
  if (_QV_TEXTED_CMD(i16(command))) return 1;
  u16 index = 0;
  QVWIND* focus = QV_WIND_GETFOCUS(&index);
  if (focus) {
    // The window can have the focus while no element does; bringing back the remembered one lets
    // the command reach the field used last.
    if (!index && focus->rememberedFocus) {
      QV_WIND_SETFOCUS(focus, i16(focus->rememberedFocus));
      QV_WIND_GETFOCUS(&index);
    }
    QVELEMENT* e = index ? QV_ELEMENT_FIND_BY_INDEX(focus->elements, index) : nullptr;
    _QV_WIND_CALL(focus, i16(command), 0, index, e, 0);
    return 1;
  }
  QVWIND* top = QV_WIND_GET_TOP_DIALOG();
  if (!top) top = QV_WIND_GET_TOP_WINDOW();
  if (top) _QV_WIND_CALL(top, i16(command), 0, 0, nullptr, 0);
  return 1;
}

// Translates view messages for the window's hook. What data points to depends on the message: a
// point for clicks and the wheel, a size for a resize.
u32 _QV_WIND_CLICKHOOK(QVVIEW* view, u16 message, void* data, std::uintptr_t refcon) {
  QVWIND* w = reinterpret_cast<QVWIND*>(refcon);
  if (!QV_WIND_EXISTS(w) || !Ready(w)) return 0;
  const std::uintptr_t x = reinterpret_cast<std::uintptr_t>(data);
  switch (message) {
    case kQVVIEW_MSG_CLICK: {
      if (!data) return 0;
      const QVPOINT p = *static_cast<const QVPOINT*>(data);
      QVELEMENT* e = QV_ELEMENT_FIND_BY_CLICK(w->elements, p);
      if (e) {
        // A non-zero answer swallows the click before context menu, tracking and focus are
        // touched.
        if (_QV_WIND_CALL(w, kQVWIND_MSG_BEFORE_CLICK, 0, e->index, e, x)) return 0;
        if (!QV_WIND_EXISTS(w)) return 0;
        if (e->flags & kQVELEM_ENABLED) {
          if (QV_CTXM_HANDLE(w, e->index)) return 1;
          // User elements are not tracked here, so their hit is sent at the press. For the others
          // a tracking result of 0 drops the click with the focus unchanged.
          if (e->kind != kQVELEM_USER) {
            if (!_QV_ELEMENT_TRACK(e, &p)) return 0;
          }
          // A click on a linked part, such as the scroll bar of a row view, gives the focus to the
          // control it belongs to.
          QV_WIND_SETFOCUS(w, i16(e->linkedIndex ? e->linkedIndex : e->index));
          // The edit ends before the hit is sent, so the hook already finds the edited value
          // stored.
          _QV_WIND_CELL_EDIT_END(nullptr, e);
          if (!QV_WIND_EXISTS(w)) return 1;
          _QV_WIND_CALL(w, kQVWIND_MSG_HIT, 0, e->index, e, x);
          return 1;
        }
        _QV_WIND_CELL_EDIT_END(nullptr, e);
        if (!QV_WIND_EXISTS(w)) return 1;
        _QV_WIND_CALL(w, kQVWIND_MSG_HIT_DISABLED, 0, e->index, e, x);
        return 1;
      }
      // A click on no element tries the context menu under index 0, then leaves the window focused
      // with no element.
      if (QV_CTXM_HANDLE(w, 0)) return 1;
      _QV_WIND_CELL_EDIT_END(nullptr, nullptr);
      if (!QV_WIND_EXISTS(w)) return 0;
      QV_WIND_SETFOCUS(w, 0);
      _QV_WIND_CALL(w, kQVWIND_MSG_CLICK, 0, 0, nullptr, x);
      return 0;
    }
    case kQVVIEW_MSG_TITLE_CLICK:
      _QV_WIND_CELL_EDIT_END(nullptr, nullptr);
      if (!QV_WIND_EXISTS(w)) return 0;
      return _QV_WIND_CALL(w, kQVWIND_MSG_TITLE_DRAG, 0, 0, nullptr, x);
    case kQVVIEW_MSG_CLOSE: {
      // A view without a close box passes the message straight on, without asking whether closing
      // is allowed.
      if (!(view->style & kQVVIEW_CLOSE)) return _QV_WIND_CALL(w, kQVWIND_MSG_CLOSE, 0, 0, nullptr, x);
      if (!QV_WIND_KILL_CHECK(w)) return 1;
      _QV_WIND_CELL_EDIT_END(nullptr, nullptr);
      if (!QV_WIND_EXISTS(w)) return 0;
      if (gFOCUSWINDOW == w) QV_WIND_SETFOCUS(nullptr, 0);
      if (w->flags & kQVWIND_MODAL) {
        // Going through the cancel button lets the hook see the same hit as when the user presses
        // it.
        if (QVELEMENT* c = QV_ELEMENT_FIND_CANCEL(w->elements)) QV_WIND_HIT_ELEMENT(w, i16(c->index));
        else QV_DLG_DONE(w, 0);
      } else if (!IsPage(w) && (QV_CORE_GET_MODKEYS() & 2)) {
        // With modifier bit 2 the close goes to the windows of the same class. The class is copied
        // first because w may be gone after its own close message.
        const u32 cls = w->classId;
        for (QVWIND* o = gWINDLIST; o;) {
          QVWIND* next = o->next;
          if (o->classId == cls && !IsPage(o)) {
            if (gFOCUSWINDOW == o) QV_WIND_SETFOCUS(nullptr, 0);
            if (_QV_WIND_CALL(o, kQVWIND_MSG_CLOSE, 0, 0, nullptr, 0)) break;
            if (next && !QV_WIND_EXISTS(next)) break;
          }
          o = next;
        }
      } else {
        _QV_WIND_CALL(w, kQVWIND_MSG_CLOSE, 0, 0, nullptr, 0);
      }
      return 0;
    }
    case kQVVIEW_MSG_ZOOM:
      _QV_WIND_CALL(w, kQVWIND_MSG_ZOOM, 4, 0, nullptr, 0);
      return 0;
    case kQVVIEW_MSG_HILITE:
      // The focus returns before the activate message, so the hook already finds it in place.
      // Palettes take no focus on being hilited.
      if ((view->style & (kQVVIEW_DIALOG | kQVVIEW_DOCUMENT)) && w->rememberedFocus)
        QV_WIND_SETFOCUS(w, i16(w->rememberedFocus));
      _QV_WIND_CALL(w, kQVWIND_MSG_ACTIVATE, 0, 0, nullptr, 0);
      return 0;
    case kQVVIEW_MSG_UNHILITE:
      _QV_WIND_CELL_EDIT_END(w, nullptr);
      if (!QV_WIND_EXISTS(w)) return 0;
      _QV_WIND_CALL(w, kQVWIND_MSG_DEACTIVATE, 0, 0, nullptr, 0);
      return 0;
    case kQVVIEW_MSG_DRAW:
      // The hook draws first and the elements go on top of it. A hidden or non-drawable window
      // gets the message with the data pointer instead, and its elements are not drawn.
      if (QV_WIND_IS_DRAWABLE(w) && view->visible) {
        _QV_WIND_CALL(w, kQVWIND_MSG_DRAW, 0, 0, nullptr, 0);
        if (QV_WIND_EXISTS(w)) _QV_ELEMENT_DRAW_ALL(w->elements);
        return 0;
      }
      return _QV_WIND_CALL(w, kQVWIND_MSG_DRAW, 0, 0, nullptr, x);
    case kQVVIEW_MSG_RESIZE: {
      _QV_WIND_CELL_EDIT_END(nullptr, nullptr);
      if (!QV_WIND_EXISTS(w)) return 0;
      if (!w->sizeHook || !data) return _QV_WIND_CALL(w, kQVWIND_MSG_RESIZED, 0, 0, nullptr, x);
      QVVIEWSIZE* size = static_cast<QVVIEWSIZE*>(data);
      // The size hook may alter the proposed size, and the result is written back for the view's
      // caller: a minimum width of 400 turns a proposed 350 into 400. The drawing lock spans the
      // hook call and is lifted before the new size is applied.
      u16 width = u16(size->width), height = u16(size->height);
      GDI* g = QV_VIEW_GET_GDI(view);
      GDI_SET_DRAW_LOCK(g, true);
      const u8 use = w->sizeHook(w, &width, &height);
      GDI_SET_DRAW_LOCK(g, false);
      if (use) QV_VIEW_SET_SIZE(view, width, height, 1);
      size->width = i16(width);
      size->height = i16(height);
      return 1;
    }
    case kQVVIEW_MSG_WHEEL: {
      QVELEMENT* e = data ? QV_ELEMENT_FIND_BY_POINT(w->elements, *static_cast<const QVPOINT*>(data)) : nullptr;
      return _QV_WIND_CALL(w, kQVWIND_MSG_WHEEL, u16(gMOUSE_WHEEL_DELTA), e ? e->index : 0, e, x);
    }
    // Shares its flag with QV_WIND_KILL, so the hook hears the message once whichever side sends
    // it first.
    case kQVWIND_MSG_WILL_CLOSE:
      if (w->flags & kQVWIND_SENT_CLOSE) return 0;
      w->flags |= kQVWIND_SENT_CLOSE;
      return _QV_WIND_CALL(w, kQVWIND_MSG_WILL_CLOSE, 0, 0, nullptr, x);
    case kQVWIND_MSG_DISPOSE:
      if (w->flags & kQVWIND_SENT_DISPOSE) return 0;
      w->flags |= kQVWIND_SENT_DISPOSE;
      return _QV_WIND_CALL(w, kQVWIND_MSG_DISPOSE, 0, 0, nullptr, x);
    default:
      // Messages without a case, such as the cursor request of the idle pass, keep their number on
      // the way to the hook.
      return _QV_WIND_CALL(w, i16(message), 0, 0, nullptr, x);
  }
}

// ---- focus and keys ----

void QV_WIND_SETFOCUS(QVWIND* window, i16 index) {
  // A dead window counts as NULL, and the call then clears the focus everywhere.
  if (!QV_WIND_EXISTS(window)) window = nullptr;
  gFOCUSWINDOW = window;
  gFOCUSINDEX = 0;
  // Takes the focus off each other element in all windows before the new one gets it, so two
  // elements never hold it together.
  for (QVWIND* w = gWINDLIST; w; w = w->next)
    for (QVELEMENT* e = w->elements; e; e = e->next)
      if (!(w == window && e->index == u16(index))) _QV_ELEMENT_SETFOCUS(e, 0);
  if (!window || !index) return;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  if (!e) return;
  // Index 0 returned above, so dropping the focus to no element keeps the remembered one for the
  // next hilite or edit command.
  window->rememberedFocus = u16(index);
  _QV_ELEMENT_SETFOCUS(e, 1);
  // An element outside the chain has the focus now, but gFOCUSINDEX stays 0 and
  // QV_WIND_HANDLE_AUTOKEY will not send it keys.
  const i32 pos = ChainPos(window, u16(index));
  if (pos >= 0) {
    window->focusPosition = u16(pos);
    gFOCUSINDEX = u16(index);
  }
}

// Repairs the global pair first if the focus window has died, so the caller gets either a live
// window or NULL with index 0.
QVWIND* QV_WIND_GETFOCUS(u16* index) {
  if (gFOCUSWINDOW && !QV_WIND_EXISTS(gFOCUSWINDOW)) {
    gFOCUSWINDOW = nullptr;
    gFOCUSINDEX = 0;
  }
  if (index) *index = gFOCUSINDEX;
  return gFOCUSWINDOW;
}

// Tab order is the order of these calls. An index without an element or already in the chain is
// ignored.
void QV_WIND_ADD_FOCUS(QVWIND* w, u16 index) {
  if (!QV_WIND_EXISTS(w)) return;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e || ChainPos(w, index) >= 0) return;
  // The result goes to a separate pointer because a failed realloc leaves the old chain valid and
  // still owned by the window.
  auto* grown = static_cast<QVFOCUSENTRY*>(std::realloc(w->focusChain, (w->focusCount + 1u) * sizeof(QVFOCUSENTRY)));
  if (!grown) return;
  w->focusChain = grown;
  w->focusChain[w->focusCount++] = QVFOCUSENTRY{index, {0, 0, 0}};
  e->flags |= kQVELEM_FOCUSABLE;
  if (e->kind == kQVELEM_TEXTFIELD) QV_DRAG_ADD_ELEMENT_FLAVOR(w, index, kQVDRAG_TEXT);  // text can be dropped on it
}

void QV_WIND_REMOVE_FOCUS(QVWIND* w, u16 index) {
  if (!QV_WIND_EXISTS(w)) return;
  if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index)) {
    e->flags &= ~kQVELEM_FOCUSABLE;
    if (e->kind == kQVELEM_TEXTFIELD) QV_DRAG_REMOVE_ELEMENT_FLAVOR(w, index, kQVDRAG_TEXT);
  }
  for (i32 pos; (pos = ChainPos(w, index)) >= 0;) {
    // Closes the gap: with five entries and position 1, the three behind it move down by one.
    std::memmove(w->focusChain + pos, w->focusChain + pos + 1, (w->focusCount - pos - 1u) * sizeof(QVFOCUSENTRY));
    --w->focusCount;
    // Keeps the position on the same element when an entry before it disappears; the clamp after
    // the loop covers the removal of the last entry.
    if (w->focusPosition > pos) --w->focusPosition;
  }
  if (w->focusPosition >= w->focusCount) w->focusPosition = w->focusCount ? u16(w->focusCount - 1) : 0;
}

u16 QV_WIND_NEXT_FOCUS(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->focusCount) return 0;
  // With a single entry the call works as a switch: it drops the focus if the element has it and
  // gives it otherwise.
  if (w->focusCount == 1) {
    const u16 only = w->focusChain[0].index;
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, only);
    if (e && (e->flags & kQVELEM_FOCUSED)) {
      QV_WIND_SETFOCUS(w, 0);
      return 0;
    }
    QV_WIND_SETFOCUS(w, i16(only));
    return only;
  }
  QVWIND* s = w;
  // Past the last entry the search moves on to the next page: with four entries and position 3,
  // start becomes 4 and is reset to 0 for the window that QV_PANE_WALK_FWD returns.
  u32 start = w->focusPosition + 1u;
  if (start >= w->focusCount) {
    s = QV_PANE_WALK_FWD(w);
    start = 0;
  }
  if (s && s->focusCount) {
    for (u32 i = start; i < s->focusCount; ++i)
      if (Eligible(s, s->focusChain[i].index)) {
        QV_WIND_SETFOCUS(s, i16(s->focusChain[i].index));
        return s->focusChain[i].index;
      }
  }
  // Nothing further on was eligible, so the entries before the current one are tried: from
  // position 2 these are 0 and 1. If they fail too, the focus stays as it is and the result is 0.
  for (u32 i = 0; i < w->focusPosition && i < w->focusCount; ++i)
    if (Eligible(w, w->focusChain[i].index)) {
      QV_WIND_SETFOCUS(w, i16(w->focusChain[i].index));
      return w->focusChain[i].index;
    }
  return 0;
}

// Unlike the forward step it stays within this window, and a single entry is simply focused again.
u16 QV_WIND_PREV_FOCUS(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->focusCount) return 0;
  if (w->focusCount == 1) {
    QV_WIND_SETFOCUS(w, i16(w->focusChain[0].index));
    return w->focusChain[0].index;
  }
  const i32 n = w->focusCount, pos = std::min<i32>(w->focusPosition, n - 1);
  auto take = [&](i32 i) -> u16 {
    if (!Eligible(w, w->focusChain[i].index)) return 0;
    QV_WIND_SETFOCUS(w, i16(w->focusChain[i].index));
    return w->focusChain[i].index;
  };
  // Runs down from the entry before the current one, then from the end: position 2 of four tries
  // 1, 0, 3. Position 0 starts at the end straight away.
  for (i32 i = (pos == 0 ? n - 1 : pos - 1); i >= 0; --i)
    if (const u16 r = take(i)) return r;
  for (i32 i = n - 1; i > pos; --i)
    if (const u16 r = take(i)) return r;
  return 0;
}

u8 QV_WIND_HANDLE_AUTOKEY(QVWIND* w, u16 key) {
  if (!QV_WIND_EXISTS(w) || gFOCUSWINDOW != w || !gFOCUSINDEX) return 0;
  return _QV_ELEMENT_KEY(QV_ELEMENT_FIND_BY_INDEX(w->elements, gFOCUSINDEX), key);
}

// The hook hears a key only if the focused element did not take it.
void QV_WIND_HANDLE_KEY_EVENT(QVWIND* w, u16 key) {
  if (!QV_WIND_EXISTS(w)) return;
  if (QV_WIND_HANDLE_AUTOKEY(w, key)) return;
  _QV_WIND_CALL(w, kQVWIND_MSG_KEY, key, 0, nullptr, 0);
}

// Lets the active windows see a key before the text-edit object does. An answer of 2 discards it,
// with result 2; an answer of 1 ends the asking but lets the key go on. The final result is 1 when
// the text-edit object took it.
u8 QV_WIND_DISPATCH_KEY_FILTER_MSG(u16* key) {
  if (!key) return 0;
  // the window holding the focused text-edit object hears which element it belongs to
  QVWIND* holder = nullptr;
  const QVTEXTED* focused = QV_TEXTED_GET_THE_ONE(&holder);
  QVELEMENT* owner = focused ? focused->owner : nullptr;
  for (QVWIND* w = gWINDLIST; w;) {
    QVWIND* next = w->next;
    if (Ready(w) && QV_WIND_IS_DRAWABLE(w) && w->view && QV_VIEW_IS_ACTIVE(w->view)) {
      const bool holds = owner && w == holder;
      const u32 r = _QV_WIND_CALL(w, kQVWIND_MSG_KEY_FILTER, *key, holds ? owner->index : 0, holds ? owner : nullptr,
                                  reinterpret_cast<std::uintptr_t>(key));
      if (r == 2) return 2;
      if (r == 1) break;
      if (next && !QV_WIND_EXISTS(next)) break;
    }
    w = next;
  }
  // The hooks got the key's address and may have replaced it, so what is recorded and passed on is
  // the filtered key.
  ap.lastKey = *key;
  return _QV_TEXTED_KEY(key) ? 1 : 0;
}

void _QV_WIND_KEY_ALL(u16 key) {
  for (QVWIND* w = gWINDLIST; w;) {
    QVWIND* next = w->next;
    if (Ready(w) && w->view && QV_VIEW_IS_ACTIVE(w->view)) {
      // In the focus window key 9 moves the focus, backwards with modifier bit 1. The hook is told
      // afterwards, and the windows after it in the list do not get the key.
      if (key == 9 && w == QV_WIND_GETFOCUS(nullptr)) {
        if (QV_CORE_GET_MODKEYS() & 1) QV_WIND_PREV_FOCUS(w);
        else QV_WIND_NEXT_FOCUS(w);
        _QV_WIND_CALL(w, kQVWIND_MSG_KEY, 9, 0, nullptr, 0);
        return;
      }
      QV_WIND_HANDLE_KEY_EVENT(w, key);
      if (next && !QV_WIND_EXISTS(next)) return;
    }
    w = next;
  }
}

// ---- lookups ----

QVWIND* QV_WIND_GET_TOP_WINDOW() { return OwnerOf(QV_VIEW_GET_TOP_WINDOW()); }
QVWIND* QV_WIND_GET_TOP_PALETTE() { return OwnerOf(QV_VIEW_GET_TOP_PALETTE()); }
QVWIND* QV_WIND_GET_TOP_DIALOG() { return OwnerOf(QV_VIEW_GET_TOP_DIALOG()); }

// The first pass considers only document views, so a matching document wins over a palette or
// dialog above it; the second pass takes any layer.
QVWIND* QV_WIND_GET_TOP_MOST_VISIBLE_BY_ID(u32 classId, i16 dlogId, u32 viewStyle) {
  for (int pass = 0; pass < 2; ++pass) {
    for (u16 n = 0;; ++n) {
      QVVIEW* v = QV_VIEW_WALK_TOP_DOWN(n, 1);
      if (!v) break;
      if (pass == 0 && !(v->style & kQVVIEW_DOCUMENT)) continue;
      QVWIND* w = OwnerOf(v);
      if (!w) continue;
      bool counts;
      // Without ids one shared style bit is enough. With ids either may match, but a given style
      // must then equal the view's style exactly.
      if (!classId && !dlogId) counts = !viewStyle || (viewStyle & v->style);
      else
        counts = ((classId && w->classId == classId) || (dlogId && v->dlogId == u16(dlogId))) &&
                 (!viewStyle || viewStyle == v->style);
      if (counts) return w;
    }
  }
  return nullptr;
}

QVWIND* QV_WIND_GET_FROM_SCREEN_LOCATION(const QVPOINT* global, QVVIEW** viewOut, QVELEMENT** elementOut) {
  // Both outputs are cleared first, so a miss leaves NULL in them. Pages are skipped in the search
  // below.
  if (viewOut) *viewOut = nullptr;
  if (elementOut) *elementOut = nullptr;
  if (!global) return nullptr;
  for (QVWIND* w = gWINDLIST; w; w = w->next) {
    if (!Ready(w) || IsPage(w) || !w->view || !w->view->visible) continue;
    QVRECT r = w->view->gdi.bounds;
    QV_VIEW_RECT_TO_GLOBAL(w->view, &r);
    if (!DRW_PTINRECT(*global, &r)) continue;
    if (viewOut) *viewOut = w->view;
    if (elementOut) {
      QVPOINT local{};
      QV_VIEW_GLOBAL_TO_LOCAL_POINT(w->view, global, &local);
      *elementOut = QV_ELEMENT_FIND_BY_POINT(w->elements, local);
    }
    return w;
  }
  return nullptr;
}

// ---- properties ----

u8 QV_WIND_SET_PROPERTY(QVWIND* w, u16 property, std::intptr_t value, void* pointer) {
  if (!QV_WIND_EXISTS(w)) return 0;
  // A pointer wins over the direct value. It must lead to at least n readable bytes, and n may not
  // exceed the four bytes of the result.
  auto valueAs = [&](size_t n) -> u32 {
    if (!pointer) return u32(value);
    u32 v = 0;
    std::memcpy(&v, pointer, n);
    return v;
  };
  switch (property) {
    case 0: w->classId = valueAs(4); return 1;
    case 4:
      w->sizeHook = reinterpret_cast<QVWINDSIZEHOOK>(pointer ? pointer : reinterpret_cast<void*>(value));
      // A new size hook takes effect at once, except on pages, instead of waiting for the next
      // resize.
      if (w->sizeHook && !IsPage(w) && w->view) {
        u16 width = 0, height = 0;
        QV_VIEW_GET_SIZE(w->view, &width, &height);
        if (w->sizeHook(w, &width, &height)) QV_VIEW_SET_SIZE(w->view, width, height, 0);
      }
      return 1;
    case 5:
      if (valueAs(1) & 1) w->flags |= kQVWIND_USER1;
      else w->flags &= ~kQVWIND_USER1;
      return 1;
    case 7:
      if (valueAs(1) & 1) w->flags |= kQVWIND_USER2;
      else w->flags &= ~kQVWIND_USER2;
      return 1;
    case 10:
      if (w->view && pointer) QV_VIEW_SET_PREF(w->view, static_cast<const QVVIEWPLACE*>(pointer));
      return 1;
    case 11:
      if (w->view) QV_VIEW_SET_PROPERTY(w->view, 6, value, pointer);
      return 1;
    case 12:
      if (w->view) QV_VIEW_ZOOM(w->view, u16(pointer ? i16(valueAs(2)) : i16(value)));
      return 1;
    // For 13 and 14 the pointer itself is the value and is not read through; 14 keeps only its low
    // 32 bits.
    case 13: w->userData = pointer ? pointer : reinterpret_cast<void*>(value); return 1;
    case 14: w->userValue = pointer ? u32(reinterpret_cast<std::uintptr_t>(pointer)) : u32(value); return 1;
    // These numbers are accepted without effect; 0 is kept for unknown properties and dead
    // windows.
    case 1: case 2: case 3: case 6: case 8: case 9: return 1;
    default: return 0;
  }
}

// The caller's buffer must fit the property: two bytes for width and height, four for the class, a
// whole rectangle for 3.
u8 QV_WIND_GET_PROPERTY(QVWIND* w, u16 property, void* out) {
  if (!QV_WIND_EXISTS(w) || !out) return 0;
  QVRECT r{};
  if (w->view) {
    u16 width = 0, height = 0, h = 0, v = 0;
    QV_VIEW_GET_SIZE(w->view, &width, &height);
    QV_VIEW_GET_POS(w->view, &h, &v);
    // Position 100 across and 50 down with size 300 by 200 gives top 50, left 100, bottom 250,
    // right 400. Without a view it stays all zero.
    r = QVRECT{i16(v), i16(h), i16(v + height), i16(h + width)};
  }
  switch (property) {
    case 0: std::memcpy(out, &w->classId, 4); return 1;
    case 1: { const u16 x = u16(r.right - r.left); std::memcpy(out, &x, 2); return 1; }
    case 2: { const u16 x = u16(r.bottom - r.top); std::memcpy(out, &x, 2); return 1; }
    case 3: std::memcpy(out, &r, sizeof r); return 1;
    case 5: *static_cast<u8*>(out) = (w->flags & kQVWIND_USER1) ? 1 : 0; return 1;
    case 6: *static_cast<u8*>(out) = IsPage(w) && w->paneSet ? 1 : 0; return 1;
    case 7: *static_cast<u8*>(out) = (w->flags & kQVWIND_USER2) ? 1 : 0; return 1;
    case 9: { QVPANE* p = IsPage(w) ? w->paneSet : nullptr; std::memcpy(out, &p, sizeof p); return 1; }
    case 10: if (w->view) QV_VIEW_GET_PREF(w->view, static_cast<QVVIEWPLACE*>(out)); return 1;
    case 11: return w->view && QV_VIEW_GET_PROPERTY(w->view, 6, out) ? 1 : 0;
    case 13: std::memcpy(out, &w->userData, sizeof w->userData); return 1;
    case 14: std::memcpy(out, &w->userValue, 4); return 1;
    default: return 0;
  }
}

// ---- framework entries ----

void _QV_WIND_INIT() {
  gFOCUSWINDOW = nullptr;
  gFOCUSINDEX = 0;
  gTOPWND = gTOPPAL = gTOPDLG = nullptr;
  gCLOSEALL = 0;
  gKILLELEMS = 1;
  _QV_WIND_TOOLTIPS_RESET();
  _QV_WIND_POS_LOAD();
}

void _QV_WIND_IDLE_ALL() {
  static u32 blinkTick = 0;
  // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x2C it is
  // still 60.
  if (u32(OS_CLOCK_TICKS() - blinkTick) >= 60) {
    blinkTick = OS_CLOCK_TICKS();
    gBLINK ^= 1;
  }
  if (gCLOSEALL) {
    if (QVWIND* dlg = QV_WIND_GET_TOP_DIALOG()) {
      for (QVELEMENT* e = dlg->elements; e; e = e->next)
        if ((e->flags & (kQVELEM_ENABLED | kQVELEM_DEFAULT)) == (kQVELEM_ENABLED | kQVELEM_DEFAULT)) {
          // The hit may kill the dialog and its elements, so the pass ends here instead of
          // continuing the loop.
          QV_WIND_HIT_ELEMENT(dlg, i16(e->index));
          return;
        }
    } else {
      gCLOSEALL = 0;
    }
  }
  // Without an application hook the top windows are not tracked. Each remembered pointer is
  // updated before the application is told, so a nested idle pass does not report the same change
  // twice.
  if (ap.hook) {
    QVWIND* dlg = QV_WIND_GET_TOP_DIALOG();
    if (dlg != gTOPDLG) {
      gTOPDLG = dlg;
      ap.hook(1, 0, reinterpret_cast<std::intptr_t>(dlg), 0, 0, nullptr);
    }
    QVWIND* pal = QV_WIND_GET_TOP_PALETTE();
    if (pal != gTOPPAL) {
      // The former top window may have died since the last pass, so it is checked before it hears
      // that it is no longer on top.
      if (QV_WIND_EXISTS(gTOPPAL)) _QV_WIND_CALL(gTOPPAL, kQVWIND_MSG_NOT_TOP, 0, 0, nullptr, 0);
      gTOPPAL = pal;
      ap.hook(3, reinterpret_cast<std::intptr_t>(pal), 0, 0, 0, nullptr);
      if (QV_WIND_EXISTS(pal)) _QV_WIND_CALL(pal, kQVWIND_MSG_TOP, 0, 0, nullptr, 0);
    }
    QVWIND* doc = QV_WIND_GET_TOP_WINDOW();
    if (doc != gTOPWND) {
      if (QV_WIND_EXISTS(gTOPWND)) _QV_WIND_CALL(gTOPWND, kQVWIND_MSG_NOT_TOP, 0, 0, nullptr, 0);
      gTOPWND = doc;
      ap.hook(2, reinterpret_cast<std::intptr_t>(doc), 0, 0, 0, nullptr);
      if (QV_WIND_EXISTS(doc)) _QV_WIND_CALL(doc, kQVWIND_MSG_TOP, 0, 0, nullptr, 0);
    }
  }
  for (QVWIND* w = gWINDLIST; w;) {
    QVWIND* next = w->next;
    if (Ready(w) && w->view && w->view->window) {
      for (QVELEMENT* e = w->elements; e; e = e->next)
        if (e->handler) e->handler(e, kQVELEM_MSG_IDLE, 0, 0, e->handlerState);
      _QV_WIND_CALL(w, kQVWIND_MSG_IDLE, 0, 0, nullptr, 0);
      if (next && !QV_WIND_EXISTS(next)) break;
    }
    w = next;
  }
  if (ap.inFront) {
    QVPOINT mouse{};
    for (u16 n = 0;; ++n) {
      QVVIEW* v = QV_VIEW_WALK_TOP_DOWN(n, 1);
      if (!v) {
        CU_SET(0);
        break;
      }
      QVRECT r = v->gdi.bounds;
      QV_VIEW_RECT_TO_GLOBAL(v, &r);
      QV_VIEW_GET_GLOBAL_MOUSE(v, &mouse);
      // The topmost view under the mouse alone decides the cursor; if its hook answers 0, the
      // views below are not asked.
      if (!DRW_PTINRECT(mouse, &r)) continue;
      QVPOINT local{};
      QV_VIEW_GLOBAL_TO_LOCAL_POINT(v, &mouse, &local);
      CU_SET(u16(v->hook(v, kQVVIEW_MSG_CURSOR, &local, v->refcon)));
      break;
    }
  }
}

void _QV_WIND_KILL_ALL() {
  // Each kill remembers its window's place and column layouts; the elements go with the windows.
  _QV_WIND_CELL_EDIT_END(nullptr, nullptr);
  gKILLELEMS = 0;
  // Windows with views of their own go first. The search restarts at the head each time because a
  // kill may take further windows with it.
  for (;;) {
    QVWIND* w = gWINDLIST;
    while (w && IsPage(w)) w = w->next;
    if (!w) break;
    QV_WIND_KILL(w);
  }
  // Whatever is left, pages included, is killed with the elements taken down individually again.
  gKILLELEMS = 1;
  while (gWINDLIST) QV_WIND_KILL(gWINDLIST);
  // Stored only now, because each kill above adds its window's place.
  _QV_WIND_POS_STORE();
  _QV_WIND_TOOLTIPS_RESET();
  gFOCUSWINDOW = nullptr;
  gFOCUSINDEX = 0;
  gTOPWND = gTOPPAL = gTOPDLG = nullptr;
  gCLOSEALL = 0;
}
