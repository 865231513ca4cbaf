// Row views: set-up, geometry and the column table, the draw protocol counted through a recording
// draw procedure, the colour table on colour and one-bit screens, the redraw gate with and without
// the off-screen context, automatic widths, header cursors, enabling, disposal and a golden.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/qv_timer.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "rv_fixture.h"
#include "ui/cu.h"
#include "ui/drw.h"

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite of their own. Rectangles
// are written top, left, bottom, right throughout. The usual template gives a header of 16 pixels
// and rows of 14, so in an element at top 0 row n below the first shown row starts at 16 + 14 * n.
// The pixel positions and cell counts in the tests follow from that.
class RowViewTest : public RowViewFixture {};

// Compares field by field, as the predicate that EXPECT_PRED2 below calls with both rectangles.
bool Same(const QVRECT& a, const QVRECT& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
std::string Text(const QVRECT& r) {
  return "(" + std::to_string(r.top) + ", " + std::to_string(r.left) + ", " + std::to_string(r.bottom) + ", " +
         std::to_string(r.right) + ")";
}
// The parentheses around the QVRECT keep the preprocessor from splitting its braces at the commas.
// The rectangle argument appears twice and is evaluated again for the message when the check
// fails, so pass an expression without side effects.
#define EXPECT_RECT(r, t, l, b, rr) EXPECT_PRED2(Same, r, (QVRECT{t, l, b, rr})) << Text(r)

TEST_F(RowViewTest, GeometryKeepsWholeRows) {
  QVWIND* w = Window();
  // 105 pixels less the header's 16 leave 89, which holds 6 rows of 14 and 5 pixels over. The list
  // therefore ends at 16 + 84 = 100, and the element is cut to match.
  NROWVIEW* rv = Make(w, Template(1, 3, 50), {0, 0, 105, 200});
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->shownRows, 6u);
  EXPECT_RECT(rv->elementRect, 0, 0, 100, 200);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1)->rect.bottom, 100);  // shortened to whole rows
  EXPECT_RECT(rv->listRect, 16, 0, 100, 200);
  // The header rectangle stops 3 pixels short of the list, at 16 - 3 = 13. The footer starts the
  // same distance below it, at 100 + 3, even when it has no height.
  EXPECT_RECT(rv->headerRect, 0, 0, 13, 200);
  EXPECT_EQ(rv->footerRect.top, 103);
  // a footer takes its height from the bottom, 3 pixels below the list
  NROWVIEW t = Template(2, 3, 50);
  // The 12 pixels include the 3-pixel gap: 105 - 16 - 12 = 77 holds 5 rows, the list ends at 86,
  // and the footer runs from 86 + 3 = 89 to 86 + 12 = 98.
  t.footerHeight = 12;
  rv = Make(w, t, {0, 0, 105, 200});
  EXPECT_EQ(rv->shownRows, 5u);
  EXPECT_RECT(rv->listRect, 16, 0, 86, 200);
  EXPECT_RECT(rv->footerRect, 89, 0, 98, 200);
}

TEST_F(RowViewTest, SetUpFromTheTemplate) {
  QVWIND* w = Window();
  ap.appearance.fontSizes[3] = 11;
  // row height 0 takes the fourth font size + 4; 40 columns become 30 with plain column words
  NROWVIEW t = Template(1, 40, 20, 0);
  // Each word carries a hidden bit, a stray bit and a reversed column number, so the check that
  // every word comes out as its own position shows that set-up rewrites the whole word. The widths
  // are kept.
  for (u16 i = 0; i < kNRV_MAX_COLUMNS; ++i) t.columns[i].column = u16(kNRV_COL_HIDDEN | 0x2000 | (29 - i));
  // Every bit is set so that the checks below can tell the bits that set-up clears from those it
  // lets through.
  t.options = 0xFFFF;
  // Selection and scroll position are running state. Set-up starts them at 0 whatever the template
  // holds, since a new row view has no rows yet.
  t.selectedRow = 7;
  t.firstRow = 9;
  NROWVIEW* rv = Make(w, t, {10, 10, 200, 300});
  ASSERT_NE(rv, nullptr);
  EXPECT_NE(rv, &t);
  EXPECT_EQ(rv->rowHeight, 15);
  EXPECT_EQ(rv->columnCount, 30);
  for (u16 i = 0; i < kNRV_MAX_COLUMNS; ++i) EXPECT_EQ(rv->columns[i].column, i);
  EXPECT_EQ(rv->columns[5].width, 20);
  EXPECT_EQ(rv->selectedRow, 0u);
  EXPECT_EQ(rv->firstRow, 0u);
  EXPECT_EQ(rv->rowCount, 0u);
  EXPECT_EQ(rv->draw, RecordingRowDraw);
  // bits 1, 3, 4, 7 and 13 to 15 of the template's word go, bit 5 stays; the options set theirs
  EXPECT_EQ(rv->options & (0x0002 | 0x0008 | 0x0010 | 0x0080 | 0xE000), 0);
  EXPECT_TRUE(rv->options & kNRV_OPT_KEPT);
  EXPECT_TRUE(rv->options & kNRV_OPT_SHOW_SELECTION);
  EXPECT_TRUE(rv->options & kNRV_OPT_ENABLED);
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  EXPECT_EQ(e->kind, kQVELEM_ROWVIEW);
  EXPECT_EQ(e->controlState, rv);
  // With the copy option the element owns the state as well as pointing to it, so letting go of
  // the element frees it. Without the option, as in the next case, ownedState stays null and the
  // caller's memory must outlive the element's use of it.
  EXPECT_EQ(e->ownedState, rv);

  // the caller's template becomes the state without the copy option
  NROWVIEW mine = Template(2, 2, 30);
  Add(w, kQVELEM_USER, 2, {10, 320, 100, 400});
  EXPECT_EQ(N_RV_INIT_EXTENDED(&mine, w, nullptr, kNRV_INIT_BACKGROUNDS | kNRV_INIT_HIDE_SELECTION), &mine);
  // A null draw procedure is replaced by the default one, so the state's draw pointer can be
  // called either way.
  EXPECT_EQ(mine.draw, _N_RV_DEFAULT_DRAW);
  EXPECT_FALSE(mine.options & kNRV_OPT_SHOW_SELECTION);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 2)->ownedState, nullptr);
  QV_ELEMENT_UNUSE(QV_ELEMENT_FIND_BY_INDEX(w->elements, 2));  // before the caller's state goes
  EXPECT_EQ(mine.window, w);

  // no such element: NULL and nothing changes
  NROWVIEW none = Template(9, 2, 30);
  EXPECT_EQ(N_RV_INIT_EXTENDED(&none, w, nullptr, kNRV_INIT_COPY), nullptr);
  EXPECT_EQ(N_RV_INIT_EXTENDED(&none, nullptr, nullptr, 0), nullptr);
}

