// The sound-compressor registry and the converter's set-up. A converter for a built-in compressor
// holds an opened libavcodec encoder of the chosen rate and channel count, so that a format the
// library cannot encode fails at the open, where callers look for failures, and not at the first
// block. The compressor's parameters are a byte string the converter keeps and hands back.
#include "platform/os_sndconv.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

// Compresses plain samples with libavcodec, or rewrites them from one plain format to another, and
// keeps the list of compressors that can be opened. OS_SNDCONV_OPEN looks the format's code up in
// that list and copies what it needs into the converter, so later changes to the list leave open
// converters alone. OS_SNDCONV_BEGIN must come before OS_SNDCONV_CONVERT, which first turns its
// input into interleaved 16-bit samples and then writes them out or gives them to the encoder in
// whole packets. The list and the dialog procedure share gLock, while the stall has a lock of its
// own.
struct OS_SNDCONV {
  OS_SNDFORMAT input;
  OS_SNDFORMAT output;
  std::uint32_t code;                 // the compressor's code, 0 between plain formats
  std::uint32_t channels;             // 'cpct'
  std::uint32_t optionsDialog;
  std::vector<std::uint8_t> params;   // 'wave'
  AVCodecContext* encoder;            // built-in compressors only
  // Set by OS_SNDCONV_BEGIN; until then OS_SNDCONV_CONVERT answers kOS_SNDCONV_NOT_BEGUN.
  bool begun;
  std::vector<std::int16_t> pending;  // samples short of a whole packet, for the next call
};

