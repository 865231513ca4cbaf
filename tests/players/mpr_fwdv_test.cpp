// The FireWire DV stream player over a DV converter on the virtual FireWire bus: DV files of the
// home folder opened as clips, transport commands becoming DV file requests (seen in the DV half's
// play state and position), the device's reports becoming the player's status, recordings that
// return their final length.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "mpr_fixture.h"
#include "platform/os_firewire.h"
#include "players/mpr_streams.h"
#include "streams/fwdv.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"

namespace {

// Runs the DV stream player against a virtual converter and checks both directions. Commands are
// sent to the player and their effect is read from the DV half through Info and FileInfo; device
// reports are fed into the player's hook and read back from its status. A clip leads to its DV
// file by a pointer kept in the clip's driver area. File reads and closes end on later idle
// passes, so tests call Settle or Drive before they close a clip or rely on a final count.
constexpr u64 kDECK = 0x0123456789ABCDEFull;
constexpr u32 kDV = 19;
// Bytes in one 25-frame-system DV frame. WriteDv checks the generated frame against it, and the
// recording test multiplies by it to get the file size.
constexpr u32 kFRAME = 144000;
// DV I/O play states.
constexpr u32 kPLAYING = 16, kSTILL = 18;

std::string P2S(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

class FwdvPlayerTest : public PlayerTest {
 protected:
  // The converter is put on the bus before a test starts the player, because the player looks for
  // its device while it opens.
  void SetUp() override {
    PlayerTest::SetUp();
    OS_FW_BUS_CREATE();
    ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Converter", false, true, ""}));
  }
  // The order matters: reads settle while the clips are still open, then the players go, then the
  // pending file closes are driven to their end before the stream layers they may need are killed.
  // The bus goes last. The base TearDown kills the player system a second time, so that call has
  // to bear repeating.
  void TearDown() override {
    // Both checks are needed: one test kills the players itself, and another starts a player whose
    // device is absent and has no driver.
    if (Player() && Player()->driver) Settle();
    MPR_KILL();
    // A play-out file's close ends on the file layer's passes.
    EXPECT_TRUE(Drive([] { return FWDV_DEVICE_DV_PLAY_FILE_COUNT() == 0; }));
    _MST_KILL();
    _GVR_KILL();
    PlayerTest::TearDown();
    OS_FW_BUS_DESTROY();
  }
  // Runs the idle hooks by hand until the condition holds, testing it before the first pass. The
  // limit is 20 seconds of real time, since the test clock stands still unless moved and could
  // never run out. False means that the limit was reached.
  static bool Drive(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      _QV_FS_FILE_IDLE(nullptr);
      _QV_ASYNC_IDLE(nullptr);
      _GVR_IDLE(nullptr);
      Idle();
      // Gives other threads a chance to run, so that work done outside the idle hooks can finish.
      std::this_thread::yield();
    }
    return true;
  }
  // Every open clip's block reads have landed (a read still in flight when its media file closes
  // is never given back).
  static void Settle() {
    // Only files of mode 0 are waited for, and a readingBlock of -1 means that no read is under
    // way. A clip with a null file pointer is passed over, which the last test depends on.
    for (MPR_OPENCLIP* c = Player()->openClips; c; c = c->next) {
      FwdvDvFile* f;
      // The pointer is stored as raw bytes in the driver area; copying it out avoids assuming
      // alignment or type there.
      std::memcpy(&f, c->driverArea, sizeof f);
      if (f && FileInfo(f).mode == 0) {
        EXPECT_TRUE(Drive([f] { return FileInfo(f).readingBlock == -1; }));
      }
    }
  }
  // Takes the driver's defaults, changes the device id and type in a copy and writes the copy
  // back, so the remaining defaults stay. A different id gives a player whose device is not on the
  // bus.
  static DEVSETUP DvSetup(u64 deviceId = kDECK) {
    DEVSETUP s = Setup(kMPR_FWDV, "Studio DV", kDV);
    _MPR_DEV_MAIN_FWDV(nullptr, kMPR_SEL_DEFAULTS, &s);
    FwdvPrefs p;
    std::memcpy(&p, s.driver, sizeof p);
    p.deviceId = deviceId;
    p.deviceType = kFWDV_TYPE_STREAM;
    std::memcpy(s.driver, &p, sizeof p);
    return s;
  }
  static MPR_DEV* Player() { return _MPR_DEV_FIND(nullptr, kDV, 0); }
  static FWDV_DEVICE* Device() { return static_cast<FWDV_DEVICE*>(Player()->driver); }
  // Answers null both for an unknown reference and for a clip whose stored pointer is null.
  static FwdvDvFile* FileOf(u32 clipRef) {
    for (MPR_OPENCLIP* c = Player()->openClips; c; c = c->next)
      if (c->clipRef == clipRef) {
        FwdvDvFile* f;
        std::memcpy(&f, c->driverArea, sizeof f);
        return f;
      }
    return nullptr;
  }
  static FwdvDvInfo Info() {
    FwdvDvInfo i;
    FWDV_DEVICE_DV_INFO(Device(), &i);
    return i;
  }
  static FwdvDvFileInfo FileInfo(const FwdvDvFile* f) {
    FwdvDvFileInfo i;
    FWDV_DEVICE_DV_FILE_INFO(f, &i);
    return i;
  }
  // Writes the same black frame again and again, so the file size is the frame count times kFRAME:
  // 50 frames make 7,200,000 bytes.
  void WriteDv(const std::string& name, u32 frames) const {
    std::vector<u8> f;
    OS_FW_DV_BLACK_FRAME(false, 0xFFFFFFFFu, &f);
    ASSERT_EQ(f.size(), kFRAME);
    std::ofstream out(home + "/" + name, std::ios::binary);
    for (u32 i = 0; i < frames; ++i) out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  static CLIPSPEC Clip(const char* name, u32 selFlags = 0) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_FILE;
    QV_PSTR_FROM_C(c.name, name, 63);
    c.sel.flags = selFlags;
    return c;
  }
  // The last completion of the command; fails the test when there is none.
  const Completion& Last(u16 cmd) {
    // Searches from the newest completion back, because OpenPlay does not clear the list and older
    // opens may still be in it. The reference points into done, so it is good only until the list
    // is cleared or grows.
    for (auto i = done.rbegin(); i != done.rend(); ++i)
      if (i->cmd == cmd) return *i;
    ADD_FAILURE() << "no completion of " << cmd;
    // Static, so that the reference returned after a failure stays valid.
    static Completion none{};
    return none;
  }
  // Opens a clip of the file and answers its clip ref (0 when it failed).
  u32 OpenPlay(const char* name) {
    // Folds failure into 0, so a test that needs the reason asks Last for the completion
    // afterwards.
    const CLIPSPEC c = Clip(name);
    EXPECT_TRUE(Send(kDV, kMPR_OPEN_PLAY, &c));
    Idle(2);
    const Completion& r = Last(kMPR_OPEN_PLAY);
    return r.error == 0 ? r.clipRef : 0;
  }
  // The device reports its transport as a status word.
  static void Report(u32 word) {
    // Calls the player's hook directly, as the device would, with the player's address as the
    // reference value. Tests can set the reported transport this way whatever the DV half is
    // doing.
    _MPR_DEV_CONTROL_FWDV_HOOK(Device(), kFWDV_REPORT, kFWDV_REPORT_STATUS, &word, 4, std::uintptr_t(Player()));
  }
  // Clears the list first, so the error returned belongs to this command; 99 means that none
  // arrived within two passes.
  i32 Command(u16 cmd, u32 clipRef, const void* data = nullptr) {
    done.clear();
    EXPECT_TRUE(Send(kDV, cmd, data, nullptr, 0, clipRef));
    Idle(2);
    return done.empty() ? 99 : done.back().error;
  }
};

TEST_F(FwdvPlayerTest, OpensTheConfiguredDeviceAndNamesItInTheLabel) {
  StartWith({DvSetup()});
  ASSERT_NE(Player(), nullptr);
  ASSERT_NE(Player()->driver, nullptr);
  // The device id appears as 16 lower-case hex digits, leading zero included.
  EXPECT_EQ(P2S(Player()->desc.label), "FireWire DV Stream connected to 0123456789abcdef");
  EXPECT_EQ(Player()->desc.caps2, 0x7E7u);
  EXPECT_EQ(Player()->desc.caps3, 0x2Du);
  EXPECT_EQ(Player()->desc.playTypes[0], FOURCC("dvc!"));
  EXPECT_EQ(SMPTE_WORD(Player()->setup.timing[kMPR_T_FILE_UPDATE]), SMPTE_MAKE(0, 0, 30, 0));
}

TEST_F(FwdvPlayerTest, WithoutItsDeviceThePlayerIsOfflineAndTakesNothing) {
  StartWith({DvSetup(0x0800460000000001ull)});
  ASSERT_NE(Player(), nullptr);
  // The player stays in the list without a driver, so it can still be found and shown as offline.
  EXPECT_EQ(Player()->driver, nullptr);
  EXPECT_TRUE(Player()->status.devStatus & kMPR_DEVST_OFFLINE);
}

TEST_F(FwdvPlayerTest, ActionsWithoutAnOpenClipEndAtOnce) {
  StartWith({DvSetup()});
  // Reference 0 names no clip. Stop has nothing to do and succeeds, whereas Play needs a clip and
  // fails.
  EXPECT_EQ(Command(kMPR_STOP, 0), 0);
  EXPECT_EQ(Command(kMPR_PLAY, 0), kMPR_ERR_NOT_OPEN);
  EXPECT_EQ(Command(kMPR_CLIPLIST + 10, 0), -1) << "codes above 26 are not taken";
}

TEST_F(FwdvPlayerTest, ClientNamesOutsideTheHomeFolderAreRefused) {
  StartWith({DvSetup()});
  WriteDv("clip.dv", 10);
  for (const char* name : {"../clip.dv", ".hidden", "a/b.dv", "missing.dv", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenPlay(name), 0u);
    EXPECT_EQ(Last(kMPR_OPEN_PLAY).error, kMPR_ERR_NOT_FOUND);
  }
  // A refused open must not leave a half-made clip in the list.
  EXPECT_EQ(Player()->openClips, nullptr);
}

TEST_F(FwdvPlayerTest, TransportCommandsBecomeDvFileRequests) {
  StartWith({DvSetup()});
  WriteDv("clip.dv", 50);
  const u32 clip = OpenPlay("clip.dv");
  ASSERT_NE(clip, 0u);
  FwdvDvFile* f = FileOf(clip);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(Info().outputRunning) << "opening starts the DV output";
  // The second open of the same file ends with -1 and the first clip stays usable; the rest of the
  // test works with it.
  EXPECT_EQ(OpenPlay("clip.dv"), 0u) << "the file is open already";
  EXPECT_EQ(Last(kMPR_OPEN_PLAY).error, -1);

  ASSERT_EQ(Command(kMPR_PLAY, clip), 0);
  EXPECT_EQ(Info().playState, kPLAYING);
  // The device's own status task reports the play, and the player's status follows it.
  EXPECT_TRUE(Drive([] {
    // Each round moves the clock by 40 ms, one frame at 25 frames a second, so that the device's
    // timed status task comes due.
    OS_CLOCK_ADVANCE_US(40000);
    return (Player()->status.state & kMPR_STATE_PLAY) != 0;
  }));
  ASSERT_EQ(Command(kMPR_STILL_CMD, clip), 0);
  EXPECT_EQ(Info().playState, kSTILL);
  ASSERT_EQ(Command(kMPR_FFD, clip), 0);
  // Frames count from 0, so the last of 50 is 49.
  EXPECT_EQ(FileInfo(f).current, 49u) << "the last frame";
  ASSERT_EQ(Command(kMPR_REW, clip), 0);
  EXPECT_EQ(FileInfo(f).current, 0u);

  // Goto with keep-playing while playing: goto, then play; goto alone: goto and still.
  struct Case { u32 word; u32 flags; u32 state; };
  // The word is what the device reports just before Goto. In the third row Play was sent but the
  // report says still, and the result is still: keep-playing follows the reported transport, not
  // the last command.
  const Case cases[] = {
      {kFWDV_ST_PLAY, kCLIPSEL_TC | kCLIPSEL_KEEP_PLAYING, kPLAYING},
      {kFWDV_ST_PLAY, kCLIPSEL_TC, kSTILL},
      {kFWDV_ST_STILL, kCLIPSEL_TC | kCLIPSEL_KEEP_PLAYING, kSTILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(Command(kMPR_PLAY, clip), 0);
    // Sent after Play on purpose, so that it replaces whatever state the player held.
    Report(c.word);
    CLIPSELECTION sel{};
    sel.flags = c.flags;
    sel.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 1, 5));
    ASSERT_EQ(Command(kMPR_GOTO, clip, &sel), 0);
    // 00:00:01:05 is 25 + 5 = 30 frames from the start of the file.
    EXPECT_EQ(FileInfo(f).current, 30u);
    EXPECT_EQ(Info().playState, c.state);
  }
  CLIPSELECTION noTc{};
  EXPECT_EQ(Command(kMPR_GOTO, clip, &noTc), -1) << "without a time code Goto is not taken";

