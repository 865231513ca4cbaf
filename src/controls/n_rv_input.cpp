// Row-view selection, row count, scrolling, keys, wheel and clicks. The selection is one row (the
// selected-row field) or, in multiple selection, one bit per row with the field as the anchor of
// range clicks; every change of the row count reconciles it with the rows that are left. Owners
// hear of changes as window messages 34 (selection changed), 46 (cleared) and 47 (scrolled).
// Rows are u32 throughout: lists of more than 65,535 rows select and scroll like small ones.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "controls/n_controls.h"
#include "controls/n_rv.h"
#include "controls/n_sl.h"
#include "framework/mac.h"
#include "framework/qv_apbe.h"
#include "framework/qv_core.h"
#include "platform/os_input.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_drag.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

// Turns clicks, keys, wheel turns and scroll-bar changes into new values of the row view's
// selected row, selection bits, first shown row, horizontal offset and column order, then tells
// the owner and redraws. N_RV_HANDLE_EXTENDED classifies a click and passes it to N_RV_HANDLE,
// which selects a row or works on the header. Keys end in the same selection functions, which
// scroll the chosen row into view. Bar changes reach VerticalAction and HorizontalAction, which
// shift the off-screen pixels and draw just the uncovered band. Those two run only while
// n_nv_doscrollproc is set, so code that moves a list through them has to raise that flag first.
u8 n_nv_doscrollproc = 0;
// This and n_nv_resized are how a header drag reports its outcome: N_RV_HANDLE clears both,
// MoveColumn or ResizeColumn sets one, and N_RV_HANDLE_EXTENDED reads them straight afterwards.
u8 n_nv_swapped = 0;
u8 n_nv_resized = 0;

