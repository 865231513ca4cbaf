// Query by example: one flat block holding, for every field of a table, a key (how the field is
// tested: its operator) and two example values, a from and a to value, kept in two record images
// laid out like a record of the table. It has no pointers, so it is copied with one copy, stored
// with a cursor and sent to a server unchanged apart from byte order.
#pragma once

#include <cstddef>

#include "db/ztb.h"
#include "db/ztb_curs.h"

// One key: 24 bytes.
typedef struct ZTBQUERYKEY {
  u16 type;       //  0: ZTB_FIELD_TYPE
  u16 reserved1;  //  2: 0
  u32 offset;     //  4: of the field in the record and in both images
  u32 size;       //  8: of the field
  u32 flags;      // 12: the field's flags with the kZTB_QK_ bits below
  u32 fieldId;    // 16
  u16 op;         // 20: operator; 0 = the key is not used
  u16 reserved2;  // 22: 0
} ZTBQUERYKEY;
static_assert(sizeof(ZTBQUERYKEY) == 24);

// The block's head: 20 bytes, then keyCount keys, then the from image and the to image.
typedef struct ZTBQUERY {
  u32 flags;       //  0: kZTB_QF_ below
  u32 size;        //  4: of the whole block
  u32 recordSize;  //  8: of the description the query was made from
  u32 maxResults;  // 12: 0 = no limit
  u16 keyCount;    // 16
  u16 reserved;    // 18: 0
} ZTBQUERY;
static_assert(sizeof(ZTBQUERY) == 20);
constexpr u32 kZTB_QUERY_HEAD = 20;

// Query flags.
enum : u32 {
  kZTB_QF_STORED = 0x1,      // made from a stored-layout description: planning keeps off relations
  kZTB_QF_ONE_KEY = 0x2,
  kZTB_QF_NO_KEY = 0x4,      // every record fits
  kZTB_QF_MORE_KEYS = 0x8,
  kZTB_QF_ANY = 0x10,        // a record fits when the keys of any one field fit
  kZTB_QF_DELETE = 0x20,     // the query deletes what it finds
  kZTB_QF_REFINE = 0x40,     // filters the cursor's found set in place
  kZTB_QF_RESULTSET = 0x200, // results go to a stored result set
  kZTB_QF_FIRST_BASE = 0x400,
};

// Key bits.
enum : u32 {
  kZTB_QK_RELID = 0x400000,       // compares the referenced record's id kept before the field
  kZTB_QK_ANSWERED = 0x4000000,   // answered completely through an index: the record test skips it
  kZTB_QK_NO_INDEX = 0x8000000,   // never answered through an index
  kZTB_QK_ANY = 0x10000000,       // the keys of this field fit when any of them fits
};

// Operators (besides those of the comparators).
enum : u16 {
  kZTB_QOP_RANGE = 1,     // a <= value <= b
  kZTB_QOP_OUTSIDE = 2,   // value < a or value > b
  kZTB_QOP_EMPTY = 16,
  kZTB_QOP_FILLED = 17,
};

// ---- making and ending ----
ZTBQUERY* ZTB_QUERY_NEW(const ZTBDESC* description);  // no key used; none without memory
ZTBQUERY* ZTB_QUERY_CLONE(const ZTBQUERY* query);
void ZTB_QUERY_DISPOSE(ZTBQUERY** query);
// Validates against the description and sets the key-count flags; false (with a beep) for a key
// whose field the description lacks.
bool ZTB_QUERY_CHECK(const ZTBDESC* description, ZTBQUERY* query);
void ZTB_QUERY_CLEAR(ZTBQUERY* query);

// ---- keys ----
ZTBQUERYKEY* _ZTB_QUERY_GET_KEY(ZTBQUERY* query, u32 fieldId);
ZTBQUERYKEY* _ZTB_QUERY_GET_Nth_KEY(ZTBQUERY* query, u16 n);
u8* _ZTB_QUERY_FROM_IMAGE(ZTBQUERY* query);
u8* _ZTB_QUERY_TO_IMAGE(ZTBQUERY* query);
bool ZTB_QUERY_SET_KEY_TYPE(ZTBQUERY* query, u32 fieldId, u16 op);
u16 ZTB_QUERY_GET_KEY_TYPE(ZTBQUERY* query, u32 fieldId);
bool ZTB_QUERY_SET_KEY_VALUE_EXT(ZTBQUERY* query, u32 fieldId, u16 op, const void* from, const void* to, u32 keyBits);
bool ZTB_QUERY_SET_KEY_VALUE(ZTBQUERY* query, u32 fieldId, u16 op, const void* from, const void* to);
bool ZTB_QUERY_GET_KEY_VALUE(ZTBQUERY* query, u32 fieldId, void* from, void* to);
bool ZTB_QUERY_GET_KEY_VALUE_BASE(ZTBQUERY* query, u32 fieldId, void** from, void** to);
bool ZTB_QUERY_GET_KEY_VALUE_BASE_BY_QK(ZTBQUERY* query, ZTBQUERYKEY* key, void** from, void** to);

// ---- ready-made queries ----
// The field equal to the value. A field the description does not have answers none: such a query
// could only ever match every record.
ZTBQUERY* ZTB_QUERY_BY_FIELD(const ZTBDESC* description, u32 fieldId, const void* value);
ZTBQUERY* ZTB_QUERY_BY_RECID(const ZTBDESC* description, u32 recordId);

// ---- testing and text ----
// A used key whose field the description lacks never fits.
bool ZTB_QUERY_RECORD_FITS(const ZTBQUERY* query, const ZTBDESC* description, const void* record);
void ZTB_QUERY_TO_STRING(ZTBQUERY* query, ZTBCURSOR* cursor, StringPtr text);
// The text form with the description given directly (what ZTB_QUERY_TO_STRING uses).
void _ZTB_QUERY_TO_STRING_DESC(ZTBQUERY* query, const ZTBDESC* description, StringPtr text);
