// Run-length coder for byte blocks. The stream is shared with peers and stored data:
//   "RLEC", u32 uncompressed length, u32 token length (big-endian), then the tokens
//   0x01 count value   -> count copies of value (the encoder writes counts 2 to 255)
//   0x02 n bytes...    -> the n bytes as they are (the encoder writes n from 1 to 255)
// Results are the kMEM_CODEC_ values of mem_codec.h.
#pragma once

#include "framework/mem_codec.h"
#include "framework/qv_types.h"

enum : u32 {
  kMEM_RLE_MARKER = 0x524C4543,  // "RLEC"
  kMEM_RLE_HEADER = 12,          // marker, uncompressed length, token length
  kMEM_RLE_MIN_SOURCE = 20,      // shorter sources are never coded
};

// Codes `length` bytes into a new block holding exactly the stream (result 1). Declines (2) for a
// NULL or short source and whenever the stream would be longer than the source. The output pointer
// is left NULL on every other result; outputLength may be NULL.
u32 MEM_RLE_ENCODE(const void* source, u32 length, void** output, u32* outputLength);

// Decodes a stream. With *output NULL a new block of the uncompressed length is made; otherwise the
// stream is decoded into the caller's framework block, which must be large enough (else 3). The
// source is only read. 0: no source or no memory; 2: not a run-length stream (nothing touched);
// 3: corrupt (logged, output block freed, *output NULL). outputLength may be NULL.
u32 MEM_RLE_DECODE(const void* source, u32 sourceLength, void** output, u32* outputLength);
