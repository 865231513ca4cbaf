// The media vocabulary of the whole system: data formats and subformats of media streams, time
// modes with their frame rates, video standards with codecs and frame sizes, and file formats
// with their file types, creators and extensions. Small look-ups answer names, indexes and rates
// for codes, detect a file's format and make a file's type, creator and extension agree with a
// format. The same module converts the data description between wire and host order, writes it
// as one line of text, and maps audio levels onto the VU scale.
//
// The tables are constant data. Every look-up scans in table order and the first matching row
// wins, so where a code or an extension appears twice the earlier row is the one answered.
// Names and extensions are length-prefixed strings; a name output needs room for 64 bytes.
#pragma once

#include "framework/qv_types.h"
#include "media/dff.h"

// ---- Tables ----

// A data format (ended by a row whose data type is 0, named "None"); also the base data formats
// (data type 0, ended by an empty row).
typedef struct DEF_DATAFORMAT {
  ConstStringPtr name;
  u32 dataType;  // four-character code
  u32 baseKind;  // 'ears', 'eyes', 'muxd', 'modi', 'text', 'time'
  u32 index;     // the stream router's level
} DEF_DATAFORMAT;

// A subformat of a data format (ended by a row whose subformat is 0).
typedef struct DEF_SUBFORMAT {
  ConstStringPtr name;
  u32 dataType;
  u32 baseKind;
  u32 subformat;
} DEF_SUBFORMAT;

// A time mode (the framework's time-code format index) and its frame rate (ended by a row
// without name).
typedef struct DEF_TIMEMODE {
  ConstStringPtr name;
  u32 timeMode;
  u16 code;
  u32 numerator;    // rate = numerator / denominator frames per second
  u32 denominator;
} DEF_TIMEMODE;

// A video standard (ended by a row without name).
typedef struct DEF_VIDEO_STD {
  ConstStringPtr name;
  u32 id;
  u32 timeMode;
  u32 codec;           // four-character codec type
  u16 width, height;   // the picture
  u16 storedWidth, storedHeight;
  u32 pixelKind;       // 10 in every row: the data description's pixel kind
  u32 pixelFormat;     // 14 in every row: the data description's pixel format code
  u32 gamma;           // 16.16 fixed point, 2.2 in every row
  u32 flags;           // bit 8 is tested by the video transcoder
  u32 word40;
  u32 bytesPerFrame;   // 0 = variable
} DEF_VIDEO_STD;

// A file format (ended by an empty row). Format codes are four-character codes, except the
// movie-wrapped variants, 0xFF000000 plus flags.
typedef struct DEF_FILEFORMAT {
  ConstStringPtr name;
  u32 formatCode;
  u32 fileType;
  u32 creator;
  ConstStringPtr extension;  // without the point
  u32 wrapped;               // 1 = a movie-wrapped variant
} DEF_FILEFORMAT;

extern const DEF_DATAFORMAT DEF_DATAFORMATS_TABLE[];
extern const DEF_DATAFORMAT DEF_BASEDATAFORMATS_TABLE[];
extern const DEF_SUBFORMAT DEF_SUBFORMATS_TABLE[];
extern const DEF_TIMEMODE DEF_TIMEMODE_MAPPING_TABLE[];
extern const DEF_VIDEO_STD DEF_VIDEO_STD_MAPPING_TABLE[];
extern const DEF_FILEFORMAT DEF_FILEFORMATS_TABLE[];

// The "no format" code, and the name content detection gives a format without a row.
constexpr u32 kDEF_FORMAT_UNKNOWN = 0x3F3F3F3Fu;  // '????'

// ---- Data formats, subformats, time modes and video standards ----
// The row's name and base kind; not found: name "Unknown", base kind 0, false. Outputs may be NULL.
bool DEF_DATAFORMATS_TYPE2NAME(u32 dataType, u32* baseKind, StringPtr name);
// The row's index; not found: 0, false.
bool DEF_DATAFORMATS_TYPE2IDX(u32 dataType, u32* index);
// The subformat's data type, base kind and name; not found: name "Unknown", zeros, false.
bool DEF_DATAFORMATS_SUBTYPE2NAME(u32 subformat, u32* dataType, u32* baseKind, StringPtr name);
// The row of the time mode; not found: false and the outputs untouched. Outputs may be NULL.
bool DEF_DATAFORMATS_TIMEBASE_INFO(u32 timeMode, StringPtr name, u16* code, u32* numerator,
                                   u32* denominator);
// The first row whose time mode equals a nonzero timeMode or whose codec equals a nonzero codec;
// NULL when none.
const DEF_VIDEO_STD* DEF_DATAFORMATS_VIDEOSTD_INFO(u32 timeMode, u32 codec);

// ---- VU scale ----
// Kinds of level values.
enum : i32 {
  kDEF_VU_LINEAR_HUNDREDTHS = 3,  // linear amplitude in hundredths
  kDEF_VU_DB = 4,                 // a dB value
  kDEF_VU_LINEAR = 5,             // linear amplitude
};
// The VU step 0 to 255 of a level; the scale covers -51 dB to +9 dB. Unit other than 1 answers
// the value as an integer (its low 16 bits) and leaves the outputs alone. dB and over (level
// above 0 dB) are written for the dB and linear kinds; either may be NULL.
u16 DEF_DATAFORMATS_CALCULATE_VU(i32 kind, i32 unit, f32 value, f32* dB, u8* over);

// ---- File formats ----
// The format of a file: by its extension, else by its file type, else by its first bytes
// ("LEITCH", "FORM"..."AIFF", "RIFF"..."WAVE"); '????' when none tells. The name (may be NULL)
// is the row's; a file that cannot be opened leaves it alone, one whose content is not known
// gives "Known Format".
u32 DEF_FILEFORMATS_DETECT(const QVFSSPEC* file, StringPtr name);
// Sets the file's type and creator from the first row of the format; with setExtension the
// name in `file` gets the row's extension in place of its own (kept to 63 characters). False
// when no row has the format.
bool DEF_FILEFORMATS_CONFORM(u32 formatCode, QVFSSPEC* file, u8 setExtension);

// ---- Data descriptions ----
// Converts a description in place between host order and big-endian, field by field; the
// names, codec data and codec settings stay as they are.
void DEF_DATADESCRIPTION_SWIXEL(DATADESCRIPTION* description);
// One line: the format's name, its subformat, duration, video and audio parameters.
void DEF_DATADESCRIPTION_TOSTRING(const DATADESCRIPTION* description, StringPtr text);
