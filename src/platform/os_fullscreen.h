// Full-screen mode: one screen taken over by a window of its own, given back when it ends. Only a
// presenter of a real display can grant it; without one (headless, the default) every request is
// refused. Tests install a grant of their own. The X11 presenter installs its grant while it is
// attached.
//
// Beside the grant, the window layer can make a window of its own cover a screen (its frameless
// front window); it marks that window, so that a presenter shows it in the display's own
// full-screen state rather than as a plain window over the others.
#pragma once

#include <cstdint>

struct OS_WINDOW;

// What a grant does: take screen (an index into the screen list) with the flags, answering the
// window that covers it and a restore state that its end gets back; false refuses.
typedef bool (*OS_FULLSCREEN_BEGIN_FN)(int screen, std::uint32_t flags, OS_WINDOW** window, void** restore);
typedef void (*OS_FULLSCREEN_END_FN)(void* restore);

// Installs the grant (NULLs: none, every request refused).
void OS_FULLSCREEN_SET_PRESENTER(OS_FULLSCREEN_BEGIN_FN begin, OS_FULLSCREEN_END_FN end);
// False, both outputs NULL, for a screen not in the screen list or when nothing grants it.
bool OS_FULLSCREEN_BEGIN(int screen, std::uint32_t flags, OS_WINDOW** window, void** restore);
void OS_FULLSCREEN_END(void* restore);

// Marks the window as covering screen (an index into the screen list) full screen; a negative
// screen takes the mark away. Disposing of the window takes it away too.
void OS_FULLSCREEN_MARK(const OS_WINDOW* window, int screen);
// The screen a marked window covers, -1 for any other window.
int OS_FULLSCREEN_SCREEN_OF(const OS_WINDOW* window);
