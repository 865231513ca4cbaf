// Elements of a window: creation, lookups, the handler protocol, values, state, drawing and focus.
#include "ui/qv_element.h"

#include <cstdlib>
#include <cstring>

#include "framework/qv_app.h"
#include "framework/qv_timer.h"
#include "framework/qv_core.h"
#include "framework/res.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qvgui.h"
#include "ui/qv_drag.h"
#include "ui/qv_texted.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// Keeps a window's elements in a doubly linked list, newest first, and gives each one a handler
// chosen by its kind. Public calls find their element through Resolve, change its fields and
// flags, then send a numbered message. For several of those messages an answer of 0 means the
// default work is done here, such as storing a value, erasing or redrawing. Messages pass through
// a container's filter when the element has one, but creation and disposal go straight to the
// handler. Value and focus changes are then reported to the window. Drawing needs the view's GDI
// entered first, which the Entered guard does for a scope.
constexpr i16 kButtonTitles = 2004;  // 8: the default button's title, 9: the cancel button's

void Grow2(const QVRECT& r, QVRECT* out) {
  *out = r;
  DRW_INSETRECT(out, -2, -2);
}

// Addressing: a nonzero index names an element of the window; 0 means the first argument is the
// element itself (and its own window plays the window's part).
QVELEMENT* Resolve(QVWIND* window, u16 index) {
  if (!window) return nullptr;
  // The cast only undoes QV_ELEMENT_SELF, so with index 0 the caller must really be passing an
  // element. A true window passed with index 0 would be read as an element.
  if (index == 0) return reinterpret_cast<QVELEMENT*>(window);
  return QV_ELEMENT_FIND_BY_INDEX(window->elements, index);
}

bool Drawable(const QVWIND* w) { return w && !(w->flags & kQVWIND_NOT_DRAWABLE); }
bool ViewVisible(const QVWIND* w) { return w && w->view && w->view->visible; }
bool Visible(const QVELEMENT* e) { return e->flags & kQVELEM_VISIBLE; }

u32 Send(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b) { return QV_ELEMENT_DISPATCH_MESSAGE(e, message, a, b, 0); }

// Tells the window about a value. In this code a is 0 after a plain set and 1 after a flip; an
// element without a window reports nothing.
void Report(QVELEMENT* e, u16 a, u32 value) {
  if (e->window) _QV_WIND_CALL(e->window, kQVWIND_MSG_VALUE, a, e->index, e, value);
}

// The handler gets the address of the local copy of the point, so it may read it only during the
// call.
bool HitBy(QVELEMENT* e, QVPOINT p) {
  if (!e->handler) return DRW_PTINRECT(p, &e->rect);
  return Send(e, kQVELEM_MSG_HIT, 0, reinterpret_cast<std::uintptr_t>(&p)) != 0;
}

#ifdef TAVIK_TEST_SEAMS
u16 gTestKind = 0;
QVELEMHANDLER gTestHandler = nullptr;
#endif

// Kinds not listed, such as the text field (14) or the slider (13), get the dummy hook here.
QVELEMHANDLER HandlerFor(u16 kind) {
#ifdef TAVIK_TEST_SEAMS
  if (gTestHandler && kind == gTestKind) return gTestHandler;
#endif
  switch (kind) {
    case kQVELEM_BUTTON:
    case kQVELEM_GRADIENT_BUTTON: return QVGUI_BUT_NORMAL;
    case kQVELEM_CHECKBOX: return QVGUI_BUT_CHECK;
    case kQVELEM_RADIO: return QVGUI_BUT_RADIO;
    case kQVELEM_ICON: return QVGUI_BUT_ICON;
    case kQVELEM_PICTURE: return QVGUI_ITM_PICTURE;
    case kQVELEM_LABEL:
    case kQVELEM_PROGRESS:
    case kQVELEM_SEPARATOR:
    case kQVELEM_GROUP: return QVGUI_ITM_GROUP;
    case kQVELEM_BRANDED: return QVGUI_BUT_NUVRA;
    default: return _QV_ELEMENT_DUMMY_HOOK;
  }
}

// The gaps are 4, 20 and 23. QV_ELEMENT_ADD turns 4 and 100 into the icon kind before asking, so
// those two aliases never count as unknown.
bool KnownKind(u16 kind) {
  switch (kind) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
    case 14: case 15: case 16: case 17: case 18: case 19: case 21: case 22: case 24: case 25:
      return true;
    default: return false;
  }
}

// Scope guard that pairs GDI_ENTER with GDI_LEAVE on every way out. Use it as a named local, since
// an unnamed temporary would leave again at once. Without a window or view gdi stays null and both
// steps are skipped.
struct Entered {
  GDI* gdi = nullptr;
  GDISAVE save{};
  explicit Entered(QVWIND* w) {
    if (w && w->view) {
      gdi = QV_VIEW_GET_GDI(w->view);
      GDI_ENTER(gdi, &save);
    }
  }
  ~Entered() {
    if (gdi) GDI_LEAVE(gdi, &save);
  }
};

}  // namespace

// ---- finding ----

