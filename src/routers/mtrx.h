// The Rudodud router device: one routing matrix of up to 256 inputs, 256 outputs and 4 layers on
// one connection. It keeps a local copy of the crosspoints, queues crosspoint commands (at most one
// per layer and output: a newer source overwrites one not yet sent), polls the router's status in a
// circle, sends one request at a time and waits for its reply, and tells its owner of every change
// of the local state and of every change between online and timed out. It also keeps the display
// names and colours of its layers, inputs and outputs in a names file of its own.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"

enum : u16 {
  kMTRX_EVENT_ONLINE = 1001,
  kMTRX_EVENT_TIMEOUT = 1002,
  kMTRX_EVENT_CROSS = 1009,  // new source, output - 1, previous source, layer
};

// Protocol types with a name of their own here.
enum : u16 { kMTRX_LOCAL = 0, kMTRX_DUMMY = 1, kMTRX_NUVRA = 6, kMTRX_TYPES = 13 };

// The stored settings (544 bytes, host order), kept in the device description.
typedef struct MtrxSettings {
  u16 inputs;         //   0: sources per layer (1..256)
  u16 outputs;        //   2: destinations per layer (1..256)
  u16 layers;         //   4: 1..4
  u16 confirm;        //   6: non-zero: only the router's reports change the local state
  u16 stableDelay;    //   8: "Stable Status Delay" (0..150)
  u16 reserved0;      //  10
  CLS_ADR address;    //  12: where the router is reached
  u16 protocol;       // 468: type 0..12
  u16 addressMode;    // 470: type 2 only (1 or 2)
  u16 devNum;         // 472: "Dev Num"
  Str33 name;         // 474: device name; base of the names file's name
  u32 options;        // 508: bits 0-15 "Cmd Delay", 16 panel option, 17-30 "Poll Delay", 31 protocol option
  u8 unitAdr[4];      // 512
  u8 numIn[4];        // 516
  u8 numOut[4];       // 520
  i16 offsetIn[4];    // 524
  i16 offsetOut[4];   // 532
  u16 chunkSize;      // 540: "Status Chunksize" (0..64)
  u16 reserved1;      // 542
} MtrxSettings;
static_assert(sizeof(MtrxSettings) == 544);
static_assert(offsetof(MtrxSettings, address) == 12 && offsetof(MtrxSettings, protocol) == 468);
static_assert(offsetof(MtrxSettings, name) == 474 && offsetof(MtrxSettings, options) == 508);
static_assert(offsetof(MtrxSettings, unitAdr) == 512 && offsetof(MtrxSettings, offsetIn) == 524);
static_assert(offsetof(MtrxSettings, offsetOut) == 532 && offsetof(MtrxSettings, chunkSize) == 540);

// One display name with its colour (40 bytes, host order in the names file).
typedef struct MtrxNameRecord {
  Str33 name;
  u16 red, green, blue;
} MtrxNameRecord;
static_assert(sizeof(MtrxNameRecord) == 40);

typedef struct MtrxStateCell {
  u16 source;   // current source, 0 = none
  u16 pending;  // type 1: the source that takes effect at `mark`
  QVT changed;  // time of the last change
  u32 mark;
} MtrxStateCell;

enum : u8 { kMTRX_Q_STATUS = 1, kMTRX_Q_CROSS = 2 };

typedef struct MtrxQueueEntry {
  MtrxQueueEntry* next;
  MtrxQueueEntry* prev;
  u16 firstOutput;  // status requests
  u16 layer;        // 0-based
  u8 skip;          // status requests: skip once (a command for it just went out)
  u8 noReply;
  u8 allLayers;     // a command given for layer 0
  u32 hold;         // status requests: not before this tick (0 = none)
  u8 rxCount;
  u8 rx[255];
  u16 output;       // 1-based
  u16 source;       // 1-based (0: disconnect where the type has it)
  u8 unit;
  u8 kind;          // kMTRX_Q_...
} MtrxQueueEntry;

typedef struct MtrxDevice MtrxDevice;
typedef void (*MtrxHook)(MtrxDevice* device, u16 event, i16 a, i16 b, i16 c, i16 d, u32 e, void* refcon);

struct MtrxDevice {
  MtrxDevice* next;  // the module's list, newest first
  MtrxDevice* prev;
  MtrxStateCell* state;    // layers x outputs, layer-major
  MtrxNameRecord* names;   // layers x (inputs + outputs + 1)
  MtrxSettings settings;
  CLS_PIPE* pipe;          // none for types 0, 1 and above 12
  u8 online;
  MtrxHook hook;
  void* refcon;
  u32 pollMark;            // no status request before this tick
  u32 pauseMark;           // no request at all before this tick
  MtrxQueueEntry* statusList;
  MtrxQueueEntry* cursor;  // next status request; NULL once past the last
  MtrxQueueEntry* queue;   // crosspoint commands in order
  MtrxQueueEntry* freeList;
  MtrxQueueEntry* current; // the request in flight
  u8 busy;                 // its write is not complete yet
  u32 timeout;             // reply deadline (tick)
  u8 txLength;
  u8 tx[255];
  u16 streamCount;
  u8 stream[8000];
  u8 firstPassDone;        // type 1
  u8 gvgAsked;             // type 8: the first status request has gone
  u8 greeted;              // type 9: the opening lines have gone
};

