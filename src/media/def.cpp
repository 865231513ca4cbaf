// The format tables and their look-ups, file-format detection and conforming, the data
// description's byte order and text, and the VU scale.
#include "media/def.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/ft_io.h"
#include "framework/ft_types.h"
#include "framework/qv_fs_obj.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "framework/tools.h"

namespace {

// Length-prefixed string literals for the tables: "Level"_p is a pointer to {5, 'L', ...}.
template <std::size_t N>
struct _DefLiteral {
  // The array is public because a type used as a template parameter value must have no private
  // members. It holds N characters including the terminating NUL, so "Level" arrives with N = 6.
  char c[N];
  constexpr _DefLiteral(const char (&t)[N]) { std::copy_n(t, N, c); }
};

// Builds the length-prefixed form at compile time. Being a variable with static storage, it gives
// the tables pointers that stay valid for the whole run; a temporary array would not.
template <_DefLiteral L>
inline constexpr auto kDEF_PSTR = [] {
  // The length must fit in byte 0. The literal's size counts its NUL, so 256 bytes here mean 255
  // characters of text.
  static_assert(sizeof(L.c) <= 256, "a length-prefixed string holds at most 255 characters");
  std::array<u8, sizeof(L.c)> a{};
  // The NUL is left out and its place pays for the length byte: "Level" takes 6 bytes as a literal
  // and 6 bytes here, {5, 'L', 'e', 'v', 'e', 'l'}. The result has no terminator, so it must not
  // be passed on as a C string.
  a[0] = u8(sizeof(L.c) - 1);
  for (std::size_t i = 0; i + 1 < sizeof(L.c); ++i) a[i + 1] = u8(L.c[i]);
  return a;
}();

// The text is a template argument, so equal literals share one array and one address. The
// characters are constant; callers copy them out before changing anything.
template <_DefLiteral L>
constexpr ConstStringPtr operator""_p() {
  return kDEF_PSTR<L>.data();
}

// The parameter type accepts just four characters plus the NUL, so a code of the wrong length
// fails to compile. Short codes are padded by hand, as in "dvc " or "MP3f".
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }
constexpr u32 kBLANKS = 0x20202020u;

}  // namespace

// ---- Tables ----

const DEF_DATAFORMAT DEF_DATAFORMATS_TABLE[] = {
    {"Level"_p, F("SLEV"), F("modi"), 1},
    {"Audio VU Level"_p, F("stvu"), F("modi"), 2},
    {"Uncompressed Audio"_p, F("radi"), F("ears"), 3},
    {"Compressed Audio"_p, F("cadi"), F("ears"), 4},
    {"MPEG"_p, F("mpeg"), F("muxd"), 5},
    {"IMX"_p, F("mpgi"), F("eyes"), 5},
    {"DV"_p, F("dv25"), F("muxd"), 6},
    {"VBI"_p, F("vbil"), F("text"), 7},
    {"Compressed Video"_p, F("cvid"), F("eyes"), 8},
    {"QuickTime"_p, F("movi"), F("muxd"), 9},
    {"NUVRA AV Stream"_p, F("orxf"), F("muxd"), 10},
    {"MPEG4"_p, F("mp4s"), F("muxd"), 11},
    {"Extended Timecode"_p, F("dftc"), F("time"), 13},
    {"Anything"_p, F("????"), F("muxd"), 12},
    {"None"_p, 0, 0, 0},
};

// The data type is 0 in each row here, so a walk must stop at base kind 0; the stop test of
// _DATAFORMAT would end on the first row.
const DEF_DATAFORMAT DEF_BASEDATAFORMATS_TABLE[] = {
    {"Audio"_p, 0, F("ears"), 0},
    {"Video"_p, 0, F("eyes"), 0},
    {"Multiplexed"_p, 0, F("muxd"), 0},
    {""_p, 0, 0, 0},
};

