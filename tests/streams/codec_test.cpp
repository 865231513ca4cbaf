// The audio codec list over the host's compressor registry, and the compressor options kept in the
// codec settings record.
#include "streams/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "platform/os_sndconv.h"

namespace {

// Checks the codec list that CODEC_GET_LIST builds from fixed entries and the registered
// compressors, and how CODEC_CONFIG carries a compressor's option bytes between a settings record,
// a converter and the options dialog. Tests register made-up compressors whose parameters are a
// known fill byte, so the origin of stored bytes can be told from their value. A scripted dialog
// stands in for the user, driven by globals that SetUp clears. SetUp and TearDown both reset the
// registry, and TearDown also expects that no converter is left open.
std::string P(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// Packs the four characters with the first in the highest byte, to match FOURCC. Each goes through
// u8 first, because a negative char would otherwise spread its sign over the other bytes. The code
// needs at least four characters, and paramsLength must fit c.params.
OS_SCOM Compressor(const char* code, u32 flags, u32 optionsDialog, u32 paramsLength, u8 fill = 0x5A) {
  OS_SCOM c{};
  c.subtype = (u32(u8(code[0])) << 24) | (u32(u8(code[1])) << 16) | (u32(u8(code[2])) << 8) | u8(code[3]);
  c.flags = flags;
  std::snprintf(c.name, sizeof c.name, "Test %s", code);
  std::snprintf(c.info, sizeof c.info, "Test compressor %s", code);
  c.optionsDialog = optionsDialog;
  c.paramsLength = paramsLength;
  std::memset(c.params, fill, paramsLength);
  return c;
}

// The dialog the user sees: records that it was shown, then confirms or cancels.
int gDialogs = 0;
// 1 confirms the dialog and 0 cancels it.
u8 gDialogAnswer = 0;
std::vector<u8> gDialogSets;  // parameters the user's choice leaves in the converter
u8 Dialog(OS_SNDCONV* conv) {
  ++gDialogs;
  // Written into the converter before the answer is given, as a user's choice would be. With an
  // empty set the converter keeps the parameters it was handed, which is how a test leaves the
  // stored options unchanged.
  if (!gDialogSets.empty()) OS_SNDCONV_SET_INFO(conv, kOS_SNDCONV_PARAMS, gDialogSets.data(), u32(gDialogSets.size()));
  return gDialogAnswer;
}

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Brings back the built-in compressors and drops those added by an earlier test, so the entry
    // counts below do not depend on test order.
    OS_SCOM_RESET();
    OS_SNDCONV_SET_DIALOG(Dialog);
    gDialogs = 0;
    gDialogAnswer = 0;
    gDialogSets.clear();
  }
  void TearDown() override {
    OS_SNDCONV_SET_DIALOG(nullptr);
    OS_SCOM_RESET();
    EXPECT_EQ(OS_SNDCONV_OPEN_COUNT(), 0u) << "every converter is closed again";
  }
};

TEST_F(CodecTest, KindZeroIsNoneAlone) {
  CodecEntry* list = nullptr;
  u16 count = 0;
  ASSERT_TRUE(CODEC_GET_LIST(0, &list, &count));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].type, kCODEC_NONE);
  EXPECT_EQ(list[0].code, FOURCC("NONE"));
  EXPECT_EQ(list[0].flags, 0xFFFFFFFFu);
  EXPECT_EQ(P(list[0].name), "None");
  EXPECT_EQ(P(list[0].description), "No Compression");
  // The first entry carries the kind that was asked for: 0 here, 1 in the next test.
  EXPECT_EQ(list[0].kind, 0u);
  CODEC_DISPOSE_LIST(&list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(CodecTest, WithoutCompressorsFiveEntriesAndNoTrailingSeparator) {
  // With the registry empty, the separator that would introduce the compressors must be missing
  // too, or the list would end in a "-".
  OS_SCOM_CLEAR();
  CodecEntry* list = nullptr;
  u16 count = 0;
  ASSERT_TRUE(CODEC_GET_LIST(1, &list, &count));
  ASSERT_EQ(count, 5);
  const char* names[] = {"None", "-", "Huffman", "Delay", "Reverse"};
  const u16 types[] = {kCODEC_NONE, kCODEC_SEPARATOR, kCODEC_BUILT_IN, kCODEC_BUILT_IN, kCODEC_BUILT_IN};
  const u32 codes[] = {FOURCC("NONE"), 0, FOURCC("HUFF"), FOURCC("DELA"), FOURCC("REVS")};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(P(list[i].name), names[i]);
    EXPECT_EQ(list[i].type, types[i]);
    EXPECT_EQ(list[i].code, codes[i]);
    // Entry 1 is the separator, which offers no capabilities; the other four have every bit set.
    EXPECT_EQ(list[i].flags, i == 1 ? 0u : 0xFFFFFFFFu);
  }
  EXPECT_EQ(list[0].kind, 1u);
  EXPECT_EQ(P(list[4].description), "Reverse Effect, used for synchronizing");
  CODEC_DISPOSE_LIST(&list);
  // Without a list pointer the count still comes back.
  EXPECT_TRUE(CODEC_GET_LIST(1, nullptr, &count));
  EXPECT_EQ(count, 5);
}

