// The window layer's services table: the procedures of the cursor, pens, desktop, views, windows
// and elements gathered into the one QVUISERVICES record the framework and the modules below the
// window layer call through. The application installs it (QV_UI_INSTALL) before the framework
// starts; entries whose modules do not exist yet (menus, modal dialogs, alerts,
// number fields, meters, the message window and the standard message, drags, tooltips, and the
// element handlers and frames the movie layer asks for) stay NULL, which callers take as
// "no user interface".
#pragma once

#include "framework/qv_ui_services.h"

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
