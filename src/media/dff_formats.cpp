// The readers and writers behind the media-file object. What is here: the raw writers (samples
// at the write position) and the movie reader's own description of a movie from its atoms (the
// path through the movie layer is in dff_mov.cpp). The recording wrapper answers as a program
// without it: no wrapper.
#include "media/dff_formats.h"
#include "media/dv_std.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "framework/qv_core_error.h"
#include "platform/os_alias.h"
#include "platform/os_files.h"
#include "platform/os_movie.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

}  // namespace

// ---- raw writers ----




namespace {

bool _QUEUE_SAMPLES(DFF* dff, u64 count, const void* data, u64 bytes, MEMOBJ* block) {
  dff->description.sampleCount++;
  if (!bytes) bytes = count * dff->description.bytesPerSample;
  if (!bytes) return false;
  // A write past the start is data on its way even before it completes.
  if (dff->writePosition) dff->dataWritten = 1;
  return _DFF_QUEUE_WRITE(dff, data, bytes, block);
}

}  // namespace

bool _DFF_RAW_WRITE_SAMPLES(DFF* dff, u64 count, const void* data, u64 bytes, MEMOBJ* block) {
  // Without a description the data describes itself when it is a whole DV frame.
  if (!dff->description.dataFormat && data && bytes >= kDV_FRAME_525 && bytes <= 0xFFFFFFFFull)
    DV_STD_FRAME2DATADESCRIPTION(static_cast<const u8*>(data), u32(bytes), &dff->description);
  return _QUEUE_SAMPLES(dff, count, data, bytes, block);
}

bool _DFF_MPG_WRITE_SAMPLES(DFF* dff, u64 count, const void* data, u64 bytes, MEMOBJ* block) {
  return _QUEUE_SAMPLES(dff, count, data, bytes, block);
}

bool _DFF_AVI_WRITE_SAMPLES(DFF*, const void*, u64, MEMOBJ*) { return false; }

// ---- movies ----

namespace {

constexpr u32 kMAX_ATOMS = 4096;  // top-level atoms looked at before giving up on a file

u32 _FD_READ(u64 offset, void* buffer, u32 count, void* refcon) {
  const ssize_t n = ::pread(*static_cast<int*>(refcon), buffer, count, off_t(offset));
  return n > 0 ? u32(n) : 0;
}

}  // namespace

u64 QT_GETMOVIE_VIDEO_FRAMECOUNT(u64 timeScale, u64 duration) {
  if (timeScale == 0) return 0;  // a movie without a time scale has no frames
  // In whole numbers, so that n frames of 1001/30000 s give n and not n - 1.
  const bool drop = gTFORMAT.load() == kSMPTE_30_DROP;
  const unsigned __int128 num = drop ? 30000 : u64(gFPS.load()), den = drop ? 1001 : 1;
  const unsigned __int128 frames = (unsigned __int128)duration * num / ((unsigned __int128)timeScale * den);
  return frames > ~u64(0) ? ~u64(0) : u64(frames);
}