namespace {

constexpr u16 kRESIZE_ZONE = 15;   // pixels left of a column's right edge where a header drag resizes
constexpr u16 kMIN_WIDTH = 8;
constexpr u32 kSWAP = 0x73776170;  // 'swap'
constexpr u32 kARROWS_KEEP_TWO = 2;  // behaviour control flag: arrow keys keep two rows above

// Modifier word of QV_CORE_GET_MODKEYS.
constexpr u32 kMOD_SHIFT = 1, kMOD_OPTION = 2, kMOD_COMMAND = 32, kMOD_CONTEXT = 16;

// The option alone is not enough. The bit array is absent while the list has no rows or when its
// allocation failed, and the code then falls back to the selected-row field. Test this before
// touching the bits.
bool Multi(const NROWVIEW* rv) { return (rv->options & kNRV_OPT_MULTI) && rv->selection; }
bool IsRow(const NROWVIEW* rv, u32 row) { return row != kNRV_NO_ROW && row < rv->rowCount; }
QVELEMENT* Element(const NROWVIEW* rv) {
  return rv->window ? QV_ELEMENT_FIND_BY_INDEX(rv->window->elements, rv->elementIndex) : nullptr;
}
// Bar and button indexes are signed; zero or less means the row view has no such element and gives
// null.
QVELEMENT* ElementAt(const NROWVIEW* rv, i16 index) {
  return rv->window && index > 0 ? QV_ELEMENT_FIND_BY_INDEX(rv->window->elements, u16(index)) : nullptr;
}

// The window is tested before each message because an owner that handled an earlier one may have
// closed it; the result is then 0.
u32 Notify(NROWVIEW* rv, i16 message) {
  if (!QV_WIND_EXISTS(rv->window)) return 0;
  return _QV_WIND_CALL(rv->window, message, 0, rv->elementIndex, Element(rv), 0);
}

// Row 13 is bit 5 of byte 1, lowest bit first. Neither this nor SetBit checks the row or the
// array, so the caller must.
bool Bit(const NROWVIEW* rv, u32 row) { return (rv->selection[row / 8] >> (row % 8)) & 1u; }
void SetBit(NROWVIEW* rv, u32 row, bool on) {
  const u8 mask = u8(1u << (row % 8));
  if (on) rv->selection[row / 8] |= mask;
  else rv->selection[row / 8] &= u8(~mask);
}
// The bits of byte i that stand for rows below the row count.
u8 LiveMask(const NROWVIEW* rv, u32 i) {
  // With 13 rows, byte 0 gives 0xFF, byte 1 gives (1 << 5) - 1 = 0x1F and byte 2 gives 0. Readers
  // need this mask because N_RV_SELECT_ALL also sets the spare bits past the last row.
  const u64 first = u64(i) * 8;
  if (first + 8 <= rv->rowCount) return 0xFF;
  if (first >= rv->rowCount) return 0;
  return u8((1u << (rv->rowCount - first)) - 1);
}
// Bounded by the allocated size as well as by the row count. For 16 rows the formula gives 3
// bytes; the third holds no row and LiveMask turns it into 0.
u32 LiveBytes(const NROWVIEW* rv) { return std::min(rv->selectionBytes, rv->rowCount / 8 + 1); }

void RedrawIfShown(NROWVIEW* rv, u32 row) {
  if (N_RV_IS_ROW_VISIBLE(rv, row)) N_RV_REDRAW_ONE(rv, row);
}

// The changed rows of byte i (old bits against new) are redrawn where shown.
void RedrawChanged(NROWVIEW* rv, u32 i, u8 changed) {
  // Stops as soon as no changed bit is left: for byte 2 and changed bits 0x05 it redraws rows 16
  // and 18.
  for (u32 b = 0; changed; ++b, changed >>= 1)
    if (changed & 1) RedrawIfShown(rv, i * 8 + b);
}

void SetBarValue(NSLIDER* bar, u32 value) {
  if (bar) N_SL_SETVAL(bar, value);
}

// Scrolls so that the first shown row is `first`; the bar follows and the rows are redrawn.
void ScrollTo(NROWVIEW* rv, u32 first) {
  // The field is set before the bar, so the same value coming back through VerticalAction finds
  // nothing to do.
  rv->firstRow = first;
  SetBarValue(_N_RV_VBAR(rv), first);
  N_RV_REDRAWCONT(rv);
}

// Clears the selection whatever the row count says of it (a shrinking list asks this of a row it
// has just lost).
u32 ClearSelection(NROWVIEW* rv, u8 redraw) {
  // The field goes first, so an owner asking during the messages already finds no selected row.
  // Multiple selection sends two messages, selection changed and then cleared; single selection
  // sends just the second, whose answer is returned.
  rv->selectedRow = kNRV_NO_ROW;
  if (Multi(rv)) {
    std::memset(rv->selection, 0, rv->selectionBytes);
    Notify(rv, kNRV_MSG_SELECTION);
  }
  if (redraw) N_RV_REDRAWCONT(rv);
  return Notify(rv, kNRV_MSG_CLEARED);
}

// Multiple selection: only `row` stays selected; changed rows redrawn when asked.
void SelectOnly(NROWVIEW* rv, u32 row, u8 notify, bool redraw) {
  if (!Multi(rv)) return;
  // This path draws nothing itself; N_RV_SELECT_ITEM_SPECIAL uses it because it redraws the whole
  // list afterwards.
  if (!notify) {
    std::memset(rv->selection, 0, rv->selectionBytes);
    N_RV_SET_SELECTED(rv, row, 1, 0);
    return;
  }
  bool changed = false;
  for (u32 i = 0; i < rv->selectionBytes; ++i) {
    // The value this byte should end up with: for row 13, byte 1 wants 0x20 and the others want 0.
    // A row outside the list wants 0 everywhere, which clears the selection.
    const u8 want = (row != kNRV_NO_ROW && row / 8 == i && row < rv->rowCount) ? u8(1u << (row % 8)) : 0;
    // Spare bits past the last row are masked out, so wiping them after a select-all neither
    // counts as a change nor asks for a redraw of rows that do not exist.
    const u8 diff = u8((rv->selection[i] ^ want) & LiveMask(rv, i));
    rv->selection[i] = want;
    if (!diff) continue;
    changed = true;
    if (redraw) RedrawChanged(rv, i, diff);
  }
  if (changed) Notify(rv, kNRV_MSG_SELECTION);
}

// Selects a row and scrolls it into view. A scroll redraws the rows once the selection is set;
// otherwise only the rows whose state changed are drawn.
void SelectItem(NROWVIEW* rv, u32 row) {
  if (!IsRow(rv, row)) return;
  // Kept because the old row has to be redrawn too, and because in single selection choosing the
  // same row again must not send a message.
  const u32 old = rv->selectedRow;
  rv->selectedRow = row;
  bool scrolled = true;
  // Scrolls just far enough to make the row the last one shown: with 10 rows shown from row 0, row
  // 12 gives 12 - 10 + 1 = 3, so rows 3 to 12 appear. Without the shownRows test a view too small
  // for one row would start at row + 1, past the selected row.
  if (rv->shownRows && row >= rv->firstRow + rv->shownRows) rv->firstRow = row - rv->shownRows + 1;
  else if (row < rv->firstRow && rv->rowCount > rv->shownRows) rv->firstRow = row;
  else scrolled = false;
  if (scrolled) SetBarValue(_N_RV_VBAR(rv), rv->firstRow);
  // Runs even when the row was already the anchor, since other rows may be selected beside it.
  // After a scroll SelectOnly is told not to draw, as the full redraw below covers its rows.
  if (Multi(rv)) {
    SelectOnly(rv, row, 1, !scrolled);
  } else if (old != row) {
    Notify(rv, kNRV_MSG_SELECTION);
    if (!scrolled) {
      RedrawIfShown(rv, old);
      RedrawIfShown(rv, row);
    }
  }
  if (scrolled) N_RV_REDRAWCONT(rv);
}

u32 CountSelected(const NROWVIEW* rv) {
  u32 n = 0;
  const u32 bytes = LiveBytes(rv);
  // Masking keeps spare bits out of the count: 13 rows after a select-all give 8 + 5 = 13, not 16.
  for (u32 i = 0; i < bytes; ++i) n += u32(std::popcount(u8(rv->selection[i] & LiveMask(rv, i))));
  return n;
}

bool InRect(QVPOINT p, const QVRECT& r) { return DRW_PTINRECT(p, &r); }

u32 RowAt(const NROWVIEW* rv, QVPOINT p) {
  // Guards the division below. The point must lie inside the list rectangle, which callers test
  // first, because one above it would give a negative offset. The result can still lie past the
  // last row when the list is short, so callers also check it with IsRow. With first row 5, list
  // top 20 and height 16, a click at 60 gives 5 + 40 / 16 = 7.
  if (!rv->rowHeight) return kNRV_NO_ROW;
  return rv->firstRow + u32((p.v - rv->listRect.top) / rv->rowHeight);
}

// ---- off-screen scrolling ----

// Moves the off-screen pixels of `area` by (dh, dv) and draws the rows in the band the move laid
// bare; both in the off-screen context's coordinates (the element's top-left corner at 0, 0).
void ShiftPixels(NROWVIEW* rv, QVRECT area, i16 dh, i16 dv, const QVRECT& band) {
  GDI* g = &rv->offscreen;
  GDISAVE save{};
  GDI_ENTER(g, &save);
  QVRECT from = area, to = area;
  // The source loses the strip that would be pushed out and the target starts beyond the band: for
  // an area from 0 to 100 and dv = 16, rows of pixels 0 to 84 are copied to 16 to 100.
  if (dv > 0) from.bottom = i16(from.bottom - dv), to.top = i16(to.top + dv);
  else if (dv < 0) from.top = i16(from.top - dv), to.bottom = i16(to.bottom + dv);
  if (dh > 0) from.right = i16(from.right - dh), to.left = i16(to.left + dh);
  else if (dh < 0) from.left = i16(from.left - dh), to.right = i16(to.right + dh);
  // Nothing is copied when there is no shift or no pixels remain to reuse; the band is drawn in
  // either case, which is how ScrollArea asks for a complete redraw.
  if ((dh || dv) && from.bottom > from.top && from.right > from.left)
    GDI_COPYBITS_EXTENDED(g, nullptr, g, from, to, 0, 0, nullptr, nullptr);
  _N_RV_DRAWDATA_EXTENDED(rv, _N_RV_COLOUR(rv), &band);
  GDI_LEAVE(g, &save);
  // The copied pixels have changed as well as the band, so the whole off-screen list is marked for
  // copying to the window.
  rv->changedRect = rv->osListRect;
  rv->copyFlags |= kNRV_COPY_CHANGED;
}

bool OffscreenReady(NROWVIEW* rv) {
  // Callers store the new scroll position before asking, so a false answer loses no movement: the
  // next full drawing starts from the stored position.
  if (!(rv->options & kNRV_OPT_OFFSCREEN) || !rv->offscreenExists) return false;
  const QVELEMENT* e = Element(rv);
  const bool shown = e && (e->flags & kQVELEM_VISIBLE) && QV_WIND_IS_DRAWABLE(rv->window) && rv->window->view &&
                     rv->window->view->visible;
  if (shown || GDI_IS_OVERIDE()) return true;
  rv->copyFlags = kNRV_COPY_FULL;  // drawn whole once it can be
  return false;
}

// Moves `area` (off-screen coordinates) by `shift` pixels down or right (negative: up or left) and
// draws the band the move laid bare; a shift of the whole area or more draws all of it.
void ScrollArea(NROWVIEW* rv, QVRECT area, i64 shift, bool vertical) {
  const i64 size = vertical ? area.bottom - area.top : area.right - area.left;
  if (size <= 0) return;
  // Compared in 64 bits before the shift is narrowed to i16, so a jump of many thousand rows
  // cannot wrap into a small, plausible distance. With a size of 160, a shift of 200 leaves no
  // pixels worth keeping.
  if (shift >= size || -shift >= size) {
    ShiftPixels(rv, area, 0, 0, area);
    return;
  }
  const i16 d = i16(shift);
  QVRECT band = area;
  // The references let one piece of code serve both directions. For an area from 0 to 160, a shift
  // of 32 leaves the band 0 to 32 at the start, and a shift of -32 leaves 128 to 160 at the end.
  i16& bandEnd = vertical ? band.bottom : band.right;
  i16& bandStart = vertical ? band.top : band.left;
  if (d > 0) bandEnd = i16((vertical ? area.top : area.left) + d);
  else bandStart = i16((vertical ? area.bottom : area.right) + d);
  ShiftPixels(rv, area, vertical ? 0 : d, vertical ? d : 0, band);
}

void VerticalAction(NROWVIEW* rv, u32 value) {
  if (value == rv->firstRow) return;
  // A higher first row moves the picture up: going from row 5 to row 7 at height 16 gives (5 - 7)
  // * 16 = -32. The rows are widened first because their unsigned difference would wrap.
  const i64 shift = (i64(rv->firstRow) - i64(value)) * rv->rowHeight;
  rv->firstRow = value;
  if (OffscreenReady(rv)) ScrollArea(rv, rv->osListRect, shift, true);
}

// The frozen columns never scroll: only the list right of them moves (off-screen x).
i16 FrozenRight(NROWVIEW* rv) {
  // Starts at the list's left edge, so with no frozen column shown the whole list moves. The
  // result is capped at the list's right edge, then made relative to the element to match
  // osListRect.
  i16 right = rv->listRect.left;
  for (u16 pos = 0; pos < std::min<u16>(rv->frozenColumns, rv->columnCount); ++pos) {
    if (rv->columns[pos].column & kNRV_COL_HIDDEN) continue;
    right = std::max(right, N_RV_GETNthCOL(rv, rv->listRect, pos).right);
  }
  return i16(std::min(right, rv->listRect.right) - rv->elementRect.left);
}

void HorizontalAction(NROWVIEW* rv, u32 value) {
  if (value == rv->hOffset) return;
  // The offset counts pixels, not columns, so the difference is the shift itself. It is taken
  // before hOffset is overwritten.
  const i64 shift = i64(rv->hOffset) - i64(value);
  rv->hOffset = u16(value);
  if (!OffscreenReady(rv)) return;
  // The header and footer follow the horizontal offset too but lie outside the list area that
  // ScrollArea moves, so they are drawn anew.
  N_RV_REDRAWHEADERANDFOOTER(rv);
  QVRECT moving = rv->osListRect;
  moving.left = FrozenRight(rv);
  ScrollArea(rv, moving, shift, false);
}

// ---- the header ----

struct CONTEXT {
  // Null means no context is entered. Leave resets it, so a second Leave does nothing; there is no
  // destructor, so every return after Enter has to call Leave itself.
  GDI* gdi = nullptr;
  GDISAVE save{};
  void Enter(QVWIND* w) {
    gdi = w->view ? QV_VIEW_GET_GDI(w->view) : nullptr;
    if (gdi) GDI_ENTER(gdi, &save);
  }
  void Leave() {
    if (gdi) GDI_LEAVE(gdi, &save);
    gdi = nullptr;
  }
};

void HeaderClick(NROWVIEW* rv, QVPOINT p, NRVHEADERPROC header) {
  const i16 pos = _N_RV_POSITION_AT(rv, p.h, nullptr);
  if (pos < 0 || !header) return;
  const u16 word = rv->columns[pos].column;
  const u16 data = word & kNRV_COL_DATA;
  // Tells the header procedure whether the column's sort mark was 1 at the moment of the click.
  // The marks are not changed here.
  const u8 up = ((word & kNRV_COL_SORT) >> kNRV_COL_SORT_SHIFT) == 1 ? 1 : 0;
  // A zero answer refuses the sort: the sort column stays as it was and nothing is redrawn.
  if (!header(rv, data, up)) return;
  rv->sortColumn = data;
  N_RV_REDRAW(rv);
}

void MoveColumn(NROWVIEW* rv, i16 from, QVRECT column) {
  QVRECT outline{rv->listRect.top, column.left, rv->listRect.bottom, column.right};
  QVWIND* w = rv->window;
  QVPOINT at = w->view->lastClick;
  QV_DRAG_RECT(&at, &w, &outline, nullptr, nullptr);
  // The drag receives the window by address and may come back with another one; a column can be
  // dropped only within its own row view.
  if (w != rv->window || !QV_WIND_EXISTS(w)) return;
  const QVRECT span{rv->headerRect.top, rv->listRect.left, rv->listRect.bottom, rv->listRect.right};
  if (!InRect(at, span)) return;
  const i16 to = _N_RV_POSITION_AT(rv, at.h, nullptr);
  if (to < 0 || to == from) return;
  n_nv_swapped = 1;
  const NRVCOLUMN moved = rv->columns[from];
  // The columns between the two places close up by one and the moved one fills the gap. For A B C
  // D, moving position 1 to 3 gives A C D B, and moving 3 to 1 gives A D B C. The ranges overlap,
  // hence memmove.
  if (to > from) std::memmove(&rv->columns[from], &rv->columns[from + 1], sizeof(NRVCOLUMN) * u16(to - from));
  else std::memmove(&rv->columns[to + 1], &rv->columns[to], sizeof(NRVCOLUMN) * u16(from - to));
  rv->columns[to] = moved;
  N_RV_REDRAW(rv);
}

// The exclusive-or guide line of a column resize, drawn and erased alike.
void Guide(GDI* g, const NROWVIEW* rv, i16 x) {
  DRW_MOVETO(g, x, rv->listRect.top);
  DRW_LINETO(g, x, i16(rv->listRect.bottom - 1));
}

void ResizeColumn(NROWVIEW* rv, i16 pos, QVRECT column, CONTEXT& cx) {
  GDI* g = cx.gdi;
  if (!g) return;
  const QVPOINT start = rv->window->view->lastClick;
  GDI_SET_CLIP_RECT(g, &rv->elementRect);
  CU_SET(kNRV_CURSOR_RESIZE);
  QV_PEN_SELECT(QV_PEN_GET_STD(2), g);
  GDI_SET_PENSIZE(g, 2, 2);
  // The line is erased by drawing it again at the same x, so each position must be drawn exactly
  // twice: here or in the loop, then again before x changes or after the loop. An odd count would
  // leave a line on the screen.
  i16 x = start.h;
  Guide(g, rv, x);
  QVPOINT p{};
  for (bool down = true; down;) {
    down = _N_CONTROLS_MOUSE(rv->window, &p);
    if (p.h == x) continue;
    Guide(g, rv, x);
    x = p.h;
    Guide(g, rv, x);
  }
  Guide(g, rv, x);
  GDI_SET_PENSIZE(g, 1, 1);
  QV_PEN_SELECT(QV_PEN_GET_STD(0), g);
  GDI_RESTORE_CLIP(g);
  // Tested only after the pen, pen size and clip have been put back. A drag that ends where it
  // began changes no width and is not reported as a resize.
  if (x == start.h) return;
  // The new right edge is the mouse position: with the left edge at 100, release at 150 gives 50
  // pixels. The maximum is taken on signed values, so release at 90 gives 8 and not a huge
  // unsigned width.
  rv->columns[pos].width = u16(std::max<i32>(kMIN_WIDTH, x - column.left));
  n_nv_resized = 1;
  _N_RV_SETUP_HSCROLL(rv);
  N_RV_REDRAW(rv);
}

void HeaderDrag(NROWVIEW* rv, QVPOINT p, CONTEXT& cx) {
  QVRECT column{};
  const i16 pos = _N_RV_POSITION_AT(rv, p.h, &column);
  if (pos < 0) return;
  // With a right edge at 200, a drag that starts at 185 or less moves the column and one from 186
  // on resizes it.
  if (p.h <= column.right - kRESIZE_ZONE) MoveColumn(rv, pos, column);
  else ResizeColumn(rv, pos, column, cx);
}

// ---- rows dragged to a new place ----

// A grey outline of the row follows the mouse up and down within the list; the row under the
// release point, or kNRV_NO_ROW when the mouse came up outside the list.
u32 TrackRowMove(NROWVIEW* rv, QVPOINT start) {
  QVWIND* w = rv->window;
  GDI* g = w->view ? QV_VIEW_GET_GDI(w->view) : nullptr;
  if (!g) return kNRV_NO_ROW;
  const QVRECT list = rv->listRect;
  const QVRECT row = N_RV_GETITEMRECT(rv, 1, 0, 0, rv->selectedRow);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  QV_PEN_SELECT(QV_PEN_GET_STD(2), g);
  CU_SET(kNRV_CURSOR_ROW);
  auto at = [&](i16 v) {
    // Keeps the whole outline inside the list: for a row from 20 to 36 in a list from 0 to 160 the
    // offset stays between -20 and 124.
    const i16 dv = i16(std::clamp<i32>(v - start.v, list.top - row.top, list.bottom - row.bottom));
    return QVRECT{i16(row.top + dv), row.left, i16(row.bottom + dv), row.right};
  };
  QVRECT shown = at(start.v);
  DRW_FRAME_RECT(g, &shown);
  QVPOINT p = start;
  for (bool down = true; down;) {
    down = _N_CONTROLS_MOUSE(w, &p);
    const QVRECT next = at(p.v);
    if (next.top == shown.top) continue;
    DRW_FRAME_RECT(g, &shown);
    shown = next;
    DRW_FRAME_RECT(g, &shown);
  }
  DRW_FRAME_RECT(g, &shown);
  QV_PEN_SELECT(QV_PEN_GET_STD(0), g);
  GDI_LEAVE(g, &save);
  CU_RESET();
  // The real release point decides, not the clamped outline, so letting go outside the list
  // cancels the move.
  if (!QV_WIND_EXISTS(w) || !InRect(p, list)) return kNRV_NO_ROW;
  return RowAt(rv, p);
}

void MoveRow(NROWVIEW* rv, QVPOINT start, NRVMOVEPROC move) {
  if (!IsRow(rv, rv->selectedRow) || !N_RV_IS_ROW_VISIBLE(rv, rv->selectedRow)) return;
  const u32 to = TrackRowMove(rv, start);
  // The release point may lie in the empty space below the last row, which RowAt reports as a row
  // number past the end.
  if (!QV_WIND_EXISTS(rv->window) || to == rv->selectedRow || !IsRow(rv, to)) return;
  // The procedure rearranges the owner's data. The list is redrawn in its new order before the
  // selection follows the row to its new place.
  move(rv, rv->selectedRow, to);
  N_RV_REDRAWCONT(rv);
  N_RV_SELECT_ITEM(rv, to);
}

}  // namespace

