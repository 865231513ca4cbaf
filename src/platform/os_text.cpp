// Text through fontconfig and FreeType, the code-page table and the word-wrapping text box (the
// rules are in os_text.h). The library, the faces and the glyph cache are made on first use and
// kept until the process ends; one lock guards them, so any thread may measure.
#include "platform/os_text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro and Clang through __has_feature. The second
// test is nested because a compiler without __has_feature could not parse it in the same
// condition.
#define OS_TEXT_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OS_TEXT_LEAK_CHECKED 1
#endif
#endif
#ifdef OS_TEXT_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// fontconfig keeps one block of the configuration it parsed where the leak checker cannot trace
// it, and frees it with the configuration; a leak check while the configuration lives (every fuzz
// input that allocates more than it frees triggers one) would report it. Its loading is therefore
// left out of leak checking; what we allocate through fontconfig afterwards is still checked.
FcConfig* _LOAD_CONFIG() {
#ifdef OS_TEXT_LEAK_CHECKED
  __lsan_disable();
#endif
  // The caller owns this configuration and it is not made fontconfig's current one, so the later
  // calls must be handed it explicitly.
  FcConfig* config = FcInitLoadConfigAndFonts();
#ifdef OS_TEXT_LEAK_CHECKED
  __lsan_enable();
#endif
  return config;
}

// Windows Latin 1 bytes 0x80 to 0x9F. The five bytes the code page leaves open map to the C1
// controls of the same value, as the system's own converters do, so every byte survives a round trip.
constexpr std::uint16_t kCP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Stands for number 0, for which _FACE finds no face, so the surface's own box font measures and
// draws.
constexpr const char* kBOX_NAME = "Box";
constexpr std::uint16_t kMAX_SIZE = 1024;  // pixels; a larger request draws at this size

struct Alias {
  const char* name;
  const char* family;
  bool bold;
};
// The order matters: _LIST appends the aliases in this order, and the position in the list is the
// family's number.
constexpr Alias kALIASES[] = {
    {"Geneva", "DejaVu Sans", false},
    {"Chicago", "DejaVu Sans", true},
    {"Monaco", "DejaVu Sans Mono", false},
    {"Monaco CY", "DejaVu Sans Mono", false},  // the Cyrillic-named twin that time-code fields pick
    {"Helvetica", "DejaVu Sans", false},
    {"Arial", "DejaVu Sans", false},
    {"Times", "DejaVu Serif", false},
    {"Courier", "DejaVu Sans Mono", true},  // the time-code captions' font
};

// An empty target means there is no outline font behind the name, so the family is reported as
// number 0 and drawn with the box font.
struct Family {
  std::string name;
  std::string target;  // the fontconfig family drawn
  bool bold;           // the alias adds bold
};

// left runs from the pen to the first column and top from the baseline up to the first row. A
// glyph that failed to load keeps all zeros: it draws nothing and does not move the pen.
struct Glyph {
  int left = 0, top = 0, width = 0, rows = 0, advance = 0;
  std::vector<std::uint8_t> coverage;  // width x rows, 0 to 255
};

// Everything below the lock is guarded by it. The helpers that take an Engine& expect the caller
// to hold it already and must not call the public OS_TEXT functions that lock, since the mutex is
// not recursive.
struct Engine {
  std::mutex lock;
  bool pinned = false;
  bool listed = false;
  std::vector<Family> families;  // index = number - 1
  FcConfig* config = nullptr;  // ours, kept with the engine
  bool configTried = false;
  FT_Library library = nullptr;
  bool libraryTried = false;
  std::map<std::uint32_t, FT_Face> faces;  // (number << 2 | style) -> face (NULL when none)
  std::unordered_map<std::uint64_t, Glyph> glyphs;
};

Engine& _E() {
  static Engine* e = new Engine;  // lives until the process ends; glyphs may be drawn at exit
  return *e;
}

// Runs at exit. Clearing config makes a later _FACE lookup of a new face end in the box font,
// while faces and glyphs already cached can still be drawn.
void _FC_DONE() {
  Engine& e = _E();
  std::lock_guard<std::mutex> g(e.lock);
  if (e.config) FcConfigDestroy(e.config);
  e.config = nullptr;
  FcFini();
}

