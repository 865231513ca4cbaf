// The fader: a level control device that sends every new level as one byte on an optional
// connection and tells its owner (event 1011), and the fade task, which plays a 257-step volume
// curve or a recorded automation (one volume word per 40 ms) through a callback on a periodic
// timer thread. A volume word holds one 8.8 fixed-point level in both halves; 0x0100 is unity.
#pragma once

#include <atomic>
#include <cstddef>

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"
#include "platform/os_ptimer.h"

enum : u32 {
  kFADER_EVENT_LEVEL = 1011,  // the level changed
  kFADER_STEPS = 257,         // entries of a fade curve
  kFADER_FRAME_US = 40000,    // one duration unit and one automation word
};

// Output kinds.
enum : u16 { kFADER_LOCAL = 1, kFADER_BYTE = 2 };
// Fade task modes and curves.
enum : u16 { kFADER_RISING = 1, kFADER_FALLING = 2, kFADER_AUTOMATION = 3 };
enum : u16 { kFADER_CURVE_LINEAR = 2 };

// The stored settings (492 bytes, host order), kept in the device description.
typedef struct FaderSettings {
  Str33 name;       //  0: device name, written at creation
  u16 output;       // 34: kFADER_LOCAL or kFADER_BYTE; 0 counts as local
  CLS_ADR address;  // 36: the output connection; its kind lies at 490
} FaderSettings;
static_assert(sizeof(FaderSettings) == 492);
static_assert(offsetof(FaderSettings, output) == 34 && offsetof(FaderSettings, address) == 36);
static_assert(offsetof(FaderSettings, address) + offsetof(CLS_ADR, kind) == 490);

typedef struct FADER FADER;
typedef struct FaderTask FaderTask;
typedef void (*FaderHook)(FADER* fader, u32 code, u32 zero, u32 level, void* refcon);
typedef void (*FaderCallback)(FaderTask* task, u32 volume, void* refcon);

struct FADER {
  FADER* next;  // the module's list
  FADER* prev;
  FaderSettings settings;
  CLS_PIPE* pipe;  // kFADER_BYTE only
  FaderHook hook;
  void* refcon;
  u32 level;  // current level
  // For the fader's user: the fade task driving it, and a level its callback left for the idle.
  FaderTask* task;
  std::atomic<u8> levelPending;
  std::atomic<u32> pendingLevel;
};

struct FaderTask {
  OS_PTIMER* timer;  // made at the first start
  i32 period;        // negative microseconds
  std::atomic<u8> running;
  u8 automation;
  u16 step;                 // next curve entry
  u32 curve[kFADER_STEPS];  // volume words
  FaderCallback callback;
  void* refcon;
  u32* words;  // automation words (owned) and their count
  u32 wordCount;
  u32 wordIndex;
};

// ---- the fader device ----
void FADER_DEFAULT_PREFS(FaderSettings* settings);
FADER* FADER_NEW(ConstStringPtr name, FaderSettings* settings, FaderHook hook, void* refcon);
u16 FADER_DISPOSE(FADER** fader);
// 1 when the level changed, 0 when it was that level already.
u16 FADER_SET(FADER* fader, u32 level);
i16 FADER_IDLE();
// ---- the settings dialog and fader window (fader_ui; through the window services, none headless) ----
// "Fader Settings:" on a copy of the record (written back on OK: true).
bool FADER_PREFS(FaderSettings* settings);
// The fader window (tag 'FADR'), shown: a slider of 0..64 (v sets the level word 4v in both halves
// while dragged) and fade-up and fade-down buttons (two seconds). While it lives it is the
// fader's owner hook and passes every event on; closing it kills its fade and gives the hook back.
void* FADER_PANEL_ATTACH(FADER* fader);
void FADER_PANEL_DETTACH(FADER* fader);
void* _FADER_PANEL_WINDOW_TASK(FADER* fader);  // the window's fade task, if it runs one

// ---- the fade task ----
FaderTask* FADER_TASK_NEW(FaderCallback callback, u16 mode, u16 curve, f32 gain, void* refcon);
// Duration in 40 ms units; 0 or 1 applies the end value at once. Ignored for automations.
void FADER_TASK_START(FaderTask* task, u32 duration);
void FADER_TASK_STOP(FaderTask* task);
// Stops and frees the task; no callback comes once this returns.
u16 FADER_TASK_KILL(FaderTask** task);
// An automation from data (size bytes) or, without data, from a file; NULL when it has no word.
FaderTask* FADER_AUTOMATION_LOAD(FaderCallback callback, const QVFSSPEC* file, const void* data, u32 size,
                                 f32 gain, void* refcon);
void FADER_AUTOMATION_PLAY(FaderTask* task);
u32 FADER_GAIN2VOLUME(f32 gain, i16 level);
// The period of one step of a fade of the duration, in microseconds.
u32 FADER_STEP_US(u32 duration);

// Timer procedure (on the timer thread).
void FADER_TASK(OS_PTIMER* timer, void* refcon);
