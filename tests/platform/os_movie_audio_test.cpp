// Movie audio extraction: the uncompressed codings converted, tracks mixed with saturation,
// positions, the end, other rates through the resampler, compressed codings against ffmpeg's own
// decoding, an installed decoder, and output formats refused.
#include "platform/os_movie_audio.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Packs a four-character code with its first character highest: T("twos") is 0x74776F73. Each
// character passes through uint8_t so that a negative char cannot disturb the bytes above it.
constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

using Bytes = std::vector<std::uint8_t>;

// One track to be written as a single sample. data is already in the track's coding, and frames
// has to agree with it: 100 frames of 16-bit stereo are 400 bytes.
struct SoundTrack {
  std::uint32_t coding;
  std::uint16_t channels, bits;
  std::uint32_t rate;
  Bytes data;
  std::uint32_t frames;
};

// Each test calls Make, begins an extraction on movie and reads it through Fill. ext is handed
// &movie, so a test that makes another movie ends ext first. TearDown ends it before removing the
// folder that holds the movie's file.
class OsMovieAudio : public ::testing::Test {
 protected:
  std::string dir;
  OS_MOVIE movie;
  OS_MOVIE_AUDIO* ext = nullptr;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-audio-XXXXXX";
    dir = fs::canonical(MakeTempHome(tmpl)).string();
  }
  void TearDown() override {
    OS_MOVIE_AUDIO_END(&ext);
    RemoveTempHome(dir);
  }
  std::string P(const std::string& n) const { return dir + "/" + n; }
  // Saves a movie of the tracks and reads it back, as extractions see movies.
  void Make(const std::vector<SoundTrack>& tracks) {
    OS_MOVIE m;
    OS_MOVIE_NEW(P("s.mov"), 600, &m);
    for (const SoundTrack& t : tracks) {
      // The track's time scale is its sample rate, so a sample's duration is simply its frame
      // count. The description takes the rate as 16.16 fixed point; 48000 << 16 fits because rate
      // is unsigned, and rates above 65535 would not.
      const size_t i = OS_MOVIE_ADD_TRACK(&m, T("soun"), t.rate, 0, 0,
                                          OS_MOVIE_SOUND_DESCRIPTION(t.coding, t.channels, t.bits, t.rate << 16));
      OS_MOVIE_ADD_SAMPLE(&m, i, t.data.data(), std::uint32_t(t.data.size()), t.frames);
    }
    ASSERT_EQ(0, OS_MOVIE_SAVE(&m));
    // The assertions return from Make only, not from the calling test; the failure is still
    // recorded.
    ASSERT_EQ(0, OS_MOVIE_OPEN(P("s.mov"), &movie));
  }
  // Fills up to n frames; the output's 16-bit values in host order.
  std::vector<std::int16_t> Fill(std::uint32_t n, std::uint32_t* flags = nullptr) {
    // Room for n stereo frames of 16 bits and one frame more. The buffer announces that spare
    // frame too, so it is the frame count that has to stop the fill.
    std::vector<std::uint8_t> room(n * 4 + 4);
    OS_AUDIO_BUFFER_LIST list{1, {{2, std::uint32_t(room.size()), room.data()}}};
    std::uint32_t frames = n, f = 0;
    EXPECT_EQ(0, OS_MOVIE_AUDIO_FILL(ext, &frames, &list, &f));
    if (flags) *flags = f;
    OS_MOVIE_AUDIO_FORMAT fmt;
    OS_MOVIE_AUDIO_GET_FORMAT(ext, &fmt);
    // The fill writes back how many bytes it made, so near the end the result is shorter than
    // asked, and empty past it.
    std::vector<std::int16_t> out(list.buffers[0].bytes / 2);
    for (size_t i = 0; i < out.size(); i++)
      out[i] = fmt.bigEndian ? std::int16_t(room[2 * i] << 8 | room[2 * i + 1]) : std::int16_t(room[2 * i + 1] << 8 | room[2 * i]);
    // Frames and bytes are reported separately and must agree, for mono output as well.
    EXPECT_EQ(frames * fmt.channels, out.size());
    return out;
  }
};

