// Cursors: a program's window on one table, with its description, found set and selection, the
// jobs it runs on the table (queries, fetches, inserts, modifications, deletions), the change
// echoes that keep its copies current, and its stored result sets.
#pragma once

#include <cstdint>

#include "db/ztb.h"
#include "db/ztb_comp.h"

struct ZTBCURSOR;
typedef struct ZTBCURSOR ZTBCURSOR;
struct ZTBQUERY;
struct ZTBJOB;
struct MEMBUF;
struct CLS_CLIENT;

// The block a hook is handed: six words, zero-filled before each message. Words carry pointers
// for some messages (previous record, records, ids, descriptor, text), so they are pointer-wide.
typedef struct ZTBCURSMSG {
  uintptr_t w[6];
} ZTBCURSMSG;

// hook(cursor, message, block, refcon); the results of all hooks of one message are or-ed.
// The cursor messages 1 to 29, numbered as the hooks receive them.
typedef u16 ZTB_CURS_MSG;
typedef u32 (*ZTBCURSHOOKPROC)(ZTBCURSOR* cursor, ZTB_CURS_MSG message, ZTBCURSMSG* block, u32 refcon);

typedef struct ZTBCURSHOOK {
  ZTBCURSHOOKPROC proc;
  u32 refcon;
} ZTBCURSHOOK;


typedef struct ZTBCURSOR {
  ZTBCURSOR* next;        // links in the process-wide cursor list
  ZTBCURSOR* prev;
  MEMBUF* foundSet;       // found records at the description's record size
  u32 foundCount;
  u8* selection;          // selection records
  u32 selectionCount;
  u32* deleteList;        // ids marked for deletion
  u32 deleteCount;
  u32 resultCount;        // records written to the stored result set
  u32 candidatesLeft;     // progress of the running query
  ZTBDESC desc;           // the cursor's copy of the description, with its own field array
  ZTBQUERY* query;        // owned by the cursor
  u32 baseId;
  u32 flags;              // kZTB_CF_ below
  u32 cursorId;           // unique within the process
  u32 transactionId;      // of the cursor's write jobs; 0 none
  CLS_CLIENT* client;     // connection of a remote cursor; none for a local one
  u8 mounted;             // bound to its table
  u8 mountedBefore;       // later mounts are remounts
  u32* pending;           // ids of started and not yet ended jobs
  u32 pendingCount;
  u32 pendingCapacity;
  u16 hookCount;
  ZTBCURSHOOK* hooks;     // called in array order
  ZTBSORTKEY* sortKeys;
  u16 sortKeyCount;
  u32 userAccess;         // access-right bits of the cursor's user
} ZTBCURSOR;

// Cursor flags.
enum : u32 {
  kZTB_CF_STORED = 0x1,
  kZTB_CF_NO_ECHO = 0x2,
  kZTB_CF_UNMOUNTED = 0x4,
  kZTB_CF_NO_TRIGGERS = 0x10,
  kZTB_CF_ECHO_SELECTION = 0x20,
  kZTB_CF_EMPTY_QUERY = 0x80,
  kZTB_CF_RESORT = 0x100,
  kZTB_CF_ECHO_REPORT = 0x200,
  kZTB_CF_CONTAINERS = 0x400,
  kZTB_CF_NO_DEL_CHECK = 0x800,
  kZTB_CF_REFUSE_DUPS = 0x1000,
  kZTB_CF_QUIET_DELETE = 0x2000,
  kZTB_CF_DAY_NUMBERS = 0x4000,
  kZTB_CF_FLOW = 0x8000,
  kZTB_CF_NO_WAIT = 0x20000,   // a remote cursor is opened without waiting for the server's answer
  kZTB_CF_PREVIOUS = 0x40000,
};

// The process's cursors, newest first, and the query sequence numbers local and remote queries
// share (starts at 1; a query takes the current value and advances it, so 0 is never one).
extern ZTBCURSOR* gCURSORS;
extern u32 gQUERY_SEQ;

// Sets.
enum : u8 { kZTB_FOUND_SET = 0, kZTB_SELECTION = 1 };

// ---- registry and properties ----
ZTBCURSOR* ZTB_CURS_GET_NEW();
bool _ZTB_CURS_EXISTS(const ZTBCURSOR* cursor);
ZTBCURSOR* ZTB_CURS_FIND_BY_ID(u32 cursorId);
ZTBFIELD* ZTB_CURS_GET_FIELD(ZTBCURSOR* cursor, u32 fieldId);
u32 ZTB_CURS_GET_TABLE_FLAGS(ZTBCURSOR* cursor);
ZTBQUERY* ZTB_CURS_GET_QUERY(ZTBCURSOR* cursor);
void ZTB_CURS_SET_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query);
bool ZTB_CURS_ADD_HOOK(ZTBCURSOR* cursor, ZTBCURSHOOKPROC proc, u32 refcon);
bool ZTB_CURS_REM_HOOK(ZTBCURSOR* cursor, ZTBCURSHOOKPROC proc, u32 refcon);
bool ZTB_CURS_SET_USER_ACCESS(ZTBCURSOR* cursor, u32 bits);
bool ZTB_CURS_SET_TRANSACTION(ZTBCURSOR* cursor, u32 transactionId);
bool ZTB_CURS_GET_ACTION_ACCESS(ZTBCURSOR* cursor, i16 action);

