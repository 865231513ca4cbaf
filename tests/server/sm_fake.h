// A sound layer for tests: it records every call, opens any file it is given (unless told to
// fail), plays from the test clock (the position moves with the ticks while playing) and answers
// the audio description a test sets. Installed with SM_SET_LAYER.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/smpte.h"
#include "media/media.h"
#include "media/sm.h"
#include "platform/os_clock.h"

// Stands in for real sound output with a table of functions that keep all their state in memory.
// Opens go through _FAKE_NEW and closes through _FAKE_FREE, which keep the live list in step,
// while the entries write their calls as text for tests to compare. Position is never stored while
// a clip plays; Frames works it out from the last start point and the clock. A test must point
// gFakeSound at its own FakeSound before the layer is used, since the entries use it unchecked.
struct SM_CLIP {
  QVFSSPEC file;
  bool recorder = false;
  bool playing = false;
  bool writing = false;
  // Counts only while playing; a stopped clip's position is startFrame alone.
  u32 startTicks = 0;
  u32 startFrame = 0;
  u32 volume = 0x01000100;
  u32 pitch = 0x10000;
  // Kept for tests to read; playback does not stop at selTo.
  u32 selFrom = 0, selTo = 0;
  AcapSettings settings{};
  SM_NOTIFY notify = nullptr;  // the owner's notice and refcon, as given at open
  void* refcon = nullptr;
};

struct FakeSound {
  std::vector<std::string> calls;  // "open NAME", "preroll", "start", "volume 0x...", ...
  std::vector<SM_CLIP*> live;      // clips not closed yet
  bool failOpen = false;
  // When false, the info call fails and leaves the caller's output untouched.
  bool infoOk = true;
  AUDIO_INFO info{};
  SM_CLIP* last = nullptr;         // the clip opened last
  AcapSettings lastRec{};
  // Recordings finished without waiting: their owner's notice, for the test to send the close.
  std::vector<std::pair<SM_NOTIFY, void*>> finishing;

  static std::string Name(const QVFSSPEC* f) { return std::string(reinterpret_cast<const char*>(f->name + 1), f->name[0]); }
  // Matches the whole text, so "open A" does not find "rec-open A".
  bool Called(const std::string& c) const {
    for (const auto& s : calls)
      if (s == c) return true;
    return false;
  }
  u32 Frames(const SM_CLIP* c) const {
    if (!c->playing) return c->startFrame;
    const u32 fps = SMPTE_TIME2FRAMES(SMPTE_MAKE(0, 0, 1, 0));
    // Multiplies before dividing, as ticks run at 60 a second: from frame 100 at 25 frames a
    // second, 30 ticks give 750 / 60 = 12, so 112.
    return c->startFrame + (OS_CLOCK_TICKS() - c->startTicks) * fps / 60;
  }
};
// The layer's entries are plain functions that capture nothing, so they reach the test's object
// through this pointer, which does not own it.
inline FakeSound* gFakeSound = nullptr;

inline SM_CLIP* _FAKE_NEW(const QVFSSPEC* file, bool recorder, SM_NOTIFY notify = nullptr, void* refcon = nullptr) {
  FakeSound& f = *gFakeSound;
  // Recorded before the failure check, so refused opens show up in calls too.
  f.calls.push_back(std::string(recorder ? "rec-open " : "open ") + FakeSound::Name(file));
  if (f.failOpen) return nullptr;
  auto* c = new SM_CLIP;
  c->file = *file;
  c->recorder = recorder;
  c->notify = notify;
  c->refcon = refcon;
  f.live.push_back(c);
  f.last = c;
  return c;
}
inline void _FAKE_FREE(SM_CLIP** c) {
  auto& live = gFakeSound->live;
  // A clip is listed once, so going on after the erase misses nothing.
  for (size_t i = 0; i < live.size(); ++i)
    if (live[i] == *c) live.erase(live.begin() + long(i));
  delete *c;
  *c = nullptr;
}

