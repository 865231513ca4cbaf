// Any byte stream as a peer's frames, for every framing in both roles: the bytes reach the
// protocol's reader in reads of varying length (at most the port's receive buffer), with a fresh
// command standing in the controller's current slot after each dispatched reply. Nothing may read
// or write out of bounds, and no hook may be handed more data than a record's data area holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "recorders/stdp.h"
#include "support/sink_pipe.h"
#include "support/fuzz_seeds.h"
#include "support/stdp_frames.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kProtocols[] = {kSTDP_VSR, kSTDP_VTR, kSTDP_VDCP, kSTDP_PROBEL, kSTDP_PROBEL_DLE, kSTDP_VACP, kSTDP_AMP};

CLS_PIPE* gPipes = nullptr;

CLS_PIPE* Pipe() {
  static CLS_PIPE* pipe = nullptr;
  if (pipe) return pipe;
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = MakeTempHome(tmpl);
  _Mac_STARTUP(home.c_str());
  pipe = CLS_PIPE_NEW(&gPipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
  if (!pipe) abort();
  SINK_PIPE_ATTACH(pipe, 8192);
  return pipe;
}

u32 Done(StdpPort*, u32, StdpCommand* cmd, void* data, u32 length, STDP_REF) {
  if (length > kSTDP_DATA_MAX || (data && static_cast<u8*>(data) + length > cmd->data + kSTDP_DATA_MAX)) abort();
  return 0;
}
u32 Incoming(StdpPort*, u32, StdpCommand* rec, void* data, u32 length, void*) {
  if (length > kSTDP_DATA_MAX || (data && static_cast<u8*>(data) + length > rec->data + kSTDP_DATA_MAX)) abort();
  return 0;
}

void MakeSeeds() {
  for (size_t i = 0; i < sizeof kProtocols / sizeof kProtocols[0]; ++i) {
    const FuzzBytes frames = FUZZ_STDP_FRAMES(kProtocols[i], 1, {{0x02, 0x01, {}}, {0x06, 0x20, {0x0A}},
                                                                  {0x02, 0x31, {0x0A, 0x00, 0x12, 0x34}}});
    FUZZ_SEED(("device-" + std::to_string(i)).c_str(), FUZZ_PREFIXED({u8(i), 14}, frames));
    FUZZ_SEED(("controller-" + std::to_string(i)).c_str(), FUZZ_PREFIXED({u8(0x80 | i), 3}, frames));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Pipe();
  FUZZ_SEEDS_RUN(MakeSeeds);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CLS_PIPE* pipe = Pipe();
  StdpParams p{};
  p.protocol = kProtocols[(data[0] & 0x7F) % (sizeof kProtocols / sizeof kProtocols[0])];
  p.controller = (data[0] & 0x80) ? 1 : 0;
  p.trace = data[1] & 1;
  p.unit = 1;
  p.channel = 2;
  StdpPort* port = STDP_PORT_NEW(&p, pipe, nullptr, nullptr, Incoming);
  if (!port) abort();
  const size_t step = 1 + (data[1] >> 1);
  size_t at = 2;
  while (at < size) {
    if (p.controller && !port->current) {
      STDP_CMD_TYPE1(port, 0, 2, 0x01, nullptr, 0, 0, Done, 0, 0);
      port->current = port->queue;
      MEM_LLD_UNLINK(port->current, &port->queue);
    }
    const u16 n = u16(std::min({step, size - at, size_t(port->rxSize)}));
    // the engine reads into the port's receive record in both roles and dispatches every frame
    port->reader(port, port->receive, data + at, n);
    at += n;
  }
  STDP_PORT_KILL(&port);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