namespace {

constexpr u32 kMAX_BODY = 50000;  // the largest sample description read

// The first sample description of one track, by the track's media kind.
void _DESCRIBE_TRACK(const OS_ATOM_SOURCE* src, const OS_ATOM* trak, const QVFSSPEC* movie, DATADESCRIPTION* out,
                     bool* stop) {
  const u32 minf[] = {F("mdia"), F("minf")};
  OS_ATOM m{}, a{};
  if (!OS_ATOM_PATH(src, trak, minf, 2, &m)) return;
  const u64 end = m.offset + m.size, first = m.offset + m.header;
  int kind = 0;  // 2 video, 3 sound
  if (OS_ATOM_FIND(src, first, end, F("vmhd"), 1, &a)) kind = 2, out->flags |= kDFF_DESC_VIDEO;
  if (OS_ATOM_FIND(src, first, end, F("smhd"), 1, &a)) kind = 3, out->flags |= 1u << 1;
  OS_ATOM g{};
  if (OS_ATOM_FIND(src, first, end, F("gmhd"), 1, &g)) {
    const u64 gEnd = g.offset + g.size, gFirst = g.offset + g.header;
    if (OS_ATOM_FIND(src, gFirst, gEnd, F("tmcd"), 1, &a)) out->flags |= kDFF_DESC_TIMECODE;
    if (OS_ATOM_FIND(src, gFirst, gEnd, F("text"), 1, &a)) out->flags |= 1u << 13;
  }
  const u32 stsdPath[] = {F("stbl"), F("stsd")};
  OS_ATOM sd{};
  if (!kind || !OS_ATOM_PATH(src, &m, stsdPath, 2, &sd)) return;
  const u64 room = sd.size - sd.header;
  if (room > kMAX_BODY) {
    std::string name(reinterpret_cast<const char*>(movie ? movie->name + 1 : nullptr), movie ? movie->name[0] : 0);
    QV_CORE_MESSAGE_C("[QT PARSE] Buffer to small", -1, name.c_str(), "DFF", 0, 2);
    *stop = true;
    return;
  }
  u8 b[44];
  if (room < 44 || !OS_ATOM_READ(src, sd.offset + sd.header, b, 44)) return;
  if (OS_BE32(b + 4) == 0) return;  // no entries
  const u32 format = OS_BE32(b + 12);
  if (kind == 2) {
    out->codec = format;
    out->width = i16(u16(b[40] << 8 | b[41]));
    out->height = i16(u16(b[42] << 8 | b[43]));
    out->pixelKind = 32;
    if (format == F("dvc ")) {
      out->bytesPerFrame = out->bytesPerSample = 120000;
      out->frameRate = 29.97f;
    } else if (format == F("AVdv") || format == F("dvcp") || format == F("dvpp")) {
      out->bytesPerFrame = out->bytesPerSample = 144000;
      out->frameRate = 25.0f;
    }
  } else {
    out->audioEncoding = format;
    out->channels = i16(u16(b[32] << 8 | b[33]));
    out->bitsPerSample = i16(u16(b[34] << 8 | b[35]));
    out->sampleRate = OS_BE32(b + 40);
    const i32 ch = out->channels > 0 ? out->channels : 0, bits = out->bitsPerSample > 0 ? out->bitsPerSample : 0;
    out->audioBytesPerFrame = u32(ch) * out->samplesPerFrame * u32(bits) / 8;
  }
}

}  // namespace

bool _DFF_MOVIE_DESCRIBE_AS(DFF_READ_FN read, u64 fileSize, void* refcon, const QVFSSPEC* movie, DATADESCRIPTION* out) {
  if (!read || !out) return false;
  const OS_ATOM_SOURCE src = OS_ATOM_READER(read, fileSize, refcon);
  // After incremental saves only the last 'moov' is live; the walk ends at the first atom that
  // does not fit the file.
  OS_ATOM a{}, moov{}, mvhd{};
  bool found = false;
  u32 budget = kMAX_ATOMS;
  for (u64 at = 0; budget && OS_ATOM_AT(&src, at, fileSize, &a); at += a.size, --budget) {
    if (a.type == F("moov")) moov = a, found = true;
  }
  const u32 path[] = {F("mvhd")};
  if (!found || !OS_ATOM_PATH(&src, &moov, path, 1, &mvhd)) return false;
  const u64 body = mvhd.offset + mvhd.header, room = mvhd.size - mvhd.header;
  u8 h[32];
  if (room < 20 || !OS_ATOM_READ(&src, body, h, 1)) return false;
  u32 scale = 0;
  u64 duration = 0;
  if (h[0] == 1) {
    if (room < 32 || !OS_ATOM_READ(&src, body, h, 32)) return false;
    scale = OS_BE32(h + 20);
    duration = OS_BE64(h + 24);
  } else {
    if (!OS_ATOM_READ(&src, body, h, 20)) return false;
    scale = OS_BE32(h + 12);
    duration = OS_BE32(h + 16);
  }
  u64 frames = QT_GETMOVIE_VIDEO_FRAMECOUNT(scale, duration);
  if (scale && duration && frames == 0) frames = 1;  // less than a frame is still one
  const u32 total = frames >= 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(frames);
  DATADESCRIPTION d;
  std::memset(&d, 0, sizeof d);
  d.size = kDFF_DESC_SIZE;
  d.baseKind = F("muxd");
  d.dataFormat = F("movi");
  d.subformat = F("movi");
  QVD time{};
  QVD_SET_TIME_WORD(&time, SMPTE_FRAMES2TIME(total));
  time.frameTotal = total;
  d.duration = time;
  d.sampleCount = total;
  bool stop = false;
  OS_ATOM trak{};
  const u64 mEnd = moov.offset + moov.size, mFirst = moov.offset + moov.header;
  for (u32 i = 1; !stop && i <= kMAX_ATOMS && OS_ATOM_FIND(&src, mFirst, mEnd, F("trak"), i, &trak); i++)
    _DESCRIBE_TRACK(&src, &trak, movie, &d, &stop);
  d.dataSize = d.sampleCount * d.bytesPerSample;
  if (d.flags == 0 && d.sampleCount == 0) return false;  // nothing in it
  *out = d;
  return true;
}

