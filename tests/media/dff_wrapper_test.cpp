// The recording wrapper: DV frames made by ffmpeg recorded into the wrapped kinds, the essence
// files on disk, the reference movie read back by our movie layer and by ffprobe, the time-code
// file, pre-recording and its switch-over, and the failures (append, essence folder, close at once,
// nothing recorded).
#include "media/dff_wrapper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/smpte.h"
#include "media/dff.h"
#include "media/dff_formats.h"
#include "media/dv_std.h"
#include "media/qv_qt.h"
#include "media_file_test.h"
#include "platform/os_movie.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0; }

// DV frames from ffmpeg (a test picture and a tone on each channel), made once per standard.
const std::vector<std::vector<u8>>& Frames(bool pal) {
  static std::map<bool, std::vector<std::vector<u8>>> made;
  auto& frames = made[pal];
  if (!frames.empty()) return frames;
  const std::string dir = std::filesystem::temp_directory_path() / ("dffw-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = dir + (pal ? "/pal.dv" : "/ntsc.dv");
  const std::string cmd = std::string("ffmpeg -v error -f lavfi -i testsrc=size=") + (pal ? "720x576:rate=25" : "720x480:rate=30000/1001") +
                          " -f lavfi -i \"aevalsrc=sin(440*2*PI*t)|sin(1000*2*PI*t):s=48000\" -t 0.4 -target " +
                          (pal ? "pal-dv" : "ntsc-dv") + " -f dv -y '" + file + "'";
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(file, std::ios::binary);
    std::vector<u8> all((std::istreambuf_iterator<char>(in)), {});
    const size_t size = pal ? kDV_FRAME_625 : kDV_FRAME_525;
    for (size_t at = 0; at + size <= all.size(); at += size) frames.emplace_back(all.begin() + at, all.begin() + at + size);
  }
  std::filesystem::remove_all(dir);
  return frames;
}

// A channel of a frame's audio as ffmpeg put it there, through our own DV reader.
std::vector<u8> Channel(const std::vector<u8>& frame, bool firstChannel) {
  DATADESCRIPTION fd{}, ad{};
  DV_STD_FRAME2DATADESCRIPTION(frame.data(), u32(frame.size()), &fd);
  std::vector<u8> out(fd.samplesPerFrame * 2);
  u16* buf = reinterpret_cast<u16*>(out.data());
  DV_STD_EXTRACT_AUDIO_SAMPLES(true, const_cast<u8*>(frame.data()), u32(frame.size()), nullptr, firstChannel ? buf : nullptr,
                               firstChannel ? nullptr : buf, &fd, &ad);
  out.resize(ad.audioBytesPerFrame);
  return out;
}

u32 Be32(const std::vector<u8>& b, size_t at) { return OS_BE32(b.data() + at); }

class DffWrapperTest : public MediaFileTest {
 protected:
  struct Event {
    u32 event;
    i32 error;
  };
  static inline DffWrapperTest* gTest = nullptr;
  std::vector<Event> events;
  u32 preRecord = 0;

