// The standard kinds: drawing, tracking, values, geometry and the images of icon and branded
// buttons and pictures.
#include "ui/qvgui.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "platform/os_input.h"
#include "platform/os_text.h"
#include "ui/drw.h"
#include "ui/qv_fonts.h"
#include "ui/qv_pen.h"
#include "ui/qv_menu.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// Measured in the units of OS_CLOCK_TICKS. _QVGUI_BUT_TRACK waits this long with the button down
// before it opens the element's menu or sends the held message.
constexpr u32 kHoldTicks = 30;
constexpr u16 kBold = 1;
constexpr u16 kPropFixedSize = 47;

// ---- small helpers ----

bool Enabled(const QVELEMENT* e) { return e->flags & kQVELEM_ENABLED; }
// This is the state argument of the pen calls: 0 for disabled, 1 for enabled. DrawPush also passes
// 2 for the title of a button whose value is not zero.
i16 State(const QVELEMENT* e) { return Enabled(e) ? 1 : 0; }
bool Managed(const QVELEMENT* e) { return e->flags & kQVELEM_MANAGED; }
bool Framed(const QVELEMENT* e) { return e->flags & kQVELEM_FRAME_STYLE; }
// Black counts as "no colour set", so an element whose colour is 0,0,0 is drawn with the standard
// pen instead.
bool ColourSet(const RGBColor& c) { return c.red || c.green || c.blue; }
// The rectangle is taken by value, so the caller's copy stays as it was. A negative distance grows
// it, as the focus and default rings need.
QVRECT Inset(QVRECT r, i16 d) {
  DRW_INSETRECT(&r, d, d);
  return r;
}

void Pen(QVVIEW* v, GDI* g, i16 kind, u8 colour, i16 state) { QV_VIEW_APPEARANCE_SET_PEN_EXT(v, kind, colour, state, g); }
void Fore(GDI* g, const RGBColor& c) { GDI_SET_FORE_RGB(g, c.red, c.green, c.blue); }
void Frame(QVVIEW* v, GDI* g, const QVRECT& r, u16 depth, u8 raised, u8 colour, i16 state = 1) {
  QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, depth, raised, 0, colour, u16(state), g);
}
void Erase(QVVIEW* v, GDI* g, const QVRECT& r) { QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &r, g); }
void Line(GDI* g, i16 h1, i16 v1, i16 h2, i16 v2) {
  DRW_MOVETO(g, h1, v1);
  DRW_LINETO(g, h2, v2);
}
const RGBColor& Face() { return ap.appearance.face; }

// Text width in a named font, without a drawing context.
i16 Width(ConstStringPtr font, u16 face, u16 size, const u8* text, size_t n) {
  const QVFONT* f = QV_FONTS_FIND_BY_NAME(font);
  // The width is capped at 32767 before the cast, because a larger number would turn negative in
  // an i16 and upset the geometry.
  return i16(std::min(OS_TEXT_WIDTH(f ? f->number : 0, face, size, text, n), 32767));
}
i16 TitleWidth(const QVELEMENT* e, u16 face) {
  // Titles are length-prefixed: title[0] holds the count and the characters start at title + 1.
  return Width(ap.appearance.fontNames[0], face, ap.appearance.fontSizes[0], e->title + 1, e->title[0]);
}
u16 FirstSize() { return ap.appearance.fontSizes[0]; }

// Restores the context's text settings when it goes.
struct TextSaved {
  GDI* g;
  Str63 name;
  u16 face, size;
  // The font name is copied rather than pointed to, because the context's own name changes as soon
  // as other text settings are made. The destructor then puts the copy back on each way out of the
  // drawing routine.
  explicit TextSaved(GDI* gdi) : g(gdi), face(gdi->face), size(gdi->size) { std::memcpy(name, gdi->fontName, sizeof name); }
  ~TextSaved() { GDI_SET_TEXT_SPECS(g, name, i16(face), size); }
};

// Builds the length-prefixed string DRW_STRING takes. The count is a u8, so at most 255 characters
// follow the length byte and the Str255 cannot overflow.
void DrawAt(GDI* g, i16 h, i16 v, const u8* text, u8 n) {
  Str255 s;
  s[0] = n;
  std::memcpy(s + 1, text, n);
  DRW_MOVETO(g, h, v);
  DRW_STRING(g, s);
}

QVWIND* WindowOf(QVELEMENT* e) { return e->window; }

u32 HitRect(QVELEMENT* e, std::uintptr_t b) {
  // The point arrives as an address packed into the message argument; a null address is a miss.
  return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->rect) ? 1 : 0;
}

void Redraw(QVELEMENT* e, u16 a) {
  // Each link from element to view is tested before use, and nothing is drawn while the window,
  // the view or the element is hidden. A caller may therefore change a value first and call this
  // without checking.
  if (!e->window || !e->window->view || !QV_WIND_IS_DRAWABLE(e->window) || !e->window->view->visible ||
      !(e->flags & kQVELEM_VISIBLE))
    return;
  GDISAVE save{};
  GDI* g = QV_VIEW_GET_GDI(e->window->view);
  GDI_ENTER(g, &save);
  // The argument reaches the kind's draw routine: 0 asks for the whole element, while 1 lets check
  // boxes and progress bars redraw only the part that follows the value.
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_DRAW, a, 0, 0);
  GDI_LEAVE(g, &save);
}

u32 Call(QVELEMENT* e, i16 message, u16 a, std::uintptr_t x) {
  return e->window ? _QV_WIND_CALL(e->window, message, a, e->index, e, x) : 0;
}

// ---- typed values ----

bool ReadValue(u16 type, std::uintptr_t b, u32* v) {
  if (!b) return false;
  switch (type) {
    // Small types are read unsigned and widened with zeros, so a byte of 0xFF becomes 255 and a
    // 16-bit -1 becomes 65535. On a false return *v is left untouched.
    case kQVVAL_I8: *v = *reinterpret_cast<const u8*>(b); return true;
    case kQVVAL_I16:
    case kQVVAL_U16: *v = *reinterpret_cast<const u16*>(b); return true;
    case kQVVAL_I32:
    // Copying bytes lets the caller pass an address that is not aligned for a 32-bit read.
    case kQVVAL_U32: std::memcpy(v, reinterpret_cast<const void*>(b), 4); return true;
    default: return false;
  }
}
bool WriteValue(u16 type, std::uintptr_t b, u32 v) {
  if (!b) return false;
  switch (type) {
    // The narrow types keep only the low bits: a value of 300 written as kQVVAL_I8 arrives as 44.
    case kQVVAL_I8: *reinterpret_cast<u8*>(b) = u8(v); return true;
    case kQVVAL_I16:
    case kQVVAL_U16: *reinterpret_cast<u16*>(b) = u16(v); return true;
    case kQVVAL_I32:
    case kQVVAL_U32: std::memcpy(reinterpret_cast<void*>(b), &v, 4); return true;
    default: return false;
  }
}

