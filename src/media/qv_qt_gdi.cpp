// Off-screen drawing contexts of the movie objects (see qv_qt_gdi.h): image codec pictures in the
// context's format, the background fillers drawn on 32-bit pixels (and converted into the YUV
// formats, which have no drawing surface), the 'rle ' background image, and movies drawn by the
// toolkit's frame renderer.
#include "media/qv_qt_gdi.h"

#include <algorithm>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "media/qv_qt.h"
#include "platform/os_surface.h"

namespace {

constexpr i16 kPALETTE_CLUT = 1000;  // the framework palette of the 8-bit formats 2 and 8
constexpr u32 kLOSSLESS = 0x400;     // the spatial quality of a lossless compression
constexpr u16 kQVQT_MODE_STRAIGHT_ALPHA = 256, kQVQT_MODE_STRAIGHT_ALPHA_BLEND = 260;  // graphics modes

OS_RECT _OS(const QVRECT& r) { return OS_RECT{r.top, r.left, r.bottom, r.right}; }

// Kind 0 marks a record that was never made, so a zero-filled QVQTGDI and a null pointer are both
// refused here, and the other methods can use world without further tests.
bool _MADE(const QVQTGDI* gdi) { return gdi && gdi->world.kind != 0 && gdi->world.width > 0; }

// A rectangle of the image, clipped to it (NULL: all of it); false when nothing is left.
bool _CLIP(const QVQTGDI* gdi, const QVRECT* rect, OS_RECT* out) {
  const OS_RECT all{0, 0, gdi->world.height, gdi->world.width};
  OS_RECT r = rect ? _OS(*rect) : all;
  // Each edge is clipped on its own, so a rectangle wholly outside ends up inverted instead of
  // empty. On an image 640 wide, left 700 and right 800 become 700 and 640, which the test below
  // turns into false.
  r.top = std::max(r.top, all.top), r.left = std::max(r.left, all.left);
  r.bottom = std::min(r.bottom, all.bottom), r.right = std::min(r.right, all.right);
  *out = r;
  return r.bottom > r.top && r.right > r.left;
}

// An empty result stands for "no table": id 0, a missing resource and one that does not parse all
// end there, and QV_QT_GDI_NEW chooses its fallback by it.
std::vector<OS_RGB> _CLUT(i16 id) {
  std::vector<OS_RGB> entries;
  void* raw = id ? GET_RESOURCE(FOURCC("clut"), id) : nullptr;
  if (!raw) return entries;
  if (!OS_SURF_CLUT_PARSE(raw, MEM_GET_SIZE_PTR(raw), &entries)) entries.clear();
  DISPOSE_RESOURCE(raw);
  return entries;
}

// Runs a drawing on the pixels of a rectangle: the image's own surface, or for the YUV formats a
// 32-bit surface of the rectangle's size converted into it afterwards.
template <typename Draw>
bool _DRAW(QVQTGDI* gdi, const QVRECT* rect, Draw draw) {
  OS_RECT r;
  if (!_MADE(gdi) || !_CLIP(gdi, rect, &r)) return false;
  // The draw callback gets the clipped rectangle here, but one starting at 0, 0 on the temporary
  // surface below. A filler must therefore place everything relative to the rectangle it is
  // handed, never to the whole image.
  if (gdi->world.surface) return draw(gdi->world.surface, r);
  OS_IMGPICT tmp;
  const i16 w = i16(r.right - r.left), h = i16(r.bottom - r.top);
  if (!OS_IMGPICT_NEW(&tmp, w, h, kOS_PICT_32BIT, nullptr, 0, false)) return false;
  bool ok = draw(tmp.surface, OS_RECT{0, 0, h, w});
  // The conversion runs only after a successful drawing, so on this path a failed draw leaves the
  // context's pixels as they were.
  if (ok) ok = OS_IMGPICT_COPY(&tmp, OS_RECT{0, 0, h, w}, &gdi->world, r);
  OS_IMGPICT_DISPOSE(&tmp);
  return ok;
}

}  // namespace

