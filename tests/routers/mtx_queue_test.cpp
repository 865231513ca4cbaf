// The command queue of makes that take one command at a time, on the Philips driver against a
// scripted router and against our Philips emulator: nothing goes out while the router is busy,
// "Marry next" entries merge, the queue grows, and the state follows what the router takes.
#include "routers/mtx_fixture.h"
#include "routers/philips_emulator.h"

namespace {

// Drives the command queue through a router that takes one command at a time. OpenReady brings the
// router to the point where it accepts commands; from then on a set goes out at once if the router
// is free and waits in the queue otherwise, and the fed answers release the next entry. RoundTrip
// replaces the scripted answers with an emulator, carrying bytes both ways until enough changes
// have reached the owner.
class MtxQueueTest : public MtxWireTest {
 protected:
  // A Philips router that has said it is ready.
  void OpenReady(u32 make = kMTX_MAKE_PHILIPS) {
    // Only the Philips make needs the far end's ZA before it sends; its ZW999 must be read here,
    // or it would turn up in the first check of a test.
    Open(make, make == kMTX_MAKE_KLOTZ ? "ZA\r\n" : "ZA\r");
    if (make == kMTX_MAKE_PHILIPS) {
      Feed("ZA\r");
      ExpectWire("ZW999\r");
    }
  }
  // Runs the router against the emulator until the owner has seen `changes` messages.
  bool RoundTrip(PhilipsEmulator& emu, std::size_t changes) {
    for (int i = 0; i < 200 && owner.changes.size() < changes; ++i) {
      const std::string in = ReadFarNow(far[0]);
      const std::string out = emu.Take(in);
      if (!out.empty()) Feed(out);
      Idle();
      // Waits in real time only when neither side had anything to say.
      if (in.empty() && out.empty()) {
        pollfd p = {far[0], POLLIN, 0};
        poll(&p, 1, 20);
      }
    }
    return owner.changes.size() >= changes;
  }
};

TEST_F(MtxQueueTest, NothingGoesOutWhileBusy) {
  OpenReady();
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  // Numbers go out less one, the level as it is: destination 5 is 004, source 3 is 002, level 1 is
  // 1.
  ExpectWire("ZS0040021\r");
  EXPECT_EQ(router->busy, u32(kMTX_BUSY_COMMAND));
  ASSERT_TRUE(MTX_SET_CROSS(router, 6, 3, 1, 0));
  ASSERT_TRUE(MTX_SET_CROSS(router, 7, 3, 1, 0));
  ExpectWire("");
  EXPECT_EQ(router->queueCount, 2);
  Feed("ZY\r");
  ExpectWire("ZS0050021\r");
  // A refusal frees the router just as an acceptance does, so the last entry follows.
  Feed("ZN\r");
  ExpectWire("ZS0060021\r");
  EXPECT_TRUE(LoggedLine("[MTX PHILIPS] Nack Received"));
  EXPECT_EQ(router->queueCount, 0);
}

TEST_F(MtxQueueTest, PauseAfterTheAnswerHoldsTheQueue) {
  settings.pause = 30;
  OpenReady();
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  ASSERT_TRUE(MTX_SET_CROSS(router, 6, 3, 1, 0));
  ExpectWire("ZS0040021\r");
  Feed("ZY\r");
  // The 30 ticks count from the answer, so one tick short the second set still waits.
  Ticks(29);
  ExpectWire("");
  Ticks(1);
  Idle();
  ExpectWire("ZS0050021\r");
}

TEST_F(MtxQueueTest, MarryNextOnTwoLevelsBecomesOneAllLevelsEntry) {
  settings.levelCount = 2;
  // A set on level 1 now also covers level 2. With two levels that is every level, so the two
  // entries can merge into one with level 0.
  settings.levels[0].flags = kMTX_LEVEL_MARRY_NEXT;
  OpenReady();
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 1, 2, 0));  // makes the router busy
  ExpectWire("ZS0000002\r");
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 7));
  ASSERT_EQ(router->queueCount, 1);
  EXPECT_EQ(router->queue[0].level, 0);
  EXPECT_EQ(router->queue[0].destination, 5);
  EXPECT_EQ(router->queue[0].source, 3);
  EXPECT_TRUE(owner.changes.size() <= 2) << "the queued entry is not recorded yet";
  owner.changes.clear();
  Feed("ZY\r");
  // No level digit at the end: the command is for all levels.
  ExpectWire("ZS004002\r");
  ASSERT_EQ(owner.changes.size(), 2u) << "recorded on both levels when the driver took it";
  EXPECT_EQ(Get(5, 1), 3);
  EXPECT_EQ(Get(5, 2), 3);
}

