// Movies read and written through the movie layer by the media-file object: DV frames read with
// the movie's sound muxed in (the 525/60 cadence, re-positioning, sound carried in the DV frames),
// references to missing files, and the writer (frame rates, reopening, ffprobe, a failed save).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/smpte.h"
#include "media/dff.h"
#include "media/dff_formats.h"
#include "media/dv_std.h"
#include "media/qt.h"
#include "platform/os_movie.h"
#include "platform/os_movie_audio.h"
#include "media_file_test.h"

namespace {

// Taking an array of exactly five chars means only four-character codes with their terminator
// compile, so a short code needs its trailing space, as in "dvc ".
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// A DV frame, 625/50 or 525/60, whose audio is the given samples (none: silent) and whose
// video bytes carry the frame number.
std::vector<u8> DvFrame(bool pal, int n, const std::vector<u16>* samples) {
  // The vector starts zeroed and only the few header bytes that mark the line system are set,
  // which is enough for the DV routines used here to recognise the frame.
  std::vector<u8> f(pal ? kDV_FRAME_625 : kDV_FRAME_525, 0);
  f[0] = 0x1F, f[1] = 0x07, f[3] = pal ? 0xBF : 0x3F, f[4] = 0x68, f[5] = 0x78, f[6] = 0x78;
  // Every 997th byte from 1000 on gets a value that depends on the frame number, modulo 256. Byte
  // 3991 is 151 in frame 0 and 182 in frame 1, so a test can tell the pictures apart. This has to
  // come before the muxing, because a step can land in an audio block and would spoil samples
  // already placed there.
  for (size_t i = 1000; i < f.size(); i += 997) f[i] = u8(n * 31 + i);
  const i16 spf = pal ? 1920 : 1602;
  // A null sample pointer goes with a count of 0, which makes the frame silent. The rate is 16.16
  // fixed point, hence the shift of 48000. A 525/60 frame given samples here is always built with
  // 1602 of them; the cadence comes only from the code under test.
  DV_STD_MUX_AUDIO_SAMPLES(f.data(), u32(f.size()), samples ? samples->data() : nullptr, 48000u << 16, 2, 16, false,
                           samples ? spf : 0);
  return f;
}

// The 16-bit stereo audio a DV frame holds, big-endian as extracted, in host order.
std::vector<u16> AudioOf(std::vector<u8> frame) {
  // The frame's own headers decide how much audio there is, so the result has samplesPerFrame
  // times 2 values: 3840 for a 625/50 frame with 1920 sample frames. A frame that is not
  // recognised gives an empty vector, so callers check the size or compare whole vectors.
  DATADESCRIPTION fd{}, ad{};
  if (!DV_STD_FRAME2DATADESCRIPTION(frame.data(), u32(frame.size()), &fd)) return {};
  std::vector<u16> be(size_t(fd.samplesPerFrame) * 2, 0), host(be.size());
  DV_STD_EXTRACT_AUDIO_SAMPLES(false, frame.data(), u32(frame.size()), be.data(), nullptr, nullptr, &fd, &ad);
  for (size_t i = 0; i < be.size(); i++) {
    const u8* p = reinterpret_cast<const u8*>(&be[i]);
    // Building the value from its two bytes works whatever the host's byte order: 0x06 then 0x40
    // gives 1600.
    host[i] = u16(p[0] << 8 | p[1]);
  }
  return host;
}

// One callback from the media-file object, as Hook recorded it. The data is a copy made during a
// read event, so a test can examine it after the callback has returned; for other events it stays
// empty.
struct Event {
  u32 event;
  u64 bytes;
  i32 error;
  std::vector<u8> data;
};

// One call reported by the movie audio layer. The tests rely on two kinds: call 1 positions the
// sound and its value is a sample frame, call 2 fetches sound and its value is a count of sample
// frames.
struct TapCall {
  u32 call;
  u64 value;
};
// Points at the running test's list between SetUp and TearDown and is null otherwise, in which
// case Tap drops what it is given.
std::vector<TapCall>* gTapped = nullptr;
void Tap(u32 call, u64 value, u32, void*) {
  if (gTapped) gTapped->push_back({call, value});
}

// Fixture that collects asynchronous results in two lists: Hook appends the object's events to
// got, and Tap appends the audio layer's calls to tapped. Tests start an operation, then take its
// event out of got with Next or Read.
class DffMovieFile : public MediaFileTest {
 protected:
  std::vector<Event> got;
  std::vector<TapCall> tapped;

