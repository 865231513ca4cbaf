// The raster grid as a creator sets it up: eight rows by ten columns, five by six shown, with both
// scroll bars. Reading and setting cells under the one-per rules, clicks and drags over the cells
// and headers with the scripted mouse, scrolling past an edge, and drawing through the creator's
// procedures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_sl.h"
#include "controls/n_tr.h"
#include "framework/mac.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_view.h"

namespace {

enum : u16 { kGRID = 1, kCOLUMN_BAR = 2, kROW_BAR = 3 };
constexpr i16 kROWS = 8, kCOLUMNS = 10, kSHOWN_ROWS = 5, kSHOWN_COLUMNS = 6, kW = 20, kH = 16;
constexpr QVRECT kCONTENT{40, 60, 40 + kSHOWN_ROWS * kH, 60 + kSHOWN_COLUMNS * kW};  // 120, 180

struct Changed {
  i16 row, column;
  u8 value;
  bool operator==(const Changed&) const = default;
};
struct Drawn {
  i32 row, column;  // a header has -1 for the other
  u8 value;
  QVRECT r;
};
std::vector<Changed> gChanged;
std::vector<Drawn> gCells, gRowHeads, gColumnHeads;
std::vector<std::pair<NRASTER*, u8>> gDuringScroll;

void OnChange(NRASTER*, i16 row, i16 column, u8 value, u32 refcon) {
  EXPECT_EQ(refcon, 77u);
  gChanged.push_back({row, column, value});
}
void OnCell(NRASTER*, i16 row, u16 column, u8 value, QVRECT* r) { gCells.push_back({row, column, value, *r}); }
void OnRow(NRASTER*, u16 row, QVRECT* r) { gRowHeads.push_back({row, -1, 0, *r}); }
void OnColumn(NRASTER*, u16 column, QVRECT* r) { gColumnHeads.push_back({-1, column, 0, *r}); }
void OnThumb(NSLIDER*) { gDuringScroll.push_back({gRASTER, gN_TR_DRAWSCROLL}); }

class RasterGrid : public ControlsFixture {
 protected:
  QVWIND* w = nullptr;
  NRASTER g{};
  u8 values[kROWS * 2]{};
  u8 disabled[kROWS * 2]{};

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    gChanged.clear();
    gCells.clear();
    gRowHeads.clear();
    gColumnHeads.clear();
    gDuringScroll.clear();
    w = Window();
    g.content = kCONTENT;
    g.rowHeader = {kCONTENT.top, 10, kCONTENT.bottom, kCONTENT.left};
    g.columnHeader = {20, kCONTENT.left, kCONTENT.top, kCONTENT.right};
    g.columnBarRect = {kCONTENT.bottom, kCONTENT.left, i16(kCONTENT.bottom + 16), kCONTENT.right};
    g.rowBarRect = {kCONTENT.top, kCONTENT.right, kCONTENT.bottom, i16(kCONTENT.right + 16)};
    g.clip = {20, 10, i16(kCONTENT.bottom + 16), i16(kCONTENT.right + 16)};
    g.rows = kROWS;
    g.columns = kCOLUMNS;
    g.columnWidth = kW;
    g.rowHeight = kH;
    g.values = values;
    g.disabled = disabled;
    g.bytesPerRow = 2;
    g.window = w;
    g.shownColumns = kSHOWN_COLUMNS;
    g.shownRows = kSHOWN_ROWS;
    g.cellProc = OnCell;
    g.rowProc = OnRow;
    g.columnProc = OnColumn;
    g.changeProc = OnChange;
    g.refcon = 77;
    QVELEMENT* e = Add(w, kQVELEM_GRID, kGRID, {20, 10, kCONTENT.bottom, kCONTENT.right});
    e->controlState = &g;
    Add(w, kQVELEM_SLIDER, kCOLUMN_BAR, g.columnBarRect);
    Add(w, kQVELEM_SLIDER, kROW_BAR, g.rowBarRect);
    ASSERT_NE(N_SL_INIT(&g.columnBar, w, nullptr, kCOLUMN_BAR, kNSL_HSCROLL, kCOLUMNS - kSHOWN_COLUMNS, 0, OnThumb), nullptr);
    ASSERT_NE(N_SL_INIT(&g.rowBar, w, nullptr, kROW_BAR, kNSL_VSCROLL, kROWS - kSHOWN_ROWS, 0, OnThumb), nullptr);
    for (u16 bar : {kCOLUMN_BAR, kROW_BAR}) QV_ELEMENT_FIND_BY_INDEX(w->elements, bar)->linkedIndex = kGRID;
    Drain();
    gDuringScroll.clear();
  }
  void TearDown() override {
    gMACOS->modifierWord = 0;
    gMACOS->buttons[0] = 0;
    _QV_WIND_KILL_ALL();
    ControlsFixture::TearDown();
  }

