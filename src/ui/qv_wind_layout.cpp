// Element layout from a token list. Each operation reads its operands and then its nested parts,
// each of which reads its own tokens; some write the extent they used (right and bottom) back into
// the rectangle they were given. An operation that cannot apply (an unknown direction) still reads
// its parts, so that the tokens after it keep their meaning.
#include "ui/qv_wind_layout.h"

#include <algorithm>

#include "ui/qv_element.h"
#include "ui/qv_wind.h"

namespace {

// Past the end of the list this yields 0 and leaves the cursor where it is, so a truncated list
// gives zero operands.
u32 Take(QVLAYOUTCURSOR* c) { return c->next < c->tokens.size() ? c->tokens[c->next++] : 0; }

bool Empty(const QVRECT& r) { return r.right <= r.left || r.bottom <= r.top; }
bool Horizontal(u32 direction) { return direction == kQVLAYOUT_FROM_LEFT || direction == kQVLAYOUT_FROM_RIGHT; }
// The range test holds only while the four directions are numbered without gaps, left first and
// bottom last.
bool KnownDirection(u32 d) { return d >= kQVLAYOUT_FROM_LEFT && d <= kQVLAYOUT_FROM_BOTTOM; }
i16 Extent(const QVRECT& r, u32 direction) {
  return Horizontal(direction) ? i16(r.right - r.left) : i16(r.bottom - r.top);
}

void Inset(QVRECT* r, i16 by) {
  r->top = i16(r->top + by), r->left = i16(r->left + by);
  r->bottom = i16(r->bottom - by), r->right = i16(r->right - by);
}

void Part(QVWIND* w, QVRECT* r, QVLAYOUTCURSOR* c, bool apply);

// A row view leaves room for the scroll bars linked to it.
void ScrollBars(QVWIND* w, const QVELEMENT* rv, bool* vertical, bool* horizontal) {
  *vertical = *horizontal = false;
  for (QVELEMENT* e = w->elements; e; e = e->next) {
    if (e->kind != kQVELEM_SLIDER || e->linkedIndex != rv->index) continue;
    // A slider taller than it is wide is vertical; a square one counts as horizontal.
    if (e->rect.bottom - e->rect.top > e->rect.right - e->rect.left) *vertical = true;
    else *horizontal = true;
  }
}

// The margins each kind keeps inside its slot (top, left, bottom, right), and which of them are kept
// in the extent reported back.
struct Margins {
  i16 top, left, bottom, right;
  // When set, Element adds the margins back before reporting, so a neighbour starts beyond them.
  bool undo;
};

Margins MarginsOf(QVWIND* w, const QVELEMENT* e) {
  switch (e->kind) {
    case kQVELEM_USER:
    case kQVELEM_DIVIDER: return {0, 0, 0, 0, false};
    case kQVELEM_TABS: return {3, 0, 0, 0, false};
    case kQVELEM_TEXTFIELD: return {3, 3, 3, 15, true};  // and one more on the left, kept
    case kQVELEM_POPUP: return {3, 3, 3, 15, true};
    case kQVELEM_ROWVIEW: {
      bool v = false, h = false;
      ScrollBars(w, e, &v, &h);
      return {3, 3, i16(h ? 20 : 0), i16(v ? 20 : 0), true};
    }
    default: return {3, 3, 3, 3, true};
  }
}

// Places one element in its slot and writes back the right and bottom it took. With margins of 3,
// a slot from 0, 0 to bottom 100, right 200 asks for 3, 3, 97, 197; if the element settles at
// bottom 23, the slot's bottom becomes 26. Index 0, an empty slot or a missing element leaves the
// slot unchanged.
void Element(QVWIND* w, QVRECT* rect, u32 index, bool apply) {
  if (!apply || !index || Empty(*rect)) return;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  if (!e) return;
  QVRECT r = *rect;
  if (e->kind == kQVELEM_TEXTFIELD) r.left = i16(r.left + 1);
  const Margins m = MarginsOf(w, e);
  r = QVRECT{i16(r.top + m.top), i16(r.left + m.left), i16(r.bottom - m.bottom), i16(r.right - m.right)};
  QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(e), 0, &r, 0);
  // The window or the element may be gone after the move, so both are checked again before e is
  // used.
  if (!QV_WIND_EXISTS(w) || !(e = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(index)))) return;
  if (e->handler && e->handler != _QV_ELEMENT_DUMMY_HOOK) {
    QVRECT actual = e->rect;
    // If the handler reports no extent, the rectangle asked for counts as used.
    if (QV_ELEMENT_GET_PROPERTY(QV_ELEMENT_SELF(e), 0, 36, &actual)) r = actual;
  } else {
    r = e->rect;
  }
  if (m.undo) r = QVRECT{i16(r.top - m.top), i16(r.left - m.left), i16(r.bottom + m.bottom), i16(r.right + m.right)};
  rect->right = r.right;
  rect->bottom = r.bottom;
}

