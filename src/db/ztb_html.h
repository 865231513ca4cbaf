// HTML output of a cursor's records: a header row of field names, one row per record, a whole
// table and a whole page, written with the framework's HTML writer. Names and values pass through
// the writer's escaping, so record data can never open or close a tag.
#pragma once

#include "db/ztb_curs.h"
#include "framework/ft_io.h"

// Output options of the table and page calls.
enum : u32 {
  kZTB_HTML_BORDER = 1,   // the table has a border
  kZTB_HTML_HEADER = 2,   // a header row of field names
  kZTB_HTML_H3_NAME = 4,  // the table's name as an <H3> heading above the table (pages only)
};

// A record whose header flags carry this bit gets a spacer row above it.
constexpr u32 kZTB_HTML_SPACER_FLAG = 0x10000000;
// The spacer row, written exactly so, with CR LF after it.
constexpr char kZTB_HTML_SPACER[] = "<TR><TD HEIGHT=\"15\"></TD></TR>\r\n";

// Every call writes to the open file when one is given, else appends to the block whose address
// is blockAddress (the HTML writer's rule). fontSize 0 writes no <FONT> tags. False when an
// argument is missing or a step fails; a failed row or table leaves nothing of itself behind in
// the output, since each is built in a block of its own and appended whole.

// <TR>, a <TH ALIGN = "LEFT"> cell per field id with the field's name, </TR> and CR. A field id the
// cursor does not have fails the whole row.
bool ZTB_HTML_DESC_TO_HTML_TABLE(ZTBCURSOR* cursor, FTREF* file, void* blockAddress, const u32* fieldIds, u16 count,
                                 u16 fontSize);
// <TR>, a <TD> cell per field id with the field's text of record index of the set, </TR> and CR.
bool ZTB_HTML_RECORD_TO_HTML_TABLE(ZTBCURSOR* cursor, FTREF* file, void* blockAddress, u32 index, u8 set,
                                   const u32* fieldIds, u16 count, u16 fontSize);
// The whole set as a <TABLE>: nothing (and true) for a set without records; the header row with
// kZTB_HTML_HEADER; a spacer row above every record whose header flags carry
// kZTB_HTML_SPACER_FLAG.
bool ZTB_HTML_CURSOR_TO_HTML_TABLE(ZTBCURSOR* cursor, FTREF* file, void* blockAddress, u8 set, const u32* fieldIds,
                                   u16 count, u16 fontSize, u32 options);
// Page head with the title, the optional <H3> table name, the table and the page foot. True when
// every part was written.
bool ZTB_HTML_CURSOR_TO_HTML_PAGE(ZTBCURSOR* cursor, FTREF* file, void* blockAddress, ConstStringPtr title, u8 set,
                                  const u32* fieldIds, u16 count, u16 fontSize, u32 options);
