// Drawing primitives and rectangle arithmetic, the composite drawings, text in boxes, the font
// list, the cursor and the desktop's screens.
#include <cmath>
#include <cstring>

#include "framework/res.h"
#include "platform/os_cursor.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_desktop.h"
#include "ui/qv_fonts.h"
#include "ui_fixture.h"

namespace {

// Casts without copying, so the first byte of the literal has to be the length of the text. The
// octal escapes are written with three digits because such an escape ends after three:
// "\011abcdefghi" is length 9 and nine letters. A hex escape would swallow the letters a to f that
// follow it.
ConstStringPtr P(const char* pascal) { return reinterpret_cast<ConstStringPtr>(pascal); }

// A colour at 8 bits a channel, the form in which the tests state what they expect. The channels
// are int, so the results of shifts and divisions go into the braces without a narrowing error.
struct Rgb8 {
  int r, g, b;
  bool operator==(const Rgb8& o) const { return r == o.r && g == o.g && b == o.b; }
};
// Lets a failed EXPECT_EQ print the two colours instead of their raw bytes.
std::ostream& operator<<(std::ostream& o, const Rgb8& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }

constexpr Rgb8 kWhite8 = {255, 255, 255};

// Takes the edges in QVRECT's own order: top, left, bottom, right. DRW_SETRECT takes left, top,
// right, bottom, so the numbers of the two calls do not line up.
bool Rect(const QVRECT& r, i16 top, i16 left, i16 bottom, i16 right) {
  return r.top == top && r.left == left && r.bottom == bottom && r.right == right;
}

// A 32-bit buffer, white, entered, with a black pen and the box font.
class DrwTest : public UiFixture {
 protected:
  GDI g{};
  GDISAVE save{};
  // True from Make's GDI_ENTER until Leave. It lets TearDown call Leave whether or not the test
  // has already done so.
  bool entered = false;