  void SetUp() override {
    LoggedTest::SetUp();
    // The SMPTE format is global state that some tests switch to 30 drop, so it is set to 25
    // before each test and again in TearDown.
    SMPTE_SET_FORMAT(kSMPTE_25);
    QT_INIT();
    gTapped = &tapped;
    OS_MOVIE_AUDIO_SET_TAP(Tap, nullptr);
  }
  void TearDown() override {
    // The tap is removed before the pointer is cleared and before the fixture with its list goes
    // away.
    OS_MOVIE_AUDIO_SET_TAP(nullptr, nullptr);
    gTapped = nullptr;
    SMPTE_SET_FORMAT(kSMPTE_25);
    LoggedTest::TearDown();
  }
  static u32 Hook(DFF*, u32 event, std::uintptr_t a, u32 b, u32 c, std::uintptr_t, i32 e, std::uintptr_t,
                  std::uintptr_t refcon) {
    // The refcon is the fixture itself, passed as Me() when the object is opened or created.
    auto* t = reinterpret_cast<DffMovieFile*>(refcon);
    // The byte count arrives as two 32-bit halves, b low and c high.
    Event g{event, u64(b) | u64(c) << 32, e, {}};
    // The copy's length is the low half alone, which is enough for these tests: the largest read
    // is 250 slots of 144000 bytes, 36,000,000 in all.
    if (event == kDFF_EV_READ && a) g.data.assign(reinterpret_cast<const u8*>(a), reinterpret_cast<const u8*>(a) + b);
    t->got.push_back(std::move(g));
    return 0;
  }
  std::uintptr_t Me() { return reinterpret_cast<std::uintptr_t>(this); }
  // Waits for the next event of a kind and hands it over.
  bool Next(u32 event, Event* out) {
    // Drive runs until the predicate finds an event of the wanted kind or gives up; giving up
    // makes Next return false and leaves the caller's event untouched.
    const bool ok = Drive([&] {
      for (auto& e : got)
        if (e.event == event) return true;
      return false;
    });
    if (!ok) return false;
    // Takes the oldest match and leaves other kinds queued. Several events of one kind are
    // therefore handed over in order of arrival, and a test may wait for kinds in a different
    // order from the one they came in.
    for (auto it = got.begin(); it != got.end(); ++it)
      if (it->event == event) {
        *out = std::move(*it);
        got.erase(it);
        return true;
      }
    return false;
  }
  bool Read(DFF* dff, u64 first, u64 count, Event* out) {
    // Both 64-bit numbers are passed as low and high halves. A refused request returns false at
    // once rather than waiting. Since Next hands over the oldest read event, reads are to be made
    // one at a time.
    if (!DFF_READ_SAMPLES(dff, u32(first), u32(first >> 32), u32(count), u32(count >> 32), 0, 0, 0, 0)) return false;
    return Next(kDFF_EV_READ, out);
  }

