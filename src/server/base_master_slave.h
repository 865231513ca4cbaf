// Master/slave synchronisation between two device servers. One server (the master) drives the
// devices; its partner (the slave) keeps a copy of the container base's files table and takes
// over when the master goes away. The pairing is a message-client connection from this server to
// the partner's message server: a handshake (36/37), a ping (38/39), a copy of the master's
// records in one local transaction over remote cursors, and then the tracking of the master's
// change echoes. The state decides whether this server drives its devices and whether it may
// delete media.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"
#include "net/qv_server.h"

typedef struct PPDIALOG PPDIALOG;
struct CLS_CLIENT;
struct QVWIND;

// ---- messages on the connection (packet-layer codes) ----
enum : u32 {
  kBASE_MS_HANDSHAKE = 36,        // no data; answered by 37
  kBASE_MS_HANDSHAKE_REPLY = 37,  // BASE_MS_HANDSHAKE_REC, big-endian
  kBASE_MS_PING = 38,             // no data; answered by 39
  kBASE_MS_PING_REPLY = 39,       // no data
};

// ---- states ----
enum : u32 {
  kBASE_MS_STARTING = FOURCC("MSS0"),  // connecting to the partner
  kBASE_MS_MASTER = FOURCC("MSS1"),    // running as master
  kBASE_MS_COPYING = FOURCC("MSS2"),   // slave, copying the master's base
  kBASE_MS_TRACKING = FOURCC("MSS3"),  // slave, following the master's changes
  kBASE_MS_ERROR = FOURCC("MSS4"),     // settings conflict, partner not set up, copy not started
};
// Default roles.
enum : u32 {
  kBASE_MS_ROLE_MASTER = FOURCC("Mstr"),
  kBASE_MS_ROLE_SLAVE = FOURCC("Slve"),
};

// ---- the settings "Synchronization": 468 bytes, host order ----
typedef struct BASE_MS_PREFS {
  u8 enabled;        //   0: synchronisation on
  u8 zero1[3];
  u32 role;          //   4: default role, kBASE_MS_ROLE_
  CLS_ADR address;   //   8: the partner server
  u8 slaveDeletes;   // 464: a tracking slave may delete media
  u8 dummyCommands;  // 465: while not master, device commands succeed without device action
  u8 zero2[2];
} BASE_MS_PREFS;
static_assert(sizeof(BASE_MS_PREFS) == 468);
static_assert(offsetof(BASE_MS_PREFS, role) == 4 && offsetof(BASE_MS_PREFS, address) == 8);
static_assert(offsetof(BASE_MS_PREFS, slaveDeletes) == 464 && offsetof(BASE_MS_PREFS, dummyCommands) == 465);

// ---- the handshake reply (message 37): 20 bytes, big-endian on the wire ----
typedef struct BASE_MS_HANDSHAKE_REC {
  u8 enabled;    //  0
  u8 zero1[3];
  u32 state;     //  4: kBASE_MS_ state
  u32 role;      //  8: default role
  u32 baseId;    // 12: 'DSDB'
  u32 zero2;     // 16
} BASE_MS_HANDSHAKE_REC;
static_assert(sizeof(BASE_MS_HANDSHAKE_REC) == 20);
static_assert(offsetof(BASE_MS_HANDSHAKE_REC, state) == 4 && offsetof(BASE_MS_HANDSHAKE_REC, baseId) == 12);

// The record from a message of size bytes, into host order; false when it is not 20 bytes long.
bool BASE_MASTER_SLAVE_DECODE_HANDSHAKE(const void* data, u32 size, BASE_MS_HANDSHAKE_REC* out);
// The record in wire order into out (20 bytes).
void BASE_MASTER_SLAVE_ENCODE_HANDSHAKE(const BASE_MS_HANDSHAKE_REC* record, void* out);

struct BASE_MS_COPY;

