// The database's diagnostics: the status report (what each base holds open and in memory, written to
// the message log as plain notices so that an operator can read the engine's state off the log) and
// the test filler that loads a table with generated records.
#include "db/ztb_report.h"

#include <string>
#include <vector>

#include "db/ztb_cont.h"
#include "db/ztb_curs.h"
#include "db/ztb_idx.h"
#include "framework/qv_core_error.h"
#include "framework/res.h"
#include "framework/str.h"

namespace {

// Items 1 and 2 of this string list stand around the base's name and items 3 to 10 label the
// figures, so their order is tied to _ZTB_REPORT_STATUS_BASE.
constexpr i16 kREPORT_TEXTS = 9202;

std::string _TEXT(i16 index) {
  Str255 s;
  GET_IND_STRING(s, kREPORT_TEXTS, index);
  // A Str255 keeps its length in byte 0 and its text from byte 1 on, with no closing zero to rely
  // on.
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

std::string _BYTES(u64 count) {
  Str255 s;
  BYTECOUNT_TO_STRING(count, s);
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

void _LINE(const std::string& line) {
  Str255 p;
  QV_PSTR_FROM_C(p, line.c_str());
  QV_CORE_ERROR(p, 0, nullptr);
}

}  // namespace

void _ZTB_REPORT_STATUS_BASE(const ZTBBASE* base) {
  if (!base) return;
  u32 tables = 0, indexes = 0;
  u64 cacheBytes = 0;
  for (const ZTBTABLE* t = base->tables; t; t = t->next) {
    ++tables;
    for (const ZTBINDEX* i = t->indexes; i; i = i->next) ++indexes;
    // Counts each slot at the full record size, filled or not. Widening before the multiplication
    // matters: 70,000 slots of 100,000 bytes make 7,000,000,000, more than a u32 holds.
    cacheBytes += u64(t->cacheSlotCount) * t->stored.recordSize;
  }
  const u32 jobs = base->maintenance.count + base->writeQueue.count + base->readQueue.count + base->background.count;
  const std::string separator = " " + std::string(30, '=');
  _LINE(separator);
  _LINE(_TEXT(1) + std::string(reinterpret_cast<const char*>(base->name + 1), base->name[0]) + _TEXT(2));
  _LINE(_TEXT(3) + std::to_string(tables));
  _LINE(_TEXT(4) + std::to_string(indexes));
  _LINE(_TEXT(5) + std::to_string(base->openCursorCount));
  _LINE(_TEXT(6) + std::to_string(_ZTB_CONT_NUM_FH()));
  // Three queued jobs print as "3 (1200 )".
  _LINE(_TEXT(7) + std::to_string(jobs) + " (" + std::to_string(u64(jobs) * 400) + " )");
  _LINE(_TEXT(8) + _BYTES(base->indexBytes));
  _LINE(_TEXT(9) + _BYTES(base->indexBytesInMemory));
  _LINE(_TEXT(10) + _BYTES(cacheBytes));
  _LINE(separator);
}

void ZTB_REPORT_STATUS() {
  for (const ZTBBASE* b = ZTB_BASE_GET_LIST(); b; b = b->next) _ZTB_REPORT_STATUS_BASE(b);
}

// Works in rounds: a selection is created in the cursor, filled field by field, then inserted. If
// a selection cannot be created the loop ends early, so true tells that the cursor was opened, not
// that count records went in.
bool ZTB_TEST_FILL(u32 baseId, u32 tableId, u32 count) {
  // Stored layout, no change echo.
  ZTBCURSOR* cursor = ZTB_CURS_NEW(baseId, tableId, 3, nullptr, nullptr, 0);
  if (!cursor) return false;
  u32 counter = 1;
  std::vector<u8> value;
  while (count) {
    // A count of 250 gives batches of 100, 100 and 50; the counter runs on across them, so the
    // second batch starts at 101.
    const u32 batch = count > 100 ? 100 : count;
    if (!ZTB_CURS_SELECTION_CREATE(cursor, batch, 1)) break;
    for (u32 n = 0; n < batch; ++n, ++counter) {
      for (u16 f = 1; f < cursor->desc.fieldCount; ++f) {
        const ZTBFIELD& field = cursor->desc.fields[f];
        switch (field.type) {
          case 2: case 3: case 4: case 5: case 6: case 7: case 17: case 18: case 26:
            ZTB_CURS_FIELD_SET_BY_VAL(cursor, kZTB_SELECTION, field.id, n, counter);
            break;
          case 8: case 9: case 10: case 11: case 12: {
            Str255 text;
            QV_PSTR_FROM_C(text, std::to_string(counter).c_str());
            // Zeroed again for each value, so nothing of the previous number stays behind a
            // shorter text.
            value.assign(field.size, 0);
            if (ZTB_CURS_STRING_TO_FIELD_DATA(cursor, field.id, text, value.data()))
              ZTB_CURS_FIELD_SET_EXTENDED(cursor, kZTB_SELECTION, field.id, n, value.data(), field.size, 0);
            break;
          }
          case 16:
            // Alternates from record to record, starting with 1.
            ZTB_CURS_FIELD_SET_BY_VAL(cursor, kZTB_SELECTION, field.id, n, counter & 1);
            break;
          default:
            break;  // other types stay empty
        }
      }
    }
    ZTB_CURS_SELECTION_INSERT(cursor, 0);
    count -= batch;
  }
  ZTB_CURS_DISPOSE(&cursor);
  return true;
}