namespace {

// Takes a four-letter literal, whose fifth element is the terminating zero. The first letter lands
// in the top byte, so "cpct" gives 0x63706374, the value of kOS_SNDCONV_CHANNELS.
constexpr std::uint32_t _FCC(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

struct BuiltIn {
  std::uint32_t code;
  AVCodecID id;
  const char* name;
  const char* info;
};

// A fresh or reset registry lists them in this order. A new row needs an encoder that takes 16-bit
// samples, as _ENCODE hands over no others.
const BuiltIn kBUILT_IN[] = {
    {_FCC("ulaw"), AV_CODEC_ID_PCM_MULAW, "uLaw 2:1", "uLaw 2:1 sound compressor"},
    {_FCC("alaw"), AV_CODEC_ID_PCM_ALAW, "aLaw 2:1", "aLaw 2:1 sound compressor"},
    {_FCC("ima4"), AV_CODEC_ID_ADPCM_IMA_QT, "IMA 4:1", "IMA 4:1 ADPCM sound compressor"},
};

std::mutex gLock;
std::vector<OS_SCOM>* gList = nullptr;  // made on first use
OS_SNDCONV_DIALOG_PROC gDialog = nullptr;
std::atomic<std::uint32_t> gOpen{0};
// Buffer-size queries still to be failed; each one that fails takes one off.
std::atomic<std::uint32_t> gFailSizes{0};
std::atomic<std::int32_t> gFailOpen{0};
std::mutex gStallLock;
std::condition_variable gStallWake;
bool gStalled = false;
std::uint32_t gStalledCount = 0;

// NULL for a code outside the table, 0 included, and for one whose encoder the libavcodec build
// lacks.
const AVCodec* _ENCODER_OF(std::uint32_t code) {
  for (const BuiltIn& b : kBUILT_IN)
    if (b.code == code) return avcodec_find_encoder(b.id);
  return nullptr;
}

void _FILL_BUILT_IN(std::vector<OS_SCOM>* list) {
  list->clear();
  for (const BuiltIn& b : kBUILT_IN) {
    if (!avcodec_find_encoder(b.id)) continue;
    // The zeroed record means no parameters, no options dialog and no refusal. It also ends both
    // texts, since the strncpy calls below leave the last byte of each alone.
    OS_SCOM c{};
    c.subtype = b.code;
    c.manufacturer = _FCC("appl");
    c.flags = kOS_SCOM_16BIT_INPUT | kOS_SCOM_STEREO_INPUT;
    std::strncpy(c.name, b.name, sizeof c.name - 1);
    std::strncpy(c.info, b.info, sizeof c.info - 1);
    list->push_back(c);
  }
}

// Call with gLock held, and keep it while the reference is in use. The built-in compressors are
// filled in only when the list is made, so one emptied by OS_SCOM_CLEAR stays empty.
std::vector<OS_SCOM>& _LIST() {
  if (!gList) {
    gList = new std::vector<OS_SCOM>;
    _FILL_BUILT_IN(gList);
  }
  return *gList;
}

bool _IS_PLAIN(std::uint32_t format) {
  return format == _FCC("twos") || format == _FCC("sowt") || format == _FCC("raw ") || format == _FCC("NONE");
}

// The encoder of a built-in compressor for the plain side's rate and channels; NULL when the
// library refuses them.
AVCodecContext* _OPEN_ENCODER(const AVCodec* codec, const OS_SNDFORMAT* plain, std::uint32_t channels) {
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  // The rate is 16.16 fixed point and the encoder takes whole hertz, so 22254.5 Hz (0x56EE8000)
  // becomes 22254.
  ctx->sample_rate = int(plain->sampleRate >> 16);
  av_channel_layout_default(&ctx->ch_layout, channels ? int(channels) : 1);
  ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  // avcodec_free_context also sets ctx to NULL, which turns the return below into the failure
  // answer.
  if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

// Plain samples as 16-bit values: 8-bit 'raw ' and 'NONE' are offset binary, 8-bit 'twos' and
// 'sowt' signed; wider samples are big-endian except 'sowt'.
std::int16_t _SAMPLE_IN(const std::uint8_t* p, std::uint32_t format, std::uint16_t bits) {
  if (bits == 8) {
    const bool offset = format == _FCC("raw ") || format == _FCC("NONE");
    // Scaled by 256 to span the 16-bit range: a 'raw ' byte of 0x80 gives 0, and 0xFF gives 127 *
    // 256 = 32512.
    return std::int16_t((offset ? int(p[0]) - 128 : int(std::int8_t(p[0]))) * 256);
  }
  if (format == _FCC("sowt")) return std::int16_t(p[0] | (p[1] << 8));
  return std::int16_t((p[0] << 8) | p[1]);
}

// The reverse of _SAMPLE_IN. Going to 8 bits keeps the high byte without rounding, so 511 becomes
// 1, stored as 129 in 'raw ' and as 1 in 'twos'.
void _SAMPLE_OUT(std::int16_t v, std::uint8_t* p, std::uint32_t format, std::uint16_t bits) {
  if (bits == 8) {
    const bool offset = format == _FCC("raw ") || format == _FCC("NONE");
    p[0] = std::uint8_t(offset ? (v >> 8) + 128 : std::uint8_t(std::int8_t(v >> 8)));
  } else if (format == _FCC("sowt")) {
    p[0] = std::uint8_t(v), p[1] = std::uint8_t(std::uint16_t(v) >> 8);
  } else {
    p[0] = std::uint8_t(std::uint16_t(v) >> 8), p[1] = std::uint8_t(v);
  }
}

// Must hold before _FRAME_BYTES serves as a divisor: a sample size below 8 or a channel count of 0
// would make that 0.
bool _PLAIN_SIZE_OK(const OS_SNDFORMAT& f) { return (f.sampleSize == 8 || f.sampleSize == 16) && f.channels > 0; }

std::uint32_t _FRAME_BYTES(const OS_SNDFORMAT& f) { return std::uint32_t(f.channels) * (f.sampleSize / 8u); }

// The input frames as 16-bit samples in the output's channel count: one channel doubled into
// two, more than two cut to the first two, two mixed into one.
void _TO_S16(const OS_SNDCONV* c, const std::uint8_t* in, std::uint32_t frames, std::vector<std::int16_t>* out) {
  const std::uint16_t inCh = c->input.channels, outCh = std::uint16_t(c->channels);
  const std::uint32_t step = c->input.sampleSize / 8u;
  // Samples go behind what out already holds, which is how a part packet left in pending joins up
  // with the next input.
  out->reserve(out->size() + std::size_t(frames) * outCh);
  for (std::uint32_t f = 0; f < frames; ++f, in += std::size_t(step) * inCh) {
    const std::int16_t a = _SAMPLE_IN(in, c->input.format, c->input.sampleSize);
    const std::int16_t b = inCh > 1 ? _SAMPLE_IN(in + step, c->input.format, c->input.sampleSize) : a;
    if (outCh == 1) {
      // Added as int so that loud samples do not overflow: 30000 and 20000 give 25000.
      out->push_back(inCh > 1 ? std::int16_t((int(a) + int(b)) / 2) : a);
    } else {
      out->push_back(a);
      out->push_back(b);
    }
  }
}

// Frames of one compressor packet and the bytes it takes; plain formats have one-frame packets.
void _PACKET(const OS_SNDCONV* c, std::uint32_t* frames, std::uint32_t* bytes) {
  if (c->encoder) {
    const AVCodecContext* e = c->encoder;
    *frames = e->frame_size > 0 ? std::uint32_t(e->frame_size) : 1;
    // A fixed-packet encoder states its packet size in block_align, channels included. For the
    // others it comes from the bits per sample: stereo uLaw takes 8 / 8 * 2 * 1 = 2 bytes a frame.
    if (e->frame_size > 0 && e->block_align > 0) {
      *bytes = std::uint32_t(e->block_align);
    } else {
      const int bits = av_get_bits_per_sample(e->codec_id);
      *bytes = std::uint32_t(bits > 0 ? bits / 8 : 2) * c->channels * *frames;
    }
    return;
  }
  *frames = 1;
  *bytes = c->channels * (c->output.sampleSize / 8u);
}

// Encodes whole packets of the pending samples; the rest waits for the next call.
std::int32_t _ENCODE(OS_SNDCONV* c, std::uint8_t* out, std::uint32_t* outFrames, std::uint32_t* outBytes) {
  AVCodecContext* e = c->encoder;
  const std::uint32_t ch = c->channels;
  // An encoder without a fixed frame size gets everything pending as one packet, so the loop below
  // runs once and leaves nothing over.
  const std::uint32_t packet = e->frame_size > 0 ? std::uint32_t(e->frame_size) : std::uint32_t(c->pending.size() / ch);
  // A packet of 0 would keep the loop condition below true forever.
  if (packet == 0) return kOS_SNDCONV_OK;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  std::int32_t err = (frame && pkt) ? kOS_SNDCONV_OK : kOS_SNDCONV_NO_MEMORY;
  std::size_t used = 0;
  while (err == kOS_SNDCONV_OK && c->pending.size() - used >= std::size_t(packet) * ch) {
    frame->nb_samples = int(packet);
    frame->format = e->sample_fmt;
    frame->sample_rate = e->sample_rate;
    // av_frame_unref drops the buffer and the layout after each pass, so both are set up anew.
    // When that fails, used has not moved on and the samples stay pending.
    if (av_channel_layout_copy(&frame->ch_layout, &e->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
      err = kOS_SNDCONV_NO_MEMORY;
      break;
    }
    const std::int16_t* src = c->pending.data() + used;
    if (e->sample_fmt == AV_SAMPLE_FMT_S16P) {
      for (std::uint32_t k = 0; k < ch; ++k) {
        auto* plane = reinterpret_cast<std::int16_t*>(frame->data[k]);
        // Planar encoders want one run per channel: for stereo, samples 0, 2 and 4 go to plane 0,
        // and 1, 3 and 5 to plane 1.
        for (std::uint32_t i = 0; i < packet; ++i) plane[i] = src[i * ch + k];
      }
    } else {
      std::memcpy(frame->data[0], src, std::size_t(packet) * ch * 2);
    }
    used += std::size_t(packet) * ch;
    if (avcodec_send_frame(e, frame) < 0) err = kOS_SNDCONV_BAD_FORMAT;
    av_frame_unref(frame);
    while (err == kOS_SNDCONV_OK && avcodec_receive_packet(e, pkt) == 0) {
      std::memcpy(out + *outBytes, pkt->data, std::size_t(pkt->size));
      *outBytes += std::uint32_t(pkt->size);
      av_packet_unref(pkt);
    }
    *outFrames += packet;
  }
  // Erased once after the loop, so the samples left over move to the front a single time however
  // many packets were made.
  c->pending.erase(c->pending.begin(), c->pending.begin() + std::ptrdiff_t(used));
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return err;
}

}  // namespace

std::uint16_t OS_SCOM_COUNT() {
  std::lock_guard<std::mutex> hold(gLock);
  return std::uint16_t(_LIST().size());
}

bool OS_SCOM_GET(std::uint16_t index, OS_SCOM* out) {
  std::lock_guard<std::mutex> hold(gLock);
  // The index is checked under the same lock as the copy, so a list that shrank since
  // OS_SCOM_COUNT gives false here.
  if (!out || index >= _LIST().size()) return false;
  *out = _LIST()[index];
  return true;
}

bool OS_SCOM_ADD(const OS_SCOM* component) {
  // The length limit lets OS_SNDCONV_OPEN copy paramsLength bytes out of the record without a
  // check of its own.
  if (!component || component->paramsLength > kOS_SCOM_MAX_PARAMS) return false;
  std::lock_guard<std::mutex> hold(gLock);
  OS_SCOM c = *component;
  c.name[sizeof c.name - 1] = 0;
  c.info[sizeof c.info - 1] = 0;
  _LIST().push_back(c);
  return true;
}

void OS_SCOM_CLEAR() {
  std::lock_guard<std::mutex> hold(gLock);
  _LIST().clear();
}

void OS_SCOM_RESET() {
  std::lock_guard<std::mutex> hold(gLock);
  _FILL_BUILT_IN(&_LIST());
}

std::int32_t OS_SNDCONV_OPEN(const OS_SNDFORMAT* input, const OS_SNDFORMAT* output, OS_SNDCONV** converter) {
  if (!input || !output || !converter) return kOS_SNDCONV_PARAM_ERR;
  *converter = nullptr;
  if (const std::int32_t failure = gFailOpen.load()) return failure;
  const bool plainIn = _IS_PLAIN(input->format), plainOut = _IS_PLAIN(output->format);
  if (!plainIn && !plainOut) return kOS_SNDCONV_BAD_FORMAT;
  // The code of whichever side is not plain. With 0 for two plain sides, found starts out true and
  // the registry search changes nothing.
  const std::uint32_t code = plainOut ? (plainIn ? 0 : input->format) : output->format;
  const OS_SNDFORMAT* plain = plainIn ? input : output;
  OS_SCOM component{};
  bool found = code == 0;
  {
    std::lock_guard<std::mutex> hold(gLock);
    // The first record with the code wins; a later one with the same subtype is listed but not
    // used here.
    for (const OS_SCOM& c : _LIST())
      if (!found && c.subtype == code) {
        component = c;
        found = true;
      }
  }
  if (!found || component.refuseOpen) return kOS_SNDCONV_BAD_FORMAT;
  auto* conv = new (std::nothrow) OS_SNDCONV{};
  if (!conv) return kOS_SNDCONV_NO_MEMORY;
  conv->input = *input;
  conv->output = *output;
  conv->code = code;
  // This is the output's count, while the encoder below is opened for the input's.
  // OS_SNDCONV_BEGIN settles a difference.
  conv->channels = output->channels;
  conv->optionsDialog = component.optionsDialog;
  conv->params.assign(component.params, component.params + component.paramsLength);
  // Only the built-in compressors have an encoder behind them; a compressor a test registered
  // answers as its record says.
  if (const AVCodec* codec = _ENCODER_OF(code); codec && plainIn) {
    conv->encoder = _OPEN_ENCODER(codec, plain, plain->channels);
    if (!conv->encoder) {
      delete conv;
      return kOS_SNDCONV_BAD_FORMAT;
    }
  }
  // Counted only after the last possible failure, to balance the one decrement in
  // OS_SNDCONV_CLOSE.
  ++gOpen;
  *converter = conv;
  return kOS_SNDCONV_OK;
}

void OS_SNDCONV_CLOSE(OS_SNDCONV** converter) {
  if (!converter || !*converter) return;
  if ((*converter)->encoder) avcodec_free_context(&(*converter)->encoder);
  delete *converter;
  *converter = nullptr;
  --gOpen;
}

std::int32_t OS_SNDCONV_SET_INFO(OS_SNDCONV* converter, std::uint32_t selector, const void* data, std::uint32_t size) {
  if (!converter) return kOS_SNDCONV_PARAM_ERR;
  if (selector == kOS_SNDCONV_CHANNELS) {
    if (!data || size != 4) return kOS_SNDCONV_PARAM_ERR;
    std::uint32_t n;
    std::memcpy(&n, data, 4);
    // One and two are the counts _TO_S16 can produce. An open encoder keeps its old count until
    // the next OS_SNDCONV_BEGIN.
    if (n == 0 || n > 2) return kOS_SNDCONV_PARAM_ERR;
    converter->channels = n;
    return kOS_SNDCONV_OK;
  }
  if (selector == kOS_SNDCONV_PARAMS) {
    if (size > kOS_SCOM_MAX_PARAMS || (size && !data)) return kOS_SNDCONV_PARAM_ERR;
    const auto* p = static_cast<const std::uint8_t*>(data);
    converter->params.assign(p, p + size);
    return kOS_SNDCONV_OK;
  }
  return kOS_SNDCONV_PARAM_ERR;
}

std::int32_t OS_SNDCONV_GET_INFO(OS_SNDCONV* converter, std::uint32_t selector, void* out, std::uint32_t* size) {
  if (!converter || !size) return kOS_SNDCONV_PARAM_ERR;
  if (selector == kOS_SNDCONV_PARAMS) {
    const std::uint32_t length = std::uint32_t(converter->params.size());
    // With 10 bytes stored and room for 4, 4 are copied and *size comes back as 10, telling the
    // caller there is more.
    if (out && length) std::memcpy(out, converter->params.data(), *size < length ? *size : length);
    *size = length;
    return kOS_SNDCONV_OK;
  }
  std::uint32_t value;
  if (selector == kOS_SNDCONV_OPTIONS)
    value = converter->optionsDialog;
  else if (selector == kOS_SNDCONV_CHANNELS)
    value = converter->channels;
  else
    return kOS_SNDCONV_PARAM_ERR;
  if (!out || *size < 4) return kOS_SNDCONV_PARAM_ERR;
  std::memcpy(out, &value, 4);
  *size = 4;
  return kOS_SNDCONV_OK;
}

std::uint32_t OS_SNDCONV_CODE(const OS_SNDCONV* converter) { return converter ? converter->code : 0; }

std::uint8_t OS_SNDCONV_OPTIONS_DIALOG(OS_SNDCONV* converter) {
  if (!converter) return 0;
  OS_SNDCONV_DIALOG_PROC proc;
  {
    std::lock_guard<std::mutex> hold(gLock);
    // Copied out so that the procedure runs without gLock. The mutex is not recursive, and a
    // dialog that asked the registry something would deadlock.
    proc = gDialog;
  }
  return proc ? proc(converter) : 0;
}

void OS_SNDCONV_SET_DIALOG(OS_SNDCONV_DIALOG_PROC proc) {
  std::lock_guard<std::mutex> hold(gLock);
  gDialog = proc;
}

std::uint32_t OS_SNDCONV_OPEN_COUNT() { return gOpen.load(); }

std::int32_t OS_SNDCONV_GET_BUFFER_SIZES(OS_SNDCONV* converter, std::uint32_t bytes, std::uint32_t* inputFrames,
                                         std::uint32_t* inputBytes, std::uint32_t* outputBytes) {
  if (!converter || !inputFrames || !inputBytes || !outputBytes) return kOS_SNDCONV_PARAM_ERR;
  *inputFrames = *inputBytes = *outputBytes = 0;
  // Takes one off only if no other thread changed the counter meanwhile; a plain decrement could
  // go past zero and wrap.
  for (std::uint32_t n = gFailSizes.load(); n > 0; n = gFailSizes.load())
    if (gFailSizes.compare_exchange_weak(n, n - 1)) return kOS_SNDCONV_NO_BUFFER;
  if (!_PLAIN_SIZE_OK(converter->input)) return kOS_SNDCONV_BAD_FORMAT;
  std::uint32_t packetFrames, packetBytes;
  _PACKET(converter, &packetFrames, &packetBytes);
  // Rounded down to whole frames, then to whole packets: 1000 bytes of 16-bit stereo are 250
  // frames, and 64-frame packets make that 192 frames, or 768 input bytes.
  const std::uint32_t frames = bytes / _FRAME_BYTES(converter->input) / packetFrames * packetFrames;
  if (frames == 0) return kOS_SNDCONV_NO_BUFFER;
  *inputFrames = frames;
  *inputBytes = frames * _FRAME_BYTES(converter->input);
  *outputBytes = frames / packetFrames * packetBytes;
  return kOS_SNDCONV_OK;
}

std::int32_t OS_SNDCONV_BEGIN(OS_SNDCONV* converter) {
  if (!converter) return kOS_SNDCONV_PARAM_ERR;
  // A converter from a compressor to plain samples stops here: it opens and answers information
  // calls, but its input is not plain.
  if (!_PLAIN_SIZE_OK(converter->input) || !_IS_PLAIN(converter->input.format)) return kOS_SNDCONV_BAD_FORMAT;
  // Compressors without an encoder behind them (those tests register) only describe themselves.
  if (converter->code && !converter->encoder) return kOS_SNDCONV_BAD_FORMAT;
  if (!converter->encoder && converter->output.sampleSize != 8 && converter->output.sampleSize != 16)
    return kOS_SNDCONV_BAD_FORMAT;
  // The encoder was opened for the input's channels; a changed output count needs a new one.
  if (converter->encoder && std::uint32_t(converter->encoder->ch_layout.nb_channels) != converter->channels) {
    // Opened before the old encoder is freed, so a refused count leaves the converter with the one
    // it had.
    AVCodecContext* fresh = _OPEN_ENCODER(converter->encoder->codec, &converter->input, converter->channels);
    if (!fresh) return kOS_SNDCONV_BAD_FORMAT;
    avcodec_free_context(&converter->encoder);
    converter->encoder = fresh;
  }
  // Samples left from an earlier run may be interleaved for another channel count, so they are
  // dropped.
  converter->pending.clear();
  converter->begun = true;
  return kOS_SNDCONV_OK;
}

std::int32_t OS_SNDCONV_CONVERT(OS_SNDCONV* converter, const void* in, std::uint32_t frames, void* out,
                                std::uint32_t* outFrames, std::uint32_t* outBytes) {
  if (!converter || (frames && (!in || !out)) || !outFrames || !outBytes) return kOS_SNDCONV_PARAM_ERR;
  *outFrames = *outBytes = 0;
  if (!converter->begun) return kOS_SNDCONV_NOT_BEGUN;
  {
    std::unique_lock<std::mutex> hold(gStallLock);
    if (gStalled) {
      ++gStalledCount;
      // The wait gives up gStallLock, so OS_SNDCONV_STALL and OS_SNDCONV_STALLED_COUNT still work
      // while conversions are held here.
      gStallWake.wait(hold, [] { return !gStalled; });
      --gStalledCount;
    }
  }
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  if (converter->encoder) {
    // From an empty start, 100 frames with 64-frame packets report 64 frames made; the other 36
    // stay pending.
    _TO_S16(converter, src, frames, &converter->pending);
    return _ENCODE(converter, dst, outFrames, outBytes);
  }
  std::vector<std::int16_t> samples;
  _TO_S16(converter, src, frames, &samples);
  // Output advances by samples, not frames: 100 mono frames turned into 8-bit stereo make 200
  // samples and 200 bytes, with *outFrames still 100.
  const std::uint32_t step = converter->output.sampleSize / 8u;
  for (std::size_t i = 0; i < samples.size(); ++i)
    _SAMPLE_OUT(samples[i], dst + i * step, converter->output.format, converter->output.sampleSize);
  *outFrames = frames;
  *outBytes = std::uint32_t(samples.size()) * step;
  return kOS_SNDCONV_OK;
}

void OS_SNDCONV_FAIL_BUFFER_SIZES(std::uint32_t n) { gFailSizes = n; }
void OS_SNDCONV_FAIL_OPEN(std::int32_t error) { gFailOpen = error; }

void OS_SNDCONV_STALL(bool stalled) {
  {
    // Changed under the lock, so a conversion between its check and its wait cannot miss the
    // wake-up.
    std::lock_guard<std::mutex> hold(gStallLock);
    gStalled = stalled;
  }
  gStallWake.notify_all();
}

std::uint32_t OS_SNDCONV_STALLED_COUNT() {
  std::lock_guard<std::mutex> hold(gStallLock);
  return gStalledCount;
}
