// Any bytes as a sound file of one of the four types the sound layer reads itself: the first byte
// picks 'AIFF', 'WAVE', 'Sd2f' or 'sfil', the next two (big-endian) how many of the bytes after
// them are the data stream; the rest is the resource stream. A description that succeeds must
// name a playable sound whose samples begin inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/sound_files.h"
#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "media/media.h"
#include "media/sm.h"
#include "platform/os_files.h"
#include "platform/os_resfork.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

using sound_files::Bytes;

constexpr std::uint32_t kTYPES[] = {0x41494646u /* AIFF */, 0x57415645u /* WAVE */, 0x53643266u /* Sd2f */,
                                    0x7366696Cu /* sfil */};
std::string gPath;

// The input for a file of type t with that data stream and resource map.
Bytes _INPUT(std::uint8_t t, const Bytes& data, const std::vector<OS_RESFORK_ENTRY>& resources) {
  Bytes in{t, std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
  in.insert(in.end(), data.begin(), data.end());
  Bytes map;
  if (!resources.empty() && OS_RESFORK_BUILD(resources, &map)) in.insert(in.end(), map.begin(), map.end());
  return in;
}

OS_RESFORK_ENTRY _STR(std::int16_t id, const std::string& text) {
  OS_RESFORK_ENTRY e{0x53545220u /* 'STR ' */, id, 0, "", {std::uint8_t(text.size())}};
  e.data.insert(e.data.end(), text.begin(), text.end());
  return e;
}

void _SEEDS() {
  using namespace sound_files;
  FUZZ_SEED("aiff", _INPUT(0, MakeAiff({}), {}));
  Aiff marked;
  marked.before = {{"MARK", Bytes(3, 0)}, {"INST", Bytes(20, 0)}};
  FUZZ_SEED("aiff-marks", _INPUT(0, MakeAiff(marked), {}));
  Aiff sowt;
  sowt.coding = "sowt";
  FUZZ_SEED("aifc-sowt", _INPUT(0, MakeAiff(sowt), {}));
  FUZZ_SEED("wave", _INPUT(1, MakeWave({.dataBytes = 400}), {}));
  FUZZ_SEED("wave-8bit-short", _INPUT(1, MakeWave({.channels = 1, .bits = 8, .dataBytes = 100, .shortFormat = true}), {}));
  FUZZ_SEED("sd2", _INPUT(2, Bytes(400, 0), {_STR(1000, "2"), _STR(1001, "22254.5"), _STR(1002, "2")}));
  FUZZ_SEED("snd", _INPUT(3, {}, {{0x736E6420u /* 'snd ' */, 128, 0, "", MakeSnd(0, 10)}}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  char tmpl[] = "/tmp/tavik-fuzz-sm-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
  if (!dir || !SM_INIT()) std::abort();
  gPath = std::string(dir) + "/sound";
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::uint32_t type = kTYPES[data[0] % 4];
  size_t dataBytes = size_t(data[1]) << 8 | data[2];
  if (dataBytes > size - 3) dataBytes = size - 3;
  std::ofstream(gPath, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 3), std::streamsize(dataBytes));
  const size_t resBytes = size - 3 - dataBytes;
  if (resBytes) {
    int fd = -1;
    std::uint32_t moved = 0;
    if (OS_FILE_OPEN(gPath, true, true, &fd) != 0) std::abort();
    OS_FILE_SET_SIZE(fd, 0);
    OS_FILE_PWRITE(fd, 0, std::uint32_t(resBytes), data + 3 + dataBytes, &moved);
    OS_FILE_CLOSE(fd);
  }
  QVFSSPEC spec{};
  const std::uint32_t creator = 0x54564F44u;  // 'TVOD'
  if (!FT_SPEC_FROM_HOST_PATH(gPath, &spec, 0) || !FT_SET_TYPE_CREATOR(&spec, &type, &creator)) std::abort();

  AUDIO_INFO info;
  MEDIA_INIT_AUDIO_INFO(&info);
  if (SM_INFO(&spec, &info) == 0) {
    if (info.channels < 1 || info.channels > 64) __builtin_trap();
    // The samples begin inside the data stream, or inside the resource stream for a resource
    // sound. (A header may claim more frames than the file holds: the player reads no further
    // than the file's end.)
    if (info.frameBytes == 0 || info.sampleFrames == 0) __builtin_trap();
    if (info.fileKind != kMEDIA_KIND_SND && info.dataStart > dataBytes) __builtin_trap();
    if (info.fileKind == kMEDIA_KIND_SND && info.dataStart > resBytes) __builtin_trap();
    // The player sizes its blocks and buffers from the description and the file.
    SM_CLIP* clip = SM_OPEN(&spec, 2, 0, 0, nullptr, nullptr);
    SM_CLOSE(&clip);
  }
  OS_FILE_DELETE(gPath);
  return 0;
}
