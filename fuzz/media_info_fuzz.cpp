// Any bytes as a media information record from a client or a stored container entry: converted
// from the wire and written as text, it must stay inside the record whatever its length bytes
// claim, and converting it back must give the bytes received.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/media.h"
#include "support/fuzz_seeds.h"

// Seeds: records as a client sends them, made from host records by the record's own swap: a sound
// file's information with its audio and metadata parts, and a bare record.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    MEDIA_INFO info{};
    QV_PSTR_FROM_C(info.name, "take.wav");
    info.id = 42;
    info.parts = kMEDIA_PART_AUDIO | kMEDIA_PART_META;
    MEDIA_INIT_AUDIO_INFO(&info.audio);
    MEDIA_INIT_META_INFO(&info.meta);
    MEDIA_INFO wire = info;
    MEDIA_SWIXEL_MEDIA_INFO(&wire);
    FUZZ_SEED("sound", &wire, sizeof wire);
    MEDIA_INFO bare{};
    QV_PSTR_FROM_C(bare.name, "Clip 0");
    MEDIA_SWIXEL_MEDIA_INFO(&bare);
    FUZZ_SEED("bare", &bare, sizeof bare);
  });
  return 0;
}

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
