// File I/O and tagged files: FTREF, the synchronous handle on a file's data or resource stream
// that caches its position and end of file so that seeks and truncations cost nothing until a
// transfer or the close needs them; asynchronous reads and writes delivered on the main thread by
// the "File I/O" hook; a chunked block copy and pattern scan; and the tagged files, records each
// introduced by a 12-byte big-endian tag (type, element size, element count).
#pragma once

#include "framework/qv_types.h"

// Completion of an asynchronous call: result 0 or negative; count is the bytes transferred, the
// bytes copied, or the position a scan found (kFT_NOT_FOUND when none).
typedef void (*FTASYNCPROC)(i32 result, u64 count, void* refcon);

constexpr u64 kFT_NOT_FOUND = ~u64(0);
// The asynchronous position argument that means "at the logical position".
constexpr u64 kFT_POS_LOGICAL = 0xFFFFFFFFull;
// Transfer size of copies and scans.
constexpr u32 kFT_CHUNK = 25600;
// The pattern scan reads the file in pieces of this size (and carries the pattern length less one
// bytes from one piece to the next).
constexpr u32 kFT_SCAN_PIECE = 1u << 20;

// Asynchronous results.
enum : i32 {
  kFT_ERR_TRANSFER = -2988,   // a transfer failed (or a copy's read could not start)
  kFT_ERR_COPY_WRITE = -2987, // a copy's write could not start
  kFT_ERR_SCAN = -2986,       // a scan found nothing or could not read
};

enum : u8 { kFT_ASYNC_AT_COMPLETION = 1 };  // call the callback on the I/O thread

// An open stream. Made zero-filled; sits on the process-wide open list (newest first) until closed.
typedef struct FTREF {
  struct FTREF* next;       // open-list links
  struct FTREF* prev;
  // asynchronous state, shared with the I/O thread under the module lock
  i32 result;               // 0, or kFT_ERR_TRANSFER when the last transfer failed
  u32 transferred;          // bytes the last transfer moved
  u8 done;                  // the last transfer has completed
  u8 callAtCompletion;      // its callback runs on the I/O thread
  u8 inProgress;            // a transfer runs
  u8 pending;               // its completion waits for the "File I/O" hook
  FTASYNCPROC callback;
  void* refcon;
  // the stream
  i32 fileRef;              // host file descriptor; -1 for an empty resource stream
  i16 volume;               // volume reference of the file
  u8 resourceStream;        // 1: the resource stream
  u8 writable;              // opened for writing
  u64 realEof;              // end of file as last set on disk
  u64 logicalEof;           // end of file as callers see it
  u64 realPos;              // where the last transfer ended on disk
  u64 logicalPos;           // position as callers see it
} FTREF;

// The tag before each record of a tagged file; big-endian on disk.
typedef struct FTTAG {
  u32 type;   // four-character code, first character in the first byte on disk
  u32 size;   // element size in bytes
  u32 count;  // element count
} FTTAG;
static_assert(sizeof(FTTAG) == 12);

void FT_TAG_SWIXEL(FTTAG* tag);                   // host order to big-endian and back
u64 FT_TAG_DATA_SIZE(const FTTAG* tag);           // size x count, in 64 bits

// ---- open and close ----
// Read-only open of the data (0) or resource (1) stream; 0 and *ref NULL on failure, nothing logged.
u8 FT_R_OPEN_EXTENDED(QVFSSPEC* spec, FTREF** ref, u8 resourceStream);
// Opens for writing, creating the file with creator and type when missing. append 1 puts the
// position at the end; 0 makes the old contents count as gone (the close cuts the file to what was
// written). A failing open logs "HOpen/HOpenRF Error" (FT_W_OPEN_EXTENDED2: when logErrors is set).
u8 FT_W_OPEN_EXTENDED(QVFSSPEC* spec, u32 creator, u32 type, FTREF** ref, u8 resourceStream, u8 append);
u8 FT_W_OPEN_EXTENDED2(QVFSSPEC* spec, u32 creator, u32 type, FTREF** ref, u8 resourceStream, u8 append,
                       u8 logErrors);
