// The AMP client against our own AMP server on loopback TCP, line for line: the open sequence,
// the command forms, the cue handshake on the status reply's cue bit, the list walk, a channel of
// 0, and what happens when the server does not answer, answers negatively or drops the line. One
// thread on the test clock: idle the client, let the server answer, and move the clock on a tick
// when no byte is on its way. The pipe layer's byte tap shows what the client wrote.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "amp_emulator.h"
#include "net/net_fixture.h"
#include "recorders/vdcp/vdcp_amp.h"
#include "stdp_fixture.h"
#include "vdcp_fixture.h"

namespace {

// Fixture that runs client and server in one thread. A test sets up `emu`, calls Make(), waits for
// Ready() and then issues commands. Until() drives both sides through Pass(). The evidence gathers
// in `written` (through the tap), in `results` (through the completion) and in the fields of `emu`
// and `d`.
class AmpTest : public NetTest {
 protected:
  AmpEmu emu;
  VdcpDriver* d = nullptr;
  VdcpReports reports;
  VdcpResults results;
  std::vector<std::string> written;  // every write of the client, as text

  // The tap is a plain function, so the fixture arrives through `refcon`. The pipe argument is
  // ignored and reads are dropped. Each write becomes one entry, with its newline kept.
  static void Tap(CLS_PIPE*, u32, u8 isWrite, const u8* bytes, u16 length, void* refcon) {
    auto* t = static_cast<AmpTest*>(refcon);
    if (isWrite) t->written.emplace_back(reinterpret_cast<const char*>(bytes), length);
  }
  void SetUp() override {
    NetTest::SetUp();
    // Set before Make(), so a test can still change the clip list before the client connects.
    emu.clips = {{"AB", SMPTE_MAKE(0, 1, 0, 0)}, {"CD", SMPTE_MAKE(0, 0, 30, 0)}};
    CLS_PIPE_SET_TAP(Tap, this);
  }
  void TearDown() override {
    // The tap holds a pointer to this fixture, so it goes first; what the client writes while it
    // is being killed is not recorded.
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    VDCP_AMP_KILL(&d);
    NetTest::TearDown();
  }
  void Make(u8 channel = 1) {
    VdcpPrefs p;
    VDCP_AMP_INIT_PREFS(&p);
    p.address = Loopback(emu.port);
    p.playPort = channel;
    d = VDCP_AMP_NEW(&p, VdcpOwnerHook, &reports);
    ASSERT_NE(d, nullptr);
  }
  // One turn: the client first, then the server, then perhaps the clock. Commands and replies thus
  // advance without using up test time.
  void Pass() {
    VDCP_AMP_IDLE(d);
    _QV_CORE_YIELD_TO_CORE(0);
    emu.Poll();
    u16 waiting = 0;
    CLS_PIPE_COUNT(d->pipe, &waiting);
    pollfd p{emu.client, POLLIN, 0};
    // The clock moves one tick only when the client has nothing left to read and the server's
    // socket stays quiet for 1 ms. Moving it with bytes under way could run out a timeout although
    // the answer was coming. With no connection there is nothing to poll, and time simply goes on.
    if (waiting == 0 && (emu.client < 0 || poll(&p, 1, 1) == 0)) AdvanceTicks(1);
  }
  // The limit counts passes, not time. A condition that already holds costs no pass, and one that
  // turns true is evaluated once more for the return value, so a condition with side effects must
  // stand being called twice.
  template <typename F>
  bool Until(F cond, int passes = 20000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  // An empty queue is part of being ready, so that nothing of the opening sequence is still
  // waiting when the test gives its own command.
  bool Ready() {
    return Until([&] { return emu.autoMode && d->statusReceived && d->port->queue == nullptr; });
  }
  // A return of 1 means the action was taken and its end arrives later in `results`; 0 means it
  // was refused in the call itself.
  u8 Control(u32 action, f32 speed = 0, void* argument = nullptr, u32 handle = 0) {
    return VDCP_AMP_PORT_CONTROL(d, action, speed, argument, handle, VdcpCompletion, results.Ref());
  }
  // Finds a whole line, newline included, at or after `from`, or gives -1. Passing the size of
  // `written` noted before a command keeps an equal, earlier line from matching.
  int Index(const std::string& line, size_t from = 0) const {
    for (size_t i = from; i < written.size(); ++i)
      if (written[i] == line + "\n") return int(i);
    return -1;
  }
};

// Without its newline, which comparisons add. The four digits after CMDS count, in decimal, the
// characters that follow: 0006 for 61200F.
const std::string kSTATUS = "CMDS000661200F";

TEST_F(AmpTest, OpensItsChannelAndRunsTheConnectionSequenceInOrder) {
  Make(1);
  ASSERT_TRUE(Ready());
  EXPECT_EQ(emu.channel, 1);
  const std::vector<std::string> expected = {"CRAT0007204Vtr1\n", "CMDS00040011\n", "CMDS0004A02C\n",
                                             "CMDS0026A20E0009000764656661756C74\n"};
  // Ten is four fixed lines, three status checks and the three lines after them. It also keeps
  // `begin() + 4` within the vector.
  ASSERT_GE(written.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(written.begin(), written.begin() + 4), expected);
  // The folder answers busy twice, then the sequence goes on.
  size_t i = 4;
  int busyChecks = 0;
  while (i < written.size() && written[i] == kSTATUS + "\n") ++busyChecks, ++i;
  // Two busy replies and the one that lets the sequence continue make three checks in a row.
  EXPECT_EQ(busyChecks, 3);
  ASSERT_LE(i + 3, written.size());
  EXPECT_EQ(written[i], "CMDS0004A026\n");
  EXPECT_EQ(written[i + 1], "CMDS0004600B\n");
  EXPECT_EQ(written[i + 2], "CMDS00044041\n");
  EXPECT_EQ(IdText(d->deviceType), "Vtr1");
  EXPECT_TRUE(WasLogged("[AMP] Switched Folder"));
  // Then the poll: status, time with a channel, and the storage.
  EXPECT_TRUE(Until([&] { return d->storageRemaining == SMPTE_MAKE(2, 0, 0, 0) && d->time == SMPTE_MAKE(0, 0, 10, 0); }));
  EXPECT_NE(Index("CMDS0006610C01"), -1);
  EXPECT_NE(Index("CMDS0004A01C"), -1);
  EXPECT_FALSE(d->status & kVDCP_ST_OFFLINE);
}

TEST_F(AmpTest, TransportCommandsHaveTheirAmpForms) {
  Make(1);
  ASSERT_TRUE(Ready());
  struct Case {
    u32 action;
    f32 value;
    std::string line;
  } cases[] = {
      {kVDCP_SHUTTLE, 50.0f, "CMDS0006211340"},   {kVDCP_SHUTTLE, -100.0f, "CMDS0006212380"},
      {kVDCP_SHUTTLE, 0.0f, "CMDS0006211300"},    {kVDCP_STEP, -3.0f, "CMDS0012242100000006"},
      {kVDCP_STEP, 2.0f, "CMDS0012241100000004"}, {kVDCP_PLAY, 0, "CMDS00042001"},
      {kVDCP_STILL, 0, "CMDS0006211300"},         {kVDCP_FFWD, 0, "CMDS00042010"},
      {kVDCP_REWIND, 0, "CMDS00042020"},          {kVDCP_STOP, 0, "CMDS0004200F"},
      {kVDCP_PLAY_AT, 0, "CMDS0004A001"},
  };
  for (const auto& c : cases) {
    results.got.clear();
    // Still and a shuttle of 0 send the same line, so only lines written from here on may count
    // for this case.
    const size_t from = written.size();
    ASSERT_EQ(Control(c.action, c.value), 1) << c.line;
    ASSERT_TRUE(Until([&] { return !results.got.empty(); })) << c.line;
    EXPECT_EQ(results.got[0].result, kDECK_DONE) << c.line;
    EXPECT_NE(Index(c.line, from), -1) << c.line;
  }
  u32 tc = SMPTE_MAKE(1, 2, 3, 4);
  results.got.clear();
  ASSERT_EQ(Control(kVDCP_JOG, 0, &tc), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  // The time code travels frames first: 1:02:03:04 becomes 04 03 02 01.
  EXPECT_NE(Index("CMDS0012243104030201"), -1);
  EXPECT_EQ(emu.time, tc);
  // 100 was accepted above, so 101 is just out of range. A jog without a time code and an unknown
  // action are refused as well.
  EXPECT_EQ(Control(kVDCP_SHUTTLE, 101.0f), 0);
  EXPECT_EQ(Control(kVDCP_JOG, 0, nullptr), 0);
  EXPECT_EQ(Control(99), 0);
}

TEST_F(AmpTest, ALoadCompletesOnTheSecondCueBitAfterItsAcknowledge) {
  Make(1);
  ASSERT_TRUE(Ready());
  // The third argument, ten seconds, shows up in the load line as 00100000, frames first, followed
  // by 4142 for "AB".
  VdcpClip clip = Clip("AB", {}, SMPTE_REC(SMPTE_MAKE(0, 0, 10, 0)));
  size_t statusAtDone = 0;
  const size_t from = written.size();
  ASSERT_EQ(Control(kVDCP_LOAD, 0, &clip), 1);
  ASSERT_TRUE(Until([&] {
    if (results.got.empty()) return false;
    // Until() calls this again after it first returns true. Without the guard the two status lines
    // would be counted twice, giving 4.
    if (!statusAtDone)
      for (size_t i = from; i < written.size(); ++i) statusAtDone += written[i] == kSTATUS + "\n";
    return true;
  }));
  const int load = Index("CMDS0026AE0400090E0002001000004142", from);
  ASSERT_NE(load, -1);
  EXPECT_EQ(written[size_t(load) - 1], "CMDS00044041\n") << "auto mode goes before every load";
  // The emulator raises the cue bit at once: the first status after the acknowledge does not count.
  EXPECT_EQ(statusAtDone, 2u);
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].action, kVDCP_LOAD);
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
  EXPECT_NE(results.got[0].handle, 0u);
  EXPECT_EQ(d->currentClip, results.got[0].handle);
  // A second clip with a duration sends its out point after the load.
  VdcpClip second = Clip("CD", SMPTE_REC(SMPTE_MAKE(0, 0, 30, 0)));
  ASSERT_EQ(Control(kVDCP_LOAD, 0, &second), 1);
  ASSERT_TRUE(Until([&] { return results.got.size() == 2; }));
  EXPECT_NE(Index("CMDS0012A40500300000"), -1);
  // Close of one of two open clips sends nothing; of the last, eject.
  results.got.clear();
  const size_t beforeClose = written.size();
  ASSERT_EQ(Control(kVDCP_CLOSE, 0, nullptr, d->clips->handle), 1);
  // No pass has run since the call, so this close completes inside it, without the server.
  EXPECT_EQ(results.got.size(), 1u);
  ASSERT_EQ(Control(kVDCP_CLOSE, 0, nullptr, d->clips->handle), 1);
  ASSERT_TRUE(Until([&] { return emu.Count(2, 0x0F) == 1; }));
  // Equal indexes mean that the first such line of the whole test was written after the closes
  // began.
  EXPECT_EQ(Index("CMDS0004200F", beforeClose), Index("CMDS0004200F"));
  EXPECT_EQ(d->clips, nullptr);
}

// "XX" is not among the server's clips, yet the load is accepted; the failure only arrives later,
// through the completion. Until then a second load is refused.
TEST_F(AmpTest, AnUnknownClipFailsItsCueAfterTheWatchdog) {
  Make(1);
  ASSERT_TRUE(Ready());
  VdcpClip clip = Clip("XX");
  ASSERT_EQ(Control(kVDCP_LOAD, 0, &clip), 1);
  EXPECT_EQ(Control(kVDCP_LOAD, 0, &clip), 0) << "one cue at a time";
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got[0].result, kDECK_CUE_FAILED);
  EXPECT_TRUE(WasLogged("[VDCP] Cue = Nack"));
}