TEST_F(RowViewTest, InitNewSizesFromTheFonts) {
  ap.appearance.fontSizes[3] = 10;
  ap.appearance.fontSizes[0] = 12;
  QVWIND* w = Window();
  Add(w, kQVELEM_USER, 1, {10, 10, 150, 200});
  Add(w, kQVELEM_SLIDER, 2);
  int owner = 0;
  // header cells draw nothing: each column stays 8 wide
  NROWVIEW* rv = N_RV_INIT_NEW(w, 1, 2, 0, 0, 0, 0, 0, 3, 0, RecordingRowDraw, &owner);
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->rowHeight, 15);
  EXPECT_EQ(rv->headerHeight, 16);
  EXPECT_EQ(rv->user, &owner);
  EXPECT_TRUE(rv->options & kNRV_OPT_HLINES);
  EXPECT_TRUE(rv->options & kNRV_OPT_BACKGROUNDS);
  for (u16 i = 0; i < 3; ++i) EXPECT_EQ(rv->columns[i].width, 8) << i;
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1)->ownedState, rv);
  QVELEMENT* bar = QV_ELEMENT_FIND_BY_INDEX(w->elements, 2);
  EXPECT_EQ(bar->kind, kQVELEM_SLIDER);
  EXPECT_EQ(bar->linkedIndex, 1);
  EXPECT_EQ(bar->controlState, &rv->vScrollState);
  // The slider state is embedded in the row view, and this leads from it back to the row view that
  // holds it, so code that is handed only the bar's state can find its list.
  EXPECT_EQ(_N_RV_FROM_SLIDER(&rv->vScrollState), rv);
  // One unit of the vertical bar is one row, so the unit size has to equal the row height.
  EXPECT_EQ(rv->vScrollState.unitSize, 15);
}

TEST_F(RowViewTest, BarsAndButtonsAroundTheList) {
  QVWIND* w = Window(400, 300);
  // Elements 2 and 3 become the two bars and 4 to 7 the buttons. They must exist before set-up,
  // which converts and places them by index.
  for (u16 i = 2; i <= 7; ++i) Add(w, i <= 3 ? kQVELEM_SLIDER : kQVELEM_USER, i);
  NROWVIEW t = Template(1, 2, 60);
  t.vScroll = 2;
  t.hScroll = 3;
  t.button1 = 4;
  t.button2 = 5;
  t.button3 = 6;
  t.button4 = 7;
  const u32 all = kNRV_INIT_BACKGROUNDS | kNRV_INIT_HSCROLL | kNRV_INIT_BUTTON1 | kNRV_INIT_BUTTON2 |
                  kNRV_INIT_BUTTON3 | kNRV_INIT_BUTTON4 | kNRV_INIT_GROW_BOX;
  NROWVIEW* rv = Make(w, t, {20, 20, 160, 220}, all);
  ASSERT_NE(rv, nullptr);
  const QVRECT& list = rv->listRect;
  // The element is 140 high: 160 - 36 = 124 holds 8 rows of 14, so the list ends at 36 + 112 =
  // 148. The places of the bars and buttons below are measured from this shortened list, not from
  // the rectangle asked for.
  EXPECT_RECT(list, 36, 20, 148, 220);
  auto at = [&](u16 i) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, i); };
  // grow-box room and the horizontal bar: the buttons stack up from list bottom + 18 - 17
  EXPECT_RECT(at(5)->rect, 133, 222, 149, 238);
  EXPECT_RECT(at(4)->rect, 116, 222, 132, 238);
  EXPECT_EQ(at(2)->rect.top, 35);
  EXPECT_EQ(at(2)->rect.left, 222);
  EXPECT_EQ(at(2)->linkedIndex, 1);
  // buttons 3 and 4 sit left of the horizontal bar
  EXPECT_RECT(at(6)->rect, 150, 19, 166, 35);
  EXPECT_RECT(at(7)->rect, 150, 36, 166, 52);
  EXPECT_EQ(at(3)->rect.top, 150);
  EXPECT_EQ(at(3)->rect.left, 53);
  for (u16 i = 4; i <= 7; ++i) {
    EXPECT_EQ(at(i)->kind, kQVELEM_ICON) << i;
    EXPECT_EQ(at(i)->linkedIndex, 1) << i;
    EXPECT_FALSE(at(i)->flags & kQVELEM_MANAGED) << i;
  }
  EXPECT_FALSE(at(5)->flags & kQVELEM_ENABLED);  // button 2 waits for rows
  EXPECT_TRUE(at(4)->flags & kQVELEM_ENABLED);

  // buttons whose option is missing are not made and their indexes cleared; no horizontal bar
  // without its option
  Add(w, kQVELEM_USER, 9);
  Add(w, kQVELEM_USER, 10);
  NROWVIEW u = Template(8, 2, 60);
  u.hScroll = 9;
  u.button3 = 10;
  // Button 3's option is passed but the horizontal bar's is not, and its index still comes out as
  // 0. Its place is beside that bar, so it is not made without one, and element 10 keeps its kind.
  rv = Make(w, u, {200, 20, 280, 220}, kNRV_INIT_BACKGROUNDS | kNRV_INIT_BUTTON3);
  EXPECT_EQ(rv->hScroll, 0);
  EXPECT_EQ(rv->button3, 0);
  EXPECT_EQ(at(10)->kind, kQVELEM_USER);
}

TEST_F(RowViewTest, InitTakesItsOptionsFromTheTemplate) {
  QVWIND* w = Window();
  Add(w, kQVELEM_USER, 1, {10, 10, 150, 200});
  Add(w, kQVELEM_USER, 4);
  Add(w, kQVELEM_SLIDER, 3);
  NROWVIEW t = Template(1, 2, 50);
  t.vScroll = 3;
  t.hScroll = 3;  // no horizontal bar through this set-up
  t.button1 = 4;
  t.options = kNRV_OPT_GROW_BOX;
  // This entry point takes no option word and always works on the caller's struct. The button is
  // made because the template names an element for it, and the grow-box bit already in the
  // template's options is honoured.
  ASSERT_EQ(N_RV_INIT(&t, w, RecordingRowDraw), &t);
  EXPECT_EQ(t.hScroll, 0);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 4)->kind, kQVELEM_ICON);
  EXPECT_TRUE(t.options & kNRV_OPT_GROW_BOX);
  EXPECT_TRUE(t.options & kNRV_OPT_BACKGROUNDS);
  // grow-box room: button 1 ends 17 px above the list's bottom + 1
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 4)->rect.bottom, t.listRect.bottom + 1 - 17);
  QV_ELEMENT_UNUSE(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1));  // before the template goes
}

