// LCD displays: the segment table, layout of the four styles, typed values, cell drawing and the
// colons' blinking.
#include "controls/n_lc.h"

#include <algorithm>
#include <cstring>

#include "controls/n_controls.h"
#include "framework/dt.h"
#include "framework/qv_app.h"
#include "framework/smpte.h"
#include "ui/drw.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr RGBColor kGreen{0x1FFF, 0xEFFF, 0x1FFF};
constexpr u16 kSmallFont = 9;

// What DrawRoutine is asked to draw. A value of 0x100 + i, as N_LC_SETVAL_BCD passes it, means
// cell i alone.
enum : u16 { kDrawAll = 0, kDrawDigit = 1, kDrawColons = 2 };

bool Enabled(const QVELEMENT* e) { return e->flags & kQVELEM_ENABLED; }
bool Same(const RGBColor& a, const RGBColor& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

void SetPen(QVPEN* p, const RGBColor& c) {
  QVPENCHANGE ch{};
  ch.mask = kPEN_CHANGE_COLOUR;
  ch.colour = c;
  QV_PEN_CHANGE(p, &ch);
}

// Derives the three pens from the element. Variant 2 has a fixed palette and ignores fillColour.
// In variant 1 the unlit segments and the background get the same fade of 10, so unlit segments do
// not show; otherwise they are faded by 30 and stand apart.
void Colour(NLCD* s) {
  QVELEMENT* e = s->element;
  if (e->variant == 2) {
    SetPen(s->lit, RGBColor{0x6B6B, 0x6B6B, 0x5A5A});
    SetPen(s->unlit, RGBColor{0xB5B5, 0xCECE, 0xBDBD});
    SetPen(s->background, RGBColor{0xD6D6, 0xDEDE, 0xBDBD});
    return;
  }
  const RGBColor base = e->fillColour;
  RGBColor unlit{}, back{};
  GDI_FADE_RGB(&base, &unlit, e->variant == 1 ? 10 : 30);
  GDI_FADE_RGB(&base, &back, 10);
  SetPen(s->lit, base);
  SetPen(s->unlit, unlit);
  SetPen(s->background, back);
}

// Divides the element's width into cells and separator gaps, then resets the codes. The style and
// a digit count above 0 must be set before, as the count is a divisor.
void Layout(NLCD* s) {
  QVELEMENT* e = s->element;
  QVRECT& r = e->rect;
  const i16 W = i16(r.right - r.left), n = s->digitCount;
  i16 w = 0, gap = 0;
  std::memset(s->colons, 0, sizeof s->colons);
  switch (s->style) {
    case kNLC_TIMECODE:
      // Eight digits give 3 separators, ten give 4, and twelve or more give 5. From 3 separators
      // on, the divisor below grows by one cell to make room for the gaps.
      s->colonCount = u8(std::min(n / 2 - 1, 5));
      w = i16(W / (n + s->colonCount / 3));
      gap = i16(w / 3 - 1);
      break;
    case kNLC_DATE:
      s->colonCount = n < 5 ? 1 : 2;
      w = i16(W / (s->colonCount == 2 ? n + 1 : n));
      gap = i16(w / 2 - 1);
      break;
    default:
      s->colonCount = 0;
      w = i16(W / n);
      break;
  }
  // A rectangle of negative width gives a negative w, and a cell under 3 px wide gives a time code
  // gap of -1; neither may turn the rectangles inside out.
  if (w < 0) w = 0;
  if (gap < 0) gap = 0;
  // r refers to the element's own rectangle, so its right edge moves to where the cells end. For a
  // time code of 8 digits in 180 px, w is 180 / 9 = 20 and gap is 20 / 3 - 1 = 5, which makes the
  // element 8 * 20 + 3 * 5 = 175 px wide.
  r.right = i16(r.left + n * w + s->colonCount * gap);
  i16 at = r.left;
  u8 colon = 0;
  for (u8 i = 0; i < n; ++i) {
    s->digits[i] = QVRECT{r.top, at, r.bottom, i16(at + w)};
    at = i16(at + w);
    // The separators sit after cells 1, 3 and 5 (and for a long time code after 7, 9, ...).
    if (colon < s->colonCount && (i % 2) == 1) {
      s->colons[colon++] = QVRECT{r.top, at, r.bottom, i16(at + gap)};
      at = i16(at + gap);
    }
  }
  // Time codes and dates start with code 0 in each cell, the other styles blank. Since every
  // layout does this, a value has to be set after it to show.
  const u8 fill = s->style == kNLC_TIMECODE || s->style == kNLC_DATE ? 0 : kNLC_BLANK;
  std::memset(s->codes, fill, sizeof s->codes);
  // A number starts as a single 0 in the last cell.
  if (s->style == kNLC_NUMBER && n) s->codes[n - 1] = 0;
  e->focusRect = r;
  DRW_INSETRECT(&e->focusRect, -2, -2);
  e->drawRect = r;
  DRW_INSETRECT(&e->drawRect, -1, -1);
  // The title is drawn above the rectangle, so the drawing area, which is also the hit area, grows
  // upwards by 11 px.
  if (e->title[0]) e->drawRect.top = i16(e->drawRect.top - kSmallFont - 2);
}

// ---- segments ----

// A pen's colour at a pen size: the size is set on the context's own pen, so the colour goes there
// too.
void UsePen(GDI* g, const QVPEN* pen, i16 size) {
  GDI_SET_FORE_RGB(g, pen->attr.colour.red, pen->attr.colour.green, pen->attr.colour.blue);
  GDI_SET_PENSIZE(g, size, size);
}

struct Seg {
  i16 h1, v1, h2, v2;
};

// The line of segment n in cell c (already inset) with thickness t.
Seg Segment(const QVRECT& c, i16 t, int n) {
  // The right and bottom lines step back by the thickness t, and the middle ones by half of it, to
  // keep the stroke within the cell.
  const i16 l = c.left, r = i16(c.right - t), top = c.top, b = i16(c.bottom - t);
  const i16 mid = i16((c.top + c.bottom) / 2 - t / 2), cx = i16((c.left + c.right) / 2 - t / 2);
  // The segment number is also its bit in the masks of _N_LC_SEGMENTS: 0 to 2 are the horizontals
  // from top to bottom, 3 and 4 the left side, 5 and 6 the right side, 7 to 10 the diagonals, 11
  // and 12 the halves of the middle line. The sides stop t + 1 short of the horizontals to leave a
  // visible joint.
  switch (n) {
    case 0: return {l, top, r, top};
    case 1: return {l, mid, r, mid};
    case 2: return {l, b, r, b};
    case 3: return {l, i16(top + t + 1), l, i16(mid - t - 1)};
    case 4: return {l, i16(mid + t + 1), l, i16(b - t - 1)};
    case 5: return {r, i16(top + t + 1), r, i16(mid - t - 1)};
    case 6: return {r, i16(mid + t + 1), r, i16(b - t - 1)};
    case 7: return {i16(l + t), i16(top + t), cx, i16(mid - t)};
    case 8: return {cx, i16(mid + t), i16(l + t), i16(b - t)};
    case 9: return {i16(r - t), i16(top + t), cx, i16(mid - t)};
    case 10: return {cx, i16(mid + t), i16(r - t), i16(b - t)};
    case 11: return {l, mid, cx, mid};
    case 12: return {cx, mid, r, mid};
    default: return {l, b, l, b};  // 13: the point, one thickness long
  }
}

void DrawSegment(GDI* g, const QVRECT& c, i16 t, int n) {
  const Seg s = Segment(c, t, n);
  DRW_MOVETO(g, s.h1, s.v1);
  DRW_LINETO(g, s.h2, s.v2);
}

void Cell(NLCD* s, GDI* g, u8 i) {
  QVRECT c = s->digits[i];
  DRW_INSETRECT(&c, 2, 2);
  // A cell 20 px wide is 16 px after the inset, which gives a thickness of 16 / 5 + 1 = 4, or 16 /
  // 16 + 1 = 2 in the text style with its denser pattern.
  const i16 t = i16((c.right - c.left) / (s->style == kNLC_TEXT ? 16 : 5) + 1);
  const u16 mask = _N_LC_SEGMENTS(s->codes[i], s->style);
  const int count = s->style == kNLC_TEXT ? 14 : 7;
  const bool on = Enabled(s->element);
  // A disabled display moves each pen one step down: lit segments take the unlit colour and unlit
  // ones the background's.
  QVPEN* litPen = on ? s->lit : s->unlit;
  QVPEN* unlitPen = on ? s->unlit : s->background;
  // The unlit segments go first, so that a lit one lies on top wherever two of them touch.
  for (int pass = 0; pass < 2; ++pass) {
    UsePen(g, pass ? litPen : unlitPen, t);
    for (int n = 0; n < count; ++n)
      if (bool(mask & (1u << n)) == bool(pass)) DrawSegment(g, c, t, n);
    // the point is not part of the seven-segment pattern; it shows only when lit
    if (pass && count == 7 && (mask & 0x2000)) DrawSegment(g, c, t, 13);
  }
  GDI_SET_PENSIZE(g, 1, 1);
}

// Steady when the element is not marked; a marked one follows the phase that Blink keeps.
bool ColonsLit(const NLCD* s) {
  const QVELEMENT* e = s->element;
  return Enabled(e) && (!(e->flags & kQVELEM_MARKED) || s->blink);
}

void Colons(NLCD* s, GDI* g) {
  QVPEN* pen = ColonsLit(s) ? s->lit : (Enabled(s->element) ? s->unlit : s->background);
  for (u8 i = 0; i < s->colonCount; ++i) {
    const QVRECT& c = s->colons[i];
    const i16 cw = i16(c.right - c.left);
    // The gap is cleared first because a blink redraws the separators alone, over their former
    // image.
    QV_PEN_SELECT(s->background, g);
    DRW_PAINT_RECT(g, &c);
    QV_PEN_SELECT(pen, g);
    if (s->style == kNLC_TIMECODE) {
      // The dots are as wide as the gap and centred at one and three quarters of the height. With
      // a height of 40 and a gap of 5, the upper one is centred at 10 and spans 8 to 13.
      const i16 qh = i16((c.bottom - c.top) / 4);
      for (const i16 centre : {i16(c.top + qh), i16(c.top + 3 * qh)}) {
        const QVRECT dot{i16(centre - cw / 2), c.left, i16(centre - cw / 2 + cw), c.right};
        DRW_PAINT_OVAL(g, &dot);
      }
    } else {
      // Outside the time code style the separator is a dash, drawn as the middle segment of a cell
      // as wide as the gap.
      QVRECT in = c;
      DRW_INSETRECT(&in, 0, 2);
      const i16 t = i16(cw / 10 + 1);
      UsePen(g, pen, t);
      DrawSegment(g, in, t, 1);
      GDI_SET_PENSIZE(g, 1, 1);
    }
  }
}

void DrawRoutine(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16 what) {
  NLCD* s = static_cast<NLCD*>(e->controlState);
  if (!s) return;
  if (what == kDrawColons) return Colons(s, g);
  // A single cell is cleared before its segments are drawn. This path and the separators' use the
  // pens as they are; only a full draw derives the colours anew.
  if (what >= 0x100) {
    const u8 i = u8(what - 0x100);
    QV_PEN_SELECT(s->background, g);
    DRW_PAINT_RECT(g, &s->digits[i]);
    return Cell(s, g, i);
  }
  const QVRECT& r = e->rect;
  if (e->title[0]) {
    GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], 0, kSmallFont);
    QV_VIEW_APPEARANCE_SET_PEN_EXT(v, 6, colour, Enabled(e) ? 1 : 0, g);
    _N_CONTROLS_TEXT_AT(g, i16(r.left + 1), i16(r.top - 4), e->title);
  }
  Colour(s);
  QV_PEN_SELECT(s->background, g);
  DRW_PAINT_RECT(g, &r);
  for (u8 i = 0; i < s->digitCount; ++i) Cell(s, g, i);
  Colons(s, g);
  // Drawn last, so that the cells' background does not cover it. Frame styles 0 and 3 draw none.
  const u32 frame = (e->flags & kQVELEM_FRAME_STYLE) >> 8;
  if (frame == 1 || frame == 2) QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, 1, frame == 2 ? 1 : 0, 1, colour, 1, g);
}

