// The movie object: the movie layer's start, what a fresh object reports, its requests and
// properties, the transport on the stopped clock, reloads and saves.
#include "media/qt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "framework/log_capture.h"
#include "framework/qv_core.h"
#include "framework/qv_fs_obj.h"
#include "framework/smpte.h"
#include "framework/tools.h"
#include "media/qt_output.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"
#include "platform/os_sound.h"
#include "platform/os_system.h"

namespace {

// Exercises the movie object on real files that the tests write into their home folder with the
// OS_MOVIE calls. Transport requests go into the movie's requested state and are taken up by
// QT_MOVIE_IDLE, so a test makes a request, idles, and then looks at the result. Time moves only
// when a test moves it, which lets frame counts be compared exactly. Toolkit versions are
// simulated by taking the layer down, setting the Gestalt answer and starting it again. The sound
// tests add a WAV device and read back the file it wrote.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// What Make puts into a file; the defaults give ten seconds of picture without sound.
struct MovieSpec {
  u32 seconds = 10;
  u32 soundTracks = 0;
  bool video = true;
  bool timecode = false;
};

class QtTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    QT_INIT();
  }
  void TearDown() override {
    // The format belongs to the whole process, so a test that changed it must not pass it on to
    // the next one.
    SMPTE_SET_FORMAT(kSMPTE_25);
    LoggedTest::TearDown();
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  QVFSSPEC Spec(const std::string& name) const {
    QVFSSPEC s{};
    // The conversion has to succeed for files that do not exist yet too, since tests name new
    // movies this way.
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return s;
  }
  // A movie written by the toolkit: a 25 fps picture track and 48 kHz stereo sound tracks.
  void Make(const std::string& name, const MovieSpec& ms = {}) {
    OS_MOVIE m;
    OS_MOVIE_NEW(Path(name), 600, &m);
    if (ms.video) {
      // The track's time scale is 25, so a sample of duration 1 is one frame and ten seconds take
      // 250 samples.
      size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
      std::vector<u8> frame(16, 0x11);
      for (u32 i = 0; i < ms.seconds * 25; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame.data(), u32(frame.size()), 1);
    }
    for (u32 s = 0; s < ms.soundTracks; ++s) {
      size_t a = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
      // A block is 4800 stereo frames of 4 bytes, a tenth of a second, hence ten blocks for each
      // second.
      std::vector<u8> block(4 * 4800, 0);
      for (u32 i = 0; i < ms.seconds * 10; ++i) OS_MOVIE_ADD_SAMPLE(&m, a, block.data(), u32(block.size()), 4800);
    }
    if (ms.timecode) {
      size_t t = OS_MOVIE_ADD_TRACK(&m, F("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(0, 25, 1, 25));
      u8 n[4] = {0, 0, 0, 0};
      // A single sample covers the whole movie, its duration counted in frames: ten seconds make
      // 250.
      OS_MOVIE_ADD_SAMPLE(&m, t, n, 4, ms.seconds * 25);
    }
    ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  }
  QT_MOVIE* Open(const std::string& name, u32 flags = 0x1800) {
    QVFSSPEC s = Spec(name);
    return QT_MOVIE_OPEN(&s, flags);
  }
  // Property 7 is the position in frames of the process format, unlike property 2, which is the
  // length.
  static u32 Frames(QT_MOVIE* m) {
    u32 f = 0;
    EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 7, &f), 1);
    return f;
  }
  static u8 Byte(QT_MOVIE* m, u16 sel) {
    // The odd starting value shows up as neither 0 nor 1 if the property leaves the byte
    // unwritten. Selector 13 reads 1 while the movie plays, 14 while it is still.
    u8 b = 0xEE;
    QT_MOVIE_GET_PROPERTY(m, sel, &b);
    return b;
  }
  // Advances the clock in idle passes of 40 ms.
  static void Run(QT_MOVIE* m, u32 ms) {
    // One pass is one frame at 25 fps, so 1000 ms make 25 passes. A time that is not a multiple of
    // 40 is rounded up to a whole pass.
    for (u32 t = 0; t < ms; t += 40) {
      OS_CLOCK_ADVANCE_US(40000);
      QT_MOVIE_IDLE(m);
    }
  }
  void Drained() { Drain(); }
  bool Logged(const std::string& text) {
    // Pending log output has to be drained into lines before the search. Lines pile up over a
    // test, so clear them first when an earlier match would count wrongly.
    Drain();
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  static u64 Size(const std::string& p) { return std::filesystem::file_size(p); }
};

// Lists the file types registered from index first on as code|extension|description. The code is
// unpacked from its high byte down, and the other two are Pascal strings with the length in byte
// 0.
std::vector<std::string> TypesFrom(u32 first) {
  std::vector<std::string> out;
  for (u32 i = first; i < FT_FILETYPE_COUNT(); ++i) {
    const FTFILETYPE* t = FT_FILETYPE_GET(i);
    char code[5] = {char(t->type >> 24), char(t->type >> 16), char(t->type >> 8), char(t->type), 0};
    out.push_back(std::string(code) + "|" + std::string(reinterpret_cast<const char*>(t->extension + 1), t->extension[0]) +
                  "|" + std::string(reinterpret_cast<const char*>(t->description + 1), t->description[0]));
  }
  return out;
}

// ---- start ----

TEST_F(QtTest, StartRegistersTheFileTypesTheVariableAndTwoUserHooks) {
  EXPECT_EQ(QT_INSTALLED(), 1);
  u32 v = 0;
  EXPECT_TRUE(QV_CORE_VAR_GET(1, &v));
  EXPECT_EQ(v, 1u);
  int users = 0;
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (std::string(reinterpret_cast<const char*>(gCORE->hooks[i].name + 1), gCORE->hooks[i].name[0]) == "User") users++;
  // A lower bound, because hooks registered elsewhere may bear the same name.
  EXPECT_GE(users, 2);
}

TEST_F(QtTest, FileTypesFollowTheToolkitVersion) {
  struct Case {
    u32 answer;
    std::vector<std::string> types;
  } cases[] = {
      {0x07000000, {"MooV|mov|QuickTime Format", "Mp3 |mp3|MP3 Format", "M4A |m4a|MPEG4 Audio", "AVI |avi|AVI Format"}},
      {0x04000000, {"MooV|mov|QuickTime Format", "Mp3 |mp3|MP3 Format", "M4A |m4a|MPEG4 Audio", "AVI |avi|AVI Format"}},
      {0x03FF0000, {"MooV|mov|QuickTime Format", "AVI |avi|AVI Format"}},
  };
  for (const Case& c : cases) {
    // SetUp has already started the layer, so it must go down before QT_INIT can start it with
    // another version.
    _QT_KILL(nullptr);  // the exit hook: the layer is gone
    ASSERT_EQ(QT_INSTALLED(), 0);
    OS_GESTALT_SET(F("qtim"), c.answer);
    // Types from the earlier start stay in the table, so only those added after this count are
    // compared. The cases sit on both sides of the limit: 0x04000000 brings the MP3 and M4A types,
    // 0x03FF0000 does not.
    u32 first = FT_FILETYPE_COUNT();
    QT_INIT();
    EXPECT_EQ(TypesFrom(first), c.types) << std::hex << c.answer;
  }
}

TEST_F(QtTest, WithoutTheToolkitNothingIsCreated) {
  Make("a.mov");
  _QT_KILL(nullptr);
  // The version query itself fails here, which is a different case from an old version: the layer
  // stays uninstalled.
  OS_GESTALT_SET(F("qtim"), 0, -5551);
  QT_INIT();
  EXPECT_EQ(QT_INSTALLED(), 0);
  QVFSSPEC s = Spec("a.mov");
  EXPECT_EQ(QT_MOVIE_OPEN(&s, 0x1800), nullptr);
  EXPECT_EQ(QT_MOVIE_NEW(&s, 0x4000), nullptr);
  EXPECT_EQ(QT_MOVIE_NEW(&s, 0), nullptr);
}

// ---- requests and properties ----

TEST_F(QtTest, AFreshObjectStandsStillAtZeroAfterItsFirstPass) {
  Make("a.mov");
  QVFSSPEC s = Spec("new.mov");
  // Three origins must behave alike: an opened file, a new movie with no file until it is saved,
  // and one made with 0x4000, whose file exists at once.
  QT_MOVIE* objs[] = {Open("a.mov"), QT_MOVIE_NEW(&s, 0), QT_MOVIE_NEW(&s, 0x4000)};
  for (QT_MOVIE* m : objs) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(QT_MOVIE_IDLE(m), 1);
    // Nonzero fields make sure that the zero time below was really written.
    SMPTERec p{9, 9, 9, 9};
    EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 6, &p), 1);
    EXPECT_EQ(SMPTE_WORD(p), SMPTE_MAKE(0, 0, 0, 0));
    EXPECT_EQ(m->current.rate, 0u);
    EXPECT_EQ(Byte(m, 14), 1);
    EXPECT_EQ(Byte(m, 13), 0);
    // Dispose clears the pointer it is given. That is the loop's copy, so the entries of objs are
    // stale from here on.
    EXPECT_EQ(QT_MOVIE_DISPOSE(&m), 1);
    EXPECT_EQ(m, nullptr);
  }
  QT_MOVIE* none = nullptr;
  EXPECT_EQ(QT_MOVIE_DISPOSE(&none), 1);
  EXPECT_EQ(QT_MOVIE_DISPOSE(nullptr), 1);
  EXPECT_EQ(QT_MOVIE_SAVE(nullptr), 1);
  // For a null movie dispose and save answer 1, but idle answers 0.
  EXPECT_EQ(QT_MOVIE_IDLE(nullptr), 0);
}

