// The sound player and recorder over a recording sound layer: opening a file of the home folder,
// shuttle pitch and pause, goto, the status position and its invalid time when nothing plays, and
// a recording of a bare name into the home folder that ends with its clip and recorded length.
#include "players/mpr_fixture.h"

#include "framework/ft_file.h"
#include "server/sm_fake.h"

namespace {

constexpr u32 kID = 0x5301;

class SoundPlayerTest : public PlayerTest {
 protected:
  FakeSound sound;

  void SetUp() override {
    PlayerTest::SetUp();
    gFakeSound = &sound;
    SM_SET_LAYER(&kFAKE_SOUND);
    sound.info.duration = SMPTE_REC(SMPTE_MAKE(0, 0, 2, 0));
    sound.info.frames = 50;
    std::ofstream(home + "/tone.wav") << "x";
    StartWith({Setup(kMPR_SM, "Sound : Null", kID)});
  }
  void TearDown() override {
    MPR_KILL();
    SM_SET_LAYER(nullptr);
    gFakeSound = nullptr;
    PlayerTest::TearDown();
  }
  static CLIPSPEC Named(const char* name, u32 flags = kCLIPSPEC_NAME_FILE) {
    CLIPSPEC c{};
    c.flags = flags;
    QV_PSTR_FROM_C(c.name, name, 63);
    return c;
  }
  // Opens the file and answers its clip ref (0 when the open failed).
  u32 Open(const char* name = "tone.wav") {
    CLIPSPEC c = Named(name);
    done.clear();
    EXPECT_TRUE(Send(kID, kMPR_OPEN_PLAY, &c));
    Idle(2);
    EXPECT_EQ(done.size(), 1u);
    return !done.empty() && done.back().error == 0 ? done.back().clipRef : 0;
  }
  i32 Do(u16 cmd, u32 clip, const void* data = nullptr) {
    done.clear();
    EXPECT_TRUE(MPR_CONTROL(kID, cmd, clip, data, nullptr, Record, 0));
    Idle(2);
    EXPECT_EQ(done.size(), 1u) << cmd;
    return done.empty() ? 1 : done.back().error;
  }
};

TEST_F(SoundPlayerTest, OpensFilesOfTheHomeFolderAndRefusesOthers) {
  const u32 clip = Open();
  ASSERT_NE(clip, 0u);
  ASSERT_NE(sound.last, nullptr);
  std::string path;
  ASSERT_TRUE(FT_SPEC_TO_HOST_PATH(&sound.last->file, &path));
  EXPECT_EQ(path, home + "/tone.wav");
  // The clip's out point is the file's duration.
  DEVSTATUS st = Status(kID);
  ASSERT_EQ(st.playClips, 1);
  EXPECT_EQ(Tc(st.play[0].out), "00:00:02:00");

  struct Case {
    const char* name;
    i32 error;
  } cases[] = {{"missing.wav", kMPR_ERR_NOT_FOUND}, {"../tone.wav", kMPR_ERR_NOT_FOUND}, {".tone", kMPR_ERR_NOT_FOUND}};
  for (const Case& c : cases) {
    CLIPSPEC spec = Named(c.name);
    done.clear();
    ASSERT_TRUE(Send(kID, kMPR_OPEN_PLAY, &spec));
    Idle(2);
    ASSERT_EQ(done.size(), 1u) << c.name;
    EXPECT_EQ(done[0].error, c.error) << c.name;
  }
  sound.failOpen = true;
  CLIPSPEC spec = Named("tone.wav");
  done.clear();
  ASSERT_TRUE(Send(kID, kMPR_OPEN_PLAY, &spec));
  Idle(2);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, kMPR_ERR_SOUND);
  // Only the first clip stays open.
  EXPECT_EQ(Status(kID).playClips, 1);
}

TEST_F(SoundPlayerTest, CommandsWithoutAnOpenClipEndNotOpen) {
  EXPECT_EQ(Do(kMPR_PLAY, 0), kMPR_ERR_NOT_OPEN);
  EXPECT_EQ(Do(kMPR_STOP, 12345), kMPR_ERR_NOT_OPEN);
}

TEST_F(SoundPlayerTest, ShuttleSetsPitchAndPauses) {
  const u32 clip = Open();
  ASSERT_NE(clip, 0u);
  ASSERT_EQ(Do(kMPR_PLAY, clip), 0);
  f32 speed = 50;
  EXPECT_EQ(Do(kMPR_SHUTTLE, clip, &speed), 0);
  EXPECT_EQ(sound.last->pitch, 0x00020000u);
  speed = 0;
  sound.calls.clear();
  EXPECT_EQ(Do(kMPR_SHUTTLE, clip, &speed), 0);
  EXPECT_EQ(sound.last->pitch, 0x10000u);
  EXPECT_TRUE(sound.Called("pause"));
  // Already paused: no second toggle.
  sound.calls.clear();
  EXPECT_EQ(Do(kMPR_SHUTTLE, clip, &speed), 0);
  EXPECT_FALSE(sound.Called("pause"));
  EXPECT_TRUE(Status(kID).state & kMPR_STATE_STILL);
  // A negative speed changes nothing and still ends 0.
  sound.calls.clear();
  speed = -10;
  EXPECT_EQ(Do(kMPR_SHUTTLE, clip, &speed), 0);
  EXPECT_TRUE(sound.calls.empty());
  EXPECT_EQ(sound.last->pitch, 0x10000u);
}

