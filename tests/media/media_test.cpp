// Media information: the records' defaults, their conversion to and from the wire, their text
// forms, and the file calls while the sound layer and the media-file readers are not in.
#include "media/media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/dff.h"
#include "media/sm.h"
#include "media/wire_fields.h"

namespace {

std::string T(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Only a bare pointer arrives here, so the field's size is not known; callers pass texts short
// enough for it.
void Put(u8* field, const std::string& text) { QV_PSTR_FROM_C(field, text.c_str()); }


// Each record is filled with 0xAA before its initialiser runs, so a field the initialiser skips
// shows up as that pattern instead of passing by chance as zero.
TEST(MediaInfo, Defaults) {
  META_INFO m;
  std::memset(&m, 0xAA, sizeof m);
  MEDIA_INIT_META_INFO(&m);
  EXPECT_EQ(m.fade310, 1);
  EXPECT_EQ(m.fade312, 1);
  EXPECT_EQ(m.gain, 1.0f);
  EXPECT_EQ(m.title[0], 0);
  EXPECT_EQ(m.fade[10], 0u);

  AUDIO_INFO a;
  std::memset(&a, 0xAA, sizeof a);
  MEDIA_INIT_AUDIO_INFO(&a);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.bits, 16);
  // The rate is 16.16 fixed point with the hertz in the upper half, so 44100 becomes 0xAC440000.
  EXPECT_EQ(a.sampleRate, 44100u << 16);
  EXPECT_EQ(a.variable, 60);
  EXPECT_EQ(a.compression, FOURCC("NONE"));
  EXPECT_EQ(a.sampleFrames, 0u);
  EXPECT_EQ(a.dataStart, 0u);
  // The header word, the file kind, the frame size and the unused pair are left as they were.
  EXPECT_EQ(a.frameHeader, 0xAAAAAAAAu);
  EXPECT_EQ(a.fileKind, 0xAAAA);
  EXPECT_EQ(a.frameBytes, 0xAAAA);
}

// Converts one filled record in place, checks the numbers at their byte offsets and the fields
// that must not change, then converts again, which has to give the original back byte for byte.
TEST(MediaInfo, SwixelConvertsTheNumbersOnly) {
  MEDIA_INFO info{};
  Put(info.name, "take.aif");
  info.id = 0x01020304;
  info.parts = kMEDIA_PART_AUDIO | kMEDIA_PART_META;
  info.audio.frameHeader = 0xFFFB9064;
  info.audio.channels = 1;
  info.audio.bits = 8;
  info.audio.fileKind = kMEDIA_KIND_WAVE;
  info.audio.frameBytes = 2;
  info.audio.variable = 60;
  info.audio.sampleRate = 48000u << 16;
  info.audio.compression = FOURCC("NONE");
  info.audio.reader24 = 24;
  info.audio.reader28 = 28;
  info.audio.sampleFrames = 480000;
  info.audio.frames = 250;
  info.audio.duration = {0, 0, 10, 0};
  info.audio.dataStart = 0x2C;
  info.video.frames = 0x0A0B0C0D;
  info.video.duration = {1, 2, 3, 4};
  MEDIA_INIT_META_INFO(&info.meta);
  Put(info.meta.title, "Song");
  info.meta.value308 = 0x0308;
  info.meta.fade310 = 0x0310;
  // Gives each entry its own value, 0x1000 to 0x100A, so the first at 316 and the last at 316 + 10
  // * 4 = 356 can be told apart below.
  for (int i = 0; i < 11; ++i) info.meta.fade[i] = 0x1000u + u32(i);
  const MEDIA_INFO host = info;

  MEDIA_SWIXEL_MEDIA_INFO(&info);
  // Each row is an offset, a size in bytes and the value expected there. The metadata starts at
  // 152, so its rows add the offset within that record; the last one is the gain, 1.0f, as its bit
  // pattern 0x3F800000.
  ExpectWire(&info, {
      {0, 1, 8},           {64, 4, 0x01020304},      {76, 2, 1},          {78, 2, 8},
      {80, 2, 3},          {82, 2, 2},               {88, 4, 48000u << 16}, {92, 4, FOURCC("NONE")},
      {96, 4, 24},         {100, 4, 28},             {104, 4, 480000},    {108, 4, 250},
      {116, 4, 0x2C},      {152 + 308, 2, 0x0308},   {152 + 310, 2, 0x0310}, {152 + 312, 2, 1},
      {152 + 316, 4, 0x1000}, {152 + 356, 4, 0x100A}, {152 + 360, 4, 0x3F800000},
  });
  // Carried in the writer's order: part flags, the header word, the word at 12, the time codes
  // and the whole video part.
  EXPECT_EQ(info.parts, host.parts);
  EXPECT_EQ(info.audio.frameHeader, host.audio.frameHeader);
  EXPECT_EQ(info.audio.variable, host.audio.variable);
  EXPECT_EQ(0, std::memcmp(&info.audio.duration, &host.audio.duration, 4));
  EXPECT_EQ(0, std::memcmp(&info.video, &host.video, sizeof info.video));
  EXPECT_EQ(T(info.meta.title), "Song");

  MEDIA_SWIXEL_MEDIA_INFO(&info);
  EXPECT_EQ(0, std::memcmp(&info, &host, sizeof info));
  MEDIA_SWIXEL_MEDIA_INFO(nullptr);
}

// Starts from the defaults and sets only the arguments, which leaves the compression at NONE. hz
// must stay below 65536, since the shift by 16 would push higher bits out of the 32-bit rate.
AUDIO_INFO Audio(u16 kind, u16 channels, u16 bits, u32 hz, SMPTERec duration) {
  AUDIO_INFO a{};
  MEDIA_INIT_AUDIO_INFO(&a);
  a.fileKind = kind;
  a.channels = channels;
  a.bits = bits;
  a.sampleRate = hz << 16;
  a.duration = duration;
  return a;
}

// The rate is shown in kHz, without decimals when it is whole and with two otherwise: 48000 gives
// 48, 22050 gives 22.05. kMEDIA_KIND_MP3_SCAN brings no name, so its text starts with the blank,
// and kMEDIA_KIND_NONE leaves only the comma and the duration.
TEST(MediaInfo, AudioText) {
  const struct {
    AUDIO_INFO audio;
    bool compact;
    const char* text;
  } cases[] = {
      {Audio(kMEDIA_KIND_AIFF, 2, 16, 48000, {0, 1, 2, 3}), true, "AIFF St 16b @ 48, 00:01:02:03"},
      {Audio(kMEDIA_KIND_WAVE, 1, 8, 44100, {0, 0, 30, 0}), false, "Wave Mono 8 bits @ 44.10, 00:00:30:00"},
      {Audio(kMEDIA_KIND_SD2, 2, 16, 32000, {0, 0, 1, 0}), false, "SoundDesigner Stereo 16 bits @ 32, 00:00:01:00"},
      {Audio(kMEDIA_KIND_SD2, 2, 24, 22050, {0, 0, 1, 0}), true, "SD II St 8b @ 22.05, 00:00:01:00"},
      {Audio(kMEDIA_KIND_MP3_QT, 2, 16, 44100, {0, 0, 1, 0}), false, "QuickTime MP3 Stereo 16 bits @ 44.10, 00:00:01:00"},
      {Audio(kMEDIA_KIND_MP3_SCAN, 2, 16, 44100, {0, 0, 1, 0}), true, " St 16b @ 44.10, 00:00:01:00"},
      {Audio(kMEDIA_KIND_NONE, 2, 16, 44100, {0, 0, 1, 0}), true, ", 00:00:01:00"},
  };
  Str255 t;
  for (const auto& c : cases) {
    MEDIA_2TXT_AUDIO(&c.audio, t, c.compact);
    EXPECT_EQ(T(t), c.text);
  }
}

// The text runs fifth, artist, title, genre. Artist and title are joined by a dash, the others by
// a comma and a blank, and an empty field brings no separator with it.
TEST(MediaInfo, MetadataText) {
  const struct {
    const char* fifth;
    const char* artist;
    const char* title;
    const char* genre;
    const char* text;
  } cases[] = {
      {"", "Band", "Song", "Rock", "Band - Song, Rock"},
      {"Live", "Band", "", "", "Live, Band"},
      {"", "", "Song", "", "Song"},
      {"Intro ", "", "Song", "Jazz", "Intro Song, Jazz"},  // no ", " after a blank
      {"", "", "", "Pop", "Pop"},
      {"", "", "", "", ""},
  };
  Str255 t;
  for (const auto& c : cases) {
    META_INFO m;
    MEDIA_INIT_META_INFO(&m);
    Put(m.fifth, c.fifth);
    Put(m.artist, c.artist);
    Put(m.title, c.title);
    Put(m.genre, c.genre);
    MEDIA_2TXT_META(&m, t);
    EXPECT_EQ(T(t), c.text);
  }

  // A length byte that claims more than its field holds reads no further than the field.
  META_INFO m;
  MEDIA_INIT_META_INFO(&m);
  // The fill covers the length byte too, so the false length has to be written after it. Whether
  // 255 or 200 is claimed, 33 characters come through.
  std::memset(m.title, 'x', sizeof m.title);
  m.title[0] = 255;
  std::memset(m.genre, 'g', sizeof m.genre);
  m.genre[0] = 200;
  MEDIA_2TXT_META(&m, t);
  EXPECT_EQ(T(t), std::string(33, 'x') + ", " + std::string(33, 'g'));
}

// The part flags decide what is written, not the records: with all three filled but parts at 0 the
// text is empty.
TEST(MediaInfo, MediaTextNamesThePartsPresent) {
  MEDIA_INFO info{};
  info.audio = Audio(kMEDIA_KIND_AIFF, 2, 16, 48000, {0, 0, 5, 0});
  info.video.duration = {0, 0, 5, 0};
  MEDIA_INIT_META_INFO(&info.meta);
  Put(info.meta.title, "Song");
  Str255 t;
  MEDIA_2TXT_MEDIA(&info, t, true);
  EXPECT_EQ(T(t), "");
  info.parts = kMEDIA_PART_VIDEO | kMEDIA_PART_AUDIO | kMEDIA_PART_META;
  MEDIA_2TXT_MEDIA(&info, t, true);
  EXPECT_EQ(T(t), "[V] 00:00:05:00 [A] AIFF St 16b @ 48, 00:00:05:00 [M] Song");
  info.parts = kMEDIA_PART_AUDIO;
  MEDIA_2TXT_MEDIA(&info, t, false);
  // The blank that divides the parts follows the audio text even when nothing comes after it.
  EXPECT_EQ(T(t), "[A] AIFF Stereo 16 bits @ 48, 00:00:05:00 ");
}

TEST(MediaInfo, FileCallsWithoutReaders) {
  QVFSSPEC f{};
  QV_PSTR_FROM_C(f.name, "take.aif");
  AUDIO_INFO a;
  std::memset(&a, 0xAA, sizeof a);
  EXPECT_FALSE(MEDIA_GET_FILE_AUDIO_DATA(&f, &a));
  EXPECT_EQ(a.channels, 2);  // initialised all the same
  EXPECT_EQ(a.compression, FOURCC("NONE"));
  EXPECT_NE(SM_INFO(&f, &a), kSM_INFO_OK);  // no such file

  META_INFO m;
  // Filled with the pattern again, so the defaults found below can only have been written by the
  // failing call itself.
  std::memset(&m, 0xAA, sizeof m);
  EXPECT_FALSE(MEDIA_GET_FILE_META_DATA(&f, &m));
  EXPECT_EQ(m.gain, 1.0f);
  EXPECT_EQ(m.title[0], 0);
  EXPECT_FALSE(MEDIA_SET_FILE_META_DATA(&f, &m, true));

  DATADESCRIPTION d;
  std::memset(&d, 0xAA, sizeof d);
  EXPECT_FALSE(DFF_DESCRIBE(&f, 0, &d));
  // 0xAA in both bytes reads as -21846 in a signed 16-bit field; without the cast the constant
  // would be 43690 and could not match.
  EXPECT_EQ(d.size, i16(0xAAAA));  // a file that cannot be opened leaves the description alone
  EXPECT_FALSE(DFF_DESCRIBE(&f, 0, nullptr));
}

}  // namespace
