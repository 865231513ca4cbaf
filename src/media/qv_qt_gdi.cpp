// Off-screen drawing contexts of the movie objects (see qv_qt_gdi.h).
#include "media/qv_qt_gdi.h"

bool QV_QT_GDI_NEW(QVQTGDI*, u32, u32, u16, i16, u8) { return false; }  // filled in with the renderer
void QV_QT_GDI_DISPOSE(QVQTGDI*) {}
void QV_QT_GDI_FILL_RGB(QVQTGDI*, const QVRECT*, OS_RGB) {}
void QV_QT_GDI_CHESS(QVQTGDI*, const QVRECT*, u16) {}
void QV_QT_GDI_COLORBAR(QVQTGDI*, const QVRECT*) {}
bool QV_QT_GDI_DRAW_PICTURE(QVQTGDI*, const QVRECT*, const void*) { return false; }
bool QV_QT_GDI_FILL_BACKGROUND(QVQTGDI*, u32, const void*) { return false; }
bool QV_QT_BG_IMAGE(u32, const void*, u32, u32, std::vector<u8>*, std::vector<u8>*) { return false; }
bool QV_QT_GDI_DRAW_MODEL(QVQTGDI*, const OS_MOVIE*, i64, const QVRECT*, const u8*, u32) { return false; }
bool QV_QT_GDI_DRAW_MOVIE(QVQTGDI*, QVQTMOVIE*, const QVRECT*) { return false; }
bool QV_QT_GDI_COPYBITS(QVQTGDI*, const QVRECT*, QVQTGDI*, const QVRECT*) { return false; }
bool QV_QT_GDI_COPY_TO_SURFACE(QVQTGDI*, const QVRECT*, OS_SURFACE*, const QVRECT*) { return false; }
