// What the two 9-pin back ends of the VTR object share: time codes on the wire, the model names,
// the line settings and the parsing of a deck's sense replies.
#pragma once

#include "recorders/vtr/vtr.h"

// Four packed-BCD bytes, frames first.
void _VTR_RS422_TC2BUF(SMPTERec tc, u8* buffer);
// Masks the received bytes in place (frames and hours 0x3F, seconds and minutes 0x7F), then converts.
void _VTR_RS422_BUF2TC(u8* buffer, SMPTERec* tc);
void _VTR_RS422_DEVCODE_TO_NAME(VtrDevice* vtr, u8 code1, u8 code2, StringPtr out);
// 38400 baud, 8 data bits, odd parity, no handshake on the serial port the address names; answers
// the port's index (0 for other kinds, -1 for a serial port that does not exist).
i32 _VTR_RS422_SERIAL_SETTINGS(const CLS_ADR* address);
// A sense reply of group 7 (status, time, user bits, no time, reference time); events go through
// `report`. With statusOnlyLocal only a status reply's local flag is taken.
void _VTR_RS422_PARSE_SENSE(VtrDevice* vtr, u8 cmd2, const u8* data, u16 count, bool statusOnlyLocal,
                            void (*report)(VtrDevice* vtr, u16 event), u32* timeUpdates);
// The shuttle speed byte for a bump of `delay` frames that should take up `frames` of offset.
u8 _VTR_RS422_CALC_BUMP(u32 delay, i32 frames, f32 factor);
