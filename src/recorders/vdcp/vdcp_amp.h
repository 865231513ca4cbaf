// The AMP client: one channel of a disk server spoken to in AMP over TCP, hex-text lines on a
// protocol-engine port in the controller role. It shares the VDCP client's driver record, settings,
// clips, pending actions and owner reports; what differs is here: the channel's open line and the
// connection sequence (device type and name, the working folder "default" with its busy loop, clip
// count, command latency, auto mode), the status decoding, the cue handshake on the status reply's
// cue bit, the transport and record commands, and the clip-list walk (count, first and next
// entry, then each entry's duration from the last to the first). Main thread only; no locks.
#pragma once

#include "recorders/vdcp/vdcp.h"

constexpr u16 kVDCP_AMP_TCP_PORT = 3811;
constexpr u8 kVDCP_AMP_LIST_RESTARTS = 3;  // a list walk that failed this often more ends failed

// Status word bits of the AMP decoding (item 3 of the owner reports). Besides the VDCP ones
// (playing 0x1, stopped 0x2, not ready 0x8, off-line 0x10, still 0x40, recording 0x2000):
enum : u32 {
  kVDCP_AMP_ST_NO_MEDIA = 0x0004,
  kVDCP_AMP_ST_SHUTTLE = 0x0020,
  kVDCP_AMP_ST_FFWD = 0x0080,
  kVDCP_AMP_ST_REWIND = 0x0100,
  kVDCP_AMP_ST_ALARM = 0x1000,
};

// ---- settings ----
// VDCP_INIT_PREFS, then a TCP/IP address on port 3811.
void VDCP_AMP_INIT_PREFS(VdcpPrefs* prefs);
u8 VDCP_AMP_EDIT_PREFS(VdcpPrefs* prefs);

// ---- the driver ----
// Name "AMP @ " and the address; channel = the play port ID (0: only delete is taken).
VdcpDriver* VDCP_AMP_NEW(const VdcpPrefs* prefs, DeckOwnerHook ownerHook, void* ownerRefcon);
// Ends every pending action, writes the AMP stop line, frees the driver, clears the pointer.
void VDCP_AMP_KILL(VdcpDriver** driver);
void VDCP_AMP_IDLE(VdcpDriver* driver);
u8 VDCP_AMP_ABORT_ALL(VdcpDriver* driver);

// ---- actions: the VDCP action codes; 1 accepted, 0 refused (no completion call) ----
u8 VDCP_AMP_PORT_CONTROL(VdcpDriver* driver, u32 action, f32 speed, void* argument, u32 handle,
                         VDCP_COMPLETION completion, DECK_REF refcon);
u8 VDCP_AMP_DISK_CONTROL(VdcpDriver* driver, u32 action, void* unused, VDCP_COMPLETION completion, DECK_REF refcon);

// ---- the reply handling, as the port hands it over (for the fuzz program) ----
u32 _VDCP_AMP_STDP_GENERAL_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length,
                                      STDP_REF ref);
u32 _VDCP_AMP_STDP_LOOP_WHILE_BUSY_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length,
                                              STDP_REF ref);
u32 _VDCP_AMP_CONTROL_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref);
u32 _VDCP_AMP_CUE_CLIP_CHECK(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref);

// The monitor window's hook (window 6020): 1 the storage remaining, 2 the selected port, 3 the open
// clips, refreshed on the idle message when the driver is marked changed.
u32 _VDCP_AMP_MONITOR_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                           std::uintptr_t x, void* userData);
