// The audio codec list: the codings a capture may be compressed with (no compression, the
// built-in entries and every installed sound compressor), the options of a compressor kept in the
// codec settings record, and the release of audio decoders.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"

struct OS_SNDCONV;

// Entry types.
enum : u16 {
  kCODEC_SEPARATOR = 0,
  kCODEC_NONE = 1,
  kCODEC_BUILT_IN = 2,
  kCODEC_COMPRESSOR = 3,
};

// Capability flags as the digitizer set-up reads them.
enum : u32 {
  kCODEC_ALLOWS_8BIT = 1,
  kCODEC_ALLOWS_16BIT = 2,
  kCODEC_ALLOWS_MONO = 4,
  kCODEC_ALLOWS_STEREO = 8,
};

// One entry of the list (an array the module allocates and the caller frees).
typedef struct CodecEntry {
  u16 type;          // kCODEC_ entry type
  u32 code;          // 'NONE', 'HUFF', 'DELA', 'REVS' or a compressor's code; 0 for separators
  u32 kind;          // 1; the first entry holds the list kind asked for
  Str33 name;
  Str255 description;
  u32 flags;         // capability flags: all for 'NONE' and the built-ins, 0 for separators
} CodecEntry;

constexpr u16 kCODEC_MAX_OPTIONS = 100;

// The codec settings record, kept inside the capture settings: its layout is stored.
typedef struct CodecSettings {
  u16 type;                   // 0: entry type
  u8 reserved1[2];
  u32 code;                   // 4
  u8 reserved2[4];
  u16 lastType;               // 12
  u8 reserved3[2];
  u32 lastCode;               // 16
  u16 optionLength;           // 20: 0 to 100
  u8 options[kCODEC_MAX_OPTIONS];  // 22: the compressor's parameters as the converter hands them out
  u8 reserved4[2];
} CodecSettings;
static_assert(sizeof(CodecSettings) == 124);
static_assert(offsetof(CodecSettings, lastCode) == 16);
static_assert(offsetof(CodecSettings, options) == 22);

// A decoder of the sound output channel.
typedef struct CodecDecoder {
  struct CodecDecoder* next;
  struct CodecDecoder* prev;
  u16 type;                   // entry type
  OS_SNDCONV* converter;      // compressors only
} CodecDecoder;

// The list for a kind (0: "None" alone; 1: all). True when it is not empty. Without a list
// pointer the array is freed again; either output may be NULL.
bool CODEC_GET_LIST(u32 kind, CodecEntry** list, u16* count);
// Frees a list made by CODEC_GET_LIST and clears the pointer.
void CODEC_DISPOSE_LIST(CodecEntry** list);
// Keeps the type and code in the settings and, for a compressor, lets the user set its options.
u8 CODEC_CONFIG(u16 type, u32 code, CodecSettings* settings);
// Releases a decoder and clears the caller's pointer; NULL-safe.
void CODEC_DECODER_KILL(CodecDecoder** decoder);