// Messages 16 and 17 of the button-like kinds.
u32 ButtonValue(QVELEMENT* e, i16 message, u16 type, std::uintptr_t b) {
  // The colour type bypasses the element's value. It reads or replaces fillColour, and a change
  // redraws the element without a value-changed notice.
  if (type == kQVVAL_COLOUR) {
    if (!b) return 0;
    if (message == kQVELEM_MSG_GET_VALUE) {
      std::memcpy(reinterpret_cast<void*>(b), &e->fillColour, sizeof(RGBColor));
      return 1;
    }
    std::memcpy(&e->fillColour, reinterpret_cast<const void*>(b), sizeof(RGBColor));
    Redraw(e, 0);
    return 1;
  }
  if (message == kQVELEM_MSG_GET_VALUE) return WriteValue(type, b, e->value) ? 1 : 0;
  u32 v = 0;
  if (!ReadValue(type, b, &v)) return 0;
  // Setting the value it already has succeeds without a redraw or a notice. That also stops a
  // handler that sets the same value again from looping.
  if (v != e->value) {
    // The value is stored before the redraw and the notice, since both read it from the element.
    e->value = v;
    Redraw(e, 1);
    QV_ELEMENT_DISPATCH_VALCHANGED(e, 0);
  }
  return 1;
}

// ---- push buttons ----

// The title, styled by its last character (not drawn): '^' plain first font, '#' bold first font,
// '[' the rest names a standard symbol; anything else the whole title in the second font.
void ButtonText(QVELEMENT* e, GDI* g, const QVRECT& r, i16 dh, i16 dv) {
  const u8 n = e->title[0];
  QVRECT box = r;
  box.left = i16(box.left + dh);
  box.right = i16(box.right + dh);
  box.top = i16(box.top + dv);
  box.bottom = i16(box.bottom + dv);
  TextSaved saved(g);
  Str255 t;
  // An empty title has no last character; 0 matches none of the style marks, so the code falls
  // through to the plain second font with an empty string.
  const u8 last = n ? e->title[n] : 0;
  if (last == '[') {
    // The mark is dropped from the name: a title of "stop[" has length 5 and gives a 4-character
    // "stop".
    t[0] = u8(n - 1);
    std::memcpy(t + 1, e->title + 1, t[0]);
    DRW_STD_ICON(g, box, t);
    return;
  }
  if (last == '^' || last == '#') {
    GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], last == '#' ? kBold : 0, ap.appearance.fontSizes[0]);
    t[0] = u8(n - 1);
  } else {
    GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[1], 0, ap.appearance.fontSizes[1]);
    t[0] = n;
  }
  std::memcpy(t + 1, e->title + 1, t[0]);
  DRW_STRING_BOX(g, t, box, 1);
}

// Draws in layers: background, frame and face, then the title, then the default ring. Value 0 is
// the raised look and any other value the sunken one, which covers both a lasting 1 or 2 and the
// values 3 to 5 set while tracking.
void DrawPush(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16) {
  const QVRECT rect = e->rect;
  QVRECT r = Inset(rect, 1);
  const u32 value = e->value;
  const bool gradient = e->kind == kQVELEM_GRADIENT_BUTTON;
  // Without colour the later steps draw little more than a frame, so the whole rectangle is
  // painted or erased here first.
  if (!colour) {
    if (value) {
      QV_PEN_SELECT(QV_PEN_GET_STD(0), g);
      DRW_PAINT_RECT(g, &rect);
    } else {
      Erase(v, g, rect);
    }
  }
  if (value) {
    r = Inset(r, 1);
    Frame(v, g, rect, colour ? 2 : 1, 0, colour);
    if (colour) {
      if (gradient) DRW_GRADIENT_RECT(g, &r, &Face(), 80, 100, 5);
      else {
        Pen(v, g, 5, colour, 1);
        DRW_PAINT_RECT(g, &r);
      }
    }
  } else if (gradient) {
    Frame(v, g, rect, 1, 1, colour);
    if (colour) DRW_GRADIENT_RECT(g, &r, &Face(), 80, 60, 5);
  } else if (Managed(e)) {
    Frame(v, g, rect, 1, 1, colour);
    Erase(v, g, r);
  } else {
    Frame(v, g, rect, 1, 0, colour);
    // In colour the plain button has two nested frames, a flat outer one and a raised inner one,
    // which is why the erase below starts 2 pixels in.
    if (colour) Frame(v, g, Inset(rect, 1), 1, 1, colour);
    Erase(v, g, Inset(rect, 2));
  }
  const u8 n = e->title[0];
  const u8 last = n ? e->title[n] : 0;
  if (!Enabled(e)) {
    Pen(v, g, 8, colour, 0);
  } else {
    // A second copy of the title goes down one pixel right and below, before the real one so that
    // the real one covers it. Titles ending in '^' or '#' and sunken buttons go without it.
    if (colour && value == 0 && last != '^' && last != '#') {
      Pen(v, g, 3, colour, 1);
      ButtonText(e, g, rect, 1, 1);
    }
    // The element's own colour applies only to values 0 and 1. A button at 1 that is held goes to
    // 4 and so takes the standard pen in state 2 until it is released.
    if (value <= 1 && ColourSet(e->fillColour)) Fore(g, e->fillColour);
    else Pen(v, g, 8, colour, value == 0 ? 1 : 2);
  }
  ButtonText(e, g, rect, 0, 0);
  if (e->flags & kQVELEM_DEFAULT) {
    Pen(v, g, 6, colour, State(e));
    // The rings lie 3 and 4 pixels outside the rectangle. QVGUI_BUT_NORMAL grows drawRect by 4 for
    // default buttons to cover them, so the two numbers must change together.
    for (i16 out : {3, 4}) {
      const QVRECT ring = Inset(rect, i16(-out));
      DRW_FRAME_RECT(g, &ring);
    }
  }
}

// ---- check boxes and radio buttons ----

bool ClassicCheck(const QVELEMENT* e) { return e->kind == kQVELEM_CHECKBOX && (e->variant == 2 || Managed(e)); }
// There is no test for managed here, because QVGUI_BUT_CHECK turns managed radio buttons into
// variant 2 when they are created.
bool ClassicRadio(const QVELEMENT* e) { return e->kind == kQVELEM_RADIO && e->variant == 2; }
bool LedRadio(const QVELEMENT* e) { return e->kind == kQVELEM_RADIO && e->variant == 1; }

void Face3(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour) {
  if (!Enabled(e)) Pen(v, g, 5, colour, 0);
  else if (e->value == 5) Pen(v, g, 4, colour, 1);
  else Pen(v, g, 2, colour, 1);
}

// One entry per pixel, read by CheckBox: 0 leaves the pixel alone, so the corners keep the
// background, 1 takes pen 0, 2 takes pen 1 and 3 takes the face pen chosen by Face3.
constexpr u8 kRadioPattern[12][12] = {
    {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 3, 3, 3, 3, 1, 1, 0, 0},
    {0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0}, {0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0},
    {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}, {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2},
    {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}, {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2},
    {0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0}, {0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0},
    {0, 0, 2, 2, 3, 3, 3, 3, 2, 2, 0, 0}, {0, 0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 0},
};

