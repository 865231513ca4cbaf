// Block codec speed on 1 MB of packet-like data (status records: a few counters, a device name,
// the rest zero). Each coder runs beside zlib doing the same job on the same block in the same
// run: the run-length coder beside deflate at level 1, the Huffman coder beside deflate with
// Z_HUFFMAN_ONLY, each one-shot into a block made for the call, as ours are. x_zlib is our time over
// zlib's, sampled back to back; ratio is the coded size over the plain size (zlib_ratio for zlib).
// A memcpy of the block is shown as the floor no coder can pass, not as a baseline.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "framework/mem.h"
#include "framework/mem_huf.h"
#include "framework/mem_rle.h"

namespace {

using Bytes = std::vector<u8>;

Bytes _PacketLike(std::size_t size) {
  Bytes out;
  std::mt19937 rng(7);
  u32 timecode = 0x10000000;
  while (out.size() < size) {
    u8 record[264] = {};
    std::memcpy(record, "MSTA", 4);
    record[7] = u8(rng() % 8);
    std::memcpy(record + 8, &timecode, 4);
    ++timecode;
    std::snprintf(reinterpret_cast<char*>(record + 16), 32, "Deck %u", unsigned(rng() % 12));
    record[60 + rng() % 40] = u8(rng());
    out.insert(out.end(), record, record + sizeof(record));
  }
  out.resize(size);
  return out;
}

using Coder = u32 (*)(const void*, u32, void**, u32*);

// 1 MB, or a few bytes less: a Huffman stream can only be sent when its last word holds at most 8
// bits, so the block is trimmed until both coders take it.
const Bytes& _Plain() {
  static const Bytes plain = [] {
    Bytes b = _PacketLike(1 << 20);
    for (;;) {
      void* out = nullptr;
      u32 len = 0;
      const u32 r = MEM_HUF_ENCODE(b.data(), u32(b.size()), &out, &len);
      MEM_DISPOSE_PTR(&out);
      if (r == 1) return b;
      b.pop_back();
    }
  }();
  return plain;
}

Bytes _Coded(Coder encode) {
  const Bytes& plain = _Plain();
  void* out = nullptr;
  u32 len = 0;
  if (encode(plain.data(), u32(plain.size()), &out, &len) != 1) std::abort();
  Bytes coded(static_cast<u8*>(out), static_cast<u8*>(out) + len);
  MEM_DISPOSE_PTR(&out);
  return coded;
}

void _Run(const Bytes& in, Coder coder) {
  void* out = nullptr;
  u32 len = 0;
  benchmark::DoNotOptimize(coder(in.data(), u32(in.size()), &out, &len));
  MEM_DISPOSE_PTR(&out);
}

// ---- zlib, one shot per call into a block of its own ----

// Deflates the block into a block made for the call, as our coders do; the coded bytes are kept
// when asked for.
void _ZlibDeflate(const Bytes& in, int level, int strategy, Bytes* coded = nullptr) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) std::abort();
  const uLong bound = deflateBound(&z, uLong(in.size()));
  auto* out = static_cast<Bytef*>(std::malloc(bound));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out;
  z.avail_out = uInt(bound);
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  if (coded) coded->assign(out, out + z.total_out);
  deflateEnd(&z);
  std::free(out);
}

Bytes _Deflated(const Bytes& in, int level, int strategy) {
  Bytes coded;
  _ZlibDeflate(in, level, strategy, &coded);
  return coded;
}

void _ZlibInflate(const Bytes& coded, std::size_t plainSize) {
  z_stream z{};
  inflateInit2(&z, 15);
  auto* out = static_cast<Bytef*>(std::malloc(plainSize));
  z.next_in = const_cast<Bytef*>(coded.data());
  z.avail_in = uInt(coded.size());
  z.next_out = out;
  z.avail_out = uInt(plainSize);
  benchmark::DoNotOptimize(inflate(&z, Z_FINISH));
  inflateEnd(&z);
  std::free(out);
}

