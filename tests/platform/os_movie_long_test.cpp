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

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

constexpr std::uint32_t kAT = 7140;                 // 1:59:00 in seconds
constexpr std::uint64_t kVIDEO_SECOND = 25 * 144000;
constexpr std::uint64_t kSOUND_SECOND = 48000 * 4;
constexpr std::uint64_t kBASE = 1 << 20;            // the media data, after the 'moov'

// The sound of 1:59:00 on: a ramp on the left, its inverse on the right.
std::int16_t Left(std::uint32_t i) { return std::int16_t(i * 3); }
std::int16_t Right(std::uint32_t i) { return std::int16_t(~(i * 3)); }

void Track(Bytes* o, std::uint32_t id, std::uint32_t handler, std::uint32_t scale, const Bytes& description,
           std::uint32_t samples, std::uint32_t sampleSize, std::uint32_t perChunk,
           const std::vector<std::uint64_t>& offsets) {
  std::size_t trak = OS_ATOM_BEGIN(o, T("trak"));
  std::size_t a = OS_ATOM_BEGIN(o, T("tkhd"));
  OS_PUT32(o, 0xF), OS_PUT32(o, 0), OS_PUT32(o, 0), OS_PUT32(o, id);
  o->insert(o->end(), 68, 0);
  OS_ATOM_END(o, a);
  std::size_t mdia = OS_ATOM_BEGIN(o, T("mdia"));
  a = OS_ATOM_BEGIN(o, T("mdhd"));
  OS_PUT32(o, 0), OS_PUT32(o, 0), OS_PUT32(o, 0), OS_PUT32(o, scale), OS_PUT32(o, samples), OS_PUT32(o, 0);
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("hdlr"));
  OS_PUT32(o, 0), OS_PUT32(o, T("mhlr")), OS_PUT32(o, handler);
  o->insert(o->end(), 13, 0);
  OS_ATOM_END(o, a);
  std::size_t minf = OS_ATOM_BEGIN(o, T("minf"));
  std::size_t dinf = OS_ATOM_BEGIN(o, T("dinf"));
  a = OS_ATOM_BEGIN(o, T("dref"));
  OS_PUT32(o, 0), OS_PUT32(o, 1), OS_PUT32(o, 12), OS_PUT32(o, T("alis")), OS_PUT32(o, 1);
  OS_ATOM_END(o, a);
  OS_ATOM_END(o, dinf);
  std::size_t stbl = OS_ATOM_BEGIN(o, T("stbl"));
  a = OS_ATOM_BEGIN(o, T("stsd"));
  OS_PUT32(o, 0), OS_PUT32(o, 1);
  o->insert(o->end(), description.begin(), description.end());
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("stts"));
  OS_PUT32(o, 0), OS_PUT32(o, 1), OS_PUT32(o, samples), OS_PUT32(o, 1);
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("stsc"));
  OS_PUT32(o, 0), OS_PUT32(o, 1), OS_PUT32(o, 1), OS_PUT32(o, perChunk), OS_PUT32(o, 1);
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("stsz"));
  OS_PUT32(o, 0), OS_PUT32(o, sampleSize), OS_PUT32(o, samples);
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("co64"));
  OS_PUT32(o, 0), OS_PUT32(o, std::uint32_t(offsets.size()));
  for (std::uint64_t off : offsets) OS_PUT64(o, off);
  OS_ATOM_END(o, a);
  OS_ATOM_END(o, stbl);
  OS_ATOM_END(o, minf);
  OS_ATOM_END(o, mdia);
  OS_ATOM_END(o, trak);
}

void PutAt(int fd, std::uint64_t at, const Bytes& b) {
  ASSERT_EQ(::pwrite(fd, b.data(), b.size(), off_t(at)), ssize_t(b.size()));
}

// The sound written at sample frame first on, big-endian ('twos') or little-endian (WAVE).
Bytes Ramp(std::uint32_t frames, bool little) {
  Bytes b;
  for (std::uint32_t i = 0; i < frames; i++)
    for (std::int16_t v : {Left(i), Right(i)}) {
      const std::uint16_t u = std::uint16_t(v);
      if (little) b.push_back(std::uint8_t(u)), b.push_back(std::uint8_t(u >> 8));
      else b.push_back(std::uint8_t(u >> 8)), b.push_back(std::uint8_t(u));
    }
  return b;
}

