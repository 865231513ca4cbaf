// The simulation player, the human-operated deck and the placeholders, driven through MPR_CONTROL
// on a stopped clock that the tests move.
#include "players/mpr_fixture.h"

namespace {

// Runs simulated players on a clock that moves only when a test advances it, at 25 frames a
// second, so time codes can be compared exactly. One set of six players is started for each test.
// Commands go in through Send or MPR_CONTROL, completions collect in done, and Status shows the
// state after the idle pass that Advance makes. The human deck differs: its commands stay pending
// until the test answers the request as the operator would.
constexpr u32 kDECK = 1;    // type 14
constexpr u32 kDISK = 2;    // type 30
constexpr u32 kFOLLOW = 3;  // type 14, follows kDECK
constexpr u32 kHUMAN = 4;
constexpr u32 kMAV = 5;
constexpr u32 kSIMTAPE = 6;  // a deck type with the simulation flag

class SimTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    StartWith({Setup(kMPR_DUMMY, "Deck", kDECK), Setup(kMPR_DUMMY_DISK, "Disk", kDISK),
               Setup(kMPR_DUMMY, "Follower", kFOLLOW), Setup(kMPR_HUMAN, "Human", kHUMAN),
               Setup(kMPR_MAV, "MAV", kMAV), Setup(kMPR_TAPE, "Sim tape", kSIMTAPE, kMPR_SETUP_SIMULATION)});
    Logged();
  }
  // Positions a player by time code. Adding kCLIPSEL_KEEP_PLAYING to the flags lets a playing deck
  // run on from the new place; the default leaves it still.
  void Goto(u32 id, u32 tc, u32 flags = kCLIPSEL_TC) {
    CLIPSELECTION s{};
    s.flags = flags;
    s.tc = SMPTE_REC(tc);
    ASSERT_EQ(Send(id, kMPR_GOTO, &s), 1);
  }
  static DEVDESC Desc(u32 id) {
    DEVDESC d{};
    EXPECT_TRUE(MPR_DESCRIBE(id, &d));
    return d;
  }
};

TEST_F(SimTest, DescribesADeckOrADiskServer) {
  struct Case {
    u32 id;
    // The tape type with the simulation flag expects the same row as the plain simulated deck.
    // Only the disk server has room for clips: 20 to play and 1 to record.
    u32 c1, c2, c3;
    u16 play, record;
  } cases[] = {{kDECK, 0x10, 0x5C5, 0x1, 0, 0}, {kSIMTAPE, 0x10, 0x5C5, 0x1, 0, 0}, {kDISK, 0, 0x425, 0x5, 20, 1}};
  for (const Case& c : cases) {
    DEVDESC d = Desc(c.id);
    EXPECT_EQ(d.caps1, c.c1) << c.id;
    EXPECT_EQ(d.caps2, c.c2) << c.id;
    EXPECT_EQ(d.caps3, c.c3) << c.id;
    EXPECT_EQ(d.maxPlayClips, c.play) << c.id;
    EXPECT_EQ(d.maxRecordClips, c.record) << c.id;
  }
  // The out point is the last frame of the day: at 25 frames a second the frames run from 0 to 24.
  EXPECT_EQ(Tc(Status(kDECK).out), "23:59:59:24");
  // A simulated deck opens no clips: Open Clip (Play) reaches it without one and is not taken.
  CLIPSPEC c{};
  Send(kDECK, kMPR_OPEN_PLAY, &c);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, -1);
}

TEST_F(SimTest, PlayRunsTheTimeCodeFromTheClock) {
  Goto(kDECK, SMPTE_MAKE(10, 0, 0, 0));
  Send(kDECK, kMPR_PLAY);
  // 2000 ms at 25 frames a second are 50 frames, so 10:00:00:00 becomes 10:00:02:00.
  Advance(2000);
  EXPECT_EQ(Tc(Status(kDECK).tc), "10:00:02:00");
  EXPECT_EQ(Status(kDECK).state, u32(kMPR_STATE_PLAY));
  // Shuttle at 50 % runs 4 frames a frame, backwards the same.
  const f32 half = 50.f, back = -50.f;
  Send(kDECK, kMPR_SHUTTLE, &half);
  // One second at four frames a frame is 100 frames, four seconds of time code: 02:00 goes to
  // 06:00, and the reverse shuttle takes the same 100 off again.
  Advance(1000);
  EXPECT_EQ(Tc(Status(kDECK).tc), "10:00:06:00");
  Send(kDECK, kMPR_SHUTTLE, &back);
  Advance(1000);
  EXPECT_EQ(Tc(Status(kDECK).tc), "10:00:02:00");
  EXPECT_EQ(Status(kDECK).state, u32(kMPR_STATE_SHUTTLE));
}

