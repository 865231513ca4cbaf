// The window layer's services table: the procedures of the cursor, pens, desktop, views, windows
// and elements gathered into the one QVUISERVICES record the framework and the modules below the
// window layer call through. The application installs it (QV_UI_INSTALL) before the framework
// starts; entries whose modules do not exist yet (menus, modal dialogs, row views, trees, number
// fields, the message window, drags, tooltips) stay NULL, which callers take as "no user interface".
#pragma once

#include "framework/qv_ui_services.h"

// The table, filled once; it lives as long as the program.
const QVUISERVICES* QV_UI_TABLE();
