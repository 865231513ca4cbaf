// The Quantel RCP player's commands against our own RCP emulator: the play sequence from open to
// take, the coalesced moves, timed play, the ready time-out, recording with its short-recording
// save, the clip scan and the watch passes, the disk figures, the monitor window and the settings
// dialog, and the serial path over a pseudo-terminal.
#include <map>

#include "framework/qv_ui_services.h"
#include "platform/os_serial.h"
#include "qrcp_fixture.h"

namespace {

// The commands of the emulator's log without the status polls, from index `from` on, that are one
// of `wanted`, in order.
std::vector<std::string> Only(const QrcpEmulator& emu, const std::vector<std::string>& wanted) {
  // A command is kept if it begins with one of the wanted texts. The inner loop stops at the first
  // match, so a command that fits two of them is still listed once.
  std::vector<std::string> out;
  for (const std::string& r : emu.received)
    for (const std::string& w : wanted)
      if (r.rfind(w, 0) == 0) {
        out.push_back(r);
        break;
      }
  return out;
}

class QrcpTransport : public QrcpTest {
 protected:
  // The reference of the open clip that SendClip addresses; 0 until a test has opened one.
  u32 clip = 0;

  void SetUp() override {
    QrcpTest::SetUp();
    AddClip(123, "Clip 123", "10:00:00:00", "00:01:00:00");
  }
  // Connected with clip 123 open and cued (the control clip).
  void OpenCued(QrcpPrefs prefs) {
    StartQrcp(prefs);
    ASSERT_TRUE(Connect());
    clip = OpenClip(123);
    ASSERT_NE(clip, 0u);
    // Waits for both sides. The emulator's word changes as soon as it cues, but the driver learns
    // of it only from a status poll, and until then cueNeeded stays set.
    ASSERT_TRUE(Until([&] { return emu.word == "cued" && !Driver()->cueNeeded; }));
  }
  void OpenCued() { OpenCued(Prefs()); }
  u8 SendClip(u16 cmd, const void* data = nullptr) { return Send(kQRCP_ID, cmd, data, nullptr, 0, clip); }
};

TEST_F(QrcpTransport, OpenAndPlayRunTheSequenceAndPlayEndsOnTheTake) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  clip = OpenClip(123);
  ASSERT_NE(clip, 0u);
  // The status poll tells the driver the server has cued, so the play goes straight to the take.
  ASSERT_TRUE(Until([&] { return StatusText() == "cued" && !Driver()->cueNeeded; }));
  // Marks where the new completions begin, so that the wait does not find an older one. The other
  // tests use the same mark.
  const std::size_t from = done.size();
  ASSERT_TRUE(SendClip(kMPR_PLAY));
  const long at = WaitDone(kMPR_PLAY, from);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  // One CUE in the whole list: the play found the clip already cued and sent nothing but the take.
  EXPECT_EQ(Only(emu, {"NSC CLI", "GET TIM", "STQ", "REA", "CUE", "TAK"}),
            (std::vector<std::string>{"NSC CLI 123", "GET TIM", "STQ 0 REP 123", "REA", "CUE", "TAK"}));
  EXPECT_EQ(emu.word, "playing");
  EXPECT_TRUE(Logs("TAKE (0) OK -> OK"));
  // The position is the server's time code less the clip's start on the server.
  Run(1000);
  // 25 frames are one second. The clip starts at 10:00:00:00 on the server, which is 900000
  // frames, so the upper limit of 30 below would fail at once if that start were not taken off.
  ASSERT_TRUE(Until([&] { return SMPTE_TIME2FRAMES(SMPTE_WORD(Status(kQRCP_ID).tc)) >= 25; }));
  const DEVSTATUS st = Status(kQRCP_ID);
  EXPECT_TRUE(st.state & kMPR_STATE_PLAY);
  EXPECT_LE(SMPTE_TIME2FRAMES(SMPTE_WORD(st.tc)), 30u) << Tc(st.tc);
}

