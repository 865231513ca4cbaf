// The in-process drag service: items of typed flavours, promises kept by the sender's procedure,
// and tracking over the in-process windows with the polled mouse.
#include "platform/os_drag.h"

#include <algorithm>
#include <new>

#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_windows.h"

namespace {

// Holds what a drag carries and runs the tracking loop that reports it to one program-wide pair of
// handlers. The sender fills an OS_DRAG with items and flavours, either with bytes or as promises,
// and then calls OS_DRAG_TRACK. That polls the mouse, sends enter, in and leave messages, and
// calls the receive handler after the release. A receiver reads flavours by item reference, and
// reading a promised one calls the send procedure, which is expected to supply the bytes through
// OS_DRAG_SET_FLAVOR_DATA. Handlers, idle procedure and tracking count are plain globals without a
// lock.
struct FLAVOR {
  std::uint32_t type;
  std::uint32_t flags;
  bool promised;             // the bytes come from the send procedure when asked for
  std::vector<std::uint8_t> data;
};

struct ITEM {
  std::uint32_t ref;
  OS_RECT bounds;
  std::vector<FLAVOR> flavors;
};

OS_DRAG_TRACK_PROC gTrack = nullptr;
OS_DRAG_RECEIVE_PROC gReceive = nullptr;
void* gRefcon = nullptr;
OS_DRAG_IDLE_PROC gIdle = nullptr;
void* gIdleRefcon = nullptr;
// A count rather than a flag, so a track started from within a callback does not clear it for the
// outer one.
int gTracking = 0;

}  // namespace

// Created by OS_DRAG_NEW and owned by the caller until OS_DRAG_DISPOSE; tracking does not free it.
struct OS_DRAG {
  std::vector<ITEM> items;
  OS_DRAG_SEND_PROC send = nullptr;
  void* sendRefcon = nullptr;
  OS_POINT start{};          // where tracking began: item bounds follow the mouse from there
  OS_POINT mouse{};
  std::uint32_t modifiers = 0;
  int keeping = 0;           // promises being kept now (a send procedure asking again is refused)
};

namespace {

// The pointer leads into the vector and holds only until an item is added.
ITEM* _ITEM(OS_DRAG* drag, std::uint32_t ref) {
  if (!drag) return nullptr;
  for (ITEM& i : drag->items)
    if (i.ref == ref) return &i;
  return nullptr;
}

const ITEM* _ITEM(const OS_DRAG* drag, std::uint32_t ref) { return _ITEM(const_cast<OS_DRAG*>(drag), ref); }

FLAVOR* _FLAVOR(ITEM* item, std::uint32_t type) {
  if (!item) return nullptr;
  for (FLAVOR& f : item->flavors)
    if (f.type == type) return &f;
  return nullptr;
}

std::int16_t _CALL_TRACK(std::int16_t message, OS_WINDOW* w, OS_DRAG* drag) {
  return gTrack ? gTrack(message, w, gRefcon, drag) : 0;
}

// Takes the horizontal shift first: top 10, left 20, bottom 30, right 60 moved by dh 5, dv -3
// gives 7, 25, 27, 65.
OS_RECT _MOVED(OS_RECT r, int dh, int dv) {
  return OS_RECT{std::int16_t(r.top + dv), std::int16_t(r.left + dh), std::int16_t(r.bottom + dv),
                 std::int16_t(r.right + dh)};
}

}  // namespace

void OS_DRAG_INSTALL_HANDLERS(OS_DRAG_TRACK_PROC track, OS_DRAG_RECEIVE_PROC receive, void* refcon) {
  gTrack = track;
  gReceive = receive;
  gRefcon = refcon;
}

void OS_DRAG_REMOVE_HANDLERS() { OS_DRAG_INSTALL_HANDLERS(nullptr, nullptr, nullptr); }

void OS_DRAG_SET_IDLE(OS_DRAG_IDLE_PROC idle, void* refcon) {
  gIdle = idle;
  gIdleRefcon = refcon;
}

OS_DRAG* OS_DRAG_NEW() { return new (std::nothrow) OS_DRAG(); }

void OS_DRAG_DISPOSE(OS_DRAG* drag) { delete drag; }

void OS_DRAG_SET_SEND_PROC(OS_DRAG* drag, OS_DRAG_SEND_PROC send, void* refcon) {
  if (!drag) return;
  drag->send = send;
  drag->sendRefcon = refcon;
}