// The built-in drag: the one selected row offers 'swap', which a drop on this row view turns into
// a row swap.
i32 _N_RV_BUILTIN_DRAG(NROWVIEW* rv) {
  QVRECT bounds{};
  if (N_RV_GET_MAX_SELECTED(rv, &bounds) != 1) return 0;
  static const char kDATA[3] = {'H', 'o', 'i'};
  QVDRAGFLAVOR flavour{};
  flavour.type = kSWAP;
  flavour.data = const_cast<char*>(kDATA);
  flavour.size = 3;
  flavour.flags = 0;
  return QV_DRAG(rv->window, rv->elementIndex, &flavour, 1, nullptr, &bounds, 0);
}

namespace {

// kNRV_BUILTIN_DRAG is a marker to compare with, so it has to be caught here before the procedure
// is called.
i32 Drag(NROWVIEW* rv, NRVDRAGPROC drag) { return drag == kNRV_BUILTIN_DRAG ? _N_RV_BUILTIN_DRAG(rv) : drag(rv); }

// After a list click: a started drag calls the drag procedure, which the context menu hears of.
bool DragStarted(NROWVIEW* rv, NRVDRAGPROC drag) {
  if (!drag || !QV_DRAG_TEST_DRAG_START()) return false;
  gCONTEXTDRAG = 1;
  Drag(rv, drag);
  return true;
}

i32 MultiClick(NROWVIEW* rv, QVPOINT p, u32 mods, bool below, NRVHEADERPROC header, NRVDRAGPROC drag) {
  u32 old = rv->selectedRow;
  if (below) {
    u32 any = 0;
    // Asked before the selection is cleared, since the answer decides whether the click changed
    // anything.
    const bool had = N_RV_GET_FIRST_SELECTED_X(rv, &any);
    N_RV_SELECT_NONE(rv, 1);
    return had ? kNRV_CLICK_CHANGED : kNRV_CLICK_NONE;
  }
  bool command = mods & kMOD_COMMAND;
  const bool shift = mods & kMOD_SHIFT, option = mods & kMOD_OPTION;
  // With the toggle option a plain click flips one row and a command click selects just that row.
  if (rv->options & kNRV_OPT_TOGGLE) command = !command;
  i32 result = kNRV_CLICK_SAME;
  if (!command && !shift && !option) {
    // Must be known before N_RV_HANDLE runs, because that reduces the selection to the clicked
    // row. For the same reason a drag of several selected rows is tested first.
    const bool onSelected = N_RV_IS_CLICK_IN_SELECTED(rv, p);
    if (mods == kMOD_CONTEXT && onSelected) {
      DragStarted(rv, drag);
      return kNRV_CLICK_NONE;
    }
    const u32 count = N_RV_GET_MAX_SELECTED(rv, nullptr);
    if (onSelected && count >= 2 && drag && QV_DRAG_TEST_DRAG_START()) {
      Drag(rv, drag);
      return kNRV_CLICK_NONE;
    }
    // A plain click counts as no change only if its row was the sole selected one. With rows 3 and
    // 5 selected, a click on 5 compares against no row and reports a change.
    old = kNRV_NO_ROW;
    if (count == 1) N_RV_GET_FIRST_SELECTED_X(rv, &old);
    N_RV_HANDLE(rv, 0, header, nullptr, nullptr);
    result = rv->selectedRow != old ? kNRV_CLICK_CHANGED : kNRV_CLICK_SAME;
  } else if (command && !shift && !option) {
    // Record-only mode moves the anchor and leaves the bits alone, so the row's previous state can
    // still be read and flipped below.
    N_RV_HANDLE(rv, 1, header, nullptr, nullptr);
    const u32 row = rv->selectedRow;
    if (old != row) RedrawIfShown(rv, old);
    N_RV_SET_SELECTED(rv, row, N_RV_GET_SELECTED(rv, row) ? 0 : 1, 1);
    result = kNRV_CLICK_CHANGED;
  } else if (shift && !option) {
    N_RV_HANDLE(rv, 1, header, nullptr, nullptr);
    const u32 row = rv->selectedRow;
    // Without an earlier anchor the range starts at row 0. With anchor 3 a click on row 7 selects
    // 3 to 7, and row 7 is then the anchor of the next range. Holding command as well adds the
    // range to the rows already selected.
    if (!IsRow(rv, old)) old = 0;
    if (old == row) {
      result = kNRV_CLICK_SAME;
    } else {
      bool changed = false;
      if (!command)
        for (u32 i = 0; i < rv->selectionBytes; ++i) {
          changed = changed || (rv->selection[i] & LiveMask(rv, i));
          rv->selection[i] = 0;
        }
      for (u32 r = std::min(old, row); r <= std::max(old, row); ++r) {
        changed = changed || !Bit(rv, r);
        SetBit(rv, r, true);
      }
      if (changed) Notify(rv, kNRV_MSG_SELECTION);
      N_RV_REDRAWCONT(rv);
      result = kNRV_CLICK_CHANGED;
    }
  }
  if (DragStarted(rv, drag)) return kNRV_CLICK_NONE;
  return result;
}

}  // namespace