// Whether the cells may be drawn now (the element and its window shown).
bool Showing(const NLCD* s) { return _N_CONTROLS_CAN_DRAW(s->element); }

// ---- typed values ----

void Decimal(NLCD* s, u32 v) {
  // Fills from the last cell leftwards, with blanks in front. The loop runs at least once, so 0
  // shows as one digit, and high digits that do not fit are dropped: 1234 in 3 cells shows 234.
  u8 codes[kNLC_MAX_DIGITS];
  std::memset(codes, kNLC_BLANK, sizeof codes);
  i32 i = s->digitCount - 1;
  do {
    codes[i--] = u8(v % 10);
    v /= 10;
  } while (v && i >= 0);
  N_LC_SETVAL_BCD(s, codes, s->digitCount);
}

void Pairs(NLCD* s, const u8* values, int pairs) {
  u8 codes[kNLC_MAX_DIGITS];
  // Starts from the present codes, so cells past the given pairs keep theirs. A value of 100 or
  // more loses its hundreds, and a last cell without a partner is left alone.
  std::memcpy(codes, s->codes, sizeof codes);
  for (int i = 0; i < pairs && 2 * i + 1 < s->digitCount; ++i) {
    codes[2 * i] = u8(values[i] / 10 % 10);
    codes[2 * i + 1] = u8(values[i] % 10);
  }
  N_LC_SETVAL_BCD(s, codes, s->digitCount);
}

