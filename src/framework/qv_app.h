// The application record `ap`: one global that the framework and the application read directly,
// and the callbacks through which the framework calls up into the application.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "platform/os_surface.h"

// The application's single entry for framework events: hook(event, a, b, c, d, e). The arguments
// are pointer-wide because some events pass addresses (a window, the address of a length).
typedef u32 (*QVAPPHOOK)(u32 event, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                         void* e);

enum : u32 {
  kAP_NO_UI = 1,              // no cursor, windows, menus, views, pens or fonts
  kAP_PREFS_BESIDE_APP = 8,   // settings live beside the application
};

// The current appearance, filled from the appearance settings when they are applied; every
// drawing routine of the window layer reads its fonts and colours here.
typedef struct QVAPPEARANCEBLOCK {
  Str63 fontNames[5];
  u16 fontSizes[5];
  u16 style;                 // background style 1 to 6
  OS_RGB shades[6];          // face colour at 33, 86, 93, 61, 73, 86 %: the appearance pen kinds 0 to 5;
                             // shades[4] is the background (window) colour, which styles 2 to 4 replace
  OS_RGB dimmed;             // B, dimmed text
  OS_RGB text;               // A, text of enabled labels, controls and fields
  OS_RGB face;               // C
  OS_RGB hilite;             // selections
  OS_RGB focusedField;       // D, the focused field's background
  OS_RGB field;              // D, a field's background
  OS_RGB tooltip;            // E
  u8 managed;                // appearance-managed elements
  u8 proportionalThumbs;
  u8 appearanceManager;      // the platform's appearance manager is present (never, here)
} QVAPPEARANCEBLOCK;

typedef struct QVAPP {
  u32 version;                 // 5 once the core is up
  QVAPPHOOK hook;              // NULL: no application hook
  void* messageWindow;         // the message-log window while it exists
  u32 flags;                   // kAP_NO_UI, kAP_PREFS_BESIDE_APP
  Str63 programName;           // also the system-log identity
  Str33 makerFolder;           // "NUVRA"; used only when settings do not live beside the application
  Str33 settingsFolder;        // sub-folder of every framework settings file
  Str33 resourceFile;          // name of the program's resource file
  i16 menuBarId;
  struct QVMENUBAR* menuBar;   // the current menu bar (the window layer's record), NULL: none
  u32 creator;                 // creator code of files the program makes
  QVFSSPEC homeFolder;         // the folder that holds the application
  QVFSSPEC ownFile;            // the program's executable
  u16 screenWidth, usableHeight;
  QVRECT screenRect;           // main screen, top replaced by the menu-bar height
  QVRECT desktopRect;
  QVT now;                     // current date and time
  u16 textInput;
  QVAPPEARANCEBLOCK appearance;
  u8 running;                  // 1 from start-up until a quit is accepted
  u8 inFront;
  u8 noSleep;                  // a hook asked for no sleep in this null-event cycle
  u32 lastMouseMoveTick;
  QVPOINT lastMouse;
  u16 idleSetting;             // 0 to 100
  u16 burstCount;
  u16 extraPasses;
  QVEVENTREC event;            // the event being handled
  i16 clickCount;
  u32 lastClick;
  u16 lastKey;                 // the last key the window layer offered to the text focus
} QVAPP;

extern QVAPP ap;

// Application callbacks. The application defines every one of them; test programs bring their own.
void STDSetAppParams();
void STDInitLibs();
void STDInitAp();
void STDNullAp();
u8 STDKillAp();
void STDHandleMenu(i16 menu, i16 item);
void STDAdjustMenus();
void STDDoApKey(u16 key);
u8 STDOpenDoc(QVFSSPEC* file);
void STDSuspendResumeEvent(u8 inFront);
void STDAboutMe();

// Raises an application-hook event; 0 when no hook is set.
u32 QV_CORE_APP_EVENT(u32 event, std::intptr_t a = 0, std::intptr_t b = 0, std::intptr_t c = 0,
                      std::intptr_t d = 0, void* e = nullptr);
