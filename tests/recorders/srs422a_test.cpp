// The 9-pin deck driver against a scripted deck on an in-memory link: the poll cycle, the action
// frames, shuttle limits, search and cue jobs with their deadlines, negative acknowledges that end
// the caller's action once, local and no-tape decks, going off-line, and the driver's end.
#include <gtest/gtest.h>

#include <algorithm>

#include "deck_fixture.h"
#include "platform/os_clock.h"

namespace {

class Srs422aTest : public StdpTest {
 protected:
  SRS422A* d = nullptr;
  ScriptedDeck deck;
  Owner owner;
  Results results;

  void SetUp() override {
    StdpTest::SetUp();
    Srs422aPrefs prefs;
    SRS422A_INIT_PREFS(&prefs);
    d = SRS422A_NEW(&prefs, OwnerHook, &owner);
    ASSERT_NE(d, nullptr);
    MEM_LINK_ATTACH(d->pipe, &link);
  }
  void TearDown() override {
    SRS422A_KILL(&d);
    StdpTest::TearDown();
  }
  // One idle pass of the driver, then the deck answers.
  void Pass(int n = 1) {
    for (int i = 0; i < n; ++i) {
      SRS422A_IDLE(d);
      deck.Serve(link);
    }
  }
  // Brings the deck on-line and lets the poll cycle run once.
  void Online() {
    Pass(8);
    ASSERT_TRUE(d->port->online);
  }
  DECK_REF Ref() { return reinterpret_cast<DECK_REF>(&results); }
};

TEST_F(Srs422aTest, OfflineAsksForTheDeviceTypeThenPollsStatusAndTime) {
  Pass(10);
  EXPECT_TRUE(deck.Wrote({0x00, 0x11, 0x11}));
  EXPECT_TRUE(WasLogged("[SRS422A] Device Type"));
  EXPECT_TRUE(deck.Wrote({0x61, 0x20, 0x05, 0x86}));
  EXPECT_TRUE(deck.Wrote({0x61, 0x0C, 0x03, 0x70}));
  EXPECT_EQ(d->time, SMPTE_MAKE(0, 0, 10, 0));
  EXPECT_EQ(d->status, u32(kSRS422A_STOP));
  EXPECT_TRUE(owner.Saw(kDECK_REPORT, kDECK_WHICH_TIME, 0));
}

struct ActionCase {
  const char* name;
  DeckAction action;
  f32 value;
  Bytes frame;
};
class Srs422aActionTest : public Srs422aTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(Srs422aActionTest, WritesTheFrameAndEndsTheCallerWithZero) {
  Online();
  const ActionCase& c = GetParam();
  ASSERT_EQ(SRS422A_CONTROL(d, c.action, c.value, nullptr, ResultHook, Ref()), 1);
  Pass(4);
  EXPECT_TRUE(deck.Wrote(c.frame));
  EXPECT_EQ(results.got, std::vector<i32>{0});
}

const ActionCase kActions[] = {
    {"Play", kDECK_PLAY, 1.0f, {0x20, 0x01, 0x21}},
    {"PlayReverse", kDECK_PLAY, -1.0f, {0x21, 0x23, 0x40, 0x84}},
    {"Stop", kDECK_STOP, 0, {0x20, 0x00, 0x20}},
    {"Still", kDECK_STILL, 0, {0x21, 0x13, 0x00, 0x34}},
    {"ShuttleHalf", kDECK_SHUTTLE, 50.0f, {0x21, 0x13, 0x7F, 0xB3}},
    {"ShuttleHalfBack", kDECK_SHUTTLE, -50.0f, {0x21, 0x23, 0x7F, 0xC3}},
    {"ShuttleZero", kDECK_SHUTTLE, 0, {0x21, 0x13, 0x00, 0x34}},
    {"Eject", kDECK_EJECT, 0, {0x20, 0x0F, 0x2F}},
    {"Record", kDECK_RECORD, 0, {0x20, 0x02, 0x22}},
    {"EditOn", kDECK_EDIT_ON, 0, {0x20, 0x65, 0x85}},
};
INSTANTIATE_TEST_SUITE_P(Actions, Srs422aActionTest, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Srs422aTest, RefusedActionsQueueNothing) {
  Online();
  const size_t before = deck.frames.size();
  EXPECT_EQ(SRS422A_CONTROL(d, kDECK_SHUTTLE, 101.0f, nullptr, ResultHook, Ref()), 0);
  EXPECT_EQ(SRS422A_CONTROL(d, kDECK_SHUTTLE, -101.0f, nullptr, ResultHook, Ref()), 0);
  EXPECT_EQ(SRS422A_CONTROL(d, 16, 0, nullptr, ResultHook, Ref()), 0);
  EXPECT_EQ(SRS422A_CONTROL(d, kDECK_SEARCH, 0, nullptr, ResultHook, Ref()), 0);
  EXPECT_EQ(SRS422A_CONTROL(d, kDECK_SEARCH, 1e12f, nullptr, ResultHook, Ref()), 0);
  EXPECT_EQ(SRS422A_CONTROL(d, kDECK_SHUTTLE, __builtin_nanf(""), nullptr, ResultHook, Ref()), 0);
  EXPECT_EQ(SRS422A_CONTROL(d, kDECK_CUE, 0, nullptr, ResultHook, Ref()), 0);
  EXPECT_EQ(SRS422A_CONTROL(nullptr, kDECK_PLAY, 0, nullptr, ResultHook, Ref()), 0);
  Pass(4);
  for (size_t i = before; i < deck.frames.size(); ++i) EXPECT_EQ(deck.frames[i][0], 0x61) << "only polls";
  EXPECT_TRUE(results.got.empty());
}

TEST_F(Srs422aTest, CueToTheCurrentTimeCompletesAtOnceAndWritesNothing) {
  Online();
  const size_t before = deck.frames.size();
  SMPTERec now = SMPTE_REC(d->time);
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_CUE, 0, &now, ResultHook, Ref()), 1);
  EXPECT_EQ(results.got, std::vector<i32>{0});
  Pass(4);
  for (size_t i = before; i < deck.frames.size(); ++i) EXPECT_EQ(deck.frames[i][0], 0x61);
}

