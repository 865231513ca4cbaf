// The media stream player: Play starts the capture source of its kind (sound capture on the dummy
// digitizer, or the MPEG capture source, which never delivers) and runs the transport, whose time
// becomes the status; Stop and Still stop both; every command ends with 0.
#include "clock/timebase.h"
#include "framework/qvt.h"
#include "mpr_fixture.h"
#include "players/mpr_streams.h"
#include "streams/acap.h"
#include "streams/gvr_router.h"
#include "streams/mcap.h"
#include "streams/mst.h"

namespace {

constexpr u32 kAV = 23;

std::string P2S(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// Each test starts its own single player, because the kind of capture is part of the setup and has
// to be in place before StartWith opens the driver.
class AvstreamTest : public PlayerTest {
 protected:
  void TearDown() override {
    // The stream modules go before the framework under them.
    MPR_KILL();
    // The players have to be gone by here: closing a player is what closes its capture source, as
    // the first test shows with McapCount.
    _MST_KILL();
    _GVR_KILL();
    PlayerTest::TearDown();
  }
  // The driver fills in its defaults first, and the two fields are then written over them. They
  // are copied by byte offset, a 16-bit kind at 0 and a 32-bit record type at 272, so these
  // numbers must follow the layout of the driver's settings.
  static DEVSETUP AvSetup(u16 kind, u32 recordType = 0) {
    DEVSETUP s = Setup(kMPR_AVSTREAM, "Live Feed", kAV);
    EXPECT_EQ(_MPR_DEV_MAIN_AVSTREAM(nullptr, kMPR_SEL_DEFAULTS, &s), 1u);
    std::memcpy(s.driver, &kind, 2);
    std::memcpy(s.driver + 272, &recordType, 4);
    return s;
  }
  static MPR_DEV* Player() { return _MPR_DEV_FIND(nullptr, kAV, 0); }
  // Gives the error of the last completion after two idle steps. 99 means that nothing completed,
  // so a command that never ends cannot pass for one that ended with 0.
  i32 Command(u16 cmd, const void* data = nullptr) {
    done.clear();
    EXPECT_TRUE(Send(kAV, cmd, data));
    Idle(2);
    return done.empty() ? 99 : done.back().error;
  }
  static u32 McapCount() {
    u32 n = 0;
    for (MCAP* m = gMCAPS; m; m = m->next) ++n;
    return n;
  }
};

TEST_F(AvstreamTest, AnMpegCaptureStartsButNeverRuns) {
  StartWith({AvSetup(3, FOURCC("MPEG"))});
  ASSERT_NE(Player(), nullptr);
  EXPECT_EQ(P2S(Player()->desc.label), "Media Stream Player");
  EXPECT_EQ(Player()->desc.recordTypes[0], FOURCC("MPEG"));
  EXPECT_EQ(Tc(Player()->status.out), "23:59:59:24") << "one frame before midnight";
  ASSERT_EQ(Command(kMPR_PLAY), 0);
  ASSERT_EQ(McapCount(), 1u);
  EXPECT_EQ(gMCAPS->settings.kind, 4);
  EXPECT_EQ(gMCAPS->running, 0u);
  EXPECT_EQ(MCAP_STREAM_START(gMCAPS), 0u);
  ASSERT_NE(gMCAPS->output, nullptr);
  EXPECT_EQ(gMCAPS->output->description.dataFormat, FOURCC("mpeg"));
  EXPECT_TRUE(Player()->status.state & kMPR_STATE_PLAY);
  ASSERT_EQ(Command(kMPR_PLAY), 0);
  EXPECT_EQ(McapCount(), 1u) << "opened once";
  EXPECT_EQ(_ACAP_OPEN_COUNT(), 0u);
  ASSERT_EQ(Command(kMPR_STOP), 0);
  EXPECT_FALSE(Player()->status.state & (kMPR_STATE_PLAY | kMPR_STATE_STILL));
  EXPECT_EQ(McapCount(), 1u) << "the source stays open until the player closes";
  // TearDown calls this again, so a second call must do no harm.
  MPR_KILL();
  EXPECT_EQ(McapCount(), 0u);
}

TEST_F(AvstreamTest, PlayRunsTheTransportAndTheSoundCapture) {
  StartWith({AvSetup(2)});
  ASSERT_EQ(Command(kMPR_PLAY), 0);
  EXPECT_EQ(_ACAP_OPEN_COUNT(), 1u);
  EXPECT_EQ(McapCount(), 0u);
  const u32 before = SMPTE_WORD(Player()->status.tc);
  // 50 steps of 40 ms are two seconds, or 50 frames at 25 frames a second; the check below asks
  // for 45 and so leaves five frames of slack.
  for (int i = 0; i < 50; ++i) Advance(40);
  const u32 after = SMPTE_WORD(Player()->status.tc);
  EXPECT_NE(after, before) << "the transport's time is the status time";
  EXPECT_GE(SMPTE_TIME2FRAMES(after), SMPTE_TIME2FRAMES(before) + 45);

  ASSERT_EQ(Command(kMPR_STILL_CMD), 0);
  EXPECT_TRUE(Player()->status.state & kMPR_STATE_STILL);
  EXPECT_FALSE(Player()->status.state & kMPR_STATE_PLAY);
  const u32 held = SMPTE_WORD(Player()->status.tc);
  for (int i = 0; i < 10; ++i) Advance(40);
  EXPECT_EQ(SMPTE_WORD(Player()->status.tc), held) << "Still stops the transport";
  ASSERT_EQ(Command(kMPR_STOP), 0);
  EXPECT_FALSE(Player()->status.state & kMPR_STATE_STILL);
  // The extra step also shows that the transport stands: one still running would have left zero
  // again.
  Advance(40);
  EXPECT_EQ(SMPTE_WORD(Player()->status.tc), 0u) << "Stop goes back to the start";
}

TEST_F(AvstreamTest, EveryOtherCommandEndsWithZeroAndChangesNothing) {
  StartWith({AvSetup(2)});
  const DEVSTATUS before = Status(kAV);
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  const f32 speed = 50;
  struct Case { u16 cmd; const void* data; };
  const Case cases[] = {{kMPR_EJECT, nullptr}, {kMPR_GOTO, &sel}, {kMPR_SHUTTLE, &speed}, {kMPR_FFD, nullptr}};
  for (const Case& c : cases) EXPECT_EQ(Command(c.cmd, c.data), 0) << c.cmd;
  EXPECT_EQ(Status(kAV).state, before.state);
  EXPECT_EQ(_ACAP_OPEN_COUNT(), 0u);
}

TEST_F(AvstreamTest, TheTransportReachingAnEndStopsThePlayer) {
  StartWith({AvSetup(7)});
  ASSERT_EQ(Command(kMPR_PLAY), 0) << "an unknown kind starts no source";
  EXPECT_EQ(_ACAP_OPEN_COUNT() + McapCount(), 0u);
  // Reads the transport's pointer straight out of the driver state at byte 280, so a change to
  // that layout must be followed here.
  auto* tb = *reinterpret_cast<TIMEBASE**>(static_cast<u8*>(Player()->driver) + 280);
  ASSERT_NE(tb, nullptr);
  QVT at{};
  // Calling the hook by hand spares running the transport to its end. The player goes in as the
  // last argument, and the hook must clear the play state and stop the timebase too.
  _MPR_DEV_AVSTREAM_TBHOOK(tb, 3, &at, 0, Player());
  EXPECT_FALSE(Player()->status.state & kMPR_STATE_PLAY);
  EXPECT_FALSE(tb->running);
}

}  // namespace
