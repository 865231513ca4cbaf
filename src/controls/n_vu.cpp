// Level meters: zones and their pens, smoothing and peak hold at idle, the bar's segments drawn
// where they changed, and the needle meter's scale picture and needle.
#include "controls/n_vu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "controls/n_controls.h"
#include "framework/qv_app.h"
#include "framework/qvt.h"
#include "ui/drw.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kDefaultHold = 2;
// Each idle covers 1 / (k + 1) of the distance left, so the needle rises by a quarter of it and
// falls by a seventh.
constexpr u16 kNeedleFall = 6, kNeedleRise = 3;

enum : u16 { kDrawFull = 0, kDrawChanges = 1 };

// Shared by the meters and made on demand. A meter must never dispose of one of these, which is
// what IsStd is for.
QVPEN* gStdPens[6];

// Compares addresses along the pen list and never reads through p, so it may be asked about a pen
// that has already been disposed of.
bool PenAlive(const QVPEN* p) {
  for (const QVPEN* q = gPENS; q; q = q->next)
    if (q == p) return true;
  return false;
}

bool IsStd(const QVPEN* p) {
  for (const QVPEN* s : gStdPens)
    if (s && s == p) return true;
  return false;
}

QVPEN* NewPen(const RGBColor& c) {
  QVPEN* p = QV_PEN_CREATE();
  if (!p) return nullptr;
  QVPENCHANGE ch{};
  ch.mask = kPEN_CHANGE_COLOUR;
  ch.colour = c;
  QV_PEN_CHANGE(p, &ch);
  return p;
}

// Even places hold the lit colour and odd places the half-bright one, in the same order as a
// meter's pens. Only missing or dead pens are made again, so those still in use keep their
// address.
void MakeStdPens() {
  static const RGBColor kColours[6] = {{0, 0xFFFF, 0},      {0, 0x7FFF, 0},      {0xFFFF, 0xFFFF, 0},
                                       {0x7FFF, 0x7FFF, 0}, {0xFFFF, 0, 0},      {0x7FFF, 0, 0}};
  for (int i = 0; i < 6; ++i)
    if (!gStdPens[i] || !PenAlive(gStdPens[i])) gStdPens[i] = NewPen(kColours[i]);
}

// The top of the range is the highest level that is not 0, so a meter with one or two zones leaves
// the upper levels at 0.
u32 FullScale(const NVUMETER* s) { return s->level[2] ? s->level[2] : s->level[1] ? s->level[1] : s->level[0]; }
bool Horizontal(const NVUMETER* s) { return s->style & kNVU_HORIZONTAL; }
i32 Length(const NVUMETER* s) {
  const QVRECT& r = s->element->rect;
  return Horizontal(s) ? r.right - r.left : r.bottom - r.top;
}

// ---- segments ----

u32 SegmentValue(const NVUMETER* s, i32 offset) {
  const i32 n = Length(s);
  // The value a pixel stands for: with a range of 0 to 100 over 50 pixels, offset 25 gives 50. The
  // product is taken in 64 bits so that large ranges do not overflow, and the length must not be
  // 0.
  return s->minimum + u32(u64(u32(offset)) * (FullScale(s) - s->minimum) / u64(n));
}

// The reverse of SegmentValue, clamped at both ends: 50 of 100 over 50 pixels gives 25. Full scale
// gives the length itself, one past the last pixel, so callers have to check against it.
i32 Position(const NVUMETER* s, u32 v) {
  const u32 full = FullScale(s);
  if (v <= s->minimum) return 0;
  if (v >= full) return Length(s);
  return i32(u64(Length(s)) * (v - s->minimum) / (full - s->minimum));
}

// Every second pixel line is a segment: odd offsets in a horizontal bar, even ones in a vertical
// bar.
bool IsSegment(const NVUMETER* s, i32 offset) { return Horizontal(s) ? (offset & 1) : !(offset & 1); }