// Every second a chunk of 25 DV frames and then one of 48000 sound frames, as movies of
// interleaved media are laid out.
void QuickTimeMovie(const std::string& path, std::uint32_t seconds) {
  std::vector<std::uint64_t> video, sound;
  for (std::uint32_t k = 0; k < seconds; k++) {
    video.push_back(kBASE + k * (kVIDEO_SECOND + kSOUND_SECOND));
    sound.push_back(video.back() + kVIDEO_SECOND);
  }
  Bytes o;
  OS_PUT32(&o, 20), OS_PUT32(&o, T("ftyp")), OS_PUT32(&o, T("qt  ")), OS_PUT32(&o, 0x200), OS_PUT32(&o, T("qt  "));
  std::size_t moov = OS_ATOM_BEGIN(&o, T("moov"));
  std::size_t a = OS_ATOM_BEGIN(&o, T("mvhd"));
  OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, 600), OS_PUT32(&o, seconds * 600);
  o.insert(o.end(), 80, 0);
  OS_ATOM_END(&o, a);
  Track(&o, 1, T("vide"), 25, OS_MOVIE_VIDEO_DESCRIPTION(T("dvcp"), 720, 576), seconds * 25, 144000, 25, video);
  Track(&o, 2, T("soun"), 48000, OS_MOVIE_SOUND_DESCRIPTION(T("twos"), 2, 16, 48000u << 16), seconds * 48000, 1, 48000,
        sound);
  OS_ATOM_END(&o, moov);
  ASSERT_LT(o.size() + 16, kBASE);
  // The media data atom: a 64-bit size over everything after the 'moov'.
  const std::uint64_t end = kBASE + std::uint64_t(seconds) * (kVIDEO_SECOND + kSOUND_SECOND);
  const std::uint64_t free = kBASE - o.size() - 16;
  OS_PUT32(&o, std::uint32_t(free)), OS_PUT32(&o, T("free"));
  o.resize(kBASE - 16, 0);
  OS_PUT32(&o, 1), OS_PUT32(&o, T("mdat")), OS_PUT64(&o, end - (kBASE - 16));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  PutAt(fd, 0, o);
  ASSERT_EQ(::ftruncate(fd, off_t(end)), 0);
  if (seconds > kAT) {
    Bytes frame;
    OS_FW_DV_BLACK_FRAME(false, 0x01590000, &frame);  // 01:59:00:00
    PutAt(fd, video[kAT], frame);
    PutAt(fd, sound[kAT], Ramp(48000, false));
  }
  ::close(fd);
}

void WaveFile(const std::string& path, std::uint32_t seconds) {
  const std::uint32_t data = seconds * 48000u * 4;
  Bytes h;
  auto le32 = [&](std::uint32_t v) { for (int i = 0; i < 4; i++) h.push_back(std::uint8_t(v >> (8 * i))); };
  auto le16 = [&](std::uint16_t v) { h.push_back(std::uint8_t(v)), h.push_back(std::uint8_t(v >> 8)); };
  h.insert(h.end(), {'R', 'I', 'F', 'F'}), le32(36 + data), h.insert(h.end(), {'W', 'A', 'V', 'E'});
  h.insert(h.end(), {'f', 'm', 't', ' '}), le32(16), le16(1), le16(2), le32(48000), le32(192000), le16(4), le16(16);
  h.insert(h.end(), {'d', 'a', 't', 'a'}), le32(data);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  PutAt(fd, 0, h);
  ASSERT_EQ(::ftruncate(fd, off_t(44 + std::uint64_t(data))), 0);
  if (seconds > kAT) PutAt(fd, 44 + std::uint64_t(kAT) * kSOUND_SECOND, Ramp(48000, true));
  ::close(fd);
}

// A tone, so that what is played at 1:59:00 is not silence.
void Mp3File(const std::string& path, std::uint32_t seconds) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t " +
                          std::to_string(seconds) + " -ac 1 -c:a libmp3lame -b:a 8k '" + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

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
  QuickTimeMovie(P("minute.mov"), 60);
  QuickTimeMovie(P("hours.mov"), 7200);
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
    ASSERT_EQ(mixed[2 * i], Left(i)) << "frame " << i;
    ASSERT_EQ(mixed[2 * i + 1], Right(i)) << "frame " << i;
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
    ASSERT_EQ(std::int16_t(be[4 * i] << 8 | be[4 * i + 1]), Left(i)) << "frame " << i;
  OS_MOVIE_AUDIO_END(&ext);
}

TEST_F(LongMedia, ATwoHourWaveFileOpensPlaysFrom15900AndKeepsOneMinutesTables) {
  WaveFile(P("minute.wav"), 60);
  WaveFile(P("hours.wav"), 7200);
  OS_MOVIE minute, hours;
  ASSERT_EQ(OS_MOVIE_OPEN(P("minute.wav"), &minute), 0);
  ASSERT_EQ(OS_MOVIE_OPEN(P("hours.wav"), &hours), 0);
  ASSERT_EQ(hours.tracks.size(), 1u);
  EXPECT_EQ(OS_MOVIE_MEDIA_DURATION(&hours.tracks[0]), 7200u * 48000);
  EXPECT_EQ(OS_MOVIE_DURATION(&hours), 7200u * hours.timeScale);
  EXPECT_LE(TableBytes(hours), TableBytes(minute) + (2u << 20));
  const std::vector<std::int16_t> mixed = Mix(hours, 0, std::uint64_t(kAT) * 48000, 4800, 48000);
  for (std::uint32_t i = 0; i < 4800; i++) {
    ASSERT_EQ(mixed[2 * i], Left(i)) << "frame " << i;
    ASSERT_EQ(mixed[2 * i + 1], Right(i)) << "frame " << i;
  }
}

TEST_F(LongMedia, ATwoHourMp3FileOpensWithItsExactDurationAndPlaysFrom15900) {
  Mp3File(P("minute.mp3"), 60);
  Mp3File(P("hours.mp3"), 7200);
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