// A subformat of 0 ends the table, so a new row needs a nonzero code. _SUBFORMAT searches by that
// code alone, which therefore has to be unique across data types.
const DEF_SUBFORMAT DEF_SUBFORMATS_TABLE[] = {
    {"SD PAL"_p, F("dv25"), F("muxd"), F("sd50")},
    {"SD NTSC"_p, F("dv25"), F("muxd"), F("sd60")},
    {"HD PAL"_p, F("dv25"), F("muxd"), F("hd50")},
    {"HD NTSC"_p, F("dv25"), F("muxd"), F("hd60")},
    {"Long Play PAL"_p, F("dv25"), F("muxd"), F("sd5l")},
    {"Long Play NTSC"_p, F("dv25"), F("muxd"), F("sd6l")},
    {"DVCPRO PAL"_p, F("dv25"), F("muxd"), F("dp25")},
    {"DVCPRO NTSC"_p, F("dv25"), F("muxd"), F("dp26")},
    {"DVCPRO50 PAL"_p, F("dv25"), F("muxd"), F("dp55")},
    {"DVCPRO50 NTSC"_p, F("dv25"), F("muxd"), F("dp56")},
    {"DVCPRO100 PAL"_p, F("dv25"), F("muxd"), F("dph5")},
    {"DVCPRO100 NTSC"_p, F("dv25"), F("muxd"), F("dph6")},
    {"MPEG1 Video"_p, F("mpeg"), F("muxd"), F("mg1v")},
    {"MPEG2 Video"_p, F("mpeg"), F("muxd"), F("mg2v")},
    {"MPEG Audio"_p, F("mpeg"), F("muxd"), F("mg2a")},
    {"MPEG2 Program Stream"_p, F("mpeg"), F("muxd"), F("mg2m")},
    {"MPEG1 System Stream"_p, F("mpeg"), F("muxd"), F("mg1m")},
    {"H.264"_p, F("mp4s"), F("muxd"), F("mg42")},
    {"QuickTime Codec"_p, F("cvid"), F("eyes"), F("qtvi")},
    {"QuickTime Movie"_p, F("movi"), F("muxd"), F("movi")},
    {"Pixels"_p, F("cvid"), F("eyes"), F("cpgd")},
    {""_p, 0, 0, 0},
};

// A NULL name ends this table, not a time mode of 0, because "Film-2" uses mode 0 as a real key.
// The rate is a fraction: 30000 / 1001 is about 29.97 frames per second, and both modes 8 and 3
// lead to it.
const DEF_TIMEMODE DEF_TIMEMODE_MAPPING_TABLE[] = {
    {"Film-1"_p, 20, 255, 2398, 100},
    {"Film-2"_p, 0, 0, 24, 1},
    {"PAL"_p, 1, 1, 25, 1},
    {"NTSC DF"_p, 8, 3, 30000, 1001},
    {"NTSC DF"_p, 3, 3, 30000, 1001},
    {"NTSC NDF"_p, 2, 2, 30, 1},
    {"PAL Progressive"_p, 7, 7, 50, 1},
    {"NTSC Progressive DF"_p, 5, 5, 60000, 2002},
    {"NTSC Progressive NDF"_p, 6, 6, 60, 1},
    {nullptr, 0, 0, 0, 0},
};

namespace {
// 2.2 in 16.16 fixed point: 2 in the high half, and 0x3333 = 13107, which over 65536 is about 0.2,
// in the low half.
constexpr u32 kGAMMA_2_2 = 0x00023333u;
}