  // The box font is pinned before the fixture comes up, and the font list is dropped after that,
  // so a list made under another setting does not carry over into the test.
  void SetUp() override {
    OS_TEXT_PIN_BOX_FONT(true);
    UiFixture::SetUp();
    _QV_FONTS_FORGET();
  }
  // Leaves the port before disposing of it, then puts back the global state a test may have
  // changed: an armed capture, the font list, the screens, the cursor and the resources. The pin
  // is released last, the reverse of SetUp.
  void TearDown() override {
    Leave();
    GDI_DISPOSE(&g);
    gSTRCAPSTATE = 0;
    _QV_FONTS_FORGET();
    OS_SCREENS_SET(nullptr, 0);
    CU_RESET();
    _RES_KILL();
    UiFixture::TearDown();
    OS_TEXT_PIN_BOX_FONT(false);
  }
  // Works on the one g and save of the fixture, so a test that wants a second buffer calls Leave
  // and GDI_DISPOSE first. The ASSERT returns from Make alone, not from the test that called it,
  // and then leaves `entered` false.
  void Make(u16 width, u16 height) {
    ASSERT_TRUE(GDI_NEW(&g, i16(width), i16(height), 6, 0));
    GDI_ENTER(&g, &save);
    entered = true;
    // The white fill is what Blank compares with. Channels are 16 bits here, so 65535 is full.
    OS_SURF_FILL_RGB(g.port, {0, 0, i16(height), i16(width)}, {65535, 65535, 65535});
    GDI_SET_FORE_RGB(&g, 0, 0, 0);
  }
  void Leave() {
    if (entered) GDI_LEAVE(&g, &save);
    entered = false;
  }
  // Keeps the high byte of each 16-bit channel: 65535 gives 255 and 24000 gives 93. Arguments are
  // x, then y, the reverse of QVPOINT's order.
  Rgb8 Px(int x, int y) const {
    OS_RGB c{};
    OS_SURF_GET_RGB(g.port, x, y, &c);
    return {c.red >> 8, c.green >> 8, c.blue >> 8};
  }
  // True while each pixel still has the white of Make's fill. Drawing in white therefore cannot be
  // told from not drawing.
  bool Blank() const {
    for (int y = 0; y < g.port->height; ++y)
      for (int x = 0; x < g.port->width; ++x)
        if (!(Px(x, y) == kWhite8)) return false;
    return true;
  }
};

// ---- text ----

TEST_F(DrwTest, CaptureStoresTheTextEvenWhileDrawingIsLocked) {
  Make(40, 20);
  // Arms the capture for one text: the drawing call sets it back to 0 itself, as the check below
  // shows.
  gSTRCAPSTATE = 1;
  GDI_SET_DRAW_LOCK(&g, true);
  DRW_MOVETO(&g, 2, 15);
  DRW_STRING(&g, P("\005hello"));
  EXPECT_EQ(gSTRCAPSTATE, 0);
  // gSTRCAP is a Pascal string too: its length is in byte 0 and the characters start at byte 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSTRCAP + 1), gSTRCAP[0]), "hello");
  GDI_SET_DRAW_LOCK(&g, false);
  EXPECT_TRUE(Blank());
  // Disarmed, the next text is drawn and not captured.
  OS_SURF_MOVE_TO(g.port, 2, 15);
  DRW_STRING_BOX(&g, P("\002ab"), {0, 0, 20, 40}, 0);
  // Still the length of "hello"; a capture of "ab" would have left 2 here.
  EXPECT_EQ(gSTRCAP[0], 5);
  EXPECT_FALSE(Blank());
}

TEST_F(DrwTest, TheApplicationMayShowOtherCharacters) {
  Make(40, 20);
  // Static, so that the lambda can reach the characters without a capture, and so that they
  // outlive the hook's call, which hands out their address.
  static const u8 kSpaces[3] = {' ', ' ', ' '};
  const QVAPPHOOK saved = ap.hook;
  static std::intptr_t seenLength;
  // For event 17 the hook reads the text's length from d and treats e as the place of the text
  // pointer, which it turns to the three spaces. The length itself is not changed, so the
  // replacement has to be at least as long as the text.
  ap.hook = [](u32 event, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t d, void* e) -> u32 {
    if (event == 17) {
      seenLength = d;
      *static_cast<const u8**>(e) = kSpaces;
    }
    return 0;
  };
  DRW_MOVETO(&g, 2, 15);
  DRW_STRING(&g, P("\003abc"));
  // Put back before the checks, so the second drawing below shows the real characters.
  ap.hook = saved;
  EXPECT_EQ(seenLength, 3);
  EXPECT_TRUE(Blank());                 // spaces draw nothing in the box font
  EXPECT_EQ(g.penLoc.h, 2 + 3 * 6);     // but the pen moved on by three characters
  DRW_MOVETO(&g, 2, 15);
  DRW_STRING(&g, P("\003abc"));
  EXPECT_FALSE(Blank());
}

// The box font at 12: characters 6 wide, ascent 9, descent 3, line height 12.
TEST_F(DrwTest, StringBoxLinesAndWrapping) {
  // QVPOINT is v first, then h. In the box {10, 20, 60, 120} an uncentred line has its baseline at
  // 10 + 12 = 22 and starts at 20 + 5 = 25; three characters add 18. Centred, the middle is h 70,
  // the text starts 9 to its left at 61 and ends at 79, with the baseline 4 below the middle at
  // 39. A wrapped line goes 12 further down, to 34. The nine letters in the narrow box end on a
  // third line, at 36, that holds one letter.
  struct Case {
    const char* what;
    const char* text;
    QVRECT rect;
    u8 centred;
    bool drawn;
    QVPOINT pen;  // after the last line drawn
  } cases[] = {
      {"one line, not centred", "\003abc", {10, 20, 60, 120}, 0, true, {22, 25 + 18}},
      {"one line, centred", "\003abc", {10, 20, 60, 120}, 1, true, {10 + 25 + 4, 20 + 50 - 9 + 18}},
      {"a return wraps", "\004ab\rc", {10, 20, 60, 120}, 0, true, {34, 25 + 6}},
      {"a return at the end wraps too", "\004abc\r", {10, 20, 60, 120}, 0, true, {22, 25 + 18}},
      {"too long: character wrapping", "\011abcdefghi", {0, 0, 60, 40}, 0, true, {36, 5 + 6}},
      {"a character wider than the box", "\003abc", {0, 0, 60, 14}, 0, false, {0, 0}},
      {"no whole line fits", "\004ab\rc", {0, 0, 20, 60}, 0, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(200, 80);
    // A known start: a case that draws nothing must leave the pen here, which its expected {0, 0}
    // checks.
    g.penLoc = {0, 0};
    DRW_STRING_BOX(&g, P(c.text), c.rect, c.centred);
    EXPECT_EQ(!Blank(), c.drawn);
    EXPECT_EQ(g.penLoc.v, c.pen.v);
    EXPECT_EQ(g.penLoc.h, c.pen.h);
    EXPECT_FALSE(GDI_GET_CLIP_RECT(&g, nullptr));  // the clip is back to the whole port
    Leave();
    GDI_DISPOSE(&g);
  }
  // Not centred, the one line starts 5 right of the box.
  Make(200, 80);
  DRW_STRING_BOX(&g, P("\003abc"), {10, 20, 60, 120}, 0);
  // Row 20 is inside the ascent above the baseline at 22. Column 24 is the last of the 5 left free
  // from the box's edge at 20.
  EXPECT_EQ(Px(24, 20), kWhite8);
  EXPECT_FALSE(Px(25, 20) == kWhite8);
}

TEST_F(DrwTest, NumbersAreDrawnAsDecimalText) {
  Make(80, 20);
  DRW_MOVETO(&g, 0, 15);
  gSTRCAPSTATE = 1;
  DRW_NUM(&g, -1205);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSTRCAP + 1), gSTRCAP[0]), "-1205");
  // Capturing does not stop the pen: five characters, the minus sign included, move it by 30.
  EXPECT_EQ(g.penLoc.h, 5 * 6);
}

