// The VDCP client against a scripted disk server on an in-memory link, byte for byte: the link and
// the poll cycle, the server's make, port open and select, the port-down refusal, shuttle data,
// the cue handshake, timed plays, the ID list walk, record prepare, and the ends of actions on
// negative acknowledges, silence, watchdogs and the driver's end.
#include <gtest/gtest.h>

#include "framework/qv_async.h"
#include "framework/qv_due.h"
#include "platform/os_clock.h"
#include "vdcp_fixture.h"

namespace {

// Drives the VDCP driver by hand, so time and server replies move when a test moves them. A test
// first sets `prefs` and the scripted `server`, then calls `Online`, which builds the driver
// through `Make` and runs `Pass` until the port is up. Actions go in through `Control` or
// `VDCP_DISK_CONTROL`; their ends collect in `results`, while item changes collect in `reports`.
// `server` records the frames it was sent and takes its port status from fields a test may change
// between passes, which is how cue, play and stop are staged.
class VdcpTest : public StdpTest {
 protected:
  VdcpDriver* d = nullptr;
  VdcpPrefs prefs{};
  ScriptedServer server;
  VdcpReports reports;
  VdcpResults results;
  std::vector<std::string> log;

  void SetUp() override {
    StdpTest::SetUp();
    VDCP_INIT_PREFS(&prefs);
  }
  void TearDown() override {
    // Two tests kill the driver themselves and this call follows with the same `&d`, so a second
    // kill through that pointer has to be harmless. A kill may still deliver aborted completions
    // into `results`, which is alive at this point.
    VDCP_KILL(&d);
    StdpTest::TearDown();
  }
  void Make() {
    d = VDCP_NEW(&prefs, VdcpOwnerHook, &reports);
    ASSERT_NE(d, nullptr);
    MEM_LINK_ATTACH(d->pipe, &link);
    ASSERT_TRUE(d->linkUp);
  }
  // One idle pass of the driver and the timers, then the server answers; a tick goes by.
  void Pass(int n = 1) {
    // The server answers after the driver has idled, so a reply can be read on the next pass at
    // the earliest. A request that depends on an earlier reply therefore needs several passes,
    // which is why tests allow 3 to 6 for a short exchange.
    for (int i = 0; i < n; ++i) {
      VDCP_IDLE(d);
      _QV_ASYNC_IDLE(nullptr);
      QV_DUE_RUN();
      server.Serve(link);
      AdvanceTicks(1);
    }
  }
  void Online() {
    Make();
    // Thirty passes cover the opening exchange up to the first status reply. Without that status
    // the driver refuses actions such as play and stop, so most tests start from here and not from
    // `Make`.
    Pass(30);
    ASSERT_TRUE(d->port->online);
    ASSERT_TRUE(d->statusReceived);
  }
  bool Saw(const std::string& text) {
    // Lines are moved into `log` before the search, so text gathered by an earlier call can still
    // be found by a later one.
    for (auto& l : Logged()) log.push_back(l);
    for (auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Returns 1 when the driver accepts the action and 0 when it refuses it. A refused action leaves
  // no entry in `results`; an accepted one may complete inside this very call, as a load does
  // while the server is playing.
  u8 Control(u32 action, f32 speed = 0, void* argument = nullptr, u32 handle = 0) {
    return VDCP_PORT_CONTROL(d, action, speed, argument, handle, VdcpCompletion, results.Ref());
  }
  // A plain load while the server is stopped: the cue handshake with the cue flag, then cue done.
  u32 LoadAndCue(const std::string& id) {
    VdcpClip c = Clip(id);
    EXPECT_EQ(Control(kVDCP_LOAD, 0, &c), 1);
    Pass(4);
    // 0x42 carries the cue flag; 0x81 below is cue done (0x80) together with stopped (0x01). The
    // passes between the two let the driver see the flag go up before it sees the cue finish.
    server.ps1 = 0x42;
    Pass(4);
    server.ps1 = 0x81;
    Pass(4);
    EXPECT_FALSE(results.got.empty());
    // `EXPECT_FALSE` does not stop the function, so an empty list must not reach `back()`. The 0
    // returned instead is no valid handle and fails the caller's check.
    return results.got.empty() ? 0 : results.got.back().handle;
  }
};

TEST_F(VdcpTest, ConnectsAsksTheDeviceTypeAndOpensAndSelectsThePlayPort) {
  server.port = 0;
  Online();
  // These frames are spelled out to pin the framing itself: 0x02, a byte count, the two command
  // bytes, data, checksum. The count leaves out itself and the checksum, and the checksum makes
  // the counted bytes sum to zero modulo 256: 0x30 + 0x08 = 0x38, so 0xC8.
  EXPECT_TRUE(server.Wrote({0x02, 0x02, 0x30, 0x08, 0xC8}));
  EXPECT_TRUE(server.Wrote({0x02, 0x04, 0x30, 0x01, 0x01, 0x00, 0xCE}));
  EXPECT_TRUE(server.Wrote({0x02, 0x03, 0x20, 0x22, 0x01, 0xBD}));
  EXPECT_TRUE(server.Wrote(VF(0x30, 0x05, {0x07})));
  EXPECT_TRUE(Saw("[VDCP] Devicetype"));
  EXPECT_TRUE(Saw("[VDCP] Online"));
  EXPECT_TRUE(d->omneon);
  EXPECT_TRUE(d->extended);
  EXPECT_EQ(reports.Last(kVDCP_ITEM_STATUS), u32(kVDCP_ST_STOPPED));
}

struct FlavourCase {
  const char* type;
  u8 omneon, k2, mediaStream, profile, mediaPool, extended;
  const char* logged;
};

class VdcpFlavourTest : public VdcpTest, public ::testing::WithParamInterface<FlavourCase> {};

// The type string must be in the server before `Online`, since the driver asks for it while
// connecting. The cases show that matching minds the case ("K2-Summit" is recognised, "k2-lower"
// is not) and that `extended` goes up with whichever flavour was recognised and stays 0 for the
// rest.
TEST_P(VdcpFlavourTest, DeviceTypeSetsTheFlavour) {
  const FlavourCase& c = GetParam();
  server.type = c.type;
  Online();
  EXPECT_EQ(d->omneon, c.omneon);
  EXPECT_EQ(d->k2, c.k2);
  EXPECT_EQ(d->mediaStream, c.mediaStream);
  EXPECT_EQ(d->profile, c.profile);
  EXPECT_EQ(d->mediaPool, c.mediaPool);
  EXPECT_EQ(d->extended, c.extended);
  EXPECT_TRUE(Saw(c.logged));
}

INSTANTIATE_TEST_SUITE_P(
    Makes, VdcpFlavourTest,
    ::testing::Values(FlavourCase{"Omneon:Director", 1, 0, 0, 0, 0, 1, "[VDCP] Devicetype"},
                      FlavourCase{"K2-Summit", 0, 1, 0, 0, 0, 1, "[VDCP] K2 Detected"},
                      FlavourCase{"M222A", 0, 1, 0, 0, 0, 1, "[VDCP] K2 Detected"},
                      FlavourCase{"k2-lower", 0, 0, 0, 0, 0, 0, "[VDCP] Devicetype"},
                      FlavourCase{"hp:MediaStream", 0, 0, 1, 0, 0, 1, "[VDCP] MediaStream Detected"},
                      FlavourCase{"TEK:PDR", 0, 0, 0, 1, 0, 1, "[VDCP] Profile Detected"},
                      FlavourCase{"01:bts mediapool", 0, 0, 0, 0, 1, 1, "[VDCP] MediaPool Detected"},
                      FlavourCase{"Some Server", 0, 0, 0, 0, 0, 0, "[VDCP] Devicetype"}));

TEST_F(VdcpTest, AK2ServerGetsTheExtendedIdCommands) {
  server.type = "K2-Summit";
  Online();
  VdcpClip c = Clip("AB");
  ASSERT_EQ(Control(kVDCP_LOAD, 0, &c), 1);
  ASSERT_EQ(VDCP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 1);
  Pass(6);
  EXPECT_TRUE(server.Wrote(VF(0xA0, 0x24, IdExt("AB"))));
  EXPECT_TRUE(server.Wrote(VF(0xB0, 0x11)));
  // With data the duration becomes 23 hours for such a server.
  VDCP_ABORT_ALL(d);
  // The first load is still waiting for its cue and would block this one, hence the abort above.
  // The in point of one second goes out as 00 01 00 00, packed BCD with frames first, and the 23
  // hours follow as 00 00 00 23.
  VdcpClip in = Clip("CD", {}, {0, 0, 1, 0});
  ASSERT_EQ(Control(kVDCP_LOAD, 0, &in), 1);
  Pass(4);
  EXPECT_TRUE(server.Wrote(VF(0xA0, 0x25, Cat(IdExt("CD"), {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x23}))));
}

TEST_F(VdcpTest, AStandardServerGetsEightCharacterIds) {
  server.type = "Some Server";
  Online();
  VdcpClip c = Clip("CLIP1");
  ASSERT_EQ(Control(kVDCP_LOAD, 0, &c), 1);
  Pass(4);
  EXPECT_TRUE(server.Wrote(VF(0x20, 0x24, Text("CLIP1   "))));
}

TEST_F(VdcpTest, RecordPortIsOpenedAndSelectedAs0x81Once) {
  prefs.playPort = 0;
  prefs.recordPort = 1;
  server.port = 0;
  // The server reports port 0 until the select arrives and 0x81 from then on, so the driver sees
  // its select take effect. The empty return leaves the frame to the server's normal answer;
  // `custom` replaces an answer only when it returns bytes.
  server.custom = [&](const Bytes& f) -> Bytes {
    if (f.size() > 4 && f[2] == 0x20 && f[3] == 0x22) server.port = 0x81;
    return {};
  };
  Online();
  Pass(10);
  EXPECT_TRUE(server.Wrote(VF(0x30, 0x01, {0x81, 0x00})));
  EXPECT_TRUE(server.Wrote(VF(0x20, 0x22, {0x81})));
  EXPECT_EQ(d->selectedPort, 0x81);
  VdcpClip c = Clip("REC", {0, 1, 0, 0});
  ASSERT_EQ(Control(kVDCP_RECORD_PREPARE, 0, &c), 1);
  Pass(6);
  // The record prepare needs the record port selected. A count still at 1 shows that the driver
  // compares with the port the server reports and does not select again.
  EXPECT_EQ(server.Count(0x20, 0x22), 1) << "the server already reports port 0x81";
  EXPECT_EQ(reports.Last(kVDCP_ITEM_PORT), 0x81u);
}

TEST_F(VdcpTest, AClosedPipeReopensThreeSecondsLaterAndThePortRestsMeanwhile) {
  Online();
  d->pipe->hook(d->pipe, kCLS_PIPE_CLOSED, d->pipe->refcon);
  EXPECT_FALSE(d->linkUp);
  EXPECT_TRUE(d->pipe->flags & kCLS_PIPE_F_BROKEN);
  QVT now, due = d->pipe->reconnectTime;
  QVT_GET(&now);
  QVT_ADD_SECONDS(&now, 3);
  // The comparison can be exact because no tick goes by between the close and this reading of the
  // clock.
  EXPECT_EQ(QVT_COMPARE(&now, &due, nullptr), 0);
  server.frames.clear();
  // The loop avoids `Pass` because that would advance the clock and could bring the reconnect time
  // due. Here the driver idles sixty times with the link down, and none of those idles may write.
  for (int i = 0; i < 60; ++i) {
    VDCP_IDLE(d);
    EXPECT_TRUE(link.writes.empty()) << "the port is not run while the link is down";
    server.Serve(link);
  }
  d->pipe->hook(d->pipe, kCLS_PIPE_REOPENED, d->pipe->refcon);
  Pass(6);
  EXPECT_TRUE(server.Wrote(VF(0x30, 0x05, {0x07})));
}

TEST_F(VdcpTest, EveryActionButLoadAndRecordPrepareWaitsForTheFirstStatus) {
  Make();
  EXPECT_EQ(d->status, u32(kVDCP_ST_NOT_READY));
  EXPECT_EQ(Control(kVDCP_PLAY, 1), 0);
  EXPECT_EQ(Control(kVDCP_STOP), 0);
  EXPECT_TRUE(Saw("[VDCP] Port Down"));
  EXPECT_TRUE(results.got.empty());
  VdcpClip c = Clip("A");
  EXPECT_EQ(Control(kVDCP_LOAD, 0, &c), 1);
  EXPECT_TRUE(reports.items.empty()) << "nothing is reported before the first reply";
  // The accepted load is still pending and has to be cleared, so that the passes below show just
  // the way to the first status, after which stop is taken.
  VDCP_ABORT_ALL(d);
  Pass(30);
  EXPECT_FALSE(d->status & kVDCP_ST_NOT_READY);
  EXPECT_EQ(Control(kVDCP_STOP), 1);
}

struct ShuttleCase {
  f32 speed;
  Bytes frame;
};

class VdcpShuttleTest : public VdcpTest, public ::testing::WithParamInterface<ShuttleCase> {};

// The speed is a percentage of a maximum, sent as a signed 24-bit number, high byte first. 100
// gives 0x180000; -50 gives minus half of that, -0x0C0000, which is 0xF40000 in two's complement.
// The server must be playing and online first, or the action would be refused.
TEST_P(VdcpShuttleTest, WritesTheSpeedScaledByTheMaximum) {
  server.ps1 = 0x04;  // playing
  Online();
  ASSERT_EQ(Control(kVDCP_SHUTTLE, GetParam().speed), 1);
  Pass(3);
  EXPECT_TRUE(server.Wrote(GetParam().frame));
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
}

INSTANTIATE_TEST_SUITE_P(Speeds, VdcpShuttleTest,
                         ::testing::Values(ShuttleCase{100, {0x02, 0x05, 0x10, 0x08, 0x18, 0x00, 0x00, 0xD0}},
                                           ShuttleCase{-50, {0x02, 0x05, 0x10, 0x08, 0xF4, 0x00, 0x00, 0xF4}},
                                           ShuttleCase{0, {0x02, 0x05, 0x10, 0x08, 0x00, 0x00, 0x00, 0xE8}}));

TEST_F(VdcpTest, ShuttleOutsideTheRangeIsRefused) {
  server.ps1 = 0x04;
  Online();
  EXPECT_EQ(Control(kVDCP_SHUTTLE, 101), 0);
  EXPECT_EQ(Control(kVDCP_SHUTTLE, -1e30f), 0);
  EXPECT_TRUE(results.got.empty());
}

TEST_F(VdcpTest, PlainLoadCompletesOnTheCueFlagThenCueDone) {
  Online();
  const u32 handle = LoadAndCue("A");
  EXPECT_TRUE(server.Wrote(VF(0xA0, 0x24, IdExt("A"))));
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].action, kVDCP_LOAD);
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(d->cuedClip, handle);
}

TEST_F(VdcpTest, AServerThatSkipsTheCueFlagStillCompletesTheCue) {
  Online();
  VdcpClip c = Clip("A");
  ASSERT_EQ(Control(kVDCP_LOAD, 0, &c), 1);
  Pass(4);
  EXPECT_TRUE(results.got.empty());
  // The driver must not insist on seeing the flag rise: a server can finish a cue between two
  // polls, and the load would otherwise hang until its watchdog.
  server.ps1 = 0x80;  // cue done without the flag ever going up
  Pass(4);
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
}

TEST_F(VdcpTest, PlayOnAnOpenClipCuesItFirstAndOmneonPlaysDirectly) {
  server.ps1 = 0x04;  // playing: a load only opens the clip
  Online();
  VdcpClip c = Clip("B");
  ASSERT_EQ(Control(kVDCP_LOAD, 0, &c), 1);
  // No pass has run since the load, so it completed inside the call. The handle it returned names
  // a clip the server has not heard of, and the play below has to cue it first.
  ASSERT_EQ(results.got.size(), 1u);
  const u32 handle = results.got[0].handle;
  EXPECT_FALSE(server.Wrote(VF(0xA0, 0x24, IdExt("B")))) << "nothing told to the server yet";
  ASSERT_EQ(Control(kVDCP_PLAY, 1, nullptr, handle), 1);
  Pass(4);
  EXPECT_TRUE(server.Wrote(VF(0xA0, 0x24, IdExt("B"))));
  EXPECT_EQ(results.got.size(), 1u) << "the play waits for the cue";
  server.ps1 = 0x42;
  Pass(4);
  server.ps1 = 0x80;
  Pass(4);
  // The play completes when the cue is done, and the play command itself is looked for after three
  // more passes. Completion here means the play was released, not that the server has acknowledged
  // it.
  ASSERT_EQ(results.got.size(), 2u);
  EXPECT_EQ(results.got[1].action, kVDCP_PLAY);
  EXPECT_EQ(results.got[1].handle, handle);
  Pass(3);
  EXPECT_TRUE(server.Wrote(VF(0x10, 0x01)));
}

TEST_F(VdcpTest, PlayAtAPassedTimePlaysAtOnceAndAFutureOneStartsATimer) {
  server.ps1 = 0x04;
  Online();
  QVT past;
  QVT_GET(&past);
  QVT_SUB_FRAMES(&past, 100);
  ASSERT_EQ(Control(kVDCP_PLAY_AT, 0, &past), 1);
  Pass(3);
  EXPECT_TRUE(server.Wrote(VF(0x10, 0x01)));
  ASSERT_EQ(results.got.size(), 1u);

  server.frames.clear();
  QVT future;
  QVT_GET(&future);
  QVT_ADD_SECONDS(&future, 5);
  ASSERT_EQ(Control(kVDCP_PLAY_AT, 0, &future), 1);
  // A future play reports done as soon as its timer is set, so this result says nothing about the
  // server having played. The two waits below straddle the 5 seconds: 180 passes fall short of the
  // instant, 360 go beyond it.
  ASSERT_EQ(results.got.size(), 2u) << "completed at once";
  EXPECT_EQ(results.got[1].result, kDECK_DONE);
  EXPECT_EQ(d->nextPlay.day, 0u);
  Pass(60 * 3);
  EXPECT_FALSE(server.Wrote(VF(0x10, 0x01)));
  Pass(60 * 3);
  EXPECT_TRUE(server.Wrote(VF(0x10, 0x01))) << "the timer played it";
}

// A timed play keeps the line free: from a round trip before its instant no poll starts, and at
// the instant the play is written by the timer itself, with no idle pass in between.
TEST_F(VdcpTest, ATimedPlayFindsTheLineFreeAndIsWrittenAtItsInstant) {
  server.ps1 = 0x04;
  Online();
  QVT future;
  QVT_GET(&future);
  QVT_ADD_SECONDS(&future, 5);
  ASSERT_EQ(Control(kVDCP_PLAY_AT, 0, &future), 1);
  ASSERT_NE(d->dueAt, 0u);
  const std::uint64_t instant = d->dueAt;
  // The polls go on while the instant is far.
  server.frames.clear();
  Pass(6);
  EXPECT_FALSE(server.frames.empty());
  // 5 ms before it: the poll on the line ends, and nothing starts after it.
  OS_CLOCK_ADVANCE_US(instant - 5000 - OS_CLOCK_STEADY_US());
  // The first five rounds let a poll already on the line finish. Its frames are then cleared, so
  // whatever the second five rounds record was started inside the kept interval.
  for (int i = 0; i < 5; ++i) VDCP_IDLE(d), server.Serve(link);
  server.frames.clear();
  for (int i = 0; i < 5; ++i) VDCP_IDLE(d), server.Serve(link);
  EXPECT_TRUE(server.frames.empty()) << server.frames.size() << " frames while the line is kept";
  OS_CLOCK_ADVANCE_US(4999);
  QV_DUE_RUN();
  server.Serve(link);
  EXPECT_TRUE(server.frames.empty()) << "not a microsecond early";
  OS_CLOCK_ADVANCE_US(1);
  QV_DUE_RUN();  // what the deadline thread wakes: the timer alone
  server.Serve(link);
  ASSERT_FALSE(server.frames.empty());
  EXPECT_EQ(server.frames[0], VF(0x10, 0x01));
}

TEST_F(VdcpTest, DelayedPlaysPendingAtKillNeverFire) {
  server.ps1 = 0x04;
  Online();
  QVT future;
  QVT_GET(&future);
  QVT_ADD_SECONDS(&future, 5);
  ASSERT_EQ(Control(kVDCP_PLAY_AT, 0, &future), 1);
  ASSERT_NE(d->timers, nullptr);
  VDCP_KILL(&d);
  // The driver is gone, so just the async and due queues run, for 600 ticks, well past the 5
  // second instant. A timer left behind by the kill would call into freed memory here.
  for (int i = 0; i < 600; ++i) {
    _QV_ASYNC_IDLE(nullptr);
    QV_DUE_RUN();
    AdvanceTicks(1);
  }
  SUCCEED() << "no timer reached the freed driver";
}

// The IDs C, .X and AB over two list parts, then one duration each.
TEST_F(VdcpTest, ListWalkDropsDotIdsAndSortsTheRest) {
  Online();
  const std::map<std::string, u32> durations = {{"C", SMPTE_MAKE(0, 1, 0, 0)},
                                                {".X", SMPTE_MAKE(0, 2, 0, 0)},
                                                {"AB", SMPTE_MAKE(0, 3, 0, 0)}};
  server.custom = [&](const Bytes& f) -> Bytes {
    if (f.size() < 5 || f[2] != 0xB0) return {};
    // The two bytes ahead of the IDs tell how many are still to come: 1 here, so the driver asks
    // for the next part with B0 02, and 0 there ends the list. Each ID carries its length in
    // front, which is why the duration request below has the length in `f[4]` and the text from
    // `f[5]`.
    if (f[3] == 0x11) return VF(0xB0, 0x91, Cat(Cat({0x00, 0x01}, IdExt("C")), IdExt(".X")));
    if (f[3] == 0x02) return VF(0xB0, 0x82, Cat({0x00, 0x00}, IdExt("AB")));
    if (f[3] == 0x14) {
      const std::string id(f.begin() + 5, f.begin() + 5 + f[4]);
      u8 bcd[4];
      _SRS422A_TC2BCD(durations.at(id), bcd);
      return VF(0xB0, 0x94, {bcd[0], bcd[1], bcd[2], bcd[3]});
    }
    return {};
  };
  ASSERT_EQ(VDCP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 1);
  EXPECT_EQ(VDCP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 0) << "one at a time";
  Pass(20);
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
  using P = std::pair<std::string, u32>;
  EXPECT_EQ(results.got[0].clips, (std::vector<P>{{"AB", SMPTE_MAKE(0, 3, 0, 0)}, {"C", SMPTE_MAKE(0, 1, 0, 0)}}));
  // The dot ID is filtered out of the result, yet its duration is still asked for, so dropping
  // happens after the walk and not while the list is read.
  EXPECT_TRUE(server.Wrote(VF(0xB0, 0x14, IdExt(".X"))));
}

TEST_F(VdcpTest, AServerWithoutClipsCompletesWithAnEmptyListAndTakesTheNextRefresh) {
  Online();
  server.custom = [](const Bytes& f) -> Bytes {
    // Nothing is left to come and the byte where a first ID's length would stand is zero. With no
    // duration to wait for, the driver has to finish the walk on this reply; the second round
    // proves it did not stay marked as busy.
    if (f.size() > 4 && f[2] == 0xB0 && f[3] == 0x11) return VF(0xB0, 0x91, {0x00, 0x00, 0x00});
    return {};
  };
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(VDCP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 1) << round;
    Pass(6);
    ASSERT_EQ(results.got.size(), size_t(round + 1));
    EXPECT_EQ(results.got.back().result, kDECK_DONE);
    EXPECT_TRUE(results.got.back().clips.empty());
  }
}

