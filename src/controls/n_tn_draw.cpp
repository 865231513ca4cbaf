// The typed text field's layout, drawing and clicks: where the label, the text, the arrows (or a
// list field's pop-up arrow) and the digit cells of a time code sit around the element, how they
// are drawn in the appearance's pens and colours, and what a press does - the arrows step the
// value with an auto-repeat, the pop-up arrow opens the list, a click in a time code picks a digit
// and any other click goes to the text-edit object.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "controls/n_controls.h"
#include "controls/n_sl.h"
#include "controls/n_tn.h"
#include "framework/drw_rect.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "platform/os_clock.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_texted.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"
#include "ui/qvgui.h"

namespace {

// Where the arrows of a field without them are kept, so that no click can reach them.
constexpr QVRECT kNO_ARROWS{-1000, -1000, -999, -999};
// A held arrow steps at once, again after the first delay and then once every repeat (ticks).
constexpr u32 kFIRST_DELAY_TICKS = 12;
constexpr u32 kREPEAT_TICKS = 2;
// The most characters a time code dragged out carries.
constexpr u32 kDRAG_MAX = 32;
constexpr u32 kTEXT = 0x54455854;  // 'TEXT'

bool Enabled(const QVELEMENT* e) { return e->flags & kQVELEM_ENABLED; }
bool TimeCode(const NTEXTFIELD* f) { return f->type == kNTN_TIMECODE || f->type == kNTN_TIMECODE_NO_FRAMES; }
bool Stepped(u16 type) { return type >= kNTN_INTEGER && type <= kNTN_DATE; }
// The digits a type shows: eight of HH:MM:SS:FF, six of HH:MM:SS.
u8 DigitCount(const NTEXTFIELD* f) { return f->type == kNTN_TIMECODE ? 8 : 6; }

void Pen(QVVIEW* v, GDI* g, i16 kind, u8 colour, i16 state) { QV_VIEW_APPEARANCE_SET_PEN_EXT(v, kind, colour, state, g); }

// Whether the field's element can be drawn now: visible, and a drawable window with a visible
// view or a drawing override.
bool CanDraw(const NTEXTFIELD* f) {
  const QVELEMENT* e = f ? f->element : nullptr;
  if (!e || !(e->flags & kQVELEM_VISIBLE) || !e->window || !e->window->view) return false;
  return (QV_WIND_IS_DRAWABLE(e->window) && e->window->view->visible) || GDI_IS_OVERIDE();
}

// ---- layout ----

// The eight digit cells of a time code from the left edge, in the field's font; answers the right
// edge the text takes.
i16 DigitRects(NTEXTFIELD* f, GDI* g, const QVRECT& r) {
  GDI_SET_TEXT_SPECS(g, f->fontName, 0, f->fontSize);
  const i16 w0 = GDI_GET_TEXT_WIDTH(g, reinterpret_cast<ConstStringPtr>("\0010"));
  const i16 wc = GDI_GET_TEXT_WIDTH(g, reinterpret_cast<ConstStringPtr>("\001:"));
  i16 left = r.left;
  for (u8 d = 0; d < 8; ++d) {
    if (d && !(d & 1)) left = i16(left + wc);  // a colon before each pair but the first
    i16 width = w0;
    if (d == 0) width = i16(w0 + 2);
    QVRECT& cell = f->digitRects[d];
    cell = QVRECT{r.top, left, r.bottom, i16(left + width)};
    left = cell.right;
  }
  f->digitRects[7].right = i16(f->digitRects[6].left + 2 * w0 + 3);
  return f->type == kNTN_TIMECODE ? f->digitRects[7].right : f->digitRects[6].left;
}

void LabelRect(NTEXTFIELD* f) {
  const QVELEMENT* e = f->element;
  const QVRECT& t = f->textRect;
  QVRECT& l = f->labelRect;
  l = t;
  if (!e->title[0]) {
    l.top = l.bottom;
    return;
  }
  const i16 width = _N_CONTROLS_TEXT_WIDTH(e->title);
  if (f->style & kNTN_STYLE_LABEL_ABOVE) {
    l.bottom = i16(t.top - 2);
    l.top = i16(t.top - _N_CONTROLS_FIRST_SIZE() - 4);
    l.right = i16(l.left + width);
  } else {
    l.right = i16(t.left - 3);
    l.left = i16(l.right - width);
  }
}

// The arrows on the right of the draw rect, which grows to hold them.
void ArrowsRect(NTEXTFIELD* f) {
  QVRECT& d = f->element->drawRect;
  f->arrowsRect = kNO_ARROWS;
  if (f->style & kNTN_STYLE_NO_ARROWS) return;
  i16 room = 0;
  if (f->type == kNTN_LIST) room = 15;
  else if (Stepped(f->type) || f->type == kNTN_DAY_HOLDER) room = 14;
  if (!room) return;
  d.right = i16(d.right + room);
  f->arrowsRect = d;
  f->arrowsRect.left = i16(d.right - 11);
}

// The draw rect takes in the label and a margin of 2 around everything.
void DrawRect(NTEXTFIELD* f) {
  QVELEMENT* e = f->element;
  QVRECT& d = e->drawRect;
  const QVRECT& l = f->labelRect;
  if (!e->title[0]) {
    DRW_INSETRECT(&d, -2, -2);
  } else if (f->style & kNTN_STYLE_LABEL_ABOVE) {
    d.top = l.top;
    d.right = i16(std::max(d.right, l.right) + 2);
    d.left = i16(d.left - 2);
    d.bottom = i16(d.bottom + 2);
  } else {
    d.left = l.left;
    d.right = i16(d.right + 2);
    d.bottom = i16(d.bottom + 2);
    d.top = i16(d.top - 2);
  }
}

void PlaceScrollBar(NTEXTFIELD* f, const QVRECT& r) {
  if (!(f->style & kNTN_STYLE_SCROLL_BAR) || !f->scrollBar) return;
  QVRECT s = r;
  s.left = i16(s.right - 18);
  DRW_OFFSETRECT(&s, 20, 0);
  s.top = i16(s.top - 1);
  s.bottom = i16(s.bottom + 1);
  QV_ELEMENT_SETPOS_EXTENDED(f->element->window, f->scrollBar, &s, 0);
  _N_TN_UPDATE_SLIDER(f);
}

// ---- drawing ----

// The window's drawing context, entered for one drawing and left before anything else runs (a
// hook, a menu or the framework's idle may close the window meanwhile).
class Entered {
 public:
  explicit Entered(QVWIND* w) : gdi_(QV_VIEW_GET_GDI(w->view)) { GDI_ENTER(gdi_, &save_); }
  ~Entered() { GDI_LEAVE(gdi_, &save_); }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  GDI* Gdi() const { return gdi_; }

