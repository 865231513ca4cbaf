// Sliders and scroll bars: layout, thumb geometry, tracking, keys, the wheel, typed values and
// drawing of the eight styles.
#include "controls/n_sl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "controls/n_controls.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "platform/os_clock.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// Runs one slider control whose state is split in two: the QVELEMENT holds value, maximum and
// step, and the NSLIDER holds style, rectangles and options. Init fills both and sends a geometry
// message, on which SetPos derives the rectangles and _N_SL_CALCTHUMP places the thumb. Messages
// arrive at _N_SL_ELEMENT_HOOK, which hands them to the key, wheel, typed value and draw code,
// while N_SL_HANDLE runs its own mouse loop until release. Drawing works the thumb out again from
// the value, so a value is stored first and then drawn at once or flagged for the idle message.
constexpr i16 kBox = 12;          // arrow boxes
constexpr u32 kRepeatTicks = 6;   // an arrow's first step, then one per pass
constexpr u16 kFace9 = 9;

// Drawing selectors of the draw routine.
enum : u16 { kDrawAll = 0, kDrawThumb = 1, kDrawFocus = 2, kDrawIncPressed = 3, kDrawDecPressed = 4 };

bool Enabled(const QVELEMENT* e) { return e->flags & kQVELEM_ENABLED; }
bool Vertical(u16 style) { return style == kNSL_VERTICAL || style == kNSL_VSCROLL || style == kNSL_VGROOVE; }
bool Proportional() { return ap.appearance.proportionalThumbs; }
// Saturates instead of wrapping, so a coordinate past the 16-bit range sticks at the edge: 40000
// becomes 32767.
i16 Clamp16(i64 v) { return i16(std::clamp<i64>(v, -32768, 32767)); }
QVRECT Inset(QVRECT r, i16 d) {
  DRW_INSETRECT(&r, d, d);
  return r;
}
// A rectangle without width or height counts as empty; SetPos uses this to switch off the arrow
// boxes of styles that have none.
bool Empty(const QVRECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Puts off the drawing: the idle message clears this flag and redraws thumb and value once,
// however many changes came in between.
void Flag(QVELEMENT* e) { e->flags |= kQVELEM_NEEDS_REDRAW; }

// ---- layout ----

void SetPos(NSLIDER* s) {
  // Turns the element's rectangle into the parts of the style. The top left corner stays put;
  // thickness sets the cross size, and for the two plain sliders the maximum sets the length. Must
  // run again after a change of style, thickness, title, mark or, for those two, maximum.
  QVELEMENT* e = s->element;
  if (!e) return;
  QVRECT r = e->rect;
  const i16 t = i16(s->thickness);
  switch (s->style) {
    case kNSL_VERTICAL:
      r.right = Clamp16(r.left + t);
      // The plain sliders use one pixel per value. The 39 extra pixels are 13 at each end for box
      // and gap, plus 13 for the 11-pixel thumb and a pixel on either side. With top 0 and maximum
      // 100 the bottom is 139 and the track runs from 13 to 126.
      r.bottom = Clamp16(i64(r.top) + i64(e->maximum) + 39);
      break;
    case kNSL_HORIZONTAL:
      r.right = Clamp16(i64(r.left) + i64(e->maximum) + 39);
      r.bottom = Clamp16(r.top + t);
      break;
    case kNSL_VSCROLL:
    case kNSL_VGROOVE: r.right = Clamp16(r.left + t); break;
    case kNSL_HSCROLL:
    case kNSL_WIDE:
    case kNSL_HGROOVE: r.bottom = Clamp16(r.top + t); break;
    default: break;
  }
  e->rect = r;
  // All parts start as the whole rectangle, so the cases below adjust just the edges that differ.
  // The thumb's position along the track comes last, from _N_SL_CALCTHUMP.
  s->increaseBox = s->decreaseBox = s->track = s->thumb = r;
  switch (s->style) {
    case kNSL_VERTICAL:
      // This style grows upwards, so its increase box is at the top; kNSL_VSCROLL grows downwards
      // and has the two boxes the other way round.
      s->increaseBox.bottom = i16(r.top + kBox);
      s->decreaseBox.top = i16(r.bottom - kBox);
      s->track.top = i16(r.top + 13);
      s->track.bottom = i16(r.bottom - 13);
      s->thumb.left += 1, s->thumb.right -= 1;
      break;
    case kNSL_HORIZONTAL:
    case kNSL_HSCROLL:
      s->increaseBox.left = i16(r.right - kBox);
      s->decreaseBox.right = i16(r.left + kBox);
      s->track.left = i16(r.left + 13);
      s->track.right = i16(r.right - 13);
      s->thumb.top += 1, s->thumb.bottom -= 1;
      break;
    case kNSL_VSCROLL:
      s->decreaseBox.bottom = i16(r.top + kBox);
      s->increaseBox.top = i16(r.bottom - kBox);
      s->track.top = i16(r.top + 13);
      s->track.bottom = i16(r.bottom - 13);
      s->thumb.left += 1, s->thumb.right -= 1;
      break;
    case kNSL_WIDE:
    case kNSL_PAD:
      // Zero width makes the box empty, and ArrowBox then draws nothing for it.
      s->increaseBox.right = s->increaseBox.left;
      s->decreaseBox.right = s->decreaseBox.left;
      s->thumb.top += 1, s->thumb.bottom -= 1;
      break;
    case kNSL_HGROOVE:
      s->increaseBox.right = s->increaseBox.left;
      s->decreaseBox.right = s->decreaseBox.left;
      // The groove is a 2-pixel line in the middle: a thickness of 16 puts it at 7 to 9 below the
      // top. The thumb later takes the full cross size from the element's rectangle.
      s->track.top = i16(r.top + t / 2 - 1);
      s->track.bottom = i16(s->track.top + 2);
      break;
    case kNSL_VGROOVE:
      s->increaseBox.right = s->increaseBox.left;
      s->decreaseBox.right = s->decreaseBox.left;
      s->track.left = i16(r.left + t / 2 - 1);
      s->track.right = i16(s->track.left + 2);
      break;
    default: break;
  }
  QVRECT hit = r;
  // Makes room for the tick marks that Title draws just outside both long sides.
  if (s->style == kNSL_VERTICAL && s->mark) DRW_INSETRECT(&hit, -4, 0);
  if (e->title[0]) {
    const i16 font = i16(_N_CONTROLS_FIRST_SIZE() + 4);
    if (s->style == kNSL_VERTICAL) {
      // Widens by two pixels per title character on either side, as the title is centred below the
      // slider and may be wider than it. Ten characters add 20 pixels left and right.
      DRW_INSETRECT(&hit, i16(-2 * e->title[0]), 0);
      hit.bottom = Clamp16(hit.bottom + font);
    } else if (s->style == kNSL_HORIZONTAL || s->style == kNSL_WIDE || s->style == kNSL_HGROOVE) {
      hit.top = Clamp16(hit.top - font);
    }
  }
  // This larger rectangle is also what the hit message tests, so a click on the title area counts
  // as a hit on the element.
  e->drawRect = hit;
  e->focusRect = Inset(r, -2);
  _N_SL_CALCTHUMP(s);
}

// ---- thumb geometry ----

// The offset of a fixed-size thumb along `room` pixels: the value's share, whole at the maximum.
i32 Offset(double room, u32 maximum, u32 value) {
  if (value == 0 || maximum == 0) return 0;
  // Skips the division at the top end, where rounding could leave the thumb a pixel short.
  if (value >= maximum) return i32(std::trunc(room));
  return i32(std::trunc(room / double(maximum) * double(value)));
}

// Places the thumb of a scroll bar along one axis by writing through references to the two edges
// that matter. False means there is nothing to scroll: the thumb then fills the track and
// DrawThumbAndTrack leaves its face out.
bool ScrollThumb(NSLIDER* s, bool vertical) {
  QVELEMENT* e = s->element;
  const i16 start = vertical ? s->track.top : s->track.left;
  const i16 end = vertical ? s->track.bottom : s->track.right;
  i16& ts = vertical ? s->thumb.top : s->thumb.left;
  i16& te = vertical ? s->thumb.bottom : s->thumb.right;
  if (e->maximum == 0 || !Enabled(e)) {
    ts = i16(start + 1), te = i16(end - 1);
    return false;
  }
  const double len = double(end - start);
  // The thumb takes the share of the track that the visible part has of the whole. A 100-pixel
  // track with unit size 1 and maximum 100 gives 100 * 100 / (100 + 100) = 50 pixels; at value 50
  // it runs from 25 to 75.
  const double p = len * len / (double(u32(u32(s->unitSize) * e->maximum)) + len);
  i32 a, b;
  // 13 pixels is what the 11-pixel thumb needs with its margins, so a proportional thumb that
  // would come out no larger gives way to the constant size.
  if (p > 13 && Proportional()) {
    a = i32(std::trunc(start + (len - p) / double(e->maximum) * double(e->value)));
    b = i32(std::trunc(a + p));
  } else {
    const i32 off = Offset(len - 13, e->maximum, e->value);
    a = start + off + 1;
    b = start + off + 12;
  }
  // Keeps a pixel free at both ends of the track for its frame, which the proportional sums above
  // don't allow for.
  b = std::min<i32>(b, end - 1);
  a = std::max<i32>(a, start + 1);
  ts = Clamp16(a), te = Clamp16(b);
  return true;
}

}  // namespace

