// The movie player on the movie layer with a recording window layer: play rates, goto with and
// without keep playing, the status of the clip last moved, the time-code track's time, the sound
// track sockets on the built-in router, the stage window, a 'WIND' output that must be a listed
// window, the black paint of a closed current clip, full screen, lent movies, and the growth check
// of a clip whose file is still being written.
#include "players/mpr_fixture.h"

#include <chrono>

#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "media/movie_ui_fake.h"
#include "media/qt.h"
#include "platform/os_movie.h"
#include "streams/gvr_socket.h"

namespace {

constexpr u32 kID = 0x5102;
using movie_ui_fake::Fake;

class MoviePlayerTest : public PlayerTest {
 protected:
  Fake ui;

  void SetUp() override {
    PlayerTest::SetUp();
    QT_INIT();
    movie_ui_fake::Install(&ui);
    StartWith({Setup(kMPR_QT, "QT", kID)});
  }
  void TearDown() override {
    MPR_KILL();
    QV_UI_INSTALL(nullptr);
    movie_ui_fake::gFake = nullptr;
    _GVR_KILL();
    PlayerTest::TearDown();
  }
  // A 25 fps movie of the given seconds, sound tracks and optionally a time-code track from 10:00:00:00.
  void Make(const std::string& name, u32 soundTracks = 0, bool timecode = false, u32 seconds = 4) {
    OS_MOVIE m;
    OS_MOVIE_NEW(home + "/" + name, 600, &m);
    const size_t v = OS_MOVIE_ADD_TRACK(&m, FOURCC("vide"), 25, 320, 240, OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("dvc "), 320, 240));
    std::vector<u8> frame(16, 0x11);
    for (u32 i = 0; i < seconds * 25; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame.data(), u32(frame.size()), 1);
    for (u32 s = 0; s < soundTracks; ++s) {
      const size_t a = OS_MOVIE_ADD_TRACK(&m, FOURCC("soun"), 48000, 0, 0,
                                          OS_MOVIE_SOUND_DESCRIPTION(FOURCC("twos"), 2, 16, 48000u << 16));
      std::vector<u8> block(4 * 4800, 0);
      for (u32 i = 0; i < seconds * 10; ++i) OS_MOVIE_ADD_SAMPLE(&m, a, block.data(), u32(block.size()), 4800);
    }
    if (timecode) {
      const size_t t = OS_MOVIE_ADD_TRACK(&m, FOURCC("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(0, 25, 1, 25));
      const u32 start = 10 * 3600 * 25;  // frame number of 10:00:00:00, big-endian
      const u8 n[4] = {u8(start >> 24), u8(start >> 16), u8(start >> 8), u8(start)};
      OS_MOVIE_ADD_SAMPLE(&m, t, n, 4, seconds * 25);
    }
    ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  }
  static CLIPSPEC Named(const char* name) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_FILE;
    QV_PSTR_FROM_C(c.name, name, 63);
    return c;
  }
  i32 Do(u16 cmd, u32 clip, const void* data = nullptr) {
    done.clear();
    EXPECT_TRUE(MPR_CONTROL(kID, cmd, clip, data, nullptr, Record, 0)) << cmd;
    Idle();
    EXPECT_EQ(done.size(), 1u) << cmd;
    return done.empty() ? 1 : done.back().error;
  }
  u32 Open(const CLIPSPEC& c) { return Do(kMPR_OPEN_PLAY, 0, &c) == 0 ? done.back().clipRef : 0; }
  // Lends a movie of ours to the player; the clip ref, or 0.
  u32 Lend(QT_MOVIE* movie, u32* handle) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_BUFFER | kCLIPSPEC_NAME_DEVICE;
    *handle = MPR_HANDLE_NEW(kMPR_HANDLE_MOVIE, movie);
    c.clipId = *handle;
    return Open(c);
  }
  QT_MOVIE* OpenOwn(const char* name) {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/" + name, &s, 0));
    return QT_MOVIE_OPEN(&s, 0x1800);
  }
  i32 SetProp(u32 code, f32 value, u32 object = 0, u32 clip = 0) {
    auto* props = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
    props->code = code;
    props->value = value;
    props->object = object;
    const i32 e = Do(kMPR_SET_PROPS, clip, props);
    MEM_DISPOSE_PTR(&props);
    return e;
  }
  static std::vector<std::string> Sockets() {
    std::vector<std::string> names;
    if (GvrBase* b = _GVR_BASE(false))
      for (GVR_SOCKET* s = b->sockets; s; s = s->next)
        if (s->description.ownerCode == FOURCC("MPR "))
          names.emplace_back(reinterpret_cast<const char*>(s->description.name + 1), s->description.name[0]);
    return names;
  }
  bool Called(const std::string& c) const { return std::find(ui.calls.begin(), ui.calls.end(), c) != ui.calls.end(); }
};