TEST_F(RowViewTest, ColumnRectangles) {
  QVWIND* w = Window();
  NROWVIEW* rv = Make(w, Template(1, 4, 40), {0, 0, 100, 200});
  // The rectangle passed in gives the top, the bottom and the right edge. Only left and right are
  // worked out from the column widths, so the same call serves header, list and single rows.
  const QVRECT r{10, 0, 20, 200};
  struct Case {
    const char* what;
    u16 hidden;   // a position to hide, or 99
    u16 frozen;
    u16 offset;
    u16 position;
    i16 left, right;
  } cases[] = {
      {"first", 99, 0, 0, 0, 0, 40},
      {"third", 99, 0, 0, 2, 80, 120},
      {"the last shown reaches the edge", 99, 0, 0, 3, 120, 200},
      {"past a hidden last column", 3, 0, 0, 2, 80, 200},
      {"a hidden column takes no room", 1, 0, 0, 2, 40, 80},
      {"scrolled", 99, 0, 30, 1, 10, 50},
      {"frozen columns stay", 99, 2, 30, 1, 40, 80},
      {"after the frozen ones", 99, 2, 30, 2, 50, 90},
  };
  for (const Case& c : cases) {
    // The hidden bit lives in the same word as the column number, so the words are written afresh
    // for each case or a column hidden earlier would stay hidden.
    for (u16 i = 0; i < 4; ++i) rv->columns[i].column = i;
    if (c.hidden != 99) rv->columns[c.hidden].column |= kNRV_COL_HIDDEN;
    rv->frozenColumns = c.frozen;
    rv->hOffset = c.offset;
    const QVRECT col = N_RV_GETNthCOL(rv, r, c.position);
    EXPECT_EQ(col.left, c.left) << c.what;
    EXPECT_EQ(col.right, c.right) << c.what;
    EXPECT_EQ(col.top, 10) << c.what;
    EXPECT_EQ(col.bottom, 20) << c.what;
  }
  // item rectangles: row, column, cell and list; rows off the list lie outside it
  rv->frozenColumns = 0;
  rv->hOffset = 0;
  for (u16 i = 0; i < 4; ++i) rv->columns[i].column = i;
  SetRows(rv, 100);
  rv->firstRow = 10;
  // The first flag asks for the full width and the second for the full height. Row 12 with row 10
  // at the top starts at 16 + 2 * 14 = 44. With both flags set the row and column no longer matter
  // and the result is the list rectangle.
  EXPECT_RECT(N_RV_GETITEMRECT(rv, 1, 0, 0, 12), 44, 0, 58, 200);
  EXPECT_RECT(N_RV_GETITEMRECT(rv, 0, 1, 1, 12), 16, 40, 100, 80);
  EXPECT_RECT(N_RV_GETITEMRECT(rv, 0, 0, 1, 12), 44, 40, 58, 80);
  EXPECT_RECT(N_RV_GETITEMRECT(rv, 1, 1, 0, 12), 16, 0, 100, 200);
  EXPECT_LE(N_RV_GETITEMRECT(rv, 1, 0, 0, 9).bottom, rv->listRect.top);
  // The distance of this row in pixels is more than 32 bits can hold. The result must still lie
  // below the list, because a wrapped value could land on a shown row and be drawn over it.
  EXPECT_GE(N_RV_GETITEMRECT(rv, 1, 0, 0, 4000000000u).top, rv->listRect.bottom);
  // data columns by number
  rv->columns[0].column = 3;
  rv->columns[3].column = 0;
  // The lookup goes by data column number and returns the entry at its present position, so after
  // the swap number 3 is found first. Set-up also numbers the slots past the four in use, so
  // finding nothing for 7 means the search stops at the column count.
  EXPECT_EQ(N_RV_GET_COL_BY_NUM(rv, 3), &rv->columns[0]);
  EXPECT_EQ(N_RV_GET_COL_BY_NUM(rv, 7), nullptr);
}

TEST_F(RowViewTest, HorizontalExtentAndItsOffset) {
  QVWIND* w = Window();
  Add(w, kQVELEM_SLIDER, 2);
  NROWVIEW t = Template(1, 3, 100);
  t.hScroll = 2;
  NROWVIEW* rv = Make(w, t, {0, 0, 100, 200}, kNRV_INIT_BACKGROUNDS | kNRV_INIT_HSCROLL);
  ASSERT_NE(rv->hScroll, 0);
  // Three columns of 100 need 300 pixels and the list has 200, so the bar's maximum is the 100
  // that do not fit.
  EXPECT_EQ(rv->shownWidth, 300);
  EXPECT_EQ(rv->hScrollState.element->maximum, 100u);
  rv->hOffset = 60;
  // shrinking the columns until they fit: the offset returns to 0
  rv->columns[2].width = 0;
  _N_RV_SETUP_HSCROLL(rv);
  EXPECT_EQ(rv->hOffset, 0);
  EXPECT_EQ(rv->hScrollState.element->maximum, 0u);
  // a wider list whose maximum falls below the offset: back to 0 as well, not clamped
  rv->columns[2].width = 100;
  _N_RV_SETUP_HSCROLL(rv);
  rv->hOffset = 90;
  const QVRECT wider{0, 0, 100, 250};
  // Moving the element works out the scroll range again without a call from here: 300 - 250 = 50.
  // The offset of 90 is past that and goes to 0. The offset of 40 set afterwards is within the
  // range, so it survives another set-up.
  QV_ELEMENT_SETPOS_EXTENDED(w, 1, &wider, 0);
  EXPECT_EQ(rv->hScrollState.element->maximum, 50u);
  EXPECT_EQ(rv->hOffset, 0);
  rv->hOffset = 40;
  _N_RV_SETUP_HSCROLL(rv);
  EXPECT_EQ(rv->hOffset, 40);
}

