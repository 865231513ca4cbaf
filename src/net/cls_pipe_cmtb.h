// Serial pipes: the pipe's transport over a serial connection. An outgoing pipe opens the
// connection named by the address record's serial port name (a modem dials the second name); a
// listening pipe keeps its connection listening and takes each caller in turn. A read that fails
// (the line went away, or the modem lost the carrier) closes the pipe on the next idle.
#pragma once

#include "net/c.h"
#include "net/cls_pipe.h"

// The transport's record of one serial pipe (zero-filled).
typedef struct CLS_PIPE_CMTB {
  C_CON* con;    // the connection, NULL while none is open or listening
  u8 listening;  // the pipe takes callers
  u8 broken;     // a read failed: the idle closes the pipe
  u16 index;     // serial connection index, to listen again
} CLS_PIPE_CMTB;

// ---- the pipe's per-kind calls ----
// Makes the record; a listening pipe starts listening on the connection and fails when it cannot.
bool CLS_PIPE_CMTB_INIT(CLS_PIPE* pipe, u16 index, u8 listen);
// Opens the address's serial port (a listening pipe refuses); raises status 1 or 2.
bool CLS_PIPE_CMTB_OPEN(CLS_PIPE* pipe, CLS_ADR* address);
// False when not open; raises status 3 or 4; a listening pipe listens again.
bool CLS_PIPE_CMTB_CLOSE(CLS_PIPE* pipe);
void CLS_PIPE_CMTB_KILL(CLS_PIPE* pipe);
// 1 when a caller was taken in this pass, else 0.
i16 CLS_PIPE_CMTB_IDLE(CLS_PIPE* pipe);

// ---- the transport table ----
// Reads at most *length bytes (the buffer's size); true when at least one was read.
bool CLS_PIPE_CMTB_READ(CLS_PIPE* pipe, void* buffer, u16* length);
bool CLS_PIPE_CMTB_WRITE(CLS_PIPE* pipe, const void* buffer, u16* length);
bool CLS_PIPE_CMTB_COUNT(CLS_PIPE* pipe, u16* count);
// 0: a write ends inside the write (what the line did not take waits in the connection's output
// queue); -1 once the line has been given up for taking no data.
i16 CLS_PIPE_CMTB_WDONE(CLS_PIPE* pipe);

// Bytes written to a serial pipe that the line has not taken yet (0 for other kinds).
u32 CLS_PIPE_CMTB_PENDING(CLS_PIPE* pipe);
// Sleeps on the line until those bytes are out or `ticks` have passed; true when none wait (and
// for pipes of other kinds).
bool CLS_PIPE_CMTB_WAIT_WRITTEN(CLS_PIPE* pipe, u32 ticks);
