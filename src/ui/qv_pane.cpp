// Pane sets: building, showing, hiding and disposing pages, switching between them, the page area's
// geometry and the wrapped container, element, view and page hooks that route messages to pages.
#include "ui/qv_pane.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_dlg.h"
#include "ui/qv_drag.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"
#include "ui/qv_wind_pos.h"

namespace {

// Lets several pages share one area of a window, usually chosen from a tab strip. A built page is
// a QVWIND record of its own, linked into the window list but drawing in the container's view.
// QV_PANE_NEW wraps the hooks of element, window and view; what reaches a page passes through
// CallChild to the page's own hook and on to sets nested in it. Pages are added with QV_PANE_ADD,
// then brought up with QV_PANE_SELECT. Hooks may dispose windows and sets, so Live, Element and
// QV_WIND_EXISTS are asked again after calls that run them.
const QVPANETABS* gTabs = nullptr;

// Stands in QV_PANE_SET_POS for a coordinate or size that is to stay as it is.
constexpr u16 kKeep = 0xFFFF;
// Tab states of the strip.
constexpr u16 kTabDisabled = 0, kTabNormal = 1, kTabSelected = 2;
// Page windows carry these bits of their container's flags.
constexpr u32 kInherited = kQVWIND_OWNER_BITS | kQVWIND_MODAL | kQVWIND_USER2 | kQVWIND_CLOSE_OUTSIDE;

// The pointer leads into the pages block, which QV_PANE_ADD may replace when it grows, so do not
// hold one across an add.
QVPANEPAGE* Page(QVPANE* p, u16 i) { return i < p->pageCount ? MEM_DB_AT<QVPANEPAGE>(p->pages, i) : nullptr; }
QVPANEPAGE* Shown(QVPANE* p) { return p->shown == kQVPANE_NONE ? nullptr : Page(p, p->shown); }

i32 FindPage(QVPANE* p, u32 pageId) {
  for (u16 i = 0; i < p->pageCount; ++i)
    if (Page(p, i)->pageId == pageId) return i;
  return -1;
}

// A set still linked to a live window (pane sets of page windows included).
bool Live(const QVPANE* pane) {
  // Compares addresses without reading through pane, so it can be asked about a set that has been
  // freed.
  if (!pane) return false;
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next)
    for (QVPANE* p = w->paneSets; p; p = p->next)
      if (p == pane) return true;
  return false;
}

// The container element while it is still in its window; the window may have removed it already.
QVELEMENT* Element(QVPANE* p) {
  if (!p->element || !QV_WIND_EXISTS(p->window)) return nullptr;
  for (QVELEMENT* e = p->window->elements; e; e = e->next)
    if (e == p->element) return e;
  return nullptr;
}

NTABSTRIP* Tabs(QVPANE* p) { return p->tabs && gTabs && Element(p) ? p->tabs : nullptr; }

QVVIEW* ViewOf(QVPANE* p) { return QV_WIND_EXISTS(p->window) ? p->window->view : nullptr; }

void Lock(QVPANE* p, bool on) {
  if (QVVIEW* v = ViewOf(p)) GDI_SET_DRAW_LOCK(QV_VIEW_GET_GDI(v), on);
}

// The strip counts its tabs from 1 and the set its pages from 0: page 0 is tab 1.
void SetTab(QVPANE* p, u16 pageIndex, u16 state) {
  if (NTABSTRIP* t = Tabs(p)) gTabs->setState(t, u32(pageIndex) + 1, state);
}

void OffsetRect(QVRECT* r, i16 dv, i16 dh) {
  r->top = i16(r->top + dv);
  r->bottom = i16(r->bottom + dv);
  r->left = i16(r->left + dh);
  r->right = i16(r->right + dh);
}

void _QV_PANE_ERASE_RECT(QVPANE* p) {
  QVVIEW* v = ViewOf(p);
  if (!v) return;
  QVRECT r = p->area;
  if (!(p->flags & kQVPANE_NO_FRAME)) DRW_INSETRECT(&r, 1, 1);
  // Called between events as well as while drawing: the erase brings its own drawing context.
  GDISAVE save{};
  GDI_ENTER(&v->gdi, &save);
  QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &r, nullptr);
  GDI_LEAVE(&v->gdi, &save);
}

// Moves every element of every built page by the given distance.
void _QV_PANE_OFFSET(QVPANE* p, i16 dv, i16 dh) {
  // Page elements hold their positions in the container's view, not relative to the area, so they
  // have to move along with it. Pages not built yet get the offset in _QV_PANE_CREATE.
  for (u16 i = 0; i < p->pageCount; ++i) {
    QVWIND* w = Page(p, i)->window;
    if (!w) continue;
    for (QVELEMENT* e = w->elements; e; e = e->next) {
      QVRECT r = e->rect;
      OffsetRect(&r, dv, dh);
      QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(e), 0, &r, 0);
    }
  }
}

void LinkPage(QVWIND* w) {
  w->next = gWINDLIST;
  if (gWINDLIST) gWINDLIST->prev = w;
  gWINDLIST = w;
}

void UnlinkPage(QVWIND* w) {
  if (w->prev) w->prev->next = w->next;
  else if (gWINDLIST == w) gWINDLIST = w->next;
  if (w->next) w->next->prev = w->prev;
}

