// Audio streams. uLaw encoding of 48 kHz stereo through the transcoder node beside libavcodec's
// own encoding of the same samples (seconds of audio a second); and how late the blocks of a running
// capture of the test tone reach a socket through the program's own loop, against each block's
// due time at the byte rate, beside clock_nanosleep(TIMER_ABSTIME) to the same due times.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "framework/mac.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "streams/acap.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "support/latency.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kRATE = 48000;
constexpr u32 kBLOCK = 7680;  // one 25 fps frame of 48 kHz 16-bit stereo
constexpr u32 kBLOCKS = 250;  // ten seconds of sound an iteration

u64 NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return u64(t.tv_sec) * 1000000u + u64(t.tv_nsec) / 1000u;
}

std::vector<u8> Samples() {
  std::vector<u8> s(kBLOCK);
  for (u32 i = 0; i < kBLOCK / 2; ++i) {
    const i16 v = i16(std::lround(16000 * std::sin(double(i) * 0.0654)));
    s[2 * i] = u8(v & 0xFF), s[2 * i + 1] = u8((v >> 8) & 0xFF);
  }
  return s;
}

void Start() {
  static char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  static const char* home = MakeTempHome(tmpl);
  if (!gMACOS && !_Mac_STARTUP(home)) std::abort();
  SMPTE_SET_FORMAT(kSMPTE_25);
  MST_INIT();
}

std::vector<u64>* gArrivals = nullptr;
u32 gWanted = 0;

GVR_SOCKET* Socket(const char* name, u32 direction, u32 format, GvrSocketHook hook) {
  GvrSocketDescription d{};
  QV_PSTR_FROM_C(d.name, name);
  d.dataFormat = format;
  d.ownerCode = FOURCC("BNCH");
  return GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, direction, direction == kGVR_OUTPUT ? 2 : 0, &d, 0, hook, 0);
}

void BM_UlawLibavcodec(benchmark::State& state) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_MULAW);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = int(kRATE);
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&ctx->ch_layout, 2);
  if (avcodec_open2(ctx, codec, nullptr) < 0) std::abort();
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  const std::vector<u8> samples = Samples();
  std::vector<u8> out(kBLOCK / 2);
  for (auto _ : state) {
    for (u32 b = 0; b < kBLOCKS; ++b) {
      frame->nb_samples = int(kBLOCK / 4);
      frame->format = AV_SAMPLE_FMT_S16;
      frame->sample_rate = int(kRATE);
      av_channel_layout_default(&frame->ch_layout, 2);
      if (av_frame_get_buffer(frame, 0) < 0) std::abort();
      std::memcpy(frame->data[0], samples.data(), kBLOCK);
      avcodec_send_frame(ctx, frame);
      av_frame_unref(frame);
      while (avcodec_receive_packet(ctx, pkt) == 0) {
        std::memcpy(out.data(), pkt->data, std::min<size_t>(out.size(), size_t(pkt->size)));
        av_packet_unref(pkt);
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(double(state.iterations()) * kBLOCKS / 25.0, benchmark::Counter::kIsRate);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_UlawLibavcodec)->UseRealTime()->Unit(benchmark::kMillisecond);

u64 gCoded = 0;  // uLaw bytes that reached the bench's 'cadi' socket

u32 Coded(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t, const QVT*, u32) {
  if (message == kGVR_MSG_DATA && data && size) gCoded += *size;
  return 1;
}

DATADESCRIPTION Stereo(const char* name, u32 encoding) {
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  QV_PSTR_FROM_C(d.name, name, 65);
  d.baseKind = FOURCC("ears");
  d.dataFormat = FOURCC("radi");
  d.audioEncoding = encoding;
  d.channels = 2;
  d.bitsPerSample = 16;
  d.sampleRate = kRATE << 16;
  d.audioBytesPerFrame = d.bytesPerSample = kBLOCK;
  d.samplesPerFrame = kBLOCK / 4;
  return d;
}

// The same ten seconds of sound through a transcoder node to uLaw, block by block as a capture
// pushes them, the stream passes driven as the idle loop drives them. A block is pushed only
// while the node takes more (its input is not overflowing), so none is dropped; an iteration ends
// once all but the node's last part-chunk has come out, or fails after 30 s without that.
void BM_UlawTranscoderNode(benchmark::State& state) {
  Start();
  GVR_SOCKET* mic = Socket("Bench Mic", kGVR_OUTPUT, FOURCC("radi"),
                           [](u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*,
                              u32) -> u32 { return 1; });
  GVR_SOCKET* coded = Socket("Bench Coded", kGVR_INPUT, FOURCC("cadi"), Coded);
  MstNodeDescriptor node{};
  if (!mic || !coded || !MST_TRANSCODER_FIND_BY_KIND(kMST_AUDIO_TRANSCODER, 0, 0, &node) || node.socketCount < 4)
    std::abort();
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, mic, node.sockets[0].socket);
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, node.sockets[1].socket, coded);
  const auto pass = [] {
    _GVR_IDLE(nullptr);
    _MST_IDLE_TASKS(nullptr);
    _GVR_IDLE(nullptr);
  };
  DATADESCRIPTION target = Stereo("Target", FOURCC("ulaw"));
  MST_TRANSCODER_SET_PROPERTY(node.id, FOURCC("DESC"), std::uintptr_t(&target));
  const DATADESCRIPTION input = Stereo("Bench Mic", FOURCC("sowt"));
  GVR_SOCKET_DESCRIBE_DATA(mic, &input, 0);
  pass();
  const std::vector<u8> samples = Samples();
  GVR_SOCKET* in = node.sockets[0].socket;
  constexpr u64 kWANT = u64(kBLOCKS) * kBLOCK / 2 - 8192;  // all but what a last chunk may hold
  bool failed = false;
  for (auto _ : state) {
    const u64 before = gCoded;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    u32 pushed = 0;
    while (gCoded - before < kWANT && !failed) {
      if (pushed < kBLOCKS && !(in->state & kGVR_STATE_OVERFLOW)) {
        GVR_SOCKET_PUSH_DATA(mic, samples.data(), kBLOCK, kGVR_PUSH_STD, nullptr);
        ++pushed;
      }
      pass();
      if (std::chrono::steady_clock::now() > deadline) failed = true;
    }
    if (failed) {
      state.SkipWithError("the transcoder node gave no uLaw within 30 s");
      break;
    }
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(double(state.iterations()) * kBLOCKS / 25.0, benchmark::Counter::kIsRate);
  GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, 0, node.sockets[0].number, node.sockets[0].level);
  pass();  // the node goes with its last connection
  GVR_SOCKET_UNREGISTER(&mic);
  GVR_SOCKET_UNREGISTER(&coded);
}
BENCHMARK(BM_UlawTranscoderNode)->UseRealTime()->Unit(benchmark::kMillisecond);

