// Movie importers: AIFF, AIFC and WAVE PCM read in place, byte for byte; MP3, M4A, AVI, MPEG and
// raw DV files from ffmpeg decoded to the samples ffmpeg itself decodes; play lists, text and
// damaged headers refused; an imported movie never saved over its file.
#include "platform/os_movie_import.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os_files.h"
#include "platform/os_movie.h"
#include "platform/os_movie_audio.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The array reference of length five admits only four-character literals, the fifth being the
// terminator. The first character lands in the top byte, so T("twos") is 0x74776F73, the same
// value OS_BE32 reads from those four bytes. The uint8_t casts keep a character above 0x7F from
// spreading its sign over the other bytes.
constexpr std::uint32_t T(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

void Be16(Bytes* b, std::uint16_t v) { b->push_back(std::uint8_t(v >> 8)), b->push_back(std::uint8_t(v)); }
// The high half goes first here and the low half first in Le32: 0x12345678 becomes 12 34 56 78
// here and 78 56 34 12 there.
void Be32(Bytes* b, std::uint32_t v) { Be16(b, std::uint16_t(v >> 16)), Be16(b, std::uint16_t(v)); }
void Le16(Bytes* b, std::uint16_t v) { b->push_back(std::uint8_t(v)), b->push_back(std::uint8_t(v >> 8)); }
void Le32(Bytes* b, std::uint32_t v) { Le16(b, std::uint16_t(v)), Le16(b, std::uint16_t(v >> 16)); }
// Four bytes are copied without looking for a terminator, so shorter names need their blank, as in
// "fmt ".
void Tag(Bytes* b, const char* four) { b->insert(b->end(), four, four + 4); }

// Samples that tell their place: frame i, channel c.
Bytes Pcm(std::uint32_t frames, std::uint16_t channels, std::uint16_t bits) {
  Bytes out;
  for (std::uint32_t i = 0; i < frames; i++)
    for (std::uint16_t c = 0; c < channels; c++) {
      // Eight-bit values wrap at 256 (frame 100 of channel 0 gives 300, stored as 44). Any other
      // depth is written as 16 bits, high byte first: frame 2 of channel 1 is 1014, stored as 03
      // F6. The 9000 frames used below stay under 65536, so no 16-bit value wraps.
      if (bits == 8) out.push_back(std::uint8_t(i * 3 + c));
      else Be16(&out, std::uint16_t(i * 7 + c * 1000));
    }
  return out;
}

// An AIFF (or AIFC with a coding) of the samples, a 'MARK' chunk before 'COMM' and an odd one.
Bytes Aiff(const Bytes& pcm, std::uint16_t channels, std::uint16_t bits, std::uint32_t hz, const char* coding) {
  Bytes b;
  // The FORM size is zero for now, since it is known only once the samples are in.
  Tag(&b, "FORM"), Be32(&b, 0), Tag(&b, coding ? "AIFC" : "AIFF");
  // A reader that steps by the stated 3 bytes instead of 4 lands on the pad byte and misses
  // 'COMM'.
  Tag(&b, "MARK"), Be32(&b, 3), b.insert(b.end(), {0, 0, 0, 0});  // odd: a pad byte follows
  // The 18 bytes are channels (2), frame count (4), bits (2) and rate (10); the coding adds four
  // more.
  Tag(&b, "COMM"), Be32(&b, coding ? 22 : 18), Be16(&b, channels);
  // The count is in frames, not samples: 36000 bytes of 16-bit stereo are 36000 / 4 = 9000.
  Be32(&b, std::uint32_t(pcm.size() / (channels * bits / 8))), Be16(&b, bits);
  // The rate as an 80-bit extended number.
  int e = 0;
  // The mantissa is shifted up until its top bit is set, as the extended format keeps that bit
  // explicitly. For 48000 (0xBB80) this takes 16 shifts, giving the mantissa 0xBB800000 and the
  // exponent 16383 + 31 - 16 = 16398. A rate of zero would never end the loop.
  std::uint32_t m = hz;
  while (!(m & 0x80000000u)) m <<= 1, e++;
  Be16(&b, std::uint16_t(16383 + 31 - e)), Be32(&b, m), Be32(&b, 0);
  if (coding) Tag(&b, coding);
  // The chunk's size counts the two zero words, offset and block size, that stand before the
  // samples.
  Tag(&b, "SSND"), Be32(&b, std::uint32_t(pcm.size() + 8)), Be32(&b, 0), Be32(&b, 0);
  b.insert(b.end(), pcm.begin(), pcm.end());
  // The size leaves out the eight bytes of the 'FORM' tag and of the size itself.
  const std::uint32_t form = std::uint32_t(b.size() - 8);
  b[4] = std::uint8_t(form >> 24), b[5] = std::uint8_t(form >> 16), b[6] = std::uint8_t(form >> 8), b[7] = std::uint8_t(form);
  return b;
}

// The data chunk's size is whatever claimed says, unchecked against the samples, so a test can
// build a header that promises more than the file holds. The RIFF size stays zero. The 'LIST'
// chunk moves the samples to byte 56, so a reader has to walk the chunks to find them.
Bytes Wave(const Bytes& samples, std::uint16_t channels, std::uint16_t bits, std::uint32_t hz, std::uint32_t claimed) {
  Bytes b;
  Tag(&b, "RIFF"), Le32(&b, 0), Tag(&b, "WAVE");
  Tag(&b, "fmt "), Le32(&b, 16), Le16(&b, 1), Le16(&b, channels), Le32(&b, hz);
  Le32(&b, hz * channels * bits / 8), Le16(&b, std::uint16_t(channels * bits / 8)), Le16(&b, bits);
  Tag(&b, "LIST"), Le32(&b, 4), Tag(&b, "INFO");
  Tag(&b, "data"), Le32(&b, claimed);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

class OsMovieImport : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-import-XXXXXX";
    dir = fs::canonical(MakeTempHome(tmpl)).string();
  }
  void TearDown() override {
    RemoveTempHome(dir);
  }
  std::string P(const std::string& n) const { return dir + "/" + n; }
  std::string Put(const std::string& name, const Bytes& b) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before its path is handed on.
    std::ofstream(P(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return P(name);
  }
  Bytes Get(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
  }
  static bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }
  std::string Ffmpeg(const std::string& name, const std::string& args) {
    // The arguments reach the shell as they are and must bring their own quotes; where they give
    // no -f, ffmpeg picks the container from the extension of the name.
    const std::string cmd = "ffmpeg -v error " + args + " -y '" + P(name) + "'";
    EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
    return P(name);
  }
  // Every sample of the movie's one track, in order.
  static Bytes All(const OS_MOVIE& m) {
    // The movie must have a track 0, which Of checks.
    Bytes all, s;
    for (std::size_t i = 0; i < m.tracks[0].samples.size(); i++) {
      EXPECT_EQ(OS_MOVIE_READ_SAMPLE(&m, 0, i, &s), 0);
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  }
  struct Sound {
    std::uint32_t format;
    std::uint16_t channels, bits;
    std::uint32_t rate;
    std::uint64_t frames;
  };
  static Sound Of(const OS_MOVIE& m) {
    EXPECT_EQ(m.tracks.size(), 1u);
    // With no track there is no description to read; the zeros returned then fail the caller's
    // comparisons.
    if (m.tracks.empty()) return {};
    const OS_MOVIE_TRACK& t = m.tracks[0];
    const std::uint8_t* d = t.description.data();
    EXPECT_EQ(t.handler, T("soun"));
    EXPECT_EQ(t.timeScale, OS_BE32(d + 32) >> 16);
    EXPECT_EQ(m.timeScale, t.timeScale);
    // The rate is 16.16 fixed point, so 44100 is stored as 0xAC440000 and the shift drops the
    // fraction. As the track's time scale equals the rate, one unit of media duration is one sound
    // frame.
    return {OS_BE32(d + 4), OS_BE16(d + 24), OS_BE16(d + 26), OS_BE32(d + 32) >> 16, OS_MOVIE_MEDIA_DURATION(&t)};
  }
};

TEST_F(OsMovieImport, PcmFilesAreReadInPlace) {
  const Bytes mono8 = Pcm(5000, 1, 8), stereo16 = Pcm(9000, 2, 16);
  Bytes swapped = stereo16;
  // Exchanging the bytes of each pair turns the big-endian samples into the little-endian ones
  // that 'sowt' and WAVE hold.
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  const struct {
    std::string path;
    Sound sound;
    Bytes samples;
  } cases[] = {
      {Put("a.aif", Aiff(stereo16, 2, 16, 48000, nullptr)), {T("twos"), 2, 16, 48000, 9000}, stereo16},
      {Put("b.aif", Aiff(mono8, 1, 8, 22050, nullptr)), {T("twos"), 1, 8, 22050, 5000}, mono8},
      {Put("c.aifc", Aiff(swapped, 2, 16, 44100, "sowt")), {T("sowt"), 2, 16, 44100, 9000}, swapped},
      {Put("d.wav", Wave(swapped, 2, 16, 32000, std::uint32_t(swapped.size()))), {T("sowt"), 2, 16, 32000, 9000}, swapped},
      {Put("e.wav", Wave(mono8, 1, 8, 11025, std::uint32_t(mono8.size()))), {T("raw "), 1, 8, 11025, 5000}, mono8},
      // A recording whose header was never finished: as far as the file goes.
      {Put("f.wav", Wave(mono8, 1, 8, 8000, 0xFFFFFFF0u)), {T("raw "), 1, 8, 8000, 5000}, mono8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(OS_MOVIE_IMPORT_TAKES(c.path));
    OS_MOVIE m;
    ASSERT_EQ(OS_MOVIE_OPEN(c.path, &m), 0);
    const Sound s = Of(m);
    EXPECT_EQ(s.format, c.sound.format);
    EXPECT_EQ(s.channels, c.sound.channels);
    EXPECT_EQ(s.bits, c.sound.bits);
    EXPECT_EQ(s.rate, c.sound.rate);
    EXPECT_EQ(s.frames, c.sound.frames);
    // This holds because the movie's time scale is the sound rate too, as Of checks.
    EXPECT_EQ(OS_MOVIE_DURATION(&m), c.sound.frames);
    // The swapped cases must come back still swapped: the format code tells the byte order and the
    // samples are not converted.
    EXPECT_EQ(All(m), c.samples);
  }
}

TEST_F(OsMovieImport, WhatNoImporterReadsIsRefused) {
  Bytes wave = Wave(Pcm(100, 1, 8), 1, 8, 8000, 100);
  Bytes noData = wave;
  // 48 bytes remain: 12 of RIFF header, 24 of 'fmt ' and 12 of 'LIST'.
  noData.resize(44 - 8 + 12);  // the header without its data chunk
  const std::string cases[] = {
      Put("notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'x'}),
      Put("cut.wav", noData),
      Put("empty.wav", {}),
      Put("junk.mp3", Bytes(4000, 0)),
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    OS_MOVIE m;
    EXPECT_EQ(OS_MOVIE_OPEN(path, &m), kOS_ERR_MOVIE_BAD);
    // A refused open must also leave nothing behind in the movie: no tracks and no importer.
    EXPECT_TRUE(m.tracks.empty());
    EXPECT_FALSE(m.import);
  }
  EXPECT_FALSE(OS_MOVIE_IMPORT_TAKES(P("notes.txt")));
  OS_MOVIE m;
  EXPECT_NE(OS_MOVIE_OPEN(P("missing.wav"), &m), 0);

  // A play list is refused whatever it holds.
  const std::string list = Put("show.wav", wave);
  // The content is a complete WAVE file, so only this metadata, starting with 'PLAY', can cause
  // the refusal. The last eight bytes are zero.
  std::uint8_t info[16] = {'P', 'L', 'A', 'Y', 'K', 'e', 'L', 'v'};
  ASSERT_EQ(OS_FILE_SET_META(list, info, nullptr, nullptr), 0);
  EXPECT_EQ(OS_MOVIE_OPEN(list, &m), kOS_ERR_MOVIE_BAD);
}

TEST_F(OsMovieImport, AnImportedMovieIsNeverSavedOverItsFile) {
  const Bytes file = Wave(Pcm(3000, 2, 16), 2, 16, 44100, 12000);
  const std::string path = Put("take.wav", file);
  OS_MOVIE m;
  ASSERT_EQ(OS_MOVIE_OPEN(path, &m), 0);
  const std::uint8_t one[4] = {1, 2, 3, 4};
  // Four bytes make one 16-bit stereo frame; adding it gives the movie a change that a save would
  // have to write.
  OS_MOVIE_ADD_SAMPLE(&m, 0, one, 4, 1);
  EXPECT_EQ(OS_MOVIE_SAVE(&m), kOS_ERR_MOVIE_BAD);
  EXPECT_EQ(OS_MOVIE_PUT(&m, 0), kOS_ERR_MOVIE_BAD);
  // Comparing the whole file shows that neither call wrote to it before refusing.
  EXPECT_EQ(Get(path), file);
}

// ffmpeg's own decoding of a file, as 16-bit samples in the byte order given.
Bytes Decoded(const std::string& path, int channels, const std::string& format) {
  const std::string pcm = path + ".pcm";
  const std::string cmd = "ffmpeg -v error -i '" + path + "' -vn -ac " + std::to_string(channels) + " -f " + format +
                          " -y '" + pcm + "'";
  EXPECT_EQ(0, std::system(cmd.c_str()));
  std::ifstream in(pcm, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(OsMovieImport, CompressedFilesDecodeAsFfmpegDecodesThem) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // The quote opened here is closed by each case after its duration.
  const std::string tone = "-f lavfi -i \"sine=frequency=440:sample_rate=";
  // The video cases need -t 1 because testsrc has no end of its own. Of still expects a single
  // track from them, so the picture must not become one.
  const struct {
    std::string name, args;
    std::uint16_t channels;
    std::uint32_t rate;
    double seconds;
  } cases[] = {
      {"tone.mp3", tone + "44100:duration=2\" -ac 2 -b:a 128k", 2, 44100, 2},
      {"tone.m4a", tone + "48000:duration=2\" -ac 1 -c:a aac -b:a 96k", 1, 48000, 2},
      {"tone24.wav", tone + "32000:duration=1\" -ac 2 -c:a pcm_s24le", 2, 32000, 1},
      {"clip.avi", "-f lavfi -i testsrc=size=160x120:rate=25 " + tone + "44100:duration=1\" -t 1 -ac 2 -c:v mjpeg -c:a pcm_s16le", 2, 44100, 1},
      {"clip.mpg", "-f lavfi -i testsrc=size=352x288:rate=25 " + tone + "48000:duration=1\" -t 1 -ac 2 -c:v mpeg2video -c:a mp2 -f mpeg", 2, 48000, 1},
      {"clip.dv", "-f lavfi -i testsrc=size=720x576:rate=25 " + tone + "48000:duration=1\" -t 1 -ac 2 -target pal-dv -f dv", 2, 48000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Ffmpeg(c.name, c.args);
    ASSERT_TRUE(OS_MOVIE_IMPORT_TAKES(path));
    OS_MOVIE m;
    ASSERT_EQ(OS_MOVIE_OPEN(path, &m), 0);
    ASSERT_TRUE(m.import);
    const Sound s = Of(m);
    EXPECT_EQ(s.format, T("sowt"));
    EXPECT_EQ(s.bits, 16);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.rate, c.rate);
    EXPECT_NEAR(double(s.frames) / c.rate, c.seconds, 0.1);
    // What the track gives is what ffmpeg decodes, up to the length the container told.
    const Bytes ours = All(m), theirs = Decoded(path, c.channels, "s16le");
    ASSERT_EQ(ours.size(), s.frames * c.channels * 2);
    const std::size_t common = std::min(ours.size(), theirs.size());
    // Without this bound a decode that stopped early would pass on the few samples it shares. Two
    // seconds of 44100 Hz stereo are 352800 bytes, of which more than 317520 must be compared.
    ASSERT_GT(common, ours.size() * 9 / 10);
    std::size_t off = 0;
    for (std::size_t i = 0; i + 1 < common; i += 2) {
      // The cast to 16 bits restores the sign (FF FF is 65535, then -1), and the int difference
      // cannot overflow.
      const int a = std::int16_t(ours[i] | ours[i + 1] << 8), b = std::int16_t(theirs[i] | theirs[i + 1] << 8);
      // A difference of one is let through as rounding between two decodings.
      if (std::abs(a - b) > 1) off++;
    }
    EXPECT_EQ(off, 0u);
    // The movie's sound extraction at the file's own rate gives the same samples (it reads the
    // decoded sound through the importer, not the file's bytes).
    OS_MOVIE_AUDIO* ext = nullptr;
    ASSERT_EQ(OS_MOVIE_AUDIO_BEGIN(&m, nullptr, &ext), 0);
    const OS_MOVIE_AUDIO_FORMAT format{c.rate, c.channels, 16, false};
    ASSERT_EQ(OS_MOVIE_AUDIO_SET_FORMAT(ext, &format), 0);
    const std::uint32_t want = 4096;
    // One allocation holds the list and, right behind it, the interleaved samples: 4096 stereo
    // frames take 16384 bytes.
    Bytes block(sizeof(OS_AUDIO_BUFFER_LIST) + want * c.channels * 2);
    auto* list = reinterpret_cast<OS_AUDIO_BUFFER_LIST*>(block.data());
    list->count = 1;
    list->buffers[0] = {c.channels, std::uint32_t(want * c.channels * 2u), block.data() + sizeof(OS_AUDIO_BUFFER_LIST)};
    // The count goes in as the room available and comes back as the frames delivered.
    std::uint32_t frames = want, flags = 0;
    ASSERT_EQ(OS_MOVIE_AUDIO_FILL(ext, &frames, list, &flags), 0);
    ASSERT_EQ(frames, want);
    const auto* got = static_cast<const std::uint8_t*>(list->buffers[0].data);
    std::size_t differ = 0;
    // A new extraction starts at the movie's beginning, so its block is compared with the first
    // bytes of ours.
    for (std::size_t i = 0; i + 1 < std::size_t(want) * c.channels * 2; i += 2)
      differ += std::abs(std::int16_t(got[i] | got[i + 1] << 8) - std::int16_t(ours[i] | ours[i + 1] << 8)) > 1;
    EXPECT_EQ(differ, 0u);
    OS_MOVIE_AUDIO_END(&ext);
  }
}

TEST_F(OsMovieImport, ChunksReadInAnyOrder) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string path = Ffmpeg("tone.mp3", "-f lavfi -i sine=frequency=1000:sample_rate=22050:duration=3 -ac 1 -b:a 64k");
  OS_MOVIE m;
  ASSERT_EQ(OS_MOVIE_OPEN(path, &m), 0);
  const Bytes inOrder = All(m);
  OS_MOVIE again;
  ASSERT_EQ(OS_MOVIE_OPEN(path, &again), 0);
  const std::size_t n = again.tracks[0].samples.size();
  // More than four chunks keep n - 2 well apart from chunk 0, so the reads really jump. The final
  // chunk is avoided because it may be shorter than the rest.
  ASSERT_GT(n, 4u);
  Bytes last, first, copyLast;
  ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&again, 0, n - 2, &last), 0);  // far ahead first
  ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&again, 0, 0, &first), 0);     // then back to the start
  const OS_MOVIE copy = again;                                   // a copy shares the decoder
  // The last read through again was at the start, so the copy has to move the shared decoder
  // forward once more.
  ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&copy, 0, n - 2, &copyLast), 0);
  const std::size_t chunk = again.tracks[0].samples[0].size;
  EXPECT_EQ(first, Bytes(inOrder.begin(), inOrder.begin() + std::ptrdiff_t(chunk)));
  // The offset counts on every chunk before the last having the size of the first: with n = 10 the
  // bytes run from 8 to 9 chunks.
  EXPECT_EQ(last, Bytes(inOrder.begin() + std::ptrdiff_t(chunk * (n - 2)), inOrder.begin() + std::ptrdiff_t(chunk * (n - 1))));
  EXPECT_EQ(copyLast, last);
}

