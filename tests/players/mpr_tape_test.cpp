// The tape player and the 9-pin deck emulator as one loop: tape player, 9-pin driver, socket pair,
// our deck emulator, the emulator record, a simulation player. Frames are checked byte for byte on
// the wire; the edges that need no wire drive the owner hooks directly.
#include "deck_loop.h"
#include "recorders/srs422a.h"
#include "recorders/srs422a_emu.h"
#include "framework/qv_due.h"
#include "framework/qvt.h"

// The two owner hooks are declared here so that tests can call them without a wire. The last
// argument is the player or emulator record the call is for.
u32 _MPR_DEV_SRS422A_HOOK(void*, u32 what, u32 which, u32 value, void* data, void* refcon);
u32 _MPR_DEV_SRS422A_EMU_HOOK(void*, u32 what, u32 which, u32 value, void* data, void* refcon);

namespace {

constexpr u32 kTAPE = 1, kSIM = 2, kEMU = 3;

class TapeLoopTest : public DeckLoopTest {
 protected:
  // The driver's settings live inside the setup record's driver bytes and get their defaults
  // there. The latency goes into the frames field of the record timing, which is one byte wide.
  static DEVSETUP TapeSetup(u32 latencyFrames = 0) {
    DEVSETUP s = Setup(kMPR_TAPE, "Tape", kTAPE);
    SRS422A_INIT_PREFS(reinterpret_cast<Srs422aPrefs*>(s.driver));
    s.timing[kMPR_T_RECORD_TC] = SMPTERec{0, 0, 0, u8(latencyFrames)};
    return s;
  }
  // Builds the whole loop. The emulator setup must be written before the start, because emulators
  // are read from their own file then. The pipes are joined last, as they belong to drivers that
  // exist only once both players are open. Another attached type keeps the id kSIM, so the
  // emulator still finds it, but drops the simulation flag.
  void Start(u16 attachedType = kMPR_DUMMY, u32 latencyFrames = 0) {
    DEVSETUP emu = Setup(kMPR_TAPE, "Deck Emulator", kEMU);
    SRS422A_EMU_INIT_PREFS(reinterpret_cast<Srs422aEmuPrefs*>(emu.driver));
    emu.attached = kSIM;
    WriteEmulatorSetups({emu});
    StartWith({TapeSetup(latencyFrames), Setup(attachedType, "Sim", kSIM, attachedType == kMPR_DUMMY ? u32(kMPR_SETUP_SIMULATION) : 0u)});
    ASSERT_NE(Player(kTAPE)->driver, nullptr);
    ASSERT_NE(Emulator(kEMU)->driver, nullptr);
    Connect(Deck()->pipe, Emu()->pipe);
  }
  static SRS422A* Deck() { return static_cast<SRS422A*>(Player(kTAPE)->driver); }
  static SRS422A_EMU* Emu() { return static_cast<SRS422A_EMU*>(Emulator(kEMU)->driver); }
  // Both conditions are needed before commands are sent: the deck has answered with its type, and
  // the player no longer reports itself offline.
  bool Online() {
    return Until([] { return Deck()->typeKnown && !(Status(kTAPE).devStatus & kMPR_DEVST_OFFLINE); });
  }
  // Appends the checksum, the sum of the bytes before it modulo 256: 0x20 0x01 gets 0x21, and 0x20
  // 0x65 gets 0x85.
  static Bytes Frame(Bytes b) {
    u8 s = 0;
    for (u8 x : b) s = u8(s + x);
    b.push_back(s);
    return b;
  }
};

TEST_F(TapeLoopTest, PlayCrossesTheLoopAndTheStatusComesBack) {
  Start();
  ASSERT_TRUE(Online());
  EXPECT_EQ(Player(kTAPE)->desc.caps3, 0x11u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Player(kTAPE)->desc.label + 1), Player(kTAPE)->desc.label[0]),
            "VTR via RS422 Protocol");
  const f32 speed = 1.0f;
  ASSERT_TRUE(Send(kTAPE, kMPR_PLAY, &speed));
  // The result is an index into the completions, or negative if none came in time, so it is
  // checked before it is used.
  const long at = WaitDone(kMPR_PLAY);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  EXPECT_TRUE(Wrote(Deck()->pipe, Frame({0x20, 0x01})));
  EXPECT_TRUE(Until([] { return (Status(kSIM).state & kMPR_STATE_PLAY) != 0; })) << "the simulation player follows";
  EXPECT_TRUE(Until([] { return (Status(kTAPE).state & kMPR_STATE_PLAY) != 0; })) << "the deck reports play";
  EXPECT_FALSE(Status(kTAPE).state & kMPR_STATE_IDLE);
}

