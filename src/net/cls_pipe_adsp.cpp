// AppleTalk pipes and listeners. The platform has no AppleTalk, so the library reports it
// unavailable: pipes of kind 1 fail to create, listeners of kind 1 succeed without listening, and
// every call on a pipe that somehow exists answers as a closed pipe does.
#include "net/cls_pipe_adsp.h"

#include "net/cls.h"

bool CLS_PIPE_ADSP_INIT(CLS_PIPE*, u8, ConstStringPtr, ConstStringPtr) { return CLS_ADSP_AVAILABLE(); }
bool CLS_PIPE_ADSP_OPEN_ASYNC(CLS_PIPE*, CLS_ADR*) { return false; }
bool CLS_PIPE_ADSP_OPEN(CLS_PIPE*, CLS_ADR*) { return false; }
bool CLS_PIPE_ADSP_CLOSE(CLS_PIPE*) { return true; }
void CLS_PIPE_ADSP_KILL(CLS_PIPE*) {}
i16 CLS_PIPE_ADSP_IDLE(CLS_PIPE*) { return 0; }
bool CLS_PIPE_ADSP_READ(CLS_PIPE*, void*, u16* length) {
  if (length) *length = 0;
  return false;
}
bool CLS_PIPE_ADSP_WRITE(CLS_PIPE*, const void*, u16* length) {
  if (length) *length = 0;
  return false;
}
bool CLS_PIPE_ADSP_COUNT(CLS_PIPE*, u16* count) {
  if (count) *count = 0;
  return true;
}
i16 CLS_PIPE_ADSP_WDONE(CLS_PIPE*) { return 0; }
bool CLS_PIPE_ADSP_RESOLVE_ADRES(CLS_ADR*) { return false; }

bool CLS_EAR_ADSP_INIT(CLS_EAR*, ConstStringPtr, ConstStringPtr, u16) { return true; }
void CLS_EAR_ADSP_KILL(CLS_EAR*) {}
i16 CLS_EAR_ADSP_IDLE(CLS_EAR*) { return 0; }
