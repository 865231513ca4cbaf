// The framework core: the one core record, the hook table through which every module gets its
// share of idle time, the OS-event hooks, the named core variables, the appearance and behaviour
// settings, start and stop, and the dispatch of menus, keys, mouse and files.
#pragma once

#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_types.h"

// Kind flags of a hook, and the mask of a pass.
enum : u32 {
  kQVHOOK_FRONT = 1,           // called on passes made while the program is in front
  kQVHOOK_BACK = 2,            // called on passes made while it is in the background
  kQVHOOK_IDLE = 3,            // both
  kQVHOOK_YIELD = 8,           // pass mask only: only hooks whose last call asked for no sleep
  kQVHOOK_REENTRANT = 16,      // may be called while still busy
  kQVHOOK_COUNTED = 0x20000000,    // shutdown keeps making passes until none is registered
  kQVHOOK_EXIT_BEFORE_UI = 0x80000000,  // exactly this: exit hook before the UI is torn down
  kQVHOOK_EXIT_AFTER_UI = 0x40000000,   // exactly this: exit hook after the UI is torn down
};

typedef void (*QVHOOKPROC)(void* refcon);
typedef u8 (*QVOSHOOKPROC)(QVEVENTREC** event, void* refcon);

typedef struct QVHOOK {
  QVHOOKPROC fn;
  u32 id;
  void* refcon;
  u8 active;
  u8 busy;
  u8 wantsNoSleep;
  u32 kind;
  u16 divider;
  u16 counter;
  Str35 name;
} QVHOOK;

typedef struct QVOSHOOK {
  QVOSHOOKPROC fn;
  u32 id;
  void* refcon;
  Str35 name;
} QVOSHOOK;

typedef struct QVCOREVAR {
  Str33 name;
  Str65 string;
  u32 value;
  u32 id;
} QVCOREVAR;

typedef struct QVCORE {
  void* savedFocusWindow;
  i16 savedFocusItem;
  u16 keyMap[256];
  QVHOOK* hooks;               // dynamic array
  u16 hookCount;
  u16 countedHooks;
  u32 nextId;
  u8 tableChanged;
  QVOSHOOK* osHooks;           // dynamic array
  u16 osHookCount;
  void* logFile;
  u8 logFileFlag;
  u8 messageWindowFlag;
  u8 exiting;
  u8 extraPass;
  u32 lastGuiTick;
  QVCOREVAR* vars;             // dynamic array
  u16 varCount;
  void* desktopWindow;
  QVAPPEARANCE appearance;
  QVBEHAVIOR behavior;
  void* messageQueue;
  void* messageRing;
  u8 logPaused;
  u16 ringCapacity;
  u16 ringCount;
} QVCORE;

extern QVCORE* gCORE;

// Start and stop.
u8 _QV_CORE_INIT();
u8 _QV_CORE_EXIT();
QVCORE* _QV_CORE_CREATE();
// Frees the core record after _QV_CORE_EXIT, so that a fresh core can be brought up in one process.
void _QV_CORE_DESTROY();

// Hooks.
u32 QV_CORE_HOOK_REGISTER_EXTENDED(QVHOOKPROC fn, void* refcon, u32 kind, ConstStringPtr name, u16 divider);
u32 QV_CORE_HOOK_REGISTER_EXTENDED_C(QVHOOKPROC fn, void* refcon, u32 kind, const char* name, u16 divider);
void QV_CORE_HOOK_UNREGISTER(u32 id);
u32 QV_CORE_HOOK_REGISTER_OSHOOK(QVOSHOOKPROC fn, void* refcon, ConstStringPtr name);
void QV_CORE_HOOK_CALL(u32 mask);
u8 _QV_CORE_CALL_OSHOOK(QVEVENTREC* event);
// Hook functions under way (0 between the hooks of a top-level pass and outside every pass).
u16 _QV_CORE_HOOK_DEPTH();

// Yields.
void _QV_CORE_YIELD_TO_CORE(u8 yield);
void QV_CORE_YIELD_TO_OS();
void QV_CORE_YIELD_TO_ME();
void QV_CORE_YIELD_TO_ALL();
void QV_CORE_YIELD_NO_SLEEP();
u8 QV_CORE_USER_ABORTED();

// Core variables.
u8 QV_CORE_VAR_REGISTER(ConstStringPtr name, i32 id, u32 value);
u8 QV_CORE_VAR_REGISTER_STRING(ConstStringPtr name, i32 id, ConstStringPtr string);
u8 QV_CORE_VAR_GET(u32 id, u32* value);
u8 QV_CORE_VAR_GET_STRING(u32 id, StringPtr buffer);
void QV_CORE_VAR_UNREGISTER(i32 id);

// Records and process control.
QVAPPEARANCE* QV_CORE_GET_APPEARANCE();
QVBEHAVIOR* QV_CORE_GET_BEHAVIOR();
QVFSSPEC* QV_CORE_GET_HOMEDIR();
u32 QV_CORE_GET_MODKEYS();
u8 QV_CORE_PROC_QUIT();
void QV_CORE_PROC_RELAUNCH();
void QV_CORE_OS_REBOOT();
void QV_CORE_OS_SHUTDOWN();

// Dispatch, called by the shell.
void _QV_CORE_DISPATCH_MENU_SETUP();
u8 _QV_CORE_DISPATCH_MENU_HIT(u16 menu, u16 item);
u8 _QV_CORE_DISPATCH_KEY_HIT(u16 key);
u8 _QV_CORE_DISPATCH_FILE_DROP(QVFSSPEC* spec);
void _QV_CORE_DISPATCH_ABOUTBOX();
void _QV_CORE_DISPATCH_MOUSE_MOVED();
void _QV_CORE_DISPATCH_MOUSE_WHEEL(i32 delta, QVPOINT where, u8 horizontal);
void _QV_CORE_CONTEXT_SWITCH(u8 inFront);
