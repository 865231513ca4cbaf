// MP3 files and metadata: frame headers, the frame scanner's quick count and full walk, the
// ID3v1 tag read and written through a scan, the metadata resources kept with a file, and the
// file calls that put them together, on files our own writer makes and on MP3 files from ffmpeg.
#include "media/media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/qv_fs_file.h"
#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "media/sm.h"
#include "media/wire_fields.h"
#include "platform/os_resfork.h"
#include "framework/mem.h"
#include "framework/res.h"
#include "platform/os_clock.h"
#include "platform/os_cursor.h"
#include "ui/cu.h"
#include "ui/qv_ui.h"

namespace {

using Bytes = std::vector<u8>;

std::string T(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// MPEG 1 Layer III, no CRC, 128 kbit/s, 44100 Hz, stereo: 417 bytes a frame without padding.
constexpr u32 kH128 = 0xFFFB9000;
constexpr u32 kH160 = 0xFFFBA000;  // the same at 160 kbit/s: 522 bytes

// Frames of the given headers, each as long as its header says, filled after the header.
Bytes Frames(u32 header, u32 count) {
  Bytes out;
  const u32 n = MEDIA_MP3_FRAME_BYTES(header);
  for (u32 i = 0; i < count; ++i) {
    const u8 h[4] = {u8(header >> 24), u8(header >> 16), u8(header >> 8), u8(header)};
    out.insert(out.end(), h, h + 4);
    out.insert(out.end(), n - 4, u8(0x11));
  }
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Tag(const std::string& title, const std::string& artist, u8 genre) {
  Bytes t(128, 0);
  std::memcpy(t.data(), "TAG", 3);
  std::memcpy(t.data() + 3, title.data(), std::min<size_t>(title.size(), 30));
  std::memcpy(t.data() + 33, artist.data(), std::min<size_t>(artist.size(), 30));
  std::memcpy(t.data() + 93, "1999", 4);
  t[127] = genre;
  return t;
}

void Put(u8* field, const std::string& text) { QV_PSTR_FROM_C(field, text.c_str()); }

class MediaScanTest : public LoggedTest {
 protected:
  std::string Path(const std::string& name) const { return home + "/" + name; }
  QVFSSPEC Spec(const std::string& name) const {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return s;
  }
  QVFSSPEC Write(const std::string& name, const Bytes& bytes) {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
    return Spec(name);
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
  }
  template <typename V>
  static V Get(MEDIA_SCAN* s, u16 property) {
    V v{};
    EXPECT_TRUE(MEDIA_SCAN_GET_PROPERTY(s, property, &v)) << "property " << property;
    return v;
  }
  static std::string Text(MEDIA_SCAN* s, u16 property) {
    Str255 t = {0};
    return MEDIA_SCAN_GET_PROPERTY(s, property, t) ? T(t) : "<none>";
  }
  // An MP3 file from ffmpeg (skipped without it): a sine of the given length.
  bool Ffmpeg(const std::string& name, const std::string& options) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return false;
    const std::string make = "ffmpeg -v error -f lavfi -i sine=frequency=440:" + options + " -y '" + Path(name) + "'";
    EXPECT_EQ(0, std::system(make.c_str()));
    return true;
  }
};

TEST(MediaMp3, FrameHeaders) {
  const struct {
    u32 header;
    u32 bitRate, sampleRate, bytes, samples;
  } cases[] = {
      {kH128, 128000, 44100, 417, 1152},
      {kH128 | 0x200, 128000, 44100, 418, 1152},     // padded
      {0xFFFB9800, 128000, 32000, 576, 1152},        // 32 kHz: 144 x 128000 / 32000
      {0xFFF38000, 64000, 22050, 208, 576},          // MPEG 2 Layer III: 72 x 64000 / 22050
      {0xFFE31800, 8000, 8000, 72, 576},             // MPEG 2.5 Layer III at 8 kHz
      {0xFFF5A000, 96000, 22050, 626, 1152},         // MPEG 2 Layer II keeps 144 and 1152
      {0xFFFF1200, 32000, 44100, 36, 384},           // Layer I, padded: (12 x 32000 / 44100 + 1) x 4
      {0xFFFDE400, 384000, 48000, 1152, 1152},       // MPEG 1 Layer II
      {0xFFFBF000, 0, 44100, 0, 1152},               // bit-rate index 15
      {0xFFFB0000, 0, 44100, 0, 1152},               // free format
      {0xFFFB9C00, 128000, 0, 0, 1152},              // sample-rate index 3
      {0xFFEB9000, 0, 0, 0, 576},                    // reserved version
      {0xFFF99000, 0, 44100, 0, 0},                  // layer 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.header);
    EXPECT_EQ(MEDIA_MP3_BIT_RATE(c.header), c.bitRate);
    EXPECT_EQ(MEDIA_MP3_SAMPLE_RATE(c.header), c.sampleRate);
    EXPECT_EQ(MEDIA_MP3_FRAME_BYTES(c.header), c.bytes);
    EXPECT_EQ(MEDIA_MP3_FRAME_SAMPLES(c.header), c.samples);
  }
}

TEST_F(MediaScanTest, QuickCountAndFullWalkOfATaggedFile) {
  const QVFSSPEC f = Write("song.mp3", Frames(kH128, 1000) + Tag("Song", "Band", 17));
  for (u32 flags : {kMEDIA_SCAN_READ_ONLY | kMEDIA_SCAN_QUICK, u32(kMEDIA_SCAN_READ_ONLY)}) {
    SCOPED_TRACE(flags);
    MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&f, flags);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Get<u32>(s, kMEDIA_SCAN_FRAMES), 1000u);
    EXPECT_EQ(Get<u32>(s, kMEDIA_SCAN_BIT_RATE), 128u << 16);
    EXPECT_EQ(Get<u32>(s, kMEDIA_SCAN_SAMPLE_RATE), 44100u << 16);
    EXPECT_EQ(Get<u32>(s, kMEDIA_SCAN_HEADER), kH128);
    EXPECT_EQ(Get<u8>(s, kMEDIA_SCAN_VARIES), 0);
    // 1000 x 1152 / 44100 s = 26.12 s: 653 frames at 25 per second.
    EXPECT_EQ(SMPTE_WORD(Get<SMPTERec>(s, kMEDIA_SCAN_PLAY_TIME)), SMPTE_MAKE(0, 0, 26, 3));
    EXPECT_EQ(Text(s, kMEDIA_SCAN_TITLE), "Song");
    EXPECT_EQ(Text(s, kMEDIA_SCAN_ARTIST), "Band");
    EXPECT_EQ(Text(s, kMEDIA_SCAN_YEAR), "1999");
    EXPECT_EQ(Text(s, kMEDIA_SCAN_COMMENT), "");
    EXPECT_EQ(Get<u8>(s, kMEDIA_SCAN_GENRE), 17);
    EXPECT_EQ(Text(s, kMEDIA_SCAN_CHANNEL_MODE), "Stereo");
    EXPECT_EQ(Text(s, kMEDIA_SCAN_MODE_EXT), "");
    EXPECT_EQ(Text(s, kMEDIA_SCAN_EMPHASIS), "none");
    MEDIA_SCAN_CLOSE(s);
  }
}