bool OS_DRAG_ADD_FLAVOR(OS_DRAG* drag, std::uint32_t item, std::uint32_t type, const void* data, std::size_t size,
                        std::uint32_t flags) {
  if (!drag) return false;
  try {
    ITEM* i = _ITEM(drag, item);
    // An unknown reference creates the item, with empty bounds; there is no separate call for
    // adding one.
    if (!i) {
      drag->items.push_back(ITEM{item, OS_RECT{}, {}});
      i = &drag->items.back();
    }
    // Null data marks a promise whatever the size says.
    FLAVOR f{type, flags, data == nullptr, {}};
    if (data) f.data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    // A type already present is replaced where it stands, so flavour indexes do not shift.
    if (FLAVOR* old = _FLAVOR(i, type))
      *old = std::move(f);
    else
      i->flavors.push_back(std::move(f));
  } catch (...) {
    return false;
  }
  return true;
}

bool OS_DRAG_SET_FLAVOR_DATA(OS_DRAG* drag, std::uint32_t item, std::uint32_t type, const void* data,
                             std::size_t size) {
  FLAVOR* f = _FLAVOR(_ITEM(drag, item), type);
  // Null with size 0 stores an empty flavour here, unlike in OS_DRAG_ADD_FLAVOR, where null makes
  // a promise.
  if (!f || (!data && size)) return false;
  try {
    if (data)
      f->data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    else
      f->data.clear();
  } catch (...) {
    return false;
  }
  // Cleared only once the bytes are stored, so a failed allocation leaves a promise standing.
  f->promised = false;
  return true;
}

bool OS_DRAG_SET_ITEM_BOUNDS(OS_DRAG* drag, std::uint32_t item, OS_RECT bounds) {
  ITEM* i = _ITEM(drag, item);
  if (!i) return false;
  i->bounds = bounds;
  return true;
}

std::uint16_t OS_DRAG_COUNT_ITEMS(const OS_DRAG* drag) {
  // Capped so that a larger count does not wrap in 16 bits.
  return drag ? std::uint16_t(std::min<std::size_t>(drag->items.size(), 0xFFFF)) : 0;
}

std::uint32_t OS_DRAG_ITEM_REF(const OS_DRAG* drag, std::uint16_t index) {
  // Indexes start at 1; 0 is returned for one out of range.
  if (!drag || index < 1 || index > drag->items.size()) return 0;
  return drag->items[index - 1].ref;
}

// Stored bounds belong to the start point and are shifted by the mouse's travel on reading: with
// the start at h 100 and the mouse at 130, a left edge of 50 reads as 80.
bool OS_DRAG_GET_ITEM_BOUNDS(const OS_DRAG* drag, std::uint32_t item, OS_RECT* bounds) {
  const ITEM* i = _ITEM(drag, item);
  if (!i || !bounds) return false;
  *bounds = _MOVED(i->bounds, drag->mouse.h - drag->start.h, drag->mouse.v - drag->start.v);
  return true;
}

std::uint16_t OS_DRAG_COUNT_FLAVORS(const OS_DRAG* drag, std::uint32_t item) {
  const ITEM* i = _ITEM(drag, item);
  return i ? std::uint16_t(std::min<std::size_t>(i->flavors.size(), 0xFFFF)) : 0;
}

bool OS_DRAG_FLAVOR_AT(const OS_DRAG* drag, std::uint32_t item, std::uint16_t index, std::uint32_t* type,
                       std::uint32_t* flags) {
  const ITEM* i = _ITEM(drag, item);
  if (!i || index < 1 || index > i->flavors.size()) return false;
  if (type) *type = i->flavors[index - 1].type;
  if (flags) *flags = i->flavors[index - 1].flags;
  return true;
}

// True for a promised flavour too, without asking the sender for it.
bool OS_DRAG_HAS_FLAVOR(const OS_DRAG* drag, std::uint32_t item, std::uint32_t type) {
  return _FLAVOR(const_cast<ITEM*>(_ITEM(drag, item)), type) != nullptr;
}