// Derives the thumb from value, maximum and track, and tells whether it should be drawn. The plain
// sliders and the grooves answer true even when disabled or without a maximum. Has no effect
// beyond s->thumb, so drawing and hit testing can call it at will.
bool _N_SL_CALCTHUMP(NSLIDER* s) {
  QVELEMENT* e = s ? s->element : nullptr;
  if (!e) return false;
  const QVRECT& tr = s->track;
  const bool shown = e->maximum != 0 && Enabled(e);
  switch (s->style) {
    case kNSL_VERTICAL: {
      const i16 v = i16(u16(e->value));
      // Measured from the bottom, one pixel per value. With the track from 13 to 126 and maximum
      // 100, value 0 gives 114 to 125 and value 100 gives 14 to 25, one pixel inside the track at
      // each end.
      s->thumb.bottom = i16(tr.bottom - v - 1);
      s->thumb.top = i16(tr.bottom - v - 12);
      return true;
    }
    case kNSL_HORIZONTAL: {
      const i16 v = i16(u16(e->value));
      s->thumb.left = i16(tr.left + v + 1);
      s->thumb.right = i16(tr.left + v + 12);
      return true;
    }
    case kNSL_VSCROLL: return ScrollThumb(s, true);
    case kNSL_HSCROLL: return ScrollThumb(s, false);
    case kNSL_WIDE:
      if (!shown) {
        s->thumb.left = i16(tr.left + 1), s->thumb.right = i16(tr.right - 1);
        return false;
      } else {
        // The thumb is 33 pixels long and keeps a pixel at each end, hence 35. On a 135-pixel
        // track with maximum 100, value 50 gives an offset of 50 and a thumb from 51 to 84.
        const i32 off = Offset(double(tr.right - tr.left - 35), e->maximum, e->value);
        s->thumb.left = Clamp16(tr.left + off + 1), s->thumb.right = Clamp16(tr.left + off + 34);
        return true;
      }
    case kNSL_PAD:
      if (!shown) {
        s->thumb = Inset(tr, 1);
        return false;
      } else {
        const i32 h = Offset(double(tr.right - tr.left - 17), e->maximum, e->value);
        // The vertical axis has its own maximum and value; with a second maximum of zero the
        // 15-pixel square thumb stays at the top.
        const i32 v = s->secondMaximum ? Offset(double(tr.bottom - tr.top - 17), s->secondMaximum, s->secondValue) : 0;
        s->thumb = QVRECT{Clamp16(tr.top + v + 1), Clamp16(tr.left + h + 1), Clamp16(tr.top + v + 16),
                          Clamp16(tr.left + h + 16)};
        return true;
      }
    case kNSL_HGROOVE: {
      const i32 w = s->icon ? s->iconWidth : 10;
      // With no maximum the thumb rests at the start of the groove.
      const double share = e->maximum ? double(tr.right - tr.left - w - 2) / double(e->maximum) * double(e->value) : 0;
      s->thumb.left = Clamp16(i64(std::trunc(tr.left + share + 1)));
      s->thumb.right = Clamp16(s->thumb.left + w);
      s->thumb.top = e->rect.top, s->thumb.bottom = e->rect.bottom;
      return true;
    }
    case kNSL_VGROOVE: {
      const i32 h = s->icon ? s->iconHeight : 10;
      const double share = e->maximum ? double(tr.bottom - tr.top - h - 2) / double(e->maximum) * double(e->value) : 0;
      // Counts up from the bottom: value 0 leaves the thumb one pixel above the end of the track,
      // and the maximum brings it to one pixel below the top.
      s->thumb.top = Clamp16(i64(std::trunc(tr.bottom - h - share - 1)));
      s->thumb.bottom = Clamp16(s->thumb.top + h);
      s->thumb.left = e->rect.left, s->thumb.right = e->rect.right;
      return true;
    }
    default: return false;
  }
}