TEST_F(MoviePlayerTest, PlayRatesAndGotoOnALentMovie) {
  Make("a.mov");
  QT_MOVIE* movie = OpenOwn("a.mov");
  ASSERT_NE(movie, nullptr);
  u32 handle = 0;
  const u32 clip = Lend(movie, &handle);
  ASSERT_NE(clip, 0u);
  struct Case {
    f32 speed;
    u32 rate;
  } cases[] = {{-100, u32(-0x10000)}, {100, 0x10000}, {0, 0x10000}, {50, 0x8000}};
  for (const Case& c : cases) {
    EXPECT_EQ(Do(kMPR_PLAY, clip, &c.speed), 0);
    EXPECT_EQ(movie->current.rate, c.rate) << c.speed;
  }
  ASSERT_EQ(Do(kMPR_STOP, clip), 0);
  const f32 normal = 100;
  ASSERT_EQ(Do(kMPR_PLAY, clip, &normal), 0);
  CLIPSELECTION sel{};
  sel.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 2, 0));
  sel.flags = kCLIPSEL_TC | kCLIPSEL_KEEP_PLAYING;
  EXPECT_EQ(Do(kMPR_GOTO, clip, &sel), 0);
  EXPECT_EQ(movie->current.mode, kQT_MODE_PLAY) << "keeps playing from there";
  EXPECT_EQ(Tc(SMPTE_REC(movie->current.position)), "00:00:02:00");
  sel.flags = kCLIPSEL_TC;
  EXPECT_EQ(Do(kMPR_GOTO, clip, &sel), 0);
  EXPECT_EQ(movie->current.mode, kQT_MODE_STILL) << "stops there";
  EXPECT_EQ(Tc(SMPTE_REC(movie->current.position)), "00:00:02:00");
  // Without flag 4 nothing is done.
  ASSERT_EQ(Do(kMPR_PLAY, clip, &normal), 0);
  sel.flags = kCLIPSEL_KEEP_PLAYING;
  sel.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 3, 0));
  EXPECT_EQ(Do(kMPR_GOTO, clip, &sel), 0);
  EXPECT_EQ(movie->current.mode, kQT_MODE_PLAY);
  EXPECT_EQ(Tc(SMPTE_REC(movie->current.position)), "00:00:02:00");
  // A lent movie stays the caller's after its clip closes.
  EXPECT_EQ(Do(kMPR_CLOSE_PLAY, clip), 0);
  EXPECT_EQ(movie->current.mode, kQT_MODE_PLAY);
  MPR_HANDLE_FREE(handle);
  QT_MOVIE_DISPOSE(&movie);
}

TEST_F(MoviePlayerTest, OnlyMoviesAreBorrowed) {
  int notAMovie = 0;
  CLIPSPEC c{};
  c.flags = kCLIPSPEC_BUFFER | kCLIPSPEC_NAME_DEVICE;
  c.clipId = MPR_HANDLE_NEW(kMPR_HANDLE_WINDOW, &notAMovie);
  EXPECT_EQ(Do(kMPR_OPEN_PLAY, 0, &c), kMPR_ERR_NOT_FOUND);
  c.clipId = 0x12345;
  EXPECT_EQ(Do(kMPR_OPEN_PLAY, 0, &c), kMPR_ERR_NOT_FOUND);
  MPR_HANDLE_FREE(c.clipId);
  EXPECT_EQ(Status(kID).playClips, 0);
  // Files are found by the clients' file rule.
  CLIPSPEC climbing = Named("../a.mov");
  EXPECT_EQ(Do(kMPR_OPEN_PLAY, 0, &climbing), kMPR_ERR_NOT_FOUND);
  std::ofstream(home + "/junk.mov") << "not a movie";
  CLIPSPEC junk = Named("junk.mov");
  EXPECT_EQ(Do(kMPR_OPEN_PLAY, 0, &junk), kMPR_ERR_SOUND);
  // Without a clip the commands end not open.
  EXPECT_EQ(Do(kMPR_PLAY, 0), kMPR_ERR_NOT_OPEN);
}