 private:
  GDI* gdi_;
  GDISAVE save_{};
};

// One small arrow of the pair: lit when it can step, with its shadow in colour.
void SmallArrow(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, QVRECT r, bool on, u16 direction) {
  if (on && colour && Enabled(e)) {
    QVRECT shadow = r;
    DRW_OFFSETRECT(&shadow, 1, 1);
    Pen(v, g, 3, colour, 1);
    DRW_DRAWARROW(g, shadow, direction);
  }
  Pen(v, g, on ? 0 : 2, colour, Enabled(e) ? 1 : 0);
  DRW_DRAWARROW(g, r, direction);
}

void Arrows(NTEXTFIELD* f, QVVIEW* v, GDI* g, u8 colour) {
  QVELEMENT* e = f->element;
  if (f->type == kNTN_LINES || f->type == kNTN_PASSWORD || g->drawLock) return;
  const QVRECT& a = f->arrowsRect;
  if (a.left == kNO_ARROWS.left && a.top == kNO_ARROWS.top) return;
  QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &a, g);
  if (f->type == kNTN_LIST) {
    QVRECT r{i16(a.top + 3), a.left, a.bottom, i16(a.right - 1)};
    DRW_OFFSETRECT(&r, 1, 1);
    r.bottom = i16(r.top + (r.right - r.left) / 2);
    if (Enabled(e)) Pen(v, g, 0, colour, 1);
    else Pen(v, g, 3, colour, 0);
    DRW_DRAWARROW(g, r, 0);
    if (colour) {
      QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &a, 1, 0, 1, colour, 1, g);
      QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &a, 1, 1, 0, colour, 1, g);
    }
    return;
  }
  const bool up = Enabled(e) && !(f->state & kNTN_STATE_AT_MAX);
  const bool down = Enabled(e) && !(f->state & kNTN_STATE_AT_MIN);
  SmallArrow(e, v, g, colour, QVRECT{a.top, i16(a.left + 1), i16(a.top + 5), i16(a.right - 1)}, up, 1);
  SmallArrow(e, v, g, colour, QVRECT{i16(a.bottom - 6), i16(a.left + 1), i16(a.bottom - 1), i16(a.right - 1)}, down,
             0);
}

