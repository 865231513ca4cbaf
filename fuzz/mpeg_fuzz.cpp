// Any bytes as an MPEG pack header and as a system header, parsed directly and through the
// media-file reader's demultiplexer callback; no read may leave the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/mpeg.h"
#include "support/fuzz_seeds.h"

namespace {

void _SEEDS() {
  const std::vector<uint8_t> mpeg1 = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x05};
  FUZZ_SEED("mpeg1-pack", mpeg1);
  const std::vector<uint8_t> mpeg2 = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  FUZZ_SEED("mpeg2-pack", mpeg2);
  const std::vector<uint8_t> sys = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x00, 0x01, 0x06, 0xE1, 0xFF,
                                    0xC0, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20};
  FUZZ_SEED("system", sys);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so any read past it is caught.
  std::vector<uint8_t> in(data, data + size);
  const uint32_t n = uint32_t(in.size());
  MPEG_PARSE_STATE s{};
  _MPEG_PARSE_PES_HEADER(&s, in.data(), n);
  _MPEG_PARSE_SYSTEM_HEADER(&s, in.data(), n);
  MPEG_DEMUX* demux = MPEG_DEMUX_NEW(_DFF_MPG_HEADER_TO_PROPS_READ_DMUX, nullptr, 0);
  for (uint32_t m = 4; m <= 15; m++) _MPEG_DEMUX_SEND_MESSAGE(demux, m, 0, n, in.data(), 0);
  MPEG_DEMUX_KILL(demux);
  return 0;
}
