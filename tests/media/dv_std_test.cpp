// DV frame helpers on synthetic frames, byte for byte, and on a frame of a DV file made by ffmpeg.
#include "media/dv_std.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A frame with a valid header: 625/50 or 525/60, consumer DV or DVCPRO (APT 1).
std::vector<u8> Frame(bool pal, bool dvcpro = false) {
  // The rest of the frame stays zero, so it holds no audio, video or subcode packs until a test
  // puts them in.
  std::vector<u8> f(pal ? kDV_FRAME_625 : kDV_FRAME_525, 0);
  // The top bit of byte 3 tells the systems apart: set (0xBF) for 625/50, clear (0x3F) for 525/60.
  f[0] = 0x1F, f[1] = 0x07, f[2] = 0x00, f[3] = pal ? 0xBF : 0x3F;
  const u8 apt = dvcpro ? 1 : 0;
  f[4] = u8(0x68 | apt), f[5] = u8(0x78 | apt), f[6] = u8(0x78 | apt);
  return f;
}

// An AAUX source pack: AF_SIZE, the 50/60 and subformat byte, SMP and QU.
void Aaux(std::vector<u8>& f, u8 afSize, u8 third, u8 smp, u8 qu) {
  // AF_SIZE sits in the low bits of the first data byte: 24 gives 0xD8, which the describer turns
  // into 1920 samples in 625/50. SMP 2 with QU 1 gives 0x11, for 32 kHz and 12 bits.
  const u8 p[5] = {0x50, u8(0xC0 | afSize), 0x00, third, u8(smp << 3 | qu)};
  // 4323 = (6 + 16 * 3) * 80 + 3: the fourth audio block of sequence 0, just behind its three ID
  // bytes.
  std::memcpy(&f[4323], p, 5);
}

// The 0xAB filling makes a field that the describer leaves unset stand out, and lets a refused
// call be checked for having written nothing.
DATADESCRIPTION Blank() {
  DATADESCRIPTION d;
  std::memset(&d, 0xAB, sizeof d);
  return d;
}

TEST(DvStd, DescribeRejectsShortOrInvalidFrames) {
  std::vector<u8> f = Frame(false);
  DATADESCRIPTION d = Blank(), before = d;
  // One byte less than a 525/60 frame.
  EXPECT_FALSE(DV_STD_FRAME2DATADESCRIPTION(f.data(), 119999, &d));
  EXPECT_EQ(0, std::memcmp(&d, &before, sizeof d));
  // Each entry spoils one header byte of an otherwise valid frame, so a refusal can be put down to
  // that byte.
  const struct {
    int at;
    u8 value;
  } bad[] = {{0, 0x0F}, {0, 0x3F}, {1, 0x17}, {1, 0x0F}, {2, 0x01}, {3, 0x7F}};
  for (const auto& c : bad) {
    std::vector<u8> g = Frame(false);
    g[c.at] = c.value;
    EXPECT_FALSE(DV_STD_FRAME2DATADESCRIPTION(g.data(), u32(g.size()), &d)) << c.at;
    EXPECT_EQ(0, std::memcmp(&d, &before, sizeof d));
  }
  // A 625/50 header in a buffer of only 525/60 size is not a whole frame.
  std::vector<u8> pal = Frame(true);
  EXPECT_FALSE(DV_STD_FRAME2DATADESCRIPTION(pal.data(), kDV_FRAME_525, &d));
}

