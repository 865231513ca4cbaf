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

// The window's hook ("Network Stats", in front and in background, call divider 40).
void _CLS_PAD_STAT_IDLE(void* refcon);
