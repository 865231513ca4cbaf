// Any bytes as a media information record from a client or a stored container entry: converted
// from the wire and written as text, it must stay inside the record whatever its length bytes
// claim, and converting it back must give the bytes received.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MEDIA_INFO info{};
  std::memcpy(&info, data, size < sizeof info ? size : sizeof info);
  const MEDIA_INFO wire = info;
  MEDIA_SWIXEL_MEDIA_INFO(&info);
  Str255 text;
  MEDIA_2TXT_MEDIA(&info, text, true);
  MEDIA_2TXT_MEDIA(&info, text, false);
  MEDIA_SWIXEL_MEDIA_INFO(&info);
  if (std::memcmp(&info, &wire, sizeof info) != 0) __builtin_trap();
  return 0;
}
