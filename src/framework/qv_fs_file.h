// Asynchronous file objects: an open file whose opens, reads, writes and close run in order on a
// worker thread of its own, while their completions reach the owner's hook on the main thread from
// the "QV Filesystem" idle hook. Callers that must not block queue with kQV_FSFILE_NO_WAIT and carry
// on; the others wait until every queued job has been reported. Job records and their data areas
// are recycled through one shared free list, trimmed every 10 s.
#pragma once

#include <cstdint>

#include "framework/qv_async.h"
#include "framework/qv_types.h"

typedef struct QVFSFILE QVFSFILE;
typedef struct QVFSJOB QVFSJOB;

// The owner's event function. d and the job refcon are pointer-wide: event 5 hands the address of
// the job's position in d, and a refcon dropped with kQV_FSFILE_RELEASE_REFCON is a pooled object's
// handle. The fifth argument is always 0. Answers a number (kQV_FSFILE_KEEP_JOB keeps a read job).
typedef u32 (*QVFSFILEHOOK)(QVFSFILE* file, i32 event, void* data, u32 bytes, u32 zero, std::uintptr_t d,
                            i32 result, void* refcon, std::uintptr_t jobRefcon);

// One word serves the open flags, the job flags and the close flags.
enum : u32 {
  kQV_FSFILE_WRITE = 2,            // open: for writing; a missing file is made, truncated unless APPEND
  kQV_FSFILE_RESOURCE = 4,         // open: the resource stream instead of the data stream
  kQV_FSFILE_APPEND = 8,           // open: the position starts at the end
  kQV_FSFILE_NO_WAIT = 16,         // all: return after queueing; no "took long" log
  kQV_FSFILE_COPY = 32,            // write: the data is copied into the job
  kQV_FSFILE_OWN_DATA = 64,        // write: the job frees the data block once reported (unless COPY)
  kQV_FSFILE_JOB_BUFFER = 128,     // read: into the job's own data area
  kQV_FSFILE_AT_POSITION = 0x100,  // read, write: the given position instead of the object's
  kQV_FSFILE_DROP_ALL = 0x200,     // close: drop every queued job, not only the reads
  kQV_FSFILE_NO_EVENT = 0x400,     // any job: no event; close: no async close over caller memory
  kQV_FSFILE_FLUSH = 0x800,        // close: flush the stream first
  kQV_FSFILE_RELEASE_REFCON = 0x1000,  // read, write: drop a reference of the refcon as a MEMOBJ
  kQV_FSFILE_PIECEWISE = 0x2000,   // added: transfers in pieces of the buffer size
  kQV_FSFILE_ON_WORKER = 0x8000,   // all: report on the worker thread
  kQV_FSFILE_NO_CACHE = 0x10000,   // read: without caching
  kQV_FSFILE_DROP_RELEASES_REFCON = 0x20000,  // read: dropped at close, the job drops a reference of
                                              // the refcon as a MEMOBJ; a reported read leaves it to the owner
};

// Events.
enum : i32 {
  kQV_FSFILE_EV_OPENED = 1,        // result 0
  kQV_FSFILE_EV_OPEN_FAILED = 2,   // result; also logged
  kQV_FSFILE_EV_CLOSED = 3,        // the owner forgets the object here
  kQV_FSFILE_EV_READ = 4,          // data, bytes transferred, d = job refcon, result
  kQV_FSFILE_EV_WRITTEN = 5,       // data, bytes transferred, d = &job position, result
  kQV_FSFILE_EV_OPENED_WORKER = 6, // on the worker, right after the stream opened
};

// Answer of a read event that keeps the job (and its data area) until the object goes.
constexpr u32 kQV_FSFILE_KEEP_JOB = 2;

// Job kinds.
enum : u16 {
  kQV_FSJOB_OPEN = 1,
  kQV_FSJOB_WRITE = 2,
  kQV_FSJOB_READ = 3,
  kQV_FSJOB_CLOSE = 4,
};

// Results besides the system's own codes.
enum : i32 {
  kQV_FSFILE_ERR_UNREACHABLE = -1,  // the file or its folder could not be reached
  kQV_FSFILE_ERR_ABORTED = -27,     // the job never ran: its worker was stopped
};

// Property ids.
enum : u32 {
  kQV_FSFILE_PROP_LENGTH = 1,    // u64
  kQV_FSFILE_PROP_POSITION = 4,  // u64
  kQV_FSFILE_PROP_SPEC = 21,     // QVFSSPEC (get only)
};