  // Close comes after the reads have landed, since a block still being read would never be given
  // back.
  Settle();
  ASSERT_EQ(Command(kMPR_CLOSE_PLAY, clip), 0);
  EXPECT_EQ(Player()->openClips, nullptr);
}

TEST_F(FwdvPlayerTest, StepPlaysOnOnlyWhenTheDeviceWasPlaying) {
  StartWith({DvSetup()});
  WriteDv("clip.dv", 50);
  const u32 clip = OpenPlay("clip.dv");
  ASSERT_NE(clip, 0u);
  FwdvDvFile* f = FileOf(clip);
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing);
    ASSERT_EQ(Command(kMPR_STILL_CMD, clip), 0);
    // Sets what the player believes about the device; this, and not the Still command before it,
    // decides whether the step ends in play.
    Report(playing ? kFWDV_ST_PLAY : kFWDV_ST_STILL);
    const u32 before = FileInfo(f).current;
    done.clear();
    const i16 frames = 3;
    ASSERT_TRUE(MPR_CONTROL(kDV, kMPR_STEP, clip, &frames, nullptr, Record, 0));
    Idle(2);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().error, 0);
    EXPECT_EQ(Info().playState, playing ? kPLAYING : kSTILL);
    // The step adds exactly three frames to wherever the file stood, in both rounds, even when
    // play resumes.
    EXPECT_EQ(FileInfo(f).current, before + 3);
  }
}

