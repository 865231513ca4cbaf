// Field comparators: every comparison of field values in the engine (index order and searches,
// query tests, cursor sorting, the record-id order of modify jobs) goes through one typed
// comparator; plus the binary search over entry arrays with its record-number tie-break and the
// record sort callbacks.
#pragma once

#include "db/ztb.h"

// Operators.
enum : u16 {
  kZTB_OP_EQUAL = 4,
  kZTB_OP_NOT_EQUAL = 5,
  kZTB_OP_LESS = 6,
  kZTB_OP_GREATER = 7,
  kZTB_OP_LESS_EQUAL = 8,
  kZTB_OP_GREATER_EQUAL = 9,
  kZTB_OP_BEGINS = 11,
  kZTB_OP_CONTAINS = 12,
  kZTB_OP_NOT_CONTAINS = 13,
  kZTB_OP_ENDS = 14,
  kZTB_OP_SORT = 18,
  kZTB_OP_SORT_LENGTH = 19,   // text: shorter first, then the text order
};

// Handed to every comparator and to a field's own compare procedure.
typedef struct ZTBCOMPCONTEXT {
  u16 type;
  u16 op;
  u32 words[4];   // _ZTB_COMPARE: size, b offset, size, a offset; _ZTB_BS: entry size, key offset
                  // in the entry, size, key offset. words[2] is the value size in both.
  u32 fieldId;
} ZTBCOMPCONTEXT;

// comparator(a, b base, context, b offset): 1 a greater, -1 a smaller, 0 equal (text operators
// 11 to 14: 0 when a begins with, contains or ends with b).
typedef i16 (*ZTBCOMPAREPROC)(const void* a, const void* bBase, ZTBCOMPCONTEXT* context, u32 bOffset);

// A field's own compare procedure lives in the field's compare slot; slot numbers come from here.
u32 ZTB_COMP_PROC_REGISTER(ZTBCOMPAREPROC proc);   // 0 when the table is full
ZTBCOMPAREPROC _ZTB_COMP_PROC(u32 slot);            // none for 0 or an unknown slot

// ---- comparison ----
i16 _ZTB_COMPARE(u16 type, const void* aBase, u32 aOffset, const void* bBase, u32 bOffset, u32 size, u16 op,
                 const ZTBFIELD* field);
// The comparator a type uses (text: case-blind unless caseExact), none for types without one.
ZTBCOMPAREPROC _ZTB_COMPARATOR(u16 type, u16 op, bool caseExact);

i16 _ZTB_BS_UL(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_US(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_L(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_S(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_FLOAT(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_DOUBLE(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_STR_NC_MATCH(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_STR_NC_BEGIN(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_STR_NC_INSTRING(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_STR_NC_END(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_STR_CS_MATCH(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_STR_CS_BEGIN(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_STR_CS_INSTRING(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_STR_CS_END(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_ADDRESS(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_FSPEC(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_BLOB(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_BOOL(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_TIME(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_CPT(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_CPD(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_RECORD(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_CONTAINER(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_CPS(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);
i16 _ZTB_BS_SYNCHRO(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off);

// ---- search ----
// The record number the tie-break looks for; the index sets it right before each search.
extern u32 gSEARCH_RECNUM;
// Binary search of the key (key base + key offset) in count entries; true when an equal key was
// met, position = the first entry not below (key, gSEARCH_RECNUM). Text is always case-blind.
u8 _ZTB_BS(u16 type, u32* position, const void* entries, u32 entrySize, u32 keyOffsetInEntry, const void* keyBase,
           u32 size, u32 keyOffset, u16 op, const ZTBFIELD* field, u32 count);
// The search itself over elements that end with a u32 record number; count 0: the MEM_DB_
// array's element count. *position is the lower bound going in (callers pass 0).
u8 _ZTB_BSEARCH_EXEXTENDED(const void* key, u32* position, const void* array, u32 elementSize,
                           ZTBCOMPAREPROC comparator, ZTBCOMPCONTEXT* context, u32 offset, u32 count);

// ---- sorting records (QSORT callbacks) ----
typedef struct ZTBSORTKEY {
  u16 field;        // index of the field in the description
  u8 descending;
  u8 reserved;
} ZTBSORTKEY;

typedef struct ZTBSORTCONTEXT {
  u8* scratch;              // one record
  u8* records;
  u32 recordSize;
  u32 reserved;
  const ZTBSORTKEY* keys;
  i16 keyCount;
  const ZTBFIELD* fields;   // the description's descriptors
  u16 fieldCount;           // of fields; keys naming a field beyond it are passed over
} ZTBSORTCONTEXT;

typedef struct ZTBRECSORTCONTEXT {
  u8* scratch;
  u8* records;
  u32 recordSize;
} ZTBRECSORTCONTEXT;

i16 _ZTB_SORT_IT(u32 i, u32 j, void* context);   // ZTBSORTCONTEXT
void _ZTB_SWAP_IT(u32 i, u32 j, void* context);
i16 _ZTB_REC_COMPARE(u32 i, u32 j, void* context);   // ZTBRECSORTCONTEXT, by record id
void _ZTB_REC_SWAP(u32 i, u32 j, void* context);
