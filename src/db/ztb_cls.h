// The remote database protocol: a program without bases of its own opens cursors on the bases of
// this server over a packet-layer connection. This header holds what both sides share: the message
// codes, the wire layouts of the transaction header, the open-cursor block, the container blocks
// and the table-list entry (every number big-endian on the wire), the protocol's small helpers,
// and the serving side's calls with its access setting. The client side is in ztb_cls_client.h.
#pragma once

#include <cstddef>

#include "db/ztb.h"
#include "db/ztb_swixel.h"
#include "framework/qv_types.h"

struct CLS_PIPE;
struct CLS_SERVER;
struct ZTBJOB;
struct ZTBTABLE;

// ---- message codes: 'ztb' and one character from '1' to 'G' ----
typedef u32 ZTB_CLS_MSG;
enum : u32 {
  kZTB_CLS_OPEN = FOURCC("ztb1"),           // C->S ZTBCLSCURS request, answered by 'ztb2'
  kZTB_CLS_OPEN_REPLY = FOURCC("ztb2"),     // S->C ZTBCLSCURS + fields, or empty when refused
  kZTB_CLS_CLOSE = FOURCC("ztb3"),          // C->S ZTBCLSCURS (base id, client cursor id)
  kZTB_CLS_UNUSED = FOURCC("ztb4"),         // never sent; a client discards it
  kZTB_CLS_NEW_IDS = FOURCC("ztb5"),        // C->S u32 n
  kZTB_CLS_NEW_IDS_REPLY = FOURCC("ztb6"),  // S->C u32 first of n ids
  kZTB_CLS_TRANS = FOURCC("ztb7"),          // C->S ZTBCLSTRANS + operation data
  kZTB_CLS_DONE = FOURCC("ztb8"),           // S->C ZTBCLSTRANS alone (job completion)
  kZTB_CLS_RESULTS = FOURCC("ztb9"),        // S->C ZTBCLSTRANS + records, description or text
  kZTB_CLS_ECHO_DELETE = FOURCC("ztb:"),    // S->C ZTBCLSTRANS + record ids
  kZTB_CLS_ECHO_MODIFY = FOURCC("ztb;"),    // S->C ZTBCLSTRANS + records
  kZTB_CLS_ECHO_INSERT = FOURCC("ztb<"),    // S->C ZTBCLSTRANS + records
  kZTB_CLS_TABLE_DATA = FOURCC("ztb="),     // C->S ZTBCLSCURS (base id, table id)
  kZTB_CLS_TABLE_DATA_REPLY = FOURCC("ztb>"),  // S->C n record headers of 24 bytes
  kZTB_CLS_LIST = FOURCC("ztb?"),           // C->S u32 base id, 0 every base
  kZTB_CLS_LIST_REPLY = FOURCC("ztb@"),     // S->C n ZTBCLSTABLEENTRY
  kZTB_CLS_CONT_READ = FOURCC("ztbA"),      // C->S ZTBCLSCONT
  kZTB_CLS_CONT_DATA = FOURCC("ztbB"),      // S->C the container data, or empty
  kZTB_CLS_CONT_WRITE = FOURCC("ztbC"),     // C->S ZTBCLSCONT + data
  kZTB_CLS_CONT_WRITTEN = FOURCC("ztbD"),   // S->C u32 success (see kZTB_CLS_CONT_WRITTEN_SIZE)
  kZTB_CLS_NO_CODE = FOURCC("ztbE"),        // no message has this code
  kZTB_CLS_OPEN_ASYNC = FOURCC("ztbF"),     // C->S as 'ztb1', the client does not wait
  kZTB_CLS_OPEN_ASYNC_REPLY = FOURCC("ztbG"),  // S->C as 'ztb2'
};
constexpr u32 kZTB_CLS_FIRST = kZTB_CLS_OPEN;
constexpr u32 kZTB_CLS_LAST = kZTB_CLS_OPEN_ASYNC_REPLY;
// Whether a message code is one of this protocol's ('ztb1' to 'ztbG').
constexpr bool ZTB_CLS_IS_CODE(u32 code) { return code >= kZTB_CLS_FIRST && code <= kZTB_CLS_LAST; }

