// The entries of the built-in stream node types. Types whose module is not in yet answer through
// the registry's stand-in: they describe themselves and register no sockets, so they are listed
// but never instantiated.
#pragma once

#include "framework/mem_obj.h"
#include "framework/qv_async.h"
#include "media/dff.h"
#include "streams/mst.h"

struct SM_OUT;

#define MST_NODE_ENTRY(name)                                                                                \
  u8 name(MST_TRANSCODER* node, u16 message, MstNodeDescriptor* descriptor, void* priv, std::uintptr_t refcon, \
          std::uintptr_t value, u32 property)

MST_NODE_ENTRY(_MST_AUDIO_SAMPLE_PLAYER);
MST_NODE_ENTRY(_MST_AUDIO_TRANSCODER);
MST_NODE_ENTRY(_MST_AUDIO_DEMUX);
MST_NODE_ENTRY(_MST_DV_DEMUX);
MST_NODE_ENTRY(_MST_AUDIO_VU);
MST_NODE_ENTRY(_MST_STREAMSTOR);
MST_NODE_ENTRY(_MST_VIDEO_MONITOR);
MST_NODE_ENTRY(_MST_VIDEO_TRANSCODER);
MST_NODE_ENTRY(_MST_ORMIX_ENCODER);
MST_NODE_ENTRY(_MST_ORMIX_DECODER);
MST_NODE_ENTRY(_MST_DV_MUX);

// Registers one of a node's sockets on the built-in router under the name prefix + node id +
// suffix, with the owner code 'MST ' and the private data as the hook's refcon, and enters it in
// the node's socket table; an instanciator socket brings the node to life when it is connected.
typedef struct MstSocketPlan {
  u32 direction;            // kGVR_INPUT or kGVR_OUTPUT
  u32 kind;
  u32 format;
  const char* prefix;
  const char* suffix;       // NULL for none
  u32 options;
  GvrSocketHook hook;
  bool instanciator;
  u32 ownerParam;           // the second owner word, 0 for none
  u32 blockSize, timerInterval;
} MstSocketPlan;
GVR_SOCKET* _MST_NODE_SOCKET(MST_TRANSCODER* node, const MstSocketPlan& plan);
// Unregisters every socket of the node's table.
void _MST_NODE_UNREGISTER_ALL(MST_TRANSCODER* node);
// A base plan with its format, name prefix, hook and instanciator mark set.
MstSocketPlan _MST_NODE_PLAN(const MstSocketPlan& base, u32 format, const char* prefix, GvrSocketHook hook,
                             bool instanciator);
// Message 1's answer for a type made on demand: its name, kind and private data size; true.
u8 _MST_NODE_DESCRIBE(MstNodeDescriptor* d, const char* name, MST_KIND kind, u32 privateSize);

// The stand-in answer of a type not built yet: described with its name and kind, registered
// without sockets, destroyed when asked.
u8 _MST_SEAM_ENTRY(u16 message, MstNodeDescriptor* descriptor, const char* name, MST_KIND kind);
#define MST_SEAM_NODE(entry, name, kind) \
  MST_NODE_ENTRY(entry) {                \
    (void)node, (void)priv, (void)refcon, (void)value, (void)property; \
    return _MST_SEAM_ENTRY(message, descriptor, name, kind); \
  }

// The audio sample player's private data. The ten slots and the block being played are touched
// only under the mutex: the sound channel's completion takes the next block on the device's thread.
constexpr int kMST_PLAYER_SLOTS = 10;
typedef struct MstSamplePlayer {
  SM_OUT* out;               // the stereo channel on the default output; NULL when it cannot be had
  GVR_SOCKET* audio;         // 'radi', the instanciator
  GVR_SOCKET* volume;        // 'SLEV', percent
  GVR_SOCKET* pitch;         // 'SLEV', percent
  GVR_SOCKET* vu;            // 'stvu', timer-driven, 4 bytes a frame
  u32 described;
  DATADESCRIPTION input;
  u8 playing;
  u32 pitchRate;             // 16.16, 1.0 at start
  QVMUTEX lock;
  MEMOBJ* slots[kMST_PLAYER_SLOTS];  // [0] the newest
  MEMOBJ* current;           // the block the channel plays
  u8 halted;                 // the channel is being stopped: a completion meanwhile starts nothing
} MstSamplePlayer;