QVELEMENT* QV_ELEMENT_FIND_BY_INDEX(QVELEMENT* list, u16 index) {
  for (QVELEMENT* e = list; e; e = e->next)
    if (e->index == index) return e;
  return nullptr;
}

// Answers the lowest index not in use, or 0 when there is none, which is never a valid element
// index. With 1, 2 and 4 taken it answers 3.
u16 _QV_ELEMENT_FIND_FREE(QVWIND* window) {
  if (!window) return 0;
  // The counter is wider than u16 on purpose: a u16 would wrap from 65535 to 0 and the loop could
  // not end on a full window.
  for (u32 i = 1; i < 0x10000; ++i)
    if (!QV_ELEMENT_FIND_BY_INDEX(window->elements, u16(i))) return u16(i);
  return 0;
}

// Both flags must be set, so a hidden default button is passed over. A disabled one is still
// found, and the caller has to check that.
QVELEMENT* QV_ELEMENT_FIND_DEFAULT(QVELEMENT* list) {
  for (QVELEMENT* e = list; e; e = e->next)
    if ((e->flags & (kQVELEM_VISIBLE | kQVELEM_DEFAULT)) == (kQVELEM_VISIBLE | kQVELEM_DEFAULT)) return e;
  return nullptr;
}

QVELEMENT* QV_ELEMENT_FIND_CANCEL(QVELEMENT* list) {
  for (QVELEMENT* e = list; e; e = e->next)
    if ((e->flags & (kQVELEM_VISIBLE | kQVELEM_CANCEL)) == (kQVELEM_VISIBLE | kQVELEM_CANCEL)) return e;
  return nullptr;
}

// Walks from the newest element. The first hit that is not a user area wins at once; a user area
// is only remembered, so it gets the click only when nothing else lies under the point.
QVELEMENT* QV_ELEMENT_FIND_BY_CLICK(QVELEMENT* list, QVPOINT point) {
  QVELEMENT* user = nullptr;
  for (QVELEMENT* e = list; e; e = e->next) {
    if (!Visible(e) || (e->flags & kQVELEM_NOT_CLICKABLE)) continue;
    if (!HitBy(e, point)) continue;
    if (e->kind != kQVELEM_USER) return e;
    user = e;  // a later (older) user area wins over a newer one
  }
  return user;
}

// Searches from the tail, oldest first. _QV_ELEMENT_DRAW_ALL paints from the head, so the oldest
// element is painted last and lies on top; this order finds the one seen at the point. Disabled
// and unclickable elements count too.
QVELEMENT* QV_ELEMENT_FIND_BY_POINT(QVELEMENT* list, QVPOINT point) {
  QVELEMENT* last = list;
  while (last && last->next) last = last->next;
  for (QVELEMENT* e = last; e; e = e->prev)
    if (Visible(e) && HitBy(e, point)) return e;
  return nullptr;
}

// ---- creating and removing ----

u32 _QV_ELEMENT_DUMMY_HOOK(QVELEMENT* element, i16 message, u16, std::uintptr_t b, void*) {
  switch (message) {
    case kQVELEM_MSG_TRACK: return 1;
    case kQVELEM_MSG_HIT: return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &element->drawRect);
    case kQVELEM_MSG_CURSOR: {
      if (element->kind != kQVELEM_USER) return 0;
      const QVTEXTED* t = QV_TEXTED_FIND_BY_ELEMENT(element);
      // While a text edit in the user area has the focus the answer is 1; otherwise it is the
      // cursor id held in kindWord.
      return t && t->focused ? 1 : element->kindWord;
    }
    default: return 0;
  }
}