void Move(QVWIND* w, u32 index, const QVRECT& r) {
  if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(index))) QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(e), 0, &r, 0);
}

// The frame is placed after its contents because its size follows from theirs, 4 pixels outside on
// each side. In a slot at 0, 0, contents ending at bottom 100, right 292 give a frame of top 12,
// left 4, bottom 104, right 296. The slot is not updated, so the enclosing operation sees it as
// given.
void Group(QVWIND* w, QVRECT* rect, QVLAYOUTCURSOR* c, bool apply) {
  const u32 group = Take(c);
  QVRECT inner{i16(rect->top + 16), i16(rect->left + 8), i16(rect->bottom - 8), i16(rect->right - 8)};
  Part(w, &inner, c, apply);
  if (!apply || !QV_WIND_EXISTS(w)) return;
  Inset(&inner, -4);
  Move(w, group, inner);
}

void WithMargins(QVWIND* w, QVRECT* rect, QVLAYOUTCURSOR* c, bool apply) {
  // These declarations are evaluated from left to right, so the tokens run left, top, right,
  // bottom, unlike the rectangle's own order.
  const i16 l = i16(Take(c)), t = i16(Take(c)), r = i16(Take(c)), b = i16(Take(c));
  QVRECT inner{i16(rect->top + t), i16(rect->left + l), i16(rect->bottom - b), i16(rect->right - r)};
  Part(w, &inner, c, apply);
  // Only the bottom is passed back: with a bottom margin of 8, contents that end at 40 give 48.
  if (apply && !Empty(*rect)) rect->bottom = i16(inner.bottom + b);
}

// The first part lies at the named edge, the second beside it from the first's used edge; a divider
// takes a 4-pixel strip from the second.
void Split(QVWIND* w, QVRECT* rect, QVLAYOUTCURSOR* c, bool apply, bool divided) {
  const u32 direction = Take(c);
  u32 divider = 0;
  i32 size = 0;
  if (divided) {
    divider = Take(c);
    size = i32(Take(c));
  } else {
    const u32 unit = Take(c);
    size = i32(Take(c));
    if (unit == kQVLAYOUT_PERCENT) {
      const i32 minimum = i32(Take(c));
      // The minimum is read for both axes to keep the tokens in step, but applies to widths only.
      // A width of 300 at 25 percent gives 75, which a minimum of 90 raises to 90.
      size = Extent(*rect, direction) * size / 100;
      if (Horizontal(direction)) size = std::max(size, minimum);
    }
  }
  const i32 second = i32(Take(c));
  apply = apply && KnownDirection(direction);
  QVRECT work = *rect;
  // The divider's present place can enlarge the first part but not take it below the size in the
  // tokens. From the left at 0 with size 120, a divider at 150 gives 150 and one at 90 gives 120.
  // In the switches guarded by apply, default means from the bottom, since unknown directions have
  // cleared apply.
  if (apply && divided) {
    if (const QVELEMENT* d = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(divider))) {
      switch (direction) {
        case kQVLAYOUT_FROM_LEFT: size = std::max<i32>(size, d->rect.left - work.left); break;
        case kQVLAYOUT_FROM_RIGHT: size = std::max<i32>(size, work.right - d->rect.right); break;
        case kQVLAYOUT_FROM_TOP: size = std::max<i32>(size, d->rect.top - work.top); break;
        default: size = std::max<i32>(size, work.bottom - d->rect.bottom); break;
      }
    }
  }
  // When both sizes do not fit, the working rectangle grows away from the named edge, beyond the
  // slot. An extent of 100 with size 80 and second 50 grows by 30, so the parts get 0 to 80 and 80
  // to 130.
  if (apply && Extent(work, direction) < size + second) {
    const i16 grow = i16(size + second - Extent(work, direction));
    switch (direction) {
      case kQVLAYOUT_FROM_LEFT: work.right = i16(work.right + grow); break;
      case kQVLAYOUT_FROM_RIGHT: work.left = i16(work.left - grow); break;
      case kQVLAYOUT_FROM_TOP: work.bottom = i16(work.bottom + grow); break;
      default: work.top = i16(work.top - grow); break;
    }
  }
  QVRECT first = work, rest = work;
  switch (direction) {
    case kQVLAYOUT_FROM_LEFT: first.right = i16(work.left + size); break;
    case kQVLAYOUT_FROM_RIGHT: first.left = i16(work.right - size); break;
    case kQVLAYOUT_FROM_TOP: first.bottom = i16(work.top + size); break;
    case kQVLAYOUT_FROM_BOTTOM: first.top = i16(work.bottom - size); break;
    default: break;
  }
  Part(w, &first, c, apply);
  // The rest closes up to what the first part used. Parts write back only right and bottom, so
  // from the right or bottom the rest starts at the full size instead.
  switch (direction) {
    case kQVLAYOUT_FROM_LEFT: rest.left = first.right; break;
    case kQVLAYOUT_FROM_RIGHT: rest.right = first.left; break;
    case kQVLAYOUT_FROM_TOP: rest.top = first.bottom; break;
    case kQVLAYOUT_FROM_BOTTOM: rest.bottom = first.top; break;
    default: break;
  }
  if (apply && divided) {
    QVRECT strip = rest;
    switch (direction) {
      case kQVLAYOUT_FROM_LEFT: strip.right = i16(rest.left + 4), rest.left = strip.right; break;
      case kQVLAYOUT_FROM_RIGHT: strip.left = i16(rest.right - 4), rest.right = strip.left; break;
      case kQVLAYOUT_FROM_TOP: strip.bottom = i16(rest.top + 4), rest.top = strip.bottom; break;
      default: strip.top = i16(rest.bottom - 4), rest.bottom = strip.top; break;
    }
    if (QV_WIND_EXISTS(w)) Move(w, divider, strip);
  }
  Part(w, &rest, c, apply);
  // The minimum keeps any growth made above from being reported past the slot.
  if (apply && direction == kQVLAYOUT_FROM_TOP) rect->bottom = std::min(rect->bottom, rest.bottom);
}

