// The software drawing surface: pixel layouts, colour conversion, the rasteriser's geometry, copies
// and the stored colour tables and pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "platform/os_surface.h"

namespace {

// Draws on very small surfaces and compares the outcome with exact values. Make gives an owned
// surface; layout tests then look at its raw pixels bytes, while shape tests turn it into text
// through Picture, which reads each pixel with Px. Rectangles are written top, left, bottom,
// right, with the last two edges excluded, and points are v, h, though the move and line calls
// take h first. The parser tests build their input bytes by hand and damage them one way at a
// time.
constexpr OS_RGB kBlack = {0, 0, 0};
constexpr OS_RGB kWhite = {65535, 65535, 65535};
constexpr OS_RGB kRed = {65535, 0, 0};

// unique_ptr calls this only for a non-null pointer, so a refused surface is never passed to
// OS_SURF_DISPOSE.
struct Free {
  void operator()(OS_SURFACE* s) const { OS_SURF_DISPOSE(s); }
};
using Surface = std::unique_ptr<OS_SURFACE, Free>;

Surface Make(int w, int h, int bits) {
  Surface s(OS_SURF_NEW(w, h, bits));
  EXPECT_NE(nullptr, s);
  return s;
}

bool Same(OS_RGB a, OS_RGB b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

OS_RGB Px(const Surface& s, int x, int y) {
  // This odd colour matches none the tests expect, so a read that fails to store anything can't
  // pass for a right answer.
  OS_RGB c{1, 2, 3};
  OS_SURF_GET_RGB(s.get(), x, y, &c);
  return c;
}

// The set pixels of a surface as rows of '#' and '.'.
std::vector<std::string> Picture(const Surface& s) {
  std::vector<std::string> rows;
  for (int y = 0; y < s->height; ++y) {
    std::string r;
    // Only exact black counts as set. This suits new 1-bit surfaces, whose zero bits are white; a
    // new 32-bit surface reads as black all over.
    for (int x = 0; x < s->width; ++x) r += Same(Px(s, x, y), kBlack) ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

TEST(OsSurface, RefusesImpossibleSurfaces) {
  EXPECT_EQ(nullptr, OS_SURF_NEW(0, 4, 32));
  EXPECT_EQ(nullptr, OS_SURF_NEW(4, -1, 32));
  EXPECT_EQ(nullptr, OS_SURF_NEW(4, 4, 24));
  EXPECT_EQ(nullptr, OS_SURF_NEW(32767, 32767, 32));  // beyond the size limit
  Surface s = Make(3, 2, 1);
  // Three 1-bit pixels need one byte, but the row takes four, so rows are padded.
  EXPECT_EQ(4u, s->rowBytes);
}

TEST(OsSurface, PixelLayouts) {
  Surface s32 = Make(2, 1, 32);
  s32->components = 4;
  OS_SURF_FILL_RGB(s32.get(), {0, 0, 1, 1}, {0x1234, 0x5678, 0x9ABC});
  // Each 16-bit channel keeps its high byte, 0x1234 becoming 0x12, after a leading 255. The second
  // pixel lies outside the fill and stays zero.
  EXPECT_EQ((std::vector<std::uint8_t>{255, 0x12, 0x56, 0x9A, 0, 0, 0, 0}), s32->pixels);
  // Reading repeats the byte to fill 16 bits, so 0x12 gives 0x1212 and the original low bits are
  // lost.
  EXPECT_TRUE(Same(OS_RGB{0x1212, 0x5656, 0x9A9A}, Px(s32, 0, 0)));

  Surface s16 = Make(1, 1, 16);
  OS_SURF_FILL_RGB(s16.get(), {0, 0, 1, 1}, {0xFFFF, 0x0800, 0x1000});  // 31, 1, 2
  // Five bits per channel: 31 << 10 | 1 << 5 | 2 is 0x7C22, stored high byte first.
  EXPECT_EQ(0x7C, s16->pixels[0]);
  EXPECT_EQ(0x22, s16->pixels[1]);
  // The five bits are repeated to fill 16, so 1 becomes 0x0842 and 31 reaches 0xFFFF.
  EXPECT_TRUE(Same(OS_RGB{0xFFFF, 0x0842, 0x1084}, Px(s16, 0, 0)));

  Surface s1 = Make(10, 1, 1);
  OS_SURF_FILL_RGB(s1.get(), {0, 1, 1, 2}, kBlack);
  OS_SURF_FILL_RGB(s1.get(), {0, 9, 1, 10}, kBlack);
  // The leftmost pixel is the top bit, so pixel 1 is 0x40 of the first byte and pixel 9 is 0x40 of
  // the second.
  EXPECT_EQ(0x40, s1->pixels[0]);
  EXPECT_EQ(0x40, s1->pixels[1]);

  Surface s4 = Make(3, 1, 4);
  std::uint32_t raw = 0;
  OS_SURF_FILL_RGB(s4.get(), {0, 1, 1, 2}, kBlack);
  ASSERT_TRUE(OS_SURF_GET_RAW(s4.get(), 1, 0, &raw));
  EXPECT_EQ(15u, raw);
  // Two pixels share a byte, the left one in the high half, so pixel 1 fills the low half.
  EXPECT_EQ(0x0F, s4->pixels[0]);
  // The row's bytes have room for a fourth pixel, but the width of 3 is the limit.
  EXPECT_FALSE(OS_SURF_GET_RAW(s4.get(), 3, 0, &raw));
}

TEST(OsSurface, NearestIndexTiesToTheLowerEntry) {
  const OS_RGB table[3] = {{0, 0, 0}, {20000, 0, 0}, {40000, 0, 0}};
  Surface s(OS_SURF_NEW(1, 1, 8, table, 3));
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1u, OS_SURF_RAW_OF(s.get(), {30000, 0, 0}));  // halfway between 1 and 2
  // 30001 is 9999 from entry 2 and 10001 from entry 1, so a single step past the tie changes the
  // choice.
  EXPECT_EQ(2u, OS_SURF_RAW_OF(s.get(), {30001, 0, 0}));
  EXPECT_EQ(0u, OS_SURF_RAW_OF(s.get(), {9999, 0, 0}));
  const std::vector<OS_RGB> sys = OS_SURF_SYSTEM_CLUT(8);
  ASSERT_EQ(256u, sys.size());
  EXPECT_TRUE(Same(kWhite, sys[0]));
  EXPECT_TRUE(Same(kBlack, sys[255]));
  EXPECT_EQ(16u, OS_SURF_SYSTEM_CLUT(4).size());
}

TEST(OsSurface, PatternsAlignToTheOrigin) {
  Surface s = Make(10, 2, 1);
  const std::uint8_t pat[8] = {0x80, 0x40, 0, 0, 0, 0, 0, 0};
  OS_SURF_SET_PATTERN(s.get(), pat);
  OS_SURF_PAINT_RECT(s.get(), {0, 1, 2, 10});
  // Bit 0x80 sets columns 0 and 8, and the rectangle starts at 1, so only 8 shows. A pattern
  // aligned to the rectangle would have set columns 1 and 9 in the top row.
  EXPECT_EQ((std::vector<std::string>{"........#.", ".#.......#"}), Picture(s));
}

TEST(OsSurface, LinesStampThePenBelowAndRight) {
  Surface s = Make(6, 6, 1);
  OS_SURF_SET_PEN_SIZE(s.get(), 2);
  OS_SURF_MOVE_TO(s.get(), 1, 1);
  // Both ends are stamped with the 2 by 2 pen, so a line from 1 to 3 covers columns 1 to 4 and
  // rows 1 and 2.
  OS_SURF_LINE_TO(s.get(), 3, 1);
  EXPECT_EQ(3, s->pen.h);
  EXPECT_EQ((std::vector<std::string>{"......", ".####.", ".####.", "......", "......", "......"}), Picture(s));
  OS_SURF_SET_PEN_SIZE(s.get(), 1);
  OS_SURF_MOVE_TO(s.get(), 0, 5);
  OS_SURF_LINE_TO(s.get(), 5, 0);  // a diagonal, one pixel per step
  int set = 0;
  for (const std::string& r : Picture(s)) set += int(std::count(r.begin(), r.end(), '#'));
  EXPECT_EQ(8 + 6 - 2, set);  // (3, 2) and (4, 1) lie on the thick line already
}

TEST(OsSurface, OvalsAreInscribedAndFramesStayInside) {
  Surface s = Make(8, 6, 1);
  OS_SURF_PAINT_OVAL(s.get(), {0, 0, 6, 8});
  // The rows agree with an ellipse tested at pixel centres: in the top row the half width is about
  // 2.2, which takes in two centres on either side of the middle.
  EXPECT_EQ((std::vector<std::string>{"..####..", ".######.", "########", "########", ".######.", "..####.."}),
            Picture(s));
  Surface f = Make(8, 8, 1);
  OS_SURF_FRAME_OVAL(f.get(), {0, 0, 8, 8});
  const std::vector<std::string> p = Picture(f);
  EXPECT_EQ('.', p[0][0]);
  EXPECT_EQ('#', p[0][3]);
  EXPECT_EQ('.', p[4][4]);  // hollow
  EXPECT_EQ('#', p[4][0]);
}

TEST(OsSurface, PolygonsFillEvenOddThenFrame) {
  Surface s = Make(8, 8, 1);
  const OS_POINT square[4] = {{1, 1}, {1, 6}, {6, 6}, {6, 1}};  // v, h
  OS_SURF_POLYGON(s.get(), square, 4, true);
  const std::vector<std::string> p = Picture(s);
  EXPECT_EQ("........", p[0]);
  EXPECT_EQ(".######.", p[1]);  // the frame's pen hangs one pixel right and down
  EXPECT_EQ(".######.", p[6]);
  EXPECT_EQ("........", p[7]);
  Surface t = Make(8, 8, 1);
  // All 31 points share one spot, where even a frame alone would leave a mark, so an empty picture
  // shows that nothing was drawn.
  std::vector<OS_POINT> many(31, OS_POINT{1, 1});
  OS_SURF_POLYGON(t.get(), many.data(), 31, true);
  for (const std::string& r : Picture(t)) EXPECT_EQ("........", r);
}

TEST(OsSurface, ImagesScaleAndIconsHonourTheirMask) {
  // Pixels are 0xAARRGGBB, row by row: red and green above, blue and white below. At double size
  // each covers a 2 by 2 block, so (1, 1) is still red.
  const std::uint32_t img[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  Surface s = Make(4, 4, 32);
  OS_SURF_DRAW_IMAGE(s.get(), img, 2, 2, {0, 0, 4, 4});
  EXPECT_TRUE(Same(kRed, Px(s, 1, 1)));
  EXPECT_TRUE(Same(OS_RGB{0, 65535, 0}, Px(s, 2, 0)));
  EXPECT_TRUE(Same(kWhite, Px(s, 3, 3)));
  const std::uint8_t mask[2] = {0x40, 0x80};  // (1, 0) and (0, 1)
  Surface m = Make(2, 2, 32);
  OS_SURF_DRAW_IMAGE(m.get(), img, 2, 2, {0, 0, 2, 2}, mask);
  // Masked-out pixels keep the new surface's black. The image is white at (1, 1), so black there
  // too proves the mask was used.
  EXPECT_TRUE(Same(kBlack, Px(m, 0, 0)));
  EXPECT_TRUE(Same(OS_RGB{0, 65535, 0}, Px(m, 1, 0)));
  EXPECT_TRUE(Same(OS_RGB{0, 0, 65535}, Px(m, 0, 1)));
  EXPECT_TRUE(Same(kBlack, Px(m, 1, 1)));
}

TEST(OsSurface, BoxFontMetricsAndGlyphs) {
  int ascent, descent, advance;
  OS_SURF_FONT_METRICS(12, &ascent, &descent, &advance);
  EXPECT_EQ(9, ascent);
  EXPECT_EQ(3, descent);
  EXPECT_EQ(6, advance);
  EXPECT_EQ(18, OS_SURF_TEXT_WIDTH(12, 3));
  // Half of size 1 would round down to 0; the advance is kept at 1, so two characters measure 2.
  EXPECT_EQ(2, OS_SURF_TEXT_WIDTH(1, 2));
  Surface s = Make(8, 4, 1);
  OS_SURF_FILL_RGB(s.get(), {0, 0, 4, 8}, kWhite);
  s->textSize = 4;  // ascent 3, descent 1, advance 2
  // The baseline sits at the ascent, 3, which puts the top of the glyphs on row 0. Each box is one
  // pixel wide with a one-pixel gap, and the space moves the pen without drawing.
  OS_SURF_MOVE_TO(s.get(), 0, 3);
  const std::uint8_t text[3] = {'a', ' ', 'b'};
  OS_SURF_DRAW_TEXT(s.get(), text, 3);
  EXPECT_EQ(6, s->pen.h);
  EXPECT_EQ((std::vector<std::string>{"#...#...", "#...#...", "#...#...", "#...#..."}), Picture(s));
}

TEST(OsSurface, CopiesWithinOneSurfaceOverlapSafely) {
  Surface s = Make(4, 1, 32);
  for (int x = 0; x < 4; ++x) s->pixels[4 * x + 1] = std::uint8_t(10 * (x + 1));
  // The target overlaps the source one pixel to the right. Copying pixel by pixel from the left
  // would spread the first value, giving 10, 10, 10 instead of 10, 20, 30.
  OS_SURF_COPYBITS(s.get(), s.get(), {0, 0, 1, 3}, {0, 1, 1, 4}, false);
  EXPECT_EQ(10, s->pixels[5]);
  EXPECT_EQ(20, s->pixels[9]);
  EXPECT_EQ(30, s->pixels[13]);
}

TEST(OsSurface, CopyConvertsBetweenDepths) {
  Surface src = Make(2, 1, 32);
  OS_SURF_FILL_RGB(src.get(), {0, 0, 1, 1}, kWhite);
  Surface dst = Make(2, 1, 1);
  OS_SURF_COPYBITS(src.get(), dst.get(), {0, 0, 1, 2}, {0, 0, 1, 2}, false);
  // White becomes bit 0 and the untouched black pixel bit 1, in the second place from the top.
  EXPECT_EQ(0x40, dst->pixels[0]);
  Surface back = Make(2, 1, 32);
  back->components = 4;
  OS_SURF_COPYBITS(dst.get(), back.get(), {0, 0, 1, 2}, {0, 0, 1, 2}, false);
  EXPECT_EQ((std::vector<std::uint8_t>{255, 255, 255, 255, 255, 0, 0, 0}), back->pixels);
}

TEST(OsSurface, ColourHelpers) {
  const OS_RGB c = {40000, 0, 65535};
  OS_RGB out{};
  // The last argument is a percentage: 40000 becomes 60000, while 65535 is held at the maximum
  // instead of wrapping. Below zero it acts as 0.
  OS_SURF_FADE_RGB(&c, &out, 150);
  EXPECT_TRUE(Same(OS_RGB{60000, 0, 65535}, out));
  OS_SURF_FADE_RGB(&c, &out, -10);
  EXPECT_TRUE(Same(kBlack, out));
  const OS_RGB yellow = {65535, 65535, 0};
  EXPECT_EQ(100, OS_SURF_RGB_LIGHTNESS(&kWhite));
  // This agrees with the mean of the three channels, two thirds of full, cut down from 66.7.
  EXPECT_EQ(66, OS_SURF_RGB_LIGHTNESS(&yellow));
}

// Builds an eight-byte header ending in the entry count less one, then eight bytes per entry:
// index, red, green, blue, all big-endian. The list must not be empty, or the count would wrap to
// 0xFFFF.
std::vector<std::uint8_t> Clut(const std::vector<OS_RGB>& entries) {
  std::vector<std::uint8_t> b = {0, 0, 0, 0, 0, 0, 0, std::uint8_t(entries.size() - 1)};
  // The high byte matters for the 257-entry case, where 256 is stored as 1, 0.
  b[6] = std::uint8_t((entries.size() - 1) >> 8);
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (std::uint16_t v : {std::uint16_t(i), entries[i].red, entries[i].green, entries[i].blue})
      b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v));
  return b;
}

TEST(OsSurface, ColourTablesAreCheckedWhole) {
  std::vector<std::uint8_t> b = Clut({kWhite, kRed, kBlack});
  std::vector<OS_RGB> t;
  ASSERT_TRUE(OS_SURF_CLUT_PARSE(b.data(), b.size(), &t));
  ASSERT_EQ(3u, t.size());
  EXPECT_TRUE(Same(kRed, t[1]));
  for (std::size_t cut : {std::size_t(0), std::size_t(7), b.size() - 1})
    EXPECT_FALSE(OS_SURF_CLUT_PARSE(b.data(), cut, &t)) << cut;
  // One spare byte is refused as well, so the length must match the count exactly: 8 + 3 * 8 = 32.
  b.push_back(0);
  EXPECT_FALSE(OS_SURF_CLUT_PARSE(b.data(), b.size(), &t));
  // This table is well formed, so it is refused for its size alone.
  std::vector<std::uint8_t> big = Clut(std::vector<OS_RGB>(257, kRed));
  EXPECT_FALSE(OS_SURF_CLUT_PARSE(big.data(), big.size(), &t));
}

TEST(OsSurface, PicturesAreCheckedWholeAndDrawScaled) {
  // After two zero bytes come the frame (0, 0, 4, 4), a four-byte tag, width 1, height 1 and one
  // pixel with alpha first, 22 bytes in all.
  std::vector<std::uint8_t> p = {0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 'T', 'P', 'I', 'X', 0, 1, 0, 1, 0xFF, 0xFF, 0, 0};
  OS_RECT frame{};
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(OS_SURF_PICT_PARSE(p.data(), p.size(), &frame, &w, &h, &px));
  EXPECT_EQ(4, frame.right);
  EXPECT_EQ(1, w);
  EXPECT_EQ(0xFFFF0000u, px[0]);
  Surface s = Make(4, 4, 32);
  ASSERT_TRUE(OS_SURF_DRAW_PICTURE(s.get(), p.data(), p.size(), {0, 0, 4, 4}));
  EXPECT_TRUE(Same(kRed, Px(s, 3, 3)));
  EXPECT_TRUE(OS_SURF_PICT_PARSE(p.data(), 10, &frame, &w, &h, &px));  // frame only
  EXPECT_EQ(0, w);
  // These cuts fall inside the frame, the tag, the height and the pixel. Unlike the clean end at
  // 10, each leaves a part unfinished.
  for (std::size_t cut : {std::size_t(9), std::size_t(12), std::size_t(17), p.size() - 1})
    EXPECT_FALSE(OS_SURF_PICT_PARSE(p.data(), cut, &frame, &w, &h, &px)) << cut;
  // A zero width is refused once the tag is present, although a picture with no pixel part reports
  // width 0 and is accepted.
  p[15] = 0;  // width 0
  EXPECT_FALSE(OS_SURF_PICT_PARSE(p.data(), p.size(), &frame, &w, &h, &px));
}

}  // namespace
