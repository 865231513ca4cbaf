// Pens: the standard table, changes, selection applying only what differs, and what the modes and
// patterns paint on a 16 x 16 buffer.
#include <cstring>

#include "ui_fixture.h"

namespace {

constexpr RGBColor kBlack = {0, 0, 0};
constexpr RGBColor kWhite = {65535, 65535, 65535};
// Pens 5 and 6 of the standard table are expected in this colour, and so is the own pen after
// GDI_SET_HILITE_RGB.
constexpr RGBColor kHilite = {46517, 54741, 65535};

bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

class PenTest : public UiFixture {
 protected:
  GDI g{};
  GDISAVE save{};
  void SetUp() override {
    UiFixture::SetUp();
    ASSERT_TRUE(GDI_NEW(&g, 16, 16, 6, 0));
    // Entering makes g the current GDI, which the selection test checks with GDI_GET_CURRENT. What
    // was current before goes into save, so TearDown must leave with the same pair before it
    // disposes of g.
    GDI_ENTER(&g, &save);
  }
  void TearDown() override {
    GDI_LEAVE(&g, &save);
    GDI_DISPOSE(&g);
    UiFixture::TearDown();
  }
  RGBColor Px(int x, int y) {
    // Starts as a colour that no test expects, so a read that writes nothing fails the comparison
    // instead of passing as black.
    RGBColor c{1, 2, 3};
    OS_SURF_GET_RGB(g.port, x, y, &c);
    return c;
  }
  void PaintAll() {
    // The check takes the address of the pointer, so the paint afterwards goes through p and not
    // through g. A nonzero answer means no painting.
    GDI* p = &g;
    if (!_GDI_CHECKGDI(&p)) OS_SURF_PAINT_RECT(p->port, {0, 0, 16, 16});
  }
  void Clear(RGBColor c) { OS_SURF_FILL_RGB(g.port, {0, 0, 16, 16}, c); }
};

TEST_F(PenTest, StandardPensMatchTheTable) {
  struct Row {
    RGBColor colour;
    u16 mode, kind;
    u8 pattern[8];
    RGBColor second;
  };
  const u8 stripes[8] = {0xF8, 0xF1, 0xE3, 0xC7, 0x8F, 0x1F, 0x3E, 0x7C};
  const u8 diagonal[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  const u8 none[8] = {};
  Row rows[8] = {};
  // Fills one expected row. The pattern is an array and needs its own copy of 8 bytes.
  auto set = [&](int n, RGBColor c, u16 mode, u16 kind, const u8* pat, RGBColor second) {
    rows[n].colour = c, rows[n].mode = mode, rows[n].kind = kind, rows[n].second = second;
    std::memcpy(rows[n].pattern, pat, 8);
  };
  // Each channel is 65535 minus the highlight's: 65535 - 46517 = 19018, 65535 - 54741 = 10794 and
  // 65535 - 65535 = 0.
  const RGBColor inverse = {19018, 10794, 0};
  set(0, kBlack, 0, 0, none, kBlack);
  set(1, kWhite, 0, 0, none, kBlack);
  set(2, kBlack, 1, 1, none, kWhite);
  set(3, kBlack, 1, 2, stripes, kWhite);
  set(4, kBlack, 3, 2, stripes, kWhite);
  set(5, kHilite, 2, 2, diagonal, kBlack);
  set(6, kHilite, 0, 0, none, kBlack);
  set(7, inverse, 0, 0, none, kBlack);
  for (u16 n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const QVPEN* p = QV_PEN_GET_STD(n);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(Same(rows[n].colour, p->attr.colour));
    EXPECT_EQ(1, p->attr.size);
    EXPECT_EQ(rows[n].mode, p->attr.mode);
    EXPECT_EQ(rows[n].kind, p->attr.patKind);
    EXPECT_EQ(0, std::memcmp(rows[n].pattern, p->attr.pattern, 8));
    // The second colour is compared only where the mode is not 0. The black given to set for the
    // mode 0 rows is a filler that nothing checks.
    if (rows[n].mode != 0) {
      EXPECT_TRUE(Same(rows[n].second, p->attr.second));
    }
  }
  EXPECT_EQ(nullptr, QV_PEN_GET_STD(8));
}

TEST_F(PenTest, CreateCloneChangeAndDispose) {
  QVPEN* p = QV_PEN_CREATE();
  ASSERT_NE(nullptr, p);
  // A new pen goes to the head of the gPENS list.
  EXPECT_EQ(p, gPENS);
  EXPECT_EQ(1, p->attr.size);
  EXPECT_TRUE(Same(kBlack, p->attr.colour));
  QVPENCHANGE c{};
  c.mask = kPEN_CHANGE_COLOUR | kPEN_CHANGE_PATTERN;
  c.colour = kWhite;
  c.size = 9;  // not masked: not read
  c.patKind = 1;
  std::memset(c.pattern, 0x33, 8);  // copied only for kind 2
  QVPEN* q = QV_PEN_CLONE(p, &c);
  ASSERT_NE(nullptr, q);
  EXPECT_TRUE(Same(kWhite, q->attr.colour));
  EXPECT_EQ(1, q->attr.size);
  EXPECT_EQ(1, q->attr.patKind);
  EXPECT_EQ(0, q->attr.pattern[0]);
  // The mask still holds both bits, so this change writes the same white again and now copies the
  // eight pattern bytes too.
  c.patKind = 2;
  QV_PEN_CHANGE(q, &c);
  EXPECT_EQ(0x33, q->attr.pattern[7]);
  RGBColor out{};
  QV_PEN_GET_ATTRIB(q, 2, &out);
  EXPECT_TRUE(Same(kBlack, out));
  QV_PEN_GET_ATTRIB(q, 1, &out);
  EXPECT_TRUE(Same(kWhite, out));
  // A null pen is accepted: cloning it gives null, and changing it does nothing.
  EXPECT_EQ(nullptr, QV_PEN_CLONE(nullptr, &c));
  QV_PEN_CHANGE(nullptr, &c);
  QV_PEN_DISPOSE(q);
  QV_PEN_DISPOSE(q);  // a pen already freed is ignored
  QV_PEN_DISPOSE(p);
}

TEST_F(PenTest, SelectionAppliesOnlyWhatDiffersButTheModeEveryTime) {
  EXPECT_EQ(&g, GDI_GET_CURRENT());
  // Selecting null means standard pen 0. The return value is the pen that was selected before,
  // here none.
  QVPEN* first = QV_PEN_SELECT(nullptr, &g);
  EXPECT_EQ(QV_PEN_GET_STD(0), g.pen);
  EXPECT_TRUE(QV_PEN_GET_STD(0)->flags & kQVPEN_SELECTED);
  EXPECT_EQ(nullptr, first);
  QVPEN* p = QV_PEN_GET_STD(3);
  // A copy, while after below is a reference into the port. The counts read through after
  // therefore keep moving with each later selection, and before stays fixed.
  const OS_SURF_COUNTS before = g.port->counts;
  EXPECT_EQ(QV_PEN_GET_STD(0), QV_PEN_SELECT(p, &g));
  QV_PEN_SELECT(p, &g);
  const OS_SURF_COUNTS& after = g.port->counts;
  EXPECT_EQ(before.fore, after.fore);  // pen 0 and pen 3 are both black
  EXPECT_EQ(before.penSize, after.penSize);
  // Two selections of pen 3 set the pattern once, since the second finds it already in place, but
  // they set the mode twice.
  EXPECT_EQ(before.pattern + 1, after.pattern);
  EXPECT_EQ(before.penMode + 2, after.penMode);
  QV_PEN_SELECT(QV_PEN_GET_STD(1), &g);
  QV_PEN_SELECT(QV_PEN_GET_STD(1), &g);
  // Pen 1 is white, so its first selection sets the foreground and its second does not. Replacing
  // pen 3 also clears its selected flag.
  EXPECT_EQ(before.fore + 1, after.fore);
  EXPECT_FALSE(p->flags & kQVPEN_SELECTED);
}

TEST_F(PenTest, SettersChangeTheOwnPen) {
  GDI_SET_PENSIZE(&g, 2, 5);
  EXPECT_EQ(5, g.ownPen->attr.size);
  EXPECT_EQ(g.ownPen, g.pen);
  EXPECT_EQ(5, g.port->penSize);
  struct M {
    u16 in, mode;
  };
  // The number passed in is not the mode stored: 2 stores 0. The order matters as well, because 4
  // comes after 3 and must bring the mode back to 1, which a setter that ignored 4 would not do.
  for (const M& m : {M{1, 1}, M{7, 1}, M{2, 0}, M{3, 3}, M{4, 1}, M{0, 1}}) {
    GDI_SET_PENMODE(&g, m.in);
    EXPECT_EQ(m.mode, g.ownPen->attr.mode) << m.in;
  }
  // Here too the argument is translated: 2 stores kind 0, and 3 and 4 both store kind 1.
  for (const M& m : {M{1, 1}, M{2, 0}, M{9, 0}, M{3, 1}, M{4, 1}}) {
    GDI_SET_PENPAT(&g, m.in);
    EXPECT_EQ(m.mode, g.ownPen->attr.patKind) << m.in;
  }
  GDI_FORE_COLOR(&g, 205);
  RGBColor c{};
  GDI_GET_FORE(&g, &c);
  EXPECT_TRUE(Same(RGBColor{65535, 0, 0}, c));
  GDI_SET_HILITE_RGB(&g);
  GDI_GET_FORE(&g, &c);
  EXPECT_TRUE(Same(kHilite, c));
}

TEST_F(PenTest, XorTwiceRestoresEveryByte) {
  Clear(kWhite);
  OS_SURF_FILL_RGB(g.port, {3, 3, 9, 12}, {65535, 0, 0});
  g.base[0] = 0x5A;  // byte 0 too
  // A full copy of the pixel bytes. Painting b with m twice gives b ^ m ^ m = b, so the second
  // paint must bring back exactly this, and the check in between proves that the first one changed
  // something.
  const std::vector<u8> before = g.world->pixels;
  QV_PEN_SELECT(QV_PEN_GET_STD(2), &g);
  PaintAll();
  EXPECT_NE(before, g.world->pixels);
  PaintAll();
  EXPECT_EQ(before, g.world->pixels);
}

TEST_F(PenTest, InverseCopyWithGreyIsACheckerboardFromTheOrigin) {
  GDI_SET_FORE_RGB(&g, 65535, 0, 0);
  QVPENCHANGE c{};
  c.mask = kPEN_CHANGE_MODE | kPEN_CHANGE_PATTERN;
  c.mode = 3;
  c.second = {0, 0, 65535};
  c.patKind = 1;
  QV_PEN_CHANGE(g.ownPen, &c);
  QV_PEN_SELECT(g.ownPen, &g);
  PaintAll();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_TRUE(Same((x + y) % 2 == 0 ? RGBColor{0, 0, 65535} : RGBColor{65535, 0, 0}, Px(x, y))) << x << "," << y;
}

TEST_F(PenTest, HilitePenPaintsExactlyTheDiagonalBits) {
  Clear(kWhite);
  QV_PEN_SELECT(QV_PEN_GET_STD(5), &g);
  PaintAll();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Row y of the pattern is the byte 1 << (y & 7), with its top bit leftmost. At x 7, y 0 the
      // test is 0x01 & 0x01, painted; at x 0, y 0 it is 0x80 & 0x01, left white. Both repeat every
      // 8 pixels.
      const bool bit = (0x80 >> (x & 7)) & (1 << (y & 7));
      ASSERT_TRUE(Same(bit ? kHilite : kWhite, Px(x, y))) << x << "," << y;
    }
}

TEST_F(PenTest, ThickPenFramesInside) {
  Clear(kWhite);
  GDI_SET_PENSIZE(&g, 3, 3);
  GDI* p = &g;
  ASSERT_FALSE(_GDI_CHECKGDI(&p));
  OS_SURF_FRAME_RECT(g.port, {2, 2, 14, 14});
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool inRect = x >= 2 && x < 14 && y >= 2 && y < 14;
      // The rectangle covers 2 to 13 both ways. A 3 pixel pen drawn inside it takes 2 to 4 and 11
      // to 13, which leaves 5 to 10 white.
      const bool border = inRect && (x < 5 || x >= 11 || y < 5 || y >= 11);
      ASSERT_TRUE(Same(border ? kBlack : kWhite, Px(x, y))) << x << "," << y;
    }
}