TEST_F(VdcpTest, AListDiscardedWhileDurationsAreReadEndsFailedAndTheNextRefreshIsTaken) {
  Online();
  server.custom = [&](const Bytes& f) -> Bytes {
    if (f.size() < 5 || f[2] != 0xB0) return {};
    if (f[3] == 0x11) return VF(0xB0, 0x91, Cat(Cat({0x00, 0x00}, IdExt("A")), IdExt("B")));
    if (f[3] == 0x14) {
      // The status change arrives while the walk waits for durations, making the IDs gathered so
      // far out of date. The walk must end once as failed and release the list slot, or the
      // refresh requested at the end would be refused.
      server.ps2 = 0x02;  // IDs were added meanwhile
      return {0x04};       // a reply without a duration
    }
    return {};
  };
  ASSERT_EQ(VDCP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 1);
  Pass(20);
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].result, kDECK_FAILED);
  EXPECT_EQ(VDCP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 1);
}

TEST_F(VdcpTest, RecordPrepareWithoutDurationSendsTheStorageLeftCappedAt23Hours) {
  server.remain = SMPTE_MAKE(30, 0, 0, 0);
  Online();
  ASSERT_EQ(d->storageRemaining, SMPTE_MAKE(30, 0, 0, 0));
  VdcpClip c = Clip("REC");
  ASSERT_EQ(Control(kVDCP_RECORD_PREPARE, 0, &c), 1);
  Pass(4);
  // Thirty hours are left, but the hour is capped to 23, which packs as 0x23 in the last of the
  // four frames-first bytes.
  EXPECT_TRUE(server.Wrote(VF(0xA0, 0x23, Cat(IdExt("REC"), {0x00, 0x00, 0x00, 0x23}))));
}