// A steady signal: n copies of one frame's bytes, so a frame can be checked anywhere in it.
Bytes Repeat(const Bytes& frame, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; i++) b.insert(b.end(), frame.begin(), frame.end());
  return b;
}

TEST_F(OsMovieAudio, UncompressedCodingsBecomeSixteenBitStereo) {
  // Signed 8-bit 0x80 becomes 0x8000, while 'raw ' is unsigned around 0x80, so 0xFF is 0x7F and
  // gives 0x7F00. Wider integers keep their top 16 bits: 0x123456 gives 0x1234. Floats are scaled
  // by 32768, so 0.5 is 16384, and 2.0 is held at 32767 instead of wrapping. Mono goes to both
  // channels.
  const struct {
    const char* name;
    std::uint32_t coding;
    std::uint16_t channels, bits;
    Bytes frame;
    std::int16_t left, right;
  } kCases[] = {
      {"twos 16 stereo", T("twos"), 2, 16, {0x12, 0x34, 0xFE, 0xDC}, 0x1234, std::int16_t(0xFEDC)},
      {"sowt 16 stereo", T("sowt"), 2, 16, {0x34, 0x12, 0xDC, 0xFE}, 0x1234, std::int16_t(0xFEDC)},
      {"twos 8 mono", T("twos"), 1, 8, {0x80}, std::int16_t(0x8000), std::int16_t(0x8000)},
      {"raw 8 mono", T("raw "), 1, 8, {0xFF}, 0x7F00, 0x7F00},
      {"in24 mono", T("in24"), 1, 24, {0x12, 0x34, 0x56}, 0x1234, 0x1234},
      {"in32 stereo", T("in32"), 2, 32, {0x7F, 0xFF, 0, 0, 0x80, 0, 0, 1}, 0x7FFF, std::int16_t(0x8000)},
      {"fl32 mono", T("fl32"), 1, 32, {0x3F, 0x00, 0x00, 0x00}, 16384, 16384},  // 0.5
      {"fl64 mono, over full scale", T("fl64"), 1, 64, {0x40, 0, 0, 0, 0, 0, 0, 0}, 32767, 32767},  // 2.0
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The previous row's extraction was begun on movie, which Make is about to fill anew.
    OS_MOVIE_AUDIO_END(&ext);
    Make({{c.coding, c.channels, c.bits, 48000, Repeat(c.frame, 100), 100}});
    ASSERT_EQ(0, OS_MOVIE_AUDIO_BEGIN(&movie, nullptr, &ext));
    const std::vector<std::int16_t> out = Fill(10);
    ASSERT_EQ(20u, out.size());
    EXPECT_EQ(c.left, out[0]);
    EXPECT_EQ(c.right, out[1]);
    // Value 18 is the left channel of the tenth and last frame, so a slip in the frame size would
    // show by then.
    EXPECT_EQ(c.left, out[18]);
  }
}

