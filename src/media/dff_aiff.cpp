// AIFF and AIFC files: the reader's description from the 'COMM' chunk, and the header writer
// that the media-file object calls whenever a header is due.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/qv_fs_file.h"
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "media/dff_formats.h"
#include "platform/os_sound.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }
constexpr u32 kSSND_HEADER = 16;  // id, size, offset, block size
constexpr u32 kMAX_CHUNKS = 100000;

u32 BE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
i16 BE16(const u8* p) { return i16(u16(p[0] << 8 | p[1])); }
void PUT32(std::vector<u8>* v, u32 x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(u8(x >> s));
}
void PUT16(std::vector<u8>* v, u16 x) { v->push_back(u8(x >> 8)), v->push_back(u8(x)); }

bool _AIFC(const DATADESCRIPTION& d) {
  return d.audioEncoding && d.audioEncoding != F("NONE") && d.audioEncoding != F("twos");
}

// A 16.16 rate as an 80-bit IEEE 754 extended number.
void _FIXED_TO_EX80(u32 rate, u8* out) {
  std::memset(out, 0, 10);
  if (!rate) return;
  int top = 31;
  while (!(rate >> top)) top--;
  const u16 exponent = u16(16383 + top - 16);
  const u64 mantissa = u64(rate) << (63 - top);
  out[0] = u8(exponent >> 8), out[1] = u8(exponent);
  for (int i = 0; i < 8; i++) out[2 + i] = u8(mantissa >> (56 - 8 * i));
}

}  // namespace

// The 80-bit extended number as 16.16: the integer part in the high half (kept to its low 16
// bits), the fraction in the low half; 0 becomes 44100 Hz.
u32 _DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(const u8* ex) {
  const i32 exponent = i32((ex[0] & 0x7F) << 8 | ex[1]) - 16383;
  u64 mantissa = 0;
  for (int i = 0; i < 8; i++) mantissa = mantissa << 8 | ex[2 + i];
  u32 fixed = 0;
  // value x 65536 = mantissa x 2^(exponent - 47)
  if (mantissa && exponent >= -16 && exponent <= 47) fixed = u32(mantissa >> (47 - exponent));
  return fixed ? fixed : 0xAC440000u;
}

bool _DFF_AIFF_HEADER_TO_PROPS(DFF* dff) {
  const u64 size = _DFF_FILE_SIZE(dff);
  DATADESCRIPTION& d = dff->description;
  u32 form = 0, frames = 0;
  u64 at = 0;
  bool comm = false;
  for (u32 n = 0; n < kMAX_CHUNKS && at + 8 <= size; n++) {
    u8 h[30];
    if (!_DFF_HEAD_READ(dff, at, h, 8, nullptr)) break;
    const u32 id = BE32(h), chunk = BE32(h + 4);
    if (id == F("FORM")) {
      if (!_DFF_HEAD_READ(dff, at, h, 12, nullptr)) break;
      form = BE32(h + 8);
      if (form != F("AIFF") && form != F("AIFC")) return false;
      at += 12;
      continue;
    }
    if (!form) return false;  // not a FORM file
    if (id == F("COMM")) {
      const u32 want = form == F("AIFC") ? 30 : 26;
      if (chunk + 8 < want || !_DFF_HEAD_READ(dff, at, h, want, nullptr)) break;
      d.channels = BE16(h + 8);
      frames = BE32(h + 10);
      d.sampleCount = frames;
      d.bitsPerSample = BE16(h + 14);
      d.audioEncoding = form == F("AIFC") ? BE32(h + 26) : F("NONE");
      d.sampleRate = _DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(h + 16);
      comm = true;
    } else if (id == F("SSND") || id == F("APCM")) {
      if (chunk) d.dataSize = chunk;
      break;
    }
    at += u64(chunk) + 8 + (chunk & 1);  // chunks are padded to even lengths
  }
  if (!form) return false;
  const u32 rate = d.sampleRate >> 16;
  if (!comm) return false;  // nothing to describe
  if (d.bitsPerSample == 0 || rate == 0) {
    d.dataFormat = 0;
    return true;
  }
  d.flags = d.channels == 2 ? 2 : 4;
  d.baseKind = F("ears");
  d.dataFormat = F("radi");
  d.subformat = form;
  const u32 fps = u32(gFPS.load());
  const u32 seconds = frames / rate;
  const u32 perFrame = fps ? rate / fps : 0;
  const u32 total = seconds * fps + (perFrame ? (frames % rate) / perFrame : 0);
  QVD_MAKE_FROM_FRAMES(&d.duration, total);
  return true;
}

u32 _DFF_AIFF_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32, std::uintptr_t d, i32 result,
                             void* refcon, std::uintptr_t) {
  auto* dff = static_cast<DFF*>(refcon);
  if (event == kQV_FSFILE_EV_OPENED)
    return _DFF_FILE_READ_MSG(file, event, data, bytes, d, _DFF_AIFF_HEADER_TO_PROPS(dff) ? 0 : -1, dff);
  return _DFF_FILE_READ_MSG(file, event, data, bytes, d, result, dff);
}