// A zone's upper end already belongs to the next zone. With levels 60, 80 and 100, the value 59 is
// in zone 0, 60 in zone 1 and 80 in zone 2.
u16 Zone(const NVUMETER* s, u32 v) {
  if (s->level[2] && v >= s->level[1]) return 2;
  if (s->level[1] && v >= s->level[0]) return 1;
  return 0;
}

void Segment(NVUMETER* s, GDI* g, i32 offset, bool peak) {
  const QVRECT& r = s->element->rect;
  const u32 v = SegmentValue(s, offset);
  const u16 zone = Zone(s, v);
  // The peak line is lit even above the value; other segments are lit only while their own value
  // is below the shown one.
  const bool lit = peak || v < s->element->value;
  QV_PEN_SELECT(s->pens[zone * 2 + (lit ? 0 : 1)], g);
  if (Horizontal(s)) {
    const i16 x = i16(r.left + offset);
    DRW_MOVETO(g, x, r.top);
    DRW_LINETO(g, x, i16(r.bottom - 1));
  } else {
    // A vertical bar counts from the bottom, so offset 0 is the lowest pixel row inside the
    // element.
    const i16 y = i16(r.bottom - 1 - offset);
    DRW_MOVETO(g, r.left, y);
    DRW_LINETO(g, i16(r.right - 1), y);
  }
}

// The segment a position falls on: the first at or after it.
i32 SegmentAt(const NVUMETER* s, i32 pos) { return IsSegment(s, pos) ? pos : pos + 1; }

// The lines between segments do not depend on the value, so only a full drawing paints them.
void Gaps(NVUMETER* s, GDI* g) {
  const QVRECT& r = s->element->rect;
  QV_PEN_SELECT(QV_PEN_GET_STD(0), g);
  for (i32 o = 0; o < Length(s); ++o) {
    if (IsSegment(s, o)) continue;
    if (Horizontal(s)) {
      DRW_MOVETO(g, i16(r.left + o), r.top);
      DRW_LINETO(g, i16(r.left + o), i16(r.bottom - 1));
    } else {
      DRW_MOVETO(g, r.left, i16(r.bottom - 1 - o));
      DRW_LINETO(g, i16(r.right - 1), i16(r.bottom - 1 - o));
    }
  }
}

void Peak(NVUMETER* s, GDI* g) {
  if (!(s->style & kNVU_PEAK_HOLD)) return;
  const i32 n = Length(s);
  const i32 old = SegmentAt(s, Position(s, s->drawnPeak)), now = SegmentAt(s, Position(s, s->peak));
  // The old line is drawn again in the state its value gives, so it stays lit where the bar now
  // covers it. This comes before the new line, which would otherwise be wiped when both fall on
  // the same segment.
  if (old < n) Segment(s, g, old, false);
  if (s->peak > s->minimum && now < n) Segment(s, g, now, true);
  s->drawnPeak = s->peak;
}

// ---- the needle ----

RGBColor Shade(u16 percent) {
  RGBColor c{};
  GDI_FADE_RGB(&ap.appearance.face, &c, i16(percent));
  return c;
}

void Fore(GDI* g, const RGBColor& c) { GDI_SET_FORE_RGB(g, c.red, c.green, c.blue); }
void Line(GDI* g, double h1, double v1, double h2, double v2) {
  DRW_MOVETO(g, i16(h1), i16(v1));
  DRW_LINETO(g, i16(h2), i16(v2));
}

