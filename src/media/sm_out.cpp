// The sound output channel on a platform sound channel. The platform plays the owner's samples in
// place (nothing is copied) and calls back from its device thread; the owner queues its next buffer
// from inside that callback.
#include "media/sm_out.h"

#include <string>
#include <vector>

#include "framework/qv_core_error.h"
#include "media/media.h"
#include "media/sm.h"
#include "platform/os_sound.h"

namespace {

constexpr u32 kNONE = FOURCC("NONE"), kRAW = FOURCC("raw "), kTWOS = FOURCC("twos"), kSOWT = FOURCC("sowt");

// The one completion procedure every channel shares.
void _SM_OUT_CALLBACK(OS_SOUND_CHANNEL*, void* refcon) {
  SM_OUT* out = static_cast<SM_OUT*>(refcon);
  out->playing = 0;
  if (out->callback) out->callback(out, out->refcon);
}

// The volume the device gets: a one-sided channel keeps the other side silent.
u32 _MASKED(const SM_OUT* out, u32 volume) {
  if (out->mode == 0) return volume & 0xFFFFu;
  if (out->mode == 1) return volume & 0xFFFF0000u;
  return volume;
}

}  // namespace

SM_OUT* SM_OUT_NEW(u16 output, i16 channelMode, i16 channelCount, SM_OUT_PROC callback, void* refcon) {
  if (!SM_INIT()) return nullptr;
  (void)channelCount;  // the platform channel plays mono and stereo buffers alike
  std::string device;
  if (output >= 1) {
    const std::vector<std::string> devices = OS_SOUND_DEVICES();
    if (output <= devices.size()) device = devices[output - 1];
  }
  OS_SOUND_CHANNEL* channel = OS_SOUND_CHANNEL_NEW(device);
  if (!channel) {
    QV_CORE_ERROR_C(" Unable to create soundchannel...", 7, nullptr);
    return nullptr;
  }
  SM_OUT* out = new SM_OUT();
  out->channel = channel;
  out->firstBuffer = 1;
  out->callback = callback;
  out->refcon = refcon;
  out->rateMultiplier = 0x10000;
  out->savedRate = 0x10000;
  out->format = kNONE;
  out->baseNote = 60;
  out->mode = channelMode;
  out->metering = 1;
  OS_SOUND_SET_VOLUME(channel, _MASKED(out, 0x01000100u));
  return out;
}

u8 SM_OUT_SETUP_BY_PARAM(SM_OUT* out, u32 rate, i16 channels, u16 bits, u32 compression) {
  if (!out) return 0;
  SM_OUT_STOP(out);
  out->format = bits == 8 ? kRAW : compression == kNONE ? kTWOS : compression;
  out->channels = u32(channels > 0 ? channels : 0);
  out->rate = rate;
  out->baseNote = 60;
  out->bits = bits;
  out->firstBuffer = 1;
  return 1;
}

u32 SM_OUT_FORMAT_OF(const AUDIO_INFO* info) {
  if (!info || (info->bits != 8 && info->bits != 16)) return 0;
  if (info->fileKind == kMEDIA_KIND_AIFF) {
    // AIFF is signed big-endian whatever its width; an AIFC names its coding.
    const u32 c = info->compression;
    if (c == kNONE || c == kTWOS) return kTWOS;
    if (c == kSOWT || c == kRAW) return c;
    return 0;
  }
  if (info->fileKind == kMEDIA_KIND_WAVE) return info->bits == 16 ? kSOWT : kNONE;
  return kNONE;
}

u8 SM_OUT_SETUP_BY_INFO(SM_OUT* out, const AUDIO_INFO* info) {
  if (!out || !info) return 0;
  SM_OUT_STOP(out);
  const u32 f = SM_OUT_FORMAT_OF(info);
  out->format = f ? f : kNONE;
  out->channels = info->channels;
  out->rate = info->sampleRate;
  out->baseNote = u8(info->variable);
  out->bits = info->bits;
  out->firstBuffer = 1;
  return 1;
}

u8 SM_OUT_PLAY_BUFFER(SM_OUT* out, const void* samples, u32 frames) {
  if (!out || out->busy.exchange(1)) return 0;
  out->samples = samples;
  out->frames = frames;
  out->playing = 1;
  OS_SOUND_BUFFER b{};
  b.data = samples;
  b.frames = frames;
  b.channels = u16(out->channels);
  b.bits = out->bits;
  b.rate = out->rate;
  b.encoding = out->format == kNONE && out->bits == 16 ? kTWOS : out->format;
  b.done = _SM_OUT_CALLBACK;
  b.refcon = out;
  if (out->firstBuffer.exchange(0)) out->savedRate = out->rateMultiplier;
  if (!OS_SOUND_PLAY(out->channel, &b)) {
    out->playing = 0;
    out->busy = 0;
    return 0;
  }
  out->busy = 0;
  return 1;
}

u8 SM_OUT_HOLD(SM_OUT* out, bool hold) {
  if (!out) return 1;
  // Held, the rate is 0; released, the rate saved at the first buffer comes back.
  OS_SOUND_HOLD(out->channel, hold);
  if (!hold) OS_SOUND_SET_MULTIPLIER(out->channel, f64(out->savedRate) / 65536.0);
  return 1;
}

bool SM_OUT_PITCH(SM_OUT* out, u32 multiplier) {
  if (!out) return false;
  out->rateMultiplier = multiplier;
  out->savedRate = multiplier;
  OS_SOUND_SET_MULTIPLIER(out->channel, f64(multiplier) / 65536.0);
  return true;
}

bool SM_OUT_VOLUME(SM_OUT* out, u32 volume) {
  if (!out) return false;
  OS_SOUND_SET_VOLUME(out->channel, _MASKED(out, volume));
  return true;
}

u8 SM_OUT_GET_VU(SM_OUT* out, u8* left, u8* right) {
  u8 l = 0, r = 0;
  if (out && out->metering && out->playing) OS_SOUND_GET_METER(out->channel, &l, &r);
  if (left) *left = l;
  if (right) *right = r;
  return out ? 1 : 0;
}

u8 SM_OUT_STOP(SM_OUT* out) {
  if (!out) return 1;
  OS_SOUND_STOP(out->channel);
  OS_SOUND_WAIT_COMPLETION(out->channel);
  out->playing = 0;
  return 1;
}

u32 SM_OUT_BYTES2FRAMES(SM_OUT* out, u32 bytes) {
  if (!out || !out->channels) return 0;
  const u32 f = bytes / out->channels;
  return out->bits == 16 ? f / 2 : f;
}

u8 SM_OUT_KILL(SM_OUT** pout) {
  if (!pout || !*pout) return 0;
  SM_OUT* out = *pout;
  *pout = nullptr;
  OS_SOUND_HOLD(out->channel, true);
  OS_SOUND_CHANNEL_DISPOSE(&out->channel);  // joins the device thread: no completion comes later
  delete out;
  return 1;
}