// ---- selection ----

u32 N_RV_GET_SELECTED(NROWVIEW* rv, u32 row) {
  if (!rv || row >= rv->rowCount) return 0;
  if (Multi(rv)) return Bit(rv, row) ? 1 : 0;
  return rv->selectedRow == row ? 1 : 0;
}

u32 N_RV_GET_FIRST_SELECTED_X(NROWVIEW* rv, u32* row) {
  if (!rv || !rv->rowCount) return 0;
  if (!Multi(rv)) {
    // Written even when the field names no row, so callers must go by the return value. With
    // several rows selected the result is the lowest one, not the anchor.
    if (row) *row = rv->selectedRow;
    return IsRow(rv, rv->selectedRow) ? 1 : 0;
  }
  const u32 bytes = LiveBytes(rv);
  for (u32 i = 0; i < bytes; ++i) {
    const u8 live = u8(rv->selection[i] & LiveMask(rv, i));
    if (!live) continue;
    // The lowest set bit is the first row: byte 2 with live bits 0x28 gives 16 + 3 = 19.
    if (row) *row = i * 8 + u32(std::countr_zero(live));
    return 1;
  }
  return 0;
}

u32 N_RV_GET_FIRST_SELECTED(NROWVIEW* rv, u16* row) {
  u32 r = 0;
  // A row above 65,535 is reported as no selection instead of being cut to a wrong 16-bit number.
  if (!N_RV_GET_FIRST_SELECTED_X(rv, &r) || r > 0xFFFF) return 0;
  if (row) *row = u16(r);
  return 1;
}