  // A movie of DV frames in a file of their own beside it, referenced by an alias, with a sound
  // track of 48 kHz stereo 'twos' (a ramp: sample frame k holds k and ~k) when asked.
  void MakeReferenceMovie(const std::string& name, bool pal, int frames, bool sound) {
    std::vector<u8> dv;
    for (int i = 0; i < frames; i++) {
      std::vector<u8> f = DvFrame(pal, i, nullptr);
      dv.insert(dv.end(), f.begin(), f.end());
    }
    Put(name + ".dv", dv);
    // 25 units a second with frames of 1 unit, or 30000 units with frames of 1001, which expresses
    // 29.97 fps without rounding.
    const u32 scale = pal ? 25 : 30000, frameDuration = pal ? 1 : 1001;
    const u32 size = pal ? kDV_FRAME_625 : kDV_FRAME_525;
    OS_MOVIE m;
    OS_MOVIE_NEW(Path(name), scale, &m);
    const size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), scale, 720, pal ? 576 : 480,
                                        OS_MOVIE_VIDEO_DESCRIPTION(pal ? F("dvcp") : F("dvc "), 720, pal ? 576 : 480));
    const u32 ref = OS_MOVIE_ADD_DATAREF(&m, v, Path(name + ".dv"));
    // The frames lie end to end in the .dv file, so frame i starts at i times the frame size. The
    // movie stores only these references and no picture data.
    for (int i = 0; i < frames; i++) OS_MOVIE_ADD_REFERENCE(&m, v, ref, u64(i) * size, size, frameDuration);
    if (sound) {
      // Multiplying before dividing keeps the fraction of 1601.6 sample frames per 525/60 frame:
      // 120 frames give 192192. The product on the way there is 5,765,760,000, more than 32 bits
      // hold, so the arithmetic must start as u64.
      const u64 total = u64(frames) * 48000 * frameDuration / scale;
      std::vector<u8> pcm;
      for (u64 k = 0; k < total; k++) {
        // The ramp wraps every 65536 sample frames, so sample frame 80080 holds 14544. The right
        // channel is the complement of the left, which would show up swapped channels.
        const u16 l = u16(k), r = u16(~k);
        pcm.insert(pcm.end(), {u8(l >> 8), u8(l), u8(r >> 8), u8(r)});
      }
      const size_t s = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
      // The whole sound goes in as one sample stored in the movie file itself, so only the picture
      // depends on another file.
      OS_MOVIE_ADD_SAMPLE(&m, s, pcm.data(), u32(pcm.size()), u32(total));
    }
    // A fatal assertion needs a function returning void. It leaves this helper only; the calling
    // test carries on.
    ASSERT_EQ(0, OS_MOVIE_SAVE(&m));
  }
};

TEST_F(DffMovieFile, NtscFramesTakeTheirSoundInTheFiveFrameCadenceAndRepositionOnlyOnJumps) {
  SMPTE_SET_FORMAT(kSMPTE_30_DROP);
  MakeReferenceMovie("ntsc.mov", false, 120, true);
  QVFSSPEC spec = Spec("ntsc.mov");
  // Without kDFF_SYNC the open finishes later, so the test waits for the ready event before asking
  // for the description.
  DFF* dff = DFF_OPEN(&spec, 0, Hook, Me());
  ASSERT_NE(nullptr, dff);
  Event e;
  ASSERT_TRUE(Next(kDFF_EV_READY, &e));
  DATADESCRIPTION d;
  ASSERT_TRUE(DFF_GET_PROPERTY(dff, F("DESC"), &d));
  EXPECT_EQ(F("movi"), d.dataFormat);
  EXPECT_EQ(F("dvc "), d.codec);
  EXPECT_EQ(120u, d.sampleCount);
  // Frames are delivered in slots of 144000 bytes even though a 525/60 frame is smaller, so frame
  // n of a read starts at n times 144000, not at n times the frame size.
  EXPECT_EQ(144000u, d.bytesPerSample);
  // The larger of the two counts in the cadence; single frames may hold 1600.
  EXPECT_EQ(1602u, d.samplesPerFrame);
  EXPECT_EQ(F("twos"), d.audioEncoding);
  EXPECT_EQ(3u, d.flags & 3u);

  ASSERT_TRUE(Read(dff, 0, 10, &e));
  ASSERT_EQ(10u * 144000u, e.bytes);
  std::vector<u64> fills;
  for (const TapCall& c : tapped)
    if (c.call == 2) fills.push_back(c.value);
  // Two rounds of the cadence. 1600 plus four times 1602 is 8008, exactly five frames of 1601.6,
  // so the sound never drifts from the picture.
  EXPECT_EQ((std::vector<u64>{1600, 1602, 1602, 1602, 1602, 1600, 1602, 1602, 1602, 1602}), fills);
  ASSERT_FALSE(tapped.empty());
  EXPECT_EQ(1u, tapped[0].call);  // the first read positions the sound
  EXPECT_EQ(0u, tapped[0].value);
  // Frame 1 holds the sound from sample frame 1600 on, and its video is frame 1's.
  std::vector<u8> frame1(e.data.begin() + 144000, e.data.begin() + 144000 + kDV_FRAME_525);
  const std::vector<u16> audio = AudioOf(frame1);
  ASSERT_GE(audio.size(), 2u);
  EXPECT_EQ(u16(1600), audio[0]);
  EXPECT_EQ(u16(~1600), audio[1]);
  const std::vector<u8> source = DvFrame(false, 1, nullptr);
  // Compares byte 3991, one of those DvFrame marks with the frame number.
  EXPECT_EQ(source[1000 + 997 * 3], frame1[1000 + 997 * 3]);

  // Returns the positions set since the last call and empties the list, so each check sees only
  // the read just before it. The bare call below discards what the ten-frame read left behind.
  const auto setTimes = [&] {
    std::vector<u64> t;
    for (const TapCall& c : tapped)
      if (c.call == 1) t.push_back(c.value);
    tapped.clear();
    return t;
  };
  setTimes();
  ASSERT_TRUE(Read(dff, 50, 1, &e));
  EXPECT_EQ(std::vector<u64>{80080}, setTimes());  // 50 frames of 1001/30000 s at 48 kHz
  ASSERT_TRUE(Read(dff, 51, 1, &e));
  // Frame 51 follows directly on frame 50, so the sound already stands at the right place and must
  // not be positioned again.
  EXPECT_TRUE(setTimes().empty());
  ASSERT_TRUE(Read(dff, 100, 1, &e));
  EXPECT_EQ(std::vector<u64>{160160}, setTimes());
  // The ramp has wrapped twice by here: 160160 less 131072 is 29088.
  EXPECT_EQ(u16(160160), AudioOf(std::vector<u8>(e.data.begin(), e.data.begin() + kDV_FRAME_525))[0]);
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
}

