// Stream sockets: typed ports through which producers push blocks of media data, level values and
// data descriptions, and through which consumers receive them on their hook. A socket is a port of
// the stream router, which connects each destination to at most one source per level and carries
// the blocks. Pushes are queued (first in, first out; any thread) and delivered by the "GVR" idle
// hook, at most 100 a pass, or delivered at once on the main thread; timer-driven sources are
// polled for data once every so many frames.
#pragma once

#include <cstdint>

#include "framework/mem_obj.h"
#include "framework/qv_types.h"
#include "media/dff.h"

struct QVASYNC;
struct GVR_ROUTER;

// A router id: the router's handle, or 0 and kGVR_BUILT_IN_ROUTER for the default router.
typedef std::uintptr_t GvrRouterId;
constexpr GvrRouterId kGVR_BUILT_IN_ROUTER = GvrRouterId(-1);

// Directions and kinds.
enum : u32 {
  kGVR_OUTPUT = 1,          // a source
  kGVR_INPUT = 2,           // a destination
  kGVR_KIND_TIMER = 3,      // a timer-driven source; the other kinds are recorded and treated alike
};

// Push flags, handed from the pusher to every destination hook.
enum : u32 {
  kGVR_PUSH_DESCRIPTION = 1,  // the data are a DATADESCRIPTION
  kGVR_PUSH_STD = 6,          // set by every pusher; nobody reads them
  kGVR_PUSH_RENAME = 8,       // with a description: the source takes the description's name
  kGVR_PUSH_STAMPED = 16,     // a time stamp comes with the block
  kGVR_PUSH_NOW = 32,         // deliver now instead of queueing
};

// Hook messages.
enum : u32 {
  kGVR_MSG_FILL = 1,          // timer-driven source: fill the buffer; answer 1 to deliver it
  kGVR_MSG_DATA = 2,          // destination: a data block
  kGVR_MSG_DESCRIPTION = 3,   // destination: a DATADESCRIPTION (size 1276)
  kGVR_MSG_CONNECTED = 5,     // destination connected; source: its first destination came
  kGVR_MSG_DEST_ADDED = 6,    // source: a destination was connected
  kGVR_MSG_DISCONNECTED = 7,  // destination disconnected; source: its last destination went
  kGVR_MSG_DEST_LEFT = 8,     // source: one of its destinations went
};

// State and option bits.
enum : u32 {
  kGVR_STATE_OVERFLOW = 1,        // set and cleared by the destination's owner (property 4)
  kGVR_OPTION_DROP_ON_OVERFLOW = 1,
};

// Properties.
enum : u32 {
  kGVR_PROP_DESCRIPTION = 2,      // get: the socket's GvrSocketDescription
  kGVR_PROP_TEXT = 3,             // set: 256 bytes of text
  kGVR_PROP_OVERFLOW = 4,         // set: the overflow bit from the value
};

// What a socket is, copied by value between modules.
typedef struct GvrSocketDescription {
  Str255 name;              // the socket's label in the router window
  u32 dataFormat;           // a data-format code; chooses the router level
  u32 ownerCode;            // 'MST ' stream nodes, 'MPR ' players, 'HIFD' human-interface links
  u32 ownerParams[8];       // free for the owner
  u32 blockSize;            // timer-driven source: the buffer offered to the hook at each fetch
  u32 timerInterval;        // timer-driven source: socket-timer ticks between two fetches
  QVT timeStamp;            // of the last block delivered to this socket
} GvrSocketDescription;

// u32 hook(message, the description (see the messages), flags, data, size, block, refcon, time
// stamp, extra value). Answers 1 when all is well.
typedef u32 (*GvrSocketHook)(u32 message, GvrSocketDescription* description, u32 flags, void* data, u32* size,
                             MEMOBJ* block, std::uintptr_t refcon, const QVT* timeStamp, u32 extra);