// Row order matters, because the look-up returns the first row that fits. "dvc " stands in two
// rows, so a search by that codec alone gives "NTSC - DV25", and "apcn" gives "ProRes PAL".
const DEF_VIDEO_STD DEF_VIDEO_STD_MAPPING_TABLE[] = {
    {"PAL - Photo JPEG"_p, 1, 1, F("jpeg"), 720, 576, 720, 576, 10, 14, kGAMMA_2_2, 0, 1, 0},
    {"NTSC - Photo JPEG"_p, 2, 8, F("jpeg"), 640, 486, 640, 486, 10, 14, kGAMMA_2_2, 0, 1, 0},
    {"PAL - DVCProHD 1080i"_p, 3, 1, F("dvh5"), 1920, 1080, 1280, 1080, 10, 14, kGAMMA_2_2, 2, 2, 0},
    {"NTSC - DVCProHD 1080i"_p, 4, 8, F("dvh6"), 1920, 1080, 1280, 1080, 10, 14, kGAMMA_2_2, 2, 2, 0},
    {"PAL - DVCProHD 720p"_p, 20, 7, F("dvhq"), 1280, 720, 960, 720, 10, 14, kGAMMA_2_2, 2, 2, 0},
    {"NTSC - DVCProHD 720p"_p, 21, 5, F("dvhp"), 1280, 720, 960, 720, 10, 14, kGAMMA_2_2, 2, 2, 0},
    {"PAL - IMX30"_p, 5, 1, F("mx3p"), 720, 576, 720, 576, 10, 14, kGAMMA_2_2, 0, 1, 150528},
    {"PAL - IMX40"_p, 6, 1, F("mx4p"), 720, 576, 720, 576, 10, 14, kGAMMA_2_2, 0, 1, 200192},
    {"PAL - IMX50"_p, 7, 1, F("mx5p"), 720, 576, 720, 576, 10, 14, kGAMMA_2_2, 0, 1, 250368},
    {"PAL - DV25"_p, 8, 1, F("dvcp"), 720, 576, 720, 576, 10, 14, kGAMMA_2_2, 8, 1, 0},
    {"PAL - DVCPro"_p, 9, 1, F("dvpp"), 720, 576, 720, 576, 10, 14, kGAMMA_2_2, 8, 1, 0},
    {"PAL - DVCPro 50"_p, 10, 1, F("dv5p"), 720, 576, 720, 576, 10, 14, kGAMMA_2_2, 8, 1, 0},
    {"NTSC - DV25"_p, 11, 8, F("dvc "), 720, 480, 720, 480, 10, 14, kGAMMA_2_2, 0, 1, 0},
    {"NTSC - DVCPro 50"_p, 12, 8, F("dvc "), 720, 480, 720, 480, 10, 14, kGAMMA_2_2, 0, 1, 0},
    {"NTSC - IMX30"_p, 13, 8, F("mx3n"), 720, 486, 720, 486, 10, 14, kGAMMA_2_2, 0, 1, 125440},
    {"NTSC - IMX40"_p, 14, 8, F("mx4n"), 720, 486, 720, 486, 10, 14, kGAMMA_2_2, 0, 1, 166912},
    {"NTSC - IMX50"_p, 15, 8, F("mx5n"), 720, 486, 720, 486, 10, 14, kGAMMA_2_2, 0, 1, 208896},
    {"ProRes PAL"_p, 16, 1, F("apcn"), 720, 768, 720, 768, 10, 14, kGAMMA_2_2, 0, 1, 196608},
    {"ProRes NTSC"_p, 17, 8, F("apcn"), 720, 486, 720, 486, 10, 14, kGAMMA_2_2, 0, 1, 196608},
    {"ProRes HQ 720p60"_p, 18, 5, F("apch"), 1280, 720, 1280, 720, 10, 14, kGAMMA_2_2, 0, 2, 0},
    {"ProRes HQ 720p50"_p, 19, 7, F("apch"), 1280, 720, 1280, 720, 10, 14, kGAMMA_2_2, 0, 2, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {
constexpr u32 kMOOV = 0x4D6F6F56u;  // 'MooV'
constexpr u32 kTVOD = 0x54564F44u;  // 'TVOD'
}

// Searches by extension, file type and format code all take the first fitting row, so the order
// sets the defaults. "mov" gives the plain QuickTime row rather than a wrapped one, "txt" gives
// "Text File" rather than "Wire Stream", and conforming to format "AIFF" writes "aif", not "aiff".
// Insert new rows with this in mind.
const DEF_FILEFORMAT DEF_FILEFORMATS_TABLE[] = {
    {"DV"_p, F("dvc!"), F("dvc!"), kTVOD, "dv"_p, 1},
    {"QuickTime Movie"_p, kMOOV, kMOOV, kTVOD, "mov"_p, 1},
    {"QuickTime Wrapped"_p, 0xFF000000u, kMOOV, kTVOD, "mov"_p, 1},
    {"DV Wrapped + dual Mono"_p, 0xFF000002u, kMOOV, kTVOD, "mov"_p, 1},
    {"DV Wrapped + Stereo"_p, 0xFF000012u, kMOOV, kTVOD, "mov"_p, 1},
    {"Omneon"_p, 0xFF000022u, kMOOV, kTVOD, "mov"_p, 1},
    {"Omneon DV Embedded Audio"_p, 0xFF000020u, kMOOV, kTVOD, "mov"_p, 1},
    {"Omneon MPEG"_p, 0xFF001022u, kMOOV, kTVOD, "mov"_p, 1},
    {"QuickTime Wrapped (media)"_p, 0xFF000040u, kMOOV, kTVOD, "mov"_p, 1},
    {"DV Wrapped + dual Mono (media)"_p, 0xFF000042u, kMOOV, kTVOD, "mov"_p, 1},
    {"DV Wrapped + Stereo (media)"_p, 0xFF000052u, kMOOV, kTVOD, "mov"_p, 1},
    {"DV"_p, F("dvc!"), F("dvc!"), kTVOD, "dif"_p, 0},
    {"Level File"_p, F("LEVL"), F("levl"), F("TaVk"), "lvl"_p, 0},
    {"MP3 Audio"_p, F("MP3f"), F("Mp3 "), kTVOD, "mp3"_p, 0},
    {"AIFF Audio"_p, F("AIFF"), F("AIFF"), kTVOD, "aif"_p, 0},
    {"AIFF Audio"_p, F("AIFF"), F("AIFF"), kTVOD, "aiff"_p, 0},
    {"AIFF Audio Compressed"_p, F("AIFF"), F("AIFC"), kTVOD, "aiff"_p, 0},
    {"WAVE Audio"_p, F("WAVE"), F("WAVE"), kTVOD, "wav"_p, 0},
    {"WAVE Audio"_p, F("WAVE"), F(".WAV"), kTVOD, "wav"_p, 0},
    {"Sound File"_p, F("sfil"), F("sfil"), kTVOD, "snd"_p, 0},
    {"AVI"_p, F("mavi"), F("VfW "), kTVOD, "avi"_p, 0},
    {"QuickTime Movie"_p, kMOOV, kMOOV, kTVOD, "mov"_p, 0},
    {"Leitch Server DV"_p, F("ldv1"), F("ldv1"), F("TaVk"), "ldv"_p, 0},
    {"3GP"_p, F("3gpp"), F("3gpp"), kTVOD, "3gp"_p, 0},
    {"Real Media"_p, F("reme"), F("reme"), kTVOD, "rm"_p, 0},
    {"Windows Media"_p, F("wime"), F("wime"), kTVOD, "wmv"_p, 0},
    {"MXF"_p, F("Mxf "), F("Mxf "), kTVOD, "mxf"_p, 0},
    {"MPEG Video Stream"_p, F("mpv "), F("MPV "), kTVOD, "mpv"_p, 0},
    {"MPEG Audio Stream"_p, F("mpa "), F("MPA "), kTVOD, "mpa"_p, 0},
    {"MPEG Program Stream"_p, F("mpg "), F("MPEG"), kTVOD, "mpg"_p, 0},
    {"MPEG Program Stream"_p, F("mpg "), F("MPEG"), kTVOD, "m2p"_p, 0},
    {"MPEG Program Stream"_p, F("mpg "), F("MPEG"), kTVOD, "m2v"_p, 0},
    {"MPEG DVD"_p, F("vob "), F("VOB "), kTVOD, "vob"_p, 0},
    {"MPEG4"_p, F("mp4 "), F("MP4 "), kTVOD, "mp4"_p, 0},
    {"MPEG4"_p, F("mp4 "), F("MP4 "), kTVOD, "m4v"_p, 0},
    {"MPEG4 Audio"_p, F("m4a "), F("M4A "), kTVOD, "m4a"_p, 0},
    {"Text File"_p, F("PTXT"), F("TEXT"), F("TaVk"), "txt"_p, 0},
    {"Wire Stream"_p, F("WIRE"), F("WIRE"), F("TaVk"), "txt"_p, 0},
    {"TAVIK Graphics Sequence"_p, F("TGGS"), F("TEXT"), F("TaVk"), "tgs"_p, 0},
    {"Prompter Script"_p, F("PRMP"), F("TEXT"), F("TaVk"), "ptxt"_p, 0},
    {"Prompter Script"_p, F("PRMP"), F("TEXT"), F("TaVk"), "prom"_p, 0},
    {"JPEG Image"_p, F("JPEG"), F("JPEG"), kTVOD, "jpg"_p, 0},
    {"Mac Picture"_p, F("PICT"), F("PICT"), kTVOD, "pic"_p, 0},
    {"Mac Picture"_p, F("PICT"), F("PICT"), kTVOD, "pict"_p, 0},
    {"Targa"_p, F("TPIC"), F("TPIC"), kTVOD, "tga"_p, 0},
    {"TIFF"_p, F("TIFF"), F("TIFF"), kTVOD, "tif"_p, 0},
    {"TIFF"_p, F("TIFF"), F("TIFF"), kTVOD, "tiff"_p, 0},
    {"BMP"_p, F("wBMP"), F("BMPf"), kTVOD, "bmp"_p, 0},
    {"Photoshop"_p, F("8BIM"), F("8BPS"), F("8BIM"), "psd"_p, 0},
    {"GIF"_p, F("aGIF"), F("GIFf"), F("8BIM"), "gif"_p, 0},
    {"EPS"_p, F("EPS "), F("EPS "), F("8BIM"), "eps"_p, 0},
    {"QT Image"_p, F("qtif"), F("qtif"), kTVOD, "qtif"_p, 0},
    {"SGI"_p, F(".SGI"), F(".SGI"), kTVOD, "sgi"_p, 0},
    {"Data"_p, F("DATA"), F("DATA"), F("????"), "dat"_p, 0},
    {"YUV"_p, F("2yuv"), F("2yuv"), F("????"), "yuv"_p, 0},
    {"QuickTime TC"_p, F(".qtc"), F("Cach"), kTVOD, "qtc"_p, 0},
    {"VBI Data"_p, F(".vbi"), F("????"), F("????"), "vbi"_p, 0},
    {"TAVIK Teletext"_p, F("NTTX"), F("TTPD"), F("KeTx"), "ttx"_p, 0},
    {"Motion"_p, F(".mtn"), kBLANKS, kBLANKS, "motn"_p, 0},
    {nullptr, 0, 0, 0, nullptr, 0},
};

// ---- Look-ups ----

namespace {

const DEF_DATAFORMAT* _DATAFORMAT(u32 dataType) {
  for (const DEF_DATAFORMAT* r = DEF_DATAFORMATS_TABLE; r->dataType; ++r)
    if (r->dataType == dataType) return r;
  return nullptr;
}

// Subformat 0 ends the walk and so answers NULL, which callers treat the same as an unknown code.
const DEF_SUBFORMAT* _SUBFORMAT(u32 subformat) {
  for (const DEF_SUBFORMAT* r = DEF_SUBFORMATS_TABLE; r->subformat; ++r)
    if (r->subformat == subformat) return r;
  return nullptr;
}

// The caller supplies the test, so one walk serves extension, file type and format code. The end
// row is recognised by its NULL name before the test runs, so a test may read the extension
// without checking it for NULL.
template <typename Match>
const DEF_FILEFORMAT* _FILEFORMAT(Match match) {
  for (const DEF_FILEFORMAT* r = DEF_FILEFORMATS_TABLE; r->name; ++r)
    if (match(*r)) return r;
  return nullptr;
}

// Lets the look-ups take NULL for a name the caller does not want.
void _SET(StringPtr out, ConstStringPtr text) {
  if (out) STR_COPY(out, text);
}

}  // namespace

// Outputs are filled even on failure: an unknown type gives base kind 0 and the name "Unknown"
// along with false. Either output may be NULL.
bool DEF_DATAFORMATS_TYPE2NAME(u32 dataType, u32* baseKind, StringPtr name) {
  const DEF_DATAFORMAT* r = _DATAFORMAT(dataType);
  if (baseKind) *baseKind = r ? r->baseKind : 0;
  _SET(name, r ? r->name : "Unknown"_p);
  return r != nullptr;
}

// The index is the number stored in the row, not the row's position: "Extended Timecode" has 13
// but stands before "Anything" with 12, and "MPEG" and "IMX" share 5. An unknown type gives 0.
bool DEF_DATAFORMATS_TYPE2IDX(u32 dataType, u32* index) {
  const DEF_DATAFORMAT* r = _DATAFORMAT(dataType);
  if (index) *index = r ? r->index : 0;
  return r != nullptr;
}

// Follows the rule of DEF_DATAFORMATS_TYPE2NAME: an unknown subformat clears the codes, names it
// "Unknown" and answers false.
bool DEF_DATAFORMATS_SUBTYPE2NAME(u32 subformat, u32* dataType, u32* baseKind, StringPtr name) {
  const DEF_SUBFORMAT* r = _SUBFORMAT(subformat);
  if (dataType) *dataType = r ? r->dataType : 0;
  if (baseKind) *baseKind = r ? r->baseKind : 0;
  _SET(name, r ? r->name : "Unknown"_p);
  return r != nullptr;
}

// Unlike the name look-ups above, this one leaves the outputs as they were when the mode is
// unknown, so callers must test the result or preset their variables.
bool DEF_DATAFORMATS_TIMEBASE_INFO(u32 timeMode, StringPtr name, u16* code, u32* numerator,
                                   u32* denominator) {
  for (const DEF_TIMEMODE* r = DEF_TIMEMODE_MAPPING_TABLE; r->name; ++r) {
    if (r->timeMode != timeMode) continue;
    _SET(name, r->name);
    if (code) *code = r->code;
    if (numerator) *numerator = r->numerator;
    if (denominator) *denominator = r->denominator;
    return true;
  }
  return false;
}

// A key of 0 is ignored, and a row fits when either remaining key does. With both keys given, the
// first row meeting one of them wins, even if a later row meets both: time mode 1 with codec
// "dv5p" stops at "PAL - Photo JPEG". Pass 0 as the time mode to search by codec.
const DEF_VIDEO_STD* DEF_DATAFORMATS_VIDEOSTD_INFO(u32 timeMode, u32 codec) {
  for (const DEF_VIDEO_STD* r = DEF_VIDEO_STD_MAPPING_TABLE; r->name; ++r)
    if ((timeMode && r->timeMode == timeMode) || (codec && r->codec == codec)) return r;
  return nullptr;
}

// ---- VU scale ----

namespace {

constexpr f64 kVU_FLOOR_DB = -51.0;
constexpr f64 kVU_RANGE_DB = 60.0;   // -51 dB to +9 dB
// The amplitude that reads as 0 dB. The largest 16-bit sample, 32767, is about 2.818 times as
// much, which is +9 dB, the top of the range.
constexpr f64 kVU_FULL_SCALE = 11626.0;

// A float as an integer without the undefined conversions of NaN and out-of-range values.
i64 _WHOLE(f64 v) {
  // NaN is the one value that differs from itself.
  if (!(v == v)) return 0;
  // The limit lies just below 2 to the power 63, about 9.223e18, so what passes both tests
  // converts without overflow.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return i64(v);
}

// Fractions are dropped, not rounded, and the result is held to 0 to 255: 242.25 gives 242, and
// NaN gives 0.
u16 _STEP(f64 steps) {
  i64 s = _WHOLE(steps);
  return u16(std::clamp<i64>(s, 0, 255));
}

}  // namespace

// Maps a level to 0 to 255 over the 60 dB range, 4.25 steps per dB. dB and over are written just
// for the three named kinds with unit 1; on the other paths they keep their old contents, so
// callers should preset them.
u16 DEF_DATAFORMATS_CALCULATE_VU(i32 kind, i32 unit, f32 value, f32* dB, u8* over) {
  // For other units the value passes through unscaled, keeping the low 16 bits: 70000 comes out as
  // 4464.
  if (unit != 1) return u16(u64(_WHOLE(value)));
  switch (kind) {
    case kDEF_VU_DB: {
      // The input is shifted up by 6 dB before scaling, so -57 gives step 0, 0 gives 57 x 4.25 =
      // 242 and +3 already reaches 255.
      f64 x = f64(value) + 6.0;
      // The two outputs are cleared here rather than computed; the shifted level is not reported.
      if (dB) *dB = 0;
      if (over) *over = 0;
      return _STEP((x >= kVU_FLOOR_DB ? x - kVU_FLOOR_DB : 0.0) * 255.0 / kVU_RANGE_DB);
    }
    case kDEF_VU_LINEAR:
    case kDEF_VU_LINEAR_HUNDREDTHS: {
      // Hundredths are brought to the scale of the plain linear kind first, so 100 is treated as
      // an amplitude of 10000.
      f64 a = kind == kDEF_VU_LINEAR ? f64(value) : f64(value) * 100.0;
      // Amplitude 11626 gives 0 dB and step 216 (51 x 4.25 = 216.75). Amplitude 0 gives minus
      // infinity and a negative one NaN, which the next test catches.
      f64 level = 20.0 * std::log10(a / kVU_FULL_SCALE);
      f64 steps = 0;
      // The negated comparison is deliberate: NaN fails ">=", so it lands here too. Written as
      // "level < floor" it would slip through and be reported as the dB value.
      if (!(level >= kVU_FLOOR_DB))  // silence, a negative amplitude or no number at all
        level = kVU_FLOOR_DB;
      else
        steps = (level - kVU_FLOOR_DB) * 255.0 / kVU_RANGE_DB;
      if (dB) *dB = f32(level);
      // Exactly 0 dB does not count as over.
      if (over) *over = level > 0 ? 1 : 0;
      return _STEP(steps);
    }
    default:
      // The value is taken as a step already and just truncated and clamped.
      return _STEP(f64(_WHOLE(value)));
  }
}

// ---- File formats ----

namespace {

// The first 12 bytes of the file (fewer for a shorter file); false when it cannot be opened.
bool _READ_HEAD(const QVFSSPEC* file, u8 head[12], u32* count) {
  // Opening takes a pointer it may write through, so it gets a copy and the caller's record stays
  // const.
  QVFSSPEC spec = *file;
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, 0) || !ref) return false;
  u64 eof = FT_GET_EOF(ref);
  *count = u32(std::min<u64>(eof, 12));
  // An empty file is a success with 0 bytes; no read is tried.
  bool ok = *count == 0 || FT_R_READOBJ(ref, *count, head);
  FT_R_CLOSE(&ref);
  // After a failed read the buffer's contents mean nothing. A count of 0 makes each signature test
  // fail, while the caller still sees a file that could be opened.
  if (!ok) *count = 0;
  return true;
}

// The length test comes first and guards bytes that were not read: "AIFF" at offset 8 needs all 12
// bytes, so an 11-byte file does not match.
bool _AT(const u8* head, u32 count, u32 offset, const char* text, u32 length) {
  return count >= offset + length && std::memcmp(head + offset, text, length) == 0;
}

}  // namespace