TEST_F(VdcpTest, ALostRecordPrepareReplyEndsAfterTheWatchdogAndFreesTheNextCue) {
  Online();
  server.custom = [](const Bytes& f) -> Bytes {
    if (f.size() > 4 && f[2] == 0xA0 && f[3] == 0x23) return {0x05, 0x01};  // refused for good
    return {};
  };
  VdcpClip c = Clip("REC", {0, 1, 0, 0});
  ASSERT_EQ(Control(kVDCP_RECORD_PREPARE, 0, &c), 1);
  VdcpClip other = Clip("A");
  EXPECT_EQ(Control(kVDCP_LOAD, 0, &other), 0) << "one cue or prepare at a time";
  // The refusal alone does not end the prepare; the watchdog does, within these 21 seconds of
  // passes. Until then the prepare holds the single cue slot, so the load above is refused and the
  // same load is accepted afterwards.
  Pass(60 * 21);
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].action, kVDCP_RECORD_PREPARE);
  EXPECT_EQ(results.got[0].result, kDECK_CUE_FAILED);
  EXPECT_EQ(Control(kVDCP_LOAD, 0, &other), 1);
}

TEST_F(VdcpTest, AResentNegativeAcknowledgeEndsTheActionOnceOnTheResend) {
  server.ps1 = 0x04;
  Online();
  int writes = 0;
  server.custom = [&](const Bytes& f) -> Bytes {
    // The second byte of a negative acknowledge decides what follows: 0x10 makes the driver send
    // the same frame again, while 0x01 in the neighbouring tests is final. The action must stay
    // open across the resend and complete once, on the acknowledge.
    if (f == VF(0x10, 0x00)) return ++writes == 1 ? Bytes{0x05, 0x10} : Bytes{0x04};  // parity: resend
    return {};
  };
  ASSERT_EQ(Control(kVDCP_STOP), 1);
  Pass(120);
  EXPECT_EQ(writes, 2);
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
}

