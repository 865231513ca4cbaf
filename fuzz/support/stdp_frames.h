// Frames as the protocol engine's own framings write them, for seeds: a port of the framing on a
// pipe that swallows everything, whose writer puts each command into its transmit buffer.
#pragma once

#include <vector>

#include "framework/mem.h"
#include "fuzz_seeds.h"
#include "recorders/stdp.h"
#include "sink_pipe.h"

struct FuzzCommand {
  u8 command;  // first command byte (for VSR the command, for Pro-Bel the only one)
  u8 second;   // second command byte (VSR: the macro)
  std::vector<u8> data;
};

inline u32 _FUZZ_STDP_DONE(StdpPort*, u32, StdpCommand*, void*, u32, STDP_REF) { return 0; }

// The framed bytes of the commands, one after the other, as the framing of `protocol` writes them
// in the controller's role (or the device's, whose frames are the answers).
inline FuzzBytes FUZZ_STDP_FRAMES(u32 protocol, u8 controller, const std::vector<FuzzCommand>& commands) {
  static CLS_PIPE* pipes = nullptr;
  static CLS_PIPE* pipe = nullptr;
  if (!pipe) {
    pipe = CLS_PIPE_NEW(&pipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
    if (!pipe) return {};
    SINK_PIPE_ATTACH(pipe, 8192);
  }
  StdpParams p{};
  p.protocol = protocol;
  p.controller = controller;
  p.unit = 1;
  p.channel = 2;
  StdpPort* port = STDP_PORT_NEW(&p, pipe, nullptr, nullptr, nullptr);
  FuzzBytes out;
  if (!port) return out;
  for (const FuzzCommand& c : commands) {
    const u8 length = u8(c.data.size());
    const void* data = c.data.empty() ? nullptr : c.data.data();
    if (protocol == kSTDP_AMP) STDP_CMD_AMP(port, 0, c.command, c.second, data, length, 0, _FUZZ_STDP_DONE, 0, 0, 0);
    else if (protocol == kSTDP_VSR) STDP_CMD_VSR(port, 0, c.command, c.second, data, length, 0, _FUZZ_STDP_DONE, 0, 0);
    else if (protocol == kSTDP_PROBEL || protocol == kSTDP_PROBEL_DLE)
      STDP_CMD_PROBEL(port, 0, c.command, data, length, 0, _FUZZ_STDP_DONE, 0, 0);
    else STDP_CMD_TYPE1(port, 0, c.command, c.second, data, length, 0, _FUZZ_STDP_DONE, 0, 0);
    StdpCommand* cmd = port->queue;
    if (!cmd) continue;
    MEM_LLD_UNLINK(cmd, &port->queue);
    const u16 n = port->writer(port, cmd);
    out.insert(out.end(), port->txBuffer, port->txBuffer + n);
    _STDP_CMD_PUTBACK(port, cmd);
  }
  STDP_PORT_KILL(&port);
  return out;
}