TEST_F(QtTest, RequestsAnswerAsTheTablesSay) {
  Make("a.mov");
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  QT_MOVIE_IDLE(m);
  struct Case {
    u16 sel;
    u8 result;
  } dos[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {11, 0}, {12, 0}, {200, 0}};
  // An answer of 0 does not mean that nothing happened: request 11 sets the shuttle rate, as the
  // next test shows, and still answers 0.
  for (const Case& c : dos) EXPECT_EQ(QT_MOVIE_DO(m, c.sel, nullptr), c.result) << c.sel;
  EXPECT_EQ(QT_MOVIE_DO(nullptr, 1, nullptr), 0);
  // A running append makes play answer 0, although the table above has it answering 1.
  m->appendRunning = 1;
  EXPECT_EQ(QT_MOVIE_DO(m, 1, nullptr), 0);
  m->appendRunning = 0;
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtTest, StillTogglesAndShuttleSetsItsRates) {
  Make("a.mov");
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  QT_MOVIE_IDLE(m);
  // Without data, request 4 toggles between still and play. With data, the byte decides: 0 plays
  // and 1 holds the movie still.
  EXPECT_EQ(QT_MOVIE_DO(m, 4, nullptr), 1);
  QT_MOVIE_IDLE(m);
  EXPECT_EQ(Byte(m, 13), 1);
  QT_MOVIE_DO(m, 4, nullptr);
  QT_MOVIE_IDLE(m);
  EXPECT_EQ(Byte(m, 14), 1);
  u8 zero = 0;
  QT_MOVIE_DO(m, 4, &zero);
  QT_MOVIE_IDLE(m);
  EXPECT_EQ(Byte(m, 13), 1);

  struct Case {
    f32 speed;
    f64 rate;
    u16 mode;
  } shuttles[] = {{100, 6.67, kQT_MODE_SHUTTLE}, {-100, -2.5, kQT_MODE_SHUTTLE}, {0, 1.0, kQT_MODE_STILL}};
  for (const Case& c : shuttles) {
    f32 s = c.speed;
    EXPECT_EQ(QT_MOVIE_DO(m, 11, &s), 0);
    // Rates are signed 16.16 fixed point, so -2.5 is stored as -163840 and has to be read as i32.
    // The scale is not symmetric: full speed is 6.67 forwards but 2.5 backwards. Speed 0 leaves
    // the rate at 1.0 and goes to still mode.
    EXPECT_NEAR(f64(i32(m->requested.rate)) / 65536.0, c.rate, 0.01);
    QT_MOVIE_IDLE(m);
    EXPECT_EQ(m->current.mode, c.mode);
  }
  // A shuttling movie is stilled by the toggle.
  f32 s = 50;
  QT_MOVIE_DO(m, 11, &s);
  QT_MOVIE_IDLE(m);
  ASSERT_EQ(m->current.mode, kQT_MODE_SHUTTLE);
  QT_MOVIE_DO(m, 4, nullptr);
  QT_MOVIE_IDLE(m);
  EXPECT_EQ(Byte(m, 14), 1);
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtTest, TwelveSoundTracksListTenAndKeepTwelve) {
  Make("a.mov", {2, 12, true, false});
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->trackCount, 12);
  u32 ids[11];
  // The eleventh entry is a guard: the pattern must survive, because the list stops at ten ids
  // even though the movie keeps twelve tracks.
  std::memset(ids, 0xAB, sizeof ids);
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 19, ids), 1);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(ids[i], 0x20001u + i);
  EXPECT_EQ(ids[10], 0xABABABABu);  // ten written, no more
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 19, nullptr), 0);
  Str255 name{};
  EXPECT_EQ(QT_MOVIE_GET_TRACK_PROPERTY(m, 23, 0x20002, name), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Sound Track 2");
  EXPECT_EQ(QT_MOVIE_GET_TRACK_PROPERTY(m, 23, 0x10001, name), 0);  // not in the table
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtTest, TrackVolumeAndBalanceGuards) {
  Make("a.mov", {2, 1, true, false});
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  // Tracks go by two ids: the property calls take the 0x20001 kind, while the volume and balance
  // readers take the toolkit's own.
  u32 qt = m->tracks[0].qtTrackId;
  struct Case {
    u16 sel;
    f32 value;
    u8 result;
    i16 volume, balance;
  } cases[] = {
      {20, 50, 1, 128, 0},       {20, 250, 1, 128, 0},  {20, NAN, 1, 128, 0}, {20, 0, 1, 0, 0},
      {21, 0, 1, 0, -256},       {21, 200, 1, 0, 256},  {21, 201, 1, 0, 256}, {21, 100, 1, 0, 0},
      {20, -50, 1, -128, 0},
  };
  // The cases run in order on one track, so an ignored value shows the previous one. Volume is
  // value * 256 / 100: 50 gives 128, and 250 and NAN leave that 128 standing while still answering
  // 1. Balance is (value - 100) * 256 / 100: 0 gives -256 and 200 gives 256.
  for (const Case& c : cases) {
    EXPECT_EQ(QT_MOVIE_SET_TRACK_PROPERTY(m, c.sel, 0x20001, 0, c.value), c.result);
    EXPECT_EQ(QT_MOVIE_TRACK_VOLUME(m, qt), c.volume) << c.sel << " " << c.value;
    EXPECT_EQ(QT_MOVIE_TRACK_BALANCE(m, qt), c.balance) << c.sel << " " << c.value;
  }
  EXPECT_EQ(QT_MOVIE_SET_TRACK_PROPERTY(m, 20, 0x20009, 0, 50), 0);
  EXPECT_EQ(QT_MOVIE_SET_TRACK_PROPERTY(m, 22, 0x20001, 0, 50), 0);
  // Property 5 reads a track id from the variable and writes the level back into it. An id that
  // matches no track answers 0 and sets the level to 0.
  u32 level = qt + 1000;
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 5, &level), 0);
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 5, nullptr), 0);
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtTest, FailedOpensAreLoggedAndLeaveNothing) {
  std::ofstream(Path("empty.mov")).close();
  std::ofstream(Path("junk.mov")) << "not a movie at all";
  for (const char* n : {"empty.mov", "missing.mov", "junk.mov"}) {
    // Each name must produce its own message, not match the one left by the name before.
    lines.clear();
    EXPECT_EQ(Open(n), nullptr) << n;
    EXPECT_TRUE(Logged("[QT] QT_MOVIE_OPEN Failed...")) << n;
  }
  Make("a.mov", {2, 1, false, false});
  _QT_KILL(nullptr);
  OS_GESTALT_SET(F("qtim"), 0x03000000);
  QT_INIT();
  lines.clear();
  // Opening with 0x300 needs version 4, so the same file that opens with 0x800 is refused here.
  EXPECT_EQ(Open("a.mov", 0x300), nullptr);
  EXPECT_TRUE(Logged("QuickTime 4 or greater is not installed..."));
  QT_MOVIE* video = Open("a.mov", 0x800);  // not audio-only: fine below version 4
  EXPECT_NE(video, nullptr);
  QT_MOVIE_DISPOSE(&video);
}

