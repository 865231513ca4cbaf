// Image descriptions and compression settings from outside: the first byte picks what the rest
// is. 0: an image description as a stream description's codec settings (any declared length),
// then, when it reads and is small, one frame decoded with it. 1: a settings container. 2: a
// stream description given to a video transcoder by 'DESC' (its codec settings a settings
// container), set up against a raw-picture input and fed one frame. Nothing may read or write out
// of bounds, and every node goes with all it holds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "platform/os_imgcodec.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "streams/mst_video.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

GVR_SOCKET* gSource = nullptr;

u32 _SINK(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

// The image description of square 24-bit raw pictures, as it travels.
OS_IMAGEDESC _RAW_DESC(i16 side, std::vector<u8>* bytes) {
  OS_IMAGEDESC id{};
  id.codecType = F("raw ");
  id.width = id.height = side;
  id.depth = 24;
  OS_IMAGEDESC_WRITE(&id, 0, bytes);
  return id;
}

// A raw-picture input of 16 x 16 pixels at 24 bits: its image description in the settings.
DATADESCRIPTION _RAW_INPUT() {
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  QV_PSTR_FROM_C(d.name, "Fuzz");
  d.dataFormat = F("cvid");
  d.subformat = F("qtvi");
  d.codec = F("raw ");
  d.width = d.height = 16;
  d.pixelKind = 6;
  std::vector<u8> bytes;
  _RAW_DESC(16, &bytes);
  std::memcpy(d.settings, bytes.data(), bytes.size());
  d.settingsLength = u16(bytes.size());
  return d;
}

void _IMAGE_DESCRIPTION(const u8* data, size_t size) {
  if (size < 2) return;
  DATADESCRIPTION in{};
  in.settingsLength = u16(data[0] << 8 | data[1]);
  const size_t n = std::min(size - 2, sizeof in.settings);
  std::memcpy(in.settings, data + 2, n);
  OS_IMAGEDESC d{};
  OS_IMAGEDESC_PARSE(data + 2, u32(size - 2), &d);
  if (!_MST_VIDEO_TRANSCODER_IMAGE_DESC(&in, &d)) return;
  if (d.width <= 0 || d.height <= 0 || d.width > 64 || d.height > 64) return;
  OS_IMGPICT pict;
  if (!OS_IMGPICT_NEW(&pict, 32, 32, kOS_PICT_32BIT, nullptr, 0, false)) return;
  OS_IMGDECODER* dec = nullptr;
  if (OS_IMGDECODER_BEGIN(&d, &pict, OS_RECT{0, 0, d.height, d.width}, OS_RECT{0, 0, 32, 32}, 0, &dec) == kOS_IMG_OK) {
    const size_t at = 2 + std::min<size_t>(size - 2, 86);
    if (size > at) OS_IMGDECODER_FRAME(dec, data + at, u32(size - at));
  }
  OS_IMGDECODER_END(&dec);
  OS_IMGPICT_DISPOSE(&pict);
}

void _SETTINGS(const u8* data, size_t size) {
  OS_IMGSETTINGS s{};
  if (OS_IMGSETTINGS_FROM_CONTAINER(data, u32(size), &s) != kOS_IMG_OK) return;
  // what a container asks for must make a compressor or fail cleanly
  OS_IMGCOMPRESSOR* c = nullptr;
  if (OS_IMGCOMPRESSOR_BEGIN(&s, 16, 16, &c) == kOS_IMG_OK) {
    OS_IMGPICT pict;
    const u8* out = nullptr;
    u32 n = 0;
    if (OS_IMGPICT_NEW(&pict, 16, 16, kOS_PICT_16BIT, nullptr, 0, false)) OS_IMGCOMPRESSOR_FRAME(c, &pict, &out, &n);
    OS_IMGPICT_DISPOSE(&pict);
  }
  OS_IMGCOMPRESSOR_END(&c);
}

// Idle passes until the condition holds, for at most two seconds.
template <typename P>
bool _UNTIL(P done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    _GVR_IDLE(nullptr);
    _MST_IDLE_TASKS(nullptr);
    _QV_ASYNC_IDLE(nullptr);
    std::this_thread::yield();
  }
  return true;
}