namespace {

// ---- drawing ----

void Pen(QVVIEW* v, GDI* g, i16 kind, u8 colour, i16 state) { QV_VIEW_APPEARANCE_SET_PEN_EXT(v, kind, colour, state, g); }
void Frame(QVVIEW* v, GDI* g, const QVRECT& r, u16 depth, u8 raised, u8 colour) {
  QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, depth, raised, 0, colour, 1, g);
}
void Erase(QVVIEW* v, GDI* g, const QVRECT& r) { QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &r, g); }
void Line(GDI* g, i16 h1, i16 v1, i16 h2, i16 v2) {
  DRW_MOVETO(g, h1, v1);
  DRW_LINETO(g, h2, v2);
}
void TextPen(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour) { Pen(v, g, 8, colour, Enabled(e) ? 1 : 0); }

// The comparison relies on the numeric order of the kNSL_ constants, as do the other style ranges
// in the drawing and tracking code; a reordering would change which styles take gradients, frames
// or arrow boxes.
bool Managed(const NSLIDER* s) { return (s->element->flags & kQVELEM_MANAGED) && s->style <= kNSL_WIDE; }
u16 GradientDirection(u16 style) { return style == kNSL_VERTICAL || style == kNSL_VSCROLL ? 5 : 4; }

void TrackPart(NSLIDER* s, QVVIEW* v, GDI* g, u8 colour, QVRECT r) {
  // A thumb at the end of its range touches the inner edge of the track, which leaves no strip on
  // that side.
  if (Empty(r)) return;
  if (colour && Managed(s)) {
    DRW_GRADIENT_RECT(g, &r, &ap.appearance.face, 55, 75, GradientDirection(s->style));
    return;
  }
  Pen(v, g, 1, colour, 1);
  DRW_PAINT_RECT(g, &r);
}

void ThumbFace(NSLIDER* s, QVVIEW* v, GDI* g, u8 colour) {
  QVELEMENT* e = s->element;
  const QVRECT in = Inset(s->thumb, 1);
  // An icon replaces the whole face, frame included. The grooves also take the thumb's size from
  // it.
  if (s->icon) {
    DRW_DRAW_CICON(g, in, s->icon);
    return;
  }
  const bool focused = e->flags & kQVELEM_FOCUSED;
  if (!focused && (ap.appearance.style == 5 || ap.appearance.style == 6)) Erase(v, g, in);
  else if (colour && Managed(s) && s->style <= kNSL_HSCROLL)
    DRW_GRADIENT_RECT(g, &in, &ap.appearance.face, 90, 70, GradientDirection(s->style));
  else {
    Pen(v, g, 5, colour, !Enabled(e) ? 0 : focused ? 2 : 1);
    DRW_PAINT_RECT(g, &in);
  }
  Frame(v, g, s->thumb, 1, 1, colour);
}

void DrawThumbAndTrack(NSLIDER* s, QVVIEW* v, GDI* g, u8 colour) {
  QVELEMENT* e = s->element;
  // The thumb is placed afresh here, so whoever changes the value needs no geometry call before
  // drawing.
  const bool shown = _N_SL_CALCTHUMP(s);
  const QVRECT tr = s->track, th = s->thumb;
  if (s->style == kNSL_HGROOVE || s->style == kNSL_VGROOVE) {
    QVRECT area = e->rect;
    // A groove's thumb is wider than its track, so painting the track alone would leave the old
    // thumb behind; the whole element is cleared instead.
    Erase(v, g, area);
    Frame(v, g, tr, 1, 0, colour);
  } else if (shown) {
    const QVRECT in = Inset(tr, 1);
    if (Vertical(s->style)) {
      // Paints just the track on both sides of the new thumb. The strips cover whatever the old
      // thumb left, and the place of the new one isn't painted twice.
      TrackPart(s, v, g, colour, QVRECT{in.top, in.left, th.top, in.right});
      TrackPart(s, v, g, colour, QVRECT{th.bottom, in.left, in.bottom, in.right});
    } else {
      TrackPart(s, v, g, colour, QVRECT{in.top, in.left, in.bottom, th.left});
      TrackPart(s, v, g, colour, QVRECT{in.top, th.right, in.bottom, in.right});
      if (s->style == kNSL_PAD) {
        // The two strips above run the full height, so what remains is the part over and under the
        // thumb within its own columns.
        TrackPart(s, v, g, colour, QVRECT{in.top, th.left, th.top, th.right});
        TrackPart(s, v, g, colour, QVRECT{th.bottom, th.left, in.bottom, th.right});
      }
    }
  } else {
    const QVRECT in = Inset(tr, 1);
    if (colour && Managed(s)) TrackPart(s, v, g, colour, in);
    else Erase(v, g, in);
  }
  if (shown) ThumbFace(s, v, g, colour);
  if (s->style <= kNSL_PAD) {
    Frame(v, g, tr, 1, 0, colour);
    TextPen(e, v, g, colour);
  }
}