TEST_F(MediaScanTest, FirstFrameIsSixValidHeadersInARow) {
  // Leading bytes that look like a sync now and then (a stray 0xFF, a header with five frames
  // behind it) are stepped over; the count starts at the real first frame.
  Bytes junk = {0xFF, 0x00, 0x12, 0xFF, 0xFB};
  const Bytes lead = junk + Frames(kH128, 5) + Bytes{0x00};
  const QVFSSPEC f = Write("lead.mp3", lead + Frames(kH128, 40));
  MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_READ_ONLY);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Get<u32>(s, kMEDIA_SCAN_FRAMES), 40u);
  // No tag: the tag's fields give nothing and leave the output alone.
  u8 genre = 0x5A;
  EXPECT_FALSE(MEDIA_SCAN_GET_PROPERTY(s, kMEDIA_SCAN_GENRE, &genre));
  EXPECT_EQ(genre, 0x5A);
  EXPECT_EQ(Text(s, kMEDIA_SCAN_TITLE), "<none>");
  EXPECT_FALSE(MEDIA_SCAN_GET_PROPERTY(s, 16, &genre));
  MEDIA_SCAN_CLOSE(s);

  const QVFSSPEC five = Write("five.mp3", Frames(kH128, 5));
  EXPECT_EQ(MEDIA_SCAN_OPEN(&five, kMEDIA_SCAN_READ_ONLY), nullptr);
  const QVFSSPEC none = Write("none.mp3", Bytes(5000, 0xFF));
  EXPECT_EQ(MEDIA_SCAN_OPEN(&none, kMEDIA_SCAN_READ_ONLY), nullptr);
}