TEST_F(MtxQueueTest, MarryNextOnAFreeRouterSendsTheNextLevelFirst) {
  settings.levels[0].flags = kMTX_LEVEL_MARRY_NEXT;
  settings.pause = 0;
  OpenReady();
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  // Nothing is waiting that the entries could merge with, so level 2 goes out first and level 1
  // waits for the answer.
  ExpectWire("ZS0040022\r");
  Feed("ZY\r");
  ExpectWire("ZS0040021\r");
}

TEST_F(MtxQueueTest, QueueGrowsByTenEntries) {
  OpenReady();
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 1, 1, 0));
  ExpectWire("ZS0000001\r");
  // The first set went straight out; this is the first to be queued, and it brings room for ten.
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 1, 1, 0));
  EXPECT_EQ(router->queueCapacity, 10);
  for (u16 d = 3; d <= 10; ++d) ASSERT_TRUE(MTX_SET_CROSS(router, d, 1, 1, 0));
  EXPECT_EQ(router->queueCount, 9);
  EXPECT_EQ(router->queueCapacity, 10);
  // The queue grows when the tenth entry goes in, not the eleventh, so it never stands completely
  // full here.
  ASSERT_TRUE(MTX_SET_CROSS(router, 11, 1, 1, 0));
  EXPECT_EQ(router->queueCount, 10);
  EXPECT_EQ(router->queueCapacity, 20);
}

TEST_F(MtxQueueTest, NotReadyRouterKeepsTheEntryAndRecordsNothing) {
  Open(kMTX_MAKE_PHILIPS, "ZA\r");
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  // Several passes offer the entry to the driver again, and it must neither be lost nor sent.
  Idle(3);
  ExpectWire("");
  EXPECT_EQ(router->queueCount, 1);
  EXPECT_EQ(Get(5, 1), 0) << "the router has not taken it";
  Feed("ZA\r");
  ExpectWire("ZW999\rZS0040021\r");
  EXPECT_EQ(Get(5, 1), 3);
}

TEST_F(MtxQueueTest, CommandTheMakeCannotExpressIsDroppedNotRetried) {
  // Makes destination 1500 valid for the level; its number 1499 does not fit the three digits of
  // the command.
  settings.levels[0].destinations = 2000;
  OpenReady();
  ASSERT_TRUE(MTX_SET_CROSS(router, 1500, 3, 1, 0));
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  ExpectWire("ZS0040021\r");
  EXPECT_EQ(router->queueCount, 0);
  EXPECT_EQ(Get(1500, 1), 0);
  EXPECT_TRUE(LoggedLine("[MTX] Command not sent", "Main"));
}

TEST_F(MtxQueueTest, WaitForReportLeavesTheStateToTheRouter) {
  settings.options = kMTX_OPT_WAIT_REPORT;
  OpenReady();
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  ExpectWire("ZS0040021\r");
  EXPECT_EQ(Get(5, 1), 0);
  // The acknowledge is followed by the router's own report, with the same digits as the set: 004,
  // 002, level 1.
  Feed("ZY\rZR004002" "1\r");
  EXPECT_EQ(Get(5, 1), 3);
}

TEST_F(MtxQueueTest, RoundTripThroughTheEmulator) {
  PhilipsEmulator emu;
  emu.matrix[9][2] = 4;  // destination 10, source 5 on level 2 before we connect
  settings.options = kMTX_OPT_WAIT_REPORT;
  settings.make = kMTX_MAKE_PHILIPS;
  router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
  ASSERT_NE(router, nullptr);
  ASSERT_TRUE(RoundTrip(emu, 1));
  EXPECT_EQ(Get(10, 2), 5);
  owner.changes.clear();
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 13, 1, 0));
  ASSERT_TRUE(MTX_SET_CROSS(router, 6, 2, 0, 0));
  // One change for the first set and one on each of four levels for the second, which is still a
  // single command to the emulator.
  ASSERT_TRUE(RoundTrip(emu, 5));
  EXPECT_EQ(emu.sets, 2);
  EXPECT_EQ(Get(5, 1), 13);
  for (u16 l = 1; l <= 4; ++l) EXPECT_EQ(Get(6, l), 2) << l;
}

TEST_F(MtxQueueTest, UnansweredKlotzCommandGoesOutThreeTimes) {
  OpenReady(kMTX_MAKE_KLOTZ);
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  ExpectWire("ZC004002\r\n");
  // Each repeat is due 60 ticks after the one before; a third silence of 60 ticks gives the
  // command up and frees the router.
  for (int i = 0; i < 2; ++i) {
    Ticks(59);
    ExpectWire("");
    Ticks(1);
    Idle();
    ExpectWire("ZC004002\r\n");
  }
  EXPECT_NE(router->busy, 0u);
  Ticks(60);
  Idle();
  EXPECT_EQ(router->busy, 0u);
  ExpectWire("");
}

}  // namespace