u32 N_RV_GET_MAX_SELECTED(NROWVIEW* rv, QVRECT* bounds) {
  if (!rv) return 0;
  if (!Multi(rv)) {
    if (bounds) *bounds = N_RV_GETITEMRECT(rv, 1, 0, 0, rv->selectedRow);
    return 1;
  }
  if (bounds) {
    // Starts inside out so that the first selected row found replaces all four sides. It stays
    // that way when no selected row is on show, while the returned count still covers the whole
    // list.
    QVRECT u{32000, 32000, -32000, -32000};
    const u32 end = std::min(rv->rowCount, rv->firstRow + rv->shownRows);
    for (u32 r = rv->firstRow; r < end; ++r) {
      if (!Bit(rv, r)) continue;
      const QVRECT c = N_RV_GETITEMRECT(rv, 1, 0, 0, r);
      u.top = std::min(u.top, c.top), u.left = std::min(u.left, c.left);
      u.bottom = std::max(u.bottom, c.bottom), u.right = std::max(u.right, c.right);
    }
    *bounds = u;
  }
  return CountSelected(rv);
}

u32 N_RV_SET_SELECTED(NROWVIEW* rv, u32 row, u8 on, u8 redraw) {
  if (!rv || !Multi(rv) || row >= rv->rowCount) return 0;
  // Setting a bit to the state it already has sends no message and returns 0; N_RV_SETMAX_NO_DRAW
  // relies on that answer.
  if (Bit(rv, row) == (on != 0)) return 0;
  SetBit(rv, row, on != 0);
  Notify(rv, kNRV_MSG_SELECTION);
  if (redraw) RedrawIfShown(rv, row);
  return 1;
}

