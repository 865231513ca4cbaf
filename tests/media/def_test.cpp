// The format tables: look-ups, the VU scale, file-format detection and conforming, and the data
// description's byte order and text.
#include "media/def.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/fs_fixture.h"
#include "framework/smpte.h"
#include "framework/tools.h"
#include "media/wire_fields.h"

namespace {

std::string T(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string CodeText(u32 c) {
  std::string s;
  for (int i = 3; i >= 0; --i) s += char(c >> (8 * i));
  return s;
}

TEST(DefTables, DataFormatsAndSubformats) {
  Str255 name;
  // The outputs start at 1, so a look-up that leaves them alone cannot pass for one that writes 0.
  u32 kind = 1, index = 1, type = 1;
  EXPECT_TRUE(DEF_DATAFORMATS_TYPE2NAME(FOURCC("dv25"), &kind, name));
  EXPECT_EQ(T(name), "DV");
  EXPECT_EQ(kind, FOURCC("muxd"));
  EXPECT_FALSE(DEF_DATAFORMATS_TYPE2NAME(FOURCC("zzzz"), &kind, name));
  EXPECT_EQ(T(name), "Unknown");
  EXPECT_EQ(kind, 0u);
  // The end row is not a format of its own.
  EXPECT_FALSE(DEF_DATAFORMATS_TYPE2NAME(0, nullptr, nullptr));
  EXPECT_TRUE(DEF_DATAFORMATS_TYPE2IDX(FOURCC("mpgi"), &index));
  EXPECT_EQ(index, 5u);
  EXPECT_TRUE(DEF_DATAFORMATS_TYPE2IDX(FOURCC("????"), &index));
  EXPECT_EQ(index, 12u);
  EXPECT_FALSE(DEF_DATAFORMATS_TYPE2IDX(FOURCC("zzzz"), &index));
  EXPECT_EQ(index, 0u);

  // A subformat leads back to its parent: 'dph6' gives its own name, but the type 'dv25' and that
  // format's kind 'muxd'. The name may be null, as in the next look-up.
  EXPECT_TRUE(DEF_DATAFORMATS_SUBTYPE2NAME(FOURCC("dph6"), &type, &kind, name));
  EXPECT_EQ(T(name), "DVCPRO100 NTSC");
  EXPECT_EQ(type, FOURCC("dv25"));
  EXPECT_EQ(kind, FOURCC("muxd"));
  EXPECT_TRUE(DEF_DATAFORMATS_SUBTYPE2NAME(FOURCC("qtvi"), &type, &kind, nullptr));
  EXPECT_EQ(type, FOURCC("cvid"));
  EXPECT_EQ(kind, FOURCC("eyes"));
  EXPECT_FALSE(DEF_DATAFORMATS_SUBTYPE2NAME(FOURCC("zzzz"), &type, &kind, name));
  EXPECT_EQ(T(name), "Unknown");
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(kind, 0u);
}

// The two look-ups answer a miss differently from the data formats above: the time base writes
// nothing, where those write "Unknown" and 0, and the video standard, whose answer is a pointer to
// a row, gives null.
TEST(DefTables, TimeModesAndVideoStandards) {
  Str255 name;
  u16 code = 99;
  u32 num = 0, den = 0;
  EXPECT_TRUE(DEF_DATAFORMATS_TIMEBASE_INFO(0, name, &code, &num, &den));
  EXPECT_EQ(T(name), "Film-2");
  EXPECT_EQ(num, 24u);
  EXPECT_EQ(den, 1u);
  EXPECT_TRUE(DEF_DATAFORMATS_TIMEBASE_INFO(8, name, &code, &num, &den));
  EXPECT_EQ(T(name), "NTSC DF");
  EXPECT_EQ(code, 3);
  EXPECT_EQ(num, 30000u);
  EXPECT_EQ(den, 1001u);
  EXPECT_TRUE(DEF_DATAFORMATS_TIMEBASE_INFO(20, nullptr, &code, nullptr, nullptr));
  EXPECT_EQ(code, 255);
  // 100 fps has no row: the outputs stay as they were.
  code = 7;
  num = den = 42;
  QV_PSTR_FROM_C(name, "keep");
  EXPECT_FALSE(DEF_DATAFORMATS_TIMEBASE_INFO(4, name, &code, &num, &den));
  EXPECT_EQ(T(name), "keep");
  EXPECT_EQ(code, 7);
  EXPECT_EQ(num, 42u);

  const DEF_VIDEO_STD* v = DEF_DATAFORMATS_VIDEOSTD_INFO(0, FOURCC("dvc "));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(T(v->name), "NTSC - DV25");  // the first of the two 'dvc ' rows
  EXPECT_EQ(v->width, 720);
  EXPECT_EQ(v->height, 480);
  v = DEF_DATAFORMATS_VIDEOSTD_INFO(7, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(T(v->name), "PAL - DVCProHD 720p");
  EXPECT_EQ(v->storedWidth, 960);
  // Either key may match: a time mode no row has, with a codec that one has.
  v = DEF_DATAFORMATS_VIDEOSTD_INFO(99, FOURCC("mx4n"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->bytesPerFrame, 166912u);
  EXPECT_EQ(v->pixelKind, 10u);
  EXPECT_EQ(v->pixelFormat, 14u);
  EXPECT_EQ(v->gamma, 0x00023333u);
  // Zero matches no row under either key, so 0 can stand for a key that is not given, as in the
  // calls above.
  EXPECT_EQ(DEF_DATAFORMATS_VIDEOSTD_INFO(0, 0), nullptr);
  EXPECT_EQ(DEF_DATAFORMATS_VIDEOSTD_INFO(99, FOURCC("zzzz")), nullptr);
}

// The walk ends at the row with a null name. A new row has to leave the wrapped formats together
// at the top, rows 0 to 10, and moves the count of 59 below.
TEST(DefTables, EveryFileFormatRowIsWellFormed) {
  int rows = 0;
  for (const DEF_FILEFORMAT* r = DEF_FILEFORMATS_TABLE; r->name; ++r, ++rows) {
    EXPECT_GT(r->name[0], 0) << rows;
    EXPECT_GE(r->extension[0], 2) << T(r->name);
    EXPECT_LE(r->extension[0], 4) << T(r->name);
    EXPECT_EQ(r->wrapped == 1, rows <= 10) << T(r->name);
  }
  EXPECT_EQ(rows, 59);
}

// One call and its results: kind, unit and value go in, step is the return value, and dB and over
// are the two optional outputs.
struct VuCase {
  i32 kind;
  i32 unit;
  f32 value;
  u16 step;
  f32 dB;   // NAN: the output stays untouched
  i32 over; // -1: untouched
};

TEST(DefVu, Steps) {
  const VuCase cases[] = {
      {4, 1, -21.0f, 153, 0.0f, 0},     // -21 dB + 6 = -15, 36 of the 60 dB
      {4, 1, -57.0f, 0, 0.0f, 0},       // at the floor
      {4, 1, -80.0f, 0, 0.0f, 0},       // below it
      {4, 1, 3.0f, 255, 0.0f, 0},       // at the top
      {4, 1, 30.0f, 255, 0.0f, 0},      // beyond it: kept to 255
      {5, 1, 0.0f, 0, -51.0f, 0},       // silence
      {5, 1, -5.0f, 0, -51.0f, 0},      // no amplitude is negative
      {5, 1, 11626.0f, 216, 0.0f, 0},   // full scale: 51 dB above the floor
      {5, 1, 23252.0f, 242, 6.0206f, 1},
      {3, 1, 116.0f, 216, -0.0194f, 0},  // hundredths
      {5, 1, NAN, 0, -51.0f, 0},
      {2, 1, 17.9f, 17, NAN, -1},       // other kinds: the integer value
      {2, 1, 300.0f, 255, NAN, -1},
      {2, 1, -4.0f, 0, NAN, -1},
      {4, 0, 70000.0f, 4464, NAN, -1},  // another unit: the low 16 bits of the integer
      {5, 2, 12.0f, 12, NAN, -1},
  };
  for (const VuCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " unit " << c.unit << " value " << c.value);
    // No case expects 1234 or 77 as a result, so an output that still holds its number was not
    // written.
    f32 dB = 1234.0f;
    u8 over = 77;
    EXPECT_EQ(DEF_DATAFORMATS_CALCULATE_VU(c.kind, c.unit, c.value, &dB, &over), c.step);
    if (std::isnan(c.dB))
      EXPECT_EQ(dB, 1234.0f);
    else
      EXPECT_NEAR(dB, c.dB, 0.001);
    EXPECT_EQ(over, c.over < 0 ? 77 : c.over);
    EXPECT_EQ(DEF_DATAFORMATS_CALCULATE_VU(c.kind, c.unit, c.value, nullptr, nullptr), c.step);
  }
}

// Files in a scratch folder.
class DefFiles : public testing::Test {
 protected:
  // Has to stand before dir: members are initialised in the order of their declaration, and dir is
  // built from fs.root.
  FsScratch fs;
  std::string dir = fs.root + "/media";

  QVFSSPEC Make(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    return fs.File(dir, name);
  }
};

struct DetectCase {
  const char* file;
  std::string content;
  const char* code;
  const char* name;
};

// A known extension settles the format before the content counts; without one the header bytes
// decide. The container's mark and its form type must both fit: RIFF with WAVE or FORM with AIFF,
// while FORM with WAVE stays unknown, as do the four bytes of RIFF alone.
TEST_F(DefFiles, DetectByExtensionTypeAndContent) {
  // The length of 16 is given because a string made from the literal alone would end at its first
  // zero byte.
  const std::string riff = std::string("RIFF\x10\0\0\0WAVEfmt ", 16);
  // The literal is split after \x20 because a hex escape takes in the hex digits that follow it,
  // and the A of AIFF is one.
  const std::string form = std::string("FORM\0\0\0\x20" "AIFFCOMM", 16);
  const DetectCase cases[] = {
      {"clip.MOV", "", "MooV", "QuickTime Movie"},  // the first "mov" row, case ignored
      {"notes.txt", "LEITCH", "PTXT", "Text File"}, // the extension wins over the content
      {"take.aiff", "", "AIFF", "AIFF Audio"},
      {"Spot.dif", "", "dvc!", "DV"},
      {"show.prom", "", "PRMP", "Prompter Script"},
      {"leitch", "LEITCH" + std::string(100, '\0'), "ldv1", "Leitch Server DV"},
      {"aiff", form, "AIFF", "AIFF Audio"},
      {"wave", riff, "WAVE", "WAVE Audio"},
      {"odd.xyz", riff, "WAVE", "WAVE Audio"},      // an extension no row knows tells nothing
      {"lower", "leitch", "????", "Known Format"},   // the content is compared case and all
      {"short", "RIFF", "????", "Known Format"},
      {"empty", "", "????", "Known Format"},
      {"formwave", std::string("FORM\0\0\0\0WAVE", 12), "????", "Known Format"},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.file);
    QVFSSPEC f = Make(c.file, c.content);
    Str255 name;
    QV_PSTR_FROM_C(name, "before");
    EXPECT_EQ(CodeText(DEF_FILEFORMATS_DETECT(&f, name)), c.code);
    EXPECT_EQ(T(name), c.name);
    EXPECT_EQ(CodeText(DEF_FILEFORMATS_DETECT(&f, nullptr)), c.code);
  }
}

TEST_F(DefFiles, DetectByStoredTypeAndMissingFiles) {
  QVFSSPEC f = Make("Clip", "no header here");
  ASSERT_TRUE(QV_FS_OBJ_SET_PROPERTY(&f, kQV_FS_OBJ_PROP_TYPE, nullptr, FOURCC("AIFC")));
  Str255 name;
  // The stored type 'AIFC' answers the same code as a plain AIFF file; the name is what tells the
  // two apart.
  EXPECT_EQ(CodeText(DEF_FILEFORMATS_DETECT(&f, name)), "AIFF");
  EXPECT_EQ(T(name), "AIFF Audio Compressed");
  // A type no row has falls back to the content.
  ASSERT_TRUE(QV_FS_OBJ_SET_PROPERTY(&f, kQV_FS_OBJ_PROP_TYPE, nullptr, FOURCC("zzzz")));
  EXPECT_EQ(CodeText(DEF_FILEFORMATS_DETECT(&f, name)), "????");

  // A file that does not exist has no format, whatever its extension says, and unlike an existing
  // file of unknown format it leaves the name untouched.
  QVFSSPEC gone = fs.File(dir, "gone.wav");
  std::filesystem::remove(dir + "/gone.wav");
  QV_PSTR_FROM_C(name, "before");
  EXPECT_EQ(CodeText(DEF_FILEFORMATS_DETECT(&gone, name)), "????");
  EXPECT_EQ(T(name), "before");
  EXPECT_EQ(DEF_FILEFORMATS_DETECT(nullptr, name), kDEF_FORMAT_UNKNOWN);
}

TEST_F(DefFiles, ConformSetsCodesAndExtension) {
  QVFSSPEC f = Make("take.aif", "data");
  // Conforming rewrites the name in the spec it is given but does not rename the file, so the
  // codes are read back through this copy, which still says take.aif.
  QVFSSPEC before = f;
  ASSERT_TRUE(DEF_FILEFORMATS_CONFORM(FOURCC("WAVE"), &f, 1));
  EXPECT_EQ(T(f.name), "take.wav");
  u32 type = 0, creator = 0;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&before, kQV_FS_OBJ_PROP_TYPE, &type));
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&before, kQV_FS_OBJ_PROP_CREATOR, &creator));
  EXPECT_EQ(CodeText(type), "WAVE");
  EXPECT_EQ(CodeText(creator), "TVOD");

  // Without setExtension only the codes change.
  QVFSSPEC g = Make("spot.mov", "");
  ASSERT_TRUE(DEF_FILEFORMATS_CONFORM(FOURCC("dvc!"), &g, 0));
  EXPECT_EQ(T(g.name), "spot.mov");
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&g, kQV_FS_OBJ_PROP_TYPE, &type));
  EXPECT_EQ(CodeText(type), "dvc!");

  // An unknown format changes nothing.
  QVFSSPEC h = Make("keep.aif", "");
  EXPECT_FALSE(DEF_FILEFORMATS_CONFORM(FOURCC("zzzz"), &h, 1));
  EXPECT_EQ(T(h.name), "keep.aif");
  EXPECT_FALSE(DEF_FILEFORMATS_CONFORM(FOURCC("WAVE"), nullptr, 1));
}