// Protocol versions in the open request's version slot.
constexpr u16 kZTB_CLS_VERSION = 5;
constexpr u16 kZTB_CLS_VERSION_OLD = 4;   // fields of 68 bytes; only the client's fallback speaks it
constexpr u32 kZTB_CLS_OLD_FIELD_SIZE = 68;

// ---- the transaction header: 48 bytes ('ztb7', 'ztb8', 'ztb9', echoes) ----
typedef struct ZTBCLSTRANS {
  u32 cursorFlags;  //  0: flags of the requesting cursor (requests); 0 from the server
  u32 baseId;       //  4
  u32 tableId;      //  8
  u32 cursorId;     // 12: client cursor id; in 'ztb;' and 'ztb<' the layout flag (1 stored, 0 view)
  u16 reserved1;    // 16: 0
  u16 operation;    // 18: kZTB_CLS_OP_ below (requests and 'ztb8'); 0 or 9 in 'ztb9'; 0 in echoes
  u32 length;       // 20: bytes of data behind the header; in 'ztb8' the records delivered in all
  u32 count;        // 24: records or record ids in the data
  u32 result;       // 28: 'ztb8' 1 success / 0 failure; 'ztb9' the estimate of matching records
  u8 flag;          // 32: per-operation flag, echoed in 'ztb8' and 'ztb9'; cascade flag in 'ztb:'
  u8 reserved2[3];  // 33: 0
  u32 sequence;     // 36: query sequence number; a 'ztb8' for a request no job took carries the
                    //     request's own, so the client can end the query it waits for
  u8 scratch[8];    // 40: the server's own; sent as zero, never read from the wire
} ZTBCLSTRANS;
static_assert(sizeof(ZTBCLSTRANS) == 48 && sizeof(ZTBCLSTRANS) == kZTB_CLS_TRANS_SIZE);
static_assert(offsetof(ZTBCLSTRANS, operation) == 18 && offsetof(ZTBCLSTRANS, flag) == 32);
static_assert(offsetof(ZTBCLSTRANS, sequence) == 36 && offsetof(ZTBCLSTRANS, scratch) == 40);

// Transaction operations.
enum : u16 {
  kZTB_CLS_OP_DELETE = 1,        // count x u32 ids
  kZTB_CLS_OP_MODIFY = 2,        // count records
  kZTB_CLS_OP_INSERT = 3,        // count records
  kZTB_CLS_OP_QUERY = 4,         // a ZTBQUERY block
  kZTB_CLS_OP_ABORT = 5,         // none; flag 1: answer with a completion
  kZTB_CLS_OP_QUERY_BY_IDS = 6,  // count x u32 ids; flag 1: the client filters by its query
  kZTB_CLS_OP_FETCH = 7,         // u32 first index, u32 count (server-side result set)
  kZTB_CLS_OP_QUERY_FIRST = 8,   // a ZTBQUERY block, run on the first mounted base
  kZTB_CLS_OP_TEXT = 9,          // 'ztb9' only: a 64-byte text message
  kZTB_CLS_OP_CONTINUE = 10,     // none: resume paused read jobs of the cursor
};

// ---- the open-cursor block: 100 bytes ('ztb1', 'ztb2', 'ztb3', 'ztbF', 'ztbG', 'ztb=') ----
// Offsets 16 to 99 are a ZTBDESC's 84 stored bytes. In a request they are zero but for the
// version in the field-count slot (offset 28); in a reply they are the served description with
// the field-array slot (offset 32) zero, and fieldCount ZTBFIELD records follow at offset 100.
typedef struct ZTBCLSCURS {
  u32 flags;           //  0: cursor flags; in a reply the flags the server settled on
  u32 baseId;          //  4
  u32 tableId;         //  8
  u32 cursorId;        // 12: the client's cursor id
  u32 descTableId;     // 16: ZTBDESC.tableId
  u32 descFlags;       // 20: ZTBDESC.flags
  u32 recordSize;      // 24: ZTBDESC.recordSize
  u16 fieldCount;      // 28: ZTBDESC.fieldCount; the protocol version in a request
  u16 descReserved;    // 30
  u32 fieldSlot;       // 32: 0
  Str63 name;          // 36: ZTBDESC.name
} ZTBCLSCURS;
static_assert(sizeof(ZTBCLSCURS) == 100 && sizeof(ZTBCLSCURS) == kZTB_CLS_CURS_SIZE);
static_assert(offsetof(ZTBCLSCURS, fieldCount) == 28 && offsetof(ZTBCLSCURS, fieldSlot) == 32);

