// The standard editor panes: each editor is one block holding a pane set over the host's element;
// the pages' hooks edit the block, and the block's get and set operations are what the host sees.
// The time-slot presets are one list for the process, read from and written to their settings
// record as the presets lie in memory.
#include "controls/qv_stdpane.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "controls/n_controls.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls/qv_stddlg.h"
#include "framework/dt.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "ui/drw.h"
#include "ui/qv_pane.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kCalFlags = kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS | kQVPANE_NO_FRAME;  // 14
constexpr u32 kQvdFlags = kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS;                     // 6
constexpr u32 kSlotFlags = kQVPANE_ELEMENT_RECT | kQVPANE_FOLDER_TABS;                // 18
constexpr u32 kPageOne = 1;
// The id has to stay clear of 1 to 7, which the day pages use and PageDay turns into a day index.
constexpr u32 kRangePage = 0x52414E47;  // 'RANG'
constexpr i16 kUnitStrings = 2051;      // entry 1: the day field's unit

// Entries of string list 2017.
enum : i16 {
  kStrStartPrompt = 1,
  kStrEndPrompt = 2,
  kStrRecord = 3,        // the presets record
  kStrEveryDay = 4,      // the built-in presets
  kStrWeekdays = 5,
  kStrWeekend = 6,
  kStrNamePrompt = 7,
  kStrLoadTitle = 9,
  kStrRemoveTitle = 10,
  kStrGroup = 11,
  kStrStart = 12,
  kStrEnd = 13,
  kStrRangeTitle = 15,
  kStrNotSaved = 16,     // the alert when the presets record could not be written
};

// Calendar page items.
enum : u16 { kCalTitle = 1, kCalPrevious = 2, kCalNext = 3, kCalGrid = 4, kCalDate = 5 };
// Range page items.
enum : u16 { kRangeStart = 1, kRangeEnd = 2, kRangeSave = 9, kRangeLoad = 10, kRangeRemove = 11, kRangeGroup = 12 };
// Day page items: slot s has fields 2s + 1 and 2s + 2 and check box 49 + s.
constexpr u16 kDayFirstBox = 49;

// The exception check boxes and the flag bit each stands for.
struct BoxBit {
  u16 box;
  u32 bit;
};
// The boxes do not follow the bit order: box 4 stands for bit 5 (0x20), and boxes 5 to 8 for bits
// 1 to 4. The range page's hook lists the same numbers 3 to 8 in its switch, so a new box needs an
// entry in both places.
constexpr BoxBit kBoxBits[] = {{3, 1u << 0}, {4, 1u << 5}, {5, 1u << 1}, {6, 1u << 2}, {7, 1u << 3}, {8, 1u << 4}};

// The length byte is a literal of its own because the text begins with a hex digit: joined to it,
// the A would be read as part of the escape. The assertion below counts the 52 characters, the
// length byte and the closing zero.
constexpr u8 kRemoveQuestion[] = "\x34" "Are you sure you want to remove the selected preset?";
static_assert(sizeof(kRemoveQuestion) == 0x34 + 2);

std::vector<QVSTDPANEPRESET> gPresets;
// Kept apart from the list's size, because a list from which every preset was removed is still a
// loaded one and must not be read again.
bool gPresetsLoaded = false;

// ---- small helpers ----