TEST_F(QrcpTransport, ShuttleSpeedsAreScaled) {
  OpenCued();
  // The expected values fit a square law that keeps the sign, speed x |speed| x 0.032 cut to a
  // whole number: 100 gives 320, -50 gives -80, 10 gives 3.2 and so 3, and 1 gives 0.
  const std::pair<f32, const char*> cases[] = {{100.f, "SHU 320"}, {-50.f, "SHU -80"}, {1.f, "SHU 0"}, {10.f, "SHU 3"}};
  for (const auto& [speed, text] : cases) {
    const std::size_t from = done.size();
    ASSERT_TRUE(SendClip(kMPR_SHUTTLE, &speed));
    EXPECT_GE(WaitDone(kMPR_SHUTTLE, from), 0);
    // The text is captured by an initializer because a lambda cannot capture a structured binding
    // directly in C++17.
    EXPECT_TRUE(Until([&, text = text] { return emu.IndexOf(text) >= 0; })) << text;
    // The next speed must wait until this move has been answered; a move sent meanwhile would be
    // held back and merged.
    ASSERT_TRUE(Until([&] { return !Driver()->moveInFlight; }));
  }
}

TEST_F(QrcpTransport, JogsDuringAMoveGoOutAsOneAfterItsReply) {
  OpenCued();
  // The first jog goes out at once. The other three arrive while it is unanswered and are added
  // up: 2 + 3 + 4 = 9, so the server sees two jogs for four commands.
  for (i16 frames : {1, 2, 3, 4}) ASSERT_TRUE(SendClip(kMPR_STEP, &frames));
  ASSERT_TRUE(Until([&] { return emu.IndexOf("JOG 9") >= 0 && !Driver()->moveInFlight; }));
  // Leaves time for a wrong third jog to show up before the list is compared.
  Run(200);
  EXPECT_EQ(Only(emu, {"JOG"}), (std::vector<std::string>{"JOG 1", "JOG 9"}));
  const long first = emu.IndexOf("JOG 1");
  EXPECT_EQ(emu.received[std::size_t(emu.IndexOf("JOG 9")) - 1], "STS VID") << "the status is asked before the next move";
  EXPECT_GT(emu.IndexOf("JOG 9"), first);
  int ended = 0;
  for (const Completion& c : done) ended += c.cmd == kMPR_STEP && c.error == 0;
  EXPECT_EQ(ended, 4) << "every step command ends at once";
  EXPECT_TRUE(Logs("JOG (0,d=2) -> LATER"));
}

TEST_F(QrcpTransport, GotoDuringAShuttleFollowsItsReplyAndTheShuttleIsNotRepeated) {
  OpenCued();
  const f32 speed = 100.f;
  ASSERT_TRUE(SendClip(kMPR_SHUTTLE, &speed));
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  // Four seconds at 25 frames are the 100 in the expected GOT command.
  sel.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 4, 0));
  ASSERT_TRUE(SendClip(kMPR_GOTO, &sel));
  ASSERT_TRUE(Until([&] { return emu.IndexOf("GOT 100") >= 0 && !Driver()->moveInFlight; }));
  Run(400);
  EXPECT_EQ(Only(emu, {"SHU", "GOT"}), (std::vector<std::string>{"SHU 320", "GOT 100"}));
  // A speed left here would be sent again after the goto and would pull the server away from the
  // position just reached.
  EXPECT_EQ(Driver()->shuttleWanted, 0);
}

TEST_F(QrcpTransport, StatusWordsSetTheStateInAnyCase) {
  OpenCued();
  // "recording" begins with "record" yet means something else: the first is a running recording,
  // the second standby with the still bit added. The status is compared as a whole, so an extra or
  // missing bit fails.
  const std::pair<const char*, u32> cases[] = {{"Playing", kMPR_STATE_PLAY},
                                               {"CUED", kMPR_STATE_STILL},
                                               {"recording", kMPR_STATE_RECORD},
                                               {"record", kMPR_STATE_RECORD | kMPR_STATE_STILL},
                                               {"idle", kMPR_STATE_IDLE}};
  for (const auto& [word, bits] : cases) {
    emu.word = word;
    EXPECT_TRUE(Until([&, bits = bits] { return Status(kQRCP_ID).state == bits; })) << word;
  }
  // The last word of the loop was "idle", so reaching the still state here is a real change.
  // Unlike "cued", this word also tells the driver that the clip has to be cued again before a
  // take.
  emu.word = "stopped";
  ASSERT_TRUE(Until([&] { return Status(kQRCP_ID).state == kMPR_STATE_STILL; }));
  EXPECT_TRUE(Driver()->cueNeeded);
}

