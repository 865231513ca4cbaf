// Track helpers of the framework's movie objects: ids, lookups, the information table, track
// properties and the time-code caption.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/tools.h"
#include "media/qv_qt.h"
#include "platform/os_movie.h"
#include "support/temp_home.h"

namespace {

// The array reference takes exactly four characters plus the terminating zero, so a code shorter
// than four letters needs its padding, as in "dvc ", or it does not compile.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// The fixture holds a bare, zeroed object with only a movie in it. Make builds the tracks, and the
// tests then call the track helpers directly, without any idle pass. Nothing fills the information
// table on its own here, so tests that look into it call _QV_QT_TRACK_UPDATE_TRACK_INFOS first.
class QvQtTrackTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // This also runs at the start of the first Make, when the movie pointer is still null, so the
    // dispose call has to accept that.
    QVQT_MOVIE_DISPOSE(&thing.movie);
    std::free(thing.trackInfos);
    std::free(thing.levels);
  }
  // A movie of the given handlers; sound tracks are 48 kHz 16-bit stereo PCM.
  void Make(const std::vector<u32>& handlers) {
    // A test may call Make several times. The old movie and tables are released first and the
    // object zeroed afterwards; without the zeroing, the next teardown would free the same tables
    // again.
    TearDown();
    thing = {};
    // The movie counts 600 units per second, so a time of 300 is half a second.
    thing.movie = QVQT_MOVIE_NEW(600);
    for (u32 h : handlers) {
      std::vector<u8> d;
      if (h == F("vide")) d = OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576);
      // The rate is 16.16 fixed point. 48000 << 16 is 3145728000, which fits an unsigned 32-bit
      // value but not a signed one, hence the u suffix.
      if (h == F("soun") || h == F("MPEG")) d = OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16);
      if (h == F("tmcd")) d = OS_MOVIE_TIMECODE_DESCRIPTION(0, 25, 1, 25);
      const u16 w = h == F("vide") ? 720 : 0, hh = h == F("vide") ? 576 : 0;
      // A sound track's time scale is its sample rate, so a sample's duration is counted in audio
      // frames.
      OS_MOVIE_ADD_TRACK(&thing.movie->model, h, h == F("soun") ? 48000 : 25, w, hh, d);
    }
    // The tests use movie->tracks[i] and model.tracks[i] side by side, so the movie's own list has
    // to be brought in line once the model has its tracks.
    QVQT_MOVIE_SYNC_TRACKS(thing.movie);
  }
  // Names are Pascal strings: the first byte is the length, at most 255, and the characters follow
  // without a terminator. That is why callers pass 256 bytes.
  static std::string P(const u8* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
  QVQTTHING thing{};
};

// An id has the kind in its high half and a number counted from 1 within that kind in its low
// half. 0x20002 is the second sound track, which is index 2 of the movie and is answered as 3.
TEST_F(QvQtTrackTest, IdsAndLookupsFollowTheKinds) {
  Make({F("vide"), F("soun"), F("soun"), F("tmcd"), F("MPEG")});
  // Both answers are one-based, with 0 for not found. They differ for number 0: 0x20000 gives the
  // first sound track by id but nothing by index.
  struct Case {
    u32 id;
    i16 byId;     // QV_QT_TRACK_FIND_BY_ID
    i16 byIndex;  // _QV_QT_MOVIE_TRACKID_2_INDEX
  } cases[] = {
      {0x10001, 1, 1}, {0x20001, 2, 2}, {0x20002, 3, 3}, {0x20000, 2, 0},
      {0x20003, 5, 5},  // 'MPEG' counts as sound
      {0x60001, 4, 4}, {0x60002, 0, 0}, {0x30001, 0, 0},
  };
  for (const auto& c : cases) {
    // The values start at 99 to prove that a miss also writes them: the index becomes -1 and the
    // track id 0.
    i32 t = 99, media = 99;
    u32 qt = 99;
    EXPECT_EQ(QV_QT_TRACK_FIND_BY_ID(&thing, c.id, &t, &media, &qt), c.byId) << std::hex << c.id;
    if (c.byId) {
      EXPECT_EQ(t, c.byId - 1);
      EXPECT_EQ(media, t);
      EXPECT_EQ(qt, thing.movie->model.tracks[size_t(t)].id);
    } else {
      EXPECT_EQ(t, -1);
      EXPECT_EQ(qt, 0u);
    }
    EXPECT_EQ(_QV_QT_MOVIE_TRACKID_2_INDEX(thing.movie, c.id, nullptr, nullptr), c.byIndex) << std::hex << c.id;
  }
  EXPECT_EQ(_QV_QT_MOVIE_TRACK_2_TRACKID(thing.movie, 2, 0), 0x20002u);
  // With index -1 the track is looked up by its own id instead; an id of 0 then matches no track.
  EXPECT_EQ(_QV_QT_MOVIE_TRACK_2_TRACKID(thing.movie, -1, thing.movie->model.tracks[3].id), 0x60001u);
  EXPECT_EQ(_QV_QT_MOVIE_TRACK_2_TRACKID(thing.movie, -1, 0), 0u);
  // 'MPEG' is video for the first-of-kind lookup, not sound.
  Make({F("MPEG"), F("soun")});
  i32 t = -1;
  EXPECT_EQ(QV_QT_TRACK_FIND_FIRST_BY_TYPE(&thing, 1, 0, &t, nullptr, nullptr), 1);
  EXPECT_EQ(QV_QT_TRACK_FIND_FIRST_BY_TYPE(&thing, 2, 0, &t, nullptr, nullptr), 2);
  thing.movie->tracks[1].enabled = 0;
  // With the fourth argument 1 a disabled track is passed over. A miss answers 3 in this two-track
  // movie, not 0, so a nonzero answer does not mean that a track was found.
  EXPECT_EQ(QV_QT_TRACK_FIND_FIRST_BY_TYPE(&thing, 2, 1, &t, nullptr, nullptr), 3);
  EXPECT_EQ(t, -1);
}