void ValueText(NSLIDER* s, QVVIEW* v, GDI* g, u8 colour) {
  QVELEMENT* e = s->element;
  // A thumb procedure takes over the value display for any style; without one, just the two plain
  // sliders show a number.
  if (s->thumbProc) {
    s->thumbProc(s);
    return;
  }
  if (s->style != kNSL_VERTICAL && s->style != kNSL_HORIZONTAL) return;
  Str255 text;
  // The number counts from the mark, so the mark itself reads 0: value 30 with mark 50 shows -20.
  // The 64-bit subtraction keeps the sign for the full unsigned range.
  const i64 shown = i64(e->value) - i64(s->mark);
  const std::string digits = std::to_string(shown);
  text[0] = u8(digits.size());
  std::memcpy(text + 1, digits.data(), digits.size());
  _N_CONTROLS_FIRST_FONT(g, 0, 0);
  const i16 w = _N_CONTROLS_TEXT_WIDTH(text);
  if (s->style == kNSL_VERTICAL) {
    const QVRECT& box = s->increaseBox;
    Erase(v, g, QVRECT{i16(box.top - 11), i16(box.left - 2), i16(box.top - 3), i16(box.right + 2)});
    TextPen(e, v, g, colour);
    _N_CONTROLS_TEXT_AT(g, i16((box.left + box.right - w) / 2), i16(box.top - 3), text);
    if (s->mark) {
      GDI_SET_FORE_RGB(g, 0x8000, 0x8000, 0x8000);
      // Five rows down is the middle of the 11-pixel thumb, the row that meets the ticks drawn by
      // Title when the value equals the mark.
      Line(g, i16(s->thumb.left + 2), i16(s->thumb.top + 5), i16(s->thumb.right - 4), i16(s->thumb.top + 5));
    }
  } else {
    const QVRECT& r = e->rect;
    Erase(v, g, QVRECT{i16(r.top - 11), i16(r.right - w - 2), i16(r.top - 1), r.right});
    TextPen(e, v, g, colour);
    _N_CONTROLS_TEXT_AT(g, i16(r.right - w), i16(r.top - 2), text);
  }
}

// Draws the box, raised or pressed, and adds an arrow for the two scroll bar styles. Other styles
// leave here early; the plus and minus signs of the plain sliders come from Title.
void ArrowBox(NSLIDER* s, QVVIEW* v, GDI* g, u8 colour, const QVRECT& box, bool pressed) {
  if (Empty(box)) return;
  if (pressed) {
    if (colour) Frame(v, g, box, 2, 0, colour);
    else DRW_INVERT_RECT(g, &box);
  } else if (colour) {
    Frame(v, g, box, 1, 0, colour);
    Frame(v, g, Inset(box, 1), 1, 1, colour);
  } else {
    QV_PEN_SELECT(QV_PEN_GET_STD(0), g);
    DRW_FRAME_RECT(g, &box);
  }
  if (s->style != kNSL_VSCROLL && s->style != kNSL_HSCROLL) return;
  // The arrow points away from the track: up or left in the decrease box, down or right in the
  // increase box.
  const bool vertical = s->style == kNSL_VSCROLL;
  // The box is recognised by its address, so callers must pass the slider's own member; a copy of
  // the increase box would get the decrease arrow.
  const bool increase = &box == &s->increaseBox;
  const i16 w = vertical ? 10 : 5, h = vertical ? 5 : 10;
  const i16 left = i16((box.left + box.right - w) / 2), top = i16((box.top + box.bottom - h) / 2);
  QVRECT a{top, left, i16(top + h), i16(left + w)};
  const u16 dir = vertical ? (increase ? 0 : 1) : (increase ? 3 : 2);
  QVELEMENT* e = s->element;
  // With nothing to scroll, the arrow loses its shadow and uses the disabled pen.
  if (Enabled(e) && e->maximum) {
    Pen(v, g, 3, colour, 1);
    QVRECT shadow = a;
    DRW_OFFSETRECT(&shadow, 1, 1);
    DRW_DRAWARROW(g, shadow, dir);
    Pen(v, g, 0, colour, 1);
  } else {
    Pen(v, g, 8, colour, 0);
  }
  DRW_DRAWARROW(g, a, dir);
}

void CentredSign(GDI* g, const QVRECT& box, i16 baseline, const char* sign) {
  // A Pascal string of one character: the length byte, then the sign.
  const u8 text[2] = {1, u8(sign[0])};
  const i16 w = _N_CONTROLS_TEXT_WIDTH(text, 0, kFace9);
  _N_CONTROLS_TEXT_AT(g, i16((box.left + box.right - w) / 2), baseline, text);
}

void Title(NSLIDER* s, QVVIEW* v, GDI* g, u8 colour) {
  QVELEMENT* e = s->element;
  const QVRECT& r = e->rect;
  _N_CONTROLS_FIRST_FONT(g, 0, 0);
  TextPen(e, v, g, colour);
  const i16 tw = _N_CONTROLS_TEXT_WIDTH(e->title);
  switch (s->style) {
    case kNSL_WIDE:
    case kNSL_HGROOVE:
      if (e->title[0]) _N_CONTROLS_TEXT_AT(g, r.left, i16(r.top - 3), e->title);
      break;
    case kNSL_VGROOVE:
      if (e->title[0]) _N_CONTROLS_TEXT_AT(g, i16((r.left + r.right - tw) / 2), i16(r.top - 3), e->title);
      break;
    case kNSL_HORIZONTAL:
      if (e->title[0]) _N_CONTROLS_TEXT_AT(g, r.left, i16(r.top - 3), e->title);
      _N_CONTROLS_FIRST_FONT(g, 0, kFace9);
      CentredSign(g, s->increaseBox, i16(s->increaseBox.bottom - 4), "+");
      CentredSign(g, s->decreaseBox, i16(s->decreaseBox.bottom - 4), "-");
      break;
    case kNSL_VERTICAL: {
      const QVRECT& dec = s->decreaseBox;
      if (e->title[0])
        _N_CONTROLS_TEXT_AT(g, i16((r.left + r.right - tw) / 2), i16(dec.bottom + _N_CONTROLS_FIRST_SIZE() + 1),
                            e->title);
      _N_CONTROLS_FIRST_FONT(g, 0, kFace9);
      CentredSign(g, s->increaseBox, i16(s->increaseBox.top + 10), "+");
      CentredSign(g, dec, i16(dec.bottom - 2), "-");
      if (s->mark) {
        // This is the row of the thumb's middle at a value equal to the mark. The track ends one
        // pixel above the decrease box and the thumb's top lies 12 + value higher, so the middle,
        // 5 rows down, is at dec.top - mark - 8.
        const i16 y = Clamp16(i64(dec.top) - i64(s->mark) - 8);
        Line(g, i16(r.left - 3), y, i16(r.left - 2), y);
        Line(g, i16(r.right + 1), y, r.right, y);
      }
      break;
    }
    default: break;
  }
}

