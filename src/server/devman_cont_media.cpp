// The media layer's calls the containers make: format detection (the format tables), the duration
// of a file's media (its data description), the audio and metadata parts of its media info, and the
// media info's byte order and text.
#include <cstring>

#include "framework/smpte.h"
#include "media/dff.h"
#include "media/media.h"
#include "server/def.h"
#include "server/devman_cont_int.h"

u32 _DEVMAN_CONT_DETECT_FORMAT(const QVFSSPEC* file) { return DEF_FILEFORMATS_DETECT(file, nullptr); }

u32 _DEVMAN_CONT_DURATION(const QVFSSPEC* file) {
  if (_DEVMAN_CONT_DETECT_FORMAT(file) == FOURCC("????")) return 0;
  DATADESCRIPTION d{};
  if (!DFF_DESCRIBE(file, 0, &d)) return 0;
  return SMPTE_FRAMES2TIME(d.duration.frameTotal);
}

bool _DEVMAN_CONT_READ_AUDIO(const QVFSSPEC* file, u8* audio) {
  AUDIO_INFO a;
  std::memcpy(&a, audio, sizeof a);
  if (!MEDIA_GET_FILE_AUDIO_DATA(file, &a)) return false;
  std::memcpy(audio, &a, sizeof a);
  return true;
}

bool _DEVMAN_CONT_READ_META(const QVFSSPEC* file, u8* meta) {
  META_INFO m;
  std::memcpy(&m, meta, sizeof m);
  const bool ok = MEDIA_GET_FILE_META_DATA(file, &m);
  if (ok) std::memcpy(meta, &m, sizeof m);
  return ok;
}

bool _DEVMAN_CONT_WRITE_META(const QVFSSPEC* file, const u8* meta) {
  META_INFO m;
  std::memcpy(&m, meta, sizeof m);
  return MEDIA_SET_FILE_META_DATA(file, &m, true);
}

void _DEVMAN_CONT_SWIXEL_MEDIA_INFO(u8* info) {
  if (!info) return;
  MEDIA_INFO m;
  std::memcpy(&m, info, sizeof m);
  MEDIA_SWIXEL_MEDIA_INFO(&m);
  std::memcpy(info, &m, sizeof m);
}

void _DEVMAN_CONT_MEDIA_TEXT(const u8* prop, StringPtr out) {
  MEDIA_INFO m;
  std::memcpy(&m, prop, sizeof m);
  MEDIA_2TXT_MEDIA(&m, out, false);
}