TEST_F(QrcpTransport, TimedPlayHoldsTheTakeUntilItsTime) {
  QrcpPrefs prefs = Prefs();
  prefs.timedBase = 1;
  // 50 frames are 2 seconds. The check at 1700 ms finds no take yet, and the wait after it allows
  // one more second.
  prefs.timedFrames = 50;
  OpenCued(prefs);
  const std::size_t from = done.size();
  TIMED t{};
  ASSERT_TRUE(SendClip(kMPR_TIMED_PLAY_CMD, &t));
  Run(1700);
  EXPECT_LT(emu.IndexOf("TAK"), 0) << "not before its time";
  const long waited = RunUntil([&] { return emu.IndexOf("TAK") >= 0; }, 1000);
  EXPECT_GE(waited, 0);
  const long at = WaitDone(kMPR_TIMED_PLAY_CMD, from);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  EXPECT_TRUE(Logs("TIMED (0) -> PLAY"));
}

TEST_F(QrcpTransport, NoReadyWithinTenSecondsFailsTheOpen) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  emu.neverReady = true;
  CLIPSPEC c{};
  c.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_CLIPID;
  c.clipId = 123;
  ASSERT_TRUE(Send(kQRCP_ID, kMPR_OPEN_PLAY, &c));
  // The ten seconds are measured from about here, once the ready query has gone out, and not from
  // the open command.
  ASSERT_TRUE(Until([&] { return emu.IndexOf("REA") >= 0; }));
  // Stops half a second short of the limit, when the open must still be waiting. The 1500 ms that
  // follow carry the test past it.
  Run(9500);
  EXPECT_TRUE(done.empty());
  const long waited = RunUntil([&] { return !done.empty(); }, 1500);
  ASSERT_GE(waited, 0);
  EXPECT_EQ(done[0].error, kMPR_ERR_TIMEOUT);
  EXPECT_EQ(Driver()->slots[0].number, 0u) << "the failed open frees its slot";
}

// A move re-sent from a reply ends no command: here the running command is a timed play waiting
// for its take, which must end only on the take's reply.
TEST_F(QrcpTransport, ResentMoveDoesNotEndAPlayWaitingForItsTake) {
  QrcpPrefs prefs = Prefs();
  prefs.timedBase = 1;
  // 75 frames are 3 seconds, long enough to release the held reply and handle the second jog well
  // before the take is due.
  prefs.timedFrames = 75;
  OpenCued(prefs);
  emu.holdFor = "JOG";  // the first jog's reply waits until the timed play is running
  // Jog 5 goes out and stays unanswered, so jog 6 is kept back until that reply comes. Both
  // commands have ended by themselves long before.
  for (i16 frames : {5, 6}) ASSERT_TRUE(SendClip(kMPR_STEP, &frames));
  TIMED t{};
  ASSERT_TRUE(SendClip(kMPR_TIMED_PLAY_CMD, &t));
  // Both conditions are needed: the jog's reply must still be held and the timed play must already
  // be waiting. Releasing it earlier would not test the overlap.
  ASSERT_TRUE(Until([&] { return !emu.held.empty() && Logs("PLAY (0) -> NOT YET"); }));
  emu.ReleaseHeld();
  ASSERT_TRUE(Until([&] { return emu.IndexOf("JOG 6") >= 0; }));
  // Gives the reply to the re-sent jog time to be handled, since that is the moment at which a
  // wrong completion would appear.
  for (int i = 0; i < 20; ++i) Step();
  for (const Completion& c : done) EXPECT_NE(c.cmd, kMPR_TIMED_PLAY_CMD) << "ended by the re-sent jog";
  const long waited = RunUntil([&] {
    for (const Completion& c : done)
      if (c.cmd == kMPR_TIMED_PLAY_CMD) return true;
    return false;
  }, 4000);
  ASSERT_GE(waited, 0);
  EXPECT_GE(emu.IndexOf("TAK"), 0);
  EXPECT_EQ(done.back().cmd, kMPR_TIMED_PLAY_CMD);
  EXPECT_EQ(done.back().error, 0);
}

