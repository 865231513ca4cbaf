// The row view's record, set-up, geometry and drawing: the element's rectangles in whole rows,
// the scroll bars and icon buttons placed around the list, the column table in display order, the
// colour table, every redraw behind one gate, the off-screen context copied at the element's idle,
// automatic column widths measured in a small shared context, and the header cursors.
#include "controls/n_rv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/n_controls.h"
#include "framework/qv_app.h"
#include "framework/qv_timer.h"
#include "framework/res.h"
#include "platform/os_event.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// Shows a table whose cells are painted by a caller's procedure, either straight into the window
// or into an off-screen context that idle copies out later. Set-up ends in _N_RV_CALC_RECTS, which
// trims the element to whole rows and places the bars and buttons; drawing relies on its
// rectangles. The redraw calls pass a gate, walk the shown columns with EachCell and reach the
// procedure through N_RV_CALLROWDRAW, which also notes what idle has to copy. Auto-size calls the
// same procedure with a tiny override context and reads the pen to learn the widths.
constexpr i16 kFAR_LEFT = -32000;
constexpr u16 kNO_SIZE = 8;          // narrowest column the auto-size leaves
// How long cell measuring may run before the busy cursor appears.
constexpr u32 kBUSY_TICKS = 30;

// The measuring context all row views share (8 x 8, one bit). It is made for each auto-size and
// given back after it: pens and fonts may be renewed between two of them.
GDI n_nv_gw{};

const RGBColor kWHITE{65535, 65535, 65535};
const RGBColor kBLACK{0, 0, 0};

// The element is looked up by index at each call, so the answer is null once the window has no
// element of that index.
QVELEMENT* Element(NROWVIEW* rv) {
  return rv && rv->window ? QV_ELEMENT_FIND_BY_INDEX(rv->window->elements, rv->elementIndex) : nullptr;
}
QVVIEW* View(NROWVIEW* rv) { return rv && rv->window ? rv->window->view : nullptr; }
bool Enabled(const NROWVIEW* rv) { return rv->options & kNRV_OPT_ENABLED; }
// The option alone is not enough: if the context could not be made, offscreenExists is 0 and
// drawing goes straight to the window.
bool UseOffscreen(const NROWVIEW* rv) { return (rv->options & kNRV_OPT_OFFSCREEN) && rv->offscreenExists; }
// One word packs the data column's number, the hidden flag and the sort mark. The place of an
// entry in the table is its display position, which differs from the data column once columns are
// reordered.
bool Hidden(const NRVCOLUMN& c) { return c.column & kNRV_COL_HIDDEN; }
u16 DataColumn(const NRVCOLUMN& c) { return c.column & kNRV_COL_DATA; }
u16 SortMark(const NRVCOLUMN& c) { return u16((c.column & kNRV_COL_SORT) >> kNRV_COL_SORT_SHIFT); }

// Drawing calls under an override land in the override context; the setters do not redirect by
// themselves, so the row view resolves the context once.
GDI* Target(NROWVIEW* rv) {
  if (GDI_IS_OVERIDE()) return GDI_GET_CURRENT();
  return N_RV_GET_GDI(rv);
}

void Fore(GDI* g, const RGBColor& c) { GDI_SET_FORE_RGB(g, c.red, c.green, c.blue); }

void ListFont(GDI* g) { GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[3], 0, ap.appearance.fontSizes[3]); }
void HeaderFont(GDI* g) { GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], 0, ap.appearance.fontSizes[0]); }

QVRECT Offset(QVRECT r, i16 dv, i16 dh) {
  return QVRECT{i16(r.top + dv), i16(r.left + dh), i16(r.bottom + dv), i16(r.right + dh)};
}
bool Empty(const QVRECT& r) { return r.bottom <= r.top || r.right <= r.left; }
// Rectangles that do not meet give an inverted result, which Empty catches: spans 0 to 10 and 20
// to 30 give 20 to 10.
QVRECT Sect(const QVRECT& a, const QVRECT& b) {
  return QVRECT{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                std::min(a.right, b.right)};
}

// The rectangles drawing uses: the off-screen ones while drawing goes there.
struct Frame {
  QVRECT header, footer, list, element;
};
Frame Rects(const NROWVIEW* rv) {
  // Off-screen rectangles count from the element's top left corner. Under an override the drawing
  // lands in another context, so window coordinates are used then, even if an off-screen context
  // exists.
  if (UseOffscreen(rv) && !GDI_IS_OVERIDE()) {
    const QVRECT& e = rv->elementRect;
    return Frame{rv->osHeaderRect, rv->osFooterRect, rv->osListRect,
                 QVRECT{0, 0, i16(e.bottom - e.top), i16(e.right - e.left)}};
  }
  return Frame{rv->headerRect, rv->footerRect, rv->listRect, rv->elementRect};
}

// Clipping within whatever clip the caller had (a screen of the device loop).
struct Clip {
  GDI* g;
  // Must stay declared before had: members are initialised in this order, and had's initialiser
  // fills saved. The other way round, the empty braces would wipe what was read.
  QVRECT saved{};
  bool had;
  explicit Clip(GDI* gdi) : g(gdi), had(GDI_GET_CLIP_RECT(gdi, &saved)) {}
  ~Clip() {
    if (had) GDI_SET_CLIP_RECT(g, &saved);
    else GDI_RESTORE_CLIP(g);
  }
  // Cuts against the caller's clip and not against the last one set, so the clips of successive
  // cells do not shrink one another.
  void Set(QVRECT r) const {
    if (had) r = Sect(r, saved);
    GDI_SET_CLIP_RECT(g, &r);
  }
};

// Collects one area in off-screen coordinates for the next idle copy. Without the flag the old
// rectangle is stale and is replaced. Rows at 20 to 30 and 60 to 70 become 20 to 70, with what
// lies between them.
void NoteChanged(NROWVIEW* rv, const QVRECT& r) {
  if (!(rv->copyFlags & kNRV_COPY_CHANGED) || Empty(rv->changedRect)) rv->changedRect = r;
  else DRW_UNIONRECT(&rv->changedRect, &r, &rv->changedRect);
  rv->copyFlags |= kNRV_COPY_CHANGED;
}

// ---- the set-up's pieces ----

u16 OptionWord(u16 templ, u32 options, const QVELEMENT* e) {
  // The bits in this mask are decided afresh by the options. Bits outside it carry over from the
  // template, apart from the enabled bit, which follows the element in both directions below.
  u16 w = u16(templ & ~(0x0002 | 0x0008 | 0x0010 | 0x0080 | 0xE000));
  if (options & kNRV_INIT_GROW_BOX) w |= kNRV_OPT_GROW_BOX;
  if (options & kNRV_INIT_MULTI) w |= kNRV_OPT_MULTI;
  if (options & kNRV_INIT_BACKGROUNDS) {
    w |= kNRV_OPT_BACKGROUNDS;
    // Selection is shown only together with backgrounds, because it is the background painting
    // that makes it visible.
    if (!(options & kNRV_INIT_HIDE_SELECTION)) w |= kNRV_OPT_SHOW_SELECTION;
  }
  if (options & kNRV_INIT_HLINES) w |= kNRV_OPT_HLINES;
  if (options & kNRV_INIT_VLINES) w |= kNRV_OPT_VLINES;
  if (options & kNRV_INIT_SORT_ARROWS) w |= kNRV_OPT_SORT_ARROWS;
  if (options & kNRV_INIT_TOGGLE) w |= kNRV_OPT_TOGGLE;
  if (options & kNRV_INIT_OFFSCREEN) w |= kNRV_OPT_OFFSCREEN;
  if (options & kNRV_INIT_SCROLL_NOTIFY) w |= kNRV_OPT_SCROLL_NOTIFY;
  if (e->flags & kQVELEM_ENABLED) w |= kNRV_OPT_ENABLED;
  else w &= u16(~kNRV_OPT_ENABLED);
  return w;
}

bool SetUpBar(NROWVIEW* rv, i16 index, NSLIDER* state, u16 style, NSLTHUMBPROC action) {
  static const u8 kEmpty[1] = {0};
  if (!N_SL_INIT(state, rv->window, kEmpty, index, style, 0, 0, action)) return false;
  // The link leads back from the bar to its list: _N_RV_FROM_SLIDER and _N_RV_HIT both find the
  // row view through it.
  if (QVELEMENT* bar = QV_ELEMENT_FIND_BY_INDEX(rv->window->elements, u16(index))) bar->linkedIndex = rv->elementIndex;
  return true;
}

