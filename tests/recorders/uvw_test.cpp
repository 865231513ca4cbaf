// The UVW-1400 driver against our own deck at the far end of a raw pseudo-terminal, the driver's
// end opened through the real serial path: one byte per acknowledge, the poll cycle and its
// decoding, search and eject with their final bytes, a silent deck going off-line, negative
// acknowledges, a replaced waiting command, abort and kill. One thread on the test clock: idle
// the driver, let the deck answer, and move the clock on a tick when no byte is on its way.
#include <gtest/gtest.h>
#include <poll.h>

#include "net/cls_pipe_cmtb.h"
#include "net/serial_fixture.h"
#include "recorders/uvw.h"
#include "stdp_fixture.h"
#include "uvw_emulator.h"

namespace {

struct UvwOwner {
  std::vector<std::pair<u32, u32>> reports;  // (which, value)
  u32 Last(u32 which) const {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
      if (it->first == which) return it->second;
    return 0xDEADBEEF;
  }
};

u32 OwnerHook(void*, u32, u32 which, void* data, void* refcon) {
  auto* o = static_cast<UvwOwner*>(refcon);
  u32 v = 0;
  if (which == kUVW_WHICH_TIME)
    v = SMPTE_WORD(*static_cast<SMPTERec*>(data));
  else
    v = *static_cast<u32*>(data);
  o->reports.emplace_back(which, v);
  return 0;
}

struct Ends {
  std::vector<std::pair<DECK_REF, i32>> got;
  i32 Of(DECK_REF ref) const {
    for (const auto& [r, v] : got)
      if (r == ref) return v;
    return -99;
  }
};
Ends* gEnds = nullptr;
u32 End(i32 result, DECK_REF ref) {
  gEnds->got.emplace_back(ref, result);
  return 0;
}

class UvwTest : public SerialTest {
 protected:
  UvwDriver* d = nullptr;
  UvwEmu* deck = nullptr;
  UvwOwner owner;
  Ends ends;
  std::vector<std::pair<u8, Bytes>> tapped;  // (written, bytes) of the driver's pipe
  int driverFd = -1;
  LineLedger line;