bool QV_QT_GDI_NEW(QVQTGDI* gdi, u32 width, u32 height, u16 format, i16 colourTable, u8 keep) {
  // 32767 is the largest value an i16 holds; the casts of width and height below and the bounds
  // rectangle depend on this test.
  if (!gdi || width == 0 || height == 0 || width > 32767 || height > 32767) return false;
  if (format == 11 || !OS_IMGPICT_KIND_OK(format)) return false;
  std::vector<OS_RGB> clut;
  // These are the formats that take a colour table. Only 2 and 8 fall back to the palette
  // resource; 4 and 9 without a usable table are made with a null one.
  if (format == 2 || format == 4 || format == 8 || format == 9) {
    clut = _CLUT(colourTable);
    if (clut.empty() && (format == 2 || format == 8)) clut = _CLUT(kPALETTE_CLUT);
  }
  // The new picture is built in a local first. The old contents of the record are given up only
  // once nothing can fail any more, which is why a false return leaves the record usable.
  OS_IMGPICT pict;
  if (!OS_IMGPICT_NEW(&pict, i16(width), i16(height), format, clut.empty() ? nullptr : clut.data(), clut.size(),
                      keep != 0))
    return false;
  // This must come before the move: it ends a renderer that was begun on the old world and frees
  // the old pixels.
  QV_QT_GDI_DISPOSE(gdi);
  gdi->world = std::move(pict);
  gdi->format = format;
  gdi->bounds = QVRECT{0, 0, i16(height), i16(width)};
  gdi->renderer = nullptr;
  gdi->rendered = QVRECT{0, 0, 0, 0};
  // '2vuy' and 'v210' were made black already
  if (!keep && gdi->world.surface) QV_QT_GDI_FILL_RGB(gdi, nullptr, OS_RGB{0, 0, 0});
  return true;
}

void QV_QT_GDI_DISPOSE(QVQTGDI* gdi) {
  if (!gdi) return;
  // The renderer was begun on gdi->world, so it has to end before the picture it draws into is
  // disposed.
  OS_MOVIE_RENDERER_END(&gdi->renderer);
  if (gdi->world.kind) OS_IMGPICT_DISPOSE(&gdi->world);
  gdi->format = 0;
  gdi->bounds = QVRECT{0, 0, 0, 0};
}

// ---- fillers ----

void QV_QT_GDI_FILL_RGB(QVQTGDI* gdi, const QVRECT* rect, OS_RGB colour) {
  // The result of _DRAW is dropped, so an unmade context or a rectangle outside the image simply
  // draws nothing.
  _DRAW(gdi, rect, [colour](OS_SURFACE* s, OS_RECT r) {
    OS_SURF_FILL_RGB(s, r, colour);
    return true;
  });
}

void QV_QT_GDI_CHESS(QVQTGDI* gdi, const QVRECT* rect, u16 count) {
  _DRAW(gdi, rect, [count](OS_SURFACE* s, OS_RECT r) {
    const int width = r.right - r.left, height = r.bottom - r.top;
    // The square size comes from the width alone, in whole pixels: 640 across with count 20 gives
    // 32. A count of 0 uses squares of 24, and a width smaller than count still gives 1, without
    // which the loops would never advance.
    const int square = std::max(1, count ? width / count : 24);
    const OS_RGB greys[2] = {{32768, 32768, 32768}, {49152, 49152, 49152}};
    // The last row and column are cut at the edge. With a width of 650 and count 20 the squares
    // are 32 wide, so a 21st column of 10 pixels fills the rest.
    for (int top = 0, row = 0; top < height; top += square, ++row)
      for (int left = 0, column = 0; left < width; left += square, ++column)
        OS_SURF_FILL_RGB(s,
                         OS_RECT{i16(r.top + top), i16(r.left + left), i16(r.top + std::min(top + square, height)),
                                 i16(r.left + std::min(left + square, width))},
                         greys[(row + column) & 1]);
    return true;
  });
}

void QV_QT_GDI_COLORBAR(QVQTGDI* gdi, const QVRECT* rect) {
  _DRAW(gdi, rect, [](OS_SURFACE* s, OS_RECT r) {
    constexpr u16 l = 65535;
    const OS_RGB bars[8] = {{l, l, l}, {l, l, 0}, {0, l, l}, {0, l, 0}, {l, 0, l}, {l, 0, 0}, {0, 0, l}, {0, 0, 0}};
    // The division drops the remainder, and the last bar runs to the right edge to take it up. At
    // a width of 645 the bars are 80 wide and the black one 85; below 8 pixels w is 0 and black
    // covers everything.
    const int w = (r.right - r.left) / 8;
    for (int i = 0; i < 8; ++i)
      OS_SURF_FILL_RGB(s, OS_RECT{r.top, i16(r.left + i * w), r.bottom, i == 7 ? r.right : i16(r.left + (i + 1) * w)},
                       bars[i]);
    return true;
  });
}

