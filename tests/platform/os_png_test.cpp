// PNG files: what is written reads back the same, and damaged files are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/os_png.h"
#include "support/temp_home.h"

namespace {

// Encodes a tiny image to PNG bytes and to a file, decodes both, and compares the pixels with a
// freshly built copy of the same sample. The refusal test starts from those encoded bytes and cuts
// or alters them. The third pixel has zero alpha but full blue, so a codec that multiplied colour
// by alpha would lose it and fail the comparison.
OS_IMAGE Sample() {
  OS_IMAGE img;
  img.width = 3;
  img.height = 2;
  img.argb = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFF123456, 0xFFFFFFFF, 0xFF000000};
  return img;
}

TEST(OsPng, EncodedImagesDecodeUnchanged) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(OS_PNG_ENCODE(Sample(), &bytes));
  OS_IMAGE back;
  ASSERT_TRUE(OS_PNG_DECODE(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(3, back.width);
  EXPECT_EQ(2, back.height);
  EXPECT_EQ(Sample().argb, back.argb);

  char tmpl[] = "/tmp/tavik-png-XXXXXX";
  const std::filesystem::path dir = MakeTempHome(tmpl);
  const std::string path = (dir / "a.png").string();
  ASSERT_TRUE(OS_PNG_WRITE(path, Sample()));
  OS_IMAGE file;
  ASSERT_TRUE(OS_PNG_READ(path, &file));
  EXPECT_EQ(Sample().argb, file.argb);
  EXPECT_FALSE(OS_PNG_READ((dir / "missing.png").string(), &file));
  RemoveTempHome(dir);
}

TEST(OsPng, DamagedFilesAreRefused) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(OS_PNG_ENCODE(Sample(), &bytes));
  OS_IMAGE out;
  // Seven is a marker that no decode of the 3 by 2 sample could produce.
  out.width = 7;
  // The cuts leave nothing, the 8-byte signature, the signature plus the 25-byte header chunk
  // (33), and an image without its 12-byte end chunk and one checksum byte before it.
  for (std::size_t cut : {std::size_t(0), std::size_t(8), std::size_t(33), bytes.size() - 13})
    EXPECT_FALSE(OS_PNG_DECODE(bytes.data(), cut, &out)) << cut;
  std::vector<std::uint8_t> flipped = bytes;
  flipped[40] ^= 0xFF;  // inside the compressed data: its checksum fails
  EXPECT_FALSE(OS_PNG_DECODE(flipped.data(), flipped.size(), &out));
  EXPECT_EQ(7, out.width);  // untouched on failure
  const char junk[] = "not a png at all";
  EXPECT_FALSE(OS_PNG_DECODE(junk, sizeof junk, &out));
  OS_IMAGE bad = Sample();
  // Five pixels remain for a 3 by 2 image, so the encoder has to compare the count with the
  // dimensions.
  bad.argb.pop_back();
  EXPECT_FALSE(OS_PNG_ENCODE(bad, &bytes));
}

}  // namespace
