// The file picker's listing of a folder of 10,000 files, ready for its row view (items read with
// their types, filtered, every row's two texts made), beside a plain readdir and stat of the same
// folder that keeps each name and whether it is a folder.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "support/ratio.h"
#include "support/temp_home.h"
#include "ui/qv_fp.h"

namespace {

// Must stay below 65536, as PickerListing walks the rows with a u16.
constexpr int kFiles = 10000;

const std::string& Folder() {
  static std::string folder = [] {
    char tmpl[] = "/tmp/tavik-bench-fp-XXXXXX";
    std::string home = MakeTempHome(tmpl);
    _Mac_STARTUP(home.c_str());
    const std::string f = home + "/many";
    std::filesystem::create_directories(f);
    // The temporary stream closes at the end of each statement, so every file is written out, one
    // byte long, and only one is open at a time.
    for (int i = 0; i < kFiles; ++i) std::ofstream(f + "/clip " + std::to_string(i) + ".mov") << "x";
    return f;
  }();
  return folder;
}

u32 PickerListing() {
  QVFPSTATE s{};
  s.mode = kQVFP_SELECT_FILE;
  s.filter = kQVFP_ANY_TYPE;
  FT_SPEC_FROM_HOST_PATH(Folder(), &s.folder, 1);
  _QV_FP_LIST(&s);
  u32 chars = 0;
  Str255 text;
  for (u16 r = 0; r < s.count; ++r)
    for (u16 c = 0; c < 2; ++c) {
      _QV_FP_ROW_TEXT(&s, r, c, text);
      // Byte 0 of a Str255 is its length. Summing the lengths gives the row texts a use that
      // DoNotOptimize can keep.
      chars += text[0];
    }
  // Read before the items are freed, so the result does not depend on what the free leaves in s.
  const u32 n = s.count;
  _QV_FP_FREE_ITEMS(&s);
  benchmark::DoNotOptimize(chars);
  return n;
}

u32 PlainListing() {
  std::vector<std::pair<std::string, bool>> items;
  DIR* d = opendir(Folder().c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    // Skips exactly "." and ".."; a name such as ".x" or "..a" is kept.
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    struct stat st{};
    // An entry that cannot be read by stat is left out of the count, and the listing goes on.
    if (stat((Folder() + "/" + e->d_name).c_str(), &st) != 0) continue;
    items.emplace_back(e->d_name, S_ISDIR(st.st_mode));
  }
  closedir(d);
  benchmark::DoNotOptimize(items.data());
  return u32(items.size());
}

void BM_PickerListing10000(benchmark::State& state) {
  // Besides checking the count, this untimed call makes the folder if no earlier call has, keeping
  // the creation of 10,000 files out of the loop below.
  if (PickerListing() != kFiles) {
    state.SkipWithError("the listing missed files");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(PickerListing());
  state.counters["x_baseline"] = BENCH_RATIO(PickerListing, PlainListing, 3);
  state.SetItemsProcessed(state.iterations() * kFiles);
}
// Wall-clock time, so that waits on the file system count as well as processor time.
BENCHMARK(BM_PickerListing10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReaddirStat10000(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PlainListing());
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReaddirStat10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