void Equal(QVWIND* w, QVRECT* rect, QVLAYOUTCURSOR* c, bool apply) {
  const u32 direction = Take(c), n = Take(c);
  const i16 offset = i16(Take(c));
  apply = apply && KnownDirection(direction);
  // The division's remainder stays unused at the far edge, and the offset is cut from each part
  // but the first. A width of 100 in 3 parts with offset 6 gives 0 to 33, 39 to 66 and 72 to 99.
  const i16 part = n ? i16(Extent(*rect, direction) / i32(n)) : 0;
  QVRECT last = *rect;
  for (u32 i = 0; i < n && c->next < c->tokens.size(); ++i) {
    QVRECT r = *rect;
    const i16 from = i16(i * part + (i ? offset : 0)), to = i16((i + 1) * part);
    switch (direction) {
      case kQVLAYOUT_FROM_LEFT: r.left = i16(rect->left + from), r.right = i16(rect->left + to); break;
      case kQVLAYOUT_FROM_RIGHT: r.right = i16(rect->right - from), r.left = i16(rect->right - to); break;
      case kQVLAYOUT_FROM_TOP: r.top = i16(rect->top + from), r.bottom = i16(rect->top + to); break;
      case kQVLAYOUT_FROM_BOTTOM: r.bottom = i16(rect->bottom - from), r.top = i16(rect->bottom - to); break;
      default: break;
    }
    Part(w, &r, c, apply);
    last = r;
  }
  if (apply && n && !Horizontal(direction)) rect->bottom = last.bottom;
}

// Lays strips of a fixed size, each starting where the previous one's used extent ended. From the
// top at 10 with size 30, the first gets 10 to 40; if it ends at 28, the next gets 28 to 58.
// Nothing stops the strips at the slot's far edge, and the slot is not updated.
void Run(QVWIND* w, QVRECT* rect, QVLAYOUTCURSOR* c, bool apply) {
  const u32 direction = Take(c), n = Take(c);
  const i16 size = i16(Take(c));
  apply = apply && KnownDirection(direction);
  i16 edge = 0;
  switch (direction) {
    case kQVLAYOUT_FROM_LEFT: edge = rect->left; break;
    case kQVLAYOUT_FROM_RIGHT: edge = rect->right; break;
    case kQVLAYOUT_FROM_TOP: edge = rect->top; break;
    default: edge = rect->bottom; break;
  }
  for (u32 i = 0; i < n && c->next < c->tokens.size(); ++i) {
    QVRECT r = *rect;
    switch (direction) {
      case kQVLAYOUT_FROM_LEFT: r.left = edge, r.right = i16(edge + size); break;
      case kQVLAYOUT_FROM_RIGHT: r.right = edge, r.left = i16(edge - size); break;
      case kQVLAYOUT_FROM_TOP: r.top = edge, r.bottom = i16(edge + size); break;
      default: r.bottom = edge, r.top = i16(edge - size); break;
    }
    Part(w, &r, c, apply);
    switch (direction) {
      case kQVLAYOUT_FROM_LEFT: edge = r.right; break;
      case kQVLAYOUT_FROM_RIGHT: edge = r.left; break;
      case kQVLAYOUT_FROM_TOP: edge = r.bottom; break;
      default: edge = r.top; break;
    }
  }
}