// ---- the device ----
void MTRX_DEFAULT_PREFS(MtrxSettings* settings);
MtrxDevice* MTRX_NEW(ConstStringPtr name, MtrxSettings* settings, MtrxHook hook, void* refcon);
u16 MTRX_DISPOSE(MtrxDevice** device);
i16 MTRX_IDLE(MtrxDevice* device);
// Layer 0 = every layer; flags bit 0: nothing when the layer has this source already, bit 1: leave
// the local state alone. 1 when accepted, 0 when refused.
u16 MTRX_SET_CROSS_EXTENDED(MtrxDevice* device, i16 output, i16 source, i16 layer, u32 flags);
u16 MTRX_SET_CROSS(MtrxDevice* device, i16 output, i16 source, i16 layer);
// The record of a layer, or of an input or output of a layer (all 1-based, 0 = not given).
MtrxNameRecord* MTRX_GET_NAME(MtrxNameRecord* table, u16 layer, u16 input, u16 output, u16 layers, u16 inputs,
                              u16 outputs);
// ---- the panel and settings dialog (mtrx_ui; through the window services, none headless) ----
// The settings dialog "Router Settings:" on the caller's record; true when it ended with OK.
bool MTRX_PREFS(MtrxSettings* settings);
// The crosspoint panel (window tag 'MTRX'), shown; while it lives it is the device's owner hook and
// passes every event on. Its close box only hides it; DETTACH (before the device goes) closes it.
void* MTRX_PANEL_ATTACH(MtrxDevice* device);
void MTRX_PANEL_DETTACH(MtrxDevice* device);

// The crosspoint view: outputs across, sources down, one cell h + 2 pixels square (h the
// appearance's text size), one tab per layer above it, the input names to its left and the output
// names below it, drawn through an off-screen buffer.
struct OS_SURFACE;
struct QVWIND;
// Called for every cell the pointer enters while the button is held: layer 0 = every layer.
typedef void (*MtrxTrackProc)(void* refcon, u16 output, u16 source, u16 layer);
typedef struct MtrxView {
  QVRECT grid;                  // in the window
  QVRECT tabs;
  MtrxStateCell* state;         // layers x outputs, layer-major (the caller's)
  MtrxNameRecord* names;        // the caller's names table
  u16 inputs, outputs, layers;
  u16 gridElement, tabElement;
  i16 namesBottom;              // the bottom of the output-name area
  struct OS_SURFACE* buffer;    // the grid, outputs x cell by inputs x cell
  struct OS_SURFACE* nameBuffer;// the name areas, from the tabs' left to the grid's right
  void* strip;                  // the tab strip
  MtrxTrackProc track;
  void* refcon;
  struct QVWIND* window;
  i16 cell;                     // h + 2
  i16 widest;                   // the widest input name
  u8 selected[4];               // the layers' tabs
} MtrxView;
// The caller fills state, names and the counts first.
bool MTRX_VIEW_NEW(MtrxView* view, struct QVWIND* window, u16 gridElement, u16 tabElement, MtrxTrackProc track,
                   void* refcon);
void MTRX_VIEW_DRAW(MtrxView* view);
// The grid into the view's buffer alone (the drawing's own part, without the window).
void _MTRX_VIEW_RENDER(MtrxView* view);
void MTRX_VIEW_DRAW_NAME(MtrxView* view);
// A click at a point of the window on the element; 1 when it was the view's.
u8 MTRX_VIEW_HANDLE(MtrxView* view, u16 element, QVPOINT where);
void MTRX_VIEW_KILL(MtrxView* view);
// Every selected layer has source s at output o (1-based); how many selected layers before `layer`
// (0-based) have the source s at output o.
bool _MTRX_ON_IN_ALL(const MtrxView* view, u16 output, u16 source);
u16 _MTRX_ON_IN_OTHER(const MtrxView* view, u16 layer, u16 output, u16 source);

// The names file the settings select read into `out` (layers x (inputs + outputs + 1) records);
// false when there is none of that size. Writing replaces it.
bool _MTRX_NAMES_READ(const MtrxSettings* settings, MtrxNameRecord* out);
bool _MTRX_NAMES_WRITE(const MtrxSettings* settings, const MtrxNameRecord* names);

// ---- module-private, open to tests and fuzzing ----
u16 _MTRX_SET_LOCAL_CROSS(MtrxDevice* device, i16 output, i16 source, i16 layer, u8 fromRouter);
// Builds the request's frame and starts the write: 1 started, 0 nothing built, -1 write refused.
i16 _MTRX_Q_TXD(MtrxDevice* device, MtrxQueueEntry* request);
// Reads up to `waiting` bytes for the request in flight; 1 when it is complete.
u8 _MTRX_Q_RXD(MtrxDevice* device, u16 waiting);
// Judges the bytes already in the request's receive buffer; 1 when it is complete.
u8 _MTRX_Q_JUDGE(MtrxDevice* device, MtrxQueueEntry* request);
// Type 8: handles the message at the start of the stream buffer (one per call).
void _MTRX_GVG_UNBUILD_BUF_PARS(MtrxDevice* device);
// The names file's name for the settings (P-string).
void _MTRX_NAMES_FILE(const MtrxSettings* settings, StringPtr out);
// The names table read from `file` bytes when it has exactly the records the counts ask for.
bool _MTRX_NAMES_FROM_BYTES(const u8* file, u64 size, u16 layers, u16 inputs, u16 outputs, MtrxNameRecord* out);
