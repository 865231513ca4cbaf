// Any bytes as a DV frame: the first 500 bytes land at the frame's start (header, subcode and
// VAUX packs), the rest at its fourth audio block (the audio source pack and samples). The frame
// is described, its audio taken out into buffers of exactly the size the description names,
// and its packs scanned; nothing may be read or written outside the frame and the buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/dv_std.h"
#include "support/fuzz_seeds.h"

namespace {

constexpr size_t kHEAD = 500;
constexpr size_t kAUDIO_AT = 4320;

void _SEEDS() {
  for (bool pal : {true, false}) {
    std::vector<uint8_t> f(pal ? kDV_FRAME_625 : kDV_FRAME_525, 0);
    f[0] = 0x1F, f[1] = 0x07, f[3] = pal ? 0xBF : 0x3F;
    f[4] = 0x68, f[5] = 0x78, f[6] = 0x78;
    std::vector<uint16_t> s(3840, 0x1234);
    DV_STD_MUX_AUDIO_SAMPLES(f.data(), u32(f.size()), s.data(), 48000u << 16, 2, 16, false, pal ? 1920 : 1602);
    const SMPTERec t{1, 2, 3, 4};
    DV_STD_WRITE_TC_IN_FRAME(f.data(), u32(f.size()), &t);
    std::vector<uint8_t> seed(f.begin(), f.begin() + kHEAD);
    seed.insert(seed.end(), f.begin() + kAUDIO_AT, f.begin() + kAUDIO_AT + 80);
    FUZZ_SEED(pal ? "pal" : "ntsc", seed);
    seed[kHEAD + 3 + 4] = 0x09;  // 32 kHz 12-bit
    FUZZ_SEED(pal ? "pal12" : "ntsc12", seed);
    // The same head and audio with one byte more: into a 525/60 frame's buffer.
    seed[kHEAD + 3 + 4] = f[kAUDIO_AT + 3 + 4];
    seed.push_back(0);
    FUZZ_SEED(pal ? "pal-in-ntsc-buffer" : "ntsc-odd", seed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An input of odd length lands in a buffer of a 525/60 frame's size, whatever its header claims.
  std::vector<uint8_t> frame((size & 1) ? kDV_FRAME_525 : kDV_FRAME_625, 0);
  std::memcpy(frame.data(), data, size < kHEAD ? size : kHEAD);
  if (size > kHEAD) {
    const size_t rest = size - kHEAD < frame.size() - kAUDIO_AT ? size - kHEAD : frame.size() - kAUDIO_AT;
    std::memcpy(frame.data() + kAUDIO_AT, data + kHEAD, rest);
  }
  DATADESCRIPTION fd{}, ad{};
  // The helpers that write refuse a buffer shorter than the frame its header claims.
  std::vector<uint16_t> samples(3840, 0x2468);
  const SMPTERec tc{1, 2, 3, 4};
  DV_FRAME_META cc{};
  DV_STD_MUX_AUDIO_SAMPLES(frame.data(), u32(frame.size()), samples.data(), 48000u << 16, 2, 16, false, 1920);
  DV_STD_WRITE_TC_IN_FRAME(frame.data(), u32(frame.size()), &tc);
  DV_STD_WRITE_CC_IN_FRAME(frame.data(), u32(frame.size()), &cc);
  if (DV_STD_FRAME2DATADESCRIPTION(frame.data(), uint32_t(frame.size()), &fd)) {
    const size_t n = fd.samplesPerFrame;
    std::vector<uint16_t> inter(n * 2), a(n), b(n), mono(n);
    DV_STD_EXTRACT_AUDIO_SAMPLES(false, frame.data(), u32(frame.size()), inter.data(), nullptr, nullptr, &fd, &ad);
    DV_STD_EXTRACT_AUDIO_SAMPLES(false, frame.data(), u32(frame.size()), nullptr, a.data(), b.data(), &fd, &ad);
    DV_STD_EXTRACT_AUDIO_SAMPLES(true, frame.data(), u32(frame.size()), mono.data(), nullptr, nullptr, &fd, &ad);
  }
  DV_FRAME_META meta{};
  DV_STD_SCAN_FOR_METADATA(frame.data(), u32(frame.size()), &meta);
  DV_STD_SILENCE_AUDIO_SAMPLES(false, frame.data(), u32(frame.size()));
  return 0;
}
