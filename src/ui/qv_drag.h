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

// Registers an element as a drop target for a flavour ('****': any); an identical registration
// answers true. False, logged, for a missing element or one without a window.
bool QV_DRAG_ADD_ELEMENT_FLAVOR(struct QVWIND* window, u16 index, u32 flavour);
// Removes an element's drop registrations (flavour 0: all of them; index 0: the whole window's).
void QV_DRAG_REMOVE_ELEMENT_FLAVOR(struct QVWIND* window, u16 index, u32 flavour);
// Removes every registration of a window.
void QV_DRAG_REMOVE_WINDOW(struct QVWIND* window);

// After a mouse-down: true once the mouse has moved more than 3 pixels either way while the
// button stays down, within a second; false when the button comes up, the second passes,
// dragging is switched off (behaviour window flag 32) or a drag is under way.
bool QV_DRAG_TEST_DRAG_START();
// The same test with a 2-second limit, whatever the dragging switch says; sets no cursor.
bool QV_DRAG_TEST_MOUSE_MOVE();
// Drags the outline of a rectangle with the mouse over the program's windows, without the drag
// service. The callback hears (window under the mouse or NULL, the mouse in that window's
// coordinates or global ones, refcon). In: the start point in the window's coordinates (NULL: its
// view's last click), the window and the rectangle in its coordinates. Out after the release: the
// window the mouse ended over (NULL for none), the rectangle's last place and the mouse in that
// window's coordinates. Answers the callback's last answer, 1 without one.
typedef u8 (*QVDRAGRECTPROC)(struct QVWIND* window, QVPOINT point, void* refcon);
u8 QV_DRAG_RECT(QVPOINT* point, struct QVWIND** window, QVRECT* rect, QVDRAGRECTPROC proc, void* refcon);
// Drags the flavours from an element; 1 once the drag has ended, 0 when none started. The data of
// entries with flag 1 or 2 is freed afterwards.
u8 QV_DRAG(struct QVWIND* window, u16 index, QVDRAGFLAVOR* flavours, u16 count, const OS_REGION* region,
           const QVRECT* rect, u16 options);

#ifdef TAVIK_TEST_SEAMS
// Tests: a procedure that sees every QV_DRAG call (NULL: none).
typedef void (*QVDRAGRECORDER)(struct QVWIND* window, u16 index, const QVDRAGFLAVOR* flavours, u16 count,
                               const OS_REGION* region, const QVRECT* rect, u16 options);
void QV_DRAG_TEST_SET_RECORDER(QVDRAGRECORDER recorder);
// Tests: whether the element is registered for exactly that flavour.
bool QV_DRAG_TEST_IS_REGISTERED(struct QVWIND* window, u16 index, u32 flavour);
#endif
