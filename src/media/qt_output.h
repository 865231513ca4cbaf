// Where a movie's picture goes: a whole window, one element of a window, a stage window or
// nowhere; the movie layer's own movie window, and the VU window of a movie's sound tracks. Windows
// are reached through the framework's window services; headless there are none, so every movie
// routes nowhere and shows in a 1 x 1 box.
#pragma once

#include "media/qt.h"

// Routes the movie into element index of window (the whole window for 0 or a missing element),
// or nowhere for a NULL window. 1; 0 for a NULL movie.
u8 QT_MOVIE_SET_OUTPUT(QT_MOVIE* movie, struct QVWIND* window, u16 elementIndex);

// Module start and stop (from QT_INIT and its exit hook), the VU window of a movie, and the
// "please hold" message shown while a movie reloads.
void _QT_OUTPUT_INIT();
void _QT_OUTPUT_KILL();
void _QT_OUTPUT_VU_OPEN(QT_MOVIE* movie);
void _QT_OUTPUT_VU_KILL(QT_MOVIE* movie);
void _QT_OUTPUT_MESSAGE_SHOW(const char* text);
void _QT_OUTPUT_MESSAGE_HIDE(u32 minimumTicks);
