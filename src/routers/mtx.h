// The router device: one routing matrix or vision switcher of any supported make. The core keeps the
// stored settings with their level table, picks one driver per make code, opens the connection (a pipe
// over TCP or a serial line), keeps the state matrix of which source feeds each destination on each
// level, queues crosspoint commands for makes that take one command at a time, reopens a lost
// connection every 10 seconds and tells its owner of every crosspoint change through the owner hook.
//
// Every number at this interface is 1-based: destination 1 is the first output, source 1 the first
// input, level 1 the first level; level 0 means all levels. Everything runs on the main thread.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"

// ---- stored records (host order; kept by the device server with the device list) ----

constexpr u16 kMTX_MAX_LEVELS = 15;

// Level flags.
enum : u32 {
  kMTX_LEVEL_MARRY_NEXT = 8,  // "Marry next": a command on this level is also sent to the next one
};

// One level of the router, 60 bytes.
typedef struct MtxLevel {
  Str33 name;          //  0: at most 33 characters
  u16 id;              // 34: shown in the status panel
  u16 destinations;    // 36: destination count
  u16 sources;         // 38: source count
  u8 zero1[4];         // 40
  u32 flags;           // 44: kMTX_LEVEL_...
  u8 zero2[2];         // 48
  i16 numberingBase;   // 50: added to a destination index to form the output number shown
  u8 hwAddress;        // 52: hardware address of the level, for makes that address levels
  u8 zero3;            // 53
  i16 inputOffset;     // 54: added to a source before it goes on the wire (-1000 .. 1000)
  i16 outputOffset;    // 56: added to a destination before it goes on the wire (-1000 .. 1000)
  u8 zero4[2];         // 58
} MtxLevel;
static_assert(sizeof(MtxLevel) == 60);
static_assert(offsetof(MtxLevel, id) == 34 && offsetof(MtxLevel, flags) == 44);
static_assert(offsetof(MtxLevel, numberingBase) == 50 && offsetof(MtxLevel, hwAddress) == 52);
static_assert(offsetof(MtxLevel, inputOffset) == 54 && offsetof(MtxLevel, outputOffset) == 56);

// Option bits of the settings.
enum : u32 {
  kMTX_OPT_SECOND = 2,       // a switch of the settings dialog, stored and not read by the router
  kMTX_OPT_WAIT_REPORT = 4,  // after a command, leave the state alone and wait for the router's report
};

// The settings of one router, 1548 bytes.
typedef struct MtxSettings {
  Str63 name;                      //    0: the router's name
  u32 make;                        //   64: make code (kMTX_MAKE_...); default 1 (simulated)
  u16 levelCount;                  //   68: 1 .. 15; default 4
  u8 zero1[2];                     //   70
  MtxLevel levels[kMTX_MAX_LEVELS];//   72
  u32 options;                     //  972: kMTX_OPT_...
  u16 legacy976;                   //  976: written as 30, not read
  u16 legacy978;                   //  978: written as 30, not read
  u8 zero2[2];                     //  980
  u16 pause;                       //  982: pause after a command, in ticks
  u16 pollInterval;                //  984: in ticks; default 2
  u16 legacy986;                   //  986: written as 8, not read
  CLS_ADR address;                 //  988: the connection
  u16 devId;                       // 1444: unit address ("Dev ID") for makes that address a unit
  u8 zero3[2];                     // 1446
  u32 remoteDeviceId;              // 1448: device id of a router of another device server
  u8 zero4[96];                    // 1452
} MtxSettings;
static_assert(sizeof(MtxSettings) == 1548);
static_assert(offsetof(MtxSettings, make) == 64 && offsetof(MtxSettings, levelCount) == 68);
static_assert(offsetof(MtxSettings, levels) == 72 && offsetof(MtxSettings, options) == 972);
static_assert(offsetof(MtxSettings, legacy976) == 976 && offsetof(MtxSettings, pause) == 982);
static_assert(offsetof(MtxSettings, pollInterval) == 984 && offsetof(MtxSettings, legacy986) == 986);
static_assert(offsetof(MtxSettings, address) == 988 && offsetof(MtxSettings, devId) == 1444);
static_assert(offsetof(MtxSettings, remoteDeviceId) == 1448);

