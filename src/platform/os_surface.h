// Software drawing surface: the pixel buffers, ports and integer rasteriser that the drawing
// contexts of the window layer draw through. There is no display here; a presenter, when one
// comes, shows surfaces that this module has filled.
//
// Pixel layouts (fixed; other layers and stored images rely on them):
//   32 bits: bytes A/x, R, G, B in memory order. Byte 0 is drawn as `alphaByte` (0 for a buffer
//            of three components, 255 for one of four) and carried unchanged by 32-to-32 copies.
//   16 bits: big-endian x-R5-G5-B5.
//   1, 4, 8 bits: indexed through the surface's colour table, leftmost pixel in the most
//            significant bits; a 1-bit surface without a table has 0 white and 1 black.
// Colour conversion: a 16-bit component goes to 8 bits by its high byte and to 5 bits by its top
// five; to an index by the nearest table entry (squared distance), ties to the lower index. Back to
// 16 bits a byte b becomes b * 257 and five bits v become v << 11 | v << 6 | v << 1 | v >> 4.
//
// Geometry: rectangles are half-open (top, left, bottom, right), in the surface's local
// coordinates with (0, 0) the top-left pixel. A pen of size n covers the n x n pixels below and
// right of each point of its path; a framed rectangle or oval keeps the pen inside the shape.
// Patterns are 8 x 8, aligned to local (0, 0): pixel (x, y) uses row y & 7, bit 0x80 >> (x & 7).
// Pen modes: 0 pattern copy (set bits fore, clear bits back), 1 pattern xor (set bits invert the
// pixel), 2 pattern bit-clear (set bits become the back colour), 3 inverse pattern copy (set bits
// back, clear bits fore). Inverting complements the colour bits (bytes 1-3 of a 32-bit pixel).
// Every drawing call is clipped to the surface and to its clip rectangle.
//
// Text uses the built-in box font until a real font engine comes: each character advances
// max(1, size / 2) pixels; ascent size - size / 4, descent size / 4; a glyph is a filled box one
// pixel narrower than its advance (a space draws nothing).
//
// CopyBits maps each destination pixel to the source by nearest neighbour, converts through RGB,
// never dithers, and passes the colour through the port's fore and back colours: with black fore
// and white back it is a plain copy; otherwise black goes to fore, white to back and every other
// colour is mixed by its lightness. A mask lets the source through where the mask pixel is nearer
// black than white (sum of the three components below 3 x 32768).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct OS_RGB {
  std::uint16_t red, green, blue;
} OS_RGB;

typedef struct OS_RECT {
  std::int16_t top, left, bottom, right;
} OS_RECT;

typedef struct OS_POINT {
  std::int16_t v, h;
} OS_POINT;

// Counts of the port state changes, so tests can see what a caller applied.
typedef struct OS_SURF_COUNTS {
  std::uint32_t fore, back, penSize, penMode, pattern;
} OS_SURF_COUNTS;

typedef struct OS_SURFACE {
  std::int16_t width, height;
  std::uint16_t bitsPerPixel;      // 1, 4, 8, 16 or 32
  std::uint32_t rowBytes;          // a multiple of 4
  std::uint16_t components;        // 32 bits: 3 (byte 0 drawn as 0) or 4 (drawn as 255)
  std::vector<std::uint8_t> pixels;  // rowBytes x height; never reallocated
  std::vector<OS_RGB> clut;        // indexed surfaces only
  // port state
  OS_RGB fore, back;
  std::uint16_t penSize;
  std::uint16_t penMode;           // 0 to 3, see above
  std::uint8_t pattern[8];
  OS_RECT clip;                    // all zero: the whole surface
  OS_POINT pen;                    // pen location
  std::int16_t textFont;
  std::uint16_t textFace, textSize;
  OS_SURF_COUNTS counts;
} OS_SURFACE;

constexpr std::size_t kOS_SURF_MAX_BYTES = std::size_t(1) << 28;
constexpr int kOS_SURF_MAX_POLY = 30;

// ---- surfaces ----
// A surface cleared to zero bytes, with fore black, back white, pen 1, mode 0, solid pattern, text
// size 12. clut/count give an indexed surface its table (NULL: the built-in table of its depth).
// NULL for a size below 1, a depth not listed above, more than kOS_SURF_MAX_BYTES or no memory.
OS_SURFACE* OS_SURF_NEW(int width, int height, int bitsPerPixel, const OS_RGB* clut = nullptr,
                        std::size_t count = 0);
void OS_SURF_DISPOSE(OS_SURFACE* surface);  // NULL accepted
// The built-in colour table of an indexed depth: 1 bit white and black; 4 bits sixteen colours;
// 8 bits the system table (a 6 x 6 x 6 cube from white to black, then ten-step ramps of red,
// green, blue and grey ending before black). Empty for other depths.
std::vector<OS_RGB> OS_SURF_SYSTEM_CLUT(int bitsPerPixel);

// ---- the current port and device (what the drawing layer last set) ----
void OS_SURF_SET_PORT(OS_SURFACE* port, OS_SURFACE* device);
OS_SURFACE* OS_SURF_GET_PORT();
OS_SURFACE* OS_SURF_GET_DEVICE();
// The main screen's picture: a desktop buffer the window compositor fills (NULL until it exists).
void OS_SURF_SET_DESKTOP(OS_SURFACE* desktop);
OS_SURFACE* OS_SURF_DESKTOP();

