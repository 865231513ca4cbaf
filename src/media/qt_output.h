// Where a movie's picture goes: a whole window, one element of a window, a stage window or
// nowhere; the movie layer's own movie window, and the VU window of a movie's sound tracks. Windows
// are reached through the framework's window services; headless there are none, so every movie
// routes nowhere and shows in a 1 x 1 box.
#pragma once

#include <cstdint>

#include "media/qt.h"

// Routes the movie into element index of window (the whole window for 0 or a missing element),
// or nowhere for a NULL window. 1; 0 for a NULL movie.
u8 QT_MOVIE_SET_OUTPUT(QT_MOVIE* movie, struct QVWIND* window, u16 elementIndex);

// A stage window (style 0 means 73) whose movies show in element index; NULL without the movie
// layer or when no window can be made. Attaching refuses windows that are not stages.
struct QVWIND* QT_MOVIE_STAGE_NEW(u32 reserved, u32 style, u16 windowResource, u16 elementIndex);
bool QT_MOVIE_STAGE_ATTACH_MOVIE(QT_MOVIE* movie, struct QVWIND* stage);
// The movie layer's own movie window (NULL headless or once the user closed it).
struct QVWIND* QT_MOVIE_WINDOW();

// Hooks: the handler of elements showing movies, and the movie, stage and VU window hooks.
u32 _QT_MOVIE_ELEMENT_HOOK(struct QVWIND* window, struct QVELEMENT* element, i16 message, std::intptr_t a,
                           std::intptr_t b);
u32 _QT_MOVIE_WINDOW_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                          void* userData);
u32 _QT_MOVIE_STAGE_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                         void* userData);
u32 _QT_MOVIE_WINDOW_VUHOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                            void* userData);

// Module start and stop (from QT_INIT and its exit hook), the VU window of a movie, and the
// "please hold" message shown while a movie reloads.
void _QT_OUTPUT_INIT();
void _QT_OUTPUT_KILL();
void _QT_OUTPUT_VU_OPEN(QT_MOVIE* movie);
void _QT_OUTPUT_VU_KILL(QT_MOVIE* movie);
void _QT_OUTPUT_MESSAGE_SHOW(const char* text);
// The movie's picture: drawn by the toolkit's task when it changed, drawn anew (the element's
// drawing), the poster (the frame at time 0) into the natural box of a drawing context, and the
// drawing state let go when the movie closes.
void _QT_OUTPUT_TASK(QT_MOVIE* movie);
void _QT_OUTPUT_UPDATE(QT_MOVIE* movie);
void _QT_OUTPUT_POSTER(QT_MOVIE* movie, void* port);
void _QT_OUTPUT_FORGET(QT_MOVIE* movie);
void _QT_OUTPUT_MESSAGE_HIDE(u32 minimumTicks);
