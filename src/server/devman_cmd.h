// Command execution and the device handler contract: commands accepted from clients, trigger rules
// and the server itself, scheduled (at once, at a time, after a delay, on a player's time code),
// run one at a time per device with a time-out and a queue, handed to the device's handler, and
// completed with a result that goes back to the client when it asked for one.
//
// The handler contract, handler(device, operation, command):
//   1 open the driver from the description's settings (nonzero: opened)
//   2 close it            3 idle it (every pass)          4 edit its settings
//   5 execute the command given: 0 it could not be started; nonzero it was taken (completed
//     already, or a completion follows). A handler of an unopened device completes it with
//     result 3 (DEVMAN_DEVICE_NOT_OPENED).
// A completion always names its command: _DEVMAN_DEVICE_CMD_CALLBACK_ONE(device, command) from
// inside operation 5, or, for a completion that comes later, the reference taken with
// DEVMAN_DEVICE_CMD_REF when the operation started. A completion whose command is no longer in
// progress (it timed out, was stopped or flushed) is dropped, so it can never end the next one.
#pragma once

#include "net/cls_pipe.h"
#include "server/devman.h"
#include "server/tim.h"

// What becomes of a command's result: the result sender of network commands.
typedef void (*DEVMAN_RESULT_ROUTINE)(DEVMAN_DEVICE* device, u32 captureId, DEVMAN_CMD* cmd, CLS_PIPE* pipe);

// Result routines travel in the command block's 32-bit server slot as handles, never as
// addresses: 0 none, kDEVMAN_CB_RESULT_CLS the network result sender.
enum : u32 { kDEVMAN_CB_NONE = 0, kDEVMAN_CB_RESULT_CLS = 1 };
u32 DEVMAN_CB_HANDLE(DEVMAN_RESULT_ROUTINE routine);
DEVMAN_RESULT_ROUTINE DEVMAN_CB_ROUTINE(u32 handle);

// Time-outs of the command in progress, in ticks.
constexpr u32 kDEVMAN_CMD_TIMEOUT = 30 * 60;
constexpr u32 kDEVMAN_SEARCH_TIMEOUT = 240 * 60;
extern const char kDEVMAN_TEXT_FAILED[];  // "Command failed"

// The device window's lamps: commands started and not yet completed (never below 0), and 1
// whenever a command starts, 0 when a handler refused one.
extern i32 gCOMMANDINPROGESS;
extern u8 gCOMMANDSTARTED;

// ---- devices and their handlers (each tolerates a device without handler) ----
// Binds the type's handlers and opens the device; false when it could not.
bool DEVMAN_DEVICE_INIT(DEVMAN_DEVICE* device);
void DEVMAN_DEVICE_KILL(DEVMAN_DEVICE* device);
void DEVMAN_DEVICE_SETUP(DEVMAN_DEVICE* device);
// Writes the type's default driver settings into the description; always 1.
u32 DEVMAN_DEVICE_INIT_PREFS(MED_INFO* info);
// Handler idle, the command time-out and the next queued command.
void DEVMAN_DEVICE_IDLE(DEVMAN_DEVICE* device);
// Operation 5 of a device that is not opened: result 3, completed at once; answers 1.
u32 DEVMAN_DEVICE_NOT_OPENED(DEVMAN_DEVICE* device, DEVMAN_CMD* cmd);

// ---- commands ----
// Takes the block (the caller no longer owns it). True when started or scheduled; otherwise the
// result routine has had the block with its result.
bool DEVMAN_DEVICE_CMD(DEVMAN_CMD* cmd, DEVMAN_RESULT_ROUTINE routine, CLS_PIPE* pipe);
// Runs the command now, or queues it while the device is busy. True when it took the block; false
// (the caller keeps the block) for a null device or block or a command that could not start.
bool DEVMAN_DEVICE_CMD_EXECUTE(DEVMAN_DEVICE* device, DEVMAN_CMD* cmd);
// The timed-event callback of scheduled commands.
u32 DEVMAN_DEVICE_CMD_TIMER(TimEvent* event, u16 message, void* refcon);
// Completes cmd when it is still the device's command in progress; otherwise nothing.
void _DEVMAN_DEVICE_CMD_CALLBACK_ONE(DEVMAN_DEVICE* device, DEVMAN_CMD* cmd);
// A reference to the device's command in progress (0 when none), for a completion that comes
// later; completing by it finds the device again and does nothing when the command has ended.
u32 DEVMAN_DEVICE_CMD_REF(const DEVMAN_DEVICE* device);
bool _DEVMAN_DEVICE_CMD_CALLBACK_REF(u32 ref);
// The command in progress that the reference names, and its device; NULL when it has ended.
DEVMAN_CMD* DEVMAN_DEVICE_CMD_BY_REF(u32 ref, DEVMAN_DEVICE** device);
// Sets the command's result and its text (a C text, cut to what the block holds).
void DEVMAN_CMD_SET_RESULT(DEVMAN_CMD* cmd, u32 result, const char* text);
// Puts the command in progress back at the end of the device's queue, uncompleted, to run again
// later; false (nothing changed) when there is none or the queue cannot grow.
bool DEVMAN_DEVICE_CMD_REQUEUE(DEVMAN_DEVICE* device);
// The network result sender: message 9 with the whole block when the client asked for it; always
// frees the block.
void DEVMAN_DEVICE_CMD_RESULT_CLS(DEVMAN_DEVICE* device, u32 captureId, DEVMAN_CMD* cmd, CLS_PIPE* pipe);
// Flush Events (52), Flush One Event (53), Send Status (54) and Recording Formats (112) on the
// command in progress; false for any other code.
bool _DEVMAN_DEVICE_GLOBAL_CMD(DEVMAN_DEVICE* device);
// The device is going: its command in progress, its queue and its scheduled commands complete
// with result 3 without reaching it.
void DEVMAN_DEVICE_CMD_ABANDON(DEVMAN_DEVICE* device);

#ifdef TAVIK_TEST_SEAMS
// Tests bind scripted handlers to a type in place of the type's own (NULL handler: the type's own
// again); devices opened afterwards get them.
void DEVMAN_DEVICE_TEST_BIND(u16 type, DEVMAN_DEVICE_HANDLER handler, DEVMAN_DEVICE_CLIP_HANDLER clipHandler);
void DEVMAN_DEVICE_TEST_UNBIND_ALL();
#endif
