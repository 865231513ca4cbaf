// Printing: the framework's interface for printing a text or a row view through a page procedure.
// This host has no printing back end, so every print request answers that nothing was printed; the
// page procedures still measure and draw their documents into whatever page context they are given.
// Documents on disk are printed (or opened) by the desktop through the framework's launcher.
// Main thread only.
#pragma once

#include "framework/qv_types.h"
#include "ui/gdi.h"

struct QVTEXTED;

// Whether a printing back end is present; there is none on this host.
constexpr bool PRINTERSYS = false;

// What a page procedure is handed: the printable page rectangle and the page's drawing context,
// whose colour flag gives the colour mode.
typedef struct QVPRINTPAGE {
  QVRECT pageRect;
  GDI* gdi;
} QVPRINTPAGE;

// Page procedure messages: 1 asks for the document's size; any other asks for the drawing.
enum : u16 {
  kQVPRINT_MSG_SIZE = 1,
  kQVPRINT_MSG_DRAW = 2,
};

// proc(page, rect, message, data) -> 1. Message 1: rect becomes (0, 0, height, width). Otherwise the
// document is drawn with its top-left corner at rect's top-left corner.
typedef u32 (*QVPRINTPAGEPROC)(QVPRINTPAGE* page, QVRECT* rect, u16 message, void* data);

// Prints the document the page procedure draws, titled; the pages printed (0 here, the procedure
// is never called).
u32 QV_PRINT(QVPRINTPAGEPROC proc, ConstStringPtr title, void* data);
// The page set-up dialog (none here).
void QV_PRINT_SHOW_PAGESETUP();
// The printable page width into *width (clamped to 100..1000) and true; false here, *width kept.
bool QV_PRINT_GET_PAGE_SIZE(u16* width);
// Asks the desktop to print the document, or to open it when the option key is held; true when
// the request was accepted.
bool QV_PRINT_DOC(QVFSSPEC* file);

// Page procedures. Text: data is a QVTEXTED, drawn wrapped in its font one line height in from the
// left. Row view: data is an NROWVIEW, every row drawn with header and footer, and the row view left
// exactly as it was.
u32 QV_PRINT_TEXTED_PROC(QVPRINTPAGE* page, QVRECT* rect, u16 message, void* data);
u32 QV_PRINT_ROWVIEW_PROC(QVPRINTPAGE* page, QVRECT* rect, u16 message, void* data);

// The "Printer Kill" exit hook (nothing to release without a back end).
void _QV_PRINT_KILL(void* refcon);
