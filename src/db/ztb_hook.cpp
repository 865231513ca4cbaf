// Database hooks: the registry and the calling points.
#include "db/ztb_hook.h"

#include <cstring>

#include "db/ztb_base.h"
#include "framework/mem.h"
#include "framework/tools.h"

// Keeps one array of hook entries, sorted by kind and in order of registration within a kind, and
// calls the matching ones when the database reaches a given event. Each calling point first checks
// that its kind has entries, then fills a zeroed parameter block and a CALL that says which
// entries match and when to stop, and hands both to the walk. The walk finds the kind's run by
// binary search and goes forward through it. Hooks see the caller's data through that one block,
// which they share during a walk, so what one hook writes there the next one sees.
ZTBHOOK* gZTBHOOKS = nullptr;
u16 gNUM_ZTBHOOKS = 0;

namespace {

// The order is by kind alone, compared unsigned; entries of equal kind are told apart by the
// forward scans of the walk and the registration.
i16 _ZTB_HOOK_BS_SEARCH(const void* key, const void* element) {
  u16 a = *static_cast<const u16*>(key);
  u16 b = static_cast<const ZTBHOOK*>(element)->kind;
  return a < b ? -1 : a > b ? 1 : 0;
}

// kExtra looks only at the field, kTable only at table and base. kCursorField checks both but
// drops the table test when there is no cursor. kExactField does not treat an entry's extra of 0
// as a wildcard.
enum class Rule { kExtra, kTable, kCursorField, kExactField };
// kAll calls each match and ignores the answers for stopping, kStop goes on until one answers
// non-zero, and kFirst ends after one call even if that hook answered 0.
enum class Mode { kAll, kStop, kFirst };

// What a call is matched on.
typedef struct CALL {
  Rule rule;
  Mode mode;
  u32 tableId;
  u32 baseId;
  bool hasCursor;
  bool hasField;
  u32 fieldId;
} CALL;

// A zero id in the entry is a wildcard: an entry with table 5 and base 0 matches table 5 in
// whatever base, while one with both zero matches every call. A zero id in the call is not a
// wildcard; it matches only entries that hold zero there.
bool _TABLE_MATCH(const ZTBHOOK& e, const CALL& c) {
  return (e.tableId == 0 || e.tableId == c.tableId) && (e.baseId == 0 || e.baseId == c.baseId);
}

bool _MATCH(const ZTBHOOK& e, const CALL& c) {
  switch (c.rule) {
    // Table and base are not compared here, so an entry registered for one table is also called
    // for others under this rule.
    case Rule::kExtra: return !c.hasField || e.extra == 0 || e.extra == c.fieldId;
    case Rule::kTable: return _TABLE_MATCH(e, c);
    case Rule::kCursorField:
      if (c.hasCursor && !_TABLE_MATCH(e, c)) return false;
      return !c.hasField || e.extra == 0 || e.extra == c.fieldId;
    // An entry with extra 7 is called only for field 7, and one with extra 0 only when the call
    // has no field.
    case Rule::kExactField: return _TABLE_MATCH(e, c) && e.extra == (c.hasField ? c.fieldId : 0);
  }
  return false;
}

// Walks the entries of the kind. Answers whether an entry was called (all, first) or answered
// non-zero (stop); *result gets the last answer of a called entry.
bool _WALK(u16 kind, const CALL& c, ZTBHOOKPARAM* block, u32* result) {
  u16 at = 0;
  if (result) *result = 0;
  if (!_ZTB_HOOK_BS(i16(kind), &at)) return false;
  bool any = false;
  // The scan only goes forward, so it relies on the search giving the first entry of the run. The
  // count is read again on each pass because a hook may change it.
  for (u16 i = at; i < gNUM_ZTBHOOKS && gZTBHOOKS[i].kind == kind; i++) {
    const ZTBHOOK e = gZTBHOOKS[i];  // a hook may register others and move the array
    if (!_MATCH(e, c) || !e.proc) continue;
    u32 r = e.proc(block, e.refcon);
    if (result) *result = r;
    if (c.mode == Mode::kFirst) return true;
    if (c.mode == Mode::kStop) {
      if (r) return true;
      continue;
    }
    any = true;
  }
  return c.mode == Mode::kAll ? any : false;
}

// Lets a calling point return before it builds a block or looks up a record when nobody registered
// for the kind.
bool _HAS_KIND(u16 kind) {
  u16 at;
  return _ZTB_HOOK_BS(i16(kind), &at);
}

// A call made with a cursor: the block's ids and the match come from the cursor.
CALL _CURSOR_CALL(Rule rule, Mode mode, ZTBCURSOR* cursor, const ZTBFIELD* field, ZTBHOOKPARAM* block) {
  // Without a field the id is 0 and hasField is false, which the rules treat differently from a
  // field whose id is 0.
  CALL c{rule, mode, 0, 0, cursor != nullptr, field != nullptr, field ? field->id : 0};
  _ZTB_CURS_HOOK_IDS(cursor, &c.tableId, &c.baseId);
  block->cursor = cursor;
  block->field = field;
  block->tableId = c.tableId;
  block->baseId = c.baseId;
  block->fieldId = c.fieldId;
  return c;
}

CALL _TABLE_CALL(Mode mode, u32 baseId, u32 tableId, ZTBHOOKPARAM* block) {
  block->tableId = tableId;
  block->baseId = baseId;
  // hasField stays false and the table rule ignores extra, so calls made this way reach entries
  // whatever their extra is.
  return CALL{Rule::kTable, mode, tableId, baseId, false, false, 0};
}

// The id is the first four bytes of a record; it is copied out, so the record need not be aligned.
// A null record gives 0.
u32 _RECORD_ID(const void* record) {
  u32 id = 0;
  if (record) std::memcpy(&id, record, 4);
  return id;
}

}  // namespace

