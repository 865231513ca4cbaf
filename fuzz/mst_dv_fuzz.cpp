// Any bytes as what reaches the DV demultiplexer, the DV multiplexer and the audio transcoder from
// outside: a description whose sizes are the input's (audio sample frames and bytes per frame,
// channels, bits, rate) and a block of the input's length. The first byte picks the node. The DV
// block's header may claim a longer frame than the block holds, the description any size at
// all; nothing may read or write past a block, and every block pushed is delivered and freed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "media/def.h"
#include "media/dv_std.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }
constexpr size_t kHEAD = 512;        // input bytes at the frame's start
constexpr size_t kAUDIO_AT = 4320;   // the rest from the fourth audio block on
constexpr u32 kMAX_BLOCK = 300000;

u32 SinkHook(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

GVR_SOCKET* Socket(const char* name, u32 direction, u32 format) {
  GvrSocketDescription d{};
  QV_PSTR_FROM_C(d.name, name);
  d.dataFormat = format;
  d.ownerCode = F("FUZZ");
  GVR_SOCKET* s = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, direction, direction == kGVR_OUTPUT ? 2 : 0, &d, 0,
                                      SinkHook, 0);
  if (!s) abort();
  return s;
}

void Cross(GVR_SOCKET* from, GVR_SOCKET* to) {
  if (!GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, from, to)) abort();
}

void Pass() {
  for (int i = 0; i < 100 && _GVR_BASE(false) && _GVR_BASE(false)->records.inUse > 0; ++i) _GVR_IDLE(nullptr);
  _MST_IDLE_TASKS(nullptr);
  _GVR_IDLE(nullptr);
}

struct Nodes {
  GVR_SOCKET* cam = nullptr;   // into the demultiplexer
  GVR_SOCKET* cam2 = nullptr;  // pictures into the multiplexer
  GVR_SOCKET* mic = nullptr;   // sound into the multiplexer
  GVR_SOCKET* feed = nullptr;  // sound into the transcoder
  u32 transcoder = 0;
};
Nodes gN;

void Start() {
  FUZZ_FRAMEWORK_START();
  if (!MST_INIT()) abort();
  MstNodeDescriptor demux{}, mux{}, trans{};
  if (!MST_TRANSCODER_FIND_BY_KIND(kMST_DV_DEMUX, 0, 0, &demux) || !MST_TRANSCODER_FIND_BY_KIND(kMST_DV_MUX, 0, 0, &mux) ||
      !MST_TRANSCODER_FIND_BY_KIND(kMST_AUDIO_TRANSCODER, 0, 0, &trans))
    abort();
  gN.cam = Socket("cam", kGVR_OUTPUT, F("dv25"));
  Cross(gN.cam, demux.sockets[0].socket);
  Cross(demux.sockets[1].socket, Socket("demux audio", kGVR_INPUT, F("radi")));
  Cross(demux.sockets[2].socket, Socket("demux video", kGVR_INPUT, F("dv25")));
  gN.cam2 = Socket("cam2", kGVR_OUTPUT, F("dv25"));
  gN.mic = Socket("mic", kGVR_OUTPUT, F("radi"));
  Cross(gN.cam2, mux.sockets[2].socket);
  Cross(gN.mic, mux.sockets[1].socket);
  Cross(mux.sockets[0].socket, Socket("muxed", kGVR_INPUT, F("dv25")));
  gN.feed = Socket("feed", kGVR_OUTPUT, F("radi"));
  Cross(gN.feed, trans.sockets[0].socket);
  Cross(trans.sockets[3].socket, Socket("plain", kGVR_INPUT, F("radi")));
  Cross(trans.sockets[1].socket, Socket("coded", kGVR_INPUT, F("cadi")));
  gN.transcoder = trans.id;
  Pass();
}

u32 Get32(const uint8_t* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
void Put32(FuzzBytes* b, u32 v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(v >> s));
}

// The input after its head: the node (1 byte), then for the DV nodes the block's length, the
// description's sample frames and bytes per frame (3 x 4 bytes), and the frame's bytes; for the
// transcoder the input's encoding, channels, bits, rate and bytes per frame, the target's
// encoding (6 x 4 bytes), and the sound.
constexpr size_t kDV_FIELDS = 12, kTRANSCODER_FIELDS = 24;

void Dv(bool mux, const uint8_t* p, size_t n) {
  if (n < kDV_FIELDS) return;
  const u32 length = Get32(p) % kMAX_BLOCK;
  std::vector<uint8_t> block(length ? length : 1, 0);
  const uint8_t* body = p + kDV_FIELDS;
  const size_t bodySize = n - kDV_FIELDS;
  std::memcpy(block.data(), body, std::min<size_t>({bodySize, kHEAD, block.size()}));
  if (bodySize > kHEAD && block.size() > kAUDIO_AT)
    std::memcpy(block.data() + kAUDIO_AT, body + kHEAD, std::min(bodySize - kHEAD, block.size() - kAUDIO_AT));
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  DV_STD_FRAME2DATADESCRIPTION(block.data(), u32(block.size()), &d);
  d.samplesPerFrame = Get32(p + 4);
  d.audioBytesPerFrame = Get32(p + 8);
  GVR_SOCKET* in = mux ? gN.cam2 : gN.cam;
  GVR_SOCKET_DESCRIBE_DATA(in, &d, 0);
  if (mux) {
    DATADESCRIPTION a{};
    a.size = kDFF_DESC_SIZE;
    a.baseKind = F("ears"), a.dataFormat = F("radi"), a.audioEncoding = F("twos");
    a.channels = 2, a.bitsPerSample = 16, a.sampleRate = 48000u << 16;
    a.audioBytesPerFrame = d.audioBytesPerFrame;
    GVR_SOCKET_DESCRIBE_DATA(gN.mic, &a, 0);
  }
  Pass();
  GVR_SOCKET_PUSH_DATA(in, block.data(), u32(block.size()), kGVR_PUSH_STD, nullptr);
  if (mux) {
    const std::vector<uint8_t> sound(7680, 0x21);
    GVR_SOCKET_PUSH_DATA(gN.mic, sound.data(), u32(sound.size()), kGVR_PUSH_STD, nullptr);
  }
  Pass();
}