TEST_F(MediaScanTest, FullWalkFailsOnABrokenFrameAndNotesAVaryingRate) {
  Bytes broken = Frames(kH128, 20);
  broken[417 * 10] = 0x00;  // the eleventh header loses its sync
  const QVFSSPEC b = Write("broken.mp3", broken);
  EXPECT_EQ(MEDIA_SCAN_OPEN(&b, kMEDIA_SCAN_READ_ONLY), nullptr);
  MEDIA_SCAN* quick = MEDIA_SCAN_OPEN(&b, kMEDIA_SCAN_READ_ONLY | kMEDIA_SCAN_QUICK);
  ASSERT_NE(quick, nullptr);  // the quick count reads only the first frames
  EXPECT_EQ(Get<u32>(quick, kMEDIA_SCAN_FRAMES), 20u);
  MEDIA_SCAN_CLOSE(quick);

  const QVFSSPEC v = Write("vbr.mp3", Frames(kH128, 10) + Frames(kH160, 3) + Frames(kH128, 2));
  MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&v, kMEDIA_SCAN_READ_ONLY);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Get<u32>(s, kMEDIA_SCAN_FRAMES), 15u);
  EXPECT_EQ(Get<u8>(s, kMEDIA_SCAN_VARIES), 1);
  MEDIA_SCAN_CLOSE(s);
}

TEST_F(MediaScanTest, OnlyMp3FilesAreScannedAndNoneIsMade) {
  const Bytes frames = Frames(kH128, 10);
  Write("take.wav", frames);
  QVFSSPEC wav = Spec("take.wav");
  EXPECT_EQ(MEDIA_SCAN_OPEN(&wav, kMEDIA_SCAN_READ_ONLY), nullptr);
  // The finder type counts as much as the name.
  Write("song.data", frames);
  QVFSSPEC typed = Spec("song.data");
  const u32 type = FOURCC("MPG3");
  ASSERT_TRUE(FT_SET_TYPE_CREATOR(&typed, &type, nullptr));
  MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&typed, kMEDIA_SCAN_READ_ONLY);
  EXPECT_NE(s, nullptr);
  MEDIA_SCAN_CLOSE(s);
  Write("LOUD.MP3", frames);
  QVFSSPEC upper = Spec("LOUD.MP3");
  s = MEDIA_SCAN_OPEN(&upper, kMEDIA_SCAN_READ_ONLY);
  EXPECT_NE(s, nullptr);
  MEDIA_SCAN_CLOSE(s);
  // A scan for writing on a missing file neither opens nor makes it.
  QVFSSPEC missing = Spec("gone.mp3");
  EXPECT_EQ(MEDIA_SCAN_OPEN(&missing, kMEDIA_SCAN_QUICK), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("gone.mp3")));
  EXPECT_EQ(MEDIA_SCAN_OPEN(nullptr, 0), nullptr);
  MEDIA_SCAN_CLOSE(nullptr);
}

TEST_F(MediaScanTest, SixTagFieldsOnAnUntaggedFileAddOneTag) {
  const Bytes frames = Frames(kH128, 12);
  const QVFSSPEC f = Write("plain.mp3", frames);
  MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_QUICK);
  ASSERT_NE(s, nullptr);
  Str255 t;
  QV_PSTR_FROM_C(t, "A title that is longer than thirty characters");
  EXPECT_TRUE(MEDIA_SCAN_SET_PROPERTY(s, kMEDIA_SCAN_TITLE, t));
  QV_PSTR_FROM_C(t, "Band");
  EXPECT_TRUE(MEDIA_SCAN_SET_PROPERTY(s, kMEDIA_SCAN_ARTIST, t));
  QV_PSTR_FROM_C(t, "Album");
  EXPECT_TRUE(MEDIA_SCAN_SET_PROPERTY(s, kMEDIA_SCAN_ALBUM, t));
  QV_PSTR_FROM_C(t, "20245");
  EXPECT_TRUE(MEDIA_SCAN_SET_PROPERTY(s, kMEDIA_SCAN_YEAR, t));
  QV_PSTR_FROM_C(t, "Comment");
  EXPECT_TRUE(MEDIA_SCAN_SET_PROPERTY(s, kMEDIA_SCAN_COMMENT, t));
  const u8 genre = 8;
  EXPECT_TRUE(MEDIA_SCAN_SET_PROPERTY(s, kMEDIA_SCAN_GENRE, &genre));
  EXPECT_FALSE(MEDIA_SCAN_SET_PROPERTY(s, kMEDIA_SCAN_FRAMES, &genre));
  EXPECT_EQ(Text(s, kMEDIA_SCAN_TITLE), "A title that is longer than th");
  MEDIA_SCAN_CLOSE(s);

  const Bytes after = Read("plain.mp3");
  ASSERT_EQ(after.size(), frames.size() + 128);
  EXPECT_TRUE(std::equal(frames.begin(), frames.end(), after.begin()));
  Bytes tag(128, 0);
  auto at = [&](size_t off, const std::string& s) { std::memcpy(tag.data() + off, s.data(), s.size()); };
  at(0, "TAG"), at(3, "A title that is longer than th"), at(33, "Band"), at(63, "Album"), at(93, "2024");
  at(97, "Comment");
  tag[127] = 8;
  EXPECT_EQ(Bytes(after.end() - 128, after.end()), tag);

  // A second scan reads it back and rewrites in place.
  s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_QUICK);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Get<u32>(s, kMEDIA_SCAN_FRAMES), 12u);
  EXPECT_EQ(Text(s, kMEDIA_SCAN_ALBUM), "Album");
  QV_PSTR_FROM_C(t, "B");
  EXPECT_TRUE(MEDIA_SCAN_SET_PROPERTY(s, kMEDIA_SCAN_ARTIST, t));
  MEDIA_SCAN_CLOSE(s);
  EXPECT_EQ(Read("plain.mp3").size(), frames.size() + 128);

  // A read-only scan writes nothing.
  s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_READ_ONLY | kMEDIA_SCAN_QUICK);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(MEDIA_SCAN_SET_PROPERTY(s, kMEDIA_SCAN_ARTIST, t));
  MEDIA_SCAN_CLOSE(s);
}

