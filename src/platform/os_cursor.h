// The mouse cursor: which cursor is shown (0 the standard arrow, else the id of the cursor
// resource shown) and its image, and the reader of stored cursor images ('CURS', outside input).
// There is no display here; a presenter maps the shown cursor to the host's.
#pragma once

#include <cstddef>
#include <cstdint>

// A 16 x 16 cursor: rows of 16 pixels, most significant bit leftmost. Data set and mask set is
// black, data clear and mask set white, mask clear shows what lies beneath.
typedef struct OS_CURSOR {
  std::uint16_t data[16];
  std::uint16_t mask[16];
  std::int16_t hotV, hotH;   // 0 to 15
} OS_CURSOR;

// A 'CURS' resource: 16 big-endian u16 data rows, 16 mask rows, then the hot spot v, h (i16, BE):
// exactly 68 bytes. False (out untouched) for any other size or a hot spot outside the image.
constexpr std::size_t kOS_CURSOR_SIZE = 68;
bool OS_CURSOR_PARSE(const void* bytes, std::size_t size, OS_CURSOR* out);
// Shows a cursor: the arrow for image NULL (the shown id becomes 0), else the image under id.
void OS_CURSOR_SHOW(std::uint16_t id, const OS_CURSOR* image);
std::uint16_t OS_CURSOR_SHOWN();
// The image shown (the arrow's when the arrow is shown).
OS_CURSOR OS_CURSOR_SHOWN_IMAGE();