// Finds the kind's place in the array. When the kind is absent the position is where it would be
// inserted, which registration depends on; an empty array gives 0. The kind is taken as unsigned,
// so -1 sorts as 65535, after the positive kinds.
bool _ZTB_HOOK_BS(i16 kind, u16* position) {
  u16 key = u16(kind);
  u32 index = 0;
  u8 found = gZTBHOOKS && gNUM_ZTBHOOKS ? BSEARCH(&key, &index, gZTBHOOKS, sizeof(ZTBHOOK), _ZTB_HOOK_BS_SEARCH) : 0;
  if (position) *position = u16(index);
  return found != 0;
}

bool ZTB_HOOK_REGISTER(i16 kind, u32 baseId, u32 tableId, u32 extra, ZTBHOOKPROC proc, u32 refcon) {
  u16 at = 0;
  u16 insert;
  if (_ZTB_HOOK_BS(kind, &at)) {
    u16 i = at;
    for (; i < gNUM_ZTBHOOKS && gZTBHOOKS[i].kind == u16(kind); i++) {
      const ZTBHOOK& e = gZTBHOOKS[i];
      // The same kind, base, table and extra count as already registered: the call succeeds, but
      // the first proc and refcon stay in place and the new ones are dropped.
      if (e.baseId == baseId && e.tableId == tableId && e.extra == extra) return true;
    }
    // The new entry goes behind its kind's run, so hooks are called in order of registration. With
    // kinds 3, 3, 5 a further 3 starts at 0, passes two entries and is inserted at 2.
    insert = i;
  } else {
    insert = at;
  }
  // The count is 16 bits wide; one more entry would wrap it to 0 and hide the whole array from the
  // search.
  if (gNUM_ZTBHOOKS == 0xFFFF) return false;
  if (!MEM_DB_ADD_INSERT(&gZTBHOOKS, insert, sizeof(ZTBHOOK), kMEM_CLEAR)) return false;
  // The reference is taken only after the insert, which may move the array.
  ZTBHOOK& e = gZTBHOOKS[insert];
  e.kind = u16(kind);
  e.tableId = tableId;
  e.baseId = baseId;
  e.extra = extra;
  e.refcon = refcon;
  e.proc = proc;
  gNUM_ZTBHOOKS++;
  return true;
}

void _ZTB_HOOK_RESET() {
  MEM_DISPOSE_PTR(&gZTBHOOKS);
  // The search and the walk test the count before they touch the array, so with 0 here a walk in
  // progress also ends at its next pass.
  gNUM_ZTBHOOKS = 0;
}

// Answers 1 when a matching hook was called, whatever that hook returned. The table id is passed
// on for the hook's use but plays no part in the match.
u8 _ZTB_CALL_SWIXEL(const ZTBFIELD* field, void* value, u32 tableId, const ZTBDESC* desc, void* record, u8 toHost) {
  if (!_HAS_KIND(kZTB_HOOK_SWIXEL)) return 0;
  ZTBHOOKPARAM block{};
  block.field = field;
  block.value = value;
  block.record = record;
  block.number = toHost;
  block.tableId = tableId;
  block.fieldId = field ? field->id : 0;
  block.desc = desc;
  CALL c{Rule::kExtra, Mode::kFirst, tableId, 0, false, field != nullptr, block.fieldId};
  return _WALK(kZTB_HOOK_SWIXEL, c, &block, nullptr);
}