  void SetBit(u8* bits, int row, int column) { bits[row * 2 + column / 8] |= u8(1u << (column % 8)); }
  bool Bit(int row, int column) const { return values[row * 2 + column / 8] & (1u << (column % 8)); }
  std::vector<int> RowBits(int row) const {
    std::vector<int> out;
    for (int c = 0; c < kCOLUMNS; ++c) out.push_back(Bit(row, c));
    return out;
  }
  // The centre of a cell shown on screen (by its place among the shown ones).
  static QVPOINT CellPoint(int shownRow, int shownColumn) {
    return {i16(kCONTENT.top + shownRow * kH + kH / 2), i16(kCONTENT.left + shownColumn * kW + kW / 2)};
  }
  // The mouse held at a point for n polls.
  static std::vector<std::pair<QVPOINT, u32>> Held(QVPOINT p, int n) { return std::vector<std::pair<QVPOINT, u32>>(n, {p, 1}); }
  // A press at `at` handed to the grid as the window's standard handling does; the mouse then
  // follows the held samples and comes up at the last.
  void Click(QVPOINT at, const std::vector<std::pair<QVPOINT, u32>>& held = {}, u32 modifiers = 0) {
    HandPress(w, at, held, modifiers, [this] { N_TR_HANDLE(&g); });
  }
};

