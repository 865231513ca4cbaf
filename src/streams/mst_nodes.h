// The entries of the built-in stream node types. Types whose module is not in yet answer through
// the registry's stand-in: they describe themselves and register no sockets, so they are listed
// but never instantiated.
#pragma once

#include "streams/mst.h"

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

// The stand-in answer of a type not built yet: described with its name and kind, registered
// without sockets, destroyed when asked.
u8 _MST_SEAM_ENTRY(u16 message, MstNodeDescriptor* descriptor, const char* name, MST_KIND kind);
#define MST_SEAM_NODE(entry, name, kind) \
  MST_NODE_ENTRY(entry) {                \
    (void)node, (void)priv, (void)refcon, (void)value, (void)property; \
    return _MST_SEAM_ENTRY(message, descriptor, name, kind); \
  }
