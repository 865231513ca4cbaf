// The CD drive layer on libcdio's image driver: a CUE sheet and BIN file the test writes stand
// for a disc in a drive. The back end finds it as "Audio CD", reads its table of contents, plays
// a track by digital read-out onto an ALSA `file` PCM of the test's own configuration, pauses,
// resumes and reports the position on the test clock; an image that goes away is a disc removed.
#include "peripherals/cd_drive.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "framework/log_capture.h"
#include "framework/mem.h"
#include "framework/smpte.h"
#include "peripherals/cd_audio.h"
#include "platform/os_alsa.h"
#include "platform/os_cdrom.h"
#include "platform/os_clock.h"
#include "platform/os_sound.h"
#include "support/alsa_config.h"
#include "support/cd_image.h"

namespace fs = std::filesystem;

namespace {

// Buffers the read-out started on the sound output.
std::atomic<int> gStarts{0};
void _Started() { ++gStarts; }

class CdDrive : public LoggedTest {
 protected:
  static inline TestAlsaConfig* alsa = nullptr;
  std::vector<u32> messages;
  CdAudio* cd = nullptr;

  static void SetUpTestSuite() { alsa = new TestAlsaConfig(); }
  static void TearDownTestSuite() {
    delete alsa;
    alsa = nullptr;
  }
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    alsa->Clear();
    OS_SOUND_RESET_DEVICES();
    OS_ALSA_SCAN();
    CD_DRIVE_SET_OUTPUT("tfile");
  }
  void TearDown() override {
    CD_AUDIO_KILL(cd);
    CD_DRIVE_REMOVE();
    OS_CDROM_SET_IMAGES({});
    OS_SOUND_RESET_DEVICES();
    OS_CLOCK_SET_MANUAL(false);
    OS_SOUND_SET_START_PROBE(nullptr);
    LoggedTest::TearDown();
  }
  static u32 Hook(CdAudio*, u32 message, void*, void* refcon) {
    static_cast<CdDrive*>(refcon)->messages.push_back(message);
    return 0;
  }
  int Count(u32 message) const { return int(std::count(messages.begin(), messages.end(), message)); }
  void Open(const CdImage& image) {
    OS_CDROM_SET_IMAGES({image.cue});
    ASSERT_EQ(CD_DRIVE_INSTALL(), 1);
    cd = CD_AUDIO_INIT(Hook, 0, 0, this);
    ASSERT_NE(cd, nullptr);
    ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
    ASSERT_EQ(Count(kCD_MSG_INSERTED), 1);
  }
  // The track time the drive reports, in 1/75 s.
  u32 TrackTime() {
    EXPECT_EQ(CD_AUDIO_IDLE(cd), 1);
    return (u32(cd->trackMin) * 60 + cd->trackSec) * 75 + cd->trackFrame;
  }
  // Polls until the drive reports the status, the clock advanced by step each time.
  bool PollUntil(u32 status, u64 stepUs = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!CD_AUDIO_IDLE(cd)) return false;
      if (cd->audioStatus == status) return true;
      if (stepUs) OS_CLOCK_ADVANCE_US(stepUs);
      std::this_thread::yield();
    }
    return false;
  }
  // Waits until the read-out has started n buffers on the output.
  static bool Started(int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gStarts.load() < n)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::yield();
    return true;
  }
  bool PollUntilTrackTime(u32 frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (TrackTime() == frames) return true;
      std::this_thread::yield();
    }
    return false;
  }
  std::string Dir() const { return alsa->Dir(); }
};

TEST_F(CdDrive, TheImageIsAnAudioCdWithItsTableOfContents) {
  CdImage image(Dir());
  CdDriveEntry* drives = nullptr;
  OS_CDROM_SET_IMAGES({image.cue});
  ASSERT_EQ(CD_DRIVE_INSTALL(), 1);
  ASSERT_EQ(CD_AUDIO_LIST_DRIVES(&drives), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(drives->name + 1), drives->name[0]), "Audio CD");
  MEM_DISPOSE_PTR(&drives);
  cd = CD_AUDIO_INIT(Hook, 0, 0, this);
  ASSERT_NE(cd, nullptr);
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
  EXPECT_EQ(Count(kCD_MSG_INSERTED), 1);
  EXPECT_EQ(cd->firstTrack, 1);
  EXPECT_EQ(cd->lastTrack, 3);
  // Three seconds after the two of the pregap.
  EXPECT_EQ(cd->leadMin, 0);
  EXPECT_EQ(cd->leadSec, 5);
  EXPECT_EQ(cd->leadFrame, 0);
  CdTrackEntry* tracks = nullptr;
  ASSERT_EQ(CD_AUDIO_LIST_TRACKS(cd, &tracks), 3);
  for (u32 i = 0; i < 3; ++i) {
    const CdTrackEntry* e = MEM_DB_AT<CdTrackEntry>(tracks, i);
    EXPECT_EQ(e->track, i + 1);
    EXPECT_EQ(e->startMin, 0);
    EXPECT_EQ(e->startSec, 2 + i) << "track " << i + 1;
    EXPECT_EQ(e->startFrame, 0);
    EXPECT_EQ(e->duration.seconds, 1);
    EXPECT_EQ(e->duration.frames, 0);
  }
  MEM_DISPOSE_PTR(&tracks);
  u8 present = 0;
  ASSERT_EQ(CD_AUDIO_GET_PROPERTY(cd, 10, &present), 1);
  EXPECT_EQ(present, 1);
}