u32 Std(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

void Entry(StringPtr to, i16 index) { GET_IND_STRING(to, kQVSTDPANE_STR, index); }

// The kind is tested before the cast, since controlState belongs to whatever control the element
// holds. The answer is null for a missing window, a missing element or another kind of element, so
// callers test it before use.
NTEXTFIELD* FieldOf(QVWIND* w, u16 index) {
  QVELEMENT* e = w ? QV_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
  return e && e->kind == kQVELEM_TEXTFIELD ? static_cast<NTEXTFIELD*>(e->controlState) : nullptr;
}

// A title of at most 63 characters; a longer one keeps 60 and three dots.
void StoreTitle(StringPtr to, ConstStringPtr title) {
  to[0] = 0;
  if (!title) return;
  if (title[0] <= 63) {
    std::memcpy(to, title, title[0] + 1u);
    return;
  }
  // A title of 70 characters becomes its first 60 and three dots: with the length byte that is 64
  // bytes, exactly a Str63.
  std::memcpy(to + 1, title + 1, 60);
  std::memset(to + 61, '.', 3);
  to[0] = 63;
}

// The block starts zeroed, and the rest relies on it: a null page or grid means not built yet, and
// a firstShown of 0 makes the first CalShow treat its month as a new one.
QVSTDPANEEDIT* NewEditor(i16 element, u32 options, ConstStringPtr title) {
  auto* ed = static_cast<QVSTDPANEEDIT*>(std::calloc(1, sizeof(QVSTDPANEEDIT)));
  if (!ed) return nullptr;
  ed->element = u16(element);
  ed->options = options;
  StoreTitle(ed->title, title);
  return ed;
}

// Also clears up a half-built editor, so the pane may be missing. The block is freed last because
// the pages' hooks and the month buttons hold it as their data and may still be called while the
// pane goes down. The caller's pointer is cleared before any of that.
void FreeEditor(QVSTDPANEEDIT** editor) {
  if (!editor || !*editor) return;
  QVSTDPANEEDIT* ed = *editor;
  *editor = nullptr;
  ed->page = nullptr;
  if (ed->pane) QV_PANE_KILL(ed->pane);
  std::free(ed);
}

// An editor with one page (the calendar, the duration), the page built and shown.
QVSTDPANEEDIT* OnePageEditor(QVWIND* host, i16 element, u32 options, ConstStringPtr title, u32 flags,
                             ConstStringPtr pageTitle, u16 ditl, QVWINDHOOK hook) {
  // The block is made before the pane because the page's hook receives it as data from its first
  // message on. Any failure after that goes through FreeEditor, so the caller gets either a
  // complete editor or null.
  if (!QV_WIND_EXISTS(host)) return nullptr;
  QVSTDPANEEDIT* ed = NewEditor(element, options, title);
  if (!ed) return nullptr;
  ed->pane = QV_PANE_NEW(host, u16(element), nullptr, flags);
  if (!ed->pane || !QV_PANE_ADD(ed->pane, pageTitle, kPageOne, ditl, 0, hook, ed) ||
      !QV_PANE_SELECT(ed->pane, kPageOne, 0)) {
    FreeEditor(&ed);
    return nullptr;
  }
  return ed;
}

// The editor's change, told to the host.
void Report(QVSTDPANEEDIT* ed, u16 a = 1) {
  QV_PANE_SEND_CONTAINER_MSG(ed->pane, kQVWIND_MSG_VALUE, a, ed->element, nullptr, 0);
}

void ForeColour(GDI* g, const OS_RGB& c) { GDI_SET_FORE_RGB(g, c.red, c.green, c.blue); }

// The remainder in C++ takes the sign of the dividend, so 7 is added and the remainder taken
// again: -1 gives -1, then 6. The result lies in 0 to 6 for negative day numbers too.
i32 Mod7(i64 v) { return i32(((v % 7) + 7) % 7); }

// ===================== calendar =====================

// The Monday on or before the first of the day's month.
u32 FirstShown(u32 day) {
  DTDATE d{};
  d.gdn = i32(day);
  DT_GDN_TO_DATE(&d);
  DTDATE first{};
  first.year = d.year;
  first.month = d.month;
  first.day = 1;
  DT_DATE_TO_GDN(&first);
  const i64 m0 = i64(first.gdn) - 1;  // the day before the first; day number 2 is a Sunday
  // Mod7 counts the days from the last Sunday up to m0, and the Monday after that Sunday is the
  // answer. If the first is day 10, m0 is 9 and Mod7(7) is 0, so the grid starts on day 10 itself.
  // If the first is day 9, a Sunday, m0 is 8 and Mod7(6) is 6, which gives day 3.
  return u32(m0 + 1 - Mod7(m0 - 2));
}

// Six rows of a sixth of the grid's height each, eight columns of a seventh of its width; the
// weekday header lies above the rows, so that all six weeks show.
void CalLayout(QVSTDPANEEDIT* ed) {
  NROWVIEW* rv = ed->grid;
  if (!rv || !ed->page) return;
  const QVRECT r = ed->gridArea;
  const i32 height = r.bottom - r.top, width = r.right - r.left;
  rv->rowHeight = u16(std::max(1, height / 6));
  // Seven columns fill the width and the eighth takes what the division leaves over: at 200 pixels
  // each is 28 wide, the days end at 196 and the last 4 pixels belong to the eighth.
  for (u16 i = 0; i < 8; ++i) rv->columns[i].width = u16(std::max(0, width / 7));
  // The bottom comes from the rounded row height rather than from the area, so no part of a
  // seventh row shows: a height of 100 gives rows of 16 and a grid 96 high below the header.
  const QVRECT element{i16(r.top - rv->headerHeight), r.left, i16(r.top + 6 * rv->rowHeight), r.right};
  QV_ELEMENT_SETPOS_EXTENDED(ed->page, kCalGrid, &element, 0);
  N_RV_SETMAX_NO_DRAW(rv, 6);
  // Row height, column widths and position were all changed directly, so the view's rectangles are
  // worked out last, from the final values.
  _N_RV_CALC_RECTS(rv);
}

// The grid's area as the window now has it: the element less the header.
void CalTakeArea(QVSTDPANEEDIT* ed) {
  QVRECT r{};
  if (!ed->page || !QV_ELEMENT_GETPOS(ed->page, kCalGrid, &r)) return;
  if (ed->grid) r.top = i16(r.top + ed->grid->headerHeight);
  ed->gridArea = r;
}

// The offset counts days from the grid's first cell: 17 is row 2, column 3. Days outside the six
// weeks are ignored, so CalShow can pass the old and the new day without checking them.
void CalRedrawCell(QVSTDPANEEDIT* ed, i64 offset) {
  if (!ed->grid || offset < 0 || offset >= 42) return;
  N_RV_REDRAW_ONE_FIELD(ed->grid, u32(offset / 7), u16(offset % 7));
}

// Stores the date-time and brings the title, the grid and the date field into line with it. Every
// change of day goes through here, whether from the host, a button, the grid or the date field.
// Reporting is left to the callers. The answer is 0 without a date field, but the date-time has
// been stored all the same.
u8 CalShow(QVSTDPANEEDIT* ed, const QVT* t) {
  // Taken before dateTime is overwritten, because afterwards the cell to be cleared of its
  // selection is no longer known. The signed 64-bit casts let a day before the grid give a
  // negative offset instead of a huge one.
  const i64 old = i64(i32(ed->dateTime.day)) - i64(i32(ed->firstShown));
  ed->dateTime = *t;
  const u32 first = FirstShown(t->day);
  QVWIND* w = ed->page;
  // The first cell is enough to tell a change of month: the firsts of two months lie at least 28
  // days apart, so their starting Mondays differ. Within one month only the old and the new cell
  // need drawing.
  if (first != ed->firstShown) {
    ed->firstShown = first;
    if (NTEXTFIELD* f = FieldOf(w, kCalTitle)) {
      Str255 text{};
      QVT_TO_FORMAT_STRING(t, "mmmm yyyy", text);
      N_TN_SETTEXT(f, text);
    }
    if (ed->grid) N_RV_REDRAW(ed->grid);
  } else {
    CalRedrawCell(ed, old);
    CalRedrawCell(ed, i64(i32(t->day)) - i64(i32(first)));
  }
  NTEXTFIELD* date = FieldOf(w, kCalDate);
  if (!date) return 0;
  N_TN_SETVALGDN(date, t->day);
  return 1;
}

// The same day of the month in the month before (delta -1) or after (+1); a day the month lacks
// runs on into the next month.
void CalMonth(QVSTDPANEEDIT* ed, i32 delta) {
  DTDATE d{};
  d.gdn = i32(ed->dateTime.day);
  DT_GDN_TO_DATE(&d);
  i32 month = i32(d.month) + delta, year = d.year;
  // One wrap is enough because delta is only -1 or 1: January less one gives month 0, which
  // becomes December of the year before.
  if (month < 1) {
    month = 12;
    --year;
  } else if (month > 12) {
    month = 1;
    ++year;
  }
  DTDATE n{};
  n.year = u16(year);
  n.month = u16(month);
  // The day is carried over without a check against the new month's length, so DT_DATE_TO_GDN can
  // be handed a date such as 31 February and decides which day that is.
  n.day = d.day;
  DT_DATE_TO_GDN(&n);
  QVT t = ed->dateTime;
  t.day = u32(n.gdn);
  CalShow(ed, &t);
  Report(ed);
}

void CalGridHit(QVSTDPANEEDIT* ed) {
  u16 column = 0;
  const i32 answer = N_RV_HANDLE_EXTENDED(ed->grid, nullptr, nullptr, &column);
  // A click in the row already selected counts as well, because the day also depends on the
  // column: another day of the same week leaves the row as it was.
  if (answer != kNRV_CLICK_CHANGED && answer != kNRV_CLICK_SAME) return;
  const u32 row = ed->grid->selectedRow;
  if (column >= 7 || row >= 6) return;  // the eighth column shows no day
  QVT t = ed->dateTime;
  // The inverse of the split in CalRedrawCell: row 2, column 3 is the first shown day plus 17. The
  // rest of t is copied from the block, so the time of day survives the pick.
  t.day = row * 7 + ed->firstShown + column;
  CalShow(ed, &t);
  Report(ed);
}

// Draws the arrow twice, first in a shade and then one pixel up and to the left in the text
// colour, which leaves the first as an edge behind it. It works on a copy of the rectangle, so the
// button itself does not move.
void CalArrow(QVELEMENT* e, QVVIEW*, GDI* g, u8, u16) {
  QVRECT r = e->rect;
  DRW_INSETRECT(&r, 8, 3);
  r.top = i16(r.top + 1);
  const u16 direction = e->index == kCalPrevious ? 2 : 3;
  ForeColour(g, ap.appearance.shades[0]);
  DRW_DRAWARROW(g, r, direction);
  DRW_OFFSETRECT(&r, -1, -1);
  ForeColour(g, ap.appearance.text);
  DRW_DRAWARROW(g, r, direction);
}

}  // namespace