TEST_F(QvQtTrackTest, NamesVolumeAndBalance) {
  Make({F("vide"), F("soun"), F("soun"), F("tmcd")});
  ASSERT_TRUE(_QV_QT_TRACK_UPDATE_TRACK_INFOS(&thing));
  u8 name[256];
  ASSERT_TRUE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x20002, 6, name));
  // The number in a name counts within the kind: this is the movie's third track but its second
  // sound track.
  EXPECT_EQ(P(name), "Sound Track 2");
  ASSERT_TRUE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x60001, 6, name));
  EXPECT_EQ(P(name), "Unknown Track 1");
  ASSERT_TRUE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x10001, 6, name));
  EXPECT_EQ(P(name), "Video Track 1");
  EXPECT_FALSE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x20003, 6, name));

  f32 v = 50.0f;
  ASSERT_TRUE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x20001, 7, &v, 0, 0));
  // Volume comes in as percent and is kept with 256 as full: 50 * 256 / 100 = 128.
  EXPECT_EQ(thing.movie->tracks[1].volume, 128);
  struct Case {
    f32 value;
    // Balance comes in from 0 to 200 with 100 as the centre: (150 - 100) * 256 / 100 = 128, and 0
    // gives -256.
    i16 balance;
  } cases[] = {{150.0f, 128}, {0.0f, -256}, {100.0f, 0}, {200.0f, 256}};
  for (const auto& c : cases) {
    ASSERT_TRUE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x20002, 8, &c.value, 0, 0));
    EXPECT_EQ(thing.movie->tracks[2].balance, c.balance) << c.value;
  }
  EXPECT_FALSE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x20003, 8, &v, 0, 0));
  EXPECT_FALSE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x20001, 5, &v, 0, 0));
  EXPECT_FALSE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x20001, 3, name));
  EXPECT_FALSE(QV_QT_TRACK_GET_PROPERTY(nullptr, 0x20001, 6, name));
  EXPECT_FALSE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x20001, 6, nullptr));
}

TEST_F(QvQtTrackTest, InformationTableKeepsTheLargestDescriptionAndSkipsTheBackground) {
  Make({F("vide"), F("soun"), F("tmcd"), F("vide")});
  // The entry takes 6 channels and 24 bits from this larger description, while its label count
  // stays at the 2 channels of the first one.
  thing.movie->model.tracks[1].moreDescriptions.push_back(OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 6, 24, 48000u << 16));
  thing.movie->tracks[3].layer = kQVQT_BACKGROUND_LAYER;
  thing.movie->tracks[0].graphicsMode = 260;
  ASSERT_TRUE(_QV_QT_TRACK_UPDATE_TRACK_INFOS(&thing));
  ASSERT_EQ(thing.trackInfoCount, 4);
  QVQTTRACKINFO e;
  ASSERT_TRUE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x20001, 0, &e));
  EXPECT_EQ(e.kind, 2u);
  EXPECT_EQ(e.channels, 6);
  EXPECT_EQ(e.bits, 24);
  EXPECT_EQ(e.flags, kQVQT_INFO_MANY_DESCRIPTIONS | kQVQT_INFO_LABELS);
  EXPECT_EQ(e.labels.count, 2);
  // The background keeps its slot with id 0, so table indexes still match track indexes. It also
  // gets no number, which is why 0x10002 is refused below.
  EXPECT_EQ(thing.trackInfos[3].id, 0u);  // the background track
  EXPECT_EQ(thing.state & (kQVQT_HAS_TIMECODE | kQVQT_STRAIGHT_ALPHA), kQVQT_HAS_TIMECODE | kQVQT_STRAIGHT_ALPHA);
  EXPECT_FALSE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x10002, 0, &e));
  // A track removed: the table follows the new count.
  thing.movie->model.tracks.pop_back();
  // The model lost its track without another sync, so the new count has to come from the model.
  ASSERT_TRUE(_QV_QT_TRACK_UPDATE_TRACK_INFOS(&thing));
  EXPECT_EQ(thing.trackInfoCount, 3);
}