  void SetUp() override {
    MediaFileTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    gTest = this;
  }
  void TearDown() override {
    // Every movie object the wrapper made has gone with its recording.
    Drive([] { return QV_QT_COUNT() == 0; });
    gTest = nullptr;
    SMPTE_SET_FORMAT(kSMPTE_25);
    MediaFileTest::TearDown();
  }
  static u32 Hook(DFF* dff, u32 event, std::uintptr_t, u32, u32, std::uintptr_t, i32 e, std::uintptr_t, std::uintptr_t) {
    if (!gTest) return 0;
    if (event == kDFF_EV_CREATED && gTest->preRecord) DFF_SET_PROPERTY(dff, F("prer"), &gTest->preRecord);
    gTest->events.push_back({event, e});
    return 0;
  }
  size_t Count(u32 event) const {
    size_t n = 0;
    for (auto& e : events) n += e.event == event;
    return n;
  }
  const Event* Find(u32 event) const {
    for (auto& e : events)
      if (e.event == event) return &e;
    return nullptr;
  }
  DFF* Open(const std::string& name, u32 format, u32 flags = 0) {
    QVFSSPEC s = Spec(name);
    DFF* dff = DFF_NEW(&s, format, flags, Hook, 0);
    if (dff && !(flags & kDFF_SYNC)) {
      EXPECT_TRUE(Drive([&] { return Count(kDFF_EV_READY) + Count(kDFF_EV_FAILED) > 0; }));
    }
    return dff;
  }
  void Write(DFF* dff, const std::vector<u8>& frame) {
    ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 1, 0, frame.data(), u32(frame.size()), 0, nullptr, nullptr));
  }
  void Close(DFF** dff, u32 flags = 0) {
    ASSERT_TRUE(DFF_CLOSE(dff, flags));
    EXPECT_TRUE(Drive([&] { return Count(kDFF_EV_CLOSED) == 1; }));
  }
  // Records frames into a new object of the format and closes it.
  void Record(const std::string& name, u32 format, const std::vector<std::vector<u8>>& frames) {
    DFF* dff = Open(name, format);
    ASSERT_TRUE(dff);
    ASSERT_EQ(Count(kDFF_EV_READY), 1u);
    for (auto& f : frames) Write(dff, f);
    Close(&dff);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  // The streams ffprobe finds in a movie: "codec_name,codec_type" lines. ffprobe does not follow
  // our alias data references, so it checks the movie's structure; the samples are checked
  // through our own movie reader.
  std::vector<std::string> Probe(const std::string& name) {
    const std::string out = Path("probe.txt");
    const std::string cmd = "ffprobe -v quiet -show_entries stream=codec_type,codec_name -of csv=p=0 '" + Path(name) +
                            "' > '" + out + "' 2>/dev/null";
    std::vector<std::string> lines;
    if (std::system(cmd.c_str()) != 0) return lines;
    std::ifstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // An AIFF file whose 'FORM' and 'SSND' sizes agree with its length; its sample bytes.
  std::vector<u8> AiffSamples(const std::string& name, u16* channels = nullptr) {
    const std::vector<u8> b = Get(name);
    EXPECT_GE(b.size(), 54u);
    if (b.size() < 54) return {};
    EXPECT_EQ(Be32(b, 0), F("FORM"));
    EXPECT_EQ(Be32(b, 4) + 8, b.size()) << name;
    size_t at = 12;
    while (at + 8 <= b.size() && Be32(b, at) != F("SSND")) {
      if (Be32(b, at) == F("COMM") && channels) *channels = OS_BE16(b.data() + at + 8);
      at += 8 + Be32(b, at + 4);
    }
    EXPECT_LT(at + 16, b.size() + 1);
    if (at + 16 > b.size()) return {};
    EXPECT_EQ(at + 8 + Be32(b, at + 4), b.size()) << name;
    return std::vector<u8>(b.begin() + at + 16, b.end());
  }
  OS_MOVIE Movie(const std::string& name) {
    OS_MOVIE m{};
    OS_MOVIE_NEW("", 600, &m);
    EXPECT_EQ(OS_MOVIE_OPEN(Path(name), &m), 0) << name;
    return m;
  }
};

// The dual-mono kind: a DV file and one AIFF file per DV channel beside the movie, whose tracks
// refer to every frame and every block of audio where it lies; ffprobe reads the movie too.
TEST_F(DffWrapperTest, DualMonoRecordingWritesDvTwoAiffFilesAndTheReferenceMovie) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const auto& frames = Frames(true);
  ASSERT_GE(frames.size(), 10u);
  DFF* dff = Open("Clip.mov", 0xFF000002u);
  ASSERT_TRUE(dff && dff->wrapper);
  ASSERT_EQ(Count(kDFF_EV_READY), 1u);
  ASSERT_EQ(dff->wrapper->count, 3);
  EXPECT_EQ(dff->wrapper->tracks[1].amsk, 1u);
  EXPECT_EQ(dff->wrapper->tracks[2].amsk, 2u);
  for (auto& f : frames) Write(dff, f);
  ASSERT_TRUE(Drive([&] { return Count(kDFF_EV_WRITTEN) == frames.size(); }));
  EXPECT_EQ(Count(kDFF_EV_RECORDING), 1u);
  Close(&dff);
  EXPECT_EQ(Find(kDFF_EV_CLOSED)->error, 0);

  for (const char* f : {"Clip.mov", "Clip.dv", "Clip1.aif", "Clip2.aif"}) EXPECT_TRUE(Exists(f)) << f;
  const std::vector<u8> dv = Get("Clip.dv");
  ASSERT_EQ(dv.size(), frames.size() * kDV_FRAME_625);
  std::vector<u8> left, right;
  for (auto& f : frames) {
    auto l = Channel(f, true), r = Channel(f, false);
    left.insert(left.end(), l.begin(), l.end());
    right.insert(right.end(), r.begin(), r.end());
  }
  u16 channels = 0;
  EXPECT_EQ(AiffSamples("Clip1.aif", &channels), left);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(AiffSamples("Clip2.aif"), right);

  OS_MOVIE m = Movie("Clip.mov");
  ASSERT_EQ(m.tracks.size(), 3u);
  const OS_MOVIE_TRACK& v = m.tracks[0];
  EXPECT_EQ(v.handler, F("vide"));
  EXPECT_EQ(v.timeScale, 2500u);
  ASSERT_EQ(v.samples.size(), frames.size());
  for (size_t i = 0; i < v.samples.size(); ++i) {
    EXPECT_EQ(v.samples[i].offset, i * kDV_FRAME_625);
    EXPECT_EQ(v.samples[i].size, kDV_FRAME_625);
    EXPECT_EQ(v.samples[i].duration, 100u);
  }
  std::vector<u8> sample;
  ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&m, 0, 3, &sample), 0);
  EXPECT_EQ(sample, frames[3]);
  for (size_t a = 1; a <= 2; ++a) {
    const OS_MOVIE_TRACK& s = m.tracks[a];
    EXPECT_EQ(s.handler, F("soun"));
    EXPECT_EQ(s.timeScale, 48000u);
    u64 bytes = 0;
    for (const auto& x : s.samples) bytes += x.size;
    EXPECT_EQ(bytes, a == 1 ? left.size() : right.size());
    std::vector<u32> labels;
    ASSERT_TRUE(OS_MOVIE_CHANNEL_LAYOUT(&s, &labels));
    EXPECT_EQ(labels, std::vector<u32>{3});  // centre without the left/right bit
  }
  const auto streams = Probe("Clip.mov");
  EXPECT_EQ(streams, (std::vector<std::string>{"dvvideo,video", "pcm_s16be,audio", "pcm_s16be,audio"}));
}

