// The frame time base: a virtual time-code transport that moves its position with the framework
// clock at a chosen speed while it runs, keeps it inside a window and tells its owner of every new
// position. Software players and the emulated 9-pin deck keep their tape or clip time on one.
#pragma once

#include "framework/qv_types.h"

typedef struct TIMEBASE TIMEBASE;

// Owner messages: 1 new position, 2 start reached, 3 end reached (data: the position, a QVT),
// 4 clock sample (data: a QVT of the framework clock the owner may change before it is used).
typedef u32 (*TIMEBASE_HOOK)(TIMEBASE* tb, u32 message, void* data, u32 zero, void* refcon);

struct TIMEBASE {
  u16 kind;               // every caller uses kind 1
  QVT start;              // where "to start" goes
  QVT end;
  QVT lowerClamp;         // the position never leaves this window
  QVT upperClamp;
  QVT position;
  QVT requested;          // staged by cueing or jumping, taken over at the next idle
  QVT playClock;          // the framework time the last play began at
  QVT reported;           // the last position sent to the owner
  QVT playPosition;       // the position the last play began at
  QVT lastSample;
  TIMEBASE_HOOK hook;
  void* refcon;
  u8 running;
  u8 atStart;
  u8 atEnd;
  f32 speed;              // 1.0 normal, negative backwards
  u32 slowAccumulator;
};

// Kind 1: a window of one whole day (day 100), position at its start, speed 1.0, stopped. NULL when
// no memory.
TIMEBASE* TIMEBASE_NEW(u16 kind, TIMEBASE_HOOK hook, void* refcon);
void TIMEBASE_KILL(TIMEBASE** tb);
// 1 stop, 2 run from the current position, 3 jump to the start, 4 jump to the end.
bool TIMEBASE_CONTROL(TIMEBASE* tb, i16 command);
// 3 cue: the 4 bytes at value (hours, minutes, seconds, frames) on the day of start; 6 speed: the
// f32 at value.
bool TIMEBASE_SET_PROPERTY(TIMEBASE* tb, u16 property, void* value);
void TIMEBASE_IDLE(TIMEBASE* tb);
