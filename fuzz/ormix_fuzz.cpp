// Any bytes as what reaches the ORMIX nodes from outside: a packet message at the decoder's data
// hook (either byte order), a block on the decoder's 'orxf' input, or a mask request (or any other
// message) at the encoder's data hook. The first byte picks the way in. Nothing may read past the
// message, and every block the decoder pushes is delivered and freed before the next input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "media/def.h"
#include "net/cls.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "streams/mst_ormix.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

struct Sink {
  std::vector<std::string> blocks;  // kept only while seeds are made
  bool keep = false;
};

u32 SinkHook(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon,
             const QVT*, u32) {
  auto* s = reinterpret_cast<Sink*>(refcon);
  if (message == kGVR_MSG_DATA && data && size && s->keep) s->blocks.emplace_back(static_cast<char*>(data), *size);
  return 1;
}

void Changed(u32, u32, u32, std::uintptr_t refcon) {
  if (refcon != 1 && refcon != 2) abort();
}

struct Nodes {
  void* encoder = nullptr;
  void* decoder = nullptr;
  GVR_SOCKET* mic = nullptr;   // feeds the encoder
  GVR_SOCKET* cam = nullptr;
  GVR_SOCKET* feed = nullptr;  // feeds the decoder's input
  Sink packets, audio, video;
};
Nodes gN;

GVR_SOCKET* Socket(const char* name, u32 direction, u32 format, Sink* sink) {
  GvrSocketDescription d{};
  QV_PSTR_FROM_C(d.name, name);
  d.dataFormat = format;
  d.ownerCode = F("FUZZ");
  GVR_SOCKET* s = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, direction, direction == kGVR_OUTPUT ? 2 : 0, &d, 0,
                                      SinkHook, std::uintptr_t(sink));
  if (!s) abort();
  return s;
}

void Cross(GVR_SOCKET* from, GVR_SOCKET* to) {
  if (!GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, from, to)) abort();
}

void* Private(u32 id) {
  for (MST_TRANSCODER* n = gMSTSYS->active; n; n = n->next)
    if (n->descriptor.id == id) return n->priv;
  abort();
}

void Deliver() {
  for (int i = 0; i < 100 && _GVR_BASE(false) && _GVR_BASE(false)->records.inUse > 0; ++i) _GVR_IDLE(nullptr);
}

// An encoder without a server whose 'orxf' output feeds a sink, and a decoder without an address
// whose outputs feed two sinks: both live for the whole run.
void Start() {
  FUZZ_FRAMEWORK_START();
  if (!CLS_INIT() || !MST_INIT()) abort();
  MstNodeDescriptor e{}, d{};
  if (!MST_TRANSCODER_FIND_BY_KIND(kMST_ORMIX_ENCODER, 0, 0, &e) ||
      !MST_TRANSCODER_FIND_BY_KIND(kMST_ORMIX_DECODER, 0, 0, &d))
    abort();
  gN.mic = Socket("mic", kGVR_OUTPUT, F("radi"), &gN.audio);
  gN.cam = Socket("cam", kGVR_OUTPUT, F("cvid"), &gN.video);
  gN.feed = Socket("feed", kGVR_OUTPUT, F("orxf"), &gN.packets);
  Cross(gN.mic, e.sockets[0].socket);
  Cross(gN.cam, e.sockets[1].socket);
  Cross(e.sockets[2].socket, Socket("packets", kGVR_INPUT, F("orxf"), &gN.packets));
  Cross(gN.feed, d.sockets[0].socket);
  Cross(d.sockets[1].socket, Socket("audio", kGVR_INPUT, F("radi"), &gN.audio));
  Cross(d.sockets[2].socket, Socket("video", kGVR_INPUT, F("cvid"), &gN.video));
  Deliver();
  gN.encoder = Private(e.id);
  gN.decoder = Private(d.id);
  MST_TRANSCODER_SET_PROPERTY(e.id, F("nvrs"), std::uintptr_t(&Changed));
  MST_TRANSCODER_SET_PROPERTY(e.id, F("COMR"), 1);
  MST_TRANSCODER_SET_PROPERTY(d.id, F("nvrs"), std::uintptr_t(&Changed));
  MST_TRANSCODER_SET_PROPERTY(d.id, F("COMR"), 2);
}