void Frame(NTEXTFIELD* f, QVVIEW* v, GDI* g, u8 colour) {
  if (f->style & kNTN_STYLE_NO_FRAME) return;
  QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &f->textRect, 1, 0, 1, colour, Enabled(f->element) ? 1 : 0, g);
}

void Label(NTEXTFIELD* f, GDI* g, u8 colour) {
  QVELEMENT* e = f->element;
  if (!e->title[0]) return;
  QVGUI_ELEM_SETCOLOR(e, colour);
  _N_CONTROLS_FIRST_FONT(g, 0, 0);
  const QVRECT& t = f->textRect;
  if (f->style & kNTN_STYLE_LABEL_ABOVE) _N_CONTROLS_TEXT_AT(g, t.left, i16(t.top - 4), e->title);
  else _N_CONTROLS_TEXT_AT(g, i16(t.left - _N_CONTROLS_TEXT_WIDTH(e->title) - 3), i16(t.top + f->fontSize + 1), e->title);
}

bool ColourSet(const RGBColor& c) { return c.red || c.green || c.blue; }

// The text with the colours of the field's state, then the owner's drawing.
void Text(NTEXTFIELD* f, QVVIEW* v, GDI* g, u8 colour) {
  QVELEMENT* e = f->element;
  QVTEXTED* t = f->texted;
  if (t && colour) {
    const bool held = f->state & kNTN_STATE_ARROW_DOWN;
    RGBColor back{}, fore{};
    if (!held && !t->focused) {
      const bool open = (e->flags & (kQVELEM_ENABLED | kQVELEM_FOCUSABLE)) == (kQVELEM_ENABLED | kQVELEM_FOCUSABLE);
      back = ColourSet(e->fillColour) ? e->fillColour : open ? ap.appearance.field : ap.appearance.shades[4];
      fore = Enabled(e) ? ap.appearance.text : ap.appearance.dimmed;
    } else {
      back = (f->state & kNTN_STATE_READ_ONLY) ? ap.appearance.field : ap.appearance.focusedField;
      fore = back;
      GDI_RGB_INVERT(&fore);
    }
    t->backColour = back;
    Pen(v, g, 6, colour, 1);
    f->textColour[0] = fore.red;
    f->textColour[1] = fore.green;
    f->textColour[2] = fore.blue;
    QVTEXTSTYLE style{};
    std::memcpy(style.fontName, f->fontName, std::min<std::size_t>(f->fontName[0] + 1u, sizeof style.fontName));
    style.fontName[0] = u8(std::min<std::size_t>(f->fontName[0], sizeof style.fontName - 1));
    style.size = f->fontSize;
    style.face = 0;
    style.colour = fore;
    QV_TEXTED_SET_STYLE(t, 0, 0x7FFFFFFF, style,
                        kQVTEXTED_STYLE_FONT | kQVTEXTED_STYLE_SIZE | kQVTEXTED_STYLE_FACE | kQVTEXTED_STYLE_COLOUR);
    QV_TEXTED_DRAW(t);
  } else if (t) {
    Pen(v, g, 6, 0, 1);
    QV_TEXTED_DRAW(t);
  }
  if (f->drawProc) f->drawProc(f);
}

enum : u16 { kWHOLE = 0, kTEXT_ONLY = 1 };

void Routine(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16 what) {
  NTEXTFIELD* f = static_cast<NTEXTFIELD*>(e->controlState);
  if (!f || f->element != e) return;
  if (what == kWHOLE && !(f->state & kNTN_STATE_ARROW_DOWN)) {
    Frame(f, v, g, colour);
    Label(f, g, colour);
    Arrows(f, v, g, colour);
  }
  Text(f, v, g, colour);
}

