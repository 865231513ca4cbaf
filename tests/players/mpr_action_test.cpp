// The command path: refusals, the queue and its pass, conditions in device and clock mode, the
// rewriting of Timed Play, clip refs, the emulator clip lists, Abort and Review, core-kept clips,
// and late callbacks holding a reference to an action that was reused.
#include "players/mpr_fixture.h"

#include "framework/qv_async.h"
#include "framework/qv_due.h"
#include "platform/os_clock.h"

namespace {

constexpr u32 kSIM = 1;    // a simulated deck
constexpr u32 kDISK = 2;   // a simulated disk server (the core keeps its clips)
constexpr u32 kHUMAN = 3;  // takes Play, Stop and Still and ends them only when the operator answers

class ActionTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    StartWith({Setup(kMPR_DUMMY, "Sim", kSIM), Setup(kMPR_DUMMY_DISK, "Disk", kDISK),
               Setup(kMPR_HUMAN, "Human", kHUMAN)});
    Logged();
  }
  MPR_DEV* Player(u32 id) { return _MPR_DEV_FIND(nullptr, id, 0); }
  static CLIPSPEC Clip(const char* name) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE;
    QV_PSTR_FROM_C(c.name, name, 63);
    return c;
  }
  // Clicks "done" on the oldest open operator request.
  static void Confirm() {
    MPR_HUMAN_REQUEST* r = _MPR_DEV_HUMAN_REQUESTS();
    ASSERT_NE(r, nullptr);
    _MPR_DEV_HUMAN_ASK_HOOK(r->window, 14, 3, 0, nullptr, 0, r);
  }
};

TEST_F(ActionTest, UnknownAndClosedPlayersRefuse) {
  EXPECT_EQ(Send(99, kMPR_PLAY), 0);
  // A setup whose driver open fails stays closed.
  MPR_DEV* p = Player(kSIM);
  p->opened = 0;
  EXPECT_EQ(Send(kSIM, kMPR_PLAY), 0);
  bool found = false;
  for (const std::string& l : Logged())
    if (l.find("MPR_CONTROL Failed - Device not open") != std::string::npos && l.find("-1") != std::string::npos &&
        l.find("MPR") != std::string::npos)
      found = true;
  EXPECT_TRUE(found);
  EXPECT_TRUE(done.empty());
  p->opened = 1;  // so that its driver state goes with it
}

TEST_F(ActionTest, SecondCommandStartsInThePassThatPutsTheFirstBack) {
  ASSERT_EQ(Send(kHUMAN, kMPR_PLAY, nullptr, nullptr, 1), 1);
  ASSERT_EQ(Send(kHUMAN, kMPR_STOP, nullptr, nullptr, 2), 1);
  MPR_DEV* p = Player(kHUMAN);
  ASSERT_NE(p->current, nullptr);
  EXPECT_EQ(p->current->cmd, kMPR_PLAY);
  Idle(3);
  // Never while the first is busy.
  EXPECT_EQ(p->current->cmd, kMPR_PLAY);
  EXPECT_EQ(MEM_LLD_COUNT(_MPR_DEV_HUMAN_REQUESTS()), 1u);
  Confirm();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, 0);
  EXPECT_TRUE(Status(kHUMAN).state & kMPR_STATE_PLAY);
  Idle();
  ASSERT_NE(p->current, nullptr);
  EXPECT_EQ(p->current->cmd, kMPR_STOP);
  EXPECT_TRUE(p->current->busy);
}

TEST_F(ActionTest, DeviceModeConditionWaitsForTheTimeCodeOrTenSeconds) {
  MPR_WHEN when{};
  when.deviceId = kDISK;
  when.extra = SMPTE_MAKE(10, 0, 0, 0);
  ASSERT_EQ(Send(kSIM, kMPR_PLAY, nullptr, &when, 7), 1);
  Advance(9900);
  EXPECT_TRUE(done.empty());
  Advance(200);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].refcon, 7u);
  EXPECT_EQ(done[0].error, 0);

  // Reached: it starts at the first step after the first second.
  done.clear();
  Player(kDISK)->status.tc = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  ASSERT_EQ(Send(kSIM, kMPR_STOP, nullptr, &when), 1);
  Advance(500);
  EXPECT_TRUE(done.empty());
  Advance(600);
  EXPECT_EQ(done.size(), 1u);

  // A missing watched player: at once, without the one-second wait.
  done.clear();
  when.deviceId = 4242;
  ASSERT_EQ(Send(kSIM, kMPR_STILL_CMD, nullptr, &when), 1);
  EXPECT_EQ(done.size(), 1u);
}

