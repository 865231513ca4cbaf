// Drawing contexts: every drawing of the framework goes through a GDI, either the one embedded in a
// view (standing for its window's port) or an off-screen pixel buffer in one of nine formats. A
// caller enters a context, draws through it and leaves it; entering takes the one drawing critical
// section and makes the context current, and a call addressed to a context that is not current
// draws nothing. Colour, pen size, mode and pattern come from pens (qv_pen.h); a context applies
// to its port only the pen attributes that differ from what it applied last.
#pragma once

#include "framework/qv_async.h"
#include "framework/qv_types.h"
#include "platform/os_surface.h"

typedef OS_RGB RGBColor;  // red, green, blue, each 0 to 65535

// The pen attributes as a pen holds them and as a context remembers what it applied.
typedef struct QVPENATTR {
  RGBColor colour;
  u16 size;
  u16 mode;       // 0 copy, 1 xor, 2 bit-clear, 3 inverse copy
  u16 patKind;    // 0 solid, 1 50 % grey, 2 the pen's own pattern
  RGBColor second;
  u8 pattern[8];  // one byte per row, most significant bit leftmost
} QVPENATTR;
static_assert(sizeof(QVPENATTR) == 26);

typedef struct QVPEN {
  struct QVPEN* next;
  struct QVPEN* prev;
  u32 flags;        // kQVPEN_SELECTED
  QVPENATTR attr;
} QVPEN;

enum : u32 { kQVPEN_SELECTED = 8 };

// A change request: only the attributes the mask names are read.
typedef struct QVPENCHANGE {
  u32 mask;         // kPEN_CHANGE_...
  RGBColor colour;
  u16 size;
  u16 mode;
  u16 patKind;
  RGBColor second;
  u8 pattern[8];
} QVPENCHANGE;

enum : u32 {
  kPEN_CHANGE_COLOUR = 1,
  kPEN_CHANGE_SIZE = 2,
  kPEN_CHANGE_MODE = 4,      // with the second colour
  kPEN_CHANGE_PATTERN = 8,   // the kind, with the pattern bytes
};

// Off-screen pixel formats of GDI_NEW_EXT.
enum GDIFORMAT : u16 {
  kGDI_1BIT = 1,
  kGDI_8BIT_PALETTE = 2,   // table 1000, the framework palette
  kGDI_4BIT = 3,
  kGDI_8BIT_SYSTEM = 4,    // the system table
  kGDI_16BIT = 5,
  kGDI_32BIT = 6,          // three components: byte 0 drawn as 0
  kGDI_32BIT_ALPHA = 7,    // four components: byte 0 drawn as 255
  kGDI_8BIT_PALETTE2 = 8,
  kGDI_8BIT_ASK_TWICE = 9,
};

enum : u16 {
  kGDI_FLAG_COLOUR = 1,     // more than one bit per pixel
  kGDI_FLAG_OFFSCREEN = 2,
};

// The drawing context (embedded in its owner's record; zero-filled before first use).
typedef struct GDI {
  u32 enterCount;           // GDI_ENTER calls not yet left
  QVRECT bounds;            // off-screen: (0, 0, height, width)
  QVPOINT penLoc;
  QVRECT clip;              // set by GDI_SET_CLIP_RECT; all zero when none
  Str63 fontName;
  u16 face;
  u16 size;                 // 12 at init
  u16 flags;                // kGDI_FLAG_...
  u16 drawLock;             // while nonzero every drawing call is suppressed
  u8* base;                 // first pixel of an off-screen buffer
  u16 rowBytes;
  u16 format;               // GDIFORMAT
  u16 depth;                // 1 one-bit, 2 four, 3 eight, 4 sixteen, 6 thirty-two, 7 twenty-four (screens)
  u16 bitsPerPixel;
  QVPEN* pen;               // selected pen
  QVPEN* ownPen;            // the setters change and select this one
  QVPENATTR applied;        // what was last applied to the port (0xFE bytes after init)
  OS_SURFACE* port;
  OS_SURFACE* device;       // off-screen only
  OS_SURFACE* pixMap;       // refreshed on every GDI_ENTER
  OS_SURFACE* world;        // off-screen only; owned
  RGBColor* clut;           // off-screen only; a framework block, owned when loaded here
} GDI;

// What GDI_ENTER saves for its GDI_LEAVE.
typedef struct GDISAVE {
  OS_SURFACE* port;
  OS_SURFACE* device;
  RGBColor back;
  GDI* previous;
} GDISAVE;

