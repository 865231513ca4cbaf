// Drawing contexts: off-screen buffers, entering and the drawing check, the override, setters,
// amplify and CopyBits.
#include <atomic>
#include <cstring>
#include <thread>

#include "framework/mem.h"
#include "ui_fixture.h"

namespace {

// Checks off-screen drawing contexts by their pixel bytes, beep counts and log lines. A typical
// test makes a buffer, enters it with a GDISAVE, draws through Paint, then reads single pixels
// with Px or compares whole snapshots from Bytes. The fixture owns one context, g, and disposes of
// it in TearDown; other contexts belong to the test that makes them. Nested entries are left
// innermost first, because each GDISAVE holds what its leave puts back.
constexpr RGBColor kBlack = {0, 0, 0};
constexpr RGBColor kWhite = {65535, 65535, 65535};
constexpr RGBColor kRed = {65535, 0, 0};

bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// The starting value 1, 2, 3 equals no colour the tests expect, so a read that stores nothing
// cannot pass for black.
RGBColor Px(GDI& g, int x, int y) {
  RGBColor c{1, 2, 3};
  OS_SURF_GET_RGB(g.port, x, y, &c);
  return c;
}

// A drawing primitive in its smallest form: the check, then the surface.
void Paint(GDI* g, QVRECT r) {
  // The check gets the address of the local pointer because it may swap in the override context.
  // The paint must therefore use g as the check left it. A true result means skip the drawing.
  if (!_GDI_CHECKGDI(&g)) OS_SURF_PAINT_RECT(g->port, {r.top, r.left, r.bottom, r.right});
}

// Returns a copy, so a snapshot taken before drawing stays as it was.
std::vector<u8> Bytes(GDI& g) { return g.world->pixels; }

class GdiTest : public UiFixture {
 protected:
  // Zeroed because TearDown disposes of it even in tests that never make it, such as
  // ColourHelpers.
  GDI g{};
  void TearDown() override {
    GDI_DISPOSE(&g);
    UiFixture::TearDown();
  }
  void Fill(GDI& c, RGBColor colour) { OS_SURF_FILL_RGB(c.port, {0, 0, c.bounds.bottom, c.bounds.right}, colour); }
};

TEST_F(GdiTest, RefusedBuffersLeaveTheRecordAsTheTextSays) {
  // The 0xAB filling makes a write by a refused call show up in the comparison. A zero width must
  // be refused before the record is touched.
  std::memset(&g, 0xAB, sizeof g);
  GDI before = g;
  EXPECT_FALSE(GDI_NEW_EXT(&g, 0, 10, 6, 0, 0));
  EXPECT_EQ(0, std::memcmp(&g, &before, sizeof g));
  // An unknown format is refused later than a zero width: by then the record has been cleared, so
  // none of the 0xAB bytes remain.
  EXPECT_FALSE(GDI_NEW_EXT(&g, 10, 10, 10, 0, 0));
  GDI zero{};
  EXPECT_EQ(0, std::memcmp(&g, &zero, sizeof g));
  EXPECT_FALSE(GDI_NEW_EXT(&g, 10, 10, 0, 0, 0));
}

TEST_F(GdiTest, NewBufferHasItsGeometryAndIsBlack) {
  ASSERT_TRUE(GDI_NEW(&g, 8, 4, 6, 0));
  EXPECT_EQ(0, g.bounds.top);
  EXPECT_EQ(0, g.bounds.left);
  EXPECT_EQ(4, g.bounds.bottom);
  EXPECT_EQ(8, g.bounds.right);
  EXPECT_EQ(32, g.bitsPerPixel);
  EXPECT_EQ(6, g.depth);
  EXPECT_EQ(3, g.flags);
  // Four rows are numbered 0 to 3. Row 3 starts three row lengths after the base, and row 4 gives
  // null instead of an address past the buffer.
  EXPECT_EQ(GDI_GET_BASE(&g) + 3 * GDI_GET_ROWBYTES(&g), GDI_GET_BASE_OF_SCANLINE(&g, 3));
  EXPECT_EQ(nullptr, GDI_GET_BASE_OF_SCANLINE(&g, 4));
  for (u8 b : Bytes(g)) ASSERT_EQ(0, b);
  EXPECT_EQ(0u, g.enterCount);
  EXPECT_NE(nullptr, g.ownPen);
}

TEST_F(GdiTest, EveryFormatHasItsDepthAndClears) {
  struct Case {
    u16 format, bits, depth;
  };
  // The depth is a code, not the bit count: 4 bits give 2, 8 give 3, 16 give 4 and 32 give 6.
  const Case cases[] = {{1, 1, 1}, {2, 8, 3}, {3, 4, 2}, {4, 8, 3}, {5, 16, 4},
                        {6, 32, 6}, {7, 32, 6}, {8, 8, 3}, {9, 8, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    GDI b{};
    // A width of 9 makes a one-bit row run into a second byte, and the pixel read below, (8, 2),
    // is the last column of the last row.
    ASSERT_TRUE(GDI_NEW_EXT(&b, 9, 3, c.format, 0, 0));
    EXPECT_EQ(c.bits, b.bitsPerPixel);
    EXPECT_EQ(c.depth, b.depth);
    EXPECT_EQ(c.bits == 1 ? 2 : 3, b.flags);
    // Compared as a colour because black is stored differently by format: set bits in format 1,
    // zero bytes in format 6.
    EXPECT_TRUE(Same(kBlack, Px(b, 8, 2)));
    GDI_DISPOSE(&b);
    EXPECT_EQ(nullptr, b.world);
  }
  // Byte 0 of a four-component pixel is drawn as 255, of a three-component one as 0.
  GDI alpha{};
  ASSERT_TRUE(GDI_NEW(&alpha, 2, 2, 7, 0));
  EXPECT_EQ(255, alpha.base[0]);
  EXPECT_EQ(0, alpha.base[1]);
  GDI_DISPOSE(&alpha);
  // A one-bit buffer is cleared to set bits; flag 1 keeps it as it was made.
  GDI one{};
  ASSERT_TRUE(GDI_NEW_EXT(&one, 16, 2, 1, 0, 0));
  EXPECT_EQ(0xFF, one.base[0]);
  GDI_DISPOSE(&one);
  ASSERT_TRUE(GDI_NEW_EXT(&one, 16, 2, 1, 0, kGDI_NEW_NO_CLEAR));
  EXPECT_EQ(0x00, one.base[0]);
  GDI_DISPOSE(&one);
}

TEST_F(GdiTest, DrawingCheckLogsBeepsAndSkips) {
  drawsOutsideAContext = true;
  ASSERT_TRUE(GDI_NEW(&g, 4, 4, 6, 0));
  const std::vector<u8> black = Bytes(g);
  // never entered: the log line, and since it is not current either, one beep
  Paint(&g, g.bounds);
  EXPECT_TRUE(LoggedLine({"GDI is not set!", "GDI_CHECKGDI"}));
  EXPECT_EQ(1u, Beeps());
  EXPECT_EQ(black, Bytes(g));
  // NULL: one beep
  Paint(nullptr, g.bounds);
  EXPECT_EQ(2u, Beeps());
  // entered but another context is current: one beep, no log
  GDI other{};
  ASSERT_TRUE(GDI_NEW(&other, 4, 4, 6, 0));
  GDISAVE s1{}, s2{};
  GDI_ENTER(&g, &s1);
  GDI_ENTER(&other, &s2);
  GDI_SET_FORE_RGB(&g, 65535, 65535, 65535);
  Paint(&g, g.bounds);
  // Two more than the last count of 2: the colour setter runs the check as well as Paint, and each
  // beeps once.
  EXPECT_EQ(4u, Beeps());
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(black, Bytes(g));
  // Leaving the inner context makes g current again, so from here only the lock can stop its
  // drawing.
  GDI_LEAVE(&other, &s2);
  EXPECT_EQ(&g, GDI_GET_CURRENT());
  // locked: nothing, silently
  GDI_SET_DRAW_LOCK(&g, true);
  GDI_SET_FORE_RGB(&g, 65535, 65535, 65535);
  Paint(&g, g.bounds);
  EXPECT_EQ(black, Bytes(g));
  GDI_SET_DRAW_LOCK(&g, false);
  GDI_SET_DRAW_LOCK(&g, false);  // never below 0
  EXPECT_EQ(0, g.drawLock);
  // Set once more after unlocking, so the white result does not depend on what the setter did
  // while g was locked or not current.
  GDI_SET_FORE_RGB(&g, 65535, 65535, 65535);
  Paint(&g, g.bounds);
  EXPECT_TRUE(Same(kWhite, Px(g, 3, 3)));
  EXPECT_EQ(4u, Beeps());
  // killing an entered context
  _GDI_KILL(&g);
  EXPECT_TRUE(LoggedLine({"GDi Enter/Leave not balanced!", "GDI_KILL"}));
  // Even after the kill has logged the imbalance, the leave must still bring the current context
  // back to null.
  GDI_LEAVE(&g, &s1);
  EXPECT_EQ(nullptr, GDI_GET_CURRENT());
  GDI_DISPOSE(&other);
}

TEST_F(GdiTest, WithoutUserInterfaceNothingDrawsAndNoPenIsMade) {
  // Set before GDI_NEW because the pen is made, or left out, when the buffer is created.
  ap.flags |= kAP_NO_UI;
  ASSERT_TRUE(GDI_NEW(&g, 4, 4, 6, 0));
  EXPECT_EQ(nullptr, g.ownPen);
  GDISAVE s{};
  GDI_ENTER(&g, &s);
  // The context is properly entered, so only the flag can stop the red paint. Unlike a failed
  // check, this skip gives neither a beep nor a log line.
  GDI_SET_FORE_RGB(&g, 65535, 0, 0);
  Paint(&g, g.bounds);
  GDI_LEAVE(&g, &s);
  for (u8 b : Bytes(g)) ASSERT_EQ(0, b);
  EXPECT_EQ(0u, Beeps());
  EXPECT_TRUE(Logged().empty());
}

TEST_F(GdiTest, EnterSwitchesThePortAndLeaveRestoresIt) {
  ASSERT_TRUE(GDI_NEW(&g, 4, 4, 6, 0));
  GDI other{};
  ASSERT_TRUE(GDI_NEW(&other, 4, 4, 6, 0));
  GDISAVE s1{}, s2{};
  GDI_ENTER(&g, &s1);
  EXPECT_EQ(g.port, OS_SURF_GET_PORT());
  const RGBColor back = g.port->back;
  GDI_ENTER(&other, &s2);
  EXPECT_EQ(other.port, OS_SURF_GET_PORT());
  // The save record keeps the context that was current, which is how nested entries find their way
  // back.
  EXPECT_EQ(&g, s2.previous);
  // Changed on the port itself, behind the context's back, to show that the leave restores the
  // port's state.
  OS_SURF_SET_BACK(other.port, kRed);
  GDI_LEAVE(&other, &s2);
  EXPECT_TRUE(Same(kWhite, other.port->back));  // the saved back colour came back
  EXPECT_EQ(g.port, OS_SURF_GET_PORT());
  GDI_LEAVE(&g, &s1);
  // No context was current before the first entry, so the last leave sets the port back to null.
  EXPECT_EQ(nullptr, OS_SURF_GET_PORT());
  EXPECT_TRUE(Same(back, g.port->back));
  EXPECT_EQ(0u, g.enterCount);
  GDI_DISPOSE(&other);
}

TEST_F(GdiTest, OverrideRedirectsEveryDrawingAndAnotherIsRefused) {
  ASSERT_TRUE(GDI_NEW(&g, 4, 4, 6, 0));
  GDI target{}, third{};
  ASSERT_TRUE(GDI_NEW(&target, 4, 4, 6, 0));
  ASSERT_TRUE(GDI_NEW(&third, 4, 4, 6, 0));
  GDISAVE s{};
  GDI_ENTER(&target, &s);
  ASSERT_TRUE(GDI_SET_OVERRIDE(&target));
  EXPECT_TRUE(GDI_IS_OVERIDE());
  // An override in force is not replaced. It has to be cleared with a null pointer first.
  EXPECT_FALSE(GDI_SET_OVERRIDE(&third));
  EXPECT_EQ(&target, GDI_GET_CURRENT());
  GDISAVE inner{};
  GDI_ENTER(&g, &inner);  // only the critical section under the override
  EXPECT_EQ(0u, g.enterCount);
  // The setter is redirected like the paint: the red ends up as the target's fore colour, and g
  // stays black.
  GDI_SET_FORE_RGB(&g, 65535, 0, 0);
  Paint(&g, g.bounds);
  GDI_LEAVE(&g, &inner);
  EXPECT_TRUE(Same(kRed, Px(target, 0, 0)));
  EXPECT_TRUE(Same(kBlack, Px(g, 0, 0)));
  EXPECT_TRUE(GDI_SET_OVERRIDE(nullptr));
  // The target stays current after the override is gone because it was entered in its own right,
  // and that entry still needs its leave.
  EXPECT_EQ(&target, GDI_GET_CURRENT());
  GDI_LEAVE(&target, &s);
  EXPECT_EQ(0u, Beeps());
  GDI_DISPOSE(&target);
  GDI_DISPOSE(&third);
}

TEST_F(GdiTest, ClipAndTextSpecs) {
  ASSERT_TRUE(GDI_NEW(&g, 8, 8, 6, 0));
  QVRECT r{}, clip{2, 2, 4, 4};
  EXPECT_FALSE(GDI_GET_CLIP_RECT(&g, &r));
  // The clip is set before the context is entered and still applies inside. Its bottom and right
  // edges are exclusive: with 2 2 4 4, pixel (2, 2) is painted and (4, 4) is not.
  GDI_SET_CLIP_RECT(&g, &clip);
  ASSERT_TRUE(GDI_GET_CLIP_RECT(&g, &r));
  EXPECT_EQ(4, r.right);
  GDISAVE s{};
  GDI_ENTER(&g, &s);
  GDI_SET_FORE_RGB(&g, 65535, 65535, 65535);
  Paint(&g, g.bounds);
  EXPECT_TRUE(Same(kWhite, Px(g, 2, 2)));
  EXPECT_TRUE(Same(kBlack, Px(g, 4, 4)));
  GDI_RESTORE_CLIP(&g);
  EXPECT_FALSE(GDI_GET_CLIP_RECT(&g, &r));
  Paint(&g, g.bounds);
  EXPECT_TRUE(Same(kWhite, Px(g, 7, 7)));
  GDI_LEAVE(&g, &s);

  // With no font name and a size of 0, the size ends as 5 in both the record and the port.
  GDI_SET_TEXT_SPECS(&g, nullptr, 0, 0);
  EXPECT_EQ(5, g.size);
  EXPECT_EQ(5, g.port->textSize);
  GDI_SET_TEXT_SPECS(&g, nullptr, 1, 12);
  EXPECT_EQ(1, g.face);
  // The \003 is the string's length byte. Three characters at size 12 measure 18, an average of 6
  // each.
  EXPECT_EQ(18, GDI_GET_TEXT_WIDTH(&g, reinterpret_cast<ConstStringPtr>("\003abc")));
  // A named font is looked up in the font list and stored with the size.
  GDI_SET_TEXT_SPECS(&g, reinterpret_cast<ConstStringPtr>("\006Geneva"), 0, 9);
  EXPECT_EQ(6, g.fontName[0]);
  EXPECT_EQ(9, g.size);
}

TEST_F(GdiTest, ColourHelpers) {
  RGBColor c{40000, 0, 65535}, out{};
  // The last argument is a percentage, and each component is limited to 65535: 40000 becomes
  // 60000, while 65535 would pass the limit and stays.
  GDI_FADE_RGB(&c, &out, 150);
  EXPECT_TRUE(Same(RGBColor{60000, 0, 65535}, out));
  // Halves are cut off, not rounded: 65535 at 50 percent is 32767.5 and gives 32767.
  GDI_FADE_RGB(&c, &out, 50);
  EXPECT_TRUE(Same(RGBColor{20000, 0, 32767}, out));
  struct L {
    RGBColor c;
    i16 lightness;
  };
  // The results match the mean of the three components as a whole percentage, cut off: yellow has
  // two of three full, 66.7, and gives 66.
  for (const L& l : {L{{65535, 65535, 0}, 66}, L{{0, 0, 0}, 0}, L{{65535, 1, 1}, 33}, L{kWhite, 100}})
    EXPECT_EQ(l.lightness, GDI_RGB_LIGHTNESS(&l.c));
  struct K {
    i16 constant;
    RGBColor c;
  };
  for (const K& k : {K{205, kRed}, K{33, kBlack}, K{1, kBlack}, K{30, kWhite}, K{409, {0, 0, 65535}},
                     K{69, {65535, 65535, 0}}}) {
    GDI_COLOR_2_RGB(&out, k.constant);
    EXPECT_TRUE(Same(k.c, out)) << k.constant;
  }
  GDI_GET_HILITE_COLOR(&out);
  EXPECT_TRUE(Same(RGBColor{46517, 54741, 65535}, out));
  GDI_GET_HILITE_INV_COLOR(&out);
  // Each component is 65535 minus that of the highlight colour: 65535 - 46517 = 19018, 65535 -
  // 54741 = 10794, and 65535 - 65535 = 0.
  EXPECT_TRUE(Same(RGBColor{19018, 10794, 0}, out));
}

TEST_F(GdiTest, AmplifyScalesColourBytesOnly) {
  ASSERT_TRUE(GDI_NEW(&g, 4, 2, 6, 0));
  // Writes a 32-bit pixel as its four bytes: byte 0, which amplifying must leave alone, then red,
  // green and blue.
  auto set = [this](int x, int y, u8 a, u8 r, u8 gr, u8 b) {
    u8* p = GDI_GET_BASE_OF_SCANLINE(&g, u16(y)) + 4 * x;
    p[0] = a, p[1] = r, p[2] = gr, p[3] = b;
  };
  auto get = [this](int x, int y) {
    const u8* p = GDI_GET_BASE_OF_SCANLINE(&g, u16(y)) + 4 * x;
    return std::vector<u8>{p[0], p[1], p[2], p[3]};
  };
  set(0, 0, 77, 40, 100, 200);
  set(3, 1, 77, 40, 100, 200);
  const std::vector<u8> before = Bytes(g);
  // A percentage of 201 is refused outright and changes nothing; it is not reduced to a smaller
  // one.
  GDI_AMPLIFY(&g, g.bounds, 201);
  EXPECT_EQ(before, Bytes(g));
  // The rectangle covers row 0 only. At 60 percent, 40, 100 and 200 become 24, 60 and 120, and
  // byte 0 stays 77.
  GDI_AMPLIFY(&g, {0, 0, 1, 4}, 60);
  EXPECT_EQ((std::vector<u8>{77, 24, 60, 120}), get(0, 0));
  EXPECT_EQ((std::vector<u8>{77, 40, 100, 200}), get(3, 1));  // outside the rectangle
  // The second pass works on the result of the first: 24, 60 and 120 become 36, 90 and 180. The
  // pixel skipped before goes from 200 to 300, which is held at 255 instead of wrapping round.
  GDI_AMPLIFY(&g, {-5, -5, 100, 100}, 150);                   // clipped to the buffer
  EXPECT_EQ((std::vector<u8>{77, 36, 90, 180}), get(0, 0));
  EXPECT_EQ((std::vector<u8>{77, 60, 150, 255}), get(3, 1));

  GDI idx{};
  ASSERT_TRUE(GDI_NEW(&idx, 3, 1, 4, 0));
  // In this 8-bit format the stored byte itself is scaled, with the same ceiling: 100 gives 150,
  // and 200 gives 255.
  idx.base[0] = 100, idx.base[1] = 200;
  GDI_AMPLIFY(&idx, idx.bounds, 150);
  EXPECT_EQ(150, idx.base[0]);
  EXPECT_EQ(255, idx.base[1]);
  GDI_DISPOSE(&idx);
}

TEST_F(GdiTest, CopyBitsPlainScaledInverseAndColourised) {
  GDI src{};
  ASSERT_TRUE(GDI_NEW(&src, 4, 4, 6, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      u8* p = GDI_GET_BASE_OF_SCANLINE(&src, u16(y)) + 4 * x;
      // Byte 0 gets a different value for each of the 16 pixels, so a misplaced pixel or a lost
      // byte 0 shows in the comparison.
      p[0] = u8(x * 4 + y), p[1] = u8(x * 60), p[2] = u8(y * 60), p[3] = 255;
    }
  ASSERT_TRUE(GDI_NEW(&g, 8, 8, 6, 0));
  GDISAVE s{};
  GDI_ENTER(&g, &s);
  GDI_COPYBITS_EXTENDED(&src, nullptr, &g, src.bounds, g.bounds, 0, 0, nullptr, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(0, std::memcmp(GDI_GET_BASE_OF_SCANLINE(&g, u16(y)) + 4 * x,
                               GDI_GET_BASE_OF_SCANLINE(&src, u16(y / 2)) + 4 * (x / 2), 4))
          << x << "," << y;  // each pixel doubled, byte 0 carried
  // mode 1 needs both colours
  const std::vector<u8> doubled = Bytes(g);
  GDI_COPYBITS_EXTENDED(&src, nullptr, &g, src.bounds, g.bounds, 0, 1, &kRed, nullptr);
  EXPECT_EQ(doubled, Bytes(g));
  // colourised: black to fore, white to back
  GDI bw{};
  ASSERT_TRUE(GDI_NEW(&bw, 2, 1, 6, 0));
  // Only the right pixel is filled; the left one is still black from creation, so the pair tests
  // both ends of the colour mapping.
  OS_SURF_FILL_RGB(bw.port, {0, 1, 1, 2}, kWhite);
  const RGBColor blue = {0, 0, 65535};
  GDI_COPYBITS_EXTENDED(&bw, nullptr, &g, bw.bounds, {0, 0, 1, 2}, 0, 1, &kRed, &blue);
  EXPECT_TRUE(Same(kRed, Px(g, 0, 0)));
  EXPECT_TRUE(Same(blue, Px(g, 1, 0)));
  // inverse
  GDI_COPYBITS_EXTENDED(&bw, nullptr, &g, bw.bounds, {0, 0, 1, 2}, 0, 2, nullptr, nullptr);
  EXPECT_TRUE(Same(kWhite, Px(g, 0, 0)));
  EXPECT_TRUE(Same(kBlack, Px(g, 1, 0)));
  // the port's colours are as they were
  EXPECT_TRUE(Same(kBlack, g.port->fore));
  EXPECT_TRUE(Same(kWhite, g.port->back));
  GDI_LEAVE(&g, &s);
  GDI_DISPOSE(&bw);
  GDI_DISPOSE(&src);
}

TEST_F(GdiTest, MaskedCopyShowsTheSourceWhereTheMaskIsWhite) {
  GDI src{}, mask{};
  ASSERT_TRUE(GDI_NEW(&src, 4, 4, 6, 0));
  ASSERT_TRUE(GDI_NEW(&mask, 4, 4, 1, 0));  // black: set bits
  OS_SURF_FILL_RGB(src.port, src.bounds.top == 0 ? OS_RECT{0, 0, 4, 4} : OS_RECT{}, kRed);
  OS_SURF_FILL_RGB(mask.port, {0, 0, 2, 4}, kWhite);  // top half white
  const std::vector<u8> maskBefore = Bytes(mask);
  // The test never enters g, yet the masked copy below reaches its pixels, so a copy does not need
  // an entered destination as Paint does.
  ASSERT_TRUE(GDI_NEW(&g, 4, 4, 6, 0));
  // not at (0, 0): nothing
  GDI_COPYBITS_EXTENDED(&src, &mask, &g, {1, 0, 4, 4}, {0, 0, 3, 4}, 0, 0, nullptr, nullptr);
  for (u8 b : Bytes(g)) ASSERT_EQ(0, b);
  GDI_COPYBITS_EXTENDED(&src, &mask, &g, src.bounds, g.bounds, 0, 0, nullptr, nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_TRUE(Same(y < 2 ? kRed : kBlack, Px(g, x, y))) << x << "," << y;
  // The copy may only read the mask: its bytes and its enter count must come out unchanged.
  EXPECT_EQ(maskBefore, Bytes(mask));
  EXPECT_EQ(0u, mask.enterCount);
  GDI_DISPOSE(&src);
  GDI_DISPOSE(&mask);
}

TEST_F(GdiTest, MainScreenSourceIsTheDesktopBuffer) {
  ASSERT_TRUE(GDI_NEW(&g, 4, 4, 6, 0));
  // A null source with 0x80 stands for the desktop. With none set there is nothing to compare; the
  // call just has to return.
  GDI_COPYBITS_EXTENDED(nullptr, nullptr, &g, {0, 0, 4, 4}, g.bounds, 0, 0x80, nullptr, nullptr);  // none yet
  OS_SURFACE* desktop = OS_SURF_NEW(8, 8, 32);
  ASSERT_NE(nullptr, desktop);
  OS_SURF_FILL_RGB(desktop, {4, 4, 8, 8}, kRed);
  OS_SURF_SET_DESKTOP(desktop);
  // Only the desktop's lower right quarter is red, so red at both corners of g shows that the
  // source offset was honoured.
  GDI_COPYBITS_EXTENDED(nullptr, nullptr, &g, {4, 4, 8, 8}, g.bounds, 0, 0x80, nullptr, nullptr);
  EXPECT_TRUE(Same(kRed, Px(g, 0, 0)));
  EXPECT_TRUE(Same(kRed, Px(g, 3, 3)));
  // Disposing of the surface also withdraws it as the desktop, so no pointer to freed memory stays
  // registered.
  OS_SURF_DISPOSE(desktop);
  EXPECT_EQ(nullptr, OS_SURF_DESKTOP());
}

TEST_F(GdiTest, PictureBecomesAPixelPattern) {
  // u16 size, frame 0 0 2 3, 'TPIX', 3 x 2 pixels
  std::vector<u8> pict = {0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 'T', 'P', 'I', 'X', 0, 3, 0, 2};
  for (int i = 0; i < 6; ++i) {
    // Index 4 is row 1, column 1 of a picture 3 wide (1 * 3 + 1). That pixel alone is red, so
    // swapped rows or columns would show.
    const u32 v = i == 4 ? 0xFFFF0000u : 0xFF00FF00u;
    for (int s = 24; s >= 0; s -= 8) pict.push_back(u8(v >> s));
  }
  void* picture = MEM_COPY_MEM(pict.data(), u32(pict.size()), kMEM_PTR);
  GDIPIXPAT* pat = _GDI_PICT2PIXPAT(picture, 6);
  ASSERT_NE(nullptr, pat);
  EXPECT_EQ(3, pat->bounds.right);
  EXPECT_EQ(2, pat->bounds.bottom);
  const u8* row1 = pat->data + pat->rowBytes;
  // Column 1 starts 4 bytes into the row. Byte 0 is 0 in the pattern although the picture holds
  // 0xFF there.
  EXPECT_EQ((std::vector<u8>{0, 255, 0, 0}), std::vector<u8>(row1 + 4, row1 + 8));
  EXPECT_EQ((std::vector<u8>{0, 0, 255, 0}), std::vector<u8>(row1, row1 + 4));
  GDI_DISPOSE_PIXPAT(pat);
  // One byte short of the 42 needed: 18 of header and 6 pixels of 4 bytes.
  pict.resize(pict.size() - 1);  // a damaged picture makes none
  void* damaged = MEM_COPY_MEM(pict.data(), u32(pict.size()), kMEM_PTR);
  EXPECT_EQ(nullptr, _GDI_PICT2PIXPAT(damaged, 6));
  // Converting does not take over the picture, whether it succeeds or fails, so the caller still
  // disposes of it.
  MEM_DISPOSE_PTR(&damaged);
  MEM_DISPOSE_PTR(&picture);
  EXPECT_EQ(nullptr, _GDI_PICTRES2PIXPAT(-32000, 6));
}

// A damaged picture's frame decides the temporary buffer it is drawn into: one whose frame needs
// more than the limit is refused with a log line instead of taking hundreds of megabytes.
TEST_F(GdiTest, APictureWhoseFrameNeedsMoreThanTheLimitIsRefusedAndLogged) {
  const auto picture = [](i16 bottom, i16 right) {
    // Ten bytes: the size, then the frame with the high byte of each value first. There is no
    // image data, so the frame alone decides the outcome.
    const std::vector<u8> p = {0, 10, 0, 0, 0, 0, u8(bottom >> 8), u8(bottom), u8(right >> 8), u8(right)};
    return MEM_COPY_MEM(p.data(), u32(p.size()), kMEM_PTR);
  };
  // The cost is width * height * 4 bytes: 100 x 100 is 40000 and just fits, while 101 x 100 is
  // 40400 and is refused.
  const struct {
    i16 bottom, right;
    std::size_t limit;  // 0: the default
    bool made;
  } kCases[] = {
      {8000, 8000, 0, false},       // 244 MB of 32-bit pixels
      {2048, 2048, 0, true},        // 16 MB
      {100, 100, 40000, true},      // exactly the limit
      {100, 101, 40000, false},     // one column past it
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.right) + " x " + std::to_string(c.bottom));
    GDI_SET_PICTURE_LIMIT(c.limit);
    void* p = picture(c.bottom, c.right);
    GDIPIXPAT* pat = _GDI_PICT2PIXPAT(p, 6);
    EXPECT_EQ(c.made, pat != nullptr);
    bool logged = false;
    // Relies on Logged giving only what came since the last call; otherwise the line from the
    // first case would count against the second.
    for (const std::string& l : Logged()) logged |= l.find("[GDI] Picture too large") != std::string::npos;
    EXPECT_EQ(!c.made, logged);
    // In the refused cases this is a null pointer, which the call must accept.
    GDI_DISPOSE_PIXPAT(pat);
    MEM_DISPOSE_PTR(&p);
  }
  // The limit outlasts the test, so the default is put back for those that follow.
  GDI_SET_PICTURE_LIMIT(0);
}

TEST_F(GdiTest, EntriesFromTwoThreadsSerialise) {
  GDI a{}, b{};
  ASSERT_TRUE(GDI_NEW(&a, 1, 1, 6, 0));
  ASSERT_TRUE(GDI_NEW(&b, 1, 1, 6, 0));
  // The threads only count what goes wrong; the main thread checks the totals after both have been
  // joined.
  std::atomic<int> inside{0}, overlaps{0}, wrongCurrent{0};
  int counter = 0;  // deliberately unguarded: only the section protects it
  auto run = [&](GDI* mine) {
    for (int i = 0; i < 2000; ++i) {
      GDISAVE s{};
      GDI_ENTER(mine, &s);
      // fetch_add returns the value before the addition, so anything but 0 means the other thread
      // is inside too.
      if (inside.fetch_add(1) != 0) ++overlaps;
      if (GDI_GET_CURRENT() != mine) ++wrongCurrent;
      ++counter;
      // Must come before the leave. Afterwards the other thread could enter while the count was
      // still 1 and report an overlap that never happened.
      inside.fetch_sub(1);
      GDI_LEAVE(mine, &s);
    }
  };
  std::thread t1(run, &a), t2(run, &b);
  t1.join();
  t2.join();
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(0, wrongCurrent.load());
  EXPECT_EQ(4000, counter);
  EXPECT_EQ(nullptr, GDI_GET_CURRENT());
  GDI_DISPOSE(&a);
  GDI_DISPOSE(&b);
}

}  // namespace
