// Byte-wise Huffman coder for byte blocks. The stream is shared with peers and stored data: 32-bit
// words stored least significant byte first, fields packed from bit 0 upward, each written bit 0
// first: marker 0x68554666, uncompressed length (32), entry count - 1 (8), the code table in
// ascending byte order {byte value 8, code length L 8, code L}, an escape entry last (byte value
// 0) when some bytes are escaped, then each byte's code (escaped bytes: the escape code and the
// byte in 8 bits). Results are the kMEM_CODEC_ values of mem_codec.h.
#pragma once

#include "framework/mem_codec.h"
#include "framework/qv_types.h"

enum : u32 {
  kMEM_HUF_MARKER = 0x68554666,  // first four stream bytes 0x66 0x46 0x55 0x68
  kMEM_HUF_MAX_CODE = 32,        // longest code a stream may carry
};

// Codes `length` bytes. Result 1: *output is a new zero-filled block of the stream length rounded
// up to a multiple of 4 and *outputLength the stream length. Declines (2) when the stream would not
// be smaller, when a code would exceed 32 bits and when the format cannot express the stream;
// *output stays NULL on every result but 1.
u32 MEM_HUF_ENCODE(const void* source, u32 length, void** output, u32* outputLength);

// Decodes a stream into a new block of the uncompressed length (callers pass *output NULL).
// 2: not a Huffman stream (nothing allocated); 3: corrupt (output freed, *output NULL).
// Each call keeps its own tables, so any thread may code.
u32 MEM_HUF_DECODE(const void* source, u32 sourceLength, void** output, u32* outputLength);
