// The media-file object: so far only the description of a file on disk. A movie is walked atom by
// atom (each header's size checked against the file and against its parent) until the movie
// header gives the time scale and the duration; nothing else of the file is read.
#include "media/dff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/smpte.h"

namespace {

constexpr u32 kMAX_ATOMS = 4096;  // atoms looked at before giving up on a file

u32 _BE32(const u8* b) { return (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3]; }
u64 _BE64(const u8* b) { return (u64(_BE32(b)) << 32) | _BE32(b + 4); }

struct Atom {
  u64 start, end;  // the whole atom
  u64 body;        // after its header
  u32 type;
};

// The atom at offset, inside [offset, limit); false when its header does not fit.
bool _ATOM_AT(DFF_READ_FN read, void* refcon, u64 offset, u64 limit, Atom* a) {
  if (limit < offset || limit - offset < 8) return false;
  u8 h[16];
  if (read(offset, h, 8, refcon) != 8) return false;
  u64 size = _BE32(h);
  u64 header = 8;
  if (size == 1) {
    if (limit - offset < 16 || read(offset + 8, h + 8, 8, refcon) != 8) return false;
    size = _BE64(h + 8);
    header = 16;
  } else if (size == 0) {
    size = limit - offset;  // to the end of its container
  }
  if (size < header || size > limit - offset) return false;
  a->start = offset, a->end = offset + size, a->body = offset + header, a->type = _BE32(h + 4);
  return true;
}

bool _FIND(DFF_READ_FN read, void* refcon, u64 from, u64 to, u32 type, Atom* found, u32* budget) {
  Atom a{};
  for (u64 at = from; *budget && _ATOM_AT(read, refcon, at, to, &a); at = a.end) {
    --*budget;
    if (a.type == type) {
      *found = a;
      return true;
    }
  }
  return false;
}

struct FileReader {
  int fd;
};

u32 _FILE_READ(u64 offset, void* buffer, u32 count, void* refcon) {
  auto* r = static_cast<FileReader*>(refcon);
  const ssize_t n = ::pread(r->fd, buffer, count, off_t(offset));
  return n > 0 ? u32(n) : 0;
}

}  // namespace

bool _DFF_MOVIE_DESCRIBE(DFF_READ_FN read, u64 fileSize, void* refcon, DATADESCRIPTION* out) {
  if (!read || !out) return false;
  u32 budget = kMAX_ATOMS;
  Atom moov{}, mvhd{};
  if (!_FIND(read, refcon, 0, fileSize, FOURCC("moov"), &moov, &budget)) return false;
  if (!_FIND(read, refcon, moov.body, moov.end, FOURCC("mvhd"), &mvhd, &budget)) return false;
  u8 b[32];
  const u64 room = mvhd.end - mvhd.body;
  if (room < 20 || read(mvhd.body, b, 1, refcon) != 1) return false;
  u32 scale = 0;
  u64 duration = 0;
  if (b[0] == 1) {
    if (room < 32 || read(mvhd.body, b, 32, refcon) != 32) return false;
    scale = _BE32(b + 20);
    duration = _BE64(b + 24);
  } else {
    if (read(mvhd.body, b, 20, refcon) != 20) return false;
    scale = _BE32(b + 12);
    duration = _BE32(b + 16);
  }
  if (scale == 0) return false;
  const f64 fps = f64(gFPS.load());
  const f64 frames = f64(duration) / f64(scale) * fps;
  const u32 total = frames >= 4294967295.0 ? 0xFFFFFFFFu : u32(frames);
  std::memset(out, 0, sizeof *out);
  out->size = kDFF_DESC_SIZE;
  out->baseKind = FOURCC("muxd");
  out->dataFormat = FOURCC("movi");
  QVD time{};
  QVD_SET_TIME_WORD(&time, SMPTE_FRAMES2TIME(total));
  time.frameTotal = total;
  out->duration = time;
  out->sampleCount = total;
  return true;
}

bool DFF_DESCRIBE(const QVFSSPEC* file, u32, DATADESCRIPTION* out) {
  if (!out) return false;
  DATADESCRIPTION d;
  bool ok = false;
  std::string path;
  if (file && FT_SPEC_TO_HOST_PATH(file, &path)) {
    FileReader r{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (r.fd >= 0) {
      struct stat st {};
      ok = ::fstat(r.fd, &st) == 0 && S_ISREG(st.st_mode) && _DFF_MOVIE_DESCRIBE(_FILE_READ, u64(st.st_size), &r, &d);
      ::close(r.fd);
    }
  }
  if (ok) {
    *out = d;
    return true;
  }
  // A file no reader can describe.
  std::memset(out, 0, sizeof(*out));
  out->size = kDFF_DESC_SIZE;
  return false;
}