// Picks one of four looks in turn: classic square, LED, classic round, and the square look for
// whatever is left. The first three return early, so the order of the tests decides which look
// wins.
void CheckBox(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour) {
  // Rectangles are given as top, left, bottom, right. An element at top 10 and left 20 gets the
  // box 10, 20, 21, 31, whatever the size of its own rectangle.
  const QVRECT box{e->rect.top, e->rect.left, i16(e->rect.top + 11), i16(e->rect.left + 11)};
  if (ClassicCheck(e)) {
    const QVRECT sq{i16(box.top + 1), i16(box.left + 1), i16(box.top + 11), i16(box.left + 11)};
    Face3(e, v, g, colour);
    DRW_PAINT_RECT(g, &sq);
    QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &sq, 1, 0, 1, colour, 1, g);
    // Only value 1 gets the tick here. The tracking values 3 to 5 show the face without it, so a
    // ticked box looks empty while it is held.
    if (e->value == 1) {
      Pen(v, g, 8, colour, State(e));
      const QVRECT t = Inset(sq, 2);
      // The tick is drawn twice, the second time one pixel lower, to make the stroke thicker.
      for (i16 d : {0, 1}) {
        Line(g, t.left, i16(t.bottom - 4 + d), i16(t.left + 2), i16(t.bottom - 2 + d));
        DRW_LINETO(g, i16(t.right - 1), i16(t.top + d));
      }
    }
    return;
  }
  if (LedRadio(e)) {
    static const RGBColor kRed{65535, 0, 0};
    const QVRECT led = Inset(box, 1);
    // A colour of its own replaces the red default, and the LED is lit only at value 1.
    DRW_DRAW_LED(g, ColourSet(e->fillColour) ? &e->fillColour : &kRed, &led, e->value == 1);
    return;
  }
  if (ClassicRadio(e)) {
    for (i16 row = 0; row < 12; ++row)
      for (i16 col = 0; col < 12; ++col) {
        const u8 code = kRadioPattern[row][col];
        if (!code) continue;
        if (code == 1) Pen(v, g, 0, colour, 1);
        else if (code == 2) Pen(v, g, 1, colour, 1);
        else Face3(e, v, g, colour);
        DRW_PIXEL(g, i16(e->rect.left + col), i16(e->rect.top + row));
      }
    if (e->value == 1) {
      const QVRECT dot{i16(e->rect.top + 4), i16(e->rect.left + 4), i16(e->rect.top + 8), i16(e->rect.left + 8)};
      Pen(v, g, 8, colour, State(e));
      DRW_PAINT_OVAL(g, &dot);
    }
    return;
  }
  // the square look
  Erase(v, g, box);
  // Values above 2 occur while the mouse holds the element down. They get the sunken frame, and
  // the test for 1 or 2 below then leaves out the mark.
  if (e->value > 2) {
    Frame(v, g, box, colour ? 2 : 1, 0, colour);
  } else {
    Frame(v, g, box, 1, 0, colour);
    if (colour) Frame(v, g, Inset(box, 1), 1, 1, colour);
  }
  if (e->value == 1 || e->value == 2) {
    QVGUI_ELEM_SETCOLOR(e, colour);
    if (e->kind == kQVELEM_CHECKBOX) {
      const QVRECT t = Inset(box, 3);
      // For a box at top 10 and left 20, t is 13, 23, 18, 28. The first stroke runs from h 22, v
      // 15 to 25, 18 and on to 28, 12; the second repeats it one pixel lower.
      for (i16 d : {0, 1}) {
        Line(g, i16(t.left - 1), i16(t.bottom - 3 + d), i16(t.left + 2), i16(t.bottom + d));
        DRW_LINETO(g, i16(t.left + 5), i16(t.bottom - 6 + d));
      }
    } else {
      const QVRECT in = Inset(box, 2);
      // The gradient is kept for colour views deeper than 15 bits per pixel; elsewhere the dot is
      // a plain fill in the colour just set.
      if (colour && v && v->gdi.bitsPerPixel > 15) DRW_GRADIENT_RECT(g, &in, &Face(), 100, 30, 5);
      else DRW_PAINT_RECT(g, &in);
    }
  }
}

void DrawCheck(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16 a) {
  // A non-zero argument comes from ButtonValue after a value change. The title does not depend on
  // the value, so only the box is drawn and the text does not flicker.
  if (a) {
    QVGUI_ELEM_SETCOLOR(e, colour);
    CheckBox(e, v, g, colour);
    return;
  }
  CheckBox(e, v, g, colour);
  TextSaved saved(g);
  GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], 0, FirstSize());
  QVGUI_ELEM_SETCOLOR(e, colour);
  // A fixed-size element lays its title out inside its rectangle. Otherwise the rectangle was
  // fitted to the title by CheckGeometry and one line is enough.
  if (e->flags & kQVELEM_FIXED_SIZE) {
    QVRECT r = e->rect;
    r.left = i16(r.left + 14);
    r.top = i16(r.top - 1);
    DRW_TEXTBOX(g, e->title + 1, e->title[0], &r, 0);
  } else {
    // The baseline sits 4 pixels below the middle: top 10 and bottom 21 give 15 + 4 = 19.
    DrawAt(g, i16(e->rect.left + 15), i16((e->rect.top + e->rect.bottom) / 2 + 4), e->title + 1, e->title[0]);
  }
}

void CheckGeometry(QVELEMENT* e) {
  // Unless the size is fixed, the rectangle follows the title: the 15 pixels before the text plus
  // one spare. A title 60 wide makes the element 76 wide.
  if (!(e->flags & kQVELEM_FIXED_SIZE)) {
    e->rect.right = i16(e->rect.left + TitleWidth(e, 0) + 16);
    e->rect.bottom = i16(e->rect.top + ((e->variant == 2 || Managed(e)) ? 12 : 11));
  }
  e->drawRect = e->rect;
  e->focusRect = Inset(e->rect, -2);
}

// Property 47: the fixed-size flag; set, the element goes back to the place of its dialog item.
void FixedSize(QVELEMENT* e, std::uintptr_t b) {
  // Only the lowest bit of the byte counts, and a null address reads as off.
  const u8 on = b ? *reinterpret_cast<const u8*>(b) & 1 : 0;
  if (!on) {
    e->flags &= ~kQVELEM_FIXED_SIZE;
    return;
  }
  // The flag goes up before the move, so that a geometry pass afterwards keeps the restored size
  // instead of fitting it to the title again.
  e->flags |= kQVELEM_FIXED_SIZE;
  QVWIND* w = e->window;
  // A window without a dialog resource has no original place to return to; the flag stays set and
  // the element stays where it is.
  if (!w || !w->ditlId) return;
  QVDITEM* items = static_cast<QVDITEM*>(GET_RESOURCE(FOURCC("DITL"), i16(w->ditlId)));
  if (!items) return;
  const u32 count = MEM_DB_OBJCOUNT(items, sizeof(QVDITEM));
  // Element indexes start at 1 while the item array starts at 0. An element with an index beyond
  // the resource's items is not moved.
  if (e->index >= 1 && e->index <= count) {
    // The rectangle is copied out because the item array is released below.
    const QVRECT r = items[e->index - 1].rect;
    QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(e), 0, &r, 1);
  }
  DISPOSE_RESOURCE(items);
}