// Ten minutes of 29.97 fps DV read out (18000 frames, 600.6 s) carry exactly the 28,828,800 sample
// frames of 48 kHz sound in that time: 8008 in every five frames, none gained or lost. The frames
// all show one picture and the sound is a sparse file, so the movie is small on disk.
TEST_F(DffMovieFile, TenMinutesOfNtscFramesCarryExactlyTheirSound) {
  SMPTE_SET_FORMAT(kSMPTE_30_DROP);
  constexpr u32 kFrames = 18000;
  constexpr u64 kSound = 28828800;
  Put("one.dv", DvFrame(false, 0, nullptr));
  {
    // The inner scope creates an empty file and closes it before truncate extends it.
    std::ofstream pcm(Path("sound.pcm"), std::ios::binary);
  }
  // Four bytes per stereo sample frame make 115,315,200 bytes, which read back as zeros, that is,
  // silence.
  ASSERT_EQ(0, ::truncate(Path("sound.pcm").c_str(), off_t(kSound * 4)));
  OS_MOVIE m;
  OS_MOVIE_NEW(Path("ten.mov"), 30000, &m);
  const size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 30000, 720, 480, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 480));
  const u32 vr = OS_MOVIE_ADD_DATAREF(&m, v, Path("one.dv"));
  // Every entry refers to offset 0 of the same one-frame file.
  for (u32 i = 0; i < kFrames; i++) OS_MOVIE_ADD_REFERENCE(&m, v, vr, 0, kDV_FRAME_525, 1001);
  const size_t s = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
  const u32 sr = OS_MOVIE_ADD_DATAREF(&m, s, Path("sound.pcm"));
  // The sound in samples of five frames' worth, 8008 sample frames each.
  for (u64 at = 0; at < kSound; at += 8008) OS_MOVIE_ADD_REFERENCE(&m, s, sr, at * 4, 8008 * 4, 8008);
  ASSERT_EQ(0, OS_MOVIE_SAVE(&m));
  QVFSSPEC spec = Spec("ten.mov");
  DFF* dff = DFF_OPEN(&spec, kDFF_SYNC, Hook, Me());
  ASSERT_NE(nullptr, dff);
  DATADESCRIPTION d;
  ASSERT_TRUE(DFF_GET_PROPERTY(dff, F("DESC"), &d));
  ASSERT_EQ(kFrames, d.sampleCount);
  u64 carried = 0;
  std::vector<u64> firstFive;
  // A multiple of five, so each batch starts at the beginning of a cadence round; 72 batches cover
  // the movie without holding it all in memory.
  constexpr u32 kBatch = 250;
  for (u32 at = 0; at < kFrames; at += kBatch) {
    Event e;
    ASSERT_TRUE(Read(dff, at, kBatch, &e));
    ASSERT_EQ(u64(kBatch) * 144000, e.bytes);
    for (u32 i = 0; i < kBatch; i++) {
      DATADESCRIPTION fd{};
      ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(e.data.data() + size_t(i) * 144000, 144000, &fd));
      // The count is read from each delivered frame's own headers, so it measures what was really
      // muxed. A constant 1602 would end 7200 sample frames over the expected total.
      carried += fd.samplesPerFrame;
      if (firstFive.size() < 5) firstFive.push_back(fd.samplesPerFrame);
    }
  }
  // The total alone would not notice a cadence in the wrong order, so the first round is checked
  // frame by frame.
  EXPECT_EQ((std::vector<u64>{1600, 1602, 1602, 1602, 1602}), firstFive);
  EXPECT_EQ(kSound, carried);
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
}