// Tries the cheapest evidence first: extension, then stored file type, then the opening bytes, the
// one step that opens the file. The first hit decides, so a known extension wins over differing
// content. The name is left unwritten when file is NULL or the file cannot be opened.
u32 DEF_FILEFORMATS_DETECT(const QVFSSPEC* file, StringPtr name) {
  if (!file) return kDEF_FORMAT_UNKNOWN;
  Str255 ext;
  if (QV_FS_OBJ_GET_PROPERTY(file, kQV_FS_OBJ_PROP_EXTENSION, ext)) {
    // STR_COMPARE ignores case, so "MOV" finds the "mov" row.
    const DEF_FILEFORMAT* r =
        _FILEFORMAT([&](const DEF_FILEFORMAT& f) { return STR_COMPARE(f.extension, ext) == 0; });
    if (r) {
      _SET(name, r->name);
      return r->formatCode;
    }
  }
  // An extension no row knows tells nothing; the file's type or its content may.
  u32 type = 0;
  // A type of 0 or the unknown marker carries no information, so the search goes on to the
  // content.
  if (QV_FS_OBJ_GET_PROPERTY(file, kQV_FS_OBJ_PROP_TYPE, &type) && type && type != kFT_TYPE_UNKNOWN) {
    const DEF_FILEFORMAT* r = _FILEFORMAT([&](const DEF_FILEFORMAT& f) { return f.fileType == type; });
    if (r) {
      _SET(name, r->name);
      return r->formatCode;
    }
  }
  u8 head[12];
  u32 count = 0;
  if (!_READ_HEAD(file, head, &count)) return kDEF_FORMAT_UNKNOWN;
  u32 code = kDEF_FORMAT_UNKNOWN;
  // "FORM" and "RIFF" are containers shared by several formats. The 4 bytes after them hold a
  // size, and the actual kind follows at offset 8, so both places are tested.
  if (_AT(head, count, 0, "LEITCH", 6))
    code = F("ldv1");
  else if (_AT(head, count, 0, "FORM", 4) && _AT(head, count, 8, "AIFF", 4))
    code = F("AIFF");
  else if (_AT(head, count, 0, "RIFF", 4) && _AT(head, count, 8, "WAVE", 4))
    code = F("WAVE");
  const DEF_FILEFORMAT* r = _FILEFORMAT([&](const DEF_FILEFORMAT& f) { return f.formatCode == code; });
  _SET(name, r ? r->name : "Known Format"_p);
  return code;
}