// ---- life ----
ZTBCURSOR* ZTB_CURS_NEW(u32 baseId, u32 tableId, u32 flags, CLS_CLIENT* client, ZTBCURSHOOKPROC hook, u32 refcon);
// Parts copied: 1 found set, 2 selection, 4 delete list, 8 hooks, 16 sort keys. With flag 0x4 the
// clone stays unmounted, without client or query; otherwise it mounts on the source's table.
ZTBCURSOR* ZTB_CURS_CLONE(ZTBCURSOR* source, u32 parts, u32 flags);
ZTBCURSOR* ZTB_CURS_NEW_BY_ALL(u32 baseId, u32 tableId, CLS_CLIENT* client, u32 flags);
ZTBCURSOR* ZTB_CURS_NEW_BY_FIELD(u32 baseId, u32 tableId, CLS_CLIENT* client, u32 fieldId, void* value, u32 flags);
// The field compared with the value by the operator (kZTB_OP_).
ZTBCURSOR* ZTB_CURS_NEW_BY_FIELD_EXTENDED(u32 baseId, u32 tableId, CLS_CLIENT* client, u32 fieldId, void* value,
                                          u16 op, u32 flags);
ZTBCURSOR* ZTB_CURS_NEW_BY_ID(u32 baseId, u32 tableId, CLS_CLIENT* client, u32 recordId, u32 flags);
void ZTB_CURS_DISPOSE(ZTBCURSOR** cursor);
bool _ZTB_CURS_LOCAL_MOUNT(ZTBCURSOR* cursor, u32 tableId, u8 tell = 1);  // tell: message 14
// Sends one message; the or of all hooks' results.
u32 _ZTB_CURS_CALL_HOOK(ZTBCURSOR* cursor, u16 message, uintptr_t a, uintptr_t b);

// ---- records ----
u32 ZTB_CURS_RECORD_COUNT(ZTBCURSOR* cursor, u8 set);
u8* ZTB_CURS_RECORD_GET_Nth(ZTBCURSOR* cursor, u8 set, u32 n);
u8* _ZTB_CURS_RECORD_GETDATA(ZTBCURSOR* cursor, u8 set, u32 n);
u32 ZTB_CURS_RECORD_GET_ID(ZTBCURSOR* cursor, u8 set, u32 n);
u32 ZTB_CURS_RECORD_GET_FLAGS(ZTBCURSOR* cursor, u8 set, u32 n);
void ZTB_CURS_FOUND_SET(ZTBCURSOR* cursor, void* records, u32 count, u8 copy);
void ZTB_CURS_SELECTION_SET(ZTBCURSOR* cursor, void* records, u32 count);
void ZTB_CURS_DATA_DISPOSE(ZTBCURSOR* cursor, u8 set);
void ZTB_CURS_DATA_REMOVE_ONE(ZTBCURSOR* cursor, u8 set, u32 n);
bool ZTB_CURS_SELECTION_CREATE(ZTBCURSOR* cursor, u32 n, u8 newIds);
bool ZTB_CURS_SELECTION_CREATE_MORE(ZTBCURSOR* cursor, u32 n, u8 newIds);
bool ZTB_CURS_RECORD_TO_SELECTION(ZTBCURSOR* cursor, ZTBCURSOR* target, u32 n, u8 all);
// Record i of the source set into the target set: appended, or over record j (which must exist);
// removed from the source unless copy. True when a target record was written.
bool ZTB_CURS_RECORD_MOVE(ZTBCURSOR* source, ZTBCURSOR* target, u32 i, u32 j, u8 sourceSet, u8 targetSet, u8 append,
                          u8 copy);

// ---- fields ----
u8* _ZTB_CURS_FIELD_GETDATA(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, u32* size, ZTBFIELD** field);
u8* ZTB_CURS_FIELD_GET_PTR(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n);
bool ZTB_CURS_FIELD_GET(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, void* target, u32 max);
bool ZTB_CURS_FIELD_IS_FILLED(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n);
// Options: 1 no message, 2 nothing when unchanged, 4 keep the given length.
bool ZTB_CURS_FIELD_SET_EXTENDED(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, const void* data, u32 size,
                                 u32 options);
bool ZTB_CURS_FIELD_SET_BY_VAL(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, u32 value);
bool ZTB_CURS_DATA_TO_STRING(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, StringPtr text);
bool ZTB_CURS_FIELD_DATA_TO_STRING(ZTBCURSOR* cursor, u32 fieldId, void* value, StringPtr text);
// The value is the field's size; the text is outside input and every length is checked.
bool ZTB_CURS_STRING_TO_FIELD_DATA(ZTBCURSOR* cursor, u32 fieldId, ConstStringPtr text, void* value);

