// Database hooks: a program takes part in the engine's work by registering procedures for a hook
// kind, optionally narrowed to one base, one table and one field (or another key). Each calling
// point of the engine has its own _ZTB_CALL_ procedure that fills a parameter block and walks the
// entries of its kind in one of three modes: all (every match, results ignored), stop (matches in
// order until one answers non-zero) and first (only the first match).
#pragma once

#include "db/ztb.h"
#include "db/ztb_curs.h"

struct ZTBTABLE;

// Hook kinds.
typedef enum ZTB_HOOK_KIND : u16 {
  kZTB_HOOK_SWIXEL = 1,
  kZTB_HOOK_BLOB_COMPARE = 2,
  kZTB_HOOK_CONTAINER_EDIT = 3,
  kZTB_HOOK_FIELD_TO_STRING = 4,
  kZTB_HOOK_STRING_TO_FIELD = 5,
  kZTB_HOOK_STRING_TO_RECORD = 6,
  kZTB_HOOK_CUSTOM_RV_DRAW = 7,
  kZTB_HOOK_FIELD_EDIT = 8,
  kZTB_HOOK_RECORD_EDIT = 9,
  kZTB_HOOK_RECORD_SWAP = 10,
  kZTB_HOOK_PREP_DATA = 11,
  kZTB_HOOK_CURS_INS = 12,
  kZTB_HOOK_CURS_DEL = 13,
  kZTB_HOOK_CURS_MOD = 14,
  kZTB_HOOK_EXCHANGE_TEST = 15,
  kZTB_HOOK_EXCHANGE_IMPORT = 16,
  kZTB_HOOK_UNUSED_17 = 17,          // has no calling point
  kZTB_HOOK_CONTAINER_SET_DATA = 18,
  kZTB_HOOK_PRINT_INTERCEPT = 19,
  kZTB_HOOK_PRE_INSERT = 20,
  kZTB_HOOK_PRE_MODIFY = 21,
  kZTB_HOOK_PRE_DELETE = 22,
  kZTB_HOOK_DELETE_INTERCEPT = 23,
  kZTB_HOOK_MODIFY_INTERCEPT = 24,
  kZTB_HOOK_INSERT_INTERCEPT = 25,
  kZTB_HOOK_DELETE_RECORD_DONE = 26,
  kZTB_HOOK_MODIFY_RECORD_DONE = 27,
  kZTB_HOOK_INSERT_RECORD_DONE = 28,
  kZTB_HOOK_TABLE_TRIGGER = 29,
  kZTB_HOOK_TABLE_EVENT = 30,
} ZTB_HOOK_KIND;

// The parameter block, zero-filled before every call; each kind fills only its own fields.
typedef struct ZTBHOOKPARAM {
  ZTBCURSOR* cursor;
  const ZTBFIELD* field;
  const void* b;            // kind 2
  const void* a;            // kind 2
  u16 op;                   // kind 2: the operator
  u16 answer;               // written by the hook (kinds 2 and 15)
  void* value;              // the field's value (kind 18: the data; kind 3: the reference)
  void* record;             // the record, or a block of records or record ids
  void* secondRecord;       // the stored record (kinds 24 and 27)
  u32 index;                // record index in the cursor's set
  u32 count;                // records, ids or bytes
  void* text;               // a length-prefixed text
  u8 set;                   // 0 found set, 1 selection
  u8 flag;
  void* reference;          // kind 3: the container reference
  u16 number;               // direction, column or event
  u32 tableId;
  u32 baseId;
  u32 fieldId;
  u32 recordId;
  const ZTBDESC* desc;
  const QVFSSPEC* file;     // kinds 15 and 16
  void* context;            // kind 7: the drawing context (GDI*)
  const void* rectangle;    // kind 7
} ZTBHOOKPARAM;

typedef u32 (*ZTBHOOKPROC)(ZTBHOOKPARAM* block, u32 refcon);

// One registry entry.
typedef struct ZTBHOOK {
  u16 kind;
  u32 tableId;          // 0: any
  u32 baseId;           // 0: any
  u32 extra;            // field id for field kinds; 0: any
  u32 refcon;
  ZTBHOOKPROC proc;
} ZTBHOOK;

extern ZTBHOOK* gZTBHOOKS;    // MEM_DB_ array sorted by kind, in registration order within a kind
extern u16 gNUM_ZTBHOOKS;

