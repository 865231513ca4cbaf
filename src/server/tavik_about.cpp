// The about window (2016, class 'Bout'): a plain window in front, the size of its picture, centred,
// with the menu bar held off while it shows. The texts are drawn twice, a shadow first, in
// "Helvetica" from the middle of the picture. A click, the loss of the focus or the end of its time
// closes it; it closes from its idle pass, so that it never goes from beneath a hook still using it.
#include "server/tavik_about.h"

#include <cstring>

#include "framework/qv_app.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"

QVWIND* gTAVIK_ABOUT_WIND = nullptr;
void* gTAVIK_ABOUT_PICTURE = nullptr;
Str63 gTAVIK_ABOUT_VERSION_STRING = {0};
u32 gTAVIK_ABOUT_TIMEOUT = 0;  // tick mark of the closing, 0 none

namespace {

constexpr i16 kWINDOW = 2016;
constexpr u32 kOPTIONS = 0x2900;  // frameless, in front, its place not remembered
constexpr u32 kCLASS = 0x426F7574;  // 'Bout'
const char kFONT[] = "Helvetica";
const char kDEFAULT_VERSION[] = "Version 2.2";
const char kNOTICE[] = "(c) 2026 Kelvaros Broadcast Systems";
const char kWEB[] = "www.kelvaros.example";

const u8* _P(const char* text, Str255 out) {
  QV_PSTR_FROM_C(out, text);
  return out;
}
bool gClosing = false;

enum : i16 { kMSG_CLICK = 1, kMSG_DRAW = 10, kMSG_FOCUS_LOST = 17, kMSG_INIT = 18, kMSG_DISPOSE = 19, kMSG_IDLE = 22 };

struct Grey {
  u16 shadow, text;
};

// One line twice: the shadow at (h, v), the text at (h2, v2), both in grey levels.
void _LINE(QVWIND* w, u16 size, u8 style, ConstStringPtr text, i16 h, i16 v, i16 h2, i16 v2, Grey g) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->drawText) return;
  Str255 font;
  _P(kFONT, font);
  ui->drawText(w, font, size, style, h, v, g.shadow, g.shadow, g.shadow, text);
  ui->drawText(w, font, size, style, h2, v2, g.text, g.text, g.text, text);
}

void _DRAW(QVWIND* w) {
  const QVUISERVICES* ui = QV_UI();
  QVRECT frame{};
  GETPICTURE_BOX(gTAVIK_ABOUT_PICTURE, &frame);
  if (ui->drawPicture) ui->drawPicture(w, gTAVIK_ABOUT_PICTURE, &frame);
  const i16 x = i16((frame.right - frame.left) / 2);
  const i16 bottom = frame.bottom;
  constexpr u16 kLIGHT = 61166;
  _LINE(w, 22, 1, ap.programName, i16(x + 5), 120, i16(x + 3), 118, {13107, kLIGHT});
  _LINE(w, 13, 0, gTAVIK_ABOUT_VERSION_STRING, i16(x + 5), 155, i16(x + 4), 154, {17476, kLIGHT});
  Str255 t;
  _LINE(w, 10, 0, _P(kNOTICE, t), i16(x + 5), i16(bottom - 24), i16(x + 4), i16(bottom - 25), {17476, kLIGHT});
  _LINE(w, 10, 0, _P(kWEB, t), i16(x + 5), i16(bottom - 10), i16(x + 4), i16(bottom - 11), {17476, kLIGHT});
}

}  // namespace

u32 _TAVIK_ABOUT_WINDOW_HOOK(QVWIND* w, i16 message, u16, u16, QVELEMENT*, std::uintptr_t, void*) {
  const QVUISERVICES* ui = QV_UI();
  switch (message) {
    case kMSG_INIT: return 0;
    case kMSG_DRAW:
      if (w == gTAVIK_ABOUT_WIND) _DRAW(w);
      return 0;
    case kMSG_CLICK:
    case kMSG_FOCUS_LOST:
      if (w == gTAVIK_ABOUT_WIND) gTAVIK_ABOUT_TIMEOUT = TIMEOUT_MARK(0, 0);  // the next idle pass closes it
      return message == kMSG_CLICK;
    case kMSG_IDLE:
      if (w == gTAVIK_ABOUT_WIND && gTAVIK_ABOUT_TIMEOUT && !gClosing && TIMEOUT_IS_EXPIRED(gTAVIK_ABOUT_TIMEOUT)) {
        gClosing = true;
        if (ui->windowClose) ui->windowClose(w);
        gClosing = false;
      }
      return 0;
    case kMSG_DISPOSE:
      if (w != gTAVIK_ABOUT_WIND) return 0;
      gTAVIK_ABOUT_WIND = nullptr;
      DISPOSEPICTURE(gTAVIK_ABOUT_PICTURE);
      gTAVIK_ABOUT_PICTURE = nullptr;
      gTAVIK_ABOUT_TIMEOUT = 0;
      gTAVIK_ABOUT_VERSION_STRING[0] = 0;
      if (ui->menuBarEnable) ui->menuBarEnable(1);
      return 0;
    default: return 0;
  }
}

void TAVIK_ABOUT(i16 pictureId, ConstStringPtr version, i16 seconds) {
  const QVUISERVICES* ui = QV_UI();
  if (gTAVIK_ABOUT_WIND || (ap.flags & kAP_NO_UI) || !ui->windowNewExt) return;
  void* picture = GETPICTURE(pictureId);
  if (!picture) return;
  gTAVIK_ABOUT_PICTURE = picture;
  Str255 fallback;
  STR_COPY_MAX(gTAVIK_ABOUT_VERSION_STRING, version && version[0] ? version : _P(kDEFAULT_VERSION, fallback), 63);
  gTAVIK_ABOUT_TIMEOUT = 0;
  QVWIND* w = ui->windowNewExt(kWINDOW, kOPTIONS, _TAVIK_ABOUT_WINDOW_HOOK, nullptr, kCLASS);
  if (!w) {
    DISPOSEPICTURE(gTAVIK_ABOUT_PICTURE);
    gTAVIK_ABOUT_PICTURE = nullptr;
    return;
  }
  gTAVIK_ABOUT_WIND = w;
  if (seconds > 0) gTAVIK_ABOUT_TIMEOUT = TIMEOUT_MARK(0, u32(seconds));
  QVRECT frame{};
  GETPICTURE_BOX(picture, &frame);
  if (ui->viewSetSize) ui->viewSetSize(w, i16(frame.right - frame.left), i16(frame.bottom - frame.top));
  if (ui->menuBarEnable) ui->menuBarEnable(0);
  if (ui->windCentre) ui->windCentre(w);
  if (ui->windowShow) ui->windowShow(w);
}

QVWIND* TAVIK_ABOUT_WINDOW() { return gTAVIK_ABOUT_WIND; }
