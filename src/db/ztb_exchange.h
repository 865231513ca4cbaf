// Import and export of a cursor's records: tab-delimited text, which people and other programs
// read, and the engine's native exchange file, which carries whole records in their layout; any
// other format belongs to the exchange hooks. Also the printing of a set as an HTML page.
//
// The dialogs, the file pickers, the progress windows and the watch pointer belong to the window
// layer. Without it (headless) a call that needs a dialog or a picker answers false; calls given
// their file and format work without any of them.
#pragma once

#include "db/ztb_curs.h"
#include "framework/ft_io.h"

// Formats.
enum : u16 {
  kZTB_EXCHANGE_ASK = 0,      // export: the export dialog; import: the hooks, then the user
  kZTB_EXCHANGE_TEXT = 1,     // tab-delimited text ('TEXT', 'ttxt')
  kZTB_EXCHANGE_FORMAT2 = 2,  // offered in the format choice; no reader or writer
  kZTB_EXCHANGE_NATIVE = 3,   // native exchange file ('ZTBE', the program's creator)
};

// ---- the native exchange file ----
// A sequence of blocks, each three u32 in the writer's byte order followed by its items:
//   'SWIX' flags of the exporting cursor, 1       (nothing follows; the byte-order mark)
//   'FIEL' 72, n                                   n field records (ZTBFIELD), export mark on
//                                                   the exported ones
//   'DATA' 0, count                                count records of the cursor's record size
// A little-endian writer's file begins with the bytes "XIWS", a big-endian writer's with "SWIX".
typedef struct ZTBEXCHANGEBLOCK {
  u32 tag;    // four-character code
  u32 value;
  u32 count;
} ZTBEXCHANGEBLOCK;
static_assert(sizeof(ZTBEXCHANGEBLOCK) == 12);

constexpr u32 kZTB_EXCHANGE_SWIX = FOURCC("SWIX");
constexpr u32 kZTB_EXCHANGE_FIEL = FOURCC("FIEL");
constexpr u32 kZTB_EXCHANGE_DATA = FOURCC("DATA");
constexpr u32 kZTB_EXCHANGE_FILE_TYPE = FOURCC("ZTBE");

// Line-end options of tab-delimited text.
constexpr u8 kZTB_EXCHANGE_CR = 13;
constexpr u8 kZTB_EXCHANGE_LF = 10;

// ---- dialog state ----
// The export dialog works on a copy of the cursor's field array, reordered by the user; the export
// mark kZTB_FF_EXPORT (0x40000000) names the exported fields, written in the copy's order.
typedef struct ZTBEXPORTCHOICE {
  u16 format;
  ZTBFIELD* fields;  // the copy (a pointer block), desc.fieldCount records
  u16 fieldCount;
  u8 cr;             // lines end with CR (on by default)
  u8 lf;             // lines end with LF (off by default)
} ZTBEXPORTCHOICE;

// One column of a text file to import: the field it goes to and its text (the header line's,
// then the text of the line being previewed).
typedef struct ZTBIMPORTCOLUMN {
  u32 fieldId;  // 0: the column is not imported
  Str255 text;
} ZTBIMPORTCOLUMN;

typedef struct ZTBIMPORTSTATE {
  u16 format;
  ZTBIMPORTCOLUMN* columns;  // a pointer block of columnCount entries
  u16 columnCount;
  u32 previewLine;           // 0: the header line
} ZTBIMPORTSTATE;

// ---- export and import ----
// Exports set 0 (found set) or 1 (selection) of the cursor. file NULL asks with a save picker;
// format 0 asks with the export dialog. With now, everything is written before the call returns;
// otherwise the export runs from the idle loop, one record per pass, on a clone of the cursor (the
// caller may change or dispose its cursor at once). True when the export was done or started;
// false for a cancelled dialog, a file that cannot be made, a format without a writer, or (now) a
// write error.
bool ZTB_EXCHANGE_EXPORT(ZTBCURSOR* cursor, u8 set, QVFSSPEC* file, u16 format, u8 now);
// Imports a file into a table of a local base (client NULL) or of a remote one, through a cursor
// of its own. file NULL asks with an open picker; format 0 asks the exchange-test hooks, then the
// user. A text file's first line is the header line and is not imported; unless quiet, the user
// maps its columns to fields first. True when every record went in.
bool ZTB_EXCHANGE_IMPORT(u32 baseId, u32 tableId, CLS_CLIENT* client, QVFSSPEC* file, u16 format, u8 quiet);
// The two modal dialogs; true when the user confirmed. Headless: false.
bool ZTB_EXCHANGE_EXPORT_DLG(ZTBCURSOR* cursor, u16* format, ZTBFIELD* fields, u8* cr, u8* lf);
bool ZTB_EXCHANGE_IMPORT_DLG(ZTBCURSOR* cursor, QVFSSPEC* file, ZTBIMPORTSTATE* state);
// Prints the set as an HTML page (the first 30 visible fields, font size 2, a header row) through
// a private temporary file; the page's result.
bool ZTB_EXCHANGE_PRINT(ZTBCURSOR* cursor, u8 set, ConstStringPtr title);

// ---- the dialogs' working parts ----
// The export choice before the dialog: a copy of the cursor's fields with every field but the
// record header and the hidden ones marked; CR on, LF off. False without memory.
bool _ZTB_EXCHANGE_CHOICE_NEW(ZTBCURSOR* cursor, u16 format, ZTBEXPORTCHOICE* choice);
void _ZTB_EXCHANGE_CHOICE_FREE(ZTBEXPORTCHOICE* choice);
void _ZTB_EXCHANGE_CHOICE_TOGGLE(ZTBEXPORTCHOICE* choice, u16 row);         // a click in column 0
bool _ZTB_EXCHANGE_CHOICE_MOVE(ZTBEXPORTCHOICE* choice, u16 from, u16 to);  // a row dragged
// The column mapping of a text file from its header line: a column whose text names a field of
// the cursor goes to that field; any other column i goes to the cursor's field i + 1 (field 0 is
// the record header) when that field is visible and no column named it. False when the file
// cannot be read or has no line.
bool _ZTB_EXCHANGE_IMPORT_PREPARE(ZTBCURSOR* cursor, QVFSSPEC* file, ZTBIMPORTSTATE* state);
void _ZTB_EXCHANGE_IMPORT_FREE(ZTBIMPORTSTATE* state);
// The preview steps back (-1) or forward (+1) and the columns show that line's texts; false (a
// beep) at the header line going back, or past the last line going forward.
bool _ZTB_EXCHANGE_IMPORT_PREVIEW(QVFSSPEC* file, ZTBIMPORTSTATE* state, i16 step);
// The column's pop-up choice: item 1 (do not import) and 2 (the separator) clear the mapping;
// item 3 + i maps it to the cursor's field i.
void _ZTB_EXCHANGE_IMPORT_MAP(ZTBCURSOR* cursor, ZTBIMPORTSTATE* state, u16 column, u16 item);