TEST_F(SimTest, WindingStopsAtTheInAndOutPoints) {
  Goto(kDECK, SMPTE_MAKE(0, 0, 1, 0));
  // The deck stands one second from the start and winds for a second. It ends at zero in the idle
  // state instead of wrapping round to the end of the day.
  Send(kDECK, kMPR_REW);
  Advance(1000);
  EXPECT_EQ(Tc(Status(kDECK).tc), "00:00:00:00");
  EXPECT_EQ(Status(kDECK).state, u32(kMPR_STATE_IDLE));
  Goto(kDECK, SMPTE_MAKE(23, 59, 0, 0));
  Send(kDECK, kMPR_FFD);
  // The out point is 1499 frames away and ten seconds hold only 250 at play speed, so winding has
  // to run about six times faster or more to arrive.
  Advance(10000);
  EXPECT_EQ(Tc(Status(kDECK).tc), "23:59:59:24");
  EXPECT_EQ(Status(kDECK).state, u32(kMPR_STATE_IDLE));
}

TEST_F(SimTest, StepAndGoto) {
  Goto(kDECK, SMPTE_MAKE(10, 0, 0, 0));
  const i16 back = -5;
  // The count is a signed 16-bit value. Five frames back from 10:00:00:00 borrow through seconds,
  // minutes and hours to 09:59:59:20.
  Send(kDECK, kMPR_STEP, &back);
  EXPECT_EQ(Tc(Status(kDECK).tc), "09:59:59:20");
  Send(kDECK, kMPR_PLAY);
  Goto(kDECK, SMPTE_MAKE(11, 0, 0, 0), kCLIPSEL_TC | kCLIPSEL_KEEP_PLAYING);
  EXPECT_EQ(Status(kDECK).state, u32(kMPR_STATE_PLAY));
  Advance(1000);
  EXPECT_EQ(Tc(Status(kDECK).tc), "11:00:01:00");
  Goto(kDECK, SMPTE_MAKE(12, 0, 0, 0));
  EXPECT_EQ(Status(kDECK).state, u32(kMPR_STATE_STILL));
  // The extra second shows that the deck really stands still: the time code does not move from
  // 12:00:00:00.
  Advance(1000);
  EXPECT_EQ(Tc(Status(kDECK).tc), "12:00:00:00");
}

TEST_F(SimTest, RecordingHandsOverTheClipAndAnEjectBringsBackTheMedia) {
  CLIPSPEC c{};
  c.flags = kCLIPSPEC_NAME_DEVICE;
  QV_PSTR_FROM_C(c.name, "News");
  c.sel.flags = kCLIPSEL_END;
  // The end of the selection is the longest length allowed, which the log shows as Max.
  c.sel.end = SMPTE_REC(SMPTE_MAKE(0, 10, 0, 0));
  Send(kDISK, kMPR_OPEN_RECORD, &c);
  EXPECT_TRUE(LoggedContains("\"News\"\" Max: 00:10:00:00 @ Disk"));
  const u32 ref = done.at(0).clipRef;
  MPR_CONTROL(kDISK, kMPR_RECORD_ON, ref, nullptr, nullptr, Record, 0);
  EXPECT_TRUE(Status(kDISK).state & kMPR_STATE_RECORD);
  Advance(4000);
  MPR_CONTROL(kDISK, kMPR_RECORD_OFF, ref, nullptr, nullptr, Record, 0);
  MPR_CONTROL(kDISK, kMPR_CLOSE_RECORD, ref, nullptr, nullptr, Record, 0);
  // Open, record on, record off and close end in that order, so index 3 is the close that hands
  // over the clip.
  ASSERT_EQ(done.size(), 4u);
  ASSERT_EQ(done[3].data.size(), sizeof(CLIPSPEC));
  CLIPSPEC out;
  std::memcpy(&out, done[3].data.data(), sizeof out);
  EXPECT_EQ(out.sel.flags, 0x3u);
  // 4000 ms at 25 frames a second are 100 frames. The difference is taken because the test sets no
  // start itself.
  EXPECT_EQ(SMPTE_TIME2FRAMES(SMPTE_WORD(out.sel.end)) - SMPTE_TIME2FRAMES(SMPTE_WORD(out.sel.start)), 100u);
  DEVSTATUS st = Status(kDISK);
  EXPECT_TRUE(st.devStatus & kMPR_DEVST_NO_MEDIA);
  EXPECT_EQ(st.recordClips, 0);
  Send(kDISK, kMPR_EJECT);
  // The two advances bracket the ten-second reload: at 9.9 s the media is still gone, at 10.1 s it
  // is back.
  Advance(9900);
  EXPECT_TRUE(Status(kDISK).devStatus & kMPR_DEVST_NO_MEDIA);
  Advance(200);
  EXPECT_FALSE(Status(kDISK).devStatus & kMPR_DEVST_NO_MEDIA);
}

