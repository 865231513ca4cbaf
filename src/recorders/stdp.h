// The protocol engine under every framed deck and disk-server protocol: one port on one pipe, in
// the controller role (commands sent one at a time, each waiting for its reply, resent, the device
// declared on-line or off-line) or in the device role (commands received from an outside
// controller and handed to the owner, answers sent without waiting). A controller reads whenever
// bytes come: a frame that answers the command waiting for its reply completes it, any other frame
// (a peer's own report) goes to the incoming hook, as commands do in the device role. The framings
// (writer, reader and reply dispatcher of each protocol) live in stdp_framing.cpp. Main thread
// only; no locks.
#pragma once

#include <cstdint>

#include "framework/qv_timer.h"
#include "framework/qv_types.h"
#include "net/cls_pipe.h"

typedef struct StdpPort StdpPort;
typedef struct StdpCommand StdpCommand;

// Owner values carried by a command. Wide enough for a pointer: owners keep their caller's
// completion function in ref2.
typedef std::uintptr_t STDP_REF;

// Protocols.
enum : u32 {
  kSTDP_VSR = 1,         // Sony VideoStore
  kSTDP_VTR = 3,         // Sony 9-pin
  kSTDP_VDCP = 5,
  kSTDP_PROBEL = 6,      // Pro-Bel, single-byte header
  kSTDP_PROBEL_DLE = 7,  // Pro-Bel, DLE framed
  kSTDP_VACP = 8,        // length-prefixed
  kSTDP_AMP = 9,         // AMP over TCP
};

// Completion codes.
enum : u32 {
  kSTDP_REPLY = 8,      // a reply arrived
  kSTDP_NO_REPLY = 9,   // no reply after every write, the write failed, or the port went away
  kSTDP_NACK = 10,      // a negative acknowledge arrived (provisional when the command is resent)
  kSTDP_INCOMING = 11,  // device role: a command arrived; controller role: a frame no command waits for
};

// Port events.
enum : u32 {
  kSTDP_EV_FAILED = 1,        // controller: the current command failed after its fourth write
  kSTDP_EV_IDLE_OFFLINE = 2,  // nothing current, nothing queued, off-line
  kSTDP_EV_IDLE_ONLINE = 3,   // the same, on-line
  kSTDP_EV_WENT_OFFLINE = 4,  // controller: a command failed, or a write was refused, while on-line
  kSTDP_EV_WENT_ONLINE = 5,   // first bytes received while off-line
  kSTDP_EV_OFFER = 6,         // controller: a queued command is offered; clear *(StdpCommand**)arg to hold it
};

// Pseudo-commands (command 0xFF, second value 0 to 3).
constexpr u8 kSTDP_PSEUDO = 0xFF;
enum : u8 {
  kSTDP_PSEUDO_ACK = 0,
  kSTDP_PSEUDO_NACK = 1,
  kSTDP_PSEUDO_AMP_OPEN = 2,
  kSTDP_PSEUDO_AMP_STOP = 3,
};

constexpr u16 kSTDP_DATA_MAX = 259;  // the data area of a command record

// completion(port, code, record, data, length, ref); the record goes back to the free list when it
// returns, so a completion keeps no pointer to it.
typedef u32 (*STDP_COMPLETION)(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref);
// incoming(port, 11, receive record, data, length, owner): device role, one call per command;
// controller role, one call per frame that answers no waiting command (the peer's own messages).
typedef u32 (*STDP_INCOMING_HOOK)(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, void* owner);
// event(port, event, 0, owner, argument).
typedef u32 (*STDP_EVENT_HOOK)(StdpPort* port, u32 event, u32 zero, void* owner, void* argument);

// The framing functions of a protocol.
typedef u16 (*STDP_WRITER)(StdpPort* port, StdpCommand* cmd);  // bytes put into the transmit buffer
typedef void (*STDP_READER)(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count);
typedef void (*STDP_DISPATCHER)(StdpPort* port, StdpCommand* rec);

// The creation block, copied into the port.
typedef struct StdpParams {
  u32 protocol;    // kSTDP_...
  u8 controller;   // 1 controller role, 0 device role
  u8 trace;        // log received data and reply latency
  u32 tickValue;   // the callers' own figure; the engine does not read it
  u8 unit;         // VDCP unit number, the low nibble of every VDCP command byte
  u8 channel;      // AMP channel, sent in the AMP open line
} StdpParams;