// The scale at five times the element's size, scaled into the picture buffer.
void BuildPicture(NVUMETER* s) {
  QVELEMENT* e = s->element;
  const i32 w = e->rect.right - e->rect.left, h = e->rect.bottom - e->rect.top;
  if (!s->hasPicture || w <= 0 || h <= 0) return;
  GDI big{};
  if (!GDI_NEW(&big, i16(5 * w), i16(5 * h), kGDI_32BIT, 0)) return;
  // The pivot lies below the element. For 100 by 60 pixels px is 250, py is 15 * 25 = 375 and len
  // is 360, which in element pixels is a pivot at 50, 75 and a needle of 72 whose tip reaches 3
  // pixels below the top when upright.
  const double px = 5.0 * w / 2, py = double(h / 4) * 25, len = std::trunc(6.0 * h);
  GDISAVE save{};
  GDI_ENTER(&big, &save);
  Fore(&big, Shade(86));
  DRW_PAINT_RECT(&big, &big.bounds);
  GDI_SET_PENSIZE(&big, 5, 5);
  // Angles count from straight up, with negative ones to the left, hence sine for the horizontal
  // and minus cosine for the vertical part.
  const double a0 = s->startAngle, a1 = s->endAngle, step = (a1 - a0) / 11;
  const u32 full = FullScale(s);
  double lastH = px + std::sin(a0) * len, lastV = py - std::cos(a0) * len;
  for (int k = 1; a0 + k * step < a1; ++k) {
    const double a = a0 + k * step;
    const u32 value = s->minimum + u32(u64(k) * (full - s->minimum) / 11);
    const double h1 = px + std::sin(a) * (len - 30), v1 = py - std::cos(a) * (len - 30);
    const double h2 = px + std::sin(a) * len, v2 = py - std::cos(a) * len;
    // From the first level upward the marks are red and joined to the tip of the mark before. This
    // colour is fixed, so N_VU_SET_COLOR does not affect the scale.
    if (value >= s->level[0]) {
      Fore(&big, RGBColor{0xFFFF, 0, 0});
      Line(&big, lastH, lastV, h2, v2);
    } else {
      Fore(&big, Shade(61));
    }
    Line(&big, h1, v1, h2, v2);
    // Kept for the plain marks too, so the red arc can begin at the last mark below the first
    // level.
    lastH = h2, lastV = v2;
  }
  GDI_SET_PENSIZE(&big, 10, 10);
  Fore(&big, Shade(61));
  const i32 spokes = std::max(1, w / 2);
  // A fan of thick lines forms the hub around the pivot, out to 3/8 of the needle's length. A
  // width of 100 gives 51 lines.
  for (i32 k = 0; k <= spokes; ++k) {
    const double a = a0 + k * (a1 - a0) / spokes;
    Line(&big, px, py, px + std::sin(a) * len * 3 / 8, py - std::cos(a) * len * 3 / 8);
  }
  GDI_SET_PENSIZE(&big, 1, 1);
  if (e->title[0]) {
    GDI_SET_TEXT_SPECS(&big, ap.appearance.fontNames[0], 4, 60);
    const i16 tw = GDI_GET_TEXT_WIDTH(&big, e->title);
    Fore(&big, Shade(33));
    // The title is drawn twice, 5 pixels apart here, which leaves an edge of one pixel after
    // scaling.
    DRW_MOVETO(&big, i16((5 * w - tw) / 2 - 5), i16(5 * h / 2 + 20));
    DRW_STRING(&big, e->title);
    Fore(&big, Shade(73));
    DRW_MOVETO(&big, i16((5 * w - tw) / 2), i16(5 * h / 2 + 25));
    DRW_STRING(&big, e->title);
  }
  GDI_LEAVE(&big, &save);
  GDI_COPYBITS_EXTENDED(&big, nullptr, &s->picture, big.bounds, s->picture.bounds, 0, 0, nullptr, nullptr);
  GDI_DISPOSE(&big);
  // Stored in element pixels because Needle draws into a buffer of the element's size and not into
  // the large one.
  s->pivotH = i16(px / 5);
  s->pivotV = i16(py / 5);
  s->needleLength = u16(len / 5);
}