TEST_F(QrcpTransport, ErrorRepliesFailTheOpenAndFreeTheSlot) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  // The three cases fail at successive stages of the open: the lookup, the load of the stack and
  // the cue. The last two share one log text because one step of the driver handles both replies.
  const std::pair<const char*, const char*> cases[] = {
      {"NSC CLI", "NSCAN (0) ERR -> FAIL"}, {"STQ 0", "STQ/CUE/TAKE (0) ERR -> FAIL"}, {"CUE", "STQ/CUE/TAKE (0) ERR -> FAIL"}};
  for (const auto& [command, logged] : cases) {
    emu.replyFor[command] = "ERR 12 no such clip";
    const std::size_t from = done.size();
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_CLIPID;
    c.clipId = 123;
    ASSERT_TRUE(Send(kQRCP_ID, kMPR_OPEN_PLAY, &c));
    const long at = WaitDone(kMPR_OPEN_PLAY, from);
    ASSERT_GE(at, 0) << command;
    EXPECT_EQ(done[std::size_t(at)].error, kMPR_ERR_REFUSED) << command;
    EXPECT_TRUE(Logs(logged)) << command;
    EXPECT_EQ(Status(kQRCP_ID).playClips, 0) << command;
    // A failed open leaves no slot taken.
    for (const QrcpClipSlot& slot : Driver()->slots) EXPECT_EQ(slot.number, 0u) << command;
    // The control clip must be cleared as well, or later transport commands would aim at a clip
    // that never opened.
    EXPECT_EQ(Driver()->control, kQRCP_NONE) << command;
  }
}

TEST_F(QrcpTransport, CloseFreesTheSlotAndAsksForStandby) {
  OpenCued();
  const std::size_t from = done.size();
  ASSERT_TRUE(SendClip(kMPR_CLOSE_PLAY));
  const long at = WaitDone(kMPR_CLOSE_PLAY, from);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  EXPECT_EQ(Driver()->slots[0].number, 0u);
  EXPECT_EQ(Driver()->control, kQRCP_NONE);
  // The search starts at the CUE, so a STA CLR sent before the clip was cued does not count.
  EXPECT_TRUE(Until([&] { return emu.IndexOf("STA CLR", false, emu.IndexOf("CUE")) >= 0; }));
  EXPECT_EQ(Status(kQRCP_ID).playClips, 0);
}

// ---- recording ----

class QrcpRecord : public QrcpTest {
 protected:
  // The reference of the clip being recorded, which Cmd passes along. It stays 0 for the open
  // itself and is taken from that command's completion.
  u32 rec = 0;
  // The planned length is given as the end time code: 250 frames become 00:00:10:00, and the
  // create command has to carry 250 again.
  static CLIPSPEC RecordSpec(u32 frames) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_POSITION;
    QV_PSTR_FROM_C(c.name, "News at ten");
    c.sel.flags = kCLIPSEL_END;
    c.sel.end = SMPTE_REC(SMPTE_FRAMES2TIME(frames));
    return c;
  }
  // Sends a command and waits for its end. The result is its index in the completion list, or
  // negative if the command was not taken or did not end in time, so callers check it before using
  // it.
  long Cmd(u16 cmd, const void* data = nullptr) {
    const std::size_t from = done.size();
    if (!Send(kQRCP_ID, cmd, data, nullptr, 0, rec)) return -1;
    return WaitDone(cmd, from);
  }
};

TEST_F(QrcpRecord, CreateAnsweredWithATakenNumberUsesItAndGoesToStandby) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  // The emulator answers the create with this number. The player must adopt it and hand it back in
  // the clip record attached to the completion.
  emu.createUsed = 45;
  const CLIPSPEC spec = RecordSpec(250);
  const long at = Cmd(kMPR_OPEN_RECORD, &spec);
  ASSERT_GE(at, 0);
  const Completion& c = done[std::size_t(at)];
  EXPECT_EQ(c.error, 0);
  ASSERT_EQ(c.data.size(), sizeof(CLIPSPEC));
  EXPECT_EQ(reinterpret_cast<const CLIPSPEC*>(c.data.data())->clipId, 45u);
  EXPECT_EQ(Driver()->recNumber, 45u);
  EXPECT_EQ(Only(emu, {"SSE", "CRE", "SBY"}),
            (std::vector<std::string>{"SSE TIT News at ten", "SSE DES 00:00:00:00", "SSE CAT", "CRE 250 COM 11 REP", "SBY"}));
  EXPECT_TRUE(Logs("CREATE OK (num=45) -> STANDBY"));
}