// ---- container blocks: 116 bytes ('ztbA'; 'ztbC' with the data behind it) ----
typedef struct ZTBCLSCONT {
  u32 recordId;   //  0
  u32 fieldId;    //  4
  u32 tableId;    //  8
  u32 baseId;     // 12
  u32 size;       // 16: bytes wanted ('ztbA') or data bytes that follow ('ztbC')
  u8 ref[96];     // 20: 'ztbA' zero; 'ztbC' a ZTBCONTREF of which only flags, size and kind are
                  //     converted and every other byte travels as it is
} ZTBCLSCONT;
static_assert(sizeof(ZTBCLSCONT) == 116);
constexpr u32 kZTB_CLS_CONT_SIZE = 116;
// 'ztbD' carries the write's outcome as one big-endian u32 (1 stored, 0 not). Older clients read
// 'ztbD' as a bare acknowledgement and ignore its data, so the word costs them nothing.
constexpr u32 kZTB_CLS_CONT_WRITTEN_SIZE = 4;

// ---- 'ztb@' entries: 72 bytes, two big-endian words and the table's name ----
typedef struct ZTBCLSTABLEENTRY {
  u32 baseId;
  u32 tableId;
  Str63 name;
} ZTBCLSTABLEENTRY;
static_assert(sizeof(ZTBCLSTABLEENTRY) == 72);
constexpr u32 kZTB_CLS_TABLE_ENTRY_SIZE = 72;
constexpr u32 kZTB_CLS_RECHEADER_SIZE = 24;  // one 'ztb>' record header

// ---- limits both sides apply to what comes from the wire ----
constexpr u32 kZTB_CLS_MAX_NEW_IDS = 100000;   // ids one 'ztb5' may reserve
constexpr u32 kZTB_CLS_TEXT_SIZE = 64;         // the text of a 'ztb9' with operation 9
// Record bytes one 'ztb9' may carry on a pipe: max(largest packet, 1024) - 44.
u32 ZTB_CLS_RESULT_BYTES(const CLS_PIPE* pipe);

// ---- byte order helpers ----
// A header read from a message of `size` bytes into host order; false when the message is
// shorter than the header.
bool ZTB_CLS_TRANS_DECODE(const void* data, u32 size, ZTBCLSTRANS* out);
// The header in wire order, scratch zeroed, into out (48 bytes).
void ZTB_CLS_TRANS_ENCODE(const ZTBCLSTRANS* header, void* out);
// An open-cursor block read from a message into host order; false when shorter than 100 bytes.
bool ZTB_CLS_CURS_DECODE(const void* data, u32 size, ZTBCLSCURS* out);
// The five words of a container block in host order; false when shorter than 116 bytes. The
// reference's flags, size and kind are converted too when withRef is set.
bool ZTB_CLS_CONT_DECODE(const void* data, u32 size, ZTBCLSCONT* out, u8 withRef);
void ZTB_CLS_CONT_ENCODE(const ZTBCLSCONT* block, void* out, u8 withRef);

// ---- the serving side ----
// The message server's data filter: true when the message is one of this protocol's that a server
// takes ('ztb1', 'ztb3', 'ztb5', 'ztb7', 'ztb=', 'ztb?', 'ztbA', 'ztbC', 'ztbF'); the data block
// then belongs to this module. server: the CLS_SERVER answers go through.
bool ZTB_CLS_SERVER_DATA(void* server, u32 code, void* data, u32 size, CLS_PIPE* pipe);
// The status filter: a closed pipe (4) loses every open-cursor entry in every base, and its
// running requests are ended without answers.
void ZTB_CLS_SERVER_STATUS(CLS_PIPE* pipe, i16 status);
// The procedures the server's jobs end and deliver through; request is the header kept with the job.
void _ZTB_CLS_SERVER_JOB_COMPLETION(ZTBJOB* job, u8 success, ZTBCLSTRANS* request);
void _ZTB_CLS_SERVER_JOB_QUERY_RECEIVE(ZTBJOB* job, void* records, u32 count, u8 last, ZTBCLSTRANS* request);
// Change echoes to a remote client, one per pipe and layout (called by the base's echo walk).
// Records are in the layout the flag names; the senders copy them.
void _ZTB_CLS_CURS_SEND_DELETE_ECHO(CLS_SERVER* server, u32 cursorId, CLS_PIPE* pipe, u32 baseId, u32 tableId,
                                    const u32* ids, u32 count, u8 cascade);