// Brings the end of file to disk, waits for a running transfer, closes, frees and clears *ref.
// 0 for a NULL pointer or handle, or when the close failed.
u8 FT_R_CLOSE(FTREF** ref);
u8 FT_W_CLOSE_EXTENDED(FTREF** ref, u8 flag);
// Brings the end of file to disk and the file's data to stable storage (fdatasync); 1 when done.
u8 FT_W_SYNC(FTREF* ref);

// ---- position and end of file (cached; nothing reaches the disk) ----
u64 FT_GET_EOF(FTREF* ref);
u8 FT_GET_FPOS(FTREF* ref, u64* pos);
u8 FT_GET_FPOS_OLD(FTREF* ref, u32* pos);
u8 FT_SET_FPOS(FTREF* ref, u64 pos);  // always 1; no check against the end of file
u8 FT_W_SET_EOF(FTREF* ref, u64 eof);  // a position beyond it is pulled back

// ---- synchronous transfers: 1 on success; the positions move by count either way ----
u8 FT_R_READOBJ(FTREF* ref, u32 count, void* buffer);
u8 FT_W_WRITEOBJ(FTREF* ref, u32 count, const void* data);
u8 FT_R_READTAG(FTREF* ref, FTTAG* tag);
u8 FT_W_WRITETAG(FTREF* ref, const FTTAG* tag);
// The tag {type, size, count}, then size x count bytes of data unless data is NULL.
u8 FT_W_WRITE(FTREF* ref, u32 type, u32 size, u32 count, const void* data);

// ---- tagged-file reading with every length checked ----
// Reads the next record's tag and its data into a new block (*data NULL for an empty record).
// False at the end of the file, for a cut-off tag, and for a record whose data would pass the end
// of the file or `limit` bytes; the handle is left just after the tag then.
u8 FT_R_READ_RECORD(FTREF* ref, FTTAG* tag, void** data, u32 limit);
// Moves past the data of the record whose tag was just read; false when it would pass the end.
u8 FT_R_SKIP_DATA(FTREF* ref, const FTTAG* tag);

// ---- asynchronous transfers (pos kFT_POS_LOGICAL: at the logical position) ----
u8 FT_ASYNC_READOBJ(FTREF* ref, u64 pos, u32 count, void* buffer, u8 flags, FTASYNCPROC callback, void* refcon);
u8 FT_ASYNC_WRITEOBJ(FTREF* ref, u64 pos, u32 count, const void* buffer, u8 flags, FTASYNCPROC callback,
                     void* refcon);
u8 FT_ASYNC_ABORT(FTREF* ref);  // waits for a running transfer; 1
// Copies length bytes from the source's logical position to the destination's, kFT_CHUNK at a
// time. With a callback: 1 at once, later callback(status, copied, refcon). Without: waits, 1 on
// success.
u8 FT_ASYNC_COPY_BLOCK(FTREF* src, FTREF* dst, u64 length, FTASYNCPROC callback, void* refcon);
// First occurrence of the pattern (1 to kFT_CHUNK bytes) from the logical position on. With a
// callback: 1 at once, later callback(0 or kFT_ERR_SCAN, position or kFT_NOT_FOUND, refcon).
// Without: waits, 1 when found with *found the position (0 when not found).
u8 FT_ASYNC_PATTERN_SCAN(FTREF* ref, const void* pattern, u32 length, u64* found, FTASYNCPROC callback,
                         void* refcon);

// ---- module ----
// The "File I/O" hook: delivers one pending completion per pass, on the main thread.
void _FT_ASYNC_CHECK();
// The open list's first handle (newest), for diagnostics and tests.
FTREF* _FT_OPEN_LIST();