  static void Tap(CLS_PIPE* pipe, u32, u8 written, const u8* bytes, u16 length, void* refcon) {
    auto* t = static_cast<UvwTest*>(refcon);
    t->line.Tapped(written, length);
    if (t->d && pipe == t->d->pipe) t->tapped.emplace_back(written, Bytes(bytes, bytes + length));
  }
  void SetUp() override {
    SerialTest::SetUp();
    gEnds = &ends;
    UvwPrefs p;
    UVW_INIT_PREFS(&p);
    p.kind = kCLS_ADR_SERIAL;
    SetP(p.serialName, "ttyT0");
    d = UVW_NEW(&p, OwnerHook, &owner);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(CLS_PIPE_IS_OPEN(d->pipe));
    driverFd = static_cast<CLS_PIPE_CMTB*>(d->pipe->xport)->con->fd;
    deck = new UvwEmu(far[0]);
    deck->line = &line;
    CLS_PIPE_SET_TAP(Tap, this);
  }
  void TearDown() override {
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    UVW_KILL(&d);
    delete deck;
    gEnds = nullptr;
    SerialTest::TearDown();
  }
  void Pass() {
    UVW_IDLE(d);
    deck->Poll();
    if (line.Idle({driverFd, far[0]})) AdvanceTicks(1);
  }
  template <typename F>
  bool Until(F cond, int passes = 20000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  u8 Control(u32 action, f32 value = 0, void* argument = nullptr, DECK_REF ref = 1) {
    return UVW_CONTROL(d, action, value, argument, End, ref);
  }
  // The driver's command bytes as the deck got them, polls left out.
  Bytes Commands() const {
    Bytes out;
    for (u8 b : deck->received)
      if (b != 0xD7 && b != 0xA0 && b != 0xB0 && b != 0x67 && b != 0xB2) out.push_back(b);
    return out;
  }
  bool Online() {
    return Until([&] { return owner.Last(kUVW_WHICH_STATUS) != 0xDEADBEEF && !(d->status & kUVW_OFFLINE); });
  }
};

TEST_F(UvwTest, ShuttleSendsItsDirectionAndSpeedByte) {
  ASSERT_TRUE(Online());
  struct Case {
    f32 value;
    Bytes bytes;
  } cases[] = {{100.0f, {0xB5, 0x38}}, {-50.0f, {0xB6, 0x34}}, {250.0f, {0xB5, 0x38}}, {0.0f, {0xB5, 0x30}}};
  for (const auto& c : cases) {
    deck->received.clear();
    ends.got.clear();
    ASSERT_EQ(Control(kDECK_SHUTTLE, c.value), 1);
    ASSERT_TRUE(Until([&] { return !ends.got.empty(); }));
    EXPECT_EQ(ends.got[0].second, 0);
    EXPECT_EQ(Commands(), c.bytes) << c.value;
  }
}

TEST_F(UvwTest, SearchSendsOneBytePerAcknowledgeAndEndsOnItsFinalByte) {
  ASSERT_TRUE(Online());
  tapped.clear();
  deck->received.clear();
  SMPTERec target = SMPTE_REC(SMPTE_MAKE(1, 2, 3, 4));
  ASSERT_EQ(Control(kDECK_CUE, 0, &target), 1);
  ASSERT_TRUE(Until([&] { return !ends.got.empty(); }));
  EXPECT_EQ(ends.got[0].second, 0);
  const Bytes expected = {0xDF, 0x93, 0x30, 0x31, 0x30, 0x32, 0x30, 0x33, 0x30, 0x34, 0x40};
  EXPECT_EQ(Commands(), expected);
  // Each command byte is a write of its own, and the next goes only after the deck's 0A.
  Bytes seen;
  bool ackSinceLast = true;
  for (const auto& [written, bytes] : tapped) {
    if (!written) {
      for (u8 b : bytes) ackSinceLast |= b == 0x0A;
      continue;
    }
    ASSERT_EQ(bytes.size(), 1u);
    if (seen.size() == expected.size()) break;
    EXPECT_TRUE(ackSinceLast) << "byte " << seen.size();
    seen.push_back(bytes[0]);
    ackSinceLast = false;
  }
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(Until([&] { return owner.Last(kUVW_WHICH_TIME) == SMPTE_MAKE(1, 2, 3, 4); }));
}

TEST_F(UvwTest, ThePollCycleReportsTimeStatusLocalAndThePollValue) {
  deck->SetTime(SMPTE_MAKE(10, 0, 0, 0));
  deck->local = true;
  ASSERT_TRUE(Online());
  ASSERT_TRUE(Until([&] { return owner.Last(kUVW_WHICH_TIME) == SMPTE_MAKE(10, 0, 0, 0); }));
  ASSERT_TRUE(Until([&] { return owner.Last(kUVW_WHICH_POLL) == 0x1F; }));
  EXPECT_TRUE(Until([&] { return (owner.Last(kUVW_WHICH_STATUS) & kUVW_LOCAL) && (d->status & kUVW_STOP); }));
  // The cycle: D7, A0, B0, A0, 67, A0, B2, A0, then a pause, and again.
  const Bytes cycle = {0xD7, 0xA0, 0xB0, 0xA0, 0x67, 0xA0, 0xB2, 0xA0};
  EXPECT_TRUE(Until([&] {
    return std::search(deck->received.begin(), deck->received.end(), cycle.begin(), cycle.end()) != deck->received.end();
  }));
  // The tape plays on the test clock and the time follows.
  ASSERT_EQ(Control(kDECK_PLAY, 100.0f), 1);
  ASSERT_TRUE(Until([&] { return (d->status & kUVW_PLAY) && SMPTE_TIME2FRAMES(SMPTE_WORD(d->time)) > SMPTE_TIME2FRAMES(SMPTE_MAKE(10, 0, 1, 0)); }));
  EXPECT_EQ(Commands(), Bytes{0x3A});
}

TEST_F(UvwTest, EjectEndsOnItsFinalByteAndANegativeAcknowledgeFails) {
  ASSERT_TRUE(Online());
  ASSERT_EQ(Control(kDECK_EJECT, 0, nullptr, 5), 1);
  ASSERT_TRUE(Until([&] { return ends.Of(5) != -99; }));
  EXPECT_EQ(ends.Of(5), 0);
  EXPECT_TRUE(Until([&] { return d->status & kUVW_NO_TAPE; }));
  deck->behaviour = UvwEmu::kNAK;
  ASSERT_EQ(Control(kDECK_STOP, 0, nullptr, 6), 1);
  ASSERT_TRUE(Until([&] { return ends.Of(6) != -99; }));
  EXPECT_EQ(ends.Of(6), 1);
  deck->behaviour = UvwEmu::kERROR;
  ASSERT_EQ(Control(kDECK_RECORD, 0, nullptr, 7), 1);
  ASSERT_TRUE(Until([&] { return ends.Of(7) != -99; }));
  EXPECT_EQ(ends.Of(7), 1);
  EXPECT_EQ(Control(14), 0);
  EXPECT_EQ(Control(kDECK_CUE, 0, nullptr), 0) << "a search needs its target";
}

TEST_F(UvwTest, ASilentDeckGoesOffLineAndItsCommandFails) {
  ASSERT_TRUE(Online());
  deck->behaviour = UvwEmu::kSILENT;
  const u32 start = OS_CLOCK_TICKS();
  ASSERT_EQ(Control(kDECK_STILL, 0, nullptr, 3), 1);
  ASSERT_TRUE(Until([&] { return ends.Of(3) != -99; }));
  EXPECT_EQ(ends.Of(3), 1);
  EXPECT_TRUE(d->status & kUVW_OFFLINE);
  EXPECT_TRUE(owner.Last(kUVW_WHICH_STATUS) & kUVW_OFFLINE);
  // 75 frames at 25 a second: three seconds.
  EXPECT_GE(OS_CLOCK_TICKS() - start, 180u);
  deck->behaviour = UvwEmu::kANSWER;
  EXPECT_TRUE(Online()) << "any byte from the deck clears off-line";
}

TEST_F(UvwTest, OfTwoActionsGivenBeforeTheFirstStartsOnlyTheSecondIsSent) {
  ASSERT_TRUE(Online());
  // Wait for a quiet moment between exchanges, then give two actions in one go.
  ASSERT_TRUE(Until([&] { return d->state == 0; }));
  deck->received.clear();
  ASSERT_EQ(Control(kDECK_FFWD, 0, nullptr, 1), 1);
  ASSERT_EQ(Control(kDECK_REWIND, 0, nullptr, 2), 1);
  EXPECT_EQ(ends.Of(1), 1) << "the replaced one ends at once, failed";
  ASSERT_TRUE(Until([&] { return ends.Of(2) != -99; }));
  EXPECT_EQ(ends.Of(2), 0);
  EXPECT_EQ(Commands(), Bytes{0xAC});
}

TEST_F(UvwTest, AbortEndsTheCurrentCommandOnceAndKillEndsTheRest) {
  ASSERT_TRUE(Online());
  deck->behaviour = UvwEmu::kSILENT;
  ASSERT_EQ(Control(kDECK_PLAY, 0, nullptr, 1), 1);
  ASSERT_TRUE(Until([&] { return d->current.action == kDECK_PLAY && d->state == 2; }));
  ASSERT_EQ(UVW_CONTROL(d, kDECK_ABORT, 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(ends.Of(1), 1);
  ASSERT_TRUE(Until([&] { return d->current.action != kDECK_PLAY; }));
  EXPECT_EQ(ends.got.size(), 1u) << "the aborted command does not end a second time";
  ASSERT_EQ(Control(kDECK_STOP, 0, nullptr, 2), 1);
  UVW_KILL(&d);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(ends.Of(2), 1);
  EXPECT_EQ(ends.got.size(), 2u);
}

}  // namespace