// A 48 kHz stereo description for the audio, a 360 x 288 'rpza' one for the video.
DATADESCRIPTION Described(u32 format) {
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  d.dataFormat = format;
  if (format == F("radi")) {
    d.baseKind = F("ears"), d.channels = 2, d.bitsPerSample = 16, d.sampleRate = 48000u << 16;
  } else {
    d.baseKind = F("eyes"), d.codec = F("rpza"), d.width = 360, d.height = 288;
  }
  return d;
}

// The packet as a sender of the other byte order writes it.
std::string Swapped(std::string p) {
  if (!ORMIX_PACKET_SWAP(reinterpret_cast<u8*>(p.data()), u32(p.size()))) abort();
  return p;
}

void Seed(const char* name, u8 way, const std::string& bytes) {
  FUZZ_SEED(name, FUZZ_PREFIXED({way}, bytes.data(), bytes.size()));
}

// Packets the encoder itself builds: with both descriptions, audio alone, and a pair.
void MakeSeeds() {
  gN.packets.keep = true;
  const DATADESCRIPTION a = Described(F("radi")), v = Described(F("cvid"));
  GVR_SOCKET_DESCRIBE_DATA(gN.mic, &a, 0);
  GVR_SOCKET_DESCRIBE_DATA(gN.cam, &v, 0);
  Deliver();
  const std::string audio(192, 'a'), video(300, 'v');
  for (int i = 0; i < 4; ++i) {
    GVR_SOCKET_PUSH_DATA(gN.mic, audio.data(), u32(audio.size()), kGVR_PUSH_STD, nullptr);
    if (i % 2) GVR_SOCKET_PUSH_DATA(gN.cam, video.data(), u32(video.size()), kGVR_PUSH_STD, nullptr);
    Deliver();
  }
  int n = 0;
  for (const std::string& p : gN.packets.blocks) {
    const std::string k = std::to_string(n++);
    Seed(("packet-" + k).c_str(), 0, p);
    Seed(("packet-swapped-" + k).c_str(), 0, Swapped(p));
    Seed(("block-" + k).c_str(), 1, p);
  }
  u8 request[kORMIX_MASK_SIZE];
  ORMIX_MASK_REQUEST(0x30003, request);
  Seed("mask", 2, std::string(reinterpret_cast<char*>(request), sizeof request));
  u32 words[4];
  std::memcpy(words, request, sizeof words);
  for (u32& w : words) w = __builtin_bswap32(w);
  Seed("mask-swapped", 2, std::string(reinterpret_cast<char*>(words), sizeof words));
}

// A message as the packet layer hands it over: a framework block the hook frees.
void* Message(const uint8_t* data, size_t size) {
  if (!size) return nullptr;
  void* m = MEM_NEW_PTR(u32(size), 0);
  if (!m) abort();
  std::memcpy(m, data, size);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t way = data[0] % 4;
  const uint8_t* body = data + 1;
  const u32 length = u32(size - 1);
  switch (way) {
    case 0:
      _MST_ORMIX_DECODER_DATA(gN.decoder, kORMIX_PACKET_CODE, Message(body, length), length, nullptr);
      break;
    case 1:
      if (length) GVR_SOCKET_PUSH_DATA(gN.feed, body, length, kGVR_PUSH_STD, nullptr);
      break;
    case 2:
      _MST_ORMIX_ENCODER_DATA(gN.encoder, kORMIX_MASK_CODE, Message(body, length), length, nullptr);
      break;
    default:
      // Any other message code is only freed.
      _MST_ORMIX_ENCODER_DATA(gN.encoder, length ? body[0] : 0, Message(body, length), length, nullptr);
      _MST_ORMIX_DECODER_DATA(gN.decoder, length ? body[0] : 0, Message(body, length), length, nullptr);
      break;
  }
  Deliver();
  return 0;
}