// A socket. The byte counters may be raised from worker threads and are read and written as
// relaxed atomic words.
typedef struct GVR_SOCKET {
  struct GVR_SOCKET* next;  // the module's socket list
  struct GVR_SOCKET* prev;
  u16 connections;          // source: destinations connected; destination: 1 while connected
  u32 bytesDelivered;       // queued bytes handed to the router ("Total TXD")
  u32 bytesPushed;          // bytes accepted from the owner, also while unconnected ("Total RXD")
  u32 bytesThisSecond;
  u32 bytesPerSecond;       // of the last full second, latched by the router's one-second task
  u32 deliveries;           // destination hooks a data block from this source reached
  u32 state;                // kGVR_STATE_ bits
  u32 options;              // kGVR_OPTION_ bits, given at registration
  u8 text[256];             // written by property 3
  u32 direction;            // kGVR_OUTPUT or kGVR_INPUT
  u32 kind;
  GvrSocketDescription description;
  u32 timerCounter;         // timer-driven source
  DATADESCRIPTION data;     // the last description pushed; size 0 until one was
  GvrSocketHook hook;
  std::uintptr_t refcon;
  u64 serial;               // unique for the socket's lifetime: queued records name it by this
  u8* buffer;               // the block buffer behind the record (blockSize bytes), or NULL
} GVR_SOCKET;

// ---- sockets (main thread) ----
GVR_SOCKET* GVR_SOCKET_REGISTER(GvrRouterId router, u32 direction, u32 kind, const GvrSocketDescription* description,
                                u32 options, GvrSocketHook hook, std::uintptr_t refcon);
// Runs one delivery pass, removes the socket from the routers, frees it and clears the handle.
bool GVR_SOCKET_UNREGISTER(GVR_SOCKET** socket);

// ---- pushes (any thread; flag 32 delivers at once only on the main thread) ----
bool GVR_SOCKET_PUSH_DATA(GVR_SOCKET* socket, const void* data, u32 size, u32 flags, MEMOBJ* block);
bool GVR_SOCKET_PUSH_DATA_EXT(GVR_SOCKET* socket, const void* data, u32 size, u32 flags, MEMOBJ* block,
                              const QVT* timeStamp, u32 extra);
bool GVR_SOCKET_DESCRIBE_DATA(GVR_SOCKET* socket, const DATADESCRIPTION* description, u32 flags);

// ---- properties and look-ups ----
bool GVR_SOCKET_GET_PROPERTY(GVR_SOCKET* socket, u32 property, void* out);
bool GVR_SOCKET_SET_PROPERTY(GVR_SOCKET* socket, u32 property, u32 value, const void* in);
// The pool of data blocks, NULL before the module exists.
MEMOBJPOOL* GVR_SOCKET_GET_POOL();
// The socket's number and level index in the router; false and zeros when it is no port there.
bool GVR_SOCKET_FIND_INDEX(GVR_SOCKET* socket, GvrRouterId router, u16* number, u16* level);

// ---- module ----
// The module's one record, made on first use.
typedef struct GvrBase {
  struct GVR_ROUTER* routers;        // newest first
  struct GVR_ROUTER* defaultRouter;  // the first ever made
  MEMOBJPOOL blocks;                 // data blocks
  MEMOBJPOOL records;                // push records; the used list is the queue, oldest first
  GVR_SOCKET* sockets;
  QVASYNC* timer;                    // the socket timer, one frame
  u8 delivering;                     // a delivery pass runs
  u32 hookId;                        // the "GVR" idle hook
  u64 lastSerial;
} GvrBase;

GvrBase* _GVR_BASE(bool create);
// One delivery pass (the "GVR" hook).
void _GVR_IDLE(void* refcon);
// The socket timer's tick; a non-zero code is its disposal.
void _GVR_TIMER(u32 code, void* refcon);
// Takes the module down: routers, sockets, queued pushes, pools, hook and timer (tests).
void _GVR_KILL();
// Whether the socket is registered.
bool _GVR_SOCKET_IS_LIVE(const GVR_SOCKET* socket);