TEST_F(FwdvPlayerTest, DeviceReportsBecomeTheStatus) {
  StartWith({DvSetup()});
  struct Case { u32 word; u32 state; bool offline; };
  // One word can set several bits. The last-frame bit has no state of its own and shows up as the
  // driver bit, and an offline report leaves none of the masked states set.
  const Case cases[] = {
      {kFWDV_ST_PLAY, kMPR_STATE_PLAY, false},
      {kFWDV_ST_STILL | kFWDV_ST_RECORD, kMPR_STATE_STILL | kMPR_STATE_RECORD, false},
      {kFWDV_ST_SHUTTLE | kFWDV_ST_LAST_FRAME, kMPR_STATE_SHUTTLE | kMPR_STATE_DRIVER, false},
      {kFWDV_ST_OFFLINE, 0, true},
  };
  // Limits the comparison to the states these reports map to, so other bits in the status cannot
  // upset it.
  const u32 mask = kMPR_STATE_PLAY | kMPR_STATE_STILL | kMPR_STATE_RECORD | kMPR_STATE_SHUTTLE | kMPR_STATE_DRIVER;
  for (const Case& c : cases) {
    Report(c.word);
    EXPECT_EQ(Player()->status.state & mask, c.state) << c.word;
    EXPECT_EQ(bool(Player()->status.devStatus & kMPR_DEVST_OFFLINE), c.offline) << c.word;
  }
  SMPTERec t = SMPTE_REC(SMPTE_MAKE(1, 2, 3, 4));
  _MPR_DEV_CONTROL_FWDV_HOOK(Device(), kFWDV_REPORT, kFWDV_REPORT_TIME, &t, 4, std::uintptr_t(Player()));
  EXPECT_EQ(SMPTE_WORD(Player()->status.tc), SMPTE_MAKE(1, 2, 3, 4));
  // A report for a player that has gone is ignored.
  MPR_DEV* gone = Player();
  // The address is kept from before the kill and is no longer valid, so the hook must find out
  // that the player is gone without reading through it.
  MPR_KILL();
  _MPR_DEV_CONTROL_FWDV_HOOK(nullptr, kFWDV_REPORT, kFWDV_REPORT_TIME, &t, 4, std::uintptr_t(gone));
}

