// Two-hour media at the cost of one minute: a QuickTime movie of 48 kHz 16-bit stereo sound (a
// sample per sound frame, as QuickTime writes it) beside 25 fps DV, a WAVE file and an MP3 file
// open, tell their duration to the sample and play from 1:59:00; the tables the model keeps for
// two hours are within 2 MB of those it keeps for one minute. The movie and the WAVE file are
// sparse (only what is read at 1:59:00 is written); the MP3 comes from ffmpeg's generator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_firewire.h"
#include "platform/os_movie.h"
#include "platform/os_movie_audio.h"
#include "support/long_media.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kAT = kLONG_AT;

// What the model keeps of its tables.
std::size_t TableBytes(const OS_MOVIE& m) {
  std::size_t n = 0;
  for (const OS_MOVIE_TRACK& t : m.tracks)
    n += t.samples.chunks().size() * sizeof(OS_MOVIE_SAMPLES::Chunk) +
         t.samples.time_runs().size() * sizeof(OS_MOVIE_SAMPLES::TimeRun) + t.samples.sizes().size() * 4;
  return n;
}

// Frames of the movie's sound from frame from, mixed at rate (one track at unity).
std::vector<std::int16_t> Mix(const OS_MOVIE& m, std::size_t track, std::uint64_t from, std::uint32_t count,
                              std::uint32_t rate) {
  OS_MOVIE_MIX_TRACK t{};
  t.track = track, t.volume = 256;
  std::vector<std::int16_t> out(std::size_t(count) * 2);
  OS_MOVIE_MIX(&m, &t, 1, 256, from, count, rate, out.data());
  return out;
}

// ffprobe's duration of the first audio stream, in sample frames at its rate.
std::uint64_t ProbedFrames(const std::string& path) {
  const std::string cmd = "ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts,time_base,sample_rate "
                          "-of default=nw=1 '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  char line[256];
  std::uint64_t ts = 0, rate = 0, num = 0, den = 0;
  while (std::fgets(line, sizeof line, p)) {
    std::sscanf(line, "duration_ts=%lu", &ts);
    std::sscanf(line, "sample_rate=%lu", &rate);
    std::sscanf(line, "time_base=%lu/%lu", &num, &den);
  }
  ::pclose(p);
  return den ? std::uint64_t((unsigned __int128)ts * num * rate / den) : 0;
}

class LongMedia : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("long-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string P(const std::string& n) const { return dir + "/" + n; }
};

TEST_F(LongMedia, ATwoHourQuickTimeMovieOpensPlaysFrom15900AndKeepsOneMinutesTables) {
  ASSERT_TRUE(LONG_QUICKTIME_MOVIE(P("minute.mov"), 60));
  ASSERT_TRUE(LONG_QUICKTIME_MOVIE(P("hours.mov"), 7200));
  OS_MOVIE minute, hours;
  ASSERT_EQ(OS_MOVIE_OPEN(P("minute.mov"), &minute), 0);
  ASSERT_EQ(OS_MOVIE_OPEN(P("hours.mov"), &hours), 0);
  ASSERT_EQ(hours.tracks.size(), 2u);
  EXPECT_EQ(OS_MOVIE_DURATION(&hours), 7200u * 600);
  EXPECT_EQ(OS_MOVIE_MEDIA_DURATION(&hours.tracks[0]), 180000u);
  EXPECT_EQ(OS_MOVIE_MEDIA_DURATION(&hours.tracks[1]), 7200u * 48000);
  EXPECT_LE(TableBytes(hours), TableBytes(minute) + (2u << 20));
  // The picture at 1:59:00 is the DV frame written there.
  std::size_t index = 0;
  ASSERT_TRUE(OS_MOVIE_SAMPLE_AT(&hours.tracks[0], kAT * 25, &index));
  Bytes frame, black;
  ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&hours, 0, index, &frame), 0);
  OS_FW_DV_BLACK_FRAME(false, 0x01590000, &black);
  EXPECT_TRUE(frame == black);
  // The sound from 1:59:00 on, mixed and extracted.
  const std::vector<std::int16_t> mixed = Mix(hours, 1, std::uint64_t(kAT) * 48000, 4800, 48000);
  for (std::uint32_t i = 0; i < 4800; i++) {
    ASSERT_EQ(mixed[2 * i], LONG_LEFT(i)) << "frame " << i;
    ASSERT_EQ(mixed[2 * i + 1], LONG_RIGHT(i)) << "frame " << i;
  }
  OS_MOVIE_AUDIO* ext = nullptr;
  ASSERT_EQ(OS_MOVIE_AUDIO_BEGIN(&hours, nullptr, &ext), 0);
  OS_MOVIE_AUDIO_SET_TIME(ext, std::uint64_t(kAT) * 48000, 48000);
  std::vector<std::uint8_t> data(4800 * 4 + sizeof(OS_AUDIO_BUFFER_LIST));
  auto* list = reinterpret_cast<OS_AUDIO_BUFFER_LIST*>(data.data());
  list->count = 1;
  list->buffers[0] = {2, 4800 * 4, data.data() + sizeof(OS_AUDIO_BUFFER_LIST)};
  std::uint32_t frames = 4800, flags = 0;
  ASSERT_EQ(OS_MOVIE_AUDIO_FILL(ext, &frames, list, &flags), 0);
  ASSERT_EQ(frames, 4800u);
  const auto* be = static_cast<const std::uint8_t*>(list->buffers[0].data);
  for (std::uint32_t i = 0; i < 4800; i++)
    ASSERT_EQ(std::int16_t(be[4 * i] << 8 | be[4 * i + 1]), LONG_LEFT(i)) << "frame " << i;
  OS_MOVIE_AUDIO_END(&ext);
}