TEST(DvStd, DescribeConsumerFrames) {
  std::vector<u8> f = Frame(true);
  // 0x20 in the third data byte marks 50 fields; SMP 0 and QU 0 stand for 48 kHz and 16 bits.
  Aaux(f, 24, 0x20, 0, 0);
  DATADESCRIPTION d = Blank();
  ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(f.data(), u32(f.size()), &d));
  EXPECT_EQ(FOURCC("muxd"), d.baseKind);
  EXPECT_EQ(FOURCC("dv25"), d.dataFormat);
  EXPECT_EQ(FOURCC("sd50"), d.subformat);
  EXPECT_EQ(FOURCC("dvcp"), d.codec);
  EXPECT_EQ(FOURCC("dvca"), d.audioEncoding);
  EXPECT_EQ(0xDu, d.flags & 0xF);
  EXPECT_EQ(25.0f, d.frameRate);
  EXPECT_EQ(720, d.width);
  EXPECT_EQ(576, d.height);
  EXPECT_EQ(32, d.pixelKind);
  // The rate is 16.16 fixed point, and 48000 << 16 still fits in 32 unsigned bits.
  EXPECT_EQ(48000u << 16, d.sampleRate);
  EXPECT_EQ(2, d.channels);
  EXPECT_EQ(16, d.bitsPerSample);
  EXPECT_EQ(1920u, d.samplesPerFrame);
  // 1920 samples * 2 channels * 2 bytes.
  EXPECT_EQ(7680u, d.audioBytesPerFrame);
  EXPECT_EQ(144000u, d.bytesPerFrame);
  EXPECT_EQ(144000u, d.bytesPerSample);
  EXPECT_EQ(1u, d.audioFlags & 1);

  // 525/60, 32 kHz 12-bit, 16:9 progressive VSC.
  std::vector<u8> n = Frame(false);
  Aaux(n, 14, 0x00, 2, 1);
  // Packs are five bytes long, so this one at 453 follows directly on the VS pack's place at 448.
  // The 0x02 is what asks for 16:9.
  const u8 vsc[5] = {0x61, 0x00, 0x02, 0x00, 0x00};
  std::memcpy(&n[453], vsc, 5);
  d = Blank();
  ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(n.data(), u32(n.size()), &d));
  EXPECT_EQ(FOURCC("sd60"), d.subformat);
  EXPECT_EQ(FOURCC("dvc "), d.codec);
  EXPECT_FLOAT_EQ(29.97f, d.frameRate);
  EXPECT_EQ(480, d.height);
  EXPECT_EQ(32000u << 16, d.sampleRate);
  EXPECT_EQ(12, d.bitsPerSample);
  EXPECT_EQ(1067u, d.samplesPerFrame);
  // Twelve-bit samples are counted packed: 2 * 1067 * 12 / 8 = 3201 bytes.
  EXPECT_EQ(2u * 1067 * 12 / 8, d.audioBytesPerFrame);
  EXPECT_EQ(120000u, d.bytesPerFrame);
  EXPECT_TRUE(d.flags & kDFF_DESC_16_9);
  EXPECT_TRUE(d.flags & kDFF_DESC_PROGRESSIVE);
  EXPECT_FALSE(d.flags & kDFF_DESC_FIELD_ORDER);
}

// The header gives only the line system and DVCPRO; the VS pack then picks the 25, 50 or 100 Mbit
// kind. Without that pack the 25 Mbit kind is expected. The buffer here has the basic frame's size
// even where bytesPerFrame is larger, so a successful description does not promise that the buffer
// holds bytesPerFrame bytes.
TEST(DvStd, DescribeDvcproKinds) {
  const struct {
    bool pal;
    u8 vs;  // the VS pack's third data byte
    bool hasVs;
    const char* subformat;
    const char* codec;
    u32 bytes;
    i16 width;
  } cases[] = {
      {true, 0x24, true, "dp55", "dv5p", 288000, 720},   {true, 0x34, true, "dph5", "dvh5", 576000, 1920},
      {true, 0x20, true, "dp25", "dvpp", 144000, 720},   {false, 0x04, true, "dp56", "dv5n", 240000, 720},
      {false, 0x14, true, "dph6", "dvh6", 480000, 1920}, {false, 0x18, true, "dph6", "dvhp", 240000, 1280},
      {false, 0x00, false, "dp26", "dvc ", 120000, 720}, {true, 0x00, false, "dp25", "dvpp", 144000, 720},
  };
  for (const auto& c : cases) {
    std::vector<u8> f = Frame(c.pal, true);
    if (c.hasVs) f[448] = 0x60, f[451] = c.vs;
    DATADESCRIPTION d = Blank();
    ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(f.data(), u32(f.size()), &d));
    const char* fmt = c.subformat;
    // FOURCC wants a reference to a five-char array, and the table's pointers have lost that
    // length. The cast gives it back, which holds only while the entries are four-character
    // literals.
    EXPECT_EQ(FOURCC(*reinterpret_cast<const char(*)[5]>(fmt)), d.subformat) << fmt;
    EXPECT_EQ(FOURCC(*reinterpret_cast<const char(*)[5]>(c.codec)), d.codec) << fmt;
    EXPECT_EQ(c.bytes, d.bytesPerFrame) << fmt;
    EXPECT_EQ(c.width, d.width) << fmt;
  }
  // DVCPRO 525/60 audio counts 525/60 samples per frame.
  std::vector<u8> n = Frame(false, true);
  Aaux(n, 22, 0x00, 0, 0);
  DATADESCRIPTION d = Blank();
  ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(n.data(), u32(n.size()), &d));
  EXPECT_EQ(1602u, d.samplesPerFrame);
}

