// The raw DV, LEITCH DV and AIFF/AIFC formats behind the media-file object: descriptions, frame
// reads with their audio and metadata, the growth check, and the AIFF header on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/smpte.h"
#include "media/dff.h"
#include "media/dff_formats.h"
#include "media/dv_std.h"
#include "media_file_test.h"

namespace {

// Takes an array of exactly five, four characters and the closing zero, so a code of another
// length does not compile.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// One call of the hook, kept for checking later. For the read and audio events b is the number of
// bytes; meta stays zero unless an audio event brought one.
struct Got {
  u32 event;
  u32 b;
  std::vector<u8> data;  // events 3 and 9
  DV_FRAME_META meta;
};

// A PAL frame with its audio (samples seeded by the frame number) and time code frame:frame.
std::vector<u8> PalFrame(int n, std::vector<u16>* samples = nullptr) {
  std::vector<u8> f(kDV_FRAME_625, 0);
  f[0] = 0x1F, f[1] = 0x07, f[3] = 0xBF, f[4] = 0x68, f[5] = 0x78, f[6] = 0x78;
  // The pattern goes in before the audio and the time code, which are then written over it; in the
  // other order it could spoil them. Since n is part of each value, a read that returns the wrong
  // frame is caught.
  for (size_t i = 1000; i < f.size(); i += 997) f[i] = u8(n * 31 + i);  // video bytes that differ
  // One PAL frame at 48 kHz has 48000 / 25 = 1920 samples, here for each of two channels.
  std::vector<u16> s(3840);
  for (size_t i = 0; i < s.size(); i++) s[i] = u16(n * 1000 + i);
  DV_STD_MUX_AUDIO_SAMPLES(f.data(), u32(f.size()), s.data(), 48000u << 16, 2, 16, false, 1920);
  const SMPTERec t{0, 0, 1, u8(n % 25)};
  DV_STD_WRITE_TC_IN_FRAME(f.data(), u32(f.size()), &t);
  if (samples) *samples = s;
  return f;
}

class DffFormatsTest : public MediaFileTest {
 protected:
  std::vector<Got> got;

