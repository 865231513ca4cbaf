// The entry list of a container of 10000 entries (and of 1000) (command 55 with sub-code 109): the round trip
// from message 7 to its message 9 at the client, with the 10000 records of 596 bytes it carries,
// beside a plain cursor scan of the same records in the same base (the query by container and the
// copy of each entry's properties), in the same run. The device manager runs in this process on
// the message server and is pumped as its idle would, with room for messages of 16 MB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/ztb_curs.h"
#include "server/devman_cont.h"
#include "support/devman_loop.h"

namespace {

// Two containers: one of 1000 entries and one of 10000; the container id is the entry count.
struct Installation : BenchDevman {
  Installation() {
    for (u32 size : {1000u, 10000u}) {
      if (!DEVMAN_ADD_CONTAINER(nullptr, 0, size, reinterpret_cast<const u8*>("\x05" "Media"), kDEVMAN_CONT_MEDIA))
        std::abort();
      for (u32 i = 1; i <= size; ++i) {
        QVFSSPEC file{};
        file.name[0] = u8(std::snprintf(reinterpret_cast<char*>(file.name + 1), 63, "Clip %05u.mov", i));
        if (!DEVMAN_ADD_CONTAINER_ENTRY(&file, size, size * 100 + i, 0, 0, nullptr)) std::abort();
      }
    }
    // The shipped settings let a message be at most 1 MB, which a list of more than about 2000
    // entries passes: the server would close the connection. This run allows 16 MB.
    server->server->settings.maxMessageKB = 16384;
    Capture(gDEVMAN.devices->info.id);
  }
};

Installation& _INST() {
  static Installation inst;
  return inst;
}

void BM_ListEntriesCommand(benchmark::State& state) {
  Installation& inst = _INST();
  const u32 n = u32(state.range(0));
  for (auto _ : state) {
    if (inst.RoundTrip(kDEVMAN_CMD_CONTAINER, 0, nullptr, 0, 109, n) != 0 || inst.seen.lastParam1 != n ||
        inst.seen.lastExtra != n * kDEVMAN_PROP_SIZE)
      state.SkipWithError("the list is not whole");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ListEntriesCommand)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: the same query and the same copies, through a cursor, nothing sent.
void BM_PlainCursorScan(benchmark::State& state) {
  _INST();
  const u32 n = u32(state.range(0));
  std::vector<u8> out(n * kDEVMAN_PROP_SIZE);
  for (auto _ : state) {
    u32 container = n;
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_FIELD(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, nullptr, FOURCC("DISK"), &container,
                                         kZTB_CF_STORED | kZTB_CF_NO_TRIGGERS);
    const u32 found = c ? ZTB_CURS_RECORD_COUNT(c, 0) : 0;
    for (u32 i = 0; i < found; ++i)
      ZTB_CURS_FIELD_GET(c, 0, FOURCC("PROP"), i, &out[i * kDEVMAN_PROP_SIZE], kDEVMAN_PROP_SIZE);
    ZTB_CURS_DISPOSE(&c);
    if (found != n) state.SkipWithError("the scan is not whole");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlainCursorScan)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
