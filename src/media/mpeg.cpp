// MPEG demultiplexer objects and header parsers; see mpeg.h.
#include "media/mpeg.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_core_error.h"

namespace {

// Guards the list from Live(); it is held only around list changes, not while a callback runs, so
// a callback can itself create or dispose of another demuxer without deadlocking.
std::mutex gLock;
std::vector<MPEG_DEMUX*>& Live() {
  // Allocated on first use and never deleted, so the list stays valid even while other static
  // objects are destroyed at exit.
  static std::vector<MPEG_DEMUX*>* list = new std::vector<MPEG_DEMUX*>();
  return *list;
}

}  // namespace

// Returns NULL without a callback or memory. The callback gets the created message before this
// returns, so it sees the demuxer before the caller has the pointer.
MPEG_DEMUX* MPEG_DEMUX_NEW(MPEG_DEMUX_CALLBACK callback, void* refcon, u32 flags) {
  if (!callback) return nullptr;
  auto* d = static_cast<MPEG_DEMUX*>(MEM_NEW_PTR(sizeof(MPEG_DEMUX), kMEM_CLEAR));
  if (!d) return nullptr;
  d->flags = flags;
  d->callback = callback;
  d->refcon = refcon;
  {
    std::lock_guard<std::mutex> g(gLock);
    Live().push_back(d);
  }
  _MPEG_DEMUX_SEND_MESSAGE(d, kMPEG_DEMUX_MESS_CREATED, 0, 0, nullptr, 0);
  return d;
}

// The ending message goes out first, while the demuxer is still listed and its memory valid. The
// caller's own pointer is not cleared and must not be used afterwards.
void MPEG_DEMUX_KILL(MPEG_DEMUX* demux) {
  if (!demux) return;
  _MPEG_DEMUX_SEND_MESSAGE(demux, kMPEG_DEMUX_MESS_ENDING, 0, 0, nullptr, 0);
  {
    std::lock_guard<std::mutex> g(gLock);
    auto& l = Live();
    l.erase(std::remove(l.begin(), l.end(), demux), l.end());
  }
  MEM_DISPOSE_PTR(&demux);
}

u32 _MPEG_DEMUX_SEND_MESSAGE(MPEG_DEMUX* demux, u32 message, u8 streamId, u32 size, const u8* data, u32 value) {
  if (!demux || !demux->callback) return 0;
  return demux->callback(demux, message, streamId, size, data, value, demux->refcon);
}

// Reads up to 32 bits, most significant first, and advances the byte and bit cursor. With byte
// 0x2F and bit 7, a count of 4 gives 2 and leaves bit at 3. NULL data only sets the cursor past
// the four-byte start code.
u32 _MPEG_GET_BITS(u8 count, const u8* data, u32 size, u32* byte, u8* bit) {
  if (!data) {
    *byte = 4;
    *bit = 7;
    return 0;
  }
  u32 v = 0;
  for (u8 i = 0; i < count && i < 32; i++) {
    // Past the end bits read as 0 and the byte index stays at size, so a truncated header fails at
    // its next marker bit instead of reading outside the data.
    const u32 b = *byte < size ? (data[*byte] >> *bit) & 1u : 0u;
    v = v << 1 | b;
    if (*bit == 0) {
      *bit = 7;
      if (*byte < size) ++*byte;
    } else {
      --*bit;
    }
  }
  return v;
}

bool _MPEG_PARSE_PES_HEADER(MPEG_PARSE_STATE* s, const u8* data, u32 size) {
  if (!s || !data) return false;
  u32 byte;
  u8 bit;
  _MPEG_GET_BITS(0, nullptr, size, &byte, &bit);
  const u32 kind = _MPEG_GET_BITS(4, data, size, &byte, &bit);
  if (kind == 0x2) {
    // The start code and 64 bits of fields make 12 bytes; another size is only reported and
    // parsing goes on.
    if (size != 12) QV_CORE_MESSAGE_C(nullptr, -1, "[MPEG] MPEG1 PES Incorrect Size", nullptr, 0, 0);
    // The clock reference comes as 3, 15 and 15 bits, each followed by a marker bit that must be
    // 1; its value is dropped.
    _MPEG_GET_BITS(3, data, size, &byte, &bit);
    if (!_MPEG_GET_BITS(1, data, size, &byte, &bit)) return false;
    _MPEG_GET_BITS(15, data, size, &byte, &bit);
    if (!_MPEG_GET_BITS(1, data, size, &byte, &bit)) return false;
    _MPEG_GET_BITS(15, data, size, &byte, &bit);
    if (!_MPEG_GET_BITS(1, data, size, &byte, &bit)) return false;
    if (!_MPEG_GET_BITS(1, data, size, &byte, &bit)) return false;
    const u32 rate = _MPEG_GET_BITS(22, data, size, &byte, &bit);
    if (!_MPEG_GET_BITS(1, data, size, &byte, &bit)) return false;
    // The field counts units of 50 bytes per second: 1000 gives 50000. The largest 22-bit value
    // times 50 still fits an i32.
    s->muxRate = rate * 50;
    s->seen |= 1;
    s->flags |= 1;
    return true;
  }
  if (kind == 0x4) {
    s->seen |= 1;
    s->flags |= 2;
  }
  return true;
}