TEST_F(DffMovieFile, SoundCarriedInTheDvFramesIsMuxedIntoTheFramesRead) {
  // The picture's frames are silent; the sound track reads the audio of other DV frames ('vdva').
  std::vector<u8> silent, loud;
  std::vector<std::vector<u16>> audio(5);
  for (int i = 0; i < 5; i++) {
    audio[i].resize(3840);
    // Each frame's values cover a range of their own, 0 to 3839 for frame 0 and 5000 to 8839 for
    // frame 1, so sound muxed into the wrong frame cannot pass.
    for (size_t k = 0; k < audio[i].size(); k++) audio[i][k] = u16(i * 5000 + k);
    std::vector<u8> s = DvFrame(true, i, nullptr), l = DvFrame(true, i, &audio[i]);
    silent.insert(silent.end(), s.begin(), s.end());
    loud.insert(loud.end(), l.begin(), l.end());
  }
  Put("pic.dv", silent);
  Put("snd.dv", loud);
  OS_MOVIE m;
  OS_MOVIE_NEW(Path("vdva.mov"), 25, &m);
  const size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvcp"), 720, 576));
  const size_t s = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("vdva"), 2, 16, 48000u << 16));
  const u32 vr = OS_MOVIE_ADD_DATAREF(&m, v, Path("pic.dv")), sr = OS_MOVIE_ADD_DATAREF(&m, s, Path("snd.dv"));
  for (u32 i = 0; i < 5; i++) {
    OS_MOVIE_ADD_REFERENCE(&m, v, vr, u64(i) * kDV_FRAME_625, kDV_FRAME_625, 1);
    // Each sound sample is a whole DV frame in bytes but lasts 1920 units of the 48000 scale, the
    // same 1/25 s as its picture.
    OS_MOVIE_ADD_REFERENCE(&m, s, sr, u64(i) * kDV_FRAME_625, kDV_FRAME_625, 1920);
  }
  ASSERT_EQ(0, OS_MOVIE_SAVE(&m));
  QVFSSPEC spec = Spec("vdva.mov");
  DFF* dff = DFF_OPEN(&spec, kDFF_SYNC, Hook, Me());
  ASSERT_NE(nullptr, dff);
  Event e;
  ASSERT_TRUE(Read(dff, 0, 5, &e));
  ASSERT_EQ(5u * kDV_FRAME_625, e.bytes);
  for (int i = 0; i < 5; i++) {
    // For 625/50 the slot and the frame have the same size, so the frames can be cut out back to
    // back.
    std::vector<u8> frame(e.data.begin() + i * kDV_FRAME_625, e.data.begin() + (i + 1) * kDV_FRAME_625);
    EXPECT_EQ(audio[i], AudioOf(frame)) << "frame " << i;
  }
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
}

TEST_F(DffMovieFile, AMovieWhoseReferencedFileIsMissingDoesNotOpen) {
  MakeReferenceMovie("ref.mov", true, 3, false);
  QVFSSPEC spec = Spec("ref.mov");
  DATADESCRIPTION d;
  DFF* dff = DFF_OPEN(&spec, kDFF_SYNC, Hook, Me());
  // Opening succeeds while the referenced file is present, which ties the later failure to the
  // file's removal and not to a badly made movie.
  ASSERT_NE(nullptr, dff);
  ASSERT_TRUE(DFF_GET_PROPERTY(dff, F("DESC"), &d));
  EXPECT_EQ(3u, d.sampleCount);
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  Logged();
  ASSERT_EQ(0, ::unlink(Path("ref.mov.dv").c_str()));
  EXPECT_EQ(nullptr, DFF_OPEN(&spec, kDFF_SYNC, Hook, Me()));
  const std::vector<std::string> lines = Logged();
  EXPECT_TRUE(Has(lines, "[DFF QT] Missing Referencefile")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "ref.mov.dv")) << ::testing::PrintToString(lines);
  // Our own reader opens it all the same, and its information names no file.
  dff = DFF_OPEN(&spec, kDFF_SYNC | kDFF_OWN_MOVIE | kDFF_OWN_MOVIE_INFO, Hook, Me());
  ASSERT_NE(nullptr, dff);
  ASSERT_NE(nullptr, dff->movieInfo);
  EXPECT_EQ(1u, dff->movieInfo->videoTracks);
  EXPECT_TRUE(dff->movieInfo->files.empty());
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
}

