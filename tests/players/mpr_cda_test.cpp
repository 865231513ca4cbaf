// The CD player on the virtual drive: track clips, play of a given track, stepping within the
// disc, the track list as clips, the back end's reports as status, and the failing drive layer.
#include "players/mpr_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/ft_file.h"
#include "peripherals/cd_drive.h"
#include "peripherals/cd_virtual_drive.h"
#include "platform/os_cdrom.h"
#include "support/cd_image.h"
#include "platform/os_folders.h"

namespace {

constexpr u32 kID = 0xCD01;

class CdPlayerTest : public PlayerTest {
 protected:
  VirtualDrive drive;
  i16 volume = 0;

  void SetUp() override {
    PlayerTest::SetUp();
    gDrive = &drive;
  }
  void TearDown() override {
    MPR_KILL();
    CD_AUDIO_SET_DRIVE(nullptr);
    gDrive = nullptr;
    if (volume) OS_VOLUME_UNMOUNT(volume);
    PlayerTest::TearDown();
  }
  // A disc of the given number of tracks, 3 minutes each, in a locked volume of 'trak' files.
  void Disc(int tracks, bool virtualDrive = true) {
    const std::string root = home + "/Audio CD";
    std::filesystem::create_directories(root);
    drive.starts.clear();
    for (int i = 1; i <= tracks; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "%02d Audio Track.aiff", i);
      std::ofstream(root + "/" + file) << "x";
      QVFSSPEC spec{};
      ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(root + "/" + file, &spec, 0));
      FTFINFO info{};
      info.type = FOURCC("trak");
      ASSERT_TRUE(FT_SET_FINFO(&spec, nullptr, nullptr, &info));
      drive.starts.push_back(150 + u32(i - 1) * 180 * 75);
    }
    drive.leadOut = 150 + u32(tracks) * 180 * 75;
    volume = OS_VOLUME_TEST_ADD("Audio CD", root, kOS_VOL_LOCKED);
    if (virtualDrive) CD_AUDIO_SET_DRIVE(DriveProc);
    StartWith({Setup(kMPR_CDA, "CD Player", kID)});
    Idle(2);  // the first polls read the disc
  }
  i32 Do(u16 cmd, u32 clip = 0, const void* data = nullptr) {
    done.clear();
    EXPECT_TRUE(MPR_CONTROL(kID, cmd, clip, data, nullptr, Record, 0)) << cmd;
    Idle();
    EXPECT_EQ(done.size(), 1u) << cmd;
    return done.empty() ? 1 : done.back().error;
  }
  static CLIPSPEC Track(u16 track) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_POSITION;
    c.sel.flags = kCLIPSEL_TRACK;
    c.sel.track = track;
    return c;
  }
  // The track of the drive's last track search (0 for none).
  u32 SearchedTrack() const {
    for (auto r = drive.requests.rbegin(); r != drive.requests.rend(); ++r)
      if (r->code == kCD_REQ_TRACK_SEARCH && r->param[0] == 2) return CD_AUDIO_FROM_BCD(u8(r->param[1]));
    return 0;
  }
};

