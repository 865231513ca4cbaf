// View layers, stacking and the routing of window-system events to views. Every view is in one of
// six layer tables, from bottom to top background, document, palette, toolbar, dialog and front;
// within a table index 0 is the backmost view. After each change the framework re-stacks every
// window from these tables and decides for each view whether it shows the active look, so the
// stacking and the hilites are derived state. Mouse-downs and updates of the window system reach
// views here, with the modal-dialog rules and the double-click distance guard.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "ui/qv_view.h"

struct QVUISERVICES;

extern QVVIEW** gVIEW_BCK;
extern u16 gNUM_VIEW_BCK;
extern QVVIEW** gVIEW_DOC;
extern u16 gNUM_VIEW_DOC;
extern QVVIEW** gVIEW_PAL;
extern u16 gNUM_VIEW_PAL;
extern QVVIEW** gVIEW_TBR;
extern u16 gNUM_VIEW_TBR;
extern QVVIEW** gVIEW_DLG;
extern u16 gNUM_VIEW_DLG;
extern QVVIEW** gVIEW_FRT;
extern u16 gNUM_VIEW_FRT;

// ---- tables ----
// The table of the style's layer and its count; with `above`, the nearest layer above that is not
// empty (NULL when none). NULL, logged, for a style without a layer bit.
QVVIEW** _QV_VIEW_LAYER_GET_TABLE(u32 style, u16* count, QVVIEW*** above);
// The layer of a style as the platform's windows number it (kOS_LAYER_..., -1 for none).
int _QV_VIEW_LAYER_OF(u32 style);
bool _QV_VIEW_LAYER_ADD(QVVIEW* view);
void _QV_VIEW_LAYER_DEL(QVVIEW* view);

// ---- stacking and hilite ----
void QV_VIEW_ACTIVATE(QVVIEW* view);
void _QV_VIEW_LAYER_VIEW_TO_FRONT(QVVIEW* view);
void _QV_VIEW_LAYER_VIEW_TO_BACK(QVVIEW* view);
void _QV_VIEW_LAYER_CHECK_Z_ORDER();
void _QV_VIEW_LAYER_CHECK_HILITE();
void _QV_VIEW_SEND_AFTER(QVVIEW* view, QVVIEW* behind);
void _QV_VIEW_SEND_FRONT(QVVIEW* view);
u32 _QV_VIEW_SET_HILITE(QVVIEW* view, u8 on);
u8 _QV_VIEW_SHOULD_BE_HILITED(QVVIEW* view);

// ---- queries ----
QVVIEW* QV_VIEW_GET_TOP_WINDOW();
QVVIEW* QV_VIEW_GET_TOP_PALETTE();
QVVIEW* QV_VIEW_GET_TOP_DIALOG();
QVVIEW* QV_VIEW_GET_TOP_FRONTMOST();
QVVIEW* QV_VIEW_GET_TOP_BACKMOST();
u8 QV_VIEW_IS_FRONT(QVVIEW* view);
QVVIEW* QV_VIEW_WALK_TOP_DOWN(u16 n, u8 visibleOnly);

// ---- background, docking, events ----
void _QV_VIEW_SUSRES(u8 resuming);
void _QV_VIEW_CLEANUP_STICKIES();
QVVIEW* _QV_VIEW_GET_VIEW(void* window);
// event 1 mouse-down (with the part code), 2 update; 1 when a close or zoom click was delivered.
u32 _QV_VIEW_SYSTEM_EVENT_MAC(u16 event, u16 part, void* window, QVPOINT where);
void _QV_VIEW_UPDATE(QVVIEW* view);
void _QV_VIEW_DRAW_VIEW(QVVIEW* view, u8 erase, u8 finish);

// Fills the view entries of the window services (view of a window, update, hilite and stacking
// checks, mouse-downs, suspend and resume, recolouring); the other entries are left as they are.
void QV_VIEW_OS_SERVICES(struct QVUISERVICES* table);