std::int16_t OS_DRAG_GET_FLAVOR_DATA(OS_DRAG* drag, std::uint32_t item, std::uint32_t type,
                                     std::vector<std::uint8_t>* out) {
  FLAVOR* f = _FLAVOR(_ITEM(drag, item), type);
  if (!f) return kOS_DRAG_BAD_FLAVOR;
  if (f->promised) {
    // While one promise is being kept, asking for any flavour of this drag still promised is
    // refused, which stops a send procedure from recursing.
    if (!drag->send || drag->keeping) return kOS_DRAG_BAD_FLAVOR;
    ++drag->keeping;
    const std::int16_t err = drag->send(type, drag->sendRefcon, item, drag);
    --drag->keeping;
    f = _FLAVOR(_ITEM(drag, item), type);  // the procedure may have replaced it
    if (err) return err;
    // A send procedure that reports success must also have supplied the bytes. Once it has, the
    // flavour is no longer promised and later reads do not call it again.
    if (!f || f->promised) return kOS_DRAG_BAD_FLAVOR;
  }
  if (out) {
    try {
      *out = f->data;
    } catch (...) {
      return kOS_DRAG_BAD_FLAVOR;
    }
  }
  return kOS_DRAG_NO_ERR;
}

OS_POINT OS_DRAG_MOUSE(const OS_DRAG* drag) { return drag ? drag->mouse : OS_POINT{}; }

std::uint32_t OS_DRAG_MODIFIERS(const OS_DRAG* drag) { return drag ? drag->modifiers : 0; }

bool OS_DRAG_IS_TRACKING() { return gTracking > 0; }

std::int16_t OS_DRAG_TRACK(OS_DRAG* drag, OS_POINT start, const std::vector<OS_RECT>& outline) {
  if (!drag) return kOS_DRAG_BAD_ITEM;
  ++gTracking;
  const std::vector<OS_RECT> overlay = OS_WIN_OVERLAY();
  OS_WINDOW* current = nullptr;  // the window the drag is in
  bool inProgram = false;
  OS_POINT p = start;
  drag->start = drag->mouse = start;
  // The poll comes first in the body, so the pass that sees the release still updates the position
  // and sends its messages.
  for (bool down = true; down;) {
    down = OS_INPUT_POLL(&p);
    drag->mouse = p;
    drag->modifiers = OS_EVENT_MODIFIERS();
    std::vector<OS_RECT> shown = overlay;
    // Shifted from the original outline each time, so moves do not add up.
    for (const OS_RECT& r : outline) shown.push_back(_MOVED(r, p.h - start.h, p.v - start.v));
    OS_WIN_OVERLAY_SET(shown);
    OS_WINDOW* under = nullptr;
    OS_WIN_FIND(p, &under);
    // Leaving comes before entering: going straight from window A to B sends leave A, enter B and
    // in B within one pass, with no handler messages. A window that has been closed gets no leave
    // message.
    if (current && (current != under || !OS_WIN_EXISTS(current))) {
      if (OS_WIN_EXISTS(current)) _CALL_TRACK(kOS_DRAG_LEAVE_WINDOW, current, drag);
      current = nullptr;
    }
    // Sent once on reaching the program's windows from outside, before the first enter-window
    // message.
    if (under && !inProgram) {
      inProgram = true;
      _CALL_TRACK(kOS_DRAG_ENTER_HANDLER, under, drag);
    }
    if (!under && inProgram) {
      inProgram = false;
      _CALL_TRACK(kOS_DRAG_LEAVE_HANDLER, nullptr, drag);
    }
    // a handler may have closed the window
    if (under && !OS_WIN_EXISTS(under)) under = nullptr;
    if (under && !current) {
      current = under;
      _CALL_TRACK(kOS_DRAG_ENTER_WINDOW, current, drag);
    }
    // Checked again, as the enter call may have closed the window.
    if (current && OS_WIN_EXISTS(current)) _CALL_TRACK(kOS_DRAG_IN_WINDOW, current, drag);
    if (down && gIdle) gIdle(gIdleRefcon);
  }
  // The outline is gone before the receive handler runs.
  OS_WIN_OVERLAY_SET(overlay);
  std::int16_t answer = kOS_DRAG_CANCELLED;
  // Without a live window under the mouse or a receive handler the drag counts as cancelled, as it
  // does when the handler answers nonzero.
  if (current && OS_WIN_EXISTS(current) && gReceive)
    answer = gReceive(current, gRefcon, drag) == 0 ? kOS_DRAG_NO_ERR : kOS_DRAG_CANCELLED;
  // The leave messages follow the drop as well, provided the receiver has not closed the window.
  if (current && OS_WIN_EXISTS(current)) _CALL_TRACK(kOS_DRAG_LEAVE_WINDOW, current, drag);
  if (inProgram) _CALL_TRACK(kOS_DRAG_LEAVE_HANDLER, nullptr, drag);
  --gTracking;
  return answer;
}
