// Drawing primitives, rectangle arithmetic and the shared composite drawings.
#include "ui/drw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "platform/os_text.h"
#include "ui/qv_fonts.h"

// Draws text, shapes, pictures and icons on the port of a GDI and does the rectangle arithmetic
// they need. The primitives get their surface through _PORT and draw nothing when it yields none.
// The composite drawings further down are built from those primitives, and those that pick colours
// leave the foreground at the last one used. Strings pass through _CAPTURE, which a non-zero
// gSTRCAPSTATE arms for one string, and then through _DRAW_CHARS. Many coordinates are worked out
// in 32 bits and saturated to 16 before drawing.
u8 gSTRCAPSTATE = 0;
// Holds the last captured string, length byte first; it stays until another capture overwrites it.
Str255 gSTRCAP = {0};

namespace {

OS_RECT _OS(const QVRECT& r) { return {r.top, r.left, r.bottom, r.right}; }

i16 _I16(i32 v) { return i16(std::clamp<i32>(v, -32768, 32767)); }

// The port to draw on, or NULL when the drawing check says skip.
OS_SURFACE* _PORT(GDI** gdi) {
  // The check gets the address of the caller's pointer, and callers go on using that pointer
  // afterwards, so the port has to be read from *gdi only after the check.
  if (_GDI_CHECKGDI(gdi)) return nullptr;
  return (*gdi)->port;
}

// One-shot: the copy clears the flag, so a second string does not overwrite the first until the
// flag is set again. Callers run it before asking for the port, so a string is captured even when
// drawing is skipped.
void _CAPTURE(ConstStringPtr text) {
  if (!gSTRCAPSTATE) return;
  std::memcpy(gSTRCAP, text, size_t(text[0]) + 1);
  gSTRCAPSTATE = 0;
}

// Draws characters at the port's pen, after the application had its say (event 17: it may point
// the text elsewhere; as many characters as passed are taken from there, at most 255).
void _DRAW_CHARS(GDI* gdi, OS_SURFACE* port, const u8* chars, u8 length) {
  // The hook may change p but not the length. If it sets p to null, nothing is copied and zero
  // characters are drawn.
  const u8* p = chars;
  if (ap.hook) QV_CORE_APP_EVENT(17, 0, 0, 0, length, &p);
  u8 local[255];
  if (p && length) std::memcpy(local, p, length);
  OS_TEXT_DRAW(port, local, p ? length : 0);
  // Drawing text moves the port's pen, so the GDI's own copy is refreshed to keep both in step.
  gdi->penLoc = {port->pen.v, port->pen.h};
}

void _DRAW_AT(GDI* gdi, OS_SURFACE* port, i32 h, i32 v, const u8* chars, u8 length) {
  OS_SURF_MOVE_TO(port, _I16(h), _I16(v));
  _DRAW_CHARS(gdi, port, chars, length);
}

i16 _LINE_HEIGHT(GDI* gdi) { return QV_FONTS_GET_HEIGHT(QV_FONTS_FIND_BY_NAME(gdi->fontName), i16(gdi->size)); }

// Measures n loose characters by building a length-prefixed string from them, the form
// GDI_GET_TEXT_WIDTH takes.
i16 _WIDTH(GDI* gdi, const u8* chars, u8 n) {
  Str255 s;
  s[0] = n;
  std::memcpy(s + 1, chars, n);
  return GDI_GET_TEXT_WIDTH(gdi, s);
}

void _FORE(GDI* gdi, const RGBColor& c) { GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue); }

void _PAINT(GDI* gdi, i32 top, i32 left, i32 bottom, i32 right) {
  const QVRECT r = {_I16(top), _I16(left), _I16(bottom), _I16(right)};
  DRW_PAINT_RECT(gdi, &r);
}

// Cuts columns a up to b out of a row of equal slots, keeping the full height of r. With start 10
// and slot 5, columns 3 to 5 give left 25 and right 35.
QVRECT _SLOTS(const QVRECT& r, i32 start, i32 slot, i32 a, i32 b) {
  return {r.top, _I16(start + a * slot), r.bottom, _I16(start + b * slot)};
}

