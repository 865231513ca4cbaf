// Media files that are not movies play through the movie layer's sound: an MP3 file from ffmpeg
// opens as an audio-only movie of its length, and playing it to its end feeds the device its
// decoded sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/smpte.h"
#include "media/qt.h"
#include "platform/os_clock.h"
#include "platform/os_sound.h"

namespace {

class QtImportTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    QT_INIT();
  }
  void TearDown() override {
    OS_SOUND_RESET_DEVICES();
    LoggedTest::TearDown();
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  std::string Wav() {
    std::ifstream in(Path("out.wav"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(QtImportTest, AnMp3FilePlaysItsSoundToTheEnd) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const std::string make = "ffmpeg -v error -f lavfi -i sine=frequency=441:sample_rate=48000:duration=1 -ac 2 "
                           "-b:a 192k -y '" + Path("tone.mp3") + "'";
  ASSERT_EQ(0, std::system(make.c_str()));
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE("WAVE test", kOS_SOUND_WAV, Path("out.wav")));
  QVFSSPEC spec{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(Path("tone.mp3"), &spec, 0));
  QT_MOVIE* m = QT_MOVIE_OPEN(&spec, 0x1900);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->trackCount, 1);
  u32 frames = 0;
  ASSERT_EQ(QT_MOVIE_GET_PROPERTY(m, 2, &frames), 1);
  EXPECT_NEAR(f64(frames), 25.0, 1.0);  // a second at 25 frames a second
  QTCOMPONENT c = QT_COMP_OPEN_EXT(FOURCC("sdev"), FOURCC("WAVE"), 0, 0, 0);
  ASSERT_NE(c, 0u);
  QT_MOVIE_SET_PROPERTY(m, 8, &c);
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  QT_MOVIE_IDLE(m);
  // Plays until the sink holds the whole second.
  for (int i = 0; i < 200 && (Wav().size() < 44 || Wav().size() - 44 < 44000u * 4); ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    if (QT_MOVIE_SOUND_CHANNEL(m)) {
      ASSERT_TRUE(OS_SOUND_SETTLE(QT_MOVIE_SOUND_CHANNEL(m)));
    }
    QT_MOVIE_IDLE(m);
  }
  const std::string w = Wav();
  ASSERT_GE(w.size(), 44u + 44000u * 4);
  // The tone's level on both sides, past the decoder's first frame, as ffmpeg decodes it.
  const std::string decode = "ffmpeg -v error -i '" + Path("tone.mp3") + "' -f s16le -y '" + Path("tone.pcm") + "'";
  ASSERT_EQ(0, std::system(decode.c_str()));
  std::ifstream in(Path("tone.pcm"), std::ios::binary);
  const std::string pcm((std::istreambuf_iterator<char>(in)), {});
  int peak = 0;
  for (std::size_t i = 4 * 4800; i + 1 < pcm.size(); i += 2)
    peak = std::max(peak, std::abs(int(i16(u16(u8(pcm[i]) | u8(pcm[i + 1]) << 8)))));
  ASSERT_GT(peak, 1000);
  int peakL = 0, peakR = 0;
  for (std::size_t i = 44 + 4 * 4800; i + 3 < w.size(); i += 4) {
    peakL = std::max(peakL, std::abs(int(i16(u16(u8(w[i]) | u8(w[i + 1]) << 8)))));
    peakR = std::max(peakR, std::abs(int(i16(u16(u8(w[i + 2]) | u8(w[i + 3]) << 8)))));
  }
  EXPECT_NEAR(peakL, peak, 2);
  EXPECT_NEAR(peakR, peak, 2);
  QT_MOVIE_DISPOSE(&m);
}

}  // namespace
