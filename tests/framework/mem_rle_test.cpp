/*
 * Checks a run-length codec for memory blocks from both sides. A stream is the tag RLEC, the
 * uncompressed length and the token length as big-endian 32-bit numbers, then tokens: 1, count,
 * value for a run, or 2, count, bytes for a literal block. Encode and Decode wrap the two calls,
 * check what comes with the answer and free the block, so tests compare plain vectors. Stream
 * builds input by hand, which tests the decoder apart from the encoder. Answers are 1 for done, 2
 * for declined or not this format, 3 for a refused decode and 0 for no source.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codec_inputs.h"
#include "framework/mem.h"
#include "framework/mem_rle.h"
#include "log_capture.h"

namespace {

using Bytes = std::vector<u8>;

// Encodes; answers the result and, on 1, the stream.
u32 Encode(const Bytes& in, Bytes* stream) {
  void* out = nullptr;
  u32 len = 0;
  const u32 r = MEM_RLE_ENCODE(in.empty() ? nullptr : in.data(), u32(in.size()), &out, &len);
  if (r == 1) {
    EXPECT_EQ(MEM_GET_SIZE_PTR(out), len);
    stream->assign(static_cast<u8*>(out), static_cast<u8*>(out) + len);
  } else {
    EXPECT_EQ(out, nullptr);
  }
  // Runs on both paths: without a stream out is null, which MEM_DISPOSE_PTR accepts.
  MEM_DISPOSE_PTR(&out);
  return r;
}

u32 Decode(const Bytes& stream, Bytes* plain) {
  void* out = nullptr;
  // Starts non-zero so that the 0 expected on failure proves the decoder wrote it.
  u32 len = 12345;
  const u32 r = MEM_RLE_DECODE(stream.data(), u32(stream.size()), &out, &len);
  if (r == 1) {
    plain->assign(static_cast<u8*>(out), static_cast<u8*>(out) + len);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
  }
  MEM_DISPOSE_PTR(&out);
  return r;
}

Bytes Stream(u32 uncompressed, const Bytes& tokens) {
  Bytes s = {'R', 'L', 'E', 'C'};
  // High byte first: 300 becomes 0, 0, 1, 44. The token length comes from tokens.size(), so a test
  // that wants a wrong one must patch the stream afterwards.
  for (u32 v : {uncompressed, u32(tokens.size())})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(u8(v >> shift));
  s.insert(s.end(), tokens.begin(), tokens.end());
  return s;
}

}  // namespace

TEST(MemRle, HundredEqualBytesGiveTheFifteenByteStream) {
  Bytes stream;
  ASSERT_EQ(Encode(Bytes(100, 0x41), &stream), 1u);
  EXPECT_EQ(stream, (Bytes{0x52, 0x4C, 0x45, 0x43, 0, 0, 0, 0x64, 0, 0, 0, 3, 0x01, 0x64, 0x41}));
}

TEST(MemRle, RunsAndLiteralBlocksStopAt255) {
  Bytes stream;
  ASSERT_EQ(Encode(Bytes(300, 7), &stream), 1u);
  EXPECT_EQ(stream, Stream(300, {0x01, 255, 7, 0x01, 45, 7}));

  // 300 bytes without two equal neighbours: literal blocks of 255 and 45, longer than the source.
  Bytes distinct(300);
  // Neighbours differ by 7 modulo 256, also where the byte wraps (36 gives 252, 37 gives 3), so no
  // run can form.
  for (u32 i = 0; i < 300; ++i) distinct[i] = u8(i * 7);
  for (u32 i = 1; i < 300; ++i) ASSERT_NE(distinct[i], distinct[i - 1]);
  // 12 + (2 + 255) + (2 + 45) = 316 bytes for 300, so the encoder declines and the decoder gets a
  // stream built by hand.
  EXPECT_EQ(Encode(distinct, &stream), 2u);
  Bytes tokens = {0x02, 255};
  tokens.insert(tokens.end(), distinct.begin(), distinct.begin() + 255);
  tokens.push_back(0x02);
  tokens.push_back(45);
  tokens.insert(tokens.end(), distinct.begin() + 255, distinct.end());
  Bytes plain;
  ASSERT_EQ(Decode(Stream(300, tokens), &plain), 1u);
  EXPECT_EQ(plain, distinct);
}

TEST(MemRle, EncoderDeclinesShortAndUnshrinkableSources) {
  Bytes stream;
  // These 19 zeros would fit in 12 + 3 = 15 bytes, so it is their length that is declined, not the
  // size of the result.
  EXPECT_EQ(Encode(Bytes(19, 0), &stream), 2u);
  Bytes twenty(20);
  for (u32 i = 0; i < 20; ++i) twenty[i] = u8(i);
  EXPECT_EQ(Encode(twenty, &stream), 2u);  // 34-byte stream
  EXPECT_EQ(Encode({}, &stream), 2u);
  // Equal length is accepted: 12 header + 3 + (2 + 5) literal bytes = 22 for 22 bytes.
  Bytes equal = {1, 2, 3, 4, 5};
  equal.insert(equal.end(), 17, 9);
  ASSERT_EQ(Encode(equal, &stream), 1u);
  EXPECT_EQ(stream.size(), equal.size());
}

TEST(MemRle, DecoderLeavesOtherBlocksAndItsSourceAlone) {
  Bytes notCoded(40, 'x');
  void* out = nullptr;
  u32 len = 99;
  EXPECT_EQ(MEM_RLE_DECODE(notCoded.data(), u32(notCoded.size()), &out, &len), 2u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(notCoded, Bytes(40, 'x'));
  EXPECT_EQ(MEM_RLE_DECODE(nullptr, 10, &out, &len), 0u);
  EXPECT_EQ(MEM_RLE_DECODE(notCoded.data(), 0, &out, &len), 0u);

  // The header is read, never rewritten: the same block decodes twice.
  const Bytes stream = Stream(100, {0x01, 100, 0x41});
  Bytes copy = stream, plain;
  ASSERT_EQ(Decode(copy, &plain), 1u);
  EXPECT_EQ(copy, stream);
  ASSERT_EQ(Decode(copy, &plain), 1u);
  EXPECT_EQ(plain, Bytes(100, 0x41));
}

TEST(MemRle, DecodesIntoTheCallersBlockOnlyWhenItFits) {
  const Bytes stream = Stream(10, {0x01, 10, 0x33});
  // Larger than the 10 decoded bytes: the block is reused at its address and its last 6 bytes stay
  // zero. The decoded length has to be taken from len, not from the block's size.
  void* block = MEM_NEW_PTR(16, kMEM_CLEAR);
  void* const original = block;
  u32 len = 0;
  ASSERT_EQ(MEM_RLE_DECODE(stream.data(), u32(stream.size()), &block, &len), 1u);
  EXPECT_EQ(block, original);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(Bytes(static_cast<u8*>(block), static_cast<u8*>(block) + 16),
            (Bytes{0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0, 0, 0, 0, 0, 0}));
  MEM_DISPOSE_PTR(&block);

  // One byte too small for the 10: the answer is 3 and the caller's pointer comes back null. The
  // length pointer may be null.
  block = MEM_NEW_PTR(9, kMEM_CLEAR);
  EXPECT_EQ(MEM_RLE_DECODE(stream.data(), u32(stream.size()), &block, nullptr), 3u);
  EXPECT_EQ(block, nullptr);
}

class MemRleLog : public LoggedTest {};

TEST_F(MemRleLog, CorruptStreamsAreRefusedAndLogged) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  Bytes pastSource = Stream(3, {0x01, 3, 0x41});
  // Byte 11 is the low byte of the token length, which now claims 4 where 3 token bytes follow.
  pastSource[11] = 4;
  const Case cases[] = {
      {"unknown token", Stream(3, {0x03, 3, 0x41})},
      {"header cut short", {'R', 'L', 'E', 'C', 0, 0, 0, 5}},
      {"token length past the source", pastSource},
      {"run cut short", Stream(3, {0x01, 3})},
      {"literal past the tokens", Stream(4, {0x02, 4, 1, 2, 3})},
      {"more than the uncompressed length", Stream(3, {0x01, 4, 0x41})},
      {"less than the uncompressed length", Stream(5, {0x01, 4, 0x41})},
      {"length beyond the largest block", Stream(kMEM_CODEC_MAX_LENGTH + 1, {0x01, 1, 0})},
  };
  for (const Case& c : cases) {
    Bytes plain;
    EXPECT_EQ(Decode(c.stream, &plain), 3u) << c.name;
    // Logged() hands over the lines since its previous call, so one line per case is the right
    // count.
    const std::vector<std::string> logged = Logged();
    ASSERT_EQ(logged.size(), 1u) << c.name;
    EXPECT_NE(logged[0].find(" - MEM_RLE Parsing Error, out of sequence... [-2995] - MEM_RLE_DECODE"), std::string::npos)
        << logged[0];
  }
}

TEST(MemRle, ZeroCountRunsWriteNothing) {
  Bytes plain;
  // The counts 0 + 2 + 0 match the header's 2. A run of zero still takes its value byte; left
  // unread, 0x55 would be taken for the next token.
  ASSERT_EQ(Decode(Stream(2, {0x01, 0, 0x55, 0x01, 2, 0x66, 0x02, 0}), &plain), 1u);
  EXPECT_EQ(plain, (Bytes{0x66, 0x66}));
}

TEST(MemRle, RoundTripsEveryInput) {
  for (const CodecInput& input : CODEC_INPUTS()) {
    Bytes stream, plain;
    const u32 r = Encode(input.bytes, &stream);
    if (input.bytes.size() < 20) {
      EXPECT_EQ(r, 2u) << input.name;
    }
    // These inputs have to shrink. Without this check an encoder that declined everything would
    // pass, because the line below skips declined inputs.
    if (input.name == "LongRun" || input.name == "Zeros" || input.name == "PacketLike") {
      EXPECT_EQ(r, 1u) << input.name;
    }
    if (r != 1) continue;
    EXPECT_LE(stream.size(), input.bytes.size()) << input.name;
    ASSERT_EQ(Decode(stream, &plain), 1u) << input.name;
    EXPECT_EQ(plain, input.bytes) << input.name;
  }
}
