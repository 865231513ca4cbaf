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
#include <new>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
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

constexpr u32 kMAX_BODY = 50000;  // the largest sample description or data-reference atom read

// One walk over a movie: where it reads, what it fills, and the track it stands in.
struct _MovWalk {
  const OS_ATOM_SOURCE* src;
  const QVFSSPEC* movie;  // may be NULL
  DATADESCRIPTION* d;
  DFF_MOV_INFO* info;     // may be NULL
  bool resolve;
  bool stop;
  u16 edits;              // edit-list entries of the current track
};

std::string _MOVIE_NAME(const _MovWalk* w) {
  return w->movie ? std::string(reinterpret_cast<const char*>(w->movie->name + 1), w->movie->name[0]) : std::string();
}

DFF_MOV_TRACK* _LAST_TRACK(_MovWalk* w) {
  return w->info && !w->info->tracks.empty() ? &w->info->tracks.back() : nullptr;
}

// The body of an atom of at most kMAX_BODY bytes; false when larger or cut.
bool _BODY(const OS_ATOM_SOURCE* src, const OS_ATOM& a, std::vector<u8>* out) {
  const u64 n = a.size - a.header;
  if (n > kMAX_BODY) return false;
  out->resize(size_t(n));
  return n == 0 || OS_ATOM_READ(src, a.offset + a.header, out->data(), u32(n));
}

// The entries of one data-reference atom: each one's 12-byte header must be there and its size
// must fit what is left of the atom, else the walk of this atom ends.
void _DFF_MOV_PARSE_DATAREFS(_MovWalk* w, const u8* data, u32 size, u32 count, DFF_MOV_TRACK* track) {
  u32 at = 0;
  bool first = true;
  for (u32 i = 0; i < count; i++) {
    if (size - at < 12) return;
    const u32 entry = OS_BE32(data + at), type = OS_BE32(data + at + 4), flags = OS_BE32(data + at + 8);
    if (entry < 12 || entry > size - at) return;
    const u8* alias = data + at + 12;
    const u32 n = entry - 12;
    at += entry;
    if ((flags & 1) || (type != F("alis") && type != F("rsrc"))) continue;
    QVFSSPEC found{};
    if (!_DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(alias, n, w->movie, &found)) {
      static const u8 kWhere[] = "\037Could not resolve Datareference";
      static const u8 kTag[] = "\003DFF";
      QV_CORE_DEBUG(kWhere, -1, kTag, alias, i32(n));
      continue;
    }
    if (first && track) track->file = found;
    first = false;
    bool known = false;
    for (const QVFSSPEC& f : w->info->files) known |= QV_FS_OBJ_FSPEC_EQUAL(&f, &found);
    if (!known) w->info->files.push_back(found);
    u8 path[256];
    if (!QV_FS_OBJ_FSPEC_TO_PATHNAME(&found, path)) {
      const std::string name(reinterpret_cast<const char*>(found.name + 1), found.name[0]);
      QV_CORE_MESSAGE_C("[QT PARSE]", -1, name.c_str(), "DFF", 0, 2);
    }
  }
}

// A track header: a new track entry, and the count of its edit list.
void _TRACK_HEADER(_MovWalk* w, const OS_ATOM* trak) {
  const u64 end = trak->offset + trak->size, first = trak->offset + trak->header;
  OS_ATOM a{};
  w->edits = 0;
  if (w->info && OS_ATOM_FIND(w->src, first, end, F("tkhd"), 1, &a)) {
    u8 h[24] = {};
    const u64 room = a.size - a.header;
    if (room >= 4 && OS_ATOM_READ(w->src, a.offset + a.header, h, u32(std::min<u64>(room, 24)))) {
      DFF_MOV_TRACK t{};
      t.versionFlags = OS_BE32(h);
      t.trackId = OS_BE32(h + (h[0] == 1 ? 20 : 12));
      w->info->tracks.push_back(t);
    }
  }
  const u32 elst[] = {F("edts"), F("elst")};
  u8 e[8];
  if (OS_ATOM_PATH(w->src, trak, elst, 2, &a) && a.size - a.header >= 8 && OS_ATOM_READ(w->src, a.offset + a.header, e, 8))
    w->edits = u16(OS_BE32(e + 4));
}