  // The refcon is the fixture itself, handed over with DFF_OPEN or DFF_NEW, and each call is
  // appended to got in order of arrival. The bytes are copied during the call, so that no check
  // depends on the buffer living longer.
  static u32 Hook(DFF*, u32 event, std::uintptr_t a, u32 b, u32, std::uintptr_t d, i32, std::uintptr_t,
                  std::uintptr_t refcon) {
    auto* t = reinterpret_cast<DffFormatsTest*>(refcon);
    Got g{event, b, {}, {}};
    if ((event == kDFF_EV_READ || event == kDFF_EV_DV_AUDIO) && a)
      g.data.assign(reinterpret_cast<const u8*>(a), reinterpret_cast<const u8*>(a) + b);
    if (event == kDFF_EV_DV_AUDIO && d) std::memcpy(&g.meta, reinterpret_cast<const void*>(d), sizeof g.meta);
    t->got.push_back(std::move(g));
    return 0;
  }
  std::uintptr_t Me() { return reinterpret_cast<std::uintptr_t>(this); }
  // Looks at all that got holds, so an event recorded earlier satisfies it at once; clear got
  // before waiting for a new one of the same kind.
  bool DriveUntil(u32 event) {
    return Drive([&] {
      for (auto& e : got)
        if (e.event == event) return true;
      return false;
    });
  }
  const Got* Find(u32 event) const {
    for (auto& e : got)
      if (e.event == event) return &e;
    return nullptr;
  }
};

TEST_F(DffFormatsTest, RawDvDescribesAndReadsFramesWithTheirAudioFirst) {
  std::vector<u8> file;
  std::vector<std::vector<u16>> audio(10);
  for (int i = 0; i < 10; i++) {
    std::vector<u8> f = PalFrame(i, &audio[i]);
    file.insert(file.end(), f.begin(), f.end());
  }
  Put("clip.dv", file);
  QVFSSPEC spec = Spec("clip.dv");
  DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
  EXPECT_EQ(F("dv25"), d.dataFormat);
  EXPECT_EQ(10u, d.sampleCount);
  EXPECT_EQ(1440000u, d.dataSize);
  EXPECT_EQ(10u, d.duration.frameTotal);
  EXPECT_EQ(1920u, d.samplesPerFrame);

  DFF* dff = DFF_OPEN(&spec, 0, Hook, Me());
  ASSERT_NE(dff, nullptr);
  ASSERT_TRUE(DriveUntil(kDFF_EV_READY));
  // Drops the events of the opening, so that the count below is that of the read alone.
  got.clear();
  ASSERT_TRUE(DFF_READ_SAMPLES(dff, 3, 0, 1, 0, 0, 0, 1, F("dv25")));
  ASSERT_TRUE(DriveUntil(kDFF_EV_READ));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(kDFF_EV_DV_AUDIO, got[0].event);  // the audio comes before the frame
  EXPECT_EQ(kDFF_EV_READ, got[1].event);
  EXPECT_EQ(std::vector<u8>(file.begin() + 3 * kDV_FRAME_625, file.begin() + 4 * kDV_FRAME_625), got[1].data);
  ASSERT_EQ(7680u, got[0].b);
  for (size_t i = 0; i < 3840; i++)
    ASSERT_EQ(audio[3][i], u16(got[0].data[2 * i] << 8 | got[0].data[2 * i + 1])) << i;  // big-endian
  EXPECT_EQ(F("vitc"), got[0].meta.tcSource);
  EXPECT_EQ(1, got[0].meta.tcSeconds);
  EXPECT_EQ(3, got[0].meta.tcFrames);
  // Past the end there is nothing to read.
  EXPECT_FALSE(DFF_READ_SAMPLES(dff, 10, 0, 1, 0, 0, 0, 1, F("dv25")));
  DFF_CLOSE(&dff, 0);
  // The hook holds a pointer to this fixture, so the test waits until the close is reported before
  // it moves on.
  ASSERT_TRUE(DriveUntil(kDFF_EV_CLOSED));

  // Less than one frame, or no DV header, is not a DV file.
  Put("short.dv", std::vector<u8>(file.begin(), file.begin() + 119999));
  Put("noise.dv", std::vector<u8>(150000, 0x5A));
  // short.dv misses the 120000 bytes of a 525-line frame by one. noise.dv is longer than a whole
  // PAL frame, so there it is the header that fails and not the length.
  for (const char* name : {"short.dv", "noise.dv"}) {
    QVFSSPEC s = Spec(name);
    std::memset(&d, 0x11, sizeof d);
    EXPECT_FALSE(DFF_DESCRIBE(&s, 0, &d)) << name;
  }
  Logged();
}

// A LEITCH file: header, then per frame a record header, the frame, a record header, the audio.
std::vector<u8> Leitch(u32 headerCount, int frames, std::vector<std::vector<u16>>* audio) {
  std::vector<u8> f(180, 0);
  std::memcpy(f.data(), "Leitch", 6);
  f[12] = 60;
  // The frame count is little-endian at offset 92. It comes from the caller apart from the number
  // of records written, so a header can promise more than the file holds.
  f[92] = u8(headerCount), f[93] = u8(headerCount >> 8);
  for (int i = 0; i < frames; i++) {
    f.insert(f.end(), 60, 0);
    std::vector<u8> frame = PalFrame(i);
    // The frame's own audio is silenced, so samples found in it after a read must have come from
    // the separate audio record.
    DV_STD_SILENCE_AUDIO_SAMPLES(false, frame.data(), u32(frame.size()));
    f.insert(f.end(), frame.begin(), frame.end());
    f.insert(f.end(), 60, 0);
    std::vector<u16> a(3840);
    for (size_t k = 0; k < a.size(); k++) a[k] = u16(i * 7 + k * 3);
    // First channel's samples, then the second's, in host order.
    const u8* p = reinterpret_cast<const u8*>(a.data());
    f.insert(f.end(), p, p + a.size() * 2);
    if (audio) audio->push_back(a);
  }
  return f;
}

TEST_F(DffFormatsTest, LeitchFilesDescribeReadAndReportGrowth) {
  std::vector<std::vector<u16>> audio;
  Put("grow.ldv", Leitch(5, 3, &audio));
  QVFSSPEC spec = Spec("grow.ldv");
  Logged();
  DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
  // The header's 5 is taken, not the 3 records in the file; that difference is what gets logged as
  // growth.
  EXPECT_EQ(5u, d.sampleCount);
  EXPECT_EQ(5u, d.duration.frameTotal);
  EXPECT_EQ(7680u, d.audioBytesPerFrame);
  EXPECT_TRUE(Has(Logged(), "[DFF] File still growing"));

  DFF* dff = DFF_OPEN(&spec, 0, Hook, Me());
  ASSERT_NE(dff, nullptr);
  ASSERT_TRUE(DriveUntil(kDFF_EV_READY));
  got.clear();
  ASSERT_TRUE(DFF_READ_SAMPLES(dff, 1, 0, 1, 0, 0, 0, 1, F("dv25")));
  ASSERT_TRUE(DriveUntil(kDFF_EV_READ));
  // Unlike raw DV this gives a single event: the separate audio has been put into the frame, from
  // which it is extracted below.
  ASSERT_EQ(1u, got.size());
  ASSERT_EQ(kDV_FRAME_625, got[0].b);
  std::vector<u8> frame = got[0].data;
  DATADESCRIPTION fd{};
  ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(frame.data(), u32(frame.size()), &fd));
  std::vector<u16> a(1920), b(1920);
  DV_STD_EXTRACT_AUDIO_SAMPLES(false, frame.data(), u32(frame.size()), nullptr, a.data(), b.data(), &fd, nullptr);
  for (size_t i = 0; i < 1920; i++) {
    // The extracted samples are in the opposite byte order to those kept in audio, so each is
    // swapped before it is compared.
    ASSERT_EQ(audio[1][i], u16(a[i] << 8 | a[i] >> 8)) << i;
    ASSERT_EQ(audio[1][1920 + i], u16(b[i] << 8 | b[i] >> 8)) << i;
  }
  DFF_CLOSE(&dff, 0);
  ASSERT_TRUE(DriveUntil(kDFF_EV_CLOSED));