void Needle(NVUMETER* s, GDI* g) {
  QVELEMENT* e = s->element;
  if (!s->hasPicture) return;
  // The fresh copy of the scale removes the previous needle. Needle and shadow are then drawn off
  // screen and reach the port in one copy, which avoids flicker.
  GDI_COPYBITS_EXTENDED(&s->picture, nullptr, &s->work, s->picture.bounds, s->work.bounds, 0, 0, nullptr, nullptr);
  const u32 full = FullScale(s);
  // Values at or below the minimum rest at the start angle; without this test the unsigned
  // difference would wrap to a huge share. Values above full scale are stopped at the end angle on
  // the next line.
  const double share = e->value <= s->minimum ? 0 : double(e->value - s->minimum) / double(full - s->minimum);
  const double angle = std::min(s->startAngle + (s->endAngle - s->startAngle) * share, s->endAngle);
  const i16 dx = i16(std::trunc(std::sin(angle) * s->needleLength));
  const i16 dy = i16(std::trunc(std::cos(angle) * s->needleLength));
  GDISAVE save{};
  GDI_ENTER(&s->work, &save);
  Fore(&s->work, Shade(61));
  // The shadow goes one pixel right and down, and first, so the needle lies over it.
  DRW_MOVETO(&s->work, i16(s->pivotH + 1), i16(s->pivotV + 1));
  DRW_LINETO(&s->work, i16(s->pivotH + dx + 1), i16(s->pivotV - dy + 1));
  Fore(&s->work, ap.appearance.text);
  DRW_MOVETO(&s->work, s->pivotH, s->pivotV);
  DRW_LINETO(&s->work, i16(s->pivotH + dx), i16(s->pivotV - dy));
  GDI_LEAVE(&s->work, &save);
  GDI_COPYBITS_EXTENDED(&s->work, nullptr, g, s->work.bounds, e->rect, 0, 0, nullptr, nullptr);
  s->drawnValue = e->value;
}

// ---- drawing ----

void Full(NVUMETER* s, QVVIEW* v, GDI* g, u8 colour) {
  QVELEMENT* e = s->element;
  s->fullRedraw = 0;
  const QVRECT& r = e->rect;
  if (e->flags & kQVELEM_FRAME_STYLE) {
    QVRECT f = r;
    f.right = i16(f.right + 1), f.bottom = i16(f.bottom + 1);
    QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &f, 1, 0, 1, colour, 1, g);
  }
  if (s->style & kNVU_NEEDLE) {
    // The title is part of the picture, so a titled meter builds it again at each full drawing to
    // pick up a changed title.
    if (e->title[0]) BuildPicture(s);
    Needle(s, g);
    return;
  }
  if (e->title[0]) {
    _N_CONTROLS_FIRST_FONT(g, 0, 0);
    QV_VIEW_APPEARANCE_SET_PEN_EXT(v, 6, colour, 1, g);
    _N_CONTROLS_TEXT_AT(g, i16(r.left + 1), i16(r.top - 4), e->title);
  }
  Gaps(s, g);
  for (i32 o = 0; o < Length(s); ++o)
    if (IsSegment(s, o)) Segment(s, g, o, false);
  s->drawnValue = e->value;
  // At 0 the old-line step in Peak lands on the first segment, which is merely drawn again in its
  // own state.
  s->drawnPeak = 0;
  Peak(s, g);
}

void Changes(NVUMETER* s, QVVIEW* v, GDI* g, u8 colour) {
  QVELEMENT* e = s->element;
  // A full drawing that could not be done earlier, or a new layout, takes precedence because the
  // drawn values no longer match the screen.
  if (s->fullRedraw) {
    s->fullRedraw = 0;
    return Full(s, v, g, colour);
  }
  if (s->style & kNVU_NEEDLE) {
    if (e->value != s->drawnValue) Needle(s, g);
    return;
  }
  bool peak = s->peak != s->drawnPeak;
  if (e->value != s->drawnValue) {
    const i32 a = Position(s, s->drawnValue), b = Position(s, e->value);
    // Only the stretch between the old and new position is drawn. In a vertical bar of 100 pixels
    // with range 0 to 100, going from 20 to 30 draws the six segments at 20 to 30. The upper end
    // is capped because full scale lies one past the last pixel.
    const i32 lo = std::min(a, b), hi = std::min(std::max(a, b), Length(s) - 1);
    for (i32 o = SegmentAt(s, lo); o <= hi; o += 2) Segment(s, g, o, false);
    s->drawnValue = e->value;
    // the peak line may lie among the segments just drawn
    const i32 at = SegmentAt(s, Position(s, s->drawnPeak));
    peak = peak || (at >= lo && at <= hi);
  }
  if (peak) Peak(s, g);
}