// Adds an element, or rebuilds the one that already has a nonzero index, so its address and list
// position stay the same. Index 0 asks for the lowest free one. Answers null without a window,
// when memory runs out or when the kind's handler refuses creation.
QVELEMENT* QV_ELEMENT_ADD(QVWIND* window, u16 kind, u16 index, const QVRECT* rect, u16 resourceId,
                          ConstStringPtr title, std::uintptr_t refcon) {
  if (!window) return nullptr;
  QVELEMENT* e = index ? QV_ELEMENT_FIND_BY_INDEX(window->elements, index) : nullptr;
  if (e) {
    // Reused in place: the old kind lets go of its states first, so the new handler never sees
    // them.
    QV_ELEMENT_UNUSE(e);
  } else {
    e = static_cast<QVELEMENT*>(std::calloc(1, sizeof(QVELEMENT)));
    if (!e) return nullptr;
    // New elements go in at the head. Drawing order and both point searches depend on this
    // newest-first order.
    e->next = window->elements;
    if (window->elements) window->elements->prev = e;
    window->elements = e;
  }
  e->value = 0;
  // The new element is already in the list here, but its index is still 0 from calloc, so it
  // cannot hide a free number from the search.
  e->index = index ? index : _QV_ELEMENT_FIND_FREE(window);
  // The resource id is parked here only so the handler can read it during the create message.
  e->linkedIndex = resourceId;
  e->kind = kind ? kind : u16(kQVELEM_USER);
  e->window = window;
  e->refcon = refcon;
  e->flags |= kQVELEM_ENABLED | kQVELEM_VISIBLE;
  if (ap.appearance.managed) e->flags |= kQVELEM_MANAGED;
  else e->flags &= ~kQVELEM_MANAGED;
  e->face = 0;
  e->fontSize = ap.appearance.fontSizes[0];
  // Copies the length byte and at most 63 characters. For a 70-character name that is 64 bytes,
  // but the copied length byte still says 70, so the next line cuts it to 63.
  std::memcpy(e->fontName, ap.appearance.fontNames[0], std::min<size_t>(ap.appearance.fontNames[0][0], 63) + 1);
  if (e->fontName[0] > 63) e->fontName[0] = 63;
  // Without a rectangle a new element stays all zero and a reused one keeps its old place.
  if (rect) {
    e->rect = *rect;
    e->drawRect = *rect;
    Grow2(*rect, &e->focusRect);
  }
  if (title && title[0]) std::memcpy(e->title, title, title[0] + 1u);
  else e->title[0] = 0;
  if (e->kind == kQVELEM_ICON_ONE) {
    e->kind = kQVELEM_ICON;
    e->kindWord = 1;
  } else if (e->kind == kQVELEM_CONTROL_ITEM) {
    e->kind = kQVELEM_ICON;
  }
  // Only untitled buttons in views with style bit 0x10 are filled in: index 1 becomes the default
  // button, and 2 or 3 the cancel button. A button given a title gets neither the text nor the
  // flag here.
  if (window->view && (window->view->style & 0x10) && e->kind == kQVELEM_BUTTON && e->title[0] == 0) {
    if (e->index == 1) {
      GET_IND_STRING(e->title, kButtonTitles, 8);
      e->flags |= kQVELEM_DEFAULT;
    } else if (e->index == 2 || e->index == 3) {
      GET_IND_STRING(e->title, kButtonTitles, 9);
      e->flags |= kQVELEM_CANCEL;
    }
  }
  if (!KnownKind(e->kind)) {
    e->kindWord = 0;
    e->flags &= ~kQVELEM_FOCUSABLE;
  }
  e->handler = HandlerFor(e->kind);
  if (e->kind == kQVELEM_BRANDED) e->flags &= ~kQVELEM_MANAGED;
  // Called directly, not through the dispatcher, so a container left on a reused element cannot
  // filter the create message.
  if (e->handler(e, kQVELEM_MSG_CREATE, 0, 0, e->handlerState) != 0) {
    // The dummy hook goes in first so that the dispose message sent during QV_ELEMENT_KILL does
    // not reach a handler whose creation failed. The element is freed even if it was a reused one,
    // so older pointers to it end here.
    e->handler = _QV_ELEMENT_DUMMY_HOOK;
    QV_ELEMENT_KILL(window, e);
    return nullptr;
  }
  // From now on the field means a linked element. A leftover resource id would be taken for an
  // index by _QV_ELEMENT_TRACK and QV_ELEMENT_DISPATCH_VALCHANGED.
  e->linkedIndex = 0;
  Send(e, kQVELEM_MSG_GEOMETRY, 0, 0);
  return e;
}

// Turns an element back into a plain user area without unlinking or freeing it.
void QV_ELEMENT_UNUSE(QVELEMENT* e) {
  if (!e) return;
  // Dispose must come before the resets: the handler still needs its kind and state pointers to
  // release what it holds. The pointers below are only cleared, not freed.
  if (e->handler) e->handler(e, kQVELEM_MSG_DISPOSE, 0, 0, e->handlerState);
  e->kind = kQVELEM_USER;
  e->handler = _QV_ELEMENT_DUMMY_HOOK;
  e->focusDrawer = nullptr;
  e->controlState = nullptr;
  e->handlerState = nullptr;
  e->flags &= ~(kQVELEM_FOCUSABLE | kQVELEM_FROZEN);
  e->kindWord = 0;
  e->linkedIndex = 0;
  e->radioGroup = 0;
  e->drawRect = e->rect;
  Grow2(e->rect, &e->focusRect);
}

// Unlinks and frees the element; the pointer is dead afterwards. Drag flavours and focus go first,
// while the element is still in the list with its handler working.
void QV_ELEMENT_KILL(QVWIND* window, QVELEMENT* e) {
  if (!window || !e) return;
  QV_DRAG_REMOVE_ELEMENT_FLAVOR(window, e->index, 0);
  if (gFOCUSWINDOW == window && gFOCUSINDEX == e->index) QV_WIND_SETFOCUS(window, 0);
  QV_WIND_REMOVE_FOCUS(window, e->index);
  QV_ELEMENT_UNUSE(e);
  // The head moves only if it really is this element, so one that is not in the list cannot
  // replace it.
  if (e->prev) e->prev->next = e->next;
  else if (window->elements == e) window->elements = e->next;
  if (e->next) e->next->prev = e->prev;
  std::free(e);
}

// ---- values ----

u16 QV_ELEMENT_GETVAL(QVWIND* window, u16 index) {
  QVELEMENT* e = Resolve(window, index);
  // Only the low 16 bits come back: a stored 70000 reads as 4464.
  return e ? u16(e->value) : 0;
}

