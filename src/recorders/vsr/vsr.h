// The Sony VideoStore VSR-2000 driver: a frame of up to six slots (five encoder or decoder boards
// and a VTR controller) on one connection. Every player on such a unit drives one slot through a
// slot driver; the slot drivers of one address share one base unit, which owns the protocol-engine
// port, polls the unit's status, keeps the slot states, the 48 running macros, the clip-ID list
// and the clip information, and has a monitor window. The unit is driven by macros: numbered
// commands that it acknowledges at once and reports finished later in its status reply. Main
// thread only; no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/qvt.h"
#include "framework/smpte.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"
#include "recorders/srs422a.h"
#include "recorders/stdp.h"

// ---- settings: 460 bytes in the driver area of a player setup ----
typedef struct VsrPrefs {
  CLS_ADR address;  //   0: the unit's connection
  u16 slot;         // 456: 1 to 6
  u8 trace;         // 458: the detailed log entries
  u8 unused;        // 459
} VsrPrefs;
static_assert(sizeof(VsrPrefs) == 460);
static_assert(offsetof(VsrPrefs, slot) == 456 && offsetof(VsrPrefs, trace) == 458);

constexpr u8 kVSR_SLOTS = 6;
constexpr u8 kVSR_MACROS = 48;
constexpr u8 kVSR_MACRO_DATA = 100;
constexpr u32 kVSR_NO_TIME = 0xFFFFFFFF;
constexpr u32 kVSR_UNIT_NO_TIME = 0x2D55552D;  // what the unit's time bytes decode to when it has none

// Board types.
enum : u8 {
  kVSR_BOARD_VTR = 0x10,
  kVSR_BOARD_ANALOG_DECODER = 0x50,
  kVSR_BOARD_SDI_ENCODER = 0x51,
  kVSR_BOARD_ANALOG_ENCODER = 0x52,
  kVSR_BOARD_SDI_DECODER = 0x53,
  kVSR_BOARD_UNKNOWN = 0xFE,
  kVSR_BOARD_EMPTY = 0xFF,
};

// Slot state bits (decoder and encoder boards).
enum : u8 { kVSR_ST_IDLE = 0x01, kVSR_ST_RUNNING = 0x04, kVSR_ST_PAUSED = 0x08, kVSR_ST_VARIABLE = 0x10, kVSR_ST_RECORDING = 0x40 };

// A clip's information, 68 bytes: also the record a player gets for a clip.
typedef struct VsrClipInfo {
  u32 clipId;         //  0
  u8 nameLength;      //  4: the name as a length-prefixed string
  char name[55];      //  5
  SMPTERec duration;  // 60
  u8 attribute;       // 64: byte 6 of the unit's clip information
  u8 pad[3];
} VsrClipInfo;
static_assert(sizeof(VsrClipInfo) == 68 && offsetof(VsrClipInfo, duration) == 60);

// What a board report carries.
typedef struct VsrBoard {
  Str63 name;
  u8 encoder;
  u8 vtr;
} VsrBoard;

// completion(result, data, ref): 0 done, negative failed (-1, -status of a failed macro, -300).
typedef u32 (*VSR_COMPLETION)(i32 result, void* data, DECK_REF ref);

typedef struct VsrMacro {
  u8 command;
  u8 slot;
  u8 length;
  u8 data[kVSR_MACRO_DATA];  // kept for a retry
  u8 number;                 // BCD, 01 to 48
  u8 inUse;
  u8 started;                // acknowledged by the unit
  u8 completeOnStart;
  VSR_COMPLETION completion;
  DECK_REF ref;
} VsrMacro;

typedef struct VsrSlotState {
  u8 state;
  u32 time;        // kVSR_NO_TIME when none
  u32 clipId;      // as the unit reports it
  u32 chosenClip;  // as the player chose it
  u8 boardType;
  QVT recordStart;
  QVT recordStop;
} VsrSlotState;

typedef struct VsrSlot VsrSlot;

typedef struct VsrBase {
  struct VsrBase* next;
  struct VsrBase* prev;
  VsrPrefs prefs;
  CLS_PIPE* pipe;
  StdpPort* port;
  u8 statusBit7, pipeOpen, ready, rebooted, statusFresh, displayDirty;
  u8 diskPending, slotsPending, rebuildPending, loadRunning;
  Str63 name;                       // "VSR @ " and the address
  u32 status;                       // rebuilt from status byte 1
  u8 statusBytes[2], prevStatusBytes[2];
  u8 unitRunning;                   // the unit's count of running macros
  VsrSlotState slots[kVSR_SLOTS], prevSlots[kVSR_SLOTS];
  VsrSlot* slotDrivers;
  void* monitor;
  u16 version;
  u8 hardware[6];
  u32 ip, gateway, mask;
  u32 clipCount, totalMb, usedMb;
  VsrMacro macros[kVSR_MACROS];
  u32* building;                    // the clip-ID list being built
  u16 buildingCount;
  u32 lastClip;                     // the last generated clip number
  u32* loaded;                      // the loaded clip-ID list
  u16 loadedCount;
  VsrClipInfo* info;                // one entry per loaded ID while a load runs or after it
  u16 infoIndex, infoCount;
  VSR_COMPLETION infoCompletion;
  DECK_REF infoRef;
  u16 startIndex;                   // of the next clip-list page
} VsrBase;

struct VsrSlot {
  VsrSlot* next;
  VsrSlot* prev;
  VsrPrefs prefs;
  VsrBase* base;
  DeckOwnerHook hook;
  void* refcon;
  u8 boardReported;
  VsrSlotState* state;
  u8 decoder;  // a decoder or the VTR controller
  u8 vtr;
  VsrClipInfo info;
  VSR_COMPLETION infoCompletion;
  DECK_REF infoRef;
};

