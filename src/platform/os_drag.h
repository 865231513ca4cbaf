// The drag service inside the process. A drag holds items, each with typed flavours: the bytes
// themselves, or a promise that the send procedure keeps when a receiver asks for the data; a
// flavour may be marked for the sender only. Tracking follows the polled mouse (os_input) over the
// in-process windows (os_windows): the one tracking handler hears 1 when the drag comes over the
// program's windows, 2 and 4 when it enters and leaves a window, 3 at every sample over a window
// and 5 when it leaves the program's windows; the outline follows the mouse on the compositor's
// overlay; a release over a window runs the receive handler there. Drags between programs are not
// carried: there is no system drag service here. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/os_surface.h"

struct OS_WINDOW;
typedef struct OS_DRAG OS_DRAG;

// Tracking messages.
enum : std::int16_t {
  kOS_DRAG_ENTER_HANDLER = 1,
  kOS_DRAG_ENTER_WINDOW = 2,
  kOS_DRAG_IN_WINDOW = 3,
  kOS_DRAG_LEAVE_WINDOW = 4,
  kOS_DRAG_LEAVE_HANDLER = 5,
};

// Flavour flags.
enum : std::uint32_t {
  kOS_DRAG_SENDER_ONLY = 1,     // never offered to a receiver
};

// Answers of the service.
enum : std::int16_t {
  kOS_DRAG_NO_ERR = 0,
  kOS_DRAG_BAD_FLAVOR = -1852,  // no such flavour (or its data could not be made)
  kOS_DRAG_BAD_ITEM = -1851,
  kOS_DRAG_CANCELLED = -128,    // released over no window, or refused
};

// The send procedure keeps a promise: it calls OS_DRAG_SET_FLAVOR_DATA for the item and answers 0,
// or answers an error.
typedef std::int16_t (*OS_DRAG_SEND_PROC)(std::uint32_t type, void* refcon, std::uint32_t item, OS_DRAG* drag);
typedef std::int16_t (*OS_DRAG_TRACK_PROC)(std::int16_t message, OS_WINDOW* window, void* refcon, OS_DRAG* drag);
typedef std::int16_t (*OS_DRAG_RECEIVE_PROC)(OS_WINDOW* window, void* refcon, OS_DRAG* drag);
// Called after every sample while a drag is tracked, so the program's own work goes on.
typedef void (*OS_DRAG_IDLE_PROC)(void* refcon);

// ---- the program's handlers (one of each for all windows) ----
void OS_DRAG_INSTALL_HANDLERS(OS_DRAG_TRACK_PROC track, OS_DRAG_RECEIVE_PROC receive, void* refcon);
void OS_DRAG_REMOVE_HANDLERS();
void OS_DRAG_SET_IDLE(OS_DRAG_IDLE_PROC idle, void* refcon);

// ---- building a drag ----
OS_DRAG* OS_DRAG_NEW();                  // NULL: no memory
void OS_DRAG_DISPOSE(OS_DRAG* drag);     // NULL accepted
void OS_DRAG_SET_SEND_PROC(OS_DRAG* drag, OS_DRAG_SEND_PROC send, void* refcon);
// Adds a flavour to the item of that reference (the item is made on its first flavour). data NULL
// is a promise; an existing flavour of the item is replaced. False for no drag or no memory.
bool OS_DRAG_ADD_FLAVOR(OS_DRAG* drag, std::uint32_t item, std::uint32_t type, const void* data, std::size_t size,
                        std::uint32_t flags);
// From the send procedure: the data of a flavour the item has. False when it has no such flavour.
bool OS_DRAG_SET_FLAVOR_DATA(OS_DRAG* drag, std::uint32_t item, std::uint32_t type, const void* data,
                             std::size_t size);
bool OS_DRAG_SET_ITEM_BOUNDS(OS_DRAG* drag, std::uint32_t item, OS_RECT bounds);  // global

// ---- reading a drag (handlers) ----
std::uint16_t OS_DRAG_COUNT_ITEMS(const OS_DRAG* drag);
std::uint32_t OS_DRAG_ITEM_REF(const OS_DRAG* drag, std::uint16_t index);  // index from 1; 0 none
// Global; once tracking has begun they follow the mouse from where it started.
bool OS_DRAG_GET_ITEM_BOUNDS(const OS_DRAG* drag, std::uint32_t item, OS_RECT* bounds);
std::uint16_t OS_DRAG_COUNT_FLAVORS(const OS_DRAG* drag, std::uint32_t item);
// The type of the item's index-th flavour (from 1) and its flags; false when there is none.
bool OS_DRAG_FLAVOR_AT(const OS_DRAG* drag, std::uint32_t item, std::uint16_t index, std::uint32_t* type,
                       std::uint32_t* flags);
bool OS_DRAG_HAS_FLAVOR(const OS_DRAG* drag, std::uint32_t item, std::uint32_t type);
// The flavour's bytes, a promise kept through the send procedure first; an error when the item has
// no such flavour or the promise could not be kept.
std::int16_t OS_DRAG_GET_FLAVOR_DATA(OS_DRAG* drag, std::uint32_t item, std::uint32_t type,
                                     std::vector<std::uint8_t>* out);
OS_POINT OS_DRAG_MOUSE(const OS_DRAG* drag);          // global, the sample now
std::uint32_t OS_DRAG_MODIFIERS(const OS_DRAG* drag); // the host modifier word at the sample

// ---- tracking ----
// Follows the polled mouse from `start` until the button is up, the outline (global rectangles,
// moved by the mouse's travel) on the overlay. Answers 0 once the receive handler took a release
// over a window, kOS_DRAG_CANCELLED when the release was over no window or the handler refused.
std::int16_t OS_DRAG_TRACK(OS_DRAG* drag, OS_POINT start, const std::vector<OS_RECT>& outline);
bool OS_DRAG_IS_TRACKING();
