// Full-screen requests go to the installed presenter; none is installed headless.
#include "platform/os_fullscreen.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/os_screens.h"

namespace {
// Passes full-screen requests to a pair of installed callbacks and, apart from that, keeps a list
// of which window covers which screen.
OS_FULLSCREEN_BEGIN_FN gBegin = nullptr;
OS_FULLSCREEN_END_FN gEnd = nullptr;
std::vector<std::pair<const OS_WINDOW*, int>> gMarked;
}  // namespace

void OS_FULLSCREEN_SET_PRESENTER(OS_FULLSCREEN_BEGIN_FN begin, OS_FULLSCREEN_END_FN end) {
  gBegin = begin;
  gEnd = end;
}

bool OS_FULLSCREEN_BEGIN(int screen, std::uint32_t flags, OS_WINDOW** window, void** restore) {
  *window = nullptr;
  *restore = nullptr;
  if (!gBegin || screen < 0 || screen >= OS_SCREENS_GET(nullptr, 0)) return false;
  // A grant counts only when it also names a window; otherwise both outputs are cleared again,
  // whatever the callback wrote.
  if (gBegin(screen, flags, window, restore) && *window) return true;
  *window = nullptr;
  *restore = nullptr;
  return false;
}

void OS_FULLSCREEN_END(void* restore) {
  if (gEnd) gEnd(restore);
}

void OS_FULLSCREEN_MARK(const OS_WINDOW* window, int screen) {
  if (!window) return;
  // Dropping the old mark first leaves at most one per window, so marking again moves it to the
  // new screen.
  gMarked.erase(std::remove_if(gMarked.begin(), gMarked.end(), [window](const auto& m) { return m.first == window; }),
                gMarked.end());
  if (screen >= 0) gMarked.emplace_back(window, screen);
}

int OS_FULLSCREEN_SCREEN_OF(const OS_WINDOW* window) {
  for (const auto& m : gMarked)
    if (m.first == window) return m.second;
  return -1;
}