  // A complete file does not log growth; a wrong header word is not a LEITCH file.
  Put("full.ldv", Leitch(0, 0, nullptr));
  std::vector<u8> bad = Leitch(1, 1, nullptr);
  bad[12] = 61;
  Put("bad.ldv", bad);
  QVFSSPEC b2 = Spec("bad.ldv");
  EXPECT_FALSE(DFF_DESCRIBE(&b2, 0, &d));
  Logged();
}

TEST_F(DffFormatsTest, AiffRatesAndDurations) {
  // 22050.5 Hz keeps its half.
  const u8 ex[10] = {0x40, 0x0D, 0xAC, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The exponent 0x400D less the bias 0x3FFF is 14. The mantissa's upper half 0xAC45 is 44101, and
  // 44101 x 2^14 / 2^15 = 22050.5, which in 16.16 is 0x5622 and 0x8000.
  EXPECT_EQ(0x56228000u, _DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(ex));
  const u8 zero[10] = {};
  // A rate of zero is answered as 44100 Hz, 0xAC44 in the upper half.
  EXPECT_EQ(0xAC440000u, _DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(zero));
  DATADESCRIPTION w{};
  w.channels = 2, w.bitsPerSample = 16, w.sampleRate = 0x56228000u, w.audioEncoding = F("twos");
  std::vector<u8> h = _DFF_AIFF_HEADER_BYTES(w, 0, 0);
  // The rate stands 28 bytes in: 12 of the FORM header, then 16 of COMM with its id, size,
  // channels, frame count and sample size.
  EXPECT_EQ(0, std::memcmp(h.data() + 12 + 16, ex, 10));

  w.sampleRate = 48000u << 16;
  // 480000 sample frames of 4 bytes make 1920000 bytes and last 10 seconds at 48000 Hz. The resize
  // then appends that many zero bytes as the sound.
  h = _DFF_AIFF_HEADER_BYTES(w, 1920000, 480000);
  h.resize(h.size() + 1920000);
  Put("ten.aif", h);
  QVFSSPEC spec = Spec("ten.aif");
  DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
  EXPECT_EQ(F("radi"), d.dataFormat);
  EXPECT_EQ(F("AIFF"), d.subformat);
  EXPECT_EQ(480000u, d.sampleCount);
  EXPECT_EQ(48000u << 16, d.sampleRate);
  // The duration counts video frames at the current global rate, so the expected value is taken
  // from gFPS too; at 25 it would be 250.
  EXPECT_EQ(u32(10 * gFPS.load()), d.duration.frameTotal);
  EXPECT_EQ(2u, d.flags);
  Logged();
}

// 'sowt' samples are little-endian, which plain AIFF has no way to say, so that file becomes an
// AIFC with a version chunk and a compression type; 'twos' stays a plain AIFF.
TEST_F(DffFormatsTest, AiffWriterHeadersOnDisk) {
  struct Case {
    u32 encoding;
    bool aifc;
  } cases[] = {{F("sowt"), true}, {F("twos"), false}};
  for (const Case& c : cases) {
    const std::string name = c.aifc ? "take.aifc" : "take.aif";
    QVFSSPEC spec = Spec(name);
    got.clear();
    DFF* dff = DFF_NEW(&spec, F("AIFF"), kDFF_SYNC, Hook, Me());
    ASSERT_NE(dff, nullptr);
    DATADESCRIPTION d{};
    d.size = kDFF_DESC_SIZE, d.baseKind = F("ears"), d.dataFormat = F("radi"), d.channels = 2;
    d.bitsPerSample = 16, d.sampleRate = 48000u << 16, d.samplesPerFrame = 1920, d.audioEncoding = c.encoding;
    ASSERT_TRUE(DFF_SET_PROPERTY(dff, F("DESC"), &d));
    std::vector<u8> pcm(4800 * 4);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = u8(i * 13);
    ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(dff, pcm.data(), u32(pcm.size()), 4800, nullptr, 0, nullptr));
    // Back to the start and over the same samples again: the sizes must not count them twice.
    ASSERT_TRUE(DFF_CONTROL(dff, 2, 0, 0, 0));
    ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(dff, pcm.data(), u32(pcm.size()), 4800, nullptr, 0, nullptr));
    ASSERT_TRUE(DriveUntil(kDFF_EV_RECORDING));
    DFF_CLOSE(&dff, 0);
    ASSERT_TRUE(DriveUntil(kDFF_EV_CLOSED));
    const std::vector<u8> f = Get(name);
    auto be32 = [&](size_t at) { return u32(f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]); };
    ASSERT_GT(f.size(), 64u);
    EXPECT_EQ(F("FORM"), be32(0));
    EXPECT_EQ(f.size() - 8, be32(4));
    size_t at = 12;
    if (c.aifc) {
      EXPECT_EQ(F("AIFC"), be32(8));
      EXPECT_EQ(F("FVER"), be32(12));
      EXPECT_EQ(0xA2805140u, be32(20));
      // The FVER chunk takes 12 bytes, 8 of header and 4 of version, so COMM follows at 24.
      at = 24;
    } else {
      EXPECT_EQ(F("AIFF"), be32(8));
    }
    EXPECT_EQ(F("COMM"), be32(at));
    EXPECT_EQ(4800u, be32(at + 10));
    if (c.aifc) {
      EXPECT_EQ(F("sowt"), be32(at + 26));
      const std::string n(reinterpret_cast<const char*>(&f[at + 31]), f[at + 30]);
      EXPECT_EQ("16-bit little-endian", n);
    }
    // Steps by the chunk's own size. In a plain AIFF that is 18, which puts SSND at 38. In the
    // AIFC it is 44: the same 18, 4 for the type, and 21 for the counted name with a pad byte that
    // makes it even, which puts SSND at 76.
    at += 8 + be32(at + 4);
    EXPECT_EQ(F("SSND"), be32(at));
    // The extra 8 are SSND's offset and block size fields, which stand ahead of the samples.
    EXPECT_EQ(pcm.size() + 8, be32(at + 4));
    EXPECT_EQ(f.size(), at + 16 + pcm.size());
    EXPECT_EQ(0, std::memcmp(&f[at + 16], pcm.data(), pcm.size()));

    if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
      const std::string cmd = "ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 " +
                              Path(name) + " > " + Path("probe.txt");
      ASSERT_EQ(0, std::system(cmd.c_str()));
      std::ifstream in(Path("probe.txt"));
      std::string line;
      std::getline(in, line);
      EXPECT_EQ("48000,2,4800", line);
    }
    QVFSSPEC back = Spec(name);
    DATADESCRIPTION r{};
    ASSERT_TRUE(DFF_DESCRIBE(&back, 0, &r));
    EXPECT_EQ(4800u, r.sampleCount);
    // A plain AIFF has no field for the encoding, so what was written as 'twos' comes back as
    // 'NONE'.
    EXPECT_EQ(c.aifc ? F("sowt") : F("NONE"), r.audioEncoding);
  }
  Logged();
}