// Callback for _N_CONTROLS_DRAW, with the selector telling how much to draw. Value changes use
// kDrawThumb, which leaves title and arrow boxes alone.
void DrawRoutine(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16 what) {
  NSLIDER* s = static_cast<NSLIDER*>(e->controlState);
  if (!s) return;
  // Kept in the state because a thumb procedure receives nothing but the slider.
  s->colour = colour;
  switch (what) {
    case kDrawAll:
      if (s->style <= kNSL_HSCROLL) {
        ArrowBox(s, v, g, colour, s->increaseBox, false);
        ArrowBox(s, v, g, colour, s->decreaseBox, false);
      }
      Title(s, v, g, colour);
      DrawThumbAndTrack(s, v, g, colour);
      ValueText(s, v, g, colour);
      return;
    case kDrawThumb:
      DrawThumbAndTrack(s, v, g, colour);
      ValueText(s, v, g, colour);
      return;
    case kDrawFocus:
      if (_N_SL_CALCTHUMP(s)) ThumbFace(s, v, g, colour);
      return;
    case kDrawIncPressed: ArrowBox(s, v, g, colour, s->increaseBox, true); return;
    case kDrawDecPressed: ArrowBox(s, v, g, colour, s->decreaseBox, true); return;
    default: return;
  }
}

void Draw(NSLIDER* s, u16 what) {
  if (s && s->element) _N_CONTROLS_DRAW(s->element, DrawRoutine, what);
}

// ---- values ----

// Stores a value (at most the maximum); a change draws the thumb at once and reports (tracking).
void StoreTracked(NSLIDER* s, u32 value) {
  QVELEMENT* e = s->element;
  value = std::min(value, e->maximum);
  // Without this exit, an arrow held at the end of the range would redraw and report on each pass.
  if (value == e->value) return;
  e->value = value;
  // The screen is brought up to date before the report, so a handler finds both the new value and
  // its picture in place.
  Draw(s, kDrawThumb);
  QV_ELEMENT_DISPATCH_VALCHANGED(e, 1);
}

// Keys and the wheel: the change draws at idle.
void StoreKeyed(NSLIDER* s, u32 value) {
  QVELEMENT* e = s->element;
  value = std::min(value, e->maximum);
  if (value == e->value) return;
  e->value = value;
  Flag(e);
  // The 1 goes with changes by mouse, key or wheel; SetTyped passes 0 for those made through a
  // value message.
  QV_ELEMENT_DISPATCH_VALCHANGED(e, 1);
}

u32 StepUp(const QVELEMENT* e) {
  // A full step is taken just while it ends below the maximum, otherwise the value moves by one.
  // With step 10 and maximum 100, 85 goes to 95 but 90 goes to 91. The 64-bit sum can't wrap near
  // the top of the range.
  if (u64(e->value) + e->step < e->maximum) return e->value + e->step;
  return e->value < e->maximum ? e->value + 1 : e->value;
}
u32 StepDown(const QVELEMENT* e) {
  // A full step may land exactly on 0; a remainder smaller than the step is walked off one at a
  // time, so with step 10, 10 goes to 0 and 7 to 6.
  if (e->value >= e->step) return e->value - e->step;
  return e->value > 0 ? e->value - 1 : 0;
}
u32 Plus(u32 v, u32 d, u32 maximum) { return u64(v) + d > maximum ? maximum : v + d; }
u32 Minus(u32 v, u32 d) { return v > d ? v - d : 0; }
u32 FromDouble(double d, u32 maximum) {
  // Written as a negation so that NaN also gives 0. Together with the upper test it keeps the cast
  // in range, as converting an out-of-range double is undefined in C++.
  if (!(d > 0)) return 0;
  if (d >= double(maximum)) return maximum;
  return u32(d);
}

