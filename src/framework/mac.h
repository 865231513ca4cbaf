// The application shell: the process entry, the event loop and its idle timer, the null-event
// cycle, key translation and the platform layer the core calls down into.
#pragma once

#include "framework/qv_types.h"
#include "platform/os_event.h"

// The shell's private state, reached through gMACOS.
typedef struct MACOSSTATE {
  u8 dragAvailable;
  u8 panelBusy;          // the settings dialog or the about box is up
  u8 quit;               // ends the event loop
  u8 buttons[4];         // mouse buttons 1 to 4 held down in a framework window
  u8 wakeupPending;      // the timer was told to fire at once and has not fired yet (atomic access)
  u8 userCancel;
  u32 quickDrawVersion;
  u32 systemVersion;
  u32 burstCounter;
  u32 popupActive;
  u32 modifierWord;      // last host modifier word seen
  u8 timerInstalled;
  f64 idleInterval;      // seconds between idle timer firings
  u8 inTimer;
} MACOSSTATE;

extern MACOSSTATE* gMACOS;

// Entry and loop.
int _Mac_MAIN_ENTRY(int argc, char** argv);   // what main() runs: start-up, loop, shutdown
void _Mac_MAIN();
void _Mac_EventCycle(u8 modal);
void _Mac_SetIdleResolution(u32 n);
void _Mac_INIT();
void _Mac_EXIT();
// Start-up steps 1 to 13 and the shutdown, apart, so that tests can run a whole life in one process.
bool _Mac_STARTUP(const char* homeDirectory);
void _Mac_SHUTDOWN();
// The TCP port given with --port on the command line, 0 when none was given.
u16 _Mac_PORT_OPTION();
// --no-ui: the program runs without its window layer (the application record's no-UI flag).
bool _Mac_NO_UI_OPTION();
// The file given with --ui-script, NULL when none was given.
const char* _Mac_UI_SCRIPT_OPTION();
// --display NAME: the display the presenter shows the windows on (NULL: none, headless).
const char* _Mac_DISPLAY_OPTION();

// Platform layer called by the core.
u8 _OS_APP_QUIT();
void _OS_APP_WAKEUP();
void _OS_NULL_EVENTS();
void _OS_SYS_NULL_EVENTS();
void _OS_APP_RELAUNCH();
void _OS_SYS_REBOOT();
void _OS_SYS_SHUTDOWN();
void _OS_MAP_KEYMAP(u16* keyMap);

// Queries and small services.
u8 TestUserAbort();
u8 TestDoubleClick();
void _MacPopupActive(u32 active);
void _Mac_ResetButtons();
u16 _MacTranslateKeyEvent(const OSEVENT& event);
void STDForceUpdate();
bool TEST_GESTALT_FLAG(u32 selector, u32 bit);
bool TEST_GESTALT_VALUE(u32 selector, u32* answer);
bool HAS_CDQ();
bool DRAGANDROP();
bool SYSTEM8UP();
bool SYSTEM85UP();
u32 MAC_MAIN_OS_VERSION_GET();
u32 _Mac_GetModKeys();
void _Mac_Carbon_KeyModifiers(u32 word);
u8 _Mac_MouseButtonDown(u16 button);

// Dispatches one host event as the loop does (answers 0 handled, -9874 not handled).
i32 _Mac_DISPATCH_EVENT(OSEVENT& event);
// The soft open-files limit the shell sets for a hard limit.
u64 _Mac_FILE_LIMIT_FOR(u64 hard);
// The quit flag as set by _OS_APP_QUIT (tests read it).
u8 _Mac_QUIT_REQUESTED();