bool _DFF_MOVIE_DESCRIBE(DFF_READ_FN read, u64 fileSize, void* refcon, DATADESCRIPTION* out) {
  return _DFF_MOVIE_DESCRIBE_AS(read, fileSize, refcon, nullptr, out);
}

bool _DFF_MOV_DESCRIBE(DFF* dff) {
  std::string path;
  if (!FT_SPEC_TO_HOST_PATH(&dff->file, &path)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  DATADESCRIPTION d;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && _DFF_MOVIE_DESCRIBE_AS(_FD_READ, u64(st.st_size), &fd, &dff->file, &d);
  ::close(fd);
  if (!ok) return false;
  dff->description = d;
  return d.flags != 0 || d.sampleCount != 0;
}

u32 _DFF_MOV_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32, std::uintptr_t d, i32 result,
                            void* refcon, std::uintptr_t) {
  auto* dff = static_cast<DFF*>(refcon);
  if (event == kQV_FSFILE_EV_OPENED) return _DFF_FILE_READ_MSG(file, event, data, bytes, d, _DFF_MOV_DESCRIBE(dff) ? 0 : -1, dff);
  return _DFF_FILE_READ_MSG(file, event, data, bytes, d, result, dff);
}

bool _DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(const void* alias, u32 size, const QVFSSPEC* relativeTo, QVFSSPEC* out) {
  if (!alias || !out) return false;
  std::string referring, found;
  if (relativeTo && !FT_SPEC_TO_HOST_PATH(relativeTo, &referring)) referring.clear();
  std::vector<std::string> refused;
  const i16 err = OS_ALIAS_RESOLVE(alias, size, referring, &found, &refused);
  for (const std::string& r : refused)
    QV_CORE_MESSAGE_C("[QT PARSE] Alias outside the media folders refused", kOS_ERR_PERMISSION, r.c_str(), "DFF", 0, 0);
  return err == 0 && FT_SPEC_FROM_HOST_PATH(found, out, 0);
}

// ---- the recording wrapper ----

bool _DFF_WRAPPER_NEW(DFF**) { return false; }
bool _DFF_WRAPPER_CONTROL(DFF*, u32) { return true; }
bool _DFF_WRAPPER_WRITE_HEADER(DFF*) { return true; }
bool _DFF_WRAPPER_CLOSE(DFF** dff, u32) {
  if (dff) *dff = nullptr;
  return true;
}
bool _DFF_WRAPPER_WRITE_VIDEO_SAMPLES(DFF*, u32, u32, u32, u32, const void*, u32, u32, MEMOBJ*,
                                      const DATADESCRIPTION*, u16) {
  return false;
}
bool _DFF_WRAPPER_WRITE_AUDIO_SAMPLES(DFF*, const void*, u32, u32, MEMOBJ*, u32, const DATADESCRIPTION*) {
  return false;
}
bool _DFF_WRAPPER_WRITE_TC_SAMPLES(DFF*, const void*, u32, u32, MEMOBJ*, u32, const DATADESCRIPTION*) {
  return false;
}
void _DFF_WRAPPER_RESET_TCPRESET(DFF*) {}