// Small codes stand for themselves, and the steps widen as the level rises: from 0x200 they are 2,
// so 0x2FF is 512 + 255 * 2 = 1022. Negative codes mirror the positive ones by complement: 0x800
// is the complement of 0x7FF, and -32705 that of 32704.
TEST(DvStd, Expand12BitCodes) {
  const struct {
    u16 code;
    i16 value;
  } cases[] = {{0x000, 0},     {0x1FF, 511},   {0x200, 512},    {0x2FF, 1022},  {0x300, 1024},
               {0x7FF, 32704}, {0x800, -32705}, {0xE00, -512},  {0xFFF, -1},    {0xD00, -1023}};
  for (const auto& c : cases) EXPECT_EQ(c.value, _DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(c.code)) << c.code;
}

// Takes one frame through mux, describe, extract and silence in turn. Each step works on what the
// one before left in the frame or the buffers, so the order matters.
TEST(DvStd, MuxThenExtractRoundTrips) {
  for (bool pal : {true, false}) {
    std::vector<u8> f = Frame(pal);
    const i16 spf = pal ? 1920 : 1602;
    std::vector<u16> in(size_t(spf) * 2);
    // The odd factor gives each index its own 16-bit value, so a sample in the wrong place or
    // channel cannot pass as the right one.
    for (size_t i = 0; i < in.size(); i++) in[i] = u16(i * 7919 + 13);
    DV_STD_MUX_AUDIO_SAMPLES(f.data(), u32(f.size()), in.data(), 48000u << 16, 2, 16, false, spf);
    // The source pack of the first audio block group.
    const u8 p50[5] = {0x50, u8(pal ? 0xD8 : 0xD6), 0x00, u8(pal ? 0x20 : 0x00), 0x00};
    EXPECT_EQ(0, std::memcmp(&f[4323], p50, 5));
    const u8 p51[5] = {0x51, 0x1C, 0xCF, 0xA0, 0xFF};
    // Audio blocks lie 16 blocks of 80 bytes apart, so this is the next one in the same sequence.
    EXPECT_EQ(0, std::memcmp(&f[4323 + 16 * 80], p51, 5));
    EXPECT_EQ(0xFF, f[6 * 80 + 3]);            // sequence 0, block 0: no information
    EXPECT_EQ(0x50, f[12000 + 6 * 80 + 3]);    // sequence 1, block 0
    DATADESCRIPTION fd = Blank();
    // The sample count comes back out of the source pack that the mux has just written, and
    // extraction below relies on it.
    ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(f.data(), u32(f.size()), &fd));
    ASSERT_EQ(u32(spf), fd.samplesPerFrame);
    // Guard words behind each buffer catch writes beyond frames x channels.
    std::vector<u16> inter(in.size() + 8, 0x5A5A), a(size_t(spf) + 8, 0x5A5A), b(size_t(spf) + 8, 0x5A5A);
    DATADESCRIPTION ad = Blank();
    DV_STD_EXTRACT_AUDIO_SAMPLES(false, f.data(), u32(f.size()), inter.data(), nullptr, nullptr, &fd, &ad);
    // Extracted samples are big-endian in memory whatever the host, so they are put together byte
    // by byte.
    for (size_t i = 0; i < in.size(); i++)
      ASSERT_EQ(in[i], u16(reinterpret_cast<u8*>(&inter[i])[0] << 8 | reinterpret_cast<u8*>(&inter[i])[1])) << i;
    for (size_t i = in.size(); i < inter.size(); i++) EXPECT_EQ(0x5A5A, inter[i]);
    EXPECT_EQ(FOURCC("ears"), ad.baseKind);
    EXPECT_EQ(FOURCC("radi"), ad.dataFormat);
    EXPECT_EQ(FOURCC("twos"), ad.audioEncoding);
    EXPECT_EQ(2, ad.channels);
    EXPECT_EQ(u32(spf), ad.samplesPerFrame);
    EXPECT_EQ(u32(spf) * 4, ad.audioBytesPerFrame);
    // One buffer per channel instead of the interleaved one. The description of the result may be
    // left out.
    DV_STD_EXTRACT_AUDIO_SAMPLES(false, f.data(), u32(f.size()), nullptr, a.data(), b.data(), &fd, nullptr);
    for (size_t i = 0; i < size_t(spf); i++) {
      const u8* pa = reinterpret_cast<u8*>(&a[i]);
      const u8* pb = reinterpret_cast<u8*>(&b[i]);
      ASSERT_EQ(in[2 * i], u16(pa[0] << 8 | pa[1]));
      ASSERT_EQ(in[2 * i + 1], u16(pb[0] << 8 | pb[1]));
    }
    for (size_t i = size_t(spf); i < a.size(); i++) {
      EXPECT_EQ(0x5A5A, a[i]);
      EXPECT_EQ(0x5A5A, b[i]);
    }
    // Swapped input: already big-endian in memory, written as it stands.
    std::vector<u8> g = Frame(pal);
    // The extracted buffer is fed straight back in and must give the same frame to the byte, packs
    // included.
    DV_STD_MUX_AUDIO_SAMPLES(g.data(), u32(g.size()), inter.data(), 48000u << 16, 2, 16, true, spf);
    EXPECT_EQ(f, g);
    // Mono keeps to frames samples.
    std::vector<u16> mono(size_t(spf) + 8, 0x5A5A);
    DV_STD_EXTRACT_AUDIO_SAMPLES(true, f.data(), u32(f.size()), mono.data(), nullptr, nullptr, &fd, &ad);
    EXPECT_EQ(1, ad.channels);
    for (size_t i = size_t(spf); i < mono.size(); i++) EXPECT_EQ(0x5A5A, mono[i]);
    // Silence clears the data and keeps the packs; the first half only for the first channel.
    std::vector<u8> h = f;
    DV_STD_SILENCE_AUDIO_SAMPLES(true, h.data(), u32(h.size()));
    DV_STD_EXTRACT_AUDIO_SAMPLES(false, h.data(), u32(h.size()), nullptr, a.data(), b.data(), &fd, nullptr);
    for (size_t i = 0; i < size_t(spf); i++) {
      ASSERT_EQ(0, a[i]);
      // The second channel must survive. The swap turns its big-endian word back into a host value
      // on a little-endian machine.
      ASSERT_EQ(in[2 * i + 1], u16(b[i] << 8 | b[i] >> 8));
    }
    DV_STD_SILENCE_AUDIO_SAMPLES(false, h.data(), u32(h.size()));
    EXPECT_EQ(0, std::memcmp(&h[4323], p50, 5));
    // Goes through the nine audio blocks of each sequence, 12 sequences in 625/50 and 10 in
    // 525/60. Bytes 0 to 2 are the block's ID and 3 to 7 its pack, so the samples start at 8.
    for (int s = 0; s < (pal ? 12 : 10); s++)
      for (int blk = 0; blk < 9; blk++)
        for (int k = 8; k < 80; k++) ASSERT_EQ(0, h[s * 12000 + (6 + 16 * blk) * 80 + k]);
  }
}

