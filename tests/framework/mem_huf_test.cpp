#include <gtest/gtest.h>

#include <vector>

#include "codec_inputs.h"
#include "framework/mem.h"
#include "framework/mem_huf.h"

namespace {

using Bytes = std::vector<u8>;

u32 Encode(const Bytes& in, Bytes* stream, u32* allocated = nullptr) {
  void* out = nullptr;
  u32 len = 0;
  const u32 r = MEM_HUF_ENCODE(in.empty() ? nullptr : in.data(), u32(in.size()), &out, &len);
  if (r == 1) {
    if (allocated) *allocated = MEM_GET_SIZE_PTR(out);
    stream->assign(static_cast<u8*>(out), static_cast<u8*>(out) + len);
  } else {
    EXPECT_EQ(out, nullptr);
  }
  MEM_DISPOSE_PTR(&out);
  return r;
}

u32 Decode(const Bytes& stream, Bytes* plain) {
  void* out = nullptr;
  u32 len = 12345;
  const u32 r = MEM_HUF_DECODE(stream.data(), u32(stream.size()), &out, &len);
  if (r == 1) {
    plain->assign(static_cast<u8*>(out), static_cast<u8*>(out) + len);
  } else {
    EXPECT_EQ(out, nullptr);
  }
  MEM_DISPOSE_PTR(&out);
  return r;
}

// Packs fields bit 0 first from bit 0 of byte 0 upward, as the stream does.
struct Packer {
  Bytes bytes;
  u64 bits = 0;
  Packer& put(u64 v, u32 n) {
    for (u32 i = 0; i < n; ++i, ++bits) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= u8(1u << (bits % 8));
    }
    return *this;
  }
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(MemHuf, TwoSymbolStreamIsBitExact) {
  const Bytes source = Concat({Bytes(40, 'A'), Bytes(20, 'B')});
  Bytes stream;
  u32 allocated = 0;
  ASSERT_EQ(Encode(source, &stream, &allocated), 1u);
  EXPECT_EQ(stream, (Bytes{0x66, 0x46, 0x55, 0x68, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x41, 0x01, 0x84, 0x02, 0x02,
                           0x00, 0x00, 0x00, 0x00, 0xFC, 0xFF, 0x3F}));
  EXPECT_EQ(allocated, 24u);
  Bytes plain;
  ASSERT_EQ(Decode(stream, &plain), 1u);
  EXPECT_EQ(plain, source);
}

TEST(MemHuf, RareBytesTravelBehindTheEscapeCode) {
  const Bytes source = Concat({Bytes(40, 'A'), Bytes{'x', 'y'}});
  Bytes stream;
  ASSERT_EQ(Encode(source, &stream), 1u);
  EXPECT_EQ(stream, (Bytes{0x66, 0x46, 0x55, 0x68, 0x2A, 0x00, 0x00, 0x00, 0x01, 0x41, 0x01, 0x00, 0x02, 0x02,
                           0x00, 0x00, 0x00, 0x00, 0xC4, 0x9B, 0x07}));
  Bytes plain;
  ASSERT_EQ(Decode(stream, &plain), 1u);
  EXPECT_EQ(plain, source);
}

TEST(MemHuf, EncoderDeclines) {
  Bytes all(768);
  for (u32 i = 0; i < all.size(); ++i) all[i] = u8(i);  // every value three times: all escaped
  Bytes stream;
  EXPECT_EQ(Encode(all, &stream), 2u);
  EXPECT_EQ(Encode({}, &stream), 2u);
  EXPECT_EQ(Encode(Bytes(1000, 0), &stream), 2u);  // a lone byte-0 entry reads back as the escape
  // 43 A and 20 B make 169 bits: the last word would hold 9 bits, which the stream length (whole
  // words plus 1 for a begun word) cannot express.
  EXPECT_EQ(Encode(Concat({Bytes(43, 'A'), Bytes(20, 'B')}), &stream), 2u);
}

TEST(MemHuf, DecoderRefusesForeignAndDamagedStreams) {
  const Bytes good = {0x66, 0x46, 0x55, 0x68, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x41, 0x01,
                      0x84, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFC, 0xFF, 0x3F};
  Bytes plain;
  Bytes foreign = good;
  foreign[0] = 0x67;
  EXPECT_EQ(Decode(foreign, &plain), 2u);
  EXPECT_EQ(Decode({0x66, 0x46}, &plain), 2u);
  for (std::size_t cut = 4; cut < good.size(); ++cut)
    EXPECT_EQ(Decode(Bytes(good.begin(), good.begin() + long(cut)), &plain), 3u) << cut;
  EXPECT_EQ(Decode(Concat({good, Bytes{0}}), &plain), 3u);  // one byte longer than consumed

  auto header = [](u32 length, u32 entries) { return Packer().put(0x68554666, 32).put(length, 32).put(entries - 1, 8); };
  struct Case {
    const char* name;
    Packer stream;
  };
  const Case cases[] = {
      {"code length 0", header(8, 1).put('A', 8).put(0, 8).put(0, 64)},
      {"code length 33", header(8, 1).put('A', 8).put(33, 8).put(0, 33).put(0, 64)},
      {"no code matches", header(4, 1).put('A', 8).put(2, 8).put(3, 2).put(0, 8)},
      {"more bytes than bits", header(100, 1).put('A', 8).put(1, 8).put(0, 1).put(0, 30)},
      {"length beyond the largest block", header(kMEM_CODEC_MAX_LENGTH + 1, 1).put('A', 8).put(1, 8).put(0, 1)},
      {"escape byte cut off", header(1, 1).put(0, 8).put(1, 8).put(0, 1).put(0, 1).put(0, 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.stream.bytes, &plain), 3u) << c.name;
}

TEST(MemHuf, DecodesCodesLongerThanTheLookUpTable) {
  // A hand-made table: 'a' = 0 (1 bit), 'b' = twelve 1s, 'c' = eleven 1s then a 0 (12 bits).
  Packer p;
  p.put(0x68554666, 32).put(14, 32).put(2, 8);
  p.put('a', 8).put(1, 8).put(0, 1);
  p.put('b', 8).put(12, 8).put(0xFFF, 12);
  p.put('c', 8).put(12, 8).put(0x7FF, 12);
  p.put(0xFFF, 12).put(0x7FF, 12).put(0x7FF, 12).put(0, 11);  // b c c and eleven a: 192 bits in all
  ASSERT_EQ(p.bits, 192u);
  Bytes plain;
  ASSERT_EQ(Decode(p.bytes, &plain), 1u);
  EXPECT_EQ(plain, Concat({Bytes{'b', 'c', 'c'}, Bytes(11, 'a')}));
}

TEST(MemHuf, RoundTripsEveryInput) {
  // Only streams whose last word holds at most 8 bits can be sent, so each input is also tried a
  // few bytes shorter: every compressible input gets coded at some of these lengths.
  for (const CodecInput& input : CODEC_INPUTS()) {
    bool coded = false;
    for (std::size_t trim = 0; trim < 12 && trim <= input.bytes.size(); ++trim) {
      const Bytes source(input.bytes.begin(), input.bytes.end() - long(trim));
      Bytes stream, plain;
      u32 allocated = 0;
      const u32 r = Encode(source, &stream, &allocated);
      if (input.name == "AllValuesOnce" || source.size() < 4) {
        EXPECT_EQ(r, 2u) << input.name;
      }
      if (r != 1) continue;
      coded = true;
      EXPECT_LT(stream.size(), source.size()) << input.name;
      EXPECT_EQ(allocated % 4, 0u);
      EXPECT_LT(allocated - stream.size(), 4u);
      ASSERT_EQ(Decode(stream, &plain), 1u) << input.name << " less " << trim;
      EXPECT_EQ(plain, source) << input.name << " less " << trim;
    }
    const bool compressible = input.name == "LongRun" || input.name == "Skewed" || input.name == "PacketLike" ||
                              input.name == "Text" || input.name == "RunsAndLiterals";
    if (compressible) {
      EXPECT_TRUE(coded) << input.name;
    }
  }
}
