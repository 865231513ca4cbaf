// Results and limits shared by the block codecs (run-length and Huffman): what every caller of an
// encoder or decoder checks, and the largest block a decoder will make for a stream it is given.
#pragma once

#include "framework/qv_types.h"

// Result of every encode and decode call.
enum : u32 {
  kMEM_CODEC_NO_MEMORY = 0,  // no memory (run-length decoder: also no source)
  kMEM_CODEC_DONE = 1,       // the output block and its length are valid
  kMEM_CODEC_NOT_CODED = 2,  // encoder declines / no stream of this kind: use the block unchanged
  kMEM_CODEC_CORRUPT = 3,    // the stream is corrupt; the decoder's output block is freed
};

// The largest uncompressed length a decoder accepts from a stream header. Decoded blocks become
// whole messages of the packet layer or stored database records; a header that claims more is
// treated as corrupt rather than trusted with an allocation of that size.
constexpr u32 kMEM_CODEC_MAX_LENGTH = 64u * 1024u * 1024u;