void Dashes(NLCD* s) {
  u8 codes[kNLC_MAX_DIGITS];
  std::memset(codes, kNLC_DASH, sizeof codes);
  N_LC_SETVAL_BCD(s, codes, s->digitCount);
}

void TimeCode(NLCD* s) {
  u32 t = s->element->value;
  if (t == kSMPTE_NO_TIME) return Dashes(s);
  // The offset is added to a copy; the element's value stays as it was set.
  if (s->offset) SMPTE_TIMEADD(&t, s->offset);
  const SMPTERec r = SMPTE_REC(t);
  const u8 v[4] = {r.hours, r.minutes, r.seconds, r.frames};
  Pairs(s, v, 4);
}

void Date(NLCD* s, u32 gdn) {
  if (gdn == 0xFFFFFFFFu) return Dashes(s);
  DTDATE d{};
  d.gdn = i32(gdn);
  DT_GDN_TO_DATE(&d);
  u8 codes[kNLC_MAX_DIGITS];
  std::memcpy(codes, s->codes, sizeof codes);
  // Day and month take cells 0 to 3 and the year starts at cell 4, with four digits from 8 cells
  // on and two below that.
  const u16 yearDigits = s->digitCount > 7 ? 4 : 2;
  const u32 year = d.year;
  const u8 parts[2] = {u8(d.day), u8(d.month)};
  for (int i = 0; i < 2 && 2 * i + 1 < s->digitCount; ++i) {
    codes[2 * i] = u8(parts[i] / 10 % 10);
    codes[2 * i + 1] = u8(parts[i] % 10);
  }
  u32 y = year;
  // Runs from the year's last digit to its first: 2024 puts 4, 2, 0, 2 into cells 7 down to 4, or
  // 4, 2 into cells 5 and 4. A cell beyond the display is skipped, but its digit is still divided
  // off, so the others keep their places.
  for (int i = 3 + yearDigits; i >= 4; --i) {
    if (i < s->digitCount) codes[i] = u8(y % 10);
    y /= 10;
  }
  N_LC_SETVAL_BCD(s, codes, s->digitCount);
}

