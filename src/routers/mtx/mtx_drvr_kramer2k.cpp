// The Kramer 2000 protocol: a set is four bytes, the level (1-based), destination + 128, source +
// 128 and 129. Replies are recognised and not recorded.
#include "routers/mtx/mtx_drvr.h"

namespace {

// Lives in the private block, so a reply split over two byte messages is still followed.
typedef struct Kramer2kPriv {
  u8 inReply;  // the first byte of a reply came (bit value 64 set, low nibble 1)
} Kramer2kPriv;

// Builds one frame without sending it; with zero offsets, level index 1, destination 3 and source
// 5 give 2, 131, 133, 129.
bool _FRAME(u8 out[4], const MtxSettings* s, u16 source, u16 destination, u16 levelIndex, u16 level) {
  const MtxLevel& l = _MTX_DRVR_LEVEL(s, level);
  const i32 d = i32(destination) + l.outputOffset;
  const i32 src = i32(source) + l.inputOffset;
  // Adding 128 leaves seven bits for each number: 127 becomes 255, but 128 would wrap to 0.
  if (d < 0 || d > 127 || src < 0 || src > 127 || levelIndex + 1 > 127) return false;
  out[0] = u8(levelIndex + 1);
  out[1] = u8(d + 128);
  out[2] = u8(src + 128);
  out[3] = 129;
  return true;
}

u8 _SET(MtxRouter* r, const MtxSettings* s, u16 source, u16 destination, u16 level) {
  u8 frames[kMTX_MAX_LEVELS][4];
  if (level) {
    if (!_FRAME(frames[0], s, source, destination, u16(level - 1), level)) return kMTX_DRV_NEVER;
    return _MTX_TXD_BUF(r, frames[0], 4);
  }
  // All frames are built before the first is sent, so a refused number leaves no level switched.
  // Level 0 makes each frame use the first level's offsets.
  for (u16 l = 0; l < s->levelCount; ++l)
    if (!_FRAME(frames[l], s, source, destination, l, 0)) return kMTX_DRV_NEVER;
  for (u16 l = 0; l < s->levelCount; ++l) _MTX_TXD_BUF(r, frames[l], 4);
  return 1;
}

void _RECEIVE(Kramer2kPriv* pv, const u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    // This test comes first, so 0xC1 starts a reply even though its top bit is set; a later byte
    // such as 0x85 ends it.
    if ((b & 64) && (b & 15) == 1)
      pv->inReply = 1;
    else if (pv->inReply && (b & 128))
      pv->inReply = 0;
  }
}

}  // namespace

MTX_DRIVER_PROC(_MTX_DRVR_KRAMER2K) {
  auto* pv = static_cast<Kramer2kPriv*>(priv);
  switch (message) {
    case kMTX_DRV_OPEN: return _MTX_DRVR_OPEN_LINE(router, settings, false, sizeof(Kramer2kPriv));
    case kMTX_DRV_SET: return _SET(router, settings, a, b, c);
    case kMTX_DRV_BYTES: _RECEIVE(pv, static_cast<const u8*>(p), q); return 1;
    case kMTX_DRV_OPENED:
    case kMTX_DRV_REOPENED:
    case kMTX_DRV_IDLE:
    case kMTX_DRV_DISPOSE:
    case kMTX_DRV_WAITING: return 1;
    default: return 0;
  }
}
