// The about window: the program's picture with its name, its version and two lines of the maker's
// notice drawn over it. Also the splash at start, which closes itself.
#pragma once

#include "framework/qv_types.h"

struct QVWIND;

// Opens the about window over picture pictureId unless it is open already; the version text is
// "Version 2.2" when none or an empty one is given; with seconds not 0 it closes itself after that
// many seconds. Without the picture, or without a window layer, nothing opens.
void TAVIK_ABOUT(i16 pictureId, ConstStringPtr version, i16 seconds);

// What the open window shows: the window (NULL when none), the picture it was opened on, the
// version text and the tick mark of its closing (0: it waits for a click).
extern struct QVWIND* gTAVIK_ABOUT_WIND;
extern void* gTAVIK_ABOUT_PICTURE;
extern Str63 gTAVIK_ABOUT_VERSION_STRING;
extern u32 gTAVIK_ABOUT_TIMEOUT;

// The open about window (NULL when none); the window hook.
struct QVWIND* TAVIK_ABOUT_WINDOW();
u32 _TAVIK_ABOUT_WINDOW_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                             std::uintptr_t x, void* userData);