// A pixel pattern made from a picture: the pixels of an off-screen buffer of the picture's size.
typedef struct GDIPIXPAT {
  QVRECT bounds;
  u16 rowBytes;
  u16 bitsPerPixel;
  u16 format;
  u16 depth;
  RGBColor* clut;           // indexed formats: the table (a framework block), else NULL
  u8* data;                 // rowBytes x height (a framework block)
} GDIPIXPAT;

extern GDI* gCURGDI;
extern bool gOVERIDEGDI;
extern QVCRITSECT gGDI_CRIT_SECT;

// ---- entering and state ----
void GDI_ENTER(GDI* gdi, GDISAVE* save);
void GDI_LEAVE(GDI* gdi, GDISAVE* save);
GDI* GDI_GET_CURRENT();
bool GDI_IS_OVERIDE();
// With a context: makes it current and redirects every drawing into it (false when an override
// is on already). NULL ends the override.
bool GDI_SET_OVERRIDE(GDI* gdi);
void GDI_SET_DRAW_LOCK(GDI* gdi, bool lock);
void _GDI_INIT(GDI* gdi);
void _GDI_KILL(GDI* gdi);
// The check every drawing call makes first; true means draw nothing. Under the override *gdi
// becomes the override context.
bool _GDI_CHECKGDI(GDI** gdi);

// ---- clipping and text ----
void GDI_SET_CLIP_RECT(GDI* gdi, const QVRECT* rect);
void GDI_RESTORE_CLIP(GDI* gdi);
bool GDI_GET_CLIP_RECT(GDI* gdi, QVRECT* rect);
void GDI_SET_TEXT_SPECS(GDI* gdi, ConstStringPtr name, i16 face, u16 size);
i16 GDI_GET_TEXT_WIDTH(GDI* gdi, ConstStringPtr text);

// ---- colour and pen setters (through the context's own pen) ----
void GDI_SET_FORE_RGB(GDI* gdi, u16 red, u16 green, u16 blue);
void GDI_FORE_COLOR(GDI* gdi, i16 constant);
void GDI_SET_HILITE_RGB(GDI* gdi);
void GDI_SET_HILITE_INV_RGB(GDI* gdi);
void GDI_SET_PENSIZE(GDI* gdi, i16 h, i16 v);
void GDI_SET_PENMODE(GDI* gdi, u16 mode);
void GDI_SET_PENPAT(GDI* gdi, u16 pattern);
void GDI_GET_FORE(GDI* gdi, RGBColor* colour);

// ---- colour helpers ----
void GDI_COLOR_2_RGB(RGBColor* colour, i16 constant);
void GDI_GET_HILITE_COLOR(RGBColor* colour);
void GDI_GET_HILITE_INV_COLOR(RGBColor* colour);
void GDI_RGB_INVERT(RGBColor* colour);
void _GDI_GET_SYS_HILITE_COLOR(RGBColor* colour);
void GDI_FADE_RGB(const RGBColor* from, RGBColor* to, i16 percent);
i16 GDI_RGB_LIGHTNESS(const RGBColor* colour);

// ---- off-screen buffers ----
bool GDI_NEW(GDI* gdi, i16 width, i16 height, i16 format, i16 clutId);
enum : u8 { kGDI_NEW_NO_CLEAR = 1 };
bool GDI_NEW_EXT(GDI* gdi, u16 width, u16 height, u16 format, i16 clutId, u8 flags);
void GDI_DISPOSE(GDI* gdi);
void GDI_CLEAR(GDI* gdi);
u8* GDI_GET_BASE(GDI* gdi);
u16 GDI_GET_ROWBYTES(GDI* gdi);
u8* GDI_GET_BASE_OF_SCANLINE(GDI* gdi, u16 row);
void GDI_AMPLIFY(GDI* gdi, QVRECT rect, i16 percent);
// Copy modes: 0 plain, 1 colourised with fore and back, 2 inverse; 0x80 takes the main screen as
// the source. With a mask the source shows where the mask is white.
void GDI_COPYBITS_EXTENDED(GDI* source, GDI* mask, GDI* destination, QVRECT sourceRect, QVRECT destRect, u8 dither,
                           u16 mode, const RGBColor* fore, const RGBColor* back);
// A picture is drawn into a temporary buffer of its frame's size; one that needs more than the
// limit (default 64 MB, 0 sets the default) is refused with a log line.
constexpr std::size_t kGDI_PICTURE_LIMIT_DEFAULT = std::size_t(64) << 20;
void GDI_SET_PICTURE_LIMIT(std::size_t bytes);
GDIPIXPAT* _GDI_PICT2PIXPAT(const void* picture, i16 format);
GDIPIXPAT* _GDI_PICTRES2PIXPAT(i16 pictId, i16 format);
void GDI_DISPOSE_PIXPAT(GDIPIXPAT* pattern);  // NULL accepted