// The blink: a marked, visible element showing 0 or 1 is drawn with the current phase.
void Blink(QVELEMENT* e, QVGUIDRAWPROC draw) {
  if (!(e->flags & kQVELEM_MARKED) || !(e->flags & kQVELEM_VISIBLE) || e->value > 1) return;
  const u32 phase = gBLINK ? 1 : 0;
  // The flag remembers which phase was drawn last, so repeated idle messages cost nothing until
  // gBLINK changes.
  const u32 drawn = (e->flags & kQVELEM_BLINK) ? 1 : 0;
  if (phase == drawn) return;
  const u32 saved = e->value;
  // The phase is lent to the element as its value just for the drawing and taken back at once. The
  // real value never changes for others and no notice goes out.
  e->value = phase;
  _QVGUI_BUT_DRAW(e, draw, 0);
  e->value = saved;
  if (phase) e->flags |= kQVELEM_BLINK;
  else e->flags &= ~kQVELEM_BLINK;
}

void BlinkLed(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16) {
  // Blink still flips its phase flag for the other looks, but nothing is drawn for them.
  if (!LedRadio(e)) return;
  static const RGBColor kRed{65535, 0, 0};
  Pen(v, g, 8, colour, State(e));
  // The LED is centred on the element's height. With top 10 and bottom 21 the middle is 15 and the
  // box runs from 10 to 21, the same rows that CheckBox uses.
  const i16 mid = i16((e->rect.top + e->rect.bottom) / 2);
  const QVRECT led = Inset(QVRECT{i16(mid - 5), e->rect.left, i16(mid + 6), i16(e->rect.left + 11)}, 1);
  DRW_DRAW_LED(g, ColourSet(e->fillColour) ? &e->fillColour : &kRed, &led, e->value == 1);
}

// ---- icon and branded buttons ----

QVGUIIMAGES* Images(QVELEMENT* e) { return static_cast<QVGUIIMAGES*>(e->handlerState); }

QVGUIIMAGES* NewImages(QVELEMENT* e) {
  // Zeroed memory matters here: empty slots read as null, notOwned as false and hasBuffer as 0,
  // and both the drawing and FreeImages rely on that.
  QVGUIIMAGES* s = static_cast<QVGUIIMAGES*>(std::calloc(1, sizeof(QVGUIIMAGES)));
  e->handlerState = s;
  return s;
}

void FreeImages(QVELEMENT* e) {
  QVGUIIMAGES* s = Images(e);
  // Creation may have failed before any images were attached, so dispose must accept an element
  // without them.
  if (!s) return;
  for (u16 i = 0; i < kQVGUI_SLOTS; ++i) {
    // A slot marked as not owned holds images that belong to someone else, so they are left alone.
    if (s->notOwned[i]) continue;
    DISPOSECICON(s->icons[i]);
    DISPOSEPICTURE(s->pictures[i]);
  }
  if (s->hasBuffer) GDI_DISPOSE(&s->buffer);
  std::free(s);
  // Cleared so that a late draw or _QVGUI_IMAGES finds null instead of freed memory.
  e->handlerState = nullptr;
}

// The slot a value shows and whether the icon is dimmed over.
i32 IconSlot(const QVELEMENT* e, const QVGUIIMAGES* s, bool* dim) {
  *dim = false;
  const bool off = !Enabled(e);
  // Values 0 to 2 use slot pairs, enabled on the even slot and disabled on the odd one; 3 to 5 use
  // slots 6 to 8, and higher values show nothing. Value 1 gives slot 2, or 3 when disabled.
  i32 slot = e->value <= 2 ? i32(e->value * 2 + (off ? 1 : 0)) : e->value <= 5 ? i32(6 + e->value - 3) : -1;
  if (slot < 0) return -1;
  if (!s->icons[slot]) {
    if (off) {
      // A disabled element without its own image tries the general disabled icon in slot 1.
      // Failing that it takes slot 0 and asks the caller to dim it.
      slot = s->icons[1] ? 1 : 0;
      *dim = slot == 0;
    } else {
      slot = 0;
    }
  }
  // The fallback may be empty too; -1 tells the caller to draw no icon.
  return s->icons[slot] ? slot : -1;
}

void IconFrame(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, bool paintInside, i16 state) {
  const QVRECT r = e->rect;
  if (e->value) {
    Frame(v, g, r, colour ? 2 : 1, 0, colour, state);
    // Branded buttons with pictures pass false, as their picture is copied over the inside anyway.
    // The icon kinds need the face filled here.
    if (paintInside) {
      Pen(v, g, 5, colour, 1);
      const QVRECT in = Inset(r, 2);
      DRW_PAINT_RECT(g, &in);
    }
  } else if (Managed(e)) {
    Frame(v, g, r, 1, 1, colour, state);
    if (paintInside) Erase(v, g, Inset(r, 1));
  } else {
    Frame(v, g, r, 1, 0, colour, state);
    Frame(v, g, Inset(r, 1), 1, 1, colour, state);
    if (paintInside) Erase(v, g, Inset(r, 2));
  }
}

QVRECT Centred(const QVRECT& r, i16 w, i16 h) {
  // A 32-pixel image in a 40-pixel space starts 4 in. An image larger than the space gives a
  // negative offset and sticks out on both sides.
  const i16 top = i16(r.top + ((r.bottom - r.top) - h) / 2), left = i16(r.left + ((r.right - r.left) - w) / 2);
  return QVRECT{top, left, i16(top + h), i16(left + w)};
}

void DrawIconButton(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16) {
  QVGUIIMAGES* s = Images(e);
  if (Framed(e)) IconFrame(e, v, g, colour, true, 1);
  // The frame is already drawn by now, so a button without images still shows its outline.
  if (!s) return;
  bool dim = false;
  const i32 slot = IconSlot(e, s, &dim);
  if (slot < 0) return;
  i16 w = 0, h = 0;
  GET_ICON_SIZE(s->icons[slot], &w, &h);
  const QVRECT at = Centred(e->rect, w, h);
  DRW_DRAW_CICON(g, at, s->icons[slot]);
  if (dim) QV_VIEW_APPEARANCE_DIM_RECT_EXT(v, &at, g);
}

u8 CreateIcon(QVELEMENT* e) {
  QVGUIIMAGES* s = NewImages(e);
  if (!s) return 1;
  const i16 id = i16(e->linkedIndex);
  // A kindWord of 1 says the id is a single icon, not a set. The mark is used up once the icon is
  // loaded.
  if (e->kindWord == 1) {
    s->icons[0] = GETCICON(id);
    e->kindWord = 0;
  } else if (QVGSSB* set = static_cast<QVGSSB*>(GET_RESOURCE(FOURCC("GSSB"), id))) {
    // Set entries fill slots 0, 1, 2, 3 and 6. Value 2 and the pressed values 4 and 5 have no icon
    // of their own here, so IconSlot falls back to slot 0 for them, or to slot 1 when disabled.
    static const u16 kSlots[5] = {0, 1, 2, 3, 6};
    for (int i = 0; i < 5; ++i)
      if (set->ids[i]) s->icons[kSlots[i]] = GETCICON(set->ids[i]);
    DISPOSE_RESOURCE(set);
  } else {
    // With no set under this id, the id is taken as a single icon and the frame style bits are
    // replaced.
    e->flags = (e->flags & ~kQVELEM_FRAME_STYLE) | 0x100;
    s->icons[0] = GETCICON(id);
  }
  return 0;
}

