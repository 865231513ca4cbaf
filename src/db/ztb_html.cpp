// HTML output of a cursor's records. Rows and tables are put together in blocks of their own and
// handed to the output in one piece, so a failure in the middle never leaves half a row behind.
#include "db/ztb_html.h"

#include "framework/mem.h"
#include "framework/qv_html.h"
#include "framework/str.h"

namespace {

// `size = "N"` for the <FONT> tag.
void _FONT_ATTRIBUTE(u16 fontSize, StringPtr out) {
  // A fontSize of 3 gives size = "3". The closing quote needs a string of its own because STR_ADD
  // joins two length-prefixed strings.
  QV_PSTR_FROM_C(out, "size = \"");
  STR_ADD_NUM(out, fontSize);
  Str255 quote;
  QV_PSTR_FROM_C(quote, "\"");
  STR_ADD(out, quote);
}

// Text inside a cell, wrapped in <FONT> when a size is given.
bool _CELL_TEXT(void* block, ConstStringPtr text, u16 fontSize) {
  if (!fontSize) return QV_HTML_ADD_STR(nullptr, block, text);
  Str255 attribute;
  _FONT_ATTRIBUTE(fontSize, attribute);
  // The chain stops at the first failure and may leave <FONT> open in the block. That does no harm
  // because both callers pass the false on to _FLUSH, which then drops the block.
  return QV_HTML_ADD_TAG_WITH_ATR(nullptr, block, kQV_HTML_FONT, attribute) &&
         QV_HTML_ADD_STR(nullptr, block, text) && QV_HTML_ADD_TAG(nullptr, block, kQV_HTML_FONT_END);
}

// Appends a finished block to the output and frees it; a NULL block (nothing built) is fine.
bool _FLUSH(FTREF* file, void* blockAddress, void** built, bool ok) {
  // The block's whole size is appended, so it must hold finished output and no spare room. With ok
  // false the output is not touched, yet the block is still freed.
  if (ok && *built) ok = QV_HTML_ADD_BUF(file, blockAddress, *built, MEM_GET_SIZE_PTR(*built));
  MEM_DISPOSE_PTR(built);
  return ok;
}

bool _HAS_TARGET(FTREF* file, void* blockAddress) { return file || blockAddress; }

}  // namespace

bool ZTB_HTML_DESC_TO_HTML_TABLE(ZTBCURSOR* cursor, FTREF* file, void* blockAddress, const u32* fieldIds, u16 count,
                                 u16 fontSize) {
  if (!cursor || !fieldIds || !_HAS_TARGET(file, blockAddress)) return false;
  Str255 align;
  QV_PSTR_FROM_C(align, "ALIGN = \"LEFT\"");
  void* row = nullptr;
  bool ok = QV_HTML_ADD_TAG(nullptr, &row, kQV_HTML_TR);
  for (u16 i = 0; ok && i < count; i++) {
    const ZTBFIELD* f = ZTB_CURS_GET_FIELD(cursor, fieldIds[i]);
    // The test of f comes first in the chain, so an unknown field id ends the loop before f->name
    // is read.
    ok = f && QV_HTML_ADD_TAG_WITH_ATR(nullptr, &row, kQV_HTML_TH, align) && _CELL_TEXT(&row, f->name, fontSize) &&
         QV_HTML_ADD_TAG(nullptr, &row, kQV_HTML_TH_END);
  }
  ok = ok && QV_HTML_ADD_TAG(nullptr, &row, kQV_HTML_TR_END) && QV_HTML_NEWLINE(nullptr, &row);
  return _FLUSH(file, blockAddress, &row, ok);
}