void Draw(NTEXTFIELD* f, u16 what) {
  if (!CanDraw(f)) return;
  QVELEMENT* e = f->element;
  QVVIEW* view = e->window->view;
  struct Data {
    QVELEMENT* e;
    u16 what;
  } data{e, what};
  {
    Entered in(e->window);
    QV_VIEW_MULTI_MONITOR_DRAW(
        view, e->drawRect,
        [](QVVIEW* v, u8 colour, u16, void* p) {
          const Data* d = static_cast<const Data*>(p);
          Routine(d->e, v, QV_VIEW_GET_GDI(v), colour, d->what);
        },
        &data);
  }
  // the owner's drawing may have let the field go
  if (f->element) _N_TN_UPDATE_SLIDER(f);
}

// ---- clicks ----

// Waits until the tick mark; on the test clock the clock is moved on to it instead, as the
// framework's frame wait does.
void WaitUntil(u32 mark) {
  if (i32(mark - OS_CLOCK_TICKS()) <= 0) return;
  if (OS_CLOCK_IS_MANUAL()) {
    const u64 now = OS_CLOCK_STEADY_US();
    const u64 target = (now * 60 / 1000000 + (mark - OS_CLOCK_TICKS())) * 1000000;
    OS_CLOCK_ADVANCE_US((target + 59) / 60 - now);
    return;
  }
  while (i32(mark - OS_CLOCK_TICKS()) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool Alive(NTEXTFIELD* f, QVWIND* w) { return QV_WIND_EXISTS(w) && f->element; }

bool Step(NTEXTFIELD* f, bool up) { return (up ? N_TN_INCREMENT(f) : N_TN_DECREMENT(f)) != 0; }

// A held arrow: one step at once, the next after the first delay, then one per repeat while the
// button stays down and the value can still move. The area is shown pressed meanwhile.
void HoldArrow(NTEXTFIELD* f, QVWIND* w, QVRECT area, bool up) {
  QVVIEW* view = w->view;
  f->state |= kNTN_STATE_ARROW_DOWN;
  QVRECT pressed = area;
  if (up) pressed.bottom = i16(pressed.bottom - 1);
  else pressed.top = i16(pressed.top + 1);
  {
    Entered in(w);
    QV_VIEW_SHADOWRECT(view, &pressed, 1, 0, 1);
  }
  Draw(f, kWHOLE);
  u32 next = OS_CLOCK_TICKS() + kFIRST_DELAY_TICKS;
  for (;;) {
    QVPOINT at{};
    if (!_N_CONTROLS_MOUSE(w, &at)) break;
    WaitUntil(next);
    if (!Alive(f, w)) return;
    const bool more = Step(f, up);
    QV_CORE_YIELD_TO_ALL();
    if (!Alive(f, w)) return;
    Draw(f, kWHOLE);
    next = OS_CLOCK_TICKS() + kREPEAT_TICKS;
    if (!more) break;
  }
  QVRECT erase = area;
  DRW_INSETRECT(&erase, -1, -1);
  {
    Entered in(w);
    QV_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &erase, in.Gdi());
  }
  f->state &= u16(~kNTN_STATE_ARROW_DOWN);
}

// The up and down arrows of the stepped types.
void StepArrows(NTEXTFIELD* f, QVWIND* w, QVPOINT p) {
  QVRECT up = f->arrowsRect, down = f->arrowsRect;
  up.bottom = i16(up.bottom - 6);
  down.top = i16(down.top + 6);
  _N_TN_HANDLE_DEFOCUS(f);
  if (!Alive(f, w)) return;
  const bool inUp = DRW_PTINRECT(p, &up);
  const bool inDown = !inUp && DRW_PTINRECT(p, &down);
  if ((inUp || inDown) && Step(f, inUp) && Alive(f, w)) HoldArrow(f, w, inUp ? up : down, inUp);
  if (Alive(f, w)) _N_TN_HANDLE_FOCUS(f);
}

// A list field's pop-up arrow: the element's menu below the arrow; the item chosen (0 none).
u16 ListArrow(NTEXTFIELD* f, QVWIND* w) {
  QVELEMENT* e = f->element;
  QVMENU* menu = e->menu;
  const QVRECT a = f->arrowsRect;
  _QV_WIND_CALL(w, kQVWIND_MSG_MENU_SHOW, 0, e->index, e, reinterpret_cast<std::uintptr_t>(menu));
  if (!Alive(f, w) || e->menu != menu) return 0;
  {
    Entered in(w);
    QVRECT pressed = a;
    DRW_INSETRECT(&pressed, 1, 1);
    QV_VIEW_SHADOWRECT(w->view, &pressed, 2, 0, 0);
  }
  const QVPOINT local{a.top, i16(a.right + 2)};
  QVPOINT global{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
  const i16 item = QV_MENU_POPUP(menu, global, 1, nullptr);
  if (!Alive(f, w)) return 0;
  if (item > 0) {
    _QV_WIND_CALL(w, kQVWIND_MSG_MENU_CHOSEN, u16(item), e->index, e, 0);
    if (!Alive(f, w)) return 0;
    e->value = u32(item);
  }
  {
    Entered in(w);
    const u8 colour = QV_VIEW_IS_COLOR(w->view) ? 1 : 0;
    QV_VIEW_APPEARANCE_SHADOWRECT_EXT(w->view, &a, 1, 0, 1, colour, 1, in.Gdi());
    QV_VIEW_APPEARANCE_SHADOWRECT_EXT(w->view, &a, 1, 1, 0, colour, 1, in.Gdi());
  }
  Draw(f, kWHOLE);
  f->state |= kNTN_STATE_CLICKED;
  return item > 0 ? u16(item) : 0;
}

// A click in a time code picks the digit under it (between digits: the current one again); a
// time code that may be dragged out goes as its text.
void DigitClick(NTEXTFIELD* f, QVWIND* w, QVPOINT p) {
  for (u8 d = 0; d < DigitCount(f); ++d)
    if (DRW_PTINRECT(p, &f->digitRects[d])) {
      _N_TN_SET_DIGIT(f, d);
      break;
    }
  _N_TN_SELECT_DIGIT(f);
  if ((f->state & kNTN_STATE_NO_DRAG) || !f->texted || !QV_DRAG_TEST_DRAG_START()) return;
  if (!Alive(f, w)) return;
  u8 text[kDRAG_MAX] = {};
  const u32 length = std::min<u32>(QV_TEXTED_COUNT_TEXT(f->texted), kDRAG_MAX);
  QV_TEXTED_GET_TEXT(f->texted, text, i32(length), 0);
  QVDRAGFLAVOR flavour{};
  flavour.type = kTEXT;
  flavour.data = text;
  flavour.size = length;
  QV_DRAG(w, f->element->index, &flavour, 1, nullptr, &f->textRect, 0);
}

}  // namespace

void _N_TN_CALCRECTS(NTEXTFIELD* f) {
  QVELEMENT* e = f ? f->element : nullptr;
  if (!e) return;
  QVRECT r = e->rect;
  const i16 line = i16(f->fontSize + 4);
  if (f->state & kNTN_STATE_IN_PLACE) {
    r.left = i16(r.left + 1);
    r.top = i16(r.top + (TimeCode(f) ? 3 : 2));
  } else if (f->style & kNTN_STYLE_SINGLE_LINE) {
    r.bottom = i16(r.top + line);
  } else {
    const i16 lines = i16(std::max(1, (r.bottom - r.top) / std::max<i16>(line, 1)));
    r.bottom = i16(r.top + lines * line);
  }
  QVVIEW* view = e->window && e->window->view ? e->window->view : nullptr;
  GDI* g = view ? QV_VIEW_GET_GDI(view) : nullptr;
  GDISAVE save{};
  if (g) GDI_ENTER(g, &save);
  if (TimeCode(f) && g) r.right = DigitRects(f, g, r);
  else if (!TimeCode(f) && f->textWidth) r.right = i16(r.left + f->textWidth);
  f->textRect = r;
  e->drawRect = r;
  LabelRect(f);
  if (g) GDI_LEAVE(g, &save);
  ArrowsRect(f);
  DrawRect(f);
  if (f->texted && g) {
    GDI_SET_DRAW_LOCK(g, true);
    QV_TEXTED_SET_VIEW_RECT(f->texted, &f->textRect);
    GDI_SET_DRAW_LOCK(g, false);
  }
  PlaceScrollBar(f, r);
}

void _N_TN_DRAW(NTEXTFIELD* f) { Draw(f, kWHOLE); }

void _N_TN_DRAW_UPDATE(NTEXTFIELD* f) { Draw(f, kTEXT_ONLY); }

void _N_TN_UPDATE_SLIDER(NTEXTFIELD* f) {
  if (!f || !f->element || !f->texted || !f->scrollBar || !(f->style & kNTN_STYLE_SCROLL_BAR)) return;
  QVWIND* w = f->element->window;
  QVELEMENT* bar = w ? QV_ELEMENT_FIND_BY_INDEX(w->elements, f->scrollBar) : nullptr;
  if (!bar || bar->kind != kQVELEM_SLIDER || !bar->controlState) return;
  NSLIDER* s = static_cast<NSLIDER*>(bar->controlState);
  u16 maximum = 0, value = 0;
  QV_TEXTED_GET_SCROLL_MAX(f->texted, nullptr, &maximum);
  QV_TEXTED_GET_SCROLL(f->texted, nullptr, &value);
  N_SL_SETMAX(s, maximum);
  N_SL_SETVAL(s, value);
}

u16 N_TN_HANDLE(NTEXTFIELD* f) {
  QVELEMENT* e = f ? f->element : nullptr;
  if (!e || !Enabled(e) || !e->window || !e->window->view) return 0;
  QVWIND* w = e->window;
  if (!QV_WIND_IS_DRAWABLE(w) && !GDI_IS_OVERIDE()) return 0;
  QVPOINT p{};
  QV_VIEW_GET_LOCAL_MOUSE(w->view, &p, nullptr);
  if ((f->type == kNTN_LIST || Stepped(f->type)) && DRW_PTINRECT(p, &f->arrowsRect)) {
    QVPOINT held{};
    if (_N_CONTROLS_MOUSE(w, &held)) {
      if (f->state & kNTN_STATE_READ_ONLY) return 0;
      if (Stepped(f->type)) {
        StepArrows(f, w, p);
        if (Alive(f, w)) f->state |= kNTN_STATE_CLICKED;
        return 0;
      }
      if (e->menu && QV_MENU_COUNT_ITEMS(e->menu)) return ListArrow(f, w);
      Draw(f, kWHOLE);
      f->state |= kNTN_STATE_CLICKED;
      return 0;
    }
  }
  if (f->state & kNTN_STATE_CLICKED) {
    if (TimeCode(f)) DigitClick(f, w, p);
    else if (f->texted) QV_TEXTED_CLICK(f->texted, p);
    if (!Alive(f, w)) return 0;
  }
  f->state |= kNTN_STATE_CLICKED;
  return 0;
}

u8 _N_TN_DRAW_MESSAGE(NTEXTFIELD* f, i16 message, u16 a, std::uintptr_t b, u32* answer) {
  QVELEMENT* e = f ? f->element : nullptr;
  if (!e) return 0;
  u32 r = 0;
  switch (message) {
    case kQVELEM_MSG_DRAW: _N_TN_DRAW(f); break;
    case kQVELEM_MSG_FOCUS_RING:
      r = (f->style & kNTN_STYLE_NO_FRAME) || (f->state & kNTN_STATE_IN_PLACE) ? 1 : 0;
      break;
    case kQVELEM_MSG_TRACK: r = 1; break;
    case kQVELEM_MSG_HIT: r = b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->drawRect) ? 1 : 0; break;
    case kQVELEM_MSG_IDLE:
      if (e->flags & kQVELEM_NEEDS_REDRAW) {
        e->flags &= ~kQVELEM_NEEDS_REDRAW;
        _N_TN_DRAW(f);
      }
      break;
    case kQVELEM_MSG_CURSOR: {
      const u32 shown = kQVELEM_VISIBLE | kQVELEM_FOCUSED;
      r = b && (e->flags & shown) == shown && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &f->textRect) ? 1 : 0;
      break;
    }
    case kQVELEM_MSG_ENABLE:
      if ((f->style & kNTN_STYLE_SCROLL_BAR) && f->scrollBar && e->window) QV_ELEMENT_SETSTATE(e->window, f->scrollBar, u8(a));
      break;
    case kQVELEM_MSG_VISIBILITY:
      if ((f->style & kNTN_STYLE_SCROLL_BAR) && f->scrollBar && e->window) QV_ELEMENT_SETVIS(e->window, f->scrollBar, u8(a));
      break;
    case kQVELEM_MSG_TITLE:
    case kQVELEM_MSG_GEOMETRY:
      _N_TN_CALCRECTS(f);
      e->focusRect = f->textRect;
      DRW_INSETRECT(&e->focusRect, -2, -2);
      break;
    default: return 0;
  }
  if (answer) *answer = r;
  return 1;
}
