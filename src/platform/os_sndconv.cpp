// The sound-compressor registry and the converter's set-up. A converter for a built-in compressor
// holds an opened libavcodec encoder of the chosen rate and channel count, so that a format the
// library cannot encode fails at the open, where callers look for failures, and not at the first
// block. The compressor's parameters are a byte string the converter keeps and hands back.
#include "platform/os_sndconv.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

struct OS_SNDCONV {
  OS_SNDFORMAT input;
  OS_SNDFORMAT output;
  std::uint32_t code;                 // the compressor's code, 0 between plain formats
  std::uint32_t channels;             // 'cpct'
  std::uint32_t optionsDialog;
  std::vector<std::uint8_t> params;   // 'wave'
  AVCodecContext* encoder;            // built-in compressors only
};

namespace {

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

const BuiltIn kBUILT_IN[] = {
    {_FCC("ulaw"), AV_CODEC_ID_PCM_MULAW, "uLaw 2:1", "uLaw 2:1 sound compressor"},
    {_FCC("alaw"), AV_CODEC_ID_PCM_ALAW, "aLaw 2:1", "aLaw 2:1 sound compressor"},
    {_FCC("ima4"), AV_CODEC_ID_ADPCM_IMA_QT, "IMA 4:1", "IMA 4:1 ADPCM sound compressor"},
};

std::mutex gLock;
std::vector<OS_SCOM>* gList = nullptr;  // made on first use
OS_SNDCONV_DIALOG_PROC gDialog = nullptr;
std::atomic<std::uint32_t> gOpen{0};

const AVCodec* _ENCODER_OF(std::uint32_t code) {
  for (const BuiltIn& b : kBUILT_IN)
    if (b.code == code) return avcodec_find_encoder(b.id);
  return nullptr;
}

void _FILL_BUILT_IN(std::vector<OS_SCOM>* list) {
  list->clear();
  for (const BuiltIn& b : kBUILT_IN) {
    if (!avcodec_find_encoder(b.id)) continue;
    OS_SCOM c{};
    c.subtype = b.code;
    c.manufacturer = _FCC("appl");
    c.flags = kOS_SCOM_16BIT_INPUT | kOS_SCOM_STEREO_INPUT;
    std::strncpy(c.name, b.name, sizeof c.name - 1);
    std::strncpy(c.info, b.info, sizeof c.info - 1);
    list->push_back(c);
  }
}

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
AVCodecContext* _OPEN_ENCODER(const AVCodec* codec, const OS_SNDFORMAT* plain) {
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  ctx->sample_rate = int(plain->sampleRate >> 16);
  av_channel_layout_default(&ctx->ch_layout, plain->channels ? plain->channels : 1);
  ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

}  // namespace

std::uint16_t OS_SCOM_COUNT() {
  std::lock_guard<std::mutex> hold(gLock);
  return std::uint16_t(_LIST().size());
}

bool OS_SCOM_GET(std::uint16_t index, OS_SCOM* out) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!out || index >= _LIST().size()) return false;
  *out = _LIST()[index];
  return true;
}

bool OS_SCOM_ADD(const OS_SCOM* component) {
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
  const bool plainIn = _IS_PLAIN(input->format), plainOut = _IS_PLAIN(output->format);
  if (!plainIn && !plainOut) return kOS_SNDCONV_BAD_FORMAT;
  const std::uint32_t code = plainOut ? (plainIn ? 0 : input->format) : output->format;
  const OS_SNDFORMAT* plain = plainIn ? input : output;
  OS_SCOM component{};
  bool found = code == 0;
  {
    std::lock_guard<std::mutex> hold(gLock);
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
  conv->channels = output->channels;
  conv->optionsDialog = component.optionsDialog;
  conv->params.assign(component.params, component.params + component.paramsLength);
  // Only the built-in compressors have an encoder behind them; a compressor a test registered
  // answers as its record says.
  if (const AVCodec* codec = _ENCODER_OF(code); codec && plainIn) {
    conv->encoder = _OPEN_ENCODER(codec, plain);
    if (!conv->encoder) {
      delete conv;
      return kOS_SNDCONV_BAD_FORMAT;
    }
  }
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
    proc = gDialog;
  }
  return proc ? proc(converter) : 0;
}

void OS_SNDCONV_SET_DIALOG(OS_SNDCONV_DIALOG_PROC proc) {
  std::lock_guard<std::mutex> hold(gLock);
  gDialog = proc;
}

std::uint32_t OS_SNDCONV_OPEN_COUNT() { return gOpen.load(); }