void Transcode(const uint8_t* p, size_t n) {
  if (n < kTRANSCODER_FIELDS) return;
  DATADESCRIPTION target{};
  target.size = kDFF_DESC_SIZE;
  target.baseKind = F("ears"), target.dataFormat = F("cadi");
  target.audioEncoding = Get32(p + 20);
  target.channels = 2, target.bitsPerSample = 16, target.sampleRate = 48000u << 16;
  MST_TRANSCODER_SET_PROPERTY(gN.transcoder, F("DESC"), std::uintptr_t(&target));
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  d.baseKind = F("ears"), d.dataFormat = F("radi");
  d.audioEncoding = Get32(p);
  d.channels = i16(Get32(p + 4));
  d.bitsPerSample = i16(Get32(p + 8));
  d.sampleRate = Get32(p + 12);
  d.audioBytesPerFrame = Get32(p + 16);
  GVR_SOCKET_DESCRIBE_DATA(gN.feed, &d, 0);
  Pass();
  if (n > kTRANSCODER_FIELDS)
    GVR_SOCKET_PUSH_DATA(gN.feed, p + kTRANSCODER_FIELDS, u32(n - kTRANSCODER_FIELDS), kGVR_PUSH_STD, nullptr);
  Pass();
}

// A DV seed: a 625/50 frame's head and audio in a block of the given length.
FuzzBytes DvSeed(u8 node, bool pal, u32 length, u32 samples, u32 bytes) {
  std::vector<uint8_t> f;
  f.assign(pal ? kDV_FRAME_625 : kDV_FRAME_525, 0);
  f[0] = 0x1F, f[1] = 0x07, f[3] = pal ? 0xBF : 0x3F, f[4] = 0x68, f[5] = 0x78, f[6] = 0x78;
  std::vector<uint16_t> s(3840, 0x1234);
  DV_STD_MUX_AUDIO_SAMPLES(f.data(), u32(f.size()), s.data(), 48000u << 16, 2, 16, false, pal ? 1920 : 1602);
  FuzzBytes seed{node};
  Put32(&seed, length), Put32(&seed, samples), Put32(&seed, bytes);
  seed.insert(seed.end(), f.begin(), f.begin() + kHEAD);
  seed.insert(seed.end(), f.begin() + kAUDIO_AT, f.begin() + kAUDIO_AT + 80);
  return seed;
}

FuzzBytes TranscoderSeed(u32 encoding, u32 channels, u32 bits, u32 rate, u32 bytes, u32 target, size_t sound) {
  FuzzBytes seed{2};
  for (u32 v : {encoding, channels, bits, rate, bytes, target}) Put32(&seed, v);
  seed.insert(seed.end(), sound, 0x11);
  return seed;
}

void MakeSeeds() {
  FUZZ_SEED("demux-pal", DvSeed(0, true, kDV_FRAME_625, 1920, 7680));
  FUZZ_SEED("demux-ntsc", DvSeed(0, false, kDV_FRAME_525, 1602, 6408));
  // A 525/60 block whose header claims 625/50, and descriptions claiming huge sizes.
  std::vector<uint8_t> damaged = DvSeed(0, true, kDV_FRAME_525, 1920, 7680);
  FUZZ_SEED("demux-claims-pal", damaged);
  FUZZ_SEED("demux-huge-sizes", DvSeed(0, true, kDV_FRAME_625, 0xFFFFFFFFu, 0xFFFFFFFFu));
  FUZZ_SEED("mux-pal", DvSeed(1, true, kDV_FRAME_625, 1920, 7680));
  FUZZ_SEED("mux-claims-pal", DvSeed(1, true, kDV_FRAME_525, 1920, 7680));
  FUZZ_SEED("transcode-plain", TranscoderSeed(F("twos"), 2, 16, 48000u << 16, 4096, F("twos"), 9000));
  FUZZ_SEED("transcode-ulaw", TranscoderSeed(F("sowt"), 2, 16, 48000u << 16, 4096, F("ulaw"), 4096));
  FUZZ_SEED("transcode-4gb-frame", TranscoderSeed(F("twos"), 2, 16, 48000u << 16, 0xFFFFFFFFu, F("twos"), 4096));
  FUZZ_SEED("transcode-wrap", TranscoderSeed(F("twos"), 2, 16, 48000u << 16, 0xFFFFFFFCu, F("twos"), 4096));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  switch (data[0] % 3) {
    case 0: Dv(false, data + 1, size - 1); break;
    case 1: Dv(true, data + 1, size - 1); break;
    default: Transcode(data + 1, size - 1); break;
  }
  return 0;
}
