// Byte-wise Huffman coder. The code tree is built exactly as peers build it (their exchange sort
// and node placement decide which of several equal-cost trees is used), because the table and codes
// travel bit for bit. Every call keeps its own tables on the stack. The decoder looks codes up in a
// small table instead of walking bit by bit, with the same answer for every stream, malformed
// tables included: the shortest matching code wins, and among equal ones the first after sorting.
#include "framework/mem_huf.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "framework/mem.h"

namespace {

constexpr u32 kSYMBOLS = 257;     // byte values 0 to 255 and the escape entry
constexpr u32 kESCAPE = 256;
constexpr u32 kMAX_ESCAPED = 3;   // byte values seen at most this often are escaped
constexpr u32 kFAST_BITS = 10;    // decoder look-up table width

// Bytes a stream of `bits` bits counts as: whole words, plus 1 for a word begun. This is the
// length peers compare, not the number of bytes the bits occupy.
u64 _MEM_HUF_STREAM_LENGTH(u64 bits) { return 4 * (bits / 32) + (bits % 32 ? 1 : 0); }

u32 _MEM_HUF_LOAD32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

// Bits packed from bit 0 of byte 0 upward; this is the same order as 32-bit words stored least
// significant byte first.
struct BitWriter {
  u8* out;
  u32 capacity;
  u32 at = 0;
  u64 acc = 0;
  u32 accBits = 0;
  bool overflow = false;

  void put(u32 value, u32 bits) {
    acc |= u64(bits == 32 ? value : value & ((1u << bits) - 1)) << accBits;
    accBits += bits;
    if (accBits >= 32) {
      if (at + 4 > capacity) {
        overflow = true;
        return;
      }
      for (u32 i = 0; i < 4; ++i) out[at++] = u8(acc >> (8 * i));
      acc >>= 32;
      accBits -= 32;
    }
  }
  void flush() {
    while (accBits > 0) {
      if (at >= capacity) {
        overflow = true;
        return;
      }
      out[at++] = u8(acc);
      acc >>= 8;
      accBits = accBits > 8 ? accBits - 8 : 0;
    }
  }
};

struct BitReader {
  const u8* src;
  u32 length;
  u64 totalBits;
  u64 pos = 0;