// Flags are set as fields are read, so a failed marker can leave some behind; only bit 2 of seen
// shows that the parse reached its end.
bool _MPEG_PARSE_SYSTEM_HEADER(MPEG_PARSE_STATE* s, const u8* data, u32 size) {
  if (!s || !data) return false;
  u32 byte;
  u8 bit;
  _MPEG_GET_BITS(0, nullptr, size, &byte, &bit);
  _MPEG_GET_BITS(16, data, size, &byte, &bit);
  if (!_MPEG_GET_BITS(1, data, size, &byte, &bit)) return false;
  _MPEG_GET_BITS(22, data, size, &byte, &bit);
  if (!_MPEG_GET_BITS(1, data, size, &byte, &bit)) return false;
  const u32 audio = _MPEG_GET_BITS(6, data, size, &byte, &bit);
  if (audio) s->flags |= 8;
  // This bit is the fixed-bit-rate flag.
  if (_MPEG_GET_BITS(1, data, size, &byte, &bit)) s->flags |= 4;
  _MPEG_GET_BITS(3, data, size, &byte, &bit);
  if (!_MPEG_GET_BITS(1, data, size, &byte, &bit)) return false;
  const u32 video = _MPEG_GET_BITS(5, data, size, &byte, &bit);
  if (video) s->flags |= 16;
  _MPEG_GET_BITS(8, data, size, &byte, &bit);
  // The stream entries: each iteration reads at least 16 bits, so the walk ends with the data.
  while (byte < size) {
    if (audio) _MPEG_GET_BITS(8, data, size, &byte, &bit);
    if (video) _MPEG_GET_BITS(8, data, size, &byte, &bit);
    if (_MPEG_GET_BITS(2, data, size, &byte, &bit) != 3) break;
    _MPEG_GET_BITS(1, data, size, &byte, &bit);
    _MPEG_GET_BITS(13, data, size, &byte, &bit);
  }
  s->seen |= 2;
  return true;
}

// One state serves every demuxer using the callback below, so creating another one wipes the
// earlier results.
MPEG_PARSE_STATE* _DFF_MPG_PARSE_STATE() {
  static MPEG_PARSE_STATE state{};
  return &state;
}

u32 _DFF_MPG_HEADER_TO_PROPS_READ_DMUX(MPEG_DEMUX*, u32 message, u8, u32 size, const u8* data, u32, void*) {
  MPEG_PARSE_STATE* s = _DFF_MPG_PARSE_STATE();
  static const char* const kFound[] = {
      "kMPEG_DEMUX_MESS_FOUND_RESERVED_STREAM", "kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM1",
      "kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM2", "kMPEG_DEMUX_MESS_FOUND_PADDING_STREAM",
      "kMPEG_DEMUX_MESS_FOUND_AUDIO_STREAM",    "kMPEG_DEMUX_MESS_FOUND_VIDEO_STREAM",
      "kMPEG_DEMUX_MESS_FOUND_UNKNOWN_STREAM_IDM"};
  switch (message) {
    case kMPEG_DEMUX_MESS_CREATED:
      *s = MPEG_PARSE_STATE{};
      break;
    case kMPEG_DEMUX_MESS_FOUND_PACK_HEADER:
      _MPEG_PARSE_PES_HEADER(s, data, size);
      break;
    case kMPEG_DEMUX_MESS_FOUND_SYSTEM_HEADER:
      _MPEG_PARSE_SYSTEM_HEADER(s, data, size);
      // These bits come from the pack header, which therefore has to arrive before the system
      // header for its kind to be reported.
      if (s->flags & 1)
        QV_CORE_MESSAGE_C(nullptr, i32(s->muxRate), "[MPEG] = MPEG1 System Header", nullptr, 0, 0);
      else if (s->flags & 2)
        QV_CORE_MESSAGE_C(nullptr, 0, "[MPEG] = MPEG2 System Header", nullptr, 0, 0);
      break;
    default:
      // The names are indexed by distance from the first stream message, so kFound must keep the
      // order of those constants.
      if (message >= kMPEG_DEMUX_MESS_FOUND_RESERVED_STREAM && message <= kMPEG_DEMUX_MESS_FOUND_UNKNOWN_STREAM_ID)
        QV_CORE_MESSAGE_C(nullptr, i32(size), kFound[message - kMPEG_DEMUX_MESS_FOUND_RESERVED_STREAM], nullptr, 0, 0);
      break;
  }
  return 0;
}