// Branded buttons: images for values 0, 1, 2 and pressed in slots 0, 2, 4, 6.
i32 BrandedSlot(const QVELEMENT* e, const QVGUIIMAGES* s, bool pictures, bool* ownPressed) {
  const u32 v = e->value;
  if (v > 5) return -1;
  const i32 want = v == 0 ? 0 : v == 1 ? 2 : v == 2 ? 4 : 6;
  const bool has = pictures ? s->pictures[want] != nullptr : s->icons[want] != nullptr;
  *ownPressed = v >= 3 && has;
  // Without an image for this value the normal one in slot 0 stands in. ownPressed stays false
  // then, which tells DrawBranded to make the pressed look itself.
  return has ? want : 0;
}

void DrawBranded(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16) {
  QVGUIIMAGES* s = Images(e);
  if (!s) return;
  // The buffer exists only for buttons loaded with pictures, so it also tells which of the two
  // slot arrays to use.
  const bool pictures = s->hasBuffer;
  if (Framed(e)) IconFrame(e, v, g, colour, !pictures, pictures && e->value == 0 && !Managed(e) ? 1 : State(e));
  bool ownPressed = false;
  const i32 slot = BrandedSlot(e, s, pictures, &ownPressed);
  const bool pressedLook = e->value >= 3 && e->value <= 5 && !ownPressed;
  if (slot >= 0 && pictures && s->pictures[slot]) {
    GDISAVE save{};
    // The picture is put together off screen, and the screen receives only the finished result in
    // one copy. Amplifying also works on the buffer, so the view around the button is not
    // affected.
    GDI_ENTER(&s->buffer, &save);
    const QVRECT all{0, 0, s->height, s->width};
    const OS_RGB& bg = ap.appearance.shades[4];
    GDI_SET_FORE_RGB(&s->buffer, bg.red, bg.green, bg.blue);
    // The buffer still holds the last drawing, so it is filled with the background shade before
    // the picture goes in.
    DRW_PAINT_RECT(&s->buffer, &all);
    DRW_DRAW_PICTURE(&s->buffer, all, s->pictures[slot]);
    // Disabled comes first: a disabled button in a pressed value gets the disabled treatment, not
    // both.
    if (!Enabled(e)) GDI_AMPLIFY(&s->buffer, all, 60);
    else if (pressedLook) GDI_AMPLIFY(&s->buffer, all, 130);
    GDI_LEAVE(&s->buffer, &save);
    // Variant 1 scales the image to the element, 2 pixels in from each edge to spare the frame.
    // Otherwise it keeps its own size in the middle.
    const QVRECT to = e->variant == 1 ? Inset(e->rect, 2) : Centred(e->rect, s->width, s->height);
    GDI_COPYBITS_EXTENDED(&s->buffer, nullptr, g, all, to, 0, 0, nullptr, nullptr);
  } else if (slot >= 0 && !pictures && s->icons[slot]) {
    i16 w = 0, h = 0;
    GET_ICON_SIZE(s->icons[slot], &w, &h);
    const QVRECT at = Centred(e->rect, w, h);
    DRW_DRAW_CICON(g, at, s->icons[slot]);
    if (pressedLook) {
      // With a frame the inversion starts 2 pixels in, so that the sunken edge keeps its colours.
      const QVRECT inv = Framed(e) ? Inset(e->rect, 2) : e->rect;
      DRW_INVERT_RECT(g, &inv);
    }
    if (!Enabled(e)) QV_VIEW_APPEARANCE_DIM_RECT_EXT(v, &at, g);
  }
  if (e->title[0]) {
    QVGUI_ELEM_SETCOLOR(e, colour);
    ButtonText(e, g, e->rect, 0, 0);
  }
}

u8 CreateBranded(QVELEMENT* e) {
  const i16 id = i16(e->linkedIndex);
  QVNVRB* nv = static_cast<QVNVRB*>(GET_RESOURCE(FOURCC("NVRB"), id));
  if (!nv) {
    // The id is cleared on this failure as well as after a successful load, so linkedIndex no
    // longer holds a resource number either way.
    e->linkedIndex = 0;
    return 1;
  }
  QVGUIIMAGES* s = NewImages(e);
  if (!s) {
    DISPOSE_RESOURCE(nv);
    return 1;
  }
  // This points into the loaded resource, so each read of f has to come before the release at the
  // end.
  const i16* f = nv->values;
  static const u16 kSlots[4] = {0, 2, 4, 6};
  // A non-zero f[7] means that the ids in f[0] to f[3] name pictures; otherwise they name icons.
  // Either way they go to slots 0, 2, 4 and 6, the ones BrandedSlot looks in.
  if (f[7]) {
    for (int i = 0; i < 4; ++i)
      if (f[i]) s->pictures[kSlots[i]] = GETPICTURE(f[i]);
    QVRECT frame{};
    // The first picture sets the size for all of them; DrawBranded draws the others into the same
    // box.
    GETPICTURE_BOX(s->pictures[0], &frame);
    s->width = i16(frame.right - frame.left);
    s->height = i16(frame.bottom - frame.top);
    // If there is no usable size or the buffer cannot be made, hasBuffer stays 0 and DrawBranded
    // looks at the icon slots, which are empty here.
    if (s->width > 0 && s->height > 0) s->hasBuffer = GDI_NEW(&s->buffer, s->width, s->height, kGDI_32BIT, 0) ? 1 : 0;
  } else {
    for (int i = 0; i < 4; ++i)
      if (f[i]) s->icons[kSlots[i]] = GETCICON(f[i]);
    GET_ICON_SIZE(s->icons[0], &s->width, &s->height);
  }
  e->linkedIndex = 0;
  if (f[6]) e->flags = (e->flags & ~kQVELEM_FRAME_STYLE) | 0x100;
  // A non-zero f[4] fits the element to its image. Otherwise the element keeps its size and
  // variant 1 makes a picture scale to it.
  if (f[4]) {
    e->rect.right = i16(e->rect.left + s->width);
    e->rect.bottom = i16(e->rect.top + s->height);
  } else {
    e->variant = 1;
  }
  // Two pixels are added for the frame on each side: a 32 by 32 image gives a 36 by 36 element.
  // The test comes after the frame bits may have been replaced above.
  if (Framed(e)) {
    e->rect.right = i16(e->rect.right + 4);
    e->rect.bottom = i16(e->rect.bottom + 4);
  }
  DISPOSE_RESOURCE(nv);
  return 0;
}

// Messages the button-like kinds share; 0xFFFFFFFF: not one of them.
constexpr u32 kNotShared = 0xFFFFFFFFu;
// The real answers of these messages are only 0 or 1, so they cannot be mistaken for kNotShared.
// For the two value messages, a is the value type and b the address of the data.
u32 Shared(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state, QVGUIDRAWPROC draw) {
  switch (message) {
    case kQVELEM_MSG_DRAW: _QVGUI_BUT_DRAW(e, draw, a); return 0;
    case kQVELEM_MSG_TRACK: return _QVGUI_BUT_TRACK(e, message, a, b, state);
    case kQVELEM_MSG_HIT: return HitRect(e, b);
    case kQVELEM_MSG_SET_VALUE:
    case kQVELEM_MSG_GET_VALUE: return ButtonValue(e, message, a, b);
    default: return kNotShared;
  }
}

