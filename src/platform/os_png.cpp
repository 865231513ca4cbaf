// PNG reading and writing through libpng, with errors turned into false answers.
#include "platform/os_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Turns PNG bytes into 0xAARRGGBB pixels and back, with memory buffers as libpng's input and
// output. On reading, the whole file is loaded, its signature checked, and the rows decoded to
// RGBA in a malloc'd buffer that is then repacked as ARGB. Writing runs the other way and reaches
// the disk through a temporary file. libpng reports errors by a long jump, so the two functions
// that call setjmp hold only plain pointers and numbers, while vectors and images live in their
// callers.
struct Reader {
  const std::uint8_t* data;
  std::size_t size, pos;
};

void _READ(png_structp png, png_bytep out, png_size_t n) {
  Reader* r = static_cast<Reader*>(png_get_io_ptr(png));
  // pos never passes size, so the subtraction cannot wrap: with size 10 and pos 8, a request for 4
  // bytes exceeds the 2 left and ends the decode.
  if (n > r->size - r->pos) png_error(png, "truncated");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void _WRITE(png_structp png, png_bytep in, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), in, in + n);
}

// Needed although a vector has nothing to flush: given no flush function, libpng would use its
// own, which takes the io pointer for a FILE.
void _FLUSH(png_structp) {}
void _WARN(png_structp, png_const_charp) {}

// The decoding itself, kept free of C++ objects with destructors so the error jump is safe.
bool _DECODE(Reader* reader, std::uint8_t** pixels, int* width, int* height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, _WARN);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Both are assigned after setjmp; without volatile their values would be indeterminate after the
  // jump, and the frees below could not rely on them.
  png_bytep* volatile rows = nullptr;
  std::uint8_t* volatile buffer = nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::free(rows);
    std::free(buffer);
    return false;
  }
  png_set_read_fn(png, reader, _READ);
  // The limits must be set before png_read_info, which parses the header and the chunks ahead of
  // the image data.
  png_set_user_limits(png, kOS_PNG_MAX_SIDE, kOS_PNG_MAX_SIDE);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Each side may pass its limit while the area does not: 16384 x 16384 is 2^28 pixels, above the
  // 2^24 allowed.
  if (w == 0 || h == 0 || std::size_t(w) * h > kOS_PNG_MAX_PIXELS) png_error(png, "too large");
  // Palette, low-depth grey and transparency chunks are expanded, 16-bit samples cut to 8, grey
  // widened to RGB, and opaque alpha added where there is none, so every row should come to 4
  // bytes a pixel.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) png_error(png, "unexpected layout");
  buffer = static_cast<std::uint8_t*>(std::malloc(std::size_t(w) * h * 4));
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
  if (!buffer || !rows) png_error(png, "no memory");
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = buffer + std::size_t(y) * w * 4;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // Only the row table is freed; the pixel buffer passes to the caller, who must free it.
  std::free(rows);
  *pixels = buffer;
  *width = int(w);
  *height = int(h);
  return true;
}

bool _ENCODE(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, _WARN);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, out, _WRITE, _FLUSH);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba + std::size_t(y) * std::size_t(width) * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool OS_PNG_DECODE(const void* data, std::size_t size, OS_IMAGE* out) {
  if (!data || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) return false;
  // Starts at 0, not past the signature just checked, because libpng reads those 8 bytes again
  // itself.
  Reader reader{static_cast<const std::uint8_t*>(data), size, 0};
  std::uint8_t* rgba = nullptr;
  int w = 0, h = 0;
  if (!_DECODE(&reader, &rgba, &w, &h)) return false;
  OS_IMAGE img;
  img.width = w;
  img.height = h;
  img.argb.resize(std::size_t(w) * std::size_t(h));
  for (std::size_t i = 0; i < img.argb.size(); ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    // Bytes 11 22 33 80 (hex; red, green, blue, alpha) become 0x80112233.
    img.argb[i] = (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }
  std::free(rgba);
  if (out) *out = std::move(img);
  return true;
}

bool OS_PNG_READ(const std::string& path, OS_IMAGE* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return OS_PNG_DECODE(bytes.data(), bytes.size(), out);
}

bool OS_PNG_ENCODE(const OS_IMAGE& image, std::vector<std::uint8_t>* out) {
  if (!out || image.width < 1 || image.height < 1 || image.width > kOS_PNG_MAX_SIDE ||
      image.height > kOS_PNG_MAX_SIDE || image.argb.size() != std::size_t(image.width) * std::size_t(image.height))
    return false;
  std::vector<std::uint8_t> rgba(image.argb.size() * 4);
  for (std::size_t i = 0; i < image.argb.size(); ++i) {
    const std::uint32_t v = image.argb[i];
    rgba[4 * i] = std::uint8_t(v >> 16);
    rgba[4 * i + 1] = std::uint8_t(v >> 8);
    rgba[4 * i + 2] = std::uint8_t(v);
    rgba[4 * i + 3] = std::uint8_t(v >> 24);
  }
  // _WRITE only appends, so old contents must go first; a refused image leaves them untouched.
  out->clear();
  return _ENCODE(rgba.data(), image.width, image.height, out);
}

bool OS_PNG_WRITE(const std::string& path, const OS_IMAGE& image) {
  std::vector<std::uint8_t> bytes;
  if (!OS_PNG_ENCODE(image, &bytes)) return false;
  const std::string tmp = path + ".tmp";
  {
    // The inner block closes the stream before the rename puts the new file in place of the old.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}
