// The network statistics window: every 20 ticks it takes the packet layer's counters from every
// pipe of the pipe lists it watches (and sets them back to 0), keeps running totals and two rings
// of samples, and derives rates (over about 5 and about 75 seconds), compression and batching
// savings and the bytes waiting in the queues, next to a table of the connections. The figures are
// kept here whether or not a window layer draws them; with one, the window shows them while visible.
#pragma once

#include "framework/qv_types.h"
#include "framework/qv_ui_services.h"
#include "net/cls_pipe.h"

struct QV_SERVER;

constexpr u16 kCLS_STAT_WINDOW = 4572;      // window resource
constexpr u16 kCLS_STAT_RING = 15;          // samples per ring
constexpr u32 kCLS_STAT_INTERVAL = 20;      // ticks between updates
constexpr u16 kCLS_STAT_SLOW_EVERY = 15;    // updates per sample of the slow ring

// A watched pipe list: the address of a pipe-list head.
typedef struct CLS_STAT_WATCH {
  struct CLS_STAT_WATCH* next;
  struct CLS_STAT_WATCH* prev;
  CLS_PIPE** head;
} CLS_STAT_WATCH;

typedef struct CLS_STAT_SAMPLE {
  u32 tick;
  u64 bytesDelivered;
  u64 bytesSent;
  u64 messagesDelivered;
  u64 packetsSent;
} CLS_STAT_SAMPLE;

typedef struct CLS_STAT_ROW {
  CLS_PIPE* pipe;
  Str63 clientName;
  Str63 machineName;    // "Waiting for info..." until the peer says who it is
  QVT since;
  u32 inCount;          // packets waiting in the input list
  u32 outCount;         // and in the output queue
} CLS_STAT_ROW;

typedef struct CLS_STAT_FIGURES {
  u32 kbDelivered, kbSent;              // totals / 1024
  u32 bytesWaitingIn, bytesWaitingOut;  // in every input list and output queue
  u32 fastBytesIn, fastBytesOut, fastMessagesIn, fastPacketsOut;  // per second over the fast ring
  u32 slowBytesIn, slowBytesOut, slowMessagesIn, slowPacketsOut;  // over the slow ring
  i32 compressionIn, compressionOut;    // savings in percent
  i32 batchingIn, batchingOut;
} CLS_STAT_FIGURES;

// A table of connections on a window's element, drawn by the window layer's tree view: the columns
// "Connections", "Type", "Since" and "Method", one row per connection, whose texts the owner's row
// procedure gives. Without a window layer it holds nothing.
typedef void (*CLS_PAD_STAT_ROW_PROC)(void* refcon, u32 row, QVTREEROW* out);
typedef struct CLS_PAD_STAT_TABLE {
  void* tree;                // NULL without a window layer
  CLS_PAD_STAT_ROW_PROC row;
  void* refcon;
  u32 rows;                  // rows shown
} CLS_PAD_STAT_TABLE;
void CLS_PAD_STAT_TABLE_INIT(CLS_PAD_STAT_TABLE* table, struct QVWIND* window, u16 element, CLS_PAD_STAT_ROW_PROC row,
                             void* refcon);
// The rows anew (their count), drawn at once.
void CLS_PAD_STAT_TABLE_SET_ROWS(CLS_PAD_STAT_TABLE* table, u32 rows);
void CLS_PAD_STAT_TABLE_KILL(CLS_PAD_STAT_TABLE* table);
// Sizes the columns of a services tree to their texts (once it has rows).
void CLS_PAD_STAT_TABLE_FIT(void* tree);
// "Since": the date and time a connection came.
void CLS_PAD_STAT_SINCE_TEXT(const QVT* since, StringPtr text);