// Sets a value as 16 bits. An unchanged value or a frozen element does nothing, and a grouped
// radio button refuses 0, because it goes off only when another member goes on.
void QV_ELEMENT_SETVAL(QVWIND* window, u16 index, u32 value) {
  QVELEMENT* e = Resolve(window, index);
  if (!e) return;
  u16 v = u16(value);
  if (u16(e->value) == v || (e->flags & kQVELEM_FROZEN) || (e->kind == kQVELEM_RADIO && e->radioGroup && v == 0))
    return;
  // A nonzero answer means the handler has dealt with the value, so it is not stored, drawn or
  // reported a second time here.
  if (Send(e, kQVELEM_MSG_SET_VALUE, kQVVAL_U16, reinterpret_cast<std::uintptr_t>(&v)) == 0) {
    e->value = v;
    QV_ELEMENT_DRAW(e);
    Report(e, 0, v);
  }
  // Switches off the rest of the group. If A is on and B is set to 1, B is handled first, then A
  // drops to 0, is redrawn and is reported with 0. The field is written directly because
  // QV_ELEMENT_SETVAL would refuse 0 for a grouped radio button.
  if (v && e->radioGroup && e->window) {
    for (QVELEMENT* m = e->window->elements; m; m = m->next) {
      if (m == e || m->radioGroup != e->radioGroup || m->value == 0) continue;
      m->value = 0;
      QV_ELEMENT_DRAW(m);
      Report(m, 0, 0);
    }
  }
}

// Any nonzero value flips to 0, and 0 flips to 1. The report with a = 1 comes on top of the one
// QV_ELEMENT_SETVAL may send, and is sent even if the value stayed put, as with a grouped radio
// button that is already on.
u16 QV_ELEMENT_FLIP(QVWIND* window, u16 index) {
  QVELEMENT* e = Resolve(window, index);
  if (!e) return 0;
  QV_ELEMENT_SETVAL(QV_ELEMENT_SELF(e), 0, e->value == 0 ? 1 : 0);
  Report(e, 1, e->value);
  return u16(e->value);
}

// Hands a typed value to the kind's handler and passes back its answer. Nothing is stored or
// redrawn here, and index 0 is refused, so a real window is needed.
u32 QV_ELEMENT_SETVAL_BY_TYPE(QVWIND* window, u16 index, u16 type, void* value) {
  if (!index) return 0;
  QVELEMENT* e = Resolve(window, index);
  if (!e || (e->flags & kQVELEM_FROZEN)) return 0;
  return Send(e, kQVELEM_MSG_SET_VALUE, type, reinterpret_cast<std::uintptr_t>(value));
}

u32 QV_ELEMENT_GETVAL_BY_TYPE(QVWIND* window, u16 index, u16 type, void* out) {
  if (!index) return 0;
  QVELEMENT* e = Resolve(window, index);
  if (!e) return 0;
  return Send(e, kQVELEM_MSG_GET_VALUE, type, reinterpret_cast<std::uintptr_t>(out));
}

void QV_ELEMENT_SETBAR(QVWIND* window, u16 index, f32 value, f32 maximum) {
  auto toU32 = [](f32 f) -> u32 {
    // Written as a negated test so that NaN also becomes 0. With the limit below it keeps the cast
    // in range: -1 gives 0, 2.7 gives 2 and 5e9 gives 0xFFFFFFFF.
    if (!(f > 0)) return 0;
    if (f >= 4294967296.0f) return 0xFFFFFFFFu;
    return u32(f);
  };
  u32 m = toU32(maximum), v = toU32(value);
  // The maximum goes first, so the handler already has the new range when the value arrives.
  QV_ELEMENT_SETVAL_BY_TYPE(window, index, kQVVAL_MAX, &m);
  QV_ELEMENT_SETVAL_BY_TYPE(window, index, kQVVAL_U32, &v);
}

// ---- state ----

u8 QV_ELEMENT_GETSTATE(QVWIND* window, u16 index) {
  QVELEMENT* e = Resolve(window, index);
  return e && (e->flags & kQVELEM_ENABLED) ? 1 : 0;
}

void QV_ELEMENT_SETSTATE(QVWIND* window, u16 index, u8 enable) {
  QVELEMENT* e = Resolve(window, index);
  if (!e || (e->flags & kQVELEM_FROZEN)) return;
  const bool on = enable != 0;
  if (bool(e->flags & kQVELEM_ENABLED) == on) return;
  // Focus is dropped while the element is still enabled, because _QV_ELEMENT_SETFOCUS ignores a
  // disabled element unless it is a user area.
  if (!on && (e->flags & kQVELEM_FOCUSED)) QV_WIND_SETFOCUS(e->window, 0);
  if (on) e->flags |= kQVELEM_ENABLED;
  else e->flags &= ~kQVELEM_ENABLED;
  if (Send(e, kQVELEM_MSG_ENABLE, on, 0) == 0) QV_ELEMENT_DRAW(e);
}

