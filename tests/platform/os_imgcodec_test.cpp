// The image codecs: pictures of every pixel kind, compression settings through a settings
// container, and frames that survive compression and decompression ('rpza', 'raw ', 'rle ') with
// their colour, 'raw ' frames checked against their size.
#include "platform/os_imgcodec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Packs a four-character code with its first character highest: F("rpza") is 0x72707A61. The array
// of five holds four characters and the terminator, so a code of another length does not compile
// and 'raw ' needs its space. Going through uint8_t keeps a negative char from spreading its sign
// bits over the others.
constexpr std::uint32_t F(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// Reads one pixel from a picture of any kind as 16-bit RGB. A kind that is not itself a surface
// may be converted into scratch, so scratch is disposed only after the pixel has been read.
// Without a surface the failure is recorded and {1, 1, 1} returned, so callers need no check.
OS_RGB At(OS_IMGPICT* p, int x, int y) {
  OS_SURFACE* scratch = nullptr;
  const OS_SURFACE* s = OS_IMGPICT_AS_SURFACE(p, &scratch);
  OS_RGB c{1, 1, 1};
  EXPECT_NE(s, nullptr);
  if (s) OS_SURF_GET_RGB(s, x, y, &c);
  OS_SURF_DISPOSE(scratch);
  return c;
}

// Compares each channel by itself, slack included. The values are widened to int first so that a
// difference can be negative.
bool Near(OS_RGB a, OS_RGB b, int slack) {
  return std::abs(int(a.red) - int(b.red)) <= slack && std::abs(int(a.green) - int(b.green)) <= slack &&
         std::abs(int(a.blue) - int(b.blue)) <= slack;
}

TEST(OsImgPict, EveryKindIsMadeOrRefusedAndTheYuvKindsStartBlack) {
  const struct {
    std::uint16_t kind;
    bool made;
    std::uint16_t depth;
  } cases[] = {{0, false, 0},  {1, true, 1},   {2, true, 8},   {3, true, 4},  {4, true, 8},
               {5, true, 16},  {6, true, 32},  {7, true, 32},  {8, true, 8},  {9, true, 8},
               {10, true, 16}, {11, false, 0}, {12, true, 20}, {13, false, 0}};
  for (const auto& c : cases) {
    OS_IMGPICT p;
    EXPECT_EQ(OS_IMGPICT_NEW(&p, 50, 10, c.kind, nullptr, 0, false), c.made) << c.kind;
    // A refused kind leaves no picture to look at or to dispose of.
    if (!c.made) continue;
    EXPECT_EQ(p.depth, c.depth) << c.kind;
    // Black in these kinds is not zero bytes, so a buffer merely cleared would come out tinted and
    // fail here.
    if (c.kind == 10 || c.kind == 12) {
      EXPECT_TRUE(Near(At(&p, 49, 9), OS_RGB{0, 0, 0}, 0x0300)) << c.kind << ": black";
    }
    OS_IMGPICT_DISPOSE(&p);
  }
  OS_IMGPICT p;
  EXPECT_FALSE(OS_IMGPICT_NEW(&p, 0, 10, 6, nullptr, 0, false));
  EXPECT_FALSE(OS_IMGPICT_NEW(&p, 10, -1, 6, nullptr, 0, false));
  OS_IMGPICT vuy;
  ASSERT_TRUE(OS_IMGPICT_NEW(&vuy, 4, 1, kOS_PICT_2VUY, nullptr, 0, false));
  // Two pixels share four bytes, chroma and luma by turns: 128 is neutral chroma and 16 is black
  // luma in video range. Four pixels therefore take eight bytes.
  EXPECT_EQ(vuy.yuv, (std::vector<std::uint8_t>{128, 16, 128, 16, 128, 16, 128, 16}));
  OS_IMGPICT_DISPOSE(&vuy);
}

TEST(OsImgPict, CopiesScaleBetweenKindsKeepingTheColour) {
  OS_IMGPICT src, dst;
  ASSERT_TRUE(OS_IMGPICT_NEW(&src, 64, 48, kOS_PICT_32BIT, nullptr, 0, false));
  // Rectangles are top, left, bottom, right, so {0, 0, 48, 32} is the left half of a picture 64
  // wide and 48 high.
  OS_SURF_FILL_RGB(src.surface, OS_RECT{0, 0, 48, 32}, OS_RGB{0xFFFF, 0, 0});
  OS_SURF_FILL_RGB(src.surface, OS_RECT{0, 32, 48, 64}, OS_RGB{0, 0, 0xFFFF});
  for (std::uint16_t kind : {5, 7, 10, 12, 4}) {
    ASSERT_TRUE(OS_IMGPICT_NEW(&dst, 128, 96, kind, nullptr, 0, false)) << kind;
    // Doubles the size both ways, which moves the border between red and blue from x = 32 to x =
    // 64. The points read at 20 and 110 come from about 10 and 55 in the source, well away from
    // any blending at the border.
    ASSERT_TRUE(OS_IMGPICT_COPY(&src, OS_RECT{0, 0, 48, 64}, &dst, OS_RECT{0, 0, 96, 128}));
    EXPECT_TRUE(Near(At(&dst, 20, 50), OS_RGB{0xFFFF, 0, 0}, 0x2000)) << kind;
    EXPECT_TRUE(Near(At(&dst, 110, 50), OS_RGB{0, 0, 0xFFFF}, 0x2000)) << kind;
    OS_IMGPICT_DISPOSE(&dst);
  }
  OS_IMGPICT_DISPOSE(&src);
}

TEST(OsImgSettings, AContainerCarriesEverySettingAndJunkIsRefused) {
  // All eight fields differ, so two settings swapped in the container could not go unnoticed.
  OS_IMGSETTINGS s{F("rpza"), 7, 16, 0x300, 0x200, 0x001E0000, 12, 1};
  std::vector<std::uint8_t> c;
  OS_IMGSETTINGS_TO_CONTAINER(&s, &c);
  OS_IMGSETTINGS back{};
  ASSERT_EQ(OS_IMGSETTINGS_FROM_CONTAINER(c.data(), std::uint32_t(c.size()), &back), kOS_IMG_OK);
  EXPECT_EQ(back.codecType, F("rpza"));
  EXPECT_EQ(back.codec, 7u);
  EXPECT_EQ(back.depth, 16);
  EXPECT_EQ(back.spatialQuality, 0x300u);
  EXPECT_EQ(back.temporalQuality, 0x200u);
  EXPECT_EQ(back.frameRate, 0x001E0000u);
  EXPECT_EQ(back.keyFrameRate, 12u);
  EXPECT_EQ(back.deinterlace, 1);
  // cut inside an atom: what is whole is read, nothing beyond the bytes
  for (std::size_t n = 0; n < c.size(); ++n) {
    // Zeroed for each length, so a codec type of 0 means the atom was not read. Any other value
    // than the whole type would show that a cut atom had been taken in part. The result code is
    // left unchecked, since some lengths end between atoms.
    OS_IMGSETTINGS part{};
    OS_IMGSETTINGS_FROM_CONTAINER(c.data(), std::uint32_t(n), &part);
    EXPECT_TRUE(part.codecType == 0 || part.codecType == F("rpza")) << n;
  }
  const std::uint8_t junk[4] = {1, 2, 3, 4};
  EXPECT_EQ(OS_IMGSETTINGS_FROM_CONTAINER(junk, 4, &back), kOS_IMG_BAD_SETTINGS);
}

TEST(OsImgCodec, RpzaAndRawFramesComeBackWithTheirColour) {
  OS_IMGPICT src, dst;
  ASSERT_TRUE(OS_IMGPICT_NEW(&src, 32, 16, kOS_PICT_32BIT, nullptr, 0, false));
  OS_SURF_FILL_RGB(src.surface, OS_RECT{0, 0, 16, 32}, OS_RGB{0, 0xFFFF, 0});
  for (std::uint32_t codec : {F("rpza"), F("raw "), F("rle ")}) {
    OS_IMGSETTINGS s{};
    s.codecType = codec;
    s.depth = 24;
    OS_IMGCOMPRESSOR* c = nullptr;
    ASSERT_EQ(OS_IMGCOMPRESSOR_BEGIN(&s, 32, 16, &c), kOS_IMG_OK);
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(OS_IMGCOMPRESSOR_FRAME(c, &src, &data, &size), kOS_IMG_OK);
    // The test does not own the memory behind data, so the frame and its description are copied
    // before the compressor ends. The decoder then works from these copies alone.
    std::vector<std::uint8_t> frame(data, data + size);
    std::vector<std::uint8_t> descBytes;
    OS_IMGCOMPRESSOR_DESCRIPTION(c, &descBytes);
    OS_IMGCOMPRESSOR_END(&c);
    OS_IMAGEDESC desc{};
    ASSERT_TRUE(OS_IMAGEDESC_PARSE(descBytes.data(), std::uint32_t(descBytes.size()), &desc));
    EXPECT_EQ(desc.codecType, codec);
    // The target holds 16 bits a pixel, so a channel comes back in coarse steps; the slack of
    // 0x1000 allows for that.
    ASSERT_TRUE(OS_IMGPICT_NEW(&dst, 32, 16, kOS_PICT_16BIT, nullptr, 0, false));
    OS_IMGDECODER* d = nullptr;
    ASSERT_EQ(OS_IMGDECODER_BEGIN(&desc, &dst, OS_RECT{0, 0, 16, 32}, OS_RECT{0, 0, 16, 32}, 0, &d), kOS_IMG_OK);
    ASSERT_EQ(OS_IMGDECODER_FRAME(d, frame.data(), std::uint32_t(frame.size())), kOS_IMG_OK);
    EXPECT_TRUE(Near(At(&dst, 5, 5), OS_RGB{0, 0xFFFF, 0}, 0x1000));
    if (codec == F("raw ")) {
      // 32 x 16 pixels of three bytes make 1536, with no padding at the ends of rows. One byte
      // less must be refused, not decoded as far as it goes.
      EXPECT_EQ(frame.size(), 32u * 16 * 3);
      EXPECT_EQ(OS_IMGDECODER_FRAME(d, frame.data(), std::uint32_t(frame.size() - 1)), kOS_IMG_BAD_DATA)
          << "a short frame is refused";
    }
    OS_IMGDECODER_END(&d);
    OS_IMGPICT_DISPOSE(&dst);
  }
  OS_IMGPICT_DISPOSE(&src);
  OS_IMGSETTINGS none{};
  none.codecType = F("zzzz");
  OS_IMGCOMPRESSOR* c = nullptr;
  EXPECT_EQ(OS_IMGCOMPRESSOR_BEGIN(&none, 32, 16, &c), kOS_IMG_NO_CODEC);
  EXPECT_EQ(c, nullptr);
}

// 'rpza' at sizes that are no multiple of 32 or of the 4-pixel block (the transcoder's own
// 360 x 288 among them): a flat field, a horizontal ramp and a one-pixel border of another grey
// come back through the decoder, the flat parts at their colour, the rest within a few colour steps.
// Greys only: the colour conversions on either side halve the colour resolution across.
TEST(OsImgCodec, RpzaFramesOfAnyWidthDecodeToThePictureTheyWereMadeFrom) {
  // In blocks of four, 37, 38 and 39 leave one, two and three columns over, and a height of 13
  // leaves one row. The 1 x 1 picture is smaller than a single block.
  const struct {
    std::int16_t width, height;
  } sizes[] = {{360, 288}, {38, 13}, {39, 13}, {37, 13}, {4, 4}, {1, 1}, {720, 576}};
  for (const auto& z : sizes) {
    OS_IMGPICT src, dst;
    ASSERT_TRUE(OS_IMGPICT_NEW(&src, z.width, z.height, kOS_PICT_32BIT, nullptr, 0, false));
    for (int x = 0; x < z.width; ++x) {
      // Runs from 0 at the left edge to 0xFFFF at the right. At width 38, x = 19 gives 19 * 65535
      // / 37 = 33652. A width of 1 would divide by zero, hence the other divisor. The largest
      // product, 719 * 65535, still fits an int.
      const std::uint16_t ramp = std::uint16_t(x * 0xFFFF / (z.width > 1 ? z.width - 1 : 1));
      OS_SURF_FILL_RGB(src.surface, OS_RECT{0, std::int16_t(x), std::int16_t(z.height), std::int16_t(x + 1)},
                       x < z.width / 2 ? OS_RGB{0x2000, 0x2000, 0x2000} : OS_RGB{ramp, ramp, ramp});
    }
    // Painted after the columns, so it covers their top pixel. This puts a hard edge inside the
    // first row of blocks.
    OS_SURF_FILL_RGB(src.surface, OS_RECT{0, 0, 1, z.width}, OS_RGB{0xFFFF, 0xFFFF, 0xFFFF});
    OS_IMGSETTINGS s{};
    s.codecType = F("rpza");
    OS_IMGCOMPRESSOR* c = nullptr;
    ASSERT_EQ(OS_IMGCOMPRESSOR_BEGIN(&s, z.width, z.height, &c), kOS_IMG_OK);
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(OS_IMGCOMPRESSOR_FRAME(c, &src, &data, &size), kOS_IMG_OK) << z.width;
    // The four header bytes read next must exist.
    ASSERT_GE(size, 4u);
    EXPECT_EQ(data[0], 0xE1);
    // After the 0xE1 byte comes the length as 24 bits, highest byte first, counting the header as
    // well.
    EXPECT_EQ(std::uint32_t(data[1]) << 16 | std::uint32_t(data[2]) << 8 | data[3], size) << "the frame's own length";
    std::vector<std::uint8_t> frame(data, data + size), descBytes;
    OS_IMGCOMPRESSOR_DESCRIPTION(c, &descBytes);
    OS_IMGCOMPRESSOR_END(&c);
    OS_IMAGEDESC desc{};
    ASSERT_TRUE(OS_IMAGEDESC_PARSE(descBytes.data(), std::uint32_t(descBytes.size()), &desc));
    ASSERT_TRUE(OS_IMGPICT_NEW(&dst, z.width, z.height, kOS_PICT_32BIT, nullptr, 0, false));
    const OS_RECT all{0, 0, z.height, z.width};
    OS_IMGDECODER* d = nullptr;
    ASSERT_EQ(OS_IMGDECODER_BEGIN(&desc, &dst, all, all, 0, &d), kOS_IMG_OK);
    ASSERT_EQ(OS_IMGDECODER_FRAME(d, frame.data(), std::uint32_t(frame.size())), kOS_IMG_OK) << z.width;
    OS_IMGDECODER_END(&d);
    int far = 0;
    for (int y = 0; y < z.height; ++y) {
      for (int x = 0; x < z.width; ++x) {
        // The && reaches far++ only for a pixel that is off, so far counts all of those while just
        // the first three are printed. The total is checked after the loops.
        if (!Near(At(&dst, x, y), At(&src, x, y), 0x2000) && far++ < 3) {
          ADD_FAILURE() << x << "," << y << " " << At(&dst, x, y).red << " " << At(&dst, x, y).green << " " << At(&dst, x, y).blue;
        }
      }
    }
    EXPECT_EQ(far, 0) << z.width << " x " << z.height;
    EXPECT_TRUE(Near(At(&dst, 0, 0), OS_RGB{0xFFFF, 0xFFFF, 0xFFFF}, 0x0900));
    // In a picture one pixel high the bottom row is the white row, so there is no grey to find.
    if (z.height > 2) {
      EXPECT_TRUE(Near(At(&dst, 0, z.height - 1), OS_RGB{0x2000, 0x2000, 0x2000}, 0x0900));
    }
    OS_IMGPICT_DISPOSE(&dst);
    OS_IMGPICT_DISPOSE(&src);
  }
}

}  // namespace