TEST_F(DffMovieFile, OurOwnReaderFillsTheMovieInformationOnlyWhenAsked) {
  MakeReferenceMovie("info.mov", true, 3, true);
  QVFSSPEC spec = Spec("info.mov");
  DFF* dff = DFF_OPEN(&spec, kDFF_SYNC | kDFF_OWN_MOVIE, Hook, Me());
  ASSERT_NE(nullptr, dff);
  EXPECT_EQ(nullptr, dff->movieInfo);
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  // The information flag is enough by itself; it does not need kDFF_OWN_MOVIE beside it.
  dff = DFF_OPEN(&spec, kDFF_SYNC | kDFF_OWN_MOVIE_INFO, Hook, Me());
  ASSERT_NE(nullptr, dff);
  ASSERT_NE(nullptr, dff->movieInfo);
  const DFF_MOV_INFO& info = *dff->movieInfo;
  EXPECT_EQ(1u, info.videoTracks);
  EXPECT_EQ(1u, info.soundTracks);
  ASSERT_EQ(1u, info.files.size());  // the sound is in the movie itself
  // The name is a length-prefixed string: the first byte gives the number of characters, 11 here,
  // and the text starts after it.
  EXPECT_EQ("info.mov.dv", std::string(reinterpret_cast<const char*>(info.files[0].name + 1), info.files[0].name[0]));
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  // Without resolving, the tracks alone.
  dff = DFF_OPEN(&spec, kDFF_SYNC | kDFF_OWN_MOVIE_INFO | kDFF_NO_RESOLVE, Hook, Me());
  ASSERT_NE(nullptr, dff);
  EXPECT_EQ(2u, dff->movieInfo->tracks.size());
  EXPECT_TRUE(dff->movieInfo->files.empty());
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
}

