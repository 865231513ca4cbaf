// Pop-up menus: layout, drawing, the press with its menu, arrow keys and typed values.
#include "controls/n_pu.h"

#include <cstring>

#include "controls/n_controls.h"
#include "framework/qv_app.h"
#include "ui/drw.h"
#include "ui/qv_menu.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// Keeps a menu choice as a 1-based number in the element's value and paints that item in a box
// beside or below its title. Size copies the menu's width and title into the element, Layout
// derives the title, hit and focus rectangles from them, and DrawRoutine paints from those, so a
// changed menu needs the three in that order. Arrow keys and typed values go through Store, which
// redraws before it reports the change. N_PU_HANDLE stores for itself, after checking that the
// window outlived the open menu.
bool Enabled(const QVELEMENT* e) { return e->flags & kQVELEM_ENABLED; }
u16 Count(const NPOPUP* p) { return p->menu ? QV_MENU_COUNT_ITEMS(p->menu) : 0; }
void Pen(QVVIEW* v, GDI* g, i16 kind, u8 colour, i16 state) { QV_VIEW_APPEARANCE_SET_PEN_EXT(v, kind, colour, state, g); }

// The width is the menu's plus 1, and a result of 9 or less gets 20 more: a menu 5 wide gives 6,
// then a box of 26. The top left corner stays where it is.
void Size(NPOPUP* p) {
  QVELEMENT* e = p->element;
  i16 w = i16(QV_MENU_GET_WIDTH(p->menu) + 1);
  if (w <= 9) w = i16(w + 20);
  e->rect.right = i16(e->rect.left + w);
  e->rect.bottom = i16(e->rect.top + _N_CONTROLS_FIRST_SIZE() + 4);
  // The title is length-prefixed, so its first byte plus one is the whole size to copy.
  if (p->menu) std::memcpy(e->title, p->menu->title, p->menu->title[0] + 1u);
  else e->title[0] = 0;
}

// Expects the title and the box's left and right edges to be set already. The height is worked out
// again from the font size, so a resize from outside does not change it.
void Layout(NPOPUP* p) {
  QVELEMENT* e = p->element;
  e->rect.bottom = i16(e->rect.top + _N_CONTROLS_FIRST_SIZE() + 4);
  QVRECT t = e->rect;
  if (p->titleAbove) {
    t.top = i16(t.top - 13);
    t.bottom = i16(e->rect.top - 1);
    t.left = i16(t.left - 3);
  } else {
    // With the box at 100 and a text 40 wide the title spans 54 to 98: the text, 4 pixels of
    // margin and a gap of 2.
    t.left = i16(e->rect.left - _N_CONTROLS_TEXT_WIDTH(e->title) - 6);
    t.right = i16(e->rect.left - 2);
    t.top = i16(t.top + 1);
  }
  p->titleRect = t;
  QVRECT hit{};
  // The union takes in the title, and the hook tests hits against drawRect, so a press on the
  // title counts as one on the box.
  DRW_UNIONRECT(&e->rect, &t, &hit);
  DRW_INSETRECT(&hit, -2, -2);
  e->drawRect = hit;
  e->focusRect = e->rect;
  DRW_INSETRECT(&e->focusRect, -2, -2);
}