void DrawRoutine(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16 what) {
  NVUMETER* s = static_cast<NVUMETER*>(e->controlState);
  if (!s) return;
  if (what == kDrawFull) Full(s, v, g, colour);
  else Changes(s, v, g, colour);
}

// A window that has been sent its close message is not drawn into any more.
bool CanDraw(const NVUMETER* s) {
  const QVELEMENT* e = s->element;
  return _N_CONTROLS_CAN_DRAW(e) && !(e->window->flags & kQVWIND_SENT_CLOSE);
}

void Draw(NVUMETER* s, u16 what) {
  if (CanDraw(s)) _N_CONTROLS_DRAW(s->element, DrawRoutine, what);
  else s->fullRedraw = 1;  // the next drawing shows the state as it is then
}

// ---- idle ----

u32 Smoothed(u32 t, u32 v, u16 k) {
  // With k = 3 a rise from 0 to 100 goes 25, 43 and so on; k = 0 reaches the target at once.
  u32 next = u32((u64(t) + u64(v) * k) / (u64(k) + 1));
  // The division alone stops short of a rising target (k = 3 rests at 97 of 100): the last units
  // are taken one at a time.
  if (next == v && v != t) next = t > v ? v + 1 : v - 1;
  return next;
}

// One step of the meter: move the value toward the target, raise the peak, draw, then let an
// expired peak drop. The speed depends on how often idle runs, as the smoothing does not measure
// time.
void Idle(NVUMETER* s) {
  QVELEMENT* e = s->element;
  const u32 t = s->target, v = e->value;
  const u16 k = t <= v ? s->fall : s->rise;
  const u32 next = Smoothed(t, v, k);
  if (next != v) {
    e->value = next;
    e->flags |= kQVELEM_NEEDS_REDRAW;
  }
  QVT now{};
  if (e->value > s->peak) {
    // A value above peakCap passes this test at each idle, so the peak stays there and its hold
    // time keeps being renewed.
    s->peak = std::min(e->value, s->peakCap);
    QVT_GET(&now);
    s->holdUntil = now;
    QVT_ADD_SECONDS(&s->holdUntil, s->holdSeconds);
    e->flags |= kQVELEM_NEEDS_REDRAW;
  }
  if (e->flags & kQVELEM_NEEDS_REDRAW) {
    Draw(s, kDrawChanges);
    e->flags &= ~kQVELEM_NEEDS_REDRAW;
  }
  if ((s->style & kNVU_PEAK_HOLD) && s->peak > e->value) {
    QVT_GET(&now);
    if (QVT_AFTER(&now, &s->holdUntil)) {
      s->holdUntil = now;
      QVT_ADD_SECONDS(&s->holdUntil, s->holdSeconds);
      s->peak = e->value;
      // The drawing for this idle is already done, so the flag carries the dropped peak to the
      // next one.
      e->flags |= kQVELEM_NEEDS_REDRAW;
    }
  }
}

// ---- layout and values ----

void Layout(NVUMETER* s) {
  QVELEMENT* e = s->element;
  QVRECT& r = e->rect;
  // A needle meter is made at least as wide as it is high: 40 by 60 becomes 60 by 60.
  if ((s->style & kNVU_NEEDLE) && r.right - r.left < r.bottom - r.top) r.right = i16(r.left + (r.bottom - r.top));
  e->focusRect = r;
  DRW_INSETRECT(&e->focusRect, -2, -2);
  QVRECT hit = r;
  DRW_INSETRECT(&hit, -1, -1);
  // The title stands above the bar, so the area for drawing and hits grows upward by its font
  // size.
  if (e->title[0]) hit.top = i16(hit.top - _N_CONTROLS_FIRST_SIZE() - 2);
  DRW_INSETRECT(&hit, -1, -1);
  e->drawRect = hit;
  e->maximum = FullScale(s);
  const i32 n = Length(s);
  const i32 even = n & ~1;
  // An odd length is rounded down to an even one: 101 pixels with range 0 to 202 give 202 * 100 /
  // 101 = 200. Without length the cap is the minimum, which avoids a division by zero.
  s->peakCap = n > 0 ? s->minimum + u32(u64(FullScale(s) - s->minimum) * u64(even) / u64(n)) : s->minimum;
  s->fullRedraw = 1;
}