TEST_F(DrwTest, TextBoxWrapsAtSpacesInsideTheBox) {
  Make(100, 60);
  const char text[] = "aaa bbb ccc";
  DRW_TEXTBOX(&g, reinterpret_cast<const u8*>(text), 11, nullptr, 0);  // no box: nothing
  EXPECT_TRUE(Blank());
  QVRECT box = {0, 10, 60, 55};  // 45 wide: "aaa bbb" is 42, "aaa bbb ccc" 66
  DRW_TEXTBOX(&g, reinterpret_cast<const u8*>(text), 11, &box, 0);
  // Rows 0 to 11 belong to the first line and 12 to 23 to the second, so y 5 and y 17 probe one
  // each. "bbb" starts at 10 + 4 * 6 = 34, which puts x 46 at its third letter.
  EXPECT_FALSE(Px(10, 5) == kWhite8);   // line 1 "aaa bbb"
  EXPECT_FALSE(Px(46, 5) == kWhite8);
  EXPECT_FALSE(Px(10, 17) == kWhite8);  // line 2 "ccc"
  // "ccc" covers 10 to 27, so 30 is past its end.
  EXPECT_EQ(Px(30, 17), kWhite8);
  for (int y = 0; y < 60; ++y) EXPECT_EQ(Px(56, y), kWhite8) << y;  // nothing outside the box
  // Right-justified, the line ends at the box's right edge.
  Leave();
  GDI_DISPOSE(&g);
  Make(100, 60);
  // With -1 the text is set to the right: 18 wide, it runs from 55 - 18 = 37 up to 55, so 36 stays
  // white.
  DRW_TEXTBOX(&g, reinterpret_cast<const u8*>("ccc"), 3, &box, -1);
  EXPECT_FALSE(Px(53, 5) == kWhite8);
  EXPECT_EQ(Px(36, 5), kWhite8);
}

// ---- plain primitives ----

TEST_F(DrwTest, PolygonsUpToThirtyPoints) {
  // Thirty points are painted, and with one more nothing is drawn at all.
  for (int n : {30, 31}) {
    SCOPED_TRACE(n);
    Make(60, 60);
    std::vector<QVPOINT> pts;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * M_PI * i / n;
      // Points on a circle of radius 25 about (30, 30), so the shape stays between 5 and 55 in the
      // 60-pixel port.
      pts.push_back({i16(30 + 25 * std::sin(a)), i16(30 + 25 * std::cos(a))});
    }
    DRW_PAINT_POLYPOINT(&g, pts.data(), i16(n));
    EXPECT_EQ(Blank(), n > 30);
    Leave();
    GDI_DISPOSE(&g);
  }
}

TEST_F(DrwTest, InvertingUsesBlackAndWhiteAndKeepsThePortsColours) {
  Make(10, 10);
  // A red pen, so that an inversion using the port's own colour would show up as something other
  // than black.
  GDI_SET_FORE_RGB(&g, 65535, 0, 0);
  const OS_RGB back = g.port->back;
  QVRECT r = {0, 0, 5, 5};
  DRW_INVERT_RECT(&g, &r);
  EXPECT_EQ(Px(0, 0), (Rgb8{0, 0, 0}));
  // The first pixel past the corner: bottom and right are not part of the rectangle.
  EXPECT_EQ(Px(5, 5), kWhite8);
  EXPECT_EQ(g.port->fore.red, 65535);
  EXPECT_EQ(g.port->back.blue, back.blue);
}

// ---- rectangle arithmetic ----

