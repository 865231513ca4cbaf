// The audio stream nodes: the sample player, the demultiplexer into left and right, and the VU and peak meter.
#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "framework/mem_obj.h"
#include "framework/str.h"
#include "streams/mst_nodes.h"

namespace {

// ---- demultiplexer ----

struct Demux {
  MST_TRANSCODER* node;
  u32 destinations;  // connected to either output
  DATADESCRIPTION input, output;
};

enum : u16 { kDEMUX_IN = 0, kDEMUX_LEFT = 1, kDEMUX_RIGHT = 2 };

GVR_SOCKET* _DEMUX_SOCKET(Demux* d, u16 at) { return d->node->descriptor.sockets[at].socket; }

// The output's stream name: the input's plus a suffix, when the input has one.
void _NAME_WITH(const DATADESCRIPTION& input, DATADESCRIPTION* out, const char* suffix) {
  if (!input.name[0]) return;
  char name[80];
  const int n = input.name[0] < 65 ? input.name[0] : 65;
  std::snprintf(name, sizeof name, "%.*s%s", n, reinterpret_cast<const char*>(input.name + 1), suffix);
  QV_PSTR_FROM_C(out->name, name, 65);
}

void _DEMUX_DESCRIBE(Demux* d, const DATADESCRIPTION* in) {
  std::memcpy(&d->input, in, sizeof(DATADESCRIPTION));
  std::memcpy(&d->output, in, sizeof(DATADESCRIPTION));
  DATADESCRIPTION& out = d->output;
  if (in->channels == 2) {
    out.channels = 1;
    out.bytesPerSample /= 2;
    out.audioBytesPerFrame /= 2;
    out.flags = 4;
    _NAME_WITH(*in, &out, " (L)");
    GVR_SOCKET_DESCRIBE_DATA(_DEMUX_SOCKET(d, kDEMUX_LEFT), &out, kGVR_PUSH_RENAME);
    out.flags = 8;
    _NAME_WITH(*in, &out, " (R)");
    GVR_SOCKET_DESCRIBE_DATA(_DEMUX_SOCKET(d, kDEMUX_RIGHT), &out, kGVR_PUSH_RENAME);
    return;
  }
  if (in->channels != 1) {
    out.channels = 2;
    out.bytesPerSample = out.audioBytesPerFrame = 4 * in->samplesPerFrame;
  }
  GVR_SOCKET_DESCRIBE_DATA(_DEMUX_SOCKET(d, kDEMUX_LEFT), &out, kGVR_PUSH_RENAME);
  GVR_SOCKET_DESCRIBE_DATA(_DEMUX_SOCKET(d, kDEMUX_RIGHT), &out, kGVR_PUSH_RENAME);
}

void _DEMUX_PUSH(Demux* d, MEMOBJ* block, u32 size, u16 at) {
  GVR_SOCKET_PUSH_DATA(_DEMUX_SOCKET(d, at), MEM_OBJ_GET_BASE(block), size, kGVR_PUSH_STD, block);
}

void _DEMUX_DATA(Demux* d, const void* data, u32 size, MEMOBJ* block) {
  const DATADESCRIPTION& in = d->input;
  if (size == 0 || !data || in.dataFormat == 0 || in.bitsPerSample != 16 || in.channels <= 0 || d->destinations == 0)
    return;
  const u32 channels = u32(in.channels);
  const auto* samples = static_cast<const i16*>(data);
  MEMOBJPOOL* pool = GVR_SOCKET_GET_POOL();
  if (channels == 1) {
    // Both outputs carry the very block that came in.
    if (block) {
      _DEMUX_PUSH(d, block, size, kDEMUX_LEFT);
      _DEMUX_PUSH(d, block, size, kDEMUX_RIGHT);
    } else {
      GVR_SOCKET_PUSH_DATA(_DEMUX_SOCKET(d, kDEMUX_LEFT), data, size, kGVR_PUSH_STD, nullptr);
      GVR_SOCKET_PUSH_DATA(_DEMUX_SOCKET(d, kDEMUX_RIGHT), data, size, kGVR_PUSH_STD, nullptr);
    }
    return;
  }
  const u32 frames = size / channels / 2;
  if (frames == 0) return;
  if (channels == 2) {
    MEMOBJ* left = MEM_OBJ_NEW(pool, frames * 2, kMEM_PTR);
    MEMOBJ* right = MEM_OBJ_NEW(pool, frames * 2, kMEM_PTR);
    if (left && right) {
      auto* l = static_cast<i16*>(MEM_OBJ_GET_BASE(left));
      auto* r = static_cast<i16*>(MEM_OBJ_GET_BASE(right));
      for (u32 f = 0; f < frames; ++f) l[f] = samples[2 * f], r[f] = samples[2 * f + 1];
      MEM_OBJ_SET_ACTUAL_SIZE(left, frames * 2);
      MEM_OBJ_SET_ACTUAL_SIZE(right, frames * 2);
      _DEMUX_PUSH(d, left, frames * 2, kDEMUX_LEFT);
      _DEMUX_PUSH(d, right, frames * 2, kDEMUX_RIGHT);
    }
    if (left) MEM_OBJ_REFCOUNT_DEC(&left);
    if (right) MEM_OBJ_REFCOUNT_DEC(&right);
    return;
  }
  MEMOBJ* pair = MEM_OBJ_NEW(pool, frames * 4, kMEM_PTR);
  if (!pair) return;
  auto* p = static_cast<i16*>(MEM_OBJ_GET_BASE(pair));
  for (u32 f = 0; f < frames; ++f) p[2 * f] = samples[f * channels], p[2 * f + 1] = samples[f * channels + 1];
  MEM_OBJ_SET_ACTUAL_SIZE(pair, frames * 4);
  _DEMUX_PUSH(d, pair, frames * 4, kDEMUX_LEFT);
  _DEMUX_PUSH(d, pair, frames * 4, kDEMUX_RIGHT);
  MEM_OBJ_REFCOUNT_DEC(&pair);
}

u32 _DEMUX_INPUT(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ* block, std::uintptr_t refcon,
                 const QVT*, u32) {
  auto* d = reinterpret_cast<Demux*>(refcon);
  if (message == kGVR_MSG_DESCRIPTION && data)
    _DEMUX_DESCRIBE(d, static_cast<const DATADESCRIPTION*>(data));
  else if (message == kGVR_MSG_DATA && size)
    _DEMUX_DATA(d, data, *size, block);
  return 1;
}

u32 _DEMUX_OUTPUT(u32 message, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t refcon, const QVT*,
                  u32) {
  auto* d = reinterpret_cast<Demux*>(refcon);
  if (message == kGVR_MSG_DEST_ADDED) ++d->destinations;
  if (message == kGVR_MSG_DEST_LEFT && d->destinations > 0) --d->destinations;
  return 1;
}

}  // namespace