TEST_F(ActionTest, ClockModeWaitsForTheTimeAndTheExtraMilliseconds) {
  struct Case {
    u32 extra;
    u64 waitUs;
  } cases[] = {{250, 250000}, {0xFA000000u, 250000}, {1000, 0}, {0, 0}};
  for (const Case& c : cases) {
    done.clear();
    QVT at;
    QVT_GET(&at);
    QVT_ADD_SECONDS(&at, 2);
    MPR_WHEN when{};
    when.clock = at;
    when.extra = c.extra;
    ASSERT_EQ(Send(kSIM, kMPR_PLAY, nullptr, &when), 1);
    Advance(1900);
    EXPECT_TRUE(done.empty()) << c.extra;
    OS_CLOCK_ADVANCE_US(100000);
    const u64 before = OS_CLOCK_STEADY_US();
    Idle();
    ASSERT_EQ(done.size(), 1u) << c.extra;
    EXPECT_EQ(OS_CLOCK_STEADY_US() - before, c.waitUs) << c.extra;
    EXPECT_TRUE(LoggedContains("Command Executed 'When'"));
  }
}

// A clock-mode start does not wait for an idle step: the timer of timed work looks at the player
// in the first microsecond of the clock time's frame, and not a microsecond before.
TEST_F(ActionTest, AClockModeStartIsTakenByTheTimerAtTheEdgeOfItsFrame) {
  OS_CLOCK_SET_WALL_US((OS_CLOCK_WALL_US() / 1000000 + 1) * 1000000);  // frames start at known instants
  QVT at;
  QV_ASYNC_CLOCK_TIME(&at);
  QVT_ADD_FRAMES(&at, 3);
  MPR_WHEN when{};
  when.clock = at;
  ASSERT_EQ(Send(kSIM, kMPR_PLAY, nullptr, &when), 1);
  EXPECT_TRUE(done.empty());
  OS_CLOCK_ADVANCE_US(3 * 40000 - 1);
  QV_DUE_RUN();
  EXPECT_TRUE(done.empty());
  OS_CLOCK_ADVANCE_US(1);
  QV_DUE_RUN();  // what the deadline thread wakes, with no idle step in between
  EXPECT_EQ(done.size(), 1u);
}

TEST_F(ActionTest, TimedPlayFollowsCapabilityWordTwo) {
  struct Case {
    u32 caps2;
    u16 reaches;
  } cases[] = {{0, kMPR_PLAY}, {0x800, kMPR_STILL_CMD}, {0x1800, kMPR_TIMED_PLAY_CMD}};
  MPR_DEV* p = Player(kHUMAN);
  for (const Case& c : cases) {
    done.clear();
    p->desc.caps2 = c.caps2;
    TIMED t{};
    ASSERT_EQ(Send(kHUMAN, kMPR_TIMED_PLAY_CMD, &t), 1);
    ASSERT_EQ(done.size(), c.reaches == kMPR_TIMED_PLAY_CMD ? 1u : 0u) << c.caps2;
    if (c.reaches == kMPR_TIMED_PLAY_CMD) {
      EXPECT_EQ(done[0].error, -1);  // the deck takes no Timed Play
      continue;
    }
    ASSERT_NE(p->current, nullptr);
    EXPECT_EQ(p->current->cmd, c.reaches);
    EXPECT_EQ(p->current->speed, 0.f);
    Confirm();
    Idle();
  }
}

TEST_F(ActionTest, FirstClipRefActsOnTheClipOpenedFirst) {
  CLIPSPEC a = Clip("A"), b = Clip("B");
  ASSERT_EQ(Send(kDISK, kMPR_OPEN_PLAY, &a), 1);
  ASSERT_EQ(Send(kDISK, kMPR_OPEN_PLAY, &b), 1);
  Idle(2);
  ASSERT_EQ(done.size(), 2u);
  const u32 refA = done[0].clipRef, refB = done[1].clipRef;
  EXPECT_NE(refA, 0u);
  EXPECT_NE(refA, refB);
  DEVSTATUS st = Status(kDISK);
  EXPECT_EQ(st.playClips, 2);
  EXPECT_EQ(st.play[0].clipRef, refA);
  EXPECT_EQ(st.play[1].clipRef, refB);
  done.clear();
  ASSERT_EQ(MPR_CONTROL(kDISK, kMPR_CLOSE_PLAY, kMPR_FIRST_CLIP, nullptr, nullptr, Record, 0), 1);
  Idle();
  st = Status(kDISK);
  EXPECT_EQ(st.playClips, 1);
  EXPECT_EQ(st.play[0].clipRef, refB);
}

