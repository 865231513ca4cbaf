// The stream node registry: processing units (demultiplexers, a multiplexer, transcoders, a
// sample player, a level meter, a stream-to-file writer, the ORMIX encoder and decoder) that own
// stream sockets on the built-in router. A node type waits, registered, until one of its
// instanciator sockets is connected; it then comes to life and a fresh copy of the type is
// registered, so that a free node of the kind is always on offer. A live node whose connections
// have all gone is destroyed on the next idle pass.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "streams/gvr_socket.h"

typedef u16 MST_KIND;

// The built-in node kinds.
enum : MST_KIND {
  kMST_AUDIO_DEMUX = 6,
  kMST_SAMPLE_PLAYER = 7,
  kMST_AUDIO_TRANSCODER = 8,
  kMST_DV_DEMUX = 9,
  kMST_VU_METER = 10,
  kMST_STREAM_TO_FILE = 11,
  kMST_VIDEO_TRANSCODER = 12,
  kMST_VIDEO_MONITOR = 13,
  kMST_ORMIX_ENCODER = 16,
  kMST_ORMIX_DECODER = 17,
  kMST_DV_MUX = 18,
};

// Entry messages.
enum : u16 {
  kMST_MSG_DESCRIBE = 3,      // fill the zeroed descriptor (no node yet); true to be registered
  kMST_MSG_INSTANTIATE = 4,   // the first connection on an instanciator socket
  kMST_MSG_DESTROY = 5,       // true: the registry frees the record; false: the node does
  kMST_MSG_IDLE = 6,          // every pass while connected
  kMST_MSG_REGISTERED = 7,    // the record exists and has its id: register the sockets; false removes it
  kMST_MSG_SET_PROPERTY = 8,  // value and property code in the last two arguments
};

constexpr u32 kMST_INSTANTIATE_ON_DEMAND = 1;  // descriptor flag: wait in the available list
constexpr u16 kMST_MAX_SOCKETS = 20;

typedef struct MstSocketEntry {
  GvrSocketDescription description;
  u16 level;                // level index
  u16 number;               // source or destination number
  u16 output;               // 1 for an output socket
  GVR_SOCKET* socket;
} MstSocketEntry;

typedef struct MstNodeDescriptor {
  Str63 name;               // the type's name
  u32 id;                   // unique, from 1
  u32 flags;                // kMST_INSTANTIATE_ON_DEMAND
  MST_KIND kind;
  u32 privateSize;          // bytes of private data the node needs
  u16 socketCount;
  MstSocketEntry sockets[kMST_MAX_SOCKETS];
} MstNodeDescriptor;

struct MST_TRANSCODER;
// u8 entry(node, message, descriptor, private data, refcon, value, property).
typedef u8 (*MstNodeEntry)(struct MST_TRANSCODER* node, u16 message, MstNodeDescriptor* descriptor, void* priv,
                           std::uintptr_t refcon, std::uintptr_t value, u32 property);

typedef struct MST_TRANSCODER {
  struct MST_TRANSCODER* next;
  struct MST_TRANSCODER* prev;
  u16 useCount;             // live connections on its instanciator sockets
  MstNodeDescriptor descriptor;
  MstNodeEntry entry;
  std::uintptr_t refcon;
  u8* priv;                 // the private data behind the record, zero at registration
} MST_TRANSCODER;

// A socket whose connection brings a node to life.
typedef struct MstInstanciator {
  struct MstInstanciator* next;
  struct MstInstanciator* prev;
  MST_TRANSCODER* available;  // until the node is instantiated
  MST_TRANSCODER* active;     // from then on
  GVR_SOCKET* socket;
} MstInstanciator;

typedef struct MstSys {
  MST_TRANSCODER* available;  // registered, waiting for a connection
  MST_TRANSCODER* active;
  MstInstanciator* instanciators;
  u32 lastId;
  u32 hookId;                 // the "MST" idle hook
} MstSys;

extern MstSys* gMSTSYS;

// Makes the registry with the built-in types, its router event hook and its idle hook; called
// once at start-up. True at once when it exists.
bool MST_INIT();
// The new type's node id, or 0.
u32 MST_REGISTER_TRANSCODER(MstNodeEntry entry, std::uintptr_t refcon);
bool MST_REGISTER_INSTANCIATOR_SOCKET(MST_TRANSCODER* node, GVR_SOCKET* socket);
// The first free node of the kind (its id, 0 when none); its descriptor into out when given.
u32 MST_TRANSCODER_FIND_BY_KIND(MST_KIND kind, u32, u32, MstNodeDescriptor* out);
// The node's answer to message 8; 0 when no instanciator names the node.
u8 MST_TRANSCODER_SET_PROPERTY(u32 id, u32 property, std::uintptr_t value);

// The router event hook and the idle pass.
u8 _MST_GVR_ROUTER_HOOK(struct GVR_ROUTER* router, GVR_SOCKET* source, GVR_SOCKET* destination, u32 event,
                        u16 sourceNumber, u16 destinationNumber, u16 levelIndex, std::uintptr_t refcon);
void _MST_IDLE_TASKS(void* refcon);
// Frees the registry without telling the nodes (tests).
void _MST_KILL();