TEST_F(QtTest, AudioOnlyMoviesMeasureTheirSoundTrack) {
  MovieSpec ms;
  ms.seconds = 4;
  ms.soundTracks = 1;
  ms.video = false;
  Make("s.mov", ms);
  QT_MOVIE* m = Open("s.mov", 0x300);
  ASSERT_NE(m, nullptr);
  EXPECT_GE(m->soundTrack, 0);
  u32 frames = 0;
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 2, &frames), 1);
  // With no picture track the length comes from the sound: 4 s at 25 frames a second.
  EXPECT_EQ(frames, 100u);
  SMPTERec d{};
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 1, &d), 1);
  EXPECT_EQ(SMPTE_WORD(d), SMPTE_MAKE(0, 0, 4, 0));
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtTest, ReloadUnderANewNameKeepsTheOldName) {
  Make("a.mov");
  Make("b.mov", {4, 0, true, false});
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  // The literal is split after the length byte because b is a hex digit and would otherwise become
  // part of the \x escape.
  u8 name[] = "\x05" "b.mov";
  EXPECT_TRUE(QT_MOVIE_RELOAD(m, name));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m->spec.name + 1), m->spec.name[0]), "a.mov");
  u32 frames = 0;
  QT_MOVIE_GET_PROPERTY(m, 2, &frames);
  // b.mov lasts 4 s, so 100 frames prove that its contents replaced the 250 of a.mov, although the
  // spec still names a.mov.
  EXPECT_EQ(frames, 100u);  // the new file's movie
  u8 missing[] = "\x05" "c.mov";
  EXPECT_FALSE(QT_MOVIE_RELOAD(m, missing));
  EXPECT_TRUE(Logged("[QT] Reload Failed..."));
  EXPECT_EQ(QT_MOVIE_IDLE(m), 0);  // no movie: requests wait
  // The object outlives a failed reload. With no name given it goes back to the file in its spec,
  // a.mov, and idles again.
  EXPECT_TRUE(QT_MOVIE_RELOAD(m, nullptr));
  EXPECT_EQ(QT_MOVIE_IDLE(m), 1);
  EXPECT_TRUE(QT_MOVIE_RELOAD(nullptr, nullptr));
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtTest, TimesFollowTheProcessFormat) {
  Make("a.mov");
  struct Case {
    i16 format;
    u32 frames;
  } cases[] = {{kSMPTE_25, 250}, {kSMPTE_30, 300}, {kSMPTE_100, 1000}, {kSMPTE_2997, 299}, {kSMPTE_50, 500}};
  for (const Case& c : cases) {
    // The format must be set before the open. The ten seconds of the file are then counted in that
    // format, with fractions dropped: 10 s at 29.97 are 299.7 frames and read as 299.
    SMPTE_SET_FORMAT(c.format);
    QT_MOVIE* m = Open("a.mov");
    ASSERT_NE(m, nullptr);
    u32 frames = 0;
    QT_MOVIE_GET_PROPERTY(m, 2, &frames);
    EXPECT_EQ(frames, c.frames) << c.format;
    QT_MOVIE_DISPOSE(&m);
  }
}