// The month buttons: the push button, then its arrow on top.
u32 _QV_STDPANE_EDIT_CAL_PANE_BUT(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  auto* ed = static_cast<QVSTDPANEEDIT*>(state);
  const int i = e->index == kCalNext ? 1 : 0;
  QVELEMHANDLER handler = ed->buttonHandler[i];
  void* own = ed->buttonState[i];
  // The button gets its own handler and state back before that handler sees the dispose message,
  // so the element no longer refers to the editor's block once it is torn down.
  if (message == kQVELEM_MSG_DISPOSE) {
    e->handler = handler;
    e->handlerState = own;
  }
  const u32 answer = handler ? handler(e, message, a, b, own) : 0;
  // After the button's own handler, which would otherwise paint over the arrow.
  if (message == kQVELEM_MSG_DRAW) _N_CONTROLS_DRAW(e, CalArrow, 0);
  return answer;
}

// A header cell names its weekday; a data cell shows its day of the month.
u32 _QV_STDPANE_EDIT_CAL_RV(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  auto* ed = static_cast<QVSTDPANEEDIT*>(rv ? rv->user : nullptr);
  GDI* g = N_RV_GET_GDI(rv);
  if (!ed || !g) return 0;
  if (part == kNRV_PART_HEADER) {
    static const char* const kDays[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
    if (column >= 7) return 0;
    Str15 name;
    QV_PSTR_FROM_C(name, kDays[column]);
    const i16 width = GDI_GET_TEXT_WIDTH(g, name);
    DRW_MOVETO(g, i16(cell.left + (cell.right - cell.left - width) / 2), i16(cell.bottom - 3));
    DRW_STRING(g, name);
    return 0;
  }
  if (part != kNRV_PART_CELL) return 0;
  if (column >= 7) {
    N_RV_SET_DRAW_COLOR(rv, 0, 0, 1, colour);
    DRW_PAINT_RECT(g, &cell);
    return 0;
  }
  const u32 day = row * 7 + ed->firstShown + column;
  // Each cell draws its own right and bottom line, since CalInit turns off the view's backgrounds
  // and horizontal lines. The fill below is one pixel smaller on those two sides so that it does
  // not cover them.
  ForeColour(g, ap.appearance.shades[3]);
  DRW_MOVETO(g, i16(cell.right - 1), cell.top);
  DRW_LINETO(g, i16(cell.right - 1), i16(cell.bottom - 1));
  DRW_LINETO(g, cell.left, i16(cell.bottom - 1));
  QVRECT inner = cell;
  inner.right = i16(inner.right - 1);
  inner.bottom = i16(inner.bottom - 1);
  const u8 selected = day == ed->dateTime.day ? 1 : 0;
  N_RV_SET_DRAW_COLOR(rv, selected, 0, 1, colour);
  DRW_PAINT_RECT(g, &inner);
  // Read anew for each cell, so the frame around today moves to the new day at the first redraw
  // after midnight.
  QVT now{};
  QVT_GET(&now);
  if (day == now.day) {
    ForeColour(g, ap.appearance.hilite);
    DRW_FRAME_RECT(g, &inner);
  }
  DTDATE shown{}, chosen{};
  shown.gdn = i32(day);
  chosen.gdn = i32(ed->dateTime.day);
  DT_GDN_TO_DATE(&shown);
  DT_GDN_TO_DATE(&chosen);
  // Compares with the chosen day's month, not with today's. That is why CalShow may redraw just
  // two cells when the month stays the same: the other cells keep their state.
  const u8 inMonth = shown.month == chosen.month && shown.year == chosen.year ? 1 : 0;
  char digits[8];
  // The remainder limits the text to two digits, which always fit the buffer and the Str15 below.
  std::snprintf(digits, sizeof digits, "%02u", unsigned(shown.day % 100));
  Str15 text;
  QV_PSTR_FROM_C(text, digits);
  N_RV_SET_DRAW_COLOR(rv, selected, 1, inMonth, colour);
  const i16 width = GDI_GET_TEXT_WIDTH(g, text);
  DRW_MOVETO(g, i16(inner.left + (inner.right - inner.left - width) / 2), i16(inner.bottom - 5));
  DRW_STRING(g, text);
  return 0;
}

namespace {

// The page is noted first, since CalLayout does nothing without it. The month buttons are wrapped
// last, by putting the editor's handler in front of the one they already have.
void CalInit(QVWIND* w, QVSTDPANEEDIT* ed) {
  ed->page = w;
  N_TN_INIT_EXTENDED(nullptr, w, kCalTitle, nullptr, kNTN_TEXT, 0x01, 0, nullptr, 0, 0, 63);
  DTDATE last{};
  last.year = 20212;
  last.month = 12;
  last.day = 31;
  DT_DATE_TO_GDN(&last);
  // The lowest day allowed is 1, because the hook takes a day number of 0 as no date.
  N_TN_INIT_EXTENDED(nullptr, w, kCalDate, nullptr, kNTN_DATE, 0x01, 0, nullptr, 0, 1, f64(last.gdn));
  QV_WIND_ADD_FOCUS(w, kCalDate);
  // Taken before the grid exists and before CalLayout has put the header above the rows, so no
  // header height is taken off here as CalTakeArea does.
  QV_ELEMENT_GETPOS(w, kCalGrid, &ed->gridArea);
  ed->grid = N_RV_INIT_NEW(w, kCalGrid, 0, 0, 0, 0, 0, 0, 8, 0, _QV_STDPANE_EDIT_CAL_RV, ed);
  if (ed->grid) ed->grid->options = u16(ed->grid->options & ~(kNRV_OPT_BACKGROUNDS | kNRV_OPT_HLINES));
  CalLayout(ed);
  for (u16 index : {kCalPrevious, kCalNext}) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
    // A button already wrapped is left alone. Wrapping it again would save the editor's handler as
    // the button's own, and the handler would then call itself without end.
    if (!e || e->handler == _QV_STDPANE_EDIT_CAL_PANE_BUT) continue;
    const int i = index == kCalNext ? 1 : 0;
    ed->buttonHandler[i] = e->handler;
    ed->buttonState[i] = e->handlerState;
    e->handler = _QV_STDPANE_EDIT_CAL_PANE_BUT;
    e->handlerState = ed;
  }
}

}  // namespace