// 44.1 kHz 16-bit stereo, one 25 fps frame a block made a whole multiple of the device's 4096
// bytes: 8192 bytes, 46.44 ms.
constexpr double kCAPTURE_BLOCK_US = 8192.0 * 1e6 / 176400.0;
constexpr u32 kCAPTURE_BLOCKS = 40;

u32 Arrival(u32 message, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) {
  if (message != kGVR_MSG_DATA || !gArrivals) return 1;
  gArrivals->push_back(NowUs());
  if (gArrivals->size() == gWanted) OS_EVENT_INTERRUPT();  // the loop's wait returns only for an event
  return 1;
}

void BM_CaptureBlockLateness(benchmark::State& state) {
  Start();
  AcapSettings s;
  ACAP_INIT_PREFS(&s);
  QV_PSTR_FROM_C(s.digitizer, "Test Tone", 63);
  s.digitizerKind = 2;
  Str255 name;
  QV_PSTR_FROM_C(name, "Bench Capture");
  ACAP* acap = ACAP_OPEN(&s, 0, 0, 0, 0, name, nullptr, 0);
  GVR_SOCKET* ear = Socket("Bench Ear", kGVR_INPUT, FOURCC("radi"), Arrival);
  if (!acap || !ear) std::abort();
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, acap->socket, ear);
  std::vector<double> late;
  for (auto _ : state) {
    std::vector<u64> arrivals;
    gArrivals = &arrivals;
    gWanted = kCAPTURE_BLOCKS;
    const u64 start = NowUs();
    if (!ACAP_STREAM_START(acap, 1)) std::abort();
    while (arrivals.size() < kCAPTURE_BLOCKS) _Mac_EventCycle(0);
    ACAP_STREAM_STOP(acap);
    gArrivals = nullptr;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
      const double due = double(start) + double(i + 1) * kCAPTURE_BLOCK_US;
      late.push_back(std::max(0.0, double(arrivals[i]) - due));
    }
    _GVR_IDLE(nullptr);
  }
  ACAP_KILL(&acap);
  GVR_SOCKET_UNREGISTER(&ear);
  BENCH_REPORT_LATENCY(state, late);
}
BENCHMARK(BM_CaptureBlockLateness)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NanosleepBlockLateness(benchmark::State& state) {
  std::vector<double> late;
  for (auto _ : state) {
    const u64 start = NowUs();
    for (u32 i = 0; i < kCAPTURE_BLOCKS; ++i) {
      const u64 due = start + u64(double(i + 1) * kCAPTURE_BLOCK_US);
      timespec ts{time_t(due / 1000000u), long(due % 1000000u) * 1000};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      late.push_back(std::max(0.0, double(NowUs()) - double(due)));
    }
  }
  BENCH_REPORT_LATENCY(state, late);
}
BENCHMARK(BM_NanosleepBlockLateness)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