// What gets replaced is the part after the last point, if it is long enough to be an extension.
// The result may have 63 characters, and it is the stem that gives way: 58 x's and the 5
// characters of .ptxt make 63, and of 61 y's 59 stay beside the 4 of .tif.
TEST_F(DefFiles, ConformNames) {
  struct {
    std::string name;
    u32 code;
    std::string expected;
  } cases[] = {
      {"take", FOURCC("AIFF"), "take.aif"},           // no extension: one is added
      {"Clip 1.2", FOURCC("WAVE"), "Clip 1.2.wav"},   // one character after the point is no extension
      {"a.b.mpg", FOURCC("MooV"), "a.b.mov"},
      {std::string(70, 'x') + ".aif", FOURCC("PRMP"), std::string(58, 'x') + ".ptxt"},
      {std::string(61, 'y'), FOURCC("TIFF"), std::string(59, 'y') + ".tif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QVFSSPEC f = fs.File(dir, "x");  // the file need not exist for its name to be conformed
    QV_PSTR_FROM_C(f.name, c.name.c_str());
    ASSERT_TRUE(DEF_FILEFORMATS_CONFORM(c.code, &f, 1));
    EXPECT_EQ(T(f.name), c.expected);
    EXPECT_LE(f.name[0], 63);
  }
}

// A DV description as the DV reader gives one.
DATADESCRIPTION DvDescription() {
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  d.baseKind = FOURCC("muxd");
  d.dataFormat = FOURCC("dv25");
  d.subformat = FOURCC("sd50");
  d.flags = kDFF_DESC_VIDEO;
  d.width = 720;
  d.height = 576;
  d.pixelKind = 6;
  d.frameRate = 25.0f;
  d.codec = FOURCC("dvcp");
  return d;
}

TEST(DefDescription, Text) {
  // The duration's text depends on this global format: at 25 frames a second the 250 frames set
  // further down read 00:00:10:00.
  SMPTE_SET_FORMAT(kSMPTE_25);
  Str255 t;
  DATADESCRIPTION d = DvDescription();
  DEF_DATADESCRIPTION_TOSTRING(&d, t);
  EXPECT_EQ(T(t), "DV - SD PAL - Video 720 x 576, 24 BPP, 25.00 fps DV25 PAL");

  d.flags |= kDFF_DESC_16_9 | (3u << 2);
  d.subformat = FOURCC("zzzz");  // an unknown subformat is left out
  d.codec = FOURCC("dvh5");
  QVD_MAKE_FROM_FRAMES(&d.duration, 250);
  d.bitsPerSample = 16;
  d.channels = 4;
  // Sample rates are unsigned 16.16 fixed point: the upper half, 0xBB80, is 48000.
  d.sampleRate = 0xBB800000u;
  d.audioFlags = 1;
  d.audioEncoding = FOURCC("twos");
  DEF_DATADESCRIPTION_TOSTRING(&d, t);
  EXPECT_EQ(T(t),
            "DV - 00:00:10:00 - Video 720 x 576, 24 BPP, 25.00 fps 1080i50 16:9"
            " - Audio 16 bits, 4 channels,  48KHz Locked Big Endian");

  DATADESCRIPTION a{};
  a.dataFormat = FOURCC("radi");
  a.flags = 1u << 1;
  a.bitsPerSample = 24;
  a.channels = 2;
  const struct {
    u32 rate;
    u32 encoding;
    const char* tail;
  } audio[] = {
      {0xAC440000u, FOURCC("sowt"), " 44.1KHz Little Endian"},
      {0x7D000000u, FOURCC("NONE"), " 32KHz Native Endian"},
      {0x77000000u, FOURCC("ima4"), " 96KHz ima4"},
      {22050u << 16, FOURCC("twos"), " ??KHz Big Endian"},
  };
  for (const auto& c : audio) {
    a.sampleRate = c.rate;
    a.audioEncoding = c.encoding;
    DEF_DATADESCRIPTION_TOSTRING(&a, t);
    EXPECT_EQ(T(t), std::string("Uncompressed Audio - Audio 24 bits, 2 channels, ") + c.tail);
  }

  // Without a data format the text stops at "Unknown", although the video flag is set.
  DATADESCRIPTION none{};
  none.flags = kDFF_DESC_VIDEO;
  DEF_DATADESCRIPTION_TOSTRING(&none, t);
  EXPECT_EQ(T(t), "Unknown");
}


// The conversion works in place and is its own inverse, which the second call checks. A field that
// is left out, or swapped twice in one pass, stays in host order and reads wrong at its offset.
TEST(DefDescription, SwixelConvertsEachFieldOnce) {
  DATADESCRIPTION d = DvDescription();
  QV_PSTR_FROM_C(d.name, "Camera 1");
  d.reserved = 0x01020304;
  QVD_MAKE_FROM_FRAMES(&d.duration, 0x00A1B2C3 % 2000000);
  d.duration.days = 0x0102;
  // A 64-bit field goes out high half first: 0x11223344 at offset 104, then 0x55667788 at 108.
  d.sampleCount = 0x1122334455667788ull;
  d.dataSize = 0x0102030405060708ull;
  d.bytesPerSample = 144000;
  d.audioEncoding = FOURCC("dvca");
  d.audioFlags = 1;
  d.channels = 4;
  d.bitsPerSample = 16;
  d.sampleRate = 0xBB800000u;
  d.samplesPerFrame = 1920;
  d.audioBytesPerFrame = 15360;
  d.audioCodecLength = 3;
  d.audioCodecData[0] = 0xAB;
  d.pixelFormat = 7;
  d.bytesPerFrame = 144000;
  d.settingsLength = 1000;
  // The settings are plain bytes and keep their order. They count up and wrap at 256, so the last
  // four, from index 996, are E4 to E7, and they end the record at 276 + 1000 = 1276.
  for (int i = 0; i < 1000; ++i) d.settings[i] = u8(i);
  const DATADESCRIPTION host = d;

  DEF_DATADESCRIPTION_SWIXEL(&d);
  // Each row is an offset, a width in bytes and the value read there as big-endian. The frame rate
  // 25.0f shows at 264 as its float bits, 0x41C80000.
  ExpectWire(&d, {
      {0, 2, 1276},          {68, 4, 0x01020304},     {72, 4, FOURCC("muxd")}, {76, 4, FOURCC("dv25")},
      {80, 4, FOURCC("sd50")}, {84, 4, 1},            {92, 2, 0x0102},         {100, 4, host.duration.frameTotal},
      {104, 4, 0x11223344},  {108, 4, 0x55667788},    {112, 4, 0x01020304},    {116, 4, 0x05060708},
      {120, 4, 144000},      {124, 4, FOURCC("dvca")}, {128, 4, 1},            {132, 2, 4},
      {134, 2, 16},          {136, 4, 0xBB800000u},   {140, 4, 1920},          {144, 4, 15360},
      {148, 2, 3},           {150, 1, 0xAB},          {252, 4, FOURCC("dvcp")}, {256, 4, 7},
      {260, 4, 144000},      {264, 4, 0x41C80000u},   {268, 2, 720},           {270, 2, 576},
      {272, 2, 6},           {274, 2, 1000},          {276, 4, 0x00010203},    {1272, 4, 0xE4E5E6E7},
  });
  EXPECT_EQ(0, std::memcmp(d.name, host.name, sizeof d.name));  // the name is bytes

  DEF_DATADESCRIPTION_SWIXEL(&d);
  EXPECT_EQ(0, std::memcmp(&d, &host, sizeof d));
}

}  // namespace