TEST_F(DrwTest, GridCellsAndTheirFaults) {
  // 100 by 100, so four columns are 25 wide and five rows 20 high. The point v 35, h 60 gives
  // column (60 - 10) / 25 = 2 and row (35 - 10) / 20 = 1, whose cell starts at top 30, left 60. A
  // point outside is pulled to the nearest cell: v 500 gives the last row, 4. Four columns in 3
  // pixels would be 0 wide, and that answers zeros, as having no columns does.
  const QVRECT r = {10, 10, 110, 110};
  struct Case {
    const char* what;
    QVPOINT p;
    QVRECT rect;
    i16 columns, rows;
    u16 column, row;
    QVRECT cell;
  } cases[] = {
      {"inside", {35, 60}, r, 4, 5, 2, 1, {30, 60, 50, 85}},
      {"left of the rectangle", {50, 0}, r, 4, 5, 0, 2, {50, 10, 70, 35}},
      {"below it", {500, 50}, r, 4, 5, 1, 4, {90, 35, 110, 60}},
      {"no columns", {50, 50}, r, 0, 5, 0, 0, {0, 0, 0, 0}},
      {"cells narrower than a pixel", {1, 1}, {0, 0, 3, 3}, 4, 2, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Values no case expects, so an output left unwritten fails, in the faulty cases too.
    u16 column = 99, row = 99;
    QVRECT cell = {9, 9, 9, 9};
    DRW_INDEX_RECT_P(c.p, c.rect, &cell, c.columns, c.rows, &column, &row);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(row, c.row);
    EXPECT_TRUE(Rect(cell, c.cell.top, c.cell.left, c.cell.bottom, c.cell.right));
  }
  QVRECT out = {1, 1, 1, 1};
  // The same fault by the direct way: no rows, so the cell is emptied rather than left as it was.
  DRW_INDEX_RECT(r, &out, 4, 0, 1, 1);
  EXPECT_TRUE(Rect(out, 0, 0, 0, 0));
}

TEST_F(DrwTest, RectangleArithmetic) {
  QVRECT a, b, out;
  DRW_SETRECT(&a, 10, 20, 30, 40);  // left, top, right, bottom
  EXPECT_TRUE(Rect(a, 20, 10, 40, 30));
  // The horizontal amount comes first: left 10 becomes 15 and top 20 becomes 15.
  DRW_OFFSETRECT(&a, 5, -5);
  EXPECT_TRUE(Rect(a, 15, 15, 35, 35));
  // A negative amount widens: left 15 - 5 = 10 and right 35 + 5 = 40, while top and bottom each
  // move in by 2.
  DRW_INSETRECT(&a, -5, 2);
  EXPECT_TRUE(Rect(a, 17, 10, 33, 40));
  b = {30, 30, 50, 50};
  EXPECT_TRUE(DRW_SECTRECT(&a, &b, &out));
  EXPECT_TRUE(Rect(out, 30, 30, 33, 40));
  b = {40, 40, 50, 50};
  // Right edge 40 against left edge 40: touching is no overlap, and the output is cleared as well.
  EXPECT_FALSE(DRW_SECTRECT(&a, &b, &out));
  EXPECT_TRUE(Rect(out, 0, 0, 0, 0));
  DRW_UNIONRECT(&a, &b, &out);
  EXPECT_TRUE(Rect(out, 17, 10, 50, 50));
  // Top and left edges belong to the rectangle; bottom 33 and right 40 do not.
  EXPECT_TRUE(DRW_PTINRECT({17, 10}, &a));
  EXPECT_FALSE(DRW_PTINRECT({33, 10}, &a));
  EXPECT_FALSE(DRW_PTINRECT({17, 40}, &a));
  QVRECT inner = {0, 0, 10, 20};
  // The size is kept and the place changes: top (30 - 10) / 2 = 10, left (60 - 20) / 2 = 20.
  DRW_CENTRE_RECT({0, 0, 30, 60}, &inner);
  EXPECT_TRUE(Rect(inner, 10, 20, 20, 40));
  QVRECT limit = {0, 0, 100, 100}, wide = {-10, 50, 120, 90};
  // The last argument chooses which rectangle changes. With 1 the second is cut to the first; with
  // 0, below, the first grows until it holds the second.
  DRW_FIT_RECT(&limit, &wide, 1);
  EXPECT_TRUE(Rect(wide, 0, 50, 100, 90));
  QVRECT grow = {10, 10, 20, 20}, far = {30, 0, 40, 15};
  DRW_FIT_RECT(&grow, &far, 0);
  EXPECT_TRUE(Rect(grow, 10, 0, 40, 20));
  QVRECT clipped = {-5, -5, 200, 200};
  DRW_CLIP_RECT_TO_RECT(&clipped, &limit);
  EXPECT_TRUE(Rect(clipped, 0, 0, 100, 100));
}

TEST_F(DrwTest, Letterboxing) {
  // The largest rectangle of the source's shape, centred in the target. 3 by 4 at height 90 is 120
  // wide, which leaves (160 - 120) / 2 = 20 on each side. 9 by 16 at width 120 is 67.5 high, cut
  // to 67, and starts at (120 - 67) / 2 = 26.
  struct Case {
    QVRECT source, target, out;
  } cases[] = {
      {{0, 0, 3, 4}, {0, 0, 90, 160}, {0, 20, 90, 140}},     // 4:3 into 16:9: pillars
      {{0, 0, 9, 16}, {0, 0, 120, 120}, {26, 0, 93, 120}},   // 16:9 into a square: bars
      {{0, 0, 0, 4}, {0, 0, 90, 160}, {0, 0, 0, 0}},         // an empty source
      {{5, 5, 5, 5}, {0, 0, 90, 160}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Not zero, so the empty sources prove that the output is really cleared.
    QVRECT out = {1, 1, 1, 1};
    DRW_LETTERBOX_RECT(&c.source, &c.target, &out);
    EXPECT_TRUE(Rect(out, c.out.top, c.out.left, c.out.bottom, c.out.right))
        << out.top << " " << out.left << " " << out.bottom << " " << out.right;
  }
}

// ---- composite drawings ----

TEST_F(DrwTest, ChessBoardSquares) {
  Make(400, 50);
  QVRECT r = {0, 0, 50, 400};
  // A square is dark when its column and row add up to an even number, light when odd: (20, 0) is
  // cell 1 + 0, and the last pixel is 19 + 2 = 21.
  DRW_CHESS_RECT(&g, &r, 0, 20);  // 400 / 20: squares of 20
  EXPECT_EQ(Px(0, 0), (Rgb8{128, 128, 128}));
  EXPECT_EQ(Px(19, 19), (Rgb8{128, 128, 128}));
  EXPECT_EQ(Px(20, 0), (Rgb8{192, 192, 192}));
  EXPECT_EQ(Px(0, 20), (Rgb8{192, 192, 192}));
  EXPECT_EQ(Px(399, 49), (Rgb8{192, 192, 192}));  // cell (19, 2), cut at the bottom
  Leave();
  GDI_DISPOSE(&g);
  Make(400, 50);
  DRW_CHESS_RECT(&g, &r, 0, 500);  // squares of 0 pixels: nothing
  EXPECT_TRUE(Blank());
  DRW_CHESS_RECT(&g, &r, 0, 0);    // the standard 24
  EXPECT_EQ(Px(23, 0), (Rgb8{128, 128, 128}));
  EXPECT_EQ(Px(24, 0), (Rgb8{192, 192, 192}));
}

TEST_F(DrwTest, ColourBars) {
  Make(100, 100);
  // Eight bars of 100 / 8 = 12 pixels, the last one taking the remainder from 84 on. The red field
  // covers the rows from 67 down, a third of the height. White stays at full level while the other
  // colours drop.
  DRW_COLORBAR(&g, {0, 0, 100, 100}, 1, 1);  // the red field takes the level down to 0xBFFF
  const int l = 0xBF;
  struct Probe {
    int x, y;
    Rgb8 colour;
  } probes[] = {{11, 10, kWhite8},      {12, 10, {l, l, 0}},   {24, 10, {0, l, l}}, {36, 10, {0, l, 0}},
                {48, 10, {l, 0, l}},    {60, 10, {l, 0, 0}},   {83, 10, {0, 0, l}}, {84, 10, {0, 0, 0}},
                {99, 66, {0, 0, 0}},    {12, 66, {l, l, 0}},   {12, 67, {l, 0, 0}}, {99, 67, {l, 0, 0}},
                {0, 99, {l, 0, 0}}};
  for (const Probe& p : probes) EXPECT_EQ(Px(p.x, p.y), p.colour) << p.x << "," << p.y;
  DRW_COLORBAR(&g, {0, 0, 100, 100}, 0, 1);  // full level, as the movie layer draws them
  EXPECT_EQ(Px(12, 99), (Rgb8{255, 255, 0}));
  // Without the red field and with the last argument 0 the level is lowered too, so full level
  // needs the 0, 1 pair above.
  DRW_COLORBAR(&g, {0, 0, 100, 100}, 0, 0);
  EXPECT_EQ(Px(12, 99), (Rgb8{l, l, 0}));
}

TEST_F(DrwTest, LedRingsAtTheirLevels) {
  const RGBColor c = {60000, 40000, 20000};
  for (u8 on : {1, 0}) {
    SCOPED_TRACE(int(on));
    Make(20, 20);
    QVRECT r = {0, 0, 20, 20};
    DRW_DRAW_LED(&g, &c, &r, on);
    // Percentages from the outermost ring inwards. Lit, the outer ring's red is 60000 * 40 / 100 =
    // 24000, which is 93 after the shift; the shift is done last, after the division.
    const int onLevels[5] = {40, 70, 80, 90, 100}, offLevels[5] = {10, 20, 30, 40, 50};
    for (int i = 0; i < 5; ++i) {
      const int pc = on ? onLevels[i] : offLevels[i];
      EXPECT_EQ(Px(10, i), (Rgb8{60000 * pc / 100 >> 8, 40000 * pc / 100 >> 8, 20000 * pc / 100 >> 8})) << i;
    }
    EXPECT_EQ(Px(10, 5), kWhite8);  // the centre is not painted
    EXPECT_EQ(Px(10, 10), kWhite8);
    Leave();
    GDI_DISPOSE(&g);
  }
}

TEST_F(DrwTest, GradientLines) {
  Make(10, 4);
  const RGBColor c = {65535, 65535, 65535};
  QVRECT r = {0, 0, 4, 10};
  // Ten columns in steps of 10 %, so the end value itself is not reached. Column 5 is 50 %: 32767,
  // or 127 at 8 bits.
  DRW_GRADIENT_RECT(&g, &r, &c, 0, 100, 4);  // a column each, 0 % to 90 %
  EXPECT_EQ(Px(0, 3), (Rgb8{0, 0, 0}));
  EXPECT_EQ(Px(5, 0), (Rgb8{127, 127, 127}));
  EXPECT_EQ(Px(9, 2), (Rgb8{230, 230, 230}));
  // Four rows in steps of 25 %; row 3 is 25 %: 16383, or 63.
  DRW_GRADIENT_RECT(&g, &r, &c, 100, 0, 5);  // a row each, 100 % down to 25 %
  EXPECT_EQ(Px(3, 0), kWhite8);
  EXPECT_EQ(Px(3, 3), (Rgb8{63, 63, 63}));
}

// Every transport icon in a 24-pixel cell, then the arrows of each direction with an odd and an
// even base.
TEST_F(DrwTest, TransportIconsAndArrowsGolden) {
  Make(8 * 24, 2 * 24);
  const char* icons[] = {"\001>", "\002||", "\002>>", "\002<<", "\003<||", "\001^", "\002->"};
  // Seven icons in the top row of eight cells; the last cell stays white.
  for (int i = 0; i < 7; ++i) DRW_STD_ICON(&g, {0, i16(i * 24), 24, i16(i * 24 + 24)}, P(icons[i]));
  // Each direction takes 48 pixels of the lower row: an 11-pixel box, then a 12-pixel one 24
  // further right.
  for (u16 d = 0; d < 4; ++d) {
    DRW_DRAWARROW(&g, {24, i16(d * 48), 35, i16(d * 48 + 11)}, d);        // base 9
    DRW_DRAWARROW(&g, {24, i16(d * 48 + 24), 36, i16(d * 48 + 36)}, d);   // base 10
  }
  ExpectGolden(g.port, "transport_icons");
}

TEST_F(DrwTest, AnyOtherIconNameIsItsTextCentred) {
  Make(60, 30);
  gSTRCAPSTATE = 1;
  DRW_STD_ICON(&g, {0, 0, 30, 60}, P("\002OK"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSTRCAP + 1), gSTRCAP[0]), "OK");
  EXPECT_EQ(g.face, 1);
  // (30 - 6) / 1.2 gives size 20 for the 30-pixel height.
  EXPECT_EQ(g.size, u16((30 - 2 * 3) / 1.2));
  EXPECT_FALSE(Blank());
}

// ---- fonts ----

TEST_F(DrwTest, ThePinnedFontListIsSortedAndSearchedIgnoringCase) {
  // Comes before the loop because SetUp dropped the list, and the loop reads gFONTS and
  // gFONT_COUNT directly.
  ASSERT_NE(QV_FONTS_FIND_BY_NAME(nullptr), nullptr);
  std::vector<std::string> names;
  for (u16 i = 0; i < gFONT_COUNT; ++i) names.emplace_back(reinterpret_cast<const char*>(gFONTS[i].name + 1), gFONTS[i].name[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"Arial", "Box", "Chicago", "Courier", "Geneva", "Helvetica", "Monaco",
                                             "Monaco CY", "Times"}));
  u16 index = 99;
  const QVFONT* f = QV_FONTS_FIND_BY_NAME_INDEX(P("\006geneva"), &index);
  EXPECT_EQ(f, &gFONTS[4]);
  EXPECT_EQ(index, 4);
  // An unknown name answers the first font and sets the index to 0. A name of length zero answers
  // the first font too but leaves the index alone, which is why it is set to 7 before that call.
  EXPECT_EQ(QV_FONTS_FIND_BY_NAME_INDEX(P("\007Nowhere"), &index), gFONTS);
  EXPECT_EQ(index, 0);
  index = 7;
  EXPECT_EQ(QV_FONTS_FIND_BY_NAME_INDEX(P("\000"), &index), gFONTS);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(QV_FONTS_SELECT(nullptr), nullptr);
  EXPECT_EQ(QV_FONTS_GET_HEIGHT(nullptr, 10), 12);
  EXPECT_EQ(CU_GET(), 0);  // the watch is gone once the list is made
}