// ---- port state ----
void OS_SURF_SET_FORE(OS_SURFACE* s, OS_RGB colour);
void OS_SURF_SET_BACK(OS_SURFACE* s, OS_RGB colour);
void OS_SURF_SET_PEN_SIZE(OS_SURFACE* s, std::uint16_t size);
void OS_SURF_SET_PEN_MODE(OS_SURFACE* s, std::uint16_t mode);
void OS_SURF_SET_PATTERN(OS_SURFACE* s, const std::uint8_t pattern[8]);
void OS_SURF_SET_CLIP(OS_SURFACE* s, const OS_RECT* clip);  // NULL: the whole surface
void OS_SURF_MOVE_TO(OS_SURFACE* s, std::int16_t h, std::int16_t v);
extern const std::uint8_t kOS_PAT_SOLID[8];
extern const std::uint8_t kOS_PAT_GREY[8];

// ---- pixels ----
// Address of a row (NULL outside the surface).
std::uint8_t* OS_SURF_ROW(OS_SURFACE* s, int y);
// The raw pixel value and its colour; false (nothing stored) outside the surface.
bool OS_SURF_GET_RAW(const OS_SURFACE* s, int x, int y, std::uint32_t* raw);
bool OS_SURF_GET_RGB(const OS_SURFACE* s, int x, int y, OS_RGB* colour);
// The raw value a colour is stored as on this surface (byte 0 of 32 bits as drawn).
std::uint32_t OS_SURF_RAW_OF(const OS_SURFACE* s, OS_RGB colour);

// ---- drawing with the port state ----
void OS_SURF_PAINT_RECT(OS_SURFACE* s, OS_RECT r);
void OS_SURF_FRAME_RECT(OS_SURFACE* s, OS_RECT r);
void OS_SURF_ERASE_RECT(OS_SURFACE* s, OS_RECT r);    // the back colour, whatever the pen
void OS_SURF_INVERT_RECT(OS_SURFACE* s, OS_RECT r);
void OS_SURF_FILL_RGB(OS_SURFACE* s, OS_RECT r, OS_RGB colour);  // plain fill, pen ignored
void OS_SURF_PAINT_OVAL(OS_SURFACE* s, OS_RECT r);
void OS_SURF_FRAME_OVAL(OS_SURFACE* s, OS_RECT r);
void OS_SURF_LINE_TO(OS_SURFACE* s, std::int16_t h, std::int16_t v);
void OS_SURF_PIXEL(OS_SURFACE* s, std::int16_t h, std::int16_t v);  // one pixel, pen moves there
// Fills (even-odd) and then frames a polygon of 2 to kOS_SURF_MAX_POLY points; other counts draw
// nothing. fill false only frames it.
void OS_SURF_POLYGON(OS_SURFACE* s, const OS_POINT* points, int count, bool fill);
// Draws 0xAARRGGBB pixels of a width x height image scaled into r. With a mask (rows of
// (width + 7) / 8 bytes, most significant bit leftmost) only the set bits are drawn.
void OS_SURF_DRAW_IMAGE(OS_SURFACE* s, const std::uint32_t* argb, int width, int height, OS_RECT r,
                        const std::uint8_t* mask = nullptr);
// Text in the box font at the pen location (the baseline); the pen moves on.
void OS_SURF_DRAW_TEXT(OS_SURFACE* s, const std::uint8_t* text, std::size_t length);
int OS_SURF_TEXT_WIDTH(std::uint16_t size, std::size_t length);
void OS_SURF_FONT_METRICS(std::uint16_t size, int* ascent, int* descent, int* advance);

// Blends colour over n pixels of row y from x by coverage (0 to 255 each; clip applies). Indexed
// surfaces take the colour where the coverage is 128 or more and leave the rest.
void OS_SURF_BLEND_SPAN(OS_SURFACE* s, int x, int y, const std::uint8_t* coverage, int n, OS_RGB colour);

// ---- copies ----
// Copies srcRect of src into dstRect of dst (dst's clip applies), through dst's fore and back
// colours; inverse complements the source colour first. With a mask, maskRect of the mask is
// mapped like srcRect. Pixels whose source or mask position falls outside its surface are left.
void OS_SURF_COPYBITS(const OS_SURFACE* src, OS_SURFACE* dst, OS_RECT srcRect, OS_RECT dstRect, bool inverse,
                      const OS_SURFACE* mask = nullptr, OS_RECT maskRect = {0, 0, 0, 0});

// ---- colour helpers ----
void OS_SURF_FADE_RGB(const OS_RGB* from, OS_RGB* to, int percent);  // each x percent / 100, at most 65535
int OS_SURF_RGB_LIGHTNESS(const OS_RGB* colour);  // components at 65535 x 100 / 3: 0, 33, 66, 100
OS_RGB OS_SURF_SYS_HILITE_COLOR();                // the host's selection colour

// ---- stored colour tables and pictures (outside input: every length is checked) ----
// A 'clut' resource: u32 seed, u16 flags, u16 entry count - 1, then per entry u16 value, red,
// green, blue (big-endian). Entry values are ignored; the table is in stored order. At most 256
// entries. False for any fault.
bool OS_SURF_CLUT_PARSE(const void* data, std::size_t size, std::vector<OS_RGB>* out);
// A 'PICT': u16 size (unused), frame top, left, bottom, right; then either nothing (an empty
// picture) or u32 'TPIX', u16 width, u16 height and width x height 0xAARRGGBB pixels (big-endian).
// width and height 1 to 4096. False for any fault.
bool OS_SURF_PICT_PARSE(const void* data, std::size_t size, OS_RECT* frame, int* width, int* height,
                        std::vector<std::uint32_t>* argb);
// Draws a picture scaled into r; false (nothing drawn) when it does not parse.
bool OS_SURF_DRAW_PICTURE(OS_SURFACE* s, const void* data, std::size_t size, OS_RECT r);
constexpr std::uint32_t kOS_PICT_PIXELS = 0x54504958u;  // 'TPIX'
