// Drag and drop. Elements register the flavours they take; QV_DRAG carries an element's flavours
// through the platform's drag service, whose tracking and receive handlers here find the
// registered element under the mouse, swap rows within a row view, type text into fields and hand
// every other drop to the target window's hook on the next asynchronous pass. Elements are held by
// window and index, never by a bare pointer, so an element that went away is simply not found.
#include "ui/qv_drag.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "platform/os_drag.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_windows.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_texted.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// Follows one drag at a time through a single state record. QV_DRAG fills in the source and blocks
// in the platform's tracking call; during that call the tracking handler picks a target from the
// registrations and updates rows, marks and focus, the send procedure delivers flavour data when
// asked, and the receive handler acts on the state the last tracking call left. A drag from
// another program takes the same path with an empty source, which turns off swaps and cursor
// changes. Hooks hear of a drop later, from a pending record that owns its data.
constexpr u32 kSTART_TICKS = 60;
constexpr u32 kMOVE_TICKS = 120;
constexpr int kSTART_DISTANCE = 3;
constexpr u32 kNO_DRAGGING = 32;
constexpr u32 kHOVER_TICKS = 120;
constexpr u32 kFIELD_MAX = 255;
constexpr u32 kFOLDER_TYPE = 0x666F6C64;   // 'fold'
constexpr u32 kFINDER = 0x4D414353;        // 'MACS'

constexpr u16 kCURSOR_ARROW = 2001;
constexpr u16 kCURSOR_AWAY = 2005;
constexpr u16 kCURSOR_PICKUP = 2007;
constexpr u16 kCURSOR_SCROLL_UP = 2009;
constexpr u16 kCURSOR_SCROLL_DOWN = 2010;
constexpr u16 kCURSOR_ACCEPT = 2011;
constexpr u16 kCURSOR_REORDER = 2014;
constexpr u16 kOUTLINE_PEN = 2;  // grey, exclusive-or

#ifdef TAVIK_TEST_SEAMS
QVDRAGRECORDER gRECORDER = nullptr;
#endif

// An element by its window and index.
struct REF {
  QVWIND* window = nullptr;
  u16 index = 0;
  bool operator==(const REF&) const = default;
  explicit operator bool() const { return window != nullptr; }
};

// Gives NULL once the window is gone or has no element at that index. Resolve again after anything
// that can run a hook; a result kept across one may be stale.
QVELEMENT* _RESOLVE(REF r) {
  return r.window && QV_WIND_EXISTS(r.window) ? QV_ELEMENT_FIND_BY_INDEX(r.window->elements, r.index) : nullptr;
}

REF _REF(QVELEMENT* e) { return e && e->window ? REF{e->window, e->index} : REF{}; }

struct REGISTRATION {
  QVWIND* window;
  u16 index;
  u32 flavour;
};

// A drop or swap waiting for its asynchronous pass.
struct PENDING {
  REF target;
  QVELEMENT* element;       // the element as it was at the drop: it must still be the one at the index
  bool swap;
  u32 sourceRow, targetRow;
  // Owned by this record and freed with it; NULL for swaps, text and colours.
  QVDRAGFLAVOR* list;
  u16 count;
};

// The one drag state.
struct DDSTATE {
  std::vector<REGISTRATION> registrations;
  u32 hoverMark = 0;            // ticks: the insertion mark's next blink
  u32 hoverRow = kQVDRAG_NO_ROW;
  u32 hoverDue = 0;             // ticks: when the rest over a row view is told (message 48)
  bool hoverArmed = false;
  REF target, source;
  QVWIND* focusWindow = nullptr;
  u16 focusIndex = 0;
  QVRECT dragRect{}, dropRect{};
  u32 sourceRow = kQVDRAG_NO_ROW, targetRow = kQVDRAG_NO_ROW;
  u16 targetColumn = 0xFFFF;
  bool dropOnSource = false, swapAllowed = false, overRows = false, inside = false, blink = false,
       swapPending = false;
  // A far corner of the coordinate range, so that the first hover normally counts as a move.
  QVPOINT lastHover{-32768, -32768};
  // The row view and row of this tracking call and of the one before; a difference tells which row
  // needs repainting.
  REF hoverRv, prevHoverRv;
  u32 hoverRvRow = kQVDRAG_NO_ROW, prevHoverRvRow = kQVDRAG_NO_ROW;
  // the source's own drag
  QVDRAGFLAVOR* flavours = nullptr;
  u16 count = 0;
  u32 selStart = 0, selEnd = 0;  // a text-edit source's dragged selection
  bool hasSelection = false;
  // Every drop not yet delivered. The timer callback looks its record up here before touching it.
  std::vector<PENDING*> pending;
};
DDSTATE gDD;
const QVDRAGCONTROLS* gCTRL = nullptr;
u32 gSWAPSOURCE = kQVDRAG_NO_ROW;  // the whole source row while message 37 is heard

bool _DRAGGING_OFF() {
  const QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  return b && (b->windowFlags & kNO_DRAGGING);
}

int _ABS(int v) { return v < 0 ? -v : v; }

// Whether the mouse moves past the start distance while the button stays down, within the ticks.
bool _MOVES(u32 ticks) {
  const OS_POINT from = OS_INPUT_MOUSE();
  // The signed difference at the end of the loop keeps working when the tick counter wraps: with a
  // deadline of 5 and a clock at FFFFFFFE it is -7, so time is left.
  const u32 deadline = OS_CLOCK_TICKS() + ticks;
  for (;;) {
    OS_POINT p{};
    if (!OS_INPUT_POLL(&p)) return false;
    if (_ABS(p.h - from.h) > kSTART_DISTANCE || _ABS(p.v - from.v) > kSTART_DISTANCE) return true;
    if (i32(OS_CLOCK_TICKS() - deadline) >= 0) return false;
  }
}