// Reads the new value or setting from the address in b and answers 1 when the type was handled, 0
// for a null address or an unknown type. Plain number types are read by _N_CONTROLS_READ_NUMBER
// and meet the F32 case at the common clamp and store at the end.
u32 SetTyped(NSLIDER* s, u16 type, std::uintptr_t b) {
  QVELEMENT* e = s->element;
  if (!b) return 0;
  u32 v = 0;
  if (!_N_CONTROLS_READ_NUMBER(type, b, &v)) switch (type) {
    case kQVVAL_F32: {
      f32 f;
      std::memcpy(&f, reinterpret_cast<const void*>(b), 4);
      // The bounds come before the cast because a float below 0 or from 2^32 upwards has no
      // defined u32 conversion; NaN ends as 0.
      v = !(f > 0) ? 0 : f >= 4294967296.0f ? 0xFFFFFFFFu : u32(f);
      break;
    }
    case kQVVAL_MAX: {
      u32 m;
      std::memcpy(&m, reinterpret_cast<const void*>(b), 4);
      const u32 old = e->maximum;
      e->maximum = m;
      // A full redraw is needed when the maximum becomes zero or stops being zero, since arrows
      // and thumb change their look. Proportional thumbs get one too, as their length depends on
      // the maximum.
      const bool whole = (old == 0) != (m == 0) || Proportional();
      // The value is cut down before anything is laid out or drawn, which keeps it within the
      // maximum that the thumb sums count on.
      if (e->value > m) {
        e->value = m;
        QV_ELEMENT_DISPATCH_VALCHANGED(e, 0);
      }
      if (s->style == kNSL_VERTICAL || s->style == kNSL_HORIZONTAL) {
        // Has to come before SetPos, while the element still has its old rectangle: the length of
        // these two styles follows the maximum.
        if (whole) QV_ELEMENT_UNDRAW(e);
        SetPos(s);
      }
      if (whole) Draw(s, kDrawAll);
      else Flag(e);
      return 1;
    }
    case kQVVAL_STEP: std::memcpy(&e->step, reinterpret_cast<const void*>(b), 4); return 1;
    case kQVVAL_PAGE: std::memcpy(&s->pageSize, reinterpret_cast<const void*>(b), 4); return 1;
    // Stores the mark and nothing more. Text and ticks follow at the next draw, the widened draw
    // rectangle at the next SetPos.
    case kQVVAL_EXTRA: std::memcpy(&s->mark, reinterpret_cast<const void*>(b), 4); return 1;
    default: return 0;
  }
  v = std::min(v, e->maximum);
  if (v != e->value) {
    e->value = v;
    Flag(e);
    QV_ELEMENT_DISPATCH_VALCHANGED(e, 0);
  }
  return 1;
}

u32 GetTyped(NSLIDER* s, u16 type, std::uintptr_t b) {
  QVELEMENT* e = s->element;
  if (!b) return 0;
  if (_N_CONTROLS_WRITE_NUMBER(type, b, e->value)) return 1;
  switch (type) {
    case kQVVAL_F32: {
      // A float holds whole numbers exactly up to 2^24, so larger values may come back rounded:
      // 16777217 reads as 16777216.
      const f32 f = f32(e->value);
      std::memcpy(reinterpret_cast<void*>(b), &f, 4);
      return 1;
    }
    case kQVVAL_MAX: std::memcpy(reinterpret_cast<void*>(b), &e->maximum, 4); return 1;
    case kQVVAL_STEP: std::memcpy(reinterpret_cast<void*>(b), &e->step, 4); return 1;
    case kQVVAL_PAGE: std::memcpy(reinterpret_cast<void*>(b), &s->pageSize, 4); return 1;
    case kQVVAL_EXTRA: std::memcpy(reinterpret_cast<void*>(b), &s->mark, 4); return 1;
    default: return 0;
  }
}

// ---- keys and the wheel ----

u16 SwapForStyle0(u16 key) {
  switch (key) {
    case 1: return 4;
    case 4: return 1;
    case 11: return 12;
    case 12: return 11;
    case 28: return 29;
    case 29: return 28;
    case 30: return 31;
    case 31: return 30;
    default: return 0;
  }
}

void Key(NSLIDER* s, u16 key) {
  QVELEMENT* e = s->element;
  if (s->style == kNSL_VERTICAL) key = SwapForStyle0(key);
  if (!e->maximum || !key) return;
  u32 v = e->value;
  switch (key) {
    case 1: v = 0; break;
    case 4: v = e->maximum; break;
    case 11: v = Minus(v, s->pageSize); break;
    case 12: v = Plus(v, s->pageSize, e->maximum); break;
    case 28:
    case 30: v = Minus(v, 1); break;
    case 29:
    case 31: v = Plus(v, 1, e->maximum); break;
    default: return;
  }
  // A key that leaves the value where it was, such as a decrease at 0, ends in StoreKeyed without
  // a redraw or report.
  StoreKeyed(s, v);
}

void Wheel(NSLIDER* s, std::uintptr_t b) {
  QVELEMENT* e = s->element;
  if (!b || !e->maximum) return;
  i16 delta;
  std::memcpy(&delta, reinterpret_cast<const void*>(b), 2);
  // A positive step lowers the value, except in the three horizontal styles that flip the sign.
  // With wheel step 3 and delta 2, a vertical scroll bar at 50 goes to 44 and a horizontal one to
  // 56.
  i16 step = i16(s->wheelStep * delta);
  if (s->style == kNSL_HORIZONTAL || s->style == kNSL_HSCROLL || s->style == kNSL_WIDE) step = i16(-step);
  if (step > 0) {
    if (e->value) StoreKeyed(s, Minus(e->value, u32(step)));
  } else if (e->value < e->maximum) {
    // Widened to 32 bits before the negation, since -32768 has no positive counterpart in 16 bits.
    StoreKeyed(s, Plus(e->value, u32(-i32(step)), e->maximum));
  }
}

// ---- tracking ----

struct Mouse {
  QVWIND* window;
  // Starts true so that a tracking loop makes at least one pass before it learns the real state of
  // the button.
  bool down = true;
  QVPOINT local{};
  // One loop pass: the mouse and a yield to the framework; false when the window went away.
  bool Pass() {
    down = _N_CONTROLS_MOUSE(window, &local);
    // Other code runs during the yield and may close the window or release the element, so callers
    // test for both before they touch the slider again.
    QV_CORE_YIELD_TO_ALL();
    return QV_WIND_EXISTS(window);
  }
};

bool Alive(NSLIDER* s, QVWIND* w) { return QV_WIND_EXISTS(w) && s->element; }

// Steps once at the press, then waits kRepeatTicks before stepping on each pass. The pressed look
// stays until release, when the full redraw restores the box.
void Arrow(NSLIDER* s, Mouse& m, bool up) {
  Draw(s, up ? kDrawIncPressed : kDrawDecPressed);
  StoreTracked(s, up ? StepUp(s->element) : StepDown(s->element));
  const u32 first = OS_CLOCK_TICKS();
  while (m.down) {
    if (!m.Pass() || !Alive(s, m.window)) return;
    // Tested again after the pass, so that letting go doesn't add one more step.
    if (!m.down) break;
    // The unsigned difference read as signed stays right when the tick counter wraps between the
    // two readings.
    if (i32(OS_CLOCK_TICKS() - first) < i32(kRepeatTicks)) continue;
    StoreTracked(s, up ? StepUp(s->element) : StepDown(s->element));
  }
  Draw(s, kDrawAll);
}

