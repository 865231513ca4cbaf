// The UVW-1400 deck player against our own deck at the far end of a raw pseudo-terminal: its
// description, a command that reaches the deck and ends done, the deck's reports in the player's
// status, a silent deck (off-line, the command fails with VTR Failure), and commands not taken.
#include <poll.h>

#include "../recorders/uvw_emulator.h"
#include "deck_loop.h"
#include "net/cls_pipe_cmtb.h"
#include "platform/os_serial.h"
#include "recorders/uvw.h"

namespace {

constexpr u32 kDECKID = 1;

// Joins the real player to UvwEmu over a pseudo-terminal. Pump gives each side a turn and moves
// the test clock; Wait and Done are loops over Pump, so no test depends on real time passing.
class UvwPlayerTest : public PlayerTest {
 protected:
  int far = -1;
  UvwEmu* deck = nullptr;

  void SetUp() override {
    // The empty device root and the test port must be in place before StartWith, as the player
    // looks up "ttyT0" when it opens its serial line.
    OS_SERIAL_SET_DEV_ROOT("");
    ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT("ttyT0", &far));
    PlayerTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
    DEVSETUP s = Setup(kMPR_UVW, "UVW", kDECKID);
    // The deck's settings lie in the driver bytes of the general setup, so they are filled in
    // place before StartWith gets the setup.
    auto* prefs = reinterpret_cast<UvwPrefs*>(s.driver);
    UVW_INIT_PREFS(prefs);
    prefs->kind = kCLS_ADR_SERIAL;
    QV_PSTR_FROM_C(prefs->serialName, "ttyT0");
    StartWith({s});
    ASSERT_NE(Drv(), nullptr);
    deck = new UvwEmu(far);
  }
  void TearDown() override {
    // The player is stopped before its deck is deleted; Pump isn't called after this point.
    MPR_KILL();
    delete deck;
    PlayerTest::TearDown();
    OS_SERIAL_CLEAR_TEST_PORTS();
    OS_SERIAL_SET_DEV_ROOT("/dev");
  }
  static UvwDriver* Drv() { return static_cast<UvwDriver*>(_MPR_DEV_FIND(nullptr, kDECKID, 0)->driver); }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    deck->Poll();
    pollfd p[2] = {{far, POLLIN, 0}, {static_cast<CLS_PIPE_CMTB*>(Drv()->pipe->xport)->con->fd, POLLIN, 0}};
    // Time moves only when neither end has bytes to read, so a timeout can't overtake an answer
    // already on the line. The clock jumps to the next 1/60 second mark, rounded up to a whole
    // microsecond: tick 1 is (1000000 + 59) / 60 = 16667.
    if (poll(p, 2, 1) == 0) {
      const u64 target = (u64(OS_CLOCK_TICKS()) + 1) * 1000000;
      OS_CLOCK_ADVANCE_US((target + 59) / 60 - OS_CLOCK_STEADY_US());
    }
  }
  bool Wait(const std::function<bool()>& cond, int passes = 20000) {
    for (int i = 0; i < passes && !cond(); ++i) Pump();
    return cond();
  }
  // Finds the first completion of cmd since the test began, and gives -1 when the passes run out.
  // A test that sends the same command twice would get the first one again.
  long Done(u16 cmd) {
    long at = -1;
    Wait([&] {
      for (std::size_t i = 0; i < done.size(); ++i)
        if (done[i].cmd == cmd) return (at = long(i)) >= 0;
      return false;
    });
    return at;
  }
};

TEST_F(UvwPlayerTest, DescribesItselfAsAnRs422Deck) {
  const DEVDESC& d = _MPR_DEV_FIND(nullptr, kDECKID, 0)->desc;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.label + 1), d.label[0]), "VTR via RS422 Protocol");
  EXPECT_EQ(d.caps1, 0x10u);
  EXPECT_EQ(d.caps2, 0x1C7u);
  EXPECT_EQ(d.caps3, 0x1u);
  EXPECT_EQ(d.maxPlayClips, 0);
  EXPECT_EQ(d.maxRecordClips, 0);
}

TEST_F(UvwPlayerTest, PlayReachesTheDeckAndTheStatusFollows) {
  deck->SetTime(SMPTE_MAKE(10, 0, 0, 0));
  // Waiting for the deck's own time code shows that reports arrive before a command is sent.
  ASSERT_TRUE(Wait([] { return SMPTE_WORD(Status(kDECKID).tc) == SMPTE_MAKE(10, 0, 0, 0); }));
  EXPECT_TRUE(Wait([] { return (Status(kDECKID).state & kMPR_STATE_IDLE) && !(Status(kDECKID).devStatus & kMPR_DEVST_OFFLINE); }));
  const f32 speed = 1.0f;
  ASSERT_TRUE(Send(kDECKID, kMPR_PLAY, &speed));
  const long at = Done(kMPR_PLAY);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  EXPECT_TRUE(deck->playing);
  EXPECT_TRUE(Wait([] { return (Status(kDECKID).state & kMPR_STATE_PLAY) != 0; }));
}

TEST_F(UvwPlayerTest, ASilentDeckFailsTheCommandAndIsOffLine) {
  // The deck stays mute from here on, and since no bytes come, each pass of Pump moves the clock
  // towards the player's timeout.
  deck->behaviour = UvwEmu::kSILENT;
  ASSERT_TRUE(Send(kDECKID, kMPR_FFD));
  const long at = Done(kMPR_FFD);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, kMPR_ERR_VTR);
  EXPECT_TRUE(Wait([] { return (Status(kDECKID).devStatus & kMPR_DEVST_OFFLINE) != 0; })) << Drv()->status << " " << Status(kDECKID).devStatus;
}

TEST_F(UvwPlayerTest, CommandsTheDeckHasNoneForAreNotTaken) {
  CLIPSELECTION noTc{};
  ASSERT_TRUE(Send(kDECKID, kMPR_GOTO, &noTc));
  const long at = Done(kMPR_GOTO);
  ASSERT_GE(at, 0);
  // Send still accepts the command; that the deck has nothing for it shows only in the completion,
  // as -1.
  EXPECT_EQ(done[std::size_t(at)].error, -1);
  ASSERT_TRUE(Send(kDECKID, kMPR_RECORD_ON));
  const long r = Done(kMPR_RECORD_ON);
  ASSERT_GE(r, 0);
  EXPECT_EQ(done[std::size_t(r)].error, -1);
}

}  // namespace