// Frees a page window record and what the window layer kept for it; its elements are gone already.
void DeletePageWindow(QVWIND* w) {
  while (w->paneSets) QV_PANE_KILL(w->paneSets);  // sets nested in the page that nobody took down
  while (w->elements) QV_ELEMENT_KILL(w, w->elements);
  // The drag, context-menu, focus and top-window records may point at this window, so they are
  // cleared before it is freed.
  QV_DRAG_REMOVE_WINDOW(w);
  QV_CTXM_REMOVE_WINDOW(w);
  if (gFOCUSWINDOW == w) QV_WIND_SETFOCUS(nullptr, 0);
  std::free(w->focusChain);
  if (gTOPWND == w) gTOPWND = nullptr;
  if (gTOPPAL == w) gTOPPAL = nullptr;
  if (gTOPDLG == w) gTOPDLG = nullptr;
  // Still linked until here: QV_PANE_KILL above returns at once for a set Live cannot find in the
  // window list, and the loop over nested sets would then not end.
  UnlinkPage(w);
  std::free(w);
}

u32 CallChild(QVPANE* p, QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x);

u32 _QV_PANE_CALL_CONTAINER(QVPANE* p, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  QVWIND* w = p->window;
  if (!QV_WIND_EXISTS(w) || !w->savedHook) return 0;
  return w->savedHook(w, message, a, b, e, x, w->userData);
}

// Builds the page's window; true when it exists afterwards. A new build leaves drawing locked for
// the caller.
bool _QV_PANE_CREATE(QVPANE* p, QVPANEPAGE* page) {
  // An existing page is accepted without taking the draw lock, so the caller has to lock by itself
  // in that case, as _QV_PANE_SET does.
  if (page->window) return true;
  QVWIND* c = p->window;
  if (!QV_WIND_EXISTS(c) || !c->view) return false;
  auto* w = static_cast<QVWIND*>(std::calloc(1, sizeof(QVWIND)));
  if (!w) return false;
  // Messages reach the page's own hook by way of this wrapper and CallChild, which look the page
  // up through paneSet and page->window; both are set before INIT goes out.
  w->hook = _QV_PANE_WIND_CHILD_EVENTS;
  w->paneSet = p;
  w->userData = page->userData;
  w->view = c->view;
  w->classId = page->pageId;
  w->ditlId = page->ditlId;
  // the window menu lists no page
  w->windowMenuName[0] = 1;
  w->windowMenuName[1] = '-';
  w->flags = (c->flags & kInherited) | kQVWIND_PAGE | kQVWIND_READY | kQVWIND_NOT_DRAWABLE;
  LinkPage(w);
  page->window = w;
  Lock(p, true);
  const u16 n = page->ditlId ? QV_WIND_APPEND_DITL_EXTENDED(w, nullptr, 0, i16(page->ditlId), 1) : 0;
  page->count = u16(n + 1);
  // Item rects in the DITL are relative to the page area: with the area at top 40, left 5, an item
  // at top 10, left 20 moves to 50 and 25.
  for (QVELEMENT* e = w->elements; e; e = e->next) {
    QVRECT r = e->rect;
    OffsetRect(&r, p->area.top, p->area.left);
    QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(e), 0, &r, 0);
  }
  const u16 was = p->shown;
  // The page counts as the shown one while its INIT hook runs, so QV_PANE_GET_SELECTED answers its
  // id there; the old value comes back afterwards.
  p->shown = page->index;
  const u32 refused = _QV_WIND_CALL(w, kQVWIND_MSG_INIT, 0, 0, nullptr, 0);
  // A nonzero answer to INIT refuses the page. The build is undone and the lock released, so a
  // false result leaves no lock behind.
  if (refused) {
    p->shown = was;
    QV_WIND_REMOVE_DITL_EXTENDED(w, 1, page->count, 0);
    page->window = nullptr;
    DeletePageWindow(w);
    Lock(p, false);
    return false;
  }
  // the page's row views take the column layouts they were left with
  _QV_WIND_AUTOROVI_APPLY(w);
  p->shown = was;
  return true;
}

void _QV_PANE_SET_RECT(QVPANE* p, QVRECT r);

// Shows a page: built when asked, told before and after, drawn.
bool _QV_PANE_SET(QVPANE* p, QVPANEPAGE* page, bool build) {
  // With build false, as QV_PANE_SELECT passes for sets that keep their pages, a page without a
  // window fails here instead of being built late.
  if (!page->window) {
    if (!build || !_QV_PANE_CREATE(p, page)) return false;
  } else {
    Lock(p, true);
  }
  QVWIND* w = page->window;
  // Both branches above arrive here with drawing locked, so the WILL_SHOW hook can change elements
  // unseen; the unlock must come before QV_WIND_UPDATE, which draws the page.
  _QV_WIND_CALL(w, kQVWIND_MSG_WILL_SHOW, 0, 0, nullptr, 0);
  Lock(p, false);
  if (!QV_WIND_EXISTS(w)) return false;
  QV_WIND_UPDATE(w);
  if (QV_WIND_EXISTS(w)) _QV_WIND_CALL(w, kQVWIND_MSG_DID_SHOW, 0, 0, nullptr, 0);
  return true;
}