void N_RV_SELECT_NONE_BUT_ONE(NROWVIEW* rv, u32 row, u8 notify) {
  if (rv) SelectOnly(rv, row, notify, true);
}

void N_RV_SELECT_ALL(NROWVIEW* rv, u8 redraw) {
  if (!rv || !Multi(rv)) return;
  // Whole bytes are filled, including bits past the last row: 13 rows take 2 bytes and leave 3
  // spare bits, which LiveMask hides from readers.
  std::memset(rv->selection, 0xFF, rv->selectionBytes);
  Notify(rv, kNRV_MSG_SELECTION);
  if (redraw) N_RV_REDRAWCONT(rv);
}

u32 N_RV_SELECT_NONE(NROWVIEW* rv, u8 redraw) {
  if (!rv || !rv->window) return 0;
  if (!Multi(rv) && !IsRow(rv, rv->selectedRow)) return 0;
  return ClearSelection(rv, redraw);
}

void N_RV_SELECT_ITEM(NROWVIEW* rv, u32 row) {
  if (rv) SelectItem(rv, row);
}

void N_RV_SELECT_ITEM_SPECIAL(NROWVIEW* rv, u32 row, u16 margin) {
  if (!rv) return;
  const u32 old = rv->selectedRow;
  // The comparison keeps the unsigned subtraction from wrapping near the top. With 100 rows, 10
  // shown and margin 2, row 50 gives first row 48, and row 99 gives 97, which is then limited to
  // 90.
  u32 first = row <= margin ? 0 : row - margin;
  if (rv->rowCount <= rv->shownRows) first = 0;
  else first = std::min(first, rv->rowCount - rv->shownRows);
  // No scroll is needed, so SelectItem can draw just the rows that changed.
  if (first == rv->firstRow) {
    SelectItem(rv, row);
    return;
  }
  rv->selectedRow = row;
  rv->firstRow = first;
  SetBarValue(_N_RV_VBAR(rv), first);
  if (Multi(rv)) SelectOnly(rv, row, 0, false);
  else if (old != row) Notify(rv, kNRV_MSG_SELECTION);
  N_RV_REDRAWCONT(rv);
}

u32 N_RV_IS_CLICK_IN_SELECTED(NROWVIEW* rv, QVPOINT p) {
  if (!rv || !InRect(p, rv->listRect)) return 0;
  const u32 row = RowAt(rv, p);
  return IsRow(rv, row) && N_RV_GET_SELECTED(rv, row) ? 1 : 0;
}

u32 N_RV_TEST_VIEW_CLICK(NROWVIEW* rv) {
  if (!rv || !rv->window || !rv->window->view) return 0;
  return InRect(rv->window->view->lastClick, rv->listRect) ? 1 : 0;
}

// ---- row count ----

u32 N_RV_SETMAX_NO_DRAW(NROWVIEW* rv, u32 rows) {
  if (!rv) return 0;
  const u32 oldCount = rv->rowCount;
  u32 selected = kNRV_NO_ROW;
  // Read while the old count still stands: the bits are masked by the row count, so after a shrink
  // the lost row could not be found.
  const bool had = N_RV_GET_FIRST_SELECTED_X(rv, &selected) != 0;
  rv->rowCount = rows;
  _N_RV_SETUP_VSCROLL(rv);
  if (rv->button2 > 0 && rv->window) QV_ELEMENT_SETSTATE(rv->window, u16(rv->button2), rows > 0 ? 1 : 0);
  const bool multi = rv->options & kNRV_OPT_MULTI;
  if (multi) {
    // An unchanged count keeps the array with its bits. Otherwise a zeroed one replaces it; for
    // zero rows or a failed allocation both pointer and size stay 0, and Multi then answers false.
    if (!rv->selection || rows != oldCount) {
      std::free(rv->selection);
      rv->selection = nullptr;
      rv->selectionBytes = 0;
      if (rows > 0) {
        rv->selection = static_cast<u8*>(std::calloc(rows / 8 + 1, 1));
        if (rv->selection) rv->selectionBytes = rows / 8 + 1;
      }
    }
    // Only the first selected row survives; a list that had none gets row 0.
    if (had && selected < rows) {
      rv->selectedRow = selected;
      N_RV_SET_SELECTED(rv, selected, 1, 0);
    } else if ((rv->options & kNRV_OPT_TOGGLE) && (oldCount == 0 || oldCount < rows)) {
      N_RV_SELECT_NONE(rv, 0);
    } else if (rows > 0) {
      rv->selectedRow = 0;
      // N_RV_SET_SELECTED sends the message itself when it turns the bit on. The extra call covers
      // the case where it did nothing, for instance because no array could be allocated.
      if (!N_RV_SET_SELECTED(rv, 0, 1, 0)) Notify(rv, kNRV_MSG_SELECTION);
    }
    if (rows == 0 && oldCount != 0 && had) Notify(rv, kNRV_MSG_CLEARED);
    return 1;
  }
  if (rows == 0) {
    if (oldCount != 0 && had) Notify(rv, kNRV_MSG_CLEARED);
  } else if (oldCount == 0) {
    rv->selectedRow = 0;
    Notify(rv, kNRV_MSG_SELECTION);
  } else if (had && selected >= rows) {
    // N_RV_SELECT_NONE would return early here, because the selected row is no longer inside the
    // new count.
    ClearSelection(rv, 0);
  }
  return 1;
}

u32 N_RV_SETMAX(NROWVIEW* rv, u32 rows) {
  const u32 r = N_RV_SETMAX_NO_DRAW(rv, rows);
  if (rv) N_RV_REDRAWCONT(rv);
  return r;
}