void DrawRoutine(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16) {
  NPOPUP* p = static_cast<NPOPUP*>(e->controlState);
  if (!p) return;
  const QVRECT r = e->rect;
  QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &r, g);
  _N_CONTROLS_FIRST_FONT(g, 0, 0);
  Pen(v, g, 8, colour, Enabled(e) ? 1 : 0);
  _N_CONTROLS_TEXT_AT(g, i16(p->titleRect.left + 3), i16(p->titleRect.bottom - 3), e->title);
  const u16 n = Count(p);
  // An empty or missing menu shows the title alone, without box or arrow.
  if (!n) return;
  QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, 1, 1, 1, colour, 1, g);
  // A value of 0 becomes 1 here with no value-changed message.
  if (u16(e->value) == 0) e->value = 1;
  const i16 item = i16(u16(e->value));
  Str255 text{};
  // A value past the last item, such as 7 in a menu of 5, leaves the text out; the frame and the
  // arrow are still drawn.
  if (item <= n) {
    QV_MENU_GET_ITEM_TEXT(p->menu, item, text);
    const bool on = Enabled(e) && QV_MENU_GET_ITEM_ENABLE(p->menu, item);
    GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], QV_MENU_GET_ITEM_STYLE(p->menu, item), _N_CONTROLS_FIRST_SIZE());
    Pen(v, g, 8, colour, on ? 1 : 0);
    _N_CONTROLS_TEXT_AT(g, i16(r.left + 12), i16(r.bottom - 3), text);
    const i16 mark = QV_MENU_GET_ITEM_MARK(p->menu, item);
    // The mark has to fit one byte, as it is drawn as a string of length 1. Items with a submenu
    // show no mark.
    if (mark > 0 && mark < 256 && !p->menu->items[item - 1].submenu) {
      const u8 m[2] = {1, u8(mark)};
      GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[1], 0, 9);
      _N_CONTROLS_TEXT_AT(g, i16(r.left + 2), i16(r.bottom - 3), m);
    }
  }
  QVRECT arrow{i16(r.top + 2), i16(r.right - 12), i16(r.top + 7), i16(r.right - 2)};
  if (Enabled(e)) {
    // The shadow lies one pixel down and right and is drawn first, so that the arrow covers it.
    QVRECT shadow = arrow;
    DRW_OFFSETRECT(&shadow, 1, 1);
    Pen(v, g, 3, colour, 1);
    DRW_DRAWARROW(g, shadow, 0);
    Pen(v, g, 0, colour, 1);
  } else {
    Pen(v, g, 8, colour, 0);
  }
  DRW_DRAWARROW(g, arrow, 0);
}

void Draw(NPOPUP* p) {
  if (p && p->element) _N_CONTROLS_DRAW(p->element, DrawRoutine, 0);
}

// Storing the value already held does nothing at all. The value is not compared with the item
// count here; a is handed on to the window.
void Store(NPOPUP* p, u32 value, u16 a) {
  QVELEMENT* e = p->element;
  if (value == e->value) return;
  e->value = value;
  Draw(p);
  QV_ELEMENT_DISPATCH_VALCHANGED(e, a);
}

// The title shown pressed (black, white text) while the menu is open, for titles to the left.
void TitleRoutine(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16 pressed) {
  NPOPUP* p = static_cast<NPOPUP*>(e->controlState);
  if (!p) return;
  if (pressed) {
    GDI_SET_FORE_RGB(g, 0, 0, 0);
    DRW_PAINT_RECT(g, &p->titleRect);
    GDI_SET_FORE_RGB(g, 0xFFFF, 0xFFFF, 0xFFFF);
  } else {
    QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &p->titleRect, g);
    Pen(v, g, 8, colour, Enabled(e) ? 1 : 0);
  }
  _N_CONTROLS_FIRST_FONT(g, 0, 0);
  _N_CONTROLS_TEXT_AT(g, i16(p->titleRect.left + 3), i16(p->titleRect.bottom - 3), e->title);
}

// Steps to the nearest enabled item without wrapping round; if there is none that way, the value
// stays.
void Arrow(NPOPUP* p, bool back) {
  QVELEMENT* e = p->element;
  const i32 n = Count(p), v = i32(u16(e->value));
  if (back) {
    if (v < 2) return;
    // The minimum brings a value beyond the menu back into it: with value 9 and 5 items the search
    // starts at 5.
    for (i32 i = std::min(v - 1, n); i >= 1; --i)
      if (QV_MENU_GET_ITEM_ENABLE(p->menu, i16(i))) return Store(p, u32(i), 1);
  } else {
    for (i32 i = v + 1; i <= n; ++i)
      if (QV_MENU_GET_ITEM_ENABLE(p->menu, i16(i))) return Store(p, u32(i), 1);
  }
}

void Dispose(NPOPUP* p, QVELEMENT* e) {
  if (p) {
    QV_MENU_KILL(p->menu);
    p->menu = nullptr;
  }
  // The element holds the same menu pointer as the state, so it must be cleared once the menu is
  // killed.
  e->menu = nullptr;
  _N_CONTROLS_RELEASE(e, p);
}

}  // namespace

NPOPUP* N_PU_INIT(NPOPUP* state, i16 menuId, QVWIND* window, u16 index, u8 titleAbove) {
  // The caller's menu must outlive the element's old kind letting go, so it is read first.
  QVMENU* kept = state ? state->menu : nullptr;
  auto* p = static_cast<NPOPUP*>(_N_CONTROLS_TAKE(window, index, state, sizeof(NPOPUP), kQVELEM_POPUP, _N_PU_ELEMENT_HOOK));
  if (!p) return nullptr;
  if (menuId) {
    p->menu = QV_MENU_GET(menuId);
    p->menuId = menuId;
  } else {
    p->menu = kept ? kept : QV_MENU_NEW(0, nullptr);
    p->menuId = p->menu ? QV_MENU_GET_ID(p->menu) : 0;
  }
  p->titleAbove = titleAbove;
  QVELEMENT* e = p->element;
  Size(p);
  e->value = 1;
  e->menu = p->menu;
  // Sent after Size, because Layout, which answers this message in the hook, measures the title
  // and box that Size has set.
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
  return p;
}

