// The title generator device of the control-device drivers: one line of text put on a character
// generator at a column and row (a Horita SCT-50 on a serial line or TCP, a Scala player that takes
// the bare text, or a dummy titler without a connection). Commands wait in a queue and go out one
// write at a time from the module's idle hook "Title Gen".
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "net/cls_adr.h"

// The stored settings (536 bytes, host order), kept in a device description's settings area.
typedef struct SctSettings {
  Str33 name;          //   0: device name, at most 33 characters
  u16 model;           //  34: 1 dummy titler, 2 Horita SCT-50, 3 Scala
  CLS_ADR address;     //  36: the connection
  u16 devId;           // 492: "DevID", 0 to 100
  u16 column;          // 494: "Hor Pos", 1 to 20
  u16 row;             // 496: "Ver Pos", 1 to 9
  u16 commandDelay;    // 498: "Cmd Delay" in frames, 0 to 400
  u8 zero[36];         // 500
} SctSettings;
static_assert(sizeof(SctSettings) == 536);
static_assert(offsetof(SctSettings, model) == 34 && offsetof(SctSettings, address) == 36);
static_assert(offsetof(SctSettings, devId) == 492 && offsetof(SctSettings, commandDelay) == 498);

typedef struct SctDevice SctDevice;
// Models.
enum : u16 {
  kSCT_DUMMY = 1,
  kSCT_HORITA = 2,
  kSCT_SCALA = 3,
};

// Event of the owner hook: a text was set.
constexpr i16 kSCT_EVENT_TEXT = 63;

// The Horita's screen.
constexpr u16 kSCT_COLUMNS = 20;
constexpr u16 kSCT_ROWS = 9;

// The owner hears event 63 with the text after every text set.
typedef void (*SctHook)(SctDevice* titler, i16 event, ConstStringPtr text, void* refcon);

// What the device tells its owner's description.
typedef struct SctInfo {
  Str63 description;  // the model's name
  Str63 connection;   // the address as text, "-" for the dummy titler
  u32 capability;     // 128
  u32 commandDelay;   // the command delay as a packed time code
} SctInfo;

// Fills the default settings.
void SCT_DEFAULT_PREFS(SctSettings* settings);
// A new titler, or NULL when it cannot be made.
SctDevice* SCT_NEW(ConstStringPtr name, SctSettings* settings, SctHook hook, void* refcon);
u16 SCT_DISPOSE(SctDevice** titler);  // 1, 0 when it held none; clears the pointer
i16 SCT_IDLE(SctDevice* titler);
u16 SCT_GET_INFO(SctDevice* titler, SctInfo* info);
// Column or row 0 take the settings' defaults; false when the position is off the screen.
bool SCT_SET_TEXT(SctDevice* titler, ConstStringPtr text, u16 column, u16 row);
// The settings dialog "SCT Settings:" (headless it answers false and changes nothing), and the
// panel that shows the last text set (none without a window layer).
bool SCT_PREFS(SctSettings* settings);
void* SCT_PANEL_ATTACH(SctDevice* titler);
void SCT_PANEL_DETTACH(SctDevice* titler);

#ifdef TAVIK_TEST_SEAMS
// Tests put a titler of their own behind the calls above; NULL gives them back to this module.
typedef struct SctFake {
  SctDevice* (*makeNew)(ConstStringPtr name, SctSettings* settings, SctHook hook, void* refcon);
  u16 (*dispose)(SctDevice** titler);
  i16 (*idle)(SctDevice* titler);
  u16 (*getInfo)(SctDevice* titler, SctInfo* info);
  bool (*setText)(SctDevice* titler, ConstStringPtr text, u16 column, u16 row);
  bool (*prefs)(SctSettings* settings);
} SctFake;
void SCT_TEST_FAKE(const SctFake* fake);
#endif