// Needs the element's own flag and a drawable window, unlike the visible property, which reads the
// flag alone.
u8 QV_ELEMENT_GETVIS(QVWIND* window, u16 index) {
  QVELEMENT* e = Resolve(window, index);
  return e && Visible(e) && Drawable(e->window) ? 1 : 0;
}

void QV_ELEMENT_SETVIS(QVWIND* window, u16 index, u8 visible) {
  QVELEMENT* e = Resolve(window, index);
  if (!e || (e->flags & kQVELEM_FROZEN)) return;
  const bool on = visible != 0;
  if (Visible(e) == on) return;
  if (on) e->flags |= kQVELEM_VISIBLE;
  else e->flags &= ~kQVELEM_VISIBLE;
  // A nonzero answer means the handler has updated the screen itself.
  if (Send(e, kQVELEM_MSG_VISIBILITY, on, 0) == 0) {
    if (on) QV_ELEMENT_DRAW(e);
    else QV_ELEMENT_UNDRAW(e);
  }
}

u8 QV_ELEMENT_GETPOS(QVWIND* window, u16 index, QVRECT* out) {
  QVELEMENT* e = Resolve(window, index);
  if (!e) return 0;
  if (out) *out = e->rect;
  return 1;
}

void QV_ELEMENT_SETPOS_EXTENDED(QVWIND* window, u16 index, const QVRECT* rect, u8 redraw) {
  QVELEMENT* e = Resolve(window, index);
  if (!e || (e->flags & kQVELEM_FROZEN)) return;
  // Decided once before anything moves, so erasing, the geometry message and the redraw agree with
  // each other.
  const bool erased = redraw && Drawable(e->window) && Visible(e);
  // Must run before the rectangles change, since erasing uses the old drawRect.
  if (erased) QV_ELEMENT_UNDRAW(e);
  if (rect) {
    e->rect = *rect;
    e->drawRect = *rect;
    Grow2(*rect, &e->focusRect);
  }
  Send(e, kQVELEM_MSG_GEOMETRY, erased ? 1 : 0, 0);
  if (erased) QV_ELEMENT_DRAW(e);
}

// ---- properties ----

u8 QV_ELEMENT_SET_PROPERTY(QVWIND* window, u16 index, u16 property, void* value) {
  QVELEMENT* e = Resolve(window, index);
  if (!e) return 0;
  const u8* p8 = static_cast<const u8*>(value);
  auto u16At = [&]() -> u16 {
    u16 v = 0;
    if (value) std::memcpy(&v, value, 2);
    return v;
  };
  switch (property) {
    case kQVELEMPROP_PICTURE:
      if (e->kind == kQVELEM_PICTURE) {
        // the picture kind keeps its picture in its own state and reloads it on message 25
        Send(e, kQVELEM_MSG_PROP_SET, property, reinterpret_cast<std::uintptr_t>(value));
        QV_ELEMENT_DRAW(e);
        return 1;
      }
      break;
    case kQVELEMPROP_MENU:
      e->menu = static_cast<QVMENU*>(value);
      break;
    case kQVELEMPROP_CONTAINER:
      e->container = static_cast<QVELEMENT*>(value);
      return 1;
    case kQVELEMPROP_VISIBLE:
      QV_ELEMENT_SETVIS(QV_ELEMENT_SELF(e), 0, p8 ? p8[0] : 0);
      return 1;
    case kQVELEMPROP_FRAME_STYLE:
      // The style is the low two bits of the byte, kept in flag bits 8 and 9: 2 becomes 0x200, and
      // 5 is cut to 1 and becomes 0x100.
      e->flags = (e->flags & ~kQVELEM_FRAME_STYLE) | (u32((p8 ? p8[0] : 0) & 3) << 8);
      break;
    case kQVELEMPROP_CLICKABLE:
      if (p8 && p8[0]) e->flags &= ~kQVELEM_NOT_CLICKABLE;
      else e->flags |= kQVELEM_NOT_CLICKABLE;
      break;
    case kQVELEMPROP_VARIANT: {
      const u16 v = u16At();
      if (v != e->variant) {
        e->variant = v;
        if (e->kind == kQVELEM_LABEL) {
          // 0x100 is also the low bit of the frame style, so a label's variant and its frame style
          // property affect each other.
          if (v == 1) e->flags |= 0x100;
          else e->flags &= ~0x100u;
        }
        QV_ELEMENT_DRAW(e);
      }
      break;
    }
    case kQVELEMPROP_KIND_WORD: e->kindWord = u16At(); break;
    case kQVELEMPROP_RADIO_GROUP: e->radioGroup = u16At(); break;
    case kQVELEMPROP_TITLE:
      _QV_ELEMENT_SETTEXT(QV_ELEMENT_SELF(e), 0, static_cast<ConstStringPtr>(value));
      return 1;
    case kQVELEMPROP_TOOLTIP: {
      // Pascal string: byte 0 is the length, cut to 63 to fit the field. Null clears the tooltip.
      const u8 n = p8 ? std::min<u8>(p8[0], 63) : 0;
      e->tooltip[0] = n;
      if (n) std::memcpy(e->tooltip + 1, p8 + 1, n);
      return 1;
    }
    case kQVELEMPROP_MARKED:
      if (p8 && p8[0]) e->flags |= kQVELEM_MARKED;
      else {
        e->flags &= ~kQVELEM_MARKED;
        QV_ELEMENT_DRAW(e);
      }
      return 1;
    case kQVELEMPROP_FONT_SIZE: e->fontSize = u16At(); break;
    case kQVELEMPROP_FACE: e->face = u16At(); break;
    case kQVELEMPROP_FONT_NAME: {
      const u8 n = p8 ? std::min<u8>(p8[0], 63) : 0;
      e->fontName[0] = n;
      if (n) std::memcpy(e->fontName + 1, p8 + 1, n);
      break;
    }
    case kQVELEMPROP_MAXIMUM: e->maximum = u16At(); break;
    case kQVELEMPROP_MANAGED:
      if (value) e->flags |= kQVELEM_MANAGED;
      else e->flags &= ~kQVELEM_MANAGED;
      break;
    default: break;
  }
  return Send(e, kQVELEM_MSG_PROP_SET, property, reinterpret_cast<std::uintptr_t>(value)) == 0 ? 1 : 0;
}

