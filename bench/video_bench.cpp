// DV to 'rpza': frames a second through the video transcoder node (router in, decode, scale to
// 360 x 288, compress, router out, two frames in flight as the node's overflow allows), beside
// the ffmpeg program doing the work short of the compression on the same frames in one thread (DV
// decoded, scaled to 360 x 288 as RGB555: FFmpeg's own 'rpza' encoder breaks at widths that are
// no multiple of 32, so it cannot be asked for 360). x_ffmpeg is our time over ffmpeg's (below 1
// is faster); ffmpeg's time includes its start, which the frame count keeps small.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_async.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "media/dv_std.h"
#include "platform/os_imgcodec.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "support/command_time.h"
#include "support/temp_home.h"

namespace {

constexpr int kFRAMES = 100;

const char* Home() {
  static char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  static const char* home = MakeTempHome(tmpl);
  return home;
}

void Start() {
  if (!gMACOS && !_Mac_STARTUP(Home())) std::abort();
  SMPTE_SET_FORMAT(kSMPTE_25);
  MST_INIT();
}

// 625/50 DV frames of a moving colour ramp, made by the platform's DV compressor.
std::vector<std::vector<u8>> Frames(int count) {
  std::vector<std::vector<u8>> out;
  OS_IMGPICT pict;
  if (!OS_IMGPICT_NEW(&pict, 720, 576, 6, nullptr, 0, false)) std::abort();
  OS_IMGSETTINGS s{};
  s.codecType = FOURCC("dvcp");
  s.frameRate = 0x00190000;
  OS_IMGCOMPRESSOR* c = nullptr;
  if (OS_IMGCOMPRESSOR_BEGIN(&s, 720, 576, &c) != kOS_IMG_OK) std::abort();
  for (int f = 0; f < count; ++f) {
    for (int y = 0; y < 576; ++y) {
      u8* row = OS_IMGPICT_ROW(&pict, y);
      for (int x = 0; x < 720; ++x) {
        row[4 * x + 1] = u8(x + 4 * f), row[4 * x + 2] = u8(y - 2 * f), row[4 * x + 3] = u8((x ^ y) + f);
      }
    }
    const u8* data = nullptr;
    u32 size = 0;
    if (OS_IMGCOMPRESSOR_FRAME(c, &pict, &data, &size) != kOS_IMG_OK) std::abort();
    out.emplace_back(data, data + size);
  }
  OS_IMGCOMPRESSOR_END(&c);
  OS_IMGPICT_DISPOSE(&pict);
  return out;
}

int gReceived = 0;

u32 _COUNT(u32 message, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) {
  if (message == kGVR_MSG_DATA) ++gReceived;
  return 1;
}

GVR_SOCKET* Socket(const char* name, u32 direction, u32 format) {
  GvrSocketDescription d{};
  QV_PSTR_FROM_C(d.name, name);
  d.dataFormat = format;
  d.ownerCode = FOURCC("BNCH");
  return GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, direction, direction == kGVR_OUTPUT ? 2 : 0, &d, 0, _COUNT, 0);
}

void Pass() {
  _GVR_IDLE(nullptr);
  _MST_IDLE_TASKS(nullptr);
  _QV_ASYNC_IDLE(nullptr);
}

// Seconds for the frames through the node.
double ThroughTheNode(GVR_SOCKET* cam, const std::vector<std::vector<u8>>& frames) {
  const auto start = std::chrono::steady_clock::now();
  gReceived = 0;
  int pushed = 0;
  while (gReceived < int(frames.size())) {
    if (pushed < int(frames.size()) && pushed - gReceived < 2) {
      const std::vector<u8>& f = frames[size_t(pushed++)];
      GVR_SOCKET_PUSH_DATA(cam, f.data(), u32(f.size()), kGVR_PUSH_STD, nullptr);
    }
    Pass();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ThroughFfmpeg(const std::string& file) {
  const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -f dv -i '" + file +
                          "' -vf scale=360:288 -sws_flags bilinear -c:v rawvideo -pix_fmt rgb555le -threads 1 -f null - 2>/dev/null";
  return BENCH_COMMAND_SECONDS(cmd);
}

void BM_DvToRpza(benchmark::State& state) {
  Start();
  const std::vector<std::vector<u8>> frames = Frames(kFRAMES);
  const std::string file = std::string(Home()) + "/frames.dv";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  for (const auto& fr : frames) std::fwrite(fr.data(), 1, fr.size(), f);
  std::fclose(f);

  MstNodeDescriptor n{};
  if (!MST_TRANSCODER_FIND_BY_KIND(kMST_VIDEO_TRANSCODER, 0, 0, &n)) std::abort();
  GVR_SOCKET* cam = Socket("cam", kGVR_OUTPUT, FOURCC("dv25"));
  GVR_SOCKET* sink = Socket("sink", kGVR_INPUT, FOURCC("cvid"));
  if (!GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, cam, n.sockets[0].socket) ||
      !GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, n.sockets[3].socket, sink))
    std::abort();
  DATADESCRIPTION desc{};
  desc.size = kDFF_DESC_SIZE;
  QV_PSTR_FROM_C(desc.name, "Bench");
  if (!DV_STD_FRAME2DATADESCRIPTION(frames[0].data(), u32(frames[0].size()), &desc)) std::abort();
  GVR_SOCKET_DESCRIBE_DATA(cam, &desc, 0);
  for (int i = 0; i < 4; ++i) Pass();

  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += ThroughTheNode(cam, frames);
    theirs += ThroughFfmpeg(file);
  }
  const double runs = double(state.iterations());
  state.counters["node_fps"] = kFRAMES * runs / ours;
  state.counters["ffmpeg_fps"] = kFRAMES * runs / theirs;
  state.counters["x_ffmpeg"] = ours / theirs;

  GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, nullptr, n.sockets[0].socket);
  for (int i = 0; i < 1000; ++i) Pass();
  GVR_SOCKET_UNREGISTER(&cam);
  GVR_SOCKET_UNREGISTER(&sink);
}
BENCHMARK(BM_DvToRpza)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