TEST_F(AmpTest, TheListWalkReadsIdsInOrderAndDurationsFromTheLast) {
  // An entry with an empty id must stay in the list with its duration and must not be taken for
  // the end of the list.
  emu.clips.push_back({"", SMPTE_MAKE(0, 0, 1, 0)});
  Make(1);
  ASSERT_TRUE(Ready());
  ASSERT_EQ(VDCP_AMP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 1);
  // Refused because the first walk is still running.
  EXPECT_EQ(VDCP_AMP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 0);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  ASSERT_EQ(results.got[0].result, kDECK_DONE);
  const std::vector<std::pair<std::string, u32>> expected = {
      {"AB", SMPTE_MAKE(0, 1, 0, 0)}, {"CD", SMPTE_MAKE(0, 0, 30, 0)}, {"", SMPTE_MAKE(0, 0, 1, 0)}};
  EXPECT_EQ(results.got[0].clips, expected);
  // The empty id is the last entry, so its request carries length 0000 and comes first. The
  // request for "AB", the first entry, carries 0002 and 4142 and comes last.
  const int first = Index("CMDS0012A21700020000"), last = Index("CMDS0016A217000400024142");
  EXPECT_NE(first, -1);
  EXPECT_NE(last, -1);
  EXPECT_LT(first, last) << "durations are read from the last entry to the first";
}