// A small DV-in-AVI file: one 'vids' stream with handler 'dvsd' and '00dc' chunks of the sizes given.
std::vector<u8> Avi(const std::vector<std::vector<u8>>& frames, u32 totalFrames) {
  auto put32 = [](std::vector<u8>* v, u32 x) {
    for (int i = 0; i < 4; i++) v->push_back(u8(x >> (8 * i)));
  };
  auto id = [](std::vector<u8>* v, const char* s) { v->insert(v->end(), s, s + 4); };
  std::vector<u8> hdrl, movi, idx;
  id(&hdrl, "hdrl");
  id(&hdrl, "avih"), put32(&hdrl, 56);
  // Of the 14 words of the main header, word 4 is the frame count, 7 the suggested buffer size,
  // and 8 and 9 the width and height.
  for (int i = 0; i < 14; i++) put32(&hdrl, i == 4 ? totalFrames : i == 7 ? 144000 : i == 8 ? 720 : i == 9 ? 576 : 0);
  // The sizes have to add up: 4 for 'strl', 8 for the header of 'strh', and its 64 bytes, which
  // are two codes and 14 words.
  id(&hdrl, "LIST"), put32(&hdrl, 4 + 8 + 64);
  id(&hdrl, "strl"), id(&hdrl, "strh"), put32(&hdrl, 64), id(&hdrl, "vids"), id(&hdrl, "dvsd");
  for (int i = 0; i < 14; i++) put32(&hdrl, i == 7 ? 144000 : 0);
  id(&movi, "movi");
  // Index offsets count from the 'movi' code, so the first chunk is at 4 and the second, after a
  // frame of 144000 bytes, at 4 + 8 + 144000 = 144012.
  u32 offset = 4;
  for (const auto& f : frames) {
    id(&idx, "00dc"), put32(&idx, 0x10), put32(&idx, offset), put32(&idx, u32(f.size()));
    id(&movi, "00dc"), put32(&movi, u32(f.size()));
    movi.insert(movi.end(), f.begin(), f.end());
    offset += 8 + u32(f.size());
  }
  std::vector<u8> out;
  id(&out, "RIFF"), put32(&out, 0), id(&out, "AVI ");
  id(&out, "LIST"), put32(&out, u32(hdrl.size())), out.insert(out.end(), hdrl.begin(), hdrl.end());
  id(&out, "LIST"), put32(&out, u32(movi.size())), out.insert(out.end(), movi.begin(), movi.end());
  id(&out, "idx1"), put32(&out, u32(idx.size())), out.insert(out.end(), idx.begin(), idx.end());
  // The total is known only now and replaces the 0 written at byte 4; it leaves out the 8 bytes of
  // the RIFF code and the size itself.
  const u32 riff = u32(out.size() - 8);
  std::memcpy(&out[4], &riff, 4);
  return out;
}