// How a hidden page's edits go: kept (38) or dropped (39). A switch always keeps them; a set taken
// down with its dialog goes by that dialog's result, and one in any other window keeps them too,
// so that the answer of some unrelated dialog never drops a page's edits.
enum class Edits { keep, byDialog };

// Climbs from a page window through its container to the outermost window, whose view tells
// whether it is a dialog. The limit of 64 levels ends the walk if the links should loop.
bool InDialog(QVPANE* p) {
  QVWIND* w = p->window;
  for (int depth = 0; depth < 64 && QV_WIND_EXISTS(w) && (w->flags & kQVWIND_PAGE); ++depth)
    w = Live(w->paneSet) ? w->paneSet->window : nullptr;
  return QV_WIND_EXISTS(w) && w->view && (w->view->style & kQVVIEW_DIALOG);
}

// Hides a page, disposing its window when asked.
void _QV_PANE_REMOVE(QVPANE* p, QVPANEPAGE* page, bool dispose, Edits edits) {
  QVWIND* w = page->window;
  QVWIND* focus = QV_WIND_GETFOCUS(nullptr);
  if (focus && (focus == p->window || focus == w)) QV_WIND_SETFOCUS(nullptr, 0);
  if (!w) return;
  // Message 38 goes out unless the edits go by a dialog's result and that result is 0, which sends
  // 39.
  const bool keep = edits == Edits::keep || !InDialog(p) || QV_DLG_GETRESULT() != 0;
  _QV_WIND_CALL(w, keep ? 38 : 39, 0, 0, nullptr, 0);
  Lock(p, true);
  if (QV_WIND_EXISTS(w)) _QV_WIND_CALL(w, kQVWIND_MSG_MAY_HIDE, 0, 0, nullptr, 0);
  if (dispose && QV_WIND_EXISTS(w) && page->window == w) {
    _QV_WIND_AUTOROVI_SAVE(w);
    // CallChild lets the close and dispose messages through once per flag; clearing both makes
    // sure that this teardown reaches the page's hook.
    w->flags &= ~(kQVWIND_SENT_CLOSE | kQVWIND_SENT_DISPOSE);
    _QV_WIND_CALL(w, kQVWIND_MSG_WILL_CLOSE, 0, 0, nullptr, 0);
    QV_WIND_REMOVE_DITL_EXTENDED(w, 1, u16(page->count + 1), 0);
    _QV_WIND_CALL(w, kQVWIND_MSG_DISPOSE, 0, 0, nullptr, 0);
    // Cleared after DISPOSE has gone out, because CallChild finds the page by its window and drops
    // messages for a window it cannot match.
    page->window = nullptr;
    if (p->shown == page->index) p->shown = kQVPANE_NONE;
    DeletePageWindow(w);
  }
  Lock(p, false);
  _QV_PANE_ERASE_RECT(p);
}

void _QV_PANE_DOWN(QVPANE* p, bool updateTabs, Edits edits) {
  QVPANEPAGE* page = Shown(p);
  if (!page) {
    _QV_PANE_ERASE_RECT(p);
    p->shown = kQVPANE_NONE;
    return;
  }
  _QV_PANE_REMOVE(p, page, !(p->flags & kQVPANE_KEEP_PAGES), edits);
  if (updateTabs) SetTab(p, page->index, kTabNormal);
  p->shown = kQVPANE_NONE;
}

void _QV_PANE_SET_RECT(QVPANE* p, QVRECT r) {
  const i16 dv = i16(r.top - p->area.top), dh = i16(r.left - p->area.left);
  // Both steps need the old area: the offset is measured from it and the erase wipes the place
  // being left. p->area changes after them.
  _QV_PANE_OFFSET(p, dv, dh);
  _QV_PANE_ERASE_RECT(p);
  p->area = r;
  // The pages settle the bottom-right corner.
  if (!(p->flags & kQVPANE_KEEP_PAGES)) {
    if (QVPANEPAGE* page = Shown(p); page && page->window) {
      QVPOINT corner{p->area.bottom, p->area.right};
      CallChild(p, page->window, kQVWIND_MSG_RESIZED, 0, 0, nullptr, reinterpret_cast<std::uintptr_t>(&corner));
      p->area.bottom = std::max<i16>(corner.v, 0);
      p->area.right = std::max<i16>(corner.h, 0);
    }
  } else {
    // Hidden pages are asked as well, each from the same proposed corner, and the largest answer
    // counts: bottoms of 200 and 260 give 260.
    QVPOINT largest{0, 0};
    for (u16 i = 0; i < p->pageCount; ++i) {
      QVPANEPAGE* page = Page(p, i);
      if (!page->window) continue;
      QVPOINT corner{p->area.bottom, p->area.right};
      CallChild(p, page->window, kQVWIND_MSG_RESIZED, 0, 0, nullptr, reinterpret_cast<std::uintptr_t>(&corner));
      largest.v = std::max<i16>(largest.v, std::max<i16>(corner.v, 0));
      largest.h = std::max<i16>(largest.h, std::max<i16>(corner.h, 0));
    }
    p->area.bottom = largest.v;
    p->area.right = largest.h;
  }
  // Without a strip the element covers the page area and has to follow it; with one the element is
  // the strip, which keeps its own rect.
  if (!p->tabs) {
    if (QVELEMENT* e = Element(p)) {
      e->rect = p->area;
      e->drawRect = p->area;
      e->focusRect = QVRECT{i16(p->area.top - 2), i16(p->area.left - 2), i16(p->area.bottom + 2),
                            i16(p->area.right + 2)};
    }
  }
}