// Elements of the statistics window.
enum : u16 {
  kCLS_STAT_EL_TABLE = 1,
  kCLS_STAT_EL_TOTALS = 2,
  kCLS_STAT_EL_WAITING = 3,
  kCLS_STAT_EL_FAST = 4,
  kCLS_STAT_EL_SLOW = 5,
  kCLS_STAT_EL_BATCHING = 6,
  kCLS_STAT_EL_BYTES_IN = 7,       // meters 0 to 5000000, marks 2500000 and 4000000
  kCLS_STAT_EL_BYTES_OUT = 8,
  kCLS_STAT_EL_MESSAGES_IN = 9,    // meters 0 to 500, marks 250 and 400
  kCLS_STAT_EL_PACKETS_OUT = 10,
  kCLS_STAT_EL_COMPRESSION_IN = 11,   // meters 0 to 100, marks 9 and 30
  kCLS_STAT_EL_COMPRESSION_OUT = 12,
  kCLS_STAT_EL_LAMP_IN = 13,       // lit while bytes wait
  kCLS_STAT_EL_LAMP_OUT = 14,
};

typedef struct CLS_PAD_STAT_WIN {
  CLS_STAT_WATCH* watched;          // the pipe lists counted
  struct QV_SERVER* server;         // the application server that opened it (or NULL)
  struct QVWIND* window;            // NULL without a window layer
  u32 hookId;                       // the "Network Stats" hook
  u64 totals[10];                   // running totals of the pipes' ten counters
  CLS_STAT_SAMPLE fast[kCLS_STAT_RING];
  CLS_STAT_SAMPLE slow[kCLS_STAT_RING];
  u16 fastCount, slowCount;         // samples taken into each ring (capped at the ring size)
  u16 fastPos, slowPos;             // next write positions
  u16 updates;                      // updates since the last slow sample
  u32 nextUpdate;                   // tick mark of the next update
  CLS_STAT_ROW* rows;               // MEM_DB_ array of the connections
  u32 rowCount;
  CLS_STAT_FIGURES figures;         // as last computed
  CLS_PAD_STAT_TABLE table;         // the connections as the window shows them
  u8 tableChanged;                  // rows came or went: the table is built anew when shown
} CLS_PAD_STAT_WIN;

// Opens the window over one pipe list (its head's address), titled `name`.
CLS_PAD_STAT_WIN* CLS_PAD_STAT_WIN_NEW(CLS_PIPE** pipeList, ConstStringPtr name, struct QV_SERVER* server);
// Closes it: unregisters its hook, frees its lists and clears the server's reference.
void CLS_PAD_STAT_WIN_KILL(CLS_PAD_STAT_WIN* win);
// Keeps the table in step with pipe statuses (1 opened, 4 closed, 10 identity).
void CLS_PAD_STAT_STATUS_UPDATE(CLS_PAD_STAT_WIN* win, CLS_PIPE* pipe, i16 status);
// One update: takes the counters, samples, recomputes the figures.
void CLS_PAD_STAT_WIN_UPDATE(CLS_PAD_STAT_WIN* win);
CLS_STAT_ROW* CLS_PAD_STAT_WIN_FIND(CLS_PAD_STAT_WIN* win, const CLS_PIPE* pipe);

// Savings in percent: 100 - 100 x after / before (0 when nothing was counted).
i32 CLS_PAD_STAT_SAVING(u64 before, u64 after);
// The "Method" column: "Local", or the peer's platform and transport, then the waiting counts.
void CLS_PAD_STAT_METHOD_TEXT(const CLS_PIPE* pipe, u32 inCount, u32 outCount, StringPtr text);

// The idle hook ("Network Stats", in front and in background, call divider 40).
void _CLS_PAD_STAT_IDLE(void* refcon);
// The window's hook: closing it ends the window (the figures stop with it).
u32 _CLS_PAD_STAT_WIN_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                           std::uintptr_t x, void* userData);
// Shows the figures in the window (while it is visible).
void CLS_PAD_STAT_WIN_SHOW(CLS_PAD_STAT_WIN* win);
