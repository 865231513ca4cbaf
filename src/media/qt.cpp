// The movie layer. Until it is built there is no movie layer to start and none runs; the media
// module replaces these bodies.
#include "media/qt.h"

void QT_INIT() {}
u8 QT_INSTALLED() { return 0; }