// ---- writing ----

// The whole header for the data written so far: every chunk up to and with the 'SSND' header.
std::vector<u8> _DFF_AIFF_HEADER_BYTES(const DATADESCRIPTION& d, u64 dataBytes, u32 sampleFrames) {
  const bool aifc = _AIFC(d);
  std::string name = aifc ? OS_SOUND_COMPRESSION_NAME(d.audioEncoding) : "";
  if (name.size() > 255) name.resize(255);
  u32 namePart = aifc ? 4 + 1 + u32(name.size()) : 0;
  namePart += namePart & 1;
  const u32 codec = aifc && d.audioCodecLength > 0 ? u32(std::min<i16>(d.audioCodecLength, 102)) : 0;
  const u32 extra = aifc ? 12 + namePart + (codec ? codec + 8 : 0) : 0;
  const u32 data32 = dataBytes > 0xFFFFFF00ull ? 0xFFFFFF00u : u32(dataBytes);
  std::vector<u8> h;
  PUT32(&h, F("FORM")), PUT32(&h, 46 + extra + data32), PUT32(&h, aifc ? F("AIFC") : F("AIFF"));
  if (aifc) PUT32(&h, F("FVER")), PUT32(&h, 4), PUT32(&h, 0xA2805140u);
  PUT32(&h, F("COMM")), PUT32(&h, 18 + namePart);
  PUT16(&h, u16(d.channels)), PUT32(&h, sampleFrames), PUT16(&h, u16(d.bitsPerSample));
  u8 ex[10];
  _FIXED_TO_EX80(d.sampleRate, ex);
  h.insert(h.end(), ex, ex + 10);
  if (aifc) {
    const size_t start = h.size();
    PUT32(&h, d.audioEncoding);
    h.push_back(u8(name.size()));
    h.insert(h.end(), name.begin(), name.end());
    while (h.size() - start < namePart) h.push_back(0);
    if (codec) {
      PUT32(&h, F("wave")), PUT32(&h, codec);
      h.insert(h.end(), d.audioCodecData, d.audioCodecData + codec);
    }
  }
  PUT32(&h, F("SSND")), PUT32(&h, data32 + 8), PUT32(&h, 0), PUT32(&h, 0);
  return h;
}

bool _DFF_AIFF_PROPS_TO_HEADER(DFF* dff) {
  if (!dff->fs) return false;
  // The data written is what lies between the start of the samples and the furthest write,
  // however often the writer went back over it.
  const u64 dataBytes = dff->dataEnd > dff->dataStart ? dff->dataEnd - dff->dataStart : 0;
  const std::vector<u8> h =
      _DFF_AIFF_HEADER_BYTES(dff->description, dff->aiffHeaderWritten ? dataBytes : 0, u32(dff->audioFramesWritten));
  if (!dff->aiffHeaderWritten) {
    dff->aiffHeaderWritten = 1;
    dff->dataStart = h.size();
    if (dff->writePosition < dff->dataStart) dff->writePosition = dff->dataStart;
    if (dff->dataEnd < dff->dataStart) dff->dataEnd = dff->dataStart;
  }
  const u32 flags = kQV_FSFILE_AT_POSITION | kQV_FSFILE_COPY | kQV_FSFILE_NO_WAIT;
  const u32 head = u32(h.size() - kSSND_HEADER);
  if (!QV_FS_FILE_WRITE(dff->fs, h.data(), head, 0, flags | kQV_FSFILE_NO_EVENT, 0)) return false;
  // The 'SSND' header comes back to the write hook, which knows it by its place and size.
  return QV_FS_FILE_WRITE(dff->fs, h.data() + head, kSSND_HEADER, head, flags, 0);
}

bool _DFF_AIFF_WRITE_HEADER(DFF* dff) { return _DFF_AIFF_PROPS_TO_HEADER(dff); }

bool _DFF_AIFF_WRITE_CPFS_HOOK(DFF* dff, i32 event, void*, u32 bytes, std::uintptr_t d, i32 result) {
  if (event != kQV_FSFILE_EV_WRITTEN || bytes != kSSND_HEADER || !d || !dff->aiffHeaderWritten) return false;
  if (*reinterpret_cast<const u64*>(d) != dff->dataStart - kSSND_HEADER) return false;
  if (dff->firstWriteDone) dff->dataWritten = 1;
  if (result == 0 && dff->dataWritten && !dff->recordingStarted) {
    dff->recordingStarted = 1;
    _DFF_CALL_HOOK(dff, kDFF_EV_RECORDING);
  }
  _DFF_CALL_HOOK(dff, kDFF_EV_HEADER_DUE);
  return true;
}
