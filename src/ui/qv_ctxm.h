// Context menus: a registry that ties a menu resource to a window class id or to one window, and
// to one element or the whole window (index 0). A context click shows the registered menu and
// hands the choice to the element or to the window hook; without a registration typed text
// fields, row views and the text area of text windows get the standard edit context menu (2006).
// Main thread only.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;
struct QVMENU;

typedef struct QVCNTXTMENU {
  struct QVWIND* window;   // a registration for one window, else NULL
  u32 classId;             // a registration for a window class id, else 0
  struct QVMENU* menu;     // may be NULL when its resource failed to load
  i16 menuId;
  u16 index;               // 0: the whole window
} QVCNTXTMENU;

extern QVCNTXTMENU* gCNTXTMENUS;
extern u16 gNUM_CNTXTMENUS;
extern u8 gCONTEXTDRAG;    // a row view sets it when it took a context click itself

u8 QV_CTXM_REGISTER(u32 classId, u16 index, i16 menuId);
u8 QV_CTXM_REGISTER_BY_WIND(struct QVWIND* window, u16 index, i16 menuId);
void QV_CTXM_UNREGISTER(u32 classId, u16 index);
void QV_CTXM_UNREGISTER_BY_WIND(struct QVWIND* window, u16 index);
// A click that asks for a context menu (the modifier state is exactly 16) on an element (index 0:
// the window itself); nonzero when the menu took the click.
u8 QV_CTXM_HANDLE(struct QVWIND* window, u16 index);
// The same without looking at the modifiers.
u8 QV_CTXM_DO(struct QVWIND* window, u16 index);
// Forgets every registration of a window (its kill calls this), killing the menus no other entry
// holds.
void QV_CTXM_REMOVE_WINDOW(struct QVWIND* window);
// Forgets every registration (tests, exit).
void _QV_CTXM_KILL_ALL();
