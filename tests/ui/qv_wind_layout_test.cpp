// Element layout from token lists: splits, groups, margins, equal parts, runs, centring and
// dividers, with the margins each kind keeps and the extents written back.
#include <gtest/gtest.h>

#include <vector>

#include "ui/qv_wind_layout.h"
#include "wind_fixture.h"

namespace {

class WindLayout : public WindFixture {
 protected:
  QVWIND* w = nullptr;
  void SetUp() override {
    WindFixture::SetUp();
    w = New(kQVVIEW_CLOSE, 0, false);
  }
  QVRECT RectOf(u16 index) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
    return e ? e->rect : QVRECT{-1, -1, -1, -1};
  }
};

std::vector<i16> Sides(const QVRECT& r) { return {r.top, r.left, r.bottom, r.right}; }

TEST_F(WindLayout, AGroupAboveAndAnElementBelowASplitFromTheTop) {
  Add(w, kQVELEM_GROUP, 29);
  Add(w, kQVELEM_BUTTON, 35);
  QVRECT r{10, 20, 400, 320};
  QV_WIND_LAYOUT(w, &r, {3, 9, 12, 246, 0, 1, 29, 0, 0, 0, 35});
  EXPECT_EQ(Sides(RectOf(29)), (std::vector<i16>{10 + 12, 20 + 4, 10 + 242, 320 - 4}));
  EXPECT_EQ(Sides(RectOf(35)), (std::vector<i16>{10 + 246 + 3, 20 + 3, 400 - 3, 320 - 3}));
  EXPECT_EQ(r.bottom, 400);  // the second part used all that was left
}

TEST_F(WindLayout, EachKindKeepsItsOwnMarginsInsideItsSlot) {
  struct Case {
    u16 kind;
    std::vector<i16> sides;
  };
  const QVRECT slot{100, 100, 200, 300};
  for (const Case& c : {Case{kQVELEM_USER, {100, 100, 200, 300}}, Case{kQVELEM_DIVIDER, {100, 100, 200, 300}},
                        Case{kQVELEM_TABS, {103, 100, 200, 300}}, Case{kQVELEM_TEXTFIELD, {103, 104, 197, 285}},
                        Case{kQVELEM_POPUP, {103, 103, 197, 285}}, Case{kQVELEM_BUTTON, {103, 103, 197, 297}}}) {
    SCOPED_TRACE(c.kind);
    Add(w, c.kind, 7);
    QVRECT r = slot;
    QV_WIND_LAYOUT(w, &r, {0, 7});
    EXPECT_EQ(Sides(RectOf(7)), c.sides);
    EXPECT_EQ(r.right, 300);  // the extent used, with the margins given back
    EXPECT_EQ(r.bottom, 200);
    QV_WIND_REMOVE_DITL_EXTENDED(w, 7, 8, 0);
  }
}

TEST_F(WindLayout, MarginsEqualPartsAndRuns) {
  for (u16 i = 1; i <= 3; ++i) Add(w, kQVELEM_USER, i);
  QVRECT r{0, 0, 100, 300};
  // three equal columns from the left, 10 pixels apart
  QV_WIND_LAYOUT(w, &r, {4, 8, 3, 10, 0, 1, 0, 2, 0, 3});
  EXPECT_EQ(Sides(RectOf(1)), (std::vector<i16>{0, 0, 100, 100}));
  EXPECT_EQ(Sides(RectOf(2)), (std::vector<i16>{0, 110, 100, 200}));
  EXPECT_EQ(Sides(RectOf(3)), (std::vector<i16>{0, 210, 100, 300}));
  // margins around a run of two 30-pixel rows from the bottom
  r = QVRECT{0, 0, 100, 300};
  QV_WIND_LAYOUT(w, &r, {2, 5, 6, 7, 8, 5, 11, 2, 30, 0, 1, 0, 2});
  EXPECT_EQ(Sides(RectOf(1)), (std::vector<i16>{62, 5, 92, 293}));
  EXPECT_EQ(Sides(RectOf(2)), (std::vector<i16>{32, 5, 62, 293}));
}

TEST_F(WindLayout, ADividerTakesAStripBetweenTheParts) {
  Add(w, kQVELEM_USER, 1);
  Add(w, kQVELEM_USER, 2);
  Add(w, kQVELEM_DIVIDER, 9, QVRECT{0, 150, 100, 154});
  QVRECT r{0, 0, 100, 400};
  // 100 pixels asked for, but the divider where the user left it keeps the first part 150 wide
  QV_WIND_LAYOUT(w, &r, {7, 8, 9, 100, 0, 0, 1, 0, 2});
  EXPECT_EQ(Sides(RectOf(1)), (std::vector<i16>{0, 0, 100, 150}));
  EXPECT_EQ(Sides(RectOf(9)), (std::vector<i16>{0, 150, 100, 154}));
  EXPECT_EQ(Sides(RectOf(2)), (std::vector<i16>{0, 154, 100, 400}));
}

TEST_F(WindLayout, UnknownDirectionsAndShortListsMoveNothingAndReadNoFurther) {
  Add(w, kQVELEM_USER, 1, QVRECT{1, 2, 3, 4});
  Add(w, kQVELEM_USER, 2, QVRECT{1, 2, 3, 4});
  QVRECT r{0, 0, 100, 100};
  // a split in an unknown direction passes over its parts; the centring after it still applies
  QV_WIND_LAYOUT(w, &r, {3, 7, 12, 40, 0, 0, 1, 0, 1});
  EXPECT_EQ(Sides(RectOf(1)), (std::vector<i16>{1, 2, 3, 4}));
  QV_WIND_LAYOUT(w, &r, {6, 8, 20, 0, 2});
  EXPECT_EQ(Sides(RectOf(2)), (std::vector<i16>{0, 40, 100, 60}));
  for (const std::vector<u32>& cut : {std::vector<u32>{3, 9}, std::vector<u32>{4, 8, 0xFFFFFFFF, 0},
                                      std::vector<u32>{5, 9, 0xFFFFFFFF, 10, 0}, std::vector<u32>{99, 0, 1}}) {
    QVRECT s{0, 0, 100, 100};
    QV_WIND_LAYOUT(w, &s, cut);
  }
  EXPECT_EQ(Sides(RectOf(1)), (std::vector<i16>{1, 2, 3, 4}));
}

}  // namespace
