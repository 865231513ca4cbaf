// The fader device and the fade task. The task's timer procedure runs on the timer thread and
// only calls the task's callback; a fader's level reaches its pipe and its owner on the main
// thread. Kill stops and joins the timer before the task is freed.
#include "routers/fader.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "framework/ft_io.h"
#include "framework/mem.h"

namespace {

// Keeps one level per fader and plays sequences of volume words over time. FADER_SET stores a new
// level, writes it as a byte if the fader has a pipe, then calls the owner's hook. A fade task
// gets its whole word table up front, computed or loaded, and each timer tick hands one word to
// the callback and primes the next tick. Nothing here joins the two: the task's owner must carry
// the words from its callback to FADER_SET.
FADER* gFaders = nullptr;

void _FADER_STATUS(CLS_PIPE*, i16, void*) {}

// Entries follow tan(x * x) with x growing by 1/280, so a fade moves slowly near silence and
// faster near full level. Entry 128 gets level 54, where the linear curve has 128. A falling fade
// stores the same values from the end backwards.
void _FILL_TANGENT(u32 (&table)[kFADER_STEPS], bool rising, f32 gain) {
  const f32 step = 1.0f / 280.0f;
  f32 x = 0.0f;
  for (int i = 0; i < int(kFADER_STEPS); ++i, x += step) {
    const f32 square = x * x;
    i32 v = i32(std::tan(double(square)) * 256.0);
    // The tangent passes 1 before the table ends: the last x, 256/280, gives 283, which is held at
    // unity.
    if ((v & 0xFFFF) >= 257) v = 256;
    table[rising ? i : int(kFADER_STEPS) - 1 - i] = FADER_GAIN2VOLUME(gain, i16(v));
  }
}

}  // namespace

// ---- the fader device ----

void FADER_DEFAULT_PREFS(FaderSettings* s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  s->output = kFADER_LOCAL;
  CLS_ADR_INIT(&s->address);
  s->address.kind = kCLS_ADR_SERIAL;
}

// The caller's record is changed too: it receives the name, cut to 33 bytes, and the default
// output.
FADER* FADER_NEW(ConstStringPtr name, FaderSettings* settings, FaderHook hook, void* refcon) {
  if (!settings) return nullptr;
  auto* f = static_cast<FADER*>(MEM_NEW_PTR(sizeof(FADER), kMEM_CLEAR));
  if (!f) return nullptr;
  MEM_LLD_LINK_BEFORE(f, &gFaders);
  f->hook = hook;
  f->refcon = refcon;
  if (name) {
    const u8 n = name[0] > 33 ? 33 : name[0];
    settings->name[0] = n;
    std::memcpy(settings->name + 1, name + 1, n);
  }
  if (settings->output == 0) settings->output = kFADER_LOCAL;
  f->settings = *settings;
  if (f->settings.name[0] > 33) f->settings.name[0] = 33;
  if (f->settings.output != kFADER_LOCAL) {
    CLS_ADR_CLAMP(&f->settings.address);
    if (!CLS_PIPE_NEW(&f->pipe, f->settings.address.kind, _FADER_STATUS, f, 0, 0) ||
        !CLS_PIPE_OPEN(f->pipe, &f->settings.address)) {
      // CLS_PIPE_NEW may have succeeded before the open failed, so the pipe is undone along with
      // the list entry.
      if (f->pipe) CLS_PIPE_KILL(f->pipe, &f->pipe);
      MEM_LLD_UNLINK(f, &gFaders);
      MEM_DISPOSE_PTR(&f);
      return nullptr;
    }
  }
  return f;
}

u16 FADER_DISPOSE(FADER** pf) {
  if (!pf || !*pf) return 0;
  FADER* f = *pf;
  *pf = nullptr;
  if (f->pipe) CLS_PIPE_KILL(f->pipe, &f->pipe);
  MEM_LLD_UNLINK(f, &gFaders);
  MEM_DISPOSE_PTR(&f);
  return 1;
}

u16 FADER_SET(FADER* f, u32 level) {
  // A new fader starts at level 0, so setting 0 first sends nothing and reports nothing.
  if (!f || level == f->level) return 0;
  f->level = level;
  if (f->settings.output == kFADER_BYTE && f->pipe) {
    const u16 low = u16(level & 0xFFFF);
    // Only the low half is sent. Unity, 0x0100, does not fit a byte and goes out as 255.
    const u8 byte = low < 256 ? u8(low) : 255;
    CLS_PIPE_WRITE_SYNC(f->pipe, &byte, 1);
  }
  if (f->hook) f->hook(f, kFADER_EVENT_LEVEL, 0, level, f->refcon);
  return 1;
}

i16 FADER_IDLE() { return 0; }


// ---- the fade task ----

u32 FADER_GAIN2VOLUME(f32 gain, i16 level) {
  // Level 256 with gain 0.5 gives 128, hence the word 0x00800080.
  const u16 v = u16(i16(f32(level) * gain));
  return u32(v) << 16 | v;
}

u32 FADER_STEP_US(u32 duration) {
  // In 64 bits: duration x 40000 passes 32 bits above 107374 units.
  const u64 us = u64(duration) * kFADER_FRAME_US / kFADER_STEPS;
  // The cap lets FADER_TASK_START negate the period within an i32. A duration of 50 gives 2000000
  // / 257 = 7782.
  return us > u64(std::numeric_limits<i32>::max()) ? u32(std::numeric_limits<i32>::max()) : u32(us);
}

