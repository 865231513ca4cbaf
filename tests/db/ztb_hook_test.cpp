// The hook registry: registration order and duplicates, the three calling modes and the
// matching rules.
#include <gtest/gtest.h>

#include <vector>

#include "db/ztb_comp.h"
#include "db/ztb_hook.h"

namespace {

// A plain pointer because _RECORD is a free function that gets no fixture; SetUp aims it at the
// running test's vector, and _RECORD must not run while it is null.
std::vector<u32>* gCalls = nullptr;

// The refcon given at registration comes back here, so it serves both as the entry's name in the
// log and as its answer: 7 logs 7 and returns 0, while 200 logs 200 and returns 1.
u32 _RECORD(ZTBHOOKPARAM*, u32 refcon) {
  gCalls->push_back(refcon);
  return refcon >= 100 ? 1 : 0;  // refcons of 100 and more answer "handled"
}

class HookTest : public ::testing::Test {
 protected:
  std::vector<u32> calls;
  void SetUp() override {
    // The registry is global, so entries left by another test would change the counts and matches
    // here.
    _ZTB_HOOK_RESET();
    gCalls = &calls;
  }
  void TearDown() override {
    _ZTB_HOOK_RESET();
    gCalls = nullptr;
  }
};

TEST_F(HookTest, StopModeCallsTheSecondOnlyWhenTheFirstAnswersZero) {
  ZTBFIELD field{};
  field.id = FOURCC("Name");
  for (u32 first : {0u, 100u}) {
    // Needed on each pass: the refcon is not part of an entry's key, so without the reset the
    // entry with refcon 0 would stay and the one with 100 would be dropped as a duplicate.
    _ZTB_HOOK_RESET();
    calls.clear();
    ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_CUSTOM_RV_DRAW, 0, 0, 0, _RECORD, first));
    ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_CUSTOM_RV_DRAW, 0, 0, FOURCC("Name"), _RECORD, 200));
    u8 drawn = _ZTB_CALL_CUSTOM_RV_DRAW(nullptr, 0, 1, &field, nullptr, 0, 3);
    EXPECT_EQ(drawn, 1);
    // With 0 first, the second hook runs and its 200 answers 1; with 100 first, the search ends
    // there. The result is 1 both times, so only the log tells the cases apart.
    EXPECT_EQ(calls, first ? (std::vector<u32>{first}) : (std::vector<u32>{first, 200}));
  }
}

TEST_F(HookTest, RegistryKeepsKindOrderAndTheFirstOfDuplicates) {
  ASSERT_TRUE(ZTB_HOOK_REGISTER(29, 0, 0, 0, _RECORD, 1));
  ASSERT_TRUE(ZTB_HOOK_REGISTER(12, 0, 0, 0, _RECORD, 2));
  ASSERT_TRUE(ZTB_HOOK_REGISTER(29, 0, FOURCC("TabA"), 0, _RECORD, 3));
  // Registering a duplicate still returns true; only the count shows that nothing was added.
  ASSERT_TRUE(ZTB_HOOK_REGISTER(29, 0, 0, 0, _RECORD, 4));  // same key as the first: kept out
  ASSERT_EQ(gNUM_ZTBHOOKS, 3);
  EXPECT_EQ(gZTBHOOKS[0].kind, 12);
  EXPECT_EQ(gZTBHOOKS[1].refcon, 1u);
  EXPECT_EQ(gZTBHOOKS[2].refcon, 3u);
  u16 at = 0;
  EXPECT_TRUE(_ZTB_HOOK_BS(29, &at));
  // The kinds now stand as 12, 29, 29, so a hit gives the first entry of the run, not just any
  // match.
  EXPECT_EQ(at, 1);
  EXPECT_FALSE(_ZTB_HOOK_BS(20, &at));
  // Index 1 is also where kind 20 would go, between 12 and 29.
  EXPECT_EQ(at, 1);
  // All mode: every match in order; the table rule narrows the second.
  _ZTB_CALL_TABLE_TRIGGER(FOURCC("Base"), FOURCC("TabB"));
  // Refcon 1 was registered with table 0, which matches any table; refcon 3 wants TabA.
  EXPECT_EQ(calls, (std::vector<u32>{1}));
  calls.clear();
  _ZTB_CALL_TABLE_TRIGGER(FOURCC("Base"), FOURCC("TabA"));
  EXPECT_EQ(calls, (std::vector<u32>{1, 3}));
}

