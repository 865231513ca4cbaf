// Export speed: 20000 records of a four-field table written from a cursor's found set as
// tab-delimited text and as a native exchange file, beside the plain host work that gives the same
// bytes (snprintf lines through stdio, one fwrite of the record block), in the same run. The ratio
// counters say how many times the plain work the export costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_curs.h"
#include "db/ztb_exchange.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kRECORDS = 20000;
constexpr u32 kTABLE = FOURCC("Medi");

struct World {
  std::string home;
  ZTBCURSOR* cursor = nullptr;
  std::vector<u8> records;
};

World& _World() {
  static World w = [] {
    World x;
    char t[] = "/tmp/tavik-bench-XXXXXX";
    x.home = MakeTempHome(t);
    _Mac_STARTUP(x.home.c_str());
    QVFSSPEC home{};
    FT_SPEC_FROM_HOST_PATH(x.home, &home, 1);
    Str255 n, f;
    QV_PSTR_FROM_C(n, "Media");
    ZTBBASE* base = ZTB_BASE_NEW(&home, n, FOURCC("BNCH"));
    ZTB_BASE_TABLE_CREATE_BEGIN(base, n, kTABLE);
    const struct {
      const char* name;
      u16 type;
    } fields[] = {{"Name", kZTB_FT_STR63}, {"Kind", kZTB_FT_U32}, {"Code", kZTB_FT_U32}, {"Len ", kZTB_FT_U32}};
    for (const auto& d : fields) {
      QV_PSTR_FROM_C(f, d.name);
      const u32 id = (u32(u8(d.name[0])) << 24) | (u32(u8(d.name[1])) << 16) | (u32(u8(d.name[2])) << 8) | u8(d.name[3]);
      ZTB_BASE_TABLE_CREATE_FIELD(base, kTABLE, id, f, d.type, 0, 0);
    }
    ZTB_BASE_TABLE_CREATE_END(base, kTABLE);
    ZTB_BASE_MOUNT(base);
    x.cursor = ZTB_CURS_NEW(FOURCC("BNCH"), kTABLE, 0, nullptr, nullptr, 0);
    const ZTBDESC* d = &x.cursor->desc;
    x.records.assign(u64(kRECORDS) * d->recordSize, 0);
    for (u32 i = 0; i < kRECORDS; i++) {
      u8* r = x.records.data() + u64(i) * d->recordSize;
      const u32 id = i + 1;
      std::memcpy(r, &id, 4);
      r[24] = 1;
      for (u16 k = 1; k < d->fieldCount; k++) {
        const ZTBFIELD& fd = d->fields[k];
        if (fd.type == kZTB_FT_STR63) {
          char s[32];
          std::snprintf(s, sizeof s, "Clip number %u", i);
          QV_PSTR_FROM_C(r + fd.offset, s, 63);
        } else {
          const u32 v = i * 7 + k;
          std::memcpy(r + fd.offset, &v, 4);
        }
        r[fd.offset + fd.size] = 1;
      }
    }
    ZTB_CURS_FOUND_SET(x.cursor, x.records.data(), kRECORDS, 1);
    return x;
  }();
  return w;
}

// The same text through stdio: one snprintf per line.
void _PLAIN_TEXT(const World& w) {
  FILE* f = std::fopen((w.home + "/plain.txt").c_str(), "wb");
  std::fputs("Name\tKind\tCode\tLen \t\r", f);
  char line[128];
  for (u32 i = 0; i < kRECORDS; i++) {
    int n = std::snprintf(line, sizeof line, "Clip number %u\t%u\t%u\t%u\t\r", i, i * 7 + 1, i * 7 + 2, i * 7 + 3);
    std::fwrite(line, 1, size_t(n), f);
  }
  std::fclose(f);
}

// The records' bytes in one write.
void _PLAIN_NATIVE(const World& w) {
  FILE* f = std::fopen((w.home + "/plain.bin").c_str(), "wb");
  std::fwrite(w.records.data(), 1, w.records.size(), f);
  std::fclose(f);
}

bool _EXPORT(World& w, u16 format) {
  QVFSSPEC spec{};
  FT_SPEC_FROM_HOST_PATH(w.home + "/out", &spec, 0);
  return ZTB_EXCHANGE_EXPORT(w.cursor, 0, &spec, format, 1);
}

// Our time over the plain time, each taken as the mean of a few runs back to back.
template <class Ours, class Plain>
double _RATIO(Ours ours, Plain plain) {
  auto time = [](auto fn) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  return time(ours) / time(plain);
}

void _BENCH(benchmark::State& state, u16 format, void (*plain)(const World&)) {
  World& w = _World();
  for (auto _ : state) benchmark::DoNotOptimize(_EXPORT(w, format));
  state.SetItemsProcessed(state.iterations() * kRECORDS);
  state.counters["x_plain"] = _RATIO([&] { _EXPORT(w, format); }, [&] { plain(w); });
}

void _BENCH_PLAIN(benchmark::State& state, void (*plain)(const World&)) {
  World& w = _World();
  for (auto _ : state) plain(w);
  state.SetItemsProcessed(state.iterations() * kRECORDS);
}

void BM_PlainText(benchmark::State& state) { _BENCH_PLAIN(state, _PLAIN_TEXT); }
void BM_ExportText(benchmark::State& state) { _BENCH(state, kZTB_EXCHANGE_TEXT, _PLAIN_TEXT); }
void BM_PlainNative(benchmark::State& state) { _BENCH_PLAIN(state, _PLAIN_NATIVE); }
void BM_ExportNative(benchmark::State& state) { _BENCH(state, kZTB_EXCHANGE_NATIVE, _PLAIN_NATIVE); }

BENCHMARK(BM_PlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportNative)->Unit(benchmark::kMillisecond);

}  // namespace
