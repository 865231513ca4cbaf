// The KOLT transfer client: numbered connections to the KOLT file-transfer server, each queueing
// copies of objects from one object URL to another, sending them once the server has accepted the
// client, and reporting the server's answers to the connection's hook. One idle hook, "KOLT
// Client", runs every connection while any is open. Tests may install a stand-in that takes every
// call instead of the network.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_adr.h"

// Events a connection reports to its hook.
enum : u32 {
  kKOLT_EVENT_CONNECTION_ERROR = 0,  // not raised by the client; kept for the owners' switches
  kKOLT_EVENT_TRANSFER_DONE = 1,
  kKOLT_EVENT_TRANSFER_FAILED = 2,   // with a text
  kKOLT_EVENT_CONNECTED = 3,         // once per connection
  kKOLT_EVENT_OPEN_FAILED = 4,       // with a text; the connection closes
  kKOLT_EVENT_TRANSFER_ACCEPTED = 5,
};
typedef u32 KoltClientEvent;

// Wire message codes.
constexpr u32 kKOLT_MSG_CLIENT_INFO = 0x66636C83;      // client to server, 332 bytes
constexpr u32 kKOLT_MSG_CLIENT_INFO_REPLY = 0x66636C84;
constexpr u32 kKOLT_MSG_TRANSFER = 0x66636C85;         // client to server, 1548 bytes
constexpr u32 kKOLT_MSG_TRANSFER_REPLY = 0x66636C78;
constexpr u32 kKOLT_MSG_TRANSFER_DONE = 0x66636C82;
constexpr u16 kKOLT_VERSION = 2;
constexpr u32 kKOLT_F_SAME_PATH = 1;                   // transfer flag: the destination is the source

// The wire records, in the sender's byte order (marker 1 in that order).
typedef struct KoltClientInfo {
  u16 marker;
  u16 version;
  u8 machineName[64];   // length-prefixed
  u8 clientName[256];   // length-prefixed
  u32 ipAddress;
  u32 connectionId;
} KoltClientInfo;
static_assert(sizeof(KoltClientInfo) == 332);

typedef struct KoltTransferRequest {
  u16 marker;
  u16 zero;
  u32 transferId;
  u32 echo;
  u32 ipAddress;
  u32 connectionId;
  u32 flags;
  u32 parameter;
  char source[500];       // object URLs, zero-terminated
  char destination[500];
  u8 reserved[520];
} KoltTransferRequest;
static_assert(sizeof(KoltTransferRequest) == 1548);

// Replies are read field by field with their sizes checked: client-info reply (marker, version:
// at least 4 bytes), transfer reply (marker, transfer id at 4, echo at 8, accepted at 12, reason
// from 13: at least 14 bytes), transfer done (marker, succeeded at 2, transfer id at 4, echo at 8,
// reason from 12: at least 13 bytes).
constexpr u32 kKOLT_INFO_REPLY_MIN = 4, kKOLT_TRANSFER_REPLY_MIN = 14, kKOLT_DONE_MIN = 13;

// hook(transfer id (0 for connection events), event, connection id, text or NULL, refcon, echo word).
typedef void (*KOLT_CLIENT_HOOK)(u32 transferId, KoltClientEvent event, u32 clientId, ConstStringPtr text,
                                 void* refcon, u32 echo);

// Opens connection id to the server asynchronously. 1 at once when the id is open; 0 when the id
// is 0, the address or hook is missing, or the connection cannot be made or started. An id that
// is closing counts as absent: a new connection takes its place.
u32 KOLT_CLIENT_OPEN(u32 id, const CLS_ADR* server, u32 callerWord, KOLT_CLIENT_HOOK hook, void* refcon,
                     ConstStringPtr clientName);
// Queues the copy of source to destination (object URLs, at most 499 bytes each) on connection id;
// with flag bit 0 the destination is the source. The transfer id, 0 when it cannot be queued.
u32 KOLT_CLIENT_TRANSFER(u32 id, const char* source, const char* destination, u32 flags, u32 parameter,
                         u32 echo);
// Closes connection id at the next idle pass; 0 when there is none.
u8 KOLT_CLIENT_CLOSE(u32 id);

// The module's idle pass (also run by its idle hook).
void KOLT_CLIENT_IDLE();
// Whether the server has accepted connection id's client info and the link is up.
u8 KOLT_CLIENT_IS_READY(u32 id);
// The number of connections (tests).
u32 KOLT_CLIENT_COUNT();
// The data hook of every connection (exposed for the fuzz program): refcon is the connection.
u32 _KOLT_CLIENT_DATA(void* refcon, u32 code, void* data, u32 size, struct CLS_PIPE* pipe);
// The connection of an id, as a refcon for the data hook; NULL when none.
void* _KOLT_CLIENT_FIND(u32 id);

// A stand-in for the transfer client (tests): every call goes to it instead. NULL: none.
typedef struct KOLT_CLIENT_STANDIN {
  bool (*open)(u32 id, const CLS_ADR* server, KOLT_CLIENT_HOOK hook, void* refcon, ConstStringPtr clientName);
  u32 (*transfer)(u32 id, const char* source, const char* destination, u32 flags, u32 parameter, u32 echo);
  void (*close)(u32 id);
} KOLT_CLIENT_STANDIN;
void KOLT_CLIENT_SET_STANDIN(const KOLT_CLIENT_STANDIN* standin);
