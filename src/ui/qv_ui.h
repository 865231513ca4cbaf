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