TEST_F(CdDrive, TrackTwoPlaysOntoTheFilePcmPausesResumesAndTellsItsPosition) {
  OS_CLOCK_SET_MANUAL(true);
  gStarts = 0;
  OS_SOUND_SET_START_PROBE(_Started);
  CdImage image(Dir());
  Open(image);
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 1, 2, 2, nullptr, nullptr), 1);  // track 2 alone
  ASSERT_TRUE(Started(1));
  ASSERT_TRUE(PollUntil(kCD_PLAYING));
  EXPECT_EQ(cd->track, 2);
  EXPECT_EQ(TrackTime(), 0u);
  // A fifth of a second on, the next fifth plays.
  OS_CLOCK_ADVANCE_US(200'000);
  ASSERT_TRUE(Started(2));
  ASSERT_TRUE(PollUntilTrackTime(15));
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 3, 0, 0, nullptr, nullptr), 1);  // pause
  ASSERT_TRUE(PollUntil(kCD_PAUSED));
  OS_CLOCK_ADVANCE_US(2'000'000);
  EXPECT_EQ(TrackTime(), 15u);  // held
  EXPECT_EQ(cd->audioStatus, kCD_PAUSED);
  SMPTERec disc{};
  ASSERT_EQ(CD_AUDIO_GET_PROPERTY(cd, 3, &disc), 1);
  EXPECT_EQ(disc.seconds, 3);  // 0:03 on the disc, a fifth into track 2
  EXPECT_EQ(disc.frames, 5);
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 3, 0, 0, nullptr, nullptr), 1);  // resume
  ASSERT_TRUE(PollUntil(kCD_STOPPED, 50'000));
  CD_AUDIO_KILL(cd);
  cd = nullptr;
  CD_DRIVE_REMOVE();

  std::ifstream in(alsa->Path("out.raw"), std::ios::binary);
  const std::vector<u8> played((std::istreambuf_iterator<char>(in)), {});
  // Exactly track 2, its tone sample for sample, and nothing of track 3.
  ASSERT_EQ(played.size(), image.tracks[1].size());
  EXPECT_TRUE(played == image.tracks[1]);
}

TEST_F(CdDrive, AnImageThatGoesIsNoDiscAndOneThatComesBackIsInserted) {
  CdImage image(Dir());
  Open(image);
  fs::rename(image.cue, image.cue + ".away");
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
  EXPECT_EQ(Count(kCD_MSG_REMOVED), 1);
  u8 present = 1;
  ASSERT_EQ(CD_AUDIO_GET_PROPERTY(cd, 10, &present), 1);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(CD_AUDIO_TRANSPORT(cd, 0, 1, 0, nullptr, nullptr), 0);
  fs::rename(image.cue + ".away", image.cue);
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
  EXPECT_EQ(Count(kCD_MSG_INSERTED), 2);
  EXPECT_EQ(cd->lastTrack, 3);
}

TEST_F(CdDrive, AMissingOrDamagedImageIsNoDrive) {
  for (const char* sheet : {"", "FILE \"none.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
                            "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 99:99:99\n"}) {
    const std::string cue = Dir() + "/damaged.cue";
    std::ofstream(cue) << sheet;
    OS_CDROM_SET_IMAGES({cue, Dir() + "/missing.cue"});
    EXPECT_EQ(CD_DRIVE_INSTALL(), 0) << sheet;
    EXPECT_EQ(CD_AUDIO_INIT(Hook, 0, 0, this), nullptr);
  }
  bool noDrive = false;
  for (const std::string& l : Logged()) noDrive |= l.find("No (valid) drive(s) detected.") != std::string::npos;
  EXPECT_TRUE(noDrive);
}

}  // namespace