TEST_F(MediaScanTest, TagTextsAreCleanedAndOddGenresReadAsNone) {
  Bytes tag = Tag("Title   ", "", 100);
  std::memcpy(tag.data() + 63, "Album\0junk", 10);                      // ends at its first zero
  std::memcpy(tag.data() + 97, "Comment with a track\0\x05", 22);      // ID3v1.1 track byte
  const QVFSSPEC f = Write("tag.mp3", Frames(kH128, 8) + tag);
  MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_READ_ONLY);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Text(s, kMEDIA_SCAN_TITLE), "Title");
  EXPECT_EQ(Text(s, kMEDIA_SCAN_ARTIST), "");
  EXPECT_EQ(Text(s, kMEDIA_SCAN_ALBUM), "Album");
  EXPECT_EQ(Text(s, kMEDIA_SCAN_COMMENT), "Comment with a track");
  EXPECT_EQ(Get<u8>(s, kMEDIA_SCAN_GENRE), 80);
  EXPECT_EQ(Get<u32>(s, kMEDIA_SCAN_FRAMES), 8u);
  MEDIA_SCAN_CLOSE(s);
}

TEST_F(MediaScanTest, GenreNamesAndHeaderTexts) {
  Str255 name;
  MEDIA_SCAN_GENRE2STRING(0, name);
  EXPECT_EQ(T(name), "Blues");
  MEDIA_SCAN_GENRE2STRING(79, name);
  EXPECT_EQ(T(name), "Hard Rock");
  MEDIA_SCAN_GENRE2STRING(80, name);
  EXPECT_EQ(T(name), "");
  u8 genre = 0;
  QV_PSTR_FROM_C(name, "jazz");
  EXPECT_TRUE(MEDIA_SCAN_STRING2GENRE(&genre, name));
  EXPECT_EQ(genre, 8);
  QV_PSTR_FROM_C(name, "Polka Punk");
  EXPECT_FALSE(MEDIA_SCAN_STRING2GENRE(&genre, name));
  EXPECT_EQ(genre, 79);

  // Joint stereo names its mode extension by layer; emphasis by its two bits.
  const struct {
    u32 header;
    const char *mode, *ext, *emphasis;
  } cases[] = {
      {kH128 | 0x40 | 0x20, "Joint Stereo", "Intensity off, MS on", "none"},
      {0xFFFDE400 | 0x40 | 0x30 | 1, "Joint Stereo", "Bands 16 to 31", "50/15 ms"},
      {kH128 | 0xC0 | 3, "Mono", "", "CCITT J.17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.header);
    const QVFSSPEC f = Write("mode.mp3", Frames(c.header, 6));
    MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_READ_ONLY);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Text(s, kMEDIA_SCAN_CHANNEL_MODE), c.mode);
    EXPECT_EQ(Text(s, kMEDIA_SCAN_MODE_EXT), c.ext);
    EXPECT_EQ(Text(s, kMEDIA_SCAN_EMPHASIS), c.emphasis);
    MEDIA_SCAN_CLOSE(s);
  }
}