// Zeroes the index when the button is not wanted or cannot be made, so that later code can take a
// nonzero index to mean that the button exists.
void AddButton(NROWVIEW* rv, i16* index, bool wanted, i16 icon, i16 tooltip) {
  if (!*index) return;
  if (!wanted) {
    *index = 0;
    return;
  }
  // A provisional place; PlaceAround moves the button once the list rectangle is known.
  const QVRECT place{0, 0, 16, 16};
  QVELEMENT* b = QV_ELEMENT_ADD(rv->window, kQVELEM_CONTROL_ITEM, u16(*index), &place, u16(icon), nullptr, 0);
  if (!b) {
    *index = 0;
    return;
  }
  QV_ELEMENT_SET_PROPERTY_BY_VAL(rv->window, u16(*index), kQVELEMPROP_MANAGED, 0);
  Str255 tip;
  GET_IND_STRING(tip, kNRV_TOOLTIPS, tooltip);
  QV_ELEMENT_SET_PROPERTY(rv->window, u16(*index), kQVELEMPROP_TOOLTIP, tip);
  // ReleasePart later recognises the button as this list's own by the link.
  b->linkedIndex = rv->elementIndex;
}

void Place(NROWVIEW* rv, i16 index, QVRECT r) {
  if (index) QV_ELEMENT_SETPOS_EXTENDED(rv->window, u16(index), &r, 0);
}

// Scroll bars and buttons around the list; answers the vertical and horizontal bars' rectangles.
void PlaceAround(NROWVIEW* rv, QVRECT* vbar, QVRECT* hbar) {
  const QVRECT& list = rv->listRect;
  const QVRECT& e = rv->elementRect;
  *vbar = QVRECT{i16(list.top - 1), i16(list.right + 2), i16(list.bottom + 1), i16(list.right + 10)};
  if ((rv->options & kNRV_OPT_GROW_BOX) || rv->button1 || rv->button2) {
    // point is the lowest edge still free, and the parts stack upwards from it. With the list
    // ending at 200, both buttons, no grow box and no horizontal bar, it starts at 201; button 2
    // takes 185 to 201, button 1 takes 168 to 184, and the bar ends at 167.
    i16 point = i16(rv->hScroll ? list.bottom + 18 : list.bottom + 1);
    if (rv->options & kNRV_OPT_GROW_BOX) point = i16(point - 17);
    if (rv->button2) {
      Place(rv, rv->button2, QVRECT{i16(point - 16), i16(list.right + 2), point, i16(list.right + 18)});
      point = i16(point - 17);
    }
    if (rv->button1) {
      Place(rv, rv->button1, QVRECT{i16(point - 16), i16(list.right + 2), point, i16(list.right + 18)});
      point = i16(point - 17);
    }
    vbar->bottom = point;
  }
  *hbar = QVRECT{i16(e.bottom + 2), i16(e.left - 1), i16(e.bottom + 7), i16(e.right + 1)};
  const i16 buttonTop = i16(list.bottom + rv->footerHeight + 2);
  i16 left = i16(list.left - 1);
  // Buttons 3 and 4 stand at the left below the list. Each pushes the horizontal bar's left edge
  // on by 17 pixels: 16 for the button and 1 for the gap.
  if (rv->button3) {
    Place(rv, rv->button3, QVRECT{buttonTop, left, i16(buttonTop + 16), i16(left + 16)});
    left = i16(left + 17);
    hbar->left = i16(hbar->left + 17);
  }
  if (rv->button4) {
    Place(rv, rv->button4, QVRECT{buttonTop, left, i16(buttonTop + 16), i16(left + 16)});
    hbar->left = i16(hbar->left + 17);
  }
  if (rv->vScroll) Place(rv, rv->vScroll, *vbar);
  if (rv->hScroll) Place(rv, rv->hScroll, *hbar);
}

// A one-bit view gets a one-bit context; other depths, and a missing view, get 32 bits.
u16 OffscreenFormat(NROWVIEW* rv) {
  const QVVIEW* v = View(rv);
  return v && v->gdi.bitsPerPixel == 1 ? u16(kGDI_1BIT) : u16(kGDI_32BIT);
}

// Makes the context anew for the present element size. It starts without the list's content, which
// _N_RV_CALC_RECTS draws into it afterwards.
void MakeOffscreen(NROWVIEW* rv) {
  const QVRECT& e = rv->elementRect;
  const i16 dv = i16(-e.top), dh = i16(-e.left);
  rv->osHeaderRect = Offset(rv->headerRect, dv, dh);
  rv->osFooterRect = Offset(rv->footerRect, dv, dh);
  rv->osListRect = Offset(rv->listRect, dv, dh);
  if (rv->offscreenExists) GDI_DISPOSE(&rv->offscreen);
  rv->offscreen = GDI{};
  // A collapsed element still asks for a context of at least 1 by 1.
  const i16 w = i16(std::max(1, e.right - e.left)), h = i16(std::max(1, e.bottom - e.top));
  rv->offscreenExists = GDI_NEW(&rv->offscreen, w, h, i16(OffscreenFormat(rv)), 0) ? 1 : 0;
  // The notes of what to copy described the old context, so they go with it.
  rv->copyFlags = 0;
  rv->changedRect = QVRECT{};
}

// ---- drawing passes ----

// Walks the shown positions of a line (a header, footer or row rectangle): each cell is clipped
// to itself, to the right of the cells drawn before it (scrolled columns slide under frozen ones)
// and to the limit; visible cells get the clip set and are handed to the drawer.
template <class Drawer>
void EachCell(NROWVIEW* rv, const Clip& clip, const QVRECT& line, const QVRECT& limit, i16 onlyPosition,
              Drawer draw) {
  // Column edges are clamped to -32000 at the lowest, so this start value cuts nothing off the
  // first cell.
  i16 farRight = kFAR_LEFT;
  for (u16 p = 0; p < rv->columnCount; ++p) {
    const NRVCOLUMN& c = rv->columns[p];
    if (Hidden(c)) continue;
    const QVRECT cell = N_RV_GETNthCOL(rv, line, p);
    QVRECT shown = cell;
    // If a frozen column ends at 100 and the next one has scrolled to 70 to 150, that one is shown
    // from 100 on.
    shown.left = std::max(shown.left, farRight);
    shown = Sect(shown, limit);
    // Updated before the skip below, so that redrawing a single field still respects the columns
    // to its left that are not drawn this time.
    farRight = std::max(farRight, cell.right);
    if ((onlyPosition >= 0 && p != onlyPosition) || Empty(shown)) continue;
    clip.Set(shown);
    // The drawer gets the whole cell, not the shown part: its text keeps its place and the clip
    // does the cutting.
    draw(c, cell);
  }
}

void DrawHeaderLine(NROWVIEW* rv, GDI* g, const Clip& clip, const QVRECT& line, i16 part, u8 colour) {
  EachCell(rv, clip, line, line, -1, [&](const NRVCOLUMN& c, const QVRECT& cell) {
    const u16 mark = SortMark(c);
    if (part == kNRV_PART_HEADER && (rv->options & kNRV_OPT_SORT_ARROWS) && mark) {
      // The arrow sits in a square as wide as the header is high, at the right end of the cell.
      QVRECT sq{cell.top, i16(cell.right - rv->headerHeight), cell.bottom, cell.right};
      DRW_INSETRECT(&sq, 1, 1);
      sq = Offset(sq, -2, 0);
      Fore(g, ap.appearance.shades[1]);
      DRW_DRAWARROW(g, sq, mark == 1 ? 1 : 0);
      // Drawing the arrow changed the foreground colour, so the header text's colour is set again
      // before the procedure is called.
      N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, colour);
    }
    N_RV_CALLROWDRAW(rv, u16(part), 0, DataColumn(c), cell, colour, mark);
  });
}

void DrawOneRow(NROWVIEW* rv, const Clip& clip, u8 colour, u32 k, const QVRECT& limit, i16 onlyPosition) {
  const Frame f = Rects(rv);
  const u32 row = rv->firstRow + k;
  // k counts from the first shown row. With the list top at 40 and rows 14 high, k = 2 spans 68 to
  // 82.
  const QVRECT rowRect{i16(f.list.top + i32(k) * rv->rowHeight), f.list.left,
                       i16(f.list.top + i32(k + 1) * rv->rowHeight), f.list.right};
  if (rowRect.bottom <= limit.top || rowRect.top >= limit.bottom) return;
  // The call for the whole row comes before its cells, so they paint over whatever it draws. It is
  // left out when a single field is redrawn.
  if (onlyPosition < 0 && (rv->options & kNRV_OPT_ROW_DRAW)) N_RV_CALLROWDRAW(rv, kNRV_PART_ROW, row, 0, rowRect, colour, 0);
  EachCell(rv, clip, rowRect, limit, onlyPosition, [&](const NRVCOLUMN& c, const QVRECT& cell) {
    N_RV_CALLROWDRAW(rv, kNRV_PART_CELL, row, DataColumn(c), cell, colour, SortMark(c));
  });
}

