// Picture tracks of still frames for the movie display tests: each frame one of the background
// images (1 black, 2 white, 3 chess board, 4 colour bars) as an 'rle ' sample of one frame's
// duration, so that the frame renderer draws known pictures.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "media/qv_qt_gdi.h"
#include "platform/os_movie.h"

// The track's index in the model.
inline size_t AddStillFrames(OS_MOVIE* model, u16 width, u16 height, const std::vector<u32>& kinds, u32 scale = 25) {
  std::map<u32, std::vector<u8>> images;
  std::vector<u8> description;
  for (u32 kind : kinds) {
    if (!images.count(kind)) {
      EXPECT_TRUE(QV_QT_BG_IMAGE(kind, nullptr, width, height, &description, &images[kind]));
    }
  }
  const size_t t = OS_MOVIE_ADD_TRACK(model, FOURCC("vide"), scale, width, height, description);
  for (u32 kind : kinds) OS_MOVIE_ADD_SAMPLE(model, t, images[kind].data(), u32(images[kind].size()), 1);
  return t;
}

// The colour of a pixel of a movie context.
inline OS_RGB PixelOf(QVQTGDI* gdi, int x, int y) {
  OS_RGB c{};
  EXPECT_TRUE(gdi->world.surface && OS_SURF_GET_RGB(gdi->world.surface, x, y, &c));
  return c;
}