// What the media header says of the track's kind; 2 video, 3 sound, 0 neither.
int _MEDIA_HEADER(_MovWalk* w, u64 first, u64 end) {
  DATADESCRIPTION* out = w->d;
  DFF_MOV_INFO* info = w->info;
  DFF_MOV_TRACK* last = _LAST_TRACK(w);
  OS_ATOM a{}, g{};
  int kind = 0;
  if (OS_ATOM_FIND(w->src, first, end, F("vmhd"), 1, &a)) {
    kind = 2, out->flags |= kDFF_DESC_VIDEO;
    if (info) {
      info->videoTracks++;
      info->videoEdits = w->edits;
      if (last && !(last->versionFlags & 1) && info->videoTracks > 1) info->disabledVideo = 1;
      if (last) last->kindOrdinal = 0x10000u + info->videoTracks;
    }
  }
  if (OS_ATOM_FIND(w->src, first, end, F("smhd"), 1, &a)) {
    kind = 3, out->flags |= 1u << 1;
    if (info) {
      info->soundTracks++;
      info->soundEdits = w->edits;
      if (last) last->kindOrdinal = 0x20000u + info->soundTracks;
    }
  }
  if (OS_ATOM_FIND(w->src, first, end, F("gmhd"), 1, &g)) {
    const u64 gEnd = g.offset + g.size, gFirst = g.offset + g.header;
    if (OS_ATOM_FIND(w->src, gFirst, gEnd, F("tmcd"), 1, &a)) {
      out->flags |= kDFF_DESC_TIMECODE;
      if (info) info->timeCodeTracks++;
      if (last) last->kindOrdinal = 0x60001u;
    }
    if (OS_ATOM_FIND(w->src, gFirst, gEnd, F("text"), 1, &a)) {
      out->flags |= 1u << 13;
      if (info) info->textTracks++;
      if (last && info) last->kindOrdinal = 0x50000u + info->textTracks;
    }
  }
  return kind;
}

// The data-reference atom of a track's media information.
void _DATAREFS(_MovWalk* w, const OS_ATOM* minf) {
  const u32 path[] = {F("dinf"), F("dref")};
  OS_ATOM a{};
  std::vector<u8> body;
  // A data-reference atom too large to read is passed over.
  if (!w->info || !OS_ATOM_PATH(w->src, minf, path, 2, &a) || !_BODY(w->src, a, &body) || body.size() < 8) return;
  const u32 count = OS_BE32(body.data() + 4);
  w->info->dataRefs = u16(std::max<u32>(w->info->dataRefs, std::min<u32>(count, 0xFFFF)));
  if (w->resolve) _DFF_MOV_PARSE_DATAREFS(w, body.data() + 8, u32(body.size() - 8), count, _LAST_TRACK(w));
}

// The first sample description of one track, by the track's media kind.
void _DESCRIBE_TRACK(_MovWalk* w, const OS_ATOM* trak) {
  DATADESCRIPTION* out = w->d;
  _TRACK_HEADER(w, trak);
  const u32 minf[] = {F("mdia"), F("minf")};
  OS_ATOM m{};
  if (!OS_ATOM_PATH(w->src, trak, minf, 2, &m)) return;
  const int kind = _MEDIA_HEADER(w, m.offset + m.header, m.offset + m.size);
  _DATAREFS(w, &m);
  const u32 stsdPath[] = {F("stbl"), F("stsd")};
  OS_ATOM sd{};
  if (!kind || !OS_ATOM_PATH(w->src, &m, stsdPath, 2, &sd)) return;
  const u64 room = sd.size - sd.header;
  if (room > kMAX_BODY) {
    QV_CORE_MESSAGE_C("[QT PARSE] Buffer to small", -1, _MOVIE_NAME(w).c_str(), "DFF", 0, 2);
    w->stop = true;
    return;
  }
  u8 b[44];
  if (room < 44 || !OS_ATOM_READ(w->src, sd.offset + sd.header, b, 44)) return;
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
    if (DFF_MOV_TRACK* last = _LAST_TRACK(w)) {
      last->stereo = out->channels > 1;
      last->channels = u16(ch);
    }
  }
}

}  // namespace

bool _DFF_MOV_PARSE(DFF_READ_FN read, u64 fileSize, void* refcon, const QVFSSPEC* movie, DATADESCRIPTION* out,
                    DFF_MOV_INFO* info, bool resolve) {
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
  _MovWalk w{&src, movie, &d, info, resolve, false, 0};
  OS_ATOM trak{};
  const u64 mEnd = moov.offset + moov.size, mFirst = moov.offset + moov.header;
  for (u32 i = 1; !w.stop && i <= kMAX_ATOMS && OS_ATOM_FIND(&src, mFirst, mEnd, F("trak"), i, &trak); i++)
    _DESCRIBE_TRACK(&w, &trak);
  d.dataSize = d.sampleCount * d.bytesPerSample;
  if (d.flags == 0 && d.sampleCount == 0) return false;  // nothing in it
  *out = d;
  return true;
}

bool _DFF_MOVIE_DESCRIBE_AS(DFF_READ_FN read, u64 fileSize, void* refcon, const QVFSSPEC* movie, DATADESCRIPTION* out) {
  return _DFF_MOV_PARSE(read, fileSize, refcon, movie, out, nullptr, false);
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
  if ((dff->flags & kDFF_OWN_MOVIE_INFO) && !dff->movieInfo) dff->movieInfo = new (std::nothrow) DFF_MOV_INFO();
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  _DFF_MOV_PARSE(_FD_READ, u64(st.st_size), &fd, &dff->file, &d, dff->movieInfo,
                                 !(dff->flags & kDFF_NO_RESOLVE));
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