u32 _QV_STDPANE_EDIT_CAL_PANE(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  auto* ed = static_cast<QVSTDPANEEDIT*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT: CalInit(w, ed); return 0;
    case kQVWIND_MSG_RESIZED:
      // The new area has to be read before the layout, which works only from the stored one.
      CalTakeArea(ed);
      CalLayout(ed);
      return Std(w, message, a, b, e, x);
    case kQVWIND_MSG_WILL_CLOSE:
      // From here on CalShow still stores a date but finds no fields, and the layout and redraw
      // helpers return at once.
      ed->page = nullptr;
      ed->grid = nullptr;
      return Std(w, message, a, b, e, x);
    case kQVWIND_MSG_HIT:
      if (!e) return 0;
      switch (e->index) {
        case kCalPrevious: CalMonth(ed, -1); return 0;
        case kCalNext: CalMonth(ed, 1); return 0;
        case kCalGrid:
          if (ed->grid) CalGridHit(ed);
          return 0;
        default: return Std(w, message, a, b, e, x);
      }
    case kQVWIND_MSG_WHEEL:
      if (b == kCalTitle) {
        // The wheel's movement arrives in an unsigned word and is read as signed: 0xFFFF is -1 and
        // goes back a month. Each message moves one month, however large the movement.
        CalMonth(ed, i16(a) < 0 ? -1 : 1);
        return 1;
      }
      return Std(w, message, a, b, e, x);
    case kQVWIND_MSG_VALUE:
      if (a && b == kCalDate) {
        NTEXTFIELD* f = FieldOf(w, kCalDate);
        // An empty date leaves the calendar on its last day, and the host is told nothing.
        if (f && f->dayNumber) {
          QVT t = ed->dateTime;
          t.day = f->dayNumber;
          CalShow(ed, &t);
          Report(ed);
        }
        return 0;
      }
      return Std(w, message, a, b, e, x);
    default: return Std(w, message, a, b, e, x);
  }
}

QVSTDPANEEDIT* QV_STDPANE_EDIT_CAL_CREATE(QVWIND* host, i16 element, u32, ConstStringPtr title) {
  static const u8 kTitle[] = "\x0D" "Calendar Pane";
  return OnePageEditor(host, element, 0, title, kCalFlags, kTitle, kQVSTDPANE_DITL_CAL, _QV_STDPANE_EDIT_CAL_PANE);
}

void QV_STDPANE_EDIT_CAL_REMOVE(QVSTDPANEEDIT** editor) { FreeEditor(editor); }

// Answers from the block, not from the fields, so it works with or without a built page.
u8 QV_STDPANE_EDIT_CAL_GET(QVSTDPANEEDIT* editor, u32, QVT* out) {
  if (!editor || !out) return 0;
  *out = editor->dateTime;
  return 1;
}

u8 QV_STDPANE_EDIT_CAL_SET(QVSTDPANEEDIT* editor, u32, const QVT* in) {
  if (!editor || !in) return 0;
  return CalShow(editor, in);
}

// ===================== duration =====================