// Make codes. Every code without a driver of its own runs the simulated router.
enum : u32 {
  kMTX_MAKE_SIMULATED = 1,
  kMTX_MAKE_LEITCH = 6,         // Leitch terminal protocol, long form
  kMTX_MAKE_PROBEL = 7,         // Pro-Bel, 0xFF-framed
  kMTX_MAKE_PROBEL_DLE = 8,     // Pro-Bel, DLE-framed
  kMTX_MAKE_PESA = 9,
  kMTX_MAKE_VIKINX = 11,
  kMTX_MAKE_VANTOR = 13,
  kMTX_MAKE_QUARTZ = 14,
  kMTX_MAKE_KRAMER2K = 16,
  kMTX_MAKE_KRAMERSD7308 = 17,
  kMTX_MAKE_VORTEX = 18,
  kMTX_MAKE_PHILIPS = 19,
  kMTX_MAKE_MARC = 20,
  kMTX_MAKE_KLOTZ = 22,
  kMTX_MAKE_DEVSRV = 23,        // a router device of another device server
  kMTX_MAKE_LEITCH_SHORT = 24,  // Leitch terminal protocol, short form
  kMTX_MAKE_SATURN = 25,
  kMTX_MAKE_SIGMA = 26,
  kMTX_MAKE_SONYCART = 27,      // 27, 28 and 29
  kMTX_MAKE_SONYCART2 = 28,
  kMTX_MAKE_SONYCART3 = 29,
  kMTX_MAKE_CVSW = 30,
  kMTX_MAKE_SONY_DFS = 31,
  kMTX_MAKE_KRAMERASCII = 32,
  kMTX_MAKE_GVGRCL = 33,
  kMTX_MAKE_DATAVIDEO_SE800 = 34,
  kMTX_MAKE_PROBEL_MCS = 35,
  kMTX_MAKE_TX5XX = 36,
};

// ---- the router object ----

// Capability word.
enum : u32 {
  kMTX_CAP_ALL_LEVELS = 32,  // the make switches all levels with one command
};

// Open flags, set by the driver at open.
enum : u32 {
  kMTX_OPEN_PIPE = 1,    // the core opens a pipe to the settings' address
  kMTX_OPEN_BYTES = 2,   // the core reads waiting bytes and feeds them to the driver
  kMTX_OPEN_QUEUE = 4,   // crosspoint commands go through the command queue
  kMTX_OPEN_SHARED = 8,  // the router is idled by the module's shared idle hook "MTX API"
};

// Busy word, owned by the driver; the queue is drained only while it is 0.
enum : u32 {
  kMTX_BUSY_STATUS = 1,   // a status request awaits its answer
  kMTX_BUSY_COMMAND = 2,  // a crosspoint command awaits its answer
};

// Cell flags.
enum : u32 {
  kMTX_CELL_CHANGED = 1,  // changed at least once
};

// One level and destination of the state, stored level by level
// (cell = level index x state width + destination index).
typedef struct MtxStateCell {
  u16 source;   // 1-based; 0 = unknown or off
  u16 output;   // destination index + numbering base + 1
  QVT changed;  // time of the last change; day 0 until the first
  u32 flags;    // kMTX_CELL_...
  u32 zero;
} MtxStateCell;
static_assert(sizeof(MtxStateCell) == 20);

// One queued crosspoint command.
typedef struct MtxQueueEntry {
  u16 destination;  // 1-based
  u16 source;
  u16 level;        // 1-based, 0 = all levels
  u32 user;         // the caller's word, kept, not passed to the driver
} MtxQueueEntry;
static_assert(sizeof(MtxQueueEntry) == 12);

typedef struct MtxRouter MtxRouter;

// Owner messages.
enum : u32 {
  kMTX_MSG_CROSS_CHANGED = 3,  // data: the u16 new source; destination and level 1-based
};

// The owner's hook; its result is ignored.
typedef u8 (*MtxOwnerHook)(MtxRouter* router, u32 message, void* data, u16 destination, u16 level,
                           u32 zero, void* refcon);

// Driver messages. The driver answers true or false; false on a command means not now.
enum : u32 {
  kMTX_DRV_SET = 1,       // a source, b destination, c level (0 = all)
  kMTX_DRV_OPEN = 3,      // before anything else: set capability, open flags, private size
  kMTX_DRV_OPENED = 4,    // the pipe opened, or at once without a pipe
  kMTX_DRV_REOPENED = 5,  // the pipe re-opened after a break
  kMTX_DRV_DISPOSE = 6,   // before the pipe is killed
  kMTX_DRV_IDLE = 7,      // each MTX_IDLE
  kMTX_DRV_WRITTEN = 8,   // after each successful _MTX_TXD_BUF: p bytes, q length
  kMTX_DRV_CLOSED = 9,    // the pipe closed
  kMTX_DRV_WAITING = 10,  // bytes wait: p points to the u16 count, which the driver may lower
  kMTX_DRV_BYTES = 11,    // bytes read: p bytes, q count (at most 200)
  kMTX_DRV_SELECT = 12,   // a set request with destination 0: a the selector
};

// Answers of a driver to kMTX_DRV_SET beside true and false: the command can never be sent (a
// source or destination the make cannot express). The core drops such a queued entry with a log
// line instead of retrying it for good.
enum : u8 {
  kMTX_DRV_NEVER = 2,
};

typedef u8 (*MtxDriverProc)(MtxRouter* router, u32 message, MtxSettings* settings, u16 a, u16 b, u16 c,
                            void* p, u32 q, void* priv);