// Does its work once, until OS_TEXT_PIN_BOX_FONT clears listed. Every function that reads families
// calls it first, directly or through _FACE.
void _LIST(Engine& e) {
  if (e.listed) return;
  e.listed = true;
  e.families.clear();
  if (e.pinned) {
    for (const Alias& a : kALIASES) e.families.push_back({a.name, "", false});
    return;
  }
  std::vector<std::string> found;
  if (!e.configTried) {
    // Set before loading, so a failed load is not tried again and the exit handler is registered
    // at most once.
    e.configTried = true;
    e.config = _LOAD_CONFIG();
    // fontconfig keeps caches of its own that only its shutdown frees.
    if (e.config) std::atexit(_FC_DONE);
  }
  if (e.config) {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    // An empty pattern matches every font, and the object set limits the answer to family names.
    FcFontSet* set = pattern && objects ? FcFontList(e.config, pattern, objects) : nullptr;
    for (int i = 0; set && i < set->nfont; ++i) {
      FcChar8* name = nullptr;
      // Takes the first name of a font that has several. The string belongs to the pattern, so it
      // is copied before the set is destroyed.
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch || !name) continue;
      std::string n(reinterpret_cast<const char*>(name));
      if (n.empty() || n.size() > 255 || std::find(found.begin(), found.end(), n) != found.end()) continue;
      found.push_back(n);
    }
    if (set) FcFontSetDestroy(set);
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
  }
  // Sorting by bytes makes the numbers independent of the order in which fontconfig reports the
  // fonts.
  std::sort(found.begin(), found.end());
  // Numbers are 16-bit and signed. The cap leaves room for the aliases that follow, which stay
  // well under 32767.
  if (found.size() > 30000) found.resize(30000);
  for (const std::string& n : found) e.families.push_back({n, n, false});
  for (const Alias& a : kALIASES) {
    // An alias needs its target installed, and it gives way to a real family of the same name, so
    // a name appears once in the list.
    const bool present = std::find(found.begin(), found.end(), a.family) != found.end();
    const bool taken = std::find(found.begin(), found.end(), a.name) != found.end();
    if (present && !taken) e.families.push_back({a.name, a.family, a.bold});
  }
}

// The face of a family and style (bit 0 bold, bit 1 italic), or NULL for the box font.
FT_Face _FACE(Engine& e, std::int16_t number, std::uint16_t style) {
  _LIST(e);
  // Number 0, negative numbers and numbers past the list all fall back to the box font.
  if (number <= 0 || std::size_t(number) > e.families.size()) return nullptr;
  const Family& f = e.families[std::size_t(number) - 1];
  if (f.target.empty()) return nullptr;
  // Done before the key is built, so plain and bold requests for an alias that adds bold share one
  // open face.
  if (f.bold) style |= 1;
  // Number 5 in bold gives 5 << 2 | 1 = 21. Face bits other than bold and italic are dropped.
  const std::uint32_t key = (std::uint32_t(number) << 2) | (style & 3);
  auto it = e.faces.find(key);
  // A cached NULL counts as an answer too, so a font that could not be opened is not searched for
  // again.
  if (it != e.faces.end()) return it->second;
  FT_Face face = nullptr;
  if (!e.libraryTried) {
    e.libraryTried = true;
    if (FT_Init_FreeType(&e.library) != 0) e.library = nullptr;
  }
  FcPattern* want = e.library && e.config ? FcPatternCreate() : nullptr;
  if (want) {
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(f.target.c_str()));
    FcPatternAddInteger(want, FC_WEIGHT, (style & 1) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(want, FC_SLANT, (style & 2) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // FcFontMatch expects a pattern that has been through both substitutions: the configuration's
    // rules first, then defaults for what is still unset.
    FcConfigSubstitute(e.config, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result;
    // The answer is the nearest font, not necessarily an exact one: a family without an italic may
    // yield its upright face.
    FcPattern* match = FcFontMatch(e.config, want, &result);
    FcChar8* file = nullptr;
    int index = 0;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      // One file can hold several fonts; the index picks the right one and stays 0 when the match
      // names none.
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      if (FT_New_Face(e.library, reinterpret_cast<const char*>(file), index, &face) != 0) face = nullptr;
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(want);
  }
  e.faces[key] = face;
  return face;
}

// Renders a character once and answers from the cache afterwards. The pointer stays good while
// other glyphs are added, because unordered_map does not move its elements, but
// OS_TEXT_PIN_BOX_FONT empties the cache.
const Glyph* _GLYPH(Engine& e, FT_Face face, std::uint32_t faceKey, std::uint16_t size, bool mono,
                    std::uint8_t c) {
  // The character takes bits 0 to 7, mono bit 8, the size bits 9 to 25 and the face key the rest,
  // so the parts cannot overlap. Size 12, grey, character 65 gives 12 << 9 | 65 = 6209 below the
  // face key.
  const std::uint64_t key = (std::uint64_t(faceKey) << 26) | (std::uint64_t(size) << 9) |
                            (std::uint64_t(mono) << 8) | c;
  auto it = e.glyphs.find(key);
  if (it != e.glyphs.end()) return &it->second;
  Glyph g;
  // One face serves all sizes, so the size must be set again before each load.
  if (FT_Set_Pixel_Sizes(face, 0, size) == 0) {
    // A character the font lacks gives index 0, which is the font's own missing-glyph shape.
    const FT_UInt index = FT_Get_Char_Index(face, OS_TEXT_TO_UNICODE(c));
    const FT_Int32 load = FT_LOAD_DEFAULT | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face, index, load) == 0 &&
        FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& b = face->glyph->bitmap;
      g.left = face->glyph->bitmap_left;
      g.top = face->glyph->bitmap_top;
      g.width = int(b.width);
      g.rows = int(b.rows);
      // Advances come in 64ths of a pixel and are rounded to the nearest: 7.5 pixels is 480, and
      // (480 + 32) >> 6 = 8.
      g.advance = int((face->glyph->advance.x + 32) >> 6);
      g.coverage.assign(std::size_t(g.width) * std::size_t(g.rows), 0);
      for (int y = 0; y < g.rows; ++y) {
        // Rows are stepped by pitch, as they may be padded beyond the glyph's width.
        const unsigned char* row = b.buffer + std::ptrdiff_t(y) * b.pitch;
        for (int x = 0; x < g.width; ++x) {
          std::uint8_t v = 0;
          // Mono rows hold eight pixels a byte, the leftmost in the highest bit: x = 10 reads byte
          // 1 with mask 0x20. A set bit becomes full coverage, so both modes are stored alike.
          if (b.pixel_mode == FT_PIXEL_MODE_MONO) v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
          else if (b.pixel_mode == FT_PIXEL_MODE_GRAY) v = row[x];
          g.coverage[std::size_t(y) * std::size_t(g.width) + std::size_t(x)] = v;
        }
      }
    }
  }
  // A failed glyph is stored as well, empty, and is not tried again.
  return &e.glyphs.emplace(key, std::move(g)).first->second;
}

