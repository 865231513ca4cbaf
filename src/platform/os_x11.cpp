// The presenter's Xlib back end. Each visible window of the list is one X top-level window of its
// structure size; the window manager is asked for no decorations, our position, a fixed size, our
// stacking and a UTF-8 title. Pixels go out by XPutImage in the visual's own masks, only the
// rectangle that changed since the last flush; an Expose puts the kept image again.
#include "platform/os_x11.h"

#include <poll.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/os_cursor.h"
#include "platform/os_event.h"
#include "platform/os_fullscreen.h"
#include "platform/os_input.h"
#include "platform/os_menu.h"
#include "platform/os_present.h"
#include "platform/os_screens.h"
#include "platform/os_surface.h"
#include "platform/os_text.h"

// Xlib last: its macros (None, True, Status, ...) must not reach our headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// What the display has been told about one window. Each flush compares these fields with the live
// OS_WINDOW and sends just the differences, so a field may change only together with the request
// that makes it true on the server. Hosts are made for a window's first showing and kept while it
// is hidden.
struct Host {
  OS_WINDOW* w = nullptr;
  Window xid = 0;
  // The kind and layer the host was made with; OS_X11_FLUSH drops and remakes the host when either
  // differs. -2 equals none of the layer constants, where -1 is already kOS_LAYER_NONE.
  int kind = -1, layer = -2;
  bool override = false;
  int fullScreen = -1;               // the screen it covers in the display's full-screen state
  // At most one of the two is set: iconifying clears mapped, mapping clears iconic, hiding clears
  // both. Pixels and stacking are sent for mapped hosts alone.
  bool mapped = false, iconic = false;
  OS_RECT placed{0, 0, 0, 0};        // structure rectangle last sent
  std::uint32_t opacity = 0xFFFFFFFFu;
  std::string title;
  // Set with the first title sent. Without it a window with an empty title would compare equal to
  // a new host's empty title and get no name property.
  bool titled = false;
  OS_SURFACE* kept = nullptr;        // what the X window shows
  // The next picture is composed here, compared with kept and then swapped with it, so the two
  // surfaces take turns and an unchanged window size needs no new surface.
  OS_SURFACE* scratch = nullptr;
  XImage* image = nullptr;           // kept, in the display's format
};

// Filled by position from the list in _INTERN_ATOMS, so the order of these fields and of the names
// there must stay the same.
struct Atoms {
  Atom protocols, deleteWindow, name, utf8, type, typeNormal, typeDesktop, typeUtility, typeToolbar, typeDialog,
      typeDock, typeTooltip, typeMenu, strut, strutPartial, motif, opacity, state, stateFullScreen;
};

// Everything tied to one connection. _DETACH assigns a fresh State, so the initial values here are
// also the detached state, and d being null is the test for it.
struct State {
  Display* d = nullptr;
  int screen = 0;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  int fd = -1;
  GC gc = nullptr;
  Atoms atom{};
  // Position and width of the red, green and blue fields in a pixel, set by _TRUE_COLOR_32 and
  // used by _CONVERT.
  int shift[3] = {0, 0, 0}, bits[3] = {0, 0, 0};
  bool lsb = true;                   // the images' byte order
  // Held by pointer so that a Host* stays valid while the vector grows.
  std::vector<std::unique_ptr<Host>> hosts;
  std::vector<Window> order;         // the stacking last sent, front first
  Window bar = 0;
  OS_SURFACE* barImage = nullptr;
  XImage* barX = nullptr;
  std::string barDrawn;              // what the bar shows, to redraw only on a change
  std::vector<Window> edges;         // the overlay's outlines, four windows each
  // Starts at a value that makes the first _SYNC_CURSOR send a cursor, as long as the shown id is
  // a different one.
  std::uint16_t cursorShown = 0xFFFF;
  std::uint32_t cursorShape = 0;
  Cursor cursor = 0;
  Window pulldown = 0;
  bool tracking = false;             // a menu is shown: its loop alone reads the display
  std::uint32_t bells = 0;
  bool lost = false;
  std::string name;
  SteadyClock::time_point lastFlush{};
} g;