FaderTask* FADER_TASK_NEW(FaderCallback callback, u16 mode, u16 curve, f32 gain, void* refcon) {
  auto* t = static_cast<FaderTask*>(MEM_NEW_PTR(sizeof(FaderTask), kMEM_CLEAR));
  if (!t) return nullptr;
  t->callback = callback;
  t->refcon = refcon;
  if (mode == kFADER_AUTOMATION) {
    t->automation = 1;
  } else if (mode == kFADER_RISING || mode == kFADER_FALLING) {
    const bool rising = mode == kFADER_RISING;
    if (curve == kFADER_CURVE_LINEAR) {
      for (int i = 0; i < int(kFADER_STEPS); ++i) t->curve[i] = FADER_GAIN2VOLUME(gain, i16(rising ? i : 256 - i));
    } else {
      // Any curve number other than linear, 0 included, takes the tangent.
      _FILL_TANGENT(t->curve, rising, gain);
    }
  }
  return t;
}

void FADER_TASK(OS_PTIMER* timer, void* refcon) {
  auto* t = static_cast<FaderTask*>(refcon);
  if (!t->running) return;
  if (t->automation) {
    if (t->wordIndex >= t->wordCount) return;
    const u32 w = t->words[t->wordIndex++];
    if (t->callback) t->callback(t, w, t->refcon);
    // Each prime gives one tick, so playing ends by not priming again after the last word.
    if (t->wordIndex < t->wordCount) OS_PTIMER_PRIME(timer, u32(-t->period));
    return;
  }
  if (t->step >= kFADER_STEPS) return;
  const u32 w = t->curve[t->step++];
  if (t->callback) t->callback(t, w, t->refcon);
  if (t->step < kFADER_STEPS) OS_PTIMER_PRIME(timer, u32(-t->period));
}

void FADER_TASK_START(FaderTask* t, u32 duration) {
  if (!t) return;
  if (t->timer) OS_PTIMER_STOP(t->timer);  // a step under way has returned before the restart
  t->running = 1;
  t->step = 0;
  t->wordIndex = 0;
  u32 us = kFADER_FRAME_US;
  if (!t->automation) {
    if (duration <= 1) {
      // Here the callback runs on the caller's thread, before this function returns, and no timer
      // is made.
      if (t->callback) t->callback(t, t->curve[kFADER_STEPS - 1], t->refcon);
      return;
    }
    us = FADER_STEP_US(duration);
  }
  t->period = -i32(us);
  if (!t->timer) t->timer = OS_PTIMER_NEW(FADER_TASK, t);
  if (t->timer) OS_PTIMER_PRIME(t->timer, us);
}

void FADER_TASK_STOP(FaderTask* t) {
  if (!t) return;
  // Cleared before the timer is stopped, so a tick that starts meanwhile returns at once.
  t->running = 0;
  if (t->timer) OS_PTIMER_STOP(t->timer);
}

u16 FADER_TASK_KILL(FaderTask** pt) {
  if (!pt || !*pt) return 1;
  FaderTask* t = *pt;
  *pt = nullptr;
  if (t->running) FADER_TASK_STOP(t);
  // The timer must go before the words and the task, since its procedure reads both.
  OS_PTIMER_KILL(&t->timer);
  MEM_DISPOSE_PTR(&t->words);
  MEM_DISPOSE_PTR(&t);
  return 1;
}

FaderTask* FADER_AUTOMATION_LOAD(FaderCallback callback, const QVFSSPEC* file, const void* data, u32 size, f32 gain,
                                 void* refcon) {
  FaderTask* t = FADER_TASK_NEW(callback, kFADER_AUTOMATION, 0, gain, refcon);
  if (!t) return nullptr;
  if (data && size) {
    // A trailing partial word is dropped: 10 bytes give 2 words. Data given with a size is used
    // even if a file is named too.
    t->wordCount = size / 4;
    if (t->wordCount) {
      t->words = static_cast<u32*>(MEM_NEW_PTR(t->wordCount * 4, kMEM_CLEAR));
      if (t->words) std::memcpy(t->words, data, t->wordCount * 4u);
    }
  } else if (file) {
    FTREF* ref = nullptr;
    QVFSSPEC spec = *file;
    if (FT_R_OPEN_EXTENDED(&spec, &ref, 0) && ref) {
      const u64 length = FT_GET_EOF(ref);
      const u64 count = length / 4;
      if (count && count * 4 <= u64(std::numeric_limits<u32>::max())) {
        t->words = static_cast<u32*>(MEM_NEW_PTR(u32(count * 4), kMEM_CLEAR));
        // The count is set only after a full read, so a failed one ends in the cleanup below.
        if (t->words && FT_R_READOBJ(ref, u32(count * 4), t->words)) t->wordCount = u32(count);
      }
      FT_R_CLOSE(&ref);
    }
  }
  if (!t->words || !t->wordCount) {
    FADER_TASK_KILL(&t);
    return nullptr;
  }
  return t;
}

void FADER_AUTOMATION_PLAY(FaderTask* t) { FADER_TASK_START(t, 0); }