TEST_F(RowViewTest, RedrawCallsEachShownCellOnce) {
  QVWIND* w = Window();
  NROWVIEW* rv = Make(w, Template(1, 3, 50), {0, 0, 100, 200});
  SetRows(rv, 20);
  // Six rows fit, so rows 4 to 9 are drawn. Row 10 is the first one off the list and is used below
  // as the row that is not shown.
  rv->firstRow = 4;
  rv->columns[1].column |= kNRV_COL_HIDDEN;
  ClearDraws();
  N_RV_REDRAW(rv);
  ASSERT_EQ(Draws(kNRV_PART_HEADER).size(), 2u);
  EXPECT_EQ(Draws(kNRV_PART_HEADER)[1].column, 2);
  const auto cells = Draws(kNRV_PART_CELL);
  ASSERT_EQ(cells.size(), 12u);  // 6 rows x 2 shown columns
  EXPECT_EQ(cells.front().row, 4u);
  EXPECT_EQ(cells.back().row, 9u);
  EXPECT_RECT(cells[1].cell, 16, 50, 30, 200);  // the last shown column reaches the edge
  EXPECT_EQ(cells[0].colour, 1);
  // This call closes a redraw: it comes once, after the last cell, however many cells were drawn.
  // A draw procedure can use it to paint over finished content.
  ASSERT_EQ(Draws(kNRV_PART_REDRAWN).size(), 1u);
  EXPECT_EQ(gRvDraws.back().part, kNRV_PART_REDRAWN);
  EXPECT_TRUE(Draws(kNRV_PART_FOOTER).empty());

  struct Narrow {
    const char* what;
    void (*call)(NROWVIEW*);
    size_t headers, cells;
  } narrow[] = {
      {"rows", [](NROWVIEW* r) { N_RV_REDRAWCONT(r); }, 0, 12},
      {"one row", [](NROWVIEW* r) { N_RV_REDRAW_ONE(r, 6); }, 0, 2},
      {"a row not shown", [](NROWVIEW* r) { N_RV_REDRAW_ONE(r, 10); }, 0, 0},
      {"one cell", [](NROWVIEW* r) { N_RV_REDRAW_ONE_FIELD(r, 6, 2); }, 0, 1},
      {"header and footer", [](NROWVIEW* r) { N_RV_REDRAWHEADERANDFOOTER(r); }, 2, 0},
  };
  // Each narrower redraw still ends with the closing call, except when the row asked for is not
  // shown, where the draw procedure is not called at all.
  for (const Narrow& n : narrow) {
    ClearDraws();
    n.call(rv);
    EXPECT_EQ(Draws(kNRV_PART_HEADER).size(), n.headers) << n.what;
    EXPECT_EQ(Draws(kNRV_PART_CELL).size(), n.cells) << n.what;
    EXPECT_EQ(Draws(kNRV_PART_REDRAWN).size(), n.what == std::string("a row not shown") ? 0u : 1u) << n.what;
  }
  ClearDraws();
  N_RV_REDRAW_ONE_FIELD(rv, 6, 2);
  EXPECT_EQ(Draws(kNRV_PART_CELL)[0].row, 6u);
  EXPECT_EQ(Draws(kNRV_PART_CELL)[0].column, 2);

  // option 0x0010: a row call before the row's cells
  rv->options |= kNRV_OPT_ROW_DRAW;
  ClearDraws();
  N_RV_REDRAW_ONE(rv, 5);
  // Four calls: the row, its two shown cells and the closing call. The row call gets the full
  // width of row 5, one row below the first, from 16 + 14 = 30 to 44.
  ASSERT_EQ(gRvDraws.size(), 4u);
  EXPECT_EQ(gRvDraws[0].part, kNRV_PART_ROW);
  EXPECT_RECT(gRvDraws[0].cell, 30, 0, 44, 200);
}

TEST_F(RowViewTest, FrozenColumnsAreNeverPaintedOver) {
  QVWIND* w = Window();
  NROWVIEW* rv = Make(w, Template(1, 4, 60), {0, 0, 100, 200});
  SetRows(rv, 3);
  rv->frozenColumns = 2;
  rv->hOffset = 70;
  struct Clipped {
    u16 column;
    QVRECT clip;
  };
  // Static because the hook below is a plain function pointer and its lambda can capture nothing.
  // It is cleared by hand since it outlives the test body.
  static std::vector<Clipped> clips;
  clips.clear();
  // The clip has to be read while the draw procedure runs, as it is different for each cell. The
  // recording has already added the current cell at this point, so the last entry is the one being
  // drawn.
  gRvDuring = [](NROWVIEW* r, i16 part) {
    if (part != kNRV_PART_CELL) return;
    QVRECT c{};
    GDI_GET_CLIP_RECT(N_RV_GET_GDI(r), &c);
    clips.push_back({gRvDraws.back().column, c});
  };
  N_RV_REDRAWCONT(rv);
  // column 2 slid wholly under the frozen ones (50 to 110) and is not drawn; column 3 starts at
  // their right edge, not at its own 110
  ASSERT_EQ(clips.size(), 9u);
  EXPECT_EQ(clips[0].clip.left, 0);
  EXPECT_EQ(clips[1].clip.left, 60);
  EXPECT_EQ(clips[2].column, 3);
  EXPECT_EQ(clips[2].clip.left, 120);
  EXPECT_EQ(clips[2].clip.right, 200);
  // The cell rectangle itself still starts at 180 - 70 = 110 and only the clip is narrowed to 120.
  // The content thus stays in its scrolled place instead of being squeezed into the visible part.
  EXPECT_EQ(gRvDraws[2].cell.left, 110);
}

TEST_F(RowViewTest, TheGateAndTheOffscreenContext) {
  QVWIND* w = Window();
  NROWVIEW* on = Make(w, Template(1, 2, 50), {0, 0, 100, 200});
  NROWVIEW* off = Make(w, Template(2, 2, 50), {0, 210, 100, 310}, kNRV_INIT_BACKGROUNDS | kNRV_INIT_OFFSCREEN);
  ASSERT_TRUE(off->offscreenExists);
  SetRows(on, 3);
  SetRows(off, 3);
  // Drawing goes to whatever context this returns: the row view's own when it has one, otherwise
  // the view's. Draw procedures that ask for it work the same way in both cases.
  EXPECT_EQ(N_RV_GET_GDI(off), &off->offscreen);
  EXPECT_EQ(N_RV_GET_GDI(on), QV_VIEW_GET_GDI(w->view));

  // a hidden window draws nothing; the off-screen list keeps a full redraw pending
  QV_WIND_HIDE(w);
  ClearDraws();
  N_RV_REDRAW(on);
  N_RV_REDRAW(off);
  EXPECT_TRUE(gRvDraws.empty());
  // The refused redraw must be remembered, because the context still holds old content. An idle
  // while the window is hidden leaves the request standing, and the first idle after showing
  // carries it out.
  EXPECT_EQ(off->copyFlags, kNRV_COPY_FULL);
  Idle(off);
  EXPECT_TRUE(gRvDraws.empty());
  QV_WIND_SHOW(w);
  Drain();
  // the idle after showing redraws into the context and copies it once
  ClearDraws();
  Idle(off);
  EXPECT_EQ(Draws(kNRV_PART_CELL).size(), 6u);
  EXPECT_EQ(Draws(kNRV_PART_REDRAWN).size(), 1u);
  EXPECT_EQ(Draws(kNRV_PART_COPIED).size(), 1u);
  EXPECT_EQ(off->copyFlags, 0);
  ClearDraws();
  Idle(off);
  EXPECT_TRUE(gRvDraws.empty());

  // cells land in the context in its own coordinates and reach the window at the next idle only
  ap.appearance.hilite = RGBColor{0xC000, 0x1000, 0x2000};
  off->selectedRow = 1;
  N_RV_REDRAW_ONE(off, 1);
  const auto cells = Draws(kNRV_PART_CELL);
  ASSERT_EQ(cells.size(), 2u);
  // The context's origin is the element's top left corner, so the cell starts at 0 although the
  // list starts at 210 in the window. The pixel checked at 260 is 210 + 50, in row 1, which runs
  // from 30 to 44.
  EXPECT_RECT(cells[0].cell, 30, 0, 44, 50);
  EXPECT_EQ(off->copyFlags, kNRV_COPY_CHANGED);
  // Only the changed row is noted for copying, across both of its cells, so the next idle need not
  // copy the whole list.
  EXPECT_RECT(off->changedRect, 30, 0, 44, 100);
  EXPECT_FALSE(Is(Pixel(w, 260, 35), ap.appearance.hilite));
  Idle(off);
  EXPECT_TRUE(Is(Pixel(w, 260, 35), ap.appearance.hilite));
  EXPECT_FALSE(Is(Pixel(w, 260, 22), ap.appearance.hilite));

  // a drawing override lets the gate through while hidden
  QV_WIND_HIDE(w);
  GDI g{};
  ASSERT_TRUE(GDI_NEW(&g, 400, 200, kGDI_32BIT, 0));
  GDISAVE save{};
  GDI_ENTER(&g, &save);
  GDI_SET_OVERRIDE(&g);
  ClearDraws();
  N_RV_REDRAWCONT(on);
  // The override is taken off before its context is left and disposed, or later drawing would be
  // sent to a context that no longer exists.
  GDI_SET_OVERRIDE(nullptr);
  GDI_LEAVE(&g, &save);
  GDI_DISPOSE(&g);
  EXPECT_EQ(Draws(kNRV_PART_CELL).size(), 6u);
}

