// The appearance and behaviour settings records: defaults, reading, storing and applying them.
// Both are stored raw, one settings file each ("Appearance", "Behavior").
#pragma once

#include "framework/qv_types.h"

typedef struct QVBEHAVIOR {
  u32 version;            //   0: 1
  u8 keyboard;            //   4: bit value 1 = keyboard off (key hits ignored)
  u8 pad5[3];
  u32 options;            //   8: option bits (16: desktop window)
  u8 pad12[4];
  u8 scrolling;           //  16: bit value 1 = proportional scroll thumbs
  u8 pad17[3];
  u32 filePicker;         //  20: bit value 2 = the framework's own file picker
  u32 logFlags;           //  24: 2 log file, 4 message window
  u8 pad28[84];
  u32 beamSync;           // 112: 1 = deferred screen updates stay on
  u32 burstCount;         // 116
  u8 pad120[2];
  i16 timeCodeFormat;     // 122
  u16 idleSetting;        // 124: 0 to 100
  u16 extraPasses;        // 126: extra hook passes per yield
  u8 pad128[256];
  u16 fileBufferKB;       // 384: 0 = transfers in one piece
  u16 settleSeconds;      // 386: 0 counts as 120
  u8 mainLog[1024];       // 388: the "Main Log" log-file settings
  u8 pad1412[4];
} QVBEHAVIOR;
static_assert(sizeof(QVBEHAVIOR) == 1416);
static_assert(offsetof(QVBEHAVIOR, logFlags) == 24);
static_assert(offsetof(QVBEHAVIOR, beamSync) == 112);
static_assert(offsetof(QVBEHAVIOR, timeCodeFormat) == 122);
static_assert(offsetof(QVBEHAVIOR, extraPasses) == 126);
static_assert(offsetof(QVBEHAVIOR, fileBufferKB) == 384);
static_assert(offsetof(QVBEHAVIOR, mainLog) == 388);

typedef struct QVAPPEARANCE {
  u32 version;
  Str63 fontNames[5];
  u16 fontSizes[5];
  u16 colourScheme;
  u16 colours[16][3];
  u8 option;
  u8 pad[7];
} QVAPPEARANCE;
static_assert(sizeof(QVAPPEARANCE) == 440);

void _QV_APBE_INIT();
void QV_APBE_APPE_DEFAULT(QVAPPEARANCE* appearance);
void QV_APBE_BEHA_DEFAULT(QVBEHAVIOR* behavior);
void QV_APBE_READ(QVAPPEARANCE* appearance, QVBEHAVIOR* behavior);
void QV_APBE_STORE(const QVAPPEARANCE* appearance, const QVBEHAVIOR* behavior);
void QV_APBE_APPE_APPLY(const QVAPPEARANCE* appearance);
void QV_APBE_BEHA_APPLY(const QVBEHAVIOR* behavior);
void QV_APBE_BEHA_APPLY_LOG(const QVBEHAVIOR* behavior);
// The idle timer rate (firings per second) the behaviour settings ask for.
u32 QV_APBE_IDLE_RATE(u16 idleSetting, u32 burstCount);