// One request. The data area (capacity bytes) follows the record.
struct QVFSJOB {
  QVFSJOB* next;            // the list the job is in
  QVFSJOB* prev;
  u32 expiry;               // tick mark while on the free list
  QVFSFILE* file;
  u16 kind;                 // kQV_FSJOB_
  u8 atCurrent;             // a write queued where the object's position stood
  u64 position;
  u32 flags;                // the caller's flags plus those added by the object
  std::uintptr_t refcon;    // the job refcon
  void* data;               // caller's buffer, or the job's own area
  i32 result;               // the system's code, 0 success
  u32 bytesDone;            // first the bytes asked, then the bytes transferred
  u16 pieceSize;            // 0: one piece
  u32 bytesAsked;
  u32 capacity;             // of the job's own data area
};

// The object. All objects form one list, newest last.
struct QVFSFILE {
  QVFSFILE* next;           // list of open file objects
  QVFSFILE* prev;
  u32 openFlags;
  QVFSSPEC file;
  QVFSFILEHOOK hook;        // may be NULL
  void* refcon;
  u64 position;             // where the next read or write goes by default
  u64 length;               // read at open, kept by property 1
  QVMUTEX lock;             // guards the three job lists and the flags the worker reads
  QVSEMA wake;              // counts wake-ups of the worker (at most 1000)
  u16 bufferSize;           // piece size; 0 transfers in one piece
  QVFSJOB* queued;          // waiting for the worker, in order
  QVFSJOB* kept;            // read jobs whose hook kept them
  QVFSJOB* done;            // executed, waiting to be reported
  u32 outstanding;          // queued and not yet reported
  QVASYNC* worker;
  u8 closing;               // no further reads or writes
  u8 opened;                // the open succeeded
  u8 finished;              // the close ran or the open failed
  i32 stream;               // host descriptor of the open stream, -1 when none
  // Private to the module.
  u8 stopping;              // the worker is told to stop: what is queued completes as aborted
  u8 workerEnded;           // the worker has returned
  u64 mark;                 // the stream's current mark (writes at the current position)
  u64 lengthAtOpen;         // the stream's length when it opened, for an appending open
  void* host;               // host path and the waiting signal
};

// ---- objects ----
// Makes the object and queues its open; true when made (and, without NO_WAIT, opened). *out is
// cleared first and, when the open fails synchronously, stays NULL.
bool QV_FS_FILE_OPEN(const QVFSSPEC* file, u32 flags, QVFSFILEHOOK hook, void* refcon, QVFSFILE** out);
// Queues a close. Synchronous: clears *file and waits. With NO_WAIT the object goes by itself once
// event 3 was reported. Queued reads (every job with DROP_ALL) are dropped and release what they hold.
bool QV_FS_FILE_CLOSE(QVFSFILE** file, u32 flags);

// ---- transfers ----
// Queue a job of bytes (taken as 32 bits); false for NULL, a closing object or no memory.
bool QV_FS_FILE_READ(QVFSFILE* file, void* buffer, u64 bytes, u64 position, u32 flags, std::uintptr_t jobRefcon);
bool QV_FS_FILE_WRITE(QVFSFILE* file, const void* buffer, u64 bytes, u64 position, u32 flags,
                      std::uintptr_t jobRefcon);
// Reports this object's jobs until none is outstanding; false for NULL.
bool QV_FS_FILE_FINISH_IO(QVFSFILE* file);

// ---- properties ----
bool QV_FS_FILE_GET_PROPERTY(QVFSFILE* file, u32 id, void* out);
// 1 sets the stream's length, 4 its position (from *value when given, else value); true when the
// system took it. Waits for the jobs queued before.
bool QV_FS_FILE_SET_PROPERTY(QVFSFILE* file, u32 id, const u64* value, u64 v);

// ---- module ----
// The "QV Filesystem" idle pass; tests call it directly.
void _QV_FS_FILE_IDLE(void* refcon);
// The free-list trim of the 10 s interval.
void _QV_FS_FILE_TRIM(u32 result, void* refcon);
// Exit: stops every object left (queued jobs complete as aborted), frees the free list.
void _QV_FS_FILE_KILL(void* refcon);
// For tests and diagnostics: the objects alive and the jobs on the free list.
u32 _QV_FS_FILE_COUNT();
u32 _QV_FS_FILE_FREE_JOBS();