TEST_F(RowViewTest, ElementDrawWithTheOffscreenContextOnlyFramesAndMarks) {
  QVWIND* w = Window();
  NROWVIEW* rv = Make(w, Template(1, 2, 50), {10, 10, 110, 210}, kNRV_INIT_BACKGROUNDS | kNRV_INIT_OFFSCREEN);
  // A new row view with a context has its first full redraw pending. This idle uses it up, so the
  // flags checked below come from the draw call alone.
  Idle(rv);
  ClearDraws();
  N_RV_DRAW(rv);
  EXPECT_TRUE(gRvDraws.empty());
  // The context already holds the content, so the element's draw only asks for all three parts to
  // be copied again. The changed rectangle is the whole list in the context's coordinates,
  // starting at 16, 0 although the element is at 10, 10.
  EXPECT_EQ(rv->copyFlags, kNRV_COPY_CHANGED | kNRV_COPY_HEADER | kNRV_COPY_FOOTER);
  EXPECT_RECT(rv->changedRect, 16, 0, 100, 200);
  Idle(rv);
  EXPECT_EQ(Draws(kNRV_PART_COPIED).size(), 1u);
  // on screen the element's draw is header, rows and part 4
  NROWVIEW* plain = Make(w, Template(2, 2, 50), {120, 10, 220, 210});
  SetRows(plain, 2);
  ClearDraws();
  N_RV_DRAW(plain);
  EXPECT_EQ(Draws(kNRV_PART_HEADER).size(), 2u);
  EXPECT_EQ(Draws(kNRV_PART_CELL).size(), 4u);
  EXPECT_EQ(gRvDraws.back().part, kNRV_PART_REDRAWN);
}

TEST_F(RowViewTest, TheColourTable) {
  QVWIND* w = Window();
  NROWVIEW* rv = Make(w, Template(1, 2, 50), {0, 0, 100, 200});
  ap.appearance.hilite = RGBColor{0xA000, 0x2000, 0x3000};
  ap.appearance.text = RGBColor{0x1000, 0x1100, 0x1200};
  ap.appearance.dimmed = RGBColor{0x7000, 0x7100, 0x7200};
  ap.appearance.shades[5] = RGBColor{0xD000, 0xD100, 0xD200};
  RGBColor inverse{};
  GDI_GET_HILITE_INV_COLOR(&inverse);
  const RGBColor white{65535, 65535, 65535}, black{0, 0, 0};
  // On colour, a selected cell has the highlight behind its text while enabled, and dimmed text
  // when disabled. In black and white the selected background is black only while enabled and
  // falls back to white otherwise. Style 4 chooses the black and white set even when colour is
  // asked for, and the option without backgrounds goes before the selection.
  struct Case {
    const char* what;
    u16 options;  // besides enabled
    u16 style;
    u8 selected, text, enabled, colour;
    RGBColor want;
  } cases[] = {
      {"selected background", 0, 1, 1, 0, 1, 1, ap.appearance.hilite},
      {"selected text", 0, 1, 1, 1, 1, 1, inverse},
      {"selected text, disabled", 0, 1, 1, 1, 0, 1, ap.appearance.dimmed},
      {"list background", 0, 1, 0, 0, 1, 1, ap.appearance.shades[5]},
      {"list text", 0, 1, 0, 1, 1, 1, ap.appearance.text},
      {"dimmed text", 0, 1, 0, 1, 0, 1, ap.appearance.dimmed},
      {"black and white, selected", 0, 1, 1, 0, 1, 0, black},
      {"black and white, selected text", 0, 1, 1, 1, 1, 0, white},
      {"black and white, selected, disabled", 0, 1, 1, 0, 0, 0, white},
      {"black and white text", 0, 1, 0, 1, 1, 0, black},
      {"black and white background", 0, 1, 0, 0, 1, 0, white},
      {"style 4 is black and white", 0, 4, 1, 0, 1, 1, black},
      {"no backgrounds: white", kNRV_OPT_NO_BACKGROUND, 1, 1, 0, 1, 1, white},
      {"no backgrounds: black text", kNRV_OPT_NO_BACKGROUND, 1, 1, 1, 1, 1, black},
  };
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  // The call that sets the colour takes no context and works on the current one, so the view's
  // must be entered before its foreground colour can be read back.
  GDI_ENTER(g, &save);
  // Each case adds its option bits to this starting word, so the bits of one case do not carry
  // over into the next.
  const u16 base = rv->options;
  for (const Case& c : cases) {
    rv->options = u16(base | c.options);
    ap.appearance.style = c.style;
    N_RV_SET_DRAW_COLOR(rv, c.selected, c.text, c.enabled, c.colour);
    RGBColor got{};
    GDI_GET_FORE(g, &got);
    EXPECT_TRUE(got.red == c.want.red && got.green == c.want.green && got.blue == c.want.blue) << c.what;
  }
  // the enabled argument counts only while the row view is enabled
  rv->options = u16(base & ~kNRV_OPT_ENABLED);
  ap.appearance.style = 1;
  N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, 1);
  RGBColor got{};
  GDI_GET_FORE(g, &got);
  EXPECT_EQ(got.red, ap.appearance.dimmed.red);
  GDI_LEAVE(g, &save);
}