TEST_F(SimTest, AFollowerShowsTheFollowedTimeCodePlusItsOffset) {
  Goto(kDECK, SMPTE_MAKE(10, 0, 0, 0));
  Send(kDECK, kMPR_PLAY);
  // The command's data is eight bytes: the followed device's id, then a signed offset in frames.
  u8 slave[8];
  const u32 who = kDECK;
  const i32 offset = 25;
  std::memcpy(slave, &who, 4);
  std::memcpy(slave + 4, &offset, 4);
  Send(kFOLLOW, kMPR_SLAVE, slave);
  Send(kFOLLOW, kMPR_PLAY);
  Advance(3000);
  // A second pass lets the follower pick up the deck's new time whichever of the two is served
  // first.
  Idle();
  EXPECT_EQ(Tc(Status(kDECK).tc), "10:00:03:00");
  // The offset of 25 frames is one second on top of the deck's 10:00:03:00.
  EXPECT_EQ(Tc(Status(kFOLLOW).tc), "10:00:04:00");
  // The followed player goes away: the follower stops following silently.
  _MPR_DEV_DISPOSE_ONE(_MPR_DEV_FIND(nullptr, kDECK, 0), 0);
  // With nothing left to follow, the time code holds its last value although the clock goes on.
  Advance(1000);
  EXPECT_EQ(Tc(Status(kFOLLOW).tc), "10:00:04:00");
}

TEST_F(SimTest, UnlistedCommandsAreNotTaken) {
  for (u16 cmd : {u16(kMPR_UPDATE_CLIP), u16(kMPR_CLIPLIST), u16(kMPR_STRING), u16(kMPR_GET_PROPS), u16(40)}) {
    done.clear();
    // Send still answers 1 for these: being accepted for delivery and being carried out are
    // separate, and the refusal comes in the completion.
    ASSERT_EQ(Send(kDECK, cmd), 1);
    ASSERT_EQ(done.size(), 1u) << cmd;
    EXPECT_EQ(done[0].error, -1) << cmd;
  }
}

TEST_F(SimTest, HumanDeckAsksTheOperatorAndEndsOnTheAnswer) {
  Send(kHUMAN, kMPR_PLAY, nullptr, nullptr, 1);
  MPR_HUMAN_REQUEST* r = _MPR_DEV_HUMAN_REQUESTS();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->windowClass, kMPR_HUMAN_CLASS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->message + 1), r->message[0]), "Please put the VTR in PLAY mode...");
  // Only the first 28 characters, up to the opening bracket, are compared; the rest of the title
  // is left open.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->title + 1), 28), "Human Operated VTR Request [");
  EXPECT_TRUE(done.empty());
  // Item 3 ends the command with success. Item 4, used for the Still request below, ends it with
  // the VTR error.
  _MPR_DEV_HUMAN_ASK_HOOK(r->window, 14, 3, 0, nullptr, 0, r);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, 0);
  EXPECT_TRUE(Status(kHUMAN).state & kMPR_STATE_PLAY);
  EXPECT_EQ(_MPR_DEV_HUMAN_REQUESTS(), nullptr);

  Idle();
  Send(kHUMAN, kMPR_STILL_CMD, nullptr, nullptr, 2);
  r = _MPR_DEV_HUMAN_REQUESTS();
  _MPR_DEV_HUMAN_ASK_HOOK(r->window, 14, 4, 0, nullptr, 0, r);
  EXPECT_EQ(done.back().error, kMPR_ERR_VTR);

  Idle();
  Send(kHUMAN, kMPR_STOP, nullptr, nullptr, 3);
  r = _MPR_DEV_HUMAN_REQUESTS();
  // The abort has no callback of its own, so the completion seen next belongs to the pending Stop,
  // as its refcon 3 shows.
  EXPECT_EQ(MPR_CONTROL(kHUMAN, kMPR_ABORT, 0, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(done.back().refcon, 3u);
  EXPECT_EQ(done.back().error, -1);
  // A click on a request that is gone does nothing.
  const size_t n = done.size();
  // r is out of date after the abort, so the hook must recognise that before using it; it answers
  // 0 and delivers nothing.
  EXPECT_EQ(_MPR_DEV_HUMAN_ASK_HOOK(nullptr, 14, 3, 0, nullptr, 0, r), 0u);
  EXPECT_EQ(done.size(), n);
  // Anything but Play, Stop and Still is not taken.
  Send(kHUMAN, kMPR_FFD);
  EXPECT_EQ(done.back().error, -1);
  EXPECT_EQ(Desc(kHUMAN).caps2, 0x3u);
}

TEST_F(SimTest, PlaceholdersFailEveryCommand) {
  DEVDESC d = Desc(kMAV);
  EXPECT_EQ(d.caps2, 0x63u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.label + 1), d.label[0]), "MAV-70");
  CLIPSPEC c{};
  Send(kMAV, kMPR_OPEN_PLAY, &c);
  Send(kMAV, kMPR_PLAY);
  ASSERT_EQ(done.size(), 2u);
  // Open reports that no further clip fits, while Play, which never got a clip, reports that none
  // is open.
  EXPECT_EQ(done[0].error, kMPR_ERR_MAX_CLIPS);
  EXPECT_EQ(done[1].error, kMPR_ERR_NOT_OPEN);
}

}  // namespace
