// Any bytes as an MP3 file on disk: the frame scanner opens it with the quick count and with the
// full walk, and every property is read; the metadata calls read it, and write its tag, which
// must only ever add one 128-byte tag at the end or change bytes inside the last 128. The same
// bytes as the two metadata resources must stay inside their records.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "media/media.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

std::string gDir;

FuzzBytes _FRAMES(std::uint32_t header, int count) {
  FuzzBytes out;
  const std::uint32_t n = MEDIA_MP3_FRAME_BYTES(header);
  for (int i = 0; i < count; ++i) {
    const std::uint8_t h[4] = {std::uint8_t(header >> 24), std::uint8_t(header >> 16), std::uint8_t(header >> 8),
                               std::uint8_t(header)};
    out.insert(out.end(), h, h + 4);
    out.insert(out.end(), n - 4, 0x55);
  }
  return out;
}

// Seeds: frames of our own writer (MPEG 1 Layer III, MPEG 2 Layer III, Layer I, a rate change),
// a tag written by the scanner itself, and a short file from ffmpeg when it is installed.
void _SEEDS() {
  FUZZ_SEED("mpeg1-layer3", _FRAMES(0xFFFB9000, 8));
  FuzzBytes mixed = _FRAMES(0xFFF38000, 6);
  const FuzzBytes more = _FRAMES(0xFFFF1200, 6);
  mixed.insert(mixed.end(), more.begin(), more.end());
  FUZZ_SEED("mpeg2-and-layer1", mixed);
  FuzzBytes vbr = _FRAMES(0xFFFB9000, 6);
  const FuzzBytes fast = _FRAMES(0xFFFBA000, 2);
  vbr.insert(vbr.end(), fast.begin(), fast.end());
  FUZZ_SEED("vbr", vbr);
  const std::string path = gDir + "/seed.mp3";
  {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(vbr.data()), std::streamsize(vbr.size()));
  }
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) std::abort();
  META_INFO meta;
  MEDIA_INIT_META_INFO(&meta);
  QV_PSTR_FROM_C(meta.title, "Seed");
  QV_PSTR_FROM_C(meta.artist, "Writer");
  QV_PSTR_FROM_C(meta.genre, "Jazz");
  if (!MEDIA_SET_FILE_META_DATA(&spec, &meta, false)) std::abort();
  std::ifstream in(path, std::ios::binary);
  FUZZ_SEED("tagged", FuzzBytes(std::istreambuf_iterator<char>(in), {}));
  const std::string made = gDir + "/ffmpeg.mp3";
  const std::string cmd = "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.3 -ac 1 "
                          "-b:a 32k -y " + made + " 2>/dev/null";
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(made, std::ios::binary);
    FUZZ_SEED("ffmpeg", FuzzBytes(std::istreambuf_iterator<char>(f), {}));
  }
}

void _READ_ALL(MEDIA_SCAN* s) {
  Str255 text;
  std::uint8_t buf[16];
  for (std::uint16_t p = 1; p <= 16; ++p) MEDIA_SCAN_GET_PROPERTY(s, p, p == 9 || p == 10 || p == 11 || p <= 5 ? text : buf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  char tmpl[] = "/tmp/tavik-fuzz-mp3-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
  if (!dir) std::abort();
  gDir = dir;
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = gDir + "/input.mp3";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) std::abort();
  for (std::uint32_t flags : {kMEDIA_SCAN_READ_ONLY | kMEDIA_SCAN_QUICK, std::uint32_t(kMEDIA_SCAN_READ_ONLY)}) {
    MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&spec, flags);
    if (s) _READ_ALL(s);
    MEDIA_SCAN_CLOSE(s);
  }
  META_INFO meta;
  MEDIA_GET_FILE_META_DATA(&spec, &meta);
  AUDIO_INFO audio;
  MEDIA_GET_FILE_AUDIO_DATA(&spec, &audio);
  QV_PSTR_FROM_C(meta.title, "Fuzz");
  const bool written = MEDIA_SET_FILE_META_DATA(&spec, &meta, false);
  const std::uintmax_t grown = std::filesystem::file_size(path);
  const bool hadTag = size >= 128 && std::memcmp(data + size - 128, "TAG", 3) == 0;
  if (grown != size + (written && !hadTag ? 128 : 0)) __builtin_trap();
  {
    std::ifstream in(path, std::ios::binary);
    const FuzzBytes after((std::istreambuf_iterator<char>(in)), {});
    const std::size_t kept = hadTag ? size - 128 : size;
    if (kept && (after.size() < kept || std::memcmp(after.data(), data, kept) != 0)) __builtin_trap();
  }
  MEDIA_RES2META(data, std::uint32_t(size), &meta);
  MEDIA_RES2FADE(data, std::uint32_t(size), &meta);
  Str255 text;
  MEDIA_2TXT_META(&meta, text);
  std::remove(path.c_str());
  return 0;
}
