// Run-length coder. The encoder makes its block once at the largest size the stream can reach and
// shrinks it at the end; the decoder checks the whole token stream against the header before it
// allocates anything, so a forged header can neither overrun the output nor ask for a huge block.
#include "framework/mem_rle.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"

namespace {

enum : u8 { kTOKEN_RUN = 0x01, kTOKEN_LITERAL = 0x02 };

u32 _MEM_RLE_GET32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]); }

void _MEM_RLE_PUT32(u8* p, u32 v) {
  p[0] = u8(v >> 24);
  p[1] = u8(v >> 16);
  p[2] = u8(v >> 8);
  p[3] = u8(v);
}

// Walks the tokens without writing: true when every token lies inside the token area and the
// tokens produce exactly the uncompressed length.
bool _MEM_RLE_CHECK_TOKENS(const u8* tokens, u32 tokenLength, u32 uncompressed) {
  u64 produced = 0;
  u32 at = 0;
  while (at < tokenLength) {
    const u32 left = tokenLength - at;
    if (tokens[at] == kTOKEN_RUN) {
      if (left < 3) return false;
      produced += tokens[at + 1];
      at += 3;
    } else if (tokens[at] == kTOKEN_LITERAL) {
      if (left < 2 || left - 2 < tokens[at + 1]) return false;
      produced += tokens[at + 1];
      at += 2 + u32(tokens[at + 1]);
    } else {
      return false;
    }
    if (produced > uncompressed) return false;
  }
  // A stream that leaves part of the block unwritten would hand out whatever memory held before.
  return produced == uncompressed;
}

void _MEM_RLE_EXPAND(const u8* tokens, u32 tokenLength, u8* out) {
  u32 at = 0;
  while (at < tokenLength) {
    const u8 n = tokens[at + 1];
    if (tokens[at] == kTOKEN_RUN) {
      std::memset(out, tokens[at + 2], n);
      at += 3;
    } else {
      std::memcpy(out, tokens + at + 2, n);
      at += 2 + u32(n);
    }
    out += n;
  }
}

u32 _MEM_RLE_CORRUPT(void** output, u32* outputLength) {
  QV_CORE_ERROR_C("MEM_RLE Parsing Error, out of sequence...", -2995, "MEM_RLE_DECODE");
  MEM_DISPOSE_PTR(output);
  if (outputLength) *outputLength = 0;
  return kMEM_CODEC_CORRUPT;
}

}  // namespace

u32 MEM_RLE_ENCODE(const void* source, u32 length, void** output, u32* outputLength) {
  *output = nullptr;
  if (!source || length < kMEM_RLE_MIN_SOURCE) return kMEM_CODEC_NOT_CODED;
  const u8* src = static_cast<const u8*>(source);
  // No token step adds more than 3 bytes and the loop stops once the limit is reached, so the
  // tokens always fit behind the header.
  const u32 limit = u32(f64(length) * 1.5);
  u8* block = static_cast<u8*>(MEM_NEW_PTR(limit + 22, kMEM_PTR));
  if (!block) return kMEM_CODEC_NO_MEMORY;
  u8* tokens = block + kMEM_RLE_HEADER;
  u32 tokenLength = 0;
  u32 literalAt = 0;  // offset of the open literal block's count byte
  bool literalOpen = false;
  u32 at = 0;
  while (at < length) {
    const u8 value = src[at];
    const u32 most = length - at < 255 ? length - at : 255;
    u32 run = 1;
    while (run < most && src[at + run] == value) ++run;
    if (run >= 2) {
      tokens[tokenLength++] = kTOKEN_RUN;
      tokens[tokenLength++] = u8(run);
      tokens[tokenLength++] = value;
      literalOpen = false;
      at += run;
    } else {
      if (!literalOpen) {
        tokens[tokenLength++] = kTOKEN_LITERAL;
        literalAt = tokenLength;
        tokens[tokenLength++] = 0;
        literalOpen = true;
      }
      tokens[tokenLength++] = value;
      if (++tokens[literalAt] == 255) literalOpen = false;
      ++at;
    }
    if (tokenLength >= limit) {
      MEM_DISPOSE_PTR(&block);
      return kMEM_CODEC_NOT_CODED;
    }
  }
  const u32 streamLength = kMEM_RLE_HEADER + tokenLength;
  if (streamLength > length || !MEM_SET_SIZE_PTR(&block, streamLength)) {
    MEM_DISPOSE_PTR(&block);
    return kMEM_CODEC_NOT_CODED;
  }
  _MEM_RLE_PUT32(block, kMEM_RLE_MARKER);
  _MEM_RLE_PUT32(block + 4, length);
  _MEM_RLE_PUT32(block + 8, tokenLength);
  *output = block;
  if (outputLength) *outputLength = streamLength;
  return kMEM_CODEC_DONE;
}

u32 MEM_RLE_DECODE(const void* source, u32 sourceLength, void** output, u32* outputLength) {
  if (!source || sourceLength == 0) return kMEM_CODEC_NO_MEMORY;
  const u8* src = static_cast<const u8*>(source);
  if (sourceLength < 4 || _MEM_RLE_GET32(src) != kMEM_RLE_MARKER) {
    if (outputLength) *outputLength = 0;
    return kMEM_CODEC_NOT_CODED;
  }
  // The header is read where it lies: the caller's block stays as it was sent or stored.
  if (sourceLength < kMEM_RLE_HEADER) return _MEM_RLE_CORRUPT(output, outputLength);
  const u32 uncompressed = _MEM_RLE_GET32(src + 4);
  const u32 tokenLength = _MEM_RLE_GET32(src + 8);
  const u8* tokens = src + kMEM_RLE_HEADER;
  if (tokenLength > sourceLength - kMEM_RLE_HEADER || uncompressed > kMEM_CODEC_MAX_LENGTH ||
      !_MEM_RLE_CHECK_TOKENS(tokens, tokenLength, uncompressed))
    return _MEM_RLE_CORRUPT(output, outputLength);
  if (*output) {
    if (MEM_GET_SIZE_PTR(*output) < uncompressed) return _MEM_RLE_CORRUPT(output, outputLength);
  } else {
    *output = MEM_NEW_PTR(uncompressed, kMEM_PTR);
    if (!*output) {
      if (outputLength) *outputLength = 0;
      return kMEM_CODEC_NO_MEMORY;
    }
  }
  _MEM_RLE_EXPAND(tokens, tokenLength, static_cast<u8*>(*output));
  if (outputLength) *outputLength = uncompressed;
  return kMEM_CODEC_DONE;
}
