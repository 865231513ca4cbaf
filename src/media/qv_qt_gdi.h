// Off-screen drawing contexts of the framework's movie objects: the pixels a movie is drawn into
// (and frame grabs are copied from), in the pixel formats of the movie toolkit, with the fillers
// of the movie backgrounds (black, white, chess board, colour bars, a picture) and the one-image
// 'rle ' background the movie layers lay under a movie.
//
// The window layer's drawing contexts sit above the movie layers, so these are records of their
// own, holding an image codec picture; a window's surface is reached through the copy call.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/qv_types.h"
#include "platform/os_imgcodec.h"
#include "platform/os_movie_render.h"

struct QVQTMOVIE;
struct OS_SURFACE;

// Pixel formats of QV_QT_GDI_NEW: 1 one bit, 2/4/8/9 eight bits (2 and 8 with table 1000 when no
// table is given), 3 four bits, 5 sixteen, 6 thirty-two of three components, 7 of four, 10 '2vuy'
// (starts black: Y 16, Cb and Cr 128), 12 'v210' (starts black).
enum : u16 {
  kQVQT_GDI_32BIT = 6,
  kQVQT_GDI_32BIT_ALPHA = 7,
  kQVQT_GDI_2VUY = 10,
  kQVQT_GDI_V210 = 12,
};

typedef struct QVQTGDI {
  OS_IMGPICT world;              // the pixels (kind 0: not made)
  u16 format;                    // as asked for
  QVRECT bounds;                 // (0, 0, height, width)
  OS_MOVIE_RENDERER* renderer;   // made by the first movie drawn into it
  QVRECT rendered;               // the box the renderer draws into
} QVQTGDI;

// Makes the context (a zero-filled record, or one made before, which is replaced). Unless keep,
// the image is cleared; '2vuy' and 'v210' always start black. False for a format not listed, a
// zero or too large size, or no memory (the record is then left as it was).
bool QV_QT_GDI_NEW(QVQTGDI* gdi, u32 width, u32 height, u16 format, i16 colourTable, u8 keep);
void QV_QT_GDI_DISPOSE(QVQTGDI* gdi);  // a record never made is accepted

// ---- fillers (rectangles clipped to the image; NULL: all of it) ----
void QV_QT_GDI_FILL_RGB(QVQTGDI* gdi, const QVRECT* rect, OS_RGB colour);  // each 0 to 65535
// A chess board of count squares across in two greys (32768 and 49152), starting dark at the top left.
void QV_QT_GDI_CHESS(QVQTGDI* gdi, const QVRECT* rect, u16 count);
// Eight colour bars at full level: white, yellow, cyan, green, magenta, red, blue, black.
void QV_QT_GDI_COLORBAR(QVQTGDI* gdi, const QVRECT* rect);
// A 'PICT' held in a framework memory block, scaled into rect; false when it does not parse.
bool QV_QT_GDI_DRAW_PICTURE(QVQTGDI* gdi, const QVRECT* rect, const void* picture);

// Background kinds: 1 black, 2 white, 3 chess board of 20 squares across, 4 colour bars, 5 the
// picture (a framework block holding a 'PICT'). Fills the whole image; false for any other kind
// (and for 5 without a picture that parses).
enum : u32 {
  kQVQT_BG_NONE = 0,
  kQVQT_BG_BLACK = 1,
  kQVQT_BG_WHITE = 2,
  kQVQT_BG_CHESS = 3,
  kQVQT_BG_COLORBAR = 4,
  kQVQT_BG_PICTURE = 5,
};
bool QV_QT_GDI_FILL_BACKGROUND(QVQTGDI* gdi, u32 kind, const void* picture);

// The background image of a kind: a width x height 32-bit image filled by kind and compressed
// in one piece as 'rle ' (lossless), with its 86-byte image description (big-endian, as stored
// in a movie). False, both left empty, for a refused kind, a zero size or a compression error.
bool QV_QT_BG_IMAGE(u32 kind, const void* picture, u32 width, u32 height, std::vector<u8>* description,
                    std::vector<u8>* data);

// ---- drawing movies and copying ----
// Draws the movie's picture at time (movie time scale) into box of the context; enabled and
// straightAlpha as for OS_MOVIE_RENDER. False when the context is not made or a frame does not decode.
bool QV_QT_GDI_DRAW_MODEL(QVQTGDI* gdi, const OS_MOVIE* movie, i64 time, const QVRECT* box, const u8* enabled,
                          u32 enabledCount, const u8* straightAlpha = nullptr);
// The framework movie at its current time, its enabled tracks only, those in a straight-alpha
// graphics mode (256, 260) laid over the tracks behind them (the grab call of frame grabs).
bool QV_QT_GDI_DRAW_MOVIE(QVQTGDI* gdi, QVQTMOVIE* movie, const QVRECT* box);
// Copies a rectangle of the image, scaled, into a rectangle of another context or of a surface
// (a window's, through the window services); false when nothing could be copied.
bool QV_QT_GDI_COPYBITS(QVQTGDI* from, const QVRECT* fromRect, QVQTGDI* to, const QVRECT* toRect);
bool QV_QT_GDI_COPY_TO_SURFACE(QVQTGDI* from, const QVRECT* fromRect, OS_SURFACE* to, const QVRECT* toRect);