// Makes the width half the height. Each edge is halved separately, so top 3 and bottom 8 give 4 -
// 1 = 3.
void _NARROW(QVRECT* r) { r->right = _I16(r->left + r->bottom / 2 - r->top / 2); }

}  // namespace

// ---- plain primitives ----

void DRW_FRAME_RECT(GDI* gdi, const QVRECT* r) {
  if (OS_SURFACE* p = _PORT(&gdi); p && r) OS_SURF_FRAME_RECT(p, _OS(*r));
}

void DRW_PAINT_RECT(GDI* gdi, const QVRECT* r) {
  if (OS_SURFACE* p = _PORT(&gdi); p && r) OS_SURF_PAINT_RECT(p, _OS(*r));
}

void DRW_FRAME_OVAL(GDI* gdi, const QVRECT* r) {
  if (OS_SURFACE* p = _PORT(&gdi); p && r) OS_SURF_FRAME_OVAL(p, _OS(*r));
}

void DRW_PAINT_OVAL(GDI* gdi, const QVRECT* r) {
  if (OS_SURFACE* p = _PORT(&gdi); p && r) OS_SURF_PAINT_OVAL(p, _OS(*r));
}

void DRW_INVERT_RECT(GDI* gdi, const QVRECT* r) {
  OS_SURFACE* p = _PORT(&gdi);
  if (!p || !r) return;
  // The inversion runs with black on white whatever colours the port had. They are changed on the
  // surface directly and put back afterwards, so the caller's colours survive.
  const OS_RGB fore = p->fore, back = p->back;
  p->fore = {0, 0, 0};
  p->back = {65535, 65535, 65535};
  OS_SURF_INVERT_RECT(p, _OS(*r));
  p->fore = fore;
  p->back = back;
}

void DRW_MOVETO(GDI* gdi, i16 h, i16 v) {
  if (OS_SURFACE* p = _PORT(&gdi)) {
    OS_SURF_MOVE_TO(p, h, v);
    // Points store v before h, the reverse of the parameter order. When the port is refused,
    // penLoc keeps its old value.
    gdi->penLoc = {v, h};
  }
}

void DRW_LINETO(GDI* gdi, i16 h, i16 v) {
  if (OS_SURFACE* p = _PORT(&gdi)) {
    OS_SURF_LINE_TO(p, h, v);
    gdi->penLoc = {v, h};
  }
}

void DRW_PIXEL(GDI* gdi, i16 h, i16 v) {
  if (OS_SURFACE* p = _PORT(&gdi)) {
    OS_SURF_PIXEL(p, h, v);
    gdi->penLoc = {v, h};
  }
}

void DRW_PAINT_POLYPOINT(GDI* gdi, const QVPOINT* points, i16 n) {
  // The points go into a fixed array, so a longer polygon is dropped whole rather than cut short.
  if (!points || n < 1 || n > kOS_SURF_MAX_POLY) return;
  OS_SURFACE* p = _PORT(&gdi);
  if (!p) return;
  OS_POINT pts[kOS_SURF_MAX_POLY];
  for (int i = 0; i < n; ++i) pts[i] = {points[i].v, points[i].h};
  OS_SURF_POLYGON(p, pts, n, true);
}

void DRW_DRAW_PICTURE(GDI* gdi, QVRECT rect, const void* picture) {
  if (!picture) return;
  // The byte count is asked of MEM_GET_SIZE_PTR, so picture must be a pointer that function can
  // size.
  if (OS_SURFACE* p = _PORT(&gdi)) OS_SURF_DRAW_PICTURE(p, picture, MEM_GET_SIZE_PTR(picture), _OS(rect));
}