TEST_F(LongMedia, ATwoHourWaveFileOpensPlaysFrom15900AndKeepsOneMinutesTables) {
  ASSERT_TRUE(LONG_WAVE_FILE(P("minute.wav"), 60));
  ASSERT_TRUE(LONG_WAVE_FILE(P("hours.wav"), 7200));
  OS_MOVIE minute, hours;
  ASSERT_EQ(OS_MOVIE_OPEN(P("minute.wav"), &minute), 0);
  ASSERT_EQ(OS_MOVIE_OPEN(P("hours.wav"), &hours), 0);
  ASSERT_EQ(hours.tracks.size(), 1u);
  EXPECT_EQ(OS_MOVIE_MEDIA_DURATION(&hours.tracks[0]), 7200u * 48000);
  EXPECT_EQ(OS_MOVIE_DURATION(&hours), 7200u * hours.timeScale);
  EXPECT_LE(TableBytes(hours), TableBytes(minute) + (2u << 20));
  const std::vector<std::int16_t> mixed = Mix(hours, 0, std::uint64_t(kAT) * 48000, 4800, 48000);
  for (std::uint32_t i = 0; i < 4800; i++) {
    ASSERT_EQ(mixed[2 * i], LONG_LEFT(i)) << "frame " << i;
    ASSERT_EQ(mixed[2 * i + 1], LONG_RIGHT(i)) << "frame " << i;
  }
}

TEST_F(LongMedia, ATwoHourMp3FileOpensWithItsExactDurationAndPlaysFrom15900) {
  ASSERT_TRUE(LONG_MP3_FILE(P("minute.mp3"), 60));
  ASSERT_TRUE(LONG_MP3_FILE(P("hours.mp3"), 7200));
  OS_MOVIE minute, hours;
  ASSERT_EQ(OS_MOVIE_OPEN(P("minute.mp3"), &minute), 0);
  ASSERT_EQ(OS_MOVIE_OPEN(P("hours.mp3"), &hours), 0);
  ASSERT_EQ(hours.tracks.size(), 1u);
  EXPECT_EQ(OS_MOVIE_MEDIA_DURATION(&hours.tracks[0]), ProbedFrames(P("hours.mp3"))) << "as ffprobe tells it";
  EXPECT_GE(OS_MOVIE_MEDIA_DURATION(&hours.tracks[0]), 7200u * 8000);
  EXPECT_LE(TableBytes(hours), TableBytes(minute) + (2u << 20));
  // The tone goes on at 1:59:00.
  const std::vector<std::int16_t> mixed = Mix(hours, 0, std::uint64_t(kAT) * 8000, 800, 8000);
  double energy = 0;
  for (std::int16_t v : mixed) energy += double(v) * v;
  EXPECT_GT(std::sqrt(energy / double(mixed.size())), 1000.0);
}

}  // namespace
