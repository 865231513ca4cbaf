// The framings of the protocol engine: for each protocol a writer that packs the current command
// into the transmit buffer, a reader that turns the bytes of one read into frames (its state kept
// in the port, so a frame may span reads), and a dispatcher that hands a whole frame to the
// command's completion (controller role) or to the owner's incoming hook (device role). Every
// reader checks each index against the record's data area; 9-pin, VDCP and VideoStore frames with
// a wrong checksum are dropped and counted in the log.
#pragma once

#include "recorders/stdp.h"

// Buffer sizes and framing functions of a protocol; false for a protocol no framing knows.
bool _STDP_FRAMING_SET(StdpPort* port);

// Whether a whole frame in the receive record answers the command waiting for its reply. Every
// frame does except in the Pro-Bel DLE form, whose peers send their own reports at any time: there
// a command is answered by its acknowledge, or by the message that reports what it asked.
bool _STDP_FRAMING_ANSWERS(StdpPort* port, const StdpCommand* frame, const StdpCommand* cmd);

// Negative-acknowledge bits that ask for a resend.
constexpr u8 kSTDP_NACK_RESEND = 0x40 | 0x20 | 0x10 | 0x04;

u16 _STDP_VTR_PACKER(StdpPort* port, StdpCommand* cmd);
void _STDP_VTR_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count);
void _STDP_VTR_UNPACKER(StdpPort* port, StdpCommand* rec);

u16 _STDP_VDCP_PACKER(StdpPort* port, StdpCommand* cmd);
void _STDP_VDCP_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count);
void _STDP_VDCP_UNPACKER(StdpPort* port, StdpCommand* rec);

u16 _STDP_AMP_PACKER(StdpPort* port, StdpCommand* cmd);
void _STDP_AMP_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count);
void _STDP_AMP_UNPACKER(StdpPort* port, StdpCommand* rec);

u16 _STDP_VSR_PACKER(StdpPort* port, StdpCommand* cmd);
void _STDP_VSR_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count);
void _STDP_VSR_UNPACKER(StdpPort* port, StdpCommand* rec);

u16 _STDP_VACP_PACKER(StdpPort* port, StdpCommand* cmd);
void _STDP_VACP_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count);
void _STDP_VACP_UNPACKER(StdpPort* port, StdpCommand* rec);

u16 _STDP_PROBEL_PACKER(StdpPort* port, StdpCommand* cmd);
void _STDP_PROBEL_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count);
void _STDP_PROBEL_UNPACKER(StdpPort* port, StdpCommand* rec);