TEST_F(QvQtTrackTest, ChannelLabelsAreWrittenIntoTheLayoutAndSurviveASave) {
  Make({F("soun")});
  QVQTLABELS r{};
  r.count = 3;  // more than the track has: only its two are replaced
  // The two labels are swapped against the usual 1, 2 so that a set without effect would show; 42
  // must not be stored.
  r.labels[0] = 2, r.labels[1] = 1, r.labels[2] = 42;
  ASSERT_TRUE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x20001, 1, &r, 0, 0));
  QVQTLABELS got{};
  ASSERT_TRUE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x20001, 1, &got));
  ASSERT_EQ(got.count, 2);
  EXPECT_EQ(got.labels[0], 2u);
  EXPECT_EQ(got.labels[1], 1u);
  // The layout travels in the description: the sound format still reads.
  u16 ch = 0;
  EXPECT_TRUE(OS_MOVIE_SOUND_FORMAT(&thing.movie->model.tracks[0], nullptr, &ch, nullptr, nullptr));
  EXPECT_EQ(ch, 2);
  std::vector<u32> labels;
  ASSERT_TRUE(OS_MOVIE_CHANNEL_LAYOUT(&thing.movie->model.tracks[0], &labels));
  EXPECT_EQ(labels, (std::vector<u32>{2, 1}));
  // Rewritten, not appended twice.
  r.labels[0] = 1, r.labels[1] = 2;
  ASSERT_TRUE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x20001, 1, &r, 0, 0));
  const size_t size = thing.movie->model.tracks[0].description.size();
  ASSERT_TRUE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x20001, 1, &r, 0, 0));
  EXPECT_EQ(thing.movie->model.tracks[0].description.size(), size);
  // Saved and read back: the layout and a further description are kept.
  thing.movie->model.tracks[0].moreDescriptions.push_back(OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 6, 16, 48000u << 16));
  char dir[] = "/tmp/tavik-qvqt-XXXXXX";
  ASSERT_NE(MakeTempHome(dir), nullptr);
  const std::string path = std::string(dir) + "/Labels.mov";
  thing.movie->model.path = path;
  // 400 bytes are 100 frames of two 16-bit channels, matching the duration of 100.
  std::vector<u8> block(400, 0);
  OS_MOVIE_ADD_SAMPLE(&thing.movie->model, 0, block.data(), u32(block.size()), 100);
  ASSERT_EQ(OS_MOVIE_SAVE(&thing.movie->model), 0);
  OS_MOVIE back;
  ASSERT_EQ(OS_MOVIE_OPEN(path, &back), 0);
  RemoveTempHome(dir);
  ASSERT_EQ(back.tracks.size(), 1u);
  ASSERT_TRUE(OS_MOVIE_CHANNEL_LAYOUT(&back.tracks[0], &labels));
  EXPECT_EQ(labels, (std::vector<u32>{1, 2}));
  ASSERT_EQ(back.tracks[0].moreDescriptions.size(), 1u);
  EXPECT_EQ(back.tracks[0].moreDescriptions[0], thing.movie->model.tracks[0].moreDescriptions[0]);
  // A cut 'chan' atom is no layout.
  auto d = thing.movie->model.tracks[0].description;
  OS_MOVIE_TRACK cut = thing.movie->model.tracks[0];
  // The sound description's fixed part is 36 bytes long, so this overwrites the size of the atom
  // behind it. 65535 runs past the end of the description; the reader must refuse it and also
  // empty the caller's list.
  OS_SET32(cut.description.data() + 36, 0xFFFF);
  EXPECT_FALSE(OS_MOVIE_CHANNEL_LAYOUT(&cut, &labels));
  EXPECT_TRUE(labels.empty());
}

