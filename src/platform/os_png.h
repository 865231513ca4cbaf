// PNG files through libpng: images as 0xAARRGGBB pixels, row by row. Files are outside input:
// a damaged or oversized file is refused with a false answer, never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kOS_PNG_MAX_SIDE = 16384;              // wider or taller images are refused
constexpr std::size_t kOS_PNG_MAX_PIXELS = 1u << 24;  // and so are larger ones

typedef struct OS_IMAGE {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // width x height
} OS_IMAGE;

// Decodes any PNG (every colour type and depth, interlaced or not) to 8-bit ARGB.
bool OS_PNG_DECODE(const void* data, std::size_t size, OS_IMAGE* out);
bool OS_PNG_READ(const std::string& path, OS_IMAGE* out);
// Encodes an 8-bit RGBA PNG.
bool OS_PNG_ENCODE(const OS_IMAGE& image, std::vector<std::uint8_t>* out);
bool OS_PNG_WRITE(const std::string& path, const OS_IMAGE& image);