// Here b is the address of the value, whose layout depends on the type. Plain number types are
// tried first and shown in decimal whatever the style. A type with no case of its own also answers
// 1.
u32 SetTyped(NLCD* s, u16 type, std::uintptr_t b) {
  QVELEMENT* e = s->element;
  if (!b) return 0;
  u32 v = 0;
  if (_N_CONTROLS_READ_NUMBER(type, b, &v)) {
    e->value = v;
    Decimal(s, v);
    return 1;
  }
  switch (type) {
    case kQVVAL_TC2: {
      std::memcpy(&v, reinterpret_cast<const void*>(b), 4);
      e->value = v;
      // The lowest byte is not shown. The value 0x0C1E0501 gives the pairs 05, 30 and 12.
      const u8 bytes[3] = {u8(v >> 8), u8(v >> 16), u8(v >> 24)};
      Pairs(s, bytes, 3);
      return 1;
    }
    case kQVVAL_HEX: {
      std::memcpy(&v, reinterpret_cast<const void*>(b), 4);
      e->value = v;
      u8 codes[kNLC_MAX_DIGITS];
      std::memcpy(codes, s->codes, sizeof codes);
      // The highest nibble goes to the first cell, so a display of 4 cells shows 0x1234ABCD as
      // 1234.
      for (int i = 0; i < 8 && i < s->digitCount; ++i) codes[i] = u8((v >> (28 - 4 * i)) & 0xF);
      N_LC_SETVAL_BCD(s, codes, s->digitCount);
      return 1;
    }
    // The bytes are taken as codes directly, so the source must hold one for each cell. The
    // element's value is not changed.
    case kQVVAL_HEX2: N_LC_SETVAL_BCD(s, reinterpret_cast<const u8*>(b), s->digitCount); return 1;
    case kQVVAL_PSTR: {
      const u8* text = reinterpret_cast<const u8*>(b);
      u8 codes[kNLC_MAX_DIGITS];
      std::memset(codes, kNLC_BLANK, sizeof codes);
      // The characters themselves become the codes; a short text is followed by blanks and a long
      // one is cut at the last cell.
      std::memcpy(codes, text + 1, std::min<std::size_t>(text[0], s->digitCount));
      N_LC_SETVAL_BCD(s, codes, s->digitCount);
      return 1;
    }
    case kQVVAL_COLOUR: {
      RGBColor c;
      std::memcpy(&c, reinterpret_cast<const void*>(b), sizeof c);
      // An unchanged colour is spared the full redraw.
      if (Same(c, e->fillColour)) return 1;
      e->fillColour = c;
      Colour(s);
      _N_CONTROLS_DRAW(e, DrawRoutine, kDrawAll);
      return 1;
    }
    // Only stored: the new offset shows at the next time code that is set.
    case kQVVAL_EXTRA: std::memcpy(&s->offset, reinterpret_cast<const void*>(b), 4); return 1;
    case kQVVAL_TC: std::memcpy(&e->value, reinterpret_cast<const void*>(b), 4); break;
    case kQVVAL_DATE: {
      u8 qvt[8];
      std::memcpy(qvt, reinterpret_cast<const void*>(b), 8);
      // The 8 bytes hold the time first and the day second. The date style takes the day; the
      // others keep the time and go on to the common end below.
      u32 day, time;
      std::memcpy(&time, qvt, 4);
      std::memcpy(&day, qvt + 4, 4);
      if (s->style == kNLC_DATE) {
        e->value = day;
        Date(s, day);
        return 1;
      }
      e->value = time;
      break;
    }
    default: break;
  }
  // For the other styles this hands the display its own codes, which N_LC_SETVAL_BCD finds equal
  // and leaves undrawn.
  if (s->style == kNLC_TIMECODE) TimeCode(s);
  else N_LC_SETVAL_BCD(s, s->codes, s->digitCount);
  return 1;
}