namespace {

QVRECT PageRect(const QVSTDPANEEDIT* ed) {
  QVRECT r{};
  QV_PANE_GET_POS(ed->pane, &r);
  return r;
}

i16 Indent(const QVSTDPANEEDIT* ed) { return (ed->options & kQVSTDPANE_NO_INDENT) ? 0 : 10; }

// Places both fields from the pane's rectangle, because the title and the options move them. With
// the page's left edge at 0, the normal indent and the normal width, the days run from 10 to 60
// and the time code starts at 80.
void QvdInit(QVWIND* w, QVSTDPANEEDIT* ed) {
  ed->page = w;
  const QVRECT page = PageRect(ed);
  // With a title the fields start 20 pixels down, just below the baseline at 16 on which QvdDraw
  // sets it.
  const i16 top = i16(page.top + (ed->title[0] ? 20 : 15));
  const i16 left = i16(page.left + Indent(ed));
  const i16 width = (ed->options & kQVSTDPANE_WIDE_DAYS) ? 85 : 50;
  const QVRECT days{top, left, i16(top + 15), i16(left + width)};
  QV_ELEMENT_SETPOS_EXTENDED(w, 1, &days, 0);
  // The upper limit is the largest value the u16 day count of a QVD can hold.
  N_TN_INIT_EXTENDED(nullptr, w, 1, nullptr, kNTN_INTEGER, kNTN_STYLE_LABEL_ABOVE, 0, nullptr, 0, 0, 65535);
  Str255 unit{};
  GET_IND_STRING(unit, kUnitStrings, 1);
  QV_ELEMENT_SET_PROPERTY(w, 1, kNTN_PROP_UNIT, unit);
  if (!(ed->options & kQVSTDPANE_NO_DAY_FOCUS)) QV_WIND_ADD_FOCUS(w, 1);
  // The right edge never falls left of the left one: in a pane too narrow for it, the time field
  // becomes zero wide rather than negative.
  const QVRECT time{top, i16(days.right + 20), i16(top + 15), i16(std::max<i32>(days.right + 20, page.right - 10))};
  QV_ELEMENT_SETPOS_EXTENDED(w, 2, &time, 0);
  N_TN_INIT_EXTENDED(nullptr, w, 2, nullptr, kNTN_TIMECODE, kNTN_STYLE_LABEL_ABOVE, 0, nullptr, 0, 0, 4294967295.0);
  QV_WIND_ADD_FOCUS(w, 2);
}

// Entering and leaving the drawing state are paired, so the font and colour chosen for the title
// do not carry over into the page's own drawing, which follows.
void QvdDraw(QVWIND* w, QVSTDPANEEDIT* ed) {
  if (!ed->title[0] || !w->view) return;
  const QVRECT page = PageRect(ed);
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  _N_CONTROLS_FIRST_FONT(g, 0, 0);
  ForeColour(g, ap.appearance.text);
  _N_CONTROLS_TEXT_AT(g, i16(page.left + Indent(ed)), i16(page.top + 16), ed->title);
  GDI_LEAVE(g, &save);
}

}  // namespace

u32 _QV_STDPANE_EDIT_QVD_PANE(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  auto* ed = static_cast<QVSTDPANEEDIT*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT: QvdInit(w, ed); return 0;
    case kQVWIND_MSG_DRAW:
      QvdDraw(w, ed);
      return Std(w, message, a, b, e, x);
    case kQVWIND_MSG_VALUE:
      // The a is passed on as it came, 0 included, so the host sees the same kind of change as the
      // page did.
      if (b == 1 || b == 2) Report(ed, a);
      return 0;
    case kQVWIND_MSG_WILL_CLOSE:
      ed->page = nullptr;
      return Std(w, message, a, b, e, x);
    default: return Std(w, message, a, b, e, x);
  }
}

QVSTDPANEEDIT* QV_STDPANE_EDIT_QVD_CREATE(QVWIND* host, i16 element, u32 options, ConstStringPtr title) {
  static const u8 kTitle[] = "\x08" "QVD Pane";
  const u32 flags = kQvdFlags | ((options & kQVSTDPANE_NO_INDENT) ? u32(kQVPANE_NO_FRAME) : 0u);
  return OnePageEditor(host, element, options, title, flags, kTitle, kQVSTDPANE_DITL_QVD, _QV_STDPANE_EDIT_QVD_PANE);
}

void QV_STDPANE_EDIT_QVD_REMOVE(QVSTDPANEEDIT** editor) { FreeEditor(editor); }

// The duration lives only in the page's fields, not in the block, which is why this needs a built
// page where the calendar's get does not.
u8 QV_STDPANE_EDIT_QVD_GET(QVSTDPANEEDIT* editor, u32, QVD* out) {
  if (!editor || !editor->page || !out) return 0;
  NTEXTFIELD* days = FieldOf(editor->page, 1);
  NTEXTFIELD* time = FieldOf(editor->page, 2);
  // a text still being typed counts
  if (days) _N_TN_TEXTTOVAL(days);
  if (time) _N_TN_TEXTTOVAL(time);
  std::memset(out, 0, sizeof *out);
  // The clamp comes before the cast because converting a double outside the range of u16 is
  // undefined.
  if (days) out->days = u16(std::clamp(days->value, 0.0, 65535.0));
  if (time) QVD_SET_TIME_WORD(out, time->timeCode);
  // Worked out last, from the days and the time just stored. A field that was not found counts as
  // zero through the memset.
  out->frameTotal = QVD_TO_FRAMES(out);
  return 1;
}

// Only the days and the time word are taken; the frame total of the input is ignored, as get works
// it out again.
u8 QV_STDPANE_EDIT_QVD_SET(QVSTDPANEEDIT* editor, u32, const QVD* in) {
  if (!editor || !editor->page || !in) return 0;
  if (NTEXTFIELD* days = FieldOf(editor->page, 1)) N_TN_SETVAL(days, f64(in->days));
  if (NTEXTFIELD* time = FieldOf(editor->page, 2)) N_TN_SETVALSMPTE(time, QVD_TIME_WORD(in));
  return 1;
}

// ===================== presets =====================

namespace {

void RecordName(StringPtr name) { Entry(name, kStrRecord); }

// A preset's name: the first 35 characters.
void KeepName(u8* to, ConstStringPtr from) {
  to[0] = std::min<u8>(from[0], 35);
  std::memcpy(to + 1, from + 1, to[0]);
}

// Every day's first slot over the whole day; weekdays or the weekend only on request.
bool BuiltIns() {
  struct BuiltIn {
    i16 name;
    bool weekdays, weekend;
  } const kBuiltIns[] = {{kStrEveryDay, true, true}, {kStrWeekdays, true, false}, {kStrWeekend, false, true}};
  try {
    gPresets.clear();
    for (const BuiltIn& b : kBuiltIns) {
      QVSTDPANEPRESET p{};
      Str255 name{};
      Entry(name, b.name);
      KeepName(p.name, name);
      QVS_INIT(&p.schedule);
      const SMPTERec empty = SMPTE_REC(kQVS_EMPTY);
      for (int day = 0; day < 7; ++day) {
        const bool weekend = day == 0 || day == 6;
        // A wanted day keeps the slots QVS_INIT gave it; on any other day every slot is emptied.
        // Days 0 and 6 are the weekend, so the weekdays preset empties just those two.
        if (weekend ? b.weekend : b.weekdays) continue;
        for (QVSSLOT& s : p.schedule.slots[day]) s.start = s.end = empty;
      }
      gPresets.push_back(p);
    }
  } catch (const std::bad_alloc&) {
    // Clears the list so that a part of the built-in presets is never taken for the whole.
    gPresets.clear();
    return false;
  }
  return true;
}

void ShowNotSaved(i32 code, ConstStringPtr name) {
  // Room for the longest Pascal string, 255 characters, and the closing zero.
  char file[256];
  std::memcpy(file, name + 1, name[0]);
  file[name[0]] = 0;
  QV_CORE_ERROR_C("Time slot presets not saved", code, file);
  Str255 text{};
  Entry(text, kStrNotSaved);
  QV_STDDLG_ALERT(text[0] ? text : nullptr, kQVSTDPANE_STR, u32(kStrNotSaved), 0);
}

}  // namespace

