// The desktop: the attached screens as the platform lists them, the union of their rectangles and
// the main screen's area for windows, mirrored into `ap` for placing and zooming windows. Views
// learn the pixel depth of the screen they lie on from here.
#pragma once

#include "framework/qv_types.h"

struct QVVIEW;

typedef struct QVSCREEN {
  u16 height, width;
  QVRECT rect;               // global
  QVRECT available;          // the area windows may use
  u16 bitsPerPixel;
  u16 format;                // GDIFORMAT of that depth
  u16 depth;                 // depth code
  u8 main;
} QVSCREEN;

typedef struct QVDESKTOP {
  QVSCREEN screens[16];      // in the platform's order; further screens are ignored
  u16 screenCount;
  QVRECT desktopRect;        // union of the screens
  QVRECT mainAvailable;      // the main screen's area for windows
  u8 displayManager;         // the platform's screen list is there
} QVDESKTOP;

extern QVDESKTOP gDESKTOP;

// The depth fields of a screen pixel size (all 0 for a size not listed).
void QV_DESKTOP_DEPTH_OF(u16 pixelSize, u16* bitsPerPixel, u16* format, u16* depth);

void _QV_DESKTOP_INIT();
// Reads the screens again; true when the layout differs from the one read before.
bool QV_DESKTOP_CHANGED();
void _QV_DESKTOP_ACTIVATE();
// Every view takes the depth of its screen again and the toolbars dock again.
void QV_DESKTOP_UPDATE();
// Gives the view's context the depth of the shallowest screen its content meets (all 0 when it
// meets none); true when the bits per pixel changed.
bool QV_DESKTOP_APPLY_TO_VIEW(struct QVVIEW* view);
void QV_DESKTOP_GET_RECT(QVRECT* rect);
u16 QV_DESKTOP_SCREEN_COUNT();
void _QV_DESKTOP_KILL();
void _QV_DESKTOP_IDLE();