struct EndCase {
  const char* name;
  Bytes answer;  // to the stop; empty: silence
  i32 result;
};

class VdcpEndTest : public VdcpTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(VdcpEndTest, TransportActionsReportWhatTheServerDid) {
  server.ps1 = 0x04;
  Online();
  const Bytes answer = GetParam().answer;
  server.custom = [&](const Bytes& f) -> Bytes {
    // An empty return would hand the stop to the server's normal answer, so silence is imitated
    // with a byte that starts no frame. The 20 seconds of passes leave the driver time to give up
    // on it.
    if (f == VF(0x10, 0x00)) return answer.empty() ? Bytes{0xFF} : answer;  // 0xFF: not a frame
    return {};
  };
  ASSERT_EQ(Control(kVDCP_STOP), 1);
  Pass(60 * 20);
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Answers, VdcpEndTest,
                         ::testing::Values(EndCase{"Ack", {0x04}, kDECK_DONE},
                                           EndCase{"FinalNak", {0x05, 0x01}, kDECK_FAILED},
                                           EndCase{"Silence", {}, kDECK_FAILED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VdcpTest, KillEndsEveryPendingActionAndTheCueOnce) {
  server.ps1 = 0x04;
  Online();
  server.silent = true;
  ASSERT_EQ(Control(kVDCP_STOP), 1);
  VdcpClip c = Clip("A");
  // The stop was never answered, so the abort is what ends it. The prepare started next is still
  // pending at the kill, and the count of two shows that each action got exactly one completion.
  VDCP_ABORT_ALL(d);
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].result, kDECK_ABORTED);
  ASSERT_EQ(Control(kVDCP_RECORD_PREPARE, 0, &c), 1);
  VDCP_KILL(&d);
  ASSERT_EQ(results.got.size(), 2u) << "the aborted stop does not end twice";
  EXPECT_EQ(results.got[1].action, kVDCP_RECORD_PREPARE);
  EXPECT_EQ(results.got[1].result, kDECK_ABORTED);
}

