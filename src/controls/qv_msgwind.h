// The message log's window: a text window whose upper part is a row view (element 7) over the
// log's ring of the last entries and whose text area below takes hex dumps. It is made by the log
// when its window flag is on, hides rather than closes, and draws new entries at its next idle:
// a new row, the last row when an entry was repeated, or the whole list when the ring moved.
// The controls hand it to the window services (N_CONTROLS_INSTALL), with the standard message
// the movie layer shows. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"

struct QVWIND;
struct QVELEMENT;
struct NROWVIEW;

// Resources.
enum : i16 {
  kQVMSGWIND_WINDOW = 2036,     // the window and its items
  kQVMSGWIND_STRINGS = 2061,    // 1 the clear question, 2-8 headings, 9-11 level names, 12 title
  kQVMSGWIND_CONTEXT = 2000,    // context menu: 1 clear list, 2 clear dump, 3 both, 5 pause, 6 go on
};

// Elements (1 to 3 are the text window's text area and scroll bars).
enum : u16 {
  kQVMSGWIND_IGNORED = 4,
  kQVMSGWIND_LIST = 7,
  kQVMSGWIND_LIST_BAR = 8,
  kQVMSGWIND_CLEAR = 10,
};

// What changed in the ring since the window last drew (the log's marks 1, 2 and 3).
enum : u8 {
  kQVMSGWIND_ADDED = 1,
  kQVMSGWIND_LAST = 2,
  kQVMSGWIND_ALL = 4,
};

// The window's own record, hung on the text window as its owner's user data.
typedef struct QVMSGWIND {
  struct QVWIND* window;
  struct NROWVIEW* list;   // element 7
  u8 pending;              // kQVMSGWIND_...
} QVMSGWIND;

// The window services' entries: a new message window, made hidden until the log shows it at an
// error (NULL when it cannot be made); a change of the ring marked for the next idle (1 a row
// added, 2 the last row changed, 3 all).
void* QV_MSGWIND_NEW();
void QV_MSGWIND_MARK(void* window, u8 change);
// The record of a message window, NULL for other windows.
QVMSGWIND* QV_MSGWIND_GET(struct QVWIND* window);

// The standard message of the services (one at a time): shows the text; hides it once it has been
// up for at least the ticks given.
void QV_MSGWIND_MESSAGE_SHOW(ConstStringPtr text);
void QV_MSGWIND_MESSAGE_HIDE(u32 minimumTicks);

// The owner hook, the size hook and the row view's draw procedure.
u32 _QV_MSGWIND_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                     void* userData);
void _QV_MSGWIND_SIZE(struct QVWIND* window, u16* width, u16* height);
u32 _QV_MSGWIND_DRAW(struct NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour);

// Hands the entries to the window services (N_CONTROLS_INSTALL calls it).
void _QV_MSGWIND_INSTALL();
