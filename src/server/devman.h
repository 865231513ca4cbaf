// The device manager: the machine's device list and its devices file, captures, the status pass
// that pushes every device's status to the captures that hold it, and the entry point for every
// client message, pipe status and file transfer of the device server.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_pipe.h"
#include "server/devman_msg.h"
#include "net/qv_server.h"

typedef struct DEVMAN_DEVICE DEVMAN_DEVICE;
typedef struct DEV_CLIP DEV_CLIP;

// The device handler bound by type when a device opens: handler(device, operation, command).
typedef u32 (*DEVMAN_DEVICE_HANDLER)(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
// The clip handler of clip devices: clipHandler(device, operation, command, clip).
typedef u32 (*DEVMAN_DEVICE_CLIP_HANDLER)(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd, DEV_CLIP* clip);
// Sends one status message to one capture; false when it could not (the capture is then released).
typedef bool (*DEVMAN_STATUS_SENDER)(DEVMAN_DEVICE* device, u32 captureId, DEVMAN_STATUS_MSG* msg, u32 refcon);

// Device states.
enum : u16 {
  kDEVMAN_FREE = 1,      // no capture
  kDEVMAN_CAPTURED = 2,  // at least one capture
};

// One capture of a device.
typedef struct DEVMAN_CAPTURE {
  u16 usage;                    // kDEVMAN_USAGE_ or any value the client gave
  Str63 user;                   // the capturing user's name
  u32 captureId;                // unique while the program runs, first 1
  u32 pipe;                     // handle (CLS_PIPE id) of the pipe that made it; 0 for local captures
  DEVMAN_STATUS_SENDER sender;  // NULL: the capture gets no status messages
  u32 refcon;                   // the sender's refcon: the pipe's handle for network captures
} DEVMAN_CAPTURE;

// One node of the device list (zero-filled when made).
struct DEVMAN_DEVICE {
  DEVMAN_DEVICE* next;                     // device list, in creation order
  DEVMAN_DEVICE* prev;
  u16 state;                               // kDEVMAN_FREE or kDEVMAN_CAPTURED
  MED_STATUS status;                       // current status, kept up to date by the handler
  MED_STATUS sentStatus;                   // the status as last distributed
  MED_INFO info;                           // the stored description with the driver settings
  DEVMAN_CAPTURE* captures;                // MEM_DB_ array, in capture order
  u16 captureCount;
  u8 busy;                                 // set by the router handlers while they switch
  u8 opened;                               // 1 once the handler's open succeeded
  DEVMAN_REC_FORMAT* formats;              // MEM_DB_ array owned by the handler
  u16 formatCount;
  u32 player;                              // the player behind a media player device
  void* driver;                            // the handler's driver object
  DEVMAN_DEVICE_HANDLER handler;           // NULL until a handler is bound
  DEVMAN_DEVICE_CLIP_HANDLER clipHandler;  // NULL for devices without clips
  DEVMAN_CMD** queue;                      // MEM_DB_ array of waiting commands, first to run first
  u16 queueCount;
  DEVMAN_CMD* _PENDING;                    // the command in progress, or NULL
  u32 timeout;                             // tick mark: deadline of the command in progress
  u32 pendingRef;                          // names the command in progress for late completions
  u32 handle;                              // what a command block's device slot holds (never 0)
};

// The manager's own state.
typedef struct DEVMAN_STATE {
  DEVMAN_DEVICE* devices;   // the device list
  QV_SERVER* server;        // NULL before DEVMAN_INIT and after DEVMAN_KILL
  QVFSSPEC folder;          // where the devices file lives (the server's data folder)
  i32 updateTicks;          // position-only changes go out at most this often
  u32 updateDeadline;       // tick mark
  i32 forcedTicks;          // every status goes out at least this often
  u32 forcedDeadline;       // tick mark
  u32 captureCounter;       // last capture id given
  u32 sequenceCounter;      // last command sequence id given
  u32 handleCounter;        // last device handle given
  u8* triggers;             // the trigger rules as read, count x kDEVMAN_TRIGGER_SIZE bytes
  u32 triggerCount;
} DEVMAN_STATE;

extern DEVMAN_STATE gDEVMAN;

constexpr u32 kDEVMAN_FORCED_TICKS = 120;
constexpr u32 kDEVMAN_UPDATE_TICKS = 15;
constexpr u32 kDEVMAN_TRIGGER_SIZE = 1816;
constexpr u32 kDEVMAN_DEVS_TAG = 0x44455653;  // 'DEVS'

// ---- life ----
// forcedTicks and updateTicks 0 select 120 and 15.
void DEVMAN_INIT(QV_SERVER* server, QVFSSPEC* folder, i32 forcedTicks, i32 updateTicks);
void DEVMAN_IDLE();  // one status pass; nothing while there is no server
void DEVMAN_KILL();

// ---- registry ----
// Appends a device made from a copy of the description (NULL: the default one), opens it and
// logs it. NULL when memory is short.
DEVMAN_DEVICE* DEVMAN_DEVICE_NEW(const MED_INFO* info);
void DEVMAN_DEVICE_INFO_DEFAULT(MED_INFO* info);  // "New Device", a new id, a VTR with defaults
void DEVMAN_DEVICE_DISPOSE(u32 deviceId);
DEVMAN_DEVICE* DEVMAN_FIND_BY_ID(u32 id);         // id 1 answers the first device of the list
DEVMAN_DEVICE* DEVMAN_FIND_BY_NAME(ConstStringPtr name);
DEVMAN_DEVICE* DEVMAN_FIND_BY_CAP_ID(u32 captureId);
DEVMAN_DEVICE* DEVMAN_FIND_BY_HANDLE(u32 handle);  // the device a command block's slot names
bool DEVMAN_EXIST(const DEVMAN_DEVICE* device);
u32 DEVMAN_COUNT();
// The devices file "Devices V2" and its copy "Devices.bak" in the folder.
bool DEVMAN_READ_DEVS(QVFSSPEC* folder);
bool DEVMAN_WRITE_DEVS(QVFSSPEC* folder);

// ---- captures ----
// A new capture; the caller owns the returned block. NULL when the device is unknown, when an
// exclusive capture meets any other capture of the device, or when memory is short.
DEV_CAP* DEVMAN_DEVICE_CAPTURE(ConstStringPtr user, u32 deviceId, u16 usage, CLS_PIPE* pipe,
                               DEVMAN_STATUS_SENDER sender, u32 refcon);
bool DEVMAN_DEVICE_RELEASE(u32 captureId);
// The capture with that id, or NULL; and whether it was made through that pipe.
DEVMAN_CAPTURE* DEVMAN_CAPTURE_FIND(u32 captureId);
bool DEVMAN_CAPTURE_IS_FROM(u32 captureId, const CLS_PIPE* pipe);

// ---- messages (from the application's server callbacks) ----
bool DEVMAN_HANDLE_CLS_DATA(u32 code, void* data, u32 size, CLS_PIPE* pipe);  // true: consumed
u32 DEVMAN_HANDLE_CLS_STATUS(CLS_PIPE* pipe, i16 status);                     // always 1
bool DEVMAN_HANDLE_CLS_FILE(void* refcon, i16 event, QVFSSPEC* file, u32 code, u32 size, CLS_PIPE* pipe,
                            u32 extraSize, void* extra);

// ---- status ----
// The status sender of network captures: message 10 to the pipe whose handle is the refcon.
bool DEVMAN_DEVICE_CMD_STATUS_CLS(DEVMAN_DEVICE* device, u32 captureId, DEVMAN_STATUS_MSG* msg, u32 refcon);
// The message server's replacement test: a waiting status for the same device and capture.
u8 _DEVMAN_STATUS_REPLACE(u32 code, void* queued, void* fresh);
// 0 equal, 1 changed, 2 only the position changed.
u16 _DEVMAN_MED_STATUS_COMPARE(const MED_STATUS* current, const MED_STATUS* sent);
// Sends the device's current status to each of its captures that has a sender.
void _DEVMAN_DEVICE_SND_STATUS(DEVMAN_DEVICE* device);

// ---- logging ----
// One line through the application server's log (classes 1 to 3 as its settings allow).
void _DEVMAN_LOG(u16 logClass, const char* text, i32 code);