TEST_F(MoviePlayerTest, SoundTracksGetThreeSocketsEachUpToTen) {
  Make("four.mov", 4);
  Make("eleven.mov", 11);
  const u32 four = Open(Named("four.mov"));
  ASSERT_NE(four, 0u);
  std::vector<std::string> names = Sockets();
  ASSERT_EQ(names.size(), 12u);
  for (const char* want : {"QT.Sound Track 1.vu", "QT.Sound Track 1.volume", "QT.Sound Track 1.balance",
                           "QT.Sound Track 4.balance"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  const u32 eleven = Open(Named("eleven.mov"));
  ASSERT_NE(eleven, 0u);
  EXPECT_EQ(Sockets().size(), 12u + 30u);
  EXPECT_EQ(Do(kMPR_CLOSE_PLAY, four), 0);
  EXPECT_EQ(Sockets().size(), 30u);
  EXPECT_EQ(Do(kMPR_CLOSE_PLAY, eleven), 0);
  EXPECT_TRUE(Sockets().empty());
}

TEST_F(MoviePlayerTest, TheLevelHooksCheckTheirBlocks) {
  Make("two.mov", 2);
  const u32 clip = Open(Named("two.mov"));
  ASSERT_NE(clip, 0u);
  GVR_SOCKET* vu = nullptr;
  GVR_SOCKET* volume = nullptr;
  for (GVR_SOCKET* s = _GVR_BASE(false)->sockets; s; s = s->next) {
    const std::string n(reinterpret_cast<const char*>(s->description.name + 1), s->description.name[0]);
    if (n == "QT.Sound Track 1.vu") vu = s;
    if (n == "QT.Sound Track 1.volume") volume = s;
  }
  ASSERT_NE(vu, nullptr);
  ASSERT_NE(volume, nullptr);
  u8 block[8] = {};
  u32 size = 3;
  EXPECT_EQ(vu->hook(kGVR_MSG_FILL, &vu->description, 0, block, &size, nullptr, 0, nullptr, 0), 3u);
  size = 8;
  EXPECT_EQ(vu->hook(kGVR_MSG_FILL, &vu->description, 0, block, &size, nullptr, 0, nullptr, 0), 1u);
  f32 level = 50;
  size = 4;
  EXPECT_EQ(volume->hook(kGVR_MSG_DATA, &volume->description, 0, &level, &size, nullptr, 0, nullptr, 0), 1u);
  size = 5;
  EXPECT_EQ(volume->hook(kGVR_MSG_DATA, &volume->description, 0, &level, &size, nullptr, 0, nullptr, 0), 3u);
  // A socket whose clip is gone answers 2.
  GvrSocketDescription stale = vu->description;
  stale.ownerParams[1] = 0xDEAD;
  size = 8;
  EXPECT_EQ(vu->hook(kGVR_MSG_FILL, &stale, 0, block, &size, nullptr, 0, nullptr, 0), 2u);
}

TEST_F(MoviePlayerTest, StatusFollowsTheClipLastMovedWithTheTimeCodeTrack) {
  Make("one.mov", 0, true);
  Make("two.mov");
  const u32 one = Open(Named("one.mov"));
  const u32 two = Open(Named("two.mov"));
  ASSERT_NE(one, 0u);
  ASSERT_NE(two, 0u);
  // The stage window was made once, titled with the player's name.
  EXPECT_EQ(std::count_if(ui.calls.begin(), ui.calls.end(), [](const std::string& c) { return c.rfind("window 4202", 0) == 0; }), 1);
  ASSERT_FALSE(ui.windows.empty());
  EXPECT_EQ(ui.windows[0]->title, "QT");
  DEVSTATUS st = Status(kID);
  ASSERT_EQ(st.playClips, 2);
  EXPECT_EQ(Tc(st.play[0].out), "00:00:04:00");

  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 1, 0));
  ASSERT_EQ(Do(kMPR_GOTO, one, &sel), 0);
  for (int i = 0; i < 3; ++i) Advance(40);
  st = Status(kID);
  EXPECT_EQ(Tc(st.tc), "00:00:01:00");
  EXPECT_EQ(Tc(st.tc3), "10:00:01:00") << "the time-code track's time";
  sel.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 3, 0));
  ASSERT_EQ(Do(kMPR_GOTO, two, &sel), 0);
  for (int i = 0; i < 3; ++i) Advance(40);
  EXPECT_EQ(Tc(Status(kID).tc), "00:00:03:00");
  // Closing every clip leaves no time.
  ASSERT_EQ(Do(kMPR_CLOSE_PLAY, one), 0);
  ASSERT_EQ(Do(kMPR_CLOSE_PLAY, two), 0);
  Idle();
  EXPECT_EQ(SMPTE_WORD(Status(kID).tc), kSMPTE_NO_TIME);
}