// Click-like messages of a page window that lie over one of its own pane sets go to that set's
// shown page first.
u32 NestedAt(QVWIND* w, i16 message, QVPOINT pt, std::uintptr_t x) {
  for (QVPANE* n = w->paneSets; n; n = n->next) {
    QVPANEPAGE* page = Shown(n);
    if (!page || !page->window || !DRW_PTINRECT(pt, &n->area)) continue;
    QVWIND* pw = page->window;
    u32 r = 0;
    if (message == kQVWIND_MSG_WHEEL) {
      QVELEMENT* e = QV_ELEMENT_FIND_BY_POINT(pw->elements, pt);
      r = _QV_WIND_CALL(pw, kQVWIND_MSG_WHEEL, u16(gMOUSE_WHEEL_DELTA), e ? e->index : 0, e, x);
    } else {
      QVPOINT at = pt;
      const u16 viewMessage = message == kQVWIND_MSG_CURSOR ? u16(kQVVIEW_MSG_CURSOR) : u16(kQVVIEW_MSG_CLICK);
      r = _QV_WIND_CLICKHOOK(pw->view, viewMessage, &at, reinterpret_cast<std::uintptr_t>(pw));
    }
    if (r) return r;
    if (!QV_WIND_EXISTS(w)) return 0;
  }
  return 0;
}

// Passes a message to every page window of every set of the window (or only the shown ones).
u32 ForwardNested(QVWIND* w, u16 message, std::uintptr_t x, bool shownOnly, bool untilAnswer) {
  for (QVPANE* n = w->paneSets; n; n = n->next) {
    for (u16 i = 0; i < n->pageCount; ++i) {
      QVPANEPAGE* page = Page(n, i);
      if (!page->window || (shownOnly && n->shown != i)) continue;
      QVWIND* pw = page->window;
      const u32 r = _QV_WIND_CLICKHOOK(pw->view, message, reinterpret_cast<void*>(x), reinterpret_cast<std::uintptr_t>(pw));
      if (untilAnswer && r) return r;
      if (!QV_WIND_EXISTS(w)) return 0;
    }
  }
  return 0;
}

// Sends a message to a page window's own hook, with the routing to pane sets nested in the page.
u32 CallChild(QVPANE* p, QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  QVPANEPAGE* page = nullptr;
  for (u16 i = 0; i < p->pageCount && !page; ++i)
    if (Page(p, i)->window == w) page = Page(p, i);
  if (!page) return 0;
  switch (message) {
    case kQVWIND_MSG_WILL_SHOW:
      // A page is drawable just when its container is: the container's NOT_DRAWABLE bit is copied
      // in place of the page's own.
      w->flags = (w->flags & ~kQVWIND_NOT_DRAWABLE) | (QV_WIND_EXISTS(p->window) ? p->window->flags & kQVWIND_NOT_DRAWABLE : 0);
      break;
    case kQVWIND_MSG_MAY_HIDE: w->flags |= kQVWIND_NOT_DRAWABLE; break;
    case kQVWIND_MSG_CLICK:
    case kQVWIND_MSG_HIT:
    case kQVWIND_MSG_CURSOR:
    case kQVWIND_MSG_WHEEL: {
      if (!w->paneSets) break;
      QVPOINT pt{};
      if (x) pt = *reinterpret_cast<const QVPOINT*>(x);
      else if (w->view) pt = w->view->lastClick;
      const i16 as = message == kQVWIND_MSG_HIT ? i16(kQVWIND_MSG_CLICK) : message;
      if (const u32 r = NestedAt(w, as, pt, x)) return r;
      if (!QV_WIND_EXISTS(w)) return 0;
      break;
    }
    case kQVWIND_MSG_DISPOSE:
    case kQVWIND_MSG_WILL_CLOSE:
      // Pages nested deeper hear of closing and disposing before this page's own hook does.
      ForwardNested(w, u16(message), x, false, false);
      if (!QV_WIND_EXISTS(w)) return 0;
      break;
    default: break;
  }
  u32 answer = 0;
  bool call = true;
  if (message == kQVWIND_MSG_WILL_CLOSE) {
    // The hook hears of closing once and of disposing once, however often the messages come, until
    // _QV_PANE_REMOVE clears the flags.
    call = !(w->flags & kQVWIND_SENT_CLOSE);
    w->flags |= kQVWIND_SENT_CLOSE;
  } else if (message == kQVWIND_MSG_DISPOSE) {
    call = !(w->flags & kQVWIND_SENT_DISPOSE);
    w->flags |= kQVWIND_SENT_DISPOSE;
  }
  if (call && page->hook) answer = page->hook(w, message, a, b, e, x, page->userData);
  if (!QV_WIND_EXISTS(w) || !w->paneSets) return answer;
  // After the page's own hook, nested sets get the message by kind: the first group stops here,
  // the second goes to shown pages, the third to built pages if the hook gave no answer, and the
  // rest to built pages regardless.
  switch (message) {
    case 1: case 12: case 14: case 19: case 20: case 23: case 26: case 28: case 34: case 37: case 46: case 48:
    case 62: case 63:
      break;
    case 7: case 8: case 10: ForwardNested(w, u16(message), x, true, false); break;
    case 33: case 36: case 71:
      if (!answer) ForwardNested(w, u16(message), x, false, false);
      break;
    default: ForwardNested(w, u16(message), x, false, false); break;
  }
  return answer;
}

