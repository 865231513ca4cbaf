// The endpoint layer under TCP pipes: one record per socket endpoint (OT_PEER) and per listening
// endpoint (OT_EAR). The readiness notifier only queues events; the peer's idle on the main thread
// handles them, runs the connect and disconnect time-outs, the orderly and abortive releases and
// the deferred disposal, and tells the owner through its hook.
#pragma once

#include "framework/qv_async.h"
#include "framework/qv_types.h"
#include "net/cls_adr.h"

typedef struct OT_PEER OT_PEER;
typedef struct OT_EAR OT_EAR;

// Endpoint kinds (only TCP is made on this platform; the others are refused).
enum : u32 { kOT_TCP = 1, kOT_UDP = 2, kOT_ADSP = 3, kOT_PAP = 4 };

// Options.
enum : u32 {
  kOT_OPT_OUTGOING = 1,
  kOT_OPT_KEEPALIVE = 2,
  kOT_OPT_NODELAY = 4,
  kOT_OPT_LINKED = 8,     // linked to a listener
  kOT_OPT_PAP_EOM = 16,
};

// Pending actions, run by the peer's idle.
enum : u32 { kOT_DO_UNBIND = 1, kOT_DO_DISCONNECT = 2, kOT_DO_DISPOSE = 4 };

// State bits. A connected peer has kOT_CONNECTED.
enum : u32 {
  kOT_S_CONNECTING = 1,
  kOT_S_DISCONNECT_ASKED = 2,  // this side asked to disconnect
  kOT_S_BOUND = 4,
  kOT_S_REPORT_UNBIND = 8,     // report the disconnection when the unbind completes
  kOT_S_WRITING = 16,          // a write is outstanding
  kOT_S_WRITABLE = 32,
  kOT_S_READABLE = 64,
  kOT_S_NEW_DATA = 128,        // new data to report
  kOT_S_DEADLINE = 256,        // the deadline is armed
  kOT_S_CANCELLED = 512,
  kOT_S_TIMED_OUT = 1024,
  kOT_CONNECTED = 100,
};

// Hook events (see OT_PEER_HOOK).
enum : u32 {
  kOT_EV_CONNECT_ENDED = 1,  // an outgoing connection ended without being made; code: result
  kOT_EV_CONFIRMED = 2,
  kOT_EV_CONNECTING = 3,     // bound, the request is on its way; data: the local port
  kOT_EV_BIND_FAILED = 4,
  kOT_EV_BOUND = 5,
  kOT_EV_ESTABLISHED = 6,    // data: the peer's IPv4 address
  kOT_EV_DISCONNECTED = 7,
  kOT_EV_INPUT = 8,
  kOT_EV_WRITE_STARTED = 9,
  kOT_EV_WRITE_DONE = 10,    // code: 0 or negative
  kOT_EV_WAKEUP = 11,        // from the readiness notifier
};

// Codes this layer produces.
enum : i32 {
  kOT_ERR_NOT_RELEASED = -2989,  // a write ended without its memory being released
  kOT_ERR_TIMEOUT = -2990,       // connect timed out
  kOT_ERR_CANCELLED = -2991,     // connect cancelled by the user
  kOT_ERR_FAILED = -2993,        // connect refused or failed without a code
  kOT_ERR_BASE = -3200,          // host errors: kOT_ERR_BASE - errno
};

typedef void (*OT_PEER_HOOK)(OT_PEER* peer, u32 event, i32 code, u32 data, void* refcon);
// Listener hook events: 1 a datagram arrived (UDP only), kOT_EAR_EV_GONE the listener is being killed.
enum : u32 { kOT_EAR_EV_DATA = 1, kOT_EAR_EV_GONE = 99 };
typedef void (*OT_EAR_HOOK)(OT_EAR* ear, u32 event, u32 zero, void* data, u32 length, void* refcon);

// One queued endpoint event.
typedef struct OT_EVENT {
  struct OT_EVENT* next;
  struct OT_EVENT* prev;
  u32 event;   // readiness bits of the host (kOSNET_...)
  u32 result;
} OT_EVENT;