// The other kinds: which essence files they make where, and the tracks of their movies.
TEST_F(DffWrapperTest, KindsChooseTheirEssenceFilesFoldersAndTracks) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    u32 format;
    bool pal;
    std::vector<std::string> files, absent;
    std::vector<u32> handlers;
    u32 videoScale, frameDuration;
  };
  const Case cases[] = {
      {0xFF000012u, true, {"Clip.dv", "Clip1.aif"}, {"Clip2.aif"}, {F("vide"), F("soun")}, 2500, 100},
      {0xFF000020u, true, {"media.dir/Clip.dv"}, {"Clip.dv", "Clip1.aif"}, {F("vide"), F("soun")}, 2500, 100},
      {0xFF000040u, true, {"Media/Clip.dv"}, {"Clip.dv"}, {F("vide"), F("soun")}, 2500, 100},
      {0xFF000002u, false, {"Clip.dv", "Clip1.aif", "Clip2.aif"}, {}, {F("vide"), F("soun"), F("soun")}, 30000, 1001},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string dir = "k" + std::to_string(n++);
    std::filesystem::create_directory(Path(dir));
    const auto& frames = Frames(c.pal);
    ASSERT_GE(frames.size(), 5u);
    events.clear();
    Record(dir + "/Clip.mov", c.format, {frames.begin(), frames.begin() + 5});
    for (auto& f : c.files) EXPECT_TRUE(Exists(dir + "/" + f)) << f;
    for (auto& f : c.absent) EXPECT_FALSE(Exists(dir + "/" + f)) << f;
    OS_MOVIE m = Movie(dir + "/Clip.mov");
    ASSERT_EQ(m.tracks.size(), c.handlers.size());
    for (size_t i = 0; i < m.tracks.size(); ++i) EXPECT_EQ(m.tracks[i].handler, c.handlers[i]) << i;
    EXPECT_EQ(m.tracks[0].timeScale, c.videoScale);
    ASSERT_EQ(m.tracks[0].samples.size(), 5u);
    EXPECT_EQ(m.tracks[0].samples[4].duration, c.frameDuration);
    if (c.format == 0xFF000012u) {
      u16 channels = 0;
      AiffSamples(dir + "/Clip1.aif", &channels);
      EXPECT_EQ(channels, 2);
    }
    if (c.format == 0xFF000020u || c.format == 0xFF000040u) {
      // The DV audio stays in the frames: the sound track refers to the video file's frames.
      ASSERT_GE(m.tracks[1].description.size(), 8u);
      EXPECT_EQ(Be32(m.tracks[1].description, 4), F("vdva"));
      ASSERT_EQ(m.tracks[1].samples.size(), 5u);
      EXPECT_EQ(m.tracks[1].samples[2].offset, 2u * kDV_FRAME_625);
      EXPECT_EQ(m.tracks[1].samples[2].duration, 1920u);
    }
  }
}