bool Container(QVWIND* w) { return QV_WIND_EXISTS(w) && w->paneSets && w->paneSets->window == w; }

void Frames(QVWIND* w) {
  for (QVPANE* p = w->paneSets; p; p = p->next) {
    QVELEMENT* e = Element(p);
    if (!e || (p->flags & (kQVPANE_WHOLE_WINDOW | kQVPANE_NO_FRAME | kQVPANE_FOLDER_TABS))) continue;
    QV_VIEW_SHADOWRECT(w->view, &e->rect, 1, 1, 0);
    QV_VIEW_SHADOWRECT(w->view, &p->area, 1, 0, 0);
  }
}

}  // namespace

// The table is kept by address and must outlive the sets. Sets made while it is null get no strip,
// and setting it later does not give them one.
void QV_PANE_SET_TABS(const QVPANETABS* procs) { gTabs = procs; }

// ---- the set ----

QVPANE* QV_PANE_NEW(QVWIND* window, u16 elementIndex, const QVRECT* rect, QVPANEFLAGS flags) {
  if (!QV_WIND_EXISTS(window) || !window->view) return nullptr;
  auto* p = static_cast<QVPANE*>(std::calloc(1, sizeof(QVPANE)));
  if (!p) return nullptr;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(window->elements, elementIndex);
  if (!e) {
    std::free(p);
    return nullptr;
  }
  if (!(flags & kQVPANE_ELEMENT_RECT) && !rect) flags |= kQVPANE_WHOLE_WINDOW;
  QVRECT r{};
  if (flags & kQVPANE_ELEMENT_RECT) {
    r = e->rect;
  } else if (rect) {
    r = *rect;
    QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(e), 0, &r, 0);
  }
  if (flags & kQVPANE_WHOLE_WINDOW) {
    u16 width = 0, height = 0;
    QV_VIEW_GET_SIZE(window->view, &width, &height);
    r = QVRECT{0, 0, i16(height), i16(width)};
  }
  p->window = window;
  p->element = e;
  p->elementIndex = elementIndex;
  p->flags = flags;
  p->shown = kQVPANE_NONE;
  p->area = r;
  if (!(flags & kQVPANE_NO_TABS) && gTabs) {
    p->tabs = gTabs->init(window, elementIndex, (flags & kQVPANE_FOLDER_TABS) ? 4 : 0);
    if (p->tabs) {
      if (e->fontSize == ap.appearance.fontSizes[0]) {
        QV_ELEMENT_SET_PROPERTY_BY_VAL(QV_ELEMENT_SELF(e), 0, kQVELEMPROP_FACE, 1);
      } else {
        QV_ELEMENT_SET_PROPERTY_BY_VAL(QV_ELEMENT_SELF(e), 0, kQVELEMPROP_FONT_SIZE, ap.appearance.fontSizes[1]);
        QV_ELEMENT_SET_PROPERTY(QV_ELEMENT_SELF(e), 0, kQVELEMPROP_FONT_NAME, ap.appearance.fontNames[1]);
      }
      QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
      // The strip occupies the element's rect and the pages start at its bottom edge: a strip
      // ending at 28 puts area.top at 28.
      p->area.top = e->rect.bottom;
      if ((flags & kQVPANE_FOLDER_TABS) && !(flags & kQVPANE_NO_FRAME))
        QV_ELEMENT_SET_PROPERTY_BY_VAL(QV_ELEMENT_SELF(e), 0, kQVELEMPROP_MAXIMUM,
                                       u16(p->area.bottom - p->area.top));
      if (flags & kQVPANE_WHOLE_WINDOW) p->area.bottom = 2000;
    }
  }
  // Taken after the strip is set up, so that a handler installed by that set-up is the one
  // wrapped, and the geometry message above does not reach _QV_PANE_ELEMENT_HOOK yet.
  p->savedHandler = e->handler;
  p->savedState = e->handlerState;
  e->handler = _QV_PANE_ELEMENT_HOOK;
  e->handlerState = p;
  // The window's hook is saved once. A second set would otherwise save the wrapper, which would
  // then call itself without end.
  if (!window->savedHook) window->savedHook = window->hook;
  window->hook = _QV_PANE_WIND_CONTAINER_EVENTS;
  window->view->hook = _QV_PANE_VIEW_EVENTS;
  QVPANE** at = &window->paneSets;
  QVPANE* last = nullptr;
  while (*at) {
    last = *at;
    at = &(*at)->next;
  }
  p->previous = last;
  *at = p;
  return p;
}

