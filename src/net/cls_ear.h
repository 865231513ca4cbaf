// Listeners: the passive side of TCP (and, once it exists, AppleTalk). A listener lets the listening
// pipes linked to it take incoming connections; it tells its owner through its hook once it is bound.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_pipe.h"

typedef struct CLS_EAR CLS_EAR;
typedef struct OT_EAR OT_EAR;

// Events: 3 a connection request (answer the pipe to take it, NULL refuses), 4 answer the head of
// the owner's pipe list, 5 the TCP listener has bound (its port is now in the ear).
typedef CLS_PIPE* (*CLS_EAR_HOOK)(CLS_EAR* ear, void* owner, i16 event);

enum : i16 {
  kCLS_EAR_REQUEST = 3,
  kCLS_EAR_PIPES = 4,
  kCLS_EAR_BOUND = 5,
};

struct CLS_EAR {
  CLS_EAR* next;      // the owner's list
  CLS_EAR* prev;
  void* owner;        // passed to the hook
  i16 kind;           // 1 AppleTalk, 2 TCP/IP
  u16 port;           // the bound port, 0 until the TCP listener has bound
  OT_EAR* listener;   // the transport listener, NULL when none was made
  CLS_EAR_HOOK hook;
};

// A listener of kind 1 or 2 on a TCP port (0: any port, read back from the ear once bound);
// queue length 0 makes an ear without a transport listener.
CLS_EAR* CLS_EAR_NEW(CLS_EAR** list, CLS_EAR_HOOK hook, i16 kind, ConstStringPtr atName, ConstStringPtr atType,
                     void* owner, i16 port, u16 queueLength);
// A TCP listener on one local address only (host order; 0 every address of this machine).
CLS_EAR* CLS_EAR_NEW_TCP_ON(CLS_EAR** list, CLS_EAR_HOOK hook, void* owner, u32 ip, i16 port, u16 queueLength);
void CLS_EAR_KILL(CLS_EAR* ear, CLS_EAR** list);
// Runs every ear of the list; answers false.
bool CLS_EARS_IDLE(CLS_EAR* first);
