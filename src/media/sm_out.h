// The sound output channel: one buffer of the owner's samples at a time on a chosen output device,
// the owner called back (on the device's thread) when it has played so that it can queue the next.
// It carries the channel's volume, its rate multiplier ("pitch"), a hold and the level meter.
// Output 0 is the default device; k >= 1 the k-th device of the platform's registry (the default
// again when there are fewer).
#pragma once

#include <atomic>

#include "framework/qv_types.h"

struct AUDIO_INFO;
struct OS_SOUND_CHANNEL;
typedef struct SM_OUT SM_OUT;
typedef void (*SM_OUT_PROC)(SM_OUT* out, void* refcon);

struct SM_OUT {
  OS_SOUND_CHANNEL* channel;
  // What every queued buffer is described by.
  const void* samples;
  u32 channels;
  u32 rate;              // 16.16
  u32 frames;            // of the buffer being queued
  u32 format;            // 'raw ', 'twos', 'sowt', 'NONE'
  u16 bits;
  u8 baseNote;           // 60
  i16 mode;              // 0 left only, 1 right only, else all channels
  SM_OUT_PROC callback;
  void* refcon;
  std::atomic<u8> firstBuffer;
  std::atomic<u8> playing;   // set when a buffer is queued, cleared by its completion or a stop
  u8 metering;
  std::atomic<u8> busy;      // a buffer is being queued right now
  u32 savedRate;             // the multiplier when the first buffer after a set-up was queued
  u32 rateMultiplier;        // 16.16, 1.0 at creation
};

SM_OUT* SM_OUT_NEW(u16 output, i16 channelMode, i16 channelCount, SM_OUT_PROC callback, void* refcon);
u8 SM_OUT_SETUP_BY_PARAM(SM_OUT* out, u32 rate, i16 channels, u16 bits, u32 compression);
u8 SM_OUT_SETUP_BY_INFO(SM_OUT* out, const AUDIO_INFO* info);
// 1 when queued; the samples must live until the completion (or a stop).
u8 SM_OUT_PLAY_BUFFER(SM_OUT* out, const void* samples, u32 frames);
u8 SM_OUT_HOLD(SM_OUT* out, bool hold);
bool SM_OUT_PITCH(SM_OUT* out, u32 multiplier);
bool SM_OUT_VOLUME(SM_OUT* out, u32 volume);  // two 8.8 levels, right in the upper half
u8 SM_OUT_GET_VU(SM_OUT* out, u8* left, u8* right);
// Drops what plays (no completion) and waits for a completion that is running.
u8 SM_OUT_STOP(SM_OUT* out);
u32 SM_OUT_BYTES2FRAMES(SM_OUT* out, u32 bytes);
u8 SM_OUT_KILL(SM_OUT** out);
// The coding a file's samples are played with: 'twos', 'sowt', 'raw ' or 'NONE'; 0 for one the
// channel cannot play.
u32 SM_OUT_FORMAT_OF(const AUDIO_INFO* info);
