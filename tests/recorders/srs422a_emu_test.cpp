// The 9-pin deck emulator on an in-memory link: byte-exact answers to the senses and the device
// type, the tape run by shuttle commands, requests to the owner by mode, the cue job, edit
// durations, every frame of one read answered, and relay mode through a captured driver.
#include <gtest/gtest.h>

#include "deck_fixture.h"

namespace {

class EmuTest : public StdpTest {
 protected:
  SRS422A_EMU* e = nullptr;
  Owner owner;

  void SetUp() override {
    StdpTest::SetUp();
    Srs422aEmuPrefs prefs;
    SRS422A_EMU_INIT_PREFS(&prefs);
    prefs.slaveConfigured = 1;  // the slave address is a loop, as the test driver's
    e = SRS422A_EMU_NEW(&prefs, OwnerHook, &owner);
    ASSERT_NE(e, nullptr);
    MEM_LINK_ATTACH(e->pipe, &link);
  }
  void TearDown() override {
    SRS422A_EMU_KILL(&e);
    StdpTest::TearDown();
  }
  // Sends one frame (its checksum added) and answers what the emulator wrote in the same pass.
  Bytes Ask(const Bytes& frame) {
    link.Feed(Frame(frame));
    SRS422A_EMU_IDLE(e);
    return Written();
  }
};

struct AnswerCase {
  const char* name;
  u16 mode;
  Bytes ask;
  Bytes answer;
};
class EmuAnswerTest : public EmuTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(EmuAnswerTest, AnswersAtOnce) {
  const AnswerCase& c = GetParam();
  if (c.mode) SRS422A_EMU_SET_MODE(e, c.mode);
  EXPECT_EQ(Ask(c.ask), Frame(c.answer));
}

const AnswerCase kAnswers[] = {
    {"DeviceType", 0, {0x00, 0x11}, {0x12, 0x11, 0x21, 0x46}},
    {"PrerollSense", 0, {0x60, 0x31}, {0x74, 0x31, 0x00, 0x05, 0x00, 0x00}},
    {"StatusAtCreation", 0, {0x61, 0x20, 0x05}, {0x75, 0x20, 0x00, 0xA0, 0x00, 0x00, 0x00}},
    {"StatusPastTheTenthByte", 0, {0x61, 0x20, 0x83}, {0x73, 0x20, 0x00, 0x00, 0x00}},
    {"TimeSenseOwnTape", 1, {0x61, 0x0C, 0x01}, {0x74, 0x04, 0x00, 0x00, 0x00, 0x00}},
    {"TimeAndUserBits", 1, {0x61, 0x0C, 0x11}, {0x78, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Play", 0, {0x20, 0x01}, {0x10, 0x01}},
    {"UnknownPreset", 0, {0x40, 0x77}, {0x10, 0x01}},
};
INSTANTIATE_TEST_SUITE_P(Senses, EmuAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmuTest, TimeSenseInFollowModeAsksTheOwner) {
  owner.playerTime = SMPTE_MAKE(1, 2, 3, 4);
  EXPECT_EQ(Ask({0x61, 0x0C, 0x01}), Frame({0x74, 0x04, 0x04, 0x03, 0x02, 0x01}));
}

TEST_F(EmuTest, UnknownCommandsAreLoggedAndAcknowledged) {
  EXPECT_EQ(Ask({0x20, 0x99}), Frame({0x10, 0x01}));
  EXPECT_TRUE(WasLogged("[VTR EMU] TRANSPORT_CONTRO Unhandled"));
  EXPECT_EQ(Ask({0x60, 0x77}), Frame({0x10, 0x01}));
  EXPECT_TRUE(WasLogged("[VTR EMU] STATUS_SENSE Not Handled"));
}

// A shuttle of byte 0x40 runs the tape at 0.625 and asks the following player for 62.5 %.
TEST_F(EmuTest, ShuttleRunsTheTapeAndRequestsTheSpeed) {
  SRS422A_EMU_IDLE(e);
  Ask({0x21, 0x13, 0x40});
  ASSERT_FALSE(owner.calls.empty());
  const OwnerCall& c = owner.calls.back();
  EXPECT_EQ(c.what, kDECK_REQUEST);
  EXPECT_EQ(c.value, kDECK_SHUTTLE);
  EXPECT_NEAR(c.number, 62.5f, 0.01f);
  Ticks(4 * 60);  // 100 frames of clock time
  SRS422A_EMU_IDLE(e);
  EXPECT_NEAR(double(SMPTE_TIME2FRAMES(e->time)), 62.0, 1.0);
}

TEST_F(EmuTest, TransportRequestsReachTheOwnerInOrder) {
  link.Feed(Frame({0x20, 0x01}));
  link.Feed(Frame({0x20, 0x00}));
  SRS422A_EMU_IDLE(e);
  ASSERT_GE(owner.calls.size(), 2u);
  EXPECT_EQ(owner.calls[0].value, kDECK_PLAY);
  EXPECT_EQ(owner.calls[1].value, kDECK_STILL);
}

TEST_F(EmuTest, OwnTapeModeAsksNothingOfTheOwnerForTransport) {
  SRS422A_EMU_SET_MODE(e, kSRS422A_EMU_OWN_TAPE);
  Ask({0x20, 0x01});
  SRS422A_EMU_IDLE(e);
  EXPECT_TRUE(owner.calls.empty());
  Ticks(60);
  SRS422A_EMU_IDLE(e);
  EXPECT_NEAR(double(SMPTE_TIME2FRAMES(e->time)), 25.0, 1.0);
}

TEST_F(EmuTest, CueJobStandsStillAtTheTarget) {
  u8 bcd[4];
  const u32 target = SMPTE_MAKE(0, 0, 20, 0);
  _SRS422A_TC2BCD(target, bcd);
  Ask({0x24, 0x31, bcd[0], bcd[1], bcd[2], bcd[3]});
  SRS422A_EMU_IDLE(e);
  EXPECT_TRUE(owner.Saw(kDECK_REQUEST, 0, kDECK_CUE));
  EXPECT_EQ(owner.calls.back().word, target);
  Ticks(2 * 60);
  SRS422A_EMU_IDLE(e);
  Ticks(14);
  SRS422A_EMU_IDLE(e);
  SRS422A_EMU_IDLE(e);
  EXPECT_EQ(e->time, target);
  EXPECT_EQ(Ask({0x61, 0x20, 0x13}), Frame({0x73, 0x20, 0x80, 0x03, 0x00}));  // standby; still, cue-up complete
}

TEST_F(EmuTest, AutoEditReportsItsDurationInOwnTapeMode) {
  SRS422A_EMU_SET_MODE(e, kSRS422A_EMU_OWN_TAPE);
  Ask({0x44, 0x14, 0x00, 0x10, 0x00, 0x00});  // in  00:00:10:00
  Ask({0x44, 0x15, 0x00, 0x20, 0x00, 0x00});  // out 00:00:20:00
  Ask({0x20, 0x42});
  EXPECT_TRUE(WasLogged("[VTR EMU] Rec Duration"));
  ASSERT_TRUE(owner.Saw(kDECK_REPORT, kSRS422A_EMU_R_DURATION, 0));
  EXPECT_EQ(e->editDuration, 250);
}

TEST_F(EmuTest, EveryFrameOfOneReadIsAnswered) {
  link.Feed(Frame({0x20, 0x01}));
  link.Feed(Frame({0x60, 0x31}));
  SRS422A_EMU_IDLE(e);
  SRS422A_EMU_IDLE(e);
  Bytes want = Frame({0x10, 0x01});
  const Bytes second = Frame({0x74, 0x31, 0x00, 0x05, 0x00, 0x00});
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(Written(), want);
}

TEST_F(EmuTest, OwnerModeRequestSwitchesToOwnTape) {
  owner.modeRequest = 2;
  SRS422A_EMU_IDLE(e);
  EXPECT_EQ(e->mode, kSRS422A_EMU_OWN_TAPE);
  owner.modeRequest = 1;
  SRS422A_EMU_IDLE(e);
  EXPECT_EQ(e->mode, kSRS422A_EMU_FOLLOW);
}

// Relay: the first command is answered by the emulator and captures the real deck's driver; once
// the driver relays, bytes pass through both ways unchanged; 10 s of silence releases it.
TEST_F(EmuTest, RelayModeCapturesPassesThroughAndReleases) {
  MemLink deckLink;
  ScriptedDeck deck;
  Owner deckOwner;
  Srs422aPrefs dp;
  SRS422A_INIT_PREFS(&dp);
  SRS422A* d = SRS422A_NEW(&dp, OwnerHook, &deckOwner);
  ASSERT_NE(d, nullptr);
  MEM_LINK_ATTACH(d->pipe, &deckLink);
  auto pass = [&] {
    SRS422A_IDLE(d);
    deck.Serve(deckLink);
    SRS422A_EMU_IDLE(e);
  };
  for (int i = 0; i < 10; ++i) pass();
  ASSERT_TRUE(d->port->online);

  SRS422A_EMU_SET_MODE(e, kSRS422A_EMU_RELAY_IF_SLAVE);
  EXPECT_EQ(e->mode, kSRS422A_EMU_RELAY);
  EXPECT_EQ(Ask({0x20, 0x01}), Frame({0x10, 0x01}));
  EXPECT_TRUE(WasLogged("[VTR EMU] Grabbed VTR for Emu Control"));
  ASSERT_EQ(e->captured, d);
  for (int i = 0; i < 6 && !d->relaying; ++i) pass();
  ASSERT_TRUE(d->relaying);
  EXPECT_TRUE(WasLogged("[SRS422A] VTR Captured by Emu"));
  EXPECT_EQ(SRS422A_CONTROL(d, kDECK_PLAY, 1, nullptr, nullptr, 0), 0) << "a captured driver refuses control";

  deck.frames.clear();
  const Bytes odd = {0x61, 0x20, 0x05, 0x86, 0x11, 0x13, 0x04};
  link.Feed(odd);
  pass();
  pass();
  ASSERT_FALSE(deck.frames.empty());
  EXPECT_EQ(deck.frames[0], odd);
  EXPECT_EQ(Written(), deck.Answer(odd)) << "the deck's answer comes back unchanged";

  Ticks(10 * 60);
  pass();
  const auto lines = Logged();
  auto logged = [&](const std::string& t) {
    for (const auto& l : lines)
      if (l.find(t) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("[VTR EMU] VTR Control Released"));
  EXPECT_TRUE(logged("[SRS422A] VTR Released from Emu"));
  EXPECT_FALSE(d->captured);
  SRS422A_KILL(&d);
}

TEST_F(EmuTest, RelayWithoutAMatchingDeckKeepsAnswering) {
  SRS422A_EMU_SET_MODE(e, kSRS422A_EMU_RELAY);
  EXPECT_EQ(Ask({0x60, 0x31}), Frame({0x74, 0x31, 0x00, 0x05, 0x00, 0x00}));
  EXPECT_EQ(e->captured, nullptr);
}

}  // namespace

namespace {

// With the wire timing of 38400 baud a frame counts as complete 286.5 us a byte after its first
// byte, and the answer leaves at that pace.
TEST_F(EmuTest, WireTimingPacesInputAndAnswers) {
  SRS422A_EMU_SET_WIRE_TIMING(e, true);
  link.Feed(Frame({0x20, 0x01}));
  SRS422A_EMU_IDLE(e);
  EXPECT_TRUE(Written().empty()) << "only the first byte has arrived";
  OS_CLOCK_ADVANCE_US(500);
  SRS422A_EMU_IDLE(e);
  EXPECT_TRUE(Written().empty()) << "the third byte is still on the wire";
  OS_CLOCK_ADVANCE_US(100);
  SRS422A_EMU_IDLE(e);
  EXPECT_EQ(Written(), Bytes{0x10}) << "the answer's first byte leaves at once";
  OS_CLOCK_ADVANCE_US(290);
  SRS422A_EMU_IDLE(e);
  EXPECT_EQ(Written(), Bytes{0x01});
  OS_CLOCK_ADVANCE_US(290);
  SRS422A_EMU_IDLE(e);
  EXPECT_EQ(Written(), Bytes{0x11});
  SRS422A_EMU_SET_WIRE_TIMING(e, false);
  EXPECT_EQ(Ask({0x20, 0x00}), Frame({0x10, 0x01}));
}

}  // namespace