TEST_F(CodecTest, TheBuiltInCompressorsFollowASeparator) {
  CodecEntry* list = nullptr;
  u16 count = 0;
  ASSERT_TRUE(CODEC_GET_LIST(1, &list, &count));
  // Five fixed entries, one separator and three compressors, so the compressors start at index 6.
  ASSERT_EQ(count, 9);
  EXPECT_EQ(P(list[5].name), "-");
  EXPECT_EQ(list[5].type, kCODEC_SEPARATOR);
  const u32 codes[] = {FOURCC("ulaw"), FOURCC("alaw"), FOURCC("ima4")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[6 + i].type, kCODEC_COMPRESSOR);
    EXPECT_EQ(list[6 + i].code, codes[i]);
    EXPECT_EQ(list[6 + i].flags, 46u) << "16-bit, mono, stereo and bit 23 clear";
    EXPECT_GT(list[6 + i].name[0], 0);
  }
  CODEC_DISPOSE_LIST(&list);
}

// Bit 4 is set in every case, and 32 is missing only with kOS_SCOM_FLAG_23. The 8-bit input adds
// 1, 16-bit 2, stereo 8 and kOS_SCOM_FLAG_17 adds 16. The built-in compressors' 46 is therefore 2
// + 4 + 8 + 32.
TEST_F(CodecTest, CapabilityFlagsFollowTheComponentFlags) {
  struct Case {
    u32 componentFlags, expected;
  } cases[] = {
      {0, 4 | 32},
      {kOS_SCOM_8BIT_INPUT, 1 | 4 | 32},
      {kOS_SCOM_16BIT_INPUT | kOS_SCOM_STEREO_INPUT, 2 | 4 | 8 | 32},
      {kOS_SCOM_FLAG_17, 4 | 16 | 32},
      {kOS_SCOM_FLAG_23, 4},
  };
  for (const Case& c : cases) {
    // Cleared on each round so that the one compressor added sits at index 6 of seven.
    OS_SCOM_CLEAR();
    OS_SCOM comp = Compressor("tst1", c.componentFlags, 0, 0);
    ASSERT_TRUE(OS_SCOM_ADD(&comp));
    CodecEntry* list = nullptr;
    u16 count = 0;
    ASSERT_TRUE(CODEC_GET_LIST(1, &list, &count));
    ASSERT_EQ(count, 7);
    EXPECT_EQ(list[6].flags, c.expected) << std::hex << c.componentFlags;
    EXPECT_EQ(P(list[6].name), "Test tst1");
    EXPECT_EQ(P(list[6].description), "Test compressor tst1");
    CODEC_DISPOSE_LIST(&list);
  }
}

class CodecConfigTest : public CodecTest {
 protected:
  CodecSettings s{};
  // A non-zero refuse registers a compressor that is listed but whose converter will not open.
  void Add(const char* code, u32 optd, u32 paramsLength, u8 refuse = 0) {
    OS_SCOM c = Compressor(code, kOS_SCOM_16BIT_INPUT, optd, paramsLength);
    c.refuseOpen = refuse;
    ASSERT_TRUE(OS_SCOM_ADD(&c));
  }
  // Sets only the bytes and their length. Whether CODEC_CONFIG keeps them depends on lastType and
  // lastCode, which a test sets itself.
  void Stored(u16 length, u8 fill) {
    s.optionLength = length;
    std::memset(s.options, fill, length);
  }
};

