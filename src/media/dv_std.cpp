// DV frame helpers; see dv_std.h.
#include "media/dv_std.h"

#include <array>
#include <cstring>

namespace {

constexpr u32 kSEQ_BYTES = 12000;
constexpr u32 kBLOCK = 80;
constexpr u32 kOFF_TC = 86;      // time-code pack, subcode block 0, sync block 0
constexpr u32 kOFF_BG = 94;      // binary-group pack, sync block 1
// The packs sit five bytes apart after a block's 3 ID bytes, so 448 = 5 * 80 + 3 + 9 * 5, and 453
// and 473 are packs 10 and 14 of the same block.
constexpr u32 kOFF_VS = 448;     // VS pack
constexpr u32 kOFF_VSC = 453;    // VSC pack
constexpr u32 kOFF_CC = 473;     // closed-caption pack
// 54 * 80 + 3: block 6 + 16 * 3 of sequence 0, past its ID bytes. _MUX_FORMAT_AUDIODIFS puts its
// 0x50 pack at this same place.
constexpr u32 kOFF_AAUX = 4323;  // AAUX source pack, fourth audio block

// Sample places of the audio shuffling: place[s][b] is the interleaved index of the first sample
// of audio block b in DIF sequence s; the next samples of the block follow at the step.
template <int SEQ>
struct Places {
  std::array<std::array<u16, 9>, SEQ> at{};
  // Per channel c, n runs over the first 9 * H samples and fills each cell of that channel's half
  // of the rows exactly once. With SEQ 12, n = 4 and c = 1 give row (1 + 2) % 6 + 6 = 9, block 3
  // and value 9. Even values are the first channel, odd values the second.
  constexpr Places() {
    constexpr int H = SEQ / 2;
    constexpr int G = H * 3;
    for (int c = 0; c < 2; c++)
      for (int n = 0; n < 3 * G; n++) at[((n / 3) + 2 * (n % 3)) % H + c * H][3 * (n % 3) + n / G] = u16(2 * n + c);
  }
};
constexpr Places<12> kPLACES_625;
constexpr Places<10> kPLACES_525;

struct Layout {
  int sequences;
  // Distance between consecutive samples of a block: 9 blocks times the sequences, so 108 or 90.
  // It equals the count of entries in the place table, so no two slots share an index.
  int step;
  const std::array<u16, 9>* places;
};

// Reads byte 3 without a check, so callers must have tested the pointer and size first.
bool _IS625(const u8* frame) { return (frame[3] & 0x80) != 0; }

// The buffer holds the whole frame its header claims (625/50 frames are the longer).
bool _FITS(const u8* frame, u32 size) { return frame && DV_STD_FRAME_BYTES(frame, size) != 0; }

Layout _LAYOUT(const u8* frame) {
  if (_IS625(frame)) return {12, 108, kPLACES_625.at.data()};
  return {10, 90, kPLACES_525.at.data()};
}

// The audio block b (0 to 8) of DIF sequence s.
u8* _AUDIO_BLOCK(u8* frame, int s, int b) { return frame + s * kSEQ_BYTES + (6 + 16 * b) * kBLOCK; }

// The tens keep three bits so that the top bit stays free for the flags the caller ORs in: 59
// gives 0x59.
u8 _BCD(u16 v) { return u8(((v / 10) % 8) << 4 | (v % 10)); }

void _MUX_FORMAT_AUDIODIFS(i16 sequences, u8* frame, i16 samplesPerFrame) {
  for (int s = 0; s < sequences; s++) {
    // Four packs, 0x50 to 0x53, start at block 3 in even sequences and at block 0 in odd ones; the
    // other five blocks get the empty code 0xFF.
    const int firstPack = (s % 2 == 0) ? 3 : 0;
    for (int b = 0; b < 9; b++) {
      u8* pack = _AUDIO_BLOCK(frame, s, b) + 3;
      const int k = b - firstPack;
      dv_write_pack(k >= 0 && k < 4 ? u8(0x50 + k) : u8(0xFF), pack, samplesPerFrame, sequences);
    }
  }
}

}  // namespace

