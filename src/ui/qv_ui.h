// The window layer's services table: the procedures of the cursor, pens, desktop, views, windows
// and elements gathered into the one QVUISERVICES record the framework and the modules below the
// window layer call through. The application installs it (QV_UI_INSTALL) before the framework
// starts; entries whose modules do not exist yet (menus, modal dialogs,
// number fields, meters, the message window and the standard message, drags, tooltips, and the
// element handlers and frames the movie layer asks for) stay NULL, which callers take as
// "no user interface".
#pragma once

#include <cstdint>

#include "framework/qv_ui_services.h"
#include "ui/gdi.h"

// The table, filled once; it lives as long as the program.
const QVUISERVICES* QV_UI_TABLE();

// The controls sit above the window layer, so they hand it their row-view procedures for the
// table's rowViewSetup and rowViewSelect entries (N_CONTROLS_INSTALL does); until then those
// entries do nothing.
typedef void (*QVUIROWVIEWSETUP)(struct QVWIND* window, u16 element, u16 rowHeight, u32 rowCount, void* refcon);
typedef void (*QVUIROWVIEWSELECT)(struct QVWIND* window, u16 element, u32 row);
void QV_UI_SET_ROW_VIEWS(QVUIROWVIEWSETUP setup, QVUIROWVIEWSELECT select);

// The tree views are a control too: the controls hand over their procedures for the table's tree
// entries (N_CONTROLS_INSTALL does), as a table of which only the tree entries are read; until then
// those entries answer no tree.
void QV_UI_SET_TREES(const QVUISERVICES* trees);

// Typed text fields are controls too: N_CONTROLS_INSTALL hands the window layer the procedures
// behind textFieldInit (a plain text field with a label and a longest length) and behind reading
// and setting a text field's text. elementGetText reads a typed text field through them and any
// other element's title; elementSetTitle sets a plain text field's text (its label stays). Until
// they are handed over textFieldInit answers 0.
typedef u8 (*QVUITEXTFIELDINIT)(struct QVWIND* window, u16 element, ConstStringPtr label, u16 maxLength);
typedef u8 (*QVUITEXTFIELDGET)(struct QVWIND* window, u16 element, StringPtr text, u16 maxLength);
typedef u8 (*QVUITEXTFIELDSET)(struct QVWIND* window, u16 element, ConstStringPtr text);
void QV_UI_SET_TEXT_FIELDS(QVUITEXTFIELDINIT init, QVUITEXTFIELDGET get, QVUITEXTFIELDSET set);

// The host selection dialog is built by the networking library over its address record, so the
// program hands it to the window layer for the table's selectHost entry; until then selectHost
// shows nothing and answers 0.
typedef u8 (*QVUISELECTHOST)(void* address, ConstStringPtr prompt);
void QV_UI_SET_SELECT_HOST(QVUISELECTHOST selectHost);

// The standard dialogs sit above the window layer too: the table's alert and askListItem entries
// and the font picker reach them through the procedures the controls hand over here
// (N_CONTROLS_INSTALL does); until then the alert shows nothing and every pick is cancelled.
// A pick list's row: drawn at the pen position the list set up in the cell.
typedef void (*QVUILISTDRAW)(GDI* gdi, std::uintptr_t refcon, u16 row, QVRECT cell, u8 active);
// The pick list: *row (from 0) in and out; 1 when a row was chosen.
typedef u8 (*QVUIASKLIST)(ConstStringPtr title, u16* row, u16 count, std::uintptr_t refcon, QVUILISTDRAW draw);
typedef void (*QVUIALERT)(ConstStringPtr text);
typedef u16 (*QVUIASKLISTITEM)(ConstStringPtr title, u16 count, u16 preselected, QVLISTROWPROC row, const void* list);
void QV_UI_SET_STD_DIALOGS(QVUIALERT alert, QVUIASKLISTITEM askListItem, QVUIASKLIST askList);
// The pick list handed over, or NULL.
QVUIASKLIST QV_UI_ASK_LIST();
