// The paged index against std::map: 100000 u32 keys inserted into one index and looked up again,
// beside the same through std::map in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "db/ztb_idx.h"
#include "framework/mem.h"

namespace {

constexpr u32 kKEYS = 100000;

// The fixed seed gives both benchmarks the same keys in the same order on every run. Repeats are
// not filtered out: 100000 draws from 2^32 values give about one equal pair on average.
std::vector<u32> _KEYS() {
  std::vector<u32> keys(kKEYS);
  std::mt19937 rng(42);
  for (u32& k : keys) k = rng();
  return keys;
}

// Clearing the struct first leaves the field's offset at 0, so the key is the first four bytes of
// a record. The name is a length byte, 4, then its letters.
ZTBFIELD _FIELD() {
  ZTBFIELD f;
  std::memset(&f, 0, sizeof(f));
  f.type = kZTB_FT_U32;
  f.size = 4;
  f.id = FOURCC("Numb");
  f.name[0] = 4;
  std::memcpy(f.name + 1, "Numb", 4);
  return f;
}

void BM_IndexInsertAndFind(benchmark::State& state) {
  std::vector<u32> keys = _KEYS();
  ZTBFIELD f = _FIELD();
  for (auto _ : state) {
    ZTBINDEX* x = _ZTB_IDX_CREATE_EXT(nullptr, &f, 0, 1);
    u8 record[8] = {};
    for (u32 i = 0; i < kKEYS; i++) {
      std::memcpy(record, &keys[i], 4);
      _ZTB_IDX_INSERT(x, record, i, 0, 0, 0, 0);
    }
    u32 found = 0;
    for (u32 i = 0; i < kKEYS; i++) {
      u32 b = 0, p = 0;
      found += ZTB_IDX_FIND_FIRST_BY_KEY(x, &keys[i], &b, &p);
    }
    benchmark::DoNotOptimize(found);
    _ZTB_IDX_DISPOSE(&x);
  }
  // Each key counts twice, once inserted and once looked up: 200000 items per iteration. Creating
  // and disposing of the index is timed too.
  state.SetItemsProcessed(state.iterations() * kKEYS * 2);
}
BENCHMARK(BM_IndexInsertAndFind)->Unit(benchmark::kMillisecond);

void BM_StdMapInsertAndFind(benchmark::State& state) {
  std::vector<u32> keys = _KEYS();
  for (auto _ : state) {
    // A multimap keeps an entry for every insert, even when a key repeats.
    std::multimap<u32, u32> m;
    for (u32 i = 0; i < kKEYS; i++) m.emplace(keys[i], i);
    u32 found = 0;
    for (u32 i = 0; i < kKEYS; i++) found += m.find(keys[i]) != m.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKEYS * 2);
}
BENCHMARK(BM_StdMapInsertAndFind)->Unit(benchmark::kMillisecond);

}  // namespace