  // The next 57 or more bits, zeros past the end of the source.
  u64 peek() const {
    const u64 byte = pos / 8;
    u64 v = 0;
    if (byte + 8 <= length) {
      std::memcpy(&v, src + byte, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    } else {
      for (u64 i = byte; i < length; ++i) v |= u64(src[i]) << (8 * (i - byte));
    }
    return v >> (pos % 8);
  }
  bool read(u32 bits, u32* value) {
    if (pos + bits > totalBits) return false;
    const u64 v = peek();
    *value = bits == 32 ? u32(v) : u32(v & ((1u << bits) - 1));
    pos += bits;
    return true;
  }
};

// Code lengths and codes of every symbol with a nonzero count; false when a code would need more
// than 32 bits.
bool _MEM_HUF_BUILD_CODES(const u64* counts, const u16* tableOrder, u32 n, u8* len, u32* code) {
  constexpr u32 kNODES = 2 * kSYMBOLS;
  u64 count[kNODES];
  u16 child[kNODES][2];
  u16 list[kSYMBOLS];
  for (u32 i = 0; i < n; ++i) {
    list[i] = tableOrder[i];
    count[list[i]] = counts[list[i]];
  }
  if (n == 1) {
    len[list[0]] = 1;
    code[list[0]] = 0;
    return true;
  }
  // Largest count first, by the peers' exchange sort.
  for (u32 k = n - 1; k >= 1; --k)
    for (u32 i = 0; i < k; ++i)
      if (count[list[i]] < count[list[k]]) std::swap(list[i], list[k]);
  // Merge the last two; the new node moves forward past smaller counts only.
  u16 next = kSYMBOLS;
  for (u32 m = n; m > 1; --m) {
    const u16 node = next++;
    child[node][0] = list[m - 2];
    child[node][1] = list[m - 1];
    count[node] = count[list[m - 2]] + count[list[m - 1]];
    u32 pos = m - 2;
    while (pos > 0 && count[list[pos - 1]] < count[node]) {
      list[pos] = list[pos - 1];
      --pos;
    }
    list[pos] = node;
  }
  // Depth first from the root: bit d of a code is the branch taken at depth d.
  struct Step {
    u16 node;
    u8 depth;
    u32 code;
  };
  Step stack[kNODES];
  u32 top = 0;
  stack[top++] = {list[0], 0, 0};
  while (top) {
    const Step s = stack[--top];
    if (s.node < kSYMBOLS) {
      len[s.node] = s.depth;
      code[s.node] = s.code;
      continue;
    }
    if (s.depth >= kMEM_HUF_MAX_CODE) return false;
    stack[top++] = {child[s.node][1], u8(s.depth + 1), s.code | (1u << s.depth)};
    stack[top++] = {child[s.node][0], u8(s.depth + 1), s.code};
  }
  return true;
}

u32 _MEM_HUF_CORRUPT(void** output, u32* outputLength) {
  MEM_DISPOSE_PTR(output);
  if (outputLength) *outputLength = 0;
  return kMEM_CODEC_CORRUPT;
}

struct Entry {
  u32 code;
  u8 len;
  u8 value;
  bool escape;
};

}  // namespace

u32 MEM_HUF_ENCODE(const void* source, u32 length, void** output, u32* outputLength) {
  *output = nullptr;
  if (!source || length == 0) return kMEM_CODEC_NOT_CODED;
  const u8* src = static_cast<const u8*>(source);
  u64 counts[kSYMBOLS] = {};
  for (u32 i = 0; i < length; ++i) ++counts[src[i]];
  u64 escaped = 0;
  for (u32 b = 0; b < 256; ++b)
    if (counts[b] >= 1 && counts[b] <= kMAX_ESCAPED) {
      counts[kESCAPE] += counts[b];
      escaped += counts[b];
      counts[b] = 0;
    }
  u16 tableOrder[kSYMBOLS];
  u32 n = 0;
  for (u16 s = 0; s < kSYMBOLS; ++s)
    if (counts[s]) tableOrder[n++] = s;
  // A lone entry for byte 0 would be read back as the escape entry.
  if (n == 1 && tableOrder[0] == 0) return kMEM_CODEC_NOT_CODED;
  u8 len[kSYMBOLS] = {};
  u32 code[kSYMBOLS] = {};
  if (!_MEM_HUF_BUILD_CODES(counts, tableOrder, n, len, code)) return kMEM_CODEC_NOT_CODED;
  u64 bits = 72;
  for (u32 i = 0; i < n; ++i) bits += (counts[tableOrder[i]] + 1) * len[tableOrder[i]] + 16;
  const u64 estimate = (bits + 7) / 8 + escaped;
  if (length <= estimate) return kMEM_CODEC_NOT_CODED;
  // Peers count a begun last word as one byte, so only streams whose last word holds at most 8
  // bits have the length they occupy; the others cannot be sent.
  const u64 streamBits = bits + 8 * escaped;
  if (_MEM_HUF_STREAM_LENGTH(streamBits) != estimate) return kMEM_CODEC_NOT_CODED;
  const u32 capacity = u32((estimate + 3) & ~u64(3));
  u8* block = static_cast<u8*>(MEM_NEW_PTR(capacity, kMEM_CLEAR));
  if (!block) return kMEM_CODEC_NO_MEMORY;
  BitWriter w{block, capacity};
  w.put(kMEM_HUF_MARKER, 32);
  w.put(length, 32);
  w.put(n - 1, 8);
  for (u32 i = 0; i < n; ++i) {
    const u16 s = tableOrder[i];
    w.put(s == kESCAPE ? 0 : s, 8);
    w.put(len[s], 8);
    w.put(code[s], len[s]);
  }
  for (u32 i = 0; i < length; ++i) {
    const u8 b = src[i];
    if (counts[b]) {
      w.put(code[b], len[b]);
    } else {
      w.put(code[kESCAPE], len[kESCAPE]);
      w.put(b, 8);
    }
  }
  w.flush();
  if (w.overflow) {
    MEM_DISPOSE_PTR(&block);
    return kMEM_CODEC_NOT_CODED;
  }
  *output = block;
  if (outputLength) *outputLength = u32(estimate);
  return kMEM_CODEC_DONE;
}

u32 MEM_HUF_DECODE(const void* source, u32 sourceLength, void** output, u32* outputLength) {
  if (outputLength) *outputLength = 0;
  const u8* src = static_cast<const u8*>(source);
  if (!src || sourceLength < 4 || _MEM_HUF_LOAD32(src) != kMEM_HUF_MARKER) return kMEM_CODEC_NOT_CODED;
  BitReader r{src, sourceLength, u64(sourceLength) * 8, 32};
  u32 length = 0, countField = 0;
  if (!r.read(32, &length) || length > kMEM_CODEC_MAX_LENGTH || !r.read(8, &countField))
    return _MEM_HUF_CORRUPT(output, outputLength);
  const u32 count = countField + 1;
  Entry entries[256];
  u32 maxLen = 0;
  for (u32 i = 0; i < count; ++i) {
    u32 value = 0, len = 0, code = 0;
    if (!r.read(8, &value) || !r.read(8, &len) || len == 0 || len > kMEM_HUF_MAX_CODE || !r.read(len, &code))
      return _MEM_HUF_CORRUPT(output, outputLength);
    entries[i] = {code, u8(len), u8(value), i == count - 1 && value == 0};
    if (len > maxLen) maxLen = len;
  }
  for (u32 k = 1; k < count; ++k)
    for (u32 i = 0; i < k; ++i)
      if (entries[k].len < entries[i].len) std::swap(entries[i], entries[k]);
  // Every byte takes at least one bit: a header that claims more bytes than bits remain lies.
  if (length > r.totalBits - r.pos) return _MEM_HUF_CORRUPT(output, outputLength);

  const u32 fastBits = maxLen < kFAST_BITS ? maxLen : kFAST_BITS;
  constexpr u16 kNONE = 0xFFFF;
  u16 fast[1u << kFAST_BITS];
  std::fill(fast, fast + (1u << fastBits), kNONE);
  for (u32 e = count; e-- > 0;) {
    const u32 len = entries[e].len;
    if (len > fastBits || entries[e].code >> len) continue;
    for (u32 t = entries[e].code; t < (1u << fastBits); t += 1u << len) fast[t] = u16(e);
  }
  u32 firstLong = 0;
  while (firstLong < count && entries[firstLong].len <= fastBits) ++firstLong;

  u8* out = static_cast<u8*>(MEM_NEW_PTR(length, kMEM_PTR));
  if (!out) return kMEM_CODEC_NO_MEMORY;
  *output = out;
  const u32 fastMask = (1u << fastBits) - 1;
  for (u32 i = 0; i < length; ++i) {
    if (r.pos >= r.totalBits) return _MEM_HUF_CORRUPT(output, outputLength);
    const u32 bits = u32(r.peek()) & fastMask;
    u32 e = fast[bits];
    if (e != kNONE) {
      if (r.pos + entries[e].len > r.totalBits) return _MEM_HUF_CORRUPT(output, outputLength);
      r.pos += entries[e].len;
    } else {
      // Longer codes, one bit at a time from where the table stopped.
      if (r.pos + fastBits > r.totalBits) return _MEM_HUF_CORRUPT(output, outputLength);
      r.pos += fastBits;
      u32 acc = bits, depth = fastBits, at = firstLong;
      for (;;) {
        u32 bit = 0;
        if (depth >= maxLen || !r.read(1, &bit)) return _MEM_HUF_CORRUPT(output, outputLength);
        acc |= bit << depth;
        ++depth;
        while (at < count && entries[at].len < depth) ++at;
        u32 k = at;
        while (k < count && entries[k].len == depth && entries[k].code != acc) ++k;
        if (k < count && entries[k].len == depth) {
          e = k;
          break;
        }
      }
    }
    if (entries[e].escape) {
      u32 value = 0;
      if (!r.read(8, &value)) return _MEM_HUF_CORRUPT(output, outputLength);
      out[i] = u8(value);
    } else {
      out[i] = entries[e].value;
    }
  }
  if (_MEM_HUF_STREAM_LENGTH(r.pos) != sourceLength) return _MEM_HUF_CORRUPT(output, outputLength);
  if (outputLength) *outputLength = length;
  return kMEM_CODEC_DONE;
}