TEST_F(VdcpTest, ReportsThePositionWhileNotStoppedAndTheStorageUsed) {
  // With 2 hours in total and 1 hour remaining, the used share reported below is (2 - 1) / 2, or
  // 50 percent.
  prefs.totalStorage = SMPTERec{2, 0, 0, 0};
  prefs.recordPort = 2;
  server.ps1 = 0x04;
  server.remain = SMPTE_MAKE(1, 0, 0, 0);
  Online();
  Pass(4);
  EXPECT_TRUE(server.Wrote(VF(0x30, 0x06, {0x02})));
  EXPECT_EQ(reports.Last(kVDCP_ITEM_TIME), SMPTE_MAKE(0, 0, 10, 0));
  EXPECT_EQ(reports.Last(kVDCP_ITEM_STORAGE), 50u);
  EXPECT_TRUE(Saw("[VDCP] Storage Remain"));
  EXPECT_EQ(reports.Last(kVDCP_ITEM_STATUS), u32(kVDCP_ST_PLAYING));
  server.ps1 = 0x01;  // stopped: no position
  Pass(8);
  EXPECT_EQ(reports.Last(kVDCP_ITEM_TIME), kSMPTE_NO_TIME);
  EXPECT_EQ(reports.Last(kVDCP_ITEM_STATUS), u32(kVDCP_ST_STOPPED));
}

TEST_F(VdcpTest, ASilentServerGoesOfflineAndIsAskedForItsTypeAgain) {
  Online();
  server.silent = true;
  Pass(60 * 20);
  EXPECT_FALSE(d->port->online);
  EXPECT_TRUE(Saw("[VDCP] Offline"));
  EXPECT_TRUE(d->status & kVDCP_ST_OFFLINE);
  // The other status bits are masked off, as the test claims nothing about them.
  EXPECT_EQ(reports.Last(kVDCP_ITEM_STATUS) & kVDCP_ST_OFFLINE, u32(kVDCP_ST_OFFLINE));
  EXPECT_EQ(d->time, kSMPTE_NO_TIME);
  server.frames.clear();
  Pass(60 * 20);
  // While offline the driver keeps sending the device type request, so a server that returns,
  // perhaps as a different make, is identified afresh before the port counts as online.
  EXPECT_GT(server.Count(0x30, 0x08), 0);
  EXPECT_GT(server.Count(0x30, 0x10), 0);
  server.silent = false;
  Pass(60 * 10);
  EXPECT_TRUE(d->port->online);
  EXPECT_FALSE(d->status & kVDCP_ST_OFFLINE);
}

}  // namespace
