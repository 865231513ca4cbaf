// The device manager on the message server in this process, in a fresh temporary home, with one
// message client over loopback that captures a device and sends commands; pumped as the program's
// idle would pump it. For the benchmarks of commands a client sends.
#pragma once

#include <cstdlib>
#include <cstring>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/qv_server.h"
#include "server/devman.h"
#include "support/temp_home.h"

struct BenchDevmanSeen {
  u32 results = 0;
  u32 lastResult = 0xFFFFFFFF;
  u32 lastParam1 = 0;
  u32 lastExtra = 0;
  u32 capture = 0;
};

inline u32 _BENCH_APP_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}
inline void _BENCH_APP_STATUS(CLS_PIPE* pipe, i16 status, void*) { DEVMAN_HANDLE_CLS_STATUS(pipe, status); }

inline u32 _BENCH_BE(const u8* b) { return u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | b[3]; }

inline u32 _BENCH_CLIENT_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* c = static_cast<BenchDevmanSeen*>(refcon);
  const u8* b = static_cast<const u8*>(data);
  if (code == kDEVMAN_MSG_CMD_RESULT && size >= sizeof(DEVMAN_CMD)) {
    ++c->results;
    c->lastResult = _BENCH_BE(b + 76);
    c->lastParam1 = _BENCH_BE(b + 60);
    c->lastExtra = size - u32(sizeof(DEVMAN_CMD));
  }
  if (code == kDEVMAN_MSG_CAPTURE_REPLY && size == sizeof(DEV_CAP)) c->capture = _BENCH_BE(b + 4);
  MEM_DISPOSE_PTR(&data);
  return 0;
}

struct BenchDevman {
  QV_SERVER* server = nullptr;
  CLS_CLIENT* client = nullptr;
  BenchDevmanSeen seen;

  BenchDevman() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    if (!_Mac_STARTUP(MakeTempHome(tmpl)) || !CLS_INIT()) std::abort();
    SERVER_INIT(&server, reinterpret_cast<const u8*>("\x08Kelvaros"), 0, _BENCH_APP_DATA, nullptr, _BENCH_APP_STATUS);
    if (!server) std::abort();
    DEVMAN_INIT(server, &server->dataFolder, 0, 0);
  }
  ~BenchDevman() {
    if (client) {
      client->pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);
      CLS_CLIENT_KILL(client);
    }
    DEVMAN_KILL();
    SERVER_KILL(server);
  }
  // Connects and captures the device (shared).
  void Capture(u32 deviceId) {
    CLS_ADR a;
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, SERVER_GET_PORT(server));
    client = CLS_CLIENT_INIT(_BENCH_CLIENT_DATA, nullptr, nullptr, &seen);
    if (!client || !CLS_CLIENT_OPEN(client, &a)) std::abort();
    DEVMAN_CAPTURE_REQ r{};
    r.deviceId = deviceId;
    r.usage = 2;
    _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
    CLS_CLIENT_SEND(client, &r, kDEVMAN_MSG_CAPTURE, sizeof r);
    while (!seen.capture) Pump();
  }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    DEVMAN_IDLE();
    SERVER_IDLE(server);
    if (client) CLS_CLIENT_IDLE(client);
  }
  // Sends one command asking for its result and pumps until the result is in; answers it.
  u32 RoundTrip(u16 code, u32 clip, const void* extra = nullptr, u32 extraSize = 0, u16 subCode = 0, u32 p1 = 0) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(extraSize);
    c->captureId = seen.capture;
    c->code = code;
    c->subCode = subCode;
    c->param1 = p1;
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