MST_NODE_ENTRY(_MST_AUDIO_DEMUX) {
  (void)refcon, (void)value, (void)property;
  auto* d = static_cast<Demux*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      QV_PSTR_FROM_C(descriptor->name, "Audio Demultiplexer", 63);
      descriptor->flags = kMST_INSTANTIATE_ON_DEMAND;
      descriptor->kind = kMST_AUDIO_DEMUX;
      descriptor->privateSize = sizeof(Demux);
      return 1;
    case kMST_MSG_REGISTERED: {
      d->node = node;
      const u32 radi = FOURCC("radi");
      _MST_NODE_SOCKET(node, {kGVR_INPUT, 0, radi, "Audio Demultiplexer #", nullptr, 0, _DEMUX_INPUT, true, 0, 0, 0});
      _MST_NODE_SOCKET(node, {kGVR_OUTPUT, 2, radi, "Audio Demultiplexed (L) #", nullptr, 0, _DEMUX_OUTPUT, false, 0, 0, 0});
      _MST_NODE_SOCKET(node, {kGVR_OUTPUT, 2, radi, "Audio Demultiplexed (R) #", nullptr, 0, _DEMUX_OUTPUT, false, 0, 0, 0});
      return 1;
    }
    case kMST_MSG_INSTANTIATE:
      return 1;
    case kMST_MSG_DESTROY:
      _MST_NODE_UNREGISTER_ALL(node);
      return 1;
    default:
      return 0;
  }
}

MST_SEAM_NODE(_MST_AUDIO_SAMPLE_PLAYER, "Audio Sample Player", kMST_SAMPLE_PLAYER)
MST_SEAM_NODE(_MST_AUDIO_VU, "Audio VU & Peak Meter", kMST_VU_METER)