// ---- pictures and the group kinds ----

void DrawPicture(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16) {
  if (Framed(e)) {
    Frame(v, g, e->rect, 1, 0, colour);
    Frame(v, g, Inset(e->rect, 1), 1, 1, colour);
  }
  DRW_DRAW_PICTURE(g, e->rect, e->controlState);
}

void GroupTitle(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, i16 h, i16 baseline) {
  // As with push buttons, a copy one pixel right and below goes first and the title covers it.
  // Disabled titles and drawing without colour skip it.
  if (Enabled(e) && colour) {
    Pen(v, g, 3, colour, 1);
    DrawAt(g, i16(h + 1), i16(baseline + 1), e->title + 1, e->title[0]);
  }
  if (Enabled(e) && ColourSet(e->fillColour)) Fore(g, e->fillColour);
  else Pen(v, g, 6, colour, State(e));
  DrawAt(g, h, baseline, e->title + 1, e->title[0]);
}

void DrawGroupKind(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16 a) {
  const QVRECT r = e->rect;
  TextSaved saved(g);
  GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], kBold, FirstSize());
  // Measured in bold because the title is drawn in bold; a plain width would leave the gap in the
  // line too short.
  const i16 tw = e->title[0] ? TitleWidth(e, kBold) : 0;
  switch (e->kind) {
    case kQVELEM_LABEL:
      if (colour && (e->flags & 0x100) && v && v->gdi.bitsPerPixel >= 16) DRW_GRADIENT_RECT(g, &e->drawRect, &Face(), 50, 73, 4);
      GroupTitle(e, v, g, colour, r.left, r.bottom);
      return;
    case kQVELEM_GROUP: {
      if (e->title[0]) GroupTitle(e, v, g, colour, i16(r.left + 7), i16(r.top + 1));
      // The top line stops one pixel after the title. With left 10 and a title 50 wide, the text
      // runs from 17 to 67 and the line ends at 68. Without a title the outline closes at its
      // starting point.
      const i16 end = e->title[0] ? i16(r.left + tw + 8) : i16(r.left + 4);
      Pen(v, g, 0, colour, State(e));
      // The outline starts just left of the title, runs down, along the bottom and up the right
      // side, and comes back to end, leaving the gap for the text.
      Line(g, i16(r.left + 4), r.top, r.left, r.top);
      DRW_LINETO(g, r.left, i16(r.bottom - 1));
      DRW_LINETO(g, i16(r.right - 1), i16(r.bottom - 1));
      DRW_LINETO(g, i16(r.right - 1), r.top);
      DRW_LINETO(g, end, r.top);
      if (colour) {
        // The same path again, one pixel right and below. It reaches r.right and r.bottom, just
        // outside the rectangle, which is why EraseGroup clears that far.
        Pen(v, g, 2, colour, State(e));
        Line(g, i16(r.left + 4), i16(r.top + 1), i16(r.left + 1), i16(r.top + 1));
        DRW_LINETO(g, i16(r.left + 1), r.bottom);
        DRW_LINETO(g, r.right, r.bottom);
        DRW_LINETO(g, r.right, i16(r.top + 1));
        DRW_LINETO(g, end, i16(r.top + 1));
      }
      return;
    }
    case kQVELEM_SEPARATOR:
      // The longer side decides the direction; a square rectangle counts as vertical.
      // GroupGeometry uses the same test and both must agree.
      if (r.right - r.left > r.bottom - r.top) {
        Pen(v, g, 0, colour, State(e));
        for (i16 row = 0; row < (colour ? 2 : 1); ++row) {
          if (row) Pen(v, g, 2, colour, State(e));
          if (e->title[0]) {
            Line(g, r.left, i16(r.top + row), i16(r.left + 4), i16(r.top + row));
            Line(g, i16(r.left + tw + 8), i16(r.top + row), i16(r.right - 1), i16(r.top + row));
          } else {
            Line(g, r.left, i16(r.top + row), i16(r.right - 1), i16(r.top + row));
          }
        }
        if (e->title[0]) GroupTitle(e, v, g, colour, i16(r.left + 7), i16(r.top + 1));
      } else {
        Pen(v, g, 0, colour, State(e));
        Line(g, r.left, r.top, r.left, i16(r.bottom - 1));
        if (colour) {
          Pen(v, g, 2, colour, State(e));
          Line(g, i16(r.left + 1), i16(r.top + 1), i16(r.left + 1), r.bottom);
        }
      }
      return;
    case kQVELEM_PROGRESS: {
      // The excess is cut from the element itself, not just from the picture, so later reads see
      // the limited value.
      if (e->value > e->maximum) e->value = e->maximum;
      // The frame does not depend on the value, so it is left out when only the value has changed.
      if (!a) QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, 1, 0, 1, colour, 1, g);
      const i16 rest = a ? 7 : 1;
      // The test for a maximum of 0 guards the division below.
      if (e->maximum && e->value < e->maximum) {
        // The filled part is in proportion to the value: 30 of 120 on a bar 200 wide fills 50
        // pixels. Floating point avoids the overflow that multiplying the 32-bit value by the
        // width could cause.
        const i32 split =
            std::min<i32>(r.right, r.left + i32(f64(e->value) / f64(e->maximum) * f64(r.right - r.left)));
        const QVRECT done{r.top, r.left, r.bottom, i16(split)};
        const QVRECT left{r.top, i16(split), r.bottom, r.right};
        Pen(v, g, 0, colour, 1);
        DRW_PAINT_RECT(g, &done);
        Pen(v, g, rest, colour, 1);
        DRW_PAINT_RECT(g, &left);
      } else {
        // This branch handles a full bar and a bar with no maximum; the latter is painted entirely
        // as not done.
        Pen(v, g, e->maximum ? 0 : rest, colour, 1);
        DRW_PAINT_RECT(g, &r);
      }
      return;
    }
    default: return;
  }
}

