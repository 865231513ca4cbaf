// What the player system's own files share and no one else calls.
#pragma once

#include <cstdint>

#include "players/mpr.h"

// Command 35 on one record: the driver's abort, then the queue fails with -1. 0 when the driver
// cannot abort (the queue stays).
u8 _MPR_DEV_ABORT(MPR_DEV* player);
// A new clip ref: from 1 upwards, never 0 nor kMPR_FIRST_CLIP; the counter restarts with the system.
u32 _MPR_CLIPREF_NEW();
void _MPR_CLIPREF_RESET();
// Frees every entry of the handle table (the system stops).
void _MPR_HANDLE_RESET();
// Rebuilds the open-clip part of the status from the player's open clips.
void _MPR_DEV_REBUILD_CLIP_STATUS(MPR_DEV* player);

// A token for a lower driver's completion reference: it names one action at the time it was taken
// and stays safe after the action went back to the pool. Taking it back frees it; a lower driver
// calls every accepted completion exactly once, so each token is taken back once.
std::uintptr_t _MPR_ACTION_TOKEN_NEW(MPR_ACTION* action);
MPR_ACTIONREF _MPR_ACTION_TOKEN_TAKE(std::uintptr_t token);
// The action a live token names, or none (the token stays).
MPR_ACTION* _MPR_ACTION_TOKEN_PEEK(std::uintptr_t token);

// Writes one timing slot of a setup as its four bytes.
inline void _MPR_SET_TIMING(DEVSETUP* setup, u16 slot, u8 hours, u8 minutes, u8 seconds, u8 frames) {
  setup->timing[slot] = SMPTERec{hours, minutes, seconds, frames};
}
// The frames of one timing slot of the player's setup.
u32 _MPR_TIMING_FRAMES(const MPR_DEV* player, u16 slot);
// Sets or clears each player state bit of the table whose lower bit is set in word (or whose own
// test says so), as the drivers translate a lower driver's status word.
struct MPR_BITMAP {
  u32 lower;
  u32 player;
};
void _MPR_DEV_APPLY_STATE_BITS(MPR_DEV* player, u32 word, const MPR_BITMAP* map, u32 count);
void _MPR_DEV_APPLY_DEV_BITS(MPR_DEV* player, u32 word, const MPR_BITMAP* map, u32 count);
// Play and still from what a player's clips do: play when one plays (still cleared), else still
// when one stands still (play cleared), else neither.
void _MPR_DEV_SET_PLAY_STILL(MPR_DEV* player, bool playing, bool still);
// Stores a time code word in one of the status's time codes; a change marks the status changed.
void _MPR_DEV_SET_TC(MPR_DEV* player, SMPTERec* field, u32 value);

// ---- the disk-server players over the VDCP client and its AMP twin (mpr_vdcp.cpp) ----
struct VdcpDriver;
typedef u8 (*MPR_VDCP_PORT_CONTROL)(VdcpDriver* driver, u32 action, f32 speed, void* argument, u32 handle,
                                    u32 (*completion)(VdcpDriver*, u32, i32, void*, u32, std::uintptr_t),
                                    std::uintptr_t refcon);
typedef u8 (*MPR_VDCP_DISK_CONTROL)(VdcpDriver* driver, u32 action, void* unused,
                                    u32 (*completion)(VdcpDriver*, u32, i32, void*, u32, std::uintptr_t),
                                    std::uintptr_t refcon);
// The command mapping of both, on the driver's own control entries.
u8 _MPR_DEV_CONTROL_VDCP_WITH(MPR_DEV* player, MPR_ACTION* action, MPR_VDCP_PORT_CONTROL portControl,
                              MPR_VDCP_DISK_CONTROL diskControl);
// Completion of every request of both (the lower driver's action, result, data and handle).
u32 _MPR_DEV_VDCP_DISK_COMPL(VdcpDriver* driver, u32 action, i32 result, void* data, u32 handle,
                             std::uintptr_t token);
// Owner hook of both: time and status word reports.
u32 _MPR_DEV_VDCP_HOOK(void* driver, u32 what, u32 which, u32 value, void* data, void* refcon);
