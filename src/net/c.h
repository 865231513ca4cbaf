// The serial connection layer: one connection record per serial port of the machine, its line
// settings (saved in "Serial Port Setup" between runs), opening and closing through termios,
// raw, length-prefixed and zero-terminated reads and writes, breaks, a traffic dump file, and a
// Hayes modem on the port that dials, answers, watches the carrier and hangs up, all polled step
// by step from the caller's loop. Device drivers find a connection by port name, set its line
// settings directly and then open a serial pipe on it.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"

typedef struct C_CON C_CON;
struct OS_SERIAL_LINE;

// ---- line settings ----
// Drivers write the first five fields (and the connection's packet size) before they open.
typedef struct C_SERIAL_SETTINGS {
  u8 speed;        // 1 300, 2 600, 3 1200, 4 1800, 5 2400, 7 4800, 8 7200, 10 14400, 11 19200,
                   // 12 38400, 13 57600, 14 115200, 15 230400; any other code opens at 9600
  u8 dataBits;     // 1 five, 2 six, 3 seven, anything else eight
  u8 parity;       // 1 none, 2 even, 3 odd
  u8 stopBits;     // 3 two, anything else one
  u8 handshake;    // 1 none, 2 XON/XOFF, 3 hardware, 4 both
  u8 outputLines;  // bit value 1 CTS output flow; 2, 4, 8 RTS mode (8: RTS input flow)
  u8 xonChar;
  u8 xoffChar;
  u8 inputLines;   // bit value 1 DSR output flow; 2, 4, 8 DTR mode (8: DTR input flow); 16, 32 dialog options
  u8 options;      // kC_OPT_...
} C_SERIAL_SETTINGS;
static_assert(sizeof(C_SERIAL_SETTINGS) == 10);

enum : u8 {
  kC_OPT_DUMP = 1,         // copy every read and write into "<port>_dump.txt"
  kC_OPT_ASYNC_WRITE = 8,  // asynchronous writes allowed (every open sets it)
};

// Connection kinds and states.
enum : i16 {
  kC_KIND_SERIAL = 1,  // a serial port, the only kind the layer makes
  kC_KIND_CMTB = 2,    // the old communications-toolbox kind: its operations do nothing
};
enum : i16 {
  kC_STATE_NEVER = 0,
  kC_STATE_CLOSED = 1,
  kC_STATE_OPEN = 2,
};

// Data modes of send and receive.
enum : u16 {
  kC_MODE_RAW = 0,     // bytes; on receive a length of 0 asks for everything waiting
  kC_MODE_PSTR = 1,    // a length-prefixed string (at most 255 characters)
  kC_MODE_CSTR = 2,    // a zero-terminated string (at most 255 characters)
  kC_MODE_BREAK = 3,   // send only: a break, the length giving its duration
};

// ---- the modem ----
// A pattern matcher fed one received byte at a time; '~' in the pattern matches any byte.
typedef struct C_WF {
  u8 pattern[50];  // length-prefixed, at most 49 characters
  u16 position;    // 1-based index of the next pattern character to match
} C_WF;

// Made when a modem port opens or listens, freed when it closes.
typedef struct C_MODEM {
  C_WF wf[8];      // the dialling or answering answers (see c.cpp for the slots)
  u32 deadline;    // tick count the current wait ends at
  u8 answered;     // the answer command went out after a ring
  u8 carrierUp;    // a connection was reported: the carrier watch is on
} C_MODEM;

// Modem steps of the dial and hang-up sequences.
enum : i16 {
  kC_MODEM_CONNECTED = -2,
  kC_MODEM_DONE = -1,  // failed, or the hang-up has ended
};

// ---- the connection ----
typedef bool (*C_OPEN_PROC)(C_CON* con);
typedef void (*C_CLOSE_PROC)(C_CON* con);
typedef bool (*C_WRITE_PROC)(C_CON* con, const void* data, u16* length);
typedef bool (*C_READ_PROC)(C_CON* con, void* buffer, u16* length);
typedef void (*C_IDLE_PROC)(C_CON* con);

