// The graphics-server client: drives a remote graphics playout server over one message client.
// It loads graphics files there, selects, plays, stops, steps and ejects them, one command at a
// time (the next goes out after the reply to the one in flight or its 120 s time-out), tells its
// owner the outcome of each as a numbered event, and keeps a cursor on the server's item table.
#pragma once

#include <cstdint>

#include <cstddef>

#include "framework/qv_timer.h"
#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_client.h"

struct ZTBCURSOR;
struct MEMPOOL;

// The client's settings, 492 bytes, kept inside a player's setup (stored as held).
typedef struct TavikGcPrefs {
  Str35 name;                // 0: the client's name, sent when the connection opens
  CLS_ADR address;           // 36: the graphics server
} TavikGcPrefs;
static_assert(sizeof(TavikGcPrefs) == 492 && offsetof(TavikGcPrefs, address) == 36);

// Command codes (the message codes of the packets) and reply codes.
enum : u32 {
  kTAVIK_GC_OPEN = 2,
  kTAVIK_GC_LOAD = 5,
  kTAVIK_GC_EJECT = 6,
  kTAVIK_GC_PLAY = 7,
  kTAVIK_GC_STOP = 8,
  kTAVIK_GC_PLAY9 = 9,        // a command this client never sends; its success is event 4
  kTAVIK_GC_SELECT = 11,
  kTAVIK_GC_NEXT = 12,
  kTAVIK_GC_REPLY_OK = 11,    // the command in flight succeeded (a load's value: the server reference)
  kTAVIK_GC_REPLY_FAIL = 12,  // the command in flight failed (value: the error)
  kTAVIK_GC_NOTICE = 13,      // server status notice (1 = offline)
  kTAVIK_GC_NOTICE2 = 14,     // second server notice
};
constexpr u32 kTAVIK_GC_PAYLOAD = 68;
constexpr u32 kTAVIK_GC_REFS = 20;
constexpr u32 kTAVIK_GC_REPLY_SECONDS = 120;

// Owner events (second argument of the owner callback).
enum : u32 {
  kTAVIK_GC_EV_LOADED = 0, kTAVIK_GC_EV_LOAD_FAILED = 1, kTAVIK_GC_EV_SELECTED = 2, kTAVIK_GC_EV_PLAYING = 3,
  kTAVIK_GC_EV_CMD9 = 4, kTAVIK_GC_EV_STOPPED = 5, kTAVIK_GC_EV_STOP_FAILED = 6, kTAVIK_GC_EV_NEXT = 7,
  kTAVIK_GC_EV_NEXT_FAILED = 8, kTAVIK_GC_EV_EJECTED = 9, kTAVIK_GC_EV_EJECT_FAILED = 10,
  kTAVIK_GC_EV_NOTICE = 11, kTAVIK_GC_EV_NOTICE2 = 12, kTAVIK_GC_EV_FAILED = 13, kTAVIK_GC_EV_TIMEOUT = 14,
  kTAVIK_GC_EV_OPENED = 15, kTAVIK_GC_EV_DISCONNECTED = 16,
};

struct TavikGcClient;
typedef void (*TAVIK_GC_PROC)(TavikGcClient* client, u32 event, u32 value, void* refcon);

// One command waiting or in flight, from the pool all clients share.
typedef struct TavikGcPacket {
  struct TavikGcPacket* next;
  struct TavikGcPacket* prev;
  u32 code;                          // command code, sent as the message code
  u32 localRef;                      // the owner's reference of the item
  u8 payload[kTAVIK_GC_PAYLOAD];     // big-endian, as it goes out
} TavikGcPacket;

typedef struct TavikGcRef {
  u32 local;                         // 0: the slot is free
  u32 server;
} TavikGcRef;

typedef struct TavikGcClient {
  TAVIK_GC_PROC proc;                // the owner's callback
  void* refcon;
  TavikGcPrefs prefs;
  CLS_CLIENT* connection;
  void* owner;                       // the owner's own word
  TavikGcPacket* queue;              // oldest first; the head is the one in flight
  u8 inFlight;
  QVTIMER* timer;                    // the reply deadline of the packet in flight
  ZTBCURSOR* items;                  // the server's item table 'GS_9' of base 'GSDB'
  TavikGcRef refs[kTAVIK_GC_REFS];
  u8 closing;                        // being killed: the connection's close raises no events
} TavikGcClient;

// ---- settings ----
u8 TAVIK_GC_INIT_PREF(TavikGcPrefs* prefs);
// The settings dialog 4711 (the client name, the address through the host chooser), on a copy
// written back on OK; its result (1 OK). Without a user interface it changes nothing and answers 0.
u8 TAVIK_GC_EDIT_PREF(TavikGcPrefs* prefs);
u32 _TAVIK_GC_EDIT_PREF_WIND(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                             std::uintptr_t x, void* userData);

// ---- life ----
// Opens the connection asynchronously; NULL when the open cannot be started.
TavikGcClient* TAVIK_GC_NEW(const TavikGcPrefs* prefs, TAVIK_GC_PROC proc, void* refcon);
void TAVIK_GC_KILL(TavikGcClient** client);
void TAVIK_GC_IDLE(TavikGcClient* client);  // from the owner's idle pass

// ---- commands (each queues one packet and answers 1; 0 when no packet could be had) ----
u8 TAVIK_GC_LOAD_FILE(TavikGcClient* client, u32 localRef, ConstStringPtr name);
u8 TAVIK_GC_SELECT_FILE(TavikGcClient* client, u32 localRef);
u8 TAVIK_GC_PLAY_FILE(TavikGcClient* client, u32 localRef, const QVT* start);
u8 TAVIK_GC_STOP_FILE(TavikGcClient* client, u32 localRef);
u8 TAVIK_GC_NEXT_FILE(TavikGcClient* client, u32 localRef);
u8 TAVIK_GC_EJECT_FILE(TavikGcClient* client, u32 localRef);
// The server reference stored for a local one (0 when none).
u32 TAVIK_GC_SERVER_REF(const TavikGcClient* client, u32 localRef);

// ---- the server's item table ----
// The items the cursor holds (0 before it is mounted), and item n's name (at most 63 characters,
// from field 'GSI1') and end time code (field 'GSI2'); false when there is no such item.
u32 TAVIK_GC_ITEM_COUNT(TavikGcClient* client);
u8 TAVIK_GC_ITEM(TavikGcClient* client, u32 n, StringPtr name63, u32* end);

// The entries the graphics-server player reaches the client through (the device server installs
// them with MPR_SET_GC_HOOKS).
const struct MPR_GC_HOOKS* TAVIK_GC_PLAYER_HOOKS();

// ---- payload byte order (each its own inverse) ----
void TAVIK_GS_CLS_SWIX_OPEN(void* payload);
void TAVIK_GS_CLS_SWIX_LOAD(void* payload);
void TAVIK_GS_CLS_SWIX_EJECT(void* payload);
void TAVIK_GS_CLS_SWIX_PLAY(void* payload);
void TAVIK_GS_CLS_SWIX_STOP(void* payload);
void TAVIK_GS_CLS_SWIX_SELECT(void* payload);
void TAVIK_GS_CLS_SWIX_NEXT(void* payload);

// ---- the connection's hooks ----
u32 _TAVIK_GC_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe);
void _TAVIK_GC_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);