// The 0x50 case keeps the top two bits of bytes 3 and 4, so the pack's old contents are an input
// as well as the output.
i16 dv_write_pack(u8 code, u8* pack, i16 samplesPerFrame, i16 sequences) {
  pack[0] = code;
  switch (code) {
    case 0x50:
      // The low six bits are the excess over the standard's smallest count, as the readers add it
      // back: 0xD6 holds 22, and 1580 + 22 = 1602; 0xD8 holds 24, and 1896 + 24 = 1920.
      pack[1] = samplesPerFrame == 1600 ? 0xD4 : samplesPerFrame == 1602 ? 0xD6 : 0xD8;
      pack[2] = 0x00;
      pack[3] = u8((pack[3] & 0xC0) | (sequences == 12 ? 0x20 : 0x00));
      // Clearing the low six bits sets both the rate and the sample-size fields to 0, which the
      // readers take as 48 kHz and 16 bits.
      pack[4] = u8(pack[4] & 0xC0);
      break;
    case 0x51:
      pack[1] = 0x1C, pack[2] = 0xCF, pack[3] = 0xA0, pack[4] = 0xFF;
      break;
    default:
      std::memset(pack + 1, 0xFF, 4);
      break;
  }
  return 5;
}

i16 _DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(u16 code) {
  i32 v = code & 0x0FFF;
  if (v & 0x800) v -= 0x1000;
  // The top four bits of the code choose the segment. Segments 0, 1, 14 and 15 are linear; the
  // others scale by a power of two. Code 0x234 is 564 in segment 2: (564 - 256) * 2 = 616. Code
  // 0x800 is -2048 in segment 8: (-2047 + 1536) * 64 - 1 = -32705.
  const i32 e = (u32(v) >> 8) & 0xF;
  i32 r = v;
  if (e >= 2 && e <= 7)
    r = (v - (e - 1) * 256) * (1 << (e - 1));
  else if (e >= 8 && e <= 13)
    r = (v + 1 + (14 - e) * 256) * (1 << (14 - e)) - 1;
  return i16(u16(u32(r) & 0xFFFF));
}