// Passes a plain number on as a pointer of the width the property reads. Pointer and string
// properties such as 12, 13 and 20 answer 0; menu and container would otherwise keep the address
// of a local that is gone after the call.
u8 QV_ELEMENT_SET_PROPERTY_BY_VAL(QVWIND* window, u16 index, u16 property, u16 value) {
  if (property < 11 || property > 48) return 0;
  switch (property) {
    case 11: case 17: case 18: case 19: case 26: case 37: case 38: case 48:
      return QV_ELEMENT_SET_PROPERTY(window, index, property, &value);
    case 14: case 15: case 16: case 29: case 45: case 47: {
      // A real one-byte copy, so the right byte is read whatever the machine's byte order.
      u8 b = u8(value);
      return QV_ELEMENT_SET_PROPERTY(window, index, property, &b);
    }
    default: return 0;
  }
}

// The caller's buffer must fit the property: one byte, two bytes, a pointer, or up to 256 bytes
// for a title.
u8 QV_ELEMENT_GET_PROPERTY(QVWIND* window, u16 index, u16 property, void* out) {
  QVELEMENT* e = Resolve(window, index);
  if (!e || !out) return 0;
  u8* o8 = static_cast<u8*>(out);
  auto put16 = [&](u16 v) { std::memcpy(out, &v, 2); };
  switch (property) {
    case kQVELEMPROP_MENU: std::memcpy(out, &e->menu, sizeof e->menu); return 1;
    case kQVELEMPROP_CONTAINER: std::memcpy(out, &e->container, sizeof e->container); return 1;
    case kQVELEMPROP_VISIBLE: o8[0] = Visible(e); return 1;
    case kQVELEMPROP_FRAME_STYLE: o8[0] = u8((e->flags >> 8) & 3); return 1;
    case kQVELEMPROP_CLICKABLE: o8[0] = !(e->flags & kQVELEM_NOT_CLICKABLE); return 1;
    case kQVELEMPROP_VARIANT: put16(e->variant); return 1;
    case kQVELEMPROP_RADIO_GROUP: put16(e->radioGroup); return 1;
    case kQVELEMPROP_TITLE: std::memcpy(out, e->title, e->title[0] + 1u); return 1;
    default: return Send(e, kQVELEM_MSG_PROP_GET, property, reinterpret_cast<std::uintptr_t>(out)) == 0 ? 1 : 0;
  }
}

QVCICON* QV_ELEMENT_SETICON(QVWIND* window, u16 index, i16 slot, QVCICON* icon) {
  QVELEMENT* e = Resolve(window, index);
  // The kind is checked before the image state is fetched, so other kinds end up with null and are
  // turned away below.
  QVGUIIMAGES* s = e && e->kind == kQVELEM_ICON ? _QVGUI_IMAGES(e) : nullptr;
  if (!s || slot < 0 || slot >= i16(kQVGUI_SLOTS)) return nullptr;
  QVCICON* old = s->icons[slot];
  s->icons[slot] = icon;
  s->notOwned[slot] = 1;
  QV_ELEMENT_DRAW(e);
  return old;
}

QVCICON* QV_ELEMENT_GETICON(QVWIND* window, u16 index, i16 slot) {
  QVELEMENT* e = Resolve(window, index);
  QVGUIIMAGES* s = e && e->kind == kQVELEM_ICON ? _QVGUI_IMAGES(e) : nullptr;
  return s && slot >= 0 && slot < i16(kQVGUI_SLOTS) ? s->icons[slot] : nullptr;
}

u8 QV_ELEMENT_SETSHADOWICON(QVWIND* window, u16 index, u8 style) {
  return QV_ELEMENT_SET_PROPERTY(window, index, kQVELEMPROP_FRAME_STYLE, &style);
}
u8 QV_ELEMENT_SETVARIANT(QVWIND* window, u16 index, u16 variant) {
  return QV_ELEMENT_SET_PROPERTY(window, index, kQVELEMPROP_VARIANT, &variant);
}
u8 QV_ELEMENT_SETGROUP(QVWIND* window, u16 index, u16 group) {
  return QV_ELEMENT_SET_PROPERTY(window, index, kQVELEMPROP_RADIO_GROUP, &group);
}