TEST_F(DffMovieFile, WrittenMoviesReopenWithTheirFramesAtTheFormatsExactRate) {
  const struct {
    const char* name;
    i16 format;
    bool pal;
    u32 scale, duration;
    const char* rate;  // as ffprobe gives it
  } kCases[] = {{"pal.mov", kSMPTE_25, true, 25, 1, "25/1"}, {"ntsc.mov", kSMPTE_30_DROP, false, 30000, 1001, "30000/1001"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SMPTE_SET_FORMAT(c.format);
    // Events left over from the previous case would otherwise be taken for this one's.
    got.clear();
    std::vector<std::vector<u8>> frames;
    for (int i = 0; i < 25; i++) frames.push_back(DvFrame(c.pal, i, nullptr));
    DATADESCRIPTION d{};
    ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(frames[0].data(), u32(frames[0].size()), &d));
    QVFSSPEC spec = Spec(c.name);
    DFF* dff = DFF_NEW(&spec, F("MooV"), 0, Hook, Me());
    ASSERT_NE(nullptr, dff);
    // The description comes from the first frame's headers and must be set before any write;
    // without it writes are refused, as a later test shows.
    ASSERT_TRUE(DFF_SET_PROPERTY(dff, F("DESC"), &d));
    // Completion is reported by events, so the frames stay in a vector that outlives the whole
    // exchange.
    for (auto& f : frames)
      ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 1, 0, f.data(), u32(f.size()), 0, nullptr, nullptr));
    Event e;
    for (size_t i = 0; i < frames.size(); i++) {
      ASSERT_TRUE(Next(kDFF_EV_WRITTEN, &e));
      EXPECT_EQ(0, e.error);
      EXPECT_EQ(frames[i].size(), e.bytes);
    }
    // The movie is saved as part of this close, so the test waits for the closed event, which
    // carries the save's result, before it opens the file.
    DFF_CLOSE(&dff, 0);
    ASSERT_TRUE(Next(kDFF_EV_CLOSED, &e));
    EXPECT_EQ(0, e.error);

    OS_MOVIE m;
    // The movie layer checks the stored time scales and durations directly; the media-file object
    // then reads the same file back below.
    ASSERT_EQ(0, OS_MOVIE_OPEN(Path(c.name), &m));
    ASSERT_EQ(1u, m.tracks.size());
    EXPECT_EQ(c.scale, m.timeScale);
    EXPECT_EQ(c.scale, m.tracks[0].timeScale);
    ASSERT_EQ(25u, m.tracks[0].samples.size());
    EXPECT_EQ(c.duration, m.tracks[0].samples[0].duration);

    DFF* in = DFF_OPEN(&spec, kDFF_SYNC, Hook, Me());
    ASSERT_NE(nullptr, in);
    DATADESCRIPTION r;
    ASSERT_TRUE(DFF_GET_PROPERTY(in, F("DESC"), &r));
    EXPECT_EQ(25u, r.sampleCount);
    EXPECT_EQ(144000u, r.bytesPerSample);
    ASSERT_TRUE(Read(in, 3, 1, &e));
    // The comparison runs over the frame's own length, so for 525/60 the rest of the 144000-byte
    // slot is not looked at.
    EXPECT_TRUE(std::equal(frames[3].begin(), frames[3].end(), e.data.begin()));
    DFF_CLOSE(&in, kDFF_CLOSE_NOW);

    // ffprobe is optional: where it is not installed, only this last check is left out for the
    // case.
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) continue;
    const std::string cmd = "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets,r_frame_rate -of csv=p=0 '" +
                            Path(c.name) + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[256] = {};
    // The result is kept until the pipe is closed, so a failed assertion does not leave it open.
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    ASSERT_TRUE(read);
    // fgets keeps the line end, hence the newline in the expected text. For the second case the
    // line is "dvvideo,30000/1001,25".
    EXPECT_EQ(std::string("dvvideo,") + c.rate + ",25\n", line);
  }
}

TEST_F(DffMovieFile, WritesWithoutAMovieFailAndAFailedSaveClosesWithItsError) {
  std::vector<u8> frame = DvFrame(true, 0, nullptr);
  QVFSSPEC spec = Spec("none.mov");
  DFF* dff = DFF_NEW(&spec, F("MooV"), 0, Hook, Me());
  ASSERT_NE(nullptr, dff);
  // No description yet: nothing to add the sample to.
  EXPECT_FALSE(DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 1, 0, frame.data(), u32(frame.size()), 0, nullptr, nullptr));
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);

  DATADESCRIPTION d{};
  ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(frame.data(), u32(frame.size()), &d));
  spec = Spec("gone/gone.mov");
  // The directory exists while the movie is created and written to, and is removed only before the
  // close, so the failure falls on the save.
  ASSERT_EQ(0, ::system(("mkdir -p '" + Path("gone") + "'").c_str()));
  // Drops events of the first object, so that the closed event awaited below belongs to the
  // second.
  got.clear();
  dff = DFF_NEW(&spec, F("MooV"), 0, Hook, Me());
  ASSERT_NE(nullptr, dff);
  ASSERT_TRUE(DFF_SET_PROPERTY(dff, F("DESC"), &d));
  ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 1, 0, frame.data(), u32(frame.size()), 0, nullptr, nullptr));
  ASSERT_EQ(0, ::system(("rm -rf '" + Path("gone") + "'").c_str()));
  // The error cannot come back from the write, which was accepted earlier; it arrives in the
  // closed event.
  DFF_CLOSE(&dff, 0);
  Event e;
  ASSERT_TRUE(Next(kDFF_EV_CLOSED, &e));
  EXPECT_NE(0, e.error);
}