u32 GetTyped(NLCD* s, u16 type, std::uintptr_t b) {
  QVELEMENT* e = s->element;
  if (!b) return 0;
  // The number types return the stored value, not what the cells show; a time code therefore comes
  // back without the offset.
  if (_N_CONTROLS_WRITE_NUMBER(type, b, e->value)) return 1;
  switch (type) {
    case kQVVAL_TC: std::memcpy(reinterpret_cast<void*>(b), &e->value, 4); return 1;
    case kQVVAL_HEX2: std::memcpy(reinterpret_cast<void*>(b), s->codes, s->digitCount); return 1;
    case kQVVAL_PSTR: N_LC_GETVAL_STR(s, reinterpret_cast<u8*>(b)); return 1;
    case kQVVAL_COLOUR: std::memcpy(reinterpret_cast<void*>(b), &e->fillColour, sizeof(RGBColor)); return 1;
    default: return 0;
  }
}

void Blink(NLCD* s) {
  QVELEMENT* e = s->element;
  if (!(e->flags & kQVELEM_MARKED) || !s->colonCount) return;
  u8 phase;
  if (s->style == kNLC_TIMECODE) {
    // The top byte of the value counts the frames, and the separators are lit for the first half
    // of each second: at 25 frames the limit is 26 / 2 = 13, so frames 0 to 12 are lit and 13 to
    // 24 are not.
    const u32 fps = u32(gFPS.load());
    phase = (e->value >> 24) < (fps + 1) / 2 ? 1 : 0;
  } else {
    phase = gBLINK ? 1 : 0;
  }
  // Idle messages come far more often than the phase changes, so only a change draws, and then
  // just the separators.
  if (phase == s->blink) return;
  s->blink = phase;
  _N_CONTROLS_DRAW(e, DrawRoutine, kDrawColons);
}