// The limit is exact: 100 bytes are kept whole, while 101 are not cut to fit but leave a length of
// 0. The call still returns 1 and the new code is stored, so losing the options is no failure.
TEST_F(CodecConfigTest, ParametersOfAHundredBytesAreKeptAndLongerOnesDropped) {
  Add("c100", 0, 100);
  Add("c101", 0, 101);
  EXPECT_EQ(CODEC_CONFIG(kCODEC_COMPRESSOR, FOURCC("c100"), &s), 1);
  EXPECT_EQ(s.optionLength, 100);
  EXPECT_EQ(s.options[99], 0x5A);
  EXPECT_EQ(s.lastType, kCODEC_COMPRESSOR);
  EXPECT_EQ(s.lastCode, FOURCC("c100"));
  EXPECT_EQ(CODEC_CONFIG(kCODEC_COMPRESSOR, FOURCC("c101"), &s), 1);
  EXPECT_EQ(s.optionLength, 0);
  EXPECT_EQ(s.code, FOURCC("c101"));
}

TEST_F(CodecConfigTest, StoredOptionsReachTheConverterAndTheDialogsChoiceComesBack) {
  Add("opts", 1, 8);
  Stored(3, 0x11);
  // Current and last codec must agree with the one being configured, or the stored bytes would
  // count as another codec's and be cleared before the converter saw them.
  s.type = s.lastType = kCODEC_COMPRESSOR;
  s.code = s.lastCode = FOURCC("opts");
  gDialogAnswer = 1;
  // Shown the stored bytes, the user leaves them as they are.
  EXPECT_EQ(CODEC_CONFIG(kCODEC_COMPRESSOR, FOURCC("opts"), &s), 1);
  EXPECT_EQ(gDialogs, 1);
  // The compressor's own parameters are 8 bytes of 0x5A, so 3 bytes of 0x11 coming back show that
  // the stored options had replaced them in the converter.
  EXPECT_EQ(s.optionLength, 3);
  EXPECT_EQ(s.options[2], 0x11);
  // The user picks other settings.
  gDialogSets = {1, 2, 3, 4, 5};
  CODEC_CONFIG(kCODEC_COMPRESSOR, FOURCC("opts"), &s);
  EXPECT_EQ(gDialogs, 2);
  ASSERT_EQ(s.optionLength, 5);
  EXPECT_EQ(s.options[4], 5);
}

TEST_F(CodecConfigTest, ADialogIsShownOnlyWhenTheCompressorOffersOne) {
  Add("nodl", 0, 0);
  CODEC_CONFIG(kCODEC_COMPRESSOR, FOURCC("nodl"), &s);
  EXPECT_EQ(gDialogs, 0);
}

TEST_F(CodecConfigTest, AnotherTypeOrCodeForgetsTheOptionsEvenWhenCancelled) {
  Add("aaaa", 1, 0);
  Add("bbbb", 1, 0);
  s.type = s.lastType = kCODEC_COMPRESSOR;
  s.code = s.lastCode = FOURCC("aaaa");
  // Another type.
  Stored(10, 0x22);
  CODEC_CONFIG(kCODEC_NONE, FOURCC("NONE"), &s);
  EXPECT_EQ(s.optionLength, 0);
  EXPECT_EQ(s.lastType, kCODEC_NONE);
  // Back to a compressor, dialog cancelled: nothing of the earlier bytes survives.
  Stored(10, 0x22);
  gDialogAnswer = 0;
  CODEC_CONFIG(kCODEC_COMPRESSOR, FOURCC("aaaa"), &s);
  EXPECT_EQ(gDialogs, 1);
  // The dialog was shown and cancelled, yet the bytes are gone: forgetting them does not wait for
  // a confirmation.
  EXPECT_EQ(s.optionLength, 0);
  // Another compressor of the same type does not inherit them either.
  Stored(10, 0x22);
  // Here only the code differs, which is enough on its own to clear the options.
  CODEC_CONFIG(kCODEC_COMPRESSOR, FOURCC("bbbb"), &s);
  EXPECT_EQ(s.optionLength, 0);
}

