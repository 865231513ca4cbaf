// Listeners: an ear per listening TCP port (or AppleTalk name). Listening pipes created afterwards
// on the same port are linked to its transport listener and take the connections it receives.
#include "net/cls_ear.h"

#include "framework/mem.h"
#include "net/cls.h"
#include "net/cls_pipe_adsp.h"
#include "net/cls_pipe_tcp.h"

namespace {

// Both public constructors end here. An AppleTalk ear ignores ip and port, a TCP ear ignores the
// two names.
CLS_EAR* _NEW(CLS_EAR** list, CLS_EAR_HOOK hook, i16 kind, ConstStringPtr atName, ConstStringPtr atType, void* owner,
              u32 ip, i16 port, u16 queueLength) {
  if (!list || (kind != kCLS_PIPE_APPLETALK && kind != kCLS_PIPE_TCPIP) || !CLS_INIT()) return nullptr;
  // The node joins the caller's list before its transport exists, so a failed start has to take it
  // out again.
  auto* ear = static_cast<CLS_EAR*>(MEM_LLD_CREATE_END(list, sizeof(CLS_EAR), kMEM_CLEAR));
  if (!ear) return nullptr;
  // Filled in before the transport starts, because the init calls receive owner and hook only
  // through the ear.
  ear->kind = kind;
  ear->owner = owner;
  ear->hook = hook;
  // The signed port is reinterpreted, not range-checked: 50000 arrives as -15536 and the cast
  // restores it.
  bool ok = kind == kCLS_PIPE_TCPIP ? CLS_EAR_TCP_INIT_ON(ear, ip, u16(port), queueLength)
                                    : CLS_EAR_ADSP_INIT(ear, atName, atType, queueLength);
  if (!ok) {
    MEM_LLD_DELETE(ear, list);
    return nullptr;
  }
  return ear;
}

}  // namespace

CLS_EAR* CLS_EAR_NEW(CLS_EAR** list, CLS_EAR_HOOK hook, i16 kind, ConstStringPtr atName, ConstStringPtr atType,
                     void* owner, i16 port, u16 queueLength) {
  return _NEW(list, hook, kind, atName, atType, owner, 0, port, queueLength);
}

CLS_EAR* CLS_EAR_NEW_TCP_ON(CLS_EAR** list, CLS_EAR_HOOK hook, void* owner, u32 ip, i16 port, u16 queueLength) {
  return _NEW(list, hook, kCLS_PIPE_TCPIP, nullptr, nullptr, owner, ip, port, queueLength);
}

// The list must be the one the ear was created in. The transport goes first, since it is reached
// through the ear.
void CLS_EAR_KILL(CLS_EAR* ear, CLS_EAR** list) {
  if (!ear || !list) return;
  if (ear->kind == kCLS_PIPE_TCPIP)
    CLS_EAR_TCP_KILL(ear);
  else
    CLS_EAR_ADSP_KILL(ear);
  MEM_LLD_DELETE(ear, list);
}

bool CLS_EARS_IDLE(CLS_EAR* first) {
  for (CLS_EAR* ear = first; ear; ear = ear->next) {
    // _NEW admits just two kinds, so the else branch means AppleTalk.
    if (ear->kind == kCLS_PIPE_TCPIP)
      CLS_EAR_TCP_IDLE(ear);
    else
      CLS_EAR_ADSP_IDLE(ear);
  }
  return false;
}