i16 _ZTB_CALL_BLOB_COMPARE(u32 fieldId, const void* b, const void* a, u16 op) {
  if (!_HAS_KIND(kZTB_HOOK_BLOB_COMPARE)) return 0;
  ZTBHOOKPARAM block{};
  block.b = b;
  block.a = a;
  block.op = op;
  block.fieldId = fieldId;
  CALL c{Rule::kExtra, Mode::kFirst, 0, 0, false, true, fieldId};
  if (!_WALK(kZTB_HOOK_BLOB_COMPARE, c, &block, nullptr)) return 0;
  // The order comes from the block's answer, not from the hook's return value. A result of 0 can
  // therefore mean equal, or that no hook matched.
  return i16(block.answer);
}

u8 _ZTB_CALL_CONTAINER_EDIT(ZTBCURSOR* cursor, const ZTBFIELD* field, const void* reference, u32 index, u8 set) {
  if (!_HAS_KIND(kZTB_HOOK_CONTAINER_EDIT)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kCursorField, Mode::kStop, cursor, field, &block);
  // The hook works on a copy, so its changes do not reach the caller's reference. A non-null
  // reference must have 96 readable bytes; a null one is shown to the hook as zeros. Value and
  // reference both point to the same copy.
  u8 copy[96] = {};
  if (reference) std::memcpy(copy, reference, sizeof(copy));
  block.value = copy;
  block.reference = copy;
  block.record = _ZTB_CURS_HOOK_RECORD(cursor, set, index);
  block.index = index;
  block.set = set;
  return _WALK(kZTB_HOOK_CONTAINER_EDIT, c, &block, nullptr);
}

// A result of 1 says only that a hook was called; the hook's own answer is not passed back. The
// text buffer is the caller's, handed on directly.
u8 _ZTB_CALL_FIELD_TO_STRING(ZTBCURSOR* cursor, const ZTBFIELD* field, void* value, StringPtr text) {
  if (!_HAS_KIND(kZTB_HOOK_FIELD_TO_STRING)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kCursorField, Mode::kFirst, cursor, field, &block);
  block.value = value;
  block.text = text;
  return _WALK(kZTB_HOOK_FIELD_TO_STRING, c, &block, nullptr);
}

u8 _ZTB_CALL_STRING_TO_FIELD(ZTBCURSOR* cursor, const ZTBFIELD* field, void* value, StringPtr text) {
  if (!_HAS_KIND(kZTB_HOOK_STRING_TO_FIELD)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kCursorField, Mode::kFirst, cursor, field, &block);
  block.value = value;
  block.text = text;
  return _WALK(kZTB_HOOK_STRING_TO_FIELD, c, &block, nullptr);
}

u8 _ZTB_CALL_STRING_TO_RECORD(ZTBCURSOR* cursor, u32 index, const ZTBFIELD* field, StringPtr text) {
  if (!_HAS_KIND(kZTB_HOOK_STRING_TO_RECORD)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kCursorField, Mode::kFirst, cursor, field, &block);
  // This call gives the hook the whole record of set 1 and the field, but leaves the value pointer
  // null, unlike the string-to-field call.
  block.record = _ZTB_CURS_HOOK_RECORD(cursor, 1, index);
  block.index = index;
  block.text = text;
  block.set = 1;
  return _WALK(kZTB_HOOK_STRING_TO_RECORD, c, &block, nullptr);
}

// Hooks are asked in turn until one answers non-zero, which gives 1; if all answer 0, so does this
// call. The column travels in the block's number.
u8 _ZTB_CALL_CUSTOM_RV_DRAW(ZTBCURSOR* cursor, u32 index, u8 set, const ZTBFIELD* field, const void* rectangle,
                            void* context, u16 column) {
  if (!_HAS_KIND(kZTB_HOOK_CUSTOM_RV_DRAW)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kCursorField, Mode::kStop, cursor, field, &block);
  block.record = _ZTB_CURS_HOOK_RECORD(cursor, set, index);
  block.index = index;
  block.set = set;
  block.number = column;
  block.context = context;
  block.rectangle = rectangle;
  return _WALK(kZTB_HOOK_CUSTOM_RV_DRAW, c, &block, nullptr);
}