// One pass of the idle hooks while the mouse is followed, so that devices keep their timing; on a
// live clock the loop then rests until the next tick.
void _KEEP_IDLE(void*) {
  // Read before the hooks run, so that a pass that took a tick or longer is not followed by a
  // further wait.
  const u32 tick = OS_CLOCK_TICKS();
  QV_CORE_YIELD_TO_ALL();
  if (OS_CLOCK_IS_MANUAL()) return;
  while (OS_CLOCK_TICKS() == tick) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A frame's wait with the idle hooks turning (the test clock is moved on by the frame).
void _WAIT_FRAME() {
  QV_CORE_YIELD_TO_ALL();
  if (OS_CLOCK_IS_MANUAL()) {
    // Rounds a sixtieth of a second up to 16667 microseconds; 16666 would fall just short of a
    // tick.
    OS_CLOCK_ADVANCE_US((1000000 + 59) / 60);
    return;
  }
  const u32 tick = OS_CLOCK_TICKS();
  while (OS_CLOCK_TICKS() == tick) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The outline drawn (or erased: it is exclusive-or) in a window's view.
struct OUTLINE {
  QVWIND* window = nullptr;
  GDI* gdi = nullptr;
  GDISAVE save{};
  void Enter(QVWIND* w) {
    window = w;
    // Without a view there is no context; `window` is set all the same, and Frame and Leave then
    // draw nothing.
    gdi = w && w->view ? QV_VIEW_GET_GDI(w->view) : nullptr;
    if (!gdi) return;
    GDI_ENTER(gdi, &save);
    QV_PEN_SELECT(QV_PEN_GET_STD(kOUTLINE_PEN), gdi);
  }
  void Leave() {
    if (gdi) {
      QV_PEN_SELECT(QV_PEN_GET_STD(0), gdi);
      GDI_LEAVE(gdi, &save);
    }
    gdi = nullptr;
    window = nullptr;
  }
  void Frame(const QVRECT& r) {
    if (gdi) DRW_FRAME_RECT(gdi, &r);
  }
};

QVRECT _MOVED(QVRECT r, i16 dh, i16 dv) {
  r.left = i16(r.left + dh);
  r.right = i16(r.right + dh);
  r.top = i16(r.top + dv);
  r.bottom = i16(r.bottom + dv);
  return r;
}

// Top and left belong to the rectangle, bottom and right do not, so two elements sharing an edge
// do not both claim the mouse.
bool _IN(QVPOINT p, const QVRECT& r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

QVRECT _UNION(const QVRECT& a, const QVRECT& b) {
  return QVRECT{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom),
                std::max(a.right, b.right)};
}

// Includes the test that the control procedures are set, so code behind it may use gCTRL without
// asking.
bool _IS_ROWVIEW(const QVELEMENT* e) { return e && e->kind == kQVELEM_ROWVIEW && e->controlState && gCTRL; }

// The window of one of our platform windows (the window's refcon is its view).
QVWIND* _WINDOW_OF(OS_WINDOW* w) {
  if (!OS_WIN_EXISTS(w)) return nullptr;
  for (QVWIND* q = QV_WIND_GET_LIST_HEADER(); q; q = q->next)
    if (q->view && q->view->window == w) return q;
  return nullptr;
}

// ---- the target ----

// The area in which a registered element takes the drag.
QVRECT _HIT_AREA(const QVELEMENT* e) {
  QVRECT r = _UNION(e->rect, e->focusRect);
  // The extra 15 above and below must cover the scroll zones of _SCROLL_RV, which reach 10 above
  // and 15 below the list; a mouse outside this area lets go of the target before it can scroll.
  if (_IS_ROWVIEW(e)) {
    r.top = i16(r.top - 15);
    r.bottom = i16(r.bottom + 15);
  }
  return r;
}

bool _FROM_PROGRAM() { return bool(gDD.source); }

void _CURSOR(u16 id) {
  if (_FROM_PROGRAM()) CU_SET(id);
}

// The target lets go: its mark and the focus go with it.
void _DROP_TARGET() {
  if (QVELEMENT* t = _RESOLVE(gDD.target)) {
    t->flags &= ~kQVELEM_DRAG_TARGET;
    u16 index = 0;
    // Takes the focus away if the target still has it; a focus that has moved on stays.
    if (QV_WIND_GETFOCUS(&index) == t->window && index == t->index) QV_WIND_SETFOCUS(t->window, 0);
  }
  gDD.target = REF{};
  gDD.overRows = false;
  _CURSOR(kCURSOR_AWAY);
}

bool _CARRIES(OS_DRAG* drag, u32 flavour) {
  if (flavour == kQVDRAG_ANY) return true;
  for (u16 i = 1; i <= OS_DRAG_COUNT_ITEMS(drag); ++i)
    if (OS_DRAG_HAS_FLAVOR(drag, OS_DRAG_ITEM_REF(drag, i), flavour)) return true;
  return false;
}

// Whether a registration may be offered the drag: its element, window and view are there (each
// missing one logged and beeped at), and it is shown in this platform window.
QVELEMENT* _LIVE(const REGISTRATION& r, OS_WINDOW* here) {
  if (!QV_WIND_EXISTS(r.window)) {
    QV_CORE_ERROR_C("_QV_DRAG_TRACK_HANDLER", -1, "Element Owner is gone!!");
    SYS_BEEP(1);
    return nullptr;
  }
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(r.window->elements, r.index);
  if (!e || !e->window) {
    QV_CORE_ERROR_C("_QV_DRAG_TRACK_HANDLER", -1, "Element Without an Owner!!");
    SYS_BEEP(1);
    return nullptr;
  }
  if (!r.window->view) {
    QV_CORE_ERROR_C("_QV_DRAG_TRACK_HANDLER", -1, "Element Owner->VIEW is gone!!");
    SYS_BEEP(1);
    return nullptr;
  }
  if (!(e->flags & kQVELEM_VISIBLE) || r.window->view->window != here || !QV_WIND_IS_DRAWABLE(r.window)) return nullptr;
  return e;
}

// Walks the registrations for the element under the mouse.
void _FIND_TARGET(OS_DRAG* drag, OS_WINDOW* here, QVPOINT mouse) {
  for (const REGISTRATION& r : gDD.registrations) {
    QVELEMENT* e = _LIVE(r, here);
    if (!e || !_IN(mouse, _HIT_AREA(e))) continue;
    const REF ref = _REF(e);
    // Staying on the same element ends the search before the flavour test, so an element with
    // several registrations is not dropped and taken again on each move.
    if (ref == gDD.target) return;
    // The old target goes before the new one is tested: over an element that cannot take the drag,
    // neither is the target, unless a later registration fits.
    if (gDD.target) _DROP_TARGET();
    if (!_CARRIES(drag, r.flavour)) continue;
    // The source may not be its own target unless the caller asked for it or rows can still be
    // swapped.
    if (_FROM_PROGRAM() && ref == gDD.source && !gDD.dropOnSource && !gDD.swapAllowed) continue;
    _CURSOR(kCURSOR_ACCEPT);
    gDD.target = ref;
    e->flags |= kQVELEM_DRAG_TARGET;
    QV_WIND_SETFOCUS(e->window, i16(e->index));
    return;
  }
}

// ---- the row-view hover ----

void _INSERTION_MARK(QVELEMENT* rv, u32 row) {
  QVWIND* w = rv->window;
  GDI* gdi = w && w->view ? QV_VIEW_GET_GDI(w->view) : nullptr;
  if (!gdi) return;
  QVRECT r = gCTRL->rowRect(rv, row);
  // Just the top two pixels of the row are painted; redrawing that row removes the bar.
  r.bottom = i16(r.top + 2);
  GDISAVE save{};
  GDI_ENTER(gdi, &save);
  GDI_SET_FORE_RGB(gdi, 0, 0, 0);
  DRW_PAINT_RECT(gdi, &r);
  GDI_LEAVE(gdi, &save);
}

void _TARGET_ROW_NONE(QVELEMENT* rv) {
  gDD.targetRow = kQVDRAG_NO_ROW;
  if (gCTRL->multiple(rv)) gCTRL->selectNone(rv);
}

void _SCROLL_RV(QVELEMENT* rv, QVPOINT p) {
  const QVRECT list = gCTRL->listRect(rv);
  u32 value = 0, maximum = 0;
  const bool bar = gCTRL->scrollBar(rv, &value, &maximum) && maximum > 0;
  const bool isSource = _REF(rv) == gDD.source;
  // With the list from 100 to 300 this zone covers 90 to 104 and scrolls up. The target row is 0
  // while it does, so a drop made here reports row 0.
  if (bar && value > 0 && _IN(p, QVRECT{i16(list.top - 10), list.left, i16(list.top + 5), list.right})) {
    gDD.overRows = true;
    if (gDD.targetRow != 0) {
      gDD.targetRow = 0;
      if (gCTRL->multiple(rv)) gCTRL->selectNone(rv);
    }
    _CURSOR(kCURSOR_SCROLL_UP);
    gCTRL->setScroll(rv, value - 1);
    // Holds scrolling to one step a frame; without it the speed would follow the rate of the
    // tracking calls.
    _WAIT_FRAME();
    return;
  }
  // The lower zone, 295 to 314 in the same example. No row is the target here, which _DROP_GENERAL
  // turns into the row count, that is, after the last row.
  if (bar && _IN(p, QVRECT{i16(list.bottom - 5), list.left, i16(list.bottom + 15), list.right})) {
    gDD.overRows = true;
    _TARGET_ROW_NONE(rv);
    if (value < maximum)
      _CURSOR(kCURSOR_SCROLL_DOWN);
    else
      _CURSOR(isSource && gDD.swapAllowed ? kCURSOR_REORDER : kCURSOR_ACCEPT);
    if (value < maximum) gCTRL->setScroll(rv, value + 1);
    _WAIT_FRAME();
    return;
  }
  if (!_IN(p, list)) return;
  const u32 now = OS_CLOCK_TICKS();
  if (!gDD.overRows) {
    gDD.overRows = true;
    gDD.hoverMark = now;
    gDD.blink = true;
  }
  _CURSOR(isSource && gDD.swapAllowed ? kCURSOR_REORDER : kCURSOR_ACCEPT);
  const u32 under = gCTRL->rowAt(rv, p);
  // The mark and target row below read the view's current row, so the selection has to follow the
  // mouse first.
  if (under != kQVDRAG_NO_ROW) gCTRL->selectRow(rv, under);
  if (p.v != gDD.lastHover.v || p.h != gDD.lastHover.h) {
    // After a move at tick 1000 the mark is drawn at 1005, erased at 1015, drawn at 1025 and so
    // on. A newly selected row skips the wait.
    gDD.hoverMark = now + 5;
    gDD.blink = true;
    gDD.lastHover = p;
  }
  u32 first = kQVDRAG_NO_ROW;
  const bool selected = gCTRL->selectedCount(rv, &first) > 0;
  const u32 current = gCTRL->currentRow(rv);
  if ((selected && current != gDD.hoverRow) || i32(now - gDD.hoverMark) >= 0) {
    gDD.hoverRow = current;
    if (current != kQVDRAG_NO_ROW) {
      if (gDD.blink)
        _INSERTION_MARK(rv, current);
      else
        gCTRL->redrawRow(rv, current);
    }
    gDD.blink = !gDD.blink;
    gDD.hoverMark = now + 10;
  }
  gDD.hoverRv = _REF(rv);
  gDD.hoverRvRow = gDD.hoverRow;
  if (under != kQVDRAG_NO_ROW)
    gDD.targetRow = current;
  else
    _TARGET_ROW_NONE(rv);
  gDD.targetColumn = gCTRL->columnAt(rv, p);
}

// The rest over a row view: two seconds without moving tell its window (message 48).
void _HOVER_TIMEOUT_KILL() { gDD.hoverArmed = false; }

void _HOVER_TIMEOUT(QVELEMENT* rv, QVPOINT p, bool moved) {
  // Any move starts the wait again. After the message has gone out the next call arms it anew, so
  // a mouse lying still repeats the message about every two seconds.
  if (moved || !gDD.hoverArmed) {
    gDD.hoverArmed = true;
    gDD.hoverDue = OS_CLOCK_TICKS() + kHOVER_TICKS;
    (void)p;
    return;
  }
  if (i32(OS_CLOCK_TICKS() - gDD.hoverDue) < 0) return;
  gDD.hoverArmed = false;
  if (_IS_ROWVIEW(rv) && _REF(rv) == gDD.target) _QV_WIND_CALL(rv->window, kQVDRAG_MSG_HOVER, 0, rv->index, rv, 0);
}

// ---- tracking ----

void _IN_WINDOW(OS_WINDOW* here, OS_DRAG* drag) {
  QVWIND* w = _WINDOW_OF(here);
  if (!w) return;
  const OS_POINT g = OS_DRAG_MOUSE(drag);
  const QVPOINT global{g.v, g.h};
  QVPOINT mouse{};
  QV_VIEW_GLOBAL_TO_LOCAL_POINT(w->view, &global, &mouse);
  const REF before = gDD.target;
  const bool moved = mouse.v != gDD.lastHover.v || mouse.h != gDD.lastHover.h;
  _FIND_TARGET(drag, here, mouse);
  // A new target starts its own wait instead of inheriting the old one's.
  if (!(gDD.target == before)) _HOVER_TIMEOUT_KILL();
  // One step off the source ends swapping for the rest of the drag: coming back does not allow it
  // again, as QV_DRAG alone sets the flag.
  if (!(gDD.target == gDD.source)) {
    gDD.swapAllowed = false;
    gDD.sourceRow = kQVDRAG_NO_ROW;
  }
  QVELEMENT* t = _RESOLVE(gDD.target);
  if (!t && gDD.target) gDD.target = REF{};
  if (!t || _IN(mouse, _HIT_AREA(t))) {
    // With the option key a drop on the source's own rows takes the general route in place of a
    // swap.
    if (OS_DRAG_MODIFIERS(drag) & kOSMOD_OPTION) gDD.swapAllowed = false;
    if (!t) return;
    if (!_IS_ROWVIEW(t)) {
      if (QVTEXTED* te = QV_TEXTED_FIND_BY_ELEMENT(t); te && te->view) {
        QVPOINT in{};
        QV_VIEW_GLOBAL_TO_LOCAL_POINT(te->view, &global, &in);
        // The caret follows the mouse, and _DROP_TEXT later inserts at this selection. A negative
        // offset leaves the caret where it was.
        const i32 at = OS_TE_OFFSET_AT(te->te, OS_POINT{in.v, in.h});
        if (at >= 0) QV_TEXTED_SET_SELECTION(te, u32(at), u32(at));
      }
      gDD.lastHover = mouse;
      return;
    }
    _HOVER_TIMEOUT(t, mouse, moved);
    _SCROLL_RV(t, mouse);
    if (QV_WIND_EXISTS(w)) gDD.lastHover = mouse;
    return;
  }
  QV_WIND_SETFOCUS(nullptr, 0);
  gDD.swapAllowed = false;
  _HOVER_TIMEOUT_KILL();
  _DROP_TARGET();
}

// ---- the send procedure ----

// The first file record of an 'hfs ' entry.
bool _FIRST_FILE(const QVDRAGFLAVOR& f, QVDRAGFILE* out) {
  if (!f.data || f.size < sizeof(QVDRAGFILE)) return false;
  std::memcpy(out, f.data, sizeof(QVDRAGFILE));
  return true;
}

i16 _SEND_FURL(QVDRAGFLAVOR* list, u16 count, u32 item, OS_DRAG* drag) {
  const QVDRAGFLAVOR* last = nullptr;
  for (u16 i = 0; i < count; ++i)
    if (list[i].type == kQVDRAG_HFS) last = &list[i];
  QVDRAGFILE file{};
  std::string path;
  char url[256];
  if (!last || !_FIRST_FILE(*last, &file) || !FT_SPEC_TO_HOST_PATH(&file.spec, &path) ||
      !_QV_DRAG_FILE_URL(path.c_str(), url, sizeof url))
    return kOS_DRAG_BAD_FLAVOR;
  return OS_DRAG_SET_FLAVOR_DATA(drag, item, kQVDRAG_FURL, url, std::strlen(url)) ? 0 : kOS_DRAG_BAD_FLAVOR;
}

}  // namespace

i16 _QV_DRAG_SEND(u32 type, void* refcon, u32 item, OS_DRAG* drag) {
  QVDRAGFLAVOR* list = static_cast<QVDRAGFLAVOR*>(refcon);
  // QV_DRAG uses the flavour count as the item reference, so a list of three travels as item 3 and
  // this gives its length back. A different reference there would break the search here.
  const u16 count = u16(item);
  if (type == kQVDRAG_FURL) return _SEND_FURL(list, count, item, drag);
  const QVDRAGFLAVOR* f = list ? QV_DRAG_FIND_FLAVOR(list, i16(count), type) : nullptr;
  if (!f) return kOS_DRAG_BAD_FLAVOR;
  bool ok = false;
  if (type == kQVDRAG_HFS || type == kQVDRAG_FOLDER) {
    QVDRAGFILE file{};
    // a name the record cannot hold whole would name another file
    if (!_FIRST_FILE(*f, &file) || file.spec.name[0] > 63) return kOS_DRAG_BAD_FLAVOR;
    QVDRAGHFS hfs{};
    hfs.fileType = file.fileType;
    hfs.creator = file.creator;
    hfs.finderFlags = file.finderFlags;
    hfs.volume = file.spec.volume;
    hfs.folder = i32(file.spec.folder);
    std::memcpy(hfs.name, file.spec.name, 1 + file.spec.name[0]);
    ok = OS_DRAG_SET_FLAVOR_DATA(drag, item, type, &hfs, sizeof hfs);
  } else if (type == kQVDRAG_PICT && (f->flags & 1) && f->data) {
    // The length of such a picture is that of its memory block, not `size`.
    ok = OS_DRAG_SET_FLAVOR_DATA(drag, item, type, f->data, MEM_GET_SIZE_PTR(f->data));
  } else {
    ok = OS_DRAG_SET_FLAVOR_DATA(drag, item, type, f->data, f->data ? f->size : 0);
  }
  return ok ? 0 : kOS_DRAG_BAD_FLAVOR;
}

namespace {

// ---- the receive handler ----

bool _SCHEDULE(PENDING* p);

void _FREE_PENDING(PENDING* p) {
  // Off the list first, so that a timer that still fires finds nothing.
  std::erase(gDD.pending, p);
  QV_DRAG_DISPOSE_LIST(p->list, p->count);
  delete p;
}

void _PENDING_EV(u32 result, void* refcon) {
  PENDING* p = static_cast<PENDING*>(refcon);
  // The record may have been freed by _QV_DRAG_KILL; until it is found in the list the pointer is
  // compared, not followed.
  if (std::find(gDD.pending.begin(), gDD.pending.end(), p) == gDD.pending.end()) return;
  if (p->swap) gDD.swapPending = false;
  QVELEMENT* e = _RESOLVE(p->target);
  // the element must still be the one that took the drop, in its window
  if (result != kQVASYNC_ABORTED && e && e == p->element) {
    if (p->swap) {
      // The message carries the row in 16 bits, where row 70000 would arrive as 4464; the hook
      // gets the whole number from QV_DRAG_SWAP_SOURCE_ROW during the call.
      gSWAPSOURCE = p->sourceRow;
      _QV_WIND_CALL(p->target.window, kQVDRAG_MSG_SWAP, u16(p->sourceRow), e->index, e, p->targetRow);
      gSWAPSOURCE = kQVDRAG_NO_ROW;
    } else {
      if (p->list) p->list[0].target = e;
      // The list is freed right after this call, so a hook that needs the data later has to copy
      // it.
      _QV_WIND_CALL(p->target.window, kQVDRAG_MSG_DROP, p->count, e->index, e, std::uintptr_t(p->list));
    }
  }
  _FREE_PENDING(p);
}

// On false the record and its list are already freed and the caller must leave them alone. Before
// the record is in `pending` it is freed by hand, afterwards through _FREE_PENDING.
bool _SCHEDULE(PENDING* p) {
  try {
    gDD.pending.push_back(p);
  } catch (...) {
    QV_DRAG_DISPOSE_LIST(p->list, p->count);
    delete p;
    return false;
  }
  if (!QV_ASYNC_NEW_TIMER(nullptr, 0, nullptr, _PENDING_EV, p)) {
    _FREE_PENDING(p);
    return false;
  }
  return true;
}

void _DEFER(QVELEMENT* target, bool swap, QVDRAGFLAVOR* list, u16 count) {
  // Takes over the list whatever happens. The rows are copied now, since the state may belong to
  // another drag by the time the hook is called.
  PENDING* p = new (std::nothrow) PENDING{_REF(target), target, swap, gDD.sourceRow, gDD.targetRow, list, count};
  if (!p) {
    QV_DRAG_DISPOSE_LIST(list, count);
    return;
  }
  // Keeps QV_DRAG_DRAGGING true between the release and the delivery of the swap.
  if (_SCHEDULE(p) && swap) gDD.swapPending = true;
}

// A typed field takes the text of the first item that has it.
void _DROP_TEXT(QVELEMENT* field, OS_DRAG* drag) {
  std::vector<u8> text;
  bool found = false;
  for (u16 i = 1; i <= OS_DRAG_COUNT_ITEMS(drag) && !found; ++i)
    found = OS_DRAG_GET_FLAVOR_DATA(drag, OS_DRAG_ITEM_REF(drag, i), kQVDRAG_TEXT, &text) == 0;
  if (!found) return;
  // a typed field holds at most 255 characters
  if (QVTEXTED* te = QV_TEXTED_FIND_BY_ELEMENT(field)) {
    u32 at = 0, end = 0;
    QV_TEXTED_GET_SELECTION(te, &at, &end);
    // within its own field the text moves unless the option key asks for a copy
    if (_REF(field) == gDD.source && gDD.hasSelection && !(OS_EVENT_MODIFIERS() & kOSMOD_OPTION)) {
      const u32 s = gDD.selStart, e = gDD.selEnd;
      // Removing the dragged text shifts the insertion point. With 5 to 10 dragged, a drop at 12
      // becomes 7, one at 8 becomes 5 and one at 3 stays.
      if (at >= e)
        at -= e - s;
      else if (at > s)
        at = s;
      QV_TEXTED_SET_SELECTION(te, s, e);
      QV_TEXTED_EDIT(te, kQVTEXTED_CLEAR);
    }
    // Counted after the removal, so moved text finds the room it left.
    const u32 held = QV_TEXTED_COUNT_TEXT(te);
    const u32 room = held < kFIELD_MAX ? kFIELD_MAX - held : 0;
    // What does not fit is cut off: with 250 characters held, a text of 20 loses all but its first
    // 5.
    const u32 length = std::min<u32>(u32(text.size()), room);
    if (length) QV_TEXTED_SET_INSERT_TEXT(te, text.data(), length, std::min(at, held));
  }
  // The text is already in place; the hook just hears a drop with no list and a count of 0, even
  // when nothing fitted.
  _DEFER(field, false, nullptr, 0);
}

void _DROP_COLOUR(QVELEMENT* picker, OS_DRAG* drag) {
  std::vector<u8> colour;
  if (!gCTRL || !gCTRL->pickerSetColour) return;
  for (u16 i = 1; i <= OS_DRAG_COUNT_ITEMS(drag); ++i)
    if (OS_DRAG_GET_FLAVOR_DATA(drag, OS_DRAG_ITEM_REF(drag, i), kQVDRAG_RGBA, &colour) == 0) {
      gCTRL->pickerSetColour(picker, colour.data(), u32(colour.size()));
      _DEFER(picker, false, nullptr, 0);
      return;
    }
}

// One entry of a general drop from a flavour's bytes; false when it cannot be made (skipped).
bool _ENTRY(u32 type, const std::vector<u8>& bytes, QVDRAGFLAVOR* out) {
  *out = QVDRAGFLAVOR{};
  out->type = type;
  if (type == kQVDRAG_HFS || type == kQVDRAG_FOLDER) {
    // One flavour may hold several file records in a row; a remainder shorter than a record is
    // ignored.
    const std::size_t n = bytes.size() / sizeof(QVDRAGHFS);
    if (!n) return false;
    QVDRAGFILE* files = static_cast<QVDRAGFILE*>(MEM_NEW_PTR(u32(n * sizeof(QVDRAGFILE)), kMEM_CLEAR));
    if (!files) return false;
    for (std::size_t i = 0; i < n; ++i) {
      QVDRAGHFS hfs{};
      std::memcpy(&hfs, bytes.data() + i * sizeof hfs, sizeof hfs);
      QVDRAGFILE& f = files[i];
      f.fileType = hfs.fileType;
      f.creator = hfs.creator;
      f.finderFlags = hfs.finderFlags;
      f.spec.volume = hfs.volume;
      f.spec.folder = u32(hfs.folder);
      // The length byte comes with the dragged data and is cut to the 63 characters a record's
      // name can hold.
      const u8 length = std::min<u8>(hfs.name[0], 63);
      f.spec.name[0] = length;
      std::memcpy(f.spec.name + 1, hfs.name + 1, length);
      // For a folder the record is changed to point at its contents: the parent is asked for the
      // child of that name. If that fails the record keeps the folder as it came.
      if (f.fileType == kFOLDER_TYPE && f.creator == kFINDER) {
        QVFSSPEC parent = f.spec;
        parent.name[0] = 0;
        QVFSSPEC contents{};
        f.folderResolved = QV_FS_OBJ_GET_CHILD(&parent, &contents, f.spec.name, 0) ? 1 : 0;
        if (f.folderResolved) f.spec = contents;
      }
    }
    out->type = kQVDRAG_HFS;
    out->data = files;
    out->size = u32(n * sizeof(QVDRAGFILE));
    out->flags = 2;
    return true;
  }
  out->data = MEM_COPY_MEM(bytes.data(), u32(bytes.size()), kMEM_CLEAR);
  if (!out->data) return false;
  out->size = u32(bytes.size());
  // Bit 0 makes _QV_DRAG_SEND measure the block itself; either bit lets QV_DRAG free the data if
  // the entry is dragged on.
  out->flags = type == kQVDRAG_PICT ? 1 : 2;
  return true;
}

void _DROP_GENERAL(QVELEMENT* target, OS_DRAG* drag) {
  std::vector<QVDRAGFLAVOR> entries;
  for (u16 i = 1; i <= OS_DRAG_COUNT_ITEMS(drag); ++i) {
    const u32 item = OS_DRAG_ITEM_REF(drag, i);
    for (u16 k = 1; k <= OS_DRAG_COUNT_FLAVORS(drag, item) && entries.size() < 0xFFFF; ++k) {
      u32 type = 0, flags = 0;
      std::vector<u8> bytes;
      if (!OS_DRAG_FLAVOR_AT(drag, item, k, &type, &flags) || (flags & kOS_DRAG_SENDER_ONLY)) continue;
      if (OS_DRAG_GET_FLAVOR_DATA(drag, item, type, &bytes) != 0 || bytes.empty() || bytes.size() > 0xFFFFFFF0u)
        continue;
      QVDRAGFLAVOR entry{};
      if (!_ENTRY(type, bytes, &entry)) continue;
      try {
        entries.push_back(entry);
      } catch (...) {
        MEM_DISPOSE_PTR(&entry.data);
      }
    }
  }
  if (entries.empty()) return;
  const u16 count = u16(entries.size());
  // Allocated with MEM_NEW_PTR because QV_DRAG_DISPOSE_LIST frees the list itself as well as the
  // data.
  QVDRAGFLAVOR* list = static_cast<QVDRAGFLAVOR*>(MEM_NEW_PTR(u32(count * sizeof(QVDRAGFLAVOR)), kMEM_CLEAR));
  if (!list) {
    for (QVDRAGFLAVOR& e : entries) MEM_DISPOSE_PTR(&e.data);
    return;
  }
  // A shallow copy: from here on the list owns the data, and the vector goes without freeing it.
  std::copy(entries.begin(), entries.end(), list);
  OS_RECT b{};
  // Just the first item's bounds are kept, turned into the coordinates of the target's window for
  // QV_DRAG_GET_DROPRECT.
  if (OS_DRAG_GET_ITEM_BOUNDS(drag, OS_DRAG_ITEM_REF(drag, 1), &b)) {
    QVRECT r{b.top, b.left, b.bottom, b.right};
    QV_VIEW_RECT_TO_LOCAL(target->window->view, &r);
    gDD.dropRect = r;
  }
  if (_IS_ROWVIEW(target)) {
    // No target row means after the last: a view of 12 rows gives 12.
    const u32 row = gDD.targetRow != kQVDRAG_NO_ROW ? gDD.targetRow : gCTRL->rowCount(target);
    list[0].dropRow = u16(std::min<u32>(row, 0xFFFF));
    list[0].dropColumn = gDD.targetColumn;
  }
  list[0].target = target;
  list[0].count = count;
  _DEFER(target, false, list, count);
}

void _RESTORE_FOCUS() {
  if (QV_WIND_EXISTS(gDD.focusWindow))
    QV_WIND_SETFOCUS(gDD.focusWindow, i16(gDD.focusIndex));
  else
    QV_WIND_SETFOCUS(nullptr, 0);
}

void _CLEAR_HOVERED() {
  // The row hovered in the last call but not in this one may still show the mark; redrawing it
  // wipes it off.
  if (gDD.prevHoverRv && !(gDD.prevHoverRv == gDD.hoverRv && gDD.prevHoverRvRow == gDD.hoverRvRow))
    if (QVELEMENT* rv = _RESOLVE(gDD.prevHoverRv); _IS_ROWVIEW(rv) && gDD.prevHoverRvRow != kQVDRAG_NO_ROW)
      gCTRL->redrawRow(rv, gDD.prevHoverRvRow);
}

}  // namespace

// ---- registrations ----

bool QV_DRAG_ADD_ELEMENT_FLAVOR(QVWIND* window, u16 index, u32 flavour) {
  QVELEMENT* e = QV_WIND_EXISTS(window) ? QV_ELEMENT_FIND_BY_INDEX(window->elements, index) : nullptr;
  if (!e || !e->window) {
    QV_CORE_ERROR_C("QV_DRAG_ADD_ELEMENT_FLAVOR", -1, "Element Withour an Owner!!");
    return false;
  }
  // Registering twice succeeds without a second entry; another flavour for the same element gets
  // its own.
  for (const REGISTRATION& r : gDD.registrations)
    if (r.window == window && r.index == index && r.flavour == flavour) return true;
  try {
    gDD.registrations.push_back({window, index, flavour});
  } catch (...) {
    return false;
  }
  return true;
}

void QV_DRAG_REMOVE_ELEMENT_FLAVOR(QVWIND* window, u16 index, u32 flavour) {
  std::erase_if(gDD.registrations, [&](const REGISTRATION& r) {
    // Zero is a wildcard: index 0 takes out the whole window whatever the flavour, flavour 0 all
    // flavours of one element.
    return r.window == window && (!index || (r.index == index && (!flavour || r.flavour == flavour)));
  });
}

void QV_DRAG_REMOVE_WINDOW(QVWIND* window) { QV_DRAG_REMOVE_ELEMENT_FLAVOR(window, 0, 0); }

// ---- the mouse tests ----

bool QV_DRAG_TEST_DRAG_START() {
  if (_DRAGGING_OFF() || OS_DRAG_IS_TRACKING()) return false;
  if (!_MOVES(kSTART_TICKS)) return false;
  CU_SET(kCURSOR_PICKUP);
  return true;
}

bool QV_DRAG_TEST_MOUSE_MOVE() { return _MOVES(kMOVE_TICKS); }

bool QV_DRAG_DRAGGING() { return gDD.inside || gDD.swapPending; }

u32 QV_DRAG_SWAP_SOURCE_ROW() { return gSWAPSOURCE; }

void QV_DRAG_GET_DROPRECT(QVRECT* rect) {
  if (rect) *rect = gDD.dropRect;
}

QVDRAGFLAVOR* QV_DRAG_FIND_FLAVOR(QVDRAGFLAVOR* flavours, i16 count, u32 type) {
  for (i16 i = 0; flavours && i < count; ++i)
    if (flavours[i].type == type) return &flavours[i];
  return nullptr;
}

void QV_DRAG_DISPOSE_LIST(QVDRAGFLAVOR* flavours, u16 count) {
  if (!flavours) return;
  for (u16 i = 0; i < count; ++i) MEM_DISPOSE_PTR(&flavours[i].data);
  MEM_DISPOSE_PTR(&flavours);
}

bool _QV_DRAG_FILE_URL(const char* path, char* url, u32 capacity) {
  static const char kHEX[] = "0123456789ABCDEF";
  if (!path || !url || capacity == 0) return false;
  std::string out = "file://";
  for (const char* c = path; *c; ++c) {
    const u8 b = u8(*c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~' || b == '/';
    if (plain) {
      out += char(b);
    } else {
      out += '%';
      out += kHEX[b >> 4];
      out += kHEX[b & 15];
    }
  }
  // One byte is kept for the terminator; the 255 limit fits the buffer of _SEND_FURL.
  if (out.size() > 255 || out.size() + 1 > capacity) return false;
  std::memcpy(url, out.c_str(), out.size() + 1);
  return true;
}

// ---- the outline drag ----

u8 QV_DRAG_RECT(QVPOINT* point, QVWIND** window, QVRECT* rect, QVDRAGRECTPROC proc, void* refcon) {
  QVWIND* w = window ? *window : nullptr;
  // Without a window to draw in nothing is followed; the answer is then 0 with a procedure and 1
  // without.
  if (!rect || !QV_WIND_EXISTS(w) || !w->view) return proc ? 0 : 1;
  // Everything is kept in global coordinates and shown in the window the mouse is over.
  QVPOINT start{};
  const QVPOINT local = point ? *point : w->view->lastClick;
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &start);
  QVRECT from = *rect;
  QV_VIEW_RECT_TO_GLOBAL(w->view, &from);
  CU_SET(kCURSOR_PICKUP);
  OUTLINE out;
  out.Enter(w);
  auto shown = [&](QVPOINT at) {
    QVRECT r = _MOVED(from, i16(at.h - start.h), i16(at.v - start.v));
    if (out.window) QV_VIEW_RECT_TO_LOCAL(out.window->view, &r);
    return r;
  };
  QVPOINT at = start;
  QVRECT drawn = shown(at);
  out.Frame(drawn);
  u8 answer = 1;
  u32 passes = 0;
  // The pass that sees the button released still runs to the end, so the final position is drawn
  // and told to the procedure.
  for (bool down = true; down;) {
    OS_POINT p{};
    down = OS_INPUT_POLL(&p);
    if (++passes == 2) CU_SET(kCURSOR_AWAY);
    const QVPOINT now{p.v, p.h};
    const bool moved = now.v != at.v || now.h != at.h;
    if (moved) {
      // Erases the outline while its own window is still entered; `drawn` is in that window's
      // coordinates and would hit the wrong place in another.
      out.Frame(drawn);
      at = now;
      QVVIEW* v = nullptr;
      QVWIND* under = QV_WIND_GET_FROM_SCREEN_LOCATION(&at, &v, nullptr);
      if (under != out.window) {
        out.Leave();
        if (under) out.Enter(under);
      }
    }
    if (proc) {
      QVPOINT where = at;
      if (out.window) QV_VIEW_GLOBAL_TO_LOCAL_POINT(out.window->view, &at, &where);
      if (moved || out.window) answer = proc(out.window, where, refcon);
      // The procedure may have killed the window. The record is reset without Leave, whose context
      // went with it.
      if (out.window && !QV_WIND_EXISTS(out.window)) out = OUTLINE{};
    }
    if (moved) {
      drawn = shown(at);
      out.Frame(drawn);
    }
    if (down) {
      // the idle hooks turn outside the drawing context
      QVWIND* held = out.window;
      out.Leave();
      _KEEP_IDLE(nullptr);
      if (QV_WIND_EXISTS(held)) out.Enter(held);
    }
  }
  out.Frame(drawn);
  QVWIND* last = out.window;
  out.Leave();
  *rect = drawn;
  if (window) *window = last;
  if (point && last) QV_VIEW_GLOBAL_TO_LOCAL_POINT(last->view, &at, point);
  CU_SET(kCURSOR_PICKUP);
  _WAIT_FRAME();
  _WAIT_FRAME();
  CU_RESET();
  return answer;
}

// ---- the drag ----

u8 QV_DRAG(QVWIND* window, u16 index, QVDRAGFLAVOR* flavours, u16 count, const OS_REGION* region, const QVRECT* rect,
           u16 options) {
#ifdef TAVIK_TEST_SEAMS
  if (gRECORDER) gRECORDER(window, index, flavours, count, region, rect, options);
#endif
  QVELEMENT* e = QV_WIND_EXISTS(window) ? QV_ELEMENT_FIND_BY_INDEX(window->elements, index) : nullptr;
  // A refusal leaves the flavours with the caller untouched. Once the drag has run, the data of
  // entries with flag bit 0 or 1 is freed, and the array itself stays the caller's.
  if (_DRAGGING_OFF() || !e || !window->view || !flavours || !count || OS_DRAG_IS_TRACKING()) return 0;
  OS_DRAG* drag = OS_DRAG_NEW();
  if (!drag) return 0;
  // the region's bounds in the window's coordinates: the region, else the rectangle, else the element's
  QVRECT bounds = region ? QVRECT{region->bounds.top, region->bounds.left, region->bounds.bottom, region->bounds.right}
                         : rect ? *rect : e->rect;
  gDD.swapAllowed = true;
  gDD.overRows = false;
  gDD.hoverRow = kQVDRAG_NO_ROW;
  gDD.lastHover = QVPOINT{-32768, -32768};
  bool files = false;
  for (u16 i = 0; i < count; ++i) {
    // A promise: no bytes are given here, and _QV_DRAG_SEND supplies them from `flavours` when a
    // receiver asks.
    if (flavours[i].data) OS_DRAG_ADD_FLAVOR(drag, count, flavours[i].type, nullptr, 0, 0);
    files |= flavours[i].type == kQVDRAG_HFS;
  }
  if (files) OS_DRAG_ADD_FLAVOR(drag, count, kQVDRAG_FURL, nullptr, 0, 0);
  OS_DRAG_SET_SEND_PROC(drag, _QV_DRAG_SEND, flavours);
  gDD.dropOnSource = options & kQVDRAG_ON_SOURCE;
  const OS_POINT mouse = OS_INPUT_MOUSE();
  if (!(options & kQVDRAG_OUTLINE)) {
    // A box of 40 by 10 around the mouse. Its middle, used as the start further down, is the mouse
    // position again.
    gDD.dragRect = QVRECT{i16(mouse.v - 5), i16(mouse.h - 20), i16(mouse.v + 5), i16(mouse.h + 20)};
    CU_SET(kCURSOR_PICKUP);
  } else {
    gDD.dragRect = bounds;
    QV_VIEW_RECT_TO_GLOBAL(window->view, &gDD.dragRect);
  }
  const QVRECT& d = gDD.dragRect;
  const OS_RECT item{d.top, d.left, d.bottom, d.right};
  OS_DRAG_SET_ITEM_BOUNDS(drag, count, item);
  CU_SET(kCURSOR_AWAY);
  gDD.source = REF{window, index};
  gDD.sourceRow = gDD.targetRow = kQVDRAG_NO_ROW;
  gDD.targetColumn = 0xFFFF;
  gDD.flavours = flavours;
  gDD.count = count;
  gDD.hasSelection = false;
  if (QVTEXTED* te = QV_TEXTED_FIND_BY_ELEMENT(e))
    gDD.hasSelection = QV_TEXTED_GET_SELECTION(te, &gDD.selStart, &gDD.selEnd) && gDD.selEnd > gDD.selStart;
  if (_IS_ROWVIEW(e)) {
    u32 first = kQVDRAG_NO_ROW;
    const u32 selected = gCTRL->selectedCount(e, &first);
    // In a view with multiple selection the first selected row is the source, elsewhere the
    // current one; with two or more selected, swapping is off.
    gDD.sourceRow = gCTRL->multiple(e) ? first : gCTRL->currentRow(e);
    if (selected > 1) gDD.swapAllowed = false;
  }
  const OS_POINT start = (options & kQVDRAG_OUTLINE) ? mouse : OS_POINT{i16((d.top + d.bottom) / 2), i16((d.left + d.right) / 2)};
  // The tracking and receive handlers run inside this call and read the source from the state, so
  // it has to be filled in before.
  OS_DRAG_TRACK(drag, start, {item});
  OS_DRAG_DISPOSE(drag);
  // An empty source marks later drags as coming from elsewhere.
  gDD.source = REF{};
  gDD.flavours = nullptr;
  gDD.count = 0;
  for (u16 i = 0; i < count; ++i)
    if (flavours[i].flags & 3) {
      MEM_DISPOSE_PTR(&flavours[i].data);
      flavours[i].data = nullptr;
    }
  CU_RESET();
  return 1;
}

// ---- the handlers ----

i16 _QV_DRAG_TRACK_HANDLER(i16 message, OS_WINDOW* window, void*, OS_DRAG* drag) {
  if (_DRAGGING_OFF()) return 0;
  gDD.prevHoverRv = gDD.hoverRv;
  gDD.prevHoverRvRow = gDD.hoverRvRow;
  gDD.hoverRv = REF{};
  gDD.hoverRvRow = kQVDRAG_NO_ROW;
  switch (message) {
    case kOS_DRAG_ENTER_HANDLER:
      gDD.inside = true;
      gDD.focusWindow = QV_WIND_GETFOCUS(&gDD.focusIndex);
      QV_WIND_SEND_EVENT(kQVDRAG_MSG_ENTER, 0, 0, 0, 1, 0);
      break;
    case kOS_DRAG_IN_WINDOW:
      _IN_WINDOW(window, drag);
      break;
    case kOS_DRAG_LEAVE_WINDOW:
      _HOVER_TIMEOUT_KILL();
      gDD.swapAllowed = false;
      if (gDD.target) _DROP_TARGET();
      break;
    case kOS_DRAG_LEAVE_HANDLER:
      gDD.inside = false;
      _HOVER_TIMEOUT_KILL();
      _RESTORE_FOCUS();
      QV_WIND_SEND_EVENT(kQVDRAG_MSG_LEAVE, 0, 0, 0, 1, 0);
      break;
    default:
      break;
  }
  _CLEAR_HOVERED();
  return 0;
}

i16 _QV_DRAG_RECEIVE_HANDLER(OS_WINDOW*, void*, OS_DRAG* drag) {
  _HOVER_TIMEOUT_KILL();
  QVELEMENT* t = _RESOLVE(gDD.target);
  if (_DRAGGING_OFF() || !t || !drag) return 0;
  // A swap needs the source view as target, a still allowed swap, and a known row at both ends;
  // failing one of these, the drop on a row view goes the general way.
  const bool swap = _REF(t) == gDD.source && _IS_ROWVIEW(t) && gDD.swapAllowed && gDD.overRows &&
                    gDD.sourceRow != kQVDRAG_NO_ROW && gDD.targetRow != kQVDRAG_NO_ROW;
  if (swap)
    gCTRL->redrawRow(t, gCTRL->currentRow(t));
  else
    _CURSOR(kCURSOR_PICKUP);
  // The target has the focus for the drop itself; _RESTORE_FOCUS then puts back the one from
  // before the drag.
  QV_WIND_SETFOCUS(t->window, i16(t->index));
  if (swap)
    _DEFER(t, true, nullptr, 0);
  else if (t->kind == kQVELEM_TEXTFIELD)
    _DROP_TEXT(t, drag);
  else if (t->kind == kQVELEM_COLOURPICKER)
    _DROP_COLOUR(t, drag);
  else if (t->window && t->window->view)
    _DROP_GENERAL(t, drag);
  _RESTORE_FOCUS();
  _CURSOR(kCURSOR_ARROW);
  gDD.swapAllowed = false;
  return 0;
}

void* _QV_DRAG_STATE() { return &gDD; }

// The table is not copied, so it has to outlive its use. NULL makes row views plain targets, and
// colour drops then do nothing.
void QV_DRAG_SET_CONTROLS(const QVDRAGCONTROLS* controls) { gCTRL = controls; }

void _QV_DRAG_INIT() {
  gDD.registrations.clear();
  gDD.source = gDD.target = REF{};
  OS_DRAG_INSTALL_HANDLERS(_QV_DRAG_TRACK_HANDLER, _QV_DRAG_RECEIVE_HANDLER, &gDD);
  OS_DRAG_SET_IDLE(_KEEP_IDLE, nullptr);
}

void _QV_DRAG_KILL() {
  // Handlers go first so that no new drop can join the list being emptied below.
  OS_DRAG_REMOVE_HANDLERS();
  OS_DRAG_SET_IDLE(nullptr, nullptr);
  // drops still waiting for their pass are dropped with their data
  while (!gDD.pending.empty()) _FREE_PENDING(gDD.pending.back());
  gDD.swapPending = false;
  gDD.inside = false;
  gDD.registrations.clear();
}

#ifdef TAVIK_TEST_SEAMS
void QV_DRAG_TEST_SET_RECORDER(QVDRAGRECORDER recorder) { gRECORDER = recorder; }

bool QV_DRAG_TEST_IS_REGISTERED(QVWIND* window, u16 index, u32 flavour) {
  for (const REGISTRATION& r : gDD.registrations)
    if (r.window == window && r.index == index && r.flavour == flavour) return true;
  return false;
}
#endif