bool DV_STD_FRAME2DATADESCRIPTION(const u8* f, u32 size, DATADESCRIPTION* out) {
  if (!f || !out || size < kDV_FRAME_525) return false;
  // Byte 0 must lie in 16 to 31, byte 1 in 0 to 7, byte 2 must be 0 and bit 6 of byte 3 clear.
  // Nothing is written to the description before this and both size tests pass.
  const bool valid = (f[0] & 0x10) && f[0] < 32 && f[1] < 16 && !(f[1] & 0x08) && f[2] == 0 && !(f[3] & 0x40);
  if (!valid) return false;
  const bool dsf = _IS625(f);
  if (dsf && size < kDV_FRAME_625) return false;
  const bool dvcpro = (f[4] & 7) == 1 && (f[5] & 7) == 1 && (f[6] & 7) == 1;

  out->baseKind = FOURCC("muxd");
  out->dataFormat = FOURCC("dv25");
  out->flags = kDFF_DESC_VIDEO;
  out->subformat = FOURCC("sd50");
  out->codec = FOURCC("dvcp");
  out->pixelKind = 32;
  u32 base;
  if (dsf) {
    base = kDV_FRAME_625;
    out->subformat = dvcpro ? FOURCC("dp25") : FOURCC("sd50");
    out->frameRate = 25.0f;
    out->width = 720, out->height = 576;
    out->codec = dvcpro ? FOURCC("dvpp") : FOURCC("dvcp");
  } else {
    base = kDV_FRAME_525;
    out->subformat = dvcpro ? FOURCC("dp26") : FOURCC("sd60");
    out->frameRate = 29.97f;
    out->width = 720, out->height = 480;
    out->codec = FOURCC("dvc ");
  }
  u32 multiplier = 1;
  // For DVCPRO the VS pack refines the defaults set above; an unlisted type leaves them as they
  // are.
  if (dvcpro && f[kOFF_VS] == 0x60) {
    const u8 b = f[kOFF_VS + 3];
    const u8 stype = b & 31;
    if (b & 0x20) {
      switch (stype) {
        case 4: out->subformat = FOURCC("dp55"), out->codec = FOURCC("dv5p"), multiplier = 2; break;
        case 20:
          out->subformat = FOURCC("dph5"), out->codec = FOURCC("dvh5"), out->width = 1920, out->height = 1080;
          multiplier = 4;
          break;
        case 0: out->subformat = FOURCC("dp25"), out->codec = FOURCC("dvpp"); break;
        default: break;
      }
    } else {
      switch (stype) {
        case 4: out->subformat = FOURCC("dp56"), out->codec = FOURCC("dv5n"), multiplier = 2; break;
        case 0: out->subformat = FOURCC("dp26"), out->codec = FOURCC("dvc "); break;
        case 20:
          out->subformat = FOURCC("dph6"), out->codec = FOURCC("dvh6"), out->width = 1920, out->height = 1080;
          multiplier = 4;
          break;
        case 24:
          out->subformat = FOURCC("dph6"), out->codec = FOURCC("dvhp"), out->width = 1280, out->height = 720;
          multiplier = 2;
          break;
        default: break;
      }
    }
  }
  // Without this pack the audio fields keep the caller's values. The index into p is one less than
  // the index into the pack, since p skips the code byte.
  if (f[kOFF_AAUX] == 0x50) {
    const u8* p = f + kOFF_AAUX + 1;
    if (p[0] & 0x80) out->audioFlags |= 1;
    const u8 smp = (p[3] >> 3) & 7;
    const u8 qu = p[3] & 7;
    if (smp < 7) {
      out->flags |= 0xC;
      out->audioEncoding = FOURCC("dvca");
      out->channels = 2;
    }
    if (smp == 0) out->sampleRate = 48000u << 16;
    if (smp == 1) out->sampleRate = 44100u << 16;
    if (smp == 2) out->sampleRate = 32000u << 16;
    if (qu == 0) out->bitsPerSample = 16;
    if (qu == 1) out->bitsPerSample = 12;
    if (qu == 2) out->bitsPerSample = 20;
    // This must precede the sample count below, which picks its base from the subformat.
    if (!dvcpro) {
      switch (p[2] & 63) {
        case 0: out->subformat = FOURCC("sd60"); break;
        case 32: out->subformat = FOURCC("sd50"); break;
        case 2: out->subformat = FOURCC("hd60"), multiplier = 2; break;
        case 34: out->subformat = FOURCC("hd50"), multiplier = 2; break;
        default: break;
      }
    }
    const u32 afSize = p[0] & 63;
    u32 frames;
    if (dvcpro) {
      // A 525/60 DVCPRO frame carries the 525/60 number of samples.
      frames = afSize + (dsf ? 1896 : 1580);
    } else {
      const bool sixty = out->subformat == FOURCC("sd60") || out->subformat == FOURCC("hd60");
      switch (smp) {
        case 1: frames = afSize + (sixty ? 1452 : 1742); break;
        case 2: frames = afSize + (sixty ? 1053 : 1264); break;
        default: frames = afSize + (sixty ? 1580 : 1896); break;
      }
    }
    out->samplesPerFrame = frames;
    // Negative values become 0 before the unsigned product. The result is the size at the recorded
    // width: 2 channels, 1602 samples and 16 bits give 6408 bytes.
    const i32 ch = out->channels > 0 ? out->channels : 0;
    const i32 bits = out->bitsPerSample > 0 ? out->bitsPerSample : 0;
    out->audioBytesPerFrame = u32(ch) * frames * u32(bits) / 8;
  }
  if (f[kOFF_VSC] == 0x61) {
    if ((f[kOFF_VSC + 2] & 7) == 2) out->flags |= kDFF_DESC_16_9;
    if (f[kOFF_VSC + 3] & 0x40) out->flags |= kDFF_DESC_FIELD_ORDER;
    if (!(f[kOFF_VSC + 3] & 0x10)) out->flags |= kDFF_DESC_PROGRESSIVE;
  }
  // A dv5p frame gives 144000 * 2 = 288000. The size tests above cover only the base.
  out->bytesPerFrame = base * multiplier;
  out->bytesPerSample = base * multiplier;
  return true;
}

u32 DV_STD_FRAME_BYTES(const u8* frame, u32 size) {
  // The smaller size is tested first because the standard is read from byte 3.
  if (!frame || size < kDV_FRAME_525) return 0;
  const u32 need = _IS625(frame) ? kDV_FRAME_625 : kDV_FRAME_525;
  return size >= need ? need : 0;
}