// ---- container data ----
// Reads the data of container field fieldId of record n into a new block the caller frees (size
// 0: all of it).
bool ZTB_CURS_CONTAINER_GET_CONTENT(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, void** data, u32 size);
// Stores the data for record n and sets the field to the new reference (size 0 and kind 0 clear
// it); message 0 sets it without a field message. A failed store clears the field.
bool ZTB_CURS_CONTAINER_SET_CONTENT_EXT(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, void* data, u32 size,
                                        ConstStringPtr name, u32 kind, u32 referenceFlags, u8 wait, u8 message);
bool ZTB_CURS_CONTAINER_SET_CONTENT(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, void* data, u32 size,
                                    ConstStringPtr name, u32 kind, u32 referenceFlags, u8 wait);

// ---- sorting ----
// Operation 1 sorts the set (0 found set, 1 selection) by the sort keys; 2 adds a key for the
// field, 3 removes it, 4 sets it (adds it or changes its direction), 5 tells whether it exists.
bool ZTB_CURS_SORT(ZTBCURSOR* cursor, u8 set, u32 fieldId, u8 descending, u16 operation);
bool ZTB_CURS_UNSORT(ZTBCURSOR* cursor);  // no keys

// ---- jobs ----
bool ZTB_CURS_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query, u8 wait);
// Deletes every record that fits the query (the cursor's when none is given) through a query job;
// the fitting found records leave the found set first.
bool ZTB_CURS_DELETE_BY_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query, u8 wait);
bool ZTB_CURS_FETCH_BY_ID(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 wait, u8 filter);
bool ZTB_CURS_QUERY_ABORT(ZTBCURSOR* cursor, u8 wait);
bool _ZTB_CURS_LOCAL_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query, u8 wait);
bool _ZTB_CURS_LOCAL_QUERY_BY_ID(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 wait, u8 filter);
bool _ZTB_CURS_LOCAL_QUERY_ABORT(ZTBCURSOR* cursor);
bool _ZTB_CURS_QUERY_PENDING(ZTBCURSOR* cursor, u32 jobId);
void _ZTB_CURS_LOCAL_QUERY_RECEIVE(ZTBJOB* job, void* records, u32 count, u8 last, u32 cursorId);
void _ZTB_CURS_LOCAL_QUERY_RECEIVE_EXT(ZTBJOB* job, void* records, u32 count, u8 last, u32 cursorId, u8 filter);
void _ZTB_CURS_LOCAL_QUERY_COMPLETION(ZTBJOB* job, u8 success, u32 cursorId);
// Messages 11 to 13 carry the job's success in w0.
void _ZTB_CURS_LOCAL_INSERT_COMPLETION(ZTBJOB* job, u8 success, u32 cursorId);
void _ZTB_CURS_LOCAL_MODIFY_COMPLETION(ZTBJOB* job, u8 success, u32 cursorId);
void _ZTB_CURS_LOCAL_DELETE_COMPLETION(ZTBJOB* job, u8 success, u32 cursorId);
bool ZTB_CURS_SELECTION_INSERT(ZTBCURSOR* cursor, u8 wait);
bool ZTB_CURS_SELECTION_MODIFY(ZTBCURSOR* cursor, u8 wait);
bool ZTB_CURS_RECORD_DELETE_BY_ID(ZTBCURSOR* cursor, u32 recordId);
bool ZTB_CURS_RECORD_DELETE(ZTBCURSOR* cursor, u32 n, u8 all);
bool ZTB_CURS_DELETED_DELETE(ZTBCURSOR* cursor, u8 wait);
u32 ZTB_CURS_GET_NEW_ID(ZTBCURSOR* cursor);
u32 ZTB_CURS_GET_NEW_IDS(ZTBCURSOR* cursor, u32 n);

// ---- change echoes (ids and modified records sorted by id ascending, records in the cursor's layout) ----
bool _ZTB_CURS_ECHO_DELETE(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 cascaded);
bool _ZTB_CURS_ECHO_INSERT(ZTBCURSOR* cursor, const void* records, u32 count);
bool _ZTB_CURS_ECHO_MODIFY(ZTBCURSOR* cursor, const void* records, u32 count);

// What the hook calls read of a cursor: its description's table id and its base id (0 and 0 for
// none), its description, and the record at index of a set (0 found set, 1 selection), or none.
void _ZTB_CURS_HOOK_IDS(const ZTBCURSOR* cursor, u32* tableId, u32* baseId);
ZTBDESC* _ZTB_CURS_HOOK_DESC(ZTBCURSOR* cursor);
u8* _ZTB_CURS_HOOK_RECORD(ZTBCURSOR* cursor, u8 set, u32 index);