bool QV_QT_GDI_DRAW_PICTURE(QVQTGDI* gdi, const QVRECT* rect, const void* picture) {
  if (!picture) return false;
  // The length is read from the memory block itself, so picture has to be the start of a framework
  // block, not a pointer into one.
  return _DRAW(gdi, rect,
               [picture](OS_SURFACE* s, OS_RECT r) { return OS_SURF_DRAW_PICTURE(s, picture, MEM_GET_SIZE_PTR(picture), r); });
}

bool QV_QT_GDI_FILL_BACKGROUND(QVQTGDI* gdi, u32 kind, const void* picture) {
  if (!_MADE(gdi)) return false;
  // The window layer's own chess board, bars and pictures, so that a background looks as those
  // drawings do everywhere else; the fillers below stand in when there is no window layer.
  const QVUISERVICES* ui = QV_UI();
  if (ui && ui->fillBackground) {
    // The kind is checked before the window layer is called, so both paths refuse the same
    // numbers, kQVQT_BG_NONE among them.
    if (kind < kQVQT_BG_BLACK || kind > kQVQT_BG_PICTURE) return false;
    // Going through _DRAW gives the window layer a surface even for the YUV formats. The rectangle
    // can be ignored because a NULL one always covers the whole surface.
    return _DRAW(gdi, nullptr, [ui, kind, picture](OS_SURFACE* s, OS_RECT) { return ui->fillBackground(s, kind, picture) != 0; });
  }
  switch (kind) {
    case kQVQT_BG_BLACK: QV_QT_GDI_FILL_RGB(gdi, nullptr, OS_RGB{0, 0, 0}); return true;
    case kQVQT_BG_WHITE: QV_QT_GDI_FILL_RGB(gdi, nullptr, OS_RGB{65535, 65535, 65535}); return true;
    case kQVQT_BG_CHESS: QV_QT_GDI_CHESS(gdi, nullptr, 20); return true;
    case kQVQT_BG_COLORBAR: QV_QT_GDI_COLORBAR(gdi, nullptr); return true;
    case kQVQT_BG_PICTURE: return QV_QT_GDI_DRAW_PICTURE(gdi, nullptr, picture);
    default: return false;
  }
}

bool QV_QT_BG_IMAGE(u32 kind, const void* picture, u32 width, u32 height, std::vector<u8>* description,
                    std::vector<u8>* data) {
  if (!description || !data) return false;
  description->clear();
  data->clear();
  QVQTGDI gdi{};
  // keep is 1 because the background is about to cover the image, which makes clearing it first
  // needless. The size limits checked in there also cover the i16 casts further down.
  if (!QV_QT_GDI_NEW(&gdi, width, height, kQVQT_GDI_32BIT, 0, 1)) return false;
  bool ok = QV_QT_GDI_FILL_BACKGROUND(&gdi, kind, picture);
  if (ok) {
    OS_IMGSETTINGS settings{};
    settings.codecType = FOURCC("rle ");
    settings.depth = 24;
    settings.spatialQuality = kLOSSLESS;
    OS_IMGCOMPRESSOR* c = nullptr;
    const u8* bytes = nullptr;
    u32 size = 0;
    ok = OS_IMGCOMPRESSOR_BEGIN(&settings, i16(width), i16(height), &c) == kOS_IMG_OK &&
         OS_IMGCOMPRESSOR_FRAME(c, &gdi.world, &bytes, &size) == kOS_IMG_OK && size > 0;
    if (ok) {
      // The compressed bytes are reached through a pointer the compressor handed out, so they are
      // copied before it is ended.
      data->assign(bytes, bytes + size);
      OS_IMGCOMPRESSOR_DESCRIPTION(c, description);
    }
    OS_IMGCOMPRESSOR_END(&c);
  }
  QV_QT_GDI_DISPOSE(&gdi);
  if (!ok) description->clear(), data->clear();
  return ok;
}

// ---- drawing movies and copying ----