TEST_F(RowViewTest, CellsFollowTheColourTableOnColourAndOneBitScreens) {
  ap.appearance.style = 1;
  ap.appearance.managed = 0;
  ap.appearance.hilite = RGBColor{0xA000, 0x2000, 0x3000};
  ap.appearance.shades[5] = RGBColor{0xD000, 0xD100, 0xD200};
  // A 32-bit screen from 0 to 800 with a 1-bit screen to its right, from 800 to 1600. The desktop
  // must be told of the change before windows are made or moved, so that they match the new
  // screens.
  const OS_SCREEN screens[2] = {{{0, 0, 600, 800}, {22, 0, 600, 800}, 32, 1},
                                {{0, 800, 600, 1600}, {0, 800, 600, 1600}, 1, 0}};
  OS_SCREENS_SET(screens, 2);
  QV_DESKTOP_CHANGED();
  QVWIND* colour = Window();
  NROWVIEW* a = Make(colour, Template(1, 2, 50), {0, 0, 100, 200});
  SetRows(a, 3);
  a->selectedRow = 1;
  N_RV_REDRAW(a);
  // Row 1 runs from 30 to 44 and row 0 from 16 to 30, so heights 32 and 20 fall in the selected
  // row and in another one. Across, 100 lies in column 1 and 20 in column 0.
  EXPECT_TRUE(Is(Pixel(colour, 100, 32), ap.appearance.hilite));      // the selected row
  EXPECT_TRUE(Is(Pixel(colour, 100, 20), ap.appearance.shades[5]));   // another row
  EXPECT_EQ(Draws(kNRV_PART_CELL).front().colour, 1);
  // a sorted column's cells of rows not selected take the 73 % shade
  ap.appearance.shades[4] = RGBColor{0x9000, 0x9100, 0x9200};
  a->columns[1].column |= u16(2 << kNRV_COL_SORT_SHIFT);
  N_RV_REDRAW(a);
  EXPECT_TRUE(Is(Pixel(colour, 100, 20), ap.appearance.shades[4]));
  EXPECT_TRUE(Is(Pixel(colour, 100, 32), ap.appearance.hilite));
  EXPECT_TRUE(Is(Pixel(colour, 20, 20), ap.appearance.shades[5]));
  a->columns[1].column &= u16(~kNRV_COL_SORT);

  QVWIND* mono = Window();
  // Left 900 puts the window on the 1-bit screen. The draw procedure is then called with colour 0
  // and the same table gives black and white, though the appearance colours are unchanged.
  QV_VIEW_SET_POS_EXTENDED(mono->view, 900, 60, 1);
  QV_DESKTOP_APPLY_TO_VIEW(mono->view);
  Drain();
  NROWVIEW* b = Make(mono, Template(1, 2, 50), {0, 0, 100, 200});
  SetRows(b, 3);
  b->selectedRow = 1;
  ClearDraws();
  N_RV_REDRAW(b);
  ASSERT_FALSE(Draws(kNRV_PART_CELL).empty());
  EXPECT_EQ(Draws(kNRV_PART_CELL).front().colour, 0);
  EXPECT_TRUE(Is(Pixel(mono, 100, 32), RGBColor{0, 0, 0}));
  EXPECT_TRUE(Is(Pixel(mono, 100, 20), RGBColor{65535, 65535, 65535}));

  // background style 4: white on black on the colour screen too
  ap.appearance.style = 4;
  N_RV_REDRAW(a);
  EXPECT_TRUE(Is(Pixel(colour, 100, 32), RGBColor{0, 0, 0}));
  GDI* g = QV_VIEW_GET_GDI(colour->view);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  // A direct call for one cell of the selected row, made only to read the foreground colour it
  // leaves for the text: white, against the black background that style 4 gives.
  N_RV_CALLROWDRAW(a, kNRV_PART_CELL, 1, 0, N_RV_GETITEMRECT(a, 0, 0, 0, 1), 1, 0);
  RGBColor fore{};
  GDI_GET_FORE(g, &fore);
  GDI_LEAVE(g, &save);
  EXPECT_EQ(fore.red, 65535);
  EXPECT_EQ(fore.blue, 65535);
}

TEST_F(RowViewTest, TheDefaultDrawProcedureWritesColumnAndRow) {
  QVWIND* w = Window();
  NROWVIEW t = Template(1, 3, 50);
  Add(w, kQVELEM_USER, 1, {0, 0, 100, 200});
  NROWVIEW* rv = N_RV_INIT_EXTENDED(&t, w, nullptr, kNRV_INIT_COPY | kNRV_INIT_BACKGROUNDS);
  SetRows(rv, 10);
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  gSTRCAPSTATE = 1;
  // The default text counts from 1: position 2 and row 4 give "3,5", and a header shows only its
  // column, so position 1 gives "2". The captured string has its length in the first byte, hence
  // the + 1.
  N_RV_CALLROWDRAW(rv, kNRV_PART_CELL, 4, 2, N_RV_GETITEMRECT(rv, 0, 0, 2, 4), 1, kNRV_CALL_CAPTURE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSTRCAP + 1), gSTRCAP[0]), "3,5");
  gSTRCAPSTATE = 1;
  N_RV_CALLROWDRAW(rv, kNRV_PART_HEADER, 0, 1, N_RV_GETNthCOL(rv, rv->headerRect, 1), 1, kNRV_CALL_CAPTURE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSTRCAP + 1), gSTRCAP[0]), "2");
  GDI_LEAVE(g, &save);
  gSTRCAPSTATE = 0;
}

TEST_F(RowViewTest, AutoSizeMeasuresHeadersAndCells) {
  QVWIND* w = Window();
  NROWVIEW* rv = Make(w, Template(1, 3, 30), {0, 0, 100, 300});
  SetRows(rv, 20);
  // Widths are set for a whole column by part and column, or for one cell by column and row. A
  // header gets 18 pixels added and a cell 11, and a column takes the widest result.
  gRvWidths[{kNRV_PART_HEADER, 0}] = 40;   // 40 + 18
  gRvWidths[{kNRV_PART_CELL, 1}] = 20;     // 20 + 11
  gRvCellWidths[{2, 3}] = 50;              // a shown row: 50 + 11
  gRvCellWidths[{2, 15}] = 90;             // not shown
  ClearDraws();
  // A second argument of 1 measures only the shown rows, here 0 to 5, so the width of 90 at row 15
  // is not seen yet. The later calls with 0 go through all the rows and find it: 90 + 11 = 101.
  N_RV_AUTO_SIZE_COLUMNS(rv, 1);
  EXPECT_EQ(rv->columns[0].width, 58);
  EXPECT_EQ(rv->columns[1].width, 31);
  EXPECT_EQ(rv->columns[2].width, 61);
  // measuring draws the shown rows' cells (colour 0), then one redraw because widths changed
  size_t measured = 0;
  for (const RvDraw& d : Draws(kNRV_PART_CELL)) measured += d.colour == 0;
  // 6 shown rows times 3 columns. The cells of the redraw that follows are recorded with colour 1
  // and so are not counted.
  EXPECT_EQ(measured, 18u);
  EXPECT_EQ(Draws(kNRV_PART_REDRAWN).size(), 1u);
  // all rows; each measure starts again from the header, and the widest cell wins
  gRvWidths[{kNRV_PART_CELL, 1}] = 2;
  gRvCellWidths[{1, 7}] = 12;
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  EXPECT_EQ(rv->columns[2].width, 101);
  // 12 + 11 = 23, less than the 31 from before: measuring can make a column narrower as well as
  // wider.
  EXPECT_EQ(rv->columns[1].width, 23);
  // nothing changed: no redraw
  ClearDraws();
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  EXPECT_TRUE(Draws(kNRV_PART_REDRAWN).empty());
}

