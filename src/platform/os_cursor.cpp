// The shown cursor and the 'CURS' reader.
#include "platform/os_cursor.h"

#include <mutex>

namespace {

// The standard arrow, hot spot at its tip.
constexpr OS_CURSOR kARROW = {
    {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00, 0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600,
     0x0300, 0x0300, 0x0000},
    {0xC000, 0xE000, 0xF000, 0xF800, 0xFC00, 0xFE00, 0xFF00, 0xFF80, 0xFFC0, 0xFFE0, 0xFE00, 0xEF00, 0xCF00,
     0x0780, 0x0780, 0x0380},
    1, 1};

// Guards the shown id and image, which change together.
std::mutex gLock;
std::uint16_t gShown = 0;
OS_CURSOR gImage = kARROW;

std::uint16_t _BE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

}  // namespace

bool OS_CURSOR_PARSE(const void* bytes, std::size_t size, OS_CURSOR* out) {
  // The exact size check covers the fixed offsets below: data at 0, mask at 32, hot spot at 64 and
  // 66.
  if (!bytes || size != kOS_CURSOR_SIZE) return false;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  // Decoded into a local first, so a rejected hot spot leaves out untouched.
  OS_CURSOR c{};
  for (int i = 0; i < 16; ++i) {
    c.data[i] = _BE16(p + 2 * i);
    c.mask[i] = _BE16(p + 32 + 2 * i);
  }
  c.hotV = std::int16_t(_BE16(p + 64));
  c.hotH = std::int16_t(_BE16(p + 66));
  // Stored values from 0x8000 up turn negative in the cast, hence the test against 0 as well as
  // 15.
  if (c.hotV < 0 || c.hotV > 15 || c.hotH < 0 || c.hotH > 15) return false;
  // A null out makes this a pure validity check.
  if (out) *out = c;
  return true;
}

void OS_CURSOR_SHOW(std::uint16_t id, const OS_CURSOR* image) {
  std::lock_guard<std::mutex> g(gLock);
  // Without an image the id passed in is ignored.
  gShown = image ? id : 0;
  gImage = image ? *image : kARROW;
}

std::uint16_t OS_CURSOR_SHOWN() {
  std::lock_guard<std::mutex> g(gLock);
  return gShown;
}

OS_CURSOR OS_CURSOR_SHOWN_IMAGE() {
  std::lock_guard<std::mutex> g(gLock);
  return gImage;
}