TEST_F(MediaScanTest, PatternScanCrossesReadWindows) {
  Bytes b(200000, 0x20);
  const u8 pattern[] = {'T', 'A', 'V', 'I', 'K'};
  std::memcpy(b.data() + 65534, pattern, 5);   // across the first window's end
  std::memcpy(b.data() + 150000, pattern, 5);
  const QVFSSPEC f = Write("hay.bin", b);
  QVFSFILE* file = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&f, 0, nullptr, nullptr, &file));
  u64 at = 0, pos = 0;
  ASSERT_TRUE(QV_FS_PATTERN_SCAN(file, pattern, 5, &at));
  EXPECT_EQ(at, 65534u);
  QV_FS_FILE_GET_PROPERTY(file, kQV_FSFILE_PROP_POSITION, &pos);
  EXPECT_EQ(pos, 65539u);
  ASSERT_TRUE(QV_FS_PATTERN_SCAN(file, pattern, 5, &at));  // on from there
  EXPECT_EQ(at, 150000u);
  EXPECT_FALSE(QV_FS_PATTERN_SCAN(file, pattern, 5, &at));
  EXPECT_EQ(at, 150000u);
  QV_FS_FILE_GET_PROPERTY(file, kQV_FSFILE_PROP_POSITION, &pos);
  EXPECT_EQ(pos, b.size());
  EXPECT_FALSE(QV_FS_PATTERN_SCAN(file, pattern, 0, &at));
  QV_FS_FILE_CLOSE(&file, 0);
}

TEST_F(MediaScanTest, FullWalkShowsTheBusyCursorAndResetsIt) {
  static std::vector<u16> ids;
  ids.clear();
  QVUISERVICES ui{};
  ui.setCursor = [](u16 id) { ids.push_back(id); };
  QV_UI_INSTALL(&ui);
  const u32 flags = ap.flags;
  ap.flags &= ~u32(kAP_NO_UI);
  const QVFSSPEC f = Write("walk.mp3", Frames(kH128, 50));
  MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_READ_ONLY);
  EXPECT_NE(s, nullptr);
  MEDIA_SCAN_CLOSE(s);
  s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_READ_ONLY | kMEDIA_SCAN_QUICK);  // the quick count shows none
  MEDIA_SCAN_CLOSE(s);
  ap.flags = flags;
  QV_UI_INSTALL(nullptr);
  EXPECT_EQ(ids, (std::vector<u16>{3240, 0}));
}

// The walk on the window layer: the busy cursor turns through the resource file's four dial
// cursors as time passes (here each cursor shown lets a sixth of a second pass) and the arrow
// comes back at the end.
struct ShownCursor {
  u16 id;
  OS_CURSOR image;
};
std::vector<ShownCursor> gShownCursors;

TEST_F(MediaScanTest, AFullWalkTurnsTheDialCursorsOfTheResourceFileAsTimePasses) {
  gShownCursors.clear();
  QVUISERVICES ui = *QV_UI_TABLE();
  ui.setCursor = [](u16 id) {
    CU_SET(id);
    gShownCursors.push_back({OS_CURSOR_SHOWN(), OS_CURSOR_SHOWN_IMAGE()});
    OS_CLOCK_ADVANCE_US(1000000 / 6);
  };
  QV_UI_INSTALL(&ui);
  const bool manual = OS_CLOCK_IS_MANUAL();
  OS_CLOCK_SET_MANUAL(true);
  const u32 flags = ap.flags;
  ap.flags &= ~u32(kAP_NO_UI);
  const QVFSSPEC f = Write("long.mp3", Frames(kH128, 5000));
  MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_READ_ONLY);
  EXPECT_NE(s, nullptr);
  if (s) {
    EXPECT_EQ(Get<u32>(s, kMEDIA_SCAN_FRAMES), 5000u);
  }
  MEDIA_SCAN_CLOSE(s);
  ap.flags = flags;
  OS_CLOCK_SET_MANUAL(manual);
  QV_UI_INSTALL(nullptr);
  CU_RESET();
  std::vector<u16> ids;
  for (const ShownCursor& c : gShownCursors) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<u16>{3240, 3241, 3242, 3243, 3240, 0})) << "a step each 1024 frames, then the arrow";
  // Each shown image is its resource's, and the four are four different dials.
  for (const ShownCursor& c : gShownCursors) {
    if (!c.id) continue;
    void* raw = GET_RESOURCE(FOURCC("CURS"), i16(c.id));
    ASSERT_NE(raw, nullptr) << c.id;
    OS_CURSOR want{};
    EXPECT_TRUE(OS_CURSOR_PARSE(raw, MEM_GET_SIZE_PTR(raw), &want)) << c.id;
    MEM_DISPOSE_PTR(&raw);
    EXPECT_EQ(std::memcmp(&want, &c.image, sizeof want), 0) << c.id;
  }
  for (size_t i = 0; i < 4 && i < gShownCursors.size(); ++i)
    for (size_t j = i + 1; j < 4 && j < gShownCursors.size(); ++j)
      EXPECT_NE(std::memcmp(gShownCursors[i].image.data, gShownCursors[j].image.data, sizeof gShownCursors[i].image.data), 0)
          << gShownCursors[i].id << " and " << gShownCursors[j].id;
}