TEST_F(AmpTest, AServerWithoutClipsEndsTheRefreshAtOnce) {
  emu.clips.clear();
  Make(1);
  ASSERT_TRUE(Ready());
  ASSERT_EQ(VDCP_AMP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
  EXPECT_TRUE(results.got[0].clips.empty());
  EXPECT_EQ(results.got[0].handle, 0u);
  // With no clips the client never sends this command; the refresh ends successfully with an empty
  // list.
  EXPECT_EQ(emu.Count(0xA, 0x14), 0);
}

TEST_F(AmpTest, AListThatKeepsFailingEndsFailedAfterThreeRestarts) {
  emu.behaviour[AmpEmu::Key(0xA, 0x15)] = AmpEmu::kNAK;
  Make(1);
  ASSERT_TRUE(Ready());
  // The opening sequence has already sent A026 once, so only the difference belongs to the walks.
  const int before = emu.Count(0xA, 0x26);
  ASSERT_EQ(VDCP_AMP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref()), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got[0].result, kDECK_FAILED);
  EXPECT_TRUE(results.got[0].clips.empty());
  EXPECT_EQ(emu.Count(0xA, 0x26) - before, 4) << "the first walk and three restarts";
  EXPECT_TRUE(WasLogged("[AMP] Redoing Cliplist"));
}

