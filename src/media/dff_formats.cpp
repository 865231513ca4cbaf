// The readers and writers behind the media-file object. What is here: the raw writers (samples
// at the write position) and the movie reader's description from the movie header. Movie
// samples and saves, and the recording wrapper answer as a program without
// them: no file described ("Incorrect File Format"), no sample read, no wrapper.
#include "media/dff_formats.h"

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




bool _DFF_RAW_WRITE_SAMPLES(DFF* dff, u64 count, const void* data, u64 bytes, MEMOBJ* block) {
  if (!bytes) bytes = count * dff->description.bytesPerSample;
  if (!bytes) return false;
  // A write past the start is data on its way even before it completes.
  if (dff->writePosition) dff->dataWritten = 1;
  return _DFF_QUEUE_WRITE(dff, data, bytes, block);
}

bool _DFF_MPG_WRITE_SAMPLES(DFF* dff, u64 count, const void* data, u64 bytes, MEMOBJ* block) {
  return _DFF_RAW_WRITE_SAMPLES(dff, count, data, bytes, block);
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

bool _DFF_MOVIE_DESCRIBE(DFF_READ_FN read, u64 fileSize, void* refcon, DATADESCRIPTION* out) {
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
  if (scale == 0) return false;  // a movie without a time scale has no length
  const f64 frames = f64(duration) / f64(scale) * f64(gFPS.load());
  const u32 total = frames >= 4294967295.0 ? 0xFFFFFFFFu : u32(frames);
  std::memset(out, 0, sizeof *out);
  out->size = kDFF_DESC_SIZE;
  out->baseKind = F("muxd");
  out->dataFormat = F("movi");
  QVD time{};
  QVD_SET_TIME_WORD(&time, SMPTE_FRAMES2TIME(total));
  time.frameTotal = total;
  out->duration = time;
  out->sampleCount = total;
  return true;
}

bool _DFF_MOV_DESCRIBE(DFF* dff) {
  std::string path;
  if (!FT_SPEC_TO_HOST_PATH(&dff->file, &path)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  DATADESCRIPTION d;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && _DFF_MOVIE_DESCRIBE(_FD_READ, u64(st.st_size), &fd, &d);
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

bool _DFF_MOV_OPEN(DFF* dff) {
  if (!_DFF_MOV_DESCRIBE(dff)) return false;
  dff->movie = dff;  // the movie is open; sample access comes with the movie reader
  return true;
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

bool _DFF_MOV_READ_SAMPLES(DFF*, u64, u64) { return false; }
bool _DFF_MOV_CREATE(DFF*) { return false; }
bool _DFF_MOV_ADD_SAMPLES(DFF*, u32, u32, u32, u32, const void*, u32, u32, MEMOBJ*) { return false; }
bool _DFF_MOV_DISPOSE(DFF* dff) {
  if (!dff || !dff->movie) return false;
  dff->movie = nullptr;
  return true;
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
