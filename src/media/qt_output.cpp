// Movie output routing. The window layer completes the pixels; here the movie gets its box, its
// activity and its binding to the element that shows it.
#include "media/qt_output.h"

#include <cstring>

#include "framework/drw_rect.h"
#include "framework/qv_ui_services.h"

u8 QT_MOVIE_SET_OUTPUT(QT_MOVIE* m, QVWIND* window, u16 index) {
  if (!m) return 0;
  if (window && window == m->outputWindow && index == m->outputIndex) return 1;
  QT_MOVIE_SET_ACTIVE(m, 0);
  m->outputElement = nullptr;
  QVRECT target{};
  bool visible = false;
  if (window) {
    const QVUISERVICES* ui = QV_UI();
    if (!(index && ui && ui->elementGetPos && ui->elementGetPos(window, index, &target))) index = 0;
    visible = false;  // no content rectangle without the window layer
  }
  QVRECT box{0, 0, 1, 1};
  if (visible) {
    if (m->naturalBox.right == m->naturalBox.left) box = target;
    else DRW_LETTERBOX_RECT(&m->naturalBox, &target, &box);
  }
  QT_MOVIE_SET_PROPERTY(m, 15, &box);
  if (window) {
    m->port = window;
    QT_MOVIE_SET_ACTIVE(m, 1);
  } else {
    m->port = nullptr;
  }
  m->outputWindow = window;
  m->outputIndex = index;
  return 1;
}

void _QT_OUTPUT_INIT() {}
void _QT_OUTPUT_KILL() {}
void _QT_OUTPUT_VU_OPEN(QT_MOVIE*) {}
void _QT_OUTPUT_VU_KILL(QT_MOVIE* m) {
  if (m) m->vuWindow = nullptr;
}
void _QT_OUTPUT_MESSAGE_SHOW(const char*) {}
void _QT_OUTPUT_MESSAGE_HIDE(u32) {}