TEST_F(OsMovieAudio, TracksMixWithSaturationFromAnyPositionToTheEnd) {
  Bytes ramp;
  for (int k = 0; k < 48000; k++) {
    // Frame k holds k % 20000, so a value read back tells the position it came from.
    const std::uint16_t v = std::uint16_t(k % 20000);
    ramp.insert(ramp.end(), {std::uint8_t(v >> 8), std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  Bytes loud = Repeat({0x4E, 0x20, 0xB1, 0xE0}, 24000);  // 20000 and -20000, half a second
  Make({{T("twos"), 2, 16, 48000, ramp, 48000}, {T("twos"), 2, 16, 48000, loud, 24000}});
  ASSERT_EQ(0, OS_MOVIE_AUDIO_BEGIN(&movie, nullptr, &ext));
  std::vector<std::int16_t> out = Fill(4);
  // Frame 0 is 0 + 20000 and 0 - 20000, frame 1 is 1 + 20000 and 1 - 20000, and so on.
  EXPECT_EQ((std::vector<std::int16_t>{20000, -20000, 20001, -19999, 20002, -19998, 20003, -19997}), out);
  OS_MOVIE_AUDIO_SET_TIME(ext, 19000, 48000);  // 19000 + 20000 saturates
  out = Fill(1);
  // On the left 19000 + 20000 = 39000 is held at 32767; on the right 19000 - 20000 = -1000 fits
  // and stays exact.
  EXPECT_EQ((std::vector<std::int16_t>{32767, -1000}), out);
  // Only the first track is left after half a second; and the movie's scale is any scale.
  OS_MOVIE_AUDIO_SET_TIME(ext, 25 * 30, 25 * 60);  // 0.5 s
  // Half a second is frame 24000, and 24000 % 20000 = 4000. The loud track ended just before it.
  out = Fill(2);
  EXPECT_EQ((std::vector<std::int16_t>{4000, 4000, 4001, 4001}), out);
  // The end: what is left, then nothing and the end flag.
  OS_MOVIE_AUDIO_SET_TIME(ext, 47990, 48000);
  std::uint32_t flags = 0;
  // Ten frames are left of the hundred asked for, which makes 20 values. The short fill does not
  // carry the end flag; the empty one after it does.
  EXPECT_EQ(20u, Fill(100, &flags).size());
  EXPECT_EQ(0u, flags);
  EXPECT_TRUE(Fill(100, &flags).empty());
  EXPECT_EQ(kOS_MOVIE_AUDIO_COMPLETE, flags);
  // Leaving a track out.
  OS_MOVIE_AUDIO_END(&ext);
  // One entry for each track, in track order: 0 leaves the ramp out and 1 keeps the loud track, so
  // its values come back unmixed.
  const std::vector<std::uint8_t> second{0, 1};
  ASSERT_EQ(0, OS_MOVIE_AUDIO_BEGIN(&movie, &second, &ext));
  EXPECT_EQ((std::vector<std::int16_t>{20000, -20000}), Fill(1));
}

TEST_F(OsMovieAudio, OtherRatesAreResampledAndOutputsCanBeSetWithin16Bits) {
  Bytes sine;
  for (int k = 0; k < 24000; k++) {
    const auto v = std::uint16_t(std::int16_t(std::lround(10000 * std::sin(2 * M_PI * 500 * k / 24000.0))));
    sine.insert(sine.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  Make({{T("twos"), 1, 16, 24000, sine, 24000}});
  // Begun without a chosen format, the output is 48 kHz stereo, twice the track's rate, so these
  // fills go through the resampler.
  ASSERT_EQ(0, OS_MOVIE_AUDIO_BEGIN(&movie, nullptr, &ext));
  size_t frames = 0;
  std::vector<std::int16_t> all;
  // The bound ends the test even if no fill ever came back empty. One second needs about a dozen
  // fills of 4000.
  for (int i = 0; i < 100; i++) {
    std::vector<std::int16_t> out = Fill(4000);
    if (out.empty()) break;
    frames += out.size() / 2;
    all.insert(all.end(), out.begin(), out.end());
  }
  EXPECT_NEAR(48000.0, double(frames), 100.0);
  // A 500 Hz sine at 48 kHz, both channels alike, away from the edges.
  for (size_t k = 1000; k < 47000; k += 997) {
    ASSERT_EQ(all[2 * k], all[2 * k + 1]);
    EXPECT_NEAR(10000 * std::sin(2 * M_PI * 500 * double(k) / 48000.0), all[2 * k], 300.0) << k;
  }
  // Mono little-endian output at 24 kHz gives the samples back.
  const OS_MOVIE_AUDIO_FORMAT mono{24000, 1, 16, false};
  ASSERT_EQ(0, OS_MOVIE_AUDIO_SET_FORMAT(ext, &mono));
  OS_MOVIE_AUDIO_SET_TIME(ext, 12000, 24000);
  const std::vector<std::int16_t> back = Fill(3);
  ASSERT_EQ(3u, back.size());
  // The output rate now equals the track's, so the value must match exactly. Frame 12000 of 16-bit
  // mono starts at byte 24000.
  EXPECT_EQ(std::int16_t(sine[24000] << 8 | sine[24001]), back[0]);

  // Each row has a single fault: 24 bits, three channels, or a rate of 4000.
  const OS_MOVIE_AUDIO_FORMAT bad[] = {{48000, 2, 24, true}, {48000, 3, 16, true}, {4000, 2, 16, true}};
  for (const auto& f : bad) EXPECT_EQ(kOS_ERR_MOVIE_AUDIO_FORMAT, OS_MOVIE_AUDIO_SET_FORMAT(ext, &f));
}

// A decoder whose output is easy to recognise: each input byte counts as one stereo frame, and all
// values are the first byte times 100. It reads sample[0], so it needs at least one byte; 255 *
// 100 still fits 16 bits.
bool Decode(const std::uint8_t* sample, std::uint32_t size, std::vector<std::int16_t>* out, std::uint16_t* channels,
            std::uint32_t* rate) {
  out->assign(size_t(size) * 2, std::int16_t(sample[0] * 100));
  *channels = 2;
  *rate = 48000;
  return true;
}

TEST_F(OsMovieAudio, CodingsWithAnInstalledDecoderAreDecodedByItAndUnknownOnesAreRefused) {
  Make({{T("test"), 2, 16, 48000, Bytes(10, 7), 10}});
  // Without a decoder the refusal comes at the beginning, not at the first fill, and ext stays
  // null.
  EXPECT_EQ(kOS_ERR_MOVIE_AUDIO, OS_MOVIE_AUDIO_BEGIN(&movie, nullptr, &ext));
  EXPECT_EQ(nullptr, ext);
  OS_MOVIE_AUDIO_SET_DECODER(T("test"), Decode);
  ASSERT_EQ(0, OS_MOVIE_AUDIO_BEGIN(&movie, nullptr, &ext));
  // The track's bytes are 7, and 7 * 100 = 700 can come from Decode alone.
  EXPECT_EQ((std::vector<std::int16_t>{700, 700}), Fill(1));
  // Decoders are set per coding and not per extraction, so this one would stay for later tests.
  // The last check shows that the coding is refused again once it is gone.
  OS_MOVIE_AUDIO_SET_DECODER(T("test"), nullptr);
  OS_MOVIE_AUDIO_END(&ext);
  EXPECT_EQ(kOS_ERR_MOVIE_AUDIO, OS_MOVIE_AUDIO_BEGIN(&movie, nullptr, &ext));
}

// Compressed sound in movies made by ffmpeg comes out as ffmpeg decodes it.
TEST_F(OsMovieAudio, CompressedCodingsDecodeAsFfmpegDecodesThem) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  for (const char* codec : {"pcm_mulaw", "pcm_alaw", "adpcm_ima_qt"}) {
    SCOPED_TRACE(codec);
    // The first command writes half a second of a 300 Hz tone as a movie in the codec, the second
    // decodes that same movie to plain big-endian samples. Both sides thus start from identical
    // compressed bytes.
    const std::string make = std::string("ffmpeg -v error -f lavfi -i sine=frequency=300:sample_rate=48000 -t 0.5 -ac 2 -c:a ") +
                             codec + " -y '" + P("c.mov") + "' && ffmpeg -v error -i '" + P("c.mov") +
                             "' -f s16be -ac 2 -ar 48000 -y '" + P("c.pcm") + "'";
    ASSERT_EQ(0, std::system(make.c_str()));
    std::ifstream in(P("c.pcm"), std::ios::binary);
    const Bytes pcm((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(0, OS_MOVIE_OPEN(P("c.mov"), &movie));
    OS_MOVIE_AUDIO_END(&ext);
    ASSERT_EQ(0, OS_MOVIE_AUDIO_BEGIN(&movie, nullptr, &ext));
    std::vector<std::int16_t> all;
    for (int i = 0; i < 100; i++) {
      std::vector<std::int16_t> out = Fill(5000);
      if (out.empty()) break;
      all.insert(all.end(), out.begin(), out.end());
    }
    // The lengths must agree before the loop below indexes both by the same i.
    ASSERT_EQ(pcm.size() / 2, all.size());
    for (size_t i = 0; i < all.size(); i++)
      ASSERT_EQ(std::int16_t(pcm[2 * i] << 8 | pcm[2 * i + 1]), all[i]) << i;
  }
}

}  // namespace