// The box is 99 + 25 = 124 wide, so its left edge is 62 left of the centre: 360 - 62 = 298, with
// the top at 576 - 15 = 561. Without a picture track the centre is 180 and the bottom 30, which
// gives 118 and 15.
TEST_F(QvQtTrackTest, TimeCodeCaptionSitsCentredAtTheBottom) {
  struct Case {
    std::vector<u32> handlers;
    i16 x, y;
  } cases[] = {
      // Courier bold 15 headless: "00:00:00:00" is 99 wide, + 25; 12 + 3 high.
      {{F("vide"), F("tmcd")}, i16(360 - 62), i16(576 - 15)},
      {{F("soun"), F("tmcd")}, i16(180 - 62), i16(30 - 15)},
  };
  for (const auto& c : cases) {
    Make(c.handlers);
    i32 found = 0;
    EXPECT_EQ(QV_QT_TRACK_FIND_FIRST_BY_TYPE(&thing, 1, 1, &found, nullptr, nullptr) == 3, c.handlers[0] != F("vide"));
    ASSERT_TRUE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x60001, 2, nullptr, 1, 0));
    const auto& t = thing.movie->model.tracks[1];
    EXPECT_EQ(t.timeCodeDisplay.font, "Courier");
    EXPECT_EQ(t.timeCodeDisplay.size, 15);
    EXPECT_EQ(t.timeCodeDisplay.text[0], 0xCFFF);
    EXPECT_EQ(t.timeCodeDisplay.back[2], 0x5000);
    EXPECT_EQ(t.width, 124);
    EXPECT_EQ(t.height, 15);
    EXPECT_EQ(t.timeCodeDisplay.x, c.x);
    EXPECT_EQ(t.timeCodeDisplay.y, c.y);
    EXPECT_EQ(t.timeCodeDisplay.shown, 1);
    EXPECT_EQ(thing.movie->tracks[1].enabled, 1);
    // Hiding the caption disables its track; the track itself stays in the movie.
    ASSERT_TRUE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x60001, 2, nullptr, 0, 0));
    EXPECT_EQ(thing.movie->tracks[1].enabled, 0);
  }
  Make({F("vide")});
  EXPECT_FALSE(QV_QT_TRACK_SET_PROPERTY(&thing, 0x60001, 2, nullptr, 1, 0));
  EXPECT_FALSE(QV_QT_TC_SET_VISIBLE(thing.movie, 0, -1, 1, 0));
}

TEST_F(QvQtTrackTest, LevelsOfASoundTrackAtTheCurrentTime) {
  Make({F("soun"), F("vide")});
  // One second of a full-scale left channel and a half-scale right one.
  std::vector<u8> block(4 * 48000);
  for (size_t i = 0; i < 48000; ++i) {
    // The samples are big-endian: 0x7FFF is 32767 of 32768, about 1.0, and 0x4000 is 16384 of
    // 32768, exactly 0.5.
    block[4 * i] = 0x7F, block[4 * i + 1] = 0xFF;
    block[4 * i + 2] = 0x40, block[4 * i + 3] = 0x00;
  }
  OS_MOVIE_ADD_SAMPLE(&thing.movie->model, 0, block.data(), u32(block.size()), 48000);
  thing.movie->time = 300;  // 0.5 s
  ASSERT_TRUE(_QV_QT_TRACK_UPDATE_TRACK_INFOS(&thing));
  QVQTLEVELS r{};
  ASSERT_TRUE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x20001, 9, &r));
  EXPECT_EQ(r.four, 4u);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.channel[0], 1);
  EXPECT_EQ(r.channel[1], 2);
  EXPECT_NEAR(r.level[0], 1.0f, 0.01f);
  EXPECT_NEAR(r.level[1], 0.5f, 0.01f);
  // Reading the levels has switched metering on for the track.
  EXPECT_EQ(thing.movie->tracks[0].metering, 1);
  // A track with more channels than the record holds is metered on its first 18.
  thing.movie->model.tracks[0].moreDescriptions.push_back(OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 24, 16, 48000u << 16));
  ASSERT_TRUE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x20001, 9, &r));
  EXPECT_EQ(r.count, 18);
  // The picture track has no channels.
  EXPECT_FALSE(QV_QT_TRACK_GET_PROPERTY(&thing, 0x10001, 9, &r));
}

}  // namespace