// The pointer is good only until the list next changes: saving, removing, parsing or forgetting
// presets may move or free the memory behind it.
const QVSTDPANEPRESET* _QV_STDPANE_PRESETS(u32* count) {
  if (count) *count = u32(gPresets.size());
  return gPresets.empty() ? nullptr : gPresets.data();
}

// Replaces whatever list there was. The bytes are copied as they stand, so the layout of
// QVSTDPANEPRESET is the record's format and a change to it makes existing records unreadable. A
// record of 2900 bytes gives two presets, and its last 100 bytes are dropped.
bool _QV_STDPANE_PRESETS_PARSE(const void* data, std::size_t size) {
  const std::size_t count = data ? size / sizeof(QVSTDPANEPRESET) : 0;
  if (!count) return BuiltIns();
  try {
    gPresets.assign(count, QVSTDPANEPRESET{});
  } catch (const std::bad_alloc&) {
    gPresets.clear();
    return false;
  }
  std::memcpy(gPresets.data(), data, count * sizeof(QVSTDPANEPRESET));
  // The schedule follows the name directly in memory, so a longer length byte would make drawing
  // the name run on into it.
  for (QVSTDPANEPRESET& p : gPresets)
    if (p.name[0] > 35) p.name[0] = 35;
  return true;
}

bool _QV_STDPANE_PRESETS_LOAD() {
  if (gPresetsLoaded) return true;
  Str255 name{};
  RecordName(name);
  // A missing record is no error: the null block goes to the parser with size 0 and brings in the
  // built-in presets. They reach the record only with the next save.
  void* block = name[0] ? FT_READ_PREFS_VAR(name, 0, ap.settingsFolder) : nullptr;
  const bool made = _QV_STDPANE_PRESETS_PARSE(block, block ? MEM_GET_SIZE_PTR(block) : 0);
  if (block) MEM_DISPOSE_PTR(&block);
  // Stays false after a failure, so the next call tries again instead of working with an empty
  // list.
  gPresetsLoaded = made;
  return made;
}

// Writes the whole list, not just the change, so the presets must have been loaded before;
// otherwise the record would lose those it holds. After a failed write the list in memory keeps
// the change.
bool _QV_STDPANE_PRESETS_SAVE() {
  Str255 name{};
  RecordName(name);
  // Cleared so that an old error is not reported for this write. If the write fails without
  // setting a code, -1 is reported.
  errno = 0;
  if (FT_PREFS_WRITE(gPresets.data(), u64(gPresets.size()) * sizeof(QVSTDPANEPRESET), name, ap.settingsFolder, 2,
                     nullptr))
    return true;
  ShowNotSaved(errno ? errno : -1, name);
  return false;
}

void _QV_STDPANE_PRESETS_FORGET() {
  gPresets.clear();
  gPresets.shrink_to_fit();
  gPresetsLoaded = false;
}

// A row of the presets pick list: the preset's name.
void _QV_STDPANE_EDIT_QVTSLOT_RANGE_PICK_PRESET(GDI* gdi, std::uintptr_t, u16 row, QVRECT, u8) {
  if (row < gPresets.size()) DRW_STRING(gdi, gPresets[row].name);
}

// ===================== time slots =====================

