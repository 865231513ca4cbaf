// The raster grid: reading and setting cell bits under the one-per rules, drawing cells and headers
// through the creator's procedures, and the click trackers that paint cells, rows and columns and
// scroll while the mouse is past an edge.
#include "controls/n_tr.h"

#include <algorithm>

#include "controls/n_controls.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

NRASTER* gRASTER = nullptr;
u8 gN_TR_DRAWSCROLL = 0;

namespace {

bool HasBits(const NRASTER* g) { return g && g->values; }
bool Inside(const NRASTER* g, i32 row, i32 column) {
  return row >= 0 && row < g->rows && column >= 0 && column < g->columns && column <= 32767;
}
std::size_t Byte(const NRASTER* g, i32 row, i32 column) { return std::size_t(row) * g->bytesPerRow + column / 8; }
u8 Mask(i32 column) { return u8(1u << (column % 8)); }
bool Bit(const u8* bits, const NRASTER* g, i32 row, i32 column) { return bits && (bits[Byte(g, row, column)] & Mask(column)); }
bool Enabled(const NRASTER* g, i32 row, i32 column) { return !Bit(g->disabled, g, row, column); }
// A record whose rows are narrower than its columns would read past them: it holds no cells.
bool Sound(const NRASTER* g) { return HasBits(g) && g->columns >= 0 && g->bytesPerRow >= (g->columns + 7) / 8; }

bool Shown(const NRASTER* g, i32 row, i32 column) {
  return row >= g->firstRow && row < i32(g->firstRow) + g->shownRows && column >= g->firstColumn &&
         column < i32(g->firstColumn) + g->shownColumns;
}

// Rounds towards minus infinity, so a point just before an edge is in the cell before it.
i32 FloorDiv(i32 a, i32 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

bool CanDraw(const NRASTER* g) {
  QVWIND* w = g->window;
  return w && QV_WIND_EXISTS(w) && w->view && QV_WIND_IS_DRAWABLE(w) && (w->view->visible || GDI_IS_OVERIDE());
}

// Runs the drawing in the window view's context, clipped to the grid's clip rectangle.
template <typename F>
void InView(NRASTER* g, F&& draw) {
  if (!CanDraw(g)) return;
  QVVIEW* view = g->window->view;
  GDI* gdi = QV_VIEW_GET_GDI(view);
  GDISAVE save{};
  GDI_ENTER(gdi, &save);
  QVRECT old{};
  const bool clipped = GDI_GET_CLIP_RECT(gdi, &old);
  GDI_SET_CLIP_RECT(gdi, &g->clip);
  draw(view, gdi);
  if (clipped) GDI_SET_CLIP_RECT(gdi, &old);
  else GDI_RESTORE_CLIP(gdi);
  GDI_LEAVE(gdi, &save);
}

// Changes one enabled cell; the change procedure hears a changed bit, a shown cell is redrawn.
void Change(NRASTER* g, i32 row, i32 column, u8 value, bool draw) {
  if (!Enabled(g, row, column)) return;
  u8& byte = g->values[Byte(g, row, column)];
  const bool was = byte & Mask(column);
  if (was == (value != 0)) return;
  if (value) byte = u8(byte | Mask(column));
  else byte = u8(byte & ~Mask(column));
  if (g->changeProc) g->changeProc(g, i16(row), i16(column), value ? 1 : 0, g->refcon);
  if (draw && Shown(g, row, column)) N_TR_DRAWCELL(g, i16(row), u16(column));
}

void Set(NRASTER* g, u16 row, u16 column, u8 value, bool draw) {
  if (!Sound(g) || !Inside(g, row, column)) return;
  // A disabled cell cannot be set, so it takes nothing from its row or column either.
  if (!Enabled(g, row, column)) return;
  if (value) {
    // The cell itself is left alone: its change procedure would otherwise hear it cleared and set
    // again for nothing (a crosspoint dropped and made again).
    if (g->onePerRow)
      for (i32 c = 0; c < g->columns; ++c)
        if (c != column) Change(g, row, c, 0, draw);
    if (g->onePerColumn)
      for (i32 r = 0; r < g->rows; ++r)
        if (r != row) Change(g, r, column, 0, draw);
  }
  Change(g, row, column, value, draw);
}

void Paint(GDI* gdi, const QVRECT* r, const RGBColor& colour) {
  GDI_SET_FORE_RGB(gdi, colour.red, colour.green, colour.blue);
  DRW_PAINT_RECT(gdi, r);
}

void HeaderText(GDI* gdi) {
  _N_CONTROLS_FIRST_FONT(gdi, gdi->face, 0);
  const RGBColor& text = ap.appearance.text;
  GDI_SET_FORE_RGB(gdi, text.red, text.green, text.blue);
}

void SetScroll(NSLIDER* bar, u16 value) {
  if (bar->element) N_SL_SETVAL(bar, value);
}

// One axis of the trackers: the first shown index, how many are shown, how many there are and
// the scroll bar that follows it.
struct Axis {
  u16* first;
  u16 shown;
  i32 count;
  NSLIDER* bar;
  bool vertical;  // rows: the mouse's v counts, columns: its h
};
Axis Columns(NRASTER* g) { return {&g->firstColumn, g->shownColumns, g->columns, &g->columnBar, false}; }
Axis Rows(NRASTER* g) { return {&g->firstRow, g->shownRows, g->rows, &g->rowBar, true}; }

// The mouse sample of a tracker and whether the button is still down.
struct Mouse {
  QVPOINT at{};
  bool down = false;
};
Mouse Sample(NRASTER* g) {
  Mouse m;
  // idle work may close the window while a tracker yields: the tracking ends then
  if (!QV_WIND_EXISTS(g->window)) return m;
  m.down = _N_CONTROLS_MOUSE(g->window, &m.at);
  return m;
}
Mouse Yield(NRASTER* g) {
  QV_CORE_YIELD_TO_ME();
  return Sample(g);
}

// While the mouse stays past the shown area's start (or end) on the axis and the button is down,
// scrolls one step at a time: the newly shown line is handed to `reveal`, the scroll bar follows,
// everything is redrawn. `index` answers the line under the mouse for the current first line.
template <typename Index, typename Reveal>
void Scroll(NRASTER* g, Axis axis, Mouse& m, Index&& index, Reveal&& reveal) {
  i32 at = index(m.at);
  if (at < *axis.first && *axis.first > 0) {
    do {
      --*axis.first;
      reveal(i32(*axis.first));
      SetScroll(axis.bar, *axis.first);
      N_TR_REDRAWCONT(g);
      m = Yield(g);
      at = index(m.at);
    } while (at < *axis.first && *axis.first > 0 && m.down);
  } else if (at >= *axis.first + i32(axis.shown) && *axis.first < axis.count - i32(axis.shown)) {
    do {
      ++*axis.first;
      reveal(i32(*axis.first) + axis.shown - 1);
      SetScroll(axis.bar, *axis.first);
      N_TR_REDRAWCONT(g);
      m = Yield(g);
      at = index(m.at);
    } while (at >= *axis.first + i32(axis.shown) && *axis.first < axis.count - i32(axis.shown) && m.down);
  }
}

// Row and column tracking alike: `apply` sets one row (or column) to the value, `index` finds the
// line under a point; only moves along the axis count.
template <typename Index, typename Apply>
void TrackHeader(NRASTER* g, Axis axis, Index&& index, Apply&& apply) {
  Mouse m;
  m.at = g->window->view->lastClick;
  const i32 start = index(m.at);
  if (start < *axis.first || start >= *axis.first + i32(axis.shown) || start >= axis.count) return;
  apply(start);
  auto along = [&axis](QVPOINT p) { return axis.vertical ? p.v : p.h; };
  i16 last = along(m.at);
  for (;;) {
    m = Yield(g);
    if (!m.down) break;
    if (along(m.at) == last) continue;
    last = along(m.at);
    Scroll(g, axis, m, index, apply);
    const i32 at = index(m.at);
    if (at < 0 || at >= axis.count) continue;
    apply(at);
  }
}

}  // namespace

u32 N_TR_GETVAL(NRASTER* g, i16 row, u16 column) {
  if (!Sound(g) || !Inside(g, row, column) || !Enabled(g, row, column)) return 0;
  return Bit(g->values, g, row, column) ? 1 : 0;
}

u32 N_TR_GETSTATE(NRASTER* g, i16 row, u16 column) {
  if (!Sound(g) || !Inside(g, row, column)) return 0;
  return Enabled(g, row, column) ? 1 : 0;
}

void N_TR_SETVAL(NRASTER* g, u16 row, u16 column, u8 value) {
  if (!Sound(g) || !Inside(g, row, column)) return;
  if (CanDraw(g)) InView(g, [&](QVVIEW*, GDI*) { Set(g, row, column, value, true); });
  else Set(g, row, column, value, true);
}

void N_TR_SETVAL_ND(NRASTER* g, u16 row, u16 column, u8 value) { Set(g, row, column, value, false); }

void N_TR_DRAWCELL(NRASTER* g, i16 row, u16 column) {
  if (!g || !g->cellProc || !Sound(g) || !Inside(g, row, column)) return;
  QVRECT r;
  r.top = i16((row - g->firstRow) * g->rowHeight + g->content.top + 1);
  r.left = i16((i32(column) - g->firstColumn) * g->columnWidth + g->content.left + 1);
  r.bottom = i16(r.top + g->rowHeight - 1);
  r.right = i16(r.left + g->columnWidth - 1);
  QVRECT cell{};
  if (!DRW_SECTRECT(&r, &g->clip, &cell)) return;
  InView(g, [&](QVVIEW* view, GDI* gdi) {
    if (Enabled(g, row, column)) {
      g->cellProc(g, row, column, Bit(g->values, g, row, column) ? 1 : 0, &cell);
    } else {
      QVRECT dim = cell;
      DRW_INSETRECT(&dim, 1, 1);
      QV_VIEW_APPEARANCE_DIM_RECT_EXT(view, &dim, gdi);
    }
  });
}

void N_TR_DRAWCOL(NRASTER* g, u16 column) {
  if (!g) return;
  QVRECT r = g->columnHeader;
  r.left = i16((i32(column) - g->firstColumn) * g->columnWidth + g->columnHeader.left);
  r.right = i16(r.left + g->columnWidth);
  InView(g, [&](QVVIEW*, GDI* gdi) {
    HeaderText(gdi);
    if (g->paintColumnHeaders) {
      Paint(gdi, &r, ap.appearance.shades[4]);
      HeaderText(gdi);
    }
    if (g->columnProc) g->columnProc(g, column, &r);
  });
}

void N_TR_DRAWROW(NRASTER* g, u16 row) {
  if (!g) return;
  QVRECT r = g->rowHeader;
  r.top = i16((i32(row) - g->firstRow) * g->rowHeight + g->rowHeader.top);
  r.bottom = i16(r.top + g->rowHeight);
  InView(g, [&](QVVIEW*, GDI* gdi) {
    HeaderText(gdi);
    if (g->paintRowHeaders) {
      Paint(gdi, &r, ap.appearance.shades[4]);
      HeaderText(gdi);
    }
    if (g->rowProc) g->rowProc(g, row, &r);
  });
}

void N_TR_REDRAWCONT(NRASTER* g) {
  if (!g) return;
  InView(g, [&](QVVIEW*, GDI*) {
    const i32 lastRow = std::min<i32>(g->firstRow + g->shownRows, g->rows);
    for (i32 c = g->firstColumn; c < i32(g->firstColumn) + g->shownColumns && c < g->columns; ++c) {
      if (g->columnProc) N_TR_DRAWCOL(g, u16(c));
      for (i32 r = g->firstRow; r < lastRow; ++r) N_TR_DRAWCELL(g, i16(r), u16(c));
    }
    if (g->rowProc)
      for (i32 r = g->firstRow; r < lastRow; ++r) N_TR_DRAWROW(g, u16(r));
  });
}

u32 N_TR_HANDLE(NRASTER* g) {
  if (!g || !g->window || !QV_WIND_EXISTS(g->window) || !g->window->view) return 0;
  const QVPOINT p = g->window->view->lastClick;
  if (DRW_PTINRECT(p, &g->content)) {
    N_TR_HANDLE_CONTENT(g);
  } else if (DRW_PTINRECT(p, &g->rowHeader)) {
    N_TR_HANDLE_ROW(g);
  } else if (DRW_PTINRECT(p, &g->columnHeader)) {
    N_TR_HANDLE_COL(g);
  } else if (DRW_PTINRECT(p, &g->columnBarRect) || DRW_PTINRECT(p, &g->rowBarRect)) {
    NSLIDER* bar = DRW_PTINRECT(p, &g->columnBarRect) ? &g->columnBar : &g->rowBar;
    if (!bar->element) return 0;
    gRASTER = g;
    gN_TR_DRAWSCROLL = 1;
    N_SL_HANDLE(bar);
    gN_TR_DRAWSCROLL = 0;
    N_TR_REDRAWCONT(g);
  }
  return 0;
}

void N_TR_HANDLE_CONTENT(NRASTER* g) {
  if (!g || !g->window || !g->window->view || !g->columnWidth || !g->rowHeight) return;
  auto column = [g](QVPOINT p) { return g->firstColumn + FloorDiv(p.h - g->content.left, g->columnWidth); };
  auto row = [g](QVPOINT p) { return g->firstRow + FloorDiv(p.v - g->content.top, g->rowHeight); };
  Mouse m;
  m.at = g->window->view->lastClick;
  i32 lastRow = row(m.at), lastColumn = column(m.at);
  if (!Inside(g, lastRow, lastColumn)) return;
  const u8 value = N_TR_GETVAL(g, i16(lastRow), u16(lastColumn)) ? 0 : 1;
  N_TR_SETVAL(g, u16(lastRow), u16(lastColumn), value);
  QVPOINT last = m.at;
  for (;;) {
    m = Yield(g);
    if (!m.down) break;
    if (m.at.v == last.v && m.at.h == last.h) continue;
    last = m.at;
    if (row(m.at) == lastRow && column(m.at) == lastColumn) continue;
    // past an edge the newly shown cell in the mouse's row (or column) takes the value
    Scroll(g, Columns(g), m, column, [&](i32 c) {
      if (Inside(g, row(m.at), c)) N_TR_SETVAL_ND(g, u16(row(m.at)), u16(c), value);
    });
    if (column(m.at) < 0 || column(m.at) >= g->columns) continue;
    Scroll(g, Rows(g), m, row, [&](i32 r) {
      if (Inside(g, r, column(m.at))) N_TR_SETVAL_ND(g, u16(r), u16(column(m.at)), value);
    });
    if (row(m.at) < 0 || row(m.at) >= g->rows) continue;
    const i32 r = row(m.at), c = column(m.at);
    if (Shown(g, r, c)) {
      N_TR_SETVAL(g, u16(r), u16(c), value);
      lastRow = r;
      lastColumn = c;
    }
  }
}

void N_TR_HANDLE_ROW(NRASTER* g) {
  if (!g || !g->window || !g->window->view || !g->rowHeight) return;
  const u8 value = TEST_KEYMODIFIER(3) ? 0 : 1;
  auto index = [g](QVPOINT p) { return g->firstRow + FloorDiv(p.v - g->rowHeader.top, g->rowHeight); };
  auto apply = [g, value](i32 r) {
    if (value && g->onePerRow) {
      N_TR_SETVAL(g, u16(r), 0, 1);
      return;
    }
    for (i32 c = 0; c < g->columns; ++c) N_TR_SETVAL(g, u16(r), u16(c), value);
  };
  TrackHeader(g, Rows(g), index, apply);
}

void N_TR_HANDLE_COL(NRASTER* g) {
  if (!g || !g->window || !g->window->view || !g->columnWidth) return;
  const u8 value = TEST_KEYMODIFIER(3) ? 0 : 1;
  auto index = [g](QVPOINT p) { return g->firstColumn + FloorDiv(p.h - g->columnHeader.left, g->columnWidth); };
  auto apply = [g, value](i32 c) {
    if (value && g->onePerColumn) {
      N_TR_SETVAL(g, 0, u16(c), 1);
      return;
    }
    for (i32 r = 0; r < g->rows; ++r) N_TR_SETVAL(g, u16(r), u16(c), value);
  };
  TrackHeader(g, Columns(g), index, apply);
}
