// Command execution and the device handler contract: commands accepted from clients, run one at a
// time per device, and their results sent back; devices opened and closed through their handlers.
#pragma once

#include "net/cls_pipe.h"
#include "server/devman.h"

// What becomes of a command's result: the result sender of network commands.
typedef void (*DEVMAN_RESULT_ROUTINE)(DEVMAN_DEVICE* device, u32 captureId, DEVMAN_CMD* cmd, CLS_PIPE* pipe);

// Result routines travel in the command block's 32-bit server slot as handles, never as
// addresses: 0 none, kDEVMAN_CB_RESULT_CLS the network result sender.
enum : u32 { kDEVMAN_CB_NONE = 0, kDEVMAN_CB_RESULT_CLS = 1 };
u32 DEVMAN_CB_HANDLE(DEVMAN_RESULT_ROUTINE routine);
DEVMAN_RESULT_ROUTINE DEVMAN_CB_ROUTINE(u32 handle);

// ---- devices and their handlers (each tolerates a device without handler) ----
bool DEVMAN_DEVICE_INIT(DEVMAN_DEVICE* device);  // opens; false when it could not
void DEVMAN_DEVICE_KILL(DEVMAN_DEVICE* device);
void DEVMAN_DEVICE_SETUP(DEVMAN_DEVICE* device);
u32 DEVMAN_DEVICE_INIT_PREFS(MED_INFO* info);
// Handler idle, the command time-out and the next queued command.
void DEVMAN_DEVICE_IDLE(DEVMAN_DEVICE* device);

// ---- commands ----
// Takes the block (the caller no longer owns it). True when started or scheduled; otherwise the
// result routine has had the block with its result.
bool DEVMAN_DEVICE_CMD(DEVMAN_CMD* cmd, DEVMAN_RESULT_ROUTINE routine, CLS_PIPE* pipe);
// The network result sender: message 9 with the whole block when the client asked for it; always
// frees the block.
void DEVMAN_DEVICE_CMD_RESULT_CLS(DEVMAN_DEVICE* device, u32 captureId, DEVMAN_CMD* cmd, CLS_PIPE* pipe);
