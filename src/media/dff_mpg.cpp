// MPEG files ('mpa ', 'mpg ', 'mpv ', 'vob '): opened without analysis. The description only says
// the data is multiplexed (its data format stays 0); the first bytes are read once at open and
// reach the owner as a read before the open is reported.
#include "framework/qv_fs_file.h"
#include "media/dff_formats.h"
#include "media/mpeg.h"

namespace {
constexpr u32 kMPG_HEAD = 100000;
}

bool _DFF_MPG_DESCRIBE(DFF* dff) {
  MPEG_DEMUX* demux = MPEG_DEMUX_NEW(_DFF_MPG_HEADER_TO_PROPS_READ_DMUX, dff, 0);
  if (dff->fs) {
    const u64 size = _DFF_FILE_SIZE(dff);
    const u64 n = size < kMPG_HEAD ? size : kMPG_HEAD;
    if (n) QV_FS_FILE_READ(dff->fs, nullptr, n, 0, kQV_FSFILE_AT_POSITION | kQV_FSFILE_JOB_BUFFER, 0);
  }
  dff->description.baseKind = FOURCC("muxd");
  MPEG_DEMUX_KILL(demux);
  return true;
}

u32 _DFF_MPEG_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32, std::uintptr_t d, i32 result,
                             void* refcon, std::uintptr_t) {
  auto* dff = static_cast<DFF*>(refcon);
  if (event == kQV_FSFILE_EV_OPENED)
    return _DFF_FILE_READ_MSG(file, event, data, bytes, d, _DFF_MPG_DESCRIBE(dff) ? 0 : -1, dff);
  return _DFF_FILE_READ_MSG(file, event, data, bytes, d, result, dff);
}

bool _DFF_MPG_READ_SAMPLES(DFF* dff, u64 first, u64 count) {
  if (!dff || !dff->fs) return false;
  const u64 per = dff->description.bytesPerSample;
  const u64 bytes = count * per;
  if (!bytes || bytes > 0xFFFFFFFFull) return false;  // nothing to read
  return QV_FS_FILE_READ(dff->fs, nullptr, bytes, first * per,
                         kQV_FSFILE_AT_POSITION | kQV_FSFILE_NO_WAIT | kQV_FSFILE_JOB_BUFFER, 0);
}
