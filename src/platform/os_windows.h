// The window system inside the process. There is no window server here: windows are records in one
// stacking list (front first), each with a 32-bit backing surface of its content size that the
// drawing contexts draw into. The frames are ours and fixed, so the framework above, not this
// module, decides stacking, hilite and placement; this module only carries out what it is told,
// answers which part of which window lies under a point, tracks the close, zoom and grow boxes with
// the polled mouse (os_input), and turns invalidated content into 'wind' update events carrying one
// bounding rectangle. The compositor paints the desktop only when a presenter or a test asks; its
// buffer is the main screen's picture (OS_SURF_DESKTOP) that copies from the screen read.
//
// Frames (left, top, right, bottom widths around the content): document 1, 22, 1, 1 with a
// 22-pixel title bar, close box at the left, zoom box at the right; floating 1, 16, 1, 1; plain 0;
// drawers 0, attached at the parent's right edge. Titles are drawn through the text layer in the
// title font the framework sets (its appearance's system font), centred in the bar between the
// boxes, cut with an ellipsis where they do not fit and clipped to the bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_surface.h"

// Frame kinds.
enum : int {
  kOS_WIN_DOCUMENT = 0,
  kOS_WIN_FLOATING = 1,
  kOS_WIN_PLAIN = 2,
  kOS_WIN_DRAWER = 3,
};

// The framework's layer of a window, which a presenter turns into the host window's type.
enum : int {
  kOS_LAYER_NONE = -1,          // not told (drawers, windows made by tests)
  kOS_LAYER_BACKGROUND = 0,
  kOS_LAYER_DOCUMENT = 1,
  kOS_LAYER_PALETTE = 2,
  kOS_LAYER_TOOLBAR = 3,
  kOS_LAYER_DIALOG = 4,
  kOS_LAYER_FRONT = 5,
};

// Window attributes.
enum : std::uint32_t {
  kOS_WATTR_CLOSE = 1,
  kOS_WATTR_ZOOM = 2,           // horizontal and vertical zoom
  kOS_WATTR_COLLAPSE = 4,
  kOS_WATTR_NO_SHADOW = 8,
  kOS_WATTR_COMPOSITING = 16,
  kOS_WATTR_HIDE_ON_SUSPEND = 32,
  kOS_WATTR_IN_WINDOW_MENU = 64,
};

// Part codes of OS_WIN_FIND.
enum : std::int16_t {
  kOS_PART_DESKTOP = 0,
  kOS_PART_MENUBAR = 1,
  kOS_PART_CONTENT = 3,
  kOS_PART_TITLE = 4,
  kOS_PART_GROW = 5,            // never answered: views draw and find their grow boxes themselves
  kOS_PART_CLOSE = 6,
  kOS_PART_ZOOM_IN = 7,         // the window is zoomed: a click returns it to its own size
  kOS_PART_ZOOM_OUT = 8,
};

typedef struct OS_WINDOW {
  int kind;                     // kOS_WIN_...
  std::uint32_t attributes;     // kOS_WATTR_...
  OS_RECT content;              // global
  OS_SURFACE* port;             // 32 bits, the content's size
  bool visible;
  bool hilited;
  bool zoomed;                  // part 7 instead of 8 on the zoom box
  bool collapsed;
  float alpha;                  // 0 to 1
  std::string title;            // Windows Latin 1 / Mac Roman bytes as given
  std::uintptr_t refcon;
  OS_RGB contentColour;         // what an update paints first
  std::vector<std::uint32_t> tile;  // 0xAARRGGBB; when not empty it is painted instead
  int tileWidth, tileHeight;
  OS_RECT update;               // local; empty when nothing is invalid
  bool updatePosted;            // a 'wind' update event is in the queue
  struct OS_WINDOW* parent;     // drawers
  int layer;                    // kOS_LAYER_..., set by the framework
} OS_WINDOW;

// ---- windows ----
// A hidden, unhilited window in front of all others; NULL for an empty content rectangle or no memory.
OS_WINDOW* OS_WIN_NEW(int kind, std::uint32_t attributes, OS_RECT content);
void OS_WIN_DISPOSE(OS_WINDOW* w);       // NULL and windows already disposed are ignored
bool OS_WIN_EXISTS(const void* w);
// Every window, front first.
std::vector<OS_WINDOW*> OS_WIN_LIST();
void OS_WIN_FRAME_WIDTHS(const OS_WINDOW* w, std::int16_t* left, std::int16_t* top, std::int16_t* right,
                         std::int16_t* bottom);
OS_RECT OS_WIN_STRUCTURE(const OS_WINDOW* w);  // content grown by the frame, global

