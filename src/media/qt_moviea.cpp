// Data-reference checks of movies (see qt_moviea.h).
#include "media/qt_moviea.h"

#include "framework/qv_fs_obj.h"
#include "media/qt.h"
#include "platform/os_movie.h"

bool _QT_MOVIE_ANALYZE_GET_DATAREF(const OS_MOVIE_TRACK* media, i16 index, QVFSSPEC* spec, u32* flags, u8 mustExist) {
  if (!media || index < 1 || size_t(index) > media->dataRefs.size() || !spec) return true;
  const OS_MOVIE_DATAREF& ref = media->dataRefs[size_t(index) - 1];
  if (ref.type != FOURCC("alis")) return true;
  const bool self = ref.flags & 1;
  if (flags) *flags |= self ? 2u : 1u;
  if (self) return true;
  if (ref.data.empty() || ref.data.size() > 0xFFFFFFFFu) return false;
  if (!QT_QVSPECFROMDATAREF(spec, FOURCC("alis"), ref.data.data(), u32(ref.data.size()))) return false;
  return !mustExist || QV_FS_OBJ_EXISTS(spec);
}