TEST_F(TapeLoopTest, RecordOnIsEditOnWhileArmedAndRecordAfterStop) {
  Start();
  ASSERT_TRUE(Online());
  CLIPSPEC clip{};
  ASSERT_TRUE(Send(kTAPE, kMPR_OPEN_RECORD, &clip));
  ASSERT_GE(WaitDone(kMPR_OPEN_RECORD), 0);
  EXPECT_TRUE(Status(kTAPE).state & kMPR_STATE_ARMED);
  // The tap keeps earlier frames, so it is emptied before each record command; otherwise the
  // edit-on frame of the first one would spoil the last check.
  tapped.clear();
  ASSERT_TRUE(Send(kTAPE, kMPR_RECORD_ON));
  ASSERT_GE(WaitDone(kMPR_RECORD_ON), 0);
  EXPECT_TRUE(Wrote(Deck()->pipe, Frame({0x20, 0x65}))) << "edit on";
  ASSERT_TRUE(Send(kTAPE, kMPR_STOP));
  ASSERT_GE(WaitDone(kMPR_STOP), 0);
  EXPECT_FALSE(Status(kTAPE).state & kMPR_STATE_ARMED);
  tapped.clear();
  // The first record command has already left a completion of the same kind. Waiting from this
  // position on makes sure the second one is meant.
  const std::size_t from = done.size();
  ASSERT_TRUE(Send(kTAPE, kMPR_RECORD_ON));
  ASSERT_GE(WaitDone(kMPR_RECORD_ON, from), 0);
  EXPECT_TRUE(Wrote(Deck()->pipe, Frame({0x20, 0x02}))) << "record";
  EXPECT_FALSE(Wrote(Deck()->pipe, Frame({0x20, 0x65})));
}

TEST_F(TapeLoopTest, RefusedCommandsEndWithMinusOne) {
  Start();
  ASSERT_TRUE(Online());
  const i16 zero = 0;
  // This selection names the start of a clip and carries no time code, so there is no position to
  // cue the deck to.
  CLIPSELECTION noTc{};
  noTc.flags = kCLIPSEL_START;
  ASSERT_TRUE(Send(kTAPE, kMPR_STEP, &zero));
  ASSERT_TRUE(Send(kTAPE, kMPR_GOTO, &noTc));
  CLIPSPEC clip{};
  ASSERT_TRUE(Send(kTAPE, kMPR_OPEN_PLAY, &clip));
  // The commands are accepted when sent and fail only later, so the refusal shows in the
  // completions and not in the result of Send.
  ASSERT_TRUE(Until([&] { return done.size() == 3; }));
  for (const Completion& c : done) EXPECT_EQ(c.error, kMPR_ERR_FAILED) << c.cmd;
}

TEST_F(TapeLoopTest, GotoCuesTheDeckAndTheEmulatorMovesThePlayer) {
  Start();
  ASSERT_TRUE(Online());
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  ASSERT_TRUE(Send(kTAPE, kMPR_GOTO, &sel));
  // The emulator holds the cue 4 ticks, then sends the simulation player there.
  EXPECT_TRUE(Until([] { return SMPTE_WORD(Status(kSIM).tc) == SMPTE_MAKE(10, 0, 0, 0); }));
}

