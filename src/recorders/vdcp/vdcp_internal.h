// What the VDCP client's two files share: the link and status side (vdcp.cpp) and the actions,
// cues and list walk (vdcp_action.cpp). Not for other modules.
#pragma once

#include <string>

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