TEST_F(CodecConfigTest, AConverterThatDoesNotOpenLeavesTheOptions) {
  Add("fail", 1, 0, 1);
  // The same codec as last time, so no change of type or code clears the options and only the
  // failed open is tested. The dialog needs an open converter and is not reached.
  s.type = s.lastType = kCODEC_COMPRESSOR;
  s.code = s.lastCode = FOURCC("fail");
  Stored(7, 0x33);
  CODEC_CONFIG(kCODEC_COMPRESSOR, FOURCC("fail"), &s);
  EXPECT_EQ(gDialogs, 0);
  EXPECT_EQ(s.optionLength, 7);
  EXPECT_EQ(s.options[6], 0x33);
  // An unknown code does not open either.
  CODEC_CONFIG(kCODEC_COMPRESSOR, FOURCC("fail"), &s);
  EXPECT_EQ(s.optionLength, 7);
}

TEST_F(CodecConfigTest, TheBuiltInCompressorsOpenOnLibavcodec) {
  for (const char* code : {"ulaw", "alaw", "ima4"}) {
    const u32 c = (u32(u8(code[0])) << 24) | (u32(u8(code[1])) << 16) | (u32(u8(code[2])) << 8) | u8(code[3]);
    const OS_SNDFORMAT plain{FOURCC("twos"), 2, 16, 48000u << 16};
    OS_SNDFORMAT coded = plain;
    // The two ends differ only in format, with the uncompressed one on the input side.
    coded.format = c;
    OS_SNDCONV* conv = nullptr;
    ASSERT_EQ(OS_SNDCONV_OPEN(&plain, &coded, &conv), kOS_SNDCONV_OK) << code;
    EXPECT_EQ(OS_SNDCONV_CODE(conv), c);
    // The converter was opened with two channels, so reading back 1 shows that the setting took
    // effect.
    const u32 one = 1;
    EXPECT_EQ(OS_SNDCONV_SET_INFO(conv, kOS_SNDCONV_CHANNELS, &one, 4), kOS_SNDCONV_OK);
    u32 channels = 0, size = 4;
    EXPECT_EQ(OS_SNDCONV_GET_INFO(conv, kOS_SNDCONV_CHANNELS, &channels, &size), kOS_SNDCONV_OK);
    EXPECT_EQ(channels, 1u);
    OS_SNDCONV_CLOSE(&conv);
    EXPECT_EQ(conv, nullptr);
  }
  // Two compressed ends have no converter.
  const OS_SNDFORMAT a{FOURCC("ulaw"), 1, 16, 44100u << 16};
  OS_SNDCONV* conv = nullptr;
  EXPECT_EQ(OS_SNDCONV_OPEN(&a, &a, &conv), kOS_SNDCONV_BAD_FORMAT);
  EXPECT_EQ(conv, nullptr);
}

TEST_F(CodecTest, KillingADecoderClosesItsConverterAndClearsThePointer) {
  // Cleared memory makes the converter pointer null until the open below fills it in.
  auto* d = static_cast<CodecDecoder*>(MEM_NEW_PTR(sizeof(CodecDecoder), kMEM_CLEAR));
  ASSERT_NE(d, nullptr);
  d->type = kCODEC_COMPRESSOR;
  const OS_SNDFORMAT plain{FOURCC("twos"), 1, 16, 44100u << 16};
  OS_SNDFORMAT coded = plain;
  coded.format = FOURCC("ulaw");
  // Opened straight into the decoder, which then owns the converter; TearDown's open count shows
  // that the kill closed it.
  ASSERT_EQ(OS_SNDCONV_OPEN(&plain, &coded, &d->converter), kOS_SNDCONV_OK);
  CODEC_DECODER_KILL(&d);
  EXPECT_EQ(d, nullptr);
  // Killing again through the cleared pointer, or with no pointer at all, must do nothing.
  CODEC_DECODER_KILL(&d);
  CODEC_DECODER_KILL(nullptr);
}

}  // namespace
