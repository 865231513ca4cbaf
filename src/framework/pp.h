// Preference panels: one modal dialog in which modules show their settings pages side by side, a
// list of panel icons on the left and the chosen panel's items in a frame beside it. The dialog
// tells each panel's hook when it is set up, shown, hidden, accepted, cancelled and torn down.
#pragma once

#include "framework/qv_types.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"

typedef u8 Str71[72];

// Window messages the panels get.
enum : i16 {
  kPP_MSG_ACTIVATE = 5,
  kPP_MSG_DEACTIVATE = 6,
  kPP_MSG_SHOWN = 8,
  kPP_MSG_HIDDEN = 9,
  kPP_MSG_HIT = 14,
  kPP_MSG_SETUP = 18,
  kPP_MSG_TEARDOWN = 19,
  kPP_MSG_CLOSE = 20,
  kPP_MSG_SELECTION = 34,   // a row view's selection changed: a = the element, b = the row (from 0)
  kPP_MSG_ACCEPT = 38,
  kPP_MSG_CANCEL = 39,
};

// The dialog's fixed elements (items 1 to 6 of its item list).
enum : u16 {
  kPP_OK = 1000,
  kPP_CANCEL = 1001,
  kPP_LIST = 1002,
  kPP_LIST_LABEL = 1003,
  kPP_FRAME = 1004,
  kPP_STANDARD = 1005,
  kPP_LAST_PANEL_ITEM = 999,  // panel items are numbered up to this
};

constexpr u16 kPP_WINDOW = 2001;        // the dialog's window and item list
constexpr i16 kPP_STRINGS = 2001;       // its texts: item 8 the title of the panel list
constexpr u16 kPP_ROW_HEIGHT = 48;

typedef struct PPPANEL {
  QVCICON* icon;       // NULL without one
  Str33 title;
  i16 itemListId;
  QVWINDHOOK hook;     // called as a window hook with the panel's user data
  void* userData;
  u8 crossed;          // a cross is drawn over the icon when set
  u32 extra;           // given at creation
  QVDITEM* items;      // the loaded item list (a MEM_DB_ array)
} PPPANEL;

typedef struct PPDIALOG {
  u8 standardPanels;   // shows the button that opens the appearance and behaviour editor
  struct QVWIND* window;  // while shown
  PPPANEL* panels;     // MEM_DB_ array
  i16 count;
  Str71 title;
  i16 maxBottom;       // largest item bottom and right over all panels
  i16 maxRight;
  i16 current;         // index of the panel shown, -1 none
} PPDIALOG;

// A new dialog (NULL when memory runs out); the first two arguments have no effect.
PPDIALOG* PP_INIT(u32, u32, ConstStringPtr title);
void PP_ADD_STD_PREFS(PPDIALOG* dialog);
// Loads the item list (none: 0) and the colour icon (iconId 0: none), appends the panel and
// widens the largest-item bounds. 1 when added.
u8 PP_ADD_PANEL(PPDIALOG* dialog, ConstStringPtr title, i16 itemListId, i16 iconId, QVWINDHOOK hook,
                void* userData, u32 extra);
// With panels: runs the dialog, 1 OK, 0 cancel. Without: the appearance and behaviour editor's
// answer. Without a window layer both answer 0.
u8 PP_HANDLE_PANEL(PPDIALOG* dialog);
void PP_KILL(PPDIALOG* dialog);

// The dialog's window hook (user data: the PPDIALOG).
u32 _PP_DIALOG_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                    void* userData);
