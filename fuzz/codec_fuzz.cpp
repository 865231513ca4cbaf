// Run-length and Huffman streams from outside: any bytes go to both decoders, as they arrive and
// with each codec's marker put in front, and any bytes must survive encode and decode unchanged.
// Nothing may read or write out of bounds, and the decoders never change their source.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/mem.h"
#include "framework/mem_crypt.h"
#include "framework/mem_huf.h"
#include "framework/mem_rle.h"
#include "framework/qv_app.h"
#include "support/fuzz_seeds.h"

namespace {

void _Check(bool ok) {
  // A trap stops the run at the failed check and, unlike assert, stays in builds that define
  // NDEBUG.
  if (!ok) __builtin_trap();
}

// Runs one stream through run-length decoding twice, first with a null output pointer and then
// with a block of callerBlock bytes, and then through Huffman decoding. A refused stream is a
// normal outcome; only a broken promise about the output traps.
void _DecodeAll(const std::vector<u8>& stream, u32 callerBlock) {
  const std::vector<u8> before = stream;
  void* out = nullptr;
  u32 len = 0;
  if (MEM_RLE_DECODE(stream.data(), u32(stream.size()), &out, &len) == 1) {
    _Check(len == 0 || MEM_GET_SIZE_PTR(out) == len);
  } else {
    _Check(out == nullptr);
  }
  MEM_DISPOSE_PTR(&out);

  // A callerBlock of 0 passes null again, so this pass then repeats the first one.
  out = callerBlock ? MEM_NEW_PTR(callerBlock, kMEM_CLEAR) : nullptr;
  const u32 r = MEM_RLE_DECODE(stream.data(), u32(stream.size()), &out, &len);
  // The caller's block may be larger than the result, so the length only has to fit here, where
  // the first pass demands an exact size.
  if (r == 1) _Check(len <= MEM_GET_SIZE_PTR(out) || len == 0);
  MEM_DISPOSE_PTR(&out);

  if (MEM_HUF_DECODE(stream.data(), u32(stream.size()), &out, &len) == 1) {
    _Check(MEM_GET_SIZE_PTR(out) == len);
  } else {
    _Check(out == nullptr);
  }
  MEM_DISPOSE_PTR(&out);
  _Check(stream == before);
}

void _RoundTrip(const std::vector<u8>& plain) {
  using Encode = u32 (*)(const void*, u32, void**, u32*);
  using Decode = u32 (*)(const void*, u32, void**, u32*);
  const std::pair<Encode, Decode> codecs[] = {{MEM_RLE_ENCODE, MEM_RLE_DECODE}, {MEM_HUF_ENCODE, MEM_HUF_DECODE}};
  for (const auto& [encode, decode] : codecs) {
    void* coded = nullptr;
    u32 codedLength = 0;
    const u32 r = encode(plain.empty() ? nullptr : plain.data(), u32(plain.size()), &coded, &codedLength);
    // An encoder may decline its input, but then it must not leave a block behind.
    if (r != 1) {
      _Check(coded == nullptr);
      continue;
    }
    _Check(codedLength <= plain.size());
    void* back = nullptr;
    u32 backLength = 0;
    _Check(decode(coded, codedLength, &back, &backLength) == 1);
    // The lengths are compared first, so memcmp runs only when they agree.
    _Check(backLength == plain.size() && std::memcmp(back, plain.data(), plain.size()) == 0);
    MEM_DISPOSE_PTR(&back);
    MEM_DISPOSE_PTR(&coded);
  }
  std::vector<u8> scrambled = plain;
  MEM_ENCRYPT(scrambled.data(), i32(scrambled.size()));
  MEM_DECRYPT(scrambled.data(), i32(scrambled.size()));
  _Check(scrambled == plain);
}

}  // namespace

// Seeds: text and runs as the run-length and Huffman encoders code them, and the plain text.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    std::vector<u8> plain(2000);
    // Stretches of 50 bytes alternate: 0 to 49 repeat the text, 50 to 99 are zeros, which gives
    // the run-length encoder long runs.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = (i / 50) % 2 ? u8(0) : u8("playlist entry "[i % 15]);
    FUZZ_SEED("plain", plain);
    const char* names[] = {"rle", "huffman"};
    using Encode = u32 (*)(const void*, u32, void**, u32*);
    const Encode encoders[] = {MEM_RLE_ENCODE, MEM_HUF_ENCODE};
    std::vector<u8> text(2000);
    // As 7 and 20 share no factor, each 20 bytes take every character of the string once, in
    // shuffled order: indexes 0, 7, 14, 1 and so on.
    for (size_t i = 0; i < text.size(); ++i) text[i] = u8("eeee playlist entry "[i * 7 % 20]);
    for (int i = 0; i < 2; ++i) {
      void* coded = nullptr;
      u32 length = 0;
      const std::vector<u8>& in = i ? text : plain;
      if (encoders[i](in.data(), u32(in.size()), &coded, &length) == 1) FUZZ_SEED(names[i], coded, length);
      MEM_DISPOSE_PTR(&coded);
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The cap of 1 MiB also keeps the casts of sizes to u32 and i32 lossless.
  if (size > (1u << 20)) return 0;
  const std::vector<u8> input(data, data + size);
  // The first byte sets the block size, from 0 to 1020 bytes: a 5 gives 20. The marked streams
  // below reuse it, so their fixed first byte doesn't pin the size.
  const u32 callerBlock = size ? data[0] * 4u : 0;
  _DecodeAll(input, callerBlock);
  for (const u8* marker : {reinterpret_cast<const u8*>("RLEC"), reinterpret_cast<const u8*>("\x66\x46\x55\x68")}) {
    std::vector<u8> marked(marker, marker + 4);
    marked.insert(marked.end(), input.begin(), input.end());
    _DecodeAll(marked, callerBlock);
  }
  _RoundTrip(input);
  return 0;
}
