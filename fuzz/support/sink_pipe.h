// A pipe transport for fuzz programs: nothing ever arrives and every write is taken, so the code
// under test answers into a peer that swallows it.
#pragma once

#include "net/cls_adr.h"
#include "net/cls_pipe.h"

inline bool _SINK_PIPE_READ(CLS_PIPE*, void*, u16* length) {
  *length = 0;
  return false;
}
inline bool _SINK_PIPE_WRITE(CLS_PIPE*, const void*, u16*) { return true; }
inline bool _SINK_PIPE_COUNT(CLS_PIPE* p, u16* count) {
  *count = 0;
  return CLS_PIPE_IS_OPEN(p);
}
inline i16 _SINK_PIPE_DONE(CLS_PIPE*) { return 0; }

// Gives the pipe the sink transport and opens it.
inline void SINK_PIPE_ATTACH(CLS_PIPE* p, u16 maxPacket) {
  p->read = _SINK_PIPE_READ;
  p->write = _SINK_PIPE_WRITE;
  p->count = _SINK_PIPE_COUNT;
  p->writeDone = _SINK_PIPE_DONE;
  p->maxPacket = maxPacket;
  p->createdMaxPacket = maxPacket;
  CLS_ADR loop;
  CLS_ADR_INIT(&loop);
  CLS_PIPE_OPEN(p, &loop);
}