void GroupGeometry(QVELEMENT* e) {
  const u16 size = FirstSize();
  QVRECT& r = e->rect;
  switch (e->kind) {
    case kQVELEM_LABEL:
      r.right = i16(r.left + TitleWidth(e, kBold) + 1);
      r.bottom = i16(r.top + size);
      e->focusRect = r;
      // GroupTitle puts the baseline on r.bottom, so descenders hang below the rectangle. With
      // size 12 the drawing area reaches 4 pixels further down to take them in.
      e->drawRect = QVRECT{i16(r.top - 1), i16(r.left - 3), i16(r.bottom + size / 3), i16(r.right + 2)};
      return;
    case kQVELEM_GROUP:
      // For a group box the drawing area is just the title strip along the top edge, not the whole
      // box.
      e->drawRect = QVRECT{i16(r.top - size), r.left, i16(r.top + size / 3 + 1), i16(r.right + 2)};
      e->focusRect = Inset(r, 2);
      e->focusRect.top = i16(e->focusRect.top + 1);
      e->focusRect.left = i16(e->focusRect.left + 1);
      return;
    case kQVELEM_SEPARATOR:
      if (r.right - r.left > r.bottom - r.top) {
        // The two lines of the separator take exactly 2 pixels, so the given thickness is
        // overridden.
        r.bottom = i16(r.top + 2);
        e->drawRect = r;
        e->drawRect.right = i16(r.right + 2);
        // A title stands above the line and hangs a little below it, so the drawing area has to
        // grow in both directions.
        if (e->title[0]) {
          e->drawRect.top = i16(r.top - size);
          e->drawRect.bottom = i16(r.bottom + size / 4);
        }
      } else {
        r.right = i16(r.left + 2);
        e->drawRect = r;
        e->drawRect.bottom = i16(r.bottom + 2);
      }
      e->focusRect = r;
      return;
    case kQVELEM_PROGRESS:
      e->drawRect = Inset(r, -2);
      e->focusRect = Inset(r, -2);
      return;
    default: return;
  }
}

// A group box erases its title strip and the strips along its edges.
void EraseGroup(QVELEMENT* e) {
  QVWIND* w = e->window;
  if (!w || !w->view) return;
  QVVIEW* v = w->view;
  GDI* g = QV_VIEW_GET_GDI(v);
  const QVRECT& r = e->rect;
  Erase(v, g, e->drawRect);
  // The three strips are two pixels thick, one for each line of the outline. The middle is left
  // alone, so that elements inside the box are not wiped.
  Erase(v, g, QVRECT{r.top, r.left, i16(r.bottom + 1), i16(r.left + 2)});
  Erase(v, g, QVRECT{r.top, i16(r.right - 1), r.bottom, i16(r.right + 1)});
  Erase(v, g, QVRECT{i16(r.bottom - 1), r.left, i16(r.bottom + 1), i16(r.right + 2)});
}

// Icon and branded buttons differ only in how they draw and what images they load at creation.
u32 ImageButton(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state, QVGUIDRAWPROC draw,
                u8 (*create)(QVELEMENT*)) {
  const u32 shared = Shared(e, message, a, b, state, draw);
  if (shared != kNotShared) return shared;
  switch (message) {
    // The result of the create function is passed on: 0 for success, 1 for failure.
    case kQVELEM_MSG_CREATE: return create(e);
    case kQVELEM_MSG_DISPOSE: FreeImages(e); return 0;
    case kQVELEM_MSG_IDLE: Blink(e, draw); return 0;
    case kQVELEM_MSG_GEOMETRY:
      e->drawRect = e->rect;
      e->focusRect = Inset(e->rect, -2);
      return 0;
    default: return 0;
  }
}

}  // namespace

// ---- shared ----

void _QVGUI_BUT_DRAW(QVELEMENT* e, QVGUIDRAWPROC routine, u16 a) {
  QVWIND* w = e ? WindowOf(e) : nullptr;
  // The checks cover handlers that pass messages on without looking at the window themselves.
  if (!w || !w->view || !routine || !QV_WIND_IS_DRAWABLE(w)) return;
  // The callback below captures nothing, so its arguments travel through this struct by address.
  // It lives on the stack and is valid only until this function returns.
  struct Data {
    QVELEMENT* e;
    QVGUIDRAWPROC routine;
    u16 a;
  } data{e, routine, a};
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  QV_VIEW_MULTI_MONITOR_DRAW(
      w->view, e->drawRect,
      [](QVVIEW* view, u8 colour, u16, void* p) {
        Data* d = static_cast<Data*>(p);
        // The context is taken from the view handed to the callback, and colour is decided by the
        // caller, so draw routines must use these rather than look them up through the element.
        d->routine(d->e, view, QV_VIEW_GET_GDI(view), colour, d->a);
      },
      &data);
  GDI_LEAVE(g, &save);
}

void QVGUI_ELEM_SETCOLOR(QVELEMENT* e, u8 colour) {
  if (!e || !e->window || !e->window->view) return;
  GDI* g = QV_VIEW_GET_GDI(e->window->view);
  // Disabled wins over a colour of the element's own, so that a coloured title still looks
  // disabled.
  if (!Enabled(e)) Pen(e->window->view, g, 8, colour, 0);
  else if (ColourSet(e->textColour)) Fore(g, e->textColour);
  else Pen(e->window->view, g, 8, colour, 1);
}

u32 _QVGUI_BUT_TRACK(QVELEMENT* e, i16, u16, std::uintptr_t b, void*) {
  QVWIND* w = e->window;
  if (!w || !w->view || !b) return 0;
  u32 deadline = OS_CLOCK_TICKS() + kHoldTicks;
  bool timing = true;
  if (!HitRect(e, b)) return 0;
  const u32 old = e->value;
  // The pressed values keep the old one recognisable: 0 becomes 3, 1 becomes 4 and 2 becomes 5, so
  // the draw routines can show each differently.
  const u32 pressed = old == 1 ? 4 : old == 2 ? 5 : 3;
  u32 wanted = pressed;
  auto show = [&](u32 v) {
    e->value = v;
    Redraw(e, 0);
    Call(e, v ? kQVWIND_MSG_PRESSED_IN : kQVWIND_MSG_PRESSED_OUT, 0, 0);
  };
  bool down = true;
  do {
    QV_CORE_YIELD_TO_ALL();
    // Yielding lets other code run, which may close the window and take the element with it. After
    // that e must not be touched, not even to restore its value.
    if (!QV_WIND_EXISTS(w)) return 0;
    OS_POINT global{};
    down = OS_INPUT_POLL(&global);
    QVPOINT local{};
    const QVPOINT gp{global.v, global.h};
    QV_VIEW_GLOBAL_TO_LOCAL_POINT(w->view, &gp, &local);
    // Subtracting and reading the result as signed keeps this right when the tick counter wraps.
    // With a deadline of 5 and a clock of 0xFFFFFFF0 the difference is -21, so it has not expired.
    const bool expired = i32(OS_CLOCK_TICKS() - deadline) >= 0;
    if (e->menu && expired) {
      Call(e, kQVWIND_MSG_MENU_SHOW, 0, reinterpret_cast<std::uintptr_t>(e->menu));
      // The menu opens at the lower left corner of the element, turned into global coordinates.
      QVPOINT corner{e->rect.bottom, e->rect.left};
      QVPOINT at{};
      QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &corner, &at);
      const i16 item = QV_MENU_POPUP(e->menu, at, 0, nullptr);
      // Item 0 means nothing was chosen. The window is tested again here and below, because the
      // menu loop and the message handler may each have closed it.
      if (item && QV_WIND_EXISTS(w)) Call(e, kQVWIND_MSG_MENU_CHOSEN, u16(item), 0);
      if (QV_WIND_EXISTS(w) && e->value != old) {
        e->value = old;
        Redraw(e, 0);
      }
      // Opening the menu uses up the press, so no click is reported.
      return 0;
    }
    if (timing && expired) {
      Call(e, kQVWIND_MSG_HELD, 0, 0);
      // Keeps the held message to one per press.
      timing = false;
    }
    // Draws and sends messages only when the mouse crosses the edge, not on each pass of the loop.
    if (e->value != wanted) show(wanted);
    const QVPOINT lp = local;
    // Outside the element the old look returns, and coming back in presses it again. The last pass
    // settles the result after the release.
    wanted = HitRect(e, reinterpret_cast<std::uintptr_t>(&lp)) ? pressed : old;
  } while (down);
  if (e->value != old) show(old);
  return wanted == pressed ? 1 : 0;
}