namespace {
constexpr u8 kMAX_NAME = 63;
}

// Gives the file the type, creator and, on request, the extension of the first row with this
// format code. Just the name in the caller's record is rewritten; nothing here renames a file on
// disk. An unknown code answers false with nothing changed.
bool DEF_FILEFORMATS_CONFORM(u32 formatCode, QVFSSPEC* file, u8 setExtension) {
  if (!file) return false;
  const DEF_FILEFORMAT* r = _FILEFORMAT([&](const DEF_FILEFORMAT& f) { return f.formatCode == formatCode; });
  if (!r) return false;
  // A file not made yet has no codes to set; its name is conformed all the same.
  QV_FS_OBJ_SET_PROPERTY(file, kQV_FS_OBJ_PROP_TYPE, nullptr, r->fileType);
  // Both codes are set before the name is edited below, so these calls still get the name the
  // caller passed in. Their results are not used.
  QV_FS_OBJ_SET_PROPERTY(file, kQV_FS_OBJ_PROP_CREATOR, nullptr, r->creator);
  if (!setExtension) return true;
  u8 base = file->name[0];
  Str255 ext;
  // The extra 1 is the dot, which the extension text does not include. "clip.aiff" has length 9,
  // so the base becomes 9 - 4 - 1 = 4.
  if (FT_GET_FILENAME_EXTENSION(file->name, ext)) base = u8(base - ext[0] - 1);
  u8 add = r->extension[0];
  // Shortens the base, never the extension, to stay within the limit. For "wav" the base may have
  // 63 - 3 - 1 = 59 characters, so a full 63-character name loses its last 4.
  base = std::min<u8>(base, u8(kMAX_NAME - add - 1));
  file->name[0] = base;
  // The length byte is raised first and then serves as the index of the dot, so the copy below
  // starts right behind it. "clip" grows to length 5 here and to 8 with "wav".
  file->name[++file->name[0]] = '.';
  std::memcpy(file->name + file->name[0] + 1, r->extension + 1, add);
  file->name[0] = u8(file->name[0] + add);
  return true;
}