bool QV_PANE_ADD(QVPANE* p, ConstStringPtr title, u32 pageId, u16 ditlId, u16, QVWINDHOOK hook, void* userData) {
  if (!Live(p)) return false;
  if (!MEM_DB_ADD_AT_END(&p->pages, sizeof(QVPANEPAGE), kMEM_CLEAR)) return false;
  const u16 index = p->pageCount++;
  QVPANEPAGE* page = Page(p, index);
  page->ditlId = ditlId;
  page->pageId = pageId;
  page->hook = hook;
  page->userData = userData;
  page->index = index;
  if (NTABSTRIP* t = Tabs(p)) {
    static const u8 kNone[1] = {0};
    Str255 name{};
    STR_COPY_MAX(name, title ? title : kNone, 33);
    gTabs->addTab(t, name, u32(index) + 1);
  }
  // Keeping sets build the page at once and hide it; the lock that _QV_PANE_CREATE leaves on is
  // released here. A refused page still counts as added.
  if ((p->flags & kQVPANE_KEEP_PAGES) && _QV_PANE_CREATE(p, page)) {
    _QV_WIND_CALL(page->window, kQVWIND_MSG_MAY_HIDE, 0, 0, nullptr, 0);
    Lock(p, false);
  }
  return true;
}

bool QV_PANE_SELECT(QVPANE* p, u32 pageId, u8 updateTabs) {
  if (!Live(p)) return false;
  QVPANEPAGE* shown = Shown(p);
  // Id 0 asks for no page: it is true at once when none is shown, and otherwise, unless a page has
  // that id, takes the shown page down and returns false.
  if (shown ? shown->pageId == pageId : pageId == 0) return true;
  // The window may refuse to leave the page. A click may already have marked another tab, so the
  // strip is put back to the shown page.
  if (shown && !QV_WIND_KILL_CHECK(p->window)) {
    if (Tabs(p)) {
      for (u16 i = 0; i < p->pageCount; ++i) SetTab(p, i, kTabNormal);
      SetTab(p, shown->index, kTabSelected);
    }
    return false;
  }
  const i32 found = FindPage(p, pageId);
  if (found < 0) {
    _QV_PANE_DOWN(p, updateTabs, Edits::keep);
    return false;
  }
  _QV_PANE_DOWN(p, updateTabs, Edits::keep);
  if (!Live(p)) return false;
  p->shown = u16(found);
  if (!_QV_PANE_SET(p, Page(p, u16(found)), !(p->flags & kQVPANE_KEEP_PAGES))) {
    if (!Live(p)) return false;
    p->shown = kQVPANE_NONE;
    // A page that fails to show gets its tab disabled, and the set is left with no page shown.
    SetTab(p, u16(found), kTabDisabled);
    return false;
  }
  if (!Live(p)) return false;
  if (updateTabs) SetTab(p, u16(found), kTabSelected);
  _QV_PANE_CALL_CONTAINER(p, kQVWIND_MSG_VALUE, 0, p->elementIndex, Element(p), pageId);
  return true;
}

void QV_PANE_KILL(QVPANE* p) {
  if (!Live(p)) return;
  QVELEMENT* e = Element(p);
  if (e) {
    // Given back first, so that geometry messages during the take-down no longer reach this set.
    e->handler = p->savedHandler ? p->savedHandler : _QV_ELEMENT_DUMMY_HOOK;
    e->handlerState = p->savedState;
  }
  // Taken down at the end of a dialog, the pages keep or drop their edits by the dialog's result.
  for (u16 i = 0; i < p->pageCount; ++i) {
    QVPANEPAGE* page = Page(p, i);
    if (page->window && ((p->flags & kQVPANE_KEEP_PAGES) || p->shown == i))
      _QV_PANE_REMOVE(p, page, true, Edits::byDialog);
  }
  for (u16 i = 0; i < p->pageCount; ++i)  // pages a hook built behind our back
    if (QVWIND* w = Page(p, i)->window) {
      Page(p, i)->window = nullptr;
      DeletePageWindow(w);
    }
  p->shown = kQVPANE_NONE;
  if (p->tabs && (e = Element(p))) QV_ELEMENT_UNUSE(e);
  QVWIND* w = p->window;
  if (p->previous) p->previous->next = p->next;
  else if (QV_WIND_EXISTS(w) && w->paneSets == p) w->paneSets = p->next;
  if (p->next) p->next->previous = p->previous;
  // The last set gives the window its own hook back; savedHook is cleared so that a later
  // QV_PANE_NEW saves it afresh.
  if (QV_WIND_EXISTS(w) && !w->paneSets && w->savedHook) {
    w->hook = w->savedHook;
    w->savedHook = nullptr;
  }
  MEM_DISPOSE_PTR(&p->pages);
  std::free(p);
}

// ---- geometry ----