// The list below the last row (all of it without rows) in the list background.
void PaintBelow(NROWVIEW* rv, GDI* g, const Clip& clip, u8 colour, const QVRECT& limit) {
  if (rv->options & kNRV_OPT_NO_BACKGROUND) return;
  // With 12 rows, the first shown being 5 and room for 10, 7 are drawn and the space of 3 is
  // painted. The comparison also keeps the unsigned subtraction from wrapping when firstRow lies
  // past the end.
  const u32 drawn = rv->rowCount > rv->firstRow ? std::min(rv->rowCount - rv->firstRow, rv->shownRows) : 0;
  if (drawn >= rv->shownRows) return;
  const Frame f = Rects(rv);
  QVRECT below = f.list;
  below.top = i16(f.list.top + i32(drawn) * rv->rowHeight);
  below = Sect(below, limit);
  if (!Empty(below)) {
    clip.Set(below);
    N_RV_SET_DRAW_COLOR(rv, 0, 0, 1, colour);
    DRW_PAINT_RECT(g, &below);
  }
  // This paint bypasses N_RV_CALLROWDRAW, which otherwise notes changes, so the whole list is
  // marked here.
  if (UseOffscreen(rv) && !GDI_IS_OVERIDE()) {
    rv->changedRect = rv->osListRect;
    rv->copyFlags |= kNRV_COPY_CHANGED;
  }
}

// A null limit means the whole list, kNRV_NO_ROW all shown rows, and a negative position all
// columns. The space below the rows is painted only in a pass over all rows.
void Rows(NROWVIEW* rv, u8 colour, const QVRECT* limit, u32 onlyRow, i16 onlyPosition) {
  if (!rv->draw) return;
  GDI* g = Target(rv);
  if (!g) return;
  const Frame f = Rects(rv);
  const QVRECT lim = limit ? Sect(*limit, f.list) : f.list;
  // One Clip serves the entire pass, and its destructor gives the caller's clip back on return.
  Clip clip(g);
  for (u32 k = 0; k < rv->shownRows && rv->firstRow + k < rv->rowCount; ++k) {
    if (onlyRow != kNRV_NO_ROW && rv->firstRow + k != onlyRow) continue;
    DrawOneRow(rv, clip, colour, k, lim, onlyPosition);
  }
  if (onlyRow == kNRV_NO_ROW) PaintBelow(rv, g, clip, colour, lim);
}

// ---- the redraw gate and the passes it runs ----

bool CanDraw(NROWVIEW* rv) {
  const QVELEMENT* e = Element(rv);
  const QVVIEW* v = View(rv);
  return e && (e->flags & kQVELEM_VISIBLE) && v && QV_WIND_IS_DRAWABLE(rv->window) && v->visible;
}

enum class What { kAll, kRows, kHeaderFooter, kOneRow, kOneField };
// Carries a redraw through the untyped data pointer of the per-screen callback. Row and position
// matter only to the kinds that name a row or a field.
struct Job {
  NROWVIEW* rv;
  What what;
  u32 row;
  u16 position;
};

void RunJob(const Job& j, u8 colour) {
  NROWVIEW* rv = j.rv;
  switch (j.what) {
    case What::kAll:
      _N_RV_DRAWHEADERANDFOOTER(rv, colour);
      _N_RV_DRAWDATA(rv, colour);
      break;
    case What::kRows: _N_RV_DRAWDATA(rv, colour); break;
    case What::kHeaderFooter: _N_RV_DRAWHEADERANDFOOTER(rv, colour); break;
    case What::kOneRow: _N_RV_DRAWDATA_ONE(rv, colour, j.row); break;
    case What::kOneField: _N_RV_DRAWDATA_ONE_FIELD(rv, colour, j.row, j.position); break;
  }
}

// Tells the draw procedure that a stage is finished: it gets the element's rectangle as the cell,
// and zeros for row, column and colour.
void CallPart(NROWVIEW* rv, i16 part) {
  if (rv->draw) rv->draw(rv, part, 0, 0, rv->elementRect, 0);
}

// Every redraw call: through the gate, into the row view's context, once per screen on screen.
void Redraw(const Job& j) {
  NROWVIEW* rv = j.rv;
  if (!rv || !rv->window) return;
  if (!CanDraw(rv) && !GDI_IS_OVERIDE()) {
    // A refused redraw is remembered when the off-screen option is set: OffscreenCopy then does a
    // full redraw at an idle where drawing is possible. Without the option nothing is kept.
    if (rv->options & kNRV_OPT_OFFSCREEN) rv->copyFlags = kNRV_COPY_FULL;
    return;
  }
  QVVIEW* v = View(rv);
  GDI* g = N_RV_GET_GDI(rv);
  if (!g) return;
  GDISAVE save{};
  GDI_ENTER(g, &save);
  // An off-screen pass runs once, with the colour setting of the view. On screen there is a pass
  // for each monitor, which brings its own setting.
  if (UseOffscreen(rv) || !v) {
    RunJob(j, _N_RV_COLOUR(rv));
  } else {
    QV_VIEW_MULTI_MONITOR_DRAW(
        v, rv->elementRect, [](QVVIEW*, u8 colour, u16, void* data) { RunJob(*static_cast<Job*>(data), colour); },
        const_cast<Job*>(&j));
  }
  // Sent once, after the passes for all screens.
  CallPart(rv, kNRV_PART_REDRAWN);
  GDI_LEAVE(g, &save);
}

void ListFrame(NROWVIEW* rv, QVVIEW* v, GDI* g, u8 colour) {
  QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &rv->listRect, 1, 0, 1, colour, Enabled(rv) ? 1 : 0, g);
}

// ---- element messages ----

void OffscreenCopy(NROWVIEW* rv) {
  if (!UseOffscreen(rv) || !rv->copyFlags || !CanDraw(rv) || GDI_IS_OVERIDE()) return;
  if (rv->copyFlags & kNRV_COPY_FULL) {
    // Cleared before the redraw, because a refused one sets the full flag again and the test below
    // depends on seeing that. A redraw that succeeds leaves the usual notes for the copies that
    // follow.
    rv->copyFlags = 0;
    N_RV_REDRAW(rv);
    if (rv->copyFlags & kNRV_COPY_FULL) return;  // still refused
  }
  QVVIEW* v = View(rv);
  GDI* g = QV_VIEW_GET_GDI(v);
  // Off-screen coordinates start at the element's corner, so adding that corner gives the place in
  // the window.
  const i16 dv = rv->elementRect.top, dh = rv->elementRect.left;
  GDISAVE save{};
  GDI_ENTER(g, &save);
  auto copy = [&](const QVRECT& from) {
    if (!Empty(from)) GDI_COPYBITS_EXTENDED(&rv->offscreen, nullptr, g, from, Offset(from, dv, dh), 0, 0, nullptr, nullptr);
  };
  if (rv->copyFlags & kNRV_COPY_CHANGED) copy(rv->changedRect);
  if ((rv->copyFlags & kNRV_COPY_HEADER) && rv->headerHeight) copy(rv->osHeaderRect);
  if ((rv->copyFlags & kNRV_COPY_FOOTER) && rv->footerHeight) copy(rv->osFooterRect);
  rv->copyFlags = 0;
  rv->changedRect = QVRECT{};
  // Sent while the window's context is still entered, so the procedure can draw on top of the
  // copied picture.
  CallPart(rv, kNRV_PART_COPIED);
  GDI_LEAVE(g, &save);
}

u16 HeaderCursor(NROWVIEW* rv, std::uintptr_t b) {
  if (!b || !rv->headerHeight || !QV_WIND_IS_DRAWABLE(rv->window)) return 0;
  const QVPOINT p = *reinterpret_cast<const QVPOINT*>(b);
  if (!DRW_PTINRECT(p, &rv->headerRect)) return 0;
  QVRECT column{};
  if (_N_RV_POSITION_AT(rv, p.h, &column) < 0) return 0;
  // The option key is tested first, so it gives the move cursor in the resize zone too.
  if (OS_EVENT_MODIFIERS() & kOSMOD_OPTION) return u16(kNRV_CURSOR_MOVE);
  // The zone is the last 15 pixels of the column: one that ends at 120 answers from 105 on.
  if (p.h >= column.right - 15) return u16(kNRV_CURSOR_RESIZE);
  return 0;
}

void SetPartsState(NROWVIEW* rv, u8 on) {
  for (i16 index : {rv->vScroll, rv->hScroll, rv->button1, rv->button3, rv->button4})
    if (index) QV_ELEMENT_SETSTATE(rv->window, u16(index), on);
  // Button 2 stays off while the list has no rows, which is also how set-up leaves it.
  if (rv->button2) QV_ELEMENT_SETSTATE(rv->window, u16(rv->button2), on && rv->rowCount ? 1 : 0);
}