TEST_F(QrcpRecord, RecordOffBeforeRecordingEndsAtOnce) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  const CLIPSPEC spec = RecordSpec(250);
  ASSERT_GE(Cmd(kMPR_OPEN_RECORD, &spec), 0);
  rec = done.back().clipRef;
  // "record" is the server's word for standby, so the recording is set up but not running when the
  // record-off is sent.
  ASSERT_TRUE(Until([&] { return StatusText() == "record"; }));
  const long at = Cmd(kMPR_RECORD_OFF);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  // Leaves time for a TMR to go out, so that its absence means something.
  Run(200);
  EXPECT_LT(emu.IndexOf("TMR"), 0);
}

TEST_F(QrcpRecord, ShortRecordingIsSavedThroughTheTemporaryNumber) {
  QrcpPrefs prefs = Prefs();
  prefs.watch = 1;
  StartQrcp(prefs);
  ASSERT_TRUE(Connect());
  const CLIPSPEC spec = RecordSpec(250);
  ASSERT_GE(Cmd(kMPR_OPEN_RECORD, &spec), 0);
  rec = done.back().clipRef;
  long at = Cmd(kMPR_RECORD_ON);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  ASSERT_TRUE(Until([&] { return StatusText() == "recording"; }));
  // About two seconds of the ten planned, which makes the recording a short one and sets off the
  // save through the temporary number.
  Run(2000);
  at = Cmd(kMPR_RECORD_OFF);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  ASSERT_TRUE(Until([&] { return emu.IndexOf("SET TIT", true) >= 0; }));
  const std::vector<std::string> save = Only(emu, {"TMR", "JUM", "SET NUM", "SAV", "SET TIT"});
  ASSERT_EQ(save.size(), 5u);
  EXPECT_EQ(save[0], "TMR");
  // Only the start of this command is compared, because its figure depends on how long the
  // recording happened to run.
  EXPECT_EQ(save[1].substr(0, 4), "JUM ");
  // 8999 is the driver's default temporary number; the close must later delete this same number.
  EXPECT_EQ(save[2], "SET NUM 8999 =");
  EXPECT_EQ(save[3].substr(0, 4), "SAV ");
  EXPECT_EQ(save[3].substr(save[3].size() - 5), " 0 11");
  EXPECT_EQ(save[4], "SET TIT _RECTMP_7");
  // The close puts the temporary clip on the delete list.
  at = Cmd(kMPR_CLOSE_RECORD);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  EXPECT_TRUE(Until([&] { return emu.IndexOf("DEL 8999") >= 0; }));
  // The server's directory then shows the temporary clip gone: not reported to the player.
  emu.deletedItems.push_back("T1.1.1");
  emu.deletedNames["T1.1.1"] = "_RECTMP_7";
  // A watch pass comes about every ten seconds, so twelve are enough for the next one to ask for
  // the deleted item's name.
  ASSERT_GE(RunUntil([&] { return emu.IndexOf("IUN 7 T1.1.1") >= 0; }, 12000), 0);
  // The item was looked up and recognised by its temporary title. Reporting it would tell the
  // player of a lost clip that it was never told of.
  EXPECT_EQ(Player()->removed, nullptr);
}

// ---- the clip scan ----

class QrcpScan : public QrcpTest {
 protected:
  QrcpPrefs ScanPrefs(u8 watch) const {
    QrcpPrefs p = Prefs();
    p.scan = 1;
    p.watch = watch;
    return p;
  }
};