TEST_F(DrwTest, TheInstalledFontsAndDejaVuSansText) {
  // Undoes the fixture's pin for this test; the list has to be dropped as well, or lookups would
  // go on using the pinned names.
  OS_TEXT_PIN_BOX_FONT(false);
  _QV_FONTS_FORGET();
  if (!OS_TEXT_FAMILY_INSTALLED("DejaVu Sans")) GTEST_SKIP() << "DejaVu Sans is not installed";
  const QVFONT* f = QV_FONTS_FIND_BY_NAME(P("\013dejavu sans"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->name + 1), f->name[0]), "DejaVu Sans");
  // An unknown name gives the first font, not nullptr, so a caller cannot tell a miss by a null
  // answer.
  EXPECT_EQ(QV_FONTS_FIND_BY_NAME(P("\014No Such Font")), gFONTS);
  EXPECT_TRUE(OS_TEXT_FAMILY_INSTALLED("Geneva"));  // an alias of DejaVu Sans
  Make(160, 20);
  // A name that is not installed selects the first font, and the context keeps the name.
  GDI_SET_TEXT_SPECS(&g, P("\014No Such Font"), 0, 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.fontName + 1), g.fontName[0]), "No Such Font");
  EXPECT_EQ(g.port->textFont, gFONTS[0].number);
  GDI_SET_TEXT_SPECS(&g, P("\013DejaVu Sans"), 0, 12);
  EXPECT_EQ(g.port->textFont, f->number);
  EXPECT_GT(QV_FONTS_GET_HEIGHT(f, 12), 12);
  DRW_MOVETO(&g, 3, 15);
  DRW_STRING(&g, P("\022Hamburgefonstiv 12"));
  // Drawing and measuring have to agree: from 3 the pen moves on by exactly the measured width.
  EXPECT_EQ(g.penLoc.h, 3 + GDI_GET_TEXT_WIDTH(&g, P("\022Hamburgefonstiv 12")));
  ExpectGolden(g.port, "dejavu_sans_12", 0.02);
}

