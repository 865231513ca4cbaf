// A window layer that records what the device modules ask of it: the windows made (resource,
// hook, user data), their title, element 1's text, the row count of a row view and its refcon,
// kills; its windows answer visible unless a test says otherwise. Install() fills a services table.
#pragma once

#include <string>

#include "framework/qv_ui_services.h"

struct RecordingWindows {
  static inline int made = 0, killed = 0;
  static inline u16 resource = 0;
  static inline bool visible = true;
  static inline std::string title, text;
  static inline u32 rows = 0;
  static inline void* refcon = nullptr;
  static inline QVWINDHOOK hook = nullptr;
  static inline void* user = nullptr;

  static void Install(QVUISERVICES* ui) {
    made = killed = 0;
    resource = 0;
    visible = true;
    title.clear();
    text.clear();
    rows = 0;
    refcon = nullptr;
    hook = nullptr;
    user = nullptr;
    ui->windowNew = New;
    ui->windowSetTitle = Title;
    ui->elementSetTitle = Element;
    ui->windowVisible = Visible;
    ui->windowKill = Kill;
    ui->rowViewSetup = Rows;
    QV_UI_INSTALL(ui);
  }
  // The window's hook, as the window layer calls it.
  static u32 Send(i16 message, u16 a, u16 b = 0) { return hook(nullptr, message, a, b, nullptr, 0, user); }

  static QVWIND* New(u16 id, QVWINDHOOK h, void* u) {
    ++made;
    resource = id;
    hook = h;
    user = u;
    static int window;
    return reinterpret_cast<QVWIND*>(&window);
  }
  static void Title(QVWIND*, ConstStringPtr t) { title.assign(reinterpret_cast<const char*>(t + 1), t[0]); }
  static void Element(QVWIND*, u16 element, ConstStringPtr t) {
    if (element == 1) text.assign(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  static u8 Visible(void*) { return visible; }
  static void Kill(void*) { ++killed; }
  static void Rows(QVWIND*, u16, u16, u32 count, void* r) { rows = count, refcon = r; }
};