// ---- transport ----

TEST_F(QtTest, PlayRunsOnTheClockAndStillsAtTheEnd) {
  Make("a.mov");
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  // This pass takes up the play request before the clock moves, so that the 50 passes that follow
  // count as 50 frames.
  QT_MOVIE_IDLE(m);
  Run(m, 2000);
  EXPECT_EQ(Frames(m), 50u);
  EXPECT_EQ(Byte(m, 13), 1);
  // A refresh while playing goes on forwards at the same rate.
  QT_MOVIE_DO(m, 5, nullptr);
  Run(m, 1000);
  EXPECT_NEAR(Frames(m), 75.0, 1.0);
  EXPECT_EQ(Byte(m, 13), 1);
  // Twelve seconds have now been run on a ten second movie, so it must have stopped by itself at
  // its last frame, 250.
  Run(m, 9000);
  EXPECT_EQ(Frames(m), 250u);
  EXPECT_EQ(Byte(m, 14), 1);
  QT_MOVIE_DISPOSE(&m);
}

// A cue while the movie runs lands where asked, not where the running time stood.
TEST_F(QtTest, ACueWhilePlayingHoldsAtTheNewTime) {
  Make("a.mov");
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  QT_MOVIE_IDLE(m);
  Run(m, 1000);
  // Six seconds are frame 150, well away from the 25 that play has reached. The 400 ms run
  // afterwards shows that the movie holds there.
  SMPTERec at = SMPTE_REC(SMPTE_MAKE(0, 0, 6, 0));
  EXPECT_EQ(QT_MOVIE_DO(m, 10, &at), 1);
  QT_MOVIE_IDLE(m);
  Run(m, 400);
  EXPECT_EQ(Frames(m), 150u);
  EXPECT_EQ(Byte(m, 14), 1);
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtTest, CueSegmentAndStep) {
  Make("a.mov");
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  QT_MOVIE_IDLE(m);
  SMPTERec at = SMPTE_REC(SMPTE_MAKE(0, 0, 4, 0));
  EXPECT_EQ(QT_MOVIE_DO(m, 10, &at), 1);
  QT_MOVIE_IDLE(m);
  EXPECT_EQ(Frames(m), 100u);
  EXPECT_EQ(Byte(m, 14), 1);

  // A step plays one frame and comes back.
  QT_MOVIE_DO(m, 9, nullptr);
  QT_MOVIE_IDLE(m);
  EXPECT_EQ(Byte(m, 13), 1);
  // Three frames of time, more than the single frame of the step. The two passes after it, with
  // the clock unmoved, leave room for the return to frame 100.
  Run(m, 120);
  QT_MOVIE_IDLE(m);
  QT_MOVIE_IDLE(m);
  EXPECT_EQ(Frames(m), 100u);
  EXPECT_EQ(Byte(m, 14), 1);
  EXPECT_EQ(m->stepEnd, kQT_NONE);

  // The active segment bounds play.
  u32 seg[2] = {25, 50};
  // The setter answers 0 although the segment takes effect, as the stop at frame 50 shows.
  EXPECT_EQ(QT_MOVIE_SET_PROPERTY(m, 17, seg), 0);
  u32 in = 25;
  QT_MOVIE_SET_PROPERTY(m, 7, &in);
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  QT_MOVIE_IDLE(m);
  // Unbounded, 3 s of play from frame 25 would reach frame 100.
  Run(m, 3000);
  EXPECT_EQ(Frames(m), 50u);
  EXPECT_EQ(Byte(m, 14), 1);
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtTest, AStepNeverReachedIsGivenUpAfterThreeSeconds) {
  Make("a.mov");
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  QT_MOVIE_IDLE(m);
  SMPTERec at = SMPTE_REC(SMPTE_MAKE(0, 0, 4, 0));
  QT_MOVIE_DO(m, 10, &at);
  QT_MOVIE_IDLE(m);
  // Only the tick count moves: the movie is stuck and never reaches the step's end.
  QT_MOVIE_DO(m, 9, nullptr);
  QT_MOVIE_IDLE(m);
  // Ticks run at 60 a second, so this is 2 s and the step is still pending. The next jump makes it
  // 4 s, past the limit of three.
  OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + 2 * 60);
  QT_MOVIE_IDLE(m);
  EXPECT_NE(m->stepEnd, kQT_NONE);
  OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + 2 * 60);
  QT_MOVIE_IDLE(m);
  EXPECT_EQ(m->stepEnd, kQT_NONE);
  // The return to the step's start is dropped as well; otherwise play would jump back.
  EXPECT_EQ(m->requested.position, kQT_NONE);
  EXPECT_EQ(Byte(m, 13), 1);  // and play goes on
  u32 before = Frames(m);
  Run(m, 1000);
  EXPECT_EQ(Frames(m), before + 25);
  EXPECT_EQ(Byte(m, 13), 1);
  QT_MOVIE_DISPOSE(&m);
}