TEST_F(SoundPlayerTest, StatusFollowsThePlayingClipAndGoesInvalidOnceWhenNothingPlays) {
  const u32 clip = Open();
  ASSERT_EQ(Do(kMPR_PLAY, clip), 0);
  Advance(1000);
  DEVSTATUS st = Status(kID);
  EXPECT_TRUE(st.state & kMPR_STATE_PLAY);
  EXPECT_EQ(Tc(st.tc), "00:00:01:00");
  EXPECT_EQ(Tc(st.out), "00:00:02:00");
  ASSERT_EQ(Do(kMPR_STOP, clip), 0);
  Idle();
  st = Status(kID);
  EXPECT_EQ(SMPTE_WORD(st.tc), kSMPTE_NO_TIME);
  EXPECT_FALSE(st.state & kMPR_STATE_PLAY);
  // Goto without keep playing stops, positions and prerolls.
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 1, 5));
  sound.calls.clear();
  EXPECT_EQ(Do(kMPR_GOTO, clip, &sel), 0);
  EXPECT_TRUE(sound.Called("preroll"));
  EXPECT_FALSE(sound.Called("start"));
  // Goto 4|8 while playing starts again from there.
  ASSERT_EQ(Do(kMPR_PLAY, clip), 0);
  Idle();
  sel.flags = kCLIPSEL_TC | kCLIPSEL_KEEP_PLAYING;
  sound.calls.clear();
  EXPECT_EQ(Do(kMPR_GOTO, clip, &sel), 0);
  EXPECT_TRUE(sound.Called("start"));
  EXPECT_FALSE(sound.Called("stop"));
  // Without flag 4 nothing happens.
  sel.flags = kCLIPSEL_KEEP_PLAYING;
  sound.calls.clear();
  EXPECT_EQ(Do(kMPR_GOTO, clip, &sel), 0);
  EXPECT_TRUE(sound.calls.empty());
}

TEST_F(SoundPlayerTest, RecordsABareNameIntoTheHomeFolderAndEndsWithItsLength) {
  std::ofstream(home + "/take1") << "older";
  CLIPSPEC c = Named("take1", kCLIPSPEC_NAME_DEVICE);
  done.clear();
  ASSERT_TRUE(Send(kID, kMPR_OPEN_RECORD, &c));
  Idle(2);
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].error, 0);
  const u32 clip = done[0].clipRef;
  ASSERT_NE(sound.last, nullptr);
  std::string path;
  ASSERT_TRUE(FT_SPEC_TO_HOST_PATH(&sound.last->file, &path));
  EXPECT_EQ(path, home + "/take1");
  EXPECT_FALSE(std::filesystem::exists(home + "/take1")) << "the older file is replaced";
  EXPECT_TRUE(LoggedContains("Replaced an older file"));

  EXPECT_EQ(Do(kMPR_RECORD_ON, clip), 0);
  EXPECT_TRUE(sound.Called("rec-start"));
  // The recorded file as the writer leaves it.
  std::ofstream(home + "/take1") << "new";
  done.clear();
  ASSERT_TRUE(MPR_CONTROL(kID, kMPR_CLOSE_RECORD, clip, nullptr, nullptr, Record, 0));
  Idle(2);
  EXPECT_TRUE(done.empty()) << "ends when the recorder has closed the file";
  ASSERT_EQ(sound.finishing.size(), 1u);
  sound.finishing[0].first(nullptr, kSM_CLOSED, sound.finishing[0].second);
  Idle();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, 0);
  ASSERT_EQ(done[0].data.size(), sizeof(CLIPSPEC));
  CLIPSPEC result;
  std::memcpy(&result, done[0].data.data(), sizeof result);
  EXPECT_EQ(result.sel.flags, 3u);
  EXPECT_EQ(Tc(result.sel.end), "00:00:02:00");
  EXPECT_EQ(Status(kID).recordClips, 0);
  // A late notice finds nothing.
  sound.finishing[0].first(nullptr, kSM_CLOSED, sound.finishing[0].second);

  // Without the name flag the open is not taken.
  CLIPSPEC unnamed = Named("take2", kCLIPSPEC_NAME_FILE);
  done.clear();
  ASSERT_TRUE(Send(kID, kMPR_OPEN_RECORD, &unnamed));
  Idle(2);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, kMPR_ERR_FAILED);
}

}  // namespace