void Centre(QVWIND* w, QVRECT* rect, QVLAYOUTCURSOR* c, bool apply) {
  const u32 direction = Take(c);
  const i16 middle = i16(Take(c));
  apply = apply && KnownDirection(direction);
  // An odd pixel goes to the middle: a width of 101 with middle 40 gives half 30 and a middle of
  // 41. If the middle exceeds the slot, half is negative, so the middle overhangs both sides and
  // Part makes the side parts empty.
  const i16 half = i16((Extent(*rect, direction) - middle) / 2);
  QVRECT mid = *rect, a = *rect, b = *rect;
  if (Horizontal(direction)) {
    mid.left = i16(rect->left + half), mid.right = i16(rect->right - half);
    a.right = i16(rect->left + half), b.left = i16(rect->right - half);
  } else {
    mid.top = i16(rect->top + half), mid.bottom = i16(rect->bottom - half);
    a.bottom = i16(rect->top + half), b.top = i16(rect->bottom - half);
  }
  // a is the left or top side, b the right or bottom; from the right or bottom the sides swap
  if (direction == kQVLAYOUT_FROM_RIGHT || direction == kQVLAYOUT_FROM_BOTTOM) std::swap(a, b);
  // The tokens hold the middle part first, then the side at the named edge, then the opposite
  // side.
  Part(w, &mid, c, apply);
  Part(w, &a, c, apply);
  Part(w, &b, c, apply);
}

// Reads one operation and recurses through it. Inverted rectangles, such as those left by margins
// wider than the slot, are first collapsed to empty ones, which Element then skips.
void Part(QVWIND* w, QVRECT* r, QVLAYOUTCURSOR* c, bool apply) {
  if (r->right < r->left) r->right = r->left;
  if (r->bottom < r->top) r->bottom = r->top;
  if (c->next >= c->tokens.size()) return;
  switch (Take(c)) {
    case kQVLAYOUT_ELEMENT: Element(w, r, Take(c), apply); return;
    case kQVLAYOUT_GROUP: Group(w, r, c, apply); return;
    case kQVLAYOUT_MARGINS: WithMargins(w, r, c, apply); return;
    case kQVLAYOUT_SPLIT: Split(w, r, c, apply, false); return;
    case kQVLAYOUT_EQUAL: Equal(w, r, c, apply); return;
    case kQVLAYOUT_RUN: Run(w, r, c, apply); return;
    case kQVLAYOUT_CENTRE: Centre(w, r, c, apply); return;
    case kQVLAYOUT_DIVIDED: Split(w, r, c, apply, true); return;
    default: return;  // unknown operations are passed over
  }
}

}  // namespace

// Runs a single operation with its nested parts and leaves the caller's cursor just after it, so
// further operations can be read from there.
void _QV_WIND_LAYOUT_RECT(QVWIND* window, QVRECT* rect, QVLAYOUTCURSOR* cursor) {
  if (!QV_WIND_EXISTS(window) || !rect || !cursor) return;
  Part(window, rect, cursor, true);
}

// Only the first operation in the list is run, so a whole layout must be nested inside it. A
// caller's rectangle receives the extent used; with NULL that result is dropped.
void QV_WIND_LAYOUT(QVWIND* window, QVRECT* rect, std::span<const u32> tokens) {
  if (!QV_WIND_EXISTS(window)) return;
  // By default the whole content, in the window's own coordinates as the elements are.
  QVRECT own{};
  if (!rect) {
    u16 width = 0, height = 0;
    QV_WIND_GET_PROPERTY(window, 1, &width);
    QV_WIND_GET_PROPERTY(window, 2, &height);
    own = QVRECT{0, 0, i16(height), i16(width)};
    rect = &own;
  }
  QVLAYOUTCURSOR cursor{tokens, 0};
  _QV_WIND_LAYOUT_RECT(window, rect, &cursor);
}
