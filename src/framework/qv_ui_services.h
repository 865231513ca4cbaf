// The window, view, menu and dialog services as the framework core and the shell reach them. The
// window layer sits above the framework, so it installs its procedures in this table when it starts;
// with no table installed (or a NULL entry) every call behaves as it does without a user interface:
// nothing is drawn, no window takes anything, and queries answer 0.
#pragma once

#include "framework/qv_types.h"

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
} QVUISERVICES;

// Installs the table (NULL removes it). The table must outlive its installation.
void QV_UI_INSTALL(const QVUISERVICES* services);
const QVUISERVICES* QV_UI();