std::uint16_t _SIZE(std::uint16_t size) { return std::clamp<std::uint16_t>(size, 1, kMAX_SIZE); }

int _WIDTH(Engine& e, std::int16_t font, std::uint16_t face, std::uint16_t size, const std::uint8_t* text,
           std::size_t length) {
  FT_Face f = _FACE(e, font, face);
  if (!f) return OS_SURF_TEXT_WIDTH(size, length);
  // Built from the face bits as asked for, without an alias's own bold. That bold is fixed by the
  // number, so a key still stands for one face.
  const std::uint32_t key = (std::uint32_t(font) << 2) | (face & 3);
  std::int64_t w = 0;
  // Stops adding once the sum reaches the 16-bit limit, which is also the largest width returned.
  for (std::size_t i = 0; i < length && w < 32767; ++i) w += _GLYPH(e, f, key, _SIZE(size), false, text[i])->advance;
  return int(std::min<std::int64_t>(w, 32767));
}

void _DRAW(Engine& e, OS_SURFACE* s, const std::uint8_t* text, std::size_t length) {
  FT_Face f = _FACE(e, s->textFont, s->textFace);
  if (!f) {
    OS_SURF_DRAW_TEXT(s, text, length);
    return;
  }
  // Surfaces below 16 bits per pixel get glyphs without intermediate greys.
  const bool mono = s->bitsPerPixel < 16;
  const std::uint32_t key = (std::uint32_t(s->textFont) << 2) | (s->textFace & 3);
  int x = s->pen.h;
  const int base = s->pen.v;
  for (std::size_t i = 0; i < length && x < 32767; ++i) {
    const Glyph* g = _GLYPH(e, f, key, _SIZE(s->textSize), mono, text[i]);
    // Rows go downwards from base - top: with the baseline at 20 and a top of 9, the first row
    // lands on 11.
    for (int y = 0; y < g->rows; ++y)
      OS_SURF_BLEND_SPAN(s, x + g->left, base - g->top + y, g->coverage.data() + std::size_t(y) * std::size_t(g->width),
                         g->width, s->fore);
    x += g->advance;
  }
  // The pen is 16-bit, so the sum is kept in an int and clamped when stored.
  s->pen.h = std::int16_t(std::clamp(x, -32768, 32767));
}

}  // namespace

