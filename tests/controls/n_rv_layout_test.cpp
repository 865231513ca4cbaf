// Row views and their remembered column layouts: the window layer hands a saved table back to
// the row view, which works out its shown width from it, and a pane set's page keeps its row
// view's columns across being disposed and built again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rv_fixture.h"
#include "ui/qv_pane.h"
#include "ui/qv_wind_pos.h"

namespace {

constexpr u32 kKind = FOURCC("rvly"), kPageA = FOURCC("PGA "), kPageB = FOURCC("PGB ");
constexpr u16 kList = 3, kHBar = 4;

std::vector<u8> P(const std::string& s) {
  std::vector<u8> out(1, u8(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// The row view made on a page or a window: three columns of 40 pixels, a horizontal scroll bar.
NROWVIEW* MakeList(QVWIND* w) {
  NROWVIEW t{};
  t.elementIndex = kList;
  t.columnCount = 3;
  t.rowHeight = 14;
  t.headerHeight = 16;
  for (NRVCOLUMN& c : t.columns) c.width = 40;
  t.hScroll = kHBar;
  QVRECT r{10, 10, 150, 110}, bar{0, 0, 10, 10};
  QV_ELEMENT_ADD(w, kQVELEM_SLIDER, kHBar, &bar, 0, nullptr, 0);
  QV_ELEMENT_ADD(w, kQVELEM_USER, kList, &r, 0, nullptr, 0);
  return N_RV_INIT_EXTENDED(&t, w, RecordingRowDraw, kNRV_INIT_HSCROLL | kNRV_INIT_COPY);
}

NROWVIEW* ListOf(QVWIND* w) {
  QVELEMENT* e = w ? QV_ELEMENT_FIND_BY_INDEX(w->elements, kList) : nullptr;
  return e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
}

// A page that makes its row view when it is built.
u32 ListPage(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  RecordingHook(w, message, a, b, e, x, data);
  if (message == kQVWIND_MSG_INIT) {
    EXPECT_NE(MakeList(w), nullptr);
  }
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

class RowViewLayoutTest : public RowViewFixture {
 protected:
  void SetUp() override {
    RowViewFixture::SetUp();
    gAUTOROVI.clear();
  }
  void TearDown() override {
    RowViewFixture::TearDown();
    gAUTOROVI.clear();
  }
  // Widths as a header drag leaves them.
  static void Widen(NROWVIEW* rv, u16 position, u16 width) {
    rv->columns[position].width = width;
    _N_RV_SETUP_HSCROLL(rv);
  }
};

TEST_F(RowViewLayoutTest, AnAppliedTableSetsTheShownWidthAndTheScrollRange) {
  QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, ControlHook, nullptr, 0, nullptr, kKind);
  NROWVIEW* rv = MakeList(w);
  ASSERT_NE(rv, nullptr);
  Widen(rv, 0, 150);
  Widen(rv, 1, 90);
  rv->columns[2].column |= kNRV_COL_HIDDEN;  // hidden: no part of the shown width
  QV_WIND_KILL(w);
  ASSERT_EQ(gAUTOROVI.size(), 1u);

  QVWIND* again = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, ControlHook, nullptr, 0, nullptr, kKind);
  NROWVIEW* fresh = MakeList(again);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->shownWidth, 120);
  QV_WIND_SHOW(again);
  Drain();
  EXPECT_EQ(fresh->columns[0].width, 150);
  EXPECT_EQ(fresh->columns[1].width, 90);
  EXPECT_EQ(fresh->shownWidth, 240);
  const i32 listWidth = fresh->listRect.right - fresh->listRect.left;
  ASSERT_LT(listWidth, 240);
  NSLIDER* bar = _N_RV_HBAR(fresh);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(i32(bar->element->maximum), 240 - listWidth);  // scrolled as far as the last column
  QV_WIND_KILL(again);
}

TEST_F(RowViewLayoutTest, AStoredTableNamingOtherDataColumnsIsNotTaken) {
  // as a file edited by hand: widths for the three columns, the second naming data column 8191
  WINDROVIREC r{};
  r.classId = kKind;
  r.element = kList;
  r.version = kQVWIND_ROVI_VERSION;
  r.columnCount = 3;
  r.maxColumns = kQVWIND_ROVI_COLUMNS;
  struct Case {
    u16 second;
    bool taken;
  };
  for (const Case c : {Case{kNRV_COL_DATA, false}, Case{0, false}, Case{u16(2 | kNRV_COL_HIDDEN), true}}) {
    NRVCOLUMN stored[kNRV_MAX_COLUMNS] = {{70, 0}, {80, c.second}, {90, 1}};
    for (u16 i = 3; i < kNRV_MAX_COLUMNS; ++i) stored[i] = NRVCOLUMN{500, 0x1234};
    std::memcpy(r.columns, stored, sizeof r.columns);
    gAUTOROVI.assign(1, r);
    QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, ControlHook, nullptr, 0, nullptr, kKind);
    NROWVIEW* rv = MakeList(w);
    ASSERT_NE(rv, nullptr);
    QV_WIND_SHOW(w);
    EXPECT_EQ(rv->columns[0].width, c.taken ? 70 : 40) << c.second;
    EXPECT_EQ(rv->shownWidth, c.taken ? 70 + 90 : 120) << c.second;
    EXPECT_EQ(rv->columns[3].width, 40);  // past the shown columns the row view keeps its own
    EXPECT_EQ(rv->columns[3].column, 3);
    QV_WIND_KILL(w);
  }
}

TEST_F(RowViewLayoutTest, APagesRowViewKeepsItsColumnsWhenThePageIsBuiltAgain) {
  QVWIND* w = Window(400, 300);
  Add(w, kQVELEM_USER, 1, {10, 10, 250, 350});
  QVPANE* p = QV_PANE_NEW(w, 1, nullptr, kQVPANE_ELEMENT_RECT);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(QV_PANE_ADD(p, P("Video").data(), kPageA, 0, 0, ListPage, nullptr));
  ASSERT_TRUE(QV_PANE_ADD(p, P("Audio").data(), kPageB, 0, 0, ListPage, nullptr));
  ASSERT_TRUE(QV_PANE_SELECT(p, kPageA, 1));
  NROWVIEW* first = ListOf(QV_PANE_GET_SELECTED_WIND(p));
  ASSERT_NE(first, nullptr);
  Widen(first, 1, 95);

  // switching disposes the page: its layout is kept under the page's kind and place
  ASSERT_TRUE(QV_PANE_SELECT(p, kPageB, 1));
  ASSERT_EQ(gAUTOROVI.size(), 1u);
  EXPECT_EQ(gAUTOROVI[0].classId, kPageA);
  EXPECT_EQ(gAUTOROVI[0].page, 1);
  EXPECT_EQ(gAUTOROVI[0].element, kList);
  NROWVIEW* other = ListOf(QV_PANE_GET_SELECTED_WIND(p));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->columns[1].width, 40);  // another page's row view is not given it

  ASSERT_TRUE(QV_PANE_SELECT(p, kPageA, 1));
  NROWVIEW* rebuilt = ListOf(QV_PANE_GET_SELECTED_WIND(p));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->columns[1].width, 95);
  EXPECT_EQ(rebuilt->shownWidth, 40 + 95 + 40);
  QV_PANE_KILL(p);
  // both pages were disposed once: two records, one per page
  EXPECT_EQ(gAUTOROVI.size(), 2u);
}

}  // namespace