// A start at a clock time is announced to the deck when the command comes: from a round trip
// before its instant no poll goes on the line, so the Play is the next frame the deck gets; the
// announcement through MPR_DUE (the server's timed commands) reaches the driver the same way.
TEST_F(TapeLoopTest, AStartAtAClockTimeFindsTheDecksLineFree) {
  Start();
  ASSERT_TRUE(Online());
  // The instant is stored as given, with no conversion. It is set back to 0 below so that the next
  // check can only be met by the timed Play itself.
  EXPECT_EQ(MPR_DUE(kTAPE, 123456789), 1);
  EXPECT_EQ(Deck()->dueAt, 123456789u);
  EXPECT_EQ(MPR_DUE(kSIM, 1), 0) << "a player without a line has nothing to keep free";
  Deck()->dueAt = 0;

  MPR_WHEN when{};
  QV_ASYNC_CLOCK_TIME(&when.clock);
  // 25 frames, one second at 25 frames per second, leave room to see the announcement well before
  // the Play goes out.
  QVT_ADD_FRAMES(&when.clock, 25);
  const std::uint64_t due = QV_DUE_STEADY_OF(&when.clock);
  const f32 speed = 1.0f;
  ASSERT_TRUE(Send(kTAPE, kMPR_PLAY, &speed, &when));
  // Checked right after sending, while the Play is still waiting for its time.
  EXPECT_EQ(Deck()->dueAt, due);
  // The kept time: the line's round trip (8 ms until one is measured) and a millisecond.
  auto kept = [] { return u64(Deck()->roundTripUs ? Deck()->roundTripUs : 8000) + 1000; };
  // With no round trip measured, the wait ends 9000 microseconds before the due time: 8000 for the
  // line and 1000 on top.
  ASSERT_TRUE(Until([&] { return OS_CLOCK_STEADY_US() + kept() >= due; }));
  // Whatever was on the line has been written by now; from here the deck gets the Play first.
  Until([] { return !Deck()->port->current; }, 50);
  // Frames up to here may be polls from before the quiet time; only those after this position
  // count.
  const std::size_t mark = tapped.size();
  ASSERT_GE(WaitDone(kMPR_PLAY), 0);
  std::vector<Bytes> sent;
  for (std::size_t i = mark; i < tapped.size(); ++i)
    if (tapped[i].pipe == Deck()->pipe && tapped[i].written) sent.push_back(tapped[i].bytes);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], Frame({0x20, 0x01})) << sent.size() << " writes; the Play goes first";
  // The completion must not come before the due time, so a Play sent early fails here even if its
  // frame was the first.
  EXPECT_GE(OS_CLOCK_STEADY_US(), due);
}

// One row of the table below: the latency in frames, whether the player is recording, and the time
// word its status must show after a report of 10:00:00:00.
struct LatencyCase {
  u32 latency;
  bool recording;
  u32 stored;
};
class TapeLatencyTest : public TapeLoopTest, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(TapeLatencyTest, TimeReportsShiftByTheRecordLatencyOnlyWhileRecording) {
  const LatencyCase& c = GetParam();
  Start(kMPR_DUMMY, c.latency);
  MPR_DEV* p = Player(kTAPE);
  // The record state is set directly, so the shift is tested without a deck that really records.
  if (c.recording) _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_RECORD, 1);
  SMPTERec t = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  // The driver argument stays null; the hook finds the latency and state through the player passed
  // last. With 5 frames while recording, 10:00:00:00 is stored as 10:00:00:05; without recording
  // it is stored unchanged.
  _MPR_DEV_SRS422A_HOOK(nullptr, kDECK_REPORT, kDECK_WHICH_TIME, 0, &t, p);
  EXPECT_EQ(Tc(p->status.tc), Tc(SMPTE_REC(c.stored)));
}
INSTANTIATE_TEST_SUITE_P(Cases, TapeLatencyTest,
                         ::testing::Values(LatencyCase{5, true, SMPTE_MAKE(10, 0, 0, 5)},
                                           LatencyCase{0, true, SMPTE_MAKE(10, 0, 0, 0)},
                                           LatencyCase{5, false, SMPTE_MAKE(10, 0, 0, 0)}));

// ---- the emulator's glue ----

std::vector<u32>* gSimTimes = nullptr;
// Collects each new time of the simulation player once, skipping repeats. Description calls carry
// no status, and the null list makes the hook idle outside its test.
u32 TimesHook(u32, DEVSTATUS* status, DEVDESC*, u32) {
  if (status && gSimTimes && (gSimTimes->empty() || gSimTimes->back() != SMPTE_WORD(status->tc)))
    gSimTimes->push_back(SMPTE_WORD(status->tc));
  return 0;
}

TEST_F(TapeLoopTest, ThreeCuesWithinFourTicksMakeOneGotoToTheLast) {
  Start();
  std::vector<u32> times;
  gSimTimes = &times;
  ASSERT_TRUE(MPR_ADD_STATUS_HOOK(kSIM, TimesHook, 0));
  MPR_DEV* e = Emulator(kEMU);
  // The cues come one tick apart, so each arrives while the one before is still held and replaces
  // it. Only 01:00:03:00 may reach the player; a Goto sent per cue would leave 1 or 2 seconds in
  // the list.
  for (u8 s : {1, 2, 3}) {
    SMPTERec t = SMPTE_REC(SMPTE_MAKE(1, 0, s, 0));
    _MPR_DEV_SRS422A_EMU_HOOK(nullptr, kDECK_REQUEST, 0, kDECK_CUE, &t, e);
    Ticks(1);
    Idle();
  }
  EXPECT_TRUE(Until([] { return SMPTE_WORD(Status(kSIM).tc) == SMPTE_MAKE(1, 0, 3, 0); }));
  for (u32 w : times) EXPECT_TRUE(w != SMPTE_MAKE(1, 0, 1, 0) && w != SMPTE_MAKE(1, 0, 2, 0)) << w;
  EXPECT_EQ(e->scratchW, 0) << "no Goto in flight";
  // The list is a local of this test, so the pointer must not outlive it.
  gSimTimes = nullptr;
}

