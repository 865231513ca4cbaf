// Dividers: the drag (an outline moved once at the release, or the bar itself live), the clamps to
// the window's margins, the message to the window and the bar's drawing.
#include "controls/n_div.h"

#include <cstring>

#include "controls/n_controls.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "ui/drw.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr i16 kThickness = 5;
constexpr i16 kMsgDividerMoved = 45;

bool Upright(const NDIVIDER* d) { return d->orientation == kNDIV_UPRIGHT; }

// The pointer across the bar: horizontal for an upright bar, vertical for a lying one.
i16 Across(const NDIVIDER* d, QVPOINT p) { return Upright(d) ? p.h : p.v; }

void Shift(const NDIVIDER* d, QVRECT* r, i16 by) {
  if (Upright(d)) DRW_OFFSETRECT(r, by, 0);
  else DRW_OFFSETRECT(r, 0, by);
}

void Clamp(const NDIVIDER* d, QVRECT* r, u16 width, u16 height) {
  if (!Upright(d)) {
    const i16 lowest = i16(height - d->bottomMargin);
    if (r->bottom > lowest) {
      r->bottom = lowest;
      r->top = i16(r->bottom - kThickness);
    } else if (r->top < d->lowestTop) {
      r->top = d->lowestTop;
      r->bottom = i16(r->top + kThickness);
    }
    return;
  }
  if (r->left < d->lowestLeft) {
    r->left = d->lowestLeft;
    r->right = i16(r->left + kThickness);
  }
  const i16 rightmost = i16(width - d->rightMargin);
  if (r->right > rightmost) {
    r->right = rightmost;
    r->left = i16(r->right - kThickness);
  }
}

// Moves the element to r, tells the window and brings it up to date.
void Moved(NDIVIDER* d, QVRECT r) {
  QVELEMENT* e = d->element;
  QVWIND* w = e->window;
  QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(e), 0, &r, 0);
  _QV_WIND_CALL(w, kMsgDividerMoved, 0, d->index, e, reinterpret_cast<std::uintptr_t>(&e->rect));
  if (QV_WIND_EXISTS(w)) QV_WIND_UPDATE(w);
}

void Erase(QVWIND* w, const QVRECT& r) {
  if (!w->view) return;
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  QV_VIEW_APPEARANCE_ERASE_RECT_EXT(w->view, &r, g);
  GDI_LEAVE(g, &save);
}

// The grey xor image of the bar, inset by 1 px across its thickness.
void Outline(QVWIND* w, const NDIVIDER* d, QVRECT r) {
  if (Upright(d)) DRW_INSETRECT(&r, 1, 0);
  else DRW_INSETRECT(&r, 0, 1);
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  GDI_SET_FORE_RGB(g, 0x8000, 0x8000, 0x8000);
  GDI_SET_PENMODE(g, 1);
  DRW_PAINT_RECT(g, &r);
  GDI_SET_PENMODE(g, 0);
  GDI_LEAVE(g, &save);
}

void OutlineDrag(NDIVIDER* d, i16 start, u16 width, u16 height) {
  QVELEMENT* e = d->element;
  QVWIND* w = e->window;
  QVRECT image = e->rect;
  Outline(w, d, image);
  i16 last = start;
  QVPOINT p{};
  for (bool down = true; down;) {
    down = _N_CONTROLS_MOUSE(w, &p);
    const i16 now = Across(d, p);
    if (now != last) {
      Outline(w, d, image);
      Shift(d, &image, i16(now - last));
      Outline(w, d, image);
      last = now;
    }
    // One turn of the event loop that waits no longer than an idle interval: with the idle timer
    // installed a plain turn waits for the next event, and a held button may bring none.
    _Mac_EventCycle(1);
    if (!QV_WIND_EXISTS(w) || !d->element) return;
  }
  Outline(w, d, image);
  if (last == start) {
    Erase(w, e->rect);
    _N_DIV_DRAW(d);
    return;
  }
  QVRECT r = e->rect;
  Shift(d, &r, i16(last - start));
  Clamp(d, &r, width, height);
  // The band the bar crosses is drawn anew by the owner.
  const QVRECT band = Upright(d) ? QVRECT{0, r.left, i16(height), r.right} : QVRECT{r.top, 0, r.bottom, i16(width)};
  Erase(w, band);
  Moved(d, r);
}

void LiveDrag(NDIVIDER* d, i16 start, u16 width, u16 height) {
  QVWIND* w = d->element->window;
  i16 last = start;
  QVPOINT p{};
  for (bool down = true; down;) {
    down = _N_CONTROLS_MOUSE(w, &p);
    QV_CORE_YIELD_TO_ALL();
    if (!QV_WIND_EXISTS(w) || !d->element) return;
    const i16 now = Across(d, p);
    if (now == last) continue;
    QVRECT r = d->element->rect;
    Shift(d, &r, i16(now - last));
    last = now;
    Erase(w, r);
    Clamp(d, &r, width, height);
    Moved(d, r);
    if (!QV_WIND_EXISTS(w) || !d->element) return;
  }
  QV_WIND_REFRESH(w);
}

void DrawRoutine(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16) {
  NDIVIDER* d = static_cast<NDIVIDER*>(e->controlState);
  if (!d) return;
  const QVRECT r = e->rect;
  if (d->flags & (kNDIV_RAISED | kNDIV_SUNKEN))
    QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, 1, (d->flags & kNDIV_RAISED) ? 1 : 0, 0, colour, 1, g);
  Str63 name;
  std::memcpy(name, g->fontName, sizeof name);
  const u16 face = g->face, size = g->size;
  _N_CONTROLS_FIRST_FONT(g, 0, 0);
  QV_PEN_SELECT(QV_PEN_GET_STD(0), g);
  static const u8 kDot[2] = {1, '.'};
  const i16 ch = i16((r.left + r.right) / 2), cv = i16((r.top + r.bottom) / 2);
  for (i16 i = -2; i <= 2; ++i) {
    if (Upright(d)) _N_CONTROLS_TEXT_AT(g, i16(ch - 1), i16(cv + 4 * i), kDot);
    else _N_CONTROLS_TEXT_AT(g, i16(ch + 4 * i), cv, kDot);
  }
  GDI_SET_TEXT_SPECS(g, name, i16(face), size);
}

}  // namespace

void N_DIV_HANDLE(NDIVIDER* d) {
  QVELEMENT* e = d ? d->element : nullptr;
  if (!e || !e->window || !e->window->view) return;
  QVWIND* w = e->window;
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(w->view, &width, &height);
  const i16 start = Across(d, w->view->lastClick);
  if (d->flags & kNDIV_OUTLINE) OutlineDrag(d, start, width, height);
  else LiveDrag(d, start, width, height);
}

void _N_DIV_DRAW(NDIVIDER* d) {
  if (d && d->element) _N_CONTROLS_DRAW(d->element, DrawRoutine, 0);
}