TEST(DvStd, ExtractNeedsSourcePackAndDescription) {
  std::vector<u8> f = Frame(true);
  std::vector<u16> in(3840, 0x1234), out(3840, 0);
  DV_STD_MUX_AUDIO_SAMPLES(f.data(), u32(f.size()), in.data(), 0, 2, 16, false, 1920);
  DATADESCRIPTION fd = Blank();
  ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(f.data(), u32(f.size()), &fd));
  // Without a frame description nothing is extracted, and out keeps its zeros although the frame
  // holds nonzero samples.
  DV_STD_EXTRACT_AUDIO_SAMPLES(false, f.data(), u32(f.size()), out.data(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(0, out[0]);
  // Overwrites the source pack's id; the samples are still in the frame but are no longer read.
  f[4323] = 0xFF;
  DV_STD_EXTRACT_AUDIO_SAMPLES(false, f.data(), u32(f.size()), out.data(), nullptr, nullptr, &fd, nullptr);
  EXPECT_EQ(0, out[0]);
  // Other bit depths format the packs but write no samples.
  std::vector<u8> g = Frame(true);
  DV_STD_MUX_AUDIO_SAMPLES(g.data(), u32(g.size()), in.data(), 0, 2, 20, false, 1920);
  EXPECT_EQ(0x50, g[4323]);
  // The first sample byte of the first audio block; a 16-bit mux of the same input would put 0x12
  // here.
  EXPECT_EQ(0, g[6 * 80 + 8]);
}

TEST(DvStd, TimeCodeAndCaptionPacks) {
  std::vector<u8> f = Frame(true);
  const SMPTERec t{10, 59, 59, 24};
  DV_STD_WRITE_TC_IN_FRAME(f.data(), u32(f.size()), &t);
  // Frames, seconds, minutes and hours follow the id in BCD with the upper flag bits set: 24
  // becomes 0xE4, 59 becomes 0xD9 and 10 becomes 0xD0.
  const u8 tc[5] = {0x13, 0xE4, 0xD9, 0xD9, 0xD0};
  for (int s = 0; s < 12; s++)
    for (int sub = 0; sub < 2; sub++) {
      // Blocks 1 and 2 of each sequence are the subcode blocks. Each holds six sync blocks of
      // eight bytes: three ID bytes and a five-byte pack.
      const u8* block = &f[s * 12000 + (1 + sub) * 80];
      for (int sync = 0; sync < 6; sync++) {
        const u8* sb = block + 3 + 8 * sync;
        // The first six sequences carry the time code in four of the six sync blocks, the last six
        // in two. Binary groups go into the first subcode block of the first six sequences, and
        // what remains stays zero.
        const bool isTc = s < 6 ? (sync == 0 || sync == 2 || sync == 3 || sync == 5) : (sync == 0 || sync == 3);
        const bool isBg = s < 6 && sub == 0 && (sync == 1 || sync == 4);
        if (isTc) {
          EXPECT_EQ(0, std::memcmp(sb + 3, tc, 5)) << s << " " << sync;
        } else if (isBg) {
          const u8 bg[5] = {0x14, 0, 0, 0, 0};
          EXPECT_EQ(0, std::memcmp(sb + 3, bg, 5));
        } else {
          EXPECT_EQ(0, sb[0]);
          continue;
        }
        EXPECT_EQ(sync == 0 ? 0x80 : 0xF0, sb[0]);
        EXPECT_EQ(sync, sb[1]);
        EXPECT_EQ(0xFF, sb[2]);
      }
    }
  DV_FRAME_META meta;
  std::memset(&meta, 0, sizeof meta);
  meta.cc[0] = 0x11, meta.cc[1] = 0x22, meta.cc[2] = 0x33, meta.cc[3] = 0x44;
  DV_STD_WRITE_CC_IN_FRAME(f.data(), u32(f.size()), &meta);
  EXPECT_EQ(0x65, f[473]);
  // The data bytes of the binary group pack in sync block 1: 80 + 3 + 8 + 3 = 94 is its id. The
  // time-code call wrote zeros here, so this must come after it. The first byte ends up lowest in
  // the scanned value.
  f[95] = 0x01, f[96] = 0x02, f[97] = 0x03, f[98] = 0x04;
  DV_FRAME_META back;
  std::memset(&back, 0, sizeof back);
  DV_STD_SCAN_FOR_METADATA(f.data(), u32(f.size()), &back);
  EXPECT_EQ(FOURCC("vitc"), back.tcSource);
  EXPECT_EQ(10, back.tcHours);
  EXPECT_EQ(59, back.tcMinutes);
  EXPECT_EQ(59, back.tcSeconds);
  EXPECT_EQ(24, back.tcFrames);
  EXPECT_EQ(0x04030201u, back.binaryGroup);
  EXPECT_EQ(0, std::memcmp(back.cc, meta.cc, 4));
  EXPECT_EQ(kDV_CC_KIND, back.ccKind);

  std::vector<u8> n = Frame(false), n0 = n;
  // A 525/60 frame is left as it was by this call, and the scan of it below leaves its result
  // untouched too.
  DV_STD_WRITE_TC_IN_FRAME(n.data(), u32(n.size()), &t);
  EXPECT_EQ(n0, n);
  DV_FRAME_META none;
  std::memset(&none, 0x77, sizeof none);
  const DV_FRAME_META keep = none;
  DV_STD_SCAN_FOR_METADATA(n.data(), u32(n.size()), &none);
  EXPECT_EQ(0, std::memcmp(&none, &keep, sizeof none));
}

// A PAL DV file from ffmpeg: every frame's audio extracts as ffmpeg decodes it.
TEST(DvStd, FfmpegFrameAudioMatchesItsDecoder) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  char tmpl[] = "/tmp/tavik-dv-XXXXXX";
  const std::string dir = MakeTempHome(tmpl);
  const std::string dv = dir + "/clip.dv", pcm = dir + "/clip.pcm";
  // The second channel is the first one inverted at half level, so swapped channels would not
  // match. The decoder writes big-endian samples, the byte order extraction gives, so the two
  // compare directly.
  const std::string make = "ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                           "\"sine=frequency=997:sample_rate=48000,aeval=val(0)|-val(0)*0.5:c=stereo\" -t 0.4 "
                           "-target pal-dv -y " + dv + " && ffmpeg -v error -i " + dv +
                           " -f s16be -acodec pcm_s16be -y " + pcm;
  ASSERT_EQ(0, std::system(make.c_str()));
  std::ifstream a(dv, std::ios::binary), b(pcm, std::ios::binary);
  std::vector<u8> file((std::istreambuf_iterator<char>(a)), {});
  std::vector<u8> decoded((std::istreambuf_iterator<char>(b)), {});
  ASSERT_EQ(0u, file.size() % kDV_FRAME_625);
  ASSERT_GE(file.size() / kDV_FRAME_625, 10u);
  size_t at = 0;
  for (size_t i = 0; i < file.size() / kDV_FRAME_625; i++) {
    u8* frame = &file[i * kDV_FRAME_625];
    DATADESCRIPTION fd = Blank();
    ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(frame, kDV_FRAME_625, &fd));
    ASSERT_EQ(1920u, fd.samplesPerFrame);
    std::vector<u16> out(fd.samplesPerFrame * 2);
    DV_STD_EXTRACT_AUDIO_SAMPLES(false, frame, kDV_FRAME_625, out.data(), nullptr, nullptr, &fd, nullptr);
    // Keeps the comparison inside the decoded data; each frame takes 1920 * 2 * 2 = 7680 bytes of
    // it.
    ASSERT_LE(at + out.size() * 2, decoded.size());
    ASSERT_EQ(0, std::memcmp(out.data(), &decoded[at], out.size() * 2)) << "frame " << i;
    at += out.size() * 2;
  }
  RemoveTempHome(dir);
}

