// The window, view, menu and dialog services as the framework core and the shell reach them. The
// window layer sits above the framework, so it installs its procedures in this table when it starts;
// with no table installed (or a NULL entry) every call behaves as it does without a user interface:
// nothing is drawn, no window takes anything, and queries answer 0.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;
struct QVELEMENT;
// A window hook: hook(window, message, a, b, element, x, user data); nonzero means handled.
typedef u32 (*QVWINDHOOK)(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, u32 x,
                          void* userData);
struct QVDITEM;

typedef struct QVUISERVICES {
  // start, idle and stop of the window layer (cursor, pens, views, drag and drop, windows, menus)
  void (*init)();
  void (*idle)();            // tooltip, desktop, window and text-editor idles, once per frame
  void (*kill)();
  // dispatch
  u32 (*sendEvent)(i16 message, i16 a, i16 b, u32 c, u8 activeOnly, u32 windowClass);
  void (*handleEditMenu)(u16 command);
  u8 (*isShortcut)(u16 key, u16* menu, u16* item);
  u8 (*keyFilter)(u16* key);
  void (*keyAll)(u16 key);
  void* (*topDialog)();                   // the window of the frontmost modal dialog, if any
  u32 (*dialogFlags)(void* window);
  void (*dialogDone)(void* window, u16 result);
  u8 (*hitDefault)(void* window);         // Return/Enter in a modal dialog; 0 when it has none
  u8 (*hitCancel)(void* window);          // Escape in a modal dialog; 0 when it has none
  u32 (*menuCommand)(u16 menu, u16 item); // the command word of a menu item
  u8 (*handleFrameworkMenu)(u16 menu, u16 item);  // window, layout, style, size and font menus
  void (*menuSetup)();                    // window menu and text-window menus
  void (*menuTrack)(i16 v, i16 h, u32* choice);
  void (*showAboutText)();
  // views
  void* (*viewOfWindow)(void* systemWindow);
  void (*viewUpdate)(void* view);
  void (*viewChangeColors)();             // recolours every view's appearance pens and views
  void (*layerCheckHilite)();
  void (*layerCheckZOrder)();
  void (*viewSystemEvent)(i16 part, void* systemWindow, QVPOINT where, u16 modifiers);
  void (*suspendResume)(u8 inFront);
  void (*mouseMoved)();
  void (*mouseWheel)(i32 delta, QVPOINT where, u8 horizontal);
  u8 (*dragging)();
  // the message-log window
  void* (*messageWindowNew)();
  u8 (*windowVisible)(void* window);
  void (*windowShow)(void* window);
  void (*messageWindowMark)(void* window, u8 change);  // 1 a row added, 2 last row changed, 3 all
  void (*windowKill)(void* window);
  void (*setCursor)(u16 id);
  // modal dialogs, their elements and the standard editors (the preference panels use these)
  u16 (*dlgDo)(u16 resourceId, u32 style, QVWINDHOOK hook, void* userData);  // the dialog's result
  u8 (*apbeEdit)();                                   // appearance and behaviour editor: 1 OK
  void (*alert)(ConstStringPtr text);                 // the standard alert
  u16 (*windAppendItems)(struct QVWIND* window, const struct QVDITEM* items, i16 firstIndex, u16 option);
  void (*windRemoveItems)(struct QVWIND* window, u16 from, u16 to, u8 erase);  // numbers in [from, to)
  void (*windCentre)(struct QVWIND* window);
  void (*windSetFocus)(struct QVWIND* window, u16 element);
  void (*windEraseRect)(struct QVWIND* window, const QVRECT* rect);
  u32 (*windHandleStdEvent)(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, u32 x);
  void (*elementSetVis)(struct QVWIND* window, u16 element, u8 visible);
  void (*elementSetState)(struct QVWIND* window, u16 element, u8 enabled);
  void (*elementSetTitle)(struct QVWIND* window, u16 element, ConstStringPtr title);
  u8 (*elementGetPos)(struct QVWIND* window, u16 element, QVRECT* rect);
  void (*elementSetPos)(struct QVWIND* window, u16 element, const QVRECT* rect, u8 redraw);
  // a row view of rowCount rows rowHeight pixels high; rows are drawn by the window layer's
  // drawing for the refcon it was set up with
  void (*rowViewSetup)(struct QVWIND* window, u16 element, u16 rowHeight, u32 rowCount, void* refcon);
  void (*rowViewSelect)(struct QVWIND* window, u16 element, u32 row);
  // windows that a module keeps itself (made from a window resource; NULL when none can be made)
  struct QVWIND* (*windowNew)(u16 resourceId, QVWINDHOOK hook, void* userData);
  void (*windowSetTitle)(struct QVWIND* window, ConstStringPtr title);
  void (*windowHide)(struct QVWIND* window);
  void (*windowRedraw)(struct QVWIND* window);                      // on the window's next idle
  void (*elementSetValue)(struct QVWIND* window, u16 element, i32 value);  // meters, lamps
} QVUISERVICES;

// Installs the table (NULL removes it). The table must outlive its installation.
void QV_UI_INSTALL(const QVUISERVICES* services);
const QVUISERVICES* QV_UI();