TEST_F(MoviePlayerTest, WindowOutputsMustBeListedAndGoBlackWhenTheirClipCloses) {
  Make("a.mov");
  auto* window = new movie_ui_fake::FakeWindow();
  window->elements[3].rect = QVRECT{10, 20, 110, 220};
  ui.windows.push_back(window);
  const u32 listed = MPR_HANDLE_NEW(kMPR_HANDLE_WINDOW, window);
  movie_ui_fake::FakeWindow stray;
  const u32 unlisted = MPR_HANDLE_NEW(kMPR_HANDLE_WINDOW, &stray);
  // An output given before any clip: no stage window is made for the clips.
  ASSERT_EQ(SetProp(FOURCC("WIND"), 3, listed), 0);
  const u32 clip = Open(Named("a.mov"));
  ASSERT_NE(clip, 0u);
  EXPECT_TRUE(std::none_of(ui.calls.begin(), ui.calls.end(), [](const std::string& c) { return c.rfind("window 4202", 0) == 0; }));
  // A window that is not listed, or an id of another kind, connects nothing and ends 0.
  EXPECT_EQ(SetProp(FOURCC("WIND"), 3, unlisted, clip), 0);
  EXPECT_EQ(SetProp(FOURCC("WIND"), 3, 0x777, clip), 0);
  ASSERT_EQ(SetProp(FOURCC("WIND"), 3, listed, clip), 0);
  ui.calls.clear();
  ASSERT_EQ(Do(kMPR_PLAY, clip), 0);
  ASSERT_EQ(Do(kMPR_CLOSE_PLAY, clip), 0);
  EXPECT_TRUE(Called("fill 10,20,110,220 0")) << "the element's place is painted black";
  MPR_HANDLE_FREE(listed);
  MPR_HANDLE_FREE(unlisted);
}

TEST_F(MoviePlayerTest, FullScreenOnTheOneScreenHeadlessAndBack) {
  Make("a.mov");
  const u32 clip = Open(Named("a.mov"));
  ASSERT_NE(clip, 0u);
  ASSERT_EQ(SetProp(FOURCC("FULL"), 2), 0);
  EXPECT_TRUE(Called("full 0 1280x800 flags 51")) << "fewer screens: the main one";
  EXPECT_TRUE(LoggedContains("QT Full Screen"));
  ASSERT_EQ(SetProp(FOURCC("FULL"), 2), 0);
  EXPECT_EQ(std::count(ui.calls.begin(), ui.calls.end(), "full 0 1280x800 flags 51"), 1) << "no change, nothing done";
  ASSERT_EQ(SetProp(FOURCC("FULL"), -3), 0);
  EXPECT_TRUE(Called("full end"));
  // Full screen ends with the player too.
  ASSERT_EQ(SetProp(FOURCC("FULL"), 1), 0);
  ui.calls.clear();
  MPR_KILL();
  EXPECT_TRUE(Called("full end"));
}

TEST_F(MoviePlayerTest, BackgroundsTakeOnlyPictures) {
  Make("a.mov");
  const u32 clip = Open(Named("a.mov"));
  ASSERT_NE(clip, 0u);
  // A background kind is no picture and is never disposed; a picture the player takes loses its handle.
  EXPECT_EQ(SetProp(FOURCC("BACK"), 0, 2, clip), 0);
  void* picture = MEM_NEW_PTR(64, kMEM_CLEAR);
  const u32 id = MPR_HANDLE_NEW(kMPR_HANDLE_PICTURE, picture);
  EXPECT_EQ(SetProp(FOURCC("BACK"), 0, id, clip), 0);
  EXPECT_EQ(MPR_HANDLE_GET(id, kMPR_HANDLE_PICTURE), nullptr);
  // An id of another kind is not taken.
  int other = 0;
  const u32 window = MPR_HANDLE_NEW(kMPR_HANDLE_WINDOW, &other);
  EXPECT_EQ(SetProp(FOURCC("BACK"), 0, window, clip), 0);
  EXPECT_EQ(MPR_HANDLE_GET(window, kMPR_HANDLE_WINDOW), &other);
  MPR_HANDLE_FREE(window);
}

}  // namespace

namespace {

// The file of an open clip that grows (a recording still being written) is checked every 5 s: once
// its modification stamp moves, the new pieces are appended to the movie and the clip's out
// point follows; an unchanged file leaves it as it was.
TEST_F(MoviePlayerTest, AGrowingFileExtendsItsClip) {
  Make("growing.mov", 0, false, 2);
  Make("still.mov", 0, false, 2);
  ASSERT_NE(Open(Named("growing.mov")), 0u);
  ASSERT_NE(Open(Named("still.mov")), 0u);
  MPR_OPENCLIP* growing = _MPR_DEV_FIND(nullptr, kID, 0)->openClips;
  MPR_OPENCLIP* same = growing->next;
  auto drive = [&] {
    OS_CLOCK_ADVANCE_US(5000000);
    _QV_ASYNC_IDLE(nullptr);
    Idle();
  };
  drive();
  EXPECT_EQ(Tc(growing->clipOut), "00:00:02:00");
  Make("growing.mov", 0, false, 4);
  const std::string path = home + "/growing.mov";
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Tc(growing->clipOut) != "00:00:04:00" && std::chrono::steady_clock::now() < deadline) drive();
  EXPECT_EQ(Tc(growing->clipOut), "00:00:04:00");
  EXPECT_EQ(Tc(same->clipOut), "00:00:02:00");
}

}  // namespace
