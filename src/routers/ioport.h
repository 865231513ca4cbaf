// The GPI/GPO port device: up to 48 general-purpose inputs and outputs on a simulated port, a
// parallel byte over a connection, I/O boards behind a board interface, a serial port's control
// lines, two FOR-A products, an HW Group Ethernet I/O box, or per-pin text on a connection. Inputs
// are polled from the idle, debounced per pin and reported to the owner as edges; outputs are set
// by command, inverted per pin where configured and sent in the kind's own form.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"

enum : u16 {
  kIOPORT_EVENT_PIN = 1010,  // a pin changed: pin, state
  kIOPORT_MAX_PINS = 48,
  kIOPORT_MAX_GROUPS = 6,
  kIOPORT_CMD_FILE_SIZE = 6144,  // 48 pins x ("Up" + "Down") x 64 bytes
};

// Port kinds.
enum : u16 {
  kIOPORT_DUMMY = 1,
  kIOPORT_PARALLEL = 2,
  kIOPORT_PCL731 = 3,
  kIOPORT_ANALOG = 4,
  kIOPORT_PCI1751 = 5,
  kIOPORT_SERIAL_LINES = 6,
  kIOPORT_FORA_LG300 = 7,
  kIOPORT_FORA_KEYER = 8,
  kIOPORT_HWGROUP = 9,
  kIOPORT_TEXT = 10,
};

// The stored settings (772 bytes, host order), kept in the device description.
typedef struct IoportSettings {
  Str33 name;             //   0: device name; names the command file of kind 10
  u16 kind;               //  34: kIOPORT_...; 0 is taken as 1
  CLS_ADR address;        //  36: connection of kinds 2 and 6 to 10
  u8 outNames[8][33];     // 492: names of pins 1..8 (P-strings)
  i16 board;              // 756: 0-based board number, kinds 3 to 5
  u16 reserved;           // 758
  u32 outputMask;         // 760: bit g: pins 8g+1 .. 8g+8 are outputs
  u16 ditherTicks;        // 764: input debounce time (0..100)
  u8 invert[6];           // 766: bit b of byte g inverts pin 8g+b+1
} IoportSettings;
static_assert(sizeof(IoportSettings) == 772);
static_assert(offsetof(IoportSettings, kind) == 34 && offsetof(IoportSettings, address) == 36);
static_assert(offsetof(IoportSettings, outNames) == 492 && offsetof(IoportSettings, board) == 756);
static_assert(offsetof(IoportSettings, outputMask) == 760 && offsetof(IoportSettings, ditherTicks) == 764);
static_assert(offsetof(IoportSettings, invert) == 766);

typedef struct IoportDevice IoportDevice;
// The owner hears every pin change: event 1010, the pin (connector pin on kind 5) and its state.
typedef void (*IoportHook)(IoportDevice* port, u16 event, i16 pin, u16 state, void* refcon);

struct IoportDevice {
  IoportDevice* next;       // the module's list
  IoportDevice* prev;
  IoportSettings settings;  // a copy of the caller's
  CLS_PIPE* pipe;           // kinds 2 and 6 to 10
  IoportHook hook;
  void* refcon;
  u8 state[6];              // one bit per pin: outputs after inversion, inputs 1 = active
  u8 groups;                // 8-pin groups in use (at most 6)
  u32 nextRefresh;          // kind 2: tick of the next resend of the output byte
  u32 debounce[48];         // tick marks, 0 = none running
  u8 latest[48];            // latest input state
  u8 reported[48];          // input state last reported
  u8* commands;             // kind 10: the command file (6144 bytes), or NULL
  u32 board;                // board handle, kinds 3 to 5
  u8 refreshed;             // kind 2: the first refresh went out
  u8 scanState;             // kind 9: input frame scanner
  u8 scanFlags;             //   bit 0: pins 9..16 follow, bit 1: pins 1..8 follow
};

// ---- the board interface (kinds 3 to 5), bound to the built-in simulation ----
typedef struct IoportBoard {
  i32 (*deviceOpen)(i16 board, u32* handle);
  i32 (*deviceClose)(u32* handle);
  i32 (*readPortByte)(u32 handle, u16 port, u16* value);
  i32 (*writePortByte)(u32 handle, u16 port, u16 mask, u16 state);
  i32 (*setPortMode)(u32 handle, u16 port, u16 direction);  // 1 output, 0 input
  i32 (*aoConfig)(u32 handle, u16 channel, u16 reference, f32 maximum, f32 minimum);
  i32 (*aoScale)(u32 handle, u16 channel, f32 voltage, u16* binary);
  i32 (*aoVoltageOut)(u32 handle, u16 channel, f32 voltage);
} IoportBoard;

// ---- the device ----
void IOPORT_DEFAULT_PREFS(IoportSettings* settings);
IoportDevice* IOPORT_NEW(ConstStringPtr name, IoportSettings* settings, IoportHook hook, void* refcon);
i16 IOPORT_IDLE(IoportDevice* port);
// 1 when the pin is on, 0 when off or outside the port.
u16 IOPORT_GET_STATE(IoportDevice* port, i16 pin);
// 1 when done (also when nothing changed), 0 when refused.
u16 IOPORT_SET_OUTPUT(IoportDevice* port, i16 pin, u16 state);
// Description text, connection text, announced groups and the output-group mask.
typedef struct IoportInfo {
  Str63 description;
  Str63 connection;
  u16 capability;  // 128
  u16 groups;
  u32 outputMask;
} IoportInfo;
void IOPORT_GET_INFO(IoportDevice* port, IoportInfo* info);
u16 IOPORT_DISPOSE(IoportDevice** port);
// ---- the panel and settings dialog (ioport_ui; through the window services, none headless) ----
// The settings dialog "I/O Port Settings:" on a copy of the record (written back on OK: true). The
// texts of kind 10 are edited in a block read from the port's command file and written back to it
// when the dialog ends, also after Cancel.
bool IOPORT_PREFS(IoportSettings* settings);
// The port panel (window tag 'IOPO'), shown, one element per pin: inputs lamps, outputs buttons
// that toggle the pin. While it lives it is the port's owner hook and passes every event on. Its
// close box only hides it; DETTACH (before the port goes) closes it.
void* IOPORT_PANEL_ATTACH(IoportDevice* port);
void IOPORT_PANEL_DETTACH(IoportDevice* port);
// The label of pin element n (from 1) of a port of the settings' kind; the dialog's text block.
void _IOPORT_PANEL_LABEL(const IoportSettings* settings, u16 n, StringPtr out);
const u8* _IOPORT_PREFS_COMMANDS();

// ---- module-private, open to tests and fuzzing ----
void _IOPORT_IN_CHANGE(IoportDevice* port, i16 pin, u16 state);
// Connector pin of an internal pin of a PCI-1751 (1..48 -> 1..60).
i16 _IOPORT_1751_PIN_MAP(i16 pin);
// Internal pin of a connector pin, 0 for a connector pin that carries no I/O.
i16 _IOPORT_1751_FROM_CONNECTOR(i16 pin);
// Kind 9: scans bytes read from the box and drives pins 1..16.
void _IOPORT_HW_SCAN(IoportDevice* port, const u8* bytes, u16 count);
// Kind 10: resolves the escapes of a P-string text (at most `limit` bytes read) into out.
u16 _IOPORT_UNESCAPE(const u8* text, u16 limit, u8* out, u16 capacity);
void _IOPORT_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);
void _ADVANTECH_INIT(IoportBoard* board);
extern IoportBoard gIOPORT_BOARD;
