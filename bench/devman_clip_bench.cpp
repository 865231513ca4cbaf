// Play on an open clip of a simulation disk server (type 30) behind a media player device: the
// round trip from message 7 to its message 9 at the client, beside Send Status (54), which the
// server answers itself, in the same run over the same connection. The device manager runs in
// this process on the message server and is pumped as its idle would (the container look-ups are
// a table until the container database is built, so the program itself cannot open a clip yet).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/qv_server.h"
#include "players/mpr.h"
#include "server/devman.h"
#include "server/devman_cont.h"

namespace {

constexpr u32 kPLAYER = 4001;

u32 _APP_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}
void _APP_STATUS(CLS_PIPE* pipe, i16 status, void*) { DEVMAN_HANDLE_CLS_STATUS(pipe, status); }

struct Client {
  u32 results = 0;
  u32 lastResult = 0xFFFFFFFF;
  u32 capture = 0;
};

u32 _CLIENT_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* c = static_cast<Client*>(refcon);
  const u8* b = static_cast<const u8*>(data);
  if (code == kDEVMAN_MSG_CMD_RESULT && size >= sizeof(DEVMAN_CMD)) {
    ++c->results;
    c->lastResult = u32(b[76]) << 24 | u32(b[77]) << 16 | u32(b[78]) << 8 | b[79];
  }
  if (code == kDEVMAN_MSG_CAPTURE_REPLY && size == sizeof(DEV_CAP))
    c->capture = u32(b[4]) << 24 | u32(b[5]) << 16 | u32(b[6]) << 8 | b[7];
  MEM_DISPOSE_PTR(&data);
  return 0;
}

struct Installation {
  QV_SERVER* server = nullptr;
  CLS_CLIENT* client = nullptr;
  Client seen;
  u32 clipId = 0;

  Installation() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    if (!_Mac_STARTUP(mkdtemp(tmpl)) || !CLS_INIT()) std::abort();
    SERVER_INIT(&server, reinterpret_cast<const u8*>("\x08Kelvaros"), 0, _APP_DATA, nullptr, _APP_STATUS);
    if (!server) std::abort();
    DEVMAN_INIT(server, &server->dataFolder, 0, 0);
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
    CLS_ADR a;
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, SERVER_GET_PORT(server));
    client = CLS_CLIENT_INIT(_CLIENT_DATA, nullptr, nullptr, &seen);
    if (!client || !CLS_CLIENT_OPEN(client, &a)) std::abort();
    DEVMAN_CAPTURE_REQ r{};
    r.deviceId = d->info.id;
    r.usage = 2;
    _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
    CLS_CLIENT_SEND(client, &r, kDEVMAN_MSG_CAPTURE, sizeof r);
    while (!seen.capture) Pump();
    CLIPSTUFF cs{};
    cs.entryId = 1;
    cs.clientKey = clipId = 99;
    _DEVMAN_SWIXEL_CLIPSTUFF(&cs);
    if (RoundTrip(kDEVMAN_CMD_CLIP_LOAD, 0, &cs, sizeof cs) != 0) std::abort();
  }
  ~Installation() {
    client->pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);
    CLS_CLIENT_KILL(client);
    DEVMAN_KILL();
    SERVER_KILL(server);
  }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    DEVMAN_IDLE();
    SERVER_IDLE(server);
    CLS_CLIENT_IDLE(client);
  }
  // Sends one command asking for its result and pumps until the result is in; answers it.
  u32 RoundTrip(u16 code, u32 clip, const void* extra = nullptr, u32 extraSize = 0) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(extraSize);
    c->captureId = seen.capture;
    c->code = code;
    c->clipId = clip;
    c->resultToken = 1;
    if (extra) std::memcpy(DEVMAN_CMD_EXTRA(c), extra, extraSize);
    const u32 size = DEVMAN_CMD_SIZE(c);
    _DEVMAN_SWIXEL_CMD(c);
    const u32 want = seen.results + 1;
    CLS_CLIENT_SEND(client, c, kDEVMAN_MSG_CMD, size);
    MEM_DISPOSE_PTR(&c);
    while (seen.results < want) Pump();
    return seen.lastResult;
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