// Turns a title's single-byte characters into UTF-8 through the text layer's table. A character
// that maps to U+00E9 becomes C3 A9, one that maps to U+2022 becomes E2 80 A2. Three bytes is the
// longest form written, enough up to U+FFFF.
std::string _UTF8(const std::string& codePage) {
  std::string out;
  for (unsigned char c : codePage) {
    const std::uint32_t u = OS_TEXT_TO_UNICODE(c);
    if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else {
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

void _LOG(const std::string& text) { _OS_PRESENT_LOG(text.c_str()); }

// Replaces Xlib's default handler, which ends the process. A failed request is logged and the
// program goes on; the request itself has had no effect.
int _ON_ERROR(Display* d, XErrorEvent* e) {
  char text[256];
  XGetErrorText(d, e->error_code, text, sizeof text);
  _LOG("Display error passed over: " + std::string(text) + " (request " + std::to_string(int(e->request_code)) +
       "." + std::to_string(int(e->minor_code)) + ")");
  return 0;
}

// The connection is gone: remember it; the presenter detaches once Xlib has returned.
int _ON_IO_ERROR(Display*) {
  g.lost = true;
  return 0;
}

// Xlib calls this after the I/O error handler has returned. Its default ends the process;
// returning from here lets the interrupted Xlib call return to us, so that _CHECK_LOST can clean
// up.
void _ON_IO_EXIT(Display*, void*) { g.lost = true; }

// ---- pixels ----

XImage* _NEW_IMAGE(int width, int height) {
  // The buffer has to come from malloc's family because XDestroyImage frees it along with the
  // image. If no image is made, the buffer is still ours and is freed below.
  char* data = static_cast<char*>(std::calloc(std::size_t(width) * std::size_t(height), 4));
  if (!data) return nullptr;
  XImage* im = XCreateImage(g.d, g.visual, unsigned(g.depth), ZPixmap, 0, data, unsigned(width), unsigned(height), 32,
                            width * 4);
  if (!im) std::free(data);
  return im;
}

void _FREE_IMAGE(XImage** im) {
  if (*im) XDestroyImage(*im);  // frees the data too
  *im = nullptr;
}

// Our A, R, G, B bytes into the visual's masks, in the image's byte order.
void _CONVERT(const OS_SURFACE* s, XImage* im, OS_RECT r) {
  // Alpha is dropped, since opacity is a window property and not part of the pixels. With masks
  // FF0000, 00FF00 and 0000FF, the bytes FF 12 34 56 give v = 0x00123456, stored as 56 34 12 00
  // for LSBFirst and 00 12 34 56 otherwise.
  for (int y = r.top; y < r.bottom; ++y) {
    const std::uint8_t* from = s->pixels.data() + std::size_t(y) * s->rowBytes + std::size_t(r.left) * 4;
    std::uint8_t* to = reinterpret_cast<std::uint8_t*>(im->data) + std::size_t(y) * std::size_t(im->bytes_per_line) +
                       std::size_t(r.left) * 4;
    for (int x = r.left; x < r.right; ++x, from += 4, to += 4) {
      const std::uint32_t v = (std::uint32_t(from[1] >> (8 - g.bits[0])) << g.shift[0]) |
                              (std::uint32_t(from[2] >> (8 - g.bits[1])) << g.shift[1]) |
                              (std::uint32_t(from[3] >> (8 - g.bits[2])) << g.shift[2]);
      if (g.lsb) {
        to[0] = std::uint8_t(v);
        to[1] = std::uint8_t(v >> 8);
        to[2] = std::uint8_t(v >> 16);
        to[3] = std::uint8_t(v >> 24);
      } else {
        to[0] = std::uint8_t(v >> 24);
        to[1] = std::uint8_t(v >> 16);
        to[2] = std::uint8_t(v >> 8);
        to[3] = std::uint8_t(v);
      }
    }
  }
}

// The bounding rectangle of the rows and columns where two surfaces of one size differ.
OS_RECT _DIFF(const OS_SURFACE* a, const OS_SURFACE* b) {
  // Equal rows are skipped with one comparison; in a differing row the scan runs inward from both
  // ends. Differences at x 3, y 2 and at x 7, y 5 alone give top 2, left 3, bottom 6, right 8.
  // Equal surfaces give an empty rectangle, which _SYNC_PIXELS takes as nothing to send.
  int top = -1, bottom = -1, left = a->width, right = 0;
  const std::size_t rowBytes = std::size_t(a->width) * 4;
  for (int y = 0; y < a->height; ++y) {
    const std::uint8_t* pa = a->pixels.data() + std::size_t(y) * a->rowBytes;
    const std::uint8_t* pb = b->pixels.data() + std::size_t(y) * b->rowBytes;
    if (std::memcmp(pa, pb, rowBytes) == 0) continue;
    if (top < 0) top = y;
    bottom = y + 1;
    int l = 0;
    while (l < a->width && std::memcmp(pa + l * 4, pb + l * 4, 4) == 0) ++l;
    int r = a->width;
    while (r > l && std::memcmp(pa + (r - 1) * 4, pb + (r - 1) * 4, 4) == 0) --r;
    left = std::min(left, l);
    right = std::max(right, r);
  }
  if (top < 0) return {0, 0, 0, 0};
  return {std::int16_t(top), std::int16_t(left), std::int16_t(bottom), std::int16_t(right)};
}

// Image and window share one coordinate system, so the rectangle serves as source and destination.
// The check also keeps a negative width or height, which _EXPOSE can produce by clipping, from
// becoming a huge unsigned number.
void _PUT(Window xid, XImage* im, OS_RECT r) {
  if (!im || r.bottom <= r.top || r.right <= r.left) return;
  XPutImage(g.d, xid, g.gc, im, r.left, r.top, r.left, r.top, unsigned(r.right - r.left), unsigned(r.bottom - r.top));
}

// ---- window properties ----

void _SET_ATOM(Window xid, Atom property, Atom value) {
  // Xlib takes format 32 data as an array of long, whatever the size of long, and Atom is an
  // unsigned long, so its address can be passed as it is.
  XChangeProperty(g.d, xid, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
}

// Equal minimum and maximum sizes tell the window manager that the user may not resize the window;
// the program does that itself through its grow box. It has to be repeated at each size change, or
// the old limits would contradict the new size.
void _SET_FIXED_SIZE(Window xid, const OS_RECT& st) {
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  hints->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
  hints->x = st.left;
  hints->y = st.top;
  hints->width = hints->min_width = hints->max_width = st.right - st.left;
  hints->height = hints->min_height = hints->max_height = st.bottom - st.top;
  XSetWMNormalHints(g.d, xid, hints);
  XFree(hints);
}

// The full-screen and override cases come before the layer, because both kinds of window can also
// be in the front layer and would otherwise be typed as utility windows.
Atom _TYPE_OF(const Host& h) {
  if (h.fullScreen >= 0) return g.atom.typeNormal;
  if (h.override) return g.atom.typeTooltip;
  switch (h.layer) {
    case kOS_LAYER_BACKGROUND: return g.atom.typeDesktop;
    case kOS_LAYER_PALETTE: return g.atom.typeUtility;
    case kOS_LAYER_TOOLBAR: return g.atom.typeToolbar;
    case kOS_LAYER_DIALOG: return g.atom.typeDialog;
    case kOS_LAYER_FRONT: return g.atom.typeUtility;
    default: return g.atom.typeNormal;
  }
}

// Makes an unmapped window at a global rectangle. The size is raised to at least 1 by 1 because X
// refuses a zero width or height. It takes the current cursor, so windows made later match those
// _SYNC_CURSOR has already updated.
Window _NEW_WINDOW(OS_RECT st, bool override, long events) {
  XSetWindowAttributes a{};
  a.background_pixmap = 0;  // None: nothing is painted before our pixels
  a.border_pixel = 0;
  a.override_redirect = override ? 1 : 0;
  a.event_mask = events;
  a.backing_store = Always;
  a.cursor = g.cursor;
  const unsigned long mask = CWBackPixmap | CWBorderPixel | CWOverrideRedirect | CWEventMask | CWBackingStore |
                             (g.cursor ? CWCursor : 0);
  return XCreateWindow(g.d, g.root, st.left, st.top, unsigned(std::max(1, st.right - st.left)),
                       unsigned(std::max(1, st.bottom - st.top)), 0, CopyFromParent, InputOutput, CopyFromParent, mask,
                       &a);
}

void _NO_DECORATIONS(Window xid) {
  long hints[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
  XChangeProperty(g.d, xid, g.atom.motif, g.atom.motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints),
                  5);
}

constexpr long kWindowEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                               KeyReleaseMask | FocusChangeMask | StructureNotifyMask;

// A full-screen window asks the window manager for the display's full-screen state: set on the
// window before it is mapped, and through the root for a mapped one (EWMH: 1 add, 0 remove).
void _SET_FULL_SCREEN_STATE(Host& h, int screen) {
  // Any screen number from 0 up means on, a negative one off. The property is what a window
  // manager reads when the window is mapped; a mapped window needs the message as well, since
  // changing the property alone is not a request.
  const bool on = screen >= 0;
  if (on)
    _SET_ATOM(h.xid, g.atom.state, g.atom.stateFullScreen);
  else
    XDeleteProperty(g.d, h.xid, g.atom.state);
  if (h.mapped) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = h.xid;
    e.xclient.message_type = g.atom.state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = long(g.atom.stateFullScreen);
    e.xclient.data.l[3] = 1;  // from a normal application
    XSendEvent(g.d, g.root, 0, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }
  h.fullScreen = screen;
}

void _MAKE_HOST(Host& h) {
  const OS_RECT st = OS_WIN_STRUCTURE(h.w);
  h.kind = h.w->kind;
  h.layer = h.w->layer;
  h.fullScreen = OS_FULLSCREEN_SCREEN_OF(h.w);
  // a full-screen window is the window manager's to place over the screen, so it is not kept from it
  h.override = h.fullScreen < 0 && h.layer == kOS_LAYER_FRONT && h.kind == kOS_WIN_PLAIN;
  h.xid = _NEW_WINDOW(st, h.override, kWindowEvents);
  h.placed = st;
  XSetWMProtocols(g.d, h.xid, &g.atom.deleteWindow, 1);
  _NO_DECORATIONS(h.xid);
  _SET_FIXED_SIZE(h.xid, st);
  _SET_ATOM(h.xid, g.atom.type, _TYPE_OF(h));
  XClassHint cls{const_cast<char*>("tavik-device-server"), const_cast<char*>("TAVIK")};
  XSetClassHint(g.d, h.xid, &cls);
  if (h.fullScreen >= 0) _SET_FULL_SCREEN_STATE(h, h.fullScreen);
  // The link can be made only if the parent has its X window already. The flush walks the list
  // front first, and an open drawer lies directly behind its parent, so the parent is normally
  // handled first.
  if (h.w->parent) {
    for (auto& o : g.hosts)
      if (o->w == h.w->parent && o->xid) XSetTransientForHint(g.d, h.xid, o->xid);
  }
  // From here on the presenter can turn the X window number in an event into the OS_WINDOW;
  // _DROP_HOST undoes it.
  OS_PRESENT_BIND(std::uint32_t(h.xid), h.w);
}

// Must not look through h.w: the flush calls this for windows that have been disposed of, whose
// pointer is stale. After a lost connection just the local images and surfaces are released and no
// request is sent.
void _DROP_HOST(Host& h) {
  if (h.xid) {
    OS_PRESENT_UNBIND(std::uint32_t(h.xid));
    if (!g.lost) XDestroyWindow(g.d, h.xid);
  }
  h.xid = 0;
  _FREE_IMAGE(&h.image);
  OS_SURF_DISPOSE(h.kept);
  OS_SURF_DISPOSE(h.scratch);
  h.kept = h.scratch = nullptr;
}

// Alpha as the window manager's opacity: 0 to 0xFFFFFFFF, read to four decimals so that the
// framework's 0.75 and 0.2 give 0xBFFFFFFF and 0x33333333.
std::uint32_t _OPACITY(float alpha) {
  // The float 0.2 is slightly above 0.2 as a double; without the rounding it would give 0x3333333F
  // instead of 0x33333333.
  const double a = std::round(double(alpha) * 10000.0) / 10000.0;
  return std::uint32_t(std::floor(std::clamp(a, 0.0, 1.0) * 4294967295.0));
}

// Sends full-screen state, place, title and opacity, each only if it differs from what the host
// remembers. It runs for hidden windows that have a host too, so they are up to date when mapped
// again.
void _SYNC_PROPERTIES(Host& h) {
  const int full = OS_FULLSCREEN_SCREEN_OF(h.w);
  if (full != h.fullScreen) _SET_FULL_SCREEN_STATE(h, full);
  const OS_RECT st = OS_WIN_STRUCTURE(h.w);
  if (std::memcmp(&st, &h.placed, sizeof st) != 0) {
    const bool resized =
        st.right - st.left != h.placed.right - h.placed.left || st.bottom - st.top != h.placed.bottom - h.placed.top;
    // The new limits go out before the resize, so that a window manager applying the old fixed
    // size does not hold the window to it.
    if (resized) _SET_FIXED_SIZE(h.xid, st);
    XMoveResizeWindow(g.d, h.xid, st.left, st.top, unsigned(std::max(1, st.right - st.left)),
                      unsigned(std::max(1, st.bottom - st.top)));
    h.placed = st;
  }
  if (!h.titled || h.title != h.w->title) {
    const std::string utf8 = _UTF8(h.w->title);
    XChangeProperty(g.d, h.xid, g.atom.name, g.atom.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
    h.title = h.w->title;
    h.titled = true;
  }
  const std::uint32_t opacity = _OPACITY(h.w->alpha);
  if (opacity != h.opacity) {
    // Fully opaque is expressed by having no property at all, which is also how a new window
    // starts and why h.opacity begins at 0xFFFFFFFF.
    if (opacity == 0xFFFFFFFFu) {
      XDeleteProperty(g.d, h.xid, g.atom.opacity);
    } else {
      // Format 32 data is read as long, so the 32-bit value is widened first; passing the address
      // of opacity itself would make Xlib read past it where long has 64 bits.
      long value = long(opacity);
      XChangeProperty(g.d, h.xid, g.atom.opacity, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    }
    h.opacity = opacity;
  }
}

// Composes the window, finds what changed since the last time and sends that rectangle. With no
// earlier picture, a new size or no image, the whole window counts as changed.
void _SYNC_PIXELS(Host& h) {
  if (!OS_WIN_COMPOSE_WINDOW(h.w, &h.scratch)) return;
  OS_RECT dirty{0, 0, h.scratch->height, h.scratch->width};
  const bool sameSize = h.kept && h.image && h.kept->width == h.scratch->width && h.kept->height == h.scratch->height;
  if (sameSize) {
    dirty = _DIFF(h.kept, h.scratch);
  } else {
    _FREE_IMAGE(&h.image);
    h.image = _NEW_IMAGE(h.scratch->width, h.scratch->height);
  }
  // Done even when nothing is sent, so that kept is the newest picture. Only the changed rectangle
  // is converted below, which is enough because image already holds the rest. If no image could be
  // made, the next flush fails the sameSize test and tries again.
  std::swap(h.kept, h.scratch);
  if (!h.image || dirty.bottom <= dirty.top) return;
  _CONVERT(h.kept, h.image, dirty);
  _PUT(h.xid, h.image, dirty);
}

Host* _HOST_OF(const OS_WINDOW* w) {
  for (auto& h : g.hosts)
    if (h->w == w) return h.get();
  return nullptr;
}

Host* _HOST_BY_XID(Window xid) {
  for (auto& h : g.hosts)
    if (h->xid == xid) return h.get();
  return nullptr;
}

// ---- the menu bar ----

std::int16_t _FONT() {
  for (const OS_TEXT_FAMILY& f : OS_TEXT_FAMILIES())
    if (f.name == "Geneva") return f.number;
  return 0;
}

void _DRAW_TEXT(OS_SURFACE* s, const std::string& text, int h, int v, bool enabled) {
  s->textFont = _FONT();
  s->textSize = 12;
  s->textFace = 0;
  OS_SURF_SET_FORE(s, enabled ? OS_RGB{0, 0, 0} : OS_RGB{0x8080, 0x8080, 0x8080});
  OS_SURF_MOVE_TO(s, std::int16_t(h), std::int16_t(v));
  OS_TEXT_DRAW(s, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Redraws the bar only when its description changes. For a bar 800 by 20 with File enabled and
// Edit disabled that is "800x20|File1|Edit0". Whatever is drawn in the bar has to be part of this
// string, or a change to it would not show.
void _SYNC_BAR() {
  OS_SCREEN main{};
  OS_SCREENS_GET(&main, 1);
  const int width = main.rect.right - main.rect.left, height = OS_SCREENS_MENUBAR_HEIGHT();
  if (width < 1 || height < 1) return;
  std::string drawn = std::to_string(width) + "x" + std::to_string(height);
  const OS_MENUBAR* bar = OS_MENUBAR_GET();
  if (bar)
    for (const OS_MENU* m : bar->menus) drawn += "|" + m->title + (m->enabled ? "1" : "0");
  if (drawn == g.barDrawn && g.barImage) return;
  g.barDrawn = drawn;
  if (!g.barImage || g.barImage->width != width || g.barImage->height != height) {
    OS_SURF_DISPOSE(g.barImage);
    _FREE_IMAGE(&g.barX);
    g.barImage = OS_SURF_NEW(width, height, 32);
    g.barX = g.barImage ? _NEW_IMAGE(width, height) : nullptr;
    XMoveResizeWindow(g.d, g.bar, 0, 0, unsigned(width), unsigned(height));
  }
  if (!g.barImage || !g.barX) return;
  OS_SURFACE* s = g.barImage;
  OS_SURF_FILL_RGB(s, {0, 0, std::int16_t(height - 1), std::int16_t(width)}, OS_RGB{0xFFFF, 0xFFFF, 0xFFFF});
  // The last pixel row is the black line under the bar; the fill above stops one row short of it.
  OS_SURF_FILL_RGB(s, {std::int16_t(height - 1), 0, std::int16_t(height), std::int16_t(width)}, OS_RGB{0, 0, 0});
  if (bar)
    for (const OS_MENU* m : bar->menus) {
      OS_RECT r{};
      if (OS_MENUBAR_TITLE_RECT(m->id, &r)) _DRAW_TEXT(s, m->title, r.left + 10, height - 7, m->enabled);
    }
  _CONVERT(s, g.barX, {0, 0, std::int16_t(height), std::int16_t(width)});
  _PUT(g.bar, g.barX, {0, 0, std::int16_t(height), std::int16_t(width)});
}

// The bar is a window of its own outside g.hosts, mapped for as long as the display is attached.
// Its drawing is left to the _SYNC_BAR of the next flush.
void _MAKE_BAR() {
  OS_SCREEN main{};
  OS_SCREENS_GET(&main, 1);
  const std::int16_t height = OS_SCREENS_MENUBAR_HEIGHT();
  g.bar = _NEW_WINDOW({0, 0, height, main.rect.right}, false, kWindowEvents);
  _NO_DECORATIONS(g.bar);
  _SET_ATOM(g.bar, g.atom.type, g.atom.typeDock);
  // The order is left, right, top, bottom, so this reserves the bar's height at the top edge and
  // keeps maximised windows of other programs below it.
  long strut[4] = {0, 0, height, 0};
  XChangeProperty(g.d, g.bar, g.atom.strut, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(strut),
                  4);
  // The same reservation with the stretch it covers: entries 8 and 9 are the first and last column
  // of the top strip, both included, so a 1920-pixel screen gives 0 and 1919.
  long partial[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, long(main.rect.right) - 1, 0, 0};
  XChangeProperty(g.d, g.bar, g.atom.strutPartial, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(partial), 12);
  XMapWindow(g.d, g.bar);
  OS_PRESENT_BIND_MENUBAR(std::uint32_t(g.bar));
}

// ---- overlay, cursor ----

void _SYNC_OVERLAY() {
  const std::vector<OS_RECT> outlines = OS_WIN_OVERLAY();
  const std::size_t want = outlines.size() * 4;
  while (g.edges.size() < want) {
    Window e = _NEW_WINDOW({0, 0, 1, 1}, true, 0);
    // _NEW_WINDOW sets no background; with a black one the server paints the edge itself, so edges
    // need no image and no expose events.
    XSetWindowBackground(g.d, e, BlackPixel(g.d, g.screen));
    g.edges.push_back(e);
  }
  for (std::size_t i = 0; i < g.edges.size(); ++i) {
    if (i >= want) {
      XUnmapWindow(g.d, g.edges[i]);
      continue;
    }
    const OS_RECT& r = outlines[i / 4];
    const int w = std::max(1, r.right - r.left), hgt = std::max(1, r.bottom - r.top);
    int x = r.left, y = r.top, ew = w, eh = 1;
    // Edges come in the order top, bottom, left, right. An outline with top 10, left 20, bottom
    // 60, right 120 gives 100 by 1 at y 10 and y 59, and 1 by 50 at x 20 and x 119.
    switch (i % 4) {
      case 0: break;
      case 1: y = r.bottom - 1; break;
      case 2: ew = 1; eh = hgt; break;
      default: x = r.right - 1; ew = 1; eh = hgt; break;
    }
    XMoveResizeWindow(g.d, g.edges[i], x, y, unsigned(ew), unsigned(eh));
    XMapRaised(g.d, g.edges[i]);
  }
}

// Mirrors the bits of a byte by swapping nibbles, then pairs, then neighbours: B0 becomes 0B, 0E
// and at last 0D. It is needed because X bitmap data has the leftmost pixel in the lowest bit,
// while the cursor rows have it in the highest.
std::uint8_t _REVERSE(std::uint8_t b) {
  b = std::uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = std::uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return std::uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void _SYNC_CURSOR() {
  const std::uint16_t id = OS_CURSOR_SHOWN();
  // The id alone decides: a different image under the same id is not sent again.
  if (id == g.cursorShown) return;
  g.cursorShown = id;
  Cursor c = 0;
  if (id == 0 || id == 2001) {
    c = XCreateFontCursor(g.d, XC_left_ptr);
    g.cursorShape = 0;
  } else if (id == 4) {
    c = XCreateFontCursor(g.d, XC_watch);
    g.cursorShape = 4;
  } else {
    const OS_CURSOR image = OS_CURSOR_SHOWN_IMAGE();
    unsigned char data[32], mask[32];
    for (int row = 0; row < 16; ++row) {
      // Each row is 16 bits with the left half in the high byte, so that byte goes first and each
      // byte is mirrored by itself.
      data[row * 2] = _REVERSE(std::uint8_t(image.data[row] >> 8));
      data[row * 2 + 1] = _REVERSE(std::uint8_t(image.data[row]));
      mask[row * 2] = _REVERSE(std::uint8_t(image.mask[row] >> 8));
      mask[row * 2 + 1] = _REVERSE(std::uint8_t(image.mask[row]));
    }
    Pixmap pd = XCreateBitmapFromData(g.d, g.root, reinterpret_cast<char*>(data), 16, 16);
    Pixmap pm = XCreateBitmapFromData(g.d, g.root, reinterpret_cast<char*>(mask), 16, 16);
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xFFFF;
    black.flags = white.flags = DoRed | DoGreen | DoBlue;
    // X refuses a hot spot outside the 16 by 16 shape, so it is held to 0..15. The pixmaps can go
    // right afterwards, as the cursor no longer needs them.
    c = XCreatePixmapCursor(g.d, pd, pm, &black, &white, unsigned(std::clamp<int>(image.hotH, 0, 15)),
                            unsigned(std::clamp<int>(image.hotV, 0, 15)));
    XFreePixmap(g.d, pd);
    XFreePixmap(g.d, pm);
    g.cursorShape = id;
  }
  // The new cursor is given to the existing windows before the old one is freed, and is stored in
  // g.cursor for windows made later.
  for (auto& h : g.hosts)
    if (h->xid) XDefineCursor(g.d, h->xid, c);
  if (g.bar) XDefineCursor(g.d, g.bar, c);
  if (g.cursor) XFreeCursor(g.d, g.cursor);
  g.cursor = c;
}

// ---- events ----

void _DETACH();

// The one place that turns a lost connection into a detach. The Xlib error handlers just set the
// flag, because closing the display inside them would pull it from under the Xlib call in
// progress. After true, g has been reset or is about to be, so callers must stop using g.d and
// hosts.
bool _CHECK_LOST() {
  if (!g.lost || !g.d) return g.lost;
  _LOG("Lost the display " + g.name + "; going on without it");
  _DETACH();
  return true;
}

bool _OURS(Window w) { return w && (w == g.bar || _HOST_BY_XID(w)); }

// Whether a window manager runs on the screen: it owns the screen's WM_Sn selection.
bool _WINDOW_MANAGER() {
  const std::string selection = "WM_S" + std::to_string(g.screen);
  return XGetSelectionOwner(g.d, XInternAtom(g.d, selection.c_str(), False)) != None;
}

// Without a window manager nobody hands the keyboard on when our last window goes: focus that
// reaches no window (none, the root, or the pointer's window over the bare desktop) is taken by the
// menu bar, so that command keys still reach us. A window manager decides focus itself.
bool _CLAIM_FOCUS() {
  if (!g.bar || _WINDOW_MANAGER()) return false;
  XWindowAttributes a{};
  // Setting the focus to a window that is not viewable is an X error, so an unmapped bar claims
  // nothing.
  if (!XGetWindowAttributes(g.d, g.bar, &a) || a.map_state != IsViewable) return false;
  XSetInputFocus(g.d, g.bar, RevertToPointerRoot, CurrentTime);
  return true;
}

// Asks the server where the focus is now instead of trusting the event, since a move between two
// of our windows brings a FocusOut and a FocusIn that together change nothing for the program.
void _REPORT_FOCUS() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(g.d, &focus, &revert);
  bool ours = _OURS(focus), nowhere = focus == None || focus == g.root;
  // In this mode keys go to whichever window the pointer is over, so the top-level child under the
  // pointer decides.
  if (focus == PointerRoot) {
    Window rootReturn = 0, child = 0;
    int rx, ry, wx, wy;
    unsigned int mask;
    const bool known = XQueryPointer(g.d, g.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    ours = known && _OURS(child);
    nowhere = known && child == None;  // keys would go to the bare desktop
  }
  if (!ours && nowhere) ours = _CLAIM_FOCUS();
  OS_PRESENT_EVENT e{};
  e.type = kOS_PEV_FOCUS;
  e.detail = ours ? 1 : 0;
  OS_PRESENT_MAP(e);
}

// Repaints from the image already in the display's format, without composing anything. The exposed
// rectangle is cut to the kept picture, because the X window may for a moment be larger than it;
// the bar is put whole.
void _EXPOSE(const XExposeEvent& x) {
  Host* h = _HOST_BY_XID(x.window);
  const OS_RECT r{std::int16_t(x.y), std::int16_t(x.x), std::int16_t(x.y + x.height), std::int16_t(x.x + x.width)};
  if (h && h->image && h->kept) {
    const OS_RECT all{0, 0, h->kept->height, h->kept->width};
    _PUT(h->xid, h->image, {std::max(r.top, all.top), std::max(r.left, all.left), std::min(r.bottom, all.bottom),
                            std::min(r.right, all.right)});
  } else if (x.window == g.bar && g.barX && g.barImage) {
    _PUT(g.bar, g.barX, {0, 0, g.barImage->height, g.barImage->width});
  }
}

// What a press, a release and a move share: the window, the point in it and on the screen, the state.
template <typename PointerEvent>
void _POINTER(const PointerEvent& x, OS_PRESENT_EVENT* e) {
  e->window = std::uint32_t(x.window);
  e->x = x.x;
  e->y = x.y;
  e->rootX = x.x_root;
  e->rootY = x.y_root;
  e->state = x.state;
}

// Translates one X event for OS_PRESENT_MAP. Events of no interest leave type at 0, and _DRAIN
// drops those. A run of moves is taken from the queue here, so ev may end up as a later event than
// the one passed in.
OS_PRESENT_EVENT _RECORD(XEvent& ev) {
  OS_PRESENT_EVENT e{};
  switch (ev.type) {
    case ButtonPress:
    case ButtonRelease:
      e.type = ev.type == ButtonPress ? kOS_PEV_PRESS : kOS_PEV_RELEASE;
      _POINTER(ev.xbutton, &e);
      e.detail = ev.xbutton.button;
      break;
    case MotionNotify:
      // Only the last of a run of moves counts; a move after a release stays after it.
      while (XPending(g.d) > 0) {
        XEvent next;
        XPeekEvent(g.d, &next);
        if (next.type != MotionNotify || next.xmotion.window != ev.xmotion.window) break;
        XNextEvent(g.d, &ev);
      }
      e.type = kOS_PEV_MOTION;
      _POINTER(ev.xmotion, &e);
      break;
    case KeyPress:
    case KeyRelease: {
      e.type = ev.type == KeyPress ? kOS_PEV_KEY_DOWN : kOS_PEV_KEY_UP;
      e.window = std::uint32_t(ev.xkey.window);
      e.state = ev.xkey.state;
      // Control stands for command: the key is looked up as typed without it.
      XKeyEvent plain = ev.xkey;
      // With Control held, the C key would be looked up as the control character 03; without it
      // the text is "c". e.state, copied before, still shows that Control was down.
      plain.state &= ~unsigned(ControlMask);
      char text[8] = {};
      KeySym sym = 0;
      const int n = XLookupString(&plain, text, sizeof text, &sym, nullptr);
      e.detail = std::uint32_t(sym);
      // The event carries at most four bytes of text; the clamp also covers the memcpy that
      // follows.
      e.textLength = std::uint8_t(std::clamp(n, 0, 4));
      std::memcpy(e.text, text, e.textLength);
      break;
    }
    case ConfigureNotify:
      if (ev.xconfigure.window == g.root) {
        e.type = kOS_PEV_ROOT_CONFIGURE;
        e.x = ev.xconfigure.width;
        e.y = ev.xconfigure.height;
      } else if (ev.xconfigure.send_event) {
        // Only the window manager's own notices (in root coordinates) are moves of its making.
        Host* h = _HOST_BY_XID(ev.xconfigure.window);
        if (h && (ev.xconfigure.x != h->placed.left || ev.xconfigure.y != h->placed.top)) {
          e.type = kOS_PEV_CONFIGURE;
          e.window = std::uint32_t(ev.xconfigure.window);
          e.x = ev.xconfigure.x;
          e.y = ev.xconfigure.y;
          // Right and bottom are moved using the old left and top, so they must come before those
          // are overwritten. With left 100, right 300 and a notice of x 120, right becomes 320.
          // Recording the new place means that once the program follows the move, _SYNC_PROPERTIES
          // finds no difference and sends nothing back.
          h->placed.right = std::int16_t(h->placed.right + ev.xconfigure.x - h->placed.left);
          h->placed.bottom = std::int16_t(h->placed.bottom + ev.xconfigure.y - h->placed.top);
          h->placed.left = std::int16_t(ev.xconfigure.x);
          h->placed.top = std::int16_t(ev.xconfigure.y);
        }
      }
      break;
    case ClientMessage:
      // The window manager asks, it does not close: the window stays until the program disposes of
      // it.
      if (ev.xclient.message_type == g.atom.protocols && Atom(ev.xclient.data.l[0]) == g.atom.deleteWindow) {
        e.type = kOS_PEV_CLOSE_REQUEST;
        e.window = std::uint32_t(ev.xclient.window);
      }
      break;
    default:
      break;
  }
  return e;
}

// Takes every event Xlib holds or the connection has, without waiting.
void _DRAIN() {
  // A second round is needed after a focus report: its queries may bring new events into Xlib's
  // queue, where waiting on the connection would not reveal them, and a claimed focus sends events
  // of its own. The loop ends with the first round that saw no focus change.
  while (g.d && !g.lost) {
    bool focus = false, any = false;
    while (!g.lost && XPending(g.d) > 0) {
      XEvent ev;
      XNextEvent(g.d, &ev);
      any = true;
      if (ev.type == Expose) {
        _EXPOSE(ev.xexpose);
        continue;
      }
      if (ev.type == FocusIn || ev.type == FocusOut) {
        focus = true;
        continue;
      }
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        continue;
      }
      const OS_PRESENT_EVENT e = _RECORD(ev);
      if (e.type) OS_PRESENT_MAP(e);
    }
    if (focus && !g.lost) _REPORT_FOCUS();
    if (!any || !focus) break;
  }
  _CHECK_LOST();
}

// While a menu is shown its own loop reads the display; the idle passes it runs meanwhile must not.
void _SOURCE(void*) {
  if (!g.tracking) _DRAIN();
}

// Asks Xlib first, because events it has already read are no longer visible to poll. The time is
// cut to whole milliseconds: 0.01 waits up to 10, anything below 0.001 just looks.
bool _WAIT(double seconds) {
  if (!g.d || g.lost) return false;
  if (XPending(g.d) > 0) return true;
  pollfd p{g.fd, POLLIN, 0};
  return poll(&p, 1, int(seconds * 1000)) > 0;
}

// A tracking loop's poll: what the loop changed shows first, then what the display sent.
bool _TRACK_PUMP(OS_POINT* where) {
  OS_X11_FLUSH();
  if (g.d && _WAIT(0.01)) _DRAIN();
  *where = OS_INPUT_MOUSE();
  return g.d && OS_PRESENT_BUTTON_HELD();
}

// ---- pull-downs and pop-ups ----

constexpr int kItemHeight = 18, kSeparatorHeight = 8;
constexpr double kTrackWait = 0.005;  // the longest a shown menu waits between two passes

bool _SEPARATOR(const OS_MENU_ITEM& item) { return !item.text.empty() && item.text[0] == '-'; }

// The menu now open: rect is global and includes the one-pixel border, hilite is the item under
// the pointer counted from 1, with 0 for none.
struct Pulldown {
  const OS_MENU* menu = nullptr;
  OS_RECT rect{};
  int hilite = 0;
};

// Adds up the heights of the items before this one, starting below the border. With rect.top 20
// and the items Open, a separator and Quit, item 3 runs from 21 + 18 + 8 = 47 to 65. The item must
// lie between 1 and the number of items.
OS_RECT _ITEM_RECT(const Pulldown& p, int item) {
  int top = p.rect.top + 1;
  for (int i = 1; i < item; ++i) top += _SEPARATOR(p.menu->items[std::size_t(i - 1)]) ? kSeparatorHeight : kItemHeight;
  const int h = _SEPARATOR(p.menu->items[std::size_t(item - 1)]) ? kSeparatorHeight : kItemHeight;
  return {std::int16_t(top), std::int16_t(p.rect.left + 1), std::int16_t(top + h), std::int16_t(p.rect.right - 1)};
}

// Answers disabled items and separators too; whether an item can be picked is up to _CHOOSABLE.
int _ITEM_AT(const Pulldown& p, int h, int v) {
  if (!p.menu) return 0;
  for (int i = 1; i <= int(p.menu->items.size()); ++i) {
    const OS_RECT r = _ITEM_RECT(p, i);
    if (v >= r.top && v < r.bottom && h >= r.left && h < r.right) return i;
  }
  return 0;
}

bool _CHOOSABLE(const Pulldown& p, int item) {
  if (item < 1 || !p.menu || item > int(p.menu->items.size())) return false;
  const OS_MENU_ITEM& it = p.menu->items[std::size_t(item - 1)];
  return p.menu->enabled && it.enabled && !_SEPARATOR(it);
}

// Paints the whole menu afresh into temporary images on each call, which serves the opening, a
// changed hilite and an expose alike. Without memory for them the window keeps what it shows.
void _DRAW_PULLDOWN(const Pulldown& p) {
  const int width = p.rect.right - p.rect.left, height = p.rect.bottom - p.rect.top;
  OS_SURFACE* s = OS_SURF_NEW(width, height, 32);
  XImage* im = s ? _NEW_IMAGE(width, height) : nullptr;
  if (!s || !im) {
    OS_SURF_DISPOSE(s);
    _FREE_IMAGE(&im);
    return;
  }
  const OS_RECT all{0, 0, std::int16_t(height), std::int16_t(width)};
  OS_SURF_FILL_RGB(s, all, OS_RGB{0, 0, 0});
  OS_SURF_FILL_RGB(s, {1, 1, std::int16_t(height - 1), std::int16_t(width - 1)}, OS_RGB{0xFFFF, 0xFFFF, 0xFFFF});
  for (int i = 1; i <= int(p.menu->items.size()); ++i) {
    OS_RECT r = _ITEM_RECT(p, i);
    r = {std::int16_t(r.top - p.rect.top), std::int16_t(r.left - p.rect.left), std::int16_t(r.bottom - p.rect.top),
         std::int16_t(r.right - p.rect.left)};
    const OS_MENU_ITEM& it = p.menu->items[std::size_t(i - 1)];
    if (_SEPARATOR(it)) {
      const std::int16_t mid = std::int16_t((r.top + r.bottom) / 2);
      OS_SURF_FILL_RGB(s, {mid, r.left, std::int16_t(mid + 1), r.right}, OS_RGB{0x8080, 0x8080, 0x8080});
      continue;
    }
    if (i == p.hilite && _CHOOSABLE(p, i)) OS_SURF_FILL_RGB(s, r, OS_RGB{0x3333, 0x6666, 0xCCCC});
    _DRAW_TEXT(s, (it.checked ? "\x95 " : "  ") + it.text, r.left + 4, r.bottom - 5, _CHOOSABLE(p, i));
    if (it.key && it.key != kOS_MENU_HIERARCHICAL) {
      const std::string key = std::string("^") + char(it.key);
      _DRAW_TEXT(s, key, r.right - 28, r.bottom - 5, _CHOOSABLE(p, i));
    }
  }
  _CONVERT(s, im, all);
  _PUT(g.pulldown, im, all);
  _FREE_IMAGE(&im);
  OS_SURF_DISPOSE(s);
}

// Replaces whichever menu window is open, so sliding along the bar comes through here as well. The
// menu is shifted to stay on the main screen: 120 wide and asked for at 750 on an 800-pixel
// screen, it opens at 680. One larger than the screen starts at 0.
void _OPEN_PULLDOWN(Pulldown& p, const OS_MENU* menu, int left, int top) {
  p.menu = menu;
  int height = 2;
  for (const OS_MENU_ITEM& it : menu->items) height += _SEPARATOR(it) ? kSeparatorHeight : kItemHeight;
  const int width = std::max<int>(OS_MENU_WIDTH(menu) + 40, 80);
  OS_SCREEN main{};
  OS_SCREENS_GET(&main, 1);
  left = std::clamp(left, 0, std::max(0, main.rect.right - width));
  top = std::clamp(top, 0, std::max(0, main.rect.bottom - height));
  p.rect = {std::int16_t(top), std::int16_t(left), std::int16_t(top + height), std::int16_t(left + width)};
  p.hilite = 0;
  if (g.pulldown) XDestroyWindow(g.d, g.pulldown);
  g.pulldown = _NEW_WINDOW(p.rect, true, ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
  _SET_ATOM(g.pulldown, g.atom.type, g.atom.typeMenu);
  XMapRaised(g.d, g.pulldown);
  // The server must have mapped the window before the grab, which fails on a window that is not
  // viewable. As an override-redirect window it is mapped without a window manager's say.
  XSync(g.d, 0);
  _DRAW_PULLDOWN(p);
  // With owner events off, each pointer event is reported relative to the menu window wherever the
  // pointer is. That is why _SELECT_TRACKED works with the root coordinates.
  XGrabPointer(g.d, g.pulldown, 0, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
               GrabModeAsync, 0, 0, CurrentTime);
  XFlush(g.d);
}

void _CLOSE_PULLDOWN() {
  if (!g.pulldown) return;
  if (!g.lost) {
    XUngrabPointer(g.d, CurrentTime);
    XDestroyWindow(g.d, g.pulldown);
    XFlush(g.d);
  }
  g.pulldown = 0;
}

// The menu whose title lies under a global point, or null; title is filled only when one is found
// and may be null if the caller has no use for it.
const OS_MENU* _BAR_MENU_AT(int h, int v, OS_RECT* title) {
  const OS_MENUBAR* bar = OS_MENUBAR_GET();
  if (!bar || v < 0 || v >= OS_SCREENS_MENUBAR_HEIGHT()) return nullptr;
  for (const OS_MENU* m : bar->menus) {
    OS_RECT r{};
    if (OS_MENUBAR_TITLE_RECT(m->id, &r) && h >= r.left && h < r.right) {
      if (title) *title = r;
      return m;
    }
  }
  return nullptr;
}

// Shows our drawn menu with the pointer grabbed until the button comes up (or, when it came up
// already, until the next click) and answers (menu id << 16) | item, 0 for no choice. While it
// waits, the program's idle passes go on between the display's events, so clients and devices are
// served with a menu held open. A menu asked for from inside such a pass is not shown.
std::uint32_t _SELECT_TRACKED(const OS_MENU* menu, OS_POINT where, std::int16_t item);

std::uint32_t _SELECT(const OS_MENU* menu, OS_POINT where, std::int16_t item, void*) {
  if (!g.d || g.lost || g.tracking) return 0;
  // what came before the menu goes to the program as usual
  OS_X11_FLUSH();
  // While this is set, _SOURCE, OS_X11_FLUSH and OS_X11_PUMP leave the event queue alone, so the
  // release that ends the menu reaches the loop below.
  g.tracking = true;
  const std::uint32_t choice = _SELECT_TRACKED(menu, where, item);
  g.tracking = false;
  return choice;
}

std::uint32_t _SELECT_TRACKED(const OS_MENU* menu, OS_POINT where, std::int16_t item) {
  const bool fromBar = menu == nullptr;
  Pulldown p;
  OS_RECT title{};
  if (fromBar) {
    menu = _BAR_MENU_AT(where.h, where.v, &title);
    if (!menu) return 0;
    _OPEN_PULLDOWN(p, menu, title.left, OS_SCREENS_MENUBAR_HEIGHT());
  } else {
    if (menu->items.empty()) return 0;
    Pulldown probe;
    // Measures with the menu placed at 0 how far down the given item starts, so that it can open
    // under the pointer. For item 3 of Open, a separator and Quit that is 27; at where.v 200 the
    // menu opens at 200 - 27 - 9 = 164, and the item spans 191 to 209, centred on the pointer.
    probe.menu = menu;
    probe.rect = {0, 0, 0, 0};
    const int above = item >= 1 && item <= int(menu->items.size()) ? _ITEM_RECT(probe, item).top : 0;
    _OPEN_PULLDOWN(p, menu, where.h, where.v - above - kItemHeight / 2);
  }
  // False if the button came up before the menu was shown. The menu then stays through releases
  // outside its items until a new press sets it.
  bool held = OS_PRESENT_BUTTON_HELD();
  std::uint32_t choice = 0;
  for (bool done = false; !done && g.d && !g.lost;) {
    // The wait wakes for the other event sources too (a client's bytes), and the loop's pass
    // follows every wait, so the program is served as the event loop would serve it.
    const bool ready = XPending(g.d) > 0 || OS_EVENT_WAIT_FD(g.fd, kTrackWait);
    OS_MENU_TRACK_IDLE();
    // The idle pass runs program code that may flush and so find the connection lost and detach;
    // g.d has to be tested again before the next Xlib call.
    if (!ready || !g.d || g.lost) continue;
    while (!done && !g.lost && XPending(g.d) > 0) {
      XEvent ev;
      XNextEvent(g.d, &ev);
      if (ev.type == Expose) {
        if (ev.xexpose.window == g.pulldown)
          _DRAW_PULLDOWN(p);
        else
          _EXPOSE(ev.xexpose);
      } else if (ev.type == MotionNotify) {
        while (XPending(g.d) > 0) {
          XEvent next;
          XPeekEvent(g.d, &next);
          if (next.type != MotionNotify) break;
          XNextEvent(g.d, &ev);
        }
        const int h = ev.xmotion.x_root, v = ev.xmotion.y_root;
        OS_RECT other{};
        const OS_MENU* o = fromBar ? _BAR_MENU_AT(h, v, &other) : nullptr;
        // Dragging onto another title of the bar opens that menu instead; fromBar is false for
        // pop-ups, which stay as they are.
        if (o && o != p.menu) {
          _OPEN_PULLDOWN(p, o, other.left, OS_SCREENS_MENUBAR_HEIGHT());
          continue;
        }
        const int hit = _ITEM_AT(p, h, v);
        if (hit != p.hilite) {
          p.hilite = hit;
          _DRAW_PULLDOWN(p);
        }
      } else if (ev.type == ButtonPress) {
        held = true;
      } else if (ev.type == ButtonRelease) {
        const int h = ev.xbutton.x_root, v = ev.xbutton.y_root;
        const int hit = _ITEM_AT(p, h, v);
        // A release on the title that opened the menu leaves it open for a click.
        if (!held && !hit) continue;
        // Applies while no item is hilited: the menu stays open and waits for the next press, as
        // after a short click on the title.
        if (held && !hit && fromBar && _BAR_MENU_AT(h, v, nullptr) == p.menu && p.hilite == 0) {
          held = false;
          continue;
        }
        // Menu 129 with item 3 gives 0x00810003. The id passes through 16 unsigned bits so that a
        // negative one does not spill beyond the upper half. A release on a separator, a disabled
        // item or outside leaves 0.
        if (_CHOOSABLE(p, hit)) choice = std::uint32_t(std::uint16_t(p.menu->id)) << 16 | std::uint32_t(hit);
        // This loop has taken the release out of Xlib's queue, so it is passed on by hand, as if
        // it fell on the bar; otherwise the program would not hear that the button came up.
        OS_PRESENT_EVENT up{};
        up.type = kOS_PEV_RELEASE;
        up.window = std::uint32_t(g.bar);
        up.x = h;
        up.y = v;
        up.state = ev.xbutton.state;
        up.detail = ev.xbutton.button;
        OS_PRESENT_MAP(up);
        done = true;
      }
    }
  }
  _CLOSE_PULLDOWN();
  _CHECK_LOST();
  return choice;
}

// ---- attach and detach ----

bool _TRUE_COLOR_32() {
  if (g.visual->c_class != TrueColor || g.depth < 24) return false;
  int n = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(g.d, &n);
  bool ok = false;
  for (int i = 0; i < n; ++i)
    if (formats[i].depth == g.depth && formats[i].bits_per_pixel == 32) ok = true;
  if (formats) XFree(formats);
  const unsigned long masks[3] = {g.visual->red_mask, g.visual->green_mask, g.visual->blue_mask};
  for (int i = 0; i < 3; ++i) {
    if (!masks[i]) return false;
    g.shift[i] = std::countr_zero(masks[i]);
    g.bits[i] = std::min(8, std::popcount(masks[i]));
  }
  g.lsb = ImageByteOrder(g.d) == LSBFirst;
  return ok;
}

void _INTERN_ATOMS() {
  const char* names[] = {"WM_PROTOCOLS",
                         "WM_DELETE_WINDOW",
                         "_NET_WM_NAME",
                         "UTF8_STRING",
                         "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_NORMAL",
                         "_NET_WM_WINDOW_TYPE_DESKTOP",
                         "_NET_WM_WINDOW_TYPE_UTILITY",
                         "_NET_WM_WINDOW_TYPE_TOOLBAR",
                         "_NET_WM_WINDOW_TYPE_DIALOG",
                         "_NET_WM_WINDOW_TYPE_DOCK",
                         "_NET_WM_WINDOW_TYPE_TOOLTIP",
                         "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                         "_NET_WM_STRUT",
                         "_NET_WM_STRUT_PARTIAL",
                         "_MOTIF_WM_HINTS",
                         "_NET_WM_WINDOW_OPACITY",
                         "_NET_WM_STATE",
                         "_NET_WM_STATE_FULLSCREEN"};
  // The count 19 appears in the array and in the call, and the results are assigned by position; a
  // new atom has to be added to the names, both counts, the initialiser and Atoms alike.
  Atom a[19] = {};
  XInternAtoms(g.d, const_cast<char**>(names), 19, 0, a);
  g.atom = Atoms{a[0],  a[1],  a[2],  a[3],  a[4],  a[5],  a[6],  a[7],  a[8], a[9],
                 a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18]};
}

// The grant: a frameless black window of our own over the screen, in the display's full-screen
// state; the end disposes of it. Screens are those of the list (the display's one screen).
bool _FULL_BEGIN(int screen, std::uint32_t, OS_WINDOW** window, void** restore) {
  if (!g.d || g.lost) return false;
  OS_SCREEN list[kOS_SCREENS_MAX];
  const int count = OS_SCREENS_GET(list, kOS_SCREENS_MAX);
  if (screen < 0 || screen >= count) return false;
  OS_WINDOW* w = OS_WIN_NEW(kOS_WIN_PLAIN, 0, list[screen].rect);
  if (!w) return false;
  w->layer = kOS_LAYER_FRONT;
  OS_WIN_SET_CONTENT_COLOUR(w, OS_RGB{0, 0, 0});
  // Marked before it is shown, so the flush that makes its host sees a full-screen window.
  // Otherwise a plain window in the front layer would become an override-redirect one, which a
  // window manager does not handle.
  OS_FULLSCREEN_MARK(w, screen);
  OS_WIN_SHOW(w);
  *window = w;
  *restore = w;
  return true;
}

void _FULL_END(void* restore) { OS_WIN_DISPOSE(static_cast<OS_WINDOW*>(restore)); }

// Safe to repeat, as it does nothing once detached. The hooks go first so that no one calls back
// into a half-dismantled state, and the event source goes before XCloseDisplay closes its
// descriptor. The bar and overlay windows end with the connection, and the State assignment comes
// last because the steps before it need g.
void _DETACH() {
  if (!g.d) return;
  OS_FULLSCREEN_SET_PRESENTER(nullptr, nullptr);
  OS_EVENT_SOURCE_REMOVE(g.fd);
  OS_INPUT_SET_PUMP(nullptr);
  OS_MENU_SET_SELECTOR(nullptr, nullptr);
  _CLOSE_PULLDOWN();
  for (auto& h : g.hosts) _DROP_HOST(*h);
  g.hosts.clear();
  OS_SURF_DISPOSE(g.barImage);
  g.barImage = nullptr;
  _FREE_IMAGE(&g.barX);
  // Also after a lost connection: these free Xlib's own records (nothing more is sent then).
  if (g.cursor) XFreeCursor(g.d, g.cursor);
  if (g.gc) XFreeGC(g.d, g.gc);
  XCloseDisplay(g.d);
  g = State{};
}

}  // namespace

// Attaches to a display, the one named by DISPLAY if the argument is empty. An attached display is
// kept and answered with true whatever name is given. On each failure the state is back to
// detached and the program can run without a display.
bool OS_X11_OPEN(const std::string& display) {
  if (g.d) return true;
  XSetErrorHandler(_ON_ERROR);
  XSetIOErrorHandler(_ON_IO_ERROR);
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  const std::string name = display.empty() ? (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") : display;
  if (!d) {
    _LOG("Cannot open the display " + name + "; running without one");
    return false;
  }
  g = State{};
  g.d = d;
  g.name = name;
  // Can be set only for an open connection, and without it a lost display would end the process
  // even though the I/O error handler returns.
  XSetIOErrorExitHandler(d, _ON_IO_EXIT, nullptr);
  g.screen = DefaultScreen(d);
  g.root = RootWindow(d, g.screen);
  g.visual = DefaultVisual(d, g.screen);
  g.depth = DefaultDepth(d, g.screen);
  if (!_TRUE_COLOR_32()) {
    _LOG("The display " + name + " shows no 32-bit TrueColor pixels; running without it");
    XCloseDisplay(d);
    g = State{};
    return false;
  }
  g.fd = ConnectionNumber(d);
  _INTERN_ATOMS();
  g.gc = XCreateGC(d, g.root, 0, nullptr);
  XSelectInput(d, g.root, StructureNotifyMask | FocusChangeMask);
  // Rectangles hold 16-bit coordinates, so a larger display is cut to 32767 instead of wrapping to
  // a negative size.
  const std::int16_t width = std::int16_t(std::min(DisplayWidth(d, g.screen), 32767));
  const std::int16_t height = std::int16_t(std::min(DisplayHeight(d, g.screen), 32767));
  const std::int16_t bar = OS_SCREENS_MENUBAR_HEIGHT();
  // The second rectangle is the part below the menu bar; the minimum keeps its top from passing
  // its bottom on a display lower than the bar.
  const OS_SCREEN screen{{0, 0, height, width}, {std::min(bar, height), 0, height, width}, 32, 1};
  OS_SCREENS_SET(&screen, 1);
  // Comes before the bar is made, so that _NEW_WINDOW finds the cursor to give it.
  _SYNC_CURSOR();
  _MAKE_BAR();
  if (!OS_EVENT_SOURCE_ADD(g.fd, _SOURCE, nullptr)) {
    _LOG("No room for the display among the event sources; running without it");
    _DETACH();
    return false;
  }
  OS_INPUT_SET_PUMP(_TRACK_PUMP);
  OS_MENU_SET_SELECTOR(_SELECT, nullptr);
  OS_FULLSCREEN_SET_PRESENTER(_FULL_BEGIN, _FULL_END);
  XSync(d, 0);
  _DRAIN();
  // Draining may have found the connection lost and detached, which is why g.d is tested again
  // here and gives the answer below.
  if (g.d && !g.lost) _REPORT_FOCUS();
  return g.d != nullptr;
}

void OS_X11_CLOSE() { _DETACH(); }

bool OS_X11_ATTACHED() { return g.d != nullptr && !g.lost; }

// Brings the display in line with the window list: drops stale hosts, makes missing ones, sends
// properties, mapping and pixels, then stacking, overlay, bar and cursor. Nothing reaches the
// screen from the list before this runs. It may detach, so callers must check g.d afterwards.
void OS_X11_FLUSH() {
  if (!g.d || _CHECK_LOST()) return;
  g.lastFlush = SteadyClock::now();
  const std::vector<OS_WINDOW*> list = OS_WIN_LIST();
  // windows that are gone, or whose kind changed under a reused address
  for (auto it = g.hosts.begin(); it != g.hosts.end();) {
    Host& h = **it;
    // The pointer is looked up in the list before anything is read through it, since the window
    // may have been disposed of; the order of the two tests matters.
    const bool live = std::find(list.begin(), list.end(), h.w) != list.end();
    if (live && h.w->kind == h.kind && h.w->layer == h.layer) {
      ++it;
      continue;
    }
    _DROP_HOST(h);
    it = g.hosts.erase(it);
  }
  std::vector<Window> order;
  for (OS_WINDOW* w : list) {
    Host* h = _HOST_OF(w);
    // A window that has not been shown yet gets no X window until it becomes visible.
    if (!h && !w->visible) continue;
    if (!h) {
      g.hosts.push_back(std::make_unique<Host>());
      h = g.hosts.back().get();
      h->w = w;
      _MAKE_HOST(*h);
    }
    _SYNC_PROPERTIES(*h);
    const bool shown = w->visible && !w->collapsed;
    if (w->visible && w->collapsed && !h->iconic) {
      XIconifyWindow(g.d, h->xid, g.screen);
      h->iconic = true;
      h->mapped = false;
    } else if (shown && !h->mapped) {
      XMapWindow(g.d, h->xid);
      h->mapped = true;
      h->iconic = false;
    } else if (!w->visible && (h->mapped || h->iconic)) {
      XUnmapWindow(g.d, h->xid);
      h->mapped = h->iconic = false;
    }
    // Hidden and iconified windows are not composed; their changes are found by the comparison in
    // the first flush after they are mapped again.
    if (h->mapped) {
      _SYNC_PIXELS(*h);
      order.push_back(h->xid);
    }
  }
  // Both the list and XRestackWindows run from the top down, so the order is passed as it is. It
  // is sent only on a change. The overlay is synchronised afterwards so that its outlines are
  // raised above the windows just stacked.
  if (order != g.order && !order.empty()) XRestackWindows(g.d, order.data(), int(order.size()));
  g.order = order;
  _SYNC_OVERLAY();
  _SYNC_BAR();
  _SYNC_CURSOR();
  // Waits for the server to have it all, so that what the program did is on the display when
  // the flush returns (and a lost connection is found here, not later).
  XSync(g.d, 0);
  // While a menu is shown its loop alone takes the display's events (its idle passes flush too):
  // a release taken here would go to the program's queue and the menu would never end.
  if (g.tracking)
    _CHECK_LOST();
  else
    _DRAIN();
}

// Limits idle passes to one flush in 16 ms, about 60 a second. Direct calls of OS_X11_FLUSH are
// not held back, but they restart the interval.
void OS_X11_IDLE() {
  if (!g.d) return;
  if (SteadyClock::now() - g.lastFlush < std::chrono::milliseconds(16)) return;
  OS_X11_FLUSH();
}

// Waits up to the given time for the display and handles what came; the answer says whether a
// display is still attached. During a menu it returns at once without reading, leaving the events
// to the menu's loop.
bool OS_X11_PUMP(double seconds) {
  if (!g.d) return false;
  if (g.tracking) return true;
  if (_WAIT(seconds)) _DRAIN();
  _CHECK_LOST();
  return g.d != nullptr;
}

void OS_X11_BELL() {
  if (!g.d || g.lost) return;
  XBell(g.d, 0);
  // Sent at once, because the request would otherwise sit in Xlib's buffer until the next flush.
  XFlush(g.d);
  ++g.bells;
  _CHECK_LOST();
}

std::uint32_t OS_X11_HANDLE(const OS_WINDOW* w) {
  const Host* h = g.d ? _HOST_OF(w) : nullptr;
  return h ? std::uint32_t(h->xid) : 0;
}

std::uint32_t OS_X11_PULLDOWN_HANDLE() { return std::uint32_t(g.pulldown); }
std::uint32_t OS_X11_BELLS() { return g.bells; }
std::uint32_t OS_X11_CURSOR_SHAPE() { return g.cursorShape; }
// Outline k has the handles 4k to 4k + 3, in the order top, bottom, left, right. Edges no longer
// in use keep their handle while unmapped, so a nonzero answer does not mean that an outline is
// showing.
std::uint32_t OS_X11_OVERLAY_HANDLE(std::size_t n) { return n < g.edges.size() ? std::uint32_t(g.edges[n]) : 0; }