// ---- messages ----

u32 QV_ELEMENT_DISPATCH_MESSAGE(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, u32 spare) {
  if (!e) return 0;
  if (!e->container) return e->handler ? e->handler(e, message, a, b, e->handlerState) : 0;
  // Lives on the stack, so a filter must not keep its address. The result starts at 0, which is
  // the answer if the filter takes the message and sets nothing.
  QVELEMFORWARD fwd{e, message, a, b, spare, 0};
  QVELEMENT* c = e->container;
  if (c->handler && c->handler(c, kQVELEM_MSG_FILTER, 0, reinterpret_cast<std::uintptr_t>(&fwd), c->handlerState))
    return fwd.result;
  QVELEMENT* t = fwd.target;
  // Goes straight to the handler, so a new target's own container is not asked.
  return t && t->handler ? t->handler(t, fwd.message, fwd.a, fwd.b, t->handlerState) : 0;
}

// Offers the change to the linked element first, with the sender's index. If that answers nonzero
// the window is not told.
void QV_ELEMENT_DISPATCH_VALCHANGED(QVELEMENT* e, u16 a) {
  if (!e) return;
  if (e->linkedIndex && e->window) {
    QVELEMENT* l = QV_ELEMENT_FIND_BY_INDEX(e->window->elements, e->linkedIndex);
    u16 idx = e->index;
    if (l && l->handler && Send(l, kQVELEM_MSG_LINKED_CHANGED, a, reinterpret_cast<std::uintptr_t>(&idx))) return;
  }
  Report(e, a, e->value);
}

// ---- drawing ----

void _QV_ELEMENT_DRAW_FOCUS(QVELEMENT* e) {
  if (!e) return;
  if (e->kind != kQVELEM_USER && (e->flags & (kQVELEM_ENABLED | kQVELEM_VISIBLE)) != (kQVELEM_ENABLED | kQVELEM_VISIBLE))
    return;
  if (!(e->flags & (kQVELEM_FOCUSABLE | kQVELEM_FOCUS_LISTENER))) return;
  const u8 focused = (e->flags & kQVELEM_FOCUSED) ? 1 : 0;
  if (Send(e, kQVELEM_MSG_FOCUS_RING, focused, 0)) return;
  if (e->focusDrawer) {
    e->focusDrawer(e, focused);
    return;
  }
  QVWIND* w = e->window;
  if (!w || !w->view) return;
  GDI* g = QV_VIEW_GET_GDI(w->view);
  QV_VIEW_APPEARANCE_SET_PEN_EXT(w->view, 4, QV_VIEW_IS_COLOR(w->view) ? 1 : 0, focused ? 2 : 1, g);
  DRW_FRAME_RECT(g, &e->focusRect);
}

// Expects the view's GDI to be entered already; QV_ELEMENT_DRAW is the call that enters it.
void _QV_ELEMENT_DRAW_ONE(QVELEMENT* e) {
  if (!e || !ViewVisible(e->window) || !Visible(e)) return;
  Send(e, kQVELEM_MSG_DRAW, 0, 0);
  _QV_ELEMENT_DRAW_FOCUS(e);
}

void _QV_ELEMENT_DRAW_ALL(QVELEMENT* list) {
  for (QVELEMENT* e = list; e; e = e->next) _QV_ELEMENT_DRAW_ONE(e);
}

void QV_ELEMENT_DRAW(QVELEMENT* e) {
  if (!e || !e->window || !e->window->view || !Drawable(e->window) || !ViewVisible(e->window) || !Visible(e)) return;
  Entered in(e->window);
  _QV_ELEMENT_DRAW_ONE(e);
}

void QV_ELEMENT_UNDRAW(QVELEMENT* e) {
  // The element's own visible flag is not tested, because QV_ELEMENT_SETVIS clears it before
  // calling here.
  if (!e || !ViewVisible(e->window) || !Drawable(e->window)) return;
  Entered in(e->window);
  if (Send(e, kQVELEM_MSG_ERASE, 0, 0) == 0)
    QV_VIEW_APPEARANCE_ERASE_RECT_EXT(e->window->view, &e->drawRect, in.gdi);
}

// Shows value 4 for four frames, then puts back the low 16 bits of the old value. Both steps use
// QV_ELEMENT_SETVAL, so the window may get value reports and a frozen element does not change. The
// call blocks until the frames have passed.
void QV_ELEMENT_HILITESHORT(QVWIND* window, u16 index) {
  QVELEMENT* e = Resolve(window, index);
  if (!e || (e->kind != kQVELEM_BUTTON && e->kind != kQVELEM_ICON && e->kind != kQVELEM_BRANDED)) return;
  const u32 saved = e->value;
  QV_ELEMENT_SETVAL(QV_ELEMENT_SELF(e), 0, 4);
  if (e->window && e->window->view) QV_VIEW_UPDATE(e->window->view);
  // four frames shown pressed; the idle hooks keep turning so drivers keep their timing
  for (int frame = 0; frame < 4; ++frame) {
    QV_CORE_YIELD_TO_ALL();
    WAIT_FRAMES(1);
  }
  QV_ELEMENT_SETVAL(QV_ELEMENT_SELF(e), 0, u16(saved));
}

