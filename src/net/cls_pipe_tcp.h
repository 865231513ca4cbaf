// TCP pipes and listeners: the pipe's transport table for kind 2 and the translation of endpoint
// events into pipe flags and statuses.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_ear.h"
#include "net/cls_pipe.h"
#include "net/ot.h"

// The transport context of TCP (and AppleTalk) pipes.
typedef struct CLS_PIPE_XPORT {
  OT_PEER* peer;
  i16 writeState;  // 0 idle or done, 1 outstanding, negative after a failed write
  i16 openState;   // 1 while an outgoing connection is under way, 0, or the last failure code
} CLS_PIPE_XPORT;

bool CLS_PIPE_TCP_INIT(CLS_PIPE* pipe, u8 listen, u16 port);
bool CLS_PIPE_TCP_OPEN_ASYNC(CLS_PIPE* pipe, u32 ip, i16 port);
i16 CLS_PIPE_TCP_OPEN_ASYNC_TEST(CLS_PIPE* pipe);
bool CLS_PIPE_TCP_OPEN(CLS_PIPE* pipe, CLS_ADR* address);
bool CLS_PIPE_TCP_CLOSE(CLS_PIPE* pipe);
void CLS_PIPE_TCP_KILL(CLS_PIPE* pipe);
i16 CLS_PIPE_TCP_IDLE(CLS_PIPE* pipe);
bool CLS_PIPE_TCP_READ(CLS_PIPE* pipe, void* buffer, u16* length);
bool CLS_PIPE_TCP_WRITE(CLS_PIPE* pipe, const void* buffer, u16* length);
bool CLS_PIPE_TCP_COUNT(CLS_PIPE* pipe, u16* count);
i16 CLS_PIPE_TCP_WDONE(CLS_PIPE* pipe);

bool CLS_EAR_TCP_INIT(CLS_EAR* ear, u16 port, u16 queueLength);
// The same on one local address (host order; 0 every address).
bool CLS_EAR_TCP_INIT_ON(CLS_EAR* ear, u32 ip, u16 port, u16 queueLength);
void CLS_EAR_TCP_IDLE(CLS_EAR* ear);
void CLS_EAR_TCP_KILL(CLS_EAR* ear);