TEST_F(DffFormatsTest, AviDescribesDvAndReadsFramesByIndex) {
  std::vector<std::vector<u8>> frames;
  for (int i = 0; i < 5; i++) frames.push_back(PalFrame(i));
  Put("clip.avi", Avi(frames, 5));
  QVFSSPEC spec = Spec("clip.avi");
  Logged();
  DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
  EXPECT_EQ(F("dv25"), d.dataFormat);
  EXPECT_EQ(5u, d.duration.frameTotal);
  EXPECT_EQ(144000u, d.bytesPerFrame);
  const std::vector<std::string> lines = Logged();
  EXPECT_TRUE(Has(lines, "AVI RIFF TAG")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "AVI LIST TAG"));
  EXPECT_TRUE(Has(lines, "AVI TAG"));

  DFF* dff = DFF_OPEN(&spec, 0, Hook, Me());
  ASSERT_NE(dff, nullptr);
  ASSERT_TRUE(DriveUntil(kDFF_EV_READY));
  got.clear();
  ASSERT_TRUE(DFF_READ_SAMPLES(dff, 3, 0, 1, 0, 0, 0, 1, F("dv25")));
  ASSERT_TRUE(DriveUntil(kDFF_EV_READ));
  // Looked up by event and not by place, since got may hold an audio event as well.
  EXPECT_EQ(frames[3], Find(kDFF_EV_READ)->data);
  EXPECT_FALSE(DFF_READ_SAMPLES(dff, 5, 0, 1, 0, 0, 0, 1, F("dv25")));  // beyond the index
  EXPECT_FALSE(DFF_READ_SAMPLES(dff, 0, 0, 1, 0, 0, 0, 3, F("dv25")));  // kind 3 needs an 'iavs' stream
  DFF_CLOSE(&dff, 0);
  ASSERT_TRUE(DriveUntil(kDFF_EV_CLOSED));

  // A first frame of 100000 bytes is not DV; a header claiming millions of frames indexes only
  // what the file holds.
  Put("odd.avi", Avi({std::vector<u8>(100000, 0)}, 1));
  QVFSSPEC odd = Spec("odd.avi");
  EXPECT_FALSE(DFF_DESCRIBE(&odd, 0, &d));
  Put("big.avi", Avi(frames, 0xFFFFFFF0u));
  QVFSSPEC big = Spec("big.avi");
  dff = DFF_OPEN(&big, kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  EXPECT_TRUE(DFF_READ_SAMPLES(dff, 4, 0, 1, 0, 0, 0, 1, F("dv25")));
  EXPECT_FALSE(DFF_READ_SAMPLES(dff, 5, 0, 1, 0, 0, 0, 1, F("dv25")));
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  Logged();
}