// The time-code file holds one frame number, written from the preset time code and rewritten in
// place when a new preset is set; 29.97 without drop frame counts 30 a second.
TEST_F(DffWrapperTest, TimeCodeFileKeepsOneSampleOfThePresetTimeCode) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const auto& frames = Frames(true);
  ASSERT_GE(frames.size(), 6u);
  DFF* dff = Open("Clip.mov", 0xFF000100u);
  ASSERT_TRUE(dff);
  const u8 preset[8] = {10, 0, 0, 0, 0, 0, 0, 0};
  DFF_SET_PROPERTY(dff, F("prtc"), preset);
  for (int i = 0; i < 3; ++i) Write(dff, frames[size_t(i)]);
  ASSERT_TRUE(Drive([&] { return Count(kDFF_EV_WRITTEN) == 3; }));
  ASSERT_TRUE(Drive([&] { return Get("Clip.qtc").size() == 4; }));
  EXPECT_EQ(Get("Clip.qtc"), (std::vector<u8>{0x00, 0x0D, 0xBB, 0xA0}));
  const u8 later[8] = {11, 0, 0, 0, 0, 0, 0, 0};
  DFF_SET_PROPERTY(dff, F("prtc"), later);
  for (int i = 3; i < 6; ++i) Write(dff, frames[size_t(i)]);
  Close(&dff);
  const u32 n = 11u * 3600 * 25;
  EXPECT_EQ(Get("Clip.qtc"), (std::vector<u8>{u8(n >> 24), u8(n >> 16), u8(n >> 8), u8(n)}));
  OS_MOVIE m = Movie("Clip.mov");
  ASSERT_EQ(m.tracks.size(), 2u);
  EXPECT_EQ(m.tracks[1].handler, F("tmcd"));
  EXPECT_EQ(m.tracks[1].samples.size(), 1u);
  u8 hmsf[4] = {};
  ASSERT_TRUE(OS_MOVIE_TIMECODE_AT(&m, 1, 0, hmsf));
  EXPECT_EQ(hmsf[0], 11);

  // 29.97 without drop frame: 30 frames a second, no drop-frame flag.
  std::filesystem::create_directory(Path("ndf"));
  SMPTE_SET_FORMAT(kSMPTE_2997);
  events.clear();
  const auto& ntsc = Frames(false);
  ASSERT_GE(ntsc.size(), 2u);
  dff = Open("ndf/Clip.mov", 0xFF000100u);
  ASSERT_TRUE(dff);
  DFF_SET_PROPERTY(dff, F("prtc"), preset);
  Write(dff, ntsc[0]);
  Write(dff, ntsc[1]);
  Close(&dff);
  const u32 ndf = 10u * 3600 * 30;
  EXPECT_EQ(Get("ndf/Clip.qtc"), (std::vector<u8>{u8(ndf >> 24), u8(ndf >> 16), u8(ndf >> 8), u8(ndf)}));
  OS_MOVIE m2 = Movie("ndf/Clip.mov");
  ASSERT_EQ(m2.tracks.size(), 2u);
  const auto& d = m2.tracks[1].description;
  ASSERT_GE(d.size(), 34u);
  EXPECT_EQ(Be32(d, 20) & kOS_TMCD_DROP, 0u);
  EXPECT_EQ(Be32(d, 24), 30000u);
  EXPECT_EQ(Be32(d, 28), 1001u);
  EXPECT_EQ(d[32], 30);
}