extern VsrBase* gVSR_BASE_DRIVERS;

// Owner reports: hook(slot, what, which, 0, data, refcon).
enum : u32 {
  kVSR_REPORT = 1,       // which 1 time (u32), 2 state (u32: state byte | status word), 3 the same re-sent, 4 disk used % (f32)
  kVSR_BOARD = 2,        // data -> VsrBoard
  kVSR_NO_BOARD = 3,     // data -> VsrBoard: unrecognised or empty
};

// Base actions.
enum : u32 { kVSR_BASE_CLOCK = 16, kVSR_BASE_CLIP_INFO = 17, kVSR_BASE_DELETE = 18 };
// Slot actions besides the DeckAction codes 1 to 6.
enum : u32 {
  kVSR_CHOOSE_CLIP = 7,
  kVSR_CLIP_EXISTS = 8,
  kVSR_ABORT_ALL = 9,
  kVSR_PLAY_FROM = 10,
  kVSR_CUE_FROM = 11,
  kVSR_NEW_CLIP = 12,
  kVSR_NAME_CLIP = 13,
  kVSR_RECORD = 14,
  kVSR_STOP_RECORD = 15,
};

// ---- settings ----
void VSR_INIT_PREFS(VsrPrefs* prefs);
// The setup dialog (4630, "VSR Setup:"), run on a copy: true and the slot number, the trace box and
// the connection written back when OK was hit; false and nothing changed when cancelled or headless.
bool VSR_EDIT_PREFS(VsrPrefs* prefs);
// The setup dialog's items and hook (user data: the VsrPrefs being edited).
enum : u16 {
  kVSR_SETUP_CONNECTION = 3,  // the host chooser, "Select VSR Connection:"
  kVSR_SETUP_TITLE = 4,
  kVSR_SETUP_ADDRESS = 5,
  kVSR_SETUP_SLOT = 6,        // "Slot#", 1 to 6
  kVSR_SETUP_TRACE = 7,
};
struct QVWIND;
struct QVELEMENT;
u32 _VSR_EDIT_PREFS_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                         std::uintptr_t x, void* userData);

// ---- the slot driver ----
VsrSlot* VSR_NEW(const VsrPrefs* prefs, DeckOwnerHook hook, void* refcon);
// Unlinks the slot from its base; the last slot's end ends the base (window, port, pipe, lists).
void VSR_KILL(VsrSlot** slot);
// The base unit's monitor window (4631): its lamps and texts on the idle message when the display
// is dirty; a click on 16 asks for the unit's address, gateway and mask and sends each answered one
// (macro 4C), on 17 or 18 asks for the disk figures again.
struct QVWIND;
struct QVELEMENT;
u32 _VSR_BASE_MONITOR_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                           std::uintptr_t x, void* userData);
void VSR_IDLE(VsrSlot* slot);
// 1 accepted (or done at once), 0 refused (no completion call).
u8 VSR_SLOT_CONTROL(VsrSlot* slot, u32 action, f32 value, u32 clipId, void* argument, VSR_COMPLETION completion,
                    DECK_REF ref);
bool VSR_SET_PROPERTY(VsrSlot* slot, u32 property, u32 value, VSR_COMPLETION completion, DECK_REF ref);
u8 VSR_BASE_CONTROL(VsrSlot* slot, u32 action, void* argument, VSR_COMPLETION completion, DECK_REF ref);

// ---- shared by the base and the macro table (and the fuzz program) ----
VsrBase* _VSR_BASE_CREATE(const VsrPrefs* prefs, VsrSlot** slot);
void _VSR_BASE_IDLE(VsrBase* base);
u32 _VSR_BASE_STDP_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref);
// Starts a macro: false when refused (the same one runs on the slot, or all 48 are busy).
bool _VSR_BASE_MACRO_CMD(VsrBase* base, u8 command, const u8* data, u8 length, VSR_COMPLETION completion,
                         DECK_REF ref, u8 slot);
void _VSR_BASE_MACRO_STARTED(VsrBase* base, u8 index);
void _VSR_BASE_MACRO_ABORTED(VsrBase* base, u8 index);
void _VSR_BASE_MACRO_FINISHED(VsrBase* base, u8 number, u8 status);
u8 _VSR_BASE_MACRO_COUNT(const VsrBase* base);
// "[VSR] Error: " and the status's message in double quotes, then " [xx]".
void _VSR_MACROCODE_TO_TEXT(u8 status, char* out, std::size_t size);
void _VSR_LOG(const VsrBase* base, const char* where, i32 code = 0, bool traceOnly = false);
void _VSR_BASE_SLOT_STATE_CHANGED(VsrBase* base, u8 index, bool force);
u32 _VSR_BCD_TIME(const u8* bcd);
// The clip-ID list (macro 44, then pages), the clip information (macro 45 and 'cnfo' per clip), the
// unit's clock, and a new clip's information: their completions.
u32 _VSR_CLIPLIST_LOAD_COMPLETION(i32 result, void* data, DECK_REF ref);
u32 _VSR_CLIPLIST_LIST_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref);
u32 _VSR_CLIPLIST_LOAD_INFO_COMPLETION(i32 result, void* data, DECK_REF ref);
u32 _VSR_CLIPLIST_INFO_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref);
u32 _VSR_BASE_STDP_CLOCK_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref);
u32 _VSR_ENCODE_GETINFO_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref);
// A slot driver goes: its macros end with -1 (with the base's own when it is the last), and no
// completion of the port or the table is left pointing at it.
void _VSR_SLOT_RELEASE(VsrSlot* slot, bool last);