// ---- Data descriptions ----

void DEF_DATADESCRIPTION_SWIXEL(DATADESCRIPTION* d) {
  // Converts in place between host and big-endian order. Each swap is its own inverse, so the same
  // call serves both directions, and a second call undoes the first. Nothing in the record tells
  // which order it is in; the caller has to know. A field added to the record needs its line here.
  if (!d) return;
  auto s16 = [](i16& v) { v = M2I_S(u16(v)); };
  auto s32 = [](u32& v) { v = M2I_L(v); };
  s16(d->size);
  s32(d->reserved);
  s32(d->baseKind);
  s32(d->dataFormat);
  s32(d->subformat);
  s32(d->flags);
  QVD duration;
  // The duration is moved through a real QVD by byte copy, because the field has another type and
  // must not be reached through a cast pointer.
  std::memcpy(&duration, &d->duration, sizeof duration);
  QVD_SWIXEL(&duration);
  std::memcpy(&d->duration, &duration, sizeof duration);
  d->sampleCount = M2I_LL(d->sampleCount);
  d->dataSize = M2I_LL(d->dataSize);
  s32(d->bytesPerSample);
  s32(d->audioEncoding);
  s32(d->audioFlags);
  s16(d->channels);
  s16(d->bitsPerSample);
  s32(d->sampleRate);
  s32(d->samplesPerFrame);
  s32(d->audioBytesPerFrame);
  s16(d->audioCodecLength);
  s32(d->codec);
  s32(d->pixelFormat);
  s32(d->bytesPerFrame);
  // Swapped as bytes through its address, since a byte-reversed pattern handled as a float value
  // could be altered on the way.
  M2I_F(&d->frameRate);
  s16(d->width);
  s16(d->height);
  s16(d->pixelKind);
  // This field is unsigned, so it cannot bind to the signed helper above; the cast back keeps
  // lengths over 32767 positive.
  d->settingsLength = u16(M2I_S(d->settingsLength));
}