// ---- registry ----
// Adds an entry behind the last one of its kind; an entry with the same base, table and extra
// already there stands (true, nothing added). False when the registry cannot grow.
bool ZTB_HOOK_REGISTER(i16 kind, u32 baseId, u32 tableId, u32 extra, ZTBHOOKPROC proc, u32 refcon);
// True with position = the first entry of the kind; else false with position = where one goes.
bool _ZTB_HOOK_BS(i16 kind, u16* position);
void _ZTB_HOOK_RESET();  // test seam: empties the registry (registrations otherwise last for life)

// ---- calling points ----
u8 _ZTB_CALL_SWIXEL(const ZTBFIELD* field, void* value, u32 tableId, const ZTBDESC* desc, void* record, u8 toHost);
i16 _ZTB_CALL_BLOB_COMPARE(u32 fieldId, const void* b, const void* a, u16 op);
u8 _ZTB_CALL_CONTAINER_EDIT(ZTBCURSOR* cursor, const ZTBFIELD* field, const void* reference, u32 index, u8 set);
u8 _ZTB_CALL_FIELD_TO_STRING(ZTBCURSOR* cursor, const ZTBFIELD* field, void* value, StringPtr text);
u8 _ZTB_CALL_STRING_TO_FIELD(ZTBCURSOR* cursor, const ZTBFIELD* field, void* value, StringPtr text);
u8 _ZTB_CALL_STRING_TO_RECORD(ZTBCURSOR* cursor, u32 index, const ZTBFIELD* field, StringPtr text);
u8 _ZTB_CALL_CUSTOM_RV_DRAW(ZTBCURSOR* cursor, u32 index, u8 set, const ZTBFIELD* field, const void* rectangle,
                            void* context, u16 column);
u8 _ZTB_CALL_FIELD_EDIT(ZTBCURSOR* cursor, const ZTBFIELD* field, u32 index);
u8 _ZTB_CALL_FIELD_EDIT_QUERY(ZTBCURSOR* cursor, const ZTBFIELD* field, void* value, void* image);
i16 _ZTB_CALL_RECORD_EDIT(ZTBCURSOR* cursor, u32 index, u8 isNew);
void _ZTB_CALL_RECORD_SWAP(ZTBCURSOR* cursor, u8 foundSet);
void _ZTB_CALL_PREP_DATA(ZTBCURSOR* cursor, const ZTBFIELD* field, u32 index);
void _ZTB_CALL_CURS_INS(ZTBCURSOR* cursor);
void _ZTB_CALL_CURS_DEL(ZTBCURSOR* cursor);
void _ZTB_CALL_CURS_MOD(ZTBCURSOR* cursor);
u16 _ZTB_CALL_EXCHANGE_TEST(u32 baseId, u32 tableId, const QVFSSPEC* file);
u8 _ZTB_CALL_EXCHANGE_IMPORT(ZTBCURSOR* cursor, const QVFSSPEC* file);
void _ZTB_CALL_CONTAINER_SET_DATA(u32 baseId, u32 tableId, u32 fieldId, u32 recordId, void* data, u32 size);
u8 _ZTB_CALL_PRINT_INTERCEPT(ZTBCURSOR* cursor, u8 set, StringPtr title);
void _ZTB_CALL_PRE_INSERT(u32 baseId, u32 tableId, void* records, u32 count);
void _ZTB_CALL_PRE_MODIFY(u32 baseId, u32 tableId, void* records, u32 count);
void _ZTB_CALL_PRE_DELETE(u32 baseId, u32 tableId, u32* ids, u32 count, u8 cascaded);
u8 _ZTB_CALL_DELETE_INTERCEPT(u32 baseId, u32 tableId, u32 recordId);
u8 _ZTB_CALL_MODIFY_INTERCEPT(u32 baseId, u32 tableId, void* newRecord, void* stored, u32 recordId);
u8 _ZTB_CALL_INSERT_INTERCEPT(u32 baseId, u32 tableId, void* record);
void _ZTB_CALL_DELETE_RECORD_DONE(u32 baseId, struct ZTBTABLE* table, void* record);
void _ZTB_CALL_MODIFY_RECORD_DONE(u32 baseId, struct ZTBTABLE* table, void* stored, void* newRecord);
void _ZTB_CALL_INSERT_RECORD_DONE(u32 baseId, struct ZTBTABLE* table, void* record);
void _ZTB_CALL_TABLE_TRIGGER(u32 baseId, u32 tableId);
void _ZTB_CALL_TABLE_EVENT(u32 baseId, u32 tableId, u16 event);