TEST_F(FwdvPlayerTest, ARecordingReturnsItsClipWithTheFinalLength) {
  StartWith({DvSetup()});
  CLIPSPEC c = Clip("take.dv", kCLIPSEL_END);
  // Four seconds are 100 frames, well above the 20 frame periods driven below, so the limit does
  // not end the recording.
  c.sel.end = SMPTE_REC(SMPTE_MAKE(0, 0, 4, 0));
  ASSERT_TRUE(Send(kDV, kMPR_OPEN_RECORD, &c));
  Idle(2);
  const Completion& open = Last(kMPR_OPEN_RECORD);
  ASSERT_EQ(open.error, 0);
  ASSERT_EQ(open.data.size(), sizeof(CLIPSPEC));
  // Copied out now, because open refers to an entry of done and the next Command clears that list.
  const u32 clip = open.clipRef;
  FwdvDvFile* f = FileOf(clip);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(Info().inputRunning) << "opening starts the DV input";
  ASSERT_EQ(Command(kMPR_RECORD_ON, clip), 0);
  // Frames arrive once a frame period on the bus's pacer.
  for (int i = 0; i < 20; ++i) {
    // The count is taken before the clock moves; taken afterwards, it could already include the
    // new frame and the wait would never end.
    const u32 before = Info().completions;
    OS_CLOCK_ADVANCE_US(40000);
    ASSERT_TRUE(Drive([&] { return Info().completions != before; }));
  }
  ASSERT_EQ(Command(kMPR_RECORD_OFF, clip), 0);
  // Frames still waiting to be written would change the count, so the position is read only when
  // none are pending.
  ASSERT_TRUE(Drive([&] { return FileInfo(f).mainPending == 0; }));
  const u32 frames = FileInfo(f).position;
  // A loose lower bound: it asks for a real recording without requiring a written frame for each
  // of the 20 periods.
  EXPECT_GT(frames, 10u);
  ASSERT_EQ(Command(kMPR_CLOSE_RECORD, clip), 0);
  ASSERT_EQ(done.back().data.size(), sizeof(CLIPSPEC));
  CLIPSPEC back;
  std::memcpy(&back, done.back().data.data(), sizeof back);
  EXPECT_EQ(back.sel.flags, 3u);
  // The clip returned carries the recorded length and not the four seconds asked for at the open.
  EXPECT_EQ(SMPTE_TIME2FRAMES(SMPTE_WORD(back.sel.end)), frames);
  EXPECT_EQ(P2S(back.name), "take.dv");
  // The file holds whole frames and nothing else: 20 frames would be 2,880,000 bytes.
  EXPECT_EQ(std::filesystem::file_size(home + "/take.dv"), u64(frames) * kFRAME);
}

TEST_F(FwdvPlayerTest, ClosingAClipTwiceLogsItWasClosed) {
  StartWith({DvSetup()});
  WriteDv("clip.dv", 10);
  const u32 clip = OpenPlay("clip.dv");
  ASSERT_NE(clip, 0u);
  // The DV file went away under the clip (as after a failed reopen).
  MPR_OPENCLIP* c = Player()->openClips;
  Settle();
  FwdvDvFile* f = FileOf(clip);
  // Closes the file behind the player's back; clearing the pointer in the driver area next keeps
  // the clip from referring to a closed file.
  FWDV_DEVICE_DV_FILE_CLOSE(&f, nullptr);
  std::memset(c->driverArea, 0, sizeof(void*));
  Logged();
  // The command still succeeds and the clip goes away; the log line is the sign that there was no
  // file left to close.
  EXPECT_EQ(Command(kMPR_CLOSE_PLAY, clip), 0);
  EXPECT_TRUE(LoggedContains("Clip Already Closed"));
}

}  // namespace