struct C_CON {
  C_CON* next;                 // the layer's list
  C_CON* prev;
  i16 kind;                    // kC_KIND_SERIAL
  i16 state;                   // kC_STATE_...
  u16 index;                   // the connection's number; kept when earlier ones are deleted
  Str33 portName;              // the key of saved settings and of address records
  u16 waiting;                 // bytes waiting to be read, refreshed by every idle
  C_SERIAL_SETTINGS settings;
  u16 packetSize;              // largest write of a serial pipe on this port (2000)
  u16 customSpeed;             // 75; edited in the set-up dialog while the speed code is 17
  u16 reserved;                // saved and restored
  i32 fd;                      // the open descriptor, 0 when closed (the state says which)
  char devicePath[100];        // zero-terminated; empty for connections added by hand
  Str32 phone;                 // the number to dial, at most 31 characters
  u8 modem;                    // 1: a Hayes modem is attached
  Str63 modemInit;             // sent as "AT" + text + CR ("E0Q0V1X4&K3\N0")
  Str15 dialPrefix;            // between the dial command and the number
  u16 dialMode;                // 1 pulse, otherwise tone (2)
  C_OPEN_PROC open;            // the port operations, installed by every open
  C_CLOSE_PROC close;
  C_WRITE_PROC write;
  C_READ_PROC read;
  C_IDLE_PROC idle;
  i16 modemStep;               // dial and hang-up sequence step
  u32 optionsOffered;          // handshake options the set-up dialog enables (17)
  C_MODEM* modemContext;       // while a modem port is open or listening
  u32 modemWait;               // end of the current hang-up pause, this connection's own
  u8 wasConnected;             // the dial poll has seen the connection (its settle pause is done)
  u8 lineLost;                 // the line hung up with nothing left to read; reads fail
  u8 lineStates[2];            // two control-line states for GPI inputs (1 active, 2 inactive, 0 unknown)
  // The output queue of asynchronous writes: bytes taken from the caller that the line has not
  // yet accepted, sent from every idle without waiting. Freed at close.
  u8* outBytes;                // kC_OUT_CAPACITY bytes, made by the first write that has to queue
  u32 outStart;                // first byte still to send
  u32 outLength;               // bytes still to send
  u32 outStallMark;            // tick mark: the line has taken nothing since; given up when passed
  u8 outGaveUp;                // the line stopped taking data: writes fail until the next open
};

// The output queue's bound, and how long a line may take no data while bytes wait for it.
constexpr u32 kC_OUT_CAPACITY = 65536;
constexpr u32 kC_OUT_STALL_S = 10;

// The layer's one record.
typedef struct C_SYS {
  C_CON* list;   // the connections, in port order
  void* menu;    // the port menu (3000) of the window layer; NULL without a user interface
  u16 count;     // number of connections
  u32 exitHook;  // id of _C_KILL
  u8 restored;   // settings have been read this run
} C_SYS;

extern C_SYS* C_SYSTEM;

// ---- the 'COMM' record of "Serial Port Setup" (u16 fields little-endian) ----
typedef struct C_COMM_RECORD {
  u8 reserved0[8];
  i16 kind;             //   8
  u8 reserved1[4];
  u8 portName[106];     //  14: length-prefixed
  u8 line[10];          // 120: C_SERIAL_SETTINGS, written only for kind 1
  u8 reserved2[4];
  u16 packetSize;       // 134
  u16 customSpeed;      // 136
  u16 reserved;         // 138
  u8 reserved3[41];
  u8 modem;             // 181
  u8 modemInit[64];     // 182: length-prefixed
  u8 dialPrefix[16];    // 246: length-prefixed
  u16 dialMode;         // 262
  u8 reserved4[42];
} C_COMM_RECORD;
static_assert(sizeof(C_COMM_RECORD) == 306);
static_assert(offsetof(C_COMM_RECORD, kind) == 8 && offsetof(C_COMM_RECORD, portName) == 14);
static_assert(offsetof(C_COMM_RECORD, line) == 120 && offsetof(C_COMM_RECORD, packetSize) == 134);
static_assert(offsetof(C_COMM_RECORD, reserved) == 138 && offsetof(C_COMM_RECORD, modem) == 181);
static_assert(offsetof(C_COMM_RECORD, modemInit) == 182 && offsetof(C_COMM_RECORD, dialPrefix) == 246);
static_assert(offsetof(C_COMM_RECORD, dialMode) == 262);