// Two answers are kept apart: the return value says that a hook was called, while the hook's own
// answer says whether it changed the value, which decides the filled mark below.
u8 _ZTB_CALL_FIELD_EDIT(ZTBCURSOR* cursor, const ZTBFIELD* field, u32 index) {
  if (!_HAS_KIND(kZTB_HOOK_FIELD_EDIT)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kCursorField, Mode::kFirst, cursor, field, &block);
  u8* record = _ZTB_CURS_HOOK_RECORD(cursor, 1, index);
  const ZTBDESC* desc = _ZTB_CURS_HOOK_DESC(cursor);
  block.record = record;
  block.value = record && field ? record + field->offset : nullptr;
  block.index = index;
  block.set = 1;
  block.recordId = _RECORD_ID(record);
  block.desc = desc;
  u32 result = 0;
  if (!_WALK(kZTB_HOOK_FIELD_EDIT, c, &block, &result)) return 0;
  // An edit the hook made counts as a value, when the layout has filled bytes.
  if (result && record && field && desc && desc->fields && desc->fieldCount) {
    const ZTBFIELD& last = desc->fields[desc->fieldCount - 1];
    u64 filled = u64(field->offset) + field->size;
    // The layout has filled bytes when the record ends one byte after its last field. With the
    // last field at 20, size 4, and a record size of 25, a field at 8 of size 4 has its mark in
    // byte 12, where bit 0 is set. The sums are 64-bit so that large offsets cannot wrap past the
    // bounds test.
    if (u64(last.offset) + last.size + 1 == desc->recordSize && filled < desc->recordSize) record[filled] |= 1;
  }
  return 1;
}

u8 _ZTB_CALL_FIELD_EDIT_QUERY(ZTBCURSOR* cursor, const ZTBFIELD* field, void* value, void* image) {
  if (!_HAS_KIND(kZTB_HOOK_FIELD_EDIT)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kCursorField, Mode::kFirst, cursor, field, &block);
  // The match was already made with the cursor's ids, so clearing them here changes only what the
  // hook sees. Together with the null desc, zero index and zero set, this sets the block apart
  // from that of a real edit.
  block.tableId = 0;
  block.baseId = 0;
  block.value = value;
  block.record = image;
  return _WALK(kZTB_HOOK_FIELD_EDIT, c, &block, nullptr);
}

i16 _ZTB_CALL_RECORD_EDIT(ZTBCURSOR* cursor, u32 index, u8 isNew) {
  if (!_HAS_KIND(kZTB_HOOK_RECORD_EDIT)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kTable, Mode::kStop, cursor, nullptr, &block);
  block.record = _ZTB_CURS_HOOK_RECORD(cursor, 1, index);
  block.index = index;
  block.set = 1;
  block.flag = isNew ? 1 : 0;
  u32 result = 0;
  // The first non-zero answer comes back as a signed 16-bit number, so a hook returning 0xFFFF
  // gives -1. If every hook answers 0, or none matches, the result is 0.
  return _WALK(kZTB_HOOK_RECORD_EDIT, c, &block, &result) ? i16(result) : 0;
}

void _ZTB_CALL_RECORD_SWAP(ZTBCURSOR* cursor, u8 foundSet) {
  if (!_HAS_KIND(kZTB_HOOK_RECORD_SWAP)) return;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kTable, Mode::kAll, cursor, nullptr, &block);
  block.set = foundSet ? 1 : 0;
  _WALK(kZTB_HOOK_RECORD_SWAP, c, &block, nullptr);
}

void _ZTB_CALL_PREP_DATA(ZTBCURSOR* cursor, const ZTBFIELD* field, u32 index) {
  if (!_HAS_KIND(kZTB_HOOK_PREP_DATA)) return;
  ZTBHOOKPARAM block{};
  // Exact matching means a hook registered with extra 0 is not called for each field, only for a
  // call without one.
  CALL c = _CURSOR_CALL(Rule::kExactField, Mode::kAll, cursor, field, &block);
  u8* record = _ZTB_CURS_HOOK_RECORD(cursor, 1, index);
  block.record = record;
  block.value = record && field ? record + field->offset : nullptr;
  block.index = index;
  block.set = 1;
  _WALK(kZTB_HOOK_PREP_DATA, c, &block, nullptr);
}