// The meter takes over the pen it is given and disposes of the one it replaces, unless that is a
// shared standard pen.
void SetZonePen(NVUMETER* s, u16 slot, QVPEN* pen) {
  QVPEN*& p = s->pens[slot];
  if (p && !IsStd(p)) QV_PEN_DISPOSE(p);
  p = pen;
}

void Dispose(NVUMETER* s, QVELEMENT* e) {
  if (s) {
    for (u16 i = 0; i < 6; ++i) SetZonePen(s, i, nullptr);
    if (s->hasPicture) {
      GDI_DISPOSE(&s->picture);
      GDI_DISPOSE(&s->work);
      s->hasPicture = 0;
    }
  }
  _N_CONTROLS_RELEASE(e, s);
}

// b is the address of the caller's value, copied by its size: 4 bytes for the hold time, 2 for
// fall and rise. A null address changes nothing and returns 0.
u32 Property(NVUMETER* s, u16 property, std::uintptr_t b) {
  if (!b) return 0;
  switch (property) {
    case kNVU_PROP_ZONE1:
    case kNVU_PROP_ZONE2:
    case kNVU_PROP_ZONE3: {
      RGBColor c;
      std::memcpy(&c, reinterpret_cast<const void*>(b), sizeof c);
      N_VU_SET_COLOR(s, u16(property - kNVU_PROP_ZONE1 + 1), c);
      return 1;
    }
    case kNVU_PROP_HOLD: std::memcpy(&s->holdSeconds, reinterpret_cast<const void*>(b), 4); return 1;
    case kNVU_PROP_FALL: std::memcpy(&s->fall, reinterpret_cast<const void*>(b), 2); return 1;
    case kNVU_PROP_RISE: std::memcpy(&s->rise, reinterpret_cast<const void*>(b), 2); return 1;
    default: return 0;
  }
}

// Sets only the target; the shown value follows at the next idles.
u32 SetTyped(NVUMETER* s, u16 type, std::uintptr_t b) {
  if (!b) return 0;
  switch (type) {
    case kQVVAL_I16: {
      i16 v;
      std::memcpy(&v, reinterpret_cast<const void*>(b), 2);
      s->target = u32(i32(v));
      return 1;
    }
    case kQVVAL_U16:
    case kQVVAL_I32:
    case kQVVAL_U32: return _N_CONTROLS_READ_NUMBER(type, b, &s->target) ? 1 : 0;
    default: return 0;
  }
}

}  // namespace

QVPEN* _N_VU_STD_PEN(u16 n) {
  MakeStdPens();
  return n < 6 ? gStdPens[n] : nullptr;
}

