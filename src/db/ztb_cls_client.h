// The client side of the remote database protocol: a cursor whose client connection is set sends
// each operation to the server as one message and turns the answers (open replies, results,
// completions, change echoes) into the same cursor messages a local cursor gets. The client
// program offers every message of its connections to ZTB_CLS_CLIENT_DATA and every pipe status to
// ZTB_CLS_CLIENT_STATUS first. Everything here runs on the main thread.
#pragma once

#include "db/ztb_base.h"
#include "db/ztb_cls.h"
#include "db/ztb_cont.h"
#include "db/ztb_curs.h"

struct CLS_CLIENT;
struct CLS_PIPE;
struct ZTBQUERY;

// ---- the one synchronous wait of the process ----
extern u8 gWAITING;        // a call waits for a completion
extern u32 gWAITINGCURS;   // the client cursor id it waits for
extern u16 gWAITINGTYPE;   // the operation it waits for (kZTB_CLS_OP_)

// Seconds a synchronous request waits for its reply.
constexpr u16 kZTB_CLS_OPEN_WAIT = 60;
constexpr u16 kZTB_CLS_LIST_WAIT = 60;
constexpr u16 kZTB_CLS_CONT_WAIT = 120;

// ---- cursor operations (every call answers false at once for a null cursor, a cursor without
// client connection or a connection that is not online) ----
// Opens the cursor on the server's table: with wait the answer is awaited (a refused or missing
// answer is retried once in the older form) and applied; without, 'ztbF' is queued and the answer
// applied when it comes. True when the cursor got its description (wait) or the request went out.
// tell 0: the cursor's message 14 is left to the caller (a clone sends its own).
bool _ZTB_CLS_CURS_MOUNT(ZTBCURSOR* cursor, u32 tableId, u8 wait, u8 tell = 1);
// Tells the server the cursor is closed ('ztb3'); true when queued.
bool _ZTB_CLS_CURS_UNMOUNT(ZTBCURSOR* cursor);
// The first of n consecutive new unique ids from the server: 0 when not online, 0xFFFFFFFF when
// no (or a malformed) answer came.
u32 _ZTB_CLS_CURS_NEW_ID(ZTBCURSOR* cursor, u32 n);
// Writes. Without wait: true when the message was queued. With wait: the outcome the server's
// completion reports; false when the wait ended without one (aborted, connection gone).
bool _ZTB_CLS_CURS_INSERT(ZTBCURSOR* cursor, u8 wait);   // the selection, records with an id
bool _ZTB_CLS_CURS_MODIFY(ZTBCURSOR* cursor, u8 wait);   // the selection
bool _ZTB_CLS_CURS_DELETE(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 wait);
// Reads: true when the message was queued (with wait after the completion came or the wait gave
// up); results and the end reach the cursor as messages 7, 8, 9, 16, 17.
bool _ZTB_CLS_CURS_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query, u8 wait);
bool _ZTB_CLS_CURS_QUERY_BY_ID(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 wait, u8 filter);
bool _ZTB_CLS_CURS_QUERY_ABORT(ZTBCURSOR* cursor, u8 wait);

// ---- container data ----
// The data of (field, record), at most size bytes, in a block the caller frees; none when nothing
// came within the wait.
void* _ZTB_CLS_CONT_READ(ZTBCURSOR* cursor, u32 recordId, u32 fieldId, u32 size);
// Stores the data with the reference's flags, size, kind and name. With wait: the server's outcome
// (an older server's bare acknowledgement counts as stored); without: whether it was queued. False
// also when data is null.
bool _ZTB_CLS_CONT_WRITE(ZTBCURSOR* cursor, u32 recordId, ZTBCONTREF* ref, u32 fieldId, void* data, u32 size,
                         u8 wait);

// ---- tables ----
// The tables of the server's base (0: of every base), as ZTB_LIST_TABLES answers them locally.
ZTBTABLELISTENTRY* _ZTB_CLS_LIST_TABLES(CLS_CLIENT* client, u32 baseId, u16* count);

// ---- the client program's filters ----
// True when the message was this protocol's answer to a client (and its block was taken).
bool ZTB_CLS_CLIENT_DATA(u32 code, void* data, u32 size, CLS_PIPE* pipe);
// A broken or closed pipe ends the pending jobs of its cursors and unmounts them; a re-opened one
// mounts them again.
void ZTB_CLS_CLIENT_STATUS(CLS_PIPE* pipe, i16 status);
// Applies an open answer of size bytes to the cursor it names, and releases the block.
void _ZTB_CLS_CURS_MOUNTED(void* data, u32 size);
