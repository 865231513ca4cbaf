// MP3 files from ffmpeg through the running sound layer: described by the movie layer and then
// measured by the frame scanner (kind 6, their rate and bit rate), and played as sound clips to
// their end before the selection-done and stopped notices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/log_capture.h"
#include "framework/smpte.h"
#include "media/media.h"
#include "media/qt.h"
#include "media/sm.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_sound.h"

namespace {

class SmMp3Test : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    OS_CLOCK_SET_MANUAL(true);
    QT_INIT();
    ASSERT_EQ(SM_INIT(), 1);
    ASSERT_TRUE(OS_SOUND_ADD_DEVICE("WAVE test", kOS_SOUND_WAV, Path("out.wav")));
  }
  void TearDown() override {
    OS_SOUND_RESET_DEVICES();
    LoggedTest::TearDown();
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  // A tone from ffmpeg; false (the test is skipped) without ffmpeg.
  bool Make(const std::string& name, const std::string& options, QVFSSPEC* spec) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return false;
    const std::string cmd = "ffmpeg -v error -f lavfi -i sine=frequency=440:" + options + " -y '" + Path(name) + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), spec, 0));
    return true;
  }
  size_t WavFrames() {
    std::ifstream in(Path("out.wav"), std::ios::binary);
    const std::string w((std::istreambuf_iterator<char>(in)), {});
    return w.size() < 44 ? 0 : (w.size() - 44) / 4;
  }
};

TEST_F(SmMp3Test, AnMp3FileIsMeasuredByItsFrames) {
  const struct {
    const char* options;
    u32 rate, kbits;
    u16 channels;
  } cases[] = {
      {"sample_rate=44100:duration=2 -ac 2 -b:a 160k", 44100, 160, 2},
      {"sample_rate=24000:duration=2 -ac 1 -b:a 64k", 24000, 64, 1},  // MPEG 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    QVFSSPEC s{};
    if (!Make("tone.mp3", c.options, &s)) GTEST_SKIP() << "ffmpeg not installed";
    AUDIO_INFO a;
    ASSERT_TRUE(MEDIA_GET_FILE_AUDIO_DATA(&s, &a));
    EXPECT_EQ(a.fileKind, kMEDIA_KIND_MP3_SCAN);
    EXPECT_EQ(a.sampleRate, c.rate << 16);
    EXPECT_EQ(a.compression, c.kbits << 16);
    EXPECT_EQ(a.frameHeader >> 21, 0x7FFu);
    EXPECT_NEAR(f64(a.frames), 50.0, 2.0);  // two seconds at 25 frames a second
    EXPECT_EQ(SMPTE_TIME2FRAMES(SMPTE_WORD(a.duration)), a.frames);
  }
}

struct Notes {
  std::vector<i16> codes;
};
void Note(SM_CLIP*, i16 code, void* refcon) { static_cast<Notes*>(refcon)->codes.push_back(code); }

TEST_F(SmMp3Test, AnMp3ClipPlaysToItsEnd) {
  QVFSSPEC s{};
  if (!Make("tone.mp3", "sample_rate=48000:duration=1 -ac 2 -b:a 192k", &s)) GTEST_SKIP() << "ffmpeg not installed";
  Notes n;
  SM_CLIP* c = SM_OPEN(&s, 2, 2, 0, Note, &n);  // the second device of the registry: the WAV sink
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(SM_START(c), 1);
  bool stopped = false;
  for (u32 t = 0; t <= 5000 && !stopped; t += 100) {
    OS_CLOCK_ADVANCE_US(100000);
    OS_IO_DRAIN();
    if (QT_MOVIE* m = _SM_CLIP_MOVIE(c); m && QT_MOVIE_SOUND_CHANNEL(m)) {
      EXPECT_TRUE(OS_SOUND_SETTLE(QT_MOVIE_SOUND_CHANNEL(m)));
    }
    _FT_ASYNC_CHECK();
    _SM_IDLE(nullptr);
    for (i16 code : n.codes) stopped = stopped || code == kSM_STOPPED;
  }
  ASSERT_TRUE(stopped);
  EXPECT_EQ(n.codes, std::vector<i16>({kSM_OPENED, kSM_STARTED, kSM_SELECTION_DONE, kSM_STOPPED}));
  // The whole second reached the device before the clip said it was done.
  EXPECT_NEAR(f64(WavFrames()), 48000.0, 480.0);
  SM_CLOSE(&c);
}

}  // namespace