void _ZTB_CLS_CURS_SEND_MODIFIED_ECHO(CLS_SERVER* server, u32 cursorId, CLS_PIPE* pipe, ZTBTABLE* table,
                                      const void* records, u32 count, u8 storedLayout);
void _ZTB_CLS_CURS_SEND_INSERTED_ECHO(CLS_SERVER* server, u32 cursorId, CLS_PIPE* pipe, ZTBTABLE* table,
                                      const void* records, u32 count, u8 storedLayout);

// ---- who may use the bases remotely ----
// The access setting, kept as the record "Remote Database Access" beside the message server's
// "Server Settings" (host order). A peer is matched against the entries in order, the first match
// deciding; a peer no entry matches is refused (with one log line per connection). The "this
// machine" entry matches loopback, this machine's own addresses and same-machine pipes; the
// partner entry matches the pipe the master/slave link marks as the partner server's.
enum : u8 {
  kZTB_CLS_ACCESS_NONE = 0,
  kZTB_CLS_ACCESS_READ = 1,   // open, query, fetch, list, read containers
  kZTB_CLS_ACCESS_WRITE = 2,  // also insert, modify, delete, deleting queries, container writes,
                              // and cursor flags that switch integrity off (0x10, 0x200, 0x800)
};
enum : u8 {
  kZTB_CLS_MATCH_ADDRESS = 0,  // ip and mask
  kZTB_CLS_MATCH_THIS_MACHINE = 1,
  kZTB_CLS_MATCH_PARTNER = 2,
};
constexpr u32 kZTB_CLS_ACCESS_MAX = 32;
constexpr u16 kZTB_CLS_ACCESS_FORMAT = 1;
typedef struct ZTBCLSACCESSENTRY {
  u32 ip;       // IPv4 address, host order (kZTB_CLS_MATCH_ADDRESS)
  u32 mask;     // bits of ip that must match; 0xFFFFFFFF one address
  u8 match;     // kZTB_CLS_MATCH_
  u8 access;    // kZTB_CLS_ACCESS_
  u8 reserved[2];
} ZTBCLSACCESSENTRY;
static_assert(sizeof(ZTBCLSACCESSENTRY) == 12);
typedef struct ZTBCLSACCESS {
  u16 format;   // kZTB_CLS_ACCESS_FORMAT
  u16 count;    // entries used
  ZTBCLSACCESSENTRY entries[kZTB_CLS_ACCESS_MAX];
} ZTBCLSACCESS;
static_assert(sizeof(ZTBCLSACCESS) == 4 + 12 * kZTB_CLS_ACCESS_MAX);
// Integrity switches a cursor flag word may hold; only write access lets them through.
constexpr u32 kZTB_CLS_INTEGRITY_FLAGS = 0x10 | 0x200 | 0x800;

// The default: this machine and the partner server, both read-write.
void ZTB_CLS_ACCESS_DEFAULTS(ZTBCLSACCESS* access);
// Reads the record from the folder (the defaults when it is missing or malformed).
void ZTB_CLS_ACCESS_LOAD(QVFSSPEC* folder);
bool ZTB_CLS_ACCESS_SAVE(QVFSSPEC* folder);
// Sets the live setting (checked: count within the table); false leaves it unchanged.
bool ZTB_CLS_ACCESS_SET(const ZTBCLSACCESS* access);
void ZTB_CLS_ACCESS_GET(ZTBCLSACCESS* access);
// What a pipe's peer may do under the live setting.
u8 ZTB_CLS_ACCESS_FOR_PIPE(const CLS_PIPE* pipe);