bool QV_PANE_SET_POS(QVPANE* p, u16 left, u16 top, u16 width, u16 height) {
  if (!Live(p)) return false;
  QVELEMENT* e = Element(p);
  if (p->tabs && e && width != kKeep && i16(width) > e->rect.right - e->rect.left) {
    QVRECT r = e->rect;
    r.right = i16(r.left + i16(width));
    QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(e), 0, &r, 0);
  }
  if (p->tabs && e && (p->flags & kQVPANE_FOLDER_TABS) && !(p->flags & kQVPANE_NO_FRAME))
    QV_ELEMENT_SET_PROPERTY_BY_VAL(QV_ELEMENT_SELF(e), 0, kQVELEMPROP_MAXIMUM, height);
  if (!Live(p)) return false;
  // Read after the strip was changed, because its geometry message may have set the area anew.
  QVRECT r = p->area;
  if (left != kKeep) r.left = i16(left);
  if (top != kKeep) r.top = i16(top);
  // Top and left come first since the far edges are measured from them: top 30 and height 100 give
  // bottom 130. With top alone, bottom stays and the area changes height.
  if (height != kKeep) r.bottom = i16(r.top + i16(height));
  if (width != kKeep) r.right = i16(r.left + i16(width));
  _QV_PANE_SET_RECT(p, r);
  return true;
}

bool QV_PANE_GET_POS(QVPANE* p, QVRECT* out) {
  if (!Live(p) || !out) return false;
  *out = p->area;
  return true;
}

// ---- lookups ----

u32 QV_PANE_GET_SELECTED(QVPANE* p) {
  QVPANEPAGE* page = Live(p) ? Shown(p) : nullptr;
  return page ? page->pageId : 0;
}

QVWIND* QV_PANE_GET_SELECTED_WIND(QVPANE* p) {
  QVPANEPAGE* page = Live(p) ? Shown(p) : nullptr;
  return page ? page->window : nullptr;
}

QVPANE* QV_PANE_GET_PANE(QVWIND* w) {
  return QV_WIND_EXISTS(w) && (w->flags & kQVWIND_PAGE) && Live(w->paneSet) ? w->paneSet : nullptr;
}

QVPANE* _QV_PANE_FIND_VIEW(const QVVIEW* view) {
  if (!view) return nullptr;
  // Pages share their container's view, so a page with nested sets can match too; the first in the
  // window list is taken.
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next)
    if (w->view == view && w->paneSets) return w->paneSets;
  return nullptr;
}

// ---- pages and the container ----

u32 QV_PANE_SEND_CONTAINER_MSG(QVPANE* p, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  return Live(p) ? _QV_PANE_CALL_CONTAINER(p, message, a, b, e, x) : 0;
}

bool QV_PANE_SET_TAB_STATE(QVPANE* p, u32 pageId, u8 enable) {
  if (!Live(p) || !Tabs(p)) return false;
  const i32 found = FindPage(p, pageId);
  if (found < 0) return false;
  // Unless the set keeps its pages, disabling the tab of the shown page disposes that page and
  // leaves the area empty; no other page is selected in its place.
  if (!enable && p->shown == u16(found) && !(p->flags & kQVPANE_KEEP_PAGES)) {
    _QV_PANE_REMOVE(p, Page(p, u16(found)), true, Edits::keep);
    p->shown = kQVPANE_NONE;
  }
  SetTab(p, u16(found), enable ? kTabNormal : kTabDisabled);
  return true;
}

QVWIND* QV_PANE_WALK_FWD(QVWIND* w) {
  if (!QV_WIND_EXISTS(w)) return w;
  if (QVPANE* own = QV_PANE_GET_PANE(w)) {
    // Looks through the sets after the page's own for a built page whose focusCount is not 0, and
    // goes to the container when there is none.
    for (QVPANE* p = own->next; p; p = p->next)
      for (u16 i = 0; i < p->pageCount; ++i)
        if (QVWIND* pw = Page(p, i)->window; pw && pw->focusCount) return pw;
    return own->window;
  }
  if (w->paneSets) SYS_BEEP(1);
  return w;
}

bool _QV_PANE_KILL_PAGE_WINDOW(QVWIND* w) {
  QVPANE* p = QV_PANE_GET_PANE(w);
  if (!p) return false;
  for (u16 i = 0; i < p->pageCount; ++i) {
    QVPANEPAGE* page = Page(p, i);
    if (page->window != w) continue;
    _QV_PANE_REMOVE(p, page, true, Edits::byDialog);
    if (page->window == w) {  // a hook kept it: it goes all the same
      page->window = nullptr;
      DeletePageWindow(w);
    }
    if (p->shown == i) p->shown = kQVPANE_NONE;
    return true;
  }
  return false;
}

// ---- the wrapped hooks ----

u32 _QV_PANE_ELEMENT_HOOK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  QVPANE* p = static_cast<QVPANE*>(state);
  if (!p) return _QV_ELEMENT_DUMMY_HOOK(e, message, a, b, nullptr);
  if (message == kQVELEM_MSG_PROP_GET && a == 36 && b) {
    QVRECT r = p->area;
    // The answer joins strip and pages: a strip from 10 to 30 over an area down to 200 gives 10 to
    // 200.
    if (p->tabs) r.top = e->rect.top;
    std::memcpy(reinterpret_cast<void*>(b), &r, sizeof r);
    return 0;  // the element layer reads 0 as "answered"
  }
  QVELEMHANDLER handler = p->savedHandler ? p->savedHandler : _QV_ELEMENT_DUMMY_HOOK;
  const u32 r = handler(e, message, a, b, p->savedState);
  // The wrapped handler runs first, so e->rect is settled here; it may also have taken the set or
  // the element down, hence the checks.
  if (message == kQVELEM_MSG_GEOMETRY && Live(p) && Element(p) == e) {
    QVRECT area = e->rect;
    if (p->tabs) area.top = e->rect.bottom;
    _QV_PANE_SET_RECT(p, area);
  }
  return r;
}