TEST_F(QrcpScan, FullScanFillsTheClipTableAndTheClipList) {
  AddClip(123, "Morning news", "10:00:00:00", "00:01:00:00", "News");
  AddClip(124, "Weather", "11:00:00:00", "00:00:30:00", "Info");
  StartQrcp(ScanPrefs(1));
  // With watching on, the scan counter goes to 101 or above once the full scan is over. The driver
  // is tested first because it may not exist yet on the first passes.
  ASSERT_TRUE(Until([&] { return Driver() && Driver()->scan >= 101; }));
  EXPECT_EQ(_MPR_QRCP_TABLE_COUNT(Driver()), 2u);
  EXPECT_GE(emu.IndexOf("IRE 7 123.2.1"), 0);
  const i16 kind = 0;
  const std::size_t from = done.size();
  ASSERT_TRUE(Send(kQRCP_ID, kMPR_CLIPLIST, &kind));
  const long at = WaitDone(kMPR_CLIPLIST, from);
  ASSERT_GE(at, 0);
  const Completion& c = done[std::size_t(at)];
  ASSERT_EQ(c.error, 0);
  ASSERT_EQ(c.data.size(), 2 * sizeof(CLIPSPEC));
  // Sorted by number so that the test does not depend on the order in which the clips are listed.
  std::map<u32, CLIPSPEC> byId;
  for (u32 i = 0; i < 2; ++i) {
    CLIPSPEC s;
    // Copied out because the completion's data is a plain run of bytes, with no promise that it is
    // aligned for the structure.
    std::memcpy(&s, c.data.data() + i * sizeof(CLIPSPEC), sizeof s);
    byId[s.clipId] = s;
  }
  const CLIPSPEC& s = byId.at(124);
  EXPECT_EQ(s.flags, 0x816u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.name + 1), s.name[0]), "Weather");
  EXPECT_EQ(s.sel.flags, 3u);
  EXPECT_EQ(Tc(s.sel.end), "00:00:30:00");
  // These two texts are read by byte offset, which ties the test to the record's layout: a length
  // byte at 356 with its text from 357, and another at 420 with its text from 421. Moving fields
  // in CLIPSPEC breaks this check.
  const u8* raw = reinterpret_cast<const u8*>(&s);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 357), raw[356]), "124");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 421), raw[420]), "Info");
}

TEST_F(QrcpScan, ScanThatFoundNothingAnswersTheClipListWithNotOpen) {
  StartQrcp(ScanPrefs(0));
  // With watching off the counter returns to 0 at the end, so the test also waits for DIR F; the 0
  // alone would not show that a scan had run.
  ASSERT_TRUE(Until([&] { return emu.IndexOf("DIR F") >= 0 && Driver()->scan == 0; }));
  const i16 kind = 0;
  ASSERT_TRUE(Send(kQRCP_ID, kMPR_CLIPLIST, &kind));
  const long at = WaitDone(kMPR_CLIPLIST);
  ASSERT_GE(at, 0);
  // An empty table is answered with an error and no data, not with a successful list of no clips.
  EXPECT_EQ(done[std::size_t(at)].error, kMPR_ERR_NOT_OPEN);
  EXPECT_TRUE(done[std::size_t(at)].data.empty());
}

TEST_F(QrcpScan, NothingNewEndsThePassForTenSeconds) {
  StartQrcp(ScanPrefs(1));
  ASSERT_TRUE(Until([&] { return emu.IndexOf("INE 7") >= 0 && Driver()->scan >= 104; }));
  EXPECT_TRUE(Logs("No Clips Added"));
  // The count is taken once the pass has ended, so the next query can only come from the following
  // pass, about ten seconds later.
  const std::size_t asked = emu.Count("INE 7");
  const long again = RunUntil([&] { return emu.Count("INE 7") > asked; }, 12000);
  EXPECT_GE(again, 9900);
  EXPECT_LE(again, 11000);
}

