// The message client: one connection to a message server, run by the owner's idle. It answers
// the server's half of the connection handshake, keeps the offset between the server's clock and
// ours, hands every message, file and pipe status to the owner's hooks, and can make a synchronous
// request that waits (with a time-out) for a reply with one of two codes.
#pragma once

#include "framework/qv_types.h"
#include "framework/qvd.h"
#include "net/cls_adr.h"
#include "net/cls_pad.h"
#include "net/cls_pipe.h"

// A reply code still owed by the server to a request that gave up waiting for it.
typedef struct CLS_CLIENT_OWED {
  u32 code1;
  u32 code2;
  u32 count;
} CLS_CLIENT_OWED;

typedef struct CLS_CLIENT {
  struct CLS_CLIENT* next;   // the process's client list gCLSC
  struct CLS_CLIENT* prev;
  CLS_PIPE* pipe;            // NULL until the first open and after a close
  u8 autoReconnect;          // copied into the pipe's auto-reconnect bit when the pipe is made
  QVD clockOffset;           // distance between the server's clock and ours (status 11)
  u8 serverAhead;            // the server's clock is the later one
  CLS_DATA_HOOK dataHook;    // never NULL: a hook that discards when the creator gives none
  CLS_FILE_HOOK fileHook;
  CLS_STATUS_HOOK statusHook;
  void* refcon;
  CLS_PIPE* pipes;           // the list head the client's one pipe lives in
  CLS_CLIENT_OWED* owed;     // a MEM_DB_ array of late replies still to come
  u16 owedCount;
} CLS_CLIENT;

extern CLS_CLIENT* gCLSC;

// ---- life ----
CLS_CLIENT* CLS_CLIENT_INIT(CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook, CLS_STATUS_HOOK statusHook,
                            void* refcon);
CLS_CLIENT* CLS_CLIENT_INIT_AND_OPEN(CLS_ADR* address, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook,
                                     CLS_STATUS_HOOK statusHook, void* refcon);
// Returns at once, the client without pipe (it can be opened again) and its owner told status 4;
// an open connection then flushes what is queued, completes one poll round trip and closes from
// the module's idle hook, at most kCLS_CLIENT_CLOSE_S later.
void CLS_CLIENT_CLOSE(CLS_CLIENT* client);
constexpr u32 kCLS_CLIENT_CLOSE_S = 30;
// Hands an open pipe (already out of its owner's list) to the closing connections.
void _CLS_CLIENT_FINISH_CLOSE(CLS_PIPE* pipe);
// Connections still finishing their close.
u32 _CLS_CLIENT_CLOSING_COUNT();
void CLS_CLIENT_KILL(CLS_CLIENT* client);

// ---- connection ----
bool CLS_CLIENT_OPEN(CLS_CLIENT* client, CLS_ADR* address);
bool CLS_CLIENT_OPEN_ASYNC(CLS_CLIENT* client, CLS_ADR* address);
bool CLS_CLIENT_IS_ONLINE(const CLS_CLIENT* client);
// One service pass; call it from the owner's idle.
bool CLS_CLIENT_IDLE(CLS_CLIENT* client);

// ---- messages ----
bool CLS_CLIENT_SEND(CLS_CLIENT* client, const void* data, u32 code, u32 size);
bool CLS_CLIENT_SEND_EXTENDED(CLS_CLIENT* client, const void* data, u32 code, u32 size, u8 urgent, u8 replace,
                              CLS_PAD_COMPARE compare);
// Sends a request and waits for the reply coded replyCode1 or replyCode2 (seconds 0: 60). The
// caller owns the returned block; NULL when offline, aborted or timed out (timedOut then 1).
void* CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(CLS_CLIENT* client, u32 code, const void* data, u32 size, u32 replyCode1,
                                        u32 replyCode2, u8* timedOut, u32* replyCode, u16 seconds, u8 noAbort);
void* CLS_CLIENT_SYNC_RETRIEVE(CLS_CLIENT* client, u32 code, const void* data, u32 size, u32 replyCode1,
                               u32 replyCode2, u8* timedOut, u32* replyCode);

// The status function of every client pipe (passes each status on to the owner).
void _CLS_CLIENT_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);
