/*
 * Checks the in-place byte scrambler against one fixed result, on ranges too short to scramble,
 * and by a round trip over the shared codec inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec_inputs.h"
#include "framework/mem_crypt.h"

TEST(MemCrypt, ScramblesAbcAndBack) {
  u8 b[] = {'a', 'b', 'c'};
  MEM_ENCRYPT(b, 3);
  // The results fit an XOR of each byte with its neighbour: 0x61 ^ 0x62 = 0x03 and 0x62 ^ 0x63 =
  // 0x01. The last byte wraps round to the already changed first: 0x63 ^ 0x03 = 0x60.
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[2], 0x60);
  MEM_DECRYPT(b, 3);
  EXPECT_EQ(std::vector<u8>(b, b + 3), (std::vector<u8>{'a', 'b', 'c'}));
}

TEST(MemCrypt, ShortRangesAreLeftAlone) {
  for (i32 length : {1, 0, -1, -100}) {
    u8 b[] = {0x11, 0x22};
    MEM_ENCRYPT(b, length);
    MEM_DECRYPT(b, length);
    MEM_ENCRYPT(b, length);
    EXPECT_EQ(b[0], 0x11) << length;
    EXPECT_EQ(b[1], 0x22) << length;
  }
}

TEST(MemCrypt, RoundTripsEveryInput) {
  for (const CodecInput& input : CODEC_INPUTS()) {
    std::vector<u8> b = input.bytes;
    MEM_ENCRYPT(b.data(), i32(b.size()));
    // Zeros XOR to zeros, so an all-zero input cannot be expected to change.
    const bool anySet = std::any_of(b.begin(), b.end(), [](u8 v) { return v != 0; });
    if (b.size() >= 2 && anySet) {
      EXPECT_NE(b, input.bytes) << input.name;
    }
    MEM_DECRYPT(b.data(), i32(b.size()));
    EXPECT_EQ(b, input.bytes) << input.name;
  }
}