// ---- metadata resources ----

TEST(MediaMetaResources, ShortFadeFillsWhatItHolds) {
  u8 fade[20];
  for (int i = 0; i < 20; ++i) fade[i] = u8(i + 1);
  META_INFO m;
  MEDIA_INIT_META_INFO(&m);
  std::memset(m.fade, 0x77, sizeof m.fade);
  MEDIA_RES2FADE(fade, sizeof fade, &m);
  EXPECT_EQ(m.fade[0], 0x01020304u);  // bytes 0 to 3
  EXPECT_EQ(m.fade[1], 0x05060708u);  // bytes 4 to 7
  EXPECT_EQ(m.fade[4], 0x090A0B0Cu);  // bytes 8 to 11
  EXPECT_EQ(m.fade310, 0x0D0E);
  EXPECT_EQ(m.fade312, 0x0F10);
  EXPECT_EQ(m.fade[2], 0x11121314u);  // bytes 16 to 19
  for (int i : {3, 5, 6, 7, 8, 9, 10}) EXPECT_EQ(m.fade[i], 0u) << i;
  EXPECT_EQ(m.gain, 1.0f);

  // Whole, each word comes back where it was.
  META_INFO a;
  MEDIA_INIT_META_INFO(&a);
  for (int i = 0; i < 11; ++i) a.fade[i] = 0xA000u + u32(i);
  a.fade310 = 3, a.fade312 = 4, a.gain = 0.5f;
  u8 bytes[kMEDIA_FADE_SIZE];
  MEDIA_FADE2RES(&a, bytes);
  EXPECT_EQ(BigEndianAt(bytes, 44, 4), 0xA005u);
  META_INFO b;
  MEDIA_INIT_META_INFO(&b);
  MEDIA_RES2FADE(bytes, sizeof bytes, &b);
  EXPECT_EQ(0, std::memcmp(a.fade, b.fade, sizeof a.fade));
  EXPECT_EQ(b.fade310, 3);
  EXPECT_EQ(b.gain, 0.5f);
}

TEST(MediaMetaResources, MetaTextsAreHeldToTheirFields) {
  META_INFO m;
  MEDIA_INIT_META_INFO(&m);
  Put(m.title, "A title of exactly thirty-three!");  // 32: fits
  Put(m.artist, "An artist name of thirty-three ch");  // 33: cut with dots
  Put(m.genre, "Rock");
  Put(m.fifth, "Live");
  QV_PSTR_FROM_C(m.comment, std::string(99, 'c').c_str(), 99);
  m.value308 = 0x1234;
  u8 r[kMEDIA_META_SIZE];
  MEDIA_META2RES(&m, r);
  EXPECT_EQ(r[0], 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 34), r[33]), "An artist name of thirty-thre...");
  EXPECT_EQ(r[132], 4);
  EXPECT_EQ(r[165], 99);
  EXPECT_EQ(BigEndianAt(r, 422, 2), 0x1234);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 425), r[424]), "Rock");

  META_INFO back;
  MEDIA_INIT_META_INFO(&back);
  MEDIA_RES2META(r, sizeof r, &back);
  EXPECT_EQ(T(back.title), T(m.title));
  EXPECT_EQ(T(back.fifth), "Live");
  EXPECT_EQ(back.comment[0], 99);
  EXPECT_EQ(back.value308, 0x1234);

  // Length bytes that claim more than the resource's fields are held to them.
  std::memset(r, 0xEE, sizeof r);
  MEDIA_RES2META(r, sizeof r, &back);
  EXPECT_EQ(back.title[0], 32);
  EXPECT_EQ(back.comment[0], 99);
  EXPECT_EQ(back.genre[0], 32);
  MEDIA_RES2META(r, 10, &back);  // a short resource: the rest reads as empty
  EXPECT_EQ(back.artist[0], 0);
}