namespace {

// The texts begin with a blank because they are appended straight after " fps"; an unlisted codec
// adds nothing.
const char* _CODEC_TEXT(u32 codec) {
  switch (codec) {
    case F("dvcp"): return " DV25 PAL";
    case F("dvc "): return " DV25/DVCPRO NTSC";
    case F("dvpp"): return " DVCPRO PAL";
    case F("dv5p"): return " DVCPRO50 PAL";
    case F("dv5n"): return " DVCPRO50 NTSC";
    case F("dv1p"): return " DVCPRO100 PAL";
    case F("dv1n"): return " DVCPRO100 NTSC";
    case F("dvhp"): return " 720p60";
    case F("dvh6"): return " 1080i60";
    case F("dvh5"): return " 1080i50";
    default: return "";
  }
}

// The leading comma belongs to the text, so an unlisted kind leaves no stray separator after the
// picture size.
const char* _DEPTH_TEXT(i16 kind) {
  switch (kind) {
    case 4: return ", 8 BPP";
    case 5: return ", 16 BPP";
    case 6: return ", 24 BPP";
    case 7: return ", 32 BPP";
    default: return "";
  }
}

// Rates are 16.16 fixed point, so the hertz value sits in the high half: 48000 is 0xBB80, giving
// 0xBB800000. The match is exact, and a rate with a fraction falls to the default.
const char* _RATE_TEXT(u32 rate) {
  switch (rate) {
    case 0xBB800000u: return " 48KHz";
    case 0xAC440000u: return " 44.1KHz";
    case 0x7D000000u: return " 32KHz";
    case 0x77000000u: return " 96KHz";  // 96000 x 65536 kept to 32 bits
    default: return " ??KHz";
  }
}

// Takes the length from byte 0, since these strings have no terminator. The result is a copy, so
// the caller may reuse its buffer at once.
std::string _TEXT(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string _NUM(i64 v) {
  Str255 t;
  NUM_TO_STRING(v, t);
  return _TEXT(t);
}

}  // namespace

// Builds one line from the parts the description has, such as "DV - SD PAL - Video 720 x 576, 24
// BPP, 25.00 fps DV25 PAL". Expects host byte order, so a record from a file or the wire must be
// swapped first. The target needs room for 256 bytes.
void DEF_DATADESCRIPTION_TOSTRING(const DATADESCRIPTION* d, StringPtr text) {
  if (!text) return;
  // Written before the NULL test so that a missing description reads as "-".
  QV_PSTR_FROM_C(text, "-");
  if (!d) return;
  Str255 part;
  // The look-up has already put "Unknown" into part; without a known format the remaining fields
  // are not described.
  if (!DEF_DATAFORMATS_TYPE2NAME(d->dataFormat, nullptr, part)) {
    STR_COPY(text, part);
    return;
  }
  std::string t = _TEXT(part);
  // For an unknown subformat the look-up also overwrites part with "Unknown", but its false result
  // keeps that out of the text.
  if (d->subformat && DEF_DATAFORMATS_SUBTYPE2NAME(d->subformat, nullptr, nullptr, part)) t += " - " + _TEXT(part);
  if (d->duration.frameTotal) {
    QVD duration;
    std::memcpy(&duration, &d->duration, sizeof duration);
    QVD_TO_STRING(&duration, part);
    t += " - " + _TEXT(part);
  }
  if (d->flags & kDFF_DESC_VIDEO) {
    t += " - Video " + _NUM(d->width) + " x " + _NUM(d->height) + _DEPTH_TEXT(d->pixelKind);
    // Large enough for the longest float: about 39 digits before the point, plus sign, point, two
    // decimals and the NUL.
    char rate[64];
    // Two decimals tell the near rates apart: 30000 / 1001 shows as 29.97, not 30.00.
    std::snprintf(rate, sizeof rate, "%.2f", f64(d->frameRate));
    t += std::string(", ") + rate + " fps" + _CODEC_TEXT(d->codec);
    if (d->flags & kDFF_DESC_16_9) t += " 16:9";
  }
  if (d->flags & kDFF_DESC_AUDIO) {
    t += " - Audio " + _NUM(d->bitsPerSample) + " bits, " + _NUM(d->channels) + " channels, ";
    t += _RATE_TEXT(d->sampleRate);
    if (d->audioFlags & 1) t += " Locked";
    switch (d->audioEncoding) {
      case F("twos"): t += " Big Endian"; break;
      case F("sowt"): t += " Little Endian"; break;
      case F("NONE"): t += " Native Endian"; break;
      default:
        // An encoding without a wording of its own is shown as its code.
        FT_OSType_TO_TEXT(d->audioEncoding, part);
        (t += ' ') += _TEXT(part);
    }
  }
  // Must come before the length is stored: 300 characters would otherwise give a length byte of
  // 44. Collecting the text in a std::string first means an overlong line loses its end, whereas
  // STR_ADD would drop a whole part that did not fit.
  if (t.size() > 255) t.resize(255);
  text[0] = u8(t.size());
  std::memcpy(text + 1, t.data(), t.size());
}
