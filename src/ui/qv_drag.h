// Drag and drop between the program's windows: which elements take which flavours, and drags
// started from an element with typed data.
#pragma once

#include "framework/qv_types.h"
#include "platform/os_textedit.h"

struct QVWIND;
struct QVELEMENT;

// One typed piece of a drag.
typedef struct QVDRAGFLAVOR {
  u32 type;                  // four-character code
  void* data;
  u32 size;
  u16 flags;                 // 1 data is a handle, 2 a framework block (freed after the drag); 0 the owner's
  // in the first entry of a delivered drop only
  u16 dropRow;
  u16 dropColumn;
  struct QVELEMENT* target;
  u16 count;
} QVDRAGFLAVOR;

enum : u16 {
  kQVDRAG_ON_SOURCE = 1,     // a drop on the source element itself is allowed
  kQVDRAG_OUTLINE = 2,       // drag the region's or rectangle's outline
};

// Removes an element's drop registrations (flavour 0: all of them).
void QV_DRAG_REMOVE_ELEMENT_FLAVOR(struct QVWIND* window, u16 index, u32 flavour);
// Removes every registration of a window.
void QV_DRAG_REMOVE_WINDOW(struct QVWIND* window);

// After a mouse-down: true once the mouse has moved more than 3 pixels either way while the
// button stays down, within a second; false when the button comes up, the second passes,
// dragging is switched off (behaviour window flag 32) or a drag is under way.
bool QV_DRAG_TEST_DRAG_START();
// The same test with a 2-second limit, whatever the dragging switch says; sets no cursor.
bool QV_DRAG_TEST_MOUSE_MOVE();
// Drags the flavours from an element; 1 once the drag has ended, 0 when none started. The data of
// entries with flag 1 or 2 is freed afterwards.
u8 QV_DRAG(struct QVWIND* window, u16 index, QVDRAGFLAVOR* flavours, u16 count, const OS_REGION* region,
           const QVRECT* rect, u16 options);

// Registers the element as a drop target for the flavour ('****': any); false for a missing
// element.
bool QV_DRAG_ADD_ELEMENT_FLAVOR(struct QVWIND* window, u16 index, u32 flavour);

// Outline drags inside the program's windows (a row view's column move): callback(window or NULL,
// point, refcon), the point in the window's coordinates (global over no window).
typedef u8 (*QVDRAGRECTPROC)(struct QVWIND* window, QVPOINT point, void* refcon);
// Follows the mouse until the button comes up; *point and *window become where it came up, and
// *rect moves with it. The callback's last answer, 1 without a callback.
u8 QV_DRAG_RECT(QVPOINT* point, struct QVWIND** window, QVRECT* rect, QVDRAGRECTPROC callback, void* refcon);

#ifdef TAVIK_TEST_SEAMS
// Tests: a procedure that sees every QV_DRAG call (NULL: none).
typedef void (*QVDRAGRECORDER)(struct QVWIND* window, u16 index, const QVDRAGFLAVOR* flavours, u16 count,
                               const OS_REGION* region, const QVRECT* rect, u16 options);
void QV_DRAG_TEST_SET_RECORDER(QVDRAGRECORDER recorder);
#endif