// ---- handlers ----

u32 QVGUI_BUT_NORMAL(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  const u32 shared = Shared(e, message, a, b, state, DrawPush);
  if (shared != kNotShared) return shared;
  switch (message) {
    case kQVELEM_MSG_KEY:
      if (a != ' ') return 0;
      // The space bar goes the same way as a click on the element, through the window.
      QV_WIND_HIT_ELEMENT(e->window, i16(e->index));
      return 1;
    case kQVELEM_MSG_CREATE:
      // Copies the length byte and at most 63 characters.
      std::memcpy(e->fontName, ap.appearance.fontNames[1], std::min<size_t>(ap.appearance.fontNames[1][0], 63) + 1);
      e->fontSize = ap.appearance.fontSizes[1];
      e->face = 0;
      return 0;
    case kQVELEM_MSG_GEOMETRY:
      e->drawRect = (e->flags & kQVELEM_DEFAULT) ? Inset(e->rect, -4) : e->rect;
      e->focusRect = Inset(e->rect, -2);
      return 0;
    default: return 0;
  }
}

u32 QVGUI_BUT_CHECK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  const u32 shared = Shared(e, message, a, b, state, DrawCheck);
  if (shared != kNotShared) return shared;
  switch (message) {
    case kQVELEM_MSG_KEY:
      if (a != ' ') return 0;
      QV_WIND_HIT_ELEMENT(e->window, i16(e->index));
      return 1;
    case kQVELEM_MSG_CREATE:
      if (e->kind == kQVELEM_RADIO && Managed(e)) e->variant = 2;
      return 0;
    case kQVELEM_MSG_IDLE: Blink(e, BlinkLed); return 0;
    // A new title changes the width, so it goes through the same fitting as a geometry message.
    case kQVELEM_MSG_TITLE:
    case kQVELEM_MSG_GEOMETRY: CheckGeometry(e); return 0;
    case kQVELEM_MSG_PROP_SET:
      if (a == kPropFixedSize) FixedSize(e, b);
      return 0;
    default: return 0;
  }
}

u32 QVGUI_BUT_RADIO(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  // The shared handler tells the two apart by e->kind when it creates and draws them.
  return QVGUI_BUT_CHECK(e, message, a, b, state);
}

u32 QVGUI_BUT_ICON(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  return ImageButton(e, message, a, b, state, DrawIconButton, CreateIcon);
}

u32 QVGUI_BUT_NUVRA(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  return ImageButton(e, message, a, b, state, DrawBranded, CreateBranded);
}

u32 QVGUI_ITM_PICTURE(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void*) {
  switch (message) {
    case kQVELEM_MSG_DRAW: _QVGUI_BUT_DRAW(e, DrawPicture, a); return 0;
    // A press on a picture counts as a click at once; the mouse is not followed until release.
    case kQVELEM_MSG_TRACK: return 1;
    case kQVELEM_MSG_HIT: return HitRect(e, b);
    case kQVELEM_MSG_CREATE:
      e->controlState = GETPICTURE(i16(e->linkedIndex));
      return e->controlState ? 0 : 1;
    case kQVELEM_MSG_DISPOSE:
      DISPOSEPICTURE(e->controlState);
      e->controlState = nullptr;
      return 0;
    case kQVELEM_MSG_ENABLE:
      if (a) e->flags &= ~kQVELEM_NOT_CLICKABLE;
      else e->flags |= kQVELEM_NOT_CLICKABLE;
      return 0;
    case kQVELEM_MSG_PROP_SET:
      if (a == kQVELEMPROP_PICTURE && b) {
        u16 id = 0;
        std::memcpy(&id, reinterpret_cast<const void*>(b), 2);
        // The new picture is loaded before the old one is released, so an id that cannot be loaded
        // leaves the present picture in place.
        if (void* p = GETPICTURE(i16(id))) {
          DISPOSEPICTURE(e->controlState);
          e->controlState = p;
        }
      }
      return 0;
    case kQVELEM_MSG_GEOMETRY:
      e->drawRect = e->rect;
      e->focusRect = e->rect;
      return 0;
    default: return 0;
  }
}

u32 QVGUI_ITM_GROUP(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void*) {
  switch (message) {
    // Only the progress bar knows a partial redraw; the others are always drawn in full.
    case kQVELEM_MSG_DRAW: _QVGUI_BUT_DRAW(e, DrawGroupKind, e->kind == kQVELEM_PROGRESS ? a : 0); return 0;
    case kQVELEM_MSG_ERASE:
      if (e->kind != kQVELEM_GROUP) return 0;
      EraseGroup(e);
      return 1;
    case kQVELEM_MSG_CREATE:
      e->textColour = RGBColor{0, 0, 0};
      e->flags |= kQVELEM_NOT_CLICKABLE;
      // A box of 2 pixels or less in height cannot hold a frame, so it becomes a separator for
      // good, and later drawing and geometry go by the new kind.
      if (e->kind == kQVELEM_GROUP && e->rect.bottom - e->rect.top <= 2) e->kind = kQVELEM_SEPARATOR;
      return 0;
    case kQVELEM_MSG_SET_VALUE: {
      if (a == kQVVAL_COLOUR && b) {
        std::memcpy(&e->fillColour, reinterpret_cast<const void*>(b), sizeof(RGBColor));
        Redraw(e, 0);
        return 1;
      }
      u32 v = 0;
      // Both accepted types are 32 bits wide, which the copy below depends on.
      if (!b || (a != kQVVAL_MAX && a != kQVVAL_U32)) return 0;
      std::memcpy(&v, reinterpret_cast<const void*>(b), 4);
      // A new maximum is only stored. The bar shows it at the next draw, for instance when the
      // value changes.
      if (a == kQVVAL_MAX) {
        e->maximum = v;
        return 1;
      }
      if (v != e->value) {
        e->value = v;
        if (e->kind == kQVELEM_PROGRESS) Redraw(e, 1);
      }
      return 1;
    }
    case kQVELEM_MSG_GET_VALUE:
      if (a != kQVVAL_COLOUR || !b) return 0;
      std::memcpy(reinterpret_cast<void*>(b), &e->fillColour, sizeof(RGBColor));
      return 1;
    case kQVELEM_MSG_TITLE:
    case kQVELEM_MSG_GEOMETRY: GroupGeometry(e); return 0;
    default: return 0;
  }
}

QVGUIIMAGES* _QVGUI_IMAGES(QVELEMENT* e) {
  // The kind is checked before the cast, because handlerState has this type only for icon and
  // branded buttons. The result can still be null if the images could not be created.
  return e && (e->kind == kQVELEM_ICON || e->kind == kQVELEM_BRANDED) ? Images(e) : nullptr;
}