namespace {

void RangeShowDates(QVWIND* w, const QVSTDPANEEDIT* ed) {
  for (u16 item : {kRangeStart, kRangeEnd}) {
    NTEXTFIELD* f = FieldOf(w, item);
    if (!f) continue;
    Str255 text{};
    QVT_TO_STRING(item == kRangeStart ? &ed->schedule.start : &ed->schedule.end, kQVT_STYLE_ABBREV, 1, 1, 1, text);
    // The fields are set up for 63 characters. Lowering the length byte is enough to cut a Pascal
    // string.
    if (text[0] > 63) text[0] = 63;
    N_TN_SETTEXT(f, text);
  }
}

void RangeShowBoxes(QVWIND* w, const QVSTDPANEEDIT* ed) {
  for (const BoxBit& b : kBoxBits) QV_ELEMENT_SETVAL(w, b.box, (ed->schedule.flags & b.bit) ? 1 : 0);
}

void RangeInit(QVWIND* w, QVSTDPANEEDIT* ed) {
  ed->page = w;
  Str255 t{};
  Entry(t, kStrGroup);
  QV_ELEMENT_ADD(w, kQVELEM_GROUP, kRangeGroup, nullptr, 0, t, 0);
  N_TN_INIT_STR(nullptr, w, kRangeStart, kQVSTDPANE_STR, kStrStart, kNTN_TEXT, kNTN_STYLE_LABEL_ABOVE, nullptr,
                nullptr, 0, 0, 63);
  N_TN_INIT_STR(nullptr, w, kRangeEnd, kQVSTDPANE_STR, kStrEnd, kNTN_TEXT, kNTN_STYLE_LABEL_ABOVE, nullptr, nullptr,
                0, 0, 63);
  const u8 exceptions = (ed->options & kQVSTDPANE_EXCEPTIONS) ? 1 : 0;
  // Without the option the boxes are switched off but still show the schedule's flags.
  for (const BoxBit& b : kBoxBits) QV_ELEMENT_SETSTATE(w, b.box, exceptions);
  RangeShowDates(w, ed);
  RangeShowBoxes(w, ed);
}

void RangeAskDate(QVWIND* w, QVSTDPANEEDIT* ed, u16 item) {
  Str255 title{};
  Entry(title, item == kRangeStart ? kStrStartPrompt : kStrEndPrompt);
  // The dialog is given the schedule's own start or end, not a copy, so there is nothing to store
  // afterwards.
  QVT* t = item == kRangeStart ? &ed->schedule.start : &ed->schedule.end;
  const u8 chosen = QV_STDDLG_ASK_DATE(t, 0x7F, title);
  if (ed->page != w) return;  // the page went while the dialog was up
  RangeShowDates(w, ed);
  if (chosen) Report(ed);
}

void RangeFlip(QVWIND* w, QVSTDPANEEDIT* ed, u16 box) {
  if (!(ed->options & kQVSTDPANE_EXCEPTIONS)) return;
  QV_ELEMENT_FLIP(w, box);
  u32 flags = ed->schedule.flags;
  // Reads all six boxes again but touches only their bits. With flags 0x41 and box 4 just turned
  // on, the result is 0x61: bit 6 has no box and is kept.
  for (const BoxBit& b : kBoxBits) flags = QV_ELEMENT_GETVAL(w, b.box) ? (flags | b.bit) : (flags & ~b.bit);
  ed->schedule.flags = flags;
  Report(ed);
}

void SavePreset(QVSTDPANEEDIT* ed) {
  // Loading comes first, since the save below writes the whole list: without it the record would
  // end up with the new preset alone. Names are not compared, so the same name can appear twice.
  if (!_QV_STDPANE_PRESETS_LOAD()) return;
  Str255 name{}, prompt{};
  Entry(prompt, kStrNamePrompt);
  if (!QV_STDDLG_ASK_STRING(name, prompt)) return;
  QVSTDPANEPRESET p{};
  KeepName(p.name, name);
  p.schedule = ed->schedule;
  try {
    gPresets.push_back(p);
  } catch (const std::bad_alloc&) {
    return;
  }
  _QV_STDPANE_PRESETS_SAVE();
}

// The row picked from the presets (count 0: none, at once).
bool PickPreset(i16 title, u16* row) {
  Str255 t{};
  Entry(t, title);
  *row = 0;
  // Rows are u16, so at most 65535 presets are offered. The test after the dialog makes sure the
  // row can be used as an index, also when the list is empty.
  const u16 count = u16(std::min<std::size_t>(gPresets.size(), 0xFFFF));
  return QV_STDDLG_ASK_LIST_ITEM(t, row, count, 0, _QV_STDPANE_EDIT_QVTSLOT_RANGE_PICK_PRESET) && *row < count;
}

void LoadPreset(QVWIND* w, QVSTDPANEEDIT* ed) {
  if (!_QV_STDPANE_PRESETS_LOAD()) return;
  u16 row = 0;
  if (!PickPreset(kStrLoadTitle, &row)) return;
  // The key is looked at after the list dialog has closed, so shift counts if held at that moment.
  // This way of removing asks no question.
  if (TEST_KEYMODIFIER(3)) {  // shift: the picked preset goes instead
    gPresets.erase(gPresets.begin() + row);
    _QV_STDPANE_PRESETS_SAVE();
    return;
  }
  // Replaces the dates, flags and slots together, even when the page has gone. Only the range page
  // is refreshed below; the day pages take their slots from the block in DayInit.
  ed->schedule = gPresets[row].schedule;
  if (ed->page == w) {
    RangeShowDates(w, ed);
    RangeShowBoxes(w, ed);
  }
  Report(ed);
}

void RemovePreset() {
  u16 row = 0;
  if (!PickPreset(kStrRemoveTitle, &row)) return;
  if (!QV_STDDLG_ASK_QUESTION(kRemoveQuestion, 0, 0)) return;
  gPresets.erase(gPresets.begin() + row);
  _QV_STDPANE_PRESETS_SAVE();
}

// With end 0 for the start and 1 for the end, slot 3 has fields 7 and 8.
NTEXTFIELD* SlotField(QVWIND* w, int slot, int end) { return FieldOf(w, u16(2 * slot + 1 + end)); }

// The range page and anything else outside 1 to 7 gives -1, which the callers take as nothing to
// do.
int PageDay(const QVWIND* w) { return w->classId >= 1 && w->classId <= 7 ? int(w->classId) - 1 : -1; }

// Fills the page from the block and leaves ed->page alone, as that stands for the range page. The
// numbering has room for 24 slots: their fields end at 48, just before the first check box.
void DayInit(QVWIND* w, QVSTDPANEEDIT* ed) {
  const u16 type = (ed->options & kQVSTDPANE_FRAMES) ? kNTN_TIMECODE : kNTN_TIMECODE_NO_FRAMES;
  for (u16 i = 1; i <= 2 * kQVS_SLOTS; ++i) {
    N_TN_INIT_EXTENDED(nullptr, w, i, nullptr, type, kNTN_STYLE_LABEL_ABOVE, 0, nullptr, 0, 0, 4294967295.0);
    QV_WIND_ADD_FOCUS(w, i);
  }
  const int day = PageDay(w);
  if (day < 0) return;
  for (int s = 0; s < kQVS_SLOTS; ++s) {
    const QVSSLOT& slot = ed->schedule.slots[day][s];
    const u32 start = SMPTE_WORD(slot.start), end = SMPTE_WORD(slot.end);
    // One time being set is enough for a slot to count as used; its box is then on and both fields
    // are filled.
    const bool used = start != kQVS_EMPTY || end != kQVS_EMPTY;
    QV_ELEMENT_SETVAL(w, u16(kDayFirstBox + s), used ? 1 : 0);
    if (used) {
      if (NTEXTFIELD* f = SlotField(w, s, 0)) N_TN_SETVALSMPTE(f, start);
      if (NTEXTFIELD* f = SlotField(w, s, 1)) N_TN_SETVALSMPTE(f, end);
    } else {
      QV_ELEMENT_SETSTATE(w, u16(2 * s + 1), 0);
      QV_ELEMENT_SETSTATE(w, u16(2 * s + 2), 0);
    }
  }
}

// The whole day from the page: a slot whose box is set takes its fields, every other is empty.
void DayStore(QVWIND* w, QVSTDPANEEDIT* ed) {
  const int day = PageDay(w);
  if (day < 0) return;
  const SMPTERec empty = SMPTE_REC(kQVS_EMPTY);
  for (int s = 0; s < kQVS_SLOTS; ++s) {
    QVSSLOT& slot = ed->schedule.slots[day][s];
    NTEXTFIELD* start = SlotField(w, s, 0);
    NTEXTFIELD* end = SlotField(w, s, 1);
    if (QV_ELEMENT_GETVAL(w, u16(kDayFirstBox + s)) && start && end) {
      slot.start = SMPTE_REC(start->timeCode);
      slot.end = SMPTE_REC(end->timeCode);
    } else {
      slot.start = slot.end = empty;
    }
  }
}

// A time still being typed into the focused field of a day page counts: taking it stores the day.
void DayCommitTyping(QVWIND* page) {
  u16 index = 0;
  // Does nothing unless the focus is on this very page and it is a day page, so a field in another
  // window is never committed by mistake.
  if (!page || QV_WIND_GETFOCUS(&index) != page || PageDay(page) < 0) return;
  if (NTEXTFIELD* f = FieldOf(page, index)) _N_TN_TEXTTOVAL(f);
}

}  // namespace