void SetPartsVisible(NROWVIEW* rv, u8 on) {
  for (i16 index : {rv->vScroll, rv->hScroll, rv->button1, rv->button2, rv->button3, rv->button4})
    if (index) QV_ELEMENT_SETVIS(rv->window, u16(index), on);
}

void Enable(NROWVIEW* rv, u8 on) {
  const u16 before = rv->options;
  if (on) rv->options |= kNRV_OPT_ENABLED;
  else rv->options &= u16(~kNRV_OPT_ENABLED);
  // The list is drawn only if the bit really changed, whereas the bars and buttons get their state
  // either way.
  if (before != rv->options) N_RV_DRAW(rv);
  SetPartsState(rv, on);
}

void Geometry(NROWVIEW* rv, u16 a) {
  _N_RV_CALC_RECTS(rv);
  // The rectangles follow in any case; a nonzero a asks for the bars to be drawn as well.
  if (!a) return;
  for (i16 index : {rv->vScroll, rv->hScroll})
    if (index)
      if (QVELEMENT* bar = QV_ELEMENT_FIND_BY_INDEX(rv->window->elements, u16(index))) QV_ELEMENT_DRAW(bar);
}

// A part that is still ours: a bar whose state is the embedded one, a button linked to the list.
void ReleasePart(NROWVIEW* rv, i16 index, const void* state) {
  if (!index || !rv->window) return;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(rv->window->elements, u16(index));
  if (!e) return;
  // The index may belong to another element by now. The test keeps that one from being let go
  // along with the list.
  if (state ? e->controlState == state : e->linkedIndex == rv->elementIndex) QV_ELEMENT_UNUSE(e);
}

void Dispose(NROWVIEW* rv, QVELEMENT* e) {
  // an edit over this list ends (and keeps its value) before the list goes
  if (gEDITRV == rv) {
    N_RV_HANDLE_TEXT_INPUT_END();
    gEDITRV = nullptr;
  }
  if (rv->offscreenExists) GDI_DISPOSE(&rv->offscreen);
  rv->offscreenExists = 0;
  // The bars' states are embedded in this record, so the bars must let go of them before the
  // record is freed below.
  ReleasePart(rv, rv->vScroll, &rv->vScrollState);
  ReleasePart(rv, rv->hScroll, &rv->hScrollState);
  for (i16 index : {rv->button1, rv->button2, rv->button3, rv->button4}) ReleasePart(rv, index, nullptr);
  std::free(rv->selection);
  rv->selection = nullptr;
  rv->selectionBytes = 0;
  // Only a record the element owns is freed. A caller's own record stays allocated, with its
  // selection and off-screen context gone.
  const bool owned = e->ownedState == rv;
  // Cleared before the free, so the element keeps no pointer to the record.
  e->controlState = nullptr;
  e->handlerState = nullptr;
  if (owned) {
    e->ownedState = nullptr;
    std::free(rv);
  }
}

// Measures the header cells of the shown positions, each from 8 pixels.
void MeasureHeader(NROWVIEW* rv) {
  for (u16 p = 0; p < rv->columnCount; ++p) {
    NRVCOLUMN& c = rv->columns[p];
    if (Hidden(c)) continue;
    // Starting from the minimum lets a column become narrower as well as wider.
    c.width = kNO_SIZE;
    const QVRECT cell = N_RV_GETNthCOL(rv, rv->headerRect, p);
    // N_RV_CALLROWDRAW puts the pen 3 pixels into the cell. A pen still there afterwards means the
    // procedure drew no text.
    const i16 start = i16(cell.left + 3);
    DRW_MOVETO(&n_nv_gw, cell.left, i16(cell.bottom - 2));
    N_RV_CALLROWDRAW(rv, kNRV_PART_HEADER, 0, DataColumn(c), cell, 0, 0);
    const i16 pen = n_nv_gw.penLoc.h;
    // The width is the text's end plus 15: text that ends 40 pixels into the cell gives 55. The
    // second condition demands a result above the minimum of 8.
    if (pen != start && pen > cell.left + kNO_SIZE - 15) c.width = u16(pen - cell.left + 15);
  }
}

// Widens the shown positions to their cells (shown rows only, or all rows).
void MeasureCells(NROWVIEW* rv, u8 shownOnly) {
  bool busy = false;
  const u16 cursor = CU_GET();
  u32 deadline = 0;
  QV_TIMERS_IDLE();
  QV_TIMER_MARK(&deadline, kBUSY_TICKS, 0);
  const u32 first = shownOnly ? rv->firstRow : 0;
  const u32 end = shownOnly ? std::min<u32>(rv->rowCount, rv->firstRow + rv->shownRows) : rv->rowCount;
  // One rectangle at the list's top stands in for all rows, since only the pen's horizontal travel
  // is measured.
  const QVRECT rowRect{rv->listRect.top, rv->listRect.left, i16(rv->listRect.top + rv->rowHeight), rv->listRect.right};
  for (u16 p = 0; p < rv->columnCount; ++p) {
    NRVCOLUMN& c = rv->columns[p];
    if (Hidden(c)) continue;
    for (u32 row = first; row < end; ++row) {
      // Measuring all rows can take long, so timers are served in between. The cursor turns busy
      // once, after the deadline, and the earlier one returns at the end.
      QV_TIMERS_IDLE();
      if (!busy && QV_TIMER_EXPIRED(&deadline)) {
        busy = true;
        CU_SET(kNRV_CURSOR_BUSY);
      }
      // Columns form the outer loop, so the row call is repeated for each cell. A procedure that
      // prepares a row in that call thus has the right one ready, as in real drawing.
      if (rv->options & kNRV_OPT_ROW_DRAW) N_RV_CALLROWDRAW(rv, kNRV_PART_ROW, row, 0, rowRect, 0, 0);
      const QVRECT cell = N_RV_GETNthCOL(rv, rowRect, p);
      // Without a background N_RV_CALLROWDRAW leaves the pen alone, so it starts where the move
      // below puts it; otherwise it starts 3 pixels in.
      const i16 start = (rv->options & kNRV_OPT_NO_BACKGROUND) ? cell.left : i16(cell.left + 3);
      DRW_MOVETO(&n_nv_gw, cell.left, i16(cell.bottom - 3));
      N_RV_CALLROWDRAW(rv, kNRV_PART_CELL, row, DataColumn(c), cell, 0, kNRV_CALL_MEASURE);
      const i16 pen = n_nv_gw.penLoc.h;
      // Cells can only widen a column. A width of 55 holds until text passes 47 pixels; text that
      // ends at 60 makes it 68.
      if (pen != start && pen > cell.left + c.width - 8) c.width = u16(pen - cell.left + 8);
    }
  }
  if (busy) CU_SET(cursor);
}

// The draw procedure of the window services' lists: the row view paints the cell; the texts come
// with each window's own drawing.
u32 PlainDraw(NROWVIEW*, i16, u32, u16, QVRECT, u8) { return 0; }

}  // namespace

// ===================== set-up =====================

