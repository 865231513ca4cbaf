// The media-file object: so far only the description of a file on disk, which answers as a
// program without media-file readers does.
#include "media/dff.h"

#include <cstring>

bool DFF_DESCRIBE(const QVFSSPEC* file, u32 flags, DATADESCRIPTION* out) {
  (void)file;
  (void)flags;
  if (!out) return false;
  std::memset(out, 0, sizeof(*out));
  out->size = kDFF_DESC_SIZE;
  // The readers of the media-file object replace this: no file can be described yet.
  return false;
}