TEST_F(MediaScanTest, ResourcesAreWrittenInOnePieceAndReadBack) {
  const QVFSSPEC f = Write("take.aif", Bytes(100, 1));
  const std::string path = Path("take.aif");
  ASSERT_EQ(0, OS_RESFORK_ADD(path, FOURCC("FADE"), 128, "", "old", 3));
  ASSERT_EQ(0, OS_RESFORK_ADD(path, FOURCC("FADC"), 128, "", "old", 3));
  ASSERT_EQ(0, OS_RESFORK_ADD(path, FOURCC("ICON"), 128, "", "keep", 4));
  META_INFO m;
  MEDIA_INIT_META_INFO(&m);
  Put(m.title, "Take");
  Put(m.artist, "Choir");
  Put(m.genre, "Gospel");
  m.fade[3] = 99;
  m.gain = 0.25f;
  EXPECT_TRUE(MEDIA_SET_FILE_META_DATA(&f, &m, true));

  std::vector<OS_RESFORK_ENTRY> entries;
  ASSERT_EQ(0, OS_RESFORK_LOAD(path, &entries));
  std::vector<std::string> seen;
  for (const auto& e : entries) {
    const char c[4] = {char(e.type >> 24), char(e.type >> 16), char(e.type >> 8), char(e.type)};
    seen.push_back(std::string(c, 4) + " " + std::to_string(e.id) + " " + e.name + " " + std::to_string(e.data.size()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ICON 128  4", "META 129 V2 458", "FADE 129 V2 52"}));

  META_INFO back;
  EXPECT_FALSE(MEDIA_GET_FILE_META_DATA(&f, &back));  // the answer is not used
  EXPECT_EQ(T(back.title), "Take");
  EXPECT_EQ(T(back.artist), "Choir");
  EXPECT_EQ(T(back.genre), "Gospel");
  EXPECT_EQ(back.fade[3], 99u);
  EXPECT_EQ(back.gain, 0.25f);
  EXPECT_EQ(Read("take.aif"), Bytes(100, 1));  // the data stream is untouched

  // A file that is not there gets nothing, and says so.
  const QVFSSPEC gone = Spec("gone.aif");
  EXPECT_FALSE(MEDIA_SET_FILE_META_DATA(&gone, &m, true));
  EXPECT_FALSE(std::filesystem::exists(Path("gone.aif")));
  MEDIA_GET_FILE_META_DATA(&gone, &back);
  EXPECT_EQ(back.title[0], 0);
  EXPECT_EQ(back.gain, 1.0f);
}

TEST_F(MediaScanTest, TagFieldsReplaceThoseOfTheResources) {
  const QVFSSPEC f = Write("song.mp3", Frames(kH128, 10) + Tag("Tag title", "Tag artist", 8));
  META_INFO m;
  MEDIA_INIT_META_INFO(&m);
  Put(m.title, "Res title");
  Put(m.fifth, "Live");
  Put(m.genre, "Rock");
  ASSERT_TRUE(MEDIA_SET_FILE_META_DATA(&f, &m, true));
  META_INFO back;
  MEDIA_GET_FILE_META_DATA(&f, &back);
  EXPECT_EQ(T(back.title), "Tag title");
  EXPECT_EQ(T(back.artist), "Tag artist");
  EXPECT_EQ(T(back.genre), "Jazz");
  EXPECT_EQ(T(back.year), "1999");
  EXPECT_EQ(T(back.fifth), "Live");  // kept only in the resources

  // Without a tag the resources' genre stays.
  const QVFSSPEC plain = Write("plain.mp3", Frames(kH128, 10));
  ASSERT_TRUE(MEDIA_SET_FILE_META_DATA(&plain, &m, true));
  MEDIA_GET_FILE_META_DATA(&plain, &back);
  EXPECT_EQ(T(back.genre), "Rock");
  EXPECT_EQ(T(back.title), "Res title");
}

TEST_F(MediaScanTest, WritingTheTagAnswersWhetherItWasWritten) {
  const Bytes frames = Frames(kH128, 10);
  const QVFSSPEC f = Write("song.mp3", frames);
  META_INFO m;
  MEDIA_INIT_META_INFO(&m);
  Put(m.title, "Title");
  Put(m.artist, "Artist");
  Put(m.genre, "Not a genre");
  EXPECT_TRUE(MEDIA_SET_FILE_META_DATA(&f, &m, false));
  EXPECT_EQ(Read("song.mp3").size(), frames.size() + 128);
  META_INFO back;
  MEDIA_GET_FILE_META_DATA(&f, &back);
  EXPECT_EQ(T(back.title), "Title");
  EXPECT_EQ(T(back.genre), "");  // a genre outside the list is not written: the empty tag's stays

  // Not an MP3 file, or no frames to be found: nothing written, and the answer says so.
  const QVFSSPEC wav = Write("take.wav", frames);
  EXPECT_FALSE(MEDIA_SET_FILE_META_DATA(&wav, &m, false));
  EXPECT_EQ(Read("take.wav"), frames);
  const QVFSSPEC empty = Write("empty.mp3", {});
  EXPECT_FALSE(MEDIA_SET_FILE_META_DATA(&empty, &m, false));
  EXPECT_EQ(Read("empty.mp3").size(), 0u);
}

// ---- audio data of a file ----

// The sound layer's description of an MP3 file read through the movie layer.
bool QtMp3Info(const QVFSSPEC*, AUDIO_INFO* out) {
  out->fileKind = kMEDIA_KIND_MP3_QT;
  out->sampleRate = 1u << 16;  // figures the scan replaces
  out->compression = FOURCC(".mp3");
  return true;
}

TEST_F(MediaScanTest, Mp3AudioDataComesFromTheScan) {
  SM_LAYER layer{};
  layer.info = QtMp3Info;
  SM_SET_LAYER(&layer);
  const QVFSSPEC f = Write("song.mp3", Frames(kH128, 1000));
  AUDIO_INFO a;
  ASSERT_TRUE(MEDIA_GET_FILE_AUDIO_DATA(&f, &a));
  EXPECT_EQ(a.fileKind, kMEDIA_KIND_MP3_SCAN);
  EXPECT_EQ(a.sampleRate, 44100u << 16);
  EXPECT_EQ(a.compression, 128u << 16);
  EXPECT_EQ(a.frameHeader, kH128);
  EXPECT_EQ(a.variable, 0);
  EXPECT_EQ(SMPTE_WORD(a.duration), SMPTE_MAKE(0, 0, 26, 3));
  EXPECT_EQ(a.frames, 653u);
  Str255 t;
  MEDIA_2TXT_AUDIO(&a, t, true);
  EXPECT_EQ(T(t), " St 16b @ 44.10, 00:00:26:03");

  // Frames that cannot be found keep the movie layer's figures.
  const QVFSSPEC odd = Write("odd.mp3", Bytes(3000, 0));
  ASSERT_TRUE(MEDIA_GET_FILE_AUDIO_DATA(&odd, &a));
  EXPECT_EQ(a.fileKind, kMEDIA_KIND_MP3_QT);
  EXPECT_EQ(a.compression, FOURCC(".mp3"));
  SM_SET_LAYER(nullptr);
}

TEST_F(MediaScanTest, FfmpegMp3FilesScanWithTheirRates) {
  const struct {
    const char* options;
    u32 rate, kbits;
    const char* mode;
  } cases[] = {
      {"sample_rate=44100:duration=3 -ac 2 -b:a 192k", 44100, 192, "Stereo"},
      {"sample_rate=32000:duration=3 -ac 1 -b:a 64k", 32000, 64, "Mono"},
      {"sample_rate=22050:duration=3 -ac 1 -b:a 64k", 22050, 64, "Mono"},  // MPEG 2
  };
  SM_LAYER layer{};
  layer.info = QtMp3Info;
  SM_SET_LAYER(&layer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    if (!Ffmpeg("sine.mp3", c.options)) GTEST_SKIP() << "ffmpeg not installed";
    const QVFSSPEC f = Spec("sine.mp3");
    AUDIO_INFO a;
    ASSERT_TRUE(MEDIA_GET_FILE_AUDIO_DATA(&f, &a));
    EXPECT_EQ(a.fileKind, kMEDIA_KIND_MP3_SCAN);
    EXPECT_EQ(a.sampleRate, c.rate << 16);
    EXPECT_EQ(a.compression, c.kbits << 16);
    // A full walk meets every frame: three seconds' worth, give or take the encoder's padding.
    MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&f, kMEDIA_SCAN_READ_ONLY);
    ASSERT_NE(s, nullptr);
    const u32 frames = Get<u32>(s, kMEDIA_SCAN_FRAMES);
    const u32 perFrame = c.rate < 32000 ? 576 : 1152;
    EXPECT_NEAR(f64(frames) * perFrame / c.rate, 3.0, 0.15);
    EXPECT_EQ(Text(s, kMEDIA_SCAN_CHANNEL_MODE), c.mode);
    MEDIA_SCAN_CLOSE(s);
  }
  SM_SET_LAYER(nullptr);
}

}  // namespace