TEST_F(RowViewTest, AutoSizeShowsTheBusyCursorAfterHalfASecond) {
  QVWIND* w = Window();
  NROWVIEW* rv = Make(w, Template(1, 1, 30), {0, 0, 100, 300});
  SetRows(rv, 40);
  QV_FONTS_FIND_BY_NAME(ap.appearance.fontNames[3]);  // the font list is built (under its own watch)
  CU_SET(2007);
  static std::vector<std::pair<u32, u16>> seen;  // (tick, cursor) per measured cell
  seen.clear();
  gRvDuring = [](NROWVIEW*, i16 part) {
    // Measuring draws under an override, so this test leaves out the cells of the ordinary redraw
    // that can follow. Each measured cell then moves the clock on by one tick, and the 40 rows
    // cover ticks 0 to 39.
    if (part != kNRV_PART_CELL || GDI_IS_OVERIDE() == false) return;
    seen.push_back({OS_CLOCK_TICKS(), CU_GET()});
    OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + 1);
  };
  const u32 start = OS_CLOCK_TICKS();
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  ASSERT_EQ(seen.size(), 40u);
  for (const auto& [tick, cursor] : seen) {
    // 30 ticks are half a second at 60 ticks a second. The cell measured at exactly 30 is left
    // unchecked, so the test does not settle on which side of the limit the change falls.
    if (tick - start < 30) {
      EXPECT_EQ(cursor, 2007) << tick - start;
    } else if (tick - start > 30) {
      EXPECT_EQ(cursor, kNRV_CURSOR_BUSY) << tick - start;
    }
  }
  EXPECT_EQ(CU_GET(), 2007);  // given back
}

TEST_F(RowViewTest, HeaderCursors) {
  QVWIND* w = Window();
  NROWVIEW* rv = Make(w, Template(1, 3, 50), {0, 0, 100, 200});
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  struct Case {
    const char* what;
    QVPOINT at;
    u32 modifiers;
    u16 cursor;
  } cases[] = {
      {"inside a column", {5, 10}, 0, 0},
      {"near its right edge", {5, 40}, 0, kNRV_CURSOR_RESIZE},
      {"option key", {5, 10}, kOSMOD_OPTION, kNRV_CURSOR_MOVE},
      {"over the list", {40, 40}, 0, 0},
  };
  for (const Case& c : cases) {
    OS_EVENT_SET_MODIFIERS(c.modifiers);
    EXPECT_EQ(_QV_ELEMENT_DETERMIN_CURSOR(e, c.at), c.cursor) << c.what;
  }
  OS_EVENT_SET_MODIFIERS(0);
  w->flags |= kQVWIND_NOT_DRAWABLE;
  EXPECT_EQ(_QV_ELEMENT_DETERMIN_CURSOR(e, QVPOINT{5, 40}), 0);
  w->flags &= ~kQVWIND_NOT_DRAWABLE;
  // and the column under the last click
  w->view->lastClick = QVPOINT{40, 120};
  // The column is found from the horizontal place alone, so a click in the list counts as well as
  // one in the header: 120 lies in column 2 and 60 in column 1. A disabled row view answers -1,
  // which is not a column position.
  EXPECT_EQ(N_RV_FIND_COLUMN_CLICK(rv), 2);
  w->view->lastClick = QVPOINT{5, 60};
  EXPECT_EQ(N_RV_FIND_COLUMN_CLICK(rv), 1);
  rv->options &= u16(~kNRV_OPT_ENABLED);
  EXPECT_EQ(N_RV_FIND_COLUMN_CLICK(rv), -1);
}

TEST_F(RowViewTest, EnablingAndShowingCarryToTheParts) {
  QVWIND* w = Window();
  Add(w, kQVELEM_SLIDER, 2);
  Add(w, kQVELEM_USER, 3);
  Add(w, kQVELEM_USER, 4);
  NROWVIEW t = Template(1, 2, 50);
  t.vScroll = 2;
  t.button1 = 3;
  t.button2 = 4;
  NROWVIEW* rv = Make(w, t, {0, 0, 100, 200}, kNRV_INIT_BACKGROUNDS | kNRV_INIT_BUTTON1 | kNRV_INIT_BUTTON2);
  SetRows(rv, 4);
  ClearDraws();
  // Only the row view's own element is switched here. The bar and the buttons follow through the
  // indexes kept in its state, and the 8 cells, 4 rows of 2, show that this costs one redraw and
  // not one for each part.
  QV_ELEMENT_SETSTATE(w, 1, 0);
  EXPECT_FALSE(rv->options & kNRV_OPT_ENABLED);
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, 2));
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, 3));
  EXPECT_EQ(Draws(kNRV_PART_CELL).size(), 8u);  // drawn once, dimmed
  QV_ELEMENT_SETSTATE(w, 1, 1);
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(w, 2));
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(w, 4));
  SetRows(rv, 0);
  QV_ELEMENT_SETSTATE(w, 1, 0);
  QV_ELEMENT_SETSTATE(w, 1, 1);
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, 4));  // button 2 stays off without rows
  QV_ELEMENT_SETVIS(w, 1, 0);
  for (u16 i = 2; i <= 4; ++i) EXPECT_FALSE(QV_ELEMENT_FIND_BY_INDEX(w->elements, i)->flags & kQVELEM_VISIBLE) << i;
  QV_ELEMENT_SETVIS(w, 1, 1);
  for (u16 i = 2; i <= 4; ++i) EXPECT_TRUE(QV_ELEMENT_FIND_BY_INDEX(w->elements, i)->flags & kQVELEM_VISIBLE) << i;
}