// Moves once per press, by 10 in the plain sliders and by the page size in the scroll bars; other
// styles ignore a press on the track. The thumb was ruled out before, so one comparison is enough
// to tell the side.
void Page(NSLIDER* s, QVPOINT p) {
  QVELEMENT* e = s->element;
  const QVRECT& th = s->thumb;
  u32 v = e->value;
  switch (s->style) {
    case kNSL_VERTICAL: v = p.v < th.top ? Plus(v, 10, e->maximum) : Minus(v, 10); break;
    case kNSL_HORIZONTAL: v = p.h >= th.right ? Plus(v, 10, e->maximum) : Minus(v, 10); break;
    case kNSL_VSCROLL: v = p.v < th.top ? Minus(v, s->pageSize) : Plus(v, s->pageSize, e->maximum); break;
    case kNSL_HSCROLL: v = p.h >= th.right ? Plus(v, s->pageSize, e->maximum) : Minus(v, s->pageSize); break;
    default: return;
  }
  e->value = v;
  Draw(s, kDrawThumb);
  QV_ELEMENT_DISPATCH_VALCHANGED(e, 1);
}

// The value the pointer asks for along one axis: trunc(offset / scale), clamped; a negative offset
// answers `keep` when asked to.
u32 Along(double offset, double scale, u32 maximum) {
  // A track with no room beyond its thumb gives a scale of zero or less; the answer is then 0 and
  // no division takes place.
  if (!(scale > 0)) return 0;
  return FromDouble(std::trunc(offset / scale), maximum);
}

void Drag(NSLIDER* s, Mouse& m, QVPOINT press) {
  QVELEMENT* e = s->element;
  // Copies, because each redraw moves s->thumb, while the sums below need the thumb as it was at
  // the press.
  const QVRECT tr = s->track, th = s->thumb;
  // Not zero here, as N_SL_HANDLE turns away a slider without a maximum, so the divisions below
  // are defined.
  const double max = double(e->maximum);
  // Where in the thumb the pointer took hold; subtracting it keeps the thumb from jumping to the
  // pointer.
  const i16 grabH = i16(press.h - th.left), grabV = i16(press.v - th.top);
  while (m.down) {
    if (!m.Pass() || !Alive(s, m.window)) return;
    const QVPOINT p = m.local;
    u32 v = e->value;
    switch (s->style) {
      case kNSL_VERTICAL: {
        // Works out to the value at the press plus the pixels moved up: from 30, a pointer 5
        // pixels higher gives 35.
        const i64 n = i64(tr.bottom) - p.v - (i64(th.bottom) - press.v + 1);
        v = u32(std::clamp<i64>(n, 0, e->maximum));
        break;
      }
      case kNSL_HORIZONTAL: {
        const i64 n = i64(p.h) - tr.left - (i64(press.h) - th.left + 1);
        v = u32(std::clamp<i64>(n, 0, e->maximum));
        break;
      }
      case kNSL_VSCROLL: {
        // Pixels per value: the track less thumb and margins, divided by the maximum. A 113-pixel
        // track from 0 with an 11-pixel thumb and maximum 10 gives 10. At value 5 the thumb starts
        // at 51; dragged 20 pixels down, the offset is 71 and the value 7.
        const double sc = (double(tr.bottom - tr.top) - double(th.bottom - th.top) - 2) / max;
        v = Along(double(p.v - tr.top - grabV), sc, e->maximum);
        break;
      }
      case kNSL_HSCROLL:
      case kNSL_HGROOVE: {
        const double sc = (double(tr.right - tr.left) - double(th.right - th.left) - 2) / max;
        v = Along(double(p.h - tr.left - grabH), sc, e->maximum);
        break;
      }
      case kNSL_WIDE: v = Along(double(p.h - tr.left - grabH), double(tr.right - tr.left - 35) / max, e->maximum); break;
      case kNSL_VGROOVE: {
        const double sc = (double(tr.bottom - tr.top) - double(th.bottom - th.top) - 2) / max;
        const i16 grab = i16(press.v - th.top);
        // The distance of the thumb from its resting place at the bottom, the reverse of the sum
        // in _N_SL_CALCTHUMP, so the value grows as the pointer rises.
        v = Along(double(tr.bottom - p.v + grab - (th.bottom - th.top) - 1), sc, e->maximum);
        break;
      }
      case kNSL_PAD: {
        const i32 dh = p.h - tr.left - grabH, dv = p.v - tr.top - grabV;
        u32 h = e->value, vv = s->secondValue;
        // An axis whose pointer offset is before the track keeps its present value, while the
        // other axis can still move.
        if (dh >= 0) h = Along(dh, double(tr.right - tr.left - 17) / max, e->maximum);
        if (dv >= 0 && s->secondMaximum)
          vv = Along(dv, double(tr.bottom - tr.top - 17) / double(s->secondMaximum), s->secondMaximum);
        if (h != e->value || vv != s->secondValue) {
          e->value = h;
          s->secondValue = vv;
          Draw(s, kDrawThumb);
          QV_ELEMENT_DISPATCH_VALCHANGED(e, 1);
        }
        // Both axes were stored above with a single draw and report; StoreTracked knows just the
        // first value, so the pad passes it by.
        continue;
      }
      default: break;
    }
    StoreTracked(s, v);
  }
  if (s->style >= kNSL_WIDE) CU_RESET();
}

void Dispose(NSLIDER* s, QVELEMENT* e) {
  if (s) {
    DISPOSECICON(s->icon);
    s->icon = nullptr;
  }
  // Comes last, after the icon has been taken out of the state that is being given up.
  _N_CONTROLS_RELEASE(e, s);
}