TEST_F(Srs422aTest, SearchShuttlesAtTheSearchSpeedAndFailsAfterItsDeadline) {
  Online();
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_SEARCH, 50.0f, nullptr, ResultHook, Ref()), 1);
  EXPECT_TRUE(d->status & kSRS422A_SEARCH_JOB);
  Pass(3);
  EXPECT_TRUE(deck.Wrote({0x21, 0x13, 0x14, 0x48}));
  for (int s = 0; s < 99; ++s) {
    Ticks(60);
    Pass(3);
  }
  EXPECT_TRUE(results.got.empty());
  Ticks(60);
  Pass(3);
  EXPECT_EQ(results.got, std::vector<i32>{kDECK_DEADLINE});
  EXPECT_FALSE(d->status & kSRS422A_SEARCH_JOB);
}

TEST_F(Srs422aTest, SearchEndsWhenTheDeckReportsTheTarget) {
  Online();
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_SEARCH, -25.0f, nullptr, ResultHook, Ref()), 1);
  deck.time = SMPTE_MAKE(0, 0, 9, 0);
  Pass(8);
  EXPECT_EQ(results.got, std::vector<i32>{0});
  EXPECT_TRUE(deck.Wrote({0x21, 0x13, 0x00, 0x34})) << "the job ends with a still";
}

// A cue ends once the deck has been busy, is no longer, shows cue-up complete, and stands at the
// target; while busy lasts the deadline moves on.
TEST_F(Srs422aTest, CueWaitsOutABusyDeck) {
  Online();
  SMPTERec target{0, 1, 0, 0};
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_CUE, 0, &target, ResultHook, Ref()), 1);
  Pass(3);
  u8 bcd[4];
  _SRS422A_TC2BCD(SMPTE_WORD(target), bcd);
  EXPECT_TRUE(deck.Wrote(Frame({0x24, 0x31, bcd[0], bcd[1], bcd[2], bcd[3]})));
  deck.status[4] = 0x01;  // busy
  for (int s = 0; s < 30; ++s) {
    Ticks(60);
    Pass(3);
  }
  EXPECT_TRUE(results.got.empty()) << "not timed out while busy";
  deck.status[4] = 0;
  deck.status[2] = 0x01;  // cue-up complete
  deck.time = SMPTE_WORD(target);
  Pass(6);
  EXPECT_EQ(results.got, std::vector<i32>{0});
}

