// The query editor: a modal dialog in which the user fills in a cursor's query, one row per
// condition (a field, an operator and one or two values), with the options of the whole query (all
// conditions or any, refine the found records, delete what is found, the most results). The query
// is changed in place; the caller runs it afterwards.
#pragma once

#include "db/ztb_curs.h"
#include "db/ztb_query.h"

// Edits the query of the cursor's table. False without a cursor or query, without a user interface
// and when the user cancelled (the query may still hold the operators and values changed on the way);
// otherwise whether the query checks against the cursor's description. With the option key held no
// dialog opens: the query is emptied and checked, so that it finds every record.
bool ZTB_UI_QUERY_EDIT(ZTBCURSOR* cursor, ZTBQUERY* query);

// The dialog's state, zero-filled by the caller before it opens (tests and the fuzzer drive the
// dialog through it).
// One row: a list node (next and prev first).
typedef struct _ZTBUIQUERYROW {
  struct _ZTBUIQUERYROW* next;
  struct _ZTBUIQUERYROW* prev;
  u16 opElement;  // the row's first element; the field pop-up, from and to values follow
  u16 top;
  u16 field;      // index in the description; 0xFFFF before the row is prepared
  u8 first;       // the first row made: it carries the column titles
  u8 picker;      // its values are set through the pickers, not typed
} _ZTBUIQUERYROW;
typedef struct ZTBUIQUERYEDIT {
  ZTBCURSOR* cursor;
  ZTBQUERY* query;
  u32 fieldCount;             // of the cursor's description
  struct _ZTBUIQUERYROW* rows; // newest (bottom) row first
  u16 rowCount;
  u16 nextElement;            // the first element number of the next row
  u16 nextTop;                // the top of the next row
  u8 result;                  // 2 while open, 1 after OK, 0 after Cancel
} ZTBUIQUERYEDIT;

// The dialog's window hook.
u32 _ZTB_UI_QUERY_EDIT_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                            std::uintptr_t x, void* userData);