void Dispose(NLCD* s, QVELEMENT* e) {
  // The pens go first, since the state that holds them is handed over for release at the end.
  if (s) {
    QV_PEN_DISPOSE(s->background);
    QV_PEN_DISPOSE(s->unlit);
    QV_PEN_DISPOSE(s->lit);
    s->background = s->unlit = s->lit = nullptr;
  }
  _N_CONTROLS_RELEASE(e, s);
}

}  // namespace

u16 _N_LC_SEGMENTS(u8 code, u8 style) {
  static constexpr u16 kDisplay[29] = {0x7D, 0x60, 0x37, 0x67, 0x6A, 0x4F, 0x5F, 0x61, 0x7F, 0x6F,
                                       0x7B, 0x5E, 0x16, 0x76, 0x1F, 0x1B, 0x02, 0,    0x2000, 0x7A,
                                       0x10, 0,    0x1C, 0x52, 0x56, 0x3B, 0,    0x12, 0x1E};
  // Codes below 29 are display codes from the table; higher ones are characters. Digit characters
  // have a pattern only in the text style and show nothing in the others.
  if (code < 29) return kDisplay[code];
  if (style == kNLC_TEXT && code >= '0' && code <= '9') return kDisplay[code - '0'];
  u8 c = code;
  if (c >= 'a' && c <= 'z') c = u8(c - 'a' + 'A');
  // Each mask has bit n set for segment n: 'L' is 0x1C, bits 2, 3 and 4, the bottom line and both
  // left sides. Seven-segment cells draw only bits 0 to 6 and the point, so of 'K', 0xE18, they
  // show just the left side.
  switch (c) {
    case 'O': return 0x7D;
    case 'I': return 0x60;
    case 'S': return 0x4F;
    case 'A': return 0x7B;
    case 'D': return 0x76;
    case '-': return 0x02;
    case 'H': return 0x7A;
    case 'L': return 0x1C;
    case 'P': return 0x3B;
    case '<': return 0x600;
    case '>': return 0x180;
    case 'B': return 0xE1D;
    case 'C': return 0x1D;
    case 'E': return 0x81D;
    case 'F': return 0x819;
    case 'G': return 0x105D;
    case 'J': return 0x74;
    case 'K': return 0xE18;
    case 'M': return 0x2F8;
    case 'N': return 0x79;
    case 'Q': return 0x6B;
    case 'R': return 0xE19;
    case 'T': return 0x81C;
    case 'U': return 0x7C;
    case 'V': return 0x318;
    case 'W': return 0x578;
    case 'X': return 0x780;
    case 'Y': return 0x380;
    case 'Z': return 0x305;
    default: return 0;
  }
}