bool ZTB_HTML_RECORD_TO_HTML_TABLE(ZTBCURSOR* cursor, FTREF* file, void* blockAddress, u32 index, u8 set,
                                   const u32* fieldIds, u16 count, u16 fontSize) {
  if (!cursor || !fieldIds || !_HAS_TARGET(file, blockAddress)) return false;
  // With 3 records, indexes 0 to 2 pass and 3 is refused before any markup is built.
  if (index >= ZTB_CURS_RECORD_COUNT(cursor, set)) return false;
  void* row = nullptr;
  bool ok = QV_HTML_ADD_TAG(nullptr, &row, kQV_HTML_TR);
  for (u16 i = 0; ok && i < count; i++) {
    Str255 text;
    ok = QV_HTML_ADD_TAG(nullptr, &row, kQV_HTML_TD) &&
         ZTB_CURS_DATA_TO_STRING(cursor, set, fieldIds[i], index, text) && _CELL_TEXT(&row, text, fontSize) &&
         QV_HTML_ADD_TAG(nullptr, &row, kQV_HTML_TD_END);
  }
  ok = ok && QV_HTML_ADD_TAG(nullptr, &row, kQV_HTML_TR_END) && QV_HTML_NEWLINE(nullptr, &row);
  return _FLUSH(file, blockAddress, &row, ok);
}

bool ZTB_HTML_CURSOR_TO_HTML_TABLE(ZTBCURSOR* cursor, FTREF* file, void* blockAddress, u8 set, const u32* fieldIds,
                                   u16 count, u16 fontSize, u32 options) {
  if (!cursor || !fieldIds || !_HAS_TARGET(file, blockAddress)) return false;
  const u32 records = ZTB_CURS_RECORD_COUNT(cursor, set);
  // This comes before the <TABLE> tag is built, so an empty set leaves no empty table in the
  // output.
  if (!records) return true;
  Str255 attribute;
  QV_PSTR_FROM_C(attribute, (options & kZTB_HTML_BORDER) ? "BORDER=\"1\" CELLPADDING = \"5\"" : "CELLPADDING = \"5\"");
  void* table = nullptr;
  bool ok = QV_HTML_ADD_TAG_WITH_ATR(nullptr, &table, kQV_HTML_TABLE, attribute) && QV_HTML_NEWLINE(nullptr, &table);
  // The header row's output is this function's own table block, not the caller's file. It
  // therefore shares the fate of the table when a later step fails.
  if (ok && (options & kZTB_HTML_HEADER)) ok = ZTB_HTML_DESC_TO_HTML_TABLE(cursor, nullptr, &table, fieldIds, count, fontSize);
  for (u32 i = 0; ok && i < records; i++) {
    // Overwriting ok loses no earlier failure, since the loop condition let this pass start only
    // with ok true. The size less 1 leaves out the string's terminating zero.
    if (ZTB_CURS_RECORD_GET_FLAGS(cursor, set, i) & kZTB_HTML_SPACER_FLAG)
      ok = QV_HTML_ADD_BUF(nullptr, &table, kZTB_HTML_SPACER, sizeof kZTB_HTML_SPACER - 1);
    ok = ok && ZTB_HTML_RECORD_TO_HTML_TABLE(cursor, nullptr, &table, i, set, fieldIds, count, fontSize);
  }
  ok = ok && QV_HTML_ADD_TAG(nullptr, &table, kQV_HTML_TABLE_END) && QV_HTML_NEWLINE(nullptr, &table);
  // Up to here the whole table lives in memory, so one record that fails discards the rows before
  // it too.
  return _FLUSH(file, blockAddress, &table, ok);
}

bool ZTB_HTML_CURSOR_TO_HTML_PAGE(ZTBCURSOR* cursor, FTREF* file, void* blockAddress, ConstStringPtr title, u8 set,
                                  const u32* fieldIds, u16 count, u16 fontSize, u32 options) {
  if (!cursor || !fieldIds || !title || !_HAS_TARGET(file, blockAddress)) return false;
  // From here on the page goes straight to the output, unlike rows and tables, so a later failure
  // leaves the page head in place.
  if (!QV_HTML_PAGE_BEGIN(file, blockAddress, title)) return false;
  bool ok = true;
  if (options & kZTB_HTML_H3_NAME) {
    ok = QV_HTML_ADD_TAG(file, blockAddress, kQV_HTML_H3) && QV_HTML_ADD_STR(file, blockAddress, cursor->desc.name) &&
         QV_HTML_ADD_TAG(file, blockAddress, kQV_HTML_H3_END);
  }
  ok = ok && ZTB_HTML_CURSOR_TO_HTML_TABLE(cursor, file, blockAddress, set, fieldIds, count, fontSize, options);
  // The foot is written first and ok is looked at second. With the operands swapped, a failed
  // table would leave the page without its end.
  return QV_HTML_PAGE_END(file, blockAddress) && ok;
}
