// Play on an open clip of a simulation disk server (type 30) behind a media player device: the
// round trip from message 7 to its message 9 at the client, beside Send Status (54), which the
// server answers itself, in the same run over the same connection. The device manager runs in
// this process on the message server and is pumped as its idle would, the clip's entry in the
// container base.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "players/mpr.h"
#include "server/devman_cont.h"
#include "support/devman_loop.h"

namespace {

constexpr u32 kPLAYER = 4001;

struct Installation : BenchDevman {
  u32 clipId = 0;

  Installation() {
    DEVSETUP setup{};
    setup.type = kMPR_DUMMY_DISK;
    std::memcpy(setup.name, "\x04" "Disk", 5);
    setup.deviceId = kPLAYER;
    MPR_DEV* player = _MPR_DEV_CREATE_ONE(&setup, 1, 0, 0);
    if (!player || !_MPR_DEV_OPEN(player)) std::abort();
    DEVMAN_ADD_CONTAINER(nullptr, 0, 600, reinterpret_cast<const u8*>("\x05" "Media"), kDEVMAN_CONT_MEDIA);
    QVFSSPEC file{};
    std::memcpy(file.name, "\x04" "News", 5);
    if (!DEVMAN_ADD_CONTAINER_ENTRY(&file, 600, 1, 0, 0, nullptr)) std::abort();
    MED_INFO info{};
    DEVMAN_DEVICE_INFO_DEFAULT(&info);
    info.type = kMED_TYPE_PLAYER;
    std::memset(info.settings, 0, sizeof info.settings);
    std::memcpy(info.settings, &kPLAYER, sizeof kPLAYER);
    DEVMAN_DEVICE* d = DEVMAN_DEVICE_NEW(&info);
    if (!d) std::abort();
    Capture(d->info.id);
    CLIPSTUFF cs{};
    cs.entryId = 1;
    cs.clientKey = clipId = 99;
    _DEVMAN_SWIXEL_CLIPSTUFF(&cs);
    if (RoundTrip(kDEVMAN_CMD_CLIP_LOAD, 0, &cs, sizeof cs) != 0) std::abort();
  }
};

Installation& _INST() {
  static Installation inst;
  return inst;
}

void BM_PlayOnOpenClipRoundTrip(benchmark::State& state) {
  Installation& inst = _INST();
  for (auto _ : state)
    if (inst.RoundTrip(kDEVMAN_CMD_PLAY, inst.clipId) != 0) state.SkipWithError("Play failed");
}
BENCHMARK(BM_PlayOnOpenClipRoundTrip)->UseRealTime();

// The baseline: a command the server answers itself, over the same connection.
void BM_SendStatusRoundTrip(benchmark::State& state) {
  Installation& inst = _INST();
  for (auto _ : state)
    if (inst.RoundTrip(kDEVMAN_CMD_SEND_STATUS, 0) != 0) state.SkipWithError("Send Status failed");
}
BENCHMARK(BM_SendStatusRoundTrip)->UseRealTime();

}  // namespace