u32 _QV_STDPANE_EDIT_QVTSLOT_RANGE_PANE(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x,
                                        void* data) {
  auto* ed = static_cast<QVSTDPANEEDIT*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT: RangeInit(w, ed); return 0;
    case kQVWIND_MSG_WILL_CLOSE:
      // Compared first, so that only the window the editor refers to can clear the pointer.
      if (ed->page == w) ed->page = nullptr;
      return Std(w, message, a, b, e, x);
    case kQVWIND_MSG_HIT:
      if (!e) return 0;
      switch (e->index) {
        case kRangeStart:
        case kRangeEnd: RangeAskDate(w, ed, e->index); return 0;
        case 3: case 4: case 5: case 6: case 7: case 8: RangeFlip(w, ed, e->index); return 0;
        case kRangeSave: SavePreset(ed); return 0;
        case kRangeLoad: LoadPreset(w, ed); return 0;
        case kRangeRemove: RemovePreset(); return 0;
        default: return 0;
      }
    default: return Std(w, message, a, b, e, x);
  }
}

u32 _QV_STDPANE_EDIT_QVTSLOT_DAY_PANE(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x,
                                      void* data) {
  auto* ed = static_cast<QVSTDPANEEDIT*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT: DayInit(w, ed); return 0;
    case kQVWIND_MSG_VALUE:
      if (!a) return Std(w, message, a, b, e, x);
      // Switching a box also switches its two fields: box 51 is slot 2, with fields 5 and 6. Boxes
      // and fields then both lead to the same store and report.
      if (b >= kDayFirstBox && b < kDayFirstBox + kQVS_SLOTS) {
        const u8 on = QV_ELEMENT_GETVAL(w, b) ? 1 : 0;
        const u16 s = u16(b - kDayFirstBox);
        QV_ELEMENT_SETSTATE(w, u16(2 * s + 1), on);
        QV_ELEMENT_SETSTATE(w, u16(2 * s + 2), on);
      }
      DayStore(w, ed);
      Report(ed);
      return 0;
    case 38:  // the page is put away with its edits kept
      // The order matters, because DayStore reads the field's value and not the text being typed.
      DayCommitTyping(w);
      DayStore(w, ed);
      return Std(w, message, a, b, e, x);
    default: return Std(w, message, a, b, e, x);
  }
}

QVSTDPANEEDIT* QV_STDPANE_EDIT_QVTSLOT_CREATE(QVWIND* host, i16 element, u32 options, ConstStringPtr title) {
  if (!QV_WIND_EXISTS(host)) return nullptr;
  QVSTDPANEEDIT* ed = NewEditor(element, options, title);
  if (!ed) return nullptr;
  // Comes before any page is built, since both kinds of page fill their controls from the
  // schedule.
  QVS_INIT(&ed->schedule);
  const u32 flags = kSlotFlags | ((options & kQVSTDPANE_NO_INDENT) ? u32(kQVPANE_NO_FRAME) : 0u);
  ed->pane = QV_PANE_NEW(host, u16(element), nullptr, flags);
  if (!ed->pane) {
    FreeEditor(&ed);
    return nullptr;
  }
  Str255 name{};
  Entry(name, kStrRangeTitle);
  bool added = QV_PANE_ADD(ed->pane, name, kRangePage, kQVSTDPANE_DITL_RANGE, 0, _QV_STDPANE_EDIT_QVTSLOT_RANGE_PANE, ed);
  // Stops at the first page that cannot be added; the test below then frees the whole editor. The
  // page ids 1 to 7 are what PageDay later maps to the schedule's days 0 to 6.
  for (i32 day = 1; added && day <= 7; ++day) {
    DT_GETDAYNAME(day, name, 0);
    added = QV_PANE_ADD(ed->pane, name, u32(day), kQVSTDPANE_DITL_DAY, 0, _QV_STDPANE_EDIT_QVTSLOT_DAY_PANE, ed);
  }
  if (!added || !QV_PANE_SELECT(ed->pane, kRangePage, 1)) {
    FreeEditor(&ed);
    return nullptr;
  }
  return ed;
}

void QV_STDPANE_EDIT_QVTSLOT_REMOVE(QVSTDPANEEDIT** editor) { FreeEditor(editor); }

u8 QV_STDPANE_EDIT_QVTSLOT_GET(QVSTDPANEEDIT* editor, u32, QVS* out) {
  if (!editor || !editor->pane || !out) return 0;
  // Committing the typed time sends it through the day page's hook into the block, so the copy
  // below includes it. It has to come before the copy.
  DayCommitTyping(QV_PANE_GET_SELECTED_WIND(editor->pane));
  *out = editor->schedule;
  return 1;
}

u8 QV_STDPANE_EDIT_QVTSLOT_SET(QVSTDPANEEDIT* editor, u32, const QVS* in) {
  if (!editor || !editor->pane || !in) return 0;
  // The range page first: a day page put away stores its day, which must not overwrite the new one.
  QV_PANE_SELECT(editor->pane, kRangePage, 1);
  editor->schedule = *in;
  // The schedule is stored by now; the 0 only says that there was no range page to show it on.
  if (!editor->page) return 0;
  RangeShowDates(editor->page, editor);
  RangeShowBoxes(editor->page, editor);
  return 1;
}