// ---- cursor ----

TEST_F(DrwTest, CursorIds) {
  ASSERT_TRUE(_RES_INIT());
  // What is remembered and what is shown may differ: 777 is kept as the id while the shown cursor
  // is 0. 2001 counts as 0 in both.
  struct Step {
    u16 set;
    u16 remembered, shown;
  } steps[] = {{2001, 0, 0}, {4, 4, 4}, {2007, 2007, 2007}, {0, 0, 0}, {777, 777, 0}, {2001, 0, 0}};
  for (const Step& s : steps) {
    CU_SET(s.set);
    EXPECT_EQ(CU_GET(), s.remembered) << s.set;
    EXPECT_EQ(OS_CURSOR_SHOWN(), s.shown) << s.set;
  }
  // A cursor other than 0 first, so that the reset has something to undo.
  CU_SET(4);
  CU_RESET();
  EXPECT_EQ(CU_GET(), 0);
  EXPECT_EQ(OS_CURSOR_SHOWN(), 0);
}

TEST(CursorResource, OnlyWholeImagesWithTheHotSpotInside) {
  // Numbers are big-endian 16-bit: 0x80, 0 at the start is the row 0x8000. The hot spot's v is at
  // bytes 64 and 65, its h at 66 and 67.
  std::vector<u8> bytes(kOS_CURSOR_SIZE, 0);
  bytes[0] = 0x80;
  bytes[65] = 3;
  bytes[67] = 15;
  OS_CURSOR c{};
  ASSERT_TRUE(OS_CURSOR_PARSE(bytes.data(), bytes.size(), &c));
  EXPECT_EQ(c.data[0], 0x8000);
  EXPECT_EQ(c.hotV, 3);
  EXPECT_EQ(c.hotH, 15);
  // The size must match exactly: a byte short and, below, a byte over are both refused.
  EXPECT_FALSE(OS_CURSOR_PARSE(bytes.data(), bytes.size() - 1, &c));
  bytes.push_back(0);
  EXPECT_FALSE(OS_CURSOR_PARSE(bytes.data(), bytes.size(), &c));
  bytes.pop_back();
  // The first value outside: 15 was accepted above, 16 is not.
  bytes[67] = 16;
  EXPECT_FALSE(OS_CURSOR_PARSE(bytes.data(), bytes.size(), &c));
  // Valid again, so the refusal below can come from v alone: 0x8003 is negative as a signed 16-bit
  // number.
  bytes[67] = 0;
  bytes[64] = 0x80;  // negative
  EXPECT_FALSE(OS_CURSOR_PARSE(bytes.data(), bytes.size(), &c));
  EXPECT_FALSE(OS_CURSOR_PARSE(nullptr, 68, &c));
}