void N_PU_MENU_CHANGED(NPOPUP* p, u8 redraw) {
  if (!p || !p->element) return;
  QVELEMENT* e = p->element;
  // Erasing comes first, while the element still has the rectangles of the old menu.
  if (redraw) QV_ELEMENT_UNDRAW(e);
  e->menu = p->menu;
  Size(p);
  if (u16(e->value) > Count(p)) e->value = 1;
  Layout(p);
  if (redraw) Draw(p);
}

i16 N_PU_HANDLE(NPOPUP* p) {
  QVELEMENT* e = p ? p->element : nullptr;
  if (!e) return 0;
  if (!Enabled(e) || !e->window || !e->window->view) return i16(u16(e->value));
  QVWIND* w = e->window;
  // A title of a single space counts as none, so no black patch appears for it.
  const bool hilite = !p->titleAbove && e->title[0] && !(e->title[0] == 1 && e->title[1] == ' ');
  if (hilite) _N_CONTROLS_DRAW(e, TitleRoutine, 1);
  QVPOINT corner{e->rect.top, e->rect.left}, at{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &corner, &at);
  const i16 item = QV_MENU_POPUP(p->menu, at, u16(e->value), nullptr);
  // The window may close or the element be disposed while the menu is open, so both are checked
  // before e is used again. The choice is still returned.
  if (!QV_WIND_EXISTS(w) || !p->element) return item;
  const u32 old = e->value;
  // A dismissed menu gives 0, which fails this test and leaves the value alone.
  if (item >= 1 && item <= Count(p) && u32(item) != old) e->value = u32(item);
  if (hilite) _N_CONTROLS_DRAW(e, TitleRoutine, 0);
  Draw(p);
  if (e->value != old) QV_ELEMENT_DISPATCH_VALCHANGED(e, 1);
  return item;
}

u16 N_PU_GETVAL(NPOPUP* p) { return p && p->element ? u16(p->element->value) : 1; }

void N_PU_SETVAL(NPOPUP* p, u16 item) {
  if (p && p->element) QV_ELEMENT_SETVAL(QV_ELEMENT_SELF(p->element), 0, item);
}

u32 _N_PU_ELEMENT_HOOK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  NPOPUP* p = static_cast<NPOPUP*>(state);
  if (!p || !p->element) return message == kQVELEM_MSG_TRACK ? 1 : 0;
  switch (message) {
    case kQVELEM_MSG_DRAW: Draw(p); return 0;
    case kQVELEM_MSG_KEY:
      switch (a) {
        // Return and space take the window's hit route, as a press would.
        case 13:
        case ' ': if (e->window) QV_WIND_HIT_ELEMENT(e->window, i16(e->index)); break;
        case 28:
        case 30: Arrow(p, true); break;
        case 29:
        case 31: Arrow(p, false); break;
        default: break;
      }
      return 0;
    case kQVELEM_MSG_TRACK: return 1;
    case kQVELEM_MSG_HIT: return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->drawRect) ? 1 : 0;
    case kQVELEM_MSG_DISPOSE: Dispose(p, e); return 0;
    case kQVELEM_MSG_SET_VALUE: {
      u32 v = 0;
      // The answer is 1 whenever a number could be read, even if it equals the present value.
      if (!_N_CONTROLS_READ_NUMBER(a, b, &v)) return 0;
      Store(p, v, 0);
      return 1;
    }
    case kQVELEM_MSG_GET_VALUE: _N_CONTROLS_WRITE_NUMBER(a, b, e->value); return 0;
    case kQVELEM_MSG_TITLE:
    case kQVELEM_MSG_GEOMETRY: Layout(p); return 0;
    case kQVELEM_MSG_PROP_SET:
      // The element layer stored the new menu in the element already; the old one is ours.
      if (a == kQVELEMPROP_MENU && e->menu != p->menu) {
        QV_MENU_KILL(p->menu);
        p->menu = e->menu;
        N_PU_MENU_CHANGED(p, 1);
      }
      return 0;
    default: return 0;
  }
}