u32 _QV_PANE_WIND_CONTAINER_EVENTS(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  if (!QV_WIND_EXISTS(w) || !w->paneSets) {
    QV_CORE_ERROR_C("_QV_PANE_WIND_CONTAINER_EVENTS", -1, "Pane is nill");
    return 0;
  }
  QVPANE* first = w->paneSets;
  if (first->window != w) {
    QV_CORE_ERROR_C("_QV_PANE_WIND_CONTAINER_EVENTS", -1, "Container hook received message for pane window");
    return 0;
  }
  switch (message) {
    case kQVWIND_MSG_RESIZED:
      // Just the first set follows the window's size, and it needs both flags. The container's own
      // hook is not told in that case.
      if ((first->flags & (kQVPANE_WHOLE_WINDOW | kQVPANE_FOLLOW_SIZE)) == (kQVPANE_WHOLE_WINDOW | kQVPANE_FOLLOW_SIZE)) {
        i16 width = 0, height = 0;
        if (x) {
          const QVVIEWSIZE* size = reinterpret_cast<const QVVIEWSIZE*>(x);
          width = size->width, height = size->height;
        } else if (w->view) {
          u16 vw = 0, vh = 0;
          QV_VIEW_GET_SIZE(w->view, &vw, &vh);
          width = i16(vw), height = i16(vh);
        }
        QV_PANE_SET_POS(first, kKeep, kKeep, u16(std::max<i32>(0, width - first->area.left)),
                        u16(std::max<i32>(0, height - first->area.top)));
        return 0;
      }
      break;
    case kQVWIND_MSG_HIT:
      for (QVPANE* p = first; p; p = p->next) {
        NTABSTRIP* t = Tabs(p);
        if (!t || !e || Element(p) != e) continue;
        const u16 chosen = u16(gTabs->handle(t));
        QVPANEPAGE* page = chosen ? Page(p, u16(chosen - 1)) : nullptr;
        // Passing 0 for updateTabs leaves the tab states to the strip, which has handled the
        // click.
        if (page && p->shown != page->index) QV_PANE_SELECT(p, page->pageId, 0);
        return 0;
      }
      break;
    case kQVWIND_MSG_DRAW:
      if (w->view) Frames(w);
      break;
    default: break;
  }
  if (!QV_WIND_EXISTS(w) || !w->savedHook) return 0;
  return w->savedHook(w, message, a, b, e, x, w->userData);
}

u32 _QV_PANE_WIND_CHILD_EVENTS(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  QVPANE* p = QV_PANE_GET_PANE(w);
  return p ? CallChild(p, w, message, a, b, e, x) : 0;
}

u32 _QV_PANE_VIEW_EVENTS(QVVIEW* view, u16 message, void* data, std::uintptr_t refcon) {
  QVWIND* w = reinterpret_cast<QVWIND*>(refcon);
  // QV_PANE_KILL leaves this hook on the view, so a window without sets has to be served like an
  // ordinary one.
  if (!Container(w)) return _QV_WIND_CLICKHOOK(view, message, data, refcon);
  switch (message) {
    case kQVVIEW_MSG_CLICK: {
      if (!data) return 0;
      const QVPOINT pt = *static_cast<const QVPOINT*>(data);
      // The shown page under the point is asked first; the container gets the click when no page
      // answers.
      for (QVPANE* p = w->paneSets; p; p = p->next) {
        QVPANEPAGE* page = Shown(p);
        QVWIND* pw = page ? page->window : nullptr;
        if (!pw || !QV_WIND_IS_DRAWABLE(pw) || !DRW_PTINRECT(pt, &p->area)) continue;
        if (const u32 r = _QV_WIND_CLICKHOOK(view, message, data, reinterpret_cast<std::uintptr_t>(pw))) return r;
        if (!Container(w)) return 0;
      }
      return _QV_WIND_CLICKHOOK(view, message, data, refcon);
    }
    case kQVVIEW_MSG_TITLE_CLICK:
    case kQVVIEW_MSG_CLOSE:
    case kQVVIEW_MSG_ZOOM:
    case kQVVIEW_MSG_RESIZE:
      return _QV_WIND_CLICKHOOK(view, message, data, refcon);
    default: {
      // Other messages run the opposite way from clicks: the container first, then the shown pages
      // in set order until one answers.
      if (const u32 r = _QV_WIND_CLICKHOOK(view, message, data, refcon)) return r;
      if (!Container(w)) return 0;
      for (QVPANE* p = w->paneSets; p; p = p->next) {
        QVPANEPAGE* page = Shown(p);
        if (!page || !page->window) continue;
        if (const u32 r = _QV_WIND_CLICKHOOK(view, message, data, reinterpret_cast<std::uintptr_t>(page->window)))
          return r;
        if (!Container(w)) return 0;
      }
      return 0;
    }
  }
}