std::vector<OS_TEXT_FAMILY> OS_TEXT_FAMILIES() {
  Engine& e = _E();
  std::lock_guard<std::mutex> g(e.lock);
  _LIST(e);
  std::vector<OS_TEXT_FAMILY> out;
  // The box font comes first, and the caller gets a copy that later changes to the list do not
  // touch.
  out.push_back({kBOX_NAME, 0});
  for (std::size_t i = 0; i < e.families.size(); ++i)
    out.push_back({e.families[i].name, e.families[i].target.empty() ? std::int16_t(0) : std::int16_t(i + 1)});
  return out;
}

bool OS_TEXT_FAMILY_INSTALLED(const char* name) {
  if (!name) return false;
  // Takes no lock here, because OS_TEXT_FAMILIES takes it and a second lock on the same thread
  // would hang. The comparison is exact, including case.
  for (const OS_TEXT_FAMILY& f : OS_TEXT_FAMILIES())
    if (f.name == name) return true;
  return false;
}

std::int16_t OS_TEXT_FAMILY_NUMBER(const char* name) {
  if (!name) return -1;
  // Answered before the fonts are listed. While the list is pinned the alias names answer 0 too,
  // so 0 means "drawn with the box font" and -1 "not in the list".
  if (std::strcmp(name, kBOX_NAME) == 0) return 0;
  Engine& e = _E();
  std::lock_guard<std::mutex> g(e.lock);
  _LIST(e);
  for (std::size_t i = 0; i < e.families.size(); ++i)
    if (e.families[i].name == name) return e.families[i].target.empty() ? std::int16_t(0) : std::int16_t(i + 1);
  return -1;
}

void OS_TEXT_PIN_BOX_FONT(bool pinned) {
  Engine& e = _E();
  std::lock_guard<std::mutex> g(e.lock);
  // Keeps the caches when nothing would change.
  if (e.pinned == pinned && e.listed) return;
  e.pinned = pinned;
  e.listed = false;
  // After a new listing the same number may mean another family, so faces and glyphs keyed by
  // number must go. Faces are closed before their pointers are dropped; the list itself is rebuilt
  // on next use.
  for (auto& [key, face] : e.faces)
    if (face) FT_Done_Face(face);
  e.faces.clear();
  e.glyphs.clear();
}

std::uint32_t OS_TEXT_TO_UNICODE(std::uint8_t c) { return (c >= 0x80 && c < 0xA0) ? kCP1252_HIGH[c - 0x80] : c; }