// Between host order and the file's little-endian order (its own inverse).
void _C_COMM_SWIXEL(C_COMM_RECORD* rec);

// ---- the layer ----
// Starts once (ports, defaults, saved settings); false only when memory is short.
bool C_INIT();
// The exit hook: saves the settings, closes every connection (a modem without its hang-up
// pauses) and frees the layer; the next call starts it afresh.
void _C_KILL(void* refcon);
C_SYS* C_GETSYSPTR();
// Makes sure `menu` is the window layer's port menu, filling it (one item per connection, nothing
// else) when it is the first or one made anew; true when it filled it.
bool _C_PORT_MENU_REFRESH(C_SYS* sys);
C_CON* C_CON_FROM_INDEX(u16 index);
void C_NAME_FROM_INDEX(u16 index, StringPtr name);
// Index of the first connection with that port name (letter case ignored), -1 when none or when
// the layer cannot start (never 0, which would name the first port).
i32 C_INDEX_FROM_NAME(ConstStringPtr name);

// ---- opening and closing ----
// The open connection or NULL; a modem port dials first (the number is cut to 31 characters,
// the caller's string too).
C_CON* C_OPEN(i16 index, StringPtr phone);
C_CON* C_OPEN_ASYNC(i16 index, StringPtr phone);
// 0 open, 1 dialling, -1 failed or not open.
i16 C_OPEN_ASYNC_TEST(C_CON* con);
void C_CLOSE(C_CON** con);
void C_CLOSE_ASYNC(C_CON* con);
// 1 while a modem hangs up, 0 when closed.
i16 C_CLOSE_ASYNC_TEST(C_CON* con);
// Opens for incoming callers (a modem port is set to answer); NULL on failure.
C_CON* C_LISTEN(i16 index);
bool C_LISTEN_DONE(C_CON* con);
bool C_ACCEPT(C_CON* con);

// ---- data ----
// True when written. The length may be NULL only for the string modes.
bool C_SEND_DATA(C_CON* con, i16 mode, const void* data, u16* length);
bool C_SEND_DATA_ASYNC(C_CON* con, i16 mode, const void* data, u16* length);
// 0 while the line takes its data (bytes in the output queue count as written), -1 once the line
// has been given up: its queue stayed unsent past kC_OUT_STALL_S.
i16 C_SEND_DATA_ASYNC_TEST(C_CON* con, u16* length);
// Bytes of the output queue the line has not yet accepted.
u32 C_SEND_DATA_ASYNC_PENDING(C_CON* con);
// Sleeps on the line (not a busy loop) until the output queue has gone out or `ticks` have passed;
// true when nothing waits any more.
bool C_SEND_DATA_ASYNC_WAIT(C_CON* con, u32 ticks);
// True when it worked, *length the bytes delivered (0 when none waited). `capacity` is the size of
// the buffer: no mode writes past it (the string forms keep room for their length byte or
// terminator). Raw reads take *length bytes, or with 0 everything waiting that fits.
bool C_RECEIVE_DATA(C_CON* con, u16 mode, void* buffer, u16* length, u16 capacity);
void C_RECEIVE_FLUSH(C_CON* con);
void C_IDLE(C_CON* con);
u16 C_GETINPUTSIZE_CON(C_CON* con);