// A DV movie made by ffmpeg with its own sound: each frame read holds the sound ffmpeg decodes for it.
TEST_F(DffMovieFile, AnFfmpegDvMovieReadsOutWithTheSoundFfmpegDecodes) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  // The first command makes one second of picture and tone, 25 frames; the second decodes that
  // movie's sound to raw big-endian stereo as the reference. They are joined so that a failure of
  // either fails the assertion. The movie's own sound is little-endian, so the byte order is
  // tested too.
  const std::string make = "ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000 -t 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 "
                           "-y '" + Path("clip.mov") + "' && ffmpeg -v error -i '" + Path("clip.mov") +
                           "' -f s16be -ac 2 -ar 48000 -y '" + Path("clip.pcm") + "'";
  ASSERT_EQ(0, std::system(make.c_str()));
  std::ifstream in(Path("clip.pcm"), std::ios::binary);
  std::vector<u8> pcm((std::istreambuf_iterator<char>(in)), {});
  QVFSSPEC spec = Spec("clip.mov");
  DFF* dff = DFF_OPEN(&spec, kDFF_SYNC, Hook, Me());
  ASSERT_NE(nullptr, dff);
  Event e;
  ASSERT_TRUE(Read(dff, 0, 25, &e));
  ASSERT_EQ(25u * 144000u, e.bytes);
  // The first frame, one inside and the last, so that an offset building up over the movie would
  // show.
  for (int f : {0, 3, 24}) {
    const std::vector<u16> a = AudioOf(std::vector<u8>(e.data.begin() + f * 144000, e.data.begin() + (f + 1) * 144000));
    ASSERT_EQ(3840u, a.size());
    for (size_t k = 0; k < a.size(); k++) {
      // Byte offset of value k of frame f in the reference: 3840 values a frame, two bytes each,
      // so frame 3 starts at 23040.
      const size_t at = (size_t(f) * 3840 + k) * 2;
      ASSERT_LT(at + 1, pcm.size());
      ASSERT_EQ(u16(pcm[at] << 8 | pcm[at + 1]), a[k]) << "frame " << f << " sample " << k;
    }
  }
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
}

TEST_F(DffMovieFile, DvcproFiftySlotsTakeTheFramesOwnSize) {
  std::vector<u8> dv;
  std::vector<std::vector<u8>> frames;
  for (int i = 0; i < 3; i++) {
    // Each frame is filled with a value of its own, and the first 1000 bytes are cleared so that
    // the filler is not read as header data.
    std::vector<u8> f(288000, u8(i + 1));
    std::fill(f.begin(), f.begin() + 1000, 0);
    f[0] = 0x1F, f[1] = 0x07, f[3] = 0xBF, f[4] = 0x69, f[5] = 0x79, f[6] = 0x79;  // 625/50, APT 1
    f[448] = 0x60, f[451] = 0x24;  // the VS pack: 50 Mbit/s
    dv.insert(dv.end(), f.begin(), f.end());
    // The frame is moved away only after its bytes have been appended to the file's contents.
    frames.push_back(std::move(f));
  }
  Put("clip50.dv", dv);
  OS_MOVIE m;
  OS_MOVIE_NEW(Path("clip50.mov"), 25, &m);
  const size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dv5p"), 720, 576));
  const u32 ref = OS_MOVIE_ADD_DATAREF(&m, v, Path("clip50.dv"));
  for (u32 i = 0; i < 3; i++) OS_MOVIE_ADD_REFERENCE(&m, v, ref, u64(i) * 288000, 288000, 1);
  ASSERT_EQ(0, OS_MOVIE_SAVE(&m));
  QVFSSPEC spec = Spec("clip50.mov");
  DFF* dff = DFF_OPEN(&spec, kDFF_SYNC, Hook, Me());
  ASSERT_NE(nullptr, dff);
  DATADESCRIPTION d;
  ASSERT_TRUE(DFF_GET_PROPERTY(dff, F("DESC"), &d));
  EXPECT_EQ(F("dv5p"), d.codec);
  // Twice the slot used for the other DV movies here; the size has to follow the frame, or frames
  // would be cut in half.
  EXPECT_EQ(288000u, d.bytesPerSample);
  EXPECT_EQ(3u * 288000u, d.dataSize);
  Event e;
  // Starting at frame 1 also tests that the 288000-byte size is used to find the frame in the
  // movie, not only to space the frames in the buffer.
  ASSERT_TRUE(Read(dff, 1, 2, &e));
  ASSERT_EQ(2u * 288000u, e.bytes);
  EXPECT_TRUE(std::equal(frames[1].begin(), frames[1].end(), e.data.begin()));
  EXPECT_TRUE(std::equal(frames[2].begin(), frames[2].end(), e.data.begin() + 288000));
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
}

}  // namespace