struct StdpCommand {
  StdpCommand* next;  // free list, queue
  StdpCommand* prev;
  STDP_COMPLETION completion;  // may be NULL
  STDP_REF ref;                // passed as the completion's last argument
  STDP_REF ref2;               // kept for the completion to read
  u32 tag;                     // four-character code for the owner ('play', 'stat' ...)
  u8 replaceKey;               // kept; queued commands are never replaced
  u8 command;                  // first command value (group nibble or whole byte); 0xFF: pseudo-command
  u8 command2;                 // second command value (CMD2, or the VideoStore macro number)
  u8 ampForm;                  // 0 short, 1 to 3 long AMP forms
  // Reply fields, filled by the reader.
  u8 replyCommand;
  u8 replyCommand2;
  u8 replyCount;     // data bytes expected
  u8 replyIndex;     // data bytes stored so far
  u8 checksum;       // the received checksum byte
  u8 rawFirst;       // the raw first byte of the frame
  u16 longLength;    // AMP long forms
  u8 provisional;    // set with a negative acknowledge that will be followed by a resend
  u32 latency;       // milliseconds from write to reply (9-pin, with trace)
  u16 fullLength;    // data length of the AMP long forms
  u8 length;         // data length
  u8 data[kSTDP_DATA_MAX];  // the command's data when queued, the reply's once read
};

struct StdpPort {
  CLS_PIPE* pipe;           // not owned
  StdpCommand* free;        // spare records
  StdpCommand* queue;       // waiting to be sent, in order
  StdpCommand* current;     // being sent or awaiting its reply
  StdpCommand* receive;     // filled by the reader; a reply is copied to the current command
  StdpParams params;
  u16 parserState;          // 0 between frames
  u16 sends;                // writes of the current command
  u32 deadline;             // reply wait (controller) or silence after input (device), in ticks
  u32 frameDeadline;        // controller: a frame in progress is given up after this mark
  u8 writePending;
  u8 awaitingReply;
  u8 online;
  u8* txBuffer;
  u16 txSize;
  u16 txLength;
  u8* rxBuffer;
  u16 rxSize;
  u8 lastByte;              // Pro-Bel DLE: the last stored byte
  u8 dlePending;            // Pro-Bel DLE: a DLE was seen inside the frame
  u8 ampNibble;             // AMP: a hex digit waiting for its pair
  u8 ampHasNibble;
  u8 reading;               // the reader runs: a nested idle does not read again
  u8 ackCount;              // Pro-Bel DLE: acknowledge bytes waiting to be written
  u8 ackInFlight;           // Pro-Bel DLE: an acknowledge write is not done yet
  u8 ackBytes[48];
  u8 dying;                 // the port is being killed: no new commands
  u32 badFrames;            // frames dropped for a wrong checksum
  void* owner;              // passed back in every hook call
  STDP_EVENT_HOOK eventHook;
  STDP_INCOMING_HOOK incomingHook;
  STDP_WRITER writer;
  STDP_READER reader;
  STDP_DISPATCHER dispatcher;
  QVSTOPWATCH stopwatch;    // start of the last write, for the latency trace
};

// ---- the port ----
StdpPort* STDP_PORT_NEW(const StdpParams* params, CLS_PIPE* pipe, STDP_EVENT_HOOK eventHook, void* owner,
                        STDP_INCOMING_HOOK incomingHook);
// One step of the role's state machine; owners call it on every idle pass. 0 for a NULL port.
u32 STDP_PORT_IDLE(StdpPort* port);
// Returns at once: writes the AMP stop line on an AMP port when the pipe can take it (a write
// still in flight gets one pass of the pipe, never a wait), ends the current and every queued
// command with completion 9, frees the port and clears the pointer.
void STDP_PORT_KILL(StdpPort** port);

// ---- commands: each appends one to the queue; 1, or 0 when no record or the data is too long ----
u8 STDP_CMD_TYPE1(StdpPort* port, u32 tag, u8 command, u8 second, const void* data, u8 length, u8 replaceKey,
                  STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2);
u8 STDP_CMD_AMP(StdpPort* port, u32 tag, u8 command, u8 second, const void* data, u16 length, u8 replaceKey,
                STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2, u8 form);
u8 STDP_CMD_VSR(StdpPort* port, u32 tag, u8 command, u8 macro, const void* data, u8 length, u8 replaceKey,
                STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2);
u8 STDP_CMD_PROBEL(StdpPort* port, u32 tag, u8 command, const void* data, u8 length, u8 replaceKey,
                   STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2);

// ---- used by the framings ----
// A whole frame in the receive record: in the controller role it completes the current command when
// it answers it (copied into the command's record), otherwise it goes to the dispatcher as it is.
void _STDP_FRAME(StdpPort* port, StdpCommand* rec);
// Queues a two-byte acknowledge (DLE, then `code`) to be written as soon as no write is in flight.
void _STDP_ACK(StdpPort* port, u8 code);
// Takes a record off the current slot (if it is current) and puts it at the front of the free list.
void _STDP_CMD_PUTBACK(StdpPort* port, StdpCommand* cmd);
// Calls the record's completion, if any.
void _STDP_COMPLETE(StdpPort* port, StdpCommand* cmd, u32 code, void* data, u32 length);
// One message-log entry from C texts (text may be NULL or empty): the recorders' log lines.
void _STDP_LOG(const char* where, i32 code, const char* text = nullptr);