TEST_F(ActionTest, CoreKeptClipsStopAtTheMaximumAndNeverMix) {
  CLIPSPEC c = Clip("Rec");
  ASSERT_EQ(Send(kDISK, kMPR_OPEN_RECORD, &c), 1);
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, 0);
  // A record clip is open: no play clip, no second record clip.
  done.clear();
  CLIPSPEC p = Clip("Play");
  Send(kDISK, kMPR_OPEN_PLAY, &p);
  Idle();
  Send(kDISK, kMPR_OPEN_RECORD, &c);
  Idle();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].error, kMPR_ERR_MAX_CLIPS);
  EXPECT_EQ(done[1].error, kMPR_ERR_MAX_CLIPS);
  EXPECT_EQ(MEM_LLD_COUNT(Player(kDISK)->openClips), 1u);
  DEVSTATUS st = Status(kDISK);
  EXPECT_EQ(st.recordClips, 1);
  EXPECT_EQ(st.playClips, 0);
}

TEST_F(ActionTest, StatusShowsTwentyPlayClipsAndCountsTheRest) {
  MPR_DEV* p = Player(kDISK);
  p->desc.maxPlayClips = 30;
  for (int i = 0; i < 25; ++i) {
    CLIPSPEC c = Clip(("C" + std::to_string(i)).c_str());
    ASSERT_EQ(Send(kDISK, kMPR_OPEN_PLAY, &c), 1);
    Idle();
  }
  DEVSTATUS st = Status(kDISK);
  EXPECT_EQ(st.playClips, 25);
  EXPECT_EQ(st.play[19].name[1], 'C');
  EXPECT_EQ(st.record.clipRef, 0u);
  // With 25 open and the maximum lowered to 20 no further clip opens and nothing is made.
  p->desc.maxPlayClips = 20;
  done.clear();
  CLIPSPEC extra = Clip("X");
  Send(kDISK, kMPR_OPEN_PLAY, &extra);
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, kMPR_ERR_MAX_CLIPS);
  EXPECT_EQ(MEM_LLD_COUNT(p->openClips), 25u);
}

TEST_F(ActionTest, EmulatorListCommandsActAtOnceAndNeverComplete) {
  void* list = MEM_NEW_PTR(sizeof(CLIPSPEC), kMEM_CLEAR);
  for (u16 cmd : {kMPR_EMU_CLIPLIST, kMPR_EMU_REMOVED, kMPR_EMU_ADDED}) {
    EXPECT_EQ(MPR_CONTROL(kSIM, cmd, 0, list, nullptr, Record, 0), 0);
    EXPECT_EQ(MPR_CONTROL(kSIM, cmd, 0, list, nullptr, nullptr, 0), 1);
  }
  Idle(2);
  EXPECT_TRUE(done.empty());
  MPR_DEV* p = Player(kSIM);
  EXPECT_NE(p->emuClipList, nullptr);
  EXPECT_NE(p->emuClipList, list);
  EXPECT_EQ(p->addedBlock, nullptr);
  MEM_DISPOSE_PTR(&list);
}

TEST_F(ActionTest, AbortFailsTheQueueOldestFirstAndEndsTheOperatorRequest) {
  Send(kHUMAN, kMPR_PLAY, nullptr, nullptr, 1);
  Send(kHUMAN, kMPR_STOP, nullptr, nullptr, 2);
  Send(kHUMAN, kMPR_STILL_CMD, nullptr, nullptr, 3);
  EXPECT_EQ(MPR_CONTROL(kHUMAN, kMPR_ABORT, 0, nullptr, nullptr, nullptr, 0), 1);
  // The driver ends the current command; then the queue fails, oldest first.
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].refcon, 1u);
  EXPECT_EQ(done[1].refcon, 2u);
  EXPECT_EQ(done[2].refcon, 3u);
  for (const Completion& c : done) EXPECT_EQ(c.error, -1);
  EXPECT_EQ(_MPR_DEV_HUMAN_REQUESTS(), nullptr);
  // The simulation cannot abort: the queue stays.
  EXPECT_EQ(MPR_CONTROL(kSIM, kMPR_ABORT, 0, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(ActionTest, ReviewGoesPlaysAndStillsAtTheOutPointLessTheStillLatency) {
  MPR_DEV* p = Player(kSIM);
  const SMPTERec latency = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 5));
  std::memcpy(p->desc.timing + 6 * 4, &latency, 4);
  EXPECT_EQ(Send(kSIM, kMPR_REVIEW), 0);
  TIMED t{};
  t.tc = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  t.tc2 = SMPTE_REC(SMPTE_MAKE(10, 0, 10, 0));
  ASSERT_EQ(Send(kSIM, kMPR_REVIEW, &t, nullptr, 9), 1);
  EXPECT_TRUE(Status(kSIM).state & kMPR_STATE_PLAY);
  ASSERT_NE(p->queue, nullptr);
  EXPECT_EQ(p->queue->cmd, kMPR_STILL_CMD);
  EXPECT_EQ(p->queue->when.deviceId, kSIM);
  EXPECT_EQ(p->queue->when.extra, SMPTE_MAKE(10, 0, 9, 20));
  for (int i = 0; i < 500 && done.empty(); ++i) Advance(40);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].cmd, kMPR_STILL_CMD);
  EXPECT_EQ(done[0].refcon, 9u);
  EXPECT_EQ(Tc(Status(kSIM).tc), "10:00:09:20");
}