namespace {
void _CURSOR_ALL(u16 kind, ZTBCURSOR* cursor) {
  if (!_HAS_KIND(kind)) return;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kTable, Mode::kAll, cursor, nullptr, &block);
  block.set = 1;
  _WALK(kind, c, &block, nullptr);
}
}  // namespace

void _ZTB_CALL_CURS_INS(ZTBCURSOR* cursor) { _CURSOR_ALL(kZTB_HOOK_CURS_INS, cursor); }
void _ZTB_CALL_CURS_DEL(ZTBCURSOR* cursor) { _CURSOR_ALL(kZTB_HOOK_CURS_DEL, cursor); }
void _ZTB_CALL_CURS_MOD(ZTBCURSOR* cursor) { _CURSOR_ALL(kZTB_HOOK_CURS_MOD, cursor); }

u16 _ZTB_CALL_EXCHANGE_TEST(u32 baseId, u32 tableId, const QVFSSPEC* file) {
  if (!_HAS_KIND(kZTB_HOOK_EXCHANGE_TEST)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _TABLE_CALL(Mode::kStop, baseId, tableId, &block);
  block.file = file;
  _WALK(kZTB_HOOK_EXCHANGE_TEST, c, &block, nullptr);
  // The walk's result is ignored and the block's answer returned. A non-zero return only ends the
  // walk, so an answer left by a hook that returned 0 still counts unless a later hook overwrites
  // it.
  return block.answer;
}

u8 _ZTB_CALL_EXCHANGE_IMPORT(ZTBCURSOR* cursor, const QVFSSPEC* file) {
  if (!_HAS_KIND(kZTB_HOOK_EXCHANGE_IMPORT)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kTable, Mode::kStop, cursor, nullptr, &block);
  block.set = 1;
  block.file = file;
  return _WALK(kZTB_HOOK_EXCHANGE_IMPORT, c, &block, nullptr);
}

void _ZTB_CALL_CONTAINER_SET_DATA(u32 baseId, u32 tableId, u32 fieldId, u32 recordId, void* data, u32 size) {
  if (!_HAS_KIND(kZTB_HOOK_CONTAINER_SET_DATA)) return;
  ZTBHOOKPARAM block{};
  // The table rule does not compare fields: the field id is only passed on, and a hook for one
  // field has to check it itself. A non-zero answer keeps later hooks from being called but is not
  // reported to the caller.
  CALL c = _TABLE_CALL(Mode::kStop, baseId, tableId, &block);
  block.value = data;
  block.count = size;
  block.fieldId = fieldId;
  block.recordId = recordId;
  _WALK(kZTB_HOOK_CONTAINER_SET_DATA, c, &block, nullptr);
}

u8 _ZTB_CALL_PRINT_INTERCEPT(ZTBCURSOR* cursor, u8 set, StringPtr title) {
  if (!cursor || !_HAS_KIND(kZTB_HOOK_PRINT_INTERCEPT)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _CURSOR_CALL(Rule::kTable, Mode::kStop, cursor, nullptr, &block);
  block.set = set;
  block.text = title;
  return _WALK(kZTB_HOOK_PRINT_INTERCEPT, c, &block, nullptr);
}

namespace {
// The pre-insert, pre-modify and pre-delete callers drop the result, so a hook's non-zero answer
// there stops the later hooks but does not hold back the operation.
u8 _RECORDS_STOP(u16 kind, u32 baseId, u32 tableId, void* records, u32 count, u8 flag) {
  if (!_HAS_KIND(kind)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _TABLE_CALL(Mode::kStop, baseId, tableId, &block);
  block.record = records;
  block.count = count;
  block.flag = flag;
  return _WALK(kind, c, &block, nullptr);
}
}  // namespace

void _ZTB_CALL_PRE_INSERT(u32 baseId, u32 tableId, void* records, u32 count) {
  _RECORDS_STOP(kZTB_HOOK_PRE_INSERT, baseId, tableId, records, count, 0);
}
void _ZTB_CALL_PRE_MODIFY(u32 baseId, u32 tableId, void* records, u32 count) {
  _RECORDS_STOP(kZTB_HOOK_PRE_MODIFY, baseId, tableId, records, count, 0);
}
void _ZTB_CALL_PRE_DELETE(u32 baseId, u32 tableId, u32* ids, u32 count, u8 cascaded) {
  // Here the block's record points to an array of count record ids, not to records as in the other
  // two.
  _RECORDS_STOP(kZTB_HOOK_PRE_DELETE, baseId, tableId, ids, count, cascaded ? 1 : 0);
}

u8 _ZTB_CALL_DELETE_INTERCEPT(u32 baseId, u32 tableId, u32 recordId) {
  if (!_HAS_KIND(kZTB_HOOK_DELETE_INTERCEPT)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _TABLE_CALL(Mode::kStop, baseId, tableId, &block);
  // Only the id is supplied; the record pointer stays null.
  block.recordId = recordId;
  return _WALK(kZTB_HOOK_DELETE_INTERCEPT, c, &block, nullptr);
}

u8 _ZTB_CALL_MODIFY_INTERCEPT(u32 baseId, u32 tableId, void* newRecord, void* stored, u32 recordId) {
  if (!_HAS_KIND(kZTB_HOOK_MODIFY_INTERCEPT)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _TABLE_CALL(Mode::kStop, baseId, tableId, &block);
  // The new record comes first and the stored one second, the same places as in the modify-done
  // call.
  block.record = newRecord;
  block.secondRecord = stored;
  block.recordId = recordId;
  return _WALK(kZTB_HOOK_MODIFY_INTERCEPT, c, &block, nullptr);
}

u8 _ZTB_CALL_INSERT_INTERCEPT(u32 baseId, u32 tableId, void* record) {
  if (!_HAS_KIND(kZTB_HOOK_INSERT_INTERCEPT)) return 0;
  ZTBHOOKPARAM block{};
  CALL c = _TABLE_CALL(Mode::kStop, baseId, tableId, &block);
  // The record id is left 0 in the block; a hook that wants one must read it from the record.
  block.record = record;
  return _WALK(kZTB_HOOK_INSERT_INTERCEPT, c, &block, nullptr);
}

namespace {
void _RECORD_DONE(u16 kind, u32 baseId, ZTBTABLE* table, void* record, void* second) {
  // Set before the test for hooks, so that the table is marked even when nobody registered for the
  // kind.
  if (table) table->written = 1;  // the base monitor shows the table as changed
  if (!_HAS_KIND(kind)) return;
  ZTBHOOKPARAM block{};
  // Without a table the id is 0, which reaches only hooks registered for all tables.
  CALL c = _TABLE_CALL(Mode::kAll, baseId, table ? table->stored.tableId : 0, &block);
  block.record = record;
  block.secondRecord = second;
  block.recordId = _RECORD_ID(record);
  _WALK(kind, c, &block, nullptr);
}
}  // namespace

void _ZTB_CALL_DELETE_RECORD_DONE(u32 baseId, ZTBTABLE* table, void* record) {
  _RECORD_DONE(kZTB_HOOK_DELETE_RECORD_DONE, baseId, table, record, nullptr);
}
void _ZTB_CALL_MODIFY_RECORD_DONE(u32 baseId, ZTBTABLE* table, void* stored, void* newRecord) {
  // The arguments change places: the block's record, and so its record id, is the new record, and
  // the stored one is second.
  _RECORD_DONE(kZTB_HOOK_MODIFY_RECORD_DONE, baseId, table, newRecord, stored);
}
void _ZTB_CALL_INSERT_RECORD_DONE(u32 baseId, ZTBTABLE* table, void* record) {
  _RECORD_DONE(kZTB_HOOK_INSERT_RECORD_DONE, baseId, table, record, nullptr);
}

void _ZTB_CALL_TABLE_TRIGGER(u32 baseId, u32 tableId) {
  if (!_HAS_KIND(kZTB_HOOK_TABLE_TRIGGER)) return;
  ZTBHOOKPARAM block{};
  CALL c = _TABLE_CALL(Mode::kAll, baseId, tableId, &block);
  _WALK(kZTB_HOOK_TABLE_TRIGGER, c, &block, nullptr);
}

// Every matching hook gets the event in the block's number; there is no match on the event, so a
// hook must sort out the ones it wants.
void _ZTB_CALL_TABLE_EVENT(u32 baseId, u32 tableId, u16 event) {
  if (!_HAS_KIND(kZTB_HOOK_TABLE_EVENT)) return;
  ZTBHOOKPARAM block{};
  CALL c = _TABLE_CALL(Mode::kAll, baseId, tableId, &block);
  block.number = event;
  _WALK(kZTB_HOOK_TABLE_EVENT, c, &block, nullptr);
}