// ---- settings ----
void C_SAVE_SETTINGS(ConstStringPtr subFolder);
void C_RESTORE_SETTINGS(u16 unused, ConstStringPtr subFolder);
// The built-in line settings, packet size, custom speed and modem fields.
void _C_SETDEFAULTS(C_CON* con);

// ---- the port operations ----
bool _C_SERIAL_OPEN(C_CON* con);
// The line termios gets from the connection's codes; what the host cannot do is logged.
void _C_SERIAL_LINE(const C_CON* con, OS_SERIAL_LINE* line);
void _C_SERIAL_CLOSE(C_CON* con);
bool _C_SERIAL_WRITE(C_CON* con, const void* data, u16* length);
bool _C_SERIAL_WRITE_ASYNC(C_CON* con, const void* data, u16* length);
i16 _C_SERIAL_WRITE_ASYNC_TEST(C_CON* con);
bool _C_SERIAL_READ(C_CON* con, void* buffer, u16* length);
void _C_SERIAL_IDLE(C_CON* con);
bool _C_SERIAL_SND_BREAK(C_CON* con, u16 duration);
// One dump entry: " READ  " or " WRITE " (`write`), the count and the bytes as dump lines.
void _C_SERIAL_DUMP_DATA(C_CON* con, const void* data, u16 length, bool write);
void _C_SERIAL_ADD_PORTS(C_SYS* sys);
bool _C_CMTB_OPEN(C_CON* con);
void _C_CMTB_CLOSE(C_CON* con);
bool _C_CMTB_WRITE(C_CON* con, const void* data, u16* length);
bool _C_CMTB_READ(C_CON* con, void* buffer, u16* length);
void _C_CMTB_IDLE(C_CON* con);

// ---- the modem ----
void C_SETUP_WF(C_WF* wf, ConstStringPtr pattern);
bool C_TEST_WF(C_WF* wf, u8 byte);
// One dial step: 1 in progress, 0 connected, -1 failed (also without a modem context).
i16 _C_MODEM_CONNECT_LOOP(C_CON* con);
// One hang-up step: 1 in progress, 0 done.
i16 _C_MODEM_HANGUP_LOOP(C_CON* con);
// Sets the modem to answer; blocks (yielding) up to 20 s a command.
bool _C_MODEM_PREPARE_ANSWER(C_CON* con);
// Reads one byte of a listening modem port; true when a caller is connected.
bool _C_MODEM_CHECK_ANSWER(C_CON* con);
// True when the bytes complete "NO CARRIER" while the carrier is up.
bool _C_MODEM_CHECK_MODEM_MESSAGE(C_CON* con, const u8* bytes, u32 count);

// ---- connection list and dialogs ----
// The port set-up dialog (3001) over the connection's line settings, custom speed and packet
// size: true when confirmed (the flag bytes then rebuilt from the dialog), false for Cancel or
// without a user interface (nothing changed). The connection list dialog (3002) with the
// connection of that index selected: the index of the row selected at OK, else the given index.
bool C_SER_PORT_SETUP(C_CON* con);
u16 C_ASK_CONTYPE(u16 index);
// Resources: the dialogs, the port menu, the pop-ups of the set-up dialog (speed, data bits, stop
// bits, parity, handshake; their item numbers are the stored codes).
enum : i16 {
  kC_DLG_SETUP = 3001,
  kC_DLG_LIST = 3002,
  kC_PORT_MENU = 3000,
};
bool C_PREF_ADD_PORT(C_SYS* sys);
bool C_PREF_DEL_PORT(C_SYS* sys, i16 n);
bool C_PREF_EDIT_PORT(C_SYS* sys, i16 n);
// The message server keeps at most this many serial pipe indexes in its settings.
constexpr u16 kC_MAX_SERVER_PORTS = 92;
// The indexes of the selected rows of the connection list, in list order, at most `capacity`
// (callers filling the server's settings pass kC_MAX_SERVER_PORTS). Answers how many were stored.
u16 C_SELECTED_INDEXES(const u8* selected, u32 rows, u16* indexes, u16 capacity);