TEST_F(QrcpScan, WatchReportsNewAndDeletedClips) {
  AddClip(123, "Morning news");
  StartQrcp(ScanPrefs(1));
  // The full scan must be over before the new clip appears. Otherwise it would enter the table
  // directly instead of being reported by the watch.
  ASSERT_TRUE(Until([&] { return Driver() && Driver()->scan >= 101; }));
  emu.clips[200] = QrcpEmuClip{"Late edition", "News", "00:02:00:00", "200.1.1", "12:00:00:00"};
  emu.newItems.push_back("200.1.1");
  emu.deletedItems.push_back("99.1.1");
  emu.deletedNames["99.1.1"] = "Old promo";
  // Longer than the ten-second pause between two watch passes, so the next pass has begun.
  Run(11000);
  ASSERT_TRUE(Until([&] { return Player()->added && Player()->removed; }));
  EXPECT_EQ(Player()->added[0].clipId, 200u);
  EXPECT_EQ(Tc(Player()->added[0].sel.end), "00:02:00:00");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Player()->removed[0].name + 1), Player()->removed[0].name[0]), "Old promo");
  EXPECT_TRUE(Logs("Clip Added 200"));
  EXPECT_TRUE(Logs("Clip Deleted (Old promo)"));
  EXPECT_EQ(_MPR_QRCP_TABLE_COUNT(Driver()), 1u) << "the watch leaves the table as the full scan built it";
}

// ---- disk figures ----

TEST_F(QrcpTest, DiskSizeOfZeroChangesNothingAndLargeFiguresDoNotOverflow) {
  // With a size of zero no share can be worked out, so the percentage stays 0, while the used
  // figure is still stored for the monitor.
  emu.diskSize = 0;
  emu.diskUsed = 5;
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Status(kQRCP_ID).speed, 0.f);
  EXPECT_EQ(Driver()->monitor.diskUsed, 5u);
  // The player is shut down and started afresh so that the connection sequence asks for the new
  // figures.
  MPR_KILL();
  emu.received.clear();
  // Both figures exceed a signed 32-bit number, and the used one times 100 exceeds an unsigned one
  // as well, so the 75 percent come out right only with wider arithmetic.
  emu.diskSize = 4000000000u;
  emu.diskUsed = 3000000000u;
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  EXPECT_FLOAT_EQ(Status(kQRCP_ID).speed, 75.f);
}

// ---- monitor window and settings dialog ----

struct FakeUi {
  std::map<u16, std::string> fields;
  std::map<u16, i32> values;
  int windows = 0;
  int dialogs = 0;
  u16 dialogResult = 0;
  std::vector<u16> dialogClicks;  // elements the fake user clicks in the settings dialog
};
// The service callbacks have no captures and write through this pointer, so it must be set
// whenever a window is opened, changed or closed.
FakeUi* gUi = nullptr;
QVWIND* const kWINDOW = reinterpret_cast<QVWIND*>(0x1000);

// Fills in just the services this test needs and leaves the rest null.
QVUISERVICES FakeServices() {
  QVUISERVICES s{};
  s.windowNew = [](u16 id, QVWINDHOOK hook, void* data) -> QVWIND* {
    if (id != kQRCP_MONITOR_WINDOW) return nullptr;
    ++gUi->windows;
    // The window's hook gets message 18 before the new window is returned, so the driver fills in
    // its fields while it does not yet hold the result of this call.
    hook(kWINDOW, 18, 0, 0, nullptr, 0, data);
    return kWINDOW;
  };
  s.windowKill = [](void*) { --gUi->windows; };
  s.elementSetTitle = [](QVWIND*, u16 e, ConstStringPtr t) {
    gUi->fields[e] = std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  };
  s.elementSetValue = [](QVWIND*, u16 e, i32 v) { gUi->values[e] = v; };
  s.dialogDone = [](void*, u16 result) { gUi->dialogResult = result; };
  s.dlgDo = [](u16 id, u32, QVWINDHOOK hook, void* data) -> u16 {
    ++gUi->dialogs;
    gUi->dialogResult = 0;
    hook(kWINDOW, 18, 0, 0, nullptr, 0, data);
    // Message 14 with an element number stands for a click on that element; the monitor test sends
    // the same message to the window's hook itself.
    for (u16 e : gUi->dialogClicks) hook(kWINDOW, 14, 0, e, nullptr, 0, data);
    return id == kQRCP_PREFS_DIALOG ? gUi->dialogResult : 0;
  };
  return s;
}

class QrcpWindows : public QrcpTest {
 protected:
  FakeUi ui;
  // Kept in the fixture because only its address is handed over on installation, so it has to
  // outlive the player.
  QVUISERVICES services = FakeServices();
  void SetUp() override {
    QrcpTest::SetUp();
    gUi = &ui;
  }
  // The player goes first, since closing its monitor window still calls the services and writes
  // through gUi.
  void TearDown() override {
    QrcpTest::TearDown();
    QV_UI_INSTALL(nullptr);
    gUi = nullptr;
  }
};