u32 N_RV_SETMAX_MODRANGE(NROWVIEW* rv, u32 rows, u32 firstChanged, u32 lastChanged) {
  const u32 r = N_RV_SETMAX_NO_DRAW(rv, rows);
  if (!rv) return r;
  // Tests whether the shown rows and the changed range overlap. Rows 10 to 14 on show against
  // changes in 15 to 20 gives 15 > 15, which is false, so only the header and footer are drawn.
  // The sum is widened so that it cannot wrap.
  if (rv->firstRow <= lastChanged && u64(rv->firstRow) + rv->shownRows > firstChanged) N_RV_REDRAWCONT(rv);
  else N_RV_REDRAWHEADERANDFOOTER(rv);
  return r;
}

// ---- scrolling ----

u32 N_RV_GET_LIST_START(NROWVIEW* rv) {
  if (!rv) return 0;
  if (NSLIDER* bar = _N_RV_VBAR(rv); bar && bar->element) return bar->element->value;
  return rv->firstRow;
}

void N_RV_SET_LIST_START(NROWVIEW* rv, u32 row) {
  if (!rv) return;
  // A start past the last page would show empty rows below the end: it stops at the last page.
  const u32 last = rv->rowCount > rv->shownRows ? rv->rowCount - rv->shownRows : 0;
  ScrollTo(rv, std::min(row, last));
}

void N_RV_HANDLE_VSCROLL(NROWVIEW* rv) {
  if (!rv) return;
  // Raised just for the time the bar handles the mouse; _N_RV_OFFSCREEN_VSCROLL ignores calls that
  // arrive while it is 0.
  n_nv_doscrollproc = 1;
  if (NSLIDER* bar = _N_RV_VBAR(rv)) N_SL_HANDLE(bar);
  n_nv_doscrollproc = 0;
}

void N_RV_HANDLE_HSCROLL(NROWVIEW* rv) {
  if (!rv) return;
  n_nv_doscrollproc = 1;
  if (NSLIDER* bar = _N_RV_HBAR(rv)) N_SL_HANDLE(bar);
  n_nv_doscrollproc = 0;
}

void _N_RV_OFFSCREEN_VSCROLL(NROWVIEW* rv, u32 value) {
  NSLIDER* bar = rv ? _N_RV_VBAR(rv) : nullptr;
  if (!bar || !bar->element || !n_nv_doscrollproc || !bar->element->maximum) return;
  VerticalAction(rv, value);
}

void _N_RV_OFFSCREEN_HSCROLL(NROWVIEW* rv, u32 value) {
  NSLIDER* bar = rv ? _N_RV_HBAR(rv) : nullptr;
  if (!bar || !bar->element || !n_nv_doscrollproc || !bar->element->maximum) return;
  HorizontalAction(rv, value);
}

// ---- mouse ----

void N_RV_HANDLE(NROWVIEW* rv, u8 recordOnly, NRVHEADERPROC header, NRVMOVEPROC move, NRVDRAGPROC drag) {
  if (!rv || !(rv->options & kNRV_OPT_ENABLED) || !QV_WIND_EXISTS(rv->window) || !rv->window->view) return;
  if (!QV_WIND_IS_DRAWABLE(rv->window) && !GDI_IS_OVERIDE()) return;
  QVWIND* w = rv->window;
  CONTEXT cx;
  cx.Enter(w);
  const QVPOINT p = w->view->lastClick;
  n_nv_swapped = 0;
  n_nv_resized = 0;
  if (rv->headerHeight > 0 && InRect(p, rv->headerRect)) {
    // Saved because a column resize sets its own cursor and leaves putting the old one back to
    // this function.
    const u16 cursor = CU_GET();
    if (!QV_DRAG_TEST_MOUSE_MOVE()) HeaderClick(rv, p, header);
    else HeaderDrag(rv, p, cx);
    CU_SET(cursor);
    cx.Leave();
    return;
  }
  if (!InRect(p, rv->listRect)) {
    cx.Leave();
    return;
  }
  const u32 row = RowAt(rv, p);
  if (IsRow(rv, row)) {
    if (recordOnly) rv->selectedRow = row;
    else N_RV_SELECT_ITEM(rv, row);
  }
  // The context is left before a drag or row move begins, as TrackRowMove enters the view's
  // context for itself.
  cx.Leave();
  if (drag && QV_DRAG_TEST_DRAG_START()) {
    Drag(rv, drag);
    return;
  }
  // Selecting the row has sent messages to the owner, who may have closed the window, so it is
  // checked again.
  if (move && QV_WIND_EXISTS(w) && QV_DRAG_TEST_MOUSE_MOVE()) MoveRow(rv, p, move);
}

i32 N_RV_HANDLE_EXTENDED(NROWVIEW* rv, NRVHEADERPROC header, NRVDRAGPROC drag, u16* column) {
  if (!rv || !QV_WIND_EXISTS(rv->window) || !rv->window->view) return kNRV_CLICK_NONE;
  // Looked up before the click is handled, since handling it may move or resize columns.
  if (column) *column = u16(N_RV_FIND_COLUMN_CLICK(rv));
  const u32 mods = QV_CORE_GET_MODKEYS();
  const bool twice = TestDoubleClick() != 0;
  if (drag == kNRV_BUILTIN_DRAG) QV_DRAG_ADD_ELEMENT_FLAVOR(rv->window, rv->elementIndex, kSWAP);
  const QVPOINT p = rv->window->view->lastClick;
  if (rv->headerHeight > 0 && InRect(p, rv->headerRect)) {
    if (twice) {
      N_RV_AUTO_SIZE_COLUMNS(rv, 1);
      return kNRV_CLICK_HEADER_DOUBLE;
    }
    if (mods == kMOD_CONTEXT) {
      gCONTEXTDRAG = 1;
      return kNRV_CLICK_HEADER_CONTEXT;
    }
    N_RV_HANDLE(rv, 0, header, nullptr, nullptr);
    if (n_nv_swapped) return kNRV_CLICK_MOVED;
    if (n_nv_resized) return kNRV_CLICK_RESIZED;
    return kNRV_CLICK_HEADER;
  }
  if (InRect(p, rv->listRect)) {
    if (!rv->rowCount) return kNRV_CLICK_NONE;
    // True for the empty space under a short list: 3 rows of height 16 from top 20 end at 68, so a
    // click at 68 or lower on the screen hits no row.
    const bool below = rv->rowCount < rv->shownRows &&
                       p.v >= rv->listRect.top + i32(rv->rowCount) * rv->rowHeight && p.v < rv->listRect.bottom;
    if (twice) return below ? kNRV_CLICK_NONE : kNRV_CLICK_DOUBLE;
    if (Multi(rv)) return MultiClick(rv, p, mods, below, header, drag);
    if (below) return kNRV_CLICK_NONE;
    const u32 old = rv->selectedRow;
    N_RV_HANDLE(rv, 0, header, nullptr, nullptr);
    if (DragStarted(rv, drag)) return kNRV_CLICK_NONE;
    return rv->selectedRow == old ? kNRV_CLICK_SAME : kNRV_CLICK_CHANGED;
  }
  if (twice) return kNRV_CLICK_OUTSIDE_DOUBLE;
  N_RV_SELECT_NONE(rv, 1);
  return kNRV_CLICK_OUTSIDE;
}