TEST_F(TapeLoopTest, StatusAndModeQueriesComeFromTheAttachedPlayer) {
  Start();
  MPR_DEV* e = Emulator(kEMU);
  MPR_DEV* sim = Player(kSIM);
  // The state is written straight into the player's record and read back with no idle pass
  // between, so nothing else can alter it.
  sim->status.state = kMPR_STATE_PLAY;
  sim->status.devStatus = kMPR_DEVST_NO_MEDIA;
  u32 word = 0;
  _MPR_DEV_SRS422A_EMU_HOOK(nullptr, kDECK_QUERY, 3, 0, &word, e);
  EXPECT_EQ(word, 0x005u);
  sim->status.state = kMPR_STATE_STILL;
  sim->status.devStatus = 0;
  _MPR_DEV_SRS422A_EMU_HOOK(nullptr, kDECK_QUERY, 3, 0, &word, e);
  EXPECT_EQ(word, 0x040u);
  // 7 is none of the answers, so it shows whether the query wrote anything. One play clip gives 1;
  // adding a record clip gives 2, so recording wins when both are open.
  u16 mode = 7;
  _MPR_DEV_SRS422A_EMU_HOOK(nullptr, kDECK_QUERY, kSRS422A_EMU_Q_MODE, 0, &mode, e);
  EXPECT_EQ(mode, 7) << "no clips: left as it was";
  sim->status.playClips = 1;
  _MPR_DEV_SRS422A_EMU_HOOK(nullptr, kDECK_QUERY, kSRS422A_EMU_Q_MODE, 0, &mode, e);
  EXPECT_EQ(mode, 1);
  sim->status.recordClips = 1;
  _MPR_DEV_SRS422A_EMU_HOOK(nullptr, kDECK_QUERY, kSRS422A_EMU_Q_MODE, 0, &mode, e);
  EXPECT_EQ(mode, 2);
}

TEST_F(TapeLoopTest, EditDurationReachesThePlayerAsAMaxdProperty) {
  // A human-operated deck keeps its Play waiting on the operator, so the property command stays
  // queued where it can be read.
  Start(kMPR_HUMAN);
  ASSERT_TRUE(MPR_CONTROL(kSIM, kMPR_PLAY, 0, nullptr, nullptr, nullptr, 0));
  Idle();
  MPR_DEV* e = Emulator(kEMU);
  i32 frames = 250;
  _MPR_DEV_SRS422A_EMU_HOOK(nullptr, kDECK_REPORT, kSRS422A_EMU_R_DURATION, 0, &frames, e);
  MPR_DEV* sim = Player(kSIM);
  // The Play has already gone to the operator, so the head of the queue is the property command.
  // The 250 frames sent as an integer arrive there as the value 250.0.
  ASSERT_NE(sim->queue, nullptr);
  EXPECT_EQ(sim->queue->cmd, kMPR_SET_PROPS);
  ASSERT_NE(sim->queue->props, nullptr);
  EXPECT_EQ(sim->queue->props->code, FOURCC("maxd"));
  EXPECT_FLOAT_EQ(sim->queue->props->value, 250.0f);
}

TEST_F(TapeLoopTest, RequestsAreDroppedWithoutAnAttachedPlayer) {
  Start();
  MPR_DEV* e = Emulator(kEMU);
  // No player has id 99. The simulation player still runs under its own id, so the last check also
  // shows that a request does not fall back to it.
  e->setup.attached = 99;
  SMPTERec t = SMPTE_REC(SMPTE_MAKE(2, 0, 0, 0));
  _MPR_DEV_SRS422A_EMU_HOOK(nullptr, kDECK_REQUEST, 0, kDECK_CUE, &t, e);
  EXPECT_EQ(e->scratch1, 0u) << "no cue pending for a missing player";
  _MPR_DEV_SRS422A_EMU_HOOK(nullptr, kDECK_REQUEST, 0, kDECK_PLAY, nullptr, e);
  Idle(3);
  EXPECT_FALSE(Status(kSIM).state & kMPR_STATE_PLAY);
}

}  // namespace