struct MtxRouter {
  MtxRouter* next;          // the module's router list
  MtxRouter* prev;
  MtxSettings settings;     // the router's copy; its name is the device's name
  u32 capability;           // kMTX_CAP_..., set by the driver at open
  u32 openFlags;            // kMTX_OPEN_..., set by the driver at open
  u32 busy;                 // kMTX_BUSY_..., owned by the driver
  u32 privateSize;          // size of the driver's private block, set by the driver at open
  MtxStateCell* state;      // level count x state width cells (owned)
  u16 stateWidth;           // the largest destination count + numbering base over the levels
  MtxDriverProc driver;
  MtxQueueEntry* queue;     // the command queue (owned)
  u16 queueCapacity;
  u16 queueCount;
  MtxOwnerHook hook;
  void* refcon;
  CLS_PIPE* pipe;           // owned; NULL when the driver asked for none
  void* priv;               // the driver's private block; NULL while the driver opens
  void* panel;              // the status panel while one is attached
  u8 wasOpen;               // the connection has been open once: a later open is a resumption
  u8 disposing;             // MTX_DISPOSE is under way
};

// ---- the device ----

// The default settings: make 1, four levels "SDi", "A1" .. "A4" of 64 by 64 (five records filled).
void MTX_INIT_PREFS(MtxSettings* settings);
// A new router (NULL when it cannot be opened). A non-empty name replaces the settings' name; flags 1
// asks for the shared idle hook. The caller's settings receive what the driver forced.
MtxRouter* MTX_NEW(ConstStringPtr name, MtxSettings* settings, u8 flags, MtxOwnerHook hook, void* refcon);
// One step of the router; 0 for no router.
u8 MTX_IDLE(MtxRouter* router);
// Closes the router and clears the caller's pointer; 0 when it held none.
u8 MTX_DISPOSE(MtxRouter** router);
// Sets a crosspoint; destination 0 passes the source to the driver as a selector and answers false.
bool MTX_SET_CROSS(MtxRouter* router, u16 destination, u16 source, u16 level, u32 user);
// Reads the known source (0 when unknown); false for level or destination 0 or no source pointer.
bool MTX_GET_CROSS(MtxRouter* router, u16 destination, u16* source, u16 level);

// ---- the device client of routers of another device server (make 23) ----
// The device server's client library sits above the routers, so the server installs these calls
// at start; without them such a router does not open.
typedef struct MtxRemoteClient {
  bool (*init)(ConstStringPtr name);                                    // starts the client once
  void* (*capture)(CLS_ADR* address, u32 deviceId, u8 flags, u16 mode);  // NULL when refused
  u32 (*command)(void* capture, u16 code, u32 p1, u32 p2, u32 p3, u32 p4);  // 0 when not sent
  void (*release)(void* capture);
} MtxRemoteClient;
void MTX_SET_REMOTE_CLIENT(const MtxRemoteClient* client);

// The device chooser of the settings dialog's "Select Device" (make 23), which the server installs
// beside the client above: the client started once under a name, then a router device of the
// server at the address chosen (its id; 0 for none).
typedef struct MtxRemoteSelect {
  bool (*init)(ConstStringPtr name);
  u32 (*select)(CLS_ADR* address, ConstStringPtr title);
} MtxRemoteSelect;
void MTX_SET_REMOTE_SELECT(const MtxRemoteSelect* select);
u32 MTX_REMOTE_SELECT_DEVICE(CLS_ADR* address, ConstStringPtr title);

// ---- the windows (mtx_ui; through the window services, none without a user interface) ----

// The settings dialog on a copy of the settings; true (and the record written) when confirmed.
bool MTX_EDIT_PREFS(MtxSettings* settings);
// The status panel of a router (window class 7030), shown; answers the panel window. While it is
// open it is the router's owner hook and passes every message on to the hook it displaced.
void* MTX_PANEL_ATTACH(MtxRouter* router);
// Closes the router's panel, if it has one; the router gets its owner's hook back.
void MTX_PANEL_DETTACH(MtxRouter* router);

// The make pop-up's item of a make code (1 for a make without one) and the make of an item; the
// "HW Address" column's next step (0, 1, 2, 4 ... 128, 0) and its text.
u32 _MTX_PREFS_ITEM_TO_MAKE(u16 item);
u16 _MTX_PREFS_MAKE_TO_ITEM(u32 make);
u8 _MTX_PREFS_HW_STEP(u8 address);
void _MTX_PREFS_HW_TEXT(u8 address, StringPtr out);
// The status panel tree's cell hook (user data: the panel window's user data).
u32 _MTX_PANEL_TREE_HOOK(void* tree, u16 message, void* item, void* data, void* userData);
void* _MTX_PANEL_TREE(MtxRouter* router);  // the tree of the router's panel, if it has one

// ---- for the drivers ----

// Writes the bytes synchronously to the router's pipe, then tells the driver (message 8).
bool _MTX_TXD_BUF(MtxRouter* router, const void* bytes, u16 length);
// Records a report or a command: level 0 records on every configured level; each changed cell raises
// owner message 3.
void _MTX_STATE_SET(MtxRouter* router, u16 source, u16 destinationIndex, u16 level);
// The cell of a 0-based destination index and level index, or NULL.
MtxStateCell* _MTX_STATE_GET(MtxRouter* router, u16 destinationIndex, u16 levelIndex);
// The pipe's status hook.
void _MTX_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);