bool DV_STD_EXTRACT_AUDIO_SAMPLES(bool mono, u8* frame, u32 size, u16* interleaved, u16* first, u16* second,
                                  const DATADESCRIPTION* fd, DATADESCRIPTION* ad) {
  if (!_FITS(frame, size)) return false;
  const Layout L = _LAYOUT(frame);
  const u8* aaux = frame + kOFF_AAUX + 1;
  const bool twelve = (aaux[3] & 7) == 1;
  if (ad) {
    ad->baseKind = FOURCC("ears");
    ad->dataFormat = FOURCC("radi");
    if (fd) ad->sampleRate = twelve ? (32000u << 16) : fd->sampleRate;
    ad->bitsPerSample = 16;
    ad->audioEncoding = FOURCC("twos");
    ad->channels = mono ? 1 : 2;
    const u32 afSize = aaux[0] & 63;
    const bool is625 = L.sequences == 12;
    ad->samplesPerFrame = afSize + (twelve ? (is625 ? 1264 : 1053) : (is625 ? 1896 : 1580));
    ad->audioBytesPerFrame = u32(ad->channels) * ad->samplesPerFrame * 2;
  }
  if (frame[kOFF_AAUX] != 0x50 || !fd || (!interleaved && !first && !second)) return true;
  // Limits in samples: an interleaved buffer holds frames x channels, a channel buffer frames.
  const u32 perChannel = fd->samplesPerFrame;
  // The place table reaches past the real sample count: a 525/60 frame has indexes up to 89 + 35 *
  // 90 = 3239, while 1602 stereo samples end at 3203. The store below drops the excess.
  const u32 limit = perChannel * (mono ? 1 : 2);
  const int half = L.sequences / 2;
  // Takes the sample as two bytes, high byte first, and copies them unswapped, so the output is
  // big-endian on any host. An interleaved buffer takes precedence over the channel buffers, for
  // which index / 2 is the position.
  auto store = [&](u32 index, bool firstChannel, const u8* be) {
    if (interleaved) {
      if (index < limit) std::memcpy(&interleaved[index], be, 2);
    } else if (index / 2 < perChannel) {
      u16* out = firstChannel ? first : second;
      if (out) std::memcpy(&out[index / 2], be, 2);
    }
  };
  if (!twelve) {
    for (int s = 0; s < L.sequences; s++)
      for (int b = 0; b < 9; b++) {
        // Skips 3 ID bytes and the 5-byte pack; the remaining 72 bytes are 36 samples of 16 bits
        // or 24 triples of 12-bit pairs.
        const u8* data = _AUDIO_BLOCK(frame, s, b) + 8;
        for (int k = 0; k < 36; k++) store(L.places[s][b] + u32(k * L.step), s < half, data + 2 * k);
      }
    return true;
  }
  // In 12-bit mode one sequence carries both channels, so only the first half of the sequences is
  // read. The second sample of a pair takes its place from the matching row in the other half.
  for (int s = 0; s < half; s++)
    for (int b = 0; b < 9; b++) {
      const u8* data = _AUDIO_BLOCK(frame, s, b) + 8;
      for (int k = 0; k < 24; k++) {
        const u8* t = data + 3 * k;
        // Bytes 12 34 56 (hex) unpack to 0x125 for the first channel and 0x346 for the second.
        const u16 a = u16(t[0] << 4 | t[2] >> 4);
        const u16 c = u16(t[1] << 4 | (t[2] & 15));
        const u16 va = u16(_DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(a));
        const u16 vc = u16(_DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(c));
        const u8 bea[2] = {u8(va >> 8), u8(va)};
        const u8 bec[2] = {u8(vc >> 8), u8(vc)};
        store(L.places[s][b] + u32(k * L.step), true, bea);
        store(L.places[s + half][b] + u32(k * L.step), false, bec);
      }
    }
  return true;
}

bool DV_STD_MUX_AUDIO_SAMPLES(u8* frame, u32 size, const u16* samples, u32 /*rate*/, i16 channels, i16 bits, bool swap,
                              i16 samplesPerFrame) {
  if (!_FITS(frame, size)) return false;
  const Layout L = _LAYOUT(frame);
  // The packs are rewritten even when no samples follow, so a call without samples only formats
  // the blocks.
  _MUX_FORMAT_AUDIODIFS(i16(L.sequences), frame, samplesPerFrame);
  if (!samples || bits != 16 || samplesPerFrame <= 0) return true;
  const u32 ch = channels >= 2 ? 2 : 1;
  const u32 limit = u32(samplesPerFrame) * ch;  // the caller's buffer
  for (int s = 0; s < L.sequences; s++)
    for (int b = 0; b < 9; b++) {
      u8* data = _AUDIO_BLOCK(frame, s, b) + 8;
      for (int k = 0; k < 36; k++) {
        const u32 index = L.places[s][b] + u32(k * L.step);
        // Keeps the read inside the caller's samples; the slots beyond them keep their old bytes.
        if (index >= limit) continue;
        const u16 v = samples[index];
        // Unswapped, 0x1234 is stored as 12 34. With swap the low byte goes first, which on a
        // little-endian host keeps the memory order of samples that are already big-endian.
        if (swap)
          data[2 * k] = u8(v), data[2 * k + 1] = u8(v >> 8);
        else
          data[2 * k] = u8(v >> 8), data[2 * k + 1] = u8(v);
      }
    }
  return true;
}