TEST_F(QrcpWindows, MonitorShowsTheServerAndFlashesItsLamps) {
  // Has to come before the start, because the monitor window is opened while the player starts.
  QV_UI_INSTALL(&services);
  StartQrcp(Prefs());
  EXPECT_EQ(ui.windows, 1);
  ASSERT_TRUE(Connect());
  Run(100);
  ASSERT_TRUE(Until([&] { return ui.fields[11] == "idle"; }));
  EXPECT_EQ(ui.fields[2], "Quantel sQ Server");
  EXPECT_EQ(ui.fields[3], "4.2");
  EXPECT_EQ(ui.fields[4], "PAL");
  EXPECT_EQ(ui.fields[5], "ODD");
  EXPECT_EQ(ui.fields[17], "PORT1");
  EXPECT_EQ(ui.fields[27], "1000");
  EXPECT_EQ(ui.values[7], 1) << "remote control lamp";
  emu.nakNext = true;
  ASSERT_TRUE(Until([&] { return ui.values[16] == 1; }));
  Run(1100);
  // The lamp is drawn as a value of 1 or 0, and just over a second later it must have been redrawn
  // as off.
  EXPECT_EQ(ui.values[16], 0);
  // Buttons: rescan, restart watching, release, reset.
  QrcpDriver* d = Driver();
  for (u16 button : {23, 33, 34, 19}) EXPECT_EQ(_MPR_QRCP_MONI_WIND(kWINDOW, 14, 0, button, nullptr, 0, d), 1u);
  ASSERT_TRUE(Until([&] { return emu.IndexOf("RES") >= 0; }));
  EXPECT_GE(emu.IndexOf("DIR B"), 0);
  EXPECT_GE(emu.IndexOf("IUN 7 ALL"), 0);
  EXPECT_GE(emu.IndexOf("REL FOR"), 0);
  MPR_KILL();
  // Killing the player has to close the window it opened; this is checked while the fake services
  // are still installed.
  EXPECT_EQ(ui.windows, 0);
}

// The settings dialog is run on the window layer itself (mpr_qrcp_window_test.cpp).

// ---- the serial path ----

class QrcpSerial : public QrcpTest {
 protected:
  // The far end of the pseudo-terminal, on which the emulator answers in place of a network
  // connection.
  int far = -1;
  void SetUp() override {
    // The device folder is changed for the test and must be set back in TearDown, because the
    // setting is global and would carry over into other tests.
    OS_SERIAL_SET_DEV_ROOT("");
    ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT("ttyT0", &far));
    QrcpTest::SetUp();
  }
  // The base class stops the player before the test port is taken away, so the driver does not
  // lose its line while still using it.
  void TearDown() override {
    QrcpTest::TearDown();
    emu.fd = -1;  // the pseudo-terminal's far end belongs to the serial layer's test list
    OS_SERIAL_CLEAR_TEST_PORTS();
    OS_SERIAL_SET_DEV_ROOT("/dev");
  }
};

TEST_F(QrcpSerial, ConnectsAndPlaysOverASerialLine) {
  AddClip(123, "Clip 123");
  QrcpPrefs prefs = Prefs();
  // Replaces the network address from the shared settings as a whole, so nothing of it is left
  // beside the serial name.
  CLS_ADR_INIT(&prefs.address);
  prefs.address.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(prefs.address.serialName, "ttyT0");
  prefs.portAddressing = 1;
  prefs.port = 12;
  // Attached before the player starts, so that the first frame of the connection sequence already
  // finds someone to answer it.
  emu.Attach(far);
  StartQrcp(prefs);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(emu.Commands().front(), "STS PRO");
  const u32 ref = OpenClip(123);
  ASSERT_NE(ref, 0u);
  ASSERT_TRUE(Send(kQRCP_ID, kMPR_PLAY, nullptr, nullptr, 0, ref));
  const long at = WaitDone(kMPR_PLAY);
  ASSERT_GE(at, 0);
  EXPECT_EQ(done[std::size_t(at)].error, 0);
  EXPECT_EQ(emu.word, "playing");
}

}  // namespace