// ---- saves ----

TEST_F(QtTest, IncrementalSavesCutBackToTheRecordedSize) {
  QVFSSPEC s = Spec("w.mov");
  QT_MOVIE* m = QT_MOVIE_NEW(&s, 0x4000);
  ASSERT_NE(m, nullptr);
  u64 before = Size(Path("w.mov"));
  EXPECT_EQ(QT_MOVIE_SAVE_EXT(m, 1), 1);
  EXPECT_EQ(m->storageSizeRecorded, 1);
  // The first incremental save notes the size the file had before it, and later ones cut back to
  // that size before they write.
  EXPECT_EQ(m->storageSize, before);
  EXPECT_EQ(QT_MOVIE_SAVE_EXT(m, 1), 1);
  u64 second = Size(Path("w.mov"));
  EXPECT_EQ(QT_MOVIE_SAVE_EXT(m, 1), 1);
  // Without the cut each save would add to the file and this size would grow.
  EXPECT_EQ(Size(Path("w.mov")), second);
  EXPECT_EQ(QT_MOVIE_SAVE(m), 1);
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtTest, ASaveWithoutStorageWritesAFreshMovieThatReopens) {
  Make("a.mov");
  QT_MOVIE* src = Open("a.mov");
  ASSERT_NE(src, nullptr);
  QVFSSPEC out = Spec("copy.mov");
  QT_MOVIE* m = QT_MOVIE_NEW(&out, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("copy.mov")));
  // Saving over the file the movie was opened from must keep its contents, which the reopening at
  // the end checks by its 250 frames.
  EXPECT_EQ(QT_MOVIE_SAVE(src), 1);  // over its own file
  QT_MOVIE_DISPOSE(&src);
  EXPECT_EQ(QT_MOVIE_SAVE(m), 1);
  u32 creator = 0;
  EXPECT_TRUE(QV_FS_OBJ_GET_PROPERTY(&out, 8, &creator));
  EXPECT_EQ(creator, F("TVOD"));
  QT_MOVIE* again = Open("copy.mov");
  EXPECT_NE(again, nullptr);
  QT_MOVIE_DISPOSE(&again);
  QT_MOVIE* orig = Open("a.mov");
  ASSERT_NE(orig, nullptr);
  EXPECT_EQ(Frames(orig), 0u);
  u32 frames = 0;
  QT_MOVIE_GET_PROPERTY(orig, 2, &frames);
  EXPECT_EQ(frames, 250u);
  QT_MOVIE_DISPOSE(&m);
  QT_MOVIE_DISPOSE(&orig);
}