std::string OS_TEXT_TO_UTF8(const std::uint8_t* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; text && i < length; ++i) {
    const std::uint32_t u = OS_TEXT_TO_UNICODE(text[i]);
    // Three bytes are enough, as the code page has nothing above 0xFFFF. Byte 0xE9 becomes C3 A9,
    // and byte 0x80 (U+20AC) becomes E2 82 AC.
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

int OS_TEXT_FROM_UNICODE(std::uint32_t u) {
  // These ranges have the same value in both. The gap between them goes through the table: U+20AC
  // gives 0x80 and U+0081 gives 0x81, but U+0080 has no entry and gives -1.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return int(u);
  for (int i = 0; i < 32; ++i)
    if (kCP1252_HIGH[i] == u) return 0x80 + i;
  return -1;
}

void OS_TEXT_METRICS(std::int16_t font, std::uint16_t face, std::uint16_t size, int* ascent, int* descent,
                     int* leading) {
  Engine& e = _E();
  std::lock_guard<std::mutex> g(e.lock);
  FT_Face f = _FACE(e, font, face);
  int a = 0, d = 0, l = 0;
  if (f && FT_Set_Pixel_Sizes(f, 0, _SIZE(size)) == 0) {
    // Ascent and descent are rounded up so that no part of a glyph is cut: 717 / 64 = 11.2 pixels
    // becomes 12. FreeType gives the descender as a negative number below the baseline, hence the
    // sign.
    a = int((f->size->metrics.ascender + 63) >> 6);
    d = int((-f->size->metrics.descender + 63) >> 6);
    // What the font's line height has left over; rounding the other two up can use it all, so it
    // stops at 0.
    l = std::max(0, int((f->size->metrics.height + 32) >> 6) - a - d);
  } else {
    // Used for the box font and when the size cannot be set; leading then stays 0.
    OS_SURF_FONT_METRICS(size, &a, &d, nullptr);
  }
  if (ascent) *ascent = a;
  if (descent) *descent = d;
  if (leading) *leading = l;
}

int OS_TEXT_WIDTH(std::int16_t font, std::uint16_t face, std::uint16_t size, const std::uint8_t* text,
                  std::size_t length) {
  if (!text) return 0;
  Engine& e = _E();
  std::lock_guard<std::mutex> g(e.lock);
  return _WIDTH(e, font, face, size, text, length);
}

void OS_TEXT_DRAW(OS_SURFACE* s, const std::uint8_t* text, std::size_t length) {
  if (!s || !text) return;
  Engine& e = _E();
  std::lock_guard<std::mutex> g(e.lock);
  _DRAW(e, s, text, length);
}

void OS_TEXT_BOX(OS_SURFACE* s, const std::uint8_t* text, std::size_t length, OS_RECT box, int justification) {
  if (!s || !text || box.right <= box.left || box.bottom <= box.top) return;
  int ascent, descent, leading;
  OS_TEXT_METRICS(s->textFont, s->textFace, s->textSize, &ascent, &descent, &leading);
  // At least 1, so the baseline moves down on every line and the loop reaches the bottom of the
  // box.
  const int lineHeight = std::max(1, ascent + descent + leading);
  const int width = box.right - box.left;
  const OS_RECT clip = s->clip;
  const OS_POINT pen = s->pen;
  OS_RECT inside = box;
  // A clip of four zeros is taken as no clip at all; intersecting with it would leave nothing to
  // draw.
  if (clip.top || clip.left || clip.bottom || clip.right) {
    inside.top = std::max(inside.top, clip.top);
    inside.left = std::max(inside.left, clip.left);
    inside.bottom = std::min(inside.bottom, clip.bottom);
    inside.right = std::min(inside.right, clip.right);
  }
  if (inside.bottom > inside.top && inside.right > inside.left) {
    // Lines that stick out of the box at the bottom are still drawn, and this clip cuts them off.
    OS_SURF_SET_CLIP(s, &inside);
    const auto measure = [&](std::size_t from, std::size_t n) {
      return OS_TEXT_WIDTH(s->textFont, s->textFace, s->textSize, text + from, n);
    };
    int baseline = box.top + ascent;
    std::size_t at = 0;
    while (at < length && baseline - ascent < box.bottom) {
      // The longest run from `at` that fits: up to a break, else up to the last space that fits,
      // else as many characters as fit (at least one, so the text always moves on).
      std::size_t end = at, lastSpace = 0;
      bool hard = false;
      int run = 0;
      while (end < length && text[end] != 13 && text[end] != 10) {
        run += measure(end, 1);
        if (run > width) break;
        if (text[end] == ' ') lastSpace = end;
        ++end;
      }
      std::size_t next = end;
      if (end < length && (text[end] == 13 || text[end] == 10)) {
        hard = true;
        next = end + 1;
        // A carriage return followed by a line feed is one break, not two.
        if (text[end] == 13 && next < length && text[next] == 10) ++next;
      } else if (end < length) {
        // With 10-pixel characters in a width of 50, "hello world" stops at the space, which is
        // swallowed. In a width of 30, "ab cdef" stops at c and goes back to the space, giving
        // "ab"; "cdef" has no space to go back to and splits after e.
        if (text[end] == ' ') next = end + 1;
        else if (lastSpace > at) end = lastSpace, next = lastSpace + 1;
        else if (end == at) end = next = at + 1;
      }
      // Trailing spaces are left out, so centring and right alignment go by what can be seen.
      std::size_t shown = end;
      while (shown > at && text[shown - 1] == ' ') --shown;
      const int w = measure(at, shown - at);
      int h = box.left;
      if (justification == 1) h = box.left + (width - w) / 2;
      else if (justification == -1) h = box.right - w;
      OS_SURF_MOVE_TO(s, std::int16_t(h), std::int16_t(std::clamp(baseline, -32768, 32767)));
      OS_TEXT_DRAW(s, text + at, shown - at);
      at = next;
      // Spaces at a wrap do not indent the next line, but after a real break they are kept as
      // typed.
      if (!hard)
        while (at < length && text[at] == ' ') ++at;
      baseline += lineHeight;
    }
  }
  // Reached as well when box and clip do not meet, so the surface comes back unchanged.
  s->clip = clip;
  s->pen = pen;
}