// Every helper takes the buffer's size: a 525/60 frame's 120000 bytes whose header claims 625/50
// are refused untouched (the sanitizer would see a read or write of the claimed 144000), and the
// same header in a 144000-byte buffer is worked on. A buffer too short for any frame is refused.
TEST(DvStd, HelpersRefuseABufferShorterThanTheFrameItsHeaderClaims) {
  // Taken from a sound 625/50 frame, so extraction gets a usable description and a refusal below
  // must come from the buffer itself.
  DATADESCRIPTION fd{};
  ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(Frame(true).data(), kDV_FRAME_625, &fd));
  std::vector<u16> samples(1920 * 2, 0x1234), out(1920 * 2);
  const SMPTERec tc{10, 59, 59, 24};
  DV_FRAME_META meta{};
  meta.cc[0] = 1;
  const struct {
    const char* what;
    // One signature for the whole table: each lambda picks the arguments its helper needs. None
    // captures anything, which is what lets them turn into plain function pointers.
    bool (*call)(u8* frame, u32 size, const u16* in, u16* out, const DATADESCRIPTION* fd, const SMPTERec* tc,
                 DV_FRAME_META* meta);
  } kHelpers[] = {
      {"extract", [](u8* f, u32 n, const u16*, u16* o, const DATADESCRIPTION* d, const SMPTERec*, DV_FRAME_META*) {
         return DV_STD_EXTRACT_AUDIO_SAMPLES(false, f, n, o, nullptr, nullptr, d, nullptr);
       }},
      {"mux", [](u8* f, u32 n, const u16* i, u16*, const DATADESCRIPTION*, const SMPTERec*, DV_FRAME_META*) {
         return DV_STD_MUX_AUDIO_SAMPLES(f, n, i, 48000u << 16, 2, 16, false, 1920);
       }},
      {"silence", [](u8* f, u32 n, const u16*, u16*, const DATADESCRIPTION*, const SMPTERec*, DV_FRAME_META*) {
         return DV_STD_SILENCE_AUDIO_SAMPLES(false, f, n);
       }},
      {"time code", [](u8* f, u32 n, const u16*, u16*, const DATADESCRIPTION*, const SMPTERec* t, DV_FRAME_META*) {
         return DV_STD_WRITE_TC_IN_FRAME(f, n, t);
       }},
      {"caption", [](u8* f, u32 n, const u16*, u16*, const DATADESCRIPTION*, const SMPTERec*, DV_FRAME_META* m) {
         return DV_STD_WRITE_CC_IN_FRAME(f, n, m);
       }},
      {"scan", [](u8* f, u32 n, const u16*, u16*, const DATADESCRIPTION*, const SMPTERec*, DV_FRAME_META* m) {
         return DV_STD_SCAN_FOR_METADATA(f, n, m);
       }},
  };
  for (const auto& h : kHelpers) {
    SCOPED_TRACE(h.what);
    // The claimed 625/50 frame in a buffer of exactly 120000 bytes (its own heap block).
    std::vector<u8> damaged = Frame(false);
    // Turns 0x3F into 0xBF: the header now claims 144000 bytes in a buffer of 120000.
    damaged[3] |= 0x80;
    // Puts the source pack's id in place, so that a missing pack cannot be what stops extraction.
    damaged[4323] = 0x50;
    const std::vector<u8> before = damaged;
    EXPECT_FALSE(h.call(damaged.data(), u32(damaged.size()), samples.data(), out.data(), &fd, &tc, &meta));
    EXPECT_TRUE(damaged == before) << "nothing written";
    std::vector<u8> tiny(100, 0);
    EXPECT_FALSE(h.call(tiny.data(), u32(tiny.size()), samples.data(), out.data(), &fd, &tc, &meta));
    std::vector<u8> whole = Frame(true);
    // True means that the buffer was accepted, not that anything was found: this frame has no
    // audio source pack, yet extraction returns true.
    EXPECT_TRUE(h.call(whole.data(), u32(whole.size()), samples.data(), out.data(), &fd, &tc, &meta));
  }
  // The length comes from the header and must fit the buffer: a 525/60 frame in a larger buffer
  // still counts 120000 bytes, and a 625/50 frame one byte short gives 0.
  EXPECT_EQ(DV_STD_FRAME_BYTES(Frame(true).data(), kDV_FRAME_625), kDV_FRAME_625);
  EXPECT_EQ(DV_STD_FRAME_BYTES(Frame(false).data(), kDV_FRAME_625), kDV_FRAME_525);
  EXPECT_EQ(DV_STD_FRAME_BYTES(Frame(true).data(), kDV_FRAME_625 - 1), 0u);
}

}  // namespace