TEST_F(RowViewTest, DisposeLetsGoOfEverything) {
  QVWIND* w = Window();
  Add(w, kQVELEM_SLIDER, 2);
  Add(w, kQVELEM_USER, 3);
  NROWVIEW t = Template(1, 2, 50);
  t.vScroll = 2;
  t.button1 = 3;
  NROWVIEW* rv = Make(w, t, {0, 0, 100, 200}, kNRV_INIT_BACKGROUNDS | kNRV_INIT_BUTTON1 | kNRV_INIT_OFFSCREEN);
  // The row view takes over this block and frees it on disposal, so it must come from the C
  // allocator and not be freed here.
  rv->selection = static_cast<u8*>(std::calloc(4, 1));
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  QV_ELEMENT_UNUSE(e);  // frees the state, the context and the selection (the sanitizer checks)
  // The element itself stays in the window after it is let go, so it can still be read. Its state
  // pointer and that of the bar must be null, since the bar's state was part of the memory just
  // freed.
  EXPECT_EQ(e->controlState, nullptr);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 2)->controlState, nullptr);
  EXPECT_NE(QV_ELEMENT_FIND_BY_INDEX(w->elements, 2)->kind, kQVELEM_SLIDER);
  EXPECT_NE(QV_ELEMENT_FIND_BY_INDEX(w->elements, 3)->kind, kQVELEM_ICON);
  // a window closed with its row views in it
  NROWVIEW u = Template(5, 2, 50);
  Make(w, u, {0, 210, 100, 300}, kNRV_INIT_BACKGROUNDS | kNRV_INIT_OFFSCREEN);
  // Closing the windows has to free the copied state and its off-screen context as well, without
  // the elements being let go one by one first.
  _QV_WIND_KILL_ALL();
}

TEST_F(RowViewTest, RowsPastSixteenBits) {
  QVWIND* w = Window();
  NROWVIEW* rv = Make(w, Template(1, 1, 50), {0, 0, 100, 200});
  SetRows(rv, 70000);
  // The six shown rows, 65535 to 65540, run across the 16-bit limit, so a row number cut to 16
  // bits anywhere on the way to the draw procedure would show up here.
  rv->firstRow = 65535;
  ClearDraws();
  N_RV_REDRAWCONT(rv);
  ASSERT_EQ(Draws(kNRV_PART_CELL).size(), 6u);
  EXPECT_EQ(Draws(kNRV_PART_CELL).front().row, 65535u);
  rv->firstRow = 80000;
  _N_RV_SETUP_VSCROLL(rv);
  // A first row past the end is pulled back until the last page is full: 70000 - 6 = 69994.
  EXPECT_EQ(rv->firstRow, 69994u);
  ClearDraws();
  N_RV_REDRAW_ONE(rv, 69999);
  ASSERT_EQ(Draws(kNRV_PART_CELL).size(), 1u);
  EXPECT_EQ(Draws(kNRV_PART_CELL).front().row, 69999u);
  EXPECT_TRUE(N_RV_IS_ROW_VISIBLE(rv, 69999));
  // 69999 - 65536 = 4463 has the same low 16 bits as the visible row 69999, so a comparison made
  // in 16 bits would wrongly call it visible.
  EXPECT_FALSE(N_RV_IS_ROW_VISIBLE(rv, 69999 - 65536));
}

TEST_F(RowViewTest, FewerRowsThanShownPaintTheRest) {
  QVWIND* w = Window();
  ap.appearance.shades[5] = RGBColor{0xD000, 0xD100, 0xD200};
  NROWVIEW* rv = Make(w, Template(1, 2, 50), {0, 0, 100, 200});
  SetRows(rv, 2);
  N_RV_REDRAWCONT(rv);
  // Two rows end at 16 + 28 = 44, so height 90 is below the last row and shows the list
  // background, not what was there before.
  EXPECT_TRUE(Is(Pixel(w, 100, 90), ap.appearance.shades[5]));
  // with no backgrounds (the page printer) nothing is painted
  rv->options |= kNRV_OPT_NO_BACKGROUND;
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  GDI_SET_FORE_RGB(g, 0x1234, 0x1234, 0x1234);
  // The band covers the part of the list under the two rows with a colour of its own, so any
  // painting there by the next redraw would be seen.
  const QVRECT band{60, 0, 100, 200};
  DRW_PAINT_RECT(g, &band);
  GDI_LEAVE(g, &save);
  N_RV_REDRAWCONT(rv);
  EXPECT_TRUE(Is(Pixel(w, 100, 90), RGBColor{0x1234, 0x1234, 0x1234}));
}

TEST_F(RowViewTest, WindowServicesMakeAOneColumnList) {
  QVWIND* w = Window();
  Add(w, kQVELEM_USER, 3, {10, 10, 200, 150});
  const QVUISERVICES* ui = QV_UI();
  ASSERT_NE(ui->rowViewSetup, nullptr);
  int owner = 0;
  // The window layer reaches row views through this table of services. The arguments are the
  // element, the row height, the number of rows and the owner. There is no header, so 190 pixels
  // hold 10 rows of 18.
  ui->rowViewSetup(w, 3, 18, 12, &owner);
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 3);
  ASSERT_EQ(e->kind, kQVELEM_ROWVIEW);
  NROWVIEW* rv = static_cast<NROWVIEW*>(e->controlState);
  EXPECT_EQ(rv->columnCount, 1);
  EXPECT_EQ(rv->rowHeight, 18);
  EXPECT_EQ(rv->headerHeight, 0);
  EXPECT_EQ(rv->rowCount, 12u);
  EXPECT_EQ(rv->user, &owner);
  EXPECT_EQ(rv->shownRows, 10u);
  ui->rowViewSetup(w, 99, 18, 12, &owner);  // no such element: nothing
}

TEST_F(RowViewTest, GoldenListWithHeaderSortArrowSelectionAndGrid) {
  // Style and managed state are fixed here so that the picture does not depend on the appearance
  // in use.
  ap.appearance.style = 1;
  ap.appearance.managed = 0;
  QVWIND* w = Window();
  NROWVIEW t = Template(1, 3, 60);
  Add(w, kQVELEM_USER, 1, {10, 10, 100, 190});
  NROWVIEW* rv = N_RV_INIT_EXTENDED(&t, w, nullptr,
                                    kNRV_INIT_COPY | kNRV_INIT_BACKGROUNDS | kNRV_INIT_HLINES | kNRV_INIT_VLINES |
                                        kNRV_INIT_SORT_ARROWS);
  SetRows(rv, 4);
  rv->columns[1].column |= u16(1 << kNRV_COL_SORT_SHIFT);
  rv->selectedRow = 2;
  N_RV_DRAW(rv);
  // The compared area is the element's rectangle with 4 pixels more on each side, so that the
  // frame drawn around the list is part of the picture.
  ExpectControlGolden(w, QVRECT{6, 6, 104, 194}, "row_view");
}

}  // namespace
