// Display targets of the framework's movie objects. The hidden target (kind 2) is applied here: the
// movie is drawn nowhere, into a box of one pixel. Window, element and off-screen targets wait
// for the drawing layer and stay pending.
#include <cstring>

#include "media/qv_qt.h"

bool _QV_QT_SET_VISUAL_CONTEXT(QVQTTHING* o, const QVQTVISUAL* visual) {
  if (!o || !visual || visual->kind != 2) return false;
  o->visual = *visual;
  o->visual.box = QVRECT{0, 0, 1, 1};
  o->visual.flags = 2;
  if (o->movie) o->movie->active = false;
  o->movieBox = o->visual.box;
  o->state |= kQVQT_HAS_TARGET;
  return true;
}

void _QV_QT_VISUAL_CLEANUP(QVQTTHING*) {}
