// The KOLT transfer client: numbered connections to the KOLT file-transfer server, each queueing
// copies of objects from one object URL to another and reporting their progress to the
// connection's hook. Until the transfer client is built no connection opens (KOLT_CLIENT_OPEN
// answers false); tests install a stand-in that records the transfers and plays their events.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_adr.h"

// Events a connection reports to its hook.
enum : u32 {
  kKOLT_EVENT_CONNECTION_ERROR = 0,
  kKOLT_EVENT_TRANSFER_DONE = 1,
  kKOLT_EVENT_TRANSFER_FAILED = 2,
  kKOLT_EVENT_CONNECTED = 3,
  kKOLT_EVENT_OPEN_FAILED = 4,
  kKOLT_EVENT_TRANSFER_ACCEPTED = 5,
};
typedef u32 KoltClientEvent;

// hook(transfer id, event, client id, text, refcon, user word): events 1, 2 and 5 carry the
// transfer's user word, events 0 and 4 a user word of 0.
typedef void (*KOLT_CLIENT_HOOK)(u32 transferId, KoltClientEvent event, u32 clientId, ConstStringPtr text,
                                 void* refcon, u32 userWord);

// Opens connection id to the server asynchronously, or reuses the open one with that id; true when
// open or opening.
bool KOLT_CLIENT_OPEN(u32 id, const CLS_ADR* server, u32 reserved, KOLT_CLIENT_HOOK hook, void* refcon,
                      ConstStringPtr clientName);
// Queues the copy of the object at source to destination (object URLs of at most 500 bytes) on
// connection id; flags and parameter go to the server, the user word comes back to the hook. The
// transfer id, 0 when it cannot be queued.
u32 KOLT_CLIENT_TRANSFER(u32 id, const char* source, const char* destination, u32 flags, u32 parameter,
                         u32 userWord);
// Closes connection id at the next idle pass.
void KOLT_CLIENT_CLOSE(u32 id);

// A stand-in for the transfer client (tests): every call goes to it instead. NULL: none.
typedef struct KOLT_CLIENT_STANDIN {
  bool (*open)(u32 id, const CLS_ADR* server, KOLT_CLIENT_HOOK hook, void* refcon, ConstStringPtr clientName);
  u32 (*transfer)(u32 id, const char* source, const char* destination, u32 flags, u32 parameter, u32 userWord);
  void (*close)(u32 id);
} KOLT_CLIENT_STANDIN;
void KOLT_CLIENT_SET_STANDIN(const KOLT_CLIENT_STANDIN* standin);