template <class Ours, class Theirs>
double _Ratio(Ours ours, Theirs theirs) {
  auto time = [](auto fn) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double a = 0, b = 0;
  for (int round = 0; round < 3; ++round) {
    a += time(ours);
    b += time(theirs);
  }
  return a / b;
}

struct Pair {
  Coder encode, decode;
  int strategy;  // zlib's counterpart: level 1 with this strategy
};
const Pair kRle{MEM_RLE_ENCODE, MEM_RLE_DECODE, Z_DEFAULT_STRATEGY};
const Pair kHuf{MEM_HUF_ENCODE, MEM_HUF_DECODE, Z_HUFFMAN_ONLY};

void _Encode(benchmark::State& state, const Pair& p) {
  const Bytes& plain = _Plain();
  for (auto _ : state) _Run(plain, p.encode);
  state.SetBytesProcessed(i64(state.iterations()) * i64(plain.size()));
  state.counters["ratio"] = double(_Coded(p.encode).size()) / double(plain.size());
  state.counters["zlib_ratio"] = double(_Deflated(plain, 1, p.strategy).size()) / double(plain.size());
  state.counters["x_zlib"] = _Ratio([&] { _Run(plain, p.encode); }, [&] { _ZlibDeflate(plain, 1, p.strategy); });
}

void _Decode(benchmark::State& state, const Pair& p) {
  const Bytes& plain = _Plain();
  const Bytes coded = _Coded(p.encode), deflated = _Deflated(plain, 1, p.strategy);
  for (auto _ : state) _Run(coded, p.decode);
  state.SetBytesProcessed(i64(state.iterations()) * i64(plain.size()));  // decoded bytes
  state.counters["x_zlib"] = _Ratio([&] { _Run(coded, p.decode); }, [&] { _ZlibInflate(deflated, plain.size()); });
}

void _Deflate(benchmark::State& state, int strategy) {
  const Bytes& plain = _Plain();
  for (auto _ : state) _ZlibDeflate(plain, 1, strategy);
  state.SetBytesProcessed(i64(state.iterations()) * i64(plain.size()));
}

void _Inflate(benchmark::State& state, int strategy) {
  const Bytes& plain = _Plain();
  const Bytes deflated = _Deflated(plain, 1, strategy);
  for (auto _ : state) _ZlibInflate(deflated, plain.size());
  state.SetBytesProcessed(i64(state.iterations()) * i64(plain.size()));
}

void BM_RleEncode(benchmark::State& state) { _Encode(state, kRle); }
void BM_ZlibLevel1Deflate(benchmark::State& state) { _Deflate(state, Z_DEFAULT_STRATEGY); }
void BM_RleDecode(benchmark::State& state) { _Decode(state, kRle); }
void BM_ZlibLevel1Inflate(benchmark::State& state) { _Inflate(state, Z_DEFAULT_STRATEGY); }
void BM_HufEncode(benchmark::State& state) { _Encode(state, kHuf); }
void BM_ZlibHuffmanOnlyDeflate(benchmark::State& state) { _Deflate(state, Z_HUFFMAN_ONLY); }
void BM_HufDecode(benchmark::State& state) { _Decode(state, kHuf); }
void BM_ZlibHuffmanOnlyInflate(benchmark::State& state) { _Inflate(state, Z_HUFFMAN_ONLY); }
BENCHMARK(BM_RleEncode);
BENCHMARK(BM_ZlibLevel1Deflate);
BENCHMARK(BM_RleDecode);
BENCHMARK(BM_ZlibLevel1Inflate);
BENCHMARK(BM_HufEncode);
BENCHMARK(BM_ZlibHuffmanOnlyDeflate);
BENCHMARK(BM_HufDecode);
BENCHMARK(BM_ZlibHuffmanOnlyInflate);

// The floor: copying the block, which no coder can beat.
void BM_MemcpyFloor(benchmark::State& state) {
  const Bytes& plain = _Plain();
  static Bytes sink(2 << 20);
  for (auto _ : state) {
    std::memcpy(sink.data(), plain.data(), plain.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(i64(state.iterations()) * i64(plain.size()));
}
BENCHMARK(BM_MemcpyFloor);

}  // namespace