// Entries are matched to SM_LAYER by position, so their order must follow its fields. None of them
// calls the owner's notice.
inline const SM_LAYER kFAKE_SOUND = {
    [](const QVFSSPEC* file, i16, i16, u8, SM_NOTIFY notify, void* refcon) { return _FAKE_NEW(file, false, notify, refcon); },
    [](SM_CLIP** c) -> u8 {
      gFakeSound->calls.push_back("close");
      _FAKE_FREE(c);
      return 1;
    },
    [](SM_CLIP* c, u16 what) -> u8 {
      // Indexed by the kSM_DO_ value, so the names must stay in the order of those constants.
      static const char* const kNames[] = {"", "start", "stop", "pause", "rew", "preroll", "status", "rec-start", "rec-stop"};
      if (what != kSM_DO_PLAY_STATUS) gFakeSound->calls.push_back(kNames[what]);
      switch (what) {
        case kSM_DO_START:
          // Read the position before resetting the ticks: a second start after 60 ticks at 25
          // frames a second then carries on from frame 25.
          c->startFrame = gFakeSound->Frames(c);
          c->startTicks = OS_CLOCK_TICKS();
          c->playing = true;
          return 1;
        case kSM_DO_STOP:
        case kSM_DO_PAUSE:
          // Must come before playing is cleared, or the frames played since the start would be
          // lost.
          c->startFrame = gFakeSound->Frames(c);
          c->playing = false;
          return 1;
        // Leaves playing as it is, so a running clip carries on from frame 0.
        case kSM_DO_REW: c->startFrame = 0; c->startTicks = OS_CLOCK_TICKS(); return 1;
        case kSM_DO_PLAY_STATUS: return c->playing;
        case kSM_DO_REC_START: c->writing = c->recorder; return c->recorder;
        case kSM_DO_REC_STOP: c->writing = false; return c->recorder;
        default: return 1;
      }
    },
    [](SM_CLIP* c, u32 from, u32 to, u32, i32) -> u8 {
      gFakeSound->calls.push_back("selection " + std::to_string(from) + " " + std::to_string(to));
      c->selFrom = from;
      c->selTo = to;
      c->startFrame = from;
      return 1;
    },
    [](SM_CLIP*, u16, const void*) -> u8 { return 1; },
    [](SM_CLIP* c, u16 property, void* value) -> u8 {
      // Other properties report failure and leave value unwritten.
      if (property != kSM_PROP_TC) return 0;
      *static_cast<SMPTERec*>(value) = SMPTE_REC(SMPTE_FRAMES2TIME(gFakeSound->Frames(c)));
      return 1;
    },
    [](SM_CLIP* c, u32 volume) { c->volume = volume; },
    [](SM_CLIP* c, u32 rate) { c->pitch = rate; },
    [](const QVFSSPEC* file, AUDIO_INFO* out) -> bool {
      gFakeSound->calls.push_back("info " + FakeSound::Name(file));
      if (!gFakeSound->infoOk) return false;
      *out = gFakeSound->info;
      return true;
    },
    [](const QVFSSPEC* file, const AcapSettings* settings, SM_NOTIFY notify, void* refcon) -> SM_CLIP* {
      SM_CLIP* c = _FAKE_NEW(file, true, notify, refcon);
      // The copy in lastRec outlives the clip, so a test can check the settings after the
      // recording is finished.
      if (c && settings) c->settings = gFakeSound->lastRec = *settings;
      return c;
    },
    [](SM_CLIP** c, u8) -> u32 {
      gFakeSound->calls.push_back("rec-finish");
      // Save the notice and refcon before the clip is freed; the test sends the close later from
      // this pair.
      gFakeSound->finishing.emplace_back((*c)->notify, (*c)->refcon);
      _FAKE_FREE(c);
      return 0;
    },
};
