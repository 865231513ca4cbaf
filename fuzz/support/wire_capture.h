// The wire bytes the packet layer writes for a message, for seed inputs: a pipe of its own whose
// transport keeps every write, so a seed is exactly what a well-behaved peer sends.
#pragma once

#include <cstring>
#include <vector>

#include "net/cls_pad.h"
#include "sink_pipe.h"

inline std::vector<u8>* gWIRE_CAPTURE = nullptr;

inline bool _WIRE_CAPTURE_WRITE(CLS_PIPE*, const void* data, u16* length) {
  const u8* b = static_cast<const u8*>(data);
  if (gWIRE_CAPTURE) gWIRE_CAPTURE->insert(gWIRE_CAPTURE->end(), b, b + *length);
  return true;
}

// What the packet layer writes on a pipe with packets of `maxPacket` bytes after `queue(pipe)` has
// queued its messages (and set the pipe's coding flags if it likes).
template <typename F>
inline std::vector<u8> WIRE_CAPTURE(u16 maxPacket, F queue) {
  static CLS_PIPE* pipes = nullptr;
  CLS_PIPE* p = CLS_PIPE_NEW(&pipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
  std::vector<u8> out;
  if (!p) return out;
  SINK_PIPE_ATTACH(p, maxPacket);
  p->write = _WIRE_CAPTURE_WRITE;  // a sink that keeps what it is given
  gWIRE_CAPTURE = &out;
  queue(p);
  for (int i = 0; i < 1000 && (p->outputQueue || p->packetOut); ++i)
    CLS_PROCESS_PIPE_OUT_PACKETS(p, nullptr, nullptr, nullptr);
  gWIRE_CAPTURE = nullptr;
  CLS_PIPE_KILL(p, &pipes);
  return out;
}
// One message as the packet layer sends it, coded as the pipe flags `coding` ask.
inline std::vector<u8> WIRE_MESSAGE(u32 code, const void* data, u32 size, u16 maxPacket = 8192, u32 coding = 0) {
  return WIRE_CAPTURE(maxPacket, [&](CLS_PIPE* p) {
    p->flags |= coding;
    CLS_PAD_MAKE(&p->outputQueue, p, data, size, code, maxPacket, 0);
  });
}