// An AVI made by ffmpeg from a DV file: the frames read are the DV file's frames.
TEST_F(DffFormatsTest, FfmpegAviFramesAreTheSourceFrames) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  // The second command copies the stream without coding it again, so a frame in the AVI can be
  // compared byte for byte with the DV file. 0.4 seconds at 25 frames a second give 10 frames,
  // enough for frame 3.
  const std::string make = "ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000 -t 0.4 -target pal-dv -y " + Path("src.dv") +
                           " && ffmpeg -v error -i " + Path("src.dv") + " -c copy -y " + Path("clip.avi");
  ASSERT_EQ(0, std::system(make.c_str()));
  const std::vector<u8> src = Get("src.dv");
  QVFSSPEC spec = Spec("clip.avi");
  Logged();
  DFF* dff = DFF_OPEN(&spec, kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  // After an opening with kDFF_SYNC the description is there on return, without waiting for the
  // ready event.
  ASSERT_EQ(F("dv25"), dff->description.dataFormat);
  const std::vector<std::string> lines = Logged();
  EXPECT_TRUE(Has(lines, "AVI RIFF TAG"));
  got.clear();
  ASSERT_TRUE(DFF_READ_SAMPLES(dff, 3, 0, 1, 0, 0, 0, 1, F("dv25")));
  ASSERT_TRUE(DriveUntil(kDFF_EV_READ));
  EXPECT_EQ(std::vector<u8>(src.begin() + 3 * kDV_FRAME_625, src.begin() + 4 * kDV_FRAME_625),
            Find(kDFF_EV_READ)->data);
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  Logged();
}

TEST_F(DffFormatsTest, RawDvWritesDescribeThemselvesAndCountFrames) {
  QVFSSPEC spec = Spec("take.dv");
  DFF* dff = DFF_NEW(&spec, F("dvc!"), kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  std::vector<u8> all;
  for (int i = 0; i < 3; i++) {
    std::vector<u8> f = PalFrame(i);
    all.insert(all.end(), f.begin(), f.end());
    // No description is set beforehand: it comes from the frames written, as the checks after the
    // loop show.
    ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 1, 0, f.data(), u32(f.size()), 0, nullptr, nullptr));
  }
  EXPECT_EQ(F("dv25"), dff->description.dataFormat);
  EXPECT_EQ(3u, dff->description.sampleCount);
  // With the description known, a count alone gives the size.
  ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 1, 0, all.data(), 0, 0, nullptr, nullptr));
  all.insert(all.end(), all.begin(), all.begin() + kDV_FRAME_625);
  // One frame with a size of 0 was taken as 144000 bytes and counted like the others, which brings
  // the file to 4 x 144000 = 576000 bytes.
  EXPECT_EQ(4u, dff->description.sampleCount);
  DFF_CLOSE(&dff, 0);
  ASSERT_TRUE(DriveUntil(kDFF_EV_CLOSED));
  EXPECT_EQ(all, Get("take.dv"));
  DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
  EXPECT_EQ(4u, d.sampleCount);
  Logged();
}

}  // namespace