// The MP3 and AAC cases decoded whole by a program built without the sanitizers, under valgrind:
// no read of memory that was never written (a channel layout copied over an uninitialised one
// once freed a garbage pointer) and no invalid access. Skipped where valgrind is not installed.
TEST_F(OsMovieImport, Mp3AndAacDecodeCleanUnderValgrind) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  if (std::system("command -v valgrind >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind not installed";
  const std::string tone = "-f lavfi -i \"sine=frequency=440:sample_rate=";
  const struct {
    std::string name, args;
  } cases[] = {
      {"tone.mp3", tone + "44100:duration=1\" -ac 2 -b:a 128k"},
      {"tone.m4a", tone + "48000:duration=1\" -ac 1 -c:a aac -b:a 96k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Ffmpeg(c.name, c.args);
    // Valgrind exits with 99 if it found errors and otherwise with the probe's own status, so zero
    // speaks for both. Leaks are not counted. The probe's path is a macro that must expand to a
    // string literal to join its neighbours.
    const std::string cmd = "valgrind -q --error-exitcode=99 --leak-check=no '" TAVIK_MOVIE_PROBE "' --all '" + path +
                            "' >'" + P("valgrind.txt") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream report(P("valgrind.txt"));
    const std::string text((std::istreambuf_iterator<char>(report)), {});
    // system returns a wait status, so a probe killed by a signal has to be told apart from one
    // that exited.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // An exit of zero is not enough; the output must also show that the probe reached its
    // extraction report.
    EXPECT_NE(text.find("extracted="), std::string::npos) << text;
  }
}

}  // namespace