// ---- screens ----

TEST(DesktopDepth, PixelSizesMapToFormats) {
  // Sizes 33, 34 and 36 answer the same as 1, 2 and 4, but 40 has a format of its own, 2 where 8
  // has 4. A size not known, such as 12, must set all three outputs to 0, which the starting 9s
  // make visible.
  struct Case {
    u16 size, bits, format, depth;
  } cases[] = {{1, 1, 1, 1},  {2, 1, 1, 1},  {33, 1, 1, 1},  {34, 1, 1, 1}, {4, 4, 3, 2},
               {36, 4, 3, 2}, {8, 8, 4, 3},  {40, 8, 2, 3},  {16, 16, 5, 4}, {24, 24, 6, 7},
               {32, 32, 7, 6}, {12, 0, 0, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    u16 b = 9, f = 9, d = 9;
    QV_DESKTOP_DEPTH_OF(c.size, &b, &f, &d);
    EXPECT_EQ(b, c.bits) << c.size;
    EXPECT_EQ(f, c.format) << c.size;
    EXPECT_EQ(d, c.depth) << c.size;
  }
}

TEST_F(DrwTest, ScreensMakeTheDesktop) {
  _QV_DESKTOP_INIT();
  EXPECT_EQ(gDESKTOP.displayManager, 1);
  EXPECT_EQ(QV_DESKTOP_SCREEN_COUNT(), 1);  // the fixed headless screen
  EXPECT_EQ(gDESKTOP.screens[0].format, 7);
  // The desktop has just been made from the current screens, so there is nothing new to report.
  EXPECT_FALSE(QV_DESKTOP_CHANGED());
  // The full bounds, then the usable part, the pixel size and whether it is the main screen. The
  // usable part is what ends up in ap.screenRect.
  OS_SCREEN one = {{0, 0, 1080, 1920}, {22, 0, 1040, 1920}, 24, 1};
  OS_SCREENS_SET(&one, 1);
  // The call also takes the new screens over, so it answers true once and false on the next look;
  // the gDESKTOP and ap values below are the result of it.
  EXPECT_TRUE(QV_DESKTOP_CHANGED());
  EXPECT_FALSE(QV_DESKTOP_CHANGED());
  EXPECT_EQ(gDESKTOP.screens[0].format, 6);
  EXPECT_EQ(gDESKTOP.screens[0].depth, 7);
  EXPECT_EQ(gDESKTOP.screens[0].width, 1920);
  EXPECT_TRUE(Rect(ap.screenRect, 22, 0, 1040, 1920));
  EXPECT_EQ(ap.screenWidth, 1920);
  // To the right of the first and 120 taller, so the rectangle around both is 1200 high and 3840
  // wide.
  OS_SCREEN two[2] = {one, {{0, 1920, 1200, 3840}, {0, 1920, 1200, 3840}, 40, 0}};
  OS_SCREENS_SET(two, 2);
  EXPECT_TRUE(QV_DESKTOP_CHANGED());
  EXPECT_EQ(QV_DESKTOP_SCREEN_COUNT(), 2);
  QVRECT desk{};
  QV_DESKTOP_GET_RECT(&desk);
  EXPECT_TRUE(Rect(desk, 0, 0, 1200, 3840));
  EXPECT_TRUE(Rect(ap.desktopRect, 0, 0, 1200, 3840));
  // The width now spans both screens, unlike ap.screenRect, which stays with the main one.
  EXPECT_EQ(ap.screenWidth, 3840);
  EXPECT_EQ(ap.usableHeight, 1200);
  EXPECT_TRUE(Rect(ap.screenRect, 22, 0, 1040, 1920));  // still the main screen's
  EXPECT_EQ(gDESKTOP.screens[1].format, 2);
  EXPECT_EQ(gDESKTOP.screens[1].main, 0);
  // At most sixteen screens are recorded.
  std::vector<OS_SCREEN> many(20, two[1]);
  OS_SCREENS_SET(many.data(), int(many.size()));
  // Called for its effect: the count below is not updated from the new screens until this takes
  // them over.
  QV_DESKTOP_CHANGED();
  EXPECT_EQ(QV_DESKTOP_SCREEN_COUNT(), 16);
}

}  // namespace
