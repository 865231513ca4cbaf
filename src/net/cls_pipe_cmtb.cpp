// Serial pipes. The serial connection layer that carries them comes later; until then there is no
// port to open or listen on: a listening serial pipe fails to create, an open fails without a
// status, and a created pipe behaves as a closed one.
#include "net/cls_pipe_cmtb.h"

#include "net/c.h"

// Replaced by listening on the connection (C_LISTEN) when the serial layer lands.
bool CLS_PIPE_CMTB_INIT(CLS_PIPE*, u16, u8 listen) { return !listen; }

// Replaced by C_INDEX_FROM_NAME and C_OPEN; no connection can be found yet.
bool CLS_PIPE_CMTB_OPEN(CLS_PIPE* pipe, CLS_ADR* address) {
  if (!pipe || !address || (pipe->flags & kCLS_PIPE_F_LISTENING)) return false;
  if (C_INDEX_FROM_NAME(address->serialName) < 0) {
    pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);
    return false;
  }
  return false;
}

bool CLS_PIPE_CMTB_CLOSE(CLS_PIPE* pipe) { return pipe && (pipe->flags & kCLS_PIPE_F_OPEN); }
void CLS_PIPE_CMTB_KILL(CLS_PIPE*) {}
i16 CLS_PIPE_CMTB_IDLE(CLS_PIPE*) { return 0; }
bool CLS_PIPE_CMTB_READ(CLS_PIPE*, void*, u16* length) {
  if (length) *length = 0;
  return false;
}
bool CLS_PIPE_CMTB_WRITE(CLS_PIPE*, const void*, u16* length) {
  if (length) *length = 0;
  return false;
}
bool CLS_PIPE_CMTB_COUNT(CLS_PIPE*, u16* count) {
  if (count) *count = 0;
  return false;
}
i16 CLS_PIPE_CMTB_WDONE(CLS_PIPE*) { return 0; }
