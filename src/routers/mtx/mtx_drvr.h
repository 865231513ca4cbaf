// The router drivers, one per make, and what they share: the serial line they ask for and the
// offsets of the level table. Each driver is one
// entry procedure answering the core's numbered messages (see routers/mtx.h).
#pragma once

#include <string>

#include "recorders/stdp.h"
#include "routers/mtx.h"

struct C_CON;

// ---- the drivers ----
#define MTX_DRIVER_PROC(name) \
  u8 name(MtxRouter* router, u32 message, MtxSettings* settings, u16 a, u16 b, u16 c, void* p, u32 q, void* priv)

MTX_DRIVER_PROC(_MTX_DRVR_LEITCH_ASCII);     // makes 6 and 24
MTX_DRIVER_PROC(_MTX_DRVR_PESA);             // 9
MTX_DRIVER_PROC(_MTX_DRVR_QUARTZ);           // 14
MTX_DRIVER_PROC(_MTX_DRVR_KRAMER2K);         // 16
MTX_DRIVER_PROC(_MTX_DRVR_KRAMERSD7308);     // 17
MTX_DRIVER_PROC(_MTX_DRVR_VORTEX);           // 18
MTX_DRIVER_PROC(_MTX_DRVR_PHILIPS);          // 19
MTX_DRIVER_PROC(_MTX_DRVR_KLOTZ);            // 22
MTX_DRIVER_PROC(_MTX_DRVR_SIGMA);            // 26
MTX_DRIVER_PROC(_MTX_DRVR_KRAMERASCII);      // 32
MTX_DRIVER_PROC(_MTX_DRVR_GVGRCL);           // 33
// The binary makes and the transition switcher.
MTX_DRIVER_PROC(_MTX_DRVR_PROBEL);           // 7, 8
MTX_DRIVER_PROC(_MTX_DRVR_VIKINX);           // 11
MTX_DRIVER_PROC(_MTX_DRVR_VANTOR);           // 13
MTX_DRIVER_PROC(_MTX_DRVR_MARC);             // 20
MTX_DRIVER_PROC(_MTX_DRVR_DEVSRV);           // 23
MTX_DRIVER_PROC(_MTX_DRVR_SATURN);           // 25
MTX_DRIVER_PROC(_MTX_DRVR_SONYCART);         // 27, 28, 29
MTX_DRIVER_PROC(_MTX_DRVR_CVSW);             // 30
MTX_DRIVER_PROC(_MTX_DRVR_SONY_DFS);         // 31
MTX_DRIVER_PROC(_MTX_DRVR_DATAVIDEO_SE800);  // 34
MTX_DRIVER_PROC(_MTX_DRVR_PROBEL_MCS);       // 35
MTX_DRIVER_PROC(_MTX_DRVR_TX5XX);            // 36

// ---- shared by the drivers ----

// The open of the drivers here: a pipe and fed bytes, with the queue and the all-levels capability
// when queued, the private block's size and the serial line below. Answers true.
u8 _MTX_DRVR_OPEN_LINE(MtxRouter* router, MtxSettings* settings, bool queued, u32 privateSize, u8 handshake = 1,
                       bool keepStopBits = false);

// Before the pipe opens on a serial address: 8 data bits, no parity, the given handshake code (1 none,
// 2 XON/XOFF), one stop bit unless keepStopBits, the speed left alone, packets of 2000 bytes.
void _MTX_DRVR_SERIAL_LINE(MtxSettings* settings, u8 handshake, bool keepStopBits);
// The same for any line: 8 data bits and the given codes of C_SERIAL_SETTINGS, where 0 keeps the
// port's own value; a packet size of 0 keeps the port's.
void _MTX_DRVR_SET_LINE(MtxSettings* settings, u8 speed, u8 parity, u8 stopBits, u8 handshake, u16 packetSize);
// The serial connection of a serial address (NULL for other addresses or an unknown port).
struct C_CON* _MTX_DRVR_SERIAL_CON(const MtxSettings* settings);

// The level record whose offsets a command uses: its own, the first one for all levels.
const MtxLevel& _MTX_DRVR_LEVEL(const MtxSettings* settings, u16 level);

// A received line of at most 255 characters; bytes beyond that are dropped.
typedef struct MtxLine {
  u8 length;
  u8 text[255];
} MtxLine;
void _MTX_LINE_ADD(MtxLine* line, u8 byte);
inline void _MTX_LINE_CLEAR(MtxLine* line) { line->length = 0; }
inline std::string _MTX_LINE_STR(const MtxLine* line) {
  return std::string(reinterpret_cast<const char*>(line->text), line->length);
}

// Feeds bytes to a line of text that ends at a carriage return, dropping spaces and line feeds; each
// complete line goes to `take` (which may send and record) and the next begins empty.
template <typename F>
void _MTX_LINE_FEED(MtxLine* line, const u8* bytes, u32 count, F take) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    if (b == ' ' || b == '\n') continue;
    if (b != '\r') {
      _MTX_LINE_ADD(line, b);
      continue;
    }
    const MtxLine complete = *line;
    _MTX_LINE_CLEAR(line);
    take(complete);
  }
}

// Frame building: a decimal number padded with zeros to `width` digits (0: no padding), and hex
// digits in upper case. Both answer false when the value does not fit the field (negative, or more
// digits than `maxWidth` / `width` allow), so that a driver can refuse what it cannot express.
bool _MTX_DEC(std::string& out, i32 value, u8 width, u8 maxWidth);
bool _MTX_HEX(std::string& out, i32 value, u8 width);

// Writes a frame on the router's pipe.
bool _MTX_SEND(MtxRouter* router, const std::string& frame);

// The log lines of the drivers: `where` as given, the text the router's name unless one is given;
// traces go at debug level with the bytes in hex.
void _MTX_DRVR_LOG(MtxRouter* router, const char* where, i32 code, const std::string* text = nullptr);
void _MTX_DRVR_TRACE(const char* where, const void* bytes, u32 length);

// A deadline of the drivers: 0 is none.
// A command's answer came: with no pause after a command the busy word clears at once, otherwise
// the deadline is armed for the pause, after which the driver's idle clears it. Answers whether a
// pause runs.
bool _MTX_DRVR_ANSWERED(MtxRouter* router, u32* deadline);

// True once when an armed deadline has passed (it is disarmed then).
bool _MTX_DUE(u32* deadline);

// ---- the Pro-Bel driver's protocol engine ----
// The engine calls of the Pro-Bel driver. Tests put a recording engine here; NULL restores the real
// one (recorders/stdp).
typedef struct MtxProbelEngine {
  StdpPort* (*portNew)(const StdpParams* params, CLS_PIPE* pipe, STDP_EVENT_HOOK eventHook, void* owner,
                       STDP_INCOMING_HOOK incomingHook);
  u32 (*portIdle)(StdpPort* port);
  void (*portKill)(StdpPort** port);
  u8 (*command)(StdpPort* port, u32 tag, u8 command, const void* data, u8 length, u8 replaceKey,
                STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2);
} MtxProbelEngine;
void MTX_PROBEL_SET_ENGINE(const MtxProbelEngine* engine);

// The serial layer's send of the Saturn driver (its break goes through it). Tests put a recording
// one here; NULL restores C_SEND_DATA.
typedef bool (*MtxSendData)(struct C_CON* con, i16 mode, const void* data, u16* length);
void MTX_SATURN_SET_SEND_DATA(MtxSendData send);