TEST_F(AmpTest, TransportActionsFailWhenTheServerRefusesOrIsSilent) {
  Make(1);
  ASSERT_TRUE(Ready());
  emu.behaviour[AmpEmu::Key(2, 0x01)] = AmpEmu::kNAK;
  ASSERT_EQ(Control(kVDCP_PLAY), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got[0].result, kDECK_FAILED);
  EXPECT_TRUE(WasLogged("[STDP AMP] Nack: Undefined Cmd"));
  results.got.clear();
  emu.behaviour[AmpEmu::Key(2, 0x10)] = AmpEmu::kSILENT;
  ASSERT_EQ(Control(kVDCP_FFWD), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got[0].result, kDECK_FAILED);
  // The server counts lines even when it does not answer them, so this shows the repeats.
  EXPECT_EQ(emu.Count(2, 0x10), 4) << "written four times, then given up";
}

TEST_F(AmpTest, ChannelZeroTakesOnlyDelete) {
  Make(0);
  // Waits on auto mode alone instead of Ready(), which also asks for a received status and an
  // empty queue.
  ASSERT_TRUE(Until([&] { return emu.autoMode; }));
  EXPECT_EQ(written[0], "CRAT00014\n");
  // A valid clip goes with every action, so a refusal comes from the channel and not from a
  // missing argument.
  VdcpClip clip = Clip("AB");
  for (u32 action : {kVDCP_PLAY, kVDCP_STOP, kVDCP_STILL, kVDCP_LOAD, kVDCP_CLOSE, kVDCP_RECORD_PREPARE})
    EXPECT_EQ(Control(action, 0, &clip), 0) << action;
  Str63 id;
  QV_PSTR_FROM_C(id, "AB");
  ASSERT_EQ(Control(kVDCP_DELETE, 0, id), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
  EXPECT_NE(Index("CMDS0016AE10000400024142"), -1);
  EXPECT_EQ(emu.Find("AB"), nullptr);
}

TEST_F(AmpTest, AServerThatFallsSilentHasItsChannelOpenedAgain) {
  Make(1);
  ASSERT_TRUE(Ready());
  emu.all = AmpEmu::kSILENT;
  // The server's `lines` have no newline, unlike the entries in `written`, and they grow while it
  // is silent.
  auto opens = [&] { return std::count(emu.lines.begin(), emu.lines.end(), "CRAT0007204Vtr1"); };
  ASSERT_TRUE(Until([&] { return opens() == 2; }));
  EXPECT_TRUE(WasLogged("[AMP] Offline"));
  EXPECT_TRUE(d->status & kVDCP_ST_OFFLINE);
  EXPECT_EQ(d->time, kSMPTE_NO_TIME);
  emu.all = AmpEmu::kANSWER;
  // Cleared by hand, so that the wait below ends only after the client has set auto mode again.
  emu.autoMode = false;
  ASSERT_TRUE(Until([&] { return emu.autoMode && !(d->status & kVDCP_ST_OFFLINE); }));
  // At least three, since further opens may have gone out before the server answered.
  EXPECT_GE(opens(), 3) << "the channel is opened again once the server answers";
}

// The server drops the TCP link: the pipe reconnects, the channel is opened again and commands
// on the new link are answered, not failed.
TEST_F(AmpTest, AfterTheServerDropsTheLinkTheReconnectedChannelTakesCommands) {
  Make(1);
  ASSERT_TRUE(Ready());
  emu.Drop();
  const size_t before = emu.lines.size();
  // Waits for more than two lines after the drop, so that the play goes out on the second
  // connection and not on the lost one.
  ASSERT_TRUE(Until([&] { return emu.connections == 2 && emu.lines.size() > before + 2; }));
  ASSERT_EQ(Control(kVDCP_PLAY), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
  EXPECT_FALSE(d->status & kVDCP_ST_OFFLINE);
}

TEST_F(AmpTest, ARecordPrepareOpensARecordedClipThatRecordsAndCloses) {
  Make(1);
  ASSERT_TRUE(Ready());
  VdcpClip clip = Clip("REC", SMPTE_REC(SMPTE_MAKE(0, 0, 20, 0)));
  EXPECT_EQ(Control(kVDCP_RECORD_START, 0, nullptr, 12345), 0) << "no such recorded clip";
  ASSERT_EQ(Control(kVDCP_RECORD_PREPARE, 0, &clip), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  ASSERT_EQ(results.got[0].result, kDECK_DONE);
  // 524543 is "REC" in hex, with its length 0003 before it.
  EXPECT_NE(Index("CMDS0026AE02000900000000000352454" "3"), -1);
  // The twenty seconds go in a line of their own, 00200000 with frames first, which may follow the
  // completion; hence the wait.
  EXPECT_TRUE(Until([&] { return Index("CMDS0012A41D00200000") != -1; })) << "the record duration";
  const u32 h = results.got[0].handle;
  results.got.clear();
  ASSERT_EQ(Control(kVDCP_RECORD_START, 0, nullptr, h), 1);
  ASSERT_TRUE(Until([&] { return emu.recording && !results.got.empty(); }));
  ASSERT_EQ(Control(kVDCP_RECORD_END, 0, nullptr, h), 1);
  // `results` is not cleared after the start, so the end is the second entry and the close the
  // third.
  ASSERT_TRUE(Until([&] { return !emu.recording && results.got.size() == 2; }));
  ASSERT_EQ(Control(kVDCP_RECORD_CLOSE, 0, nullptr, h), 1);
  ASSERT_TRUE(Until([&] { return results.got.size() == 3; }));
  EXPECT_EQ(results.got[2].action, kVDCP_RECORD_CLOSE);
  EXPECT_EQ(results.got[2].result, kDECK_DONE);
  EXPECT_EQ(d->clips, nullptr);
}

}  // namespace
