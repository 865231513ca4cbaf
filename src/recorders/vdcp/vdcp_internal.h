// What the VDCP client's files share: the link and status side (vdcp.cpp), the actions, cues and
// list walk (vdcp_action.cpp), and the core it shares with the AMP client (vdcp_core.cpp, used by
// vdcp_amp.cpp too). Not for other modules.
#pragma once

#include <string>

#include "framework/qv_ui_services.h"
#include "recorders/stdp.h"
#include "recorders/vdcp/vdcp.h"

constexpr u32 kVDCP_CUE_WATCHDOG_S = 20;
constexpr u32 kVDCP_STATUS_PERIOD_S = 10;

// With trace on: when the last delayed play and the first delayed play were sent (clock cycles).
extern u32 gPLAYTEST;
extern u32 gPLAYTEST2;

// Log entries carry the driver's name as their text; trace entries only with trace on.
void _VDCP_LOG(VdcpDriver* d, const char* where, i32 code, const std::string& extra = "");
void _VDCP_TRACE(VdcpDriver* d, const char* where, i32 code = 0, const std::string& extra = "");
void _VDCP_REPORT(VdcpDriver* d, u32 item, void* value);
void _VDCP_SET_STATUS(VdcpDriver* d, u32 status);
// Command groups: X the preset group, Y the sense group, standard or extended.
inline u8 _VDCP_X(const VdcpDriver* d) { return d->extended ? 0xA : 0x2; }
inline u8 _VDCP_Y(const VdcpDriver* d) { return d->extended ? 0xB : 0x3; }
// Queues one command; false when the port cannot take it.
bool _VDCP_SEND(VdcpDriver* d, u32 tag, u8 group, u8 second, const u8* data = nullptr, u8 length = 0,
                STDP_COMPLETION completion = nullptr, STDP_REF ref = 0, STDP_REF ref2 = 0);
// An ID as the server reads it: extended, a length byte and the characters; standard, 8
// characters padded with spaces. Answers the bytes written (at most 64).
u8 _VDCP_PUT_ID(const VdcpDriver* d, ConstStringPtr id, u8* out);
// 0 when the side has no port configured, else 1 (the select may already be in effect).
u8 _VDCP_SELECT_PORT(VdcpDriver* d, bool record);

// The pipe's status hook: the link flag and the reopen 3 s after a close or a failed connect.
void _VDCP_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);

// ---- actions, cues, the list walk (vdcp_action.cpp) ----
VdcpOpenClip* _VDCP_FIND_CLIP(VdcpDriver* d, u32 handle);
// A new open clip with the next handle (the AMP drivers count their own); NULL without memory.
VdcpOpenClip* _VDCP_NEW_CLIP(VdcpDriver* d, const VdcpClip& clip, u8 recorded);
bool _VDCP_PENDING_LISTED(VdcpDriver* d, const VdcpPendingAction* pa);
u32 _VDCP_STDP_CONTROL_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref);
u32 _VDCP_CLOSE_RECORD_CLIP_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length,
                                       STDP_REF ref);
// The action a cue was run for, once the clip is cued; a refusal ends the caller with kDECK_FAILED.
void _VDCP_RUN_AFTER_CUE(VdcpDriver* d, u32 action, u32 handle, VDCP_COMPLETION completion, DECK_REF refcon);
void _VDCP_CUE_CLIP_DONE(VdcpDriver* d, bool failed);
// Port status 2 announced a change of the server's IDs: the list goes; a walk reading durations ends.
void _VDCP_DISCARD_IDS(VdcpDriver* d);
// The list walk's replies ('list' and 'idsi').
void _VDCP_LIST_REPLY(VdcpDriver* d, StdpCommand* cmd, u32 code, const u8* data, u32 length);
// Kill: the timers go without firing, the list walk and the cue end with kDECK_ABORTED.
void _VDCP_END_ALL(VdcpDriver* d);

// ---- the core of the VDCP and AMP clients (vdcp_core.cpp) ----
// Calls a caller's completion, when there is one.
void _VDCP_CALL(VdcpDriver* d, VDCP_COMPLETION completion, u32 action, i32 result, void* data, u32 handle,
                DECK_REF refcon);
// How a new driver starts: its name's label (the address follows), the pipe's status hook and
// serial port index, the protocol engine port's parameters and event hook, the monitor window.
struct VdcpStart {
  const char* label;
  CLS_STATUS_HOOK pipeStatus;
  u16 serialIndex;
  StdpParams params;
  STDP_EVENT_HOOK portEvent;
  u16 monitorWindow;
  QVWINDHOOK monitorHook;
};
// The rest of a new driver whose settings are in place: named, its pipe and port made, the owner
// set, the connect under way and its monitor window open when a window layer is there. Null, with
// the driver freed, when the pipe or the port cannot be made.
VdcpDriver* _VDCP_START(VdcpDriver* d, const VdcpStart& start, DeckOwnerHook ownerHook, void* ownerRefcon);
// The reply to a tracked action's command (none when the action is no longer pending): the action
// taken off and its caller told, aborted while the driver dies, done on a reply, failed otherwise.
void _VDCP_PENDING_END(VdcpDriver* d, VdcpPendingAction* pa, u32 code);
// A cue of a clip begins (record: a record prepare): the caller's completion kept for its end, the
// watchdog started when asked.
void _VDCP_CUE_BEGIN(VdcpDriver* d, const VdcpClip& clip, VDCP_COMPLETION completion, DECK_REF refcon, u8 record,
                     u32 action, bool watch);
// A cue whose command could not be queued leaves nothing behind.
void _VDCP_CUE_DROP(VdcpDriver* d);
// The end of a cue: its state cleared and its completion handed to the caller to call.
void _VDCP_CUE_END(VdcpDriver* d, VDCP_COMPLETION* completion, DECK_REF* refcon);
// A record prepare's end: the recorded clip opened, or the caller told the cue failed (null).
VdcpOpenClip* _VDCP_CUE_RECORDED(VdcpDriver* d, bool failed, VDCP_COMPLETION completion, DECK_REF refcon);