NSLIDER* Init(NSLIDER* state, QVWIND* window, ConstStringPtr title, i16 index, u16 style, u32 maximum, u32 mark,
              NSLTHUMBPROC proc, u16 thickness) {
  // Claims the element and ties it to the state and the hook. Without an element the answer is
  // null and nothing has been set.
  auto* s = static_cast<NSLIDER*>(
      _N_CONTROLS_TAKE(window, u16(index), state, sizeof(NSLIDER), kQVELEM_SLIDER, _N_SL_ELEMENT_HOOK));
  if (!s) return nullptr;
  QVELEMENT* e = s->element;
  e->value = 0;
  e->maximum = maximum;
  e->step = 1;
  // Both axes begin with the same range; a later kQVVAL_MAX changes the element's maximum alone.
  s->secondMaximum = maximum;
  s->pageSize = 1;
  s->unitSize = 1;
  s->wheelStep = 1;
  s->style = style;
  s->thickness = thickness;
  s->mark = mark;
  s->thumbProc = proc;
  // Copies the length byte along with the characters, hence the one extra.
  if (title) std::memcpy(e->title, title, title[0] + 1u);
  else e->title[0] = 0;
  // Sent last, because SetPos needs style, thickness, maximum, mark and title to lay the slider
  // out.
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
  return s;
}

}  // namespace

NSLIDER* N_SL_INIT(NSLIDER* state, QVWIND* window, ConstStringPtr title, i16 index, u16 style, u32 maximum, u32 mark,
                   NSLTHUMBPROC proc) {
  return Init(state, window, title, index, style, maximum, mark, proc, style == kNSL_WIDE ? 10 : 16);
}

NSLIDER* N_SL_INIT_BIG(NSLIDER* state, QVWIND* window, ConstStringPtr title, i16 index, u16 style, u32 maximum,
                       u32 mark, NSLTHUMBPROC proc, i16 thickness) {
  // At least 1, so that a negative thickness can't turn into a huge one in the unsigned cast.
  return Init(state, window, title, index, style, maximum, mark, proc, u16(std::max<i16>(thickness, 1)));
}

// Tracks a press from start to finish and returns the final value after the button is up. The
// press is taken from the view's last click. Without a window or view, when disabled or at maximum
// 0, it returns the value untouched.
u32 N_SL_HANDLE(NSLIDER* s) {
  QVELEMENT* e = s ? s->element : nullptr;
  if (!e) return 0;
  QVWIND* w = e->window;
  if (!w || !w->view || !Enabled(e) || !e->maximum) return e->value;
  const QVPOINT press = w->view->lastClick;
  _N_SL_CALCTHUMP(s);
  Mouse m{w};
  // The thumb goes first because it lies inside the track, where the same point would otherwise
  // count as a page press.
  if (DRW_PTINRECT(press, &s->thumb)) Drag(s, m, press);
  else if (DRW_PTINRECT(press, &s->increaseBox)) Arrow(s, m, true);
  else if (DRW_PTINRECT(press, &s->decreaseBox)) Arrow(s, m, false);
  else if (DRW_PTINRECT(press, &s->track)) Page(s, press);
  // The element may have been released while the loop yielded; the answer is then 0.
  return s->element ? s->element->value : 0;
}

u32 N_SL_SETVAL(NSLIDER* s, u32 value) { return s ? _N_CONTROLS_SET_TYPED(s->element, kQVVAL_U32, &value) : 0; }
u32 N_SL_SETMAX(NSLIDER* s, u32 maximum) { return s ? _N_CONTROLS_SET_TYPED(s->element, kQVVAL_MAX, &maximum) : 0; }
u32 N_SL_SETPAGESIZE(NSLIDER* s, u32 page) { return s ? _N_CONTROLS_SET_TYPED(s->element, kQVVAL_PAGE, &page) : 0; }

u32 _N_SL_ELEMENT_HOOK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  NSLIDER* s = static_cast<NSLIDER*>(state);
  // A slider without an element still answers the track message with 1, as a live one does, and
  // all other messages with 0.
  if (!s || !s->element) return message == kQVELEM_MSG_TRACK ? 1 : 0;
  switch (message) {
    case kQVELEM_MSG_DRAW: Draw(s, kDrawAll); return 0;
    case kQVELEM_MSG_FOCUS_RING: Draw(s, kDrawFocus); return 1;
    case kQVELEM_MSG_KEY: Key(s, a); return 0;
    case kQVELEM_MSG_TRACK: return 1;
    case kQVELEM_MSG_HIT: return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->drawRect) ? 1 : 0;
    case kQVELEM_MSG_WHEEL: Wheel(s, b); return 0;
    case kQVELEM_MSG_DISPOSE: Dispose(s, e); return 0;
    case kQVELEM_MSG_IDLE:
      if (e->flags & kQVELEM_NEEDS_REDRAW) {
        // Cleared before drawing, so a change that flags the element during the draw is kept for
        // the next idle.
        e->flags &= ~kQVELEM_NEEDS_REDRAW;
        Draw(s, kDrawThumb);
      }
      return 0;
    case kQVELEM_MSG_SET_VALUE: return SetTyped(s, a, b);
    case kQVELEM_MSG_GET_VALUE: return GetTyped(s, a, b);
    case kQVELEM_MSG_TITLE:
    // A new title needs the same layout as a move, since its length widens the draw rectangle.
    case kQVELEM_MSG_GEOMETRY: SetPos(s); return 0;
    case kQVELEM_MSG_PROP_SET: {
      if (!b) return 0;
      if (a == kNSL_PROP_UNIT_SIZE) {
        s->unitSize = *reinterpret_cast<const u16*>(b);
        // The unit size enters the length of a proportional thumb, so it shows at once; the wheel
        // step has no visible effect and is just stored.
        Draw(s, kDrawAll);
      } else if (a == kNSL_PROP_WHEEL_STEP) {
        s->wheelStep = *reinterpret_cast<const u16*>(b);
      }
      return 0;
    }
    default: return 0;
  }
}
