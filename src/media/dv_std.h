// DV frame helpers: work on one DV frame (consumer DV, DVCPRO) in memory. Describe the frame,
// take its audio out as 16-bit samples, put 16-bit samples into its audio blocks, silence them,
// and write or read the time-code, binary-group and closed-caption packs. Pure computation on
// the caller's buffers: no I/O, no allocation, no state.
//
// Frames are sequences of 12000-byte DIF sequences, 10 (525/60) or 12 (625/50) of them; every
// helper except the description works on the first 120000 or 144000 bytes. Every helper takes
// the size of the buffer that holds the frame and does nothing (false) when the buffer is shorter
// than the frame its header claims: a damaged 525/60 frame whose byte 3 says 625/50 is refused,
// not read or written as 144000 bytes.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "framework/smpte.h"
#include "media/dff.h"

// The metadata that travels with a DV frame (164 bytes, host order).
typedef struct DV_FRAME_META {
  u32 reserved0;      // 0
  u32 tcSource;       // 4: 'vitc' once a time-code pack was found
  u32 reserved8;      // 8
  u16 tcHours;        // 12
  u16 tcMinutes;      // 14
  u16 tcSeconds;      // 16
  u16 tcFrames;       // 18
  u8 reserved20[8];   // 20
  u32 binaryGroup;    // 28: the pack's four data bytes, the first in the lowest byte
  u8 reserved32[124]; // 32
  u8 cc[4];           // 156: closed-caption bytes
  u32 ccKind;         // 160: 3 = DV closed caption
} DV_FRAME_META;
static_assert(sizeof(DV_FRAME_META) == 164);
static_assert(offsetof(DV_FRAME_META, binaryGroup) == 28);
static_assert(offsetof(DV_FRAME_META, cc) == 156);

constexpr u32 kDV_FRAME_525 = 120000;  // bytes of a 525/60 frame
constexpr u32 kDV_FRAME_625 = 144000;  // bytes of a 625/50 frame
constexpr u32 kDV_CC_KIND = 3;

// True for a valid DV frame; then the description's DV fields are written (others kept). A
// buffer under 120000 bytes or an invalid header gives false and leaves the description alone.
bool DV_STD_FRAME2DATADESCRIPTION(const u8* frame, u32 size, DATADESCRIPTION* out);

// The bytes of the frame's standard (120000 or 144000) when size holds them, else 0.
u32 DV_STD_FRAME_BYTES(const u8* frame, u32 size);

// The frame's audio as 16-bit big-endian samples: interleaved (both channels alternately, room
// for samples per frame x channels), or per channel into first and second (room for samples per
// frame each). Any output and the audio description may be NULL. Nothing is read without the
// frame's audio source pack or without a frame description.
bool DV_STD_EXTRACT_AUDIO_SAMPLES(bool mono, u8* frame, u32 size, u16* interleaved, u16* first, u16* second,
                                  const DATADESCRIPTION* frameDescription, DATADESCRIPTION* audioDescription);

// Formats the frame's audio blocks for 48 kHz 16-bit audio and, with samples and 16 bits, writes
// samplesPerFrame x channels interleaved samples (host order; already big-endian with swap).
bool DV_STD_MUX_AUDIO_SAMPLES(u8* frame, u32 size, const u16* samples, u32 rate, i16 channels, i16 bits, bool swap,
                              i16 samplesPerFrame);

// Zeroes the audio data of the frame (only the first channel's sequences with firstHalfOnly).
bool DV_STD_SILENCE_AUDIO_SAMPLES(bool firstHalfOnly, u8* frame, u32 size);

// Writes the time code into every subcode block of a 625/50 frame; a 525/60 frame is unchanged.
bool DV_STD_WRITE_TC_IN_FRAME(u8* frame, u32 size, const SMPTERec* time);

// Writes the record's closed-caption bytes into the frame's caption pack.
bool DV_STD_WRITE_CC_IN_FRAME(u8* frame, u32 size, const DV_FRAME_META* meta);

// Reads the caption, time-code and binary-group packs that are present into the record.
bool DV_STD_SCAN_FOR_METADATA(const u8* frame, u32 size, DV_FRAME_META* meta);

// ---- internal, exposed for tests ----
// Writes one AAUX pack (5 bytes) and answers 5.
i16 dv_write_pack(u8 code, u8* pack, i16 samplesPerFrame, i16 sequences);
// Expands a 12-bit nonlinear DV audio code to 16 bits.
i16 _DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(u16 code);