TEST_F(CdPlayerTest, StepPlaysWithinTheDisc) {
  Disc(10);
  const CLIPSPEC nine = Track(9);
  ASSERT_EQ(Do(kMPR_OPEN_PLAY, 0, &nine), 0);
  const u32 clip = done[0].clipRef;
  ASSERT_EQ(Do(kMPR_PLAY, clip), 0);
  Idle();
  EXPECT_EQ(SearchedTrack(), 9u);
  EXPECT_TRUE(Status(kID).state & kMPR_STATE_PLAY);
  struct Case {
    i16 count;
    u32 track;
  } cases[] = {{3, 10}, {-20, 1}, {2, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(Do(kMPR_STEP, 0, &c.count), 0) << c.count;
    Idle();
    EXPECT_EQ(SearchedTrack(), c.track) << c.count;
  }
  // Step names no clip; with one it fails.
  const i16 one = 1;
  EXPECT_EQ(Do(kMPR_STEP, clip, &one), kMPR_ERR_CD);
}

TEST_F(CdPlayerTest, TracksOpenOnlyWhenOnTheDisc) {
  Disc(3);
  const CLIPSPEC three = Track(3), four = Track(4);
  CLIPSPEC none = Track(2);
  none.flags &= ~u32(kCLIPSPEC_POSITION);
  EXPECT_EQ(Do(kMPR_OPEN_PLAY, 0, &three), 0);
  EXPECT_EQ(Do(kMPR_OPEN_PLAY, 0, &four), kMPR_ERR_CD);
  EXPECT_EQ(Do(kMPR_OPEN_PLAY, 0, &none), kMPR_ERR_CD);
  EXPECT_EQ(Status(kID).playClips, 1);
  for (u16 cmd : {kMPR_FFD, kMPR_REW, kMPR_SHUTTLE}) EXPECT_EQ(Do(cmd), kMPR_ERR_CD) << cmd;
  EXPECT_EQ(Do(kMPR_CLOSE_PLAY, 0), kMPR_ERR_CD);
}

TEST_F(CdPlayerTest, ListsTheTracksAsClips) {
  Disc(12);
  const i16 kind = 0;
  ASSERT_EQ(Do(kMPR_CLIPLIST, 0, &kind), 0);
  ASSERT_EQ(done[0].data.size(), 12 * sizeof(CLIPSPEC));
  std::vector<CLIPSPEC> list(12);
  std::memcpy(list.data(), done[0].data.data(), done[0].data.size());
  std::vector<u16> tracks;
  for (const CLIPSPEC& c : list) {
    EXPECT_EQ(c.flags, 6u);
    EXPECT_EQ(c.clipId, kID);
    EXPECT_EQ(c.sel.flags, 19u);
    EXPECT_EQ(Tc(c.sel.end), "00:03:00:00");
    tracks.push_back(c.sel.track);
  }
  std::sort(tracks.begin(), tracks.end());
  for (u16 i = 0; i < 12; ++i) EXPECT_EQ(tracks[i], i + 1);
}

TEST_F(CdPlayerTest, ReportsBecomeStatus) {
  Disc(3);
  // Play without a clip starts the disc from its first track.
  ASSERT_EQ(Do(kMPR_PLAY), 0);
  EXPECT_EQ(SearchedTrack(), 1u);
  Advance(2000);
  DEVSTATUS st = Status(kID);
  EXPECT_TRUE(st.state & kMPR_STATE_PLAY);
  EXPECT_EQ(Tc(st.tc3), "00:00:02:00") << "the track time";
  EXPECT_NE(SMPTE_WORD(st.tc), kSMPTE_NO_TIME);
  EXPECT_EQ(Do(kMPR_STILL_CMD), 0);
  Idle(2);
  st = Status(kID);
  EXPECT_TRUE(st.state & kMPR_STATE_STILL);
  EXPECT_FALSE(st.state & kMPR_STATE_PLAY);
  EXPECT_FALSE(st.devStatus & kMPR_DEVST_NO_MEDIA);
  drive.present = false;
  Idle(2);
  EXPECT_TRUE(Status(kID).devStatus & kMPR_DEVST_NO_MEDIA);
}

TEST_F(CdPlayerTest, OnTheFailingDriveLayerEveryTransportFails) {
  Disc(3, false);
  const i16 step = 1;
  for (u16 cmd : {kMPR_PLAY, kMPR_STOP, kMPR_STILL_CMD, kMPR_EJECT}) EXPECT_EQ(Do(cmd), kMPR_ERR_CD) << cmd;
  EXPECT_EQ(Do(kMPR_STEP, 0, &step), kMPR_ERR_CD);
  const i16 kind = 0;
  EXPECT_EQ(Do(kMPR_CLIPLIST, 0, &kind), kMPR_ERR_CD);
}

// The CD player on the drive layer itself, over a CD image: it opens, lists the image's three
// one-second tracks, plays track 2 by read-out (on the null output) and stops.
TEST_F(CdPlayerTest, OpensOnTheDriveLayerOverACdImage) {
  CdImage image(home);
  OS_CDROM_SET_IMAGES({image.cue});
  CD_DRIVE_SET_OUTPUT("");
  ASSERT_EQ(CD_DRIVE_INSTALL(), 1);
  StartWith({Setup(kMPR_CDA, "CD Player", kID)});
  Idle(2);
  EXPECT_FALSE(Status(kID).devStatus & kMPR_DEVST_NO_MEDIA);
  const i16 kind = 0;
  ASSERT_EQ(Do(kMPR_CLIPLIST, 0, &kind), 0);
  ASSERT_EQ(done[0].data.size(), 3 * sizeof(CLIPSPEC));
  std::vector<CLIPSPEC> list(3);
  std::memcpy(list.data(), done[0].data.data(), done[0].data.size());
  for (const CLIPSPEC& c : list) EXPECT_EQ(Tc(c.sel.end), "00:00:01:00");
  const CLIPSPEC two = Track(2);
  ASSERT_EQ(Do(kMPR_OPEN_PLAY, 0, &two), 0);
  ASSERT_EQ(Do(kMPR_PLAY, done[0].clipRef), 0);
  Idle(2);
  EXPECT_TRUE(Status(kID).state & kMPR_STATE_PLAY);
  EXPECT_EQ(Do(kMPR_STOP), 0);
  MPR_KILL();
  CD_DRIVE_REMOVE();
  OS_CDROM_SET_IMAGES({});
  // The drive layer's folder of track folders goes with the drives.
  const char* tmp = std::getenv("TMPDIR");
  EXPECT_FALSE(std::filesystem::exists(std::string(tmp && *tmp ? tmp : "/tmp") + "/tavik-cd-" + std::to_string(getpid())));
}

}  // namespace
