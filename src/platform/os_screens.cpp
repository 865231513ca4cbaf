// The screen list: the fixed headless screen until someone configures others.
#include "platform/os_screens.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/os_system.h"

namespace {

std::mutex gLock;
std::vector<OS_SCREEN> gScreens;  // empty: the fixed screen
std::uint32_t gSeed = 1;

OS_SCREEN _FIXED() {
  OS_SCREEN s{};
  OS_SCREEN_BOUNDS(&s.rect.top, &s.rect.left, &s.rect.bottom, &s.rect.right);
  s.available = s.rect;
  s.available.top = std::int16_t(s.rect.top + OS_MENUBAR_HEIGHT());
  s.pixelSize = 32;
  s.main = 1;
  return s;
}

}  // namespace

int OS_SCREENS_GET(OS_SCREEN* out, int max) {
  std::lock_guard<std::mutex> g(gLock);
  const std::vector<OS_SCREEN> list = gScreens.empty() ? std::vector<OS_SCREEN>{_FIXED()} : gScreens;
  // A null out or a max of 0 copies nothing and still returns the count, so a caller can ask first
  // and size its array.
  for (int i = 0; out && i < max && i < int(list.size()); ++i) out[i] = list[std::size_t(i)];
  return int(list.size());
}

void OS_SCREENS_SET(const OS_SCREEN* screens, int count) {
  std::lock_guard<std::mutex> g(gLock);
  gScreens.clear();
  // Limited before the end pointer is formed: a count of 20 reads just the first 16 screens. The
  // list is already cleared, so a null pointer or a count of 0 leaves it empty, which
  // OS_SCREENS_GET answers with the fixed screen.
  if (screens && count > 0) gScreens.assign(screens, screens + std::min(count, kOS_SCREENS_MAX));
  ++gSeed;
}

std::uint32_t OS_SCREENS_SEED() {
  std::lock_guard<std::mutex> g(gLock);
  return gSeed;
}

std::int16_t OS_SCREENS_MENUBAR_HEIGHT() { return OS_MENUBAR_HEIGHT(); }
