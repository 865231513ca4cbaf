// MPEG program streams: a demultiplexer object that reports what it finds to a callback by
// numbered messages, and the parsers of the pack header and the system header such a callback
// uses. Nothing scans streams for start codes yet: the media-file object makes a demultiplexer
// around each MPEG description, so only its start and end messages are sent.
#pragma once

#include "framework/qv_types.h"

typedef struct MPEG_DEMUX MPEG_DEMUX;
typedef u32 (*MPEG_DEMUX_CALLBACK)(MPEG_DEMUX* demux, u32 message, u8 streamId, u32 size, const u8* data, u32 value,
                                   void* refcon);

// Messages.
enum : u32 {
  kMPEG_DEMUX_MESS_CREATED = 0,
  kMPEG_DEMUX_MESS_ENDING = 1,
  kMPEG_DEMUX_MESS_FOUND_PACK_HEADER = 4,
  kMPEG_DEMUX_MESS_FOUND_SYSTEM_HEADER = 5,
  kMPEG_DEMUX_MESS_FOUND_RESERVED_STREAM = 8,
  kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM1 = 9,
  kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM2 = 10,
  kMPEG_DEMUX_MESS_FOUND_PADDING_STREAM = 11,
  kMPEG_DEMUX_MESS_FOUND_AUDIO_STREAM = 12,
  kMPEG_DEMUX_MESS_FOUND_VIDEO_STREAM = 13,
  kMPEG_DEMUX_MESS_FOUND_UNKNOWN_STREAM_ID = 14,
};

// What the parsers found.
typedef struct MPEG_PARSE_STATE {
  u32 flags;    // bit 0 MPEG-1, 1 MPEG-2, 2 fixed bit rate, 3 audio streams, 4 video streams
  u32 seen;     // bit 0 pack header, bit 1 system header
  u32 muxRate;  // bytes per second
} MPEG_PARSE_STATE;

struct MPEG_DEMUX {
  u32 flags;
  MPEG_DEMUX_CALLBACK callback;
  void* refcon;
  u32 state;
};

// NULL for a NULL callback or no memory; sends message 0.
MPEG_DEMUX* MPEG_DEMUX_NEW(MPEG_DEMUX_CALLBACK callback, void* refcon, u32 flags);
// Sends message 1 and ends the object; NULL is ignored.
void MPEG_DEMUX_KILL(MPEG_DEMUX* demux);
u32 _MPEG_DEMUX_SEND_MESSAGE(MPEG_DEMUX* demux, u32 message, u8 streamId, u32 size, const u8* data, u32 value);
// The next count bits (at most 32), most significant first; bits past size read as 0. With NULL
// data it only starts a reader just after the 4-byte start code and answers 0.
u32 _MPEG_GET_BITS(u8 count, const u8* data, u32 size, u32* byte, u8* bit);
// The pack header and the system header, each from its start code on.
bool _MPEG_PARSE_PES_HEADER(MPEG_PARSE_STATE* state, const u8* data, u32 size);
bool _MPEG_PARSE_SYSTEM_HEADER(MPEG_PARSE_STATE* state, const u8* data, u32 size);

// The media-file reader's callback and its parse state (one per process).
u32 _DFF_MPG_HEADER_TO_PROPS_READ_DMUX(MPEG_DEMUX* demux, u32 message, u8 streamId, u32 size, const u8* data,
                                       u32 value, void* refcon);
MPEG_PARSE_STATE* _DFF_MPG_PARSE_STATE();