struct OT_PEER {
  OT_PEER* next;          // the global peer list, newest first
  OT_PEER* prev;
  OT_EAR* listener;       // the listener this peer takes connections from
  int endpoint;           // the socket; -1 when none
  u32 options;            // kOT_OPT_...
  u32 pending;            // kOT_DO_...
  u32 state;              // kOT_S_...
  u32 kind;
  u32 deadline;           // connect or disconnect time-out (tick mark)
  u8 messageComplete;     // set by a read that ended a message
  u8 closeAfterUnbind;    // outgoing: the endpoint is closed when it has unbound
  u8 noData;              // a count found 0 bytes; cleared by the next data event
  u8 releaseSeen;         // the peer's orderly release arrived and waits for the input to drain
  u8 stalled;             // after the release, the owner counted stalledCount bytes and read none
  u32 stalledCount;
  i32 result;             // last connect or bind result
  u32 acceptSeq;          // the incoming connection being accepted, 0 when none
  OT_EVENT* events;       // queued events (under the layer's critical section)
  OT_EVENT* freeEvents;   // 40 free nodes
  u32 unreleased;         // bytes of the last write the network has not yet taken
  u32 releasedLater;      // bytes taken on the main thread, reported on the next idle
  u8 connectedLater;      // a connect that succeeded at once, reported on the next idle
  u8 passedLater;         // an accepted connection, reported on the next idle
  u8 notDestroyedLogged;
  OT_PEER_HOOK hook;      // NULL after disposal
  void* refcon;
  u8* unsent;             // the unsent rest of the last write: the peer's own copy
  u32 unsentLength;
  u32 unsentOffset;
  u32 peerIp;
  QVCOOKIE cookie;        // under which the notifier finds the peer
  u8* input;              // read ahead: what one receive took from the socket and no read has yet
  u32 inputStart;         // the first unread byte in `input`
  u32 inputEnd;           // one past the last
};

struct OT_EAR {
  OT_EAR* next;           // the global listener list
  OT_EAR* prev;
  OT_PEER** peers;        // the peer list it serves
  int endpoint;           // the listening socket; -1 when none
  u32 state;              // 4 bound
  u32 kind;
  u16 queueLength;
  u32 ip;                 // requested local address (0: any)
  u16 port;               // requested port (0: any)
  u16 boundPort;          // the port as bound
  u32 bindRetries;
  u32 nextSeq;            // sequence numbers of accepted connections
  u8 requestWaiting;      // the notifier saw a connection request (under the critical section)
  u32 refusedMark;        // tick mark before which refused connections are only counted (0: none)
  u32 refusedQuiet;       // refused since the last line about them
  OT_EAR_HOOK hook;
  void* refcon;
  QVCOOKIE cookie;
};

// ---- layer ----
bool _OT_INIT();
void _OT_KILL();
bool _OT_IS_RUNNING();
void _OT_IDLE(void* refcon);

// ---- peers ----
OT_PEER* OT_PEER_CREATE(void* configuration, u32 kind, u32 options, OT_PEER_HOOK hook, void* refcon);
bool OT_PEER_CONNECT(OT_PEER* peer, const CLS_ADR* address);
bool OT_PEER_WRITE(OT_PEER* peer, const void* buffer, u16* length);
// Input is read ahead: counting the waiting bytes takes what the socket holds (up to the
// largest packet) in one receive, and reads are served from that copy first, so a packet's
// header and body cost one system call between them. The count is what the copy holds.
bool OT_PEER_READ(OT_PEER* peer, void* buffer, u16* length);
u16 OT_PEER_GET_BYTECOUNT(OT_PEER* peer);
void OT_PEER_FLUSH(OT_PEER* peer);
bool OT_PEER_IDLE(OT_PEER* peer);  // true when the peer was destroyed
bool OT_PEER_DISCONNECT(OT_PEER* peer);
void OT_PEER_DISPOSE(OT_PEER** peer);
u32 OT_PEER_GET_OPT_BUFSIZE();
bool OT_PEER_LINK_TO_EAR(OT_PEER* peer, OT_EAR* ear);

// ---- listeners ----
OT_EAR* OT_EAR_CREATE(void* configuration, u32 kind, const CLS_ADR* local, u16 queueLength, u32 zero,
                      OT_EAR_HOOK hook, void* refcon);
void OT_EAR_KILL(OT_EAR* ear);
OT_EAR* OT_EAR_FIND_BY_IP_PORT(u32 kind, u16 port);
OT_EAR* OT_EAR_FIND_BY_NBP_NAMETYPE(u32 kind, ConstStringPtr name, ConstStringPtr type);