TEST_F(ActionTest, ALateCallbackOnAReusedActionEndsNothing) {
  ASSERT_EQ(Send(kHUMAN, kMPR_PLAY, nullptr, nullptr, 1), 1);
  MPR_DEV* p = Player(kHUMAN);
  const MPR_ACTIONREF stale = _MPR_ACTION_REF(p->current);
  EXPECT_TRUE(_MPR_ACTION_EXISTS(stale));
  Confirm();
  Idle();
  // The record goes back to the pool and the next command of another player reuses it.
  ASSERT_EQ(Send(kSIM, kMPR_GOTO, nullptr), 1);  // ends at once (no time code)
  ASSERT_EQ(Send(kHUMAN, kMPR_STOP, nullptr, nullptr, 2), 1);
  ASSERT_EQ(p->current, stale.action);
  EXPECT_FALSE(_MPR_ACTION_EXISTS(stale));
  done.clear();
  EXPECT_EQ(_MPR_DEV_CONTROL_END(stale, 0, 0, nullptr, 0), 0);
  EXPECT_TRUE(done.empty());
  EXPECT_TRUE(p->current->busy);
}

TEST_F(ActionTest, SteadyTrafficReusesPooledActions) {
  Send(kSIM, kMPR_PLAY);
  Idle();
  const u32 pooled = MEM_LLD_COUNT(gMPRSYS->pool);
  for (int i = 0; i < 100; ++i) {
    Send(kSIM, i % 2 ? kMPR_PLAY : kMPR_STILL_CMD);
    Idle();
  }
  EXPECT_EQ(MEM_LLD_COUNT(gMPRSYS->pool), pooled);
  EXPECT_EQ(done.size(), 101u);
}

TEST_F(ActionTest, DisposingAPlayerFailsItsCurrentAndItsQueuedCommands) {
  Send(kHUMAN, kMPR_PLAY, nullptr, nullptr, 1);
  Send(kHUMAN, kMPR_STOP, nullptr, nullptr, 2);
  MPR_HUMAN_REQUEST* r = _MPR_DEV_HUMAN_REQUESTS();
  ASSERT_NE(r, nullptr);
  _MPR_DEV_DISPOSE_ONE(Player(kHUMAN), 0);
  EXPECT_EQ(Player(kHUMAN), nullptr);
  // Abort went first: the request is gone and both commands failed once each.
  EXPECT_EQ(_MPR_DEV_HUMAN_REQUESTS(), nullptr);
  ASSERT_EQ(done.size(), 2u);
  for (const Completion& c : done) EXPECT_EQ(c.error, -1);

  // The simulation cannot abort: what waits in its queue still ends, once, with -1.
  done.clear();
  TIMED t{};
  t.tc = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  t.tc2 = SMPTE_REC(SMPTE_MAKE(10, 0, 10, 0));
  ASSERT_EQ(Send(kSIM, kMPR_REVIEW, &t, nullptr, 9), 1);
  ASSERT_NE(Player(kSIM)->queue, nullptr);
  ASSERT_TRUE(done.empty());
  _MPR_DEV_DISPOSE_ONE(Player(kSIM), 0);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].refcon, 9u);
  EXPECT_EQ(done[0].cmd, kMPR_STILL_CMD);
  EXPECT_EQ(done[0].error, -1);
  for (int i = 0; i < 20; ++i) Idle();
  EXPECT_EQ(done.size(), 1u);
}

TEST_F(ActionTest, CommandTextNamesThePlayerAndTheCommand) {
  auto text = [](StringPtr s) { return std::string(reinterpret_cast<char*>(s + 1), s[0]); };
  EXPECT_EQ(text(_MPR_DEV_GETCMDSTR(Player(kSIM), kMPR_PLAY)), "Sim - Play");
  EXPECT_EQ(text(_MPR_DEV_GETCMDSTR(Player(kSIM), 21)), "Sim - 21");
  EXPECT_EQ(text(_MPR_DEV_GETCMDSTR(Player(kSIM), 0)), "Sim");
}

}  // namespace