bool QV_QT_GDI_DRAW_MODEL(QVQTGDI* gdi, const OS_MOVIE* movie, i64 time, const QVRECT* box, const u8* enabled,
                          u32 enabledCount, const u8* straightAlpha) {
  if (!_MADE(gdi) || !movie) return false;
  const QVRECT b = box ? *box : gdi->bounds;
  // The renderer is kept between calls and tied to one box. Frames drawn into the same box reuse
  // it; another box ends it, and the test below begins a new one.
  if (gdi->renderer && std::memcmp(&gdi->rendered, &b, sizeof b) != 0) OS_MOVIE_RENDERER_END(&gdi->renderer);
  if (!gdi->renderer) {
    if (OS_MOVIE_RENDERER_BEGIN(&gdi->world, _OS(b), &gdi->renderer) != kOS_IMG_OK) return false;
    // Noted only after a successful begin, so rendered describes the box of a renderer that
    // exists.
    gdi->rendered = b;
  }
  return OS_MOVIE_RENDER(gdi->renderer, movie, time, enabled, enabledCount, straightAlpha) == kOS_IMG_OK;
}

bool QV_QT_GDI_DRAW_MOVIE(QVQTGDI* gdi, QVQTMOVIE* movie, const QVRECT* box) {
  if (!movie) return false;
  // Held until the drawing is finished, since the model is passed on by pointer and its tracks are
  // read throughout.
  std::lock_guard<std::recursive_mutex> hold(movie->lock);
  // Converted below when both scales are set and differ: 1200 at scale 600 becomes 48000 at scale
  // 24000. The product is formed in 128 bits so that a long movie time cannot overflow it.
  i64 t = QVQT_MOVIE_TIME(movie);
  // the object counts in its own scale, the model in the file's
  if (movie->scale && movie->model.timeScale && movie->scale != movie->model.timeScale)
    t = i64((__int128)t * movie->model.timeScale / movie->scale);
  // Both lists have one entry per model track. A track that has no entry yet in movie->tracks
  // keeps the defaults, enabled and without straight alpha.
  std::vector<u8> enabled(movie->model.tracks.size(), 1), alpha(enabled.size(), 0);
  for (size_t i = 0; i < enabled.size() && i < movie->tracks.size(); ++i) {
    enabled[i] = movie->tracks[i].enabled;
    alpha[i] = movie->tracks[i].graphicsMode == kQVQT_MODE_STRAIGHT_ALPHA ||
               movie->tracks[i].graphicsMode == kQVQT_MODE_STRAIGHT_ALPHA_BLEND;
  }
  return QV_QT_GDI_DRAW_MODEL(gdi, &movie->model, t, box, enabled.data(), u32(enabled.size()), alpha.data());
}

bool QV_QT_GDI_COPYBITS(QVQTGDI* from, const QVRECT* fromRect, QVQTGDI* to, const QVRECT* toRect) {
  if (!_MADE(from) || !_MADE(to)) return false;
  return OS_IMGPICT_COPY(&from->world, _OS(fromRect ? *fromRect : from->bounds), &to->world,
                         _OS(toRect ? *toRect : to->bounds));
}

bool QV_QT_GDI_COPY_TO_SURFACE(QVQTGDI* from, const QVRECT* fromRect, OS_SURFACE* to, const QVRECT* toRect) {
  if (!_MADE(from) || !to) return false;
  // a picture over the surface's own pixels, for the time of the copy
  OS_IMGPICT view;
  // The surface's depth selects the picture kind; 32-bit surfaces are told apart by their
  // component count. Any other depth is refused here, before view holds the surface, so this early
  // return has nothing to detach.
  switch (to->bitsPerPixel) {
    case 1: view.kind = kOS_PICT_1BIT; break;
    case 4: view.kind = kOS_PICT_4BIT; break;
    case 8: view.kind = kOS_PICT_8BIT_SYSTEM; break;
    case 16: view.kind = kOS_PICT_16BIT; break;
    case 32: view.kind = to->components == 4 ? kOS_PICT_32BIT_ALPHA : kOS_PICT_32BIT; break;
    default: return false;
  }
  view.width = to->width;
  view.height = to->height;
  view.depth = to->bitsPerPixel;
  view.rowBytes = to->rowBytes;
  view.surface = to;
  const QVRECT all{0, 0, to->height, to->width};
  const bool ok = OS_IMGPICT_COPY(&from->world, _OS(fromRect ? *fromRect : from->bounds), &view, _OS(toRect ? *toRect : all));
  view.surface = nullptr;  // the surface stays its owner's
  return ok;
}
