// Black DV25 frames, built by our own code so that both the virtual bus and the resource compiler
// (which writes them into the program's resource file as the play-out's blank frames) can make them.
#include <cstring>

#include "platform/os_firewire.h"

namespace {

constexpr std::uint32_t kNO_TIME = 0xFFFFFFFFu;
constexpr std::uint32_t kDIF = 80;

std::uint8_t _BCD(std::uint32_t v) { return std::uint8_t(((v / 10) << 4) | (v % 10)); }

void _DIF_ID(std::uint8_t* b, std::uint8_t sct, std::uint32_t seq, std::uint32_t dbn) {
  b[0] = std::uint8_t((sct << 5) | 0x1F);
  b[1] = std::uint8_t((seq << 4) | 0x07);
  b[2] = std::uint8_t(dbn);
}

void _PACK(std::uint8_t* p, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e) {
  p[0] = a, p[1] = b, p[2] = c, p[3] = d, p[4] = e;
}

}  // namespace

std::uint32_t OS_FW_DV_FRAME_SIZE(bool ntsc) { return ntsc ? 120000u : 144000u; }

void OS_FW_DV_BLACK_FRAME(bool ntsc, std::uint32_t tc, std::vector<std::uint8_t>* out) {
  const std::uint32_t seqs = ntsc ? 10 : 12;
  out->assign(OS_FW_DV_FRAME_SIZE(ntsc), 0xFF);
  std::uint8_t tcPack[5] = {0x13, 0xFF, 0xFF, 0xFF, 0xFF};
  if (tc != kNO_TIME)
    _PACK(tcPack, 0x13, _BCD(tc >> 24) & 0x3F, _BCD((tc >> 16) & 0xFF) & 0x7F, _BCD((tc >> 8) & 0xFF) & 0x7F,
          _BCD(tc & 0xFF) & 0x3F);
  for (std::uint32_t s = 0; s < seqs; ++s) {
    std::uint8_t* q = out->data() + s * 150 * kDIF;
    // Header: the system (525/60 or 625/50) and the application ids of a consumer DV tape.
    _DIF_ID(q, 0, s, 0);
    q[3] = ntsc ? 0x3F : 0xBF;
    q[4] = 0x68, q[5] = 0x78, q[6] = 0x78, q[7] = 0x78;
    // Subcode: six sync blocks each, the time code in the first and fourth.
    for (std::uint32_t b = 0; b < 2; ++b) {
      std::uint8_t* p = q + (1 + b) * kDIF;
      _DIF_ID(p, 1, s, b);
      for (std::uint32_t y = 0; y < 6; ++y) {
        std::uint8_t* syb = p + 3 + y * 8;
        syb[0] = std::uint8_t(b ? 0x80 : 0x00), syb[1] = std::uint8_t(b * 6 + y), syb[2] = 0xFF;
        if (y == 0 || y == 3) std::memcpy(syb + 3, tcPack, 5);
      }
    }
    // Video auxiliary data: source and source-control packs.
    for (std::uint32_t b = 0; b < 3; ++b) {
      std::uint8_t* p = q + (3 + b) * kDIF;
      _DIF_ID(p, 2, s, b);
      _PACK(p + 3, 0x60, 0xFF, 0xFF, ntsc ? 0x00 : 0x20, 0xFF);
      _PACK(p + 8, 0x61, 0xFF, 0xC8, 0xFC, 0xFF);
    }
    // Nine audio blocks, each followed by fifteen video blocks.
    for (std::uint32_t a = 0; a < 9; ++a) {
      std::uint8_t* p = q + (6 + a * 16) * kDIF;
      _DIF_ID(p, 3, s, a);
      _PACK(p + 3, 0x50, ntsc ? 0xD4 : 0xD8, 0x00, ntsc ? 0xC0 : 0xE0, 0xC0);
      std::memset(p + 8, 0, kDIF - 8);  // silence
      for (std::uint32_t v = 0; v < 15; ++v) {
        std::uint8_t* m = p + (1 + v) * kDIF;
        _DIF_ID(m, 4, s, a * 15 + v);
        std::memset(m + 3, 0, kDIF - 3);
        m[3] = 0x0F;  // quantisation
        // Four luminance blocks at black (DC -224), two colour blocks at neutral (DC 0), each
        // ended at once: DC, mode and class in 12 bits, then the end-of-block code 0110.
        for (std::uint32_t k = 0; k < 6; ++k) {
          std::uint8_t* blk = m + 4 + (k < 4 ? k * 14 : 56 + (k - 4) * 10);
          const std::uint32_t dc = k < 4 ? 512u - 224u : 0u;
          const std::uint32_t bits = (dc << 7) | 0x6;  // 9 DC bits, mode 0, class 0, EOB
          blk[0] = std::uint8_t(bits >> 8), blk[1] = std::uint8_t(bits);
        }
      }
    }
  }
}
