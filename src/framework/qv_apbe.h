// The appearance and behaviour settings records: defaults, the built-in presets, reading and storing
// them (one settings file each, "Appearance" and "Behavior", raw in host byte order, plus the older
// combined " Look" record that is converted once), and applying them to `ap`, the time-code format
// and the idle timer.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "platform/os_surface.h"

typedef struct QVBEHAVIOR {
  u32 optionFlags;        //    0: bit 0 an editor option
  u32 inputFlags;         //    4: 1 keyboard off, 2 dialog buttons join the focus chain, 4 sliders, row views, pop-ups too
  u32 windowFlags;        //    8: 1 arrange by window-menu mode, 2 palettes hide in background, 4 restore positions,
                          //       8 forget positions on close, 16 desktop window, 32 no dragging, 64 no tooltips,
                          //       128 editor option, 256 an activating click also acts
  u32 reserved12;         //   12
  u32 controlFlags;       //   16: 1 proportional thumbs, 2 arrow-key selection keeps two rows above
  u32 fileFlags;          //   20: 2 the framework's own file picker, 1 editor option
  u32 logFlags;           //   24: 2 log file, 4 message window, 8/16/32 diagnostics of the network and movie layers
  u8 reserved28[84];      //   28
  u32 beamSync;           //  112: 0 switches the window server's beam synchronisation off
  u32 burstCount;         //  116: burst count of the idle timer
  u16 windowMenuMode;     //  120: an item of the window menu, 1 to 4
  u16 timeCodeFormat;     //  122: 0 to 8
  u16 idleSetting;        //  124: 0 to 100
  u16 extraPasses;        //  126: extra hook passes per idle
  u8 reserved128[256];    //  128
  u16 fileBufferKB;       //  384: file-object buffer in KB, 0 the file layer's default
  u16 fileAge;            //  386: seconds a file must rest before it counts as complete, 0 = 120
  u8 mainLog[1024];       //  388: the "Main Log" log-file settings (QVLOGSETTINGS)
  f32 tcBreakThreshold;   // 1412: time-code break threshold, 1 to 2000
} QVBEHAVIOR;
static_assert(sizeof(QVBEHAVIOR) == 1416);
static_assert(offsetof(QVBEHAVIOR, inputFlags) == 4);
static_assert(offsetof(QVBEHAVIOR, windowFlags) == 8);
static_assert(offsetof(QVBEHAVIOR, controlFlags) == 16);
static_assert(offsetof(QVBEHAVIOR, fileFlags) == 20);
static_assert(offsetof(QVBEHAVIOR, logFlags) == 24);
static_assert(offsetof(QVBEHAVIOR, beamSync) == 112);
static_assert(offsetof(QVBEHAVIOR, burstCount) == 116);
static_assert(offsetof(QVBEHAVIOR, windowMenuMode) == 120);
static_assert(offsetof(QVBEHAVIOR, timeCodeFormat) == 122);
static_assert(offsetof(QVBEHAVIOR, idleSetting) == 124);
static_assert(offsetof(QVBEHAVIOR, extraPasses) == 126);
static_assert(offsetof(QVBEHAVIOR, fileBufferKB) == 384);
static_assert(offsetof(QVBEHAVIOR, fileAge) == 386);
static_assert(offsetof(QVBEHAVIOR, mainLog) == 388);
static_assert(offsetof(QVBEHAVIOR, tcBreakThreshold) == 1412);

enum : u32 {
  kQVBEHA_INPUT_KEYBOARD_OFF = 1,
  kQVBEHA_WIND_ARRANGE = 1,
  kQVBEHA_WIND_HIDE_PALETTES = 2,
  kQVBEHA_WIND_RESTORE = 4,
  kQVBEHA_WIND_FORGET = 8,
  kQVBEHA_WIND_DESKTOP = 16,
  kQVBEHA_WIND_NO_DRAG = 32,
};

typedef struct QVAPPEARANCE {
  u32 flags;              //   0: 1 hilite from the system, 2/4/8/16 editor options, 32 appearance-managed elements
  u16 style;              //   4: background style 1 to 6
  u16 fontSizes[5];       //   6
  Str63 fontNames[5];     //  16: length-prefixed, 64 bytes each
  OS_RGB textColour;      // 336: A
  OS_RGB dimmedColour;    // 342: B
  OS_RGB hiliteColour;    // 348
  OS_RGB faceColour;      // 354: C, the base of the face shades and the background colour
  OS_RGB fieldColour;     // 360: D
  OS_RGB tooltipColour;   // 366: E
  OS_RGB backColour;      // 372: F, the background under style 2
  u8 reserved378[62];     // 378
} QVAPPEARANCE;
static_assert(sizeof(OS_RGB) == 6);
static_assert(sizeof(QVAPPEARANCE) == 440);
static_assert(offsetof(QVAPPEARANCE, style) == 4);
static_assert(offsetof(QVAPPEARANCE, fontSizes) == 6);
static_assert(offsetof(QVAPPEARANCE, fontNames) == 16);
static_assert(offsetof(QVAPPEARANCE, textColour) == 336);
static_assert(offsetof(QVAPPEARANCE, dimmedColour) == 342);
static_assert(offsetof(QVAPPEARANCE, hiliteColour) == 348);
static_assert(offsetof(QVAPPEARANCE, faceColour) == 354);
static_assert(offsetof(QVAPPEARANCE, fieldColour) == 360);
static_assert(offsetof(QVAPPEARANCE, tooltipColour) == 366);
static_assert(offsetof(QVAPPEARANCE, backColour) == 372);

enum : u32 {
  kQVAPPE_SYSTEM_HILITE = 1,
  kQVAPPE_MANAGED = 32,
};

// The older combined record, `programName` + " Look" (host byte order, no padding).
constexpr std::size_t kQVAPBE_OLD_SIZE = 166;

void _QV_APBE_INIT();
void QV_APBE_APPE_DEFAULT(QVAPPEARANCE* appearance);
void QV_APBE_BEHA_DEFAULT(QVBEHAVIOR* behavior);
// Overwrites style, colours and (8 and 9) flags with a built-in preset; other numbers change nothing.
void QV_APBE_PRESET(QVAPPEARANCE* appearance, u16 number);
// Reads both records over what they hold; answers the settings store's result of the last read
// (1 exact, 2 shorter, 3 longer, 0 failed). An older " Look" record is converted, stored and then
// deleted; a failed store keeps it.
u8 QV_APBE_READ(QVAPPEARANCE* appearance, QVBEHAVIOR* behavior);
// Writes both records; answers the second write (1 written, 0 failed).
u8 QV_APBE_STORE(const QVAPPEARANCE* appearance, const QVBEHAVIOR* behavior);
void QV_APBE_APPE_APPLY(const QVAPPEARANCE* appearance);
void QV_APBE_BEHA_APPLY(const QVBEHAVIOR* behavior);
void QV_APBE_BEHA_APPLY_LOG(const QVBEHAVIOR* behavior);
// Brings values read from a file into their ranges: font-name lengths at most 63, style 1 to 6,
// window-menu mode 1 to 4, time-code format 0 to 8; anything outside gets its default.
void _QV_APBE_SANITISE(QVAPPEARANCE* appearance, QVBEHAVIOR* behavior);
// Converts the older combined record over the two current ones.
void _QV_APBE_OLD2NEW(const u8 old[kQVAPBE_OLD_SIZE], QVAPPEARANCE* appearance, QVBEHAVIOR* behavior);
// The idle timer rate (firings per second) the behaviour settings ask for.
u32 QV_APBE_IDLE_RATE(u16 idleSetting, u32 burstCount);