void _QV_ELEMENT_SETTEXT(QVWIND* window, u16 index, ConstStringPtr title) {
  QVELEMENT* e = Resolve(window, index);
  if (!e || (e->flags & kQVELEM_FROZEN)) return;
  static const u8 empty[1] = {0};
  if (!title) title = empty;
  // An equal title ends here, which avoids a needless erase and redraw.
  if (title[0] == e->title[0] && std::memcmp(title + 1, e->title + 1, title[0]) == 0) return;
  std::memcpy(e->title, title, title[0] + 1u);
  // Taken before the title message, since the handler may change drawRect and the old area is what
  // must be erased.
  const QVRECT before = e->drawRect;
  Send(e, kQVELEM_MSG_TITLE, 0, 0);
  QVWIND* w = e->window;
  if (!Visible(e) || !Drawable(w) || !ViewVisible(w)) return;
  Entered in(w);
  QV_VIEW_APPEARANCE_ERASE_RECT_EXT(w->view, &before, in.gdi);
  QVRECT saved{};
  const bool hadClip = GDI_GET_CLIP_RECT(in.gdi, &saved);
  for (QVELEMENT* o = w->elements; o; o = o->next) {
    QVRECT meet{};
    // Erasing also wiped parts of overlapping neighbours. Each is repainted clipped to the old
    // area, so it cannot paint over anything outside it; the element itself is drawn last, with
    // the earlier clip back in place.
    if (o == e || !DRW_SECTRECT(&o->drawRect, &before, &meet)) continue;
    GDI_SET_CLIP_RECT(in.gdi, &before);
    _QV_ELEMENT_DRAW_ONE(o);
    if (hadClip) GDI_SET_CLIP_RECT(in.gdi, &saved);
    else GDI_RESTORE_CLIP(in.gdi);
  }
  _QV_ELEMENT_DRAW_ONE(e);
}

// ---- focus, keys, clicks, cursor ----

void _QV_ELEMENT_SETFOCUS(QVELEMENT* e, u8 on) {
  if (!e || !Visible(e) || !Drawable(e->window)) return;
  if (e->kind != kQVELEM_USER && !(e->flags & kQVELEM_ENABLED)) return;
  const bool listener = e->flags & kQVELEM_FOCUS_LISTENER;
  const bool has = e->flags & kQVELEM_FOCUSED;
  // Focus listeners hear every call, even when nothing changes. Others must be focusable and
  // really change state, which stops repeated messages.
  if (!listener && !((e->flags & kQVELEM_FOCUSABLE) && has != bool(on))) return;
  if (on) e->flags |= kQVELEM_FOCUSED;
  else e->flags &= ~kQVELEM_FOCUSED;
  Send(e, on ? kQVELEM_MSG_FOCUS_ON : kQVELEM_MSG_FOCUS_OFF, 0, 0);
  if (!listener) _QV_WIND_CALL(e->window, on ? kQVWIND_MSG_FOCUS_GOT : kQVWIND_MSG_FOCUS_LOST, 0, e->index, e, 0);
  if (ViewVisible(e->window)) {
    Entered in(e->window);
    _QV_ELEMENT_DRAW_FOCUS(e);
  }
}

// Only the low byte of the answer counts, so 0x100 means the key was not taken.
u8 _QV_ELEMENT_KEY(QVELEMENT* e, u16 key) { return e && (Send(e, kQVELEM_MSG_KEY, key, 0) & 0xFF) ? 1 : 0; }

u8 _QV_ELEMENT_TRACK(QVELEMENT* e, const QVPOINT* point) {
  if (!e || (e->flags & kQVELEM_NOT_CLICKABLE)) return 0;
  // A click on an element linked to number 5 gives the focus to 5, while the tracking below still
  // goes to the clicked element.
  QV_WIND_SETFOCUS(e->window, i16(e->linkedIndex ? e->linkedIndex : e->index));
  Entered in(e->window);
  return (Send(e, kQVELEM_MSG_TRACK, 0, reinterpret_cast<std::uintptr_t>(point)) & 0xFF) ? 1 : 0;
}

u16 _QV_ELEMENT_DETERMIN_CURSOR(QVELEMENT* e, QVPOINT point) {
  if (!e || !Visible(e)) return 0;
  return u16(Send(e, kQVELEM_MSG_CURSOR, 0, reinterpret_cast<std::uintptr_t>(&point)));
}

#ifdef TAVIK_TEST_SEAMS
// Holds one override at a time, so a second call replaces the first. Elements that already exist
// keep the handler they were given.
void _QV_ELEMENT_TEST_KIND_HANDLER(u16 kind, QVELEMHANDLER handler) {
  gTestKind = kind;
  gTestHandler = handler;
}
#endif
