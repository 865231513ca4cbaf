// The VDCP emulator on an in-memory link, fed hand-built frames and checked byte for byte: the
// sense answers, cues and their owner's answers, the ID list and its published changes from a
// watch folder, control and the automation's silence, recording IDs that would leave the
// recording folder, and the line's reopening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/ft_file.h"
#include "framework/qv_fs_obj_objurl.h"
#include "movie_file.h"
#include "support/temp_home.h"
#include "vdcp_fixture.h"

namespace {

// Drives a VDCP emulator through single frames and simulated time, and compares its answers, its
// state and the requests that reach its owner. A test fills in the preferences and folders first,
// then calls Make, which hands them to the emulator and attaches its pipe to the in-memory link.
// Ask carries one frame through one idle call without moving the clock or answering the owner's
// loads, so a cue stays pending until Pass or AnswerPending runs. Pass is one tick, and the tests
// count 60 of them to the second. The stub owner records the requests, and its settings decide
// what it reports and whether it grants control.
class VdcpEmuTest : public StdpTest {
 protected:
  VdcpEmu* e = nullptr;
  VdcpPrefs prefs{};
  EmuOwner owner;
  std::string dir;
  std::vector<std::string> log;

  void SetUp() override {
    StdpTest::SetUp();
    VDCP_INIT_PREFS(&prefs);
    char tmpl[] = "/tmp/tavik-vdcp-XXXXXX";
    dir = MakeTempHome(tmpl);
  }
  // The emulator goes first, while its link and the folders it may be watching still exist.
  void TearDown() override {
    VDCP_EMU_KILL(&e);
    StdpTest::TearDown();
    RemoveTempHome(dir);
  }
  // Kept out of SetUp so that a test can change the preferences before the emulator receives them.
  // A failed ASSERT here returns from this helper only, not from the calling test.
  void Make() {
    e = VDCP_EMU_NEW(&prefs, EmuOwnerHook, &owner);
    ASSERT_NE(e, nullptr);
    MEM_LINK_ATTACH(e->pipe, &link);
    ASSERT_TRUE(e->linkUp);
  }
  void FolderUrl(const std::string& path, char* url) {
    std::filesystem::create_directories(path);
    QVFSSPEC spec{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &spec, 1));
    ASSERT_TRUE(QV_FS_OBJ_OBJURL_FROM_FSPEC(&spec, url, 0));
  }
  // The owner answers after the idle call, outside its hook, so a load asked for during this pass
  // or an earlier Ask completes here. With autoAnswer off, the test has to call AnswerPending
  // itself.
  void Pass(int n = 1) {
    for (int i = 0; i < n; ++i) {
      VDCP_EMU_IDLE(e);
      if (owner.autoAnswer) owner.AnswerPending(e);
      AdvanceTicks(1);
    }
  }
  // Sends one frame and answers what the emulator wrote back.
  Bytes Ask(const Bytes& frame) {
    // Discards output left from earlier passes, so the returned bytes belong to this frame alone.
    Written();
    link.Feed(frame);
    VDCP_EMU_IDLE(e);
    return Written();
  }
  // Lines taken from Logged are kept in log, so a later call can still find text that arrived
  // before an earlier one. A test that wants only new lines must empty both.
  bool Saw(const std::string& text) {
    for (auto& l : Logged()) log.push_back(l);
    for (auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void AddEntry(const std::string& id, u32 duration = SMPTE_MAKE(0, 0, 30, 0)) {
    Str63 n;
    QV_PSTR_FROM_C(n, id.c_str());
    VDCP_EMU_ADD_FILE(e, nullptr, 0, n, SMPTE_REC(duration), SMPTERec{});
  }
};

TEST_F(VdcpEmuTest, AnswersDeviceTypePortOpenAndPortSelect) {
  Make();
  const Bytes type = Ask({0x02, 0x02, 0x30, 0x08, 0xC8});
  EXPECT_EQ(type, VF(0x30, 0x88, Text("Omneon:Director")));
  // The name has 15 characters: with the two command bytes that makes the count 17 (0x11), and
  // with STX, the count and the checksum 20 bytes. The bytes after the count add up to 0x9A in the
  // low byte, so the checksum is 0x66.
  ASSERT_EQ(type.size(), 20u);
  EXPECT_EQ(type[1], 0x11);
  EXPECT_EQ(type.back(), 0x66);
  EXPECT_EQ(Ask({0x02, 0x04, 0x30, 0x01, 0x01, 0x00, 0xCE}), (Bytes{0x02, 0x03, 0x30, 0x81, 0x01, 0x4E}));
  EXPECT_EQ(Ask({0x02, 0x03, 0x20, 0x22, 0x01, 0xBD}), Bytes{0x04});
  EXPECT_EQ(e->selectedPort, 1);
  EXPECT_EQ(owner.Count(kVDCP_EMU_CONTROL_TAKEN), 1);
}

TEST_F(VdcpEmuTest, UnhandledGroupsGetANegativeAcknowledge) {
  Make();
  EXPECT_EQ(Ask({0x02, 0x02, 0x40, 0x00, 0xC0}), (Bytes{0x05, 0x01}));
  EXPECT_TRUE(Saw("[VDCP EMU] Unhandled Command Group"));
  EXPECT_EQ(Ask(VF(0x30, 0x7E)), (Bytes{0x05, 0x01})) << "a sense command it does not know";
}

TEST_F(VdcpEmuTest, StandardCueMatchesTheIdWithoutItsTrailingSpacesAndCaseBlind) {
  Make();
  owner.autoAnswer = false;
  AddEntry("clip1");
  EXPECT_EQ(Ask(VF(0x20, 0x24, Text("CLIP1   "))), Bytes{0x04});
  ASSERT_EQ(owner.Count(kVDCP_LOAD), 1);
  // The owner gets the ID as it is listed, not as the automation spelled it.
  EXPECT_EQ(owner.requests.back().id, "clip1");
  EXPECT_EQ(e->ps1, 0x42);
  // The first data byte of the request is a mask that the answer repeats: 0x01 asks for the port
  // state and port number, 0x02 for the second state byte, 0x04 for the three error bytes. The
  // stored 0x42 becomes 0x43 because the idle bit is added from the owner's status when the answer
  // is built.
  EXPECT_EQ(Ask(VF(0x30, 0x05, {0x01})), VF(0x30, 0x85, {0x01, 0x43, 0x01})) << "cue flag and busy, idle player";
  // autoAnswer is off, so this pass only moves time on and the load stays pending.
  Pass();
  owner.AnswerPending(e);
  EXPECT_EQ(e->ps1, 0x80);
  EXPECT_EQ(e->current.handle, owner.nextHandle);
  // An ID it does not list: error byte B, read once with the error group.
  Ask(VF(0x20, 0x24, Text("NONE    ")));
  EXPECT_EQ(Ask(VF(0x30, 0x05, {0x04})), VF(0x30, 0x85, {0x04, 0x00, 0x40, 0x00}));
  EXPECT_EQ(Ask(VF(0x30, 0x05, {0x04})), VF(0x30, 0x85, {0x04, 0x00, 0x00, 0x00}));
}

TEST_F(VdcpEmuTest, ACueWhileAnotherWaitsCancelsTheFirstAndCompletesOnTheSecond) {
  Make();
  owner.autoAnswer = false;
  AddEntry("A");
  AddEntry("B");
  Ask(VF(0xA0, 0x24, IdExt("A")));
  Ask(VF(0xA0, 0x24, IdExt("B")));
  // Both loads have reached the owner, but the emulator learns their handles only from the
  // answers. It therefore cannot close the first clip until that answer brings handle 101.
  ASSERT_EQ(owner.Count(kVDCP_LOAD), 2);
  Pass();
  owner.AnswerPending(e);  // both answers arrive on this later pass, the older first
  EXPECT_TRUE(Saw("[VDCP EMU] Previous Clip Load Cancelled"));
  ASSERT_EQ(owner.Count(kVDCP_CLOSE), 1);
  EXPECT_EQ(owner.requests.back().code, kVDCP_CLOSE);
  const auto close = std::find_if(owner.requests.begin(), owner.requests.end(),
                                  [](const EmuRequest& r) { return r.code == kVDCP_CLOSE; });
  EXPECT_EQ(close->handle, 101u);
  EXPECT_EQ(e->current.handle, 102u);
  EXPECT_EQ(IdText(e->current.name), "B");
  EXPECT_EQ(e->ps1, 0x80);
}

TEST_F(VdcpEmuTest, IdExistsAndIdSize) {
  Make();
  AddEntry("clip1", SMPTE_MAKE(0, 1, 2, 3));
  EXPECT_EQ(Ask(VF(0x30, 0x16, Text("clip1   "))), VF(0x30, 0x96, {0x01, 0x00, 0x00}));
  EXPECT_EQ(Ask(VF(0x30, 0x16, Text("other   "))), VF(0x30, 0x96, {0x00, 0x01, 0x00}));
  // Timecode travels as BCD with frames first, so 0:01:02:03 is sent as 03 02 01 00.
  EXPECT_EQ(Ask(VF(0xB0, 0x14, IdExt("clip1"))), VF(0xB0, 0x94, {0x03, 0x02, 0x01, 0x00}));
  EXPECT_EQ(Ask(VF(0x30, 0x16, Text("cl"))), VF(0x30, 0x96, {0x00, 0x01, 0x00})) << "an ID cut short";
  // The length byte claims 64 characters while one follows; the answer must be "not found" rather
  // than a read beyond the data.
  EXPECT_EQ(Ask(VF(0xB0, 0x16, {0x40, 'a'})), VF(0xB0, 0x96, {0x00, 0x01, 0x00})) << "a length past the frame";
}

TEST_F(VdcpEmuTest, PortStatusOfAPlayingPlayerThenTheErrorBytesAreCleared) {
  Make();
  owner.status = 0x0001;
  e->errA = 0x01, e->errB = 0x02, e->errC = 0x03;
  // Mask 0x07 asks for all the groups at once: state 0x04 for the playing owner, port 1, the
  // second state byte, then errors A, B and C.
  EXPECT_EQ(Ask(VF(0x30, 0x05, {0x07})), VF(0x30, 0x85, {0x07, 0x04, 0x01, 0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(e->errA | e->errB | e->errC, 0);
}

TEST_F(VdcpEmuTest, ExtendedListOfAllIdsComesOneAtATime) {
  Make();
  AddEntry("A");
  AddEntry("BB");
  // The answer starts with a two-byte count of the IDs still to come, then a length and the ID:
  // one left after "A", none after "BB", and a zero length once the list is used up.
  EXPECT_EQ(Ask(VF(0xB0, 0x11)), VF(0xB0, 0x91, {0x00, 0x01, 0x01, 0x41}));
  EXPECT_EQ(Ask(VF(0xB0, 0x02)), VF(0xB0, 0x82, {0x00, 0x00, 0x02, 0x42, 0x42}));
  EXPECT_EQ(Ask(VF(0xB0, 0x02)), VF(0xB0, 0x82, {0x00, 0x00, 0x00}));
  EXPECT_EQ(Ask(VF(0xB0, 0x03)), VF(0xB0, 0x83, {0x00, 0x00, 0x00}));
}

TEST_F(VdcpEmuTest, JogCountsAreClampedToSixteenBits) {
  Make();
  // Counts are signed and big-endian: 0x00010000 is 65536 and is held at 32767, 0xFFFE0000 is
  // -131072 and is held at -32768, and the single byte 0xFD extends to -3.
  Ask(VF(0x10, 0x07, {0x00, 0x01, 0x00, 0x00}));
  Ask(VF(0x10, 0x07, {0xFF, 0xFE, 0x00, 0x00}));
  Ask(VF(0x10, 0x07, {0xFD}));
  std::vector<i32> counts;
  for (const auto& r : owner.requests)
    if (r.code == kVDCP_STEP) counts.push_back(r.count);
  EXPECT_EQ(counts, (std::vector<i32>{32767, -32768, -3}));
}

TEST_F(VdcpEmuTest, WatchFolderMoviesAreListedAndNewOnesAnnouncedAfterTheyAreQuiet) {
  // The files below get their modification times from the real clock, so a wall clock one hour
  // ahead makes them look long finished when compared with it.
  OS_CLOCK_SET_WALL_US((i64(time(nullptr)) + 3600) * 1000000);
  const std::string watch = dir + "/watch";
  std::filesystem::create_directories(watch);
  {
    std::ofstream f(watch + "/present.mov", std::ios::binary);
    const Bytes m = Movie(10);
    f.write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
    std::ofstream t(watch + "/notes.txt");
    t << "not a movie";
  }
  FolderUrl(watch, prefs.watchFolder);
  Make();
  // Waits for the first scan to end, for at most 30 simulated seconds. Movies found by that scan
  // must not be announced as new, which the status check below confirms.
  for (int i = 0; i < 60 * 30 && e->watchInitial; ++i) Pass();
  Pass(60 * 25);
  ASSERT_EQ(e->ids.count, 1u);
  EXPECT_EQ(IdText(e->ids.items[0].id), "present");
  EXPECT_EQ(SMPTE_WORD(e->ids.items[0].duration), SMPTE_MAKE(0, 0, 10, 0));
  EXPECT_EQ(Ask(VF(0x30, 0x05, {0x02})), VF(0x30, 0x85, {0x02, 0x00})) << "listed silently";

  {
    std::ofstream f(watch + "/fresh.mov", std::ios::binary);
    const Bytes m = Movie(4);
    f.write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
  }
  bool announced = false;
  // Stops at the pass that publishes the addition, so the status bit and the added ID are read
  // while they are fresh.
  for (int i = 0; i < 60 * 60 && !announced; ++i) {
    Pass();
    announced = e->addedIsPublished;
  }
  ASSERT_TRUE(announced);
  EXPECT_EQ(Ask(VF(0x30, 0x05, {0x02})), VF(0x30, 0x85, {0x02, 0x02}));
  EXPECT_EQ(Ask(VF(0xB0, 0x18)), VF(0xB0, 0x98, Cat({0x00, 0x00}, IdExt("fresh"))));
  EXPECT_EQ(e->ids.count, 2u);
}

TEST_F(VdcpEmuTest, WithOptionAskSilenceClosesTheClipsAndTellsTheOwner) {
  prefs.emuOptions = kVDCP_EMU_OPT_ASK;
  Make();
  AddEntry("A");
  Ask(VF(0xA0, 0x24, IdExt("A")));
  EXPECT_EQ(owner.Count(kVDCP_EMU_WANT_CONTROL), 1);
  Pass(2);
  ASSERT_NE(e->current.handle, 0u);
  // Just over 14 seconds of silence must change nothing; two more seconds pass the limit, and the
  // loss is then reported once and the open clip closed.
  Pass(60 * 14);
  EXPECT_EQ(owner.Count(kVDCP_EMU_CONTROL_LOST), 0);
  Pass(60 * 2);
  EXPECT_EQ(owner.Count(kVDCP_EMU_CONTROL_LOST), 1);
  EXPECT_EQ(owner.Count(kVDCP_CLOSE), 1);
  EXPECT_EQ(e->current.handle, 0u);
}

TEST_F(VdcpEmuTest, AnOwnerThatRefusesControlKeepsTheTransportAlone) {
  prefs.emuOptions = kVDCP_EMU_OPT_ASK;
  owner.allowControl = 0;
  Make();
  // The frame is still acknowledged although control was refused; only the request to the owner is
  // held back.
  EXPECT_EQ(Ask(VF(0x10, 0x01)), Bytes{0x04});
  EXPECT_EQ(owner.Count(kVDCP_PLAY), 0);
  EXPECT_EQ(owner.Count(kVDCP_EMU_CONTROL_TAKEN), 0);
}

TEST_F(VdcpEmuTest, RecordingIdsMustBePlainNamesInsideTheRecordingFolder) {
  FolderUrl(dir + "/rec", prefs.recordFolder);
  std::filesystem::create_directories(dir + "/outside");
  // The link's name is plain but its target lies outside the folder and does not exist, so a test
  // for an existing file would miss it. The folder must already be there, which FolderUrl sees to.
  std::filesystem::create_symlink(dir + "/outside/x", dir + "/rec/link");
  Make();
  const struct {
    const char* id;
    bool ok;
  } kCases[] = {{"take1", true},  {"../evil", false}, {"a/b", false},  {"c:d", false},   {".hidden", false},
                {"a..b", false},  {"bell\a", false},  {"", false},     {"link", false},  {"a b-c_d", true}};
  for (const auto& c : kCases) {
    Str255 id;
    QV_PSTR_FROM_C(id, c.id);
    QVFSSPEC out{};
    EXPECT_EQ(_VDCP_EMU_RECORD_FILE(e, id, &out), c.ok) << c.id;
    if (!c.ok) continue;
    std::string path;
    ASSERT_TRUE(FT_SPEC_TO_HOST_PATH(&out, &path));
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(dir + "/rec")) << c.id;
  }
  // Built by hand with its length byte, because a C string would end at the embedded zero and
  // leave just "a".
  Str255 nul = {3, 'a', 0, 'b'};
  QVFSSPEC out{};
  EXPECT_FALSE(_VDCP_EMU_RECORD_FILE(e, nul, &out));
  // On the wire: the prepare is refused before the owner hears of it.
  Ask(VF(0xA0, 0x23, Cat(IdExt("../evil"), {0, 0, 1, 0})));
  EXPECT_EQ(owner.Count(kVDCP_RECORD_PREPARE), 0);
  EXPECT_TRUE(Saw("[VDCP EMU] Record ID Refused"));
  // 63 characters is the longest ID a Str63 holds, and it must still be accepted.
  Ask(VF(0xA0, 0x23, Cat(IdExt(std::string(63, 'r')), {0, 0, 1, 0})));
  EXPECT_EQ(owner.Count(kVDCP_RECORD_PREPARE), 1);
}

TEST_F(VdcpEmuTest, RecordInitStartAndStopDriveTheOwnerAndListTheRecording) {
  FolderUrl(dir + "/rec", prefs.recordFolder);
  Make();
  Ask(VF(0xA0, 0x23, Cat(IdExt("TAKE"), {0x00, 0x00, 0x01, 0x00})));
  ASSERT_EQ(owner.Count(kVDCP_RECORD_PREPARE), 1);
  // The recording is listed only after the owner has answered the prepare, which happens in these
  // passes.
  Pass(2);
  ASSERT_EQ(e->ids.count, 1u);
  EXPECT_EQ(IdText(e->ids.items[0].id), "TAKE");
  EXPECT_TRUE(Saw("[VDCP EMU] File Added (by Record)"));
  Ask(VF(0x10, 0x02));
  Ask(VF(0x10, 0x00));
  EXPECT_EQ(owner.Count(kVDCP_RECORD_START), 1);
  EXPECT_EQ(owner.Count(kVDCP_RECORD_END), 1);
  EXPECT_EQ(owner.Count(kVDCP_RECORD_CLOSE), 1);
  EXPECT_EQ(e->ids.count, 1u) << "a recording that started stays listed";
}

TEST_F(VdcpEmuTest, AFailedLineIsReopenedAfterThreeSecondsThenEveryTen) {
  Make();
  // Calls the pipe's hook directly to report a failed connection, since the in-memory link does
  // not fail by itself.
  e->pipe->hook(e->pipe, kCLS_PIPE_CONNECT_FAILED, e->pipe->refcon);
  EXPECT_FALSE(e->linkUp);
  // 175 ticks stay just short of the 180 that make three seconds; the ten that follow go past
  // them.
  Pass(60 * 3 - 5);
  EXPECT_FALSE(Saw("[VDCP EMU] Reopening Connection"));
  Pass(10);
  EXPECT_TRUE(Saw("[VDCP EMU] Reopening Connection"));
  // That attempt fails too: the next one comes 10 s later.
  e->pipe->hook(e->pipe, kCLS_PIPE_CONNECT_FAILED, e->pipe->refcon);
  e->linkUp = 0;
  e->pipe->hook(e->pipe, kCLS_PIPE_CONNECT_FAILED, e->pipe->refcon);
  // Drops the lines of the first attempt, which would otherwise satisfy the next searches.
  Logged();
  log.clear();
  Pass(60 * 9);
  EXPECT_FALSE(Saw("[VDCP EMU] Reopening Connection"));
  Pass(60 * 2);
  EXPECT_TRUE(Saw("[VDCP EMU] Reopening Connection"));
}

TEST_F(VdcpEmuTest, PositionAndActiveIdOfTheCurrentClip) {
  Make();
  EXPECT_EQ(Ask(VF(0x30, 0x07)), VF(0x30, 0x87, {0x00})) << "no clip";
  AddEntry("SPOT", SMPTE_MAKE(0, 0, 30, 0));
  // After the ID come the in point, 00 05 00 00 for 5 seconds, and the duration, 00 20 00 00 for
  // 20 seconds. This duration replaces the entry's own 30 seconds in the answers below.
  Ask(VF(0xA0, 0x25, Cat(IdExt("SPOT"), {0x00, 0x05, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00})));
  Pass(2);
  ASSERT_NE(e->current.handle, 0u);
  owner.time = SMPTE_MAKE(0, 0, 12, 0);
  // Remaining (duration 20 s from the cue's data minus 12 s), elapsed since the in point (5 s), the time.
  EXPECT_EQ(Ask(VF(0x30, 0x06, {0x00})), VF(0x30, 0x86, {0x00, 0x00, 0x08, 0x00, 0x00}));
  EXPECT_EQ(Ask(VF(0x30, 0x06, {0x01})), VF(0x30, 0x86, {0x01, 0x00, 0x07, 0x00, 0x00}));
  EXPECT_EQ(Ask(VF(0x30, 0x06, {0x02})), VF(0x30, 0x86, {0x02, 0x00, 0x12, 0x00, 0x00}));
  // The standard form pads the ID with spaces to eight characters, while the extended form below
  // sends a length instead.
  EXPECT_EQ(Ask(VF(0x30, 0x07)), VF(0x30, 0x87, Cat({0x01}, Text("SPOT    "))));
  EXPECT_EQ(Ask(VF(0xB0, 0x07)), VF(0xB0, 0x87, Cat({0x01}, IdExt("SPOT"))));
}

TEST_F(VdcpEmuTest, RemovedIdsArePublishedAsDeletedAfterTwoQuietSeconds) {
  Make();
  AddEntry("A");
  AddEntry("B");
  Str63 a;
  QV_PSTR_FROM_C(a, "A");
  VDCP_EMU_DEL_FILE(e, nullptr, 0, a);
  // One second later the deletion is still unpublished; at 130 ticks, past the two seconds, status
  // bit 0x04 appears. Reading the deleted IDs to the end clears it again.
  Pass(60);
  EXPECT_EQ(Ask(VF(0x30, 0x05, {0x02})), VF(0x30, 0x85, {0x02, 0x00}));
  Pass(70);
  EXPECT_EQ(Ask(VF(0x30, 0x05, {0x02})), VF(0x30, 0x85, {0x02, 0x04}));
  EXPECT_EQ(Ask(VF(0xB0, 0x19)), VF(0xB0, 0x99, Cat({0x00, 0x00}, IdExt("A"))));
  EXPECT_EQ(Ask(VF(0xB0, 0x19)), VF(0xB0, 0x99, {0x00, 0x00, 0x00}));
  EXPECT_EQ(Ask(VF(0x30, 0x05, {0x02})), VF(0x30, 0x85, {0x02, 0x00}));
  EXPECT_EQ(Ask(VF(0xB0, 0x11)), VF(0xB0, 0x91, Cat({0x00, 0x00}, IdExt("B"))));
}

TEST_F(VdcpEmuTest, BackupFolderMoviesCanBeCuedButAreNotListed) {
  OS_CLOCK_SET_WALL_US((i64(time(nullptr)) + 3600) * 1000000);
  const std::string backup = dir + "/backup";
  std::filesystem::create_directories(backup);
  {
    std::ofstream f(backup + "/spare.mov", std::ios::binary);
    const Bytes m = Movie(6);
    f.write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
  }
  FolderUrl(backup, prefs.backupFolder);
  Make();
  for (int i = 0; i < 60 * 30 && e->backupInitial; ++i) Pass();
  ASSERT_EQ(e->backup.count, 1u);
  EXPECT_TRUE(Saw("[VDCP EMU] Backup File Added"));
  // A lookup by ID also searches the backup list, so the duration is found although the list of
  // IDs stays empty.
  EXPECT_EQ(Ask(VF(0xB0, 0x14, IdExt("spare"))), VF(0xB0, 0x94, {0x00, 0x06, 0x00, 0x00}));
  EXPECT_EQ(Ask(VF(0xB0, 0x11)), VF(0xB0, 0x91, {0x00, 0x00, 0x00})) << "the main list is empty";
  owner.autoAnswer = false;
  Ask(VF(0xA0, 0x24, IdExt("SPARE")));
  ASSERT_EQ(owner.Count(kVDCP_LOAD), 1);
  EXPECT_EQ(owner.requests.back().id, "spare");
}

}  // namespace