NLCD* N_LC_INIT(NLCD* state, QVWIND* window, u16 index, u16 style, u16 digits, const RGBColor* colour, u8 frameStyle) {
  // A display of no digits has no cells to divide its width among.
  if (digits == 0) return nullptr;
  auto* s = static_cast<NLCD*>(_N_CONTROLS_TAKE(window, index, state, sizeof(NLCD), kQVELEM_LCD, _N_LC_ELEMENT_HOOK));
  if (!s) return nullptr;
  QVELEMENT* e = s->element;
  // The frame style occupies bits 8 and 9 of the flags, where DrawRoutine reads it back.
  e->flags = (e->flags & ~kQVELEM_FRAME_STYLE) | (u32(frameStyle & 3) << 8);
  s->style = u8(style);
  s->digitCount = u8(std::min<u16>(digits, kNLC_MAX_DIGITS));
  e->fillColour = colour ? *colour : kGreen;
  s->background = QV_PEN_CREATE();
  s->unlit = QV_PEN_CREATE();
  s->lit = QV_PEN_CREATE();
  s->blink = 1;
  if (s->background && s->unlit && s->lit) Colour(s);
  // Sent after style and digit count are set, because the hook answers it with Layout, which needs
  // both.
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
  return s;
}

// The typed values that change the cells all arrive here. Only cells whose code differs are stored
// and drawn, so a running counter repaints few of them. While the element cannot be drawn the
// codes are still kept for the next full draw. Cells past count keep theirs.
void N_LC_SETVAL_BCD(NLCD* s, const u8* codes, i16 count) {
  if (!s || !s->element || !codes || count <= 0) return;
  const i16 n = std::min<i16>(count, s->digitCount);
  const bool draw = Showing(s);
  for (i16 i = 0; i < n; ++i) {
    if (s->codes[i] == codes[i]) continue;
    s->codes[i] = codes[i];
    if (draw) _N_CONTROLS_DRAW(s->element, DrawRoutine, u16(0x100 + i));
  }
}

void N_LC_SETVAL_LONG(NLCD* s, u32 value) {
  if (s) _N_CONTROLS_SET_TYPED(s->element, kQVVAL_U32, &value);
}

void N_LC_SETVAL_HEX(NLCD* s, u32 value) {
  if (s) _N_CONTROLS_SET_TYPED(s->element, kQVVAL_HEX, &value);
}

// The result is a length byte and the raw codes, not readable characters: 42 in 4 cells gives two
// blank codes, then 4 and 2. The buffer needs one byte more than there are cells.
void N_LC_GETVAL_STR(NLCD* s, u8* text) {
  if (!text) return;
  text[0] = s ? s->digitCount : 0;
  if (s) std::memcpy(text + 1, s->codes, s->digitCount);
}

u32 _N_LC_ELEMENT_HOOK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  NLCD* s = static_cast<NLCD*>(state);
  // Without a state only the track message is still answered with 1, as it is with one.
  if (!s || !s->element) return message == kQVELEM_MSG_TRACK ? 1 : 0;
  switch (message) {
    case kQVELEM_MSG_DRAW: _N_CONTROLS_DRAW(e, DrawRoutine, kDrawAll); return 0;
    case kQVELEM_MSG_TRACK: return 1;
    case kQVELEM_MSG_HIT: return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->drawRect) ? 1 : 0;
    case kQVELEM_MSG_DISPOSE: Dispose(s, e); return 0;
    case kQVELEM_MSG_IDLE: Blink(s); return 0;
    case kQVELEM_MSG_SET_VALUE: return SetTyped(s, a, b);
    case kQVELEM_MSG_GET_VALUE: return GetTyped(s, a, b);
    // A title changes the drawing area above the cells, so it needs a new layout just as a new
    // rectangle does.
    case kQVELEM_MSG_TITLE:
    case kQVELEM_MSG_GEOMETRY: Layout(s); return 0;
    default: return 0;
  }
}