// ---- the context ----
typedef struct BASE_MS {
  BASE_MS_PREFS prefs;
  u8 disconnectRequested;   // the connection closes at the next idle pass
  u8 takeOverRequested;     // this server becomes master at the next idle pass
  struct CLS_CLIENT* client;  // the connection to the partner (NULL while synchronisation is off)
  QV_SERVER* server;        // the server whose log gets the lines
  u16 numPings;             // unanswered pings
  u32 pingMark;             // tick mark of the next ping
  u32 state;                // kBASE_MS_ state
  u16 copyCount;            // base copies in progress
  struct BASE_MS_COPY* copies;  // their list
  struct QVWIND* monitor;   // the monitor window (none headless)
  u8 redialing;             // a tracking slave redials after a break: a refusal makes it master
  struct QVWIND* question;   // the window asking whether to follow the partner (NULL: none up)
  u8 declined;              // the operator kept this server master: not asked again before a reconnect
  u8 closeQuestion;         // the question window goes at the next idle pass
  u32 askBaseId;            // the partner's base, copied when the operator says yes
} BASE_MS;

// The context (NULL before start and after quit).
extern BASE_MS* gMS;

// ---- life (the application's start, idle and quit) ----
void* BASE_MASTER_SLAVE_INIT(QV_SERVER* server);
void BASE_MASTER_SLAVE_IDLE(void* context);  // NULL allowed
void BASE_MASTER_SLAVE_KILL(void* context);  // NULL allowed

// ---- the message server's part: 36 is answered with 37 and 38 with 39 on the same pipe; true
// for them (the block is then this module's), false for any other code ----
bool BASE_MASTER_SLAVE_HANDLE_SERVER_DATA(u32 code, void* data, u32 size, CLS_PIPE* pipe);

// The connection's data hook (refcon: the context): the database's answers first, then 39 and 37
// from the partner's pipe; every block is freed here.
u32 _BASE_MASTER_SLAVE_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe);

// ---- what the partner asks (system messages 9 and 10, honoured from the partner's pipe only) ----
// Makes a slave that is not master yet master: copies stop, the connection closes. 0 without a context.
u8 BASE_MASTER_SLAVE_MAKE_MASTER();
u8 BASE_MASTER_SLAVE_MAKE_SLAVE();  // nothing; answers 1

// ---- what the rest of the server asks ----
// Device commands complete with result 0 without device action: synchronisation on, option 465
// set and not running as master.
bool BASE_MASTER_SLAVE_IS_DUMMY();
// Deleting an entry may delete its media: no context, synchronisation off, master, or a slave by
// default that tracks with option 464 set.
bool BASE_MASTER_SLAVE_CAN_DELETE();
#ifdef TAVIK_TEST_SEAMS
// Tests make the server a slave (or a master again) without a partner: while set, commands are
// acknowledged without device action and no media is deleted.
void BASE_MASTER_SLAVE_TEST_SET_DUMMY(bool dummy);
#endif

// ---- the operator's question "Slave is Running as Master, Switch to Slave Mode?" ----
// Where someone can see it, the question is a window (8801, "Yes" 1, "No" 2) that stays up while
// the program runs on (the connection, pings, devices, clients); its answer counts only while the
// connection is still up and no copy has begun, and a "No" is not asked again before a reconnect.
// Headless there is nobody to ask: the policy answers (1 yes). By default it answers yes, so a
// returning master yields to the partner that took over instead of leaving two masters.
typedef u8 (*BASE_MS_ASK)(ConstStringPtr question);
void BASE_MASTER_SLAVE_SET_ASK(BASE_MS_ASK ask);  // NULL: the default
// Whether the question goes to a window (nonzero: someone sees the windows); NULL: never.
void BASE_MASTER_SLAVE_SET_ASK_WINDOW(u8 (*shown)());
u32 _BASE_MASTER_SLAVE_QUESTION(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                                std::uintptr_t x, void* userData);

// ---- settings ----
void BASE_MASTER_SLAVE_PREFS_DEFAULTS(BASE_MS_PREFS* prefs);
void BASE_MASTER_SLAVE_PREFS_ADD(PPDIALOG* dialog);
void BASE_MASTER_SLAVE_PREFS_LOAD();  // reads "Synchronization" into the context
void BASE_MASTER_SLAVE_PREFS_SAVE();  // writes the context's settings
// Ticks between pings (10 s; test builds take TAVIK_SYNC_PING_TICKS from the environment).
u32 BASE_MASTER_SLAVE_PING_TICKS();