TEST(DffWrapperTimeCode, FrameNumbers) {
  struct Case {
    DFF_TC_RECORD r;
    u32 fps, frame;
  };
  const Case cases[] = {
      {{0, 0, 10, 0, 0, 0, 2500, 100, 0}, 25, 900000},
      {{0, 0, 0, 1, 0, 2, 30000, 1001, 0}, 30, 1802},     // non-drop
      {{0, 1, 0, 1, 0, 2, 30000, 1001, 0}, 30, 1800},     // drop: 00:01:00;02 is frame 1800
      {{0, 1, 0, 10, 0, 0, 30000, 1001, 0}, 30, 17982},   // drop: ten minutes
      {{0, 1, 0, 1, 0, 4, 60000, 1001, 0}, 60, 3600},     // 59.94 drop: four a minute
  };
  for (const Case& c : cases) EXPECT_EQ(DFF_WRAPPER_TC_FRAME_NUMBER(&c.r, c.fps), c.frame);
}

// Pre-recording into a ring of three writes: at the switch-over the ring goes into the movie
// oldest first, and the live writes land after everything written, so every referenced byte is
// the frame that was recorded there.
TEST_F(DffWrapperTest, PreRecordRingIsReferencedOldestFirstAndNeverOverwritten) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const auto& frames = Frames(true);
  ASSERT_GE(frames.size(), 6u);
  preRecord = 3;
  DFF* dff = Open("Clip.mov", 0xFF000002u);
  ASSERT_TRUE(dff && dff->wrapper);
  DFF_WRAPPER_TRACK* video = &dff->wrapper->tracks[0];
  EXPECT_TRUE(_DFF_WRAPPER_TEST_PRE_RECORD(dff->wrapper, video));
  for (int i = 0; i < 4; ++i) Write(dff, frames[size_t(i)]);
  // Four writes into three slots: the ring is full with its write index at 1.
  EXPECT_EQ(video->ringFill, 3u);
  EXPECT_EQ(video->ringIndex, 1u);
  EXPECT_EQ(video->ring[0].offset, 0u);
  EXPECT_EQ(video->ring[1].offset, u64(kDV_FRAME_625));
  ASSERT_TRUE(Drive([&] { return video->writesDone == 4; }));
  EXPECT_EQ(Count(kDFF_EV_WRITTEN), 0u);  // pre-recorded writes are not the owner's yet
  EXPECT_TRUE(DFF_CONTROL(dff, 1, 0, 0, 0));
  Write(dff, frames[4]);
  Write(dff, frames[5]);
  EXPECT_FALSE(_DFF_WRAPPER_TEST_PRE_RECORD(dff->wrapper, video));
  EXPECT_FALSE(dff->wrapper->preRecordOn);
  ASSERT_TRUE(Drive([&] { return Count(kDFF_EV_WRITTEN) == 2; }));
  Close(&dff);

  OS_MOVIE m = Movie("Clip.mov");
  ASSERT_EQ(m.tracks.size(), 3u);
  ASSERT_EQ(m.tracks[0].samples.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    std::vector<u8> s;
    ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&m, 0, i, &s), 0);
    EXPECT_EQ(s, frames[i + 1]) << "sample " << i;
  }
  // The audio files: the same five frames' audio, in order, each AIFF consistent with its length.
  std::vector<u8> want;
  for (size_t i = 1; i < 6; ++i) {
    auto l = Channel(frames[i], true);
    want.insert(want.end(), l.begin(), l.end());
  }
  std::vector<u8> got;
  for (size_t i = 0; i < m.tracks[1].samples.size(); ++i) {
    std::vector<u8> s;
    ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&m, 1, i, &s), 0);
    got.insert(got.end(), s.begin(), s.end());
  }
  EXPECT_EQ(got, want);
  AiffSamples("Clip1.aif");
  AiffSamples("Clip2.aif");
}