TEST_F(PenTest, ModesAndPatternsGolden) {
  // Eight columns of 4 pixels, one per standard pen, over a white, red and black striped ground.
  GDI wide{};
  ASSERT_TRUE(GDI_NEW(&wide, 32, 16, 6, 0));
  GDISAVE s{};
  // Nested inside the fixture's own enter, hence a second save record. It must be left before
  // TearDown leaves g.
  GDI_ENTER(&wide, &s);
  // Rectangles are top, left, bottom, right: this fills rows 0 to 5, the next call rows 6 to 10,
  // and rows 11 to 15 keep the ground they had.
  OS_SURF_FILL_RGB(wide.port, {0, 0, 6, 32}, kWhite);
  OS_SURF_FILL_RGB(wide.port, {6, 0, 11, 32}, {65535, 0, 0});
  for (u16 n = 0; n < 8; ++n) {
    QV_PEN_SELECT(QV_PEN_GET_STD(n), &wide);
    // Pen n paints columns 4n to 4n + 3, so pen 7 ends at column 31. The casts are needed because
    // braces do not allow an int to narrow to i16.
    OS_SURF_PAINT_RECT(wide.port, {0, i16(n * 4), 16, i16(n * 4 + 4)});
  }
  GDI_LEAVE(&wide, &s);
  ExpectGolden(wide.port, "pen_modes");
  GDI_DISPOSE(&wide);
}

}  // namespace
