// Block codec speed on 1 MB of packet-like data (status records: a few counters, a device name,
// the rest zero), beside memcpy of the same block in the same run. x_memcpy is our time over
// memcpy's, sampled back to back; ratio is the coded size over the plain size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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

void _Memcpy(const Bytes& in) {
  static Bytes sink(2 << 20);
  std::memcpy(sink.data(), in.data(), in.size());
  benchmark::ClobberMemory();
}

template <class Ours>
double _RatioToMemcpy(Ours ours) {
  const Bytes& plain = _Plain();
  auto time = [](auto fn, int n) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  return time(ours, 20) / 20 / (time([&] { _Memcpy(plain); }, 200) / 200);
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& plain = _Plain();
  for (auto _ : state) _Memcpy(plain);
  state.SetBytesProcessed(i64(state.iterations()) * i64(plain.size()));
}
BENCHMARK(BM_Memcpy);

void _Encode(benchmark::State& state, Coder encode) {
  const Bytes& plain = _Plain();
  for (auto _ : state) _Run(plain, encode);
  state.SetBytesProcessed(i64(state.iterations()) * i64(plain.size()));
  state.counters["ratio"] = double(_Coded(encode).size()) / double(plain.size());
  state.counters["x_memcpy"] = _RatioToMemcpy([&] { _Run(plain, encode); });
}

void _Decode(benchmark::State& state, Coder encode, Coder decode) {
  const Bytes& plain = _Plain();
  const Bytes coded = _Coded(encode);
  for (auto _ : state) _Run(coded, decode);
  state.SetBytesProcessed(i64(state.iterations()) * i64(plain.size()));  // decoded bytes
  state.counters["x_memcpy"] = _RatioToMemcpy([&] { _Run(coded, decode); });
}

void BM_RleEncode(benchmark::State& state) { _Encode(state, MEM_RLE_ENCODE); }
void BM_RleDecode(benchmark::State& state) { _Decode(state, MEM_RLE_ENCODE, MEM_RLE_DECODE); }
void BM_HufEncode(benchmark::State& state) { _Encode(state, MEM_HUF_ENCODE); }
void BM_HufDecode(benchmark::State& state) { _Decode(state, MEM_HUF_ENCODE, MEM_HUF_DECODE); }
BENCHMARK(BM_RleEncode);
BENCHMARK(BM_RleDecode);
BENCHMARK(BM_HufEncode);
BENCHMARK(BM_HufDecode);

}  // namespace