TEST_F(QtTest, FailedSavesAnswerZero) {
  std::filesystem::create_directory(Path("gone"));
  Make("gone/a.mov");
  QT_MOVIE* m = Open("gone/a.mov", 0x4800);
  ASSERT_NE(m, nullptr);
  QVFSSPEC s = Spec("gone/n.mov");
  QT_MOVIE* fresh = QT_MOVIE_NEW(&s, 0);
  ASSERT_NE(fresh, nullptr);
  // Both ways of saving lose their target: the opened movie updates a file that is gone, and the
  // new one has no folder to write into. Disposing of them must still work.
  std::filesystem::remove_all(Path("gone"));  // the folder went away under the movies
  lines.clear();
  EXPECT_EQ(QT_MOVIE_SAVE(m), 0);
  EXPECT_TRUE(Logged("UpdateMovieInStorage Error"));
  EXPECT_EQ(QT_MOVIE_SAVE(fresh), 0);
  QT_MOVIE_DISPOSE(&m);
  QT_MOVIE_DISPOSE(&fresh);
}

// A second picture track marked as the proxy of the first ('nvrp' holding id 0x10001), and a
// sound track with a proxy of its own: the proxies play only when the open asks for them.
TEST_F(QtTest, ProxyTracksStandInOnlyWhenAskedFor) {
  OS_MOVIE mv;
  OS_MOVIE_NEW(Path("p.mov"), 600, &mv);
  std::vector<u8> frame(16, 0x11), block(4 * 4800, 0);
  // Ids are stored high byte first: 0, 1, 0, 1 is 0x10001, the first picture track, and 0, 2, 0, 1
  // is 0x20001, the first sound track.
  const u8 videoId[4] = {0, 1, 0, 1}, soundId[4] = {0, 2, 0, 1};
  size_t v = OS_MOVIE_ADD_TRACK(&mv, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
  size_t vp = OS_MOVIE_ADD_TRACK(&mv, F("vide"), 25, 180, 144, OS_MOVIE_VIDEO_DESCRIPTION(F("jpeg"), 180, 144));
  size_t a = OS_MOVIE_ADD_TRACK(&mv, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
  size_t ap = OS_MOVIE_ADD_TRACK(&mv, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
  for (size_t t : {v, vp}) OS_MOVIE_ADD_SAMPLE(&mv, t, frame.data(), u32(frame.size()), 1);
  for (size_t t : {a, ap}) OS_MOVIE_ADD_SAMPLE(&mv, t, block.data(), u32(block.size()), 4800);
  // The link is carried by the proxy and names its original, so it has to be set before the save.
  mv.tracks[vp].userData.assign(videoId, videoId + 4);
  mv.tracks[ap].userData.assign(soundId, soundId + 4);
  ASSERT_EQ(OS_MOVIE_SAVE(&mv), 0);
  const u32 ids[4] = {mv.tracks[v].id, mv.tracks[vp].id, mv.tracks[a].id, mv.tracks[ap].id};

  struct Case {
    u32 flags;
    // Answers in the order picture, its proxy, sound, its proxy. The second case adds 0x8000 to
    // the flags, which swaps each original for its proxy.
    u8 enabled[4];
  } cases[] = {
      {0x800, {1, 0, 1, 0}},
      {0x8800, {0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    QT_MOVIE* m = Open("p.mov", c.flags);
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(QT_MOVIE_TRACK_ENABLED(m, ids[i]), c.enabled[i]) << c.flags << " " << i;
    EXPECT_EQ(_QT_MOVIE_FIND_PROXY_TRACK(m, -1, 0x10001, 0, 0), i32(vp));
    // The original can be named by its id, with index -1, or by its track index, as here.
    EXPECT_EQ(_QT_MOVIE_FIND_PROXY_TRACK(m, i32(a), 0, 0, 0), i32(ap));
    EXPECT_EQ(_QT_MOVIE_FIND_PROXY_TRACK(m, i32(vp), 0, 0, 0), -1);  // a proxy has none of its own
    QT_MOVIE_DISPOSE(&m);
  }
}

// ---- sound ----

class QtSoundTest : public QtTest {
 protected:
  void TearDown() override {
    // Devices are registered for the process, so the WAV device is removed before the next test.
    OS_SOUND_RESET_DEVICES();
    QtTest::TearDown();
  }
  // A 10 s movie whose stereo 48 kHz track holds full-scale samples.
  void MakeLoud(const std::string& name) {
    OS_MOVIE m;
    OS_MOVIE_NEW(Path(name), 600, &m);
    size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
    u8 frame[8] = {};
    for (u32 i = 0; i < 250; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame, sizeof frame, 1);
    size_t a = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
    std::vector<u8> block;
    // Two channels of 4800 samples, 2 bytes each, so a block is 19200 bytes or a tenth of a
    // second.
    for (u32 i = 0; i < 2 * 4800; ++i) block.push_back(0x7F), block.push_back(0xFF);  // 32767 big-endian
    for (u32 i = 0; i < 100; ++i) OS_MOVIE_ADD_SAMPLE(&m, a, block.data(), u32(block.size()), 4800);
    ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  }
  std::string Wav() {
    std::ifstream in(Path("out.wav"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Lets the channel play out what the movie handed it, up to frames frames.
  void Flush(QT_MOVIE* m, size_t frames) {
    // The check for 44 bytes, the WAV header, comes first because the sizes are unsigned:
    // subtracting 44 from a shorter file would wrap to a huge number and end the wait early. After
    // 200 passes the wait is given up, and the caller's size check fails instead of the test
    // hanging.
    for (int i = 0; i < 200 && (Wav().size() < 44 || Wav().size() - 44 < frames * 4); ++i) {
      OS_CLOCK_ADVANCE_US(40000);
      if (QT_MOVIE_SOUND_CHANNEL(m)) {
        ASSERT_TRUE(OS_SOUND_SETTLE(QT_MOVIE_SOUND_CHANNEL(m)));
      }
      QT_MOVIE_IDLE(m);
    }
  }
};

TEST_F(QtSoundTest, APlayingTrackMetersFullScaleAndFeedsItsDevice) {
  MakeLoud("a.mov");
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE("WAVE test", kOS_SOUND_WAV, Path("out.wav")));
  QT_MOVIE* m = Open("a.mov", 0x1800);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->trackCount, 1);
  QTCOMPONENT c = QT_COMP_OPEN_EXT(F("sdev"), F("WAVE"), 0, 0, 0);
  ASSERT_NE(c, 0u);
  EXPECT_STREQ(QT_COMP_DEVICE_NAME(c), "WAVE test");
  EXPECT_EQ(QT_COMP_OPEN_EXT(F("imdc"), 0, 0, 0, 0), 0u);
  EXPECT_EQ(QT_MOVIE_SET_PROPERTY(m, 8, &c), 1);  // a movie with picture: no audio-only handler to bind
  QT_MOVIE_DISPOSE(&m);

  // Opened again with 0x100 added to the flags, so that the chosen device receives the sound.
  m = Open("a.mov", 0x1900);
  ASSERT_NE(m, nullptr);
  QT_MOVIE_SET_PROPERTY(m, 8, &c);
  QT_MOVIE_IDLE(m);
  u32 level = m->tracks[0].qtTrackId;
  QT_MOVIE_GET_PROPERTY(m, 5, &level);
  EXPECT_EQ(level, 0u);  // still: silence
  QT_MOVIE_DO(m, 1, nullptr);
  QT_MOVIE_IDLE(m);
  Run(m, 1000);
  level = m->tracks[0].qtTrackId;
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 5, &level), 1);
  // One channel sits in each half of the word, and full-scale samples drive both to the top of
  // 255.
  EXPECT_EQ(level, 255u << 16 | 255u);
  u32 track = 0;
  EXPECT_EQ(QT_MOVIE_GET_TRACK_PROPERTY(m, 22, 0x20001, &track), 1);
  EXPECT_EQ(track, 255u << 16 | 255u);
  u8 still = 1;
  QT_MOVIE_DO(m, 4, &still);
  QT_MOVIE_IDLE(m);
  // One second of play is 25 frames. The movie is held still here, so the file must end at 48000
  // sound frames, 192000 bytes after the header.
  ASSERT_EQ(Frames(m), 25u);
  Flush(m, 48000);
  std::string w = Wav();
  ASSERT_GE(w.size(), 44u);
  EXPECT_EQ(w.size() - 44, 48000u * 4);  // one second of stereo 16-bit frames, no more
  // The WAV file stores the low byte first, so the movie's 7F FF arrives as FF 7F.
  EXPECT_EQ(u8(w[44]), 0xFF);
  EXPECT_EQ(u8(w[45]), 0x7F);
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtSoundTest, VolumeScalesWhatTheDeviceReceives) {
  MakeLoud("a.mov");
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE("WAVE test", kOS_SOUND_WAV, Path("out.wav")));
  QT_MOVIE* m = Open("a.mov", 0x1900);
  ASSERT_NE(m, nullptr);
  QTCOMPONENT c = QT_COMP_OPEN_EXT(F("sdev"), F("WAVE"), 0, 0, 0);
  QT_MOVIE_SET_PROPERTY(m, 8, &c);
  // Volume 256 is full, so 0x80 is half: 32767 * 128 / 256 is 16383.5, which becomes 16383.
  i16 half = 0x80;
  EXPECT_EQ(QT_MOVIE_SET_PROPERTY(m, 3, &half), 1);
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  QT_MOVIE_IDLE(m);
  // 200 ms at 48 kHz are 9600 frames.
  Run(m, 200);
  u8 still = 1;
  QT_MOVIE_DO(m, 4, &still);
  QT_MOVIE_IDLE(m);
  Flush(m, 9600);
  std::string w = Wav();
  // The header and one whole stereo frame, 44 + 4 bytes, must be there before bytes 44 to 47 are
  // read.
  ASSERT_GE(w.size(), 48u);
  EXPECT_EQ(w.size() - 44, 9600u * 4);
  i16 left = i16(u16(u8(w[44]) | u8(w[45]) << 8)), right = i16(u16(u8(w[46]) | u8(w[47]) << 8));
  EXPECT_EQ(left, 16383);
  EXPECT_EQ(right, 16383);
  QT_MOVIE_DISPOSE(&m);
}

}  // namespace