TEST_F(Srs422aTest, ParityNackEndsTheCallerOnceAfterTheResend) {
  Online();
  int nacks = 0;
  deck.custom = [&](const Bytes& f) -> Bytes {
    if (f == Bytes{0x20, 0x01, 0x21} && nacks++ == 0) return Frame({0x11, 0x12, 0x10});
    return {};
  };
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_PLAY, 1.0f, nullptr, ResultHook, Ref()), 1);
  Pass(3);
  EXPECT_TRUE(results.got.empty()) << "a resent command has not ended";
  Ticks(30);
  Pass(3);
  EXPECT_EQ(results.got, std::vector<i32>{0});
}

TEST_F(Srs422aTest, LocalOrNoTapeRefusesJobsAndNoTapeHasNoTime) {
  deck.status[0] = 0x21;  // local, no tape
  Online();
  Pass(4);
  EXPECT_EQ(d->status & (kSRS422A_LOCAL | kSRS422A_NO_TAPE), u32(kSRS422A_LOCAL | kSRS422A_NO_TAPE));
  EXPECT_EQ(d->time, kSMPTE_NO_TIME);
  SMPTERec t{0, 1, 0, 0};
  EXPECT_EQ(SRS422A_CONTROL(d, kDECK_CUE, 0, &t, ResultHook, Ref()), 0);
  EXPECT_EQ(SRS422A_CONTROL(d, kDECK_SEARCH, 10, nullptr, ResultHook, Ref()), 0);
}

TEST_F(Srs422aTest, GoingOfflineFailsTheJobAndReportsNoTime) {
  Online();
  SMPTERec target{0, 1, 0, 0};
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_CUE, 0, &target, ResultHook, Ref()), 1);
  deck.silent = true;
  for (int s = 0; s < 20 && results.got.empty(); ++s) {
    Ticks(60);
    Pass(2);
  }
  EXPECT_EQ(results.got, std::vector<i32>{kDECK_FAILED});
  EXPECT_TRUE(d->status & kSRS422A_OFFLINE);
  EXPECT_EQ(d->time, kSMPTE_NO_TIME);
  EXPECT_TRUE(WasLogged("[SRS422A] Device went Offline"));
}

TEST_F(Srs422aTest, KillEndsTheJobAndEveryQueuedAction) {
  Online();
  SMPTERec target{0, 1, 0, 0};
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_CUE, 0, &target, ResultHook, Ref()), 1);
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_EDIT_ON, 0, nullptr, ResultHook, Ref()), 1);
  SRS422A_KILL(&d);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(results.got, (std::vector<i32>{kDECK_ABORTED, kDECK_FAILED}));
}

TEST_F(Srs422aTest, NewActionAbortsTheRunningJob) {
  Online();
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_SEARCH, 100, nullptr, ResultHook, Ref()), 1);
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_STOP, 0, nullptr, ResultHook, Ref()), 1);
  Pass(6);
  EXPECT_EQ(results.got, (std::vector<i32>{kDECK_ABORTED, 0}));
}

TEST_F(Srs422aTest, PresetTimeCodeReportsAtOnceAndHoldsTimeReplies) {
  Online();
  SMPTERec t{1, 0, 0, 0};
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_PRESET_TC, 0, &t, ResultHook, Ref()), 1);
  EXPECT_EQ(d->time, SMPTE_WORD(t));
  Pass(6);
  EXPECT_EQ(d->time, SMPTE_WORD(t)) << "the deck's old time is ignored for 60 ticks";
  EXPECT_TRUE(deck.Wrote(Frame({0x44, 0x04, 0x00, 0x00, 0x00, 0x01})));
  Ticks(60);
  Pass(6);
  EXPECT_EQ(d->time, deck.time);
}

