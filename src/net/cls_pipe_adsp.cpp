// AppleTalk pipes and listeners. Linux has no AppleTalk, so the library reports it unavailable:
// pipes of kind 1 fail to create (and say why in the log), listeners of kind 1 succeed without
// listening, and every call on a pipe that somehow exists answers as a closed pipe does.
#include "net/cls_pipe_adsp.h"

#include "framework/qv_core_error.h"
#include "net/cls.h"

namespace {

// Names what was asked for, so that a user who still has AppleTalk addresses in a device's
// settings sees which one to change to TCP/IP.
void _LOG_UNAVAILABLE(ConstStringPtr name) {
  Str255 where, none;
  QV_PSTR_FROM_C(where, "[ADSP] AppleTalk is not available on this system");
  QV_PSTR_FROM_C(none, "-");
  QV_CORE_ERROR(where, -1, name && name[0] ? name : none);
}

}  // namespace

bool CLS_PIPE_ADSP_INIT(CLS_PIPE*, u8, ConstStringPtr name, ConstStringPtr) {
  if (CLS_ADSP_AVAILABLE()) return true;
  _LOG_UNAVAILABLE(name);
  return false;
}

bool CLS_PIPE_ADSP_OPEN_ASYNC(CLS_PIPE*, CLS_ADR* address) {
  _LOG_UNAVAILABLE(address ? address->atName : nullptr);
  return false;
}

bool CLS_PIPE_ADSP_OPEN(CLS_PIPE* pipe, CLS_ADR* address) { return CLS_PIPE_ADSP_OPEN_ASYNC(pipe, address); }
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