TEST_F(RasterGrid, CellsReadZeroOutsideTheGridWithoutBitsOrWhenDisabled) {
  SetBit(values, 2, 9);
  SetBit(values, 3, 4);
  SetBit(disabled, 3, 4);
  struct Case {
    i16 row;
    u16 column;
    u32 value, state;
  } cases[] = {{2, 9, 1, 1}, {2, 8, 0, 1}, {3, 4, 0, 0}, {-1, 0, 0, 0}, {8, 0, 0, 0}, {0, 10, 0, 0}, {0, 40000, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(N_TR_GETVAL(&g, c.row, c.column), c.value) << c.row << "," << c.column;
    EXPECT_EQ(N_TR_GETSTATE(&g, c.row, c.column), c.state) << c.row << "," << c.column;
  }
  // rows narrower than the columns hold no cells; nor does a grid without value bits
  g.bytesPerRow = 1;
  EXPECT_EQ(N_TR_GETVAL(&g, 2, 9), 0u);
  N_TR_SETVAL(&g, 0, 9, 1);
  g.bytesPerRow = 2;
  EXPECT_FALSE(Bit(0, 9));
  g.values = nullptr;
  EXPECT_EQ(N_TR_GETSTATE(&g, 2, 9), 0u);
  N_TR_SETVAL(&g, 2, 9, 0);
  N_TR_SETVAL_ND(&g, 2, 9, 0);
  g.values = values;
  EXPECT_TRUE(Bit(2, 9));
  // outside the grid nothing is written
  N_TR_SETVAL(&g, 8, 0, 1);
  N_TR_SETVAL(&g, 0, 10, 1);
  EXPECT_EQ(values[kROWS * 2 - 1], 0);
  EXPECT_TRUE(gChanged.empty());
}

TEST_F(RasterGrid, OnePerRowClickMovesTheSetCellAndAClickOnTheSetCellClearsIt) {
  g.onePerRow = 1;
  N_TR_SETVAL_ND(&g, 2, 1, 1);
  gChanged.clear();
  Click(CellPoint(2, 5));
  EXPECT_EQ(gChanged, (std::vector<Changed>{{2, 1, 0}, {2, 5, 1}}));
  EXPECT_EQ(RowBits(2), (std::vector<int>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  // the shown cells touched were drawn
  ASSERT_EQ(gCells.size(), 2u);
  EXPECT_EQ(gCells[1].row, 2);
  EXPECT_EQ(gCells[1].column, 5);
  EXPECT_EQ(gCells[1].value, 1);

  gChanged.clear();
  Click(CellPoint(2, 5));
  EXPECT_EQ(gChanged, (std::vector<Changed>{{2, 5, 0}}));
  EXPECT_EQ(RowBits(2), std::vector<int>(kCOLUMNS, 0));

  // setting the set cell again is no change at all
  N_TR_SETVAL(&g, 2, 5, 1);
  gChanged.clear();
  N_TR_SETVAL(&g, 2, 5, 1);
  EXPECT_TRUE(gChanged.empty());
}

TEST_F(RasterGrid, OnePerColumnAndDisabledCellsNeverChange) {
  g.onePerColumn = 1;
  SetBit(values, 0, 3);
  SetBit(values, 4, 3);
  SetBit(disabled, 4, 3);
  N_TR_SETVAL(&g, 2, 3, 1);
  EXPECT_EQ(gChanged, (std::vector<Changed>{{0, 3, 0}, {2, 3, 1}}));
  EXPECT_TRUE(Bit(4, 3));  // disabled: kept
  gChanged.clear();
  N_TR_SETVAL(&g, 4, 3, 0);
  N_TR_SETVAL(&g, 4, 3, 1);
  EXPECT_TRUE(Bit(4, 3));
  EXPECT_TRUE(Bit(2, 3));  // a disabled cell is not set, though the rule cleared the others
  EXPECT_EQ(gChanged, (std::vector<Changed>{}));
}

TEST_F(RasterGrid, DraggingPaintsTheFirstCellsNewValueSkippingDisabledCells) {
  SetBit(values, 1, 1);
  SetBit(disabled, 1, 3);
  Click(CellPoint(1, 0), {{CellPoint(1, 1), 1}, {CellPoint(1, 2), 1}, {CellPoint(1, 3), 1}, {CellPoint(1, 4), 1}});
  EXPECT_EQ(RowBits(1), (std::vector<int>{1, 1, 1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(gChanged, (std::vector<Changed>{{1, 0, 1}, {1, 2, 1}, {1, 4, 1}}));
  // a drag from a set cell clears
  gChanged.clear();
  Click(CellPoint(1, 4), {{CellPoint(1, 2), 1}});
  EXPECT_EQ(RowBits(1), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(gChanged, (std::vector<Changed>{{1, 4, 0}, {1, 2, 0}}));
}

TEST_F(RasterGrid, DraggingBelowTheLastShownRowScrollsOneRowPerStep) {
  const QVPOINT below{i16(kCONTENT.bottom + 3), CellPoint(0, 1).h};
  // released after two steps
  Click(CellPoint(0, 1), Held(below, 2));
  EXPECT_EQ(g.firstRow, 2);
  EXPECT_EQ(g.rowBar.element->value, 2u);
  // held long: until the last row is shown, every row passed painted
  g.firstRow = 0;
  N_SL_SETVAL(&g.rowBar, 0);
  Click(CellPoint(4, 2), Held({below.v, CellPoint(0, 2).h}, 20));
  EXPECT_EQ(g.firstRow, kROWS - kSHOWN_ROWS);
  EXPECT_EQ(g.rowBar.element->value, u32(kROWS - kSHOWN_ROWS));
  std::vector<int> column2;
  for (int r = 0; r < kROWS; ++r) column2.push_back(Bit(r, 2));
  EXPECT_EQ(column2, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(g.firstColumn, 0);
  // and back up past the top edge, one row per step to the first
  Click(CellPoint(0, 3), Held({i16(kCONTENT.top - 2), CellPoint(0, 3).h}, 20));
  EXPECT_EQ(g.firstRow, 0);
  std::vector<int> column3;
  for (int r = 0; r < kROWS; ++r) column3.push_back(Bit(r, 3));
  EXPECT_EQ(column3, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST_F(RasterGrid, DraggingPastTheRightEdgeScrollsTheColumns) {
  const QVPOINT right{CellPoint(1, 0).v, i16(kCONTENT.right + 2)};
  Click(CellPoint(1, 5), Held(right, 20));
  EXPECT_EQ(g.firstColumn, kCOLUMNS - kSHOWN_COLUMNS);
  EXPECT_EQ(g.columnBar.element->value, u32(kCOLUMNS - kSHOWN_COLUMNS));
  EXPECT_EQ(RowBits(1), (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(g.firstRow, 0);
}

TEST_F(RasterGrid, HeadersSetAndClearWholeRowsAndColumns) {
  const QVPOINT column4{i16(g.columnHeader.top + 5), CellPoint(0, 4).h};
  const QVPOINT row3{CellPoint(3, 0).v, i16(g.rowHeader.left + 5)};
  Click(column4);
  for (int r = 0; r < kROWS; ++r) EXPECT_TRUE(Bit(r, 4)) << r;
  Click(row3);
  EXPECT_EQ(RowBits(3), std::vector<int>(kCOLUMNS, 1));
  // shift-click clears the whole column, rows not shown as well
  Click(column4, {}, kOSMOD_SHIFT);
  for (int r = 0; r < kROWS; ++r) EXPECT_FALSE(Bit(r, 4)) << r;
  EXPECT_TRUE(Bit(3, 5));
  // with the one-per-column rule a plain click sets only row 0 of the column
  g.onePerColumn = 1;
  gChanged.clear();
  Click({i16(g.columnHeader.top + 5), CellPoint(0, 1).h});
  // row 3 was set by the row header; the rule clears it as row 0 is set
  EXPECT_EQ(gChanged, (std::vector<Changed>{{3, 1, 0}, {0, 1, 1}}));
  for (int r = 0; r < kROWS; ++r) EXPECT_EQ(Bit(r, 1), r == 0) << r;
  // dragging along the header paints each column the mouse passes
  Click(column4, {{{column4.v, CellPoint(0, 5).h}, 1}});
  EXPECT_TRUE(Bit(0, 4));
  EXPECT_TRUE(Bit(0, 5));

  // a shift-drag down the row headers past the bottom clears each row it passes and scrolls
  g.onePerColumn = 0;
  for (int r = 0; r < kROWS; ++r) N_TR_SETVAL_ND(&g, u16(r), 9, 1);
  Click(row3, Held({i16(kCONTENT.bottom + 3), row3.h}, 10), kOSMOD_SHIFT);
  EXPECT_EQ(g.firstRow, kROWS - kSHOWN_ROWS);
  EXPECT_EQ(g.rowBar.element->value, u32(kROWS - kSHOWN_ROWS));
  std::vector<int> column9;
  for (int r = 0; r < kROWS; ++r) column9.push_back(Bit(r, 9));
  EXPECT_EQ(column9, (std::vector<int>{1, 1, 1, 0, 1, 0, 0, 0}));  // row 4 was jumped over
}

TEST_F(RasterGrid, RedrawDrawsShownHeadersAndCellsAndDimsDisabledCells) {
  g.firstColumn = 2;
  g.firstRow = 1;
  SetBit(values, 1, 2);
  SetBit(disabled, 2, 3);
  {  // the cells black beforehand: the procedure here paints nothing, the dimming does
    GDI* gdi = QV_VIEW_GET_GDI(w->view);
    GDISAVE save{};
    GDI_ENTER(gdi, &save);
    GDI_SET_FORE_RGB(gdi, 0, 0, 0);
    DRW_PAINT_RECT(gdi, &kCONTENT);
    GDI_LEAVE(gdi, &save);
  }
  N_TR_REDRAWCONT(&g);
  ASSERT_EQ(gColumnHeads.size(), size_t(kSHOWN_COLUMNS));
  EXPECT_EQ(gColumnHeads[0].column, 2);
  EXPECT_EQ(gColumnHeads[1].r.left, kCONTENT.left + kW);
  EXPECT_EQ(gColumnHeads[1].r.right, kCONTENT.left + 2 * kW);
  EXPECT_EQ(gColumnHeads[1].r.top, g.columnHeader.top);
  EXPECT_EQ(gColumnHeads[1].r.bottom, g.columnHeader.bottom);
  ASSERT_EQ(gRowHeads.size(), size_t(kSHOWN_ROWS));
  EXPECT_EQ(gRowHeads[0].row, 1);
  EXPECT_EQ(gRowHeads[2].r.top, kCONTENT.top + 2 * kH);
  EXPECT_EQ(gRowHeads[2].r.left, g.rowHeader.left);
  // every shown cell but the disabled one reached the procedure, inset by one at the top-left
  EXPECT_EQ(gCells.size(), size_t(kSHOWN_COLUMNS * kSHOWN_ROWS - 1));
  for (const Drawn& d : gCells) EXPECT_FALSE(d.row == 2 && d.column == 3);
  const Drawn& first = gCells[0];
  EXPECT_EQ(first.row, 1);
  EXPECT_EQ(first.column, 2);
  EXPECT_EQ(first.value, 1);
  EXPECT_EQ(first.r.top, kCONTENT.top + 1);
  EXPECT_EQ(first.r.left, kCONTENT.left + 1);
  EXPECT_EQ(first.r.bottom, kCONTENT.top + kH);
  EXPECT_EQ(first.r.right, kCONTENT.left + kW);
  // the disabled cell (shown at row 1, column 1) is dimmed inside its rectangle
  auto same = [&](i16 dh, i16 dv) {
    const i16 h = i16(kCONTENT.left + kW + kW / 2 + dh), v = i16(kCONTENT.top + kH + kH / 2 + dv);
    const OS_RGB dimmed = Pixel(w, h, v), plain = Pixel(w, i16(h + kW), v);
    return dimmed.red == plain.red && dimmed.green == plain.green && dimmed.blue == plain.blue;
  };
  EXPECT_FALSE(same(0, 0) && same(1, 0) && same(0, 1) && same(1, 1));
  // column headers painted with the sorted-column colour when asked
  g.paintColumnHeaders = 1;
  N_TR_DRAWCOL(&g, 3);
  EXPECT_TRUE(Is(Pixel(w, i16(kCONTENT.left + kW + 3), i16(g.columnHeader.top + 3)), ap.appearance.shades[4]));
}

TEST_F(RasterGrid, TheWindowRoutesCellAndScrollBarClicksToTheGrid) {
  Press(w, CellPoint(0, 0));
  EXPECT_TRUE(Bit(0, 0));
  // a click on the row bar's lower arrow tracks the bar with the grid published
  const QVPOINT arrow{i16(g.rowBarRect.bottom - 4), i16(g.rowBarRect.left + 8)};
  Press(w, arrow);
  ASSERT_FALSE(gDuringScroll.empty());
  EXPECT_EQ(gDuringScroll.back().first, &g);
  EXPECT_EQ(gDuringScroll.back().second, 1);
  EXPECT_EQ(gN_TR_DRAWSCROLL, 0);
  EXPECT_EQ(g.rowBar.element->value, 1u);
}

}  // namespace