TEST_F(Srs422aTest, EditPresetFlags) {
  Online();
  u32 f = 0x10 | 0x20 | 0x03;
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_EDIT_PRESET, 0, &f, ResultHook, Ref()), 1);
  Pass(3);
  EXPECT_TRUE(deck.Wrote(Frame({0x42, 0x30, 0x54, 0x03})));
}

TEST(Srs422aNames, DeviceTypes) {
  const struct {
    u8 a, b;
    const char* name;
  } cases[] = {{0x21, 0x46, "BVW-D75P"}, {0x2E, 0xFF, "20FF"}, {0x2F, 0xFF, "20FFP"}, {0xB0, 0x70, "J-1"},
               {0xF0, 0x33, "Panasonic-D450"}};
  for (const auto& c : cases) {
    Str255 name;
    _SRS422A_DEVCODE_TO_NAME(c.a, c.b, name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), c.name);
  }
}

TEST(Srs422aBcd, FlagBitsAreMaskedOff) {
  const u8 bcd[4] = {0x40 | 0x24, 0x80 | 0x59, 0x80 | 0x59, 0xC0 | 0x23};
  EXPECT_EQ(_SRS422A_BCD2TC(bcd), SMPTE_MAKE(23, 59, 59, 24));
}

// The line is kept free for what is due. An action queued behind polls goes before them (only the
// poll already on the line comes first), and once an action is announced for an instant, no poll
// starts that could still be on the line then: the action finds the line free.
TEST_F(Srs422aTest, ActionsGoBeforeQueuedPollsAndAnAnnouncedOneFindsTheLineFree) {
  Online();
  const Bytes play{0x20, 0x01, 0x21};
  auto isPoll = [](const Bytes& f) { return f.size() > 1 && (f[0] == 0x61 || f[0] == 0x00); };
  // A poll on the line and another queued behind it.
  for (int i = 0; i < 20 && !(d->port->current && d->port->queue); ++i) Pass();
  ASSERT_TRUE(d->port->current && d->port->queue);
  SRS422A_IDLE(d);  // the poll on the line is written
  deck.frames.clear();
  ASSERT_TRUE(SRS422A_CONTROL(d, kDECK_PLAY, 1, nullptr, ResultHook, Ref()));
  Pass(6);
  ASSERT_FALSE(deck.frames.empty());
  size_t at = 0;
  while (at < deck.frames.size() && isPoll(deck.frames[at])) ++at;
  ASSERT_LT(at, deck.frames.size());
  EXPECT_EQ(deck.frames[at], play);
  EXPECT_LE(at, 1u) << "at most the poll already on the line went first";
  EXPECT_EQ(results.got, (std::vector<i32>{kDECK_DONE}));

  // Announced half a millisecond ahead: the polls stop at once, the action goes first, then the
  // polls come back.
  Pass(6);
  SRS422A_DUE(d, OS_CLOCK_STEADY_US() + 500);
  Pass(3);  // the poll that was on the line ends
  deck.frames.clear();
  Pass(10);
  EXPECT_TRUE(deck.frames.empty()) << deck.frames.size() << " frames while the line is kept";
  OS_CLOCK_ADVANCE_US(500);
  ASSERT_TRUE(SRS422A_CONTROL(d, kDECK_PLAY, 1, nullptr, ResultHook, Ref()));
  Pass(6);
  ASSERT_FALSE(deck.frames.empty());
  EXPECT_EQ(deck.frames[0], play);
  EXPECT_TRUE(std::any_of(deck.frames.begin(), deck.frames.end(), isPoll)) << "the polls come back";

  // An announcement a frame past its instant is forgotten: the polls go on.
  SRS422A_DUE(d, OS_CLOCK_STEADY_US());
  OS_CLOCK_ADVANCE_US(50000);
  deck.frames.clear();
  Pass(6);
  EXPECT_TRUE(std::any_of(deck.frames.begin(), deck.frames.end(), isPoll));
}

}  // namespace
