// Colour tables, pictures and colour icons are outside input: any bytes stored as one of them are
// read, drawn or refused without touching memory outside their buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/mem.h"
#include "framework/res.h"
#include "platform/os_res.h"
#include "platform/os_surface.h"
#include "ui/gdi.h"
#include "support/resource_seeds.h"

// Seeds: the colour tables, pictures and colour icons of the program's resource file as compiled.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    for (const OS_RESOURCE& r : FUZZ_PROGRAM_RESOURCES({FOURCC("clut"), FOURCC("PICT"), FOURCC("cicn")}, 4))
      FUZZ_SEED(FUZZ_RESOURCE_NAME(r).c_str(), r.data);
    // A 4 x 3 icon and picture in the layouts the resource compiler stores.
    auto put16 = [](FuzzBytes& v, u32 x) { v.insert(v.end(), {u8(x >> 8), u8(x)}); };
    FuzzBytes icon, picture;
    for (u32 x : {0u, 0u, 3u, 4u}) put16(icon, x);
    put16(picture, 0);
    for (u32 x : {0u, 0u, 3u, 4u}) put16(picture, x);
    picture.insert(picture.end(), {'T', 'P', 'I', 'X'});
    put16(picture, 4);
    put16(picture, 3);
    for (u32 i = 0; i < 12; ++i) {
      const u32 argb = 0xFF000000u | (i * 0x151515u);
      for (FuzzBytes* v : {&icon, &picture}) v->insert(v->end(), {u8(argb >> 24), u8(argb >> 16), u8(argb >> 8), u8(argb)});
    }
    picture[0] = u8(picture.size() >> 8);
    picture[1] = u8(picture.size());
    FUZZ_SEED("cicn-4x3", icon);
    FUZZ_SEED("PICT-4x3", picture);
  });
  _RES_INIT();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<OS_RGB> table;
  OS_SURF_CLUT_PARSE(data, size, &table);
  OS_SURFACE* s = OS_SURF_NEW(16, 16, 32);
  OS_SURF_DRAW_PICTURE(s, data, size, {-3, -3, 20, 9});
  OS_SURF_DISPOSE(s);
  // The same bytes as resources of each kind, read through the framework and the drawing layer.
  std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<std::uint8_t> image = OS_RES_BUILD(
      {{FOURCC("clut"), 1, bytes}, {FOURCC("PICT"), 1, bytes}, {FOURCC("cicn"), 1, bytes}});
  OS_RESFILE f = OS_RES_OPEN_MEMORY(image.data(), image.size(), "fuzz");
  QVCICON* icon = GETCICON(1);
  if (icon && icon->pixelCount) {
    OS_SURFACE* d = OS_SURF_NEW(8, 8, 8);
    i16 w = 0, h = 0;
    GET_ICON_SIZE(icon, &w, &h);
    OS_SURF_DRAW_IMAGE(d, icon->pixels, w, h, {0, 0, 8, 8});
    OS_SURF_DISPOSE(d);
  }
  DISPOSECICON(icon);
  GDIPIXPAT* pat = _GDI_PICTRES2PIXPAT(1, i16(size ? data[0] % 10 : 6));
  GDI_DISPOSE_PIXPAT(pat);
  GDI g{};
  if (GDI_NEW(&g, 4, 4, 9, 1)) GDI_DISPOSE(&g);
  OS_RES_CLOSE(f);
  return 0;
}