NROWVIEW* N_RV_INIT_EXTENDED(NROWVIEW* templ, QVWIND* window, NRVDRAWPROC draw, u32 options) {
  if (!templ || !window) return nullptr;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(window->elements, templ->elementIndex);
  if (!e) return nullptr;
  const NROWVIEW t = *templ;  // the old state may be the template itself and go below
  // A state the element owns, set up again in place, stays the element's.
  const bool keepOwned = !(options & kNRV_INIT_COPY) && e->ownedState == templ;
  // Cleared before the dispose message goes out, so Dispose sees a record the element does not own
  // and leaves it allocated for use below.
  if (keepOwned) e->ownedState = nullptr;
  NROWVIEW* rv = templ;
  if (options & kNRV_INIT_COPY) {
    // Allocated before the old kind is told to let go, so a failure here leaves the element as it
    // was.
    rv = static_cast<NROWVIEW*>(std::calloc(1, sizeof(NROWVIEW)));
    if (!rv) return nullptr;
  }
  // The kind the element had (a row view set up again included) lets go of its states first.
  if (e->handler && e->handler != _QV_ELEMENT_DUMMY_HOOK) e->handler(e, kQVELEM_MSG_DISPOSE, 0, 0, e->handlerState);
  *rv = t;
  // The element owns a record made here or one it owned before. A record supplied by the caller
  // stays the caller's.
  e->ownedState = (options & kNRV_INIT_COPY) || keepOwned ? rv : nullptr;
  e->controlState = rv;
  e->handlerState = rv;
  e->kind = kQVELEM_ROWVIEW;
  e->handler = _N_RV_ELEMENT_HOOK;
  N_CONTROLS_INSTALL();

  rv->window = window;
  if (!rv->rowHeight) rv->rowHeight = u16(ap.appearance.fontSizes[3] + 4);
  // The row height must not be 0, because _N_RV_CALC_RECTS divides by it.
  if (!rv->rowHeight) rv->rowHeight = 1;
  rv->draw = draw ? draw : _N_RV_DEFAULT_DRAW;
  rv->options = OptionWord(t.options, options, e);
  rv->sortColumn = 0;
  rv->firstRow = 0;
  rv->rowCount = 0;
  rv->selectedRow = 0;
  rv->shownRows = 0;
  rv->hOffset = 0;
  rv->shownWidth = 0;
  // The pointer came over with the template and belongs to another record or was freed by Dispose,
  // so it is dropped and not freed. The same goes for the off-screen context below.
  rv->selection = nullptr;
  rv->selectionBytes = 0;
  rv->copyFlags = 0;
  rv->changedRect = QVRECT{};
  rv->offscreen = GDI{};
  rv->offscreenExists = 0;
  rv->columnCount = std::min(rv->columnCount, kNRV_MAX_COLUMNS);
  // Puts the whole table, unused entries included, in data order with no column hidden or marked
  // for sorting. Widths from the template are kept.
  for (u16 i = 0; i < kNRV_MAX_COLUMNS; ++i) rv->columns[i].column = i;

  rv->vScrollState = NSLIDER{};
  rv->hScrollState = NSLIDER{};
  const bool offscreen = rv->options & kNRV_OPT_OFFSCREEN;
  if (rv->vScroll) {
    // Only lists with an off-screen context get an action procedure for their bars.
    if (SetUpBar(rv, rv->vScroll, &rv->vScrollState, kNSL_VSCROLL, offscreen ? _N_RV_VSCROLL_ACTION : nullptr)) {
      u16 unit = rv->rowHeight;
      QV_ELEMENT_SET_PROPERTY(window, u16(rv->vScroll), kNSL_PROP_UNIT_SIZE, &unit);
    } else {
      rv->vScroll = 0;
    }
  }
  // The horizontal bar needs both an index and its option, while the vertical one needs just the
  // index.
  if (rv->hScroll && (!(options & kNRV_INIT_HSCROLL) ||
                      !SetUpBar(rv, rv->hScroll, &rv->hScrollState, kNSL_HSCROLL, offscreen ? _N_RV_HSCROLL_ACTION : nullptr)))
    rv->hScroll = 0;

  AddButton(rv, &rv->button1, options & kNRV_INIT_BUTTON1, kNRV_ICON_BUTTON1, 1);
  AddButton(rv, &rv->button2, options & kNRV_INIT_BUTTON2, kNRV_ICON_BUTTON2, 2);
  // Buttons 3 and 4 share the horizontal bar's line, so they also depend on that bar's option.
  AddButton(rv, &rv->button3, (options & kNRV_INIT_BUTTON3) && (options & kNRV_INIT_HSCROLL), kNRV_ICON_BUTTON3, 3);
  AddButton(rv, &rv->button4, (options & kNRV_INIT_BUTTON4) && (options & kNRV_INIT_HSCROLL), kNRV_ICON_BUTTON4, 4);
  if (rv->button2) QV_ELEMENT_SETSTATE(window, u16(rv->button2), 0);

  // Comes last because it places the bars and buttons, whose indexes must be final by now and 0
  // where there is none.
  _N_RV_CALC_RECTS(rv);
  return rv;
}

// Derives the options from the template: an index for button 1 or 2 asks for that button. No
// option for the horizontal bar is passed, so that bar and buttons 3 and 4 are dropped.
NROWVIEW* N_RV_INIT(NROWVIEW* templ, QVWIND* window, NRVDRAWPROC draw) {
  if (!templ) return nullptr;
  u32 options = kNRV_INIT_BACKGROUNDS;
  if (templ->button1) options |= kNRV_INIT_BUTTON1;
  if (templ->button2) options |= kNRV_INIT_BUTTON2;
  if (templ->options & kNRV_OPT_GROW_BOX) options |= kNRV_INIT_GROW_BOX;
  return N_RV_INIT_EXTENDED(templ, window, draw, options);
}

// Button 4 comes before button 3 in the parameters.
NROWVIEW* N_RV_INIT_NEW(QVWIND* window, u16 element, u16 vScroll, u16 hScroll, u16 button1, u16 button2,
                        u16 button4, u16 button3, u16 columnCount, u32 options, NRVDRAWPROC draw, void* user) {
  NROWVIEW* t = static_cast<NROWVIEW*>(std::calloc(1, sizeof(NROWVIEW)));
  if (!t) return nullptr;
  t->elementIndex = element;
  t->vScroll = i16(vScroll);
  t->hScroll = i16(hScroll);
  t->button1 = i16(button1);
  t->button2 = i16(button2);
  t->button3 = i16(button3);
  t->button4 = i16(button4);
  t->columnCount = columnCount;
  t->user = user;
  // The fraction is cut off. A size of 9 gives 13.7 and so rows of 13; the header below gets 12.7
  // and so 12.
  t->rowHeight = u16(f32(ap.appearance.fontSizes[3]) * 1.3f + 2.0f);
  t->headerHeight = u16(f32(ap.appearance.fontSizes[0]) * 1.3f + 1.0f);
  // With the copy option the set-up makes its own record, so t can be freed right after the call.
  options |= kNRV_INIT_COPY | kNRV_INIT_BACKGROUNDS | kNRV_INIT_HLINES;
  if (hScroll) options |= kNRV_INIT_HSCROLL;
  if (button1) options |= kNRV_INIT_BUTTON1;
  if (button2) options |= kNRV_INIT_BUTTON2;
  if (button3) options |= kNRV_INIT_BUTTON3;
  if (button4) options |= kNRV_INIT_BUTTON4;
  NROWVIEW* rv = N_RV_INIT_EXTENDED(t, window, draw, options);
  std::free(t);
  if (rv) {
    rv->user = user;
    // There are no rows yet, so this measures the header texts alone.
    N_RV_AUTO_SIZE_COLUMNS(rv, 1);
  }
  return rv;
}

// ===================== geometry =====================

GDI* N_RV_GET_GDI(NROWVIEW* rv) {
  if (!rv) return nullptr;
  if (UseOffscreen(rv)) return &rv->offscreen;
  QVVIEW* v = View(rv);
  return v ? QV_VIEW_GET_GDI(v) : nullptr;
}

QVRECT N_RV_GETNthCOL(NROWVIEW* rv, QVRECT r, u16 position) {
  // A position outside the table gives a rectangle of no width at the left edge.
  QVRECT out{r.top, r.left, r.bottom, r.left};
  if (!rv || position >= rv->columnCount) return out;
  // Frozen columns stay put, and the rest slide left by the scroll offset.
  i32 x = r.left - (position >= rv->frozenColumns ? rv->hOffset : 0);
  u16 lastShown = position;
  for (u16 i = 0; i < rv->columnCount; ++i)
    if (!Hidden(rv->columns[i])) lastShown = i;
  for (u16 i = 0; i < position; ++i)
    if (!Hidden(rv->columns[i])) x += rv->columns[i].width;
  // The last shown column stretches to the right edge and the others are cut there. With widths
  // 50, 60 and 40, an offset of 20, nothing frozen and a list from 0 to 200, position 1 spans 30
  // to 90 and position 2 spans 90 to 200.
  const i32 right = position == lastShown ? r.right : std::min<i32>(x + rv->columns[position].width, r.right);
  // Summed widths can pass the 16-bit range, so both edges are limited before they are narrowed.
  out.left = i16(std::clamp<i32>(x, -32000, 32000));
  out.right = i16(std::clamp<i32>(right, -32000, 32000));
  return out;
}

QVRECT N_RV_GETITEMRECT(NROWVIEW* rv, u8 wholeRow, u8 wholeColumn, u16 position, u32 row) {
  if (!rv) return QVRECT{};
  const QVRECT& list = rv->listRect;
  if (wholeRow && wholeColumn) return list;
  if (wholeColumn) return N_RV_GETNthCOL(rv, list, position);
  // Signed 64-bit arithmetic covers rows above the first shown one as well as very distant ones.
  // With first row 10, height 14 and list top 40, row 8 starts at 12.
  const i64 top = i64(list.top) + (i64(row) - i64(rv->firstRow)) * rv->rowHeight;
  // The upper limit leaves room for the row height, so the bottom edge also fits 16 bits.
  const i16 t = i16(std::clamp<i64>(top, -32000, 32000 - rv->rowHeight));
  const QVRECT rowRect{t, list.left, i16(t + rv->rowHeight), list.right};
  if (wholeRow) return rowRect;
  return N_RV_GETNthCOL(rv, rowRect, position);
}