NVUMETER* N_VU_INIT(NVUMETER* state, QVWIND* window, u16 index, i32 style, u32 minimum, u32 level1, u32 level2,
                    u32 level3) {
  if (!window || level1 == 0) return nullptr;
  QVELEMENT* target = QV_ELEMENT_FIND_BY_INDEX(window->elements, index);
  if (!target) return nullptr;
  // Degenerate set-ups would divide by zero in every segment and position.
  const u32 full = level3 ? level3 : level2 ? level2 : level1;
  const QVRECT& r = target->rect;
  // Needle meters are measured by their height even if the horizontal flag is set.
  const i32 length = (style & kNVU_HORIZONTAL) && !(style & kNVU_NEEDLE) ? r.right - r.left : r.bottom - r.top;
  if (minimum >= full || length <= 0) return nullptr;
  MakeStdPens();
  auto* s = static_cast<NVUMETER*>(_N_CONTROLS_TAKE(window, index, state, sizeof(NVUMETER), kQVELEM_METER, _N_VU_ELEMENT_HOOK));
  if (!s) return nullptr;
  QVELEMENT* e = s->element;
  e->flags = (e->flags & ~kQVELEM_FRAME_STYLE) | 0x100;
  s->zoneCount = level3 ? 3 : level2 ? 2 : 1;
  s->style = u32(style);
  s->minimum = minimum;
  s->level[0] = level1, s->level[1] = level2, s->level[2] = level3;
  s->peak = 0;
  const bool reversed = style & kNVU_REVERSED;
  for (u16 z = 0; z < 3; ++z) {
    // Reversing swaps the first and third pair of pens and leaves the middle one, so zone 1 gets
    // the red pair.
    const u16 from = reversed && z != 1 ? u16(2 - z) : z;
    s->pens[z * 2] = gStdPens[from * 2];
    s->pens[z * 2 + 1] = gStdPens[from * 2 + 1];
  }
  // This reaches Layout through the hook, so style, minimum and levels must be set before it. It
  // may also widen the element, so the size for the needle's buffers is read only afterwards.
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
  if ((style & kNVU_PEAK_HOLD) && !s->holdSeconds) s->holdSeconds = kDefaultHold;
  if (style & kNVU_NEEDLE) {
    u16 fall = kNeedleFall, rise = kNeedleRise;
    QV_ELEMENT_SET_PROPERTY(QV_ELEMENT_SELF(e), 0, kNVU_PROP_FALL, &fall);
    QV_ELEMENT_SET_PROPERTY(QV_ELEMENT_SELF(e), 0, kNVU_PROP_RISE, &rise);
    const i16 w = i16(e->rect.right - e->rect.left), h = i16(e->rect.bottom - e->rect.top);
    // Both buffers or neither: if one fails, the meter is still returned, but Needle and
    // BuildPicture do nothing.
    s->hasPicture = GDI_NEW(&s->picture, w, h, kGDI_32BIT, 0) && GDI_NEW(&s->work, w, h, kGDI_32BIT, 0);
    if (!s->hasPicture) {
      GDI_DISPOSE(&s->picture);
      GDI_DISPOSE(&s->work);
    }
    // In double: the element's own proportions would truncate to zero in whole numbers.
    s->startAngle = std::atan2((double(w) - 5) / (-2.0 * h / w), double(h));
    s->endAngle = -s->startAngle;
    // The scale needs both angles, so it is built last.
    BuildPicture(s);
  }
  return s;
}

// The zone counts from 1. Its unlit pen is derived from the colour at 50 percent, and both become
// the meter's own, so other meters keep theirs.
void N_VU_SET_COLOR(NVUMETER* s, u16 zone, RGBColor colour) {
  if (!s || !s->element || zone < 1 || zone > 3) return;
  RGBColor half{};
  GDI_FADE_RGB(&colour, &half, 50);
  SetZonePen(s, u16((zone - 1) * 2), NewPen(colour));
  SetZonePen(s, u16((zone - 1) * 2 + 1), NewPen(half));
  Draw(s, kDrawFull);
}

u32 _N_VU_ELEMENT_HOOK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  NVUMETER* s = static_cast<NVUMETER*>(state);
  if (!s || !s->element) return message == kQVELEM_MSG_TRACK ? 1 : 0;
  switch (message) {
    case kQVELEM_MSG_DRAW: Draw(s, kDrawFull); return 0;
    case kQVELEM_MSG_TRACK: return 1;
    case kQVELEM_MSG_HIT: return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->drawRect) ? 1 : 0;
    case kQVELEM_MSG_DISPOSE: Dispose(s, e); return 0;
    case kQVELEM_MSG_IDLE: Idle(s); return 0;
    case kQVELEM_MSG_SET_VALUE: return SetTyped(s, a, b);
    case kQVELEM_MSG_GET_VALUE:
      // Reads the shown value and not the target, so a value just set is not returned until idle
      // has caught up.
      return (a >= kQVVAL_I16 && a <= kQVVAL_U32) && _N_CONTROLS_WRITE_NUMBER(a, b, e->value) ? 1 : 0;
    case kQVELEM_MSG_TITLE:
    case kQVELEM_MSG_GEOMETRY: Layout(s); return 0;
    case kQVELEM_MSG_PROP_SET: return Property(s, a, b);
    default: return 0;
  }
}
