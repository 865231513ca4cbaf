// Software drawing surface and its integer rasteriser (the rules are in os_surface.h).
#include "platform/os_surface.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// These three pointers are borrowed, not owned: setters store what they get, and OS_SURF_DISPOSE
// clears a pointer that names the surface being freed. The drawing calls take their surface as an
// argument and don't consult them.
OS_SURFACE* gPort = nullptr;
OS_SURFACE* gDevice = nullptr;
OS_SURFACE* gDesktop = nullptr;

constexpr OS_RGB kBlack = {0, 0, 0};
constexpr OS_RGB kWhite = {65535, 65535, 65535};

bool _EQ(OS_RGB a, OS_RGB b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Repeating the top bits in the low ones makes the range reach both ends: 31 gives 63488 + 1984 +
// 62 + 1 = 65535, and 0 stays 0.
std::uint16_t _EXPAND5(std::uint32_t v) { return std::uint16_t((v << 11) | (v << 6) | (v << 1) | (v >> 4)); }

// The index of the entry nearest a colour; ties go to the lower index.
std::uint32_t _NEAREST(const std::vector<OS_RGB>& clut, OS_RGB c) {
  // An empty table leaves the result at index 0. Distances need 64 bits, since three squared
  // differences of 65535 add up to about 12.9 billion.
  std::uint32_t best = 0;
  std::uint64_t bestD = ~std::uint64_t(0);
  for (std::size_t i = 0; i < clut.size(); ++i) {
    const std::int64_t dr = std::int64_t(clut[i].red) - c.red, dg = std::int64_t(clut[i].green) - c.green,
                       db = std::int64_t(clut[i].blue) - c.blue;
    const std::uint64_t d = std::uint64_t(dr * dr + dg * dg + db * db);
    // The strict comparison keeps the earlier entry on a tie, so duplicate colours in a table
    // resolve to the first of them.
    if (d < bestD) bestD = d, best = std::uint32_t(i);
  }
  return best;
}

// The visible area: the surface, narrowed by the clip rectangle.
OS_RECT _VISIBLE(const OS_SURFACE* s) {
  OS_RECT v = {0, 0, s->height, s->width};
  const OS_RECT& c = s->clip;
  // Four zeros mean "no clip", so an empty clip needs other values: {5, 5, 5, 5} gives an empty
  // area in which the drawing loops do nothing. The result never reaches outside the surface,
  // which lets the callers skip bounds checks per pixel.
  if (c.top || c.left || c.bottom || c.right) {
    v.top = std::max(v.top, c.top);
    v.left = std::max(v.left, c.left);
    v.bottom = std::min(v.bottom, c.bottom);
    v.right = std::min(v.right, c.right);
  }
  return v;
}

// Raw pixel access; callers have checked the position.
std::uint32_t _GET(const OS_SURFACE* s, int x, int y) {
  const std::uint8_t* row = s->pixels.data() + std::size_t(y) * s->rowBytes;
  switch (s->bitsPerPixel) {
    case 32: {
      std::uint32_t v;
      // The four bytes are copied in memory order, so the number itself depends on the host's byte
      // order. Build or take apart such values through _PACK32 or memcpy, not with shifts.
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
    case 16: return (std::uint32_t(row[2 * x]) << 8) | row[2 * x + 1];
    case 8: return row[x];
    // Even columns sit in the high half of the byte: x = 5 reads byte 2 with shift 0, x = 4 reads
    // the same byte with shift 4.
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    default: return (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

void _PUT(OS_SURFACE* s, int x, int y, std::uint32_t v) {
  std::uint8_t* row = s->pixels.data() + std::size_t(y) * s->rowBytes;
  switch (s->bitsPerPixel) {
    case 32: std::memcpy(row + 4 * x, &v, 4); break;
    case 16:
      row[2 * x] = std::uint8_t(v >> 8);
      row[2 * x + 1] = std::uint8_t(v);
      break;
    case 8: row[x] = std::uint8_t(v); break;
    case 4: {
      const int shift = (x & 1) ? 0 : 4;
      // Two pixels share this byte, so the neighbour's half is masked out and kept while this half
      // is replaced.
      row[x >> 1] = std::uint8_t((row[x >> 1] & ~(0xF << shift)) | ((v & 0xF) << shift));
      break;
    }
    default: {
      const std::uint8_t bit = std::uint8_t(0x80 >> (x & 7));
      row[x >> 3] = (v & 1) ? std::uint8_t(row[x >> 3] | bit) : std::uint8_t(row[x >> 3] & ~bit);
      break;
    }
  }
}

std::uint32_t _PACK32(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint8_t bytes[4] = {a, r, g, b};
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

OS_RGB _RGB_OF(const OS_SURFACE* s, std::uint32_t raw) {
  switch (s->bitsPerPixel) {
    case 32: {
      std::uint8_t b[4];
      std::memcpy(b, &raw, 4);
      // Multiplying by 257 copies the byte into both halves, so 255 becomes exactly 65535. Byte 0
      // plays no part in the colour.
      return {std::uint16_t(b[1] * 257), std::uint16_t(b[2] * 257), std::uint16_t(b[3] * 257)};
    }
    case 16: return {_EXPAND5((raw >> 10) & 31), _EXPAND5((raw >> 5) & 31), _EXPAND5(raw & 31)};
    // A stored index past the end of a short table reads as black instead of reaching outside the
    // vector.
    default: return raw < s->clut.size() ? s->clut[raw] : kBlack;
  }
}

// The complement of the colour bits of a raw value.
std::uint32_t _INVERT(const OS_SURFACE* s, std::uint32_t raw) {
  switch (s->bitsPerPixel) {
    case 32: return raw ^ _PACK32(0, 255, 255, 255);
    case 16: return raw ^ 0x7FFF;
    default: return raw ^ ((1u << s->bitsPerPixel) - 1);
  }
}

bool _IN(const OS_SURFACE* s, int x, int y) { return x >= 0 && y >= 0 && x < s->width && y < s->height; }

// The pen's effect on one span of a row, x0 <= x < x1, already clipped.
struct Painter {
  OS_SURFACE* s;
  std::uint32_t fore, back;
  bool solidCopy;
  explicit Painter(OS_SURFACE* surface) : s(surface) {
    fore = OS_SURF_RAW_OF(s, s->fore);
    back = OS_SURF_RAW_OF(s, s->back);
    bool solid = true;
    for (std::uint8_t p : s->pattern) solid = solid && p == 0xFF;
    solidCopy = solid && s->penMode == 0;
  }
  void Span(int y, int x0, int x1) {
    if (x0 >= x1) return;
    // A solid copy at 32 bits needs no look at the pattern, so the run is filled directly;
    // rowBytes being a multiple of 4 keeps the rows aligned for whole-pixel writes.
    if (solidCopy && s->bitsPerPixel == 32) {
      std::uint32_t* row = reinterpret_cast<std::uint32_t*>(s->pixels.data() + std::size_t(y) * s->rowBytes);
      std::fill(row + x0, row + x1, fore);
      return;
    }
    const std::uint8_t pat = s->pattern[y & 7];
    for (int x = x0; x < x1; ++x) {
      // The pattern is looked up by surface position, not by distance from the shape, so
      // neighbouring shapes join without a seam. With row byte 0xAA, x = 0 is a set bit and x = 1
      // a clear one.
      const bool bit = (pat & (0x80 >> (x & 7))) != 0;
      switch (s->penMode) {
        case 1:
          if (bit) _PUT(s, x, y, _INVERT(s, _GET(s, x, y)));
          break;
        case 2:
          if (bit) _PUT(s, x, y, back);
          break;
        case 3: _PUT(s, x, y, bit ? back : fore); break;
        default: _PUT(s, x, y, bit ? fore : back); break;
      }
    }
  }
};

// Clips a span to the visible area and paints it.
void _SPAN(Painter& p, const OS_RECT& vis, int y, int x0, int x1) {
  if (y < vis.top || y >= vis.bottom) return;
  // Clamping may leave x0 at or beyond x1 when the span lies wholly outside; Span drops such a
  // run.
  p.Span(y, std::max<int>(x0, vis.left), std::min<int>(x1, vis.right));
}

void _RECT_SPANS(Painter& p, const OS_RECT& vis, int top, int left, int bottom, int right) {
  for (int y = std::max<int>(top, vis.top); y < std::min<int>(bottom, vis.bottom); ++y) _SPAN(p, vis, y, left, right);
}

// Whether pixel (x, y) lies in the oval inscribed in r (pixel centres, integers only).
bool _IN_OVAL(const OS_RECT& r, int x, int y) {
  const std::int64_t w = std::int64_t(r.right) - r.left, h = std::int64_t(r.bottom) - r.top;
  if (w <= 0 || h <= 0) return false;
  // Coordinates are doubled so that pixel centres and the oval's centre are whole numbers. In a 4
  // x 4 box, pixel (0, 0) has dx = dy = -3 and 144 + 144 exceeds 256, so it is out; pixel (1, 0)
  // gives 16 + 144 = 160 and is in.
  const std::int64_t dx = 2 * std::int64_t(x) + 1 - r.left - r.right, dy = 2 * std::int64_t(y) + 1 - r.top - r.bottom;
  return dx * dx * h * h + dy * dy * w * w <= w * w * h * h;
}

void _OVAL(OS_SURFACE* s, OS_RECT r, bool frame) {
  Painter p(s);
  const OS_RECT vis = _VISIBLE(s);
  const int n = s->penSize;
  OS_RECT inner = {std::int16_t(r.top + n), std::int16_t(r.left + n), std::int16_t(r.bottom - n),
                   std::int16_t(r.right - n)};
  // The hole is cut only if something is left inside the pen's width. A frame 10 pixels wide with
  // a pen of 5 has an empty inner box and is painted solid.
  const bool hollow = frame && inner.bottom > inner.top && inner.right > inner.left;
  for (int y = std::max<int>(r.top, vis.top); y < std::min<int>(r.bottom, vis.bottom); ++y) {
    int start = -1;
    // The loop runs one column past the last drawable one. There "on" is false, which closes a run
    // that reaches the right edge; without that extra pass the run would never be painted.
    for (int x = std::max<int>(r.left, vis.left); x <= std::min<int>(r.right, vis.right); ++x) {
      const bool on = x < std::min<int>(r.right, vis.right) && _IN_OVAL(r, x, y) && !(hollow && _IN_OVAL(inner, x, y));
      if (on && start < 0) start = x;
      if (!on && start >= 0) {
        p.Span(y, start, x);
        start = -1;
      }
    }
  }
}

// Stamps the pen at (h, v).
void _STAMP(Painter& p, const OS_RECT& vis, int h, int v) {
  // A pen size of 0 is treated as 1 here, so lines stay visible.
  const int n = std::max<int>(1, p.s->penSize);
  _RECT_SPANS(p, vis, v, h, v + n, h + n);
}

// Integer line stepping that stamps both end points; a line of no length gives one stamp. From (0,
// 0) to (3, 1) it visits (0, 0), (1, 0), (2, 1) and (3, 1).
void _LINE(Painter& p, const OS_RECT& vis, int x0, int y0, int x1, int y1) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    _STAMP(p, vis, x0, y0);
    if (x0 == x1 && y0 == y1) break;
    // Both tests below must use the same doubled error, taken before either step changes err; that
    // is how one pass can move diagonally.
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// Nearest-neighbour source position of destination offset d within a destination of size dn.
int _MAP(int d, int dn, int sn) { return int(std::int64_t(d) * sn / dn); }

// Mixes fore and back by a colour's lightness (black gives fore, white gives back).
OS_RGB _COLOURISE(OS_RGB c, OS_RGB fore, OS_RGB back) {
  const std::uint32_t l = (std::uint32_t(c.red) + c.green + c.blue) / 3;  // 0 .. 65535
  auto mix = [l](std::uint16_t f, std::uint16_t b) {
    return std::uint16_t((std::uint64_t(f) * (65535 - l) + std::uint64_t(b) * l) / 65535);
  };
  return {mix(fore.red, back.red), mix(fore.green, back.green), mix(fore.blue, back.blue)};
}

// Assembling the number byte by byte works on any host and at any alignment, as stored data needs.
std::uint32_t _BE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t _BE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

}  // namespace

// All bits set is what Painter tests for when it chooses its fast fill, and what the fill and text
// calls install for the time they run.
const std::uint8_t kOS_PAT_SOLID[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const std::uint8_t kOS_PAT_GREY[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};

std::vector<OS_RGB> OS_SURF_SYSTEM_CLUT(int bitsPerPixel) {
  std::vector<OS_RGB> t;
  if (bitsPerPixel == 1) {
    t = {kWhite, kBlack};
  } else if (bitsPerPixel == 4) {
    static const std::uint16_t k16[16][3] = {
        {65535, 65535, 65535}, {64512, 62333, 1327},  {65535, 25738, 652},   {56683, 2242, 1698},
        {62167, 2134, 34028},  {18147, 0, 42302},     {0, 0, 54272},         {577, 43860, 60159},
        {7969, 46995, 5169},   {0, 25775, 4528},      {22016, 11421, 1316},  {37079, 29024, 14900},
        {49152, 49152, 49152}, {32768, 32768, 32768}, {16384, 16384, 16384}, {0, 0, 0}};
    for (const auto& c : k16) t.push_back({c[0], c[1], c[2]});
  } else if (bitsPerPixel == 8) {
    // Steps of 13107 split 65535 into five equal parts, and blue varies fastest. Pure red (5, 0,
    // 0) therefore lands at index 0 * 36 + 5 * 6 + 5 = 35.
    for (int r = 5; r >= 0; --r)
      for (int g = 5; g >= 0; --g)
        for (int b = 5; b >= 0; --b)
          t.push_back({std::uint16_t(r * 13107), std::uint16_t(g * 13107), std::uint16_t(b * 13107)});
    t.pop_back();  // black ends the table
    // Ramps of the levels between the cube's steps: 0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55,
    // 0x44, 0x22, 0x11 of each primary and of grey.
    static const std::uint8_t kLevels[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    // Ramps 0, 1 and 2 set one primary and ramp 3 sets all three. With 215 cube entries, 40 ramp
    // entries and the final black the table has exactly 256, so black is index 255.
    for (int ramp = 0; ramp < 4; ++ramp)
      for (std::uint8_t l : kLevels) {
        const std::uint16_t v = std::uint16_t(l * 257);
        t.push_back({std::uint16_t(ramp == 0 || ramp == 3 ? v : 0), std::uint16_t(ramp == 1 || ramp == 3 ? v : 0),
                     std::uint16_t(ramp == 2 || ramp == 3 ? v : 0)});
      }
    t.push_back(kBlack);
  }
  return t;
}

OS_SURFACE* OS_SURF_NEW(int width, int height, int bpp, const OS_RGB* clut, std::size_t count) {
  // Width and height are stored as 16-bit signed values, hence the upper limit. It also keeps the
  // byte count checked below under 2^32.
  if (width < 1 || height < 1 || width > 32767 || height > 32767) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 32) return nullptr;
  // Rows are rounded up to whole 32-bit units: 33 pixels at 1 bit need 2 units, or 8 bytes.
  const std::size_t rowBytes = ((std::size_t(width) * std::size_t(bpp) + 31) / 32) * 4;
  if (rowBytes * std::size_t(height) > kOS_SURF_MAX_BYTES) return nullptr;
  // The parentheses zero the plain members, so the clip, pen mode, pen position, text font and
  // counts need no assignment further down.
  OS_SURFACE* s = new (std::nothrow) OS_SURFACE();
  if (!s) return nullptr;
  try {
    // Zero bytes mean index 0 on indexed surfaces, which is white in the built-in tables, but
    // black at 16 and 32 bits.
    s->pixels.assign(rowBytes * std::size_t(height), 0);
    if (bpp <= 8) {
      // Entries beyond what the depth can address are dropped, for example those after the 16th at
      // 4 bits. Deeper surfaces ignore the table.
      if (clut && count) s->clut.assign(clut, clut + std::min<std::size_t>(count, std::size_t(1) << bpp));
      else s->clut = OS_SURF_SYSTEM_CLUT(bpp);
    }
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  s->width = std::int16_t(width);
  s->height = std::int16_t(height);
  s->bitsPerPixel = std::uint16_t(bpp);
  s->rowBytes = std::uint32_t(rowBytes);
  s->components = 3;
  s->fore = kBlack;
  s->back = kWhite;
  s->penSize = 1;
  std::memcpy(s->pattern, kOS_PAT_SOLID, 8);
  s->textSize = 12;
  return s;
}

void OS_SURF_DISPOSE(OS_SURFACE* s) {
  if (!s) return;
  // The pointers are cleared before the delete so that the getters can't hand out a freed surface.
  if (gPort == s) gPort = nullptr;
  if (gDevice == s) gDevice = nullptr;
  if (gDesktop == s) gDesktop = nullptr;
  delete s;
}

void OS_SURF_SET_PORT(OS_SURFACE* port, OS_SURFACE* device) {
  gPort = port;
  gDevice = device;
}
OS_SURFACE* OS_SURF_GET_PORT() { return gPort; }
OS_SURFACE* OS_SURF_GET_DEVICE() { return gDevice; }
void OS_SURF_SET_DESKTOP(OS_SURFACE* desktop) { gDesktop = desktop; }
OS_SURFACE* OS_SURF_DESKTOP() { return gDesktop; }

void OS_SURF_SET_FORE(OS_SURFACE* s, OS_RGB c) {
  if (!s) return;
  s->fore = c;
  // The count goes up even when the new colour equals the old one: it records calls, not
  // differences.
  ++s->counts.fore;
}
void OS_SURF_SET_BACK(OS_SURFACE* s, OS_RGB c) {
  if (!s) return;
  s->back = c;
  ++s->counts.back;
}
void OS_SURF_SET_PEN_SIZE(OS_SURFACE* s, std::uint16_t size) {
  if (!s) return;
  s->penSize = size;
  ++s->counts.penSize;
}
void OS_SURF_SET_PEN_MODE(OS_SURFACE* s, std::uint16_t mode) {
  if (!s) return;
  // An unknown mode falls back to pattern copy and still counts as a change.
  s->penMode = mode <= 3 ? mode : 0;
  ++s->counts.penMode;
}
void OS_SURF_SET_PATTERN(OS_SURFACE* s, const std::uint8_t pattern[8]) {
  if (!s || !pattern) return;
  std::memcpy(s->pattern, pattern, 8);
  ++s->counts.pattern;
}
void OS_SURF_SET_CLIP(OS_SURFACE* s, const OS_RECT* clip) {
  if (!s) return;
  s->clip = clip ? *clip : OS_RECT{0, 0, 0, 0};
}
void OS_SURF_MOVE_TO(OS_SURFACE* s, std::int16_t h, std::int16_t v) {
  // OS_POINT holds v before h, so the order is the reverse of the arguments.
  if (s) s->pen = {v, h};
}

std::uint8_t* OS_SURF_ROW(OS_SURFACE* s, int y) {
  if (!s || y < 0 || y >= s->height) return nullptr;
  return s->pixels.data() + std::size_t(y) * s->rowBytes;
}

bool OS_SURF_GET_RAW(const OS_SURFACE* s, int x, int y, std::uint32_t* raw) {
  // Only the surface bounds matter here; the clip rectangle does not limit reading.
  if (!s || !_IN(s, x, y)) return false;
  if (raw) *raw = _GET(s, x, y);
  return true;
}

bool OS_SURF_GET_RGB(const OS_SURFACE* s, int x, int y, OS_RGB* c) {
  if (!s || !_IN(s, x, y)) return false;
  if (c) *c = _RGB_OF(s, _GET(s, x, y));
  return true;
}

// Unlike the calls around it, this one needs a non-null surface.
std::uint32_t OS_SURF_RAW_OF(const OS_SURFACE* s, OS_RGB c) {
  switch (s->bitsPerPixel) {
    case 32:
      return _PACK32(s->components == 4 ? 255 : 0, std::uint8_t(c.red >> 8), std::uint8_t(c.green >> 8),
                     std::uint8_t(c.blue >> 8));
    // The top five bits of each component are kept and bit 15 stays 0: red 65535, green 32768 and
    // blue 0 give 31 << 10 | 16 << 5 = 0x7E00.
    case 16: return (std::uint32_t(c.red >> 11) << 10) | (std::uint32_t(c.green >> 11) << 5) | (c.blue >> 11);
    default: return _NEAREST(s->clut, c);
  }
}

void OS_SURF_PAINT_RECT(OS_SURFACE* s, OS_RECT r) {
  if (!s) return;
  Painter p(s);
  _RECT_SPANS(p, _VISIBLE(s), r.top, r.left, r.bottom, r.right);
}

void OS_SURF_FRAME_RECT(OS_SURFACE* s, OS_RECT r) {
  if (!s || r.bottom <= r.top || r.right <= r.left) return;
  Painter p(s);
  const OS_RECT vis = _VISIBLE(s);
  const int n = std::max<int>(1, s->penSize);
  // When opposite sides would touch or overlap, the whole rectangle is painted once instead.
  if (r.bottom - r.top <= 2 * n || r.right - r.left <= 2 * n) {
    _RECT_SPANS(p, vis, r.top, r.left, r.bottom, r.right);
    return;
  }
  // The side strips leave out the rows of the top and bottom strips, so no pixel is painted twice
  // and the xor mode inverts it just once. For a 10 x 10 frame with pen 2: rows 0-1, rows 8-9,
  // then columns 0-1 and 8-9 of rows 2-7.
  _RECT_SPANS(p, vis, r.top, r.left, r.top + n, r.right);
  _RECT_SPANS(p, vis, r.bottom - n, r.left, r.bottom, r.right);
  _RECT_SPANS(p, vis, r.top + n, r.left, r.bottom - n, r.left + n);
  _RECT_SPANS(p, vis, r.top + n, r.right - n, r.bottom - n, r.right);
}

void OS_SURF_FILL_RGB(OS_SURFACE* s, OS_RECT r, OS_RGB colour) {
  if (!s) return;
  // The port state is borrowed for one paint and put back. The fields are written directly,
  // because the setters would raise the change counts.
  const OS_RGB fore = s->fore;
  const std::uint16_t mode = s->penMode;
  std::uint8_t pat[8];
  std::memcpy(pat, s->pattern, 8);
  s->fore = colour;
  s->penMode = 0;
  std::memcpy(s->pattern, kOS_PAT_SOLID, 8);
  OS_SURF_PAINT_RECT(s, r);
  s->fore = fore;
  s->penMode = mode;
  std::memcpy(s->pattern, pat, 8);
}

void OS_SURF_ERASE_RECT(OS_SURFACE* s, OS_RECT r) {
  if (s) OS_SURF_FILL_RGB(s, r, s->back);
}

void OS_SURF_INVERT_RECT(OS_SURFACE* s, OS_RECT r) {
  if (!s) return;
  const OS_RECT vis = _VISIBLE(s);
  for (int y = std::max<int>(r.top, vis.top); y < std::min<int>(r.bottom, vis.bottom); ++y)
    for (int x = std::max<int>(r.left, vis.left); x < std::min<int>(r.right, vis.right); ++x)
      _PUT(s, x, y, _INVERT(s, _GET(s, x, y)));
}

void OS_SURF_PAINT_OVAL(OS_SURFACE* s, OS_RECT r) {
  if (s) _OVAL(s, r, false);
}
void OS_SURF_FRAME_OVAL(OS_SURFACE* s, OS_RECT r) {
  if (s) _OVAL(s, r, true);
}

void OS_SURF_LINE_TO(OS_SURFACE* s, std::int16_t h, std::int16_t v) {
  if (!s) return;
  Painter p(s);
  _LINE(p, _VISIBLE(s), s->pen.h, s->pen.v, h, v);
  // The pen moves to the end point even if clipping hid the whole line, so a chain of calls stays
  // connected.
  s->pen = {v, h};
}

void OS_SURF_PIXEL(OS_SURFACE* s, std::int16_t h, std::int16_t v) {
  if (!s) return;
  Painter p(s);
  // Pen size is ignored, but mode and pattern still decide what happens to the pixel.
  _RECT_SPANS(p, _VISIBLE(s), v, h, v + 1, h + 1);
  s->pen = {v, h};
}

void OS_SURF_POLYGON(OS_SURFACE* s, const OS_POINT* pts, int count, bool fill) {
  // The upper limit protects the fixed array of crossings below: an edge adds at most one entry
  // per row.
  if (!s || !pts || count < 2 || count > kOS_SURF_MAX_POLY) return;
  Painter p(s);
  const OS_RECT vis = _VISIBLE(s);
  if (fill) {
    int top = pts[0].v, bottom = pts[0].v;
    for (int i = 1; i < count; ++i) top = std::min<int>(top, pts[i].v), bottom = std::max<int>(bottom, pts[i].v);
    for (int y = std::max(top, int(vis.top)); y < std::min(bottom, int(vis.bottom)); ++y) {
      // Crossings of the row's centre line (2y + 1 in doubled units), as x rounded to pixels whose
      // centre lies right of the crossing.
      int xs[kOS_SURF_MAX_POLY];
      int n = 0;
      for (int i = 0; i < count; ++i) {
        const OS_POINT a = pts[i], b = pts[(i + 1) % count];
        const std::int64_t ya = 2 * std::int64_t(a.v), yb = 2 * std::int64_t(b.v), yc = 2 * std::int64_t(y) + 1;
        // Doubled vertex positions are even and the centre line is odd, so they never coincide and
        // a vertex can't be counted twice. Horizontal edges drop out here, which also keeps den
        // from being 0, and a closed outline yields an even number of crossings.
        if ((ya <= yc) == (yb <= yc)) continue;
        // First pixel whose centre is at or right of the crossing X: x = ceil((2X - 1) / 2), with
        // 2X = num / den.
        std::int64_t num = 2 * std::int64_t(a.h) * (yb - ya) + 2 * (std::int64_t(b.h) - a.h) * (yc - ya);
        std::int64_t den = yb - ya;
        // A positive den lets the rounding below judge the sign of the quotient from num alone.
        if (den < 0) num = -num, den = -den;
        num -= den;
        den *= 2;
        std::int64_t q = num / den;
        // Integer division cuts towards zero, which already rounds a negative quotient up; only
        // positive ones with a remainder need the extra step.
        if (num % den != 0 && num > 0) ++q;
        xs[n++] = int(std::clamp<std::int64_t>(q, -32768, 32767));
      }
      std::sort(xs, xs + n);
      // Sorted crossings are taken in pairs, inside from the first to the second. Overlapping
      // parts of an outline therefore become holes.
      for (int k = 0; k + 1 < n; k += 2) _SPAN(p, vis, y, xs[k], xs[k + 1]);
    }
  }
  for (int i = 0; i < count; ++i) {
    const OS_POINT a = pts[i], b = pts[(i + 1) % count];
    // The modulo closes the outline by joining the last point to the first. This runs after the
    // fill, so the frame lies on top of it.
    _LINE(p, vis, a.h, a.v, b.h, b.v);
  }
  s->pen = pts[0];
}

void OS_SURF_DRAW_IMAGE(OS_SURFACE* s, const std::uint32_t* argb, int width, int height, OS_RECT r,
                        const std::uint8_t* mask) {
  if (!s || !argb || width < 1 || height < 1) return;
  const int dw = r.right - r.left, dh = r.bottom - r.top;
  if (dw <= 0 || dh <= 0) return;
  const OS_RECT vis = _VISIBLE(s);
  const std::size_t maskRow = (std::size_t(width) + 7) / 8;
  for (int y = std::max<int>(r.top, vis.top); y < std::min<int>(r.bottom, vis.bottom); ++y) {
    // Offsets are measured from the full rectangle, not its clipped part, so clipping hides pixels
    // without shifting or rescaling the image.
    const int sy = _MAP(y - r.top, dh, height);
    for (int x = std::max<int>(r.left, vis.left); x < std::min<int>(r.right, vis.right); ++x) {
      const int sx = _MAP(x - r.left, dw, width);
      // The mask is read at the source position, so it scales along with the image. A row of 9
      // pixels takes 2 bytes.
      if (mask && !(mask[std::size_t(sy) * maskRow + std::size_t(sx >> 3)] & (0x80 >> (sx & 7)))) continue;
      const std::uint32_t v = argb[std::size_t(sy) * std::size_t(width) + std::size_t(sx)];
      // The top byte of the image pixel is not used: there is no blending, and byte 0 of a 32-bit
      // target comes from OS_SURF_RAW_OF.
      const OS_RGB c = {std::uint16_t(((v >> 16) & 0xFF) * 257), std::uint16_t(((v >> 8) & 0xFF) * 257),
                        std::uint16_t((v & 0xFF) * 257)};
      _PUT(s, x, y, OS_SURF_RAW_OF(s, c));
    }
  }
}

void OS_SURF_FONT_METRICS(std::uint16_t size, int* ascent, int* descent, int* advance) {
  // Taking the descent away from the size makes the two add up to it exactly: size 12 gives ascent
  // 9, descent 3 and advance 6.
  if (ascent) *ascent = size - size / 4;
  if (descent) *descent = size / 4;
  if (advance) *advance = std::max(1, size / 2);
}

int OS_SURF_TEXT_WIDTH(std::uint16_t size, std::size_t length) {
  // Capping the length keeps the product within an int, as the advance is at most 32767 too.
  return int(std::min<std::size_t>(length, 32767)) * std::max(1, size / 2);
}

void OS_SURF_DRAW_TEXT(OS_SURFACE* s, const std::uint8_t* text, std::size_t length) {
  if (!s || !text) return;
  int ascent, descent, advance;
  OS_SURF_FONT_METRICS(s->textSize, &ascent, &descent, &advance);
  const std::uint16_t mode = s->penMode;
  std::uint8_t pat[8];
  std::memcpy(pat, s->pattern, 8);
  // Mode and pattern are replaced before the Painter is built, because it decides on the fast fill
  // in its constructor. Text thus comes out solid in the fore colour whatever the pen is set to.
  s->penMode = 0;
  std::memcpy(s->pattern, kOS_PAT_SOLID, 8);
  Painter p(s);
  const OS_RECT vis = _VISIBLE(s);
  int x = s->pen.h;
  const int base = s->pen.v;
  for (std::size_t i = 0; i < length; ++i, x += advance)
    if (text[i] != ' ') _RECT_SPANS(p, vis, base - ascent, x, base + descent, x + std::max(1, advance - 1));
  s->penMode = mode;
  std::memcpy(s->pattern, pat, 8);
  // The running position is a wider int and is clamped, so long text leaves the pen at the limit
  // instead of wrapping to the other side.
  s->pen.h = std::int16_t(std::clamp(x, -32768, 32767));
}

void OS_SURF_BLEND_SPAN(OS_SURFACE* s, int x, int y, const std::uint8_t* coverage, int n, OS_RGB colour) {
  if (!s || !coverage || n <= 0) return;
  const OS_RECT vis = _VISIBLE(s);
  if (y < vis.top || y >= vis.bottom) return;
  const std::uint32_t solid = OS_SURF_RAW_OF(s, colour);
  const int from = std::max<int>(x, vis.left), to = std::min<int>(x + n, vis.right);
  for (int px = from; px < to; ++px) {
    // The index counts from the original x, so a span cut at the left still picks the coverage
    // that belongs to the pixel.
    const unsigned c = coverage[px - x];
    if (c == 0) continue;
    // Full coverage needs no mixing, and indexed depths can't hold mixed colours, so they get an
    // all-or-nothing choice.
    if (c >= 255 || s->bitsPerPixel < 16) {
      if (c >= 128 || s->bitsPerPixel >= 16) _PUT(s, px, y, solid);
      continue;
    }
    const OS_RGB under = _RGB_OF(s, _GET(s, px, y));
    const auto mix = [c](std::uint16_t a, std::uint16_t b) {
      // Adding 127 rounds to the nearest value. Full white over black at coverage 128 gives 32896.
      return std::uint16_t((std::uint32_t(a) * c + std::uint32_t(b) * (255 - c) + 127) / 255);
    };
    _PUT(s, px, y, OS_SURF_RAW_OF(s, {mix(colour.red, under.red), mix(colour.green, under.green),
                                      mix(colour.blue, under.blue)}));
  }
}

void OS_SURF_COPYBITS(const OS_SURFACE* src, OS_SURFACE* dst, OS_RECT sr, OS_RECT dr, bool inverse,
                      const OS_SURFACE* mask, OS_RECT mr) {
  if (!src || !dst) return;
  const int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  const int mw = mr.right - mr.left, mh = mr.bottom - mr.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (mask && (mw <= 0 || mh <= 0)) return;
  // A copy within one surface reads from a snapshot, so overlapping rectangles come out whole.
  OS_SURFACE snapshot;
  if (src == dst) {
    snapshot = *src;
    src = &snapshot;
  }
  const OS_RECT vis = _VISIBLE(dst);
  const bool plain = _EQ(dst->fore, kBlack) && _EQ(dst->back, kWhite);
  const int x0 = std::max<int>(dr.left, vis.left), x1 = std::min<int>(dr.right, vis.right);
  const int y0 = std::max<int>(dr.top, vis.top), y1 = std::min<int>(dr.bottom, vis.bottom);
  // This must come before the column table: a negative width converted to size_t would ask for a
  // huge vector.
  if (x0 >= x1 || y0 >= y1) return;
  // The source column of each destination column, worked out once.
  std::vector<int> xs(std::size_t(x1 - x0));
  // Entries may fall outside the source when sr does; the loops below test them and leave those
  // destination pixels untouched.
  for (int x = x0; x < x1; ++x) xs[std::size_t(x - x0)] = sr.left + _MAP(x - dr.left, dw, sw);
  // The fast path: 32 bits to 32 bits, nothing to convert, byte 0 carried.
  if (plain && !inverse && !mask && src->bitsPerPixel == 32 && dst->bitsPerPixel == 32) {
    for (int y = y0; y < y1; ++y) {
      const int sy = sr.top + _MAP(y - dr.top, dh, sh);
      if (sy < 0 || sy >= src->height) continue;
      const std::uint32_t* srow = reinterpret_cast<const std::uint32_t*>(src->pixels.data() + std::size_t(sy) * src->rowBytes);
      std::uint32_t* drow = reinterpret_cast<std::uint32_t*>(dst->pixels.data() + std::size_t(y) * dst->rowBytes);
      // With equal widths and all needed columns inside the source, a row is one block copy.
      // Source and destination can't overlap, thanks to the snapshot. Rows may still be scaled
      // vertically.
      if (sw == dw && sr.left + (x0 - dr.left) >= 0 && sr.left + (x1 - dr.left) <= src->width) {
        std::memcpy(drow + x0, srow + sr.left + (x0 - dr.left), std::size_t(x1 - x0) * 4);
        continue;
      }
      for (int x = x0; x < x1; ++x) {
        const int sx = xs[std::size_t(x - x0)];
        if (sx >= 0 && sx < src->width) drow[x] = srow[sx];
      }
    }
    return;
  }
  for (int y = y0; y < y1; ++y) {
    const int sy = sr.top + _MAP(y - dr.top, dh, sh);
    if (sy < 0 || sy >= src->height) continue;
    const int my = mr.top + _MAP(y - dr.top, dh, mh);
    for (int x = x0; x < x1; ++x) {
      const int sx = xs[std::size_t(x - x0)];
      if (sx < 0 || sx >= src->width) continue;
      if (mask) {
        const int mx = mr.left + _MAP(x - dr.left, dw, mw);
        if (!_IN(mask, mx, my)) continue;
        const OS_RGB m = _RGB_OF(mask, _GET(mask, mx, my));
        // White adds up to 196605 and is held back, black adds up to 0 and passes; the limit is
        // 98304.
        if (std::uint32_t(m.red) + m.green + m.blue >= 3u * 32768u) continue;
      }
      const std::uint32_t raw = _GET(src, sx, sy);
      // A masked copy misses the fast path, so the unchanged transfer of all four bytes is
      // repeated here.
      if (plain && !inverse && src->bitsPerPixel == 32 && dst->bitsPerPixel == 32) {
        _PUT(dst, x, y, raw);
        continue;
      }
      OS_RGB c = _RGB_OF(src, raw);
      // The complement must come before the tinting, so that inverse swaps which parts of the
      // source turn to fore and back.
      if (inverse) c = {std::uint16_t(~c.red), std::uint16_t(~c.green), std::uint16_t(~c.blue)};
      if (!plain) c = _COLOURISE(c, dst->fore, dst->back);
      std::uint32_t out = OS_SURF_RAW_OF(dst, c);
      if (src->bitsPerPixel == 32 && dst->bitsPerPixel == 32) {
        std::uint8_t b[4], a[4];
        std::memcpy(b, &out, 4);
        std::memcpy(a, &raw, 4);
        // OS_SURF_RAW_OF has filled byte 0 from the destination's component count; the source's
        // byte replaces it.
        b[0] = a[0];
        std::memcpy(&out, b, 4);
      }
      _PUT(dst, x, y, out);
    }
  }
}

void OS_SURF_FADE_RGB(const OS_RGB* from, OS_RGB* to, int percent) {
  if (!from || !to) return;
  auto fade = [percent](std::uint16_t v) {
    // Division drops the fraction, and the clamp handles percentages below 0 or above 100: 40000
    // at 150 gives 60000, while 50000 would give 75000 and becomes 65535.
    const std::int64_t r = std::int64_t(v) * percent / 100;
    return std::uint16_t(std::clamp<std::int64_t>(r, 0, 65535));
  };
  // The input is copied first, so from and to may be the same colour.
  const OS_RGB f = *from;
  *to = {fade(f.red), fade(f.green), fade(f.blue)};
}

int OS_SURF_RGB_LIGHTNESS(const OS_RGB* c) {
  if (!c) return 0;
  // Only components at exactly 65535 count, so 65534 adds nothing; {65535, 65535, 0} gives 200 / 3
  // = 66.
  const int n = (c->red == 65535) + (c->green == 65535) + (c->blue == 65535);
  return n * 100 / 3;
}

OS_RGB OS_SURF_SYS_HILITE_COLOR() { return {46517, 54741, 65535}; }

bool OS_SURF_CLUT_PARSE(const void* data, std::size_t size, std::vector<OS_RGB>* out) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  if (!p || size < 8) return false;
  // Adding 1 in size_t can't wrap: a stored 65535 becomes 65536 and is refused below, before
  // memory is reserved.
  const std::size_t count = std::size_t(_BE16(p + 6)) + 1;
  // The length must match exactly, so trailing bytes fail as well as missing ones; two entries
  // need 24 bytes.
  if (count > 256 || size != 8 + count * 8) return false;
  std::vector<OS_RGB> t;
  t.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = p + 8 + i * 8;
    t.push_back({_BE16(e + 2), _BE16(e + 4), _BE16(e + 6)});
  }
  if (out) *out = std::move(t);
  return true;
}

bool OS_SURF_PICT_PARSE(const void* data, std::size_t size, OS_RECT* frame, int* width, int* height,
                        std::vector<std::uint32_t>* argb) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  if (!p || size < 10) return false;
  const OS_RECT f = {std::int16_t(_BE16(p + 2)), std::int16_t(_BE16(p + 4)), std::int16_t(_BE16(p + 6)),
                     std::int16_t(_BE16(p + 8))};
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  // Exactly 10 bytes is a valid empty picture: the call succeeds with width and height 0 and no
  // pixels.
  if (size > 10) {
    if (size < 18 || _BE32(p + 10) != kOS_PICT_PIXELS) return false;
    w = _BE16(p + 14);
    h = _BE16(p + 16);
    // The bounds are tested before the product is formed, which limits it to 64 MiB of pixels. A 2
    // x 3 picture must have 18 + 24 = 42 bytes.
    if (w < 1 || h < 1 || w > 4096 || h > 4096 || size != 18 + std::size_t(w) * std::size_t(h) * 4) return false;
    if (argb) {
      px.resize(std::size_t(w) * std::size_t(h));
      for (std::size_t i = 0; i < px.size(); ++i) px[i] = _BE32(p + 18 + 4 * i);
    }
  }
  // Outputs are written only after the checks have passed, so a failed parse leaves the caller's
  // values alone. Null outputs are skipped, and without argb the pixels are not decoded.
  if (frame) *frame = f;
  if (width) *width = w;
  if (height) *height = h;
  if (argb) *argb = std::move(px);
  return true;
}

bool OS_SURF_DRAW_PICTURE(OS_SURFACE* s, const void* data, std::size_t size, OS_RECT r) {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  if (!OS_SURF_PICT_PARSE(data, size, nullptr, &w, &h, &px)) return false;
  // The stored frame is not used; r alone sets place and scale. An empty picture or a null surface
  // draws nothing yet returns true, because the result reports only whether the data parsed.
  if (s && w > 0) OS_SURF_DRAW_IMAGE(s, px.data(), w, h, r);
  return true;
}
