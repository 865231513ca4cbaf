// DV in AVI ('mavi'): the chunk walk that describes the file and builds the frame index from
// 'idx1', and frame reads by index.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_file.h"
#include "framework/qvd.h"
#include "media/dff_formats.h"
#include "media/dv_std.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }
// Upper bound on the walk, so a file made of tiny chunks cannot keep it going for long; a chunk of
// size 0 still moves it on by 8 bytes.
constexpr u32 kMAX_CHUNKS = 100000;
// A multiple of the 16-byte index entry, so no entry straddles two reads; one piece holds 4096
// entries.
constexpr u32 kIDX_PIECE = 16 * 4096;

// Four bytes as they stand in the file, read as a big-endian code (so 'RIFF' reads as "RIFF").
u32 ID(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
// Sizes and numbers in the file are little-endian, unlike the codes, which ID reads in file order.
u32 LE32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u16 LE16(const u8* p) { return u16(p[0] | p[1] << 8); }

// Works from the high byte down, so 0x52494646 gives "RIFF"; bytes outside printable ASCII become
// '?' to keep the log readable.
std::string Text(u32 code) {
  std::string s;
  for (int i = 24; i >= 0; i -= 8) {
    const char c = char(code >> i);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

void Log(const char* what, u32 size, u32 code) {
  QV_CORE_MESSAGE_C(what, i32(size), Text(code).c_str(), "DFF", 0, 2);
}

// One indexed frame: position is the absolute file offset of its data, past the 8-byte chunk
// header, so a read needs no further arithmetic.
struct AviEntry {
  u32 unused;
  u32 size;
  u64 position;
};

// Variable-length block: entries runs on past its declared single element, up to count.
struct AviIndex {
  u64 count;
  AviEntry entries[1];
};

}  // namespace

// The size returned does not count the 8 header bytes. On failure id and size are left untouched.
bool _DFF_AVI_HEADER_TO_PROPS_NEXT_TAG(DFF* dff, u64 at, u32* id, u32* size) {
  u8 h[8];
  if (!_DFF_HEAD_READ(dff, at, h, 8, nullptr)) return false;
  *id = ID(h);
  *size = LE32(h + 4);
  return true;
}

// Succeeds only when the first '00dc' entry of an 'idx1' leads to a DV frame that can be
// described. The order in the file matters: 'avih', 'strh' and 'movi' must come before 'idx1',
// which uses the frame count, format and data base they set. The description is filled in place,
// so a failed call can leave it partly changed.
bool _DFF_AVI_DESCRIBE(DFF* dff) {
  const u64 fileSize = _DFF_FILE_SIZE(dff);
  DATADESCRIPTION& d = dff->description;
  MEM_DISPOSE_PTR(&dff->index);
  dff->aviMode = 0;
  u64 at = 0, dataBase = 0;
  u32 totalFrames = 0;
  bool result = false, firstSeen = false;
  std::vector<AviEntry> entries;
  for (u32 n = 0; n < kMAX_CHUNKS && at + 8 <= fileSize; n++) {
    u32 id = 0, size = 0;
    if (!_DFF_AVI_HEADER_TO_PROPS_NEXT_TAG(dff, at, &id, &size)) break;
    if (id == F("RIFF") || id == F("LIST")) {
      u8 t[4];
      if (!_DFF_HEAD_READ(dff, at + 8, t, 4, nullptr)) break;
      const u32 type = ID(t);
      if (id == F("RIFF")) {
        Log("AVI RIFF TAG", size, type);
        if (type != F("AVI ")) break;
        // Steps over code, size and type only, so the chunks inside are walked next as if they
        // stood at the top level.
        at += 12;
      } else {
        Log("AVI LIST TAG", size, type);
        if (type == F("movi")) {
          // Index offsets count from the 'movi' code at at + 8 and point to a chunk header, so 8
          // more bytes reach the data. With the list at 2048 the base is 2064, and an entry with
          // offset 4 has its data at 2068.
          dataBase = at + 12 + 4;
          at += 8 + u64(size);
        } else {
          at += 12;
        }
      }
      continue;
    }
    Log("AVI TAG", size, id);
    const u64 body = at + 8;
    if (id == F("avih")) {
      u8 h[56] = {};
      // The buffer starts zeroed, so fields beyond a short header read as 0.
      _DFF_HEAD_READ(dff, body, h, size < 56 ? size : 56, nullptr);
      totalFrames = LE32(h + 16);
      d.sampleCount = totalFrames;
      d.bytesPerSample = LE32(h + 28);
      d.width = i16(LE32(h + 32));
      d.height = i16(LE32(h + 36));
      d.pixelKind = 6;
    } else if (id == F("strh")) {
      u8 h[64] = {};
      _DFF_HEAD_READ(dff, body, h, size < 64 ? size : 64, nullptr);
      const u32 type = ID(h), handler = ID(h + 4);
      const bool dvsd = handler == F("dvsd") || handler == F("dsvd");
      if (dvsd && (type == F("vids") || type == F("iavs"))) {
        d.dataFormat = F("dv25");
        d.subformat = F("sd50");
        d.baseKind = F("muxd");
        d.codec = F("dv25");
        d.bytesPerFrame = LE32(h + 36);
        // Mode 2 is a video-only stream, mode 1 one with interleaved audio; _DFF_AVI_READ_SAMPLES
        // decides by it which kinds may be read.
        dff->aviMode = type == F("vids") ? 2 : 1;
      } else if (type == F("auds")) {
        d.audioEncoding = F("sowt");
        d.bitsPerSample = 16;
        // The rate is 16.16 fixed point; 48000 << 16 still fits an unsigned 32-bit value.
        d.sampleRate = 48000u << 16;
        d.channels = 2;
      } else {
        QV_CORE_MESSAGE_C("streamh.fccType", 0, Text(type).c_str(), "DFF", 0, 2);
        QV_CORE_MESSAGE_C("streamh.fccHandler", 0, Text(handler).c_str(), "DFF", 0, 2);
      }
    } else if (id == F("strf") && size >= 16 && size <= 20) {
      u8 h[20] = {};
      _DFF_HEAD_READ(dff, body, h, size, nullptr);
      if (LE16(h) == 1) {
        d.audioEncoding = F("sowt");
        d.channels = i16(LE16(h + 2));
        d.bitsPerSample = i16(LE16(h + 14));
        d.sampleRate = 48000u << 16;
      }
    } else if (id == F("idx1")) {
      // Room for the frames the header names, but never more than the file could hold.
      const u64 room = std::min<u64>(totalFrames, fileSize / 16);
      // A truncated index counts only the whole entries the file really holds. The loop condition
      // guarantees body <= fileSize, so the subtraction cannot wrap.
      const u64 count = std::min<u64>(size, fileSize - body) / 16;
      std::vector<u8> piece;
      for (u64 i = 0; i < count && entries.size() < room;) {
        // 10000 entries are read as 4096, 4096 and 1808.
        const u64 take = std::min<u64>(count - i, kIDX_PIECE / 16);
        piece.resize(size_t(take * 16));
        if (!_DFF_HEAD_READ(dff, body + i * 16, piece.data(), u32(piece.size()), nullptr)) break;
        for (u64 k = 0; k < take && entries.size() < room; k++) {
          const u8* e = piece.data() + k * 16;
          if (ID(e) != F("00dc")) continue;
          const u64 pos = dataBase + LE32(e + 8);
          const u32 len = LE32(e + 12);
          // Only the first video entry is tried as the describing frame; if it fails, later ones
          // do not make up for it.
          if (!firstSeen) {
            firstSeen = true;
            if (d.dataFormat == F("dv25") && (len == kDV_FRAME_625 || len == kDV_FRAME_525) &&
                pos + len <= fileSize) {
              std::vector<u8> frame(len);
              if (_DFF_HEAD_READ(dff, pos, frame.data(), len, nullptr))
                result = DV_STD_FRAME2DATADESCRIPTION(frame.data(), len, &d);
            }
          }
          if (pos + len > fileSize) continue;  // a frame outside the file is not indexed
          entries.push_back({0, len, pos});
        }
        i += take;
      }
    }
    at = body + u64(size);
  }
  if (totalFrames) QVD_MAKE_FROM_FRAMES(&d.duration, totalFrames);
  if (!result) return false;
  // The struct already contains one entry, hence the size() - 1: three entries take 24 + 2 * 16 =
  // 56 bytes.
  auto* index = static_cast<AviIndex*>(
      MEM_NEW_PTR(u32(sizeof(AviIndex) + (entries.empty() ? 0 : entries.size() - 1) * sizeof(AviEntry)), kMEM_CLEAR));
  if (!index) return false;
  index->count = entries.size();
  if (!entries.empty()) std::memcpy(index->entries, entries.data(), entries.size() * sizeof(AviEntry));
  dff->index = index;
  return true;
}

u32 _DFF_AVI_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32, std::uintptr_t d, i32 result,
                            void* refcon, std::uintptr_t) {
  auto* dff = static_cast<DFF*>(refcon);
  // The outcome of the description replaces the result of the open event; other events go on
  // unchanged.
  if (event == kQV_FSFILE_EV_OPENED)
    return _DFF_FILE_READ_MSG(file, event, data, bytes, d, _DFF_AVI_DESCRIBE(dff) ? 0 : -1, dff);
  return _DFF_FILE_READ_MSG(file, event, data, bytes, d, result, dff);
}

// True means the read was queued, not finished; its data arrives later through the file's hook.
bool _DFF_AVI_READ_SAMPLES(DFF* dff, u32 frame, u32 kind, u32 dataType) {
  if (!dff || !dff->fs || !dff->index || dataType != F("dv25")) return false;
  // Kind 1 is accepted in both modes, kind 3 only when the stream carries interleaved audio.
  const bool ok = ((dff->aviMode == 1 || dff->aviMode == 2) && kind == 1) || (dff->aviMode == 1 && kind == 3);
  const auto* index = static_cast<const AviIndex*>(dff->index);
  if (!ok || frame >= index->count) return false;
  const AviEntry& e = index->entries[frame];
  return QV_FS_FILE_READ(dff->fs, nullptr, e.size, e.position,
                         kQV_FSFILE_AT_POSITION | kQV_FSFILE_NO_WAIT | kQV_FSFILE_JOB_BUFFER, 0);
}