// Searches by data column and not by position, and finds hidden columns too. The result points
// into the row view's own table.
NRVCOLUMN* N_RV_GET_COL_BY_NUM(NROWVIEW* rv, u16 column) {
  if (!rv) return nullptr;
  for (u16 i = 0; i < rv->columnCount; ++i)
    if (DataColumn(rv->columns[i]) == column) return &rv->columns[i];
  return nullptr;
}

i16 _N_RV_POSITION_AT(NROWVIEW* rv, i16 h, QVRECT* column) {
  if (!rv) return -1;
  const QVRECT span{rv->elementRect.top, rv->listRect.left, rv->elementRect.bottom, rv->listRect.right};
  if (h < span.left || h >= span.right) return -1;
  i16 farRight = kFAR_LEFT;
  for (u16 p = 0; p < rv->columnCount; ++p) {
    if (Hidden(rv->columns[p])) continue;
    const QVRECT c = N_RV_GETNthCOL(rv, span, p);
    // The same rule as in EachCell: where a scrolled column lies under a frozen one, the point
    // belongs to the frozen one, as seen on screen.
    const i16 left = std::max(c.left, farRight);
    farRight = std::max(farRight, c.right);
    if (h >= left && h < c.right) {
      if (column) *column = c;
      return i16(p);
    }
  }
  return -1;
}

// Answers the data column, not the position, of the view's last click. A click outside header and
// list, or on a disabled list, gives -1.
i16 N_RV_FIND_COLUMN_CLICK(NROWVIEW* rv) {
  if (!rv || !Enabled(rv)) return -1;
  const QVVIEW* v = View(rv);
  if (!v) return -1;
  const QVPOINT p = v->lastClick;
  const bool inHeader = rv->headerHeight && DRW_PTINRECT(p, &rv->headerRect);
  if (!inHeader && !DRW_PTINRECT(p, &rv->listRect)) return -1;
  const i16 position = _N_RV_POSITION_AT(rv, p.h, nullptr);
  return position < 0 ? -1 : i16(DataColumn(rv->columns[position]));
}

u8 N_RV_IS_ROW_VISIBLE(NROWVIEW* rv, u32 row) {
  // Comparing the difference avoids an overflow in firstRow plus shownRows. Rows past the row
  // count can pass this test, so callers that draw check the count as well.
  return rv && row >= rv->firstRow && row - rv->firstRow < rv->shownRows ? 1 : 0;
}

// Answers null if the bar was dropped at set-up or its slider has no element, so callers have a
// single case to test.
NSLIDER* _N_RV_VBAR(NROWVIEW* rv) { return rv && rv->vScroll && rv->vScrollState.element ? &rv->vScrollState : nullptr; }
NSLIDER* _N_RV_HBAR(NROWVIEW* rv) { return rv && rv->hScroll && rv->hScrollState.element ? &rv->hScrollState : nullptr; }

NROWVIEW* _N_RV_FROM_SLIDER(NSLIDER* slider) {
  QVELEMENT* bar = slider ? slider->element : nullptr;
  if (!bar || !bar->window || !bar->linkedIndex) return nullptr;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(bar->window->elements, bar->linkedIndex);
  if (!e || e->kind != kQVELEM_ROWVIEW || !e->controlState) return nullptr;
  NROWVIEW* rv = static_cast<NROWVIEW*>(e->controlState);
  // The slider must be one of the two embedded in this record; another slider linked to the same
  // list is refused.
  return slider == &rv->vScrollState || slider == &rv->hScrollState ? rv : nullptr;
}

void _N_RV_VSCROLL_ACTION(NSLIDER* slider) {
  if (NROWVIEW* rv = _N_RV_FROM_SLIDER(slider)) _N_RV_OFFSCREEN_VSCROLL(rv, slider->element->value);
}

void _N_RV_HSCROLL_ACTION(NSLIDER* slider) {
  if (NROWVIEW* rv = _N_RV_FROM_SLIDER(slider)) _N_RV_OFFSCREEN_HSCROLL(rv, slider->element->value);
}

void _N_RV_SETUP_VSCROLL(NROWVIEW* rv) {
  if (!rv) return;
  u32 maximum = 0;
  if (rv->rowCount > rv->shownRows) {
    // With 50 rows and 12 shown the maximum is 38, and a first row of 45 is pulled back to it.
    // This happens even when there is no bar.
    maximum = rv->rowCount - rv->shownRows;
    rv->firstRow = std::min(rv->firstRow, maximum);
  } else {
    rv->firstRow = 0;
  }
  if (NSLIDER* bar = _N_RV_VBAR(rv)) {
    N_SL_SETMAX(bar, maximum);
    N_SL_SETVAL(bar, rv->firstRow);
    N_SL_SETPAGESIZE(bar, rv->shownRows);
  }
}

void _N_RV_SETUP_HSCROLL(NROWVIEW* rv) {
  if (!rv) return;
  u32 width = 0;
  for (u16 p = 0; p < rv->columnCount; ++p)
    if (!Hidden(rv->columns[p])) width += rv->columns[p].width;
  // The total width is kept for lists without a bar too; the scroll offset is looked at only if
  // there is one.
  rv->shownWidth = u16(std::min<u32>(width, 0xFFFF));
  NSLIDER* bar = _N_RV_HBAR(rv);
  if (!bar) return;
  const i32 listWidth = rv->listRect.right - rv->listRect.left;
  u32 maximum = 0;
  if (i32(rv->shownWidth) > listWidth) maximum = u32(rv->shownWidth - listWidth);
  // An offset beyond the new maximum goes back to the start, not to the maximum.
  if (rv->hOffset > maximum) rv->hOffset = 0;
  N_SL_SETMAX(bar, maximum);
  N_SL_SETPAGESIZE(bar, u32(std::max(listWidth, 0)));
  N_SL_SETVAL(bar, rv->hOffset);
}

void _N_RV_CALC_RECTS(NROWVIEW* rv) {
  QVELEMENT* e = Element(rv);
  if (!e) return;
  QVRECT E = e->rect;
  const i32 room = i32(E.bottom - E.top) - rv->headerHeight - rv->footerHeight;
  // An element 200 high with a header of 15, no footer and rows of 14 has room for 185: 13 rows,
  // and the element shrinks to 197.
  rv->shownRows = room > 0 ? u32(room / rv->rowHeight) : 0;
  E.bottom = i16(E.top + i32(rv->shownRows) * rv->rowHeight + rv->headerHeight + rv->footerHeight);
  e->rect.bottom = E.bottom;
  rv->elementRect = E;
  rv->listRect = QVRECT{i16(E.top + rv->headerHeight), E.left, i16(E.bottom - rv->footerHeight), E.right};
  // Header and footer stop 3 pixels short of the list. With a height of 0 the rectangle is
  // inverted, which is why users of it test the height first.
  rv->headerRect = QVRECT{E.top, E.left, i16(rv->listRect.top - 3), E.right};
  rv->footerRect = QVRECT{i16(rv->listRect.bottom + 3), E.left, E.bottom, E.right};
  if (rv->options & kNRV_OPT_OFFSCREEN) MakeOffscreen(rv);

  QVRECT vbar{}, hbar{};
  PlaceAround(rv, &vbar, &hbar);
  // the extent is recomputed without drawing the bar it sets
  const u32 flags = rv->window->flags;
  rv->window->flags |= kQVWIND_NOT_DRAWABLE;
  _N_RV_SETUP_HSCROLL(rv);
  // Puts back this one bit as it was before; changes made to other flags in the meantime survive.
  rv->window->flags = (rv->window->flags & ~kQVWIND_NOT_DRAWABLE) | (flags & kQVWIND_NOT_DRAWABLE);
  _N_RV_SETUP_VSCROLL(rv);

  QVRECT outer = rv->listRect;
  if (rv->vScroll) outer.right = i16(vbar.right - 1);
  if (rv->hScroll) outer.bottom = i16(hbar.bottom - 1);
  DRW_INSETRECT(&outer, -3, -3);
  e->focusRect = outer;
  e->drawRect = outer;
  // The frame to draw reaches up over the header, while the focus rectangle keeps to the list and
  // its bars.
  if (rv->headerHeight) e->drawRect.top = rv->headerRect.top;

  // The context was just made anew, so it is filled at once. Drawing into it also sets the copy
  // flags that make idle bring it to the window.
  if (UseOffscreen(rv)) {
    GDISAVE save{};
    GDI_ENTER(&rv->offscreen, &save);
    const u8 colour = _N_RV_COLOUR(rv);
    _N_RV_DRAWHEADERANDFOOTER(rv, colour);
    _N_RV_DRAWDATA(rv, colour);
    GDI_LEAVE(&rv->offscreen, &save);
  }
}

