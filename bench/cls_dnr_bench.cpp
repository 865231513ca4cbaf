// Answers that need no name service: a name found in a cache of a few hundred entries, and dotted
// text, beside the host's own numeric getaddrinfo in the same run (the floor for turning text into
// an address without the network). Neither path may queue a request or reach the name service.
#include <benchmark/benchmark.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_io.h"
#include "framework/mac.h"
#include "framework/qvt.h"
#include "net/cls.h"
#include "net/cls_dnr.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kEntries = 300;

CLS_ADR Tcp(const char* host) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_TCPIP;
  QV_PSTR_FROM_C(a.host, host);
  a.port = 8026;
  return a;
}

// Starts the framework once and fills the cache with kEntries names; the one looked up is last.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  std::string home = MakeTempHome(tmpl);
  _Mac_STARTUP(home.c_str());
  CLS_INIT();
  QVT now;
  QVT_GET(&now);
  std::vector<CLS_DNR_CACHE_ENTRY> entries(kEntries);
  for (u32 i = 0; i < kEntries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "host%u.studio.example", i);
    entries[i].address = Tcp(name);
    entries[i].address.ip = 0x0A000000 + i + 1;
    QV_PSTR_FROM_C(entries[i].address.resolvedName, name);
    entries[i].stamp = now;
    entries[i].lifetime = kCLS_DNR_LIFETIME;
  }
  FTTAG tag{kCLS_DNR_CACHE_TAG, u32(sizeof(CLS_DNR_CACHE_ENTRY)), kEntries};
  FT_TAG_SWIXEL(&tag);
  std::string folder = home + "/TAVIK Bench Settings/TAVIK Bench";
  std::filesystem::create_directories(folder);
  std::ofstream f(folder + "/DNR-Cache.dat", std::ios::binary);
  f.write(reinterpret_cast<const char*>(&tag), sizeof tag);
  f.write(reinterpret_cast<const char*>(entries.data()), std::streamsize(entries.size() * sizeof entries[0]));
  f.close();
  CLS_DNR_CACHE_READ();
}

void BM_CachedName(benchmark::State& state) {
  Setup();
  char name[64];
  std::snprintf(name, sizeof name, "host%u.studio.example", kEntries - 1);
  for (auto _ : state) {
    CLS_ADR a = Tcp(name);
    if (!CLS_DNR_RESOLVE_ADRES(&a, 0) || gDNRQ) state.SkipWithError("not answered from the cache");
    benchmark::DoNotOptimize(a.ip);
  }
}
BENCHMARK(BM_CachedName);

void BM_DottedText(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    CLS_ADR a = Tcp("10.0.0.5");
    CLS_DNR_RESOLVE_ADRES(&a, 0);
    benchmark::DoNotOptimize(a.ip);
  }
}
BENCHMARK(BM_DottedText);

void BM_BaselineNumericGetaddrinfo(benchmark::State& state) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  for (auto _ : state) {
    addrinfo* list = nullptr;
    if (getaddrinfo("10.0.0.5", nullptr, &hints, &list) == 0) freeaddrinfo(list);
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_BaselineNumericGetaddrinfo);

}  // namespace