TEST_F(HookTest, MatchingRulesByKind) {
  // Kind 23 by table and base; kind 2 by the extra alone (the field id); kind 11 by exact field.
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_DELETE_INTERCEPT, FOURCC("BasX"), FOURCC("TabX"), 0, _RECORD, 100));
  // The refcon of 100 makes a matched hook answer 1, so a 0 below means that no entry matched.
  EXPECT_EQ(_ZTB_CALL_DELETE_INTERCEPT(FOURCC("BasX"), FOURCC("TabX"), 7), 1);
  EXPECT_EQ(_ZTB_CALL_DELETE_INTERCEPT(FOURCC("BasY"), FOURCC("TabX"), 7), 0);
  EXPECT_EQ(_ZTB_CALL_DELETE_INTERCEPT(FOURCC("BasX"), FOURCC("TabY"), 7), 0);

  EXPECT_EQ(_ZTB_CALL_BLOB_COMPARE(FOURCC("Blob"), "a", "b", 4), 0);  // no entry: equal
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_BLOB_COMPARE, FOURCC("BasZ"), FOURCC("TabZ"), FOURCC("Blob"),
                                [](ZTBHOOKPARAM* p, u32) -> u32 {
                                  // The answer field is unsigned, so -1 travels as 0xFFFF and the
                                  // caller reads it back as signed.
                                  p->answer = u16(i16(-1));
                                  return 1;
                                },
                                0));
  EXPECT_EQ(_ZTB_CALL_BLOB_COMPARE(FOURCC("Blob"), "a", "b", 4), -1);  // table and base not looked at
  EXPECT_EQ(_ZTB_CALL_BLOB_COMPARE(FOURCC("Othr"), "a", "b", 4), 0);
  ZTBFIELD blob{};
  blob.type = kZTB_FT_BLOB;
  blob.id = FOURCC("Blob");
  blob.size = 2;
  EXPECT_EQ(_ZTB_COMPARE(kZTB_FT_BLOB, "ab", 0, "cd", 0, 2, 4, &blob), -1);

  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_PREP_DATA, 0, 0, FOURCC("Fiel"), _RECORD, 5));
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_PREP_DATA, 0, 0, 0, _RECORD, 6));
  ZTBFIELD f{};
  f.id = FOURCC("Fiel");
  calls.clear();
  // Field 0 is no wildcard for this kind: the null field reaches only refcon 6, and the named
  // field below only refcon 5.
  _ZTB_CALL_PREP_DATA(nullptr, nullptr, 0);  // a blank record: only the entry without field
  EXPECT_EQ(calls, (std::vector<u32>{6}));
  calls.clear();
  _ZTB_CALL_PREP_DATA(nullptr, &f, 0);
  EXPECT_EQ(calls, (std::vector<u32>{5}));
}

TEST_F(HookTest, FirstModeAndTheFieldRule) {
  // The specific entry goes in first because entries of one kind keep their registration order and
  // the general one also matches "Only".
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_FIELD_TO_STRING, 0, 0, FOURCC("Only"), _RECORD, 7));
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_FIELD_TO_STRING, 0, 0, 0, _RECORD, 8));
  ZTBFIELD only{}, other{};
  only.id = FOURCC("Only");
  other.id = FOURCC("Othr");
  Str255 text = {0};
  // The 1 means an entry was found; _RECORD itself returns 0 for refcon 7.
  EXPECT_EQ(_ZTB_CALL_FIELD_TO_STRING(nullptr, &only, nullptr, text), 1);
  EXPECT_EQ(_ZTB_CALL_FIELD_TO_STRING(nullptr, &other, nullptr, text), 1);
  EXPECT_EQ(calls, (std::vector<u32>{7, 8}));  // one call each: the first match only
  EXPECT_EQ(_ZTB_CALL_STRING_TO_FIELD(nullptr, &only, nullptr, text), 0);  // no entry of that kind
}

TEST_F(HookTest, CustomByteOrderHookConvertsUnknownTypes) {
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_SWIXEL, 0, 0, FOURCC("Time"),
                                [](ZTBHOOKPARAM* p, u32) -> u32 {
                                  // The last call argument arrives as number and picks the mask.
                                  // From 0, one call with 1 gives 0x0F; a second would turn it
                                  // back to 0.
                                  static_cast<u8*>(p->value)[0] ^= p->number ? 0x0F : 0xF0;
                                  return 1;
                                },
                                0));
  ZTBFIELD f{};
  f.type = kZTB_FT_TIMECODE;
  f.size = 4;
  f.id = FOURCC("Time");
  u8 value[4] = {0, 0, 0, 0};
  EXPECT_EQ(_ZTB_CALL_SWIXEL(&f, value, 0, nullptr, nullptr, 1), 1);
  EXPECT_EQ(value[0], 0x0F);
  // With another id the entry no longer matches, and the 0 reports that no hook converted the
  // value.
  f.id = FOURCC("Othr");
  EXPECT_EQ(_ZTB_CALL_SWIXEL(&f, value, 0, nullptr, nullptr, 0), 0);
}

}  // namespace