// ===================== drawing =====================

u8 _N_RV_COLOUR(NROWVIEW* rv) {
  const QVVIEW* v = View(rv);
  return v && (v->gdi.flags & kGDI_FLAG_COLOUR) ? 1 : 0;
}

void N_RV_SET_DRAW_COLOR(NROWVIEW* rv, u8 selected, u8 text, u8 enabled, u8 colour) {
  GDI* g = Target(rv);
  if (!g) return;
  // A disabled list overrules the caller, so its colours are the dimmed ones even if enabled is
  // passed as 1.
  const bool on = enabled && Enabled(rv);
  if (ap.appearance.style == 4) colour = 0;
  RGBColor back = kWHITE, fore = kBLACK;
  if (rv->options & kNRV_OPT_NO_BACKGROUND) {
    // white on black stays
  } else if (colour && selected) {
    back = ap.appearance.hilite;
    if (on) GDI_GET_HILITE_INV_COLOR(&fore);
    else fore = ap.appearance.dimmed;
  } else if (colour) {
    back = ap.appearance.shades[5];
    fore = on ? ap.appearance.text : ap.appearance.dimmed;
  } else if (selected) {
    // Without colour, a selected cell of a disabled list looks like an unselected one, black on
    // white.
    back = on ? kBLACK : kWHITE;
    fore = on ? kWHITE : kBLACK;
  }
  Fore(g, text ? fore : back);
}

u32 N_RV_CALLROWDRAW(NROWVIEW* rv, u16 part, u32 row, u16 column, QVRECT cell, u8 colour, u32 flags) {
  GDI* g = rv ? Target(rv) : nullptr;
  // The answer is 1 if there was nothing to draw with and 0 otherwise; the procedure's own result
  // is not passed on.
  if (!g || !rv->draw) return 1;
  // Measure and capture calls paint no background and note no change. Capture also leaves the font
  // as it is.
  const bool quiet = flags & (kNRV_CALL_MEASURE | kNRV_CALL_CAPTURE);
  if (!(flags & kNRV_CALL_CAPTURE)) {
    if (part == kNRV_PART_CELL) ListFont(g);
    else if (part == kNRV_PART_HEADER || part == kNRV_PART_FOOTER) HeaderFont(g);
  }
  if (part == kNRV_PART_CELL) {
    if (!(rv->options & kNRV_OPT_NO_BACKGROUND)) {
      if (rv->options & kNRV_OPT_BACKGROUNDS) {
        const u8 selected = (rv->options & kNRV_OPT_SHOW_SELECTION) && N_RV_GET_SELECTED(rv, row) ? 1 : 0;
        if (!quiet) {
          // The sort column gets its own shade, but a selected cell keeps the selection colour
          // instead.
          if ((flags & kNRV_CALL_SORT) && colour && Enabled(rv) && !selected) {
            Fore(g, ap.appearance.shades[4]);
            DRW_PAINT_RECT(g, &cell);
          } else if (selected && ap.appearance.managed) {
            DRW_GRADIENT_RECT(g, &cell, &ap.appearance.hilite, 100, 84, 5);
          } else {
            N_RV_SET_DRAW_COLOR(rv, selected, 0, 1, colour);
            DRW_PAINT_RECT(g, &cell);
          }
          if (colour) {
            Fore(g, ap.appearance.shades[2]);
            // The last column ends at the list's edge and needs no line there. Rects supplies that
            // edge in the coordinates the cell uses, on or off screen.
            if ((rv->options & kNRV_OPT_VLINES) && cell.right != Rects(rv).list.right) {
              DRW_MOVETO(g, i16(cell.right - 1), cell.top);
              DRW_LINETO(g, i16(cell.right - 1), i16(cell.bottom - 1));
            }
            if (rv->options & kNRV_OPT_HLINES) {
              DRW_MOVETO(g, cell.left, i16(cell.bottom - 1));
              DRW_LINETO(g, i16(cell.right - 1), i16(cell.bottom - 1));
            }
          }
        }
        N_RV_SET_DRAW_COLOR(rv, selected, 1, 1, colour);
      } else if ((rv->options & kNRV_OPT_OFFSCREEN) && !quiet) {
        DRW_PAINT_RECT(g, &cell);
      }
      // The procedure gets the cell without the line pixels, so that filling it does not wipe the
      // lines. Measuring calls get the same smaller cell.
      if (rv->options & kNRV_OPT_HLINES) cell.bottom = i16(cell.bottom - 1);
      if (rv->options & kNRV_OPT_VLINES) cell.right = i16(cell.right - 1);
      // Text starts here unless the procedure moves the pen, and MeasureCells relies on the 3
      // pixels.
      DRW_MOVETO(g, i16(cell.left + 3), i16(cell.bottom - 3));
    }
    rv->draw(rv, i16(part), row, column, cell, colour);
    if (UseOffscreen(rv) && !quiet && !GDI_IS_OVERIDE()) NoteChanged(rv, cell);
    return 0;
  }
  if (part == kNRV_PART_HEADER || part == kNRV_PART_FOOTER) {
    DRW_MOVETO(g, i16(cell.left + 3), i16(cell.bottom - 2));
    // Header and footer are copied as wholes, so a flag is enough and no rectangle is collected.
    if (UseOffscreen(rv) && !GDI_IS_OVERIDE())
      rv->copyFlags |= part == kNRV_PART_HEADER ? kNRV_COPY_HEADER : kNRV_COPY_FOOTER;
  }
  rv->draw(rv, i16(part), row, column, cell, colour);
  return 0;
}

void _N_RV_DRAWHEADERANDFOOTER(NROWVIEW* rv, u8 colour) {
  if (!rv || !rv->draw) return;
  GDI* g = Target(rv);
  if (!g) return;
  const Frame f = Rects(rv);
  if (!(rv->options & kNRV_OPT_NO_BACKGROUND)) {
    QVVIEW* v = View(rv);
    if (rv->headerHeight) QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &f.header, g);
    if (rv->footerHeight) QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &f.footer, g);
  }
  // Set once for all cells; DrawHeaderLine sets it again after an arrow.
  N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, colour);
  Clip clip(g);
  if (rv->headerHeight) DrawHeaderLine(rv, g, clip, f.header, kNRV_PART_HEADER, colour);
  if (rv->footerHeight) DrawHeaderLine(rv, g, clip, f.footer, kNRV_PART_FOOTER, colour);
}

void _N_RV_DRAWDATA(NROWVIEW* rv, u8 colour) { _N_RV_DRAWDATA_EXTENDED(rv, colour, nullptr); }

void _N_RV_DRAWDATA_EXTENDED(NROWVIEW* rv, u8 colour, const QVRECT* limit) {
  if (rv) Rows(rv, colour, limit, kNRV_NO_ROW, -1);
}

void _N_RV_DRAWDATA_ONE(NROWVIEW* rv, u8 colour, u32 row) {
  // kNRV_NO_ROW is refused because Rows would take it to mean all rows.
  if (rv && row != kNRV_NO_ROW) Rows(rv, colour, nullptr, row, -1);
}

void _N_RV_DRAWDATA_ONE_FIELD(NROWVIEW* rv, u8 colour, u32 row, u16 position) {
  if (!rv || row == kNRV_NO_ROW || position >= rv->columnCount || Hidden(rv->columns[position])) return;
  const Frame f = Rects(rv);
  const QVRECT c = N_RV_GETNthCOL(rv, f.list, position);
  // A column scrolled wholly out of the list needs no pass.
  if (c.right <= f.list.left || c.left >= f.list.right) return;
  Rows(rv, colour, nullptr, row, i16(position));
}

void N_RV_REDRAW(NROWVIEW* rv) { Redraw(Job{rv, What::kAll, 0, 0}); }
void N_RV_REDRAWCONT(NROWVIEW* rv) { Redraw(Job{rv, What::kRows, 0, 0}); }
void N_RV_REDRAWHEADERANDFOOTER(NROWVIEW* rv) { Redraw(Job{rv, What::kHeaderFooter, 0, 0}); }

void N_RV_REDRAW_ONE(NROWVIEW* rv, u32 row) {
  if (N_RV_IS_ROW_VISIBLE(rv, row) && row < rv->rowCount) Redraw(Job{rv, What::kOneRow, row, 0});
}

void N_RV_REDRAW_ONE_FIELD(NROWVIEW* rv, u32 row, u16 position) {
  if (N_RV_IS_ROW_VISIBLE(rv, row) && row < rv->rowCount) Redraw(Job{rv, What::kOneField, row, position});
}