// Closing before anything was recorded leaves no movie (and saves none).
TEST_F(DffWrapperTest, ClosingWithNothingRecordedLeavesNoMovie) {
  Put("Clip.mov", {1, 2, 3});
  DFF* dff = Open("Clip.mov", 0xFF000002u);
  ASSERT_TRUE(dff);
  ASSERT_EQ(Count(kDFF_EV_READY), 1u);
  Close(&dff);
  EXPECT_FALSE(Exists("Clip.mov"));
  EXPECT_FALSE(Exists("Clip.dv"));
  EXPECT_EQ(Count(kDFF_EV_HEADER_DUE), 0u);
}

// Failures reach the owner as event 2 (-1), touch nothing, and the object still ends with event 5.
TEST_F(DffWrapperTest, AppendAndEssenceFolderFailuresReportAndEnd) {
  Put("Clip.mov", {1, 2, 3});
  Put("Clip.dv", {4, 5, 6});
  DFF* dff = Open("Clip.mov", 0xFF000002u, kDFF_APPEND);
  ASSERT_TRUE(dff);
  ASSERT_TRUE(Find(kDFF_EV_FAILED));
  EXPECT_EQ(Find(kDFF_EV_FAILED)->error, -1);
  EXPECT_TRUE(Has(Logged(), "Append To A Wrapped Recording Refused"));
  EXPECT_FALSE(DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 1, 0, "x", 1, 0, nullptr, nullptr));
  Close(&dff);
  EXPECT_EQ(Find(kDFF_EV_CLOSED)->error, -1);
  EXPECT_EQ(Get("Clip.mov"), (std::vector<u8>{1, 2, 3}));
  EXPECT_EQ(Get("Clip.dv"), (std::vector<u8>{4, 5, 6}));

  // A file where the essence folder should be.
  events.clear();
  Put("media.dir", {7});
  dff = Open("Omneon.mov", 0xFF000020u);
  ASSERT_TRUE(dff);
  ASSERT_TRUE(Find(kDFF_EV_FAILED));
  EXPECT_TRUE(Has(Logged(), "Essence Folder Error"));
  Close(&dff);
  EXPECT_EQ(Find(kDFF_EV_CLOSED)->error, -1);
  EXPECT_FALSE(Exists("Omneon.mov"));

  // A synchronous creation that fails gives no object at all.
  events.clear();
  QVFSSPEC s = Spec("Sync.mov");
  EXPECT_EQ(DFF_NEW(&s, 0xFF000020u, kDFF_SYNC, Hook, 0), nullptr);
  EXPECT_EQ(Count(kDFF_EV_CLOSED), 0u);
}

// Close flag 2 still closes the essence files at once and ends the movie with its last save, which
// leaves it locked when the kind asks so.
TEST_F(DffWrapperTest, CloseAtOnceStillSavesTheMovieAndEnds) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const auto& frames = Frames(true);
  ASSERT_GE(frames.size(), 3u);
  DFF* dff = Open("Clip.mov", 0xFF080012u);
  ASSERT_TRUE(dff);
  for (int i = 0; i < 3; ++i) Write(dff, frames[size_t(i)]);
  ASSERT_TRUE(Drive([&] { return Count(kDFF_EV_WRITTEN) == 3; }));
  Close(&dff, kDFF_CLOSE_NOW);
  EXPECT_EQ(Find(kDFF_EV_CLOSED)->error, 0);
  OS_MOVIE m = Movie("Clip.mov");
  ASSERT_EQ(m.tracks.size(), 2u);
  EXPECT_EQ(m.tracks[0].samples.size(), 3u);
  AiffSamples("Clip1.aif");
  // Kind bit 0x80000: the movie is left locked after its save.
  struct stat st {};
  ASSERT_EQ(::stat(Path("Clip.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

// A synchronous creation returns an object that is ready.
TEST_F(DffWrapperTest, SynchronousCreationWaitsForTheMovie) {
  QVFSSPEC s = Spec("Clip.mov");
  DFF* dff = DFF_NEW(&s, 0xFF000002u, kDFF_SYNC, Hook, 0);
  ASSERT_TRUE(dff);
  EXPECT_EQ(Count(kDFF_EV_READY), 1u);
  EXPECT_EQ(dff->wrapper->state, kDFFW_OPEN);
  Close(&dff);
}

}  // namespace