// ---- keys, wheel, scroll bars ----

u32 _N_RV_KEY(NROWVIEW* rv, u16 key) {
  if (!rv || !rv->window) return 0;
  QVWIND* w = rv->window;
  switch (key) {
    case 1:
    case 4:
    case 11:
    case 12: {
      QVELEMENT* bar = ElementAt(rv, rv->vScroll);
      return bar ? QV_ELEMENT_DISPATCH_MESSAGE(bar, kQVELEM_MSG_KEY, key, 0, 0) : 0;
    }
    case 3:
    case 13:
      // The button is pressed only if the window has no default element; otherwise 0 reports the
      // key as not handled.
      if (rv->button4 <= 0 || !ElementAt(rv, rv->button4) || QV_ELEMENT_FIND_DEFAULT(w->elements)) return 0;
      QV_WIND_HIT_ELEMENT(w, rv->button4);
      return 1;
    case 6:
    case 8:
    case 45:
      if (!rv->rowCount || rv->button2 <= 0 || !ElementAt(rv, rv->button2)) return 0;
      QV_WIND_HIT_ELEMENT(w, rv->button2);
      return 1;
    case 28:
    case 29: {
      QVELEMENT* bar = ElementAt(rv, rv->hScroll);
      return bar ? QV_ELEMENT_DISPATCH_MESSAGE(bar, kQVELEM_MSG_KEY, key, 0, 0) : 0;
    }
    case 30:
    case 31: {
      if (!rv->rowCount) return 1;
      const u32 sel = rv->selectedRow;
      const bool none = !IsRow(rv, sel);
      // Both directions wrap around: in a list of 10 rows, up from row 0 goes to 9 and down from 9
      // goes to 0.
      u32 target = 0;
      // From no selection the down arrow starts at the top and the up arrow at the bottom.
      if (key == 30) target = none || sel == 0 ? rv->rowCount - 1 : sel - 1;
      else target = none || sel + 1 >= rv->rowCount ? 0 : sel + 1;
      const QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
      if (b && (b->controlFlags & kARROWS_KEEP_TWO)) N_RV_SELECT_ITEM_SPECIAL(rv, target, 2);
      else N_RV_SELECT_ITEM(rv, target);
      return 1;
    }
    case 43:
      // This key presses the first button if there is one and otherwise counts as a typed
      // character for the search.
      if (rv->button1 > 0 && ElementAt(rv, rv->button1)) {
        QV_WIND_HIT_ELEMENT(w, rv->button1);
        return 1;
      }
      return N_RV_AUTO_KEYFIND(rv, key);
    default: return N_RV_AUTO_KEYFIND(rv, key);
  }
}

u32 _N_RV_WHEEL(NROWVIEW* rv, u16, std::uintptr_t b) {
  if (!rv || !b) return 0;
  QVELEMENT* hbar = ElementAt(rv, rv->hScroll);
  if (hbar && gMOUSE_WHEEL_HORIZ) {
    i16 delta = 0;
    std::memcpy(&delta, reinterpret_cast<const void*>(b), sizeof delta);
    // The horizontal bar counts pixels, so wheel steps are scaled by the row height and reversed:
    // 2 steps at height 16 become -32. The vertical bar gets the caller's value unchanged.
    delta = i16(-(i32(delta) * rv->rowHeight));
    return QV_ELEMENT_DISPATCH_MESSAGE(hbar, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0);
  }
  QVELEMENT* vbar = ElementAt(rv, rv->vScroll);
  return vbar ? QV_ELEMENT_DISPATCH_MESSAGE(vbar, kQVELEM_MSG_WHEEL, 0, b, 0) : 0;
}

u32 _N_RV_SCROLLBAR_CHANGED(NROWVIEW* rv, u16 a, std::uintptr_t b) {
  if (!rv || !b) return 0;
  u16 index = 0;
  // The second argument is the address of the changed bar's element index, copied bytewise so that
  // its alignment does not matter.
  std::memcpy(&index, reinterpret_cast<const void*>(b), sizeof index);
  const bool vertical = rv->vScroll > 0 && index == u16(rv->vScroll);
  const bool horizontal = rv->hScroll > 0 && index == u16(rv->hScroll);
  if (!vertical && !horizontal) return 0;
  if (a != 1) return 1;  // the row view moved its own bar
  NSLIDER* bar = vertical ? _N_RV_VBAR(rv) : _N_RV_HBAR(rv);
  if (!bar || !bar->element) return 1;
  const u32 value = bar->element->value;
  if (rv->options & kNRV_OPT_OFFSCREEN) {
    // The change may arrive while N_RV_HANDLE_VSCROLL or N_RV_HANDLE_HSCROLL already holds the
    // flag. Restoring the earlier value, not 0, keeps the rest of that bar handling working.
    const u8 was = n_nv_doscrollproc;
    n_nv_doscrollproc = 1;
    if (vertical) _N_RV_OFFSCREEN_VSCROLL(rv, value);
    else _N_RV_OFFSCREEN_HSCROLL(rv, value);
    n_nv_doscrollproc = was;
  } else if (vertical) {
    rv->firstRow = value;
    N_RV_REDRAWCONT(rv);
  } else {
    rv->hOffset = u16(value);
    N_RV_REDRAW(rv);
  }
  if (rv->options & kNRV_OPT_SCROLL_NOTIFY) Notify(rv, kNRV_MSG_SCROLLED);
  return 1;
}