void DRW_DRAW_CICON(GDI* gdi, QVRECT rect, const QVCICON* icon) {
  if (!icon || !icon->pixelCount) return;
  OS_SURFACE* p = _PORT(&gdi);
  if (!p) return;
  i16 w = 0, h = 0;
  GET_ICON_SIZE(icon, &w, &h);
  // The loops below index w * h pixels, so a size that disagrees with pixelCount draws nothing.
  if (w <= 0 || h <= 0 || u32(w) * u32(h) != icon->pixelCount) return;
  // The icon's mask travels in the alpha byte of its pixels.
  const int rowBytes = (w + 7) / 8;
  // One bit per pixel, highest bit first, rows padded to whole bytes; alpha of 128 or more sets
  // the bit. At width 10 a row takes 2 bytes, and x = 9 is bit 0x40 of the second.
  std::vector<u8> mask(size_t(rowBytes) * size_t(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((icon->pixels[size_t(y) * size_t(w) + size_t(x)] >> 24) >= 128)
        mask[size_t(y) * size_t(rowBytes) + size_t(x / 8)] |= u8(0x80 >> (x & 7));
  OS_SURF_DRAW_IMAGE(p, icon->pixels, w, h, _OS(rect), mask.data());
}

void DRW_TEXTBOX(GDI* gdi, const u8* text, u32 length, const QVRECT* rect, i16 justification) {
  if (!text || !rect) return;
  if (OS_SURFACE* p = _PORT(&gdi)) OS_TEXT_BOX(p, text, length, _OS(*rect), justification);
}

void DRW_NUM(GDI* gdi, i32 value) {
  char buf[16];
  // The longest value, -2147483648, has 11 characters, so neither the buffer nor the length byte
  // can overflow.
  const int n = std::snprintf(buf, sizeof buf, "%d", int(value));
  Str255 s;
  s[0] = u8(n);
  std::memcpy(s + 1, buf, size_t(n));
  DRW_STRING(gdi, s);
}

// ---- text ----

void DRW_STRING(GDI* gdi, ConstStringPtr text) {
  if (!text) return;
  _CAPTURE(text);
  // An empty string still counts as captured, though nothing is drawn and the pen stays.
  if (text[0] == 0) return;
  OS_SURFACE* p = _PORT(&gdi);
  if (!p) return;
  _DRAW_CHARS(gdi, p, text + 1, text[0]);
}

// Text without a carriage return that fits is drawn as one line; otherwise it is broken by
// character, not by word, into as many rows as the height allows, and the rest is dropped. Side
// margins total 6 pixels when centred and 10 when left-aligned.
void DRW_STRING_BOX(GDI* gdi, ConstStringPtr text, QVRECT r, u8 centred) {
  if (!text) return;
  _CAPTURE(text);
  OS_SURFACE* p = _PORT(&gdi);
  if (!p) return;
  const i32 width = r.right - r.left, height = r.bottom - r.top;
  const i32 available = width - (centred ? 6 : 10);
  const u8 n = text[0];
  const bool multiLine = std::memchr(text + 1, 13, n) != nullptr;
  const i16 lineHeight = _LINE_HEIGHT(gdi);
  if (!multiLine) {
    const i16 w = GDI_GET_TEXT_WIDTH(gdi, text);
    if (w <= available) {
      // For a box from 10 to 110 and text 40 wide, h is 10 + 50 - 20 = 40. The baseline sits 4
      // below the middle.
      if (centred) _DRAW_AT(gdi, p, r.left + width / 2 - w / 2, r.top + height / 2 + 4, text + 1, n);
      else _DRAW_AT(gdi, p, r.left + 5, r.top + lineHeight, text + 1, n);
      return;
    }
  }
  // Guards the division below.
  if (lineHeight <= 0) return;
  const i32 lines = (height - (centred ? 6 : 10)) / lineHeight;
  if (lines <= 0) return;
  // Set only after the early returns, so it is always paired with the restore at the end. A new
  // return inside the loop would leave the clip in place.
  GDI_SET_CLIP_RECT(gdi, &r);
  // Index 0 is the length byte, so characters run from 1 up to, but not including, end.
  u32 at = 1;
  const u32 end = u32(n) + 1;
  for (i32 i = 0; i < lines && at < end; ++i) {
    u8 line[255];
    u8 count = 0;
    while (at < end && count < 255) {
      const u8 c = text[at];
      if (c == 13) {
        ++at;
        break;
      }
      // Line feeds are skipped, so CR LF breaks once, and a space at the start of a row is
      // dropped, including one carried over from a wrap.
      if (c == 10 || (c == ' ' && count == 0)) {
        ++at;
        continue;
      }
      line[count++] = c;
      // The whole row is measured again after each character, and a wrapped row stays narrower
      // than available. If even one character is too wide, count returns to 0 and at does not
      // move; the row limit then ends the loop.
      if (_WIDTH(gdi, line, count) >= available) {
        --count;  // it stays for the next line
        break;
      }
      ++at;
    }
    if (count == 0) continue;  // an empty line only uses up its row
    // Rows start at the top in both modes; only h is centred. With top 10 and line height 12 the
    // baselines are 22, 34 and so on.
    const i32 v = r.top + lineHeight + i * lineHeight;
    const i32 h = centred ? r.left + width / 2 - _WIDTH(gdi, line, count) / 2 : r.left + 5;
    _DRAW_AT(gdi, p, h, v, line, count);
  }
  GDI_RESTORE_CLIP(gdi);
}

// ---- rectangle arithmetic ----

void DRW_SETRECT(QVRECT* r, i16 left, i16 top, i16 right, i16 bottom) {
  if (r) *r = {top, left, bottom, right};
}

// Negative amounts grow the rectangle. Nothing stops the edges from crossing when the inset
// exceeds half the size.
void DRW_INSETRECT(QVRECT* r, i16 dh, i16 dv) {
  if (!r) return;
  *r = {_I16(r->top + dv), _I16(r->left + dh), _I16(r->bottom - dv), _I16(r->right - dh)};
}

bool DRW_SECTRECT(const QVRECT* a, const QVRECT* b, QVRECT* out) {
  if (!a || !b) return false;
  QVRECT s = {std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
              std::min(a->right, b->right)};
  // Rectangles that merely touch do not meet, and out then becomes all zeros. The result is built
  // in s first, so out may be a or b.
  const bool meet = s.bottom > s.top && s.right > s.left;
  if (!meet) s = {0, 0, 0, 0};
  if (out) *out = s;
  return meet;
}

// Empty rectangles get no special treatment: an all-zero one pulls the union to the origin. out
// may be one of the inputs, as DRW_FIT_RECT relies on.
void DRW_UNIONRECT(const QVRECT* a, const QVRECT* b, QVRECT* out) {
  if (!a || !b || !out) return;
  *out = {std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
          std::max(a->right, b->right)};
}

bool DRW_PTINRECT(QVPOINT pt, const QVRECT* r) {
  // Top and left edges are inside, bottom and right are outside, so adjoining rectangles never
  // share a point.
  return r && pt.v >= r->top && pt.v < r->bottom && pt.h >= r->left && pt.h < r->right;
}

void DRW_INDEX_RECT(QVRECT r, QVRECT* out, i16 columns, i16 rows, u16 column, u16 row) {
  if (!out) return;
  if (columns <= 0 || rows <= 0) {
    *out = {0, 0, 0, 0};
    return;
  }
  // Cells have whole-pixel sizes and the remainder stays uncovered: width 103 in 10 columns gives
  // cells of 10 and 3 spare pixels. column and row count from 0 and are not checked against the
  // grid.
  const i32 w = (r.right - r.left) / columns, h = (r.bottom - r.top) / rows;
  const i32 top = r.top + i32(row) * h, left = r.left + i32(column) * w;
  *out = {_I16(top), _I16(left), _I16(top + h), _I16(left + w)};
}

void DRW_INDEX_RECT_P(QVPOINT p, QVRECT r, QVRECT* out, i16 columns, i16 rows, u16* column, u16* row) {
  const i32 w = columns > 0 ? (r.right - r.left) / columns : 0;
  const i32 h = rows > 0 ? (r.bottom - r.top) / rows : 0;
  // Also catches a rectangle with fewer pixels than cells, where the division yields 0.
  if (w <= 0 || h <= 0) {
    if (column) *column = 0;
    if (row) *row = 0;
    if (out) *out = {0, 0, 0, 0};
    return;
  }
  // Points outside go to the nearest edge cell, and so do those in the remainder: offset 101 with
  // cells of 10 gives 10, clamped to 9 for 10 columns.
  const u16 c = u16(std::clamp<i32>((p.h - r.left) / w, 0, columns - 1));
  const u16 rw = u16(std::clamp<i32>((p.v - r.top) / h, 0, rows - 1));
  if (column) *column = c;
  if (row) *row = rw;
  // The cell rectangle is filled in only when the caller also takes both indices.
  if (out && column && row) DRW_INDEX_RECT(r, out, columns, rows, c, rw);
}

// Which argument changes depends on inside: non-zero trims b to a, zero grows a until it covers b.
void DRW_FIT_RECT(QVRECT* a, QVRECT* b, u8 inside) {
  if (!a || !b) return;
  if (inside) DRW_CLIP_RECT_TO_RECT(b, a);
  else DRW_UNIONRECT(a, b, a);
}

// Unlike DRW_SECTRECT, it does not zero the result when the two are apart: 0 to 10 clipped to 20
// to 30 becomes left 20, right 10.
void DRW_CLIP_RECT_TO_RECT(QVRECT* a, const QVRECT* b) {
  if (!a || !b) return;
  a->top = std::max(a->top, b->top);
  a->left = std::max(a->left, b->left);
  a->bottom = std::min(a->bottom, b->bottom);
  a->right = std::min(a->right, b->right);
}

// ---- composite drawings ----

void DRW_GRADIENT_RECT(GDI* gdi, const QVRECT* r, const RGBColor* c, u8 from, u8 to, u16 direction) {
  if (!r || !c || (direction != 4 && direction != 5)) return;
  if (!_PORT(&gdi)) return;
  // Direction 4 shades from left to right with vertical lines, 5 from top to bottom with
  // horizontal ones.
  const i32 count = direction == 4 ? r->right - r->left : r->bottom - r->top;
  if (count <= 0) return;
  // Dividing by count means the last line stops one step short of to: 0 to 100 over 50 lines steps
  // by 2 and ends at 98.
  const double step = std::abs(double(to) - double(from)) / double(count);
  for (i32 i = 0; i < count; ++i) {
    const double percent = from <= to ? from + i * step : from - i * step;
    RGBColor shade;
    GDI_FADE_RGB(c, &shade, i16(percent));
    _FORE(gdi, shade);
    if (direction == 4) {
      DRW_MOVETO(gdi, _I16(r->left + i), r->top);
      DRW_LINETO(gdi, _I16(r->left + i), _I16(r->bottom - 1));
    } else {
      DRW_MOVETO(gdi, r->left, _I16(r->top + i));
      DRW_LINETO(gdi, _I16(r->right - 1), _I16(r->top + i));
    }
  }
}

void DRW_CHESS_RECT(GDI* gdi, const QVRECT* r, u16 square, u16 count) {
  if (!r) return;
  const i32 width = r->right - r->left, height = r->bottom - r->top;
  i32 sq = square;
  // Without a square size, count squares are fitted to the width, so 200 and 8 give 25. With
  // neither, the side is 24.
  if (sq == 0) sq = count ? width / count : 24;
  if (sq <= 0 || width <= 0 || height <= 0) return;
  if (!_PORT(&gdi)) return;
  const i32 columns = width / sq, rows = height / sq;
  const u16 greys[2] = {32768, 49152};
  // One pass per grey, so the colour is set twice rather than for each square. The top left square
  // belongs to the first pass.
  for (int pass = 0; pass < 2; ++pass) {
    _FORE(gdi, {greys[pass], greys[pass], greys[pass]});
    // The extra column and row cover the partial squares at the right and bottom; when the size
    // divides evenly, the check below skips them.
    for (i32 i = 0; i <= columns; ++i)
      for (i32 j = 0; j <= rows; ++j) {
        if ((i + j) % 2 != pass) continue;
        const i32 left = r->left + i * sq, top = r->top + j * sq;
        if (left >= r->right || top >= r->bottom) continue;
        _PAINT(gdi, top, left, std::min<i32>(top + sq, r->bottom), std::min<i32>(left + sq, r->right));
      }
  }
}

void DRW_COLORBAR(GDI* gdi, QVRECT r, u8 redField, u8 fullLevel) {
  if (!_PORT(&gdi)) return;
  // The reduced level applies unless fullLevel is set without redField. The white bar stays at
  // full level either way.
  const u16 l = (fullLevel && !redField) ? 65535 : 49151;
  const RGBColor bars[8] = {{65535, 65535, 65535}, {l, l, 0}, {0, l, l}, {0, l, 0},
                            {l, 0, l},             {l, 0, 0}, {0, 0, l}, {0, 0, 0}};
  const i32 w = (r.right - r.left) / 8;
  for (int i = 0; i < 8; ++i) {
    _FORE(gdi, bars[i]);
    // The last bar takes the rounding remainder: at width 100 seven bars are 12 wide and the last
    // is 16.
    _PAINT(gdi, r.top, r.left + i * w, r.bottom, i == 7 ? r.right : r.left + (i + 1) * w);
  }
  if (redField) {
    _FORE(gdi, {l, 0, 0});
    // Painted over the finished bars. At height 100 it starts 67 below the top.
    _PAINT(gdi, r.top + i32((r.bottom - r.top) * 0.6788), r.left, r.bottom, r.right);
  }
}

void DRW_DRAW_LED(GDI* gdi, const RGBColor* c, const QVRECT* r, u8 on) {
  if (!c || !r || !_PORT(&gdi)) return;
  // Fade percentages from the outermost ring inwards, so the light gets stronger towards the
  // middle. Nothing is painted inside the fifth ring.
  const i16 onLevels[5] = {40, 70, 80, 90, 100}, offLevels[5] = {10, 20, 30, 40, 50};
  QVRECT ring = *r;
  for (int i = 0; i < 5; ++i) {
    RGBColor shade;
    GDI_FADE_RGB(c, &shade, on ? onLevels[i] : offLevels[i]);
    _FORE(gdi, shade);
    DRW_FRAME_OVAL(gdi, &ring);
    DRW_INSETRECT(&ring, 1, 1);
  }
}

void DRW_DRAWARROW(GDI* gdi, QVRECT r, u16 direction) {
  if (direction > 3) return;
  DRW_INSETRECT(&r, 1, 1);
  const bool vertical = direction <= 1;
  const i32 b = vertical ? r.right - r.left : r.bottom - r.top;
  const i32 l = vertical ? r.bottom - r.top : r.right - r.left;
  // Points along the base (a) and away from it (d), then turned to the direction.
  struct AD {
    i32 a, d;
  } pts[4];
  int n;
  // An odd base has a single middle pixel for the tip, an even one needs two to stay symmetric.
  // Base 7 puts the tip at 3 between 0 and 6; base 8 puts it at 3 and 4 between 0 and 7.
  if (b % 2) {
    pts[0] = {0, 0};
    pts[1] = {b / 2, l};
    pts[2] = {2 * (b / 2), 0};
    n = 3;
  } else {
    const i32 m = b / 2 - 1;
    pts[0] = {0, 0};
    pts[1] = {m, l};
    pts[2] = {m + 1, l};
    pts[3] = {2 * m + 1, 0};
    n = 4;
  }
  QVPOINT poly[4];
  for (int i = 0; i < n; ++i) {
    const i32 a = pts[i].a, d = pts[i].d;
    switch (direction) {
      case 0: poly[i] = {_I16(r.top + d), _I16(r.left + a)}; break;       // down: base on top
      case 1: poly[i] = {_I16(r.top + l - d), _I16(r.left + a)}; break;   // up: base below
      case 2: poly[i] = {_I16(r.top + a), _I16(r.left + l - d)}; break;   // left: base on the right
      default: poly[i] = {_I16(r.top + a), _I16(r.left + d)}; break;      // right: base on the left
    }
  }
  DRW_PAINT_POLYPOINT(gdi, poly, i16(n));
}

// Draws a known symbol in the current foreground, or any other name as text. The text case changes
// the GDI's text settings and leaves them so.
void DRW_STD_ICON(GDI* gdi, QVRECT r, ConstStringPtr name) {
  if (!name) return;
  // Differing parity means an odd height; dropping one row makes it even, so the halves match.
  if ((r.top & 1) != (r.bottom & 1)) r.bottom = _I16(r.bottom - 1);
  const i16 inset = i16((r.bottom - r.top) / 8);
  r.top = _I16(r.top + inset);
  r.bottom = _I16(r.bottom - inset);
  const i32 h = r.bottom - r.top;
  const std::string icon(reinterpret_cast<const char*>(name + 1), name[0]);
  // Centres a strip k quarters of the height wide and divides it into n slots. With h = 24, k = 5
  // and n = 5 it is 30 wide with slots of 6.
  const auto strip = [&](i32 k, i32 n, i32* start, i32* slot) {
    const i32 w = (h * k) / 4;
    *start = (r.left + r.right - w) / 2;
    *slot = w / n;
  };
  const auto bar = [&](i32 start, i32 slot, i32 a, i32 b) {
    QVRECT s = _SLOTS(r, start, slot, a, b);
    // Takes a pixel off top and bottom, matching the inset DRW_DRAWARROW applies to its own
    // rectangle.
    DRW_INSETRECT(&s, 0, 1);
    DRW_PAINT_RECT(gdi, &s);
  };
  const auto arrow = [&](i32 start, i32 slot, i32 a, i32 b, u16 direction) {
    QVRECT s = _SLOTS(r, start, slot, a, b);
    // Two slots can round below half the height (12 against 13 at h = 26), so the width is set
    // from the height instead.
    _NARROW(&s);
    DRW_DRAWARROW(gdi, s, direction);
  };
  i32 start = 0, slot = 0;
  if (icon == ">") {
    strip(2, 1, &start, &slot);
    arrow(start, slot, 0, 1, 3);
  } else if (icon == "||") {
    strip(3, 3, &start, &slot);
    bar(start, slot, 0, 1);
    bar(start, slot, 2, 3);
  } else if (icon == ">>" || icon == "<<") {
    strip(5, 5, &start, &slot);
    const u16 direction = icon == ">>" ? 3 : 2;
    arrow(start, slot, 0, 2, direction);
    arrow(start, slot, 3, 5, direction);
  } else if (icon == "<||") {
    strip(6, 6, &start, &slot);
    arrow(start, slot, 0, 2, 2);
    bar(start, slot, 3, 4);
    bar(start, slot, 5, 6);
  } else if (icon == "^") {
    const i32 top = r.top + h / 4, left = (r.left + r.right - h) / 2;
    DRW_DRAWARROW(gdi, {_I16(top), _I16(left), _I16(top + h / 2), _I16(left + h)}, 1);
  } else if (icon == "->") {
    strip(6, 6, &start, &slot);
    QVRECT head = _SLOTS(r, start, slot, 2, 6);
    // At h = 24 the head is 22 wide, and the shaft before it is 12 long and 6 thick.
    head.right = _I16(head.left + h - 2);
    DRW_DRAWARROW(gdi, head, 3);
    const i32 thick = h / 4, top = r.top + (h - thick) / 2;
    _PAINT(gdi, top, start, top + thick, start + 2 * slot);
  } else {
    // The text size follows the height, so 24 gives 20; the lower bound keeps a negative height
    // from wrapping in the unsigned cast.
    GDI_SET_TEXT_SPECS(gdi, ap.appearance.fontNames[1], 1, u16(std::max<i32>(0, i32(h / 1.2))));
    DRW_STRING_BOX(gdi, name, r, 1);
  }
}