void _NODE(const u8* data, size_t size) {
  DATADESCRIPTION request{};
  std::memcpy(&request, data, std::min(size, sizeof request));
  // sizes within reach of one fuzz run
  request.width = i16(u16(request.width) % 97);
  request.height = i16(u16(request.height) % 97);
  MstNodeDescriptor n{};
  if (!MST_TRANSCODER_FIND_BY_KIND(kMST_VIDEO_TRANSCODER, 0, 0, &n) || n.socketCount < 4) return;
  MST_TRANSCODER_SET_PROPERTY(n.id, F("DESC"), std::uintptr_t(&request));
  if (!GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, gSource, n.sockets[2].socket)) return;
  const DATADESCRIPTION input = _RAW_INPUT();
  GVR_SOCKET_DESCRIBE_DATA(gSource, &input, 0);
  std::vector<u8> frame(16 * 16 * 3, 0x80);
  GVR_SOCKET_PUSH_DATA(gSource, frame.data(), u32(frame.size()), kGVR_PUSH_STD, nullptr);
  for (int i = 0; i < 4; ++i) {
    _GVR_IDLE(nullptr);
    _MST_IDLE_TASKS(nullptr);
  }
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, nullptr, n.sockets[2].socket);
  if (!_UNTIL([] { return _MST_VIDEO_TEST_LIVE() == 0; })) __builtin_trap();
}

}  // namespace

// Seeds: image descriptions as the compressors write them, in both byte orders and cut short;
// settings containers as the settings writer makes them; requests for 'rpza', DV and raw output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    std::vector<u8> be;
    OS_IMAGEDESC id = _RAW_DESC(8, &be);
    FuzzBytes desc = FUZZ_PREFIXED({0, 0, 86}, be);
    desc.insert(desc.end(), 8 * 8 * 3, 0x40);
    FUZZ_SEED("raw-description", desc);
    id.size = 86;
    FUZZ_SEED("host-order", FUZZ_PREFIXED({0, 0, 86}, &id, sizeof id));
    FUZZ_SEED("cut-short", FUZZ_PREFIXED({0, 0, 60}, be.data(), 60));
    OS_IMGSETTINGS s{};
    s.codecType = F("rpza");
    s.depth = 16;
    s.spatialQuality = 1024;
    s.frameRate = 0x00190000;
    s.deinterlace = 1;
    std::vector<u8> container;
    OS_IMGSETTINGS_TO_CONTAINER(&s, &container);
    FUZZ_SEED("settings", FUZZ_PREFIXED({1}, container));
    const struct {
      u32 codec;
      const char* name;
    } requests[] = {{F("rpza"), "desc-rpza"}, {F("raw "), "desc-raw"}, {F("dvcp"), "desc-dv"}};
    for (const auto& [codec, name] : requests) {
      DATADESCRIPTION r{};
      r.dataFormat = F("cvid");
      r.subformat = F("qtvi");
      r.codec = codec;
      r.width = codec == F("dvcp") ? 720 % 97 : 32;
      r.height = 24;
      r.pixelKind = 5;
      if (codec == F("raw ")) {
        s.codecType = codec;
        s.depth = 24;
        OS_IMGSETTINGS_TO_CONTAINER(&s, &container);
        std::memcpy(r.settings, container.data(), container.size());
        r.settingsLength = u16(container.size());
      }
      FUZZ_SEED(name, FUZZ_PREFIXED({2}, &r, sizeof r));
    }
  });
  FUZZ_FRAMEWORK_START();
  MST_INIT();
  GvrSocketDescription d{};
  QV_PSTR_FROM_C(d.name, "Fuzz Source");
  d.dataFormat = F("cvid");
  d.ownerCode = F("TEST");
  gSource = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 2, &d, 0, _SINK, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: _IMAGE_DESCRIPTION(data + 1, size - 1); break;
    case 1: _SETTINGS(data + 1, size - 1); break;
    default: _NODE(data + 1, size - 1); break;
  }
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
