// Full-screen requests go to the installed presenter; none is installed headless.
#include "platform/os_fullscreen.h"

#include "platform/os_screens.h"

namespace {
OS_FULLSCREEN_BEGIN_FN gBegin = nullptr;
OS_FULLSCREEN_END_FN gEnd = nullptr;
}  // namespace

void OS_FULLSCREEN_SET_PRESENTER(OS_FULLSCREEN_BEGIN_FN begin, OS_FULLSCREEN_END_FN end) {
  gBegin = begin;
  gEnd = end;
}

bool OS_FULLSCREEN_BEGIN(int screen, std::uint32_t flags, OS_WINDOW** window, void** restore) {
  *window = nullptr;
  *restore = nullptr;
  if (!gBegin || screen < 0 || screen >= OS_SCREENS_GET(nullptr, 0)) return false;
  if (gBegin(screen, flags, window, restore) && *window) return true;
  *window = nullptr;
  *restore = nullptr;
  return false;
}

void OS_FULLSCREEN_END(void* restore) {
  if (gEnd) gEnd(restore);
}