bool DV_STD_SILENCE_AUDIO_SAMPLES(bool firstHalfOnly, u8* frame, u32 size) {
  if (!_FITS(frame, size)) return false;
  const Layout L = _LAYOUT(frame);
  const int n = firstHalfOnly ? L.sequences / 2 : L.sequences;
  // Only the 72 data bytes are cleared, so the packs still give the rate and count. Zero is
  // silence in the 12-bit code too.
  for (int s = 0; s < n; s++)
    for (int b = 0; b < 9; b++) std::memset(_AUDIO_BLOCK(frame, s, b) + 8, 0, 72);
  return true;
}

bool DV_STD_WRITE_TC_IN_FRAME(u8* frame, u32 size, const SMPTERec* time) {
  if (!_FITS(frame, size) || !time) return false;
  if (!_IS625(frame)) return true;
  // The flag bits lie above the BCD digits, and the scan masks them off: frame 24 is stored as
  // 0x24 | 0xC0 = 0xE4 and read back as 24.
  const u8 tc[5] = {0x13, u8(_BCD(time->frames) | 0xC0), u8(_BCD(time->seconds) | 0x80),
                    u8(_BCD(time->minutes) | 0x80), u8(_BCD(time->hours) | 0xC0)};
  const u8 bg[5] = {0x14, 0, 0, 0, 0};
  // A sync block is 8 bytes, a 3-byte header and a pack. In block 1 of sequence 0 the packs of
  // sync blocks 0 and 1 land at 86 and 94, where the scan looks.
  auto put = [](u8* block, int sync, const u8* pack) {
    u8* sb = block + 3 + 8 * sync;
    sb[0] = sync == 0 ? 0x80 : 0xF0;
    sb[1] = u8(sync);
    sb[2] = 0xFF;
    std::memcpy(sb + 3, pack, 5);
  };
  for (int s = 0; s < 12; s++)
    for (int sub = 0; sub < 2; sub++) {
      u8* block = frame + s * kSEQ_BYTES + (1 + sub) * kBLOCK;
      // The halves use different patterns: the first repeats the time code four times per block
      // and puts empty binary groups in the first block only. Sync blocks not named here stay
      // unchanged.
      if (s < 6) {
        for (int sync : {0, 2, 3, 5}) put(block, sync, tc);
        if (sub == 0) put(block, 1, bg), put(block, 4, bg);
      } else {
        put(block, 0, tc), put(block, 3, tc);
      }
    }
  return true;
}

bool DV_STD_WRITE_CC_IN_FRAME(u8* frame, u32 size, const DV_FRAME_META* meta) {
  if (!_FITS(frame, size) || !meta) return false;
  frame[kOFF_CC] = 0x65;
  std::memcpy(frame + kOFF_CC + 1, meta->cc, 4);
  return true;
}

// True means the frame fits, not that a pack was found. Fields of absent packs keep their values,
// so the caller should initialize the record.
bool DV_STD_SCAN_FOR_METADATA(const u8* f, u32 size, DV_FRAME_META* meta) {
  if (!_FITS(f, size) || !meta) return false;
  if (f[kOFF_CC] == 0x65) {
    std::memcpy(meta->cc, f + kOFF_CC + 1, 4);
    meta->ccKind = kDV_CC_KIND;
  }
  if (f[kOFF_TC] == 0x13) {
    meta->tcSource = FOURCC("vitc");
    const u8* p = f + kOFF_TC + 1;
    meta->tcFrames = u16(((p[0] >> 4) & 3) * 10 + (p[0] & 15));
    meta->tcSeconds = u16(((p[1] >> 4) & 7) * 10 + (p[1] & 15));
    meta->tcMinutes = u16(((p[2] >> 4) & 7) * 10 + (p[2] & 15));
    meta->tcHours = u16(((p[3] >> 4) & 3) * 10 + (p[3] & 15));
  }
  if (f[kOFF_BG] == 0x14) {
    const u8* p = f + kOFF_BG + 1;
    // Assembled by shifts, so the value is the same on any host: bytes 1, 2, 3, 4 give 0x04030201.
    meta->binaryGroup = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
  }
  return true;
}
