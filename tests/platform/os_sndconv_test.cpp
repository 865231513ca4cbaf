// The sound converter's buffer sizes and conversions: plain samples between the four encodings,
// sizes and channel counts, and compressor packets.
#include "platform/os_sndconv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Opens converters between pairs of sound formats and compares their output with bytes worked out
// by hand. Buffer sizes can be asked for once a converter is open, but converting needs a begin
// call first, after any channel setting. Plain formats are counted in frames, while the packet
// format holds back samples until a packet is full. The last test uses failure knobs that belong
// to the library and not to one converter, so they must be used up or reset before the next test.
constexpr std::uint32_t FCC(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Owns one open handle and closes it on destruction, so it must not be copied. The constructor
// uses EXPECT because a fatal assertion can't return from a constructor.
struct Converter {
  OS_SNDCONV* c = nullptr;
  Converter(OS_SNDFORMAT in, OS_SNDFORMAT out) { EXPECT_EQ(OS_SNDCONV_OPEN(&in, &out, &c), kOS_SNDCONV_OK); }
  ~Converter() { OS_SNDCONV_CLOSE(&c); }
  std::vector<std::uint8_t> Convert(const std::vector<std::uint8_t>& in, std::uint32_t frames) {
    // Room for the samples and the channels both doubling, with some spare for very short inputs.
    std::vector<std::uint8_t> out(in.size() * 4 + 64);
    std::uint32_t outFrames = 0, outBytes = 0;
    EXPECT_EQ(OS_SNDCONV_CONVERT(c, in.data(), frames, out.data(), &outFrames, &outBytes), kOS_SNDCONV_OK);
    out.resize(outBytes);
    return out;
  }
};

// The rate is 16.16 fixed point. 48000 shifted up by 16 fits in 32 unsigned bits but not in a
// signed int.
constexpr std::uint32_t kRATE = 48000u << 16;

TEST(SndConv, PlainSamplesChangeEncodingSizeAndChannels) {
  // Offset samples are signed ones with the top bit flipped: 0x7FFF keeps 0x7F and becomes 0xFF,
  // and 0x0010 loses its low byte and becomes 0x80. Mixing averages the channels, so 0x1000 and
  // 0x2000 give 0x1800.
  struct Case {
    const char* what;
    OS_SNDFORMAT in, out;
    std::uint32_t channels;  // 'cpct', 0 to keep the output's
    std::vector<std::uint8_t> samples, expected;
  } cases[] = {
      {"little to big endian", {FCC("sowt"), 1, 16, kRATE}, {FCC("twos"), 1, 16, kRATE}, 0, {0x34, 0x12, 0xFF, 0x80},
       {0x12, 0x34, 0x80, 0xFF}},
      {"16 bits to 8-bit offset", {FCC("twos"), 1, 16, kRATE}, {FCC("raw "), 1, 8, kRATE}, 0, {0x7F, 0xFF, 0x80, 0x00, 0x00, 0x10},
       {0xFF, 0x00, 0x80}},
      {"8-bit offset to 16 bits", {FCC("raw "), 1, 8, kRATE}, {FCC("sowt"), 1, 16, kRATE}, 0, {0x80, 0xFF, 0x00},
       {0x00, 0x00, 0x00, 0x7F, 0x00, 0x80}},
      {"signed 8 bits", {FCC("twos"), 1, 8, kRATE}, {FCC("twos"), 1, 16, kRATE}, 0, {0x7F, 0x80}, {0x7F, 0x00, 0x80, 0x00}},
      {"stereo mixed to mono", {FCC("twos"), 2, 16, kRATE}, {FCC("twos"), 1, 16, kRATE}, 1, {0x10, 0x00, 0x20, 0x00},
       {0x18, 0x00}},
      {"mono doubled to stereo", {FCC("sowt"), 1, 16, kRATE}, {FCC("sowt"), 2, 16, kRATE}, 2, {0x01, 0x02},
       {0x01, 0x02, 0x01, 0x02}},
  };
  for (const Case& k : cases) {
    Converter conv(k.in, k.out);
    if (k.channels) {
      EXPECT_EQ(OS_SNDCONV_SET_INFO(conv.c, kOS_SNDCONV_CHANNELS, &k.channels, 4), kOS_SNDCONV_OK);
    }
    ASSERT_EQ(OS_SNDCONV_BEGIN(conv.c), kOS_SNDCONV_OK) << k.what;
    // Frames are counted on the input side: six bytes of 16-bit mono make three frames, and four
    // bytes of 16-bit stereo make one.
    const std::uint32_t frames = std::uint32_t(k.samples.size()) / (k.in.channels * k.in.sampleSize / 8u);
    EXPECT_EQ(conv.Convert(k.samples, frames), k.expected) << k.what;
  }
}

TEST(SndConv, BufferSizesAreWholeFramesOrWholePackets) {
  {
    Converter plain({FCC("sowt"), 2, 16, kRATE}, {FCC("twos"), 2, 16, kRATE});
    std::uint32_t frames, in, out;
    // A stereo 16-bit frame is 4 bytes, so 4099 rounds down to 1024 frames or 4096 bytes. Three
    // bytes hold no whole frame, and that is an error, not a size of zero.
    ASSERT_EQ(OS_SNDCONV_GET_BUFFER_SIZES(plain.c, 4099, &frames, &in, &out), kOS_SNDCONV_OK);
    EXPECT_EQ(frames, 1024u);
    EXPECT_EQ(in, 4096u);
    EXPECT_EQ(out, 4096u);
    EXPECT_EQ(OS_SNDCONV_GET_BUFFER_SIZES(plain.c, 3, &frames, &in, &out), kOS_SNDCONV_NO_BUFFER);
  }
  {
    Converter ulaw({FCC("sowt"), 2, 16, kRATE}, {FCC("ulaw"), 2, 16, kRATE});
    std::uint32_t frames, in, out;
    ASSERT_EQ(OS_SNDCONV_GET_BUFFER_SIZES(ulaw.c, 4096, &frames, &in, &out), kOS_SNDCONV_OK);
    // 4096 bytes are 1024 frames, and each becomes one byte per channel.
    EXPECT_EQ(out, 2048u);
  }
  {
    Converter ima({FCC("sowt"), 2, 16, kRATE}, {FCC("ima4"), 2, 16, kRATE});
    std::uint32_t frames, in, out;
    // 1000 bytes hold 250 frames, which rounds down to three packets: 192 frames and 768 input
    // bytes. One packet needs 64 x 4 = 256 bytes, so the 255 tried below is one too few.
    ASSERT_EQ(OS_SNDCONV_GET_BUFFER_SIZES(ima.c, 1000, &frames, &in, &out), kOS_SNDCONV_OK);
    EXPECT_EQ(frames, 192u) << "three packets of 64 frames";
    EXPECT_EQ(in, 768u);
    EXPECT_EQ(out, 3u * 68u) << "34 bytes a channel a packet";
    EXPECT_EQ(OS_SNDCONV_GET_BUFFER_SIZES(ima.c, 255, &frames, &in, &out), kOS_SNDCONV_NO_BUFFER);
    ASSERT_EQ(OS_SNDCONV_BEGIN(ima.c), kOS_SNDCONV_OK);
    const std::vector<std::uint8_t> samples(768, 0x11);
    EXPECT_EQ(ima.Convert(samples, 192).size(), 204u);
    EXPECT_EQ(ima.Convert(std::vector<std::uint8_t>(100, 0x22), 25).size(), 0u) << "part of a packet waits";
    // The 25 frames held from the call before and these 39 make 64, exactly one packet of 2 x 34
    // bytes.
    EXPECT_EQ(ima.Convert(std::vector<std::uint8_t>(156, 0x22), 39).size(), 68u);
  }
}

TEST(SndConv, KnobsFailSizesAndOpensAndAConversionNeedsABeginning) {
  Converter plain({FCC("sowt"), 2, 16, kRATE}, {FCC("twos"), 2, 16, kRATE});
  std::uint32_t frames, in, out;
  // This knob counts down: the next two size requests fail and the third works again.
  OS_SNDCONV_FAIL_BUFFER_SIZES(2);
  EXPECT_EQ(OS_SNDCONV_GET_BUFFER_SIZES(plain.c, 4096, &frames, &in, &out), kOS_SNDCONV_NO_BUFFER);
  EXPECT_EQ(OS_SNDCONV_GET_BUFFER_SIZES(plain.c, 4096, &frames, &in, &out), kOS_SNDCONV_NO_BUFFER);
  EXPECT_EQ(OS_SNDCONV_GET_BUFFER_SIZES(plain.c, 4096, &frames, &in, &out), kOS_SNDCONV_OK);
  std::uint8_t bytes[4] = {}, result[16];
  std::uint32_t outFrames, outBytes;
  EXPECT_EQ(OS_SNDCONV_CONVERT(plain.c, bytes, 1, result, &outFrames, &outBytes), kOS_SNDCONV_NOT_BEGUN);
  OS_SNDCONV_FAIL_OPEN(-206);
  OS_SNDFORMAT a{FCC("sowt"), 2, 16, kRATE}, b{FCC("twos"), 2, 16, kRATE};
  OS_SNDCONV* c = nullptr;
  EXPECT_EQ(OS_SNDCONV_OPEN(&a, &b, &c), -206);
  EXPECT_EQ(c, nullptr);
  OS_SNDCONV_FAIL_OPEN(0);
  EXPECT_EQ(OS_SNDCONV_OPEN(&a, &b, &c), kOS_SNDCONV_OK);
  OS_SNDCONV_CLOSE(&c);
}

}  // namespace
