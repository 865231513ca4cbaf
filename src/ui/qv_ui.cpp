// The window layer's services table. Most entries are the window, element and view procedures
// themselves; the few written here adapt a signature (untyped window pointers, an item count the
// caller does not pass) or combine two steps (the wheel's lookup and message).
#include "ui/qv_ui.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/mem.h"
#include "framework/str.h"
#include "platform/os_fullscreen.h"
#include "platform/os_input.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"
#include "ui/cu.h"
#include "ui/qv_apbe_edit.h"
#include "ui/qv_clip.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_desktop.h"
#include "ui/qv_dlg.h"
#include "ui/qv_drag.h"
#include "ui/qv_fp.h"
#include "ui/qv_element.h"
#include "ui/qv_fonts.h"
#include "ui/qv_menu.h"
#include "ui/qv_pane.h"
#include "ui/qv_pen.h"
#include "ui/qv_texted.h"
#include "ui/qv_ui_script.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_wind.h"
#include "ui/qv_wind_menu.h"
#include "ui/qv_wind_tooltip.h"

namespace {

// Builds the one table of procedures through which other modules reach the windows, elements,
// menus, drags and dialogs of the window layer. QV_UI_TABLE fills it through _BUILD on its first
// call and hands out the same table from then on. Controls, trees, text fields and standard
// dialogs are not called directly: the QV_UI_SET procedures store them in globals, which the
// entries read at the moment of each call, so they can be installed before or after the table is
// built. Until then such an entry does nothing or gives a neutral answer such as 0 or null. The
// table's init, idle and kill entries start, serve and stop the layer.
QVWIND* _W(void* window) {
  QVWIND* w = static_cast<QVWIND*>(window);
  return QV_WIND_EXISTS(w) ? w : nullptr;
}

// Full screen: a frameless window of our own over the whole of a screen of the screen list, in
// front of the others, one per screen. Its restore state is the record kept here, so that an end
// after the window layer has stopped (or a second end) finds nothing and does nothing.
struct FullScreen {
  QVWIND* window;
  // Index in the list OS_SCREENS_GET fills; _FULL_SCREEN_BEGIN uses it to refuse a second window
  // on the same screen.
  u32 screen;
};
// Each record is allocated on its own because its address is the restore value given to the
// caller; the address must stay the same while the vector grows or loses other entries.
std::vector<std::unique_ptr<FullScreen>>& _FULL_SCREENS() {
  static std::vector<std::unique_ptr<FullScreen>> list;
  return list;
}

// The thread the window layer started on: the one its font list and windows belong to.
std::atomic<std::thread::id> gUI_THREAD{};

// Notes the calling thread first, since _TEXT_MEASURE compares against it, then starts the desktop
// and pens before the views, and the views before the windows. _KILL takes these down again in the
// opposite direction.
void _INIT() {
  gUI_THREAD = std::this_thread::get_id();
  CU_SET(0);
  _QV_DESKTOP_INIT();
  _QV_PEN_INIT();
  _QV_VIEW_INIT();
  _QV_DRAG_INIT();
  _QV_WIND_INIT();
  _QV_MENU_INIT();
  // a dialog waits for a running script before it answers itself
  QV_DLG_SET_SCRIPT_RUNNING([]() -> u8 { return QV_UI_SCRIPT_RUNNING() ? 1 : 0; });
}

// One round of idle work: tooltips, desktop, windows, the focused text and finally the script,
// which therefore acts after the windows have had their turn.
void _IDLE() {
  _QV_WIND_TOOLTIPS_IDLE();
  _QV_DESKTOP_IDLE();
  _QV_WIND_IDLE_ALL();
  _QV_TEXTED_IDLE();
  QV_UI_SCRIPT_IDLE();
}

void _KILL() {
  // The script stops first, so none of its steps can act on windows that are being closed.
  QV_UI_SCRIPT_KILL();
  // With the list empty, a late _FULL_SCREEN_END finds no match and returns.
  _FULL_SCREENS().clear();  // their windows close with the others
  _QV_WIND_KILL_ALL();
  _QV_DRAG_KILL();
  // After the windows: takes the text objects that are still in the list by then.
  _QV_TEXTED_KILL_ALL();
  _QV_CTXM_KILL_ALL();
  _QV_MENU_KILL_ALL();
  QV_DLG_SET_SCRIPT_RUNNING(nullptr);
  // Views go after the windows that use them, and pens, fonts and the desktop after the views.
  _QV_VIEW_KILL();
  _QV_PEN_KILL();
  _QV_FONTS_KILL();
  _QV_DESKTOP_KILL();
}

// Return and Enter press a dialog's default button, Escape its cancel button; 0 when it has none
// that is enabled and shown.
u8 _HIT(void* window, QVELEMENT* (*find)(QVELEMENT*)) {
  QVWIND* w = _W(window);
  if (!w) return 0;
  // The finder, for the default or the cancel button, searches from the head of the window's
  // element list.
  QVELEMENT* e = find(w->elements);
  const u32 need = kQVELEM_ENABLED | kQVELEM_VISIBLE;
  // Both bits must be set. A hidden or disabled button answers 0, so the caller knows the key was
  // not used.
  if (!e || (e->flags & need) != need) return 0;
  QV_WIND_HIT_ELEMENT(w, i16(e->index));
  return 1;
}

// The wheel goes to the window under the point: the delta and axis are kept for the row views,
// and the window's view hears message 26 with the point in its own coordinates.
void _WHEEL(i32 delta, QVPOINT where, u8 horizontal) {
  QVVIEW* view = nullptr;
  // A point over no window, or over one without a view, drops the wheel movement.
  if (!QV_WIND_GET_FROM_SCREEN_LOCATION(&where, &view, nullptr) || !view) return;
  QVPOINT local{};
  QV_VIEW_GLOBAL_TO_LOCAL_POINT(view, &where, &local);
  // Set before the message is sent, because the message carries just the point and its receivers
  // read the delta and axis from these globals.
  gMOUSE_WHEEL_DELTA = i16(delta);
  gMOUSE_WHEEL_HORIZ = horizontal ? 1 : 0;
  _QV_VIEW_SEND(view, kQVVIEW_MSG_WHEEL, &local);
}

// A module's window without a hook of its own gets the standard handling of every message.
u32 _STD_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  // Adapts the hook's signature: the last argument, the user data, is left out of the standard
  // handling.
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

QVWIND* _WINDOW_NEW(u16 resourceId, QVWINDHOOK hook, void* userData) {
  // The style is fixed to a document window with a close box, and the class is 0; windowNewStyled
  // and windowNewExt let the caller choose.
  return QV_WIND_NEW_EXT(resourceId, kQVVIEW_DOCUMENT | kQVVIEW_CLOSE, hook ? hook : _STD_HOOK, userData, 0,
                         nullptr, 0);
}

// Minimum sizes live beside the windows: the size hook has no room for them.
std::unordered_map<const QVWIND*, QVVIEWSIZE>& _MIN_SIZES() {
  // Keyed by the window's address, so _WINDOW_KILL removes the entry; otherwise a later window at
  // the same address would inherit the minimum.
  static std::unordered_map<const QVWIND*, QVVIEWSIZE> sizes;
  return sizes;
}

// Raises each dimension on its own: with a minimum of 300 by 200, a request of 250 by 400 becomes
// 300 by 400. A window without an entry answers 0 and its request stays as it is.
u8 _MIN_SIZE_HOOK(QVWIND* w, u16* width, u16* height) {
  auto it = _MIN_SIZES().find(w);
  if (it == _MIN_SIZES().end()) return 0;
  if (*width < u16(it->second.width)) *width = u16(it->second.width);
  if (*height < u16(it->second.height)) *height = u16(it->second.height);
  return 1;
}

void _SET_MIN_SIZE(QVWIND* w, i16 width, i16 height) {
  if (!QV_WIND_EXISTS(w)) return;
  // The size record takes the height first. A second call for the same window replaces the
  // numbers.
  _MIN_SIZES()[w] = QVVIEWSIZE{height, width};
  // Property 4 is the window's size procedure, which windowSetSizeProc sets too; whichever is set
  // last is in force.
  QV_WIND_SET_PROPERTY(w, 4, 0, reinterpret_cast<void*>(&_MIN_SIZE_HOOK));
}

// A window that no longer exists is ignored, so closing twice is harmless. The minimum size is
// dropped while the pointer still names this window.
void _WINDOW_KILL(QVWIND* w) {
  if (!QV_WIND_EXISTS(w)) return;
  _MIN_SIZES().erase(w);
  QV_WIND_KILL(w);
}

// A number handed on in the width of its value type; text, colour and date types are not numbers
// and are left alone.
void _SET_VALUE_BY_TYPE(QVWIND* w, u16 element, u16 type, i32 value) {
  // The receiver gets an untyped pointer and a type, so each case passes the address of a local in
  // exactly that width.
  switch (type) {
    case kQVVAL_I8:
    case kQVVAL_U8: {
      // Keeps the low 8 bits, signed or not: 300 arrives as 44, and -1 as 255 in a U8 and as -1 in
      // an I8.
      u8 v = u8(value);
      QV_ELEMENT_SETVAL_BY_TYPE(w, element, type, &v);
      return;
    }
    case kQVVAL_I16:
    case kQVVAL_U16: {
      u16 v = u16(value);
      QV_ELEMENT_SETVAL_BY_TYPE(w, element, type, &v);
      return;
    }
    case kQVVAL_F32: {
      // Converted by value, not by bits: 25 arrives as 25.0.
      f32 v = f32(value);
      QV_ELEMENT_SETVAL_BY_TYPE(w, element, type, &v);
      return;
    }
    case kQVVAL_I32:
    case kQVVAL_U32:
    case kQVVAL_MAX:
    case kQVVAL_MIN:
    case kQVVAL_STEP:
    case kQVVAL_PAGE: {
      // The range kinds (maximum, minimum, step and page) travel in 32 bits like the plain 32-bit
      // numbers.
      u32 v = u32(value);
      QV_ELEMENT_SETVAL_BY_TYPE(w, element, type, &v);
      return;
    }
    default:
      return;
  }
}

void _SET_MENU_NAME(QVWIND* w, ConstStringPtr name) {
  if (!QV_WIND_EXISTS(w) || !name) return;
  // The name starts with its length byte, so the limit is the buffer's size less one, and a longer
  // name is cut. The length byte is then written to match what is copied.
  const u8 n = std::min<u8>(name[0], sizeof w->windowMenuName - 1);
  w->windowMenuName[0] = n;
  std::memcpy(w->windowMenuName + 1, name + 1, n);
}

// An element taken over by a module below the window layer: its handler speaks the services'
// element protocol (window first, the hit point as v and h), kept as the element's handler state.
u32 _FOREIGN_HANDLER(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  // The state holds the module's hook itself, put there by _SET_FOREIGN_HANDLER.
  const auto hook = reinterpret_cast<QVELEMHOOK>(state);
  if (!hook) return 0;
  if (message == kQVELEM_MSG_HIT) {
    // For a hit, b is the address of the point. Without one there is nothing to unpack, and the
    // hook is not called.
    if (!b) return 0;
    const QVPOINT* p = reinterpret_cast<const QVPOINT*>(b);
    return hook(e->window, e, message, p->v, p->h);
  }
  return hook(e->window, e, message, a, std::intptr_t(b));
}

void _SET_FOREIGN_HANDLER(QVELEMENT* e, QVELEMHOOK hook) {
  if (!e || !hook) return;
  // An element already taken over just gets the new hook; the dispose step is for the handler it
  // had before.
  if (e->handler != _FOREIGN_HANDLER) {
    // The kind's own handler lets go of what it holds first.
    if (e->handler) e->handler(e, kQVELEM_MSG_DISPOSE, 0, 0, e->handlerState);
    // The old handler was told to dispose of what it held, so its control state must not be found
    // by code that tests this pointer, such as _TEXT_FIELD.
    e->controlState = nullptr;
    e->handler = _FOREIGN_HANDLER;
  }
  // Stored last, because the dispose message above still needs the old handler's state.
  e->handlerState = reinterpret_cast<void*>(hook);
}

// A movie background drawn by our own drawing on a context over the surface.
u8 _FILL_BACKGROUND(OS_SURFACE* surface, u32 kind, const void* picture) {
  // The kinds run from 1 to 5; with this range check the default case of the switch can only be 5,
  // the picture.
  if (!surface || surface->width < 1 || surface->height < 1 || kind < 1 || kind > 5) return 0;
  if (kind == 5) {
    OS_RECT frame{};
    int w = 0, h = 0;
    // The picture is parsed before the context is set up, so one that cannot be read returns 0
    // with the surface unchanged.
    if (!picture || !OS_SURF_PICT_PARSE(picture, MEM_GET_SIZE_PTR(picture), &frame, &w, &h, nullptr)) return 0;
  }
  // A context that lives on the stack for this one drawing; it is entered, left and killed before
  // the function returns.
  GDI g{};
  // The rectangle is given as top, left, bottom, right, so the height comes before the width.
  g.bounds = QVRECT{0, 0, surface->height, surface->width};
  _GDI_INIT(&g);
  // Set after _GDI_INIT, so that the set-up of the context cannot replace them.
  g.port = g.device = g.pixMap = surface;
  const QVRECT all = g.bounds;
  GDISAVE save{};
  GDI_ENTER(&g, &save);
  switch (kind) {
    case 1: GDI_SET_FORE_RGB(&g, 0, 0, 0); DRW_PAINT_RECT(&g, &all); break;
    // 65535 is the full strength of a 16-bit colour component, so this is white, and three zeros
    // above are black.
    case 2: GDI_SET_FORE_RGB(&g, 65535, 65535, 65535); DRW_PAINT_RECT(&g, &all); break;
    case 3: DRW_CHESS_RECT(&g, &all, 0, 20); break;
    case 4: DRW_COLORBAR(&g, all, 0, 1); break;
    default: DRW_DRAW_PICTURE(&g, all, picture); break;
  }
  // Left before it is killed, so the drawing state saved on entry is back in place before the
  // context goes away.
  GDI_LEAVE(&g, &save);
  _GDI_KILL(&g);
  return 1;
}

// The movie layer's entries: elements it takes over and the windows around its pictures.
void _MOVIE_ENTRIES(QVUISERVICES& t) {
  t.elementSetHandler = _SET_FOREIGN_HANDLER;
  // Either rectangle may be null, which keeps the present one. Nothing is redrawn here.
  t.elementSetFrames = [](QVELEMENT* e, const QVRECT* inner, const QVRECT* outer) {
    if (!e) return;
    if (inner) e->drawRect = *inner;
    if (outer) e->focusRect = *outer;
  };
  t.elementGetVis = QV_ELEMENT_GETVIS;
  // Index 0 names no element and answers null.
  t.elementGet = [](QVWIND* w, u16 element) -> QVELEMENT* {
    return QV_WIND_EXISTS(w) && element ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
  };
  t.elementRect = [](QVELEMENT* e, QVRECT* rect) -> u8 {
    if (!e || !rect) return 0;
    *rect = e->rect;
    return 1;
  };
  t.elementAdd = [](QVWIND* w, u16 id, u16 kind, const QVRECT* rect) -> u16 {
    if (!QV_WIND_EXISTS(w) || !rect) return 0;
    // The entry takes the id before the kind, while QV_ELEMENT_ADD wants the kind first. The
    // result is the new element's index, with 0 for failure.
    QVELEMENT* e = QV_ELEMENT_ADD(w, kind, id, rect, 0, nullptr, 0);
    return e ? e->index : 0;
  };
  t.windowContentRect = [](QVWIND* w, QVRECT* rect) { return QV_WIND_GET_PROPERTY(w, 3, rect); };
  t.windowFlags = [](QVWIND* w) { return QV_WIND_GET_FLAGS(w); };
  t.windowSetClass = [](QVWIND* w, u32 classId) { QV_WIND_SET_PROPERTY(w, 0, std::intptr_t(classId), nullptr); };
  t.windowClass = [](QVWIND* w) -> u32 { return QV_WIND_EXISTS(w) ? w->classId : 0; };
  t.windowUserData = [](QVWIND* w) -> void* { return QV_WIND_EXISTS(w) ? w->userData : nullptr; };
  t.windowNewStyled = [](u16 resourceId, u32 style, QVWINDHOOK hook, void* userData) -> QVWIND* {
    return QV_WIND_NEW_EXT(resourceId, style, hook ? hook : _STD_HOOK, userData, 0, nullptr, 0);
  };
  // The untyped pointer is the GDI of the window's view; portCopyPicture casts its port back to
  // the same type.
  t.windowPort = [](QVWIND* w) -> void* {
    return QV_WIND_EXISTS(w) && w->view ? static_cast<void*>(QV_VIEW_GET_GDI(w->view)) : nullptr;
  };
  // On failure returns 0 and leaves both numbers as they were.
  t.viewSize = [](QVWIND* w, i16* width, i16* height) -> u8 {
    if (!QV_WIND_EXISTS(w) || !w->view || !width || !height) return 0;
    u16 wd = 0, h = 0;
    QV_VIEW_GET_SIZE(w->view, &wd, &h);
    *width = i16(wd);
    *height = i16(h);
    return 1;
  };
  t.viewSetSize = [](QVWIND* w, i16 width, i16 height) {
    // Zero and negative sizes are refused, because the view takes unsigned ones: -1 would become
    // 65535.
    if (QV_WIND_EXISTS(w) && w->view && width > 0 && height > 0) QV_VIEW_SET_SIZE(w->view, u16(width), u16(height), 1);
  };
  t.viewSetTitle = [](QVWIND* w, ConstStringPtr title) {
    if (QV_WIND_EXISTS(w) && w->view && title) QV_VIEW_SET_PROPERTY(w->view, 6, 0, const_cast<StringPtr>(title));
  };
  t.windowSetMenuName = _SET_MENU_NAME;
  t.elementSetValueByType = _SET_VALUE_BY_TYPE;
  t.fillRect = [](QVWIND* w, const QVRECT* rect, u16 red, u16 green, u16 blue) {
    if (!QV_WIND_EXISTS(w) || !w->view || !rect) return;
    // The entry may be called with no context current, so it enters the view's, draws and leaves
    // it again.
    GDI* g = QV_VIEW_GET_GDI(w->view);
    GDISAVE save{};
    GDI_ENTER(g, &save);
    GDI_SET_FORE_RGB(g, red, green, blue);
    DRW_PAINT_RECT(g, rect);
    GDI_LEAVE(g, &save);
  };
  t.elementWindow = [](QVELEMENT* e) -> QVWIND* { return e && QV_WIND_EXISTS(e->window) ? e->window : nullptr; };
  t.windowExists = [](QVWIND* w) -> u8 { return QV_WIND_EXISTS(w) ? 1 : 0; };
  t.viewCopyPicture = [](QVWIND* w, const OS_SURFACE* picture, const QVRECT* source, const QVRECT* destination) {
    if (!QV_WIND_EXISTS(w) || !w->view || !picture || !source || !destination) return;
    GDI* g = QV_VIEW_GET_GDI(w->view);
    // A bare context with nothing but its port set serves as the source of the copy. The cast away
    // from const is needed for the field's type.
    GDI from{};
    from.port = const_cast<OS_SURFACE*>(picture);
    GDISAVE save{};
    GDI_ENTER(g, &save);
    GDI_COPYBITS_EXTENDED(&from, nullptr, g, *source, *destination, 0, 0, nullptr, nullptr);
    GDI_LEAVE(g, &save);
  };
  t.portCopyPicture = [](void* port, const OS_SURFACE* picture, const QVRECT* source, const QVRECT* destination) {
    GDI* g = static_cast<GDI*>(port);
    // Checks the context and its port, since no window is passed here whose existence could be
    // tested.
    if (!g || !g->port || !picture || !source || !destination) return;
    GDI from{};
    from.port = const_cast<OS_SURFACE*>(picture);
    GDISAVE save{};
    GDI_ENTER(g, &save);
    GDI_COPYBITS_EXTENDED(&from, nullptr, g, *source, *destination, 0, 0, nullptr, nullptr);
    GDI_LEAVE(g, &save);
  };
  t.fillBackground = _FILL_BACKGROUND;
  // Enters the critical section shared by the drawing code; each drawingEnter needs its
  // drawingLeave on the same thread, on error paths too.
  t.drawingEnter = [] { QV_ASYNC_CRITSECT_ENTER(gGDI_CRIT_SECT); };
  t.drawingLeave = [] { QV_ASYNC_CRITSECT_LEAVE(gGDI_CRIT_SECT); };
  // the view's 1-pixel sunken frame just outside the rectangle
  t.shadowRect = [](QVWIND* w, const QVRECT* rect) {
    if (!QV_WIND_EXISTS(w) || !w->view || !rect) return;
    GDI* g = QV_VIEW_GET_GDI(w->view);
    GDISAVE save{};
    GDI_ENTER(g, &save);
    QV_VIEW_SHADOWRECT(w->view, rect, 1, 0, 1);
    GDI_LEAVE(g, &save);
  };
}

// The pop-up's menu record is the program's one of that id, made once (from its resource when
// there is one) and refilled for every dialog that shows it.
// The controls keep whole 32-bit values (a meter's level, a display's number); the plain kinds a
// 16-bit one. The element when it is of a 32-bit kind.
const QVELEMENT* _WHOLE_VALUE(QVWIND* w, u16 element) {
  const QVELEMENT* e = QV_WIND_EXISTS(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
  // Returns the element rather than a yes or no, because elementGetValue also reads its stored
  // value.
  return e && (e->kind == kQVELEM_LCD || e->kind == kQVELEM_SLIDER || e->kind == kQVELEM_POPUP ||
               e->kind == kQVELEM_METER)
             ? e
             : nullptr;
}

// A typed text field keeps its number itself: the element's own 16-bit value would cut it and
// would go stale as the user types, so numbers go to and come from the field in 32 bits.
const QVELEMENT* _TEXT_FIELD(QVWIND* w, u16 element) {
  const QVELEMENT* e = QV_WIND_EXISTS(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
  // A text field without control state has not been set up as a typed field and is treated as a
  // plain element.
  return e && e->kind == kQVELEM_TEXTFIELD && e->controlState ? e : nullptr;
}

// Installed by QV_UI_SET_POPUP_COPY. A non-zero answer means the pop-up took its own copy and the
// element is not given the menu.
QVUIPOPUPCOPY gPopupCopy = nullptr;

void _POPUP_SET_ITEMS(QVWIND* w, u16 element, i16 menuId, const u8* const* items, const u8* enabled, u16 count,
                      u16 chosen) {
  QVELEMENT* e = QV_WIND_EXISTS(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
  if (!e) return;
  // A pop-up holding a menu of that id of its own fills that one: several pop-ups may show menus
  // of one id, each with its own items.
  QVMENU* menu = e->menu && QV_MENU_GET_ID(e->menu) == menuId ? e->menu : QV_MENU_GET_REF(menuId);
  // Next choices when no menu of this id is in use: load it from its resource, then make an empty
  // one.
  if (!menu) menu = QV_MENU_GET(menuId);
  // The literal is a Pascal string whose length byte is 0, an empty title.
  if (!menu) menu = QV_MENU_NEW(menuId, reinterpret_cast<const u8*>("\0"));
  if (!menu) return;
  // Null items keep the present list, and the enabled array may then still change which of them
  // can be chosen.
  if (items) {
    QV_MENU_DEL_ITEMS(menu);
    for (u16 i = 0; i < count; ++i) {
      // A null entry becomes an item with an empty title instead of being left out, so item
      // numbers keep matching the caller's array.
      QV_MENU_APPEND_ITEM(menu, items[i] ? items[i] : reinterpret_cast<const u8*>("\0"), 0, 0);
      // Items count from 1 and the new one is last, so the count after appending is its number.
      // Items start out without this call, which is made for the disabled ones.
      if (enabled && !enabled[i]) QV_MENU_SET_ITEM_ENABLE(menu, QV_MENU_COUNT_ITEMS(menu), 0);
    }
  } else if (enabled) {
    // the items stay; only which of them can be chosen changes
    for (u16 i = 0; i < count && i < QV_MENU_COUNT_ITEMS(menu); ++i) QV_MENU_SET_ITEM_ENABLE(menu, u16(i + 1), enabled[i]);
  }
  // a pop-up of the controls takes a copy of the items; otherwise the element keeps the menu
  if (!gPopupCopy || !gPopupCopy(w, element, menu)) QV_ELEMENT_SET_PROPERTY(w, element, kQVELEMPROP_MENU, menu);
  // The range is set to the new item count before the value, so the choice is stored against the
  // list it belongs to.
  e->maximum = QV_MENU_COUNT_ITEMS(menu);
  QV_ELEMENT_SETVAL(w, element, chosen);
}

// A pane set over the element without a tab strip, holding one page that is shown at once.
void* _PANE_SET_NEW(QVWIND* w, u16 element, u16 pageId, i16 layout, QVWINDHOOK hook, void* userData) {
  QVPANE* pane = QV_PANE_NEW(_W(w), element, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS);
  if (!pane) return nullptr;
  // A set whose page cannot be added is of no use, so it is killed and the caller gets null.
  if (!QV_PANE_ADD(pane, nullptr, pageId, u16(layout), 0, hook, userData)) {
    QV_PANE_KILL(pane);
    return nullptr;
  }
  QV_PANE_SELECT(pane, pageId, 0);
  return pane;
}

// Pane sets of several pages (shown by id, with folder tabs or none), and context menus registered
// for a window or one of its elements and refilled as they open.
void _PANE_AND_MENU_ENTRIES(QVUISERVICES& t) {
  t.paneNew = [](QVWIND* w, u16 element, u8 tabs) -> void* {
    // Built on the element's rectangle; any non-zero tabs asks for folder tabs.
    return QV_PANE_NEW(_W(w), element, nullptr,
                       kQVPANE_ELEMENT_RECT | (tabs ? kQVPANE_FOLDER_TABS : kQVPANE_NO_TABS));
  };
  t.paneAdd = [](void* pane, ConstStringPtr title, u32 pageId, i16 layout, QVWINDHOOK hook, void* userData) -> u8 {
    return pane && QV_PANE_ADD(static_cast<QVPANE*>(pane), title, pageId, u16(layout), 0, hook, userData) ? 1 : 0;
  };
  // The pane pointer comes from paneNew; null is ignored, so a failed creation needs no test by
  // the caller.
  t.paneSelect = [](void* pane, u32 pageId) {
    if (pane) QV_PANE_SELECT(static_cast<QVPANE*>(pane), pageId, 1);
  };
  t.contextMenuRegister = [](QVWIND* w, u16 element, i16 menuId) -> u8 {
    // A window that no longer exists answers 0 without reaching the context menu list.
    return _W(w) ? QV_CTXM_REGISTER_BY_WIND(w, element, menuId) : 0;
  };
  t.contextMenuUnregister = [](QVWIND* w, u16 element) {
    if (_W(w)) QV_CTXM_UNREGISTER_BY_WIND(w, element);
  };
  // Replaces the whole contents: a count of 0 with a valid array leaves the menu empty, while a
  // null array leaves it unchanged.
  t.menuSetItems = [](void* menu, const u8* const* items, u16 count) {
    auto* m = static_cast<QVMENU*>(menu);
    if (!m || !items) return;
    QV_MENU_DEL_ITEMS(m);
    for (u16 i = 0; i < count; ++i) QV_MENU_APPEND_ITEM(m, items[i] ? items[i] : reinterpret_cast<const u8*>("\0"), 0, 0);
  };
}

// The pointers from here on are null until their QV_UI_SET procedure runs, and the entries test
// them at each call.
QVUIROWVIEWSETUP gRowViewSetup = nullptr;
QVUIROWVIEWSELECT gRowViewSelect = nullptr;
const QVUISERVICES* gTrees = nullptr;  // only its tree entries
const QVUISERVICES* gControlEntries = nullptr;  // only its row-view and slot entries
QVUITEXTFIELDINIT gTextFieldInit = nullptr;
QVUITEXTFIELDGET gTextFieldGet = nullptr;
QVUITEXTFIELDSET gTextFieldSet = nullptr;
QVUISELECTHOST gSelectHost = nullptr;

// A typed text field's text, else the element's title; at most maxLength characters.
void _ELEMENT_GET_TEXT(QVWIND* w, u16 element, StringPtr text, u16 maxLength) {
  if (!text) return;
  // Made an empty string first, so the caller has a valid one on every later exit, also for an
  // unknown element.
  text[0] = 0;
  // A typed field knows what the user has typed; the element's title is used when the field does
  // not answer.
  if (gTextFieldGet && gTextFieldGet(w, element, text, maxLength)) return;
  const QVELEMENT* e = QV_WIND_EXISTS(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
  if (!e) return;
  // The smallest of the title's length, maxLength and 255. A title of 40 with a maximum of 31
  // gives 31 characters, so the buffer needs 32 bytes with the length byte.
  text[0] = u8(std::min<u16>(e->title[0], std::min<u16>(maxLength, 255)));
  std::memcpy(text + 1, e->title + 1, text[0]);
}

void _ELEMENT_SET_TITLE(QVWIND* w, u16 element, ConstStringPtr title) {
  // A typed field takes the string as its contents; for other elements it becomes the title.
  if (gTextFieldSet && gTextFieldSet(w, element, title)) return;
  _QV_ELEMENT_SETTEXT(w, element, title);
}

QVUINUMBERFIELDINIT gNumberFieldInit = nullptr;
QVUINUMBERFIELDVALUE gNumberFieldValue = nullptr;
QVUITEXTVIEWINIT gTextViewInit = nullptr;
QVUITEXTVIEWSET gTextViewSet = nullptr;
QVUIMETERSETUP gMeterSetup = nullptr;
QVUILCDINIT gLcdInit = nullptr;
QVUIASKTEXT gAskText = nullptr;

// The whole text of a typed text field, else of the element's text-edit object.
void _ELEMENT_SET_TEXT(QVWIND* w, u16 element, const u8* text, u32 length) {
  // A null text means empty, whatever length came with it.
  if (!text) length = 0;
  // The text view module gets the first chance; when it does not take the element, the text-edit
  // object owned by the element is looked for.
  if (gTextViewSet && gTextViewSet(w, element, text, length)) return;
  const QVELEMENT* e = QV_WIND_EXISTS(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
  // An element without a text-edit object is left alone. QV_TEXTED_SET_TEXT redraws and sends the
  // changed message to the object's callback.
  if (QVTEXTED* te = e ? QV_TEXTED_FIND_BY_ELEMENT(e) : nullptr) QV_TEXTED_SET_TEXT(te, length ? text : nullptr, length);
}

// Set as the class of the windows made here, by which windowFind can pick them out from the
// others.
constexpr u32 kFULL_SCREEN_CLASS = 0x46554C4C;  // 'FULL'

// The unnamed arguments are accepted for the table's signature and have no effect. Both results
// are set to null before anything can fail, so the caller can test them after a 0.
u8 _FULL_SCREEN_BEGIN(u32 screen, i16, i16, u32, QVWIND** window, void** restore) {
  if (!window || !restore) return 0;
  *window = nullptr;
  *restore = nullptr;
  OS_SCREEN screens[kOS_SCREENS_MAX];
  const int count = OS_SCREENS_GET(screens, kOS_SCREENS_MAX);
  // Screens count from 0: with two screens, 0 and 1 pass and 2 is refused.
  if (screen >= u32(count)) return 0;
  // One window per screen. A record whose window was closed in another way no longer blocks the
  // screen.
  for (const auto& f : _FULL_SCREENS())
    if (f->screen == screen && QV_WIND_EXISTS(f->window)) return 0;
  QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_PLAIN | kQVVIEW_FRONT | kQVVIEW_NO_PLACE, _STD_HOOK, nullptr, 0, nullptr,
                              kFULL_SCREEN_CLASS);
  if (!w) return 0;
  const OS_RECT& r = screens[screen].rect;
  // Sized and placed before it is shown, so it does not appear elsewhere first. A screen from left
  // 1920 to 3840 and top 0 to 1080 gives a window of 1920 by 1080 at 1920, 0.
  QV_VIEW_SET_SIZE(w->view, u16(r.right - r.left), u16(r.bottom - r.top), 0);
  QV_VIEW_SET_POS_EXTENDED(w->view, r.left, r.top, 0);
  // A Pascal string: length 1, then a hyphen.
  _SET_MENU_NAME(w, reinterpret_cast<ConstStringPtr>("\x01-"));
  // a presenter shows it in its display's own full-screen state
  if (w->view->window) OS_FULLSCREEN_MARK(w->view->window, int(screen));
  QV_WIND_SHOW(w);
  // The record is added once the window is up; its address becomes the restore value that
  // _FULL_SCREEN_END looks for.
  _FULL_SCREENS().push_back(std::make_unique<FullScreen>(FullScreen{w, screen}));
  *window = w;
  *restore = _FULL_SCREENS().back().get();
  return 1;
}

void _FULL_SCREEN_END(void* restore) {
  auto& list = _FULL_SCREENS();
  for (auto it = list.begin(); it != list.end(); ++it) {
    // The handle is compared as an address and not read, so an old or unknown one does no harm.
    if (it->get() != restore) continue;
    QVWIND* w = (*it)->window;
    // Erasing frees the record, so the window is read from it beforehand. The record is gone
    // before the window closes, and a second end during the closing finds nothing.
    list.erase(it);
    _WINDOW_KILL(w);
    return;
  }
}

// A font of the window layer's font list (its name, case ignored) measured by the platform;
// false for a font the list does not hold, and on any thread but the window layer's own (the
// media layer may measure from its workers; the list is not theirs to build).
u8 _TEXT_MEASURE(ConstStringPtr font, u16 size, u8 style, ConstStringPtr text, i16* width, i16* ascent,
                 i16* descent) {
  if (!font || !font[0] || !width || !ascent || !descent) return 0;
  const std::thread::id owner = gUI_THREAD;
  // An id with its default value means _INIT has not run, and then any thread may measure.
  if (owner != std::thread::id() && owner != std::this_thread::get_id()) return 0;
  const QVFONT* entry = QV_FONTS_FIND_BY_NAME(font);
  // The lookup can answer with another font than the one asked for, so the name is compared before
  // its metrics are used.
  if (!entry || STR_COMPARE(entry->name, font) != 0) return 0;
  // Measures with the lowest style bit alone; drawText draws with the same bit, so the two agree.
  const u16 face = style & 1;
  int a = 0, d = 0, leading = 0;
  // A null text is allowed: it gives the ascent and descent with a width of 0.
  OS_TEXT_METRICS(entry->number, face, size, &a, &d, &leading);
  *width = i16(text ? OS_TEXT_WIDTH(entry->number, face, size, text + 1, text[0]) : 0);
  *ascent = i16(a);
  *descent = i16(d);
  return 1;
}

// Installed by QV_UI_SET_STD_DIALOGS; it also stands in for the timed alert when none is
// installed.
QVUIALERT gAlert = nullptr;
QVUIALERTTIMED gAlertTimed = nullptr;
void (*gShowAbout)() = nullptr;
QVUITEXTMENU gTextMenus = nullptr;
void (*gTextAdjustMenus)() = nullptr;
QVUIASKLISTITEM gAskListItem = nullptr;
QVUIASKLIST gAskList = nullptr;
const QVUISERVICES* gColumnLists = nullptr;  // only its column-list entries
QVUIASKOBJURL gAskObjectUrl = nullptr;
QVUIMESSAGEWINDOWNEW gMessageWindowNew = nullptr;
QVUIMESSAGEWINDOWMARK gMessageWindowMark = nullptr;
QVUIMESSAGESHOW gMessageShow = nullptr;
QVUIMESSAGEHIDE gMessageHide = nullptr;
QVUIPOPUPINIT gPopupInit = nullptr;
QVUIASKQUESTION gAskQuestion = nullptr;
QVUIASKDATE gAskDate = nullptr;

// elementSetTyped and elementGetTyped pass the table's form numbers straight on as element value
// types, so the two sets must agree; the build stops if one of these drifts.
static_assert(u16(kQVUI_VAL_U16) == u16(kQVVAL_U16) && u16(kQVUI_VAL_U32) == u16(kQVVAL_U32) &&
              u16(kQVUI_VAL_F32) == u16(kQVVAL_F32) && u16(kQVUI_VAL_TC) == u16(kQVVAL_TC) &&
              u16(kQVUI_VAL_HEX) == u16(kQVVAL_HEX) && u16(kQVUI_VAL_PSTR) == u16(kQVVAL_PSTR));

// The VTR window's entries: the pane set with tabs is the window layer's; the slider, the
// questions and the progress window are controls and come through QV_UI_SET_PANEL_CONTROLS.
const QVUISERVICES* gPanelControls = nullptr;

// The entries that rely on gPanelControls test the table and the entry in it before calling, so a
// controls module may fill in just the ones it has.
void _PANEL_ENTRIES(QVUISERVICES& t) {
  t.sliderInit = [](QVWIND* w, u16 element, u16 style, u32 maximum) -> u8 {
    return gPanelControls && gPanelControls->sliderInit && _W(w) ? gPanelControls->sliderInit(w, element, style, maximum)
                                                                  : 0;
  };
  t.elementSwapIcon = [](QVWIND* w, u16 element, QVCICON* icon) -> QVCICON* {
    return _W(w) ? QV_ELEMENT_SETICON(w, element, 0, icon) : nullptr;
  };
  // The flags go through as they are, while paneNew chooses its own from the tabs argument.
  t.paneSetNewTabs = [](QVWIND* w, u16 element, u32 flags) -> void* {
    return _W(w) ? QV_PANE_NEW(w, element, nullptr, flags) : nullptr;
  };
  t.paneSetAddPage = [](void* pane, ConstStringPtr title, u32 pageId, i16 layout, QVWINDHOOK hook, void* userData) -> u8 {
    return pane && QV_PANE_ADD(static_cast<QVPANE*>(pane), title, pageId, u16(layout), 0, hook, userData) ? 1 : 0;
  };
  // Reports whether the page could be selected, which paneSelect does not.
  t.paneSetSelect = [](void* pane, u32 pageId) -> u8 {
    return pane && QV_PANE_SELECT(static_cast<QVPANE*>(pane), pageId, 1) ? 1 : 0;
  };
  t.windowIsFront = [](QVWIND* w) -> u8 {
    // a page window shares the view of the window it lies in
    QVWIND* x = _W(w);
    return x && x->view && QV_VIEW_IS_FRONT(x->view) ? 1 : 0;
  };
  t.elementSetColour = [](QVWIND* w, u16 element, u16 red, u16 green, u16 blue) {
    // The existence check comes before the element list is read, so a stale window pointer is
    // turned away here.
    QVELEMENT* e = _W(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
    if (!e) return;
    e->fillColour = RGBColor{red, green, blue};
    // Drawn at once, so the new colour shows without waiting for an update.
    QV_ELEMENT_DRAW(e);
  };
  t.elementEnabled = [](QVWIND* w, u16 element) -> u8 {
    const QVELEMENT* e = _W(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
    // An element that is enabled but hidden answers 0, the same test _HIT makes for a dialog's
    // buttons.
    return e && (e->flags & (kQVELEM_ENABLED | kQVELEM_VISIBLE)) == (kQVELEM_ENABLED | kQVELEM_VISIBLE) ? 1 : 0;
  };
  t.windowFind = [](QVWIND* after, u32 windowClass) -> QVWIND* {
    // Null starts at the head of the list; passing the last result continues behind it. If that
    // window has been closed meanwhile, the search ends with null instead of starting over, so a
    // loop that closes windows takes the next one before closing.
    QVWIND* w = after ? (_W(after) ? after->next : nullptr) : QV_WIND_GET_LIST_HEADER();
    for (; w; w = w->next)
      if (w->classId == windowClass) return w;
    return nullptr;
  };
  t.windowSetUserData = [](QVWIND* w, void* userData) {
    if (_W(w)) w->userData = userData;
  };
  t.popupEnableItem = [](QVWIND* w, u16 element, u16 item, u8 enabled) {
    const QVELEMENT* e = _W(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
    // Works on the menu the element holds; a pop-up without one is left alone.
    if (e && e->menu) QV_MENU_SET_ITEM_ENABLE(e->menu, item, enabled);
  };
  // The pointer returned belongs to the controls module and is handed back to it by the other
  // progress entries; progressKill ends its use.
  t.progressNew = [](ConstStringPtr title) -> void* {
    return gPanelControls && gPanelControls->progressNew ? gPanelControls->progressNew(title) : nullptr;
  };
  t.progressDraw = [](void* progress, f32 maximum, f32 value) {
    if (progress && gPanelControls && gPanelControls->progressDraw) gPanelControls->progressDraw(progress, maximum, value);
  };
  t.progressSetWindowTitle = [](void* progress, ConstStringPtr title) {
    if (progress && title && gPanelControls && gPanelControls->progressSetWindowTitle)
      gPanelControls->progressSetWindowTitle(progress, title);
  };
  t.progressKill = [](void* progress) {
    if (progress && gPanelControls && gPanelControls->progressKill) gPanelControls->progressKill(progress);
  };
  t.dragAcceptFlavour = [](QVWIND* w, u16 element, u32 flavour) -> u8 {
    return _W(w) && QV_DRAG_ADD_ELEMENT_FLAVOR(w, element, flavour) ? 1 : 0;
  };
  t.columnListClickReorder = [](void* list, i16* column) -> i32 {
    // Set before any test, so the caller reads -1 when there is no list or no click handler.
    if (column) *column = -1;
    return gColumnLists && list && gColumnLists->columnListClickReorder ? gColumnLists->columnListClickReorder(list, column)
                                                                        : 0;
  };
  // Finds one flavour in a drop's list. The size is 0 and the result null when it is missing or
  // has no data; otherwise the pointer leads into the drag's own data, not to a copy.
  t.dragFlavourData = [](void* list, u16 count, u32 flavour, u32* size) -> const void* {
    if (size) *size = 0;
    QVDRAGFLAVOR* f = QV_DRAG_FIND_FLAVOR(static_cast<QVDRAGFLAVOR*>(list), i16(count), flavour);
    if (!f || !f->data) return nullptr;
    if (size) *size = f->size;
    return f->data;
  };
  // The strip is an opaque pointer of the controls module; with no such module installed the
  // result is null, and the other strip entries ignore a null strip.
  t.tabStripNew = [](QVWIND* w, u16 element, u16 style, u16 mode) -> void* {
    return gPanelControls && gPanelControls->tabStripNew && _W(w) ? gPanelControls->tabStripNew(w, element, style, mode)
                                                                   : nullptr;
  };
  t.tabStripAdd = [](void* strip, ConstStringPtr title, u32 id) -> u8 {
    return gPanelControls && gPanelControls->tabStripAdd && strip ? gPanelControls->tabStripAdd(strip, title, id) : 0;
  };
  t.tabStripState = [](void* strip, u32 id) -> u16 {
    return gPanelControls && gPanelControls->tabStripState && strip ? gPanelControls->tabStripState(strip, id) : 0;
  };
  t.tabStripSetState = [](void* strip, u32 id, u16 state) {
    if (gPanelControls && gPanelControls->tabStripSetState && strip) gPanelControls->tabStripSetState(strip, id, state);
  };
  t.tabStripHandle = [](void* strip) -> i16 {
    return gPanelControls && gPanelControls->tabStripHandle && strip ? gPanelControls->tabStripHandle(strip) : 0;
  };
  t.mouseStillDown = [](QVWIND* w, QVPOINT* where) -> u8 {
    OS_POINT global{};
    // The button is polled whether or not the window is valid; the position is written only for a
    // live window with a view, in that view's coordinates.
    const bool down = OS_INPUT_POLL(&global);
    const QVPOINT g{global.v, global.h};
    if (where && _W(w) && w->view) QV_VIEW_GLOBAL_TO_LOCAL_POINT(w->view, &g, where);
    return down ? 1 : 0;
  };
  t.askColour = [](u16* rgb, ConstStringPtr prompt) -> u8 {
    // The colour is passed in and out through the same array, so a null one is refused before the
    // dialog opens.
    return gPanelControls && gPanelControls->askColour && rgb ? gPanelControls->askColour(rgb, prompt) : 0;
  };
  t.gradientRect = [](QVWIND* w, const QVRECT* rect, u16 red, u16 green, u16 blue, u8 from, u8 to, u16 direction) {
    if (!_W(w) || !w->view || !rect) return;
    GDI* g = QV_VIEW_GET_GDI(w->view);
    const RGBColor colour{red, green, blue};
    GDISAVE save{};
    GDI_ENTER(g, &save);
    DRW_GRADIENT_RECT(g, rect, &colour, from, to, direction);
    GDI_LEAVE(g, &save);
  };
  t.frameRect = [](QVWIND* w, const QVRECT* rect, u16 red, u16 green, u16 blue) {
    if (!_W(w) || !w->view || !rect) return;
    GDI* g = QV_VIEW_GET_GDI(w->view);
    GDISAVE save{};
    GDI_ENTER(g, &save);
    GDI_SET_FORE_RGB(g, red, green, blue);
    DRW_FRAME_RECT(g, rect);
    GDI_LEAVE(g, &save);
  };
  // Asks for any text-edit object with the focus, in whichever window it lies.
  t.textEditFocused = []() -> u8 { return QV_TEXTED_GET_THE_ONE(nullptr) ? 1 : 0; };
}

// The entries the controls hand over in a table of their own (QV_UI_SET_CONTROL_ENTRIES).
void _CONTROL_ENTRIES(QVUISERVICES& t) {
  // A wrapper instead of the module's own pointer: the table is built once, and the module may be
  // installed or exchanged after that.
  t.rowViewColumns = [](QVWIND* w, u16 element, u16 rowHeight, u16 columnCount, const u16* widths, u32 options,
                        QVROWCELLPROC cell, QVROWMOVEPROC move, void* refcon) -> u8 {
    return gControlEntries && gControlEntries->rowViewColumns
               ? gControlEntries->rowViewColumns(w, element, rowHeight, columnCount, widths, options, cell, move, refcon)
               : 0;
  };
  t.rowViewSetCount = [](QVWIND* w, u16 element, u32 rows) {
    if (gControlEntries && gControlEntries->rowViewSetCount) gControlEntries->rowViewSetCount(w, element, rows);
  };
  t.rowViewCount = [](QVWIND* w, u16 element) -> u32 {
    return gControlEntries && gControlEntries->rowViewCount ? gControlEntries->rowViewCount(w, element) : 0;
  };
  t.rowViewSelected = [](QVWIND* w, u16 element, u32* rows, u32 max) -> u32 {
    return gControlEntries && gControlEntries->rowViewSelected ? gControlEntries->rowViewSelected(w, element, rows, max)
                                                               : 0;
  };
  t.rowViewRedrawRow = [](QVWIND* w, u16 element, u32 row) {
    if (gControlEntries && gControlEntries->rowViewRedrawRow) gControlEntries->rowViewRedrawRow(w, element, row);
  };
  t.rowViewFitColumns = [](QVWIND* w, u16 element) {
    if (gControlEntries && gControlEntries->rowViewFitColumns) gControlEntries->rowViewFitColumns(w, element);
  };
  t.rowViewClick = [](QVWIND* w, u16 element) -> i32 {
    return gControlEntries && gControlEntries->rowViewClick ? gControlEntries->rowViewClick(w, element) : 0;
  };
  t.windowSetSizeProc = [](QVWIND* w, u8 (*proc)(QVWIND*, u16*, u16*)) {
    // Takes the place of the procedure windowSetMinSize installs, so a window using both keeps the
    // one set last.
    if (QV_WIND_EXISTS(w)) QV_WIND_SET_PROPERTY(w, 4, 0, reinterpret_cast<void*>(proc));
  };
  t.askSlot = [](void* schedule, ConstStringPtr title) -> u8 {
    return gControlEntries && gControlEntries->askSlot ? gControlEntries->askSlot(schedule, title) : 0;
  };
  t.rowViewSetColumns = [](QVWIND* w, u16 element, u16 count, const u16* words, const u16* widths) {
    if (gControlEntries && gControlEntries->rowViewSetColumns)
      gControlEntries->rowViewSetColumns(w, element, count, words, widths);
  };
  t.rowViewSetProcs = [](QVWIND* w, u16 element, QVROWSORTPROC sort, QVROWDRAGPROC drag) {
    if (gControlEntries && gControlEntries->rowViewSetProcs) gControlEntries->rowViewSetProcs(w, element, sort, drag);
  };
  // Answers -1 without a control module, since 0 is a possible column.
  t.rowViewClickColumn = [](QVWIND* w, u16 element) -> i16 {
    return gControlEntries && gControlEntries->rowViewClickColumn ? gControlEntries->rowViewClickColumn(w, element)
                                                                  : i16(-1);
  };
  t.rowViewSelectAll = [](QVWIND* w, u16 element) {
    if (gControlEntries && gControlEntries->rowViewSelectAll) gControlEntries->rowViewSelectAll(w, element);
  };
  t.rowViewEditBegin = [](QVWIND* w, u16 element, u32 row, u16 column, i16 type, f32 minimum, f32 maximum,
                          void* value, u16 style) -> u8 {
    return gControlEntries && gControlEntries->rowViewEditBegin
               ? gControlEntries->rowViewEditBegin(w, element, row, column, type, minimum, maximum, value, style)
               : 0;
  };
  // Takes no window or element: the control module itself knows which cell is being edited.
  t.rowViewEditEnd = []() -> u16 {
    return gControlEntries && gControlEntries->rowViewEditEnd ? gControlEntries->rowViewEditEnd() : 0;
  };
  t.askLongText = [](ConstStringPtr title, void** text, u32* size, u8 readOnly) -> u8 {
    return gControlEntries && gControlEntries->askLongText ? gControlEntries->askLongText(title, text, size, readOnly)
                                                           : 0;
  };
  t.askDuration = [](void* duration, ConstStringPtr title) -> u8 {
    return gControlEntries && gControlEntries->askDuration ? gControlEntries->askDuration(duration, title) : 0;
  };
  t.rowViewSetCellDraw = [](QVWIND* w, u16 element, QVROWDRAWPROC draw) {
    if (gControlEntries && gControlEntries->rowViewSetCellDraw) gControlEntries->rowViewSetCellDraw(w, element, draw);
  };
  t.rowViewColumnMenu = [](QVWIND* w, u16 element, i16 menuId, const u8* const* names, u16 count) -> u16 {
    return gControlEntries && gControlEntries->rowViewColumnMenu
               ? gControlEntries->rowViewColumnMenu(w, element, menuId, names, count)
               : 0;
  };
}

// Drags and the clipboard in the window layer's own flavour lists: the caller's data is copied
// into blocks the drag frees.
void _DRAG_AND_CLIP_ENTRIES(QVUISERVICES& t) {
  // Offers copies of the caller's data as a drag from the element. An empty list or a closed
  // window answers 0 before anything is allocated.
  t.dragStart = [](QVWIND* w, u16 element, const QVUIFLAVOUR* flavours, u16 count, u16 options) -> u8 {
    if (!QV_WIND_EXISTS(w) || !flavours || !count) return 0;
    std::vector<QVDRAGFLAVOR> list(count);
    for (u16 i = 0; i < count; ++i) {
      list[i].type = flavours[i].type;
      list[i].size = flavours[i].size;
      // A flavour without data still gets a block of one byte, so a null pointer here can only
      // mean that memory ran out.
      list[i].data = MEM_NEW_PTR(flavours[i].size ? flavours[i].size : 1, 5);
      list[i].flags = 0;  // freed below, whether a drag started or not
      if (!list[i].data) {
        // Frees the blocks made so far; with a failure at index 2 those are 0 and 1.
        for (u16 j = 0; j < i; ++j) MEM_DISPOSE_PTR(&list[j].data);
        return 0;
      }
      if (flavours[i].size && flavours[i].data) std::memcpy(list[i].data, flavours[i].data, flavours[i].size);
    }
    const u8 dragged = QV_DRAG(w, element, list.data(), count, nullptr, nullptr, options);
    // The copies live until QV_DRAG has returned; the flags of 0 leave freeing them to this loop.
    for (QVDRAGFLAVOR& f : list) MEM_DISPOSE_PTR(&f.data);
    return dragged;
  };
  t.dropAccept = [](QVWIND* w, u16 element, u32 type) -> u8 {
    return QV_DRAG_ADD_ELEMENT_FLAVOR(w, element, type) ? 1 : 0;
  };
  // Reads one entry of a drop by its index, counted from 0. The data pointer is the drop's own, so
  // the receiver copies what it wants to keep.
  t.dropFlavour = [](std::uintptr_t list, u16 count, u16 index, QVUIFLAVOUR* flavour) -> u8 {
    const QVDRAGFLAVOR* l = reinterpret_cast<const QVDRAGFLAVOR*>(list);
    if (!l || !flavour || index >= count) return 0;
    flavour->type = l[index].type;
    flavour->data = l[index].data;
    // An entry without data reports size 0, whatever the list says, so a receiver that goes by the
    // size reads nothing.
    flavour->size = l[index].data ? l[index].size : 0;
    return 1;
  };
  t.clipClear = QV_CLIP_CLEAR;
  // The table puts the type first, while the clipboard procedure takes it last; clipGet swaps its
  // arguments in the same way.
  t.clipSet = [](u32 type, const void* data, u32 size) -> u8 { return QV_CLIP_SET(data, size, type) ? 1 : 0; };
  t.clipHas = [](u32 type) -> u8 { return QV_CLIP_HAS_FLAVOR(type) ? 1 : 0; };
  t.clipGet = [](u32 type, u32* size) -> void* { return QV_CLIP_GET(size, type); };
  t.dropPlace = [](void* list, u16 count, u32* row, i16* column) -> u8 {
    const QVDRAGFLAVOR* l = static_cast<const QVDRAGFLAVOR*>(list);
    // Both results get their defaults before the list is tested: row 0 and no column.
    if (row) *row = 0;
    if (column) *column = -1;
    if (!l || !count) return 0;
    // The place is read from the first flavour of the list.
    if (row) *row = l[0].dropRow;
    // 0xFFFF marks a drop outside any column and is handed on as -1.
    if (column) *column = l[0].dropColumn == 0xFFFF ? i16(-1) : i16(l[0].dropColumn);
    return 1;
  };
}

// The player panes' entries.
void _PLAYER_PANE_ENTRIES(QVUISERVICES& t) {
  t.alertTimed = [](ConstStringPtr text, i16 seconds) {
    // Without a timed alert the plain one shows the text and the seconds are dropped.
    if (gAlertTimed) gAlertTimed(text, seconds);
    else if (gAlert) gAlert(text);
  };
  t.elementSetTooltip = [](QVWIND* w, u16 element, ConstStringPtr text) {
    if (_W(w) && text) QV_ELEMENT_SET_PROPERTY(w, element, kQVELEMPROP_TOOLTIP, const_cast<StringPtr>(text));
  };
  t.elementAcceptDrops = [](QVWIND* w, u16 element, u32 flavour, u8 on) -> u8 {
    if (!_W(w)) return 0;
    // Switching off answers 1 even if the flavour was not registered; switching on reports whether
    // it could be added.
    if (!on) {
      QV_DRAG_REMOVE_ELEMENT_FLAVOR(w, element, flavour);
      return 1;
    }
    return QV_DRAG_ADD_ELEMENT_FLAVOR(w, element, flavour) ? 1 : 0;
  };
  t.menuSetItemState = [](void* menu, u16 item, u8 enabled, u8 checked) {
    auto* m = static_cast<QVMENU*>(menu);
    // Items count from 1, so 0 and numbers past the last item are ignored. Enabling and checking
    // are set together, so the caller passes both states each time.
    if (!m || item < 1 || item > QV_MENU_COUNT_ITEMS(m)) return;
    QV_MENU_SET_ITEM_ENABLE(m, item, enabled);
    QV_MENU_SET_ITEM_CHECK(m, i16(item), checked);
  };
  t.broadcastRecord = [](i16 message, const void* record) -> u32 {
    // The record's address travels in the event's 32-bit-or-wider parameter. The 1 is what
    // sendEvent passes when activeOnly is off, and class 0 is given instead of a particular one.
    return QV_WIND_SEND_EVENT(message, 0, 0, reinterpret_cast<std::uintptr_t>(record), 1, 0);
  };
}

// The about window's entries: its texts and its picture, drawn into the window's view, and the
// menu bar held off while it shows; the progress window's box text.
void _ABOUT_ENTRIES(QVUISERVICES& t) {
  t.drawText = [](QVWIND* w, ConstStringPtr font, u16 size, u8 style, i16 h, i16 v, u16 red, u16 green, u16 blue,
                  ConstStringPtr text) {
    if (!QV_WIND_EXISTS(w) || !w->view || !text || !font) return;
    GDI* g = QV_VIEW_GET_GDI(w->view);
    GDISAVE save{};
    GDI_ENTER(g, &save);
    // Keeps the lowest style bit and replaces a size of 0 by 12.
    GDI_SET_TEXT_SPECS(g, font, i16(style & 1), size ? size : 12);
    GDI_SET_FORE_RGB(g, red, green, blue);
    // The table takes h before v, and so does this call, unlike the point and rectangle records,
    // which start with the vertical value.
    DRW_MOVETO(g, h, v);
    DRW_STRING(g, text);
    GDI_LEAVE(g, &save);
  };
  t.drawPicture = [](QVWIND* w, const void* picture, const QVRECT* rect) {
    if (!QV_WIND_EXISTS(w) || !w->view || !picture || !rect) return;
    // Like the other drawing entries it brings the view's context with it, so it can be called
    // outside a draw message.
    GDI* g = QV_VIEW_GET_GDI(w->view);
    GDISAVE save{};
    GDI_ENTER(g, &save);
    DRW_DRAW_PICTURE(g, *rect, picture);
    GDI_LEAVE(g, &save);
  };
  t.menuBarEnable = [](u8 enable) { QV_MENU_SET_MENUBAR_ENABLE(enable ? 1 : 0, 0); };
  t.progressSetText = [](void* progress, ConstStringPtr text) {
    if (progress && text && gPanelControls && gPanelControls->progressSetText)
      gPanelControls->progressSetText(progress, text);
  };
}

QVUISERVICES _BUILD() {
  // Zeroed first, so an entry that no line below fills is null.
  QVUISERVICES t{};
  t.init = _INIT;
  t.idle = _IDLE;
  t.kill = _KILL;
  t.sendEvent = [](i16 message, i16 a, i16 b, u32 c, u8 activeOnly, u32 windowClass) {
    // The last flag is reversed on the way: activeOnly 1 becomes 0, and 0 becomes 1.
    return QV_WIND_SEND_EVENT(message, a, b, c, activeOnly ? 0 : 1, windowClass);
  };
  t.handleEditMenu = [](u16 command) { QV_WIND_HANDLE_EDIT_MENU(command); };
  t.isShortcut = QV_MENU_IS_SHORTCUT;
  t.menuCommand = _QV_MENU_COMMAND;
  // The window menu is brought up to date first, then the text module adjusts its own menus if it
  // is installed.
  t.menuSetup = []() {
    _QV_WIND_SETUP_WINDOWMENU();
    if (gTextAdjustMenus) gTextAdjustMenus();
  };
  t.showAboutText = []() {
    if (gShowAbout) gShowAbout();
  };
  t.mouseMoved = _QV_WIND_TOOLTIPS_MOUSE_MOVE;
  t.dragging = []() -> u8 { return QV_DRAG_DRAGGING() ? 1 : 0; };
  t.handleFrameworkMenu = [](u16 menu, u16 item) -> u8 {
    // The window menu has the first say; the text module is asked only when that does not take the
    // item.
    if (_QV_WIND_HANDLE_WINDOWMENU(menu, item)) return 1;
    return gTextMenus ? gTextMenus(menu, item) : 0;
  };
  t.menuTrack = _QV_MENU_TRACK;
  t.dlgDo = _QV_DLG_DO_SERVICE;
  t.apbeEdit = _QV_APBE_EDIT_SERVICE;
  t.dialogDone = _QV_DLG_DONE_SERVICE;
  t.keyFilter = QV_WIND_DISPATCH_KEY_FILTER_MSG;
  t.keyAll = _QV_WIND_KEY_ALL;
  t.topDialog = []() -> void* { return QV_WIND_GET_TOP_DIALOG(); };
  t.hitDefault = [](void* window) { return _HIT(window, QV_ELEMENT_FIND_DEFAULT); };
  t.hitCancel = [](void* window) { return _HIT(window, QV_ELEMENT_FIND_CANCEL); };
  // The view layer writes its entries into the same table here, so an assignment further down to
  // one of those would replace it.
  QV_VIEW_OS_SERVICES(&t);
  t.mouseWheel = _WHEEL;
  t.windowVisible = [](void* window) -> u8 {
    QVWIND* w = _W(window);
    return w && w->view && QV_VIEW_IS_VISIBLE(w->view) ? 1 : 0;
  };
  t.windowShow = [](void* window) { QV_WIND_SHOW(_W(window)); };
  t.windowKill = [](void* window) { _WINDOW_KILL(_W(window)); };
  t.setCursor = CU_SET;
  t.windAppendItems = [](QVWIND* w, const QVDITEM* items, i16 firstIndex, u16) -> u16 {
    if (!items) return 0;
    // The item count comes from the size of the memory block, so the items must be a block of the
    // memory module that holds whole records. The caller's own count, the unnamed last argument,
    // is not used.
    const u16 count = u16(MEM_DB_OBJCOUNT(items, sizeof(QVDITEM)));
    // A first index of 0 or less becomes 1, as elements are numbered from 1.
    return QV_WIND_APPEND_DITL_EXTENDED(w, items, count, 0, u16(firstIndex > 0 ? firstIndex : 1));
  };
  t.windRemoveItems = QV_WIND_REMOVE_DITL_EXTENDED;
  t.windCentre = [](QVWIND* w) {
    if (QV_WIND_EXISTS(w) && w->view) QV_VIEW_CENTRE(w->view);
  };
  t.windSetFocus = [](QVWIND* w, u16 element) { QV_WIND_SETFOCUS(w, i16(element)); };
  // called between events too (a settings panel switched from its list): it brings its own context
  t.windEraseRect = [](QVWIND* w, const QVRECT* rect) {
    if (!QV_WIND_EXISTS(w) || !w->view || !rect) return;
    GDISAVE save{};
    // Entering the context here lets the erase work when no draw message is in progress.
    GDI_ENTER(&w->view->gdi, &save);
    QV_VIEW_APPEARANCE_ERASE_RECT_EXT(w->view, rect, nullptr);
    GDI_LEAVE(&w->view->gdi, &save);
  };
  t.windHandleStdEvent = QV_WIND_HANDLE_STD_EVENT;
  t.elementSetVis = QV_ELEMENT_SETVIS;
  t.elementSetState = QV_ELEMENT_SETSTATE;
  t.elementSetTitle = _ELEMENT_SET_TITLE;
  t.elementGetPos = QV_ELEMENT_GETPOS;
  t.elementSetPos = QV_ELEMENT_SETPOS_EXTENDED;
  t.windowNew = _WINDOW_NEW;
  t.windowSetTitle = [](QVWIND* w, ConstStringPtr title) {
    if (title) QV_WIND_SET_PROPERTY(w, 11, 0, const_cast<StringPtr>(title));
  };
  t.windowHide = QV_WIND_HIDE;
  // marked now, drawn when the update reaches the event loop
  t.windowRedraw = [](QVWIND* w) {
    if (QV_WIND_EXISTS(w) && w->view) QV_VIEW_UPDATE(w->view);
  };
  t.elementSetValue = [](QVWIND* w, u16 element, i32 value) {
    // Three ways by the kind of element: a typed text field gets a signed 32-bit number, the
    // controls an unsigned one, and the rest the plain setter. A value of 70000 would come out as
    // 4464 in 16 bits.
    if (_TEXT_FIELD(w, element)) {
      QV_ELEMENT_SETVAL_BY_TYPE(w, element, kQVVAL_I32, &value);
      return;
    }
    if (_WHOLE_VALUE(w, element)) {
      u32 v = u32(value);
      QV_ELEMENT_SETVAL_BY_TYPE(w, element, kQVVAL_U32, &v);
      return;
    }
    QV_ELEMENT_SETVAL(w, element, u32(value));
  };
  t.elementGetValue = [](QVWIND* w, u16 element) -> i32 {
    // Mirrors elementSetValue, so a number written through one path is read back through the same
    // one.
    if (_TEXT_FIELD(w, element)) {
      i32 v = 0;
      QV_ELEMENT_GETVAL_BY_TYPE(w, element, kQVVAL_I32, &v);
      return v;
    }
    const QVELEMENT* e = _WHOLE_VALUE(w, element);
    if (!e) return i32(QV_ELEMENT_GETVAL(w, element));
    // a control answers its own value; an element of such a kind without one holds it itself
    u32 v = e->value;
    QV_ELEMENT_GETVAL_BY_TYPE(w, element, kQVVAL_U32, &v);
    // Back to signed: a level of -5 stored as 4294967291 is returned as -5.
    return i32(v);
  };
  t.windowIdleAll = _QV_WIND_IDLE_ALL;
  // The class can be given here, so that windowFind can look the window up later.
  t.windowNewExt = [](i16 layout, u32 flags, QVWINDHOOK hook, void* userData, u32 windowClass) -> QVWIND* {
    return QV_WIND_NEW_EXT(u16(layout), flags, hook ? hook : _STD_HOOK, userData, 0, nullptr, windowClass);
  };
  t.windowShowPrefered = QV_WIND_SHOW_PREFERED;
  t.windowSetMinSize = _SET_MIN_SIZE;
  t.windowClose = _WINDOW_KILL;
  t.focusChainAdd = QV_WIND_ADD_FOCUS;
  t.elementSetVariant = [](QVWIND* w, u16 element, u16 variant) {
    QV_ELEMENT_SET_PROPERTY_BY_VAL(w, element, kQVELEMPROP_VARIANT, variant);
  };
  t.popupSetItems = _POPUP_SET_ITEMS;
  t.pickFile = [](QVFSSPEC* spec, ConstStringPtr prompt, u32 type, u8 (*exclude)(QVFSSPEC*, u32)) {
    return QV_FP_SELECT_FILE(spec, prompt, type, exclude);
  };
  t.pickStoreFile = [](QVFSSPEC* spec, ConstStringPtr prompt) { return QV_FP_STORE_FILE(spec, prompt); };
  t.pickFolder = [](QVFSSPEC* spec, ConstStringPtr prompt) { return QV_FP_SELECT_DIRECTORY(spec, prompt, 0); };
  t.paneSetNew = _PANE_SET_NEW;
  t.paneSetKill = [](void* pane) { QV_PANE_KILL(static_cast<QVPANE*>(pane)); };
  _PANE_AND_MENU_ENTRIES(t);
  // Does nothing until a row view module is installed through QV_UI_SET_ROW_VIEWS; the refcon is
  // handed to it as it comes.
  t.rowViewSetup = [](QVWIND* w, u16 element, u16 rowHeight, u32 rowCount, void* refcon) {
    if (gRowViewSetup) gRowViewSetup(w, element, rowHeight, rowCount, refcon);
  };
  t.rowViewSelect = [](QVWIND* w, u16 element, u32 row) {
    if (gRowViewSelect) gRowViewSelect(w, element, row);
  };
  t.treeNew = [](QVWIND* w, u16 element, ConstStringPtr title, u16 itemHeight, u16 indent, QVTREEHOOK hook,
                 u32 options, void* userData) -> void* {
    // The tree pointer returned here is opaque to the caller and goes back into the other tree
    // entries, which ignore a null one.
    return gTrees ? gTrees->treeNew(w, element, title, itemHeight, indent, hook, options, userData) : nullptr;
  };
  t.treeAddIcon = [](void* tree, i16 id, u16 width, u16 height, u16* index) -> u8 {
    return gTrees && tree ? gTrees->treeAddIcon(tree, id, width, height, index) : 0;
  };
  t.treeAddColumn = [](void* tree, ConstStringPtr title, u16 width, u8 redraw) -> u8 {
    return gTrees && tree ? gTrees->treeAddColumn(tree, title, width, redraw) : 0;
  };
  t.treeAddItem = [](void* tree, void* parent, std::uintptr_t user, u8 redraw, u32 kind) -> void* {
    return gTrees && tree ? gTrees->treeAddItem(tree, parent, user, redraw, kind) : nullptr;
  };
  t.treeDeleteItem = [](void* tree, void* item, u8 withChildren, u8 redraw) -> u8 {
    return gTrees && tree ? gTrees->treeDeleteItem(tree, item, withChildren, redraw) : 0;
  };
  t.treeGetItemProperty = [](void* tree, void* item, u16 property, void* out) -> u8 {
    return gTrees && tree ? gTrees->treeGetItemProperty(tree, item, property, out) : 0;
  };
  t.treeBuildArray = [](void* tree) -> u8 { return gTrees && tree ? gTrees->treeBuildArray(tree) : 0; };
  t.treeSetItemProperty = [](void* tree, void* item, u16 property, void* value, u8 redraw) -> u8 {
    // Tests the entry as well as the table, so a tree module may leave this one out;
    // treeAddMenuItem is treated in the same way.
    return gTrees && gTrees->treeSetItemProperty && tree ? gTrees->treeSetItemProperty(tree, item, property, value, redraw)
                                                         : 0;
  };
  t.treeDraw = [](void* tree) {
    if (gTrees && tree) gTrees->treeDraw(tree);
  };
  t.treeAddMenuItem = [](void* tree, ConstStringPtr text) -> u8 {
    return gTrees && gTrees->treeAddMenuItem && tree && text ? gTrees->treeAddMenuItem(tree, text) : 0;
  };
  t.treeKill = [](void* tree) {
    if (gTrees && tree) gTrees->treeKill(tree);
  };
  t.textFieldInit = [](QVWIND* w, u16 element, ConstStringPtr label, u16 maxLength) -> u8 {
    return gTextFieldInit ? gTextFieldInit(w, element, label, maxLength) : 0;
  };
  t.elementGetText = _ELEMENT_GET_TEXT;
  t.selectHost = [](void* address, ConstStringPtr prompt) -> u8 {
    return gSelectHost ? gSelectHost(address, prompt) : 0;
  };
  t.alert = [](ConstStringPtr text) {
    if (gAlert) gAlert(text);
  };
  t.askListItem = [](ConstStringPtr title, u16 count, u16 preselected, QVLISTROWPROC row, const void* list) -> u16 {
    return gAskListItem ? gAskListItem(title, count, preselected, row, list) : 0;
  };
  t.menuGet = [](i16 id) -> void* {
    // The same search as for a pop-up: a menu already in use, then the resource, then a new empty
    // one. Two calls with one id therefore share a menu.
    QVMENU* m = QV_MENU_GET_REF(id);
    if (!m) m = QV_MENU_GET(id);
    if (!m) m = QV_MENU_NEW(id, reinterpret_cast<const u8*>("\0"));
    return m;
  };
  t.menuCountItems = [](void* menu) -> u16 { return menu ? QV_MENU_COUNT_ITEMS(static_cast<QVMENU*>(menu)) : 0; };
  t.menuAppendItem = [](void* menu, ConstStringPtr text) {
    if (menu && text) QV_MENU_APPEND_ITEM(static_cast<QVMENU*>(menu), text, 0, 0);
  };
  t.menuDeleteItem = [](void* menu, u16 item) {
    // Checked against the present count, with items numbered from 1; after a deletion the later
    // items move down by one, so a loop deletes from the end.
    if (menu && item >= 1 && item <= QV_MENU_COUNT_ITEMS(static_cast<QVMENU*>(menu)))
      QV_MENU_DELETE_ITEM(static_cast<QVMENU*>(menu), i16(item));
  };
  t.columnListNew = [](QVWIND* w, u16 element, u16 vScroll, const QVCOLUMNLIST* owner) -> void* {
    return gColumnLists && gColumnLists->columnListNew ? gColumnLists->columnListNew(w, element, vScroll, owner)
                                                       : nullptr;
  };
  t.columnListSetCount = [](void* list, u32 rows) {
    if (gColumnLists && list) gColumnLists->columnListSetCount(list, rows);
  };
  t.columnListSelected = [](void* list) -> u32 {
    // Row 0 is a real row, so having no list is reported with the no-row value instead of 0.
    return gColumnLists && list ? gColumnLists->columnListSelected(list) : kQV_COLUMN_LIST_NO_ROW;
  };
  t.columnListSelect = [](void* list, u32 row) {
    if (gColumnLists && list) gColumnLists->columnListSelect(list, row);
  };
  t.columnListClick = [](void* list, i16* column) -> i32 {
    // Cleared first, so the column reads -1 whenever no list handles the click.
    if (column) *column = -1;
    return gColumnLists && list ? gColumnLists->columnListClick(list, column) : 0;
  };
  t.columnListEdit = [](void* list, u32 row, u16 column, StringPtr value, u16 maxLength) -> u8 {
    // The value is edited in place, so a missing buffer is refused before the editor opens.
    return gColumnLists && list && value ? gColumnLists->columnListEdit(list, row, column, value, maxLength) : 0;
  };
  t.columnListMultiple = [](void* list) {
    if (gColumnLists && gColumnLists->columnListMultiple && list) gColumnLists->columnListMultiple(list);
  };
  t.columnListRowSelected = [](void* list, u32 row) -> u8 {
    return gColumnLists && gColumnLists->columnListRowSelected && list ? gColumnLists->columnListRowSelected(list, row)
                                                                        : 0;
  };
  t.columnListSetRowSelected = [](void* list, u32 row, u8 selected) {
    if (gColumnLists && gColumnLists->columnListSetRowSelected && list)
      gColumnLists->columnListSetRowSelected(list, row, selected);
  };
  t.columnListClickedRow = [](void* list) -> u32 {
    return gColumnLists && gColumnLists->columnListClickedRow && list ? gColumnLists->columnListClickedRow(list)
                                                                       : kQV_COLUMN_LIST_NO_ROW;
  };
  t.askObjectUrl = [](char* url, ConstStringPtr title, u32 mode) -> u8 {
    // The address buffer is written by the dialog and must not be null; without the dialog
    // installed the answer is 0, the same as for a missing buffer.
    return gAskObjectUrl && url ? gAskObjectUrl(url, title, mode) : 0;
  };
  t.numberFieldInit = [](QVWIND* w, u16 element, ConstStringPtr label, u16 valueType, u16 options, f64 minimum,
                         f64 maximum) -> u8 {
    return gNumberFieldInit ? gNumberFieldInit(w, element, label, valueType, options, minimum, maximum) : 0;
  };
  t.numberFieldValue = [](QVWIND* w, u16 element) -> f64 { return gNumberFieldValue ? gNumberFieldValue(w, element) : 0; };
  t.textViewInit = [](QVWIND* w, u16 element, ConstStringPtr font, u16 size, u16 options, u8 readOnly) -> u8 {
    return gTextViewInit ? gTextViewInit(w, element, font, size, options, readOnly) : 0;
  };
  t.elementSetText = _ELEMENT_SET_TEXT;
  t.elementSetProperty = [](QVWIND* w, u16 element, u16 property, i32 value) {
    // The property setter takes 16 bits, so larger values lose their upper half: 65537 arrives as
    // 1.
    QV_ELEMENT_SET_PROPERTY_BY_VAL(_W(w), element, property, u16(value));
  };
  t.meterSetup = [](QVWIND* w, u16 element, i32 style, i32 minimum, i32 level1, i32 level2, i32 level3) {
    if (gMeterSetup) gMeterSetup(w, element, style, minimum, level1, level2, level3);
  };
  t.lcdInit = [](QVWIND* w, u16 element, u16 style, u16 digits) -> u8 {
    return gLcdInit && QV_WIND_EXISTS(w) ? gLcdInit(w, element, style, digits) : 0;
  };
  t.askText = [](StringPtr text, ConstStringPtr prompt) -> u8 { return gAskText && text ? gAskText(text, prompt) : 0; };
  t.fullScreenBegin = _FULL_SCREEN_BEGIN;
  t.fullScreenEnd = _FULL_SCREEN_END;
  t.textMeasure = _TEXT_MEASURE;
  // the high half of the window flags: 1 modal, 16 ends on a click outside it
  t.dialogFlags = [](void* window) -> u32 {
    const QVWIND* w = _W(window);
    return w ? w->flags >> 16 : 0;
  };
  t.messageWindowNew = []() -> void* { return gMessageWindowNew ? gMessageWindowNew() : nullptr; };
  t.messageWindowMark = [](void* window, u8 change) {
    if (gMessageWindowMark) gMessageWindowMark(window, change);
  };
  t.messageShow = [](ConstStringPtr text) {
    if (gMessageShow) gMessageShow(text);
  };
  t.messageHide = [](u32 minimumTicks) {
    if (gMessageHide) gMessageHide(minimumTicks);
  };
  t.popupInit = [](QVWIND* w, u16 element, i16 menuId, ConstStringPtr title, u8 titleAbove) -> u8 {
    return gPopupInit && QV_WIND_EXISTS(w) ? gPopupInit(w, element, menuId, title, titleAbove) : 0;
  };
  t.elementSetTyped = [](QVWIND* w, u16 element, u16 form, const void* value) {
    // The cast is for the setter's signature, which takes a plain pointer for all value types. The
    // pointer must lead to a value of the width the form asks for.
    if (QV_WIND_EXISTS(w) && value) QV_ELEMENT_SETVAL_BY_TYPE(w, element, form, const_cast<void*>(value));
  };
  t.elementGetTyped = [](QVWIND* w, u16 element, u16 form, void* value) {
    if (QV_WIND_EXISTS(w) && value) QV_ELEMENT_GETVAL_BY_TYPE(w, element, form, value);
  };
  t.focusChainRemove = [](QVWIND* w, u16 element) {
    if (QV_WIND_EXISTS(w)) QV_WIND_REMOVE_FOCUS(w, element);
  };
  t.askQuestion = [](ConstStringPtr text) -> u8 { return gAskQuestion ? gAskQuestion(text) : 0; };
  t.askDate = [](QVT* dateTime, ConstStringPtr prompt) -> u8 {
    return gAskDate && dateTime ? gAskDate(dateTime, prompt) : 0;
  };
  // The remaining groups write into the same local table, which is then returned as a whole.
  _CONTROL_ENTRIES(t);
  _DRAG_AND_CLIP_ENTRIES(t);
  _MOVIE_ENTRIES(t);
  _PANEL_ENTRIES(t);
  _PLAYER_PANE_ENTRIES(t);
  _ABOUT_ENTRIES(t);
  return t;
}

}  // namespace

// Both pointers are replaced together, so passing null for both switches the row views off again.
void QV_UI_SET_ROW_VIEWS(QVUIROWVIEWSETUP setup, QVUIROWVIEWSELECT select) {
  gRowViewSetup = setup;
  gRowViewSelect = select;
}

// The table is kept by address and not copied, so it must live as long as trees are used. Apart
// from treeSetItemProperty and treeAddMenuItem, the tree entries test only that a table is
// present, so the module must fill in the others.
void QV_UI_SET_TREES(const QVUISERVICES* trees) { gTrees = trees; }

// Kept by address as well; here each entry is tested before it is called, and a module may leave
// some empty.
void QV_UI_SET_CONTROL_ENTRIES(const QVUISERVICES* entries) { gControlEntries = entries; }

// The three belong to one module: init turns an element into a typed field, and get and set are
// then asked first by _ELEMENT_GET_TEXT and _ELEMENT_SET_TITLE, which fall back to the element's
// title.
void QV_UI_SET_TEXT_FIELDS(QVUITEXTFIELDINIT init, QVUITEXTFIELDGET get, QVUITEXTFIELDSET set) {
  gTextFieldInit = init;
  gTextFieldGet = get;
  gTextFieldSet = set;
}

// textViewSet is asked first by _ELEMENT_SET_TEXT; its non-zero answer means the text has been
// taken.
void QV_UI_SET_TYPED_FIELDS(QVUINUMBERFIELDINIT numberInit, QVUINUMBERFIELDVALUE numberValue,
                            QVUITEXTVIEWINIT textViewInit, QVUITEXTVIEWSET textViewSet) {
  gNumberFieldInit = numberInit;
  gNumberFieldValue = numberValue;
  gTextViewInit = textViewInit;
  gTextViewSet = textViewSet;
}

void QV_UI_SET_METERS(QVUIMETERSETUP setup) { gMeterSetup = setup; }
void QV_UI_SET_DISPLAYS(QVUILCDINIT lcdInit, QVUIASKTEXT askText) {
  gLcdInit = lcdInit;
  gAskText = askText;
}

// Supplies the slider, progress, tab strip and colour entries. The pointer is read at each call,
// so the module's table must stay in place.
void QV_UI_SET_PANEL_CONTROLS(const QVUISERVICES* controls) { gPanelControls = controls; }

void QV_UI_SET_SELECT_HOST(QVUISELECTHOST selectHost) { gSelectHost = selectHost; }

// The list question is not reached through the table: its caller gets it from QV_UI_ASK_LIST.
void QV_UI_SET_STD_DIALOGS(QVUIALERT alert, QVUIASKLISTITEM askListItem, QVUIASKLIST askList) {
  gAlert = alert;
  gAskListItem = askListItem;
  gAskList = askList;
}

// Null until QV_UI_SET_STD_DIALOGS has run, so the caller tests it before calling.
QVUIASKLIST QV_UI_ASK_LIST() { return gAskList; }

// The entries for count, selection, click and edit are called after testing only that a table is
// present, so the module fills these in; the others may be left null.
void QV_UI_SET_COLUMN_LISTS(const QVUISERVICES* lists) { gColumnLists = lists; }
void QV_UI_SET_POPUP_COPY(QVUIPOPUPCOPY copy) { gPopupCopy = copy; }

void QV_UI_SET_TIMED_ALERT(QVUIALERTTIMED alert) { gAlertTimed = alert; }

void QV_UI_SET_OBJURL(QVUIASKOBJURL askObjectUrl) { gAskObjectUrl = askObjectUrl; }

void QV_UI_SET_MESSAGE_WINDOWS(QVUIMESSAGEWINDOWNEW make, QVUIMESSAGEWINDOWMARK mark, QVUIMESSAGESHOW show,
                               QVUIMESSAGEHIDE hide) {
  gMessageWindowNew = make;
  gMessageWindowMark = mark;
  gMessageShow = show;
  gMessageHide = hide;
}

// The adjuster runs from menuSetup and the menu procedure from handleFrameworkMenu, each after the
// window menu has had its turn.
void QV_UI_SET_TEXT_WINDOWS(void (*showAbout)(), QVUITEXTMENU menus, void (*adjustMenus)()) {
  gShowAbout = showAbout;
  gTextMenus = menus;
  gTextAdjustMenus = adjustMenus;
}

void QV_UI_SET_POPUPS(QVUIPOPUPINIT init) { gPopupInit = init; }

void QV_UI_SET_QUESTIONS(QVUIASKQUESTION askQuestion, QVUIASKDATE askDate) {
  gAskQuestion = askQuestion;
  gAskDate = askDate;
}

const QVUISERVICES* QV_UI_TABLE() {
  // Built once, on the first call; C++ makes other threads wait while a function's static is being
  // initialised. The installed modules are not frozen into it, since the entries read their
  // globals when called.
  static const QVUISERVICES table = _BUILD();
  return &table;
}