void N_RV_DRAW(NROWVIEW* rv) {
  if (!rv || !rv->window) return;
  if (!CanDraw(rv) && !GDI_IS_OVERIDE()) return;
  QVVIEW* v = View(rv);
  if (!v) return;
  GDI* g = QV_VIEW_GET_GDI(v);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  if (UseOffscreen(rv)) {
    // The cells are not drawn again here: the frame goes to the window, and the list, header and
    // footer are marked for the next idle copy.
    ListFrame(rv, v, g, _N_RV_COLOUR(rv));
    rv->changedRect = rv->osListRect;
    rv->copyFlags |= kNRV_COPY_CHANGED | kNRV_COPY_HEADER | kNRV_COPY_FOOTER;
  } else {
    QV_VIEW_MULTI_MONITOR_DRAW(
        v, rv->elementRect,
        [](QVVIEW* view, u8 colour, u16, void* data) {
          NROWVIEW* r = static_cast<NROWVIEW*>(data);
          // The frame follows the header and comes before the data, so the rows are painted over
          // anything of it that reaches into the list.
          _N_RV_DRAWHEADERANDFOOTER(r, colour);
          ListFrame(r, view, QV_VIEW_GET_GDI(view), colour);
          _N_RV_DRAWDATA(r, colour);
        },
        rv);
    CallPart(rv, kNRV_PART_REDRAWN);
  }
  GDI_LEAVE(g, &save);
}

void N_RV_AUTO_SIZE_COLUMNS(NROWVIEW* rv, u8 shownRowsOnly) {
  if (!rv || !rv->draw) return;
  n_nv_gw = GDI{};
  if (!GDI_NEW(&n_nv_gw, 8, 8, kGDI_1BIT, 0)) return;
  GDISAVE save{};
  GDI_ENTER(&n_nv_gw, &save);
  // The override sends the procedure's drawing into the small context, even if it draws through
  // the view's own, so that its pen shows how far the text ran.
  const bool overriding = GDI_SET_OVERRIDE(&n_nv_gw);
  ListFont(&n_nv_gw);
  // A change is judged on the widths the whole measure ends with: the header pass starts every
  // column again from 8 before the cells widen it.
  NRVCOLUMN before[kNRV_MAX_COLUMNS];
  std::memcpy(before, rv->columns, sizeof before);
  // Without a header the widths are not set back to 8, so the cells can then only widen them.
  if (rv->columnCount && rv->headerHeight) MeasureHeader(rv);
  if (rv->rowCount) MeasureCells(rv, shownRowsOnly);
  const bool changed = std::memcmp(before, rv->columns, sizeof before) != 0;
  // The override is lifted only if it was set here, and before the context is disposed of.
  if (overriding) GDI_SET_OVERRIDE(nullptr);
  GDI_LEAVE(&n_nv_gw, &save);
  GDI_DISPOSE(&n_nv_gw);
  // The extent follows the new widths. It is set after the override has ended, so nothing it draws
  // lands in the measuring context.
  _N_RV_SETUP_HSCROLL(rv);
  if (changed) N_RV_REDRAW(rv);
}

u32 _N_RV_DEFAULT_DRAW(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  GDI* g = N_RV_GET_GDI(rv);
  if (!g) return 0;
  char text[32];
  int n = 0;
  if (part == kNRV_PART_HEADER) {
    DRW_MOVETO(g, i16(cell.left + 4), i16(cell.bottom - 3));
    n = std::snprintf(text + 1, sizeof text - 1, "%u", unsigned(column) + 1);
  } else if (part == kNRV_PART_CELL) {
    const u8 selected = (rv->options & kNRV_OPT_SHOW_SELECTION) && N_RV_GET_SELECTED(rv, row) ? 1 : 0;
    N_RV_SET_DRAW_COLOR(rv, selected, 0, 1, colour);
    // Painting the background may move the pen, so the text's start is saved first. Under an
    // override the pen to read is the current context's, not that of g.
    const QVPOINT pen = (GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : g)->penLoc;
    DRW_PAINT_RECT(g, &cell);
    N_RV_SET_DRAW_COLOR(rv, selected, 1, 1, colour);
    DRW_MOVETO(g, pen.h, pen.v);
    // Both numbers are shown counted from 1: column 0 of row 4 reads 1,5.
    n = std::snprintf(text + 1, sizeof text - 1, "%u,%lu", unsigned(column) + 1, static_cast<unsigned long>(row) + 1);
  } else {
    return 0;
  }
  // snprintf answers the length it wanted to write. The 31 bytes after the length byte hold at
  // most 30 characters and the terminator.
  text[0] = char(std::clamp(n, 0, 30));
  DRW_STRING(g, reinterpret_cast<const u8*>(text));
  return 0;
}

// ===================== element hook, hit route, window services =====================

u32 _N_RV_ELEMENT_HOOK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  NROWVIEW* rv = static_cast<NROWVIEW*>(state);
  // Tracking gets the same answer with or without a state; everything else is ignored until there
  // is one.
  if (!rv) return message == kQVELEM_MSG_TRACK ? 1 : 0;
  switch (message) {
    case kQVELEM_MSG_DRAW: N_RV_DRAW(rv); return 0;
    case kQVELEM_MSG_KEY: return _N_RV_KEY(rv, a);
    case kQVELEM_MSG_TRACK: return 1;
    // Tests the element's own rectangle and not drawRect, because drawRect also covers the bars,
    // which are elements of their own.
    case kQVELEM_MSG_HIT: return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->rect) ? 1 : 0;
    case kQVELEM_MSG_WHEEL: return _N_RV_WHEEL(rv, a, b);
    case kQVELEM_MSG_DISPOSE: Dispose(rv, e); return 0;
    case kQVELEM_MSG_IDLE: OffscreenCopy(rv); return 0;
    case kQVELEM_MSG_CURSOR: return HeaderCursor(rv, b);
    case kQVELEM_MSG_ENABLE: Enable(rv, a ? 1 : 0); return 1;
    case kQVELEM_MSG_VISIBILITY: SetPartsVisible(rv, a ? 1 : 0); return 0;
    case kQVELEM_MSG_GEOMETRY: Geometry(rv, a); return 0;
    case kQVELEM_MSG_LINKED_CHANGED: return _N_RV_SCROLLBAR_CHANGED(rv, a, b);
    default: return 0;
  }
}

// Serves two sorts of element: a row view, and a scroll bar whose link leads to one. Anything else
// gives 0.
u32 _N_RV_HIT(QVELEMENT* e, u16) {
  if (!e || !e->window) return 0;
  if (e->kind == kQVELEM_ROWVIEW) {
    if (!e->controlState) return 0;
    return u32(N_RV_HANDLE_EXTENDED(static_cast<NROWVIEW*>(e->controlState), nullptr, kNRV_BUILTIN_DRAG, nullptr));
  }
  // a scroll bar linked to a row view
  QVELEMENT* list = e->linkedIndex ? QV_ELEMENT_FIND_BY_INDEX(e->window->elements, e->linkedIndex) : nullptr;
  if (!list || list->kind != kQVELEM_ROWVIEW || !list->controlState) return 0;
  NROWVIEW* rv = static_cast<NROWVIEW*>(list->controlState);
  // The link alone does not tell the bars apart, as the buttons carry it too, so the index
  // decides.
  if (e->index == u16(rv->vScroll)) N_RV_HANDLE_VSCROLL(rv);
  else if (e->index == u16(rv->hScroll)) N_RV_HANDLE_HSCROLL(rv);
  return 0;
}

void _N_RV_UI_SETUP(QVWIND* window, u16 element, u16 rowHeight, u32 rowCount, void* refcon) {
  if (!window) return;
  // A record on the stack will do, since the copy option makes the set-up allocate its own. The
  // zeroed fields mean no bars, no buttons and no header.
  NROWVIEW t{};
  t.elementIndex = element;
  t.rowHeight = rowHeight;
  t.columnCount = 1;
  t.user = refcon;
  NROWVIEW* rv = N_RV_INIT_EXTENDED(&t, window, PlainDraw, kNRV_INIT_COPY | kNRV_INIT_BACKGROUNDS);
  if (!rv) return;
  // The single column fills the list. Its width is set after the set-up, which works out the list
  // rectangle.
  rv->columns[0].width = u16(std::max(0, rv->listRect.right - rv->listRect.left));
  N_RV_SETMAX(rv, rowCount);
}

void _N_RV_UI_SELECT(QVWIND* window, u16 element, u32 row) {
  QVELEMENT* e = window ? QV_ELEMENT_FIND_BY_INDEX(window->elements, element) : nullptr;
  // The kind is checked before the cast, because controlState has a different type for other kinds
  // of element.
  if (e && e->kind == kQVELEM_ROWVIEW && e->controlState) N_RV_SELECT_ITEM(static_cast<NROWVIEW*>(e->controlState), row);
}