// ---- state the framework sets ----
void OS_WIN_SHOW(OS_WINDOW* w);          // invalidates the whole content
void OS_WIN_HIDE(OS_WINDOW* w);
void OS_WIN_BRING_TO_FRONT(OS_WINDOW* w);
void OS_WIN_SEND_BEHIND(OS_WINDOW* w, OS_WINDOW* behind);  // directly behind `behind`
void OS_WIN_HILITE(OS_WINDOW* w, bool on);
void OS_WIN_MOVE(OS_WINDOW* w, std::int16_t h, std::int16_t v);  // the content's global top-left
// New backing surface of the size (pixels kept where both overlap, port state carried over);
// false, unchanged, for a size below 1 or no memory. The grown parts are invalidated.
bool OS_WIN_SIZE(OS_WINDOW* w, std::int16_t width, std::int16_t height);
void OS_WIN_SET_TITLE(OS_WINDOW* w, const std::string& title);
void OS_WIN_SET_ALPHA(OS_WINDOW* w, float alpha);  // clamped to 0..1
void OS_WIN_SET_REFCON(OS_WINDOW* w, std::uintptr_t refcon);
std::uintptr_t OS_WIN_GET_REFCON(const void* w);  // 0 for anything that is not a window
void OS_WIN_SET_CONTENT_COLOUR(OS_WINDOW* w, OS_RGB colour);  // also ends a tile
void OS_WIN_SET_CONTENT_TILE(OS_WINDOW* w, const std::uint32_t* argb, int width, int height);
void OS_WIN_SET_ZOOMED(OS_WINDOW* w, bool zoomed);
// A drawer opens at its parent's right edge and top, directly behind the parent, keeps its own
// size, follows the parent's moves and closes hidden.
void OS_WIN_DRAWER_SET_PARENT(OS_WINDOW* drawer, OS_WINDOW* parent);
void OS_WIN_DRAWER_OPEN(OS_WINDOW* drawer);
void OS_WIN_DRAWER_CLOSE(OS_WINDOW* drawer);

// ---- updates ----
// Adds a local rectangle (NULL: the whole content) to the window's invalid area and posts one
// 'wind' update event (kind 1) for it unless one is queued already.
void OS_WIN_INVAL(OS_WINDOW* w, const OS_RECT* local);
void OS_WIN_VALIDATE(OS_WINDOW* w);
// Paints the invalid area in the content colour or tile and clips the port to it; answers the area.
OS_RECT OS_WIN_BEGIN_UPDATE(OS_WINDOW* w);
void OS_WIN_END_UPDATE(OS_WINDOW* w);   // the invalid area is empty afterwards, the clip lifted

// ---- hit testing and tracking ----
// The part under a global point and the window it belongs to (NULL for parts 0 and 1).
std::int16_t OS_WIN_FIND(OS_POINT where, OS_WINDOW** window);
// The part of one window under a global point, as if it were the only window (0 outside it).
std::int16_t OS_WIN_FIND_IN(const OS_WINDOW* w, OS_POINT where);
// The global rectangle of a box part (close or zoom) of a window; empty when it has none.
OS_RECT OS_WIN_PART_RECT(const OS_WINDOW* w, std::int16_t part);
// Follows the polled mouse until the button is up; true when it was released inside the box.
bool OS_WIN_TRACK_BOX(OS_WINDOW* w, OS_POINT start, std::int16_t part);
// Follows the polled mouse until the button is up, showing the new frame as an outline, and
// answers the new content size as height << 16 | width, or 0 when it did not change. limits holds
// the minimum height and width and the maximum height and width as top, left, bottom, right.
std::uint32_t OS_WIN_TRACK_GROW(OS_WINDOW* w, OS_POINT start, OS_RECT limits);

// ---- compositor ----
// Paints the main screen: the desktop colour, every visible window from back to front (its frame
// active or inactive, its title centred in the title font, its content blended by its alpha), the
// menu-bar strip and the outlines of the overlay; answers the buffer, which is also OS_SURF_DESKTOP.
OS_SURFACE* OS_WIN_COMPOSE();
void OS_WIN_SET_DESKTOP_COLOUR(OS_RGB colour);
// The family (a name of the text layer's list; the box font when it is not listed) and pixel size
// of every title; "Chicago" at 12 until set and after OS_WIN_RESET.
void OS_WIN_SET_TITLE_FONT(const std::string& family, std::uint16_t size);
// A title as the frame draws it in `room` pixels: the font's number, size and metrics, the text
// (cut before an ellipsis when too wide) and its width.
typedef struct OS_TITLE_TEXT {
  std::int16_t font = 0;
  std::uint16_t size = 0;
  int ascent = 0, descent = 0;
  std::string text;
  int width = 0;
} OS_TITLE_TEXT;
OS_TITLE_TEXT OS_WIN_TITLE_TEXT(const std::string& title, int room);
// One window alone as the compositor draws it (frame and content, the content unblended), into a
// 32-bit surface of its structure size that is made or remade as needed; false for a window that
// does not exist or no memory.
bool OS_WIN_COMPOSE_WINDOW(const OS_WINDOW* w, OS_SURFACE** into);
// The overlay's outlines now (global rectangles).
std::vector<OS_RECT> OS_WIN_OVERLAY();
// Outlines drawn over everything (global rectangles), such as a frame being resized.
void OS_WIN_OVERLAY_SET(const std::vector<OS_RECT>& outlines);
// Disposes every window, the overlay and the compositor's buffer (tests).
void OS_WIN_RESET();
